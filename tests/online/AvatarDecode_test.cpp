// Avatar decoding as the avatar works run it on their threads (no window needed): each format the
// game shows decodes, large images come out scaled to a small texture, and what cannot be shown is
// refused with its reason before raylib's decoder sees it.
#include <gtest/gtest.h>
#include <raylib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "online/Avatars.h"
#include "support/PngBytes.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// An 8 x 8 GIF of one red colour, written by hand (raylib cannot export GIF).
const std::string kGif(
    "\x47\x49\x46\x38\x39\x61\x08\x00\x08\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x08\x00"
    "\x08\x00\x00\x02\x31\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10"
    "\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41\x10\x04\x41"
    "\x10\x05\x00\x3b",
    82);

std::string Exported(const test::TempDataDir& dir, int width, int height, const char* extension) {
  Image image = GenImageGradientLinear(width, height, 0, RED, BLUE);
  const fs::path file = dir / (std::string("exported") + extension);
  const bool written = ExportImage(image, file.c_str());
  UnloadImage(image);
  if (!written) return {};
  return test::ReadFileText(file);
}

TEST(AvatarDecode, EveryShownFormatDecodesAndLargeImagesComeOutSmall) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  struct Row {
    const char* name;
    std::string bytes;
    int width;
    int height;
  };
  const Row rows[] = {
      {"PNG", Exported(dir, 40, 30, ".png"), 40, 30},
      {"JPEG", Exported(dir, 40, 30, ".jpg"), 40, 30},
      {"BMP", Exported(dir, 40, 30, ".bmp"), 40, 30},
      {"GIF", kGif, 8, 8},
      {"PNG built by hand", test::SolidPng(12, 5), 12, 5},
      // Scaled on the decoding thread to at most 256 a side, the aspect kept.
      {"large PNG", Exported(dir, 1000, 500, ".png"), 256, 128},
      {"large JPEG", Exported(dir, 300, 2000, ".jpg"), 38, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.bytes.empty());
    std::string error;
    std::optional<Image> image = DecodeAvatarImage(row.bytes, &error);
    ASSERT_TRUE(image.has_value()) << error;
    EXPECT_EQ(image->width, row.width);
    EXPECT_EQ(image->height, row.height);
    UnloadImage(*image);
  }
}

TEST(AvatarDecode, WhatCannotBeShownIsRefusedWithItsReason) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const fs::path fifo = dir / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path big = dir.Write("big.png", std::string(2 * 1024 * 1024 + 1, 'x'));
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      {"WebP", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16), "not a PNG, JPEG, GIF or BMP image"},
      {"decompression bomb", test::PngBomb(512, 512, uint64_t{64} << 20),
       "its pixel data unpacks to more than its 512 x 512 pixels need"},
      {"too large a side", test::SolidPng(2049, 1), "2049 x 1 pixels is more than 2048 x 2048"},
      {"a palette PNG without its palette",
       test::PngWithZlibData(4, 4, 8, 3, false, test::Deflate(std::string(20, '\0'))),
       "it could not be decoded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(DecodeAvatarImage(row.bytes, &error).has_value());
    EXPECT_EQ(error, row.error);
  }
  // Files: only a regular file of 1 byte to 2 MiB is read (a FIFO is never opened).
  for (const fs::path& file : {dir / "missing.png", big, dir.Write("empty.png", ""), fifo}) {
    SCOPED_TRACE(file.filename().string());
    std::string error;
    EXPECT_FALSE(DecodeAvatarFile(file, &error).has_value());
    EXPECT_EQ(error, "it is not a file of 1 byte to 2 MB");
  }
}

}  // namespace
}  // namespace clankrow
