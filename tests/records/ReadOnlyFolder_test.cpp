// Every store on a data folder it may read but not write (a full or read-only disk, a folder of
// another user): each save reports its failure, and every file on disk stays exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "charts/ChartSnapshot.h"
#include "engine/BattleBoard.h"
#include "records/ProfileStore.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ChildEnd;
using test::ReadFileText;
using test::RunInChild;
using test::TempDataDir;

ImportedChart SmallChart(std::string title) {
  ImportedChart chart;
  chart.title = std::move(title);
  chart.difficulty = "Easy";
  chart.meter = 2;
  for (int i = 0; i < 4; ++i) {
    Note note;
    note.lane = ClampDirection(i);
    note.beat = i;
    note.time = 2.0 + 0.5 * i;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

// Every file below `folder` with its bytes (folders listed with an empty text).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_regular_file() ? ReadFileText(entry.path()) : std::string();
  }
  return files;
}

TEST(ReadOnlyFolder, FailedSavesReportAndLeaveEveryFileWhole) {
  TempDataDir dir;
  const fs::path data = dir / "data";
  const fs::path songFile = dir.Write("songs/new.kwc", SerializeChartSnapshot(SmallChart("New")));
  const fs::path outsideReplay = dir / "outside.kwr";
  {
    // The player's data as an earlier run left it.
    ProfileStore profiles;
    profiles.Load(data, "player");
    profiles.RecordChartResult("c1", "Old", OpponentMode::Singleplayer, 500000, 50, 90);
    ASSERT_TRUE(profiles.Save());
    ReplayStore replays;
    replays.Load(data);
    replays.StartCapture("c1", "Old", OpponentMode::Singleplayer);
    replays.RecordInput(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 2.0);
    std::optional<ReplayRecord> replay = replays.FinishCapture(BattleBoard("p1"));
    ASSERT_TRUE(replay.has_value());
    ASSERT_TRUE(replays.SaveMatchSummary("c1", "Old", OpponentMode::BotBattle, MatchSummary{}).has_value());
    fs::copy_file(replay->file, outsideReplay);
    // Another run's replay to import: another chart.
    std::string text = ReadFileText(outsideReplay);
    text.replace(text.find("\"c1\""), 4, "\"c9\"");
    dir.Write("outside.kwr", text);
    SongDatabase library;
    library.Load(data);
    library.ImportPath(dir / "songs");
    library.AddScore(library.songs.at(0), OpponentMode::Singleplayer, 700000, 30, 80);
    ASSERT_TRUE(library.SaveScores());
  }
  fs::remove(songFile);
  dir.Write("songs/other.kwc", SerializeChartSnapshot(SmallChart("Other")));
  const auto before = Snapshot(data);
  ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  ASSERT_EQ(::chmod((data / "replays").c_str(), 0555), 0);

  // Root writes anywhere: the stores run in a child as the unprivileged user. Each failed
  // expectation sets one bit of the exit code.
  const ChildEnd end = RunInChild(
      [&] {
        int failed = 0;
        ProfileStore profiles;
        profiles.Load(data, "player");
        if (profiles.profiles.at(0).totalPlays != 1) failed |= 1;
        profiles.RecordChartResult("c2", "New", OpponentMode::Singleplayer, 1, 1, 1);
        if (profiles.Save()) failed |= 2;

        ReplayStore replays;
        replays.Load(data);
        replays.StartCapture("c2", "New", OpponentMode::Singleplayer);
        std::string message;
        if (replays.FinishCapture(BattleBoard("p1"), &message) || message.empty()) failed |= 4;
        if (replays.replays.size() != 1) failed |= 4;
        if (replays.SaveMatchSummary("c2", "New", OpponentMode::BotBattle, MatchSummary{})) failed |= 8;
        if (replays.summaries.size() != 1) failed |= 8;
        replays.ImportReplayFile(outsideReplay, &message);
        if (message != "Could not import replay file.") failed |= 16;

        SongDatabase library;
        library.Load(data);
        const ImportResult result = library.ImportPath(dir / "songs");
        if (result.message.find("The library could not be saved: Could not write maps.tsv") == std::string::npos) {
          failed |= 32;
        }
        library.AddScore(library.songs.at(0), OpponentMode::Singleplayer, 1, 1, 1);
        if (library.SaveScores()) failed |= 64;
        return failed;
      },
      {.asNobody = true});
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "replays").c_str(), 0755);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exitCode, 0);
  // Nothing changed, nothing added, no temporary left behind.
  EXPECT_EQ(Snapshot(data), before);
}

}  // namespace
}  // namespace clankrow
