#include "net/ImageGuard.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

//   Headers
//   PNG pixel data
//   Checks

namespace clankrow {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr size_t kPngChunkOverhead = 12;  // length, type, CRC
constexpr const char* kNotAnImage = "not a PNG, JPEG, GIF or BMP image";
constexpr const char* kDamagedHeader = "its header is damaged";
constexpr const char* kDamagedData = "its pixel data is damaged";

std::nullopt_t Refuse(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

uint32_t Big16(std::string_view bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 8) | static_cast<uint8_t>(bytes[at + 1]);
}

uint32_t Big32(std::string_view bytes, size_t at) { return (Big16(bytes, at) << 16) | Big16(bytes, at + 2); }

uint32_t Little16(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8);
}

uint32_t Little32(std::string_view bytes, size_t at) { return Little16(bytes, at) | (Little16(bytes, at + 2) << 16); }

// Sides as the header gives them, before the range check (a BMP's may be negative).
struct RawSize {
  int64_t width = 0;
  int64_t height = 0;
};

// ---------------------------------------------------------------------------------------------
// Headers

// IHDR, which PNG requires as the first chunk: 13 bytes of width, height, bit depth, colour type,
// compression, filter and interlace method.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  bool interlaced = false;
};

std::optional<PngHeader> ReadPngHeader(std::string_view bytes) {
  if (bytes.size() < kPngSignature.size() + kPngChunkOverhead + 13) return std::nullopt;
  const size_t at = kPngSignature.size();
  if (Big32(bytes, at) != 13 || bytes.substr(at + 4, 4) != "IHDR") return std::nullopt;
  const size_t data = at + 8;
  PngHeader header;
  header.width = Big32(bytes, data);
  header.height = Big32(bytes, data + 4);
  header.bitDepth = static_cast<uint8_t>(bytes[data + 8]);
  header.colourType = static_cast<uint8_t>(bytes[data + 9]);
  const auto compression = static_cast<uint8_t>(bytes[data + 10]);
  const auto filter = static_cast<uint8_t>(bytes[data + 11]);
  const auto interlace = static_cast<uint8_t>(bytes[data + 12]);
  if (compression != 0 || filter != 0 || interlace > 1) return std::nullopt;
  header.interlaced = interlace == 1;
  if (PngInflatedSize(1, 1, header.bitDepth, header.colourType, false) == 0) return std::nullopt;
  return header;
}

bool IsJpegFrameMarker(uint8_t marker) {
  // SOF0..SOF15 less DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header (SOFn) found by walking the marker segments from the start of the image.
std::optional<RawSize> ReadJpegSize(std::string_view bytes) {
  size_t at = 2;  // after SOI
  while (at + 1 < bytes.size()) {
    if (static_cast<uint8_t>(bytes[at]) != 0xFF) return std::nullopt;
    ++at;
    while (at < bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) return std::nullopt;
    const auto marker = static_cast<uint8_t>(bytes[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length of their own
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // image or scan before a frame
    if (at + 2 > bytes.size()) return std::nullopt;
    const uint32_t length = Big16(bytes, at);
    if (length < 2 || at + length > bytes.size()) return std::nullopt;
    if (IsJpegFrameMarker(marker)) {
      if (length < 8) return std::nullopt;
      return RawSize{Big16(bytes, at + 5), Big16(bytes, at + 3)};
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<RawSize> ReadBmpSize(std::string_view bytes) {
  if (bytes.size() < 18) return std::nullopt;
  const uint32_t infoSize = Little32(bytes, 14);
  if (infoSize == 12) {
    if (bytes.size() < 22) return std::nullopt;
    return RawSize{Little16(bytes, 18), Little16(bytes, 20)};
  }
  if (infoSize < 40 || bytes.size() < 26) return std::nullopt;
  // Signed: a negative height is a top-down image.
  const auto width = static_cast<int32_t>(Little32(bytes, 18));
  const auto height = static_cast<int32_t>(Little32(bytes, 22));
  return RawSize{width, std::abs(static_cast<int64_t>(height))};
}

// ---------------------------------------------------------------------------------------------
// PNG pixel data

// Inflates the concatenated IDAT chunks (as a decoder reads them: every IDAT up to IEND) into a
// 64 KiB buffer that is overwritten each time, counting the bytes. Stops at the end of the zlib
// stream, at the first byte past `expected`, or at an error.
enum class PngDataVerdict { Fits, TooLarge, Damaged };

PngDataVerdict CountPngData(std::string_view bytes, uint64_t expected) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return PngDataVerdict::Damaged;
  std::array<unsigned char, 65536> sink{};
  uint64_t produced = 0;
  bool ended = false;
  PngDataVerdict verdict = PngDataVerdict::Damaged;
  size_t at = kPngSignature.size();
  while (!ended && at + kPngChunkOverhead <= bytes.size()) {
    const uint64_t length = Big32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (length > bytes.size() - at - kPngChunkOverhead) break;  // cut short
    if (type == "IEND") break;
    if (type == "IDAT") {
      // zlib's counts are 32-bit; chunks are at most the file, which is far below that.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at + 8));
      stream.avail_in = static_cast<uInt>(length);
      while (stream.avail_in > 0 && !ended) {
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += sink.size() - stream.avail_out;
        if (produced > expected) {
          verdict = PngDataVerdict::TooLarge;
          ended = true;
        } else if (result == Z_STREAM_END) {
          verdict = produced == expected ? PngDataVerdict::Fits : PngDataVerdict::Damaged;
          ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
          ended = true;  // damaged
        } else if (result == Z_BUF_ERROR && stream.avail_out > 0) {
          break;  // needs the next chunk's bytes
        }
      }
    }
    at += kPngChunkOverhead + length;
  }
  inflateEnd(&stream);
  return verdict;
}

}  // namespace

uint64_t PngInflatedSize(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, bool interlaced) {
  uint64_t channels = 0;
  bool depthAllowed = false;
  switch (colourType) {
    case 0:  // grey
      channels = 1;
      depthAllowed = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
      break;
    case 3:  // palette
      channels = 1;
      depthAllowed = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
      break;
    case 2:  // RGB
    case 4:  // grey and alpha
    case 6:  // RGBA
      channels = colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
      depthAllowed = bitDepth == 8 || bitDepth == 16;
      break;
    default: break;
  }
  if (!depthAllowed) return 0;
  const uint64_t bitsPerPixel = channels * bitDepth;
  const auto rows = [bitsPerPixel](uint64_t w, uint64_t h) -> uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  // Adam7: each pass takes every xStep-th pixel from xStart and every yStep-th row from yStart.
  struct Pass {
    uint32_t xStart, yStart, xStep, yStep;
  };
  static constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const Pass& pass : kPasses) {
    const uint64_t w = width > pass.xStart ? (uint64_t{width} - pass.xStart + pass.xStep - 1) / pass.xStep : 0;
    const uint64_t h = height > pass.yStart ? (uint64_t{height} - pass.yStart + pass.yStep - 1) / pass.yStep : 0;
    total += rows(w, h);
  }
  return total;
}

const char* ImageFileType(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return ".jpg";
    case ImageFormat::Gif: return ".gif";
    case ImageFormat::Bmp: return ".bmp";
    case ImageFormat::Png: break;
  }
  return ".png";
}

// ---------------------------------------------------------------------------------------------
// Checks

std::optional<ImageHeader> ReadImageHeader(std::string_view bytes, std::string* error) {
  ImageHeader header;
  std::optional<RawSize> size;
  if (bytes.starts_with(kPngSignature)) {
    header.format = ImageFormat::Png;
    if (const std::optional<PngHeader> png = ReadPngHeader(bytes)) size = RawSize{png->width, png->height};
  } else if (bytes.starts_with("\xFF\xD8\xFF")) {
    header.format = ImageFormat::Jpeg;
    size = ReadJpegSize(bytes);
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    header.format = ImageFormat::Gif;
    if (bytes.size() >= 10) size = RawSize{Little16(bytes, 6), Little16(bytes, 8)};
  } else if (bytes.starts_with("BM")) {
    header.format = ImageFormat::Bmp;
    size = ReadBmpSize(bytes);
  } else {
    return Refuse(error, kNotAnImage);
  }
  if (!size || size->width <= 0 || size->height <= 0) return Refuse(error, kDamagedHeader);
  // Beyond the side limit the exact value does not matter; capped so it fits the field.
  header.width = static_cast<int32_t>(std::min<int64_t>(size->width, INT32_MAX));
  header.height = static_cast<int32_t>(std::min<int64_t>(size->height, INT32_MAX));
  return header;
}

std::optional<ImageHeader> CheckImage(std::string_view bytes, const ImageBounds& bounds, std::string* error) {
  const std::optional<ImageHeader> header = ReadImageHeader(bytes, error);
  if (!header) return std::nullopt;
  if (header->width > bounds.maxSide || header->height > bounds.maxSide) {
    return Refuse(error, fmt::format("{} x {} pixels is more than {} x {}", header->width, header->height,
                                     bounds.maxSide, bounds.maxSide));
  }
  if (int64_t{header->width} * header->height > bounds.maxPixels) {
    return Refuse(error, fmt::format("{} x {} pixels is more than {:.1f} million pixels", header->width,
                                     header->height, static_cast<double>(bounds.maxPixels) / 1e6));
  }
  if (header->format == ImageFormat::Png) {
    const std::optional<PngHeader> png = ReadPngHeader(bytes);
    const uint64_t expected = PngInflatedSize(png->width, png->height, png->bitDepth, png->colourType, png->interlaced);
    switch (CountPngData(bytes, expected)) {
      case PngDataVerdict::Fits: break;
      case PngDataVerdict::TooLarge:
        return Refuse(error, fmt::format("its pixel data unpacks to more than its {} x {} pixels need",
                                         header->width, header->height));
      case PngDataVerdict::Damaged: return Refuse(error, kDamagedData);
    }
  }
  if (header->format == ImageFormat::Jpeg) {
    // In the entropy-coded data a 0xFF byte is always followed by 0x00 or a restart marker, so
    // every FF DA pair is a start of scan.
    int32_t scans = 0;
    for (size_t at = bytes.find("\xFF\xDA"); at != std::string_view::npos; at = bytes.find("\xFF\xDA", at + 2)) {
      if (++scans > bounds.jpegMaxScans) {
        return Refuse(error, fmt::format("its JPEG data has more than {} scans", bounds.jpegMaxScans));
      }
    }
  }
  return header;
}

std::optional<ImageHeader> CheckAvatarImage(std::string_view bytes, std::string* error) {
  return CheckImage(bytes, kAvatarImageBounds, error);
}

std::string ImageFileSizeRefusal(uint64_t size, const ImageBounds& bounds) {
  if (size > 0 && size <= bounds.maxFileBytes) return {};
  return fmt::format("it is not a file of 1 byte to {} MB", bounds.maxFileBytes >> 20);
}

}  // namespace clankrow
