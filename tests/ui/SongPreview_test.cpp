// The song preview kept on the selection: media are loaded once per selected chart, not every
// frame, also when the music cannot be loaded; no selection stops the preview and forgets it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDataDir.h"
#include "ui/AudioManager.h"
#include "ui/SongMods.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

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
  const auto frame = [&](int32_t selected) {
    return UpdateSongPreview(previewSongId, art, artPath, songs, selected, audio, reader);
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
    for (int32_t index = 0; index < 3; ++index) {
      std::string status = "kept";
      UpdateSongPreview(previewSongId, art, artPath, songs, index, audio, {}, &status);
      if (status != expected[index] || audio.previewLoaded || art.id != 0 || !artPath.empty()) ++wrong;
    }
    return wrong;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
}

}  // namespace
}  // namespace clankrow
