// The song preview kept on the selection: media are loaded once per selected chart, not every
// frame, also when the music cannot be loaded; no selection stops the preview and forgets it. Art
// is decoded on the art worker, never in the frame that selects it, and art the image guard
// refuses leaves the chart without it and says why once. Without a window (no upload).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PngBytes.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"
#include "ui/AudioManager.h"
#include "ui/SongMods.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SongPreview, LoadsOncePerSelectedChart) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  // Music files that exist but are not audio: the preview cannot load them.
  const auto broken = dir.Write("a/broken.ogg", "not audio at all");
  std::vector<SongRecord> songs(2);
  songs[0].id = "one";
  songs[0].music = broken;
  songs[1].id = "two";
  songs[1].music = dir / "b/missing.ogg";
  int reads = 0;
  const SongChartReader reader = [&reads](const SongRecord&) {
    ++reads;
    return std::optional<ImportedChart>();
  };

  AudioManager audio;
  std::string previewSongId;
  Texture2D art{};
  std::filesystem::path artPath;
  ImageDecodeWorker decoder;
  const auto frame = [&](int32_t selected) {
    return UpdateSongPreview(previewSongId, {art, artPath, decoder, {}}, songs, selected, audio, reader);
  };

  EXPECT_TRUE(frame(0));
  EXPECT_EQ(previewSongId, "one");
  EXPECT_FALSE(audio.previewLoaded);
  const int readsAfterFirst = reads;  // no art: the chart is read for it, once
  EXPECT_EQ(readsAfterFirst, 1);
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(frame(0)) << "frame " << i;  // never retried
  EXPECT_EQ(reads, readsAfterFirst);

  EXPECT_TRUE(frame(1));  // another chart: loaded
  EXPECT_TRUE(frame(0));  // and back: loaded again
  EXPECT_FALSE(frame(0));

  // No chart selected: the preview is forgotten, so selecting the same chart loads it again.
  EXPECT_FALSE(frame(-1));
  EXPECT_TRUE(previewSongId.empty());
  EXPECT_FALSE(audio.previewPlaying);
  EXPECT_TRUE(artPath.empty());
  EXPECT_TRUE(frame(0));
  EXPECT_FALSE(frame(7));  // an index outside the library counts as no selection
  EXPECT_TRUE(previewSongId.empty());
  audio.Shutdown();
}

// A banner or preview music named as a FIFO froze Song Select for good (raylib opens the path and
// waits for a writer). Neither is opened: the chart is shown without them and the status says why.
// In a child with an alarm, so a load that blocks fails the test instead of hanging it.
TEST(SongPreview, MediaThatIsNoRegularFileIsNeverOpened) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const fs::path music = dir / "song/music.ogg";
  const fs::path banner = dir / "song/banner.png";
  fs::create_directories(music.parent_path());
  ASSERT_EQ(::mkfifo(music.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(banner.c_str(), 0644), 0);
  std::vector<SongRecord> songs(3);
  songs[0].id = "both";
  songs[0].music = music;
  songs[0].banner = banner;
  songs[0].previewStart = 10.0;
  songs[1].id = "art only";
  songs[1].banner = banner;
  songs[1].previewStart = 10.0;
  songs[2].id = "missing";
  songs[2].music = dir / "song/missing.ogg";
  songs[2].banner = dir / "song/missing.png";
  songs[2].previewStart = 10.0;
  const std::string expected[] = {
      "Preview music not played: music.ogg is a FIFO, not a regular file. "
      "Song art not shown: banner.png is a FIFO, not a regular file.",
      "Song art not shown: banner.png is a FIFO, not a regular file.",
      "kept",  // a missing file is left out silently
  };
  const test::ChildEnd end = test::RunInChild([&] {
    ::alarm(10);
    int wrong = 0;
    AudioManager audio;
    std::string previewSongId;
    Texture2D art{};
    fs::path artPath;
    ImageDecodeWorker decoder;
    for (int32_t index = 0; index < 3; ++index) {
      std::string status = "kept";
      UpdateSongPreview(previewSongId, {art, artPath, decoder, {}}, songs, index, audio, {}, &status);
      if (status != expected[index] || audio.previewLoaded || art.id != 0 || !artPath.empty() || decoder.Pending()) {
        ++wrong;
      }
    }
    return wrong;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
}

// Banners that must not be decoded: the report's bomb (a 4096 x 4096 header over data that
// inflates far past it; 256 MiB here instead of 2 GiB, the benchmark has the full one) and a 16384 x
// 16384 image. Selecting one never decodes in that frame; a later frame says why the art is left
// out, once; the music preview of the chart is loaded as usual. Scrolling through five such songs
// a frame apart decodes only what is still selected, and the line names the last one.
TEST(SongPreview, RefusedArtIsLeftOutAndSaidOnce) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  const std::string bomb =
      test::PngWithZlibData(4096, 4096, 8, 6, false, test::DeflateRepeated(uint64_t{256} << 20, '\0'));
  const std::string huge = test::PngWithZlibData(16384, 16384, 8, 6, false, test::Deflate(std::string(64, '\0')));
  std::vector<SongRecord> songs(6);
  for (size_t i = 0; i < songs.size(); ++i) {
    const std::string name = std::to_string(i);
    songs[i].id = "song" + name;
    songs[i].music = dir.Write("song" + name + "/music.ogg", "not audio at all");
    songs[i].banner = dir.Write("song" + name + "/banner" + name + ".png", i == 5 ? huge : bomb);
    songs[i].previewStart = 10.0;
  }
  const std::string bombRefusal = "(its pixel data unpacks to more than its 4096 x 4096 pixels need).";
  AudioManager audio;
  std::string previewSongId;
  Texture2D art{};
  fs::path artPath;
  ImageDecodeWorker decoder;
  std::string status;
  const auto frame = [&](int32_t selected) {
    UpdateSongPreview(previewSongId, {art, artPath, decoder, {1248, 190, true}}, songs, selected, audio, {}, &status);
  };
  const auto waitForOutcome = [&](int32_t selected) {
    return test::WaitUntil(
        [&] {
          frame(selected);
          return !decoder.Pending();
        },
        60s);
  };
  struct Row {
    const char* name;
    int32_t song;
    std::string status;
  };
  const Row rows[] = {
      {"the bomb", 0, "Song art not shown: banner0.png was refused " + bombRefusal},
      {"a valid 16384 x 16384 image", 5,
       "Song art not shown: banner5.png was refused (16384 x 16384 pixels is more than 8192 x 8192)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    status = "kept";
    frame(row.song);
    EXPECT_EQ(previewSongId, songs[static_cast<size_t>(row.song)].id);
    // The selecting frame only asks the worker; what it finds is taken at a later frame. (Whether
    // the worker is still busy by now is a race: a header refusal takes it microseconds.)
    EXPECT_EQ(status, "kept");
    ASSERT_TRUE(waitForOutcome(row.song));
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(art.id, 0u);
    EXPECT_TRUE(artPath.empty());
    status = "kept";
    for (int i = 0; i < 30; ++i) frame(row.song);
    EXPECT_EQ(status, "kept") << "said again";
    EXPECT_FALSE(decoder.Pending());
  }

  // Five bomb songs, one frame each: each new selection supersedes the one before.
  status = "kept";
  for (int32_t song = 0; song < 5; ++song) frame(song);
  ASSERT_TRUE(waitForOutcome(4));
  EXPECT_EQ(status, "Song art not shown: banner4.png was refused " + bombRefusal);
  audio.Shutdown();
}

}  // namespace
}  // namespace clankrow
