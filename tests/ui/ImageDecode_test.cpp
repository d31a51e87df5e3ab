// Outside images decoded off the main thread (no window needed): the fit that keeps only what is
// drawn, the file reader's bounds, and the art worker that hands out only the newest request.
#include "ui/ImageDecode.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/PngBytes.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ImageDecode, FitKeepsWhatIsDrawn) {
  struct Row {
    const char* name;
    int32_t width, height;
    ImageFit fit;
    int32_t scaledWidth, scaledHeight;
    Rectangle crop;
  };
  const Row rows[] = {
      {"avatar: within 256, aspect kept", 1000, 500, {256, 256, false}, 256, 128, {0, 0, 256, 128}},
      {"avatar: sides truncated", 300, 2000, {256, 256, false}, 38, 256, {0, 0, 38, 256}},
      {"avatar: small stays", 40, 30, {256, 256, false}, 40, 30, {0, 0, 40, 30}},
      // The banner area of a 1920 x 1080 Song Select is 1248 x 190.
      {"square art: width decides, the middle band kept", 4096, 4096, {1248, 190, true}, 1248, 1248,
       {0, 529, 1248, 190}},
      {"wide art: height decides, the middle kept", 3000, 200, {1248, 190, true}, 2850, 190, {801, 0, 1248, 190}},
      {"art of the area's size", 1248, 190, {1248, 190, true}, 1248, 190, {0, 0, 1248, 190}},
      {"small art is never scaled up, only cut to the area's aspect", 500, 100, {1248, 190, true}, 500, 100,
       {0, 12, 500, 76}},
      {"no area: kept whole", 5000, 3000, {0, 190, true}, 5000, 3000, {0, 0, 5000, 3000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImageFitPlan plan = PlanImageFit(row.width, row.height, row.fit);
    EXPECT_EQ(plan.scaledWidth, row.scaledWidth);
    EXPECT_EQ(plan.scaledHeight, row.scaledHeight);
    EXPECT_EQ(plan.crop.x, row.crop.x);
    EXPECT_EQ(plan.crop.y, row.crop.y);
    EXPECT_EQ(plan.crop.width, row.crop.width);
    EXPECT_EQ(plan.crop.height, row.crop.height);
  }
}

TEST(ImageDecode, SongArtFilesAreDecodedToTheirAreaOrRefused) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const fs::path banner = dir.Write("banner.png", test::SolidPng(1000, 500));
  std::string error;
  std::optional<DecodedPixels> pixels = DecodeOutsideImageFile(banner, kSongArtImageBounds, {300, 60, true}, &error);
  ASSERT_TRUE(pixels.has_value()) << error;
  EXPECT_EQ(pixels->image().width, 300);
  EXPECT_EQ(pixels->image().height, 60);

  struct Row {
    const char* name;
    fs::path file;
    std::string error;
  };
  const Row rows[] = {
      {"larger than 16 MiB", dir.Write("big.png", std::string((uint64_t{16} << 20) + 1, 'x')),
       "it is not a file of 1 byte to 16 MB"},
      {"empty", dir.Write("empty.png", ""), "it is not a file of 1 byte to 16 MB"},
      {"a folder", dir.Write("folder.png/inside", "x").parent_path(), "it is not a file of 1 byte to 16 MB"},
      {"a bomb", dir.Write("bomb.png", test::PngBomb(1024, 1024, uint64_t{64} << 20)),
       "its pixel data unpacks to more than its 1024 x 1024 pixels need"},
      {"WebP", dir.Write("art.webp", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16)), "not a PNG, JPEG, GIF or BMP image"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(DecodeOutsideImageFile(row.file, kSongArtImageBounds, {300, 60, true}, &error).has_value());
    EXPECT_EQ(error, row.error);
  }
}

// Decodes that the test holds until it lets them go, so requests arrive while one runs: the running
// one is dropped when it ends (nothing to take while the next one runs), the ones that never began
// are never decoded, and only the newest one's outcome is handed out, once.
TEST(ImageDecode, TheWorkerHandsOutOnlyTheNewestRequest) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> decoded;  // files the decode was called for, in order
  std::vector<std::string> released;  // files whose decode may end
  const auto decode = [&](const fs::path& file, const ImageBounds&, ImageFit, std::string*,
                          const StillWanted&) -> std::optional<DecodedPixels> {
    std::unique_lock<std::mutex> lock(mutex);
    decoded.push_back(file.string());
    changed.notify_all();
    // Ends when released, whether or not it is still wanted.
    changed.wait(lock, [&] { return std::find(released.begin(), released.end(), file.string()) != released.end(); });
    return DecodedPixels(GenImageColor(2, 2, RED));
  };
  ImageDecodeWorker worker(decode);
  EXPECT_FALSE(worker.Pending());
  EXPECT_FALSE(worker.Take().has_value());

  const auto release = [&](const std::string& file) {
    const std::lock_guard<std::mutex> lock(mutex);
    released.push_back(file);
    changed.notify_all();
  };
  const auto waitForDecodes = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return decoded.size() >= count; });
  };
  worker.Request("held.png", kSongArtImageBounds, {});
  ASSERT_TRUE(waitForDecodes(1));
  worker.Request("skipped.png", kSongArtImageBounds, {});
  const uint64_t newest = worker.Request("newest.png", kSongArtImageBounds, {});
  EXPECT_TRUE(worker.Pending());
  release("held.png");
  ASSERT_TRUE(waitForDecodes(2));  // held.png has ended; newest.png runs
  EXPECT_FALSE(worker.Take().has_value()) << "a superseded outcome was handed out";
  EXPECT_TRUE(worker.Pending());
  release("newest.png");
  std::vector<ImageDecodeOutcome> outcomes;
  ASSERT_TRUE(test::WaitUntil([&] {
    if (std::optional<ImageDecodeOutcome> outcome = worker.Take()) outcomes.push_back(std::move(*outcome));
    return !worker.Pending();
  }));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].ticket, newest);
  EXPECT_EQ(outcomes[0].file, "newest.png");
  EXPECT_FALSE(outcomes[0].pixels.empty());
  EXPECT_FALSE(worker.Take().has_value());  // once
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(decoded, (std::vector<std::string>{"held.png", "newest.png"}));
}

// The worker as Song Select runs it, on real files: pixels fitted to the area, a refusal with the
// guard's reason, and nothing after a cancel.
TEST(ImageDecode, TheWorkerDecodesFilesThroughTheGuard) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const fs::path banner = dir.Write("banner.png", test::SolidPng(800, 400));
  const fs::path bomb = dir.Write("bomb.png", test::PngBomb(1024, 1024, uint64_t{64} << 20));
  ImageDecodeWorker worker;
  std::optional<ImageDecodeOutcome> outcome;
  const uint64_t shown = worker.Request(banner, kSongArtImageBounds, {400, 100, true});
  ASSERT_TRUE(test::WaitUntil([&] { return (outcome = worker.Take()).has_value(); }, 60s));
  EXPECT_EQ(outcome->ticket, shown);
  EXPECT_EQ(outcome->file, banner);
  EXPECT_EQ(outcome->pixels.image().width, 400);
  EXPECT_EQ(outcome->pixels.image().height, 100);

  worker.Request(banner, kSongArtImageBounds, {400, 100, true});
  worker.Cancel();
  EXPECT_FALSE(worker.Pending());
  const uint64_t refused = worker.Request(bomb, kSongArtImageBounds, {400, 100, true});
  ASSERT_TRUE(test::WaitUntil([&] { return (outcome = worker.Take()).has_value(); }, 60s));
  EXPECT_EQ(outcome->ticket, refused);
  EXPECT_TRUE(outcome->pixels.empty());
  EXPECT_EQ(outcome->refusal, "its pixel data unpacks to more than its 1024 x 1024 pixels need");
}

}  // namespace
}  // namespace clankrow
