// Avatar images looked at before anything decodes them: the format from the first bytes, the width
// and height from the header, and what decoding would cost. A PNG's pixel data is inflated once
// into a small buffer and counted, stopping as soon as it exceeds what the header's width and height
// need, so a few megabytes that inflate to gigabytes are refused after reading at most the image's
// own size. The avatar works (src/online/Avatars) call it on their threads before raylib decodes;
// windowless, so a fuzz target reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clankrow {

// The formats this build of raylib decodes that an avatar may be in (no WebP, no TGA).
enum class AvatarImageFormat : int32_t { Png = 0, Jpeg = 1, Gif = 2, Bmp = 3 };

struct AvatarImageHeader {
  AvatarImageFormat format = AvatarImageFormat::Png;
  int32_t width = 0;   // pixels, 1..kAvatarMaxSide once checked
  int32_t height = 0;
};

// An avatar is shown at a few dozen pixels: a side above this is refused before decoding, which
// keeps one decode under about 80 MiB (a 16-bit RGBA PNG of 2048 x 2048, raw rows and pixels).
inline constexpr int32_t kAvatarMaxSide = 2048;
// A progressive JPEG decodes the whole image once per scan; a few dozen tiny scans in a small file
// would keep a worker busy for minutes. Real encoders write about ten.
inline constexpr int32_t kAvatarJpegMaxScans = 64;

// The format and the size the header names; nothing for bytes that are no PNG, JPEG, GIF or BMP
// image or whose header is cut short or damaged, with the reason in *error (for the status line).
std::optional<AvatarImageHeader> ReadAvatarImageHeader(std::string_view bytes, std::string* error = nullptr);

// ReadAvatarImageHeader, then everything that decides what decoding costs: each side 1 ..
// kAvatarMaxSide; for a PNG, pixel data that inflates to exactly the bytes its header needs (a
// stream that would inflate further is refused at the first byte too many); for a JPEG at most
// kAvatarJpegMaxScans scans. Nothing, with the reason in *error, for an image to refuse.
std::optional<AvatarImageHeader> CheckAvatarImage(std::string_view bytes, std::string* error = nullptr);

// The bytes a PNG's pixel data inflates to: per row a filter byte and ceil(width x bits per pixel /
// 8) bytes, over the seven reduced images of an interlaced one. 0 for a combination of bit depth
// and colour type that PNG does not have.
uint64_t PngInflatedSize(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, bool interlaced);

// The file type raylib's LoadImageFromMemory decodes a format by: ".png", ".jpg", ".gif", ".bmp".
const char* AvatarImageFileType(AvatarImageFormat format);

}  // namespace clankrow
