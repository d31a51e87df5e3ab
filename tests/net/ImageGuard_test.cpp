// Outside images looked at before decoding: formats and sizes from headers built byte by byte, the
// exact size a PNG's data inflates to, and the refusals (decompression bombs, oversized sides, scan
// floods, damaged or unknown bytes) with their status-line reasons, under the avatar bounds and the
// song art bounds.
#include "net/ImageGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/PngBytes.h"

namespace clankrow {
namespace {

using test::PngWithZlibData;

std::string Little16(uint32_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string Little32(uint32_t value) { return Little16(value & 0xFFFF) + Little16(value >> 16); }
std::string Big16(uint32_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }

// A JPEG's marker segments up to its frame header, then `scans` start-of-scan segments.
std::string Jpeg(uint32_t width, uint32_t height, int scans = 1, uint8_t frameMarker = 0xC0) {
  std::string jpeg("\xFF\xD8", 2);
  jpeg += std::string("\xFF\xE0", 2) + Big16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
  jpeg += std::string("\xFF", 1) + static_cast<char>(frameMarker) + Big16(17) + '\x08' + Big16(height) +
          Big16(width) + '\x03' + std::string(9, '\x11');
  for (int scan = 0; scan < scans; ++scan) {
    jpeg += std::string("\xFF\xDA", 2) + Big16(8) + '\x01' + std::string(5, '\0') + std::string(4, '\x55');
  }
  return jpeg + std::string("\xFF\xD9", 2);
}

std::string Gif(uint32_t width, uint32_t height) {
  return "GIF89a" + Little16(width) + Little16(height) + std::string("\x80\0\0", 3);
}

std::string Bmp(int32_t width, int32_t height, uint32_t infoSize = 40) {
  std::string bmp = "BM" + Little32(0) + Little32(0) + Little32(54) + Little32(infoSize);
  if (infoSize == 12) return bmp + Little16(static_cast<uint32_t>(width)) + Little16(static_cast<uint32_t>(height));
  return bmp + Little32(static_cast<uint32_t>(width)) + Little32(static_cast<uint32_t>(height)) + std::string(20, '\0');
}

TEST(AvatarImage, HeadersGiveFormatAndSize) {
  struct Row {
    const char* name;
    std::string bytes;
    ImageFormat format;
    int32_t width;
    int32_t height;
  };
  const Row rows[] = {
      {"PNG", test::SolidPng(7, 3), ImageFormat::Png, 7, 3},
      {"JPEG", Jpeg(640, 480), ImageFormat::Jpeg, 640, 480},
      {"progressive JPEG", Jpeg(33, 44, 10, 0xC2), ImageFormat::Jpeg, 33, 44},
      {"GIF", Gif(120, 90), ImageFormat::Gif, 120, 90},
      {"BMP", Bmp(64, 32), ImageFormat::Bmp, 64, 32},
      {"top-down BMP", Bmp(64, -32), ImageFormat::Bmp, 64, 32},
      {"OS/2 BMP", Bmp(5, 6, 12), ImageFormat::Bmp, 5, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const std::optional<ImageHeader> header = CheckAvatarImage(row.bytes, &error);
    ASSERT_TRUE(header.has_value()) << error;
    EXPECT_EQ(header->format, row.format);
    EXPECT_EQ(header->width, row.width);
    EXPECT_EQ(header->height, row.height);
  }
  EXPECT_STREQ(ImageFileType(ImageFormat::Jpeg), ".jpg");
  EXPECT_STREQ(ImageFileType(ImageFormat::Png), ".png");
}

TEST(AvatarImage, PngDataSizeFollowsTheHeader) {
  struct Row {
    const char* name;
    uint32_t width, height;
    uint8_t depth, colourType;
    bool interlaced;
    uint64_t bytes;
  };
  const Row rows[] = {
      {"RGBA 8-bit: a filter byte and 4 bytes a pixel", 3, 2, 8, 6, false, 2 * (1 + 12)},
      {"RGB 16-bit", 2, 2, 16, 2, false, 2 * (1 + 12)},
      {"grey 1-bit rounds a row up to whole bytes", 9, 4, 1, 0, false, 4 * (1 + 2)},
      {"palette 4-bit", 3, 1, 4, 3, false, 1 + 2},
      {"grey and alpha 8-bit", 1, 1, 8, 4, false, 1 + 2},
      {"interlaced 1 x 1: the first pass alone", 1, 1, 8, 6, true, 1 + 4},
      // Passes of 8 x 8: 1x1, 1x1, 2x1, 2x2, 4x2, 4x4, 8x4 pixels, one filter byte a row.
      {"interlaced 8 x 8 RGBA", 8, 8, 8, 6, true, (1 + 4) + (1 + 4) + (1 + 8) + 2 * (1 + 8) + 2 * (1 + 16) +
                                                       4 * (1 + 16) + 4 * (1 + 32)},
      {"interlaced 2 x 1: passes 1 and 6", 2, 1, 8, 0, true, (1 + 1) + (1 + 1)},
      {"no such depth for RGB", 4, 4, 4, 2, false, 0},
      {"no such colour type", 4, 4, 8, 5, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PngInflatedSize(row.width, row.height, row.depth, row.colourType, row.interlaced), row.bytes);
  }
}

TEST(AvatarImage, PngDataMustInflateToExactlyItsSize) {
  const uint64_t exact = PngInflatedSize(16, 16, 8, 6, false);
  const std::string fits = PngWithZlibData(16, 16, 8, 6, false, test::DeflateRepeated(exact, '\0'));
  EXPECT_TRUE(CheckAvatarImage(fits).has_value());
  // The same data cut into one-byte IDAT chunks reads the same.
  const std::string pieces = PngWithZlibData(16, 16, 8, 6, false, test::DeflateRepeated(exact, '\0'), 1);
  EXPECT_TRUE(CheckAvatarImage(pieces).has_value());
  const std::string interlaced = PngWithZlibData(
      16, 16, 8, 6, true, test::DeflateRepeated(PngInflatedSize(16, 16, 8, 6, true), '\0'));
  EXPECT_TRUE(CheckAvatarImage(interlaced).has_value());

  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      // One byte more than 16 rows of 1 + 64 bytes.
      {"one byte too many", PngWithZlibData(16, 16, 8, 6, false, test::DeflateRepeated(exact + 1, '\0')),
       "its pixel data unpacks to more than its 16 x 16 pixels need"},
      {"one byte too few", PngWithZlibData(16, 16, 8, 6, false, test::DeflateRepeated(exact - 1, '\0')),
       "its pixel data is damaged"},
      // A few kilobytes that would inflate to 64 MiB.
      {"decompression bomb", test::PngBomb(64, 64, uint64_t{64} << 20),
       "its pixel data unpacks to more than its 64 x 64 pixels need"},
      {"not a zlib stream", PngWithZlibData(16, 16, 8, 6, false, std::string(40, 'x')), "its pixel data is damaged"},
      {"no pixel data at all", PngWithZlibData(16, 16, 8, 6, false, ""), "its pixel data is damaged"},
      {"stream cut short", fits.substr(0, fits.size() - 30), "its pixel data is damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(CheckAvatarImage(row.bytes, &error).has_value());
    EXPECT_EQ(error, row.error);
  }
}

// The attack that froze the game: 2 MB of PNG whose header says 4096 x 4096 and whose data
// inflates to about 2 GB (here 256 MiB, made in a fraction of the time; the benchmark has the
// full one). Its header alone is refused; the same data under a header the side limit allows is
// refused after inflating no more than that image's own size (about 16 MiB).
TEST(AvatarImage, TheBombOfTheReportIsRefusedQuickly) {
  const std::string data = test::DeflateRepeated(uint64_t{256} << 20, '\0');
  std::string error;
  EXPECT_FALSE(CheckAvatarImage(PngWithZlibData(4096, 4096, 8, 6, false, data), &error).has_value());
  EXPECT_EQ(error, "4096 x 4096 pixels is more than 2048 x 2048");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CheckAvatarImage(PngWithZlibData(2048, 2048, 8, 6, false, data), &error).has_value());
  EXPECT_EQ(error, "its pixel data unpacks to more than its 2048 x 2048 pixels need");
  // Not a timing test: a bound far above the ~0.1 s it takes, far below the seconds it took before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AvatarImage, RefusesWhatCannotBeShown) {
  std::string badDepth = test::SolidPng(4, 4);
  badDepth[8 + 8 + 8] = 3;  // IHDR bit depth 3
  std::string badInterlace = test::SolidPng(4, 4);
  badInterlace[8 + 8 + 12] = 2;
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      {"empty", "", "not a PNG, JPEG, GIF or BMP image"},
      {"text", "this is not an image\n", "not a PNG, JPEG, GIF or BMP image"},
      {"WebP", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16), "not a PNG, JPEG, GIF or BMP image"},
      {"TGA", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x08\0\x08\0\x18\0", 18), "not a PNG, JPEG, GIF or BMP image"},
      {"PNG signature alone", std::string("\x89PNG\r\n\x1a\n", 8), "its header is damaged"},
      {"PNG with a bit depth it has not", badDepth, "its header is damaged"},
      {"PNG with an unknown interlace", badInterlace, "its header is damaged"},
      {"PNG of width 0", PngWithZlibData(0, 4, 8, 6, false, ""), "its header is damaged"},
      {"PNG wider than allowed", PngWithZlibData(2049, 1, 8, 6, false, ""), "2049 x 1 pixels is more than 2048 x 2048"},
      {"PNG of 4 billion rows", PngWithZlibData(1, 0xFFFFFFFFu, 8, 6, false, ""),
       "1 x 2147483647 pixels is more than 2048 x 2048"},
      {"JPEG without a frame", std::string("\xFF\xD8\xFF\xD9", 4), "its header is damaged"},
      {"JPEG scan before its frame", std::string("\xFF\xD8\xFF\xDA\0\x02", 6), "its header is damaged"},
      {"JPEG segment longer than the file", std::string("\xFF\xD8\xFF\xE0\x40\0", 6), "its header is damaged"},
      {"JPEG of height 0 (set later by a DNL)", Jpeg(10, 0), "its header is damaged"},
      {"JPEG taller than allowed", Jpeg(100, 5000), "100 x 5000 pixels is more than 2048 x 2048"},
      {"JPEG of 65 scans", Jpeg(100, 100, 65, 0xC2), "its JPEG data has more than 64 scans"},
      {"GIF cut short", "GIF89a\x01", "its header is damaged"},
      {"GIF of width 0", Gif(0, 5), "its header is damaged"},
      {"BMP with an unknown header size", Bmp(4, 4, 20), "its header is damaged"},
      {"BMP of negative width", Bmp(-4, 4), "its header is damaged"},
      {"BMP at the most negative height", Bmp(4, INT32_MIN), "4 x 2147483647 pixels is more than 2048 x 2048"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(CheckAvatarImage(row.bytes, &error).has_value());
    EXPECT_EQ(error, row.error);
  }
  EXPECT_TRUE(CheckAvatarImage(Jpeg(100, 100, 64, 0xC2)).has_value());  // 64 scans are fine
}

// Song banners and backgrounds have bounds of their own: what a real 4K background or a long
// panorama needs and no more. The report's attack on Song Select, a 4096 x 4096 header over data
// that inflates to gigabytes (256 MiB here, made in a fraction of the time), and a valid image of
// 16384 x 16384 (its data is not looked at: the header is refused) are refused with their reasons.
// The avatar bounds stay as they were.
TEST(SongArtImage, BoundsOfSongArt) {
  const auto blackRgb = [](uint32_t width, uint32_t height) {
    return PngWithZlibData(width, height, 8, 2, false,
                           test::DeflateRepeated(PngInflatedSize(width, height, 8, 2, false), '\0'));
  };
  const std::string background = blackRgb(3840, 2160);
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {"a banner", test::SolidPng(418, 164), ""},
      {"a 4K background", background, ""},
      {"a panorama of exactly 16 Mi pixels", blackRgb(8192, 2048), ""},
      {"the report's bomb", PngWithZlibData(4096, 4096, 8, 6, false, test::DeflateRepeated(uint64_t{256} << 20, '\0')),
       "its pixel data unpacks to more than its 4096 x 4096 pixels need"},
      {"16384 x 16384", PngWithZlibData(16384, 16384, 8, 6, false, test::Deflate(std::string(64, '\0'))),
       "16384 x 16384 pixels is more than 8192 x 8192"},
      {"each side allowed, too many pixels in all", PngWithZlibData(8192, 4096, 8, 6, false, test::Deflate("x")),
       "8192 x 4096 pixels is more than 16.8 million pixels"},
      {"a JPEG too wide", Jpeg(9000, 100), "9000 x 100 pixels is more than 8192 x 8192"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const std::optional<ImageHeader> header = CheckImage(row.bytes, kSongArtImageBounds, &error);
    EXPECT_EQ(header.has_value(), row.error.empty());
    EXPECT_EQ(error, row.error);
  }
  std::string error;
  EXPECT_FALSE(CheckAvatarImage(background, &error).has_value());
  EXPECT_EQ(error, "3840 x 2160 pixels is more than 2048 x 2048");

  // The file sizes a reader takes.
  EXPECT_EQ(ImageFileSizeRefusal(uint64_t{16} << 20, kSongArtImageBounds), "");
  EXPECT_EQ(ImageFileSizeRefusal((uint64_t{16} << 20) + 1, kSongArtImageBounds), "it is not a file of 1 byte to 16 MB");
  EXPECT_EQ(ImageFileSizeRefusal(0, kSongArtImageBounds), "it is not a file of 1 byte to 16 MB");
  EXPECT_EQ(ImageFileSizeRefusal((uint64_t{2} << 20) + 1, kAvatarImageBounds), "it is not a file of 1 byte to 2 MB");
}

}  // namespace
}  // namespace clankrow
