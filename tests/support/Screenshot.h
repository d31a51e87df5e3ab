// Pictures of a real game's screen, as xwd writes them (X Window Dump, ZPixmap, 24 or 32 bits per
// pixel), and the pixel test the game tests share.
//
//   const test::XwdImage shot = game.Shot();
//   EXPECT_TRUE(test::PixelNear(shot.Pixel(300, 600), style.panel, 1));
#pragma once

#include <raylib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempDataDir.h"

namespace clankrow::test {

struct XwdImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel, row by row

  bool empty() const { return rgb.empty(); }
  // 0xFFFFFFFF (not a 0xRRGGBB value) outside the picture.
  uint32_t Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
    return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Whether a 0xRRGGBB pixel has the colour's red, green and blue, each within `tolerance`.
inline bool PixelNear(uint32_t pixel, Color colour, int tolerance = 2) {
  const auto off = [tolerance](uint32_t a, int b) { return std::abs(static_cast<int>(a & 0xFF) - b) > tolerance; };
  return !off(pixel >> 16, colour.r) && !off(pixel >> 8, colour.g) && !off(pixel, colour.b);
}

// The picture in an xwd dump: the header in big-endian order, then the colour map, then the rows in
// the image's own byte order, each channel found through the header's masks. Empty when the bytes
// are not such a picture.
inline XwdImage DecodeXwd(std::string_view bytes) {
  XwdImage image;
  if (bytes.size() < 100) return image;
  const auto field = [&bytes](size_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  };
  const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) return image;
  const size_t start = size_t{headerSize} + size_t{colours} * 12;
  if (bytes.size() < start + size_t{bytesPerLine} * height) return image;
  // Each channel's mask and shift found once: the loop below runs for two million pixels, in test
  // programs built without optimisation.
  const auto shiftOf = [](uint32_t mask) {
    uint32_t shift = 0;
    while (mask != 0 && ((mask >> shift) & 1u) == 0) ++shift;
    return shift;
  };
  const uint32_t redShift = shiftOf(redMask), greenShift = shiftOf(greenMask), blueShift = shiftOf(blueMask);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.resize(size_t{width} * height);
  const size_t step = bitsPerPixel / 8;
  const auto* bytesAt = reinterpret_cast<const unsigned char*>(bytes.data());
  uint32_t* out = image.rgb.data();
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* p = bytesAt + start + size_t{y} * bytesPerLine;
    for (uint32_t x = 0; x < width; ++x, p += step) {
      uint32_t value = 0;
      for (size_t b = 0; b < step; ++b) {
        value |= byteOrder == 0 ? uint32_t{p[b]} << (8 * b) : uint32_t{p[b]} << (8 * (step - 1 - b));
      }
      *out++ = (((value & redMask) >> redShift) << 16) | (((value & greenMask) >> greenShift) << 8) |
               ((value & blueMask) >> blueShift);
    }
  }
  return image;
}

inline XwdImage ReadXwd(const std::filesystem::path& file) { return DecodeXwd(ReadFileText(file)); }

}  // namespace clankrow::test
