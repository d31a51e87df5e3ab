// Every image the game shows from outside (avatars, song banners and backgrounds) is looked at
// before anything decodes it: the format from the first bytes, the width and height from the
// header, and what decoding would cost, against the bounds of what the image is for. A PNG's pixel
// data is inflated once into a small buffer and counted, stopping as soon as it exceeds what the
// header's width and height need, so a few megabytes that inflate to gigabytes are refused after
// reading at most the image's own size. The decoders (src/ui/ImageDecode) call it on their worker
// threads before raylib decodes; windowless, so a fuzz target reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clankrow {

// The formats this build of raylib decodes that an outside image may be in (no WebP, no TGA).
enum class ImageFormat : int32_t { Png = 0, Jpeg = 1, Gif = 2, Bmp = 3 };

struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  int32_t width = 0;   // pixels, 1..the bounds' maxSide once checked
  int32_t height = 0;
};

// What one kind of outside image may cost. The sides and the pixel count bound one decode's memory
// (raylib builds 4 bytes a pixel, and a PNG's raw rows besides); the scan count bounds a
// progressive JPEG's time (it decodes the whole image once per scan: a few dozen tiny scans in a
// small file would keep a worker busy for minutes; real encoders write about ten).
struct ImageBounds {
  uint64_t maxFileBytes = 0;  // a larger file is not read
  int32_t maxSide = 0;        // pixels, width and height each
  int64_t maxPixels = 0;      // width x height
  int32_t jpegMaxScans = 0;
};

// An avatar is shown at a few dozen pixels: one decode stays under about 80 MiB (a 16-bit RGBA PNG
// of 2048 x 2048, raw rows and pixels). 2 MiB is also what an avatar upload may send.
inline constexpr ImageBounds kAvatarImageBounds{uint64_t{2} << 20, 2048, int64_t{2048} * 2048, 64};
// Song banners and backgrounds: a real one is a few hundred KiB to a few MiB, at most a 4K
// background (3840 x 2160) or a long panorama; 16 MP bounds one decode to about 200 MiB (a 16-bit
// RGBA PNG's raw rows, then 64 MiB of pixels), on the art worker, never the main thread.
inline constexpr ImageBounds kSongArtImageBounds{uint64_t{16} << 20, 8192, int64_t{4096} * 4096, 64};

inline constexpr int32_t kAvatarMaxSide = kAvatarImageBounds.maxSide;
inline constexpr int32_t kAvatarJpegMaxScans = kAvatarImageBounds.jpegMaxScans;

// The format and the size the header names; nothing for bytes that are no PNG, JPEG, GIF or BMP
// image or whose header is cut short or damaged, with the reason in *error (for the status line).
std::optional<ImageHeader> ReadImageHeader(std::string_view bytes, std::string* error = nullptr);

// ReadImageHeader, then everything that decides what decoding costs, against `bounds`: each side 1
// .. maxSide and at most maxPixels in all; for a PNG, pixel data that inflates to exactly the bytes
// its header needs (a stream that would inflate further is refused at the first byte too many); for
// a JPEG at most jpegMaxScans scans. Nothing, with the reason in *error, for an image to refuse.
// (The file size is the reader's to bound: these are the bytes it read.)
std::optional<ImageHeader> CheckImage(std::string_view bytes, const ImageBounds& bounds, std::string* error = nullptr);
// CheckImage with the avatar bounds.
std::optional<ImageHeader> CheckAvatarImage(std::string_view bytes, std::string* error = nullptr);

// Why a file of `size` bytes is not read for an image of these bounds ("it is not a file of 1 byte
// to 2 MB"); empty when its size is within them.
std::string ImageFileSizeRefusal(uint64_t size, const ImageBounds& bounds);

// The bytes a PNG's pixel data inflates to: per row a filter byte and ceil(width x bits per pixel /
// 8) bytes, over the seven reduced images of an interlaced one. 0 for a combination of bit depth
// and colour type that PNG does not have.
uint64_t PngInflatedSize(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, bool interlaced);

// The file type raylib's LoadImageFromMemory decodes a format by: ".png", ".jpg", ".gif", ".bmp".
const char* ImageFileType(ImageFormat format);

}  // namespace clankrow
