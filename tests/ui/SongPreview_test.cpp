// The song preview kept on the selection: media are loaded once per selected chart, not every
// frame, also when the music cannot be loaded; no selection stops the preview and forgets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDataDir.h"
#include "ui/AudioManager.h"
#include "ui/SongMods.h"

namespace clankrow {
namespace {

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

}  // namespace
}  // namespace clankrow
