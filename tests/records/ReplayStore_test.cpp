// ReplayStore: the capture, replay files and their checks, the replay index, match summaries and
// replay import.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/BattleBoard.h"
#include "records/ReplayStore.h"
#include "support/ReplayFileLines.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDataDir;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view kIndexHeader =
    "id\tchartId\tchartTitle\tmode\tscore\tmaxCombo\thealth\taccuracy\ttimestamp\tfile\tinputCount\tinputChecksum\n";
constexpr std::string_view kSummariesHeader =
    "id\tchartId\tchartTitle\tmode\ttimestamp\tduration\treason\twinner\troundNumber\tplayerRoundsWon\t"
    "opponentRoundsWon\tsetComplete\tplayerValue\topponentValue\tplayerPressure\topponentPressure\tplayerScore\t"
    "opponentScore\tplayerMaxCombo\topponentMaxCombo\n";

constexpr PlayerSlot P1 = PlayerSlot::P1;
constexpr PlayerSlot P2 = PlayerSlot::P2;

// A finished board: score, max combo, health, and an accuracy of 0.95.
BattleBoard FinishedBoard(int32_t score = 912345, int32_t maxCombo = 310, int32_t health = 84) {
  BattleBoard board("p1");
  board.score = score;
  board.maxCombo = maxCombo;
  board.health = health;
  board.wifeMaxPoints = 2.0;
  board.wifePoints = 1.9;
  return board;
}

// The replay file's lines after "inputs".
std::vector<std::string> InputLines(const fs::path& file) {
  const std::string text = ReadFileText(file);
  std::vector<std::string> lines;
  size_t at = text.find("\ninputs\n");
  if (at == std::string::npos) return lines;
  at += 8;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A store loaded on a fresh data folder, with one finished capture of `inputs` (recorded in the
// order given) for chart "c1".
struct CapturedReplay {
  TempDataDir dir;
  ReplayStore store;
  std::optional<ReplayRecord> record;

  explicit CapturedReplay(const std::vector<ReplayInput>& inputs) {
    store.Load(dir.path());
    store.StartCapture("c1", "Song", OpponentMode::Singleplayer);
    for (const ReplayInput& input : inputs) store.RecordInput(input.slot, input.lane, input.kind, input.time);
    record = store.FinishCapture(FinishedBoard());
  }
};

// ---------------------------------------------------------------------------------------------
// Checksum and times

TEST(ReplayChecksum, KnownVectors) {
  EXPECT_EQ(ReplayInputChecksum({}), "a8c7f832281a39c5");
  EXPECT_EQ(ReplayInputChecksum({{1.5, P1, Direction::Left, NoteKind::Dance}}), "941b7113409af732");
  // The time counts in whole microseconds: a difference below half of one changes nothing.
  EXPECT_EQ(ReplayInputChecksum({{1.5000004, P1, Direction::Left, NoteKind::Dance}}), "941b7113409af732");
  EXPECT_NE(ReplayInputChecksum({{1.500001, P1, Direction::Left, NoteKind::Dance}}), "941b7113409af732");
  // Order, slot, lane and kind all count.
  const ReplayInput a{1.0, P1, Direction::Up, NoteKind::Attack};
  const ReplayInput b{2.0, P2, Direction::Down, NoteKind::Defense};
  EXPECT_NE(ReplayInputChecksum({a, b}), ReplayInputChecksum({b, a}));
  EXPECT_NE(ReplayInputChecksum({a}), ReplayInputChecksum({{1.0, P2, Direction::Up, NoteKind::Attack}}));
}

// Times are rounded to the nearest microsecond, halves away from zero; a cast would cut 2.675 s
// (2674999.9999999995 us as a double product) to 2.674999.
TEST(ReplayChecksum, TimesAreRoundedToWholeMicroseconds) {
  struct Row {
    const char* name;
    double time;
    int64_t micros;
    std::string written;
  };
  const Row rows[] = {
      {"one and a half", 1.5, 1500000, "1.500000"},
      {"below half a microsecond", 2.2500004, 2250000, "2.250000"},
      {"product just below a whole", 2.675, 2675000, "2.675000"},
      {"six decimals kept", 83.456789, 83456789, "83.456789"},
      {"one past the whole second", 125.000001, 125000001, "125.000001"},
      {"half rounds away from zero", 0.0000005, 1, "0.000001"},
      {"negative half rounds away from zero", -0.0000005, -1, "-0.000001"},
      {"negative", -0.5, -500000, "-0.500000"},
      {"zero", 0.0, 0, "0.000000"},
      // Far beyond any match clock: held at 1e9 s, where six decimals still read back exactly.
      {"huge", 1e300, 1'000'000'000'000'000, "1000000000.000000"},
      {"not a number", std::nan(""), 0, "0.000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReplayMicroseconds(row.time), row.micros);
    CapturedReplay replay({{row.time, P1, Direction::Left, NoteKind::Dance}});
    ASSERT_TRUE(replay.record.has_value());
    EXPECT_THAT(InputLines(replay.record->file), ElementsAre(row.written + "\t1\t0\t0"));
    // The file passes its own checks and reads back to the same input.
    std::optional<ReplayRecord> loaded = replay.store.LoadReplayFile(*replay.record);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->inputs, replay.record->inputs);
    EXPECT_EQ(loaded->inputChecksum, replay.record->inputChecksum);
  }
}

// ---------------------------------------------------------------------------------------------
// Capture and replay files

TEST(ReplayCapture, WritesTheFileAndListsIt) {
  CapturedReplay replay({{1.5, P1, Direction::Left, NoteKind::Dance},
                         {2.25, P2, Direction::Right, NoteKind::Defense},
                         {3.0, P1, Direction::Up, NoteKind::Attack}});
  ASSERT_TRUE(replay.record.has_value());
  const ReplayRecord& record = *replay.record;
  EXPECT_EQ(record.version, 2);
  EXPECT_THAT(record.id, testing::MatchesRegex("[0-9a-f]{1,16}"));
  EXPECT_EQ(record.file, replay.dir / "replays" / (record.id + ".kwr"));
  EXPECT_EQ(record.mode, "Singleplayer");
  EXPECT_EQ(record.score, 912345);
  EXPECT_EQ(record.maxCombo, 310);
  EXPECT_EQ(record.health, 84);
  EXPECT_DOUBLE_EQ(record.accuracy, 0.95);
  EXPECT_EQ(record.inputCount, 3);
  EXPECT_EQ(record.inputChecksum, ReplayInputChecksum(record.inputs));
  EXPECT_FALSE(replay.store.capture.has_value());

  EXPECT_EQ(ReadFileText(record.file),
            "CLANKROW_REPLAY 2\n"
            "id \"" + record.id + "\"\n"
            "chartId \"c1\"\n"
            "chartTitle \"Song\"\n"
            "mode \"Singleplayer\"\n"
            "timestamp \"" + record.timestamp + "\"\n"
            "score 912345\n"
            "maxCombo 310\n"
            "health 84\n"
            "accuracy 0.95\n"
            "inputCount 3\n"
            "inputChecksum \"" + record.inputChecksum + "\"\n"
            "inputs\n"
            "1.500000\t1\t0\t0\n"
            "2.250000\t2\t3\t2\n"
            "3.000000\t1\t2\t1\n");

  ASSERT_EQ(replay.store.replays.size(), 1u);
  EXPECT_EQ(replay.store.replays[0], record);
  // The index lists the file relative to the data folder.
  EXPECT_EQ(ReadFileText(replay.dir / "replays.tsv"),
            std::string(kIndexHeader) + "\"" + record.id +
                "\"\t\"c1\"\t\"Song\"\t\"Singleplayer\"\t912345\t310\t84\t0.95\t\"" +
                record.timestamp + "\"\t\"replays/" + record.id + ".kwr\"\t3\t\"" + record.inputChecksum + "\"\n");

  // A new store reads the entry back without inputs, and the replay from its file with them.
  ReplayStore reloaded;
  reloaded.Load(replay.dir.path());
  ASSERT_EQ(reloaded.replays.size(), 1u);
  ReplayRecord listed = record;
  listed.inputs.clear();
  EXPECT_EQ(reloaded.replays[0], listed);
  EXPECT_EQ(reloaded.LatestForChart("c1"), std::optional<ReplayRecord>(record));
}

TEST(ReplayCapture, RunWithoutPresses) {
  CapturedReplay replay({});
  ASSERT_TRUE(replay.record.has_value());
  EXPECT_EQ(replay.record->inputChecksum, "a8c7f832281a39c5");
  const std::string text = ReadFileText(replay.record->file);
  EXPECT_THAT(text, HasSubstr("inputCount 0\ninputChecksum \"a8c7f832281a39c5\"\ninputs\n"));
  EXPECT_EQ(text.substr(text.size() - 7), "inputs\n");
  std::optional<ReplayRecord> loaded = replay.store.LatestForChart("c1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->inputs.empty());
}

// Presses of two players handled in one frame may reach the capture out of time order. The file
// must still pass its own loader, which checks the inputs in time order.
TEST(ReplayCapture, PressesRecordedOutOfTimeOrderAreWrittenInTimeOrder) {
  const ReplayInput late{2.0, P1, Direction::Up, NoteKind::Attack};
  const ReplayInput early{1.0, P2, Direction::Down, NoteKind::Defense};
  const ReplayInput sameTimeFirst{3.0, P2, Direction::Left, NoteKind::Attack};
  const ReplayInput sameTimeSecond{3.0, P1, Direction::Right, NoteKind::Attack};
  CapturedReplay replay({late, sameTimeFirst, early, sameTimeSecond});
  ASSERT_TRUE(replay.record.has_value());
  // Time order; equal times keep their recording order.
  EXPECT_THAT(replay.record->inputs, ElementsAre(early, late, sameTimeFirst, sameTimeSecond));
  std::optional<ReplayRecord> loaded = replay.store.LatestForChart("c1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->inputs, replay.record->inputs);
  EXPECT_EQ(loaded->inputChecksum, replay.record->inputChecksum);

  // A record handed to the writer out of order, with a stale count and checksum, still gives a
  // file that passes its checks.
  ReplayRecord unordered = *replay.record;
  unordered.inputs = {late, sameTimeFirst, early, sameTimeSecond};
  unordered.inputCount = 9;
  unordered.inputChecksum = "0000000000000000";
  unordered.file = replay.dir / "unordered.kwr";
  ASSERT_TRUE(replay.store.SaveReplayFile(unordered));
  loaded = replay.store.LoadReplayFile(unordered);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_THAT(loaded->inputs, ElementsAre(early, late, sameTimeFirst, sameTimeSecond));
}

// A press time that is not a number is stored as 0. It must also be sorted as 0: placed by the
// unrounded time (which compares false with every other) it could stand after a later press, and
// the file, whose checksum the reader takes over its own sorted order, would be refused.
TEST(ReplayCapture, PressAtANotANumberTimeIsStoredAtZeroInTimeOrder) {
  const ReplayInput late{1.0, P2, Direction::Left, NoteKind::Attack};
  const ReplayInput broken{std::nan(""), P1, Direction::Left, NoteKind::Dance};
  const ReplayInput zero{0.0, P1, Direction::Left, NoteKind::Dance};
  CapturedReplay replay({late, broken});
  ASSERT_TRUE(replay.record.has_value());
  EXPECT_THAT(replay.record->inputs, ElementsAre(zero, late));
  EXPECT_THAT(InputLines(replay.record->file), ElementsAre("0.000000\t1\t0\t0", "1.000000\t2\t0\t1"));
  std::optional<ReplayRecord> loaded = replay.store.LatestForChart("c1");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->inputs, replay.record->inputs);

  ReplayRecord written = *replay.record;
  written.inputs = {late, broken};
  written.file = replay.dir / "written.kwr";
  ASSERT_TRUE(replay.store.SaveReplayFile(written));
  loaded = replay.store.LoadReplayFile(written);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_THAT(loaded->inputs, ElementsAre(zero, late));
}

// A chart title is kept to what a replay file holds (the library keeps titles of any length), cut
// between UTF-8 characters, so that a run never writes a file its own reader refuses.
TEST(ReplayCapture, ALongChartTitleIsKeptToWhatAReplayHolds) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  std::string title = "x";
  for (int i = 0; i < 1000; ++i) title += "\xc3\xbc";  // u with diaeresis, two bytes
  store.StartCapture("c1", title, OpponentMode::Singleplayer);
  const std::optional<ReplayRecord> record = store.FinishCapture(FinishedBoard());
  ASSERT_TRUE(record.has_value());
  const std::string kept = title.substr(0, 1 + 2 * 511);  // the 1024th byte would split a character
  // Compared as sizes first: a failure would print kilobytes of title.
  EXPECT_EQ(record->chartTitle.size(), kept.size());
  EXPECT_TRUE(record->chartTitle == kept);
  const std::optional<ReplayRecord> read = store.LoadReplayFile(*record);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->chartTitle == kept);
  ASSERT_TRUE(store.LoadIndex());
  EXPECT_TRUE(store.replays.front().chartTitle == kept);
}

TEST(ReplayCapture, StartCancelAndRestart) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  // Without a capture nothing is recorded or written.
  store.RecordInput(P1, Direction::Left, NoteKind::Dance, 1.0);
  EXPECT_FALSE(store.FinishCapture(FinishedBoard()).has_value());

  store.StartCapture("c1", "Song", OpponentMode::BotBattle);
  store.RecordInput(P1, Direction::Left, NoteKind::Attack, 1.0);
  store.CancelCapture();
  EXPECT_FALSE(store.capture.has_value());
  EXPECT_FALSE(store.FinishCapture(FinishedBoard()).has_value());

  // A restart replaces the unfinished capture and its inputs.
  store.StartCapture("c1", "Song", OpponentMode::BotBattle);
  store.RecordInput(P1, Direction::Left, NoteKind::Attack, 1.0);
  store.StartCapture("c1", "Song", OpponentMode::BotBattle);
  store.RecordInput(P1, Direction::Right, NoteKind::Defense, 2.0);
  std::optional<ReplayRecord> record = store.FinishCapture(FinishedBoard());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mode, "Bot Battle");
  EXPECT_THAT(record->inputs, ElementsAre(ReplayInput{2.0, P1, Direction::Right, NoteKind::Defense}));
  EXPECT_EQ(store.replays.size(), 1u);
  EXPECT_EQ(fs::directory_iterator(dir / "replays")->path(), record->file);
}

// A replay file that cannot be written is never listed; an index that cannot be written keeps the
// old one on disk, and the replay (whose file is whole) is kept and listed with the next save.
TEST(ReplayCapture, FailedWritesAreReportedAndListNothingUnwritten) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  store.StartCapture("c1", "Song", OpponentMode::Singleplayer);
  ASSERT_TRUE(store.FinishCapture(FinishedBoard()).has_value());
  const std::string indexBefore = ReadFileText(store.indexPath);

  store.StartCapture("c1", "Song", OpponentMode::Singleplayer);
  fs::create_directories(store.capture->file);  // even root cannot replace a folder with the file
  std::string message;
  EXPECT_FALSE(store.FinishCapture(FinishedBoard(), &message).has_value());
  EXPECT_THAT(message, testing::StartsWith("The replay could not be saved: Could not write "));
  EXPECT_THAT(message, HasSubstr("cannot replace the file (Is a directory)."));
  EXPECT_FALSE(store.capture.has_value());
  EXPECT_EQ(store.replays.size(), 1u);
  EXPECT_EQ(ReadFileText(store.indexPath), indexBefore);

  fs::remove(store.indexPath);
  fs::create_directory(store.indexPath);
  store.StartCapture("c2", "Other", OpponentMode::Singleplayer);
  message.clear();
  std::optional<ReplayRecord> kept = store.FinishCapture(FinishedBoard(), &message);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(message,
            "The replay list could not be saved: Could not write replays.tsv: cannot replace the file (Is a "
            "directory).");
  EXPECT_TRUE(fs::is_regular_file(kept->file));
  EXPECT_EQ(store.ReplayCountForChart("c2"), 1);
  fs::remove(store.indexPath);
  ASSERT_TRUE(store.SaveIndex());
  ReplayStore reloaded;
  reloaded.Load(dir.path());
  EXPECT_EQ(reloaded.replays.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Damaged replay files

const std::vector<ReplayInput> kValidInputs = {{1.5, P1, Direction::Left, NoteKind::Dance},
                                               {2.25, P2, Direction::Right, NoteKind::Defense}};

// A valid version 2 file holding kValidInputs.
std::string ValidFile(std::string_view header = "CLANKROW_REPLAY 2") {
  return std::string(header) +
         "\nid \"r1\"\nchartId \"c1\"\nchartTitle \"Song\"\nmode \"Singleplayer\"\n"
         "timestamp \"2026-05-14 21:07:03\"\nscore 900000\nmaxCombo 12\nhealth 70\naccuracy 0.9\n"
         "inputCount 2\ninputChecksum \"" + ReplayInputChecksum(kValidInputs) + "\"\ninputs\n"
         "1.500000\t1\t0\t0\n2.250000\t2\t3\t2\n";
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Without(std::string text, std::string_view line) { return Replace(std::move(text), line, ""); }

TEST(ReplayFile, OnlyWholeFilesAreAccepted) {
  const std::string valid = ValidFile();
  const std::string checksum = ReplayInputChecksum(kValidInputs);
  const std::string inOrder = "1.500000\t1\t0\t0\n2.250000\t2\t3\t2\n";
  const std::string reversed = "2.250000\t2\t3\t2\n1.500000\t1\t0\t0\n";
  const std::string unchecked =
      Without(Without(ValidFile("CLANKROW_REPLAY 1"), "inputCount 2\n"), "inputChecksum \"" + checksum + "\"\n");
  std::string crlf;
  for (char c : valid) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Row rows[] = {
      {"valid", valid, true},
      // Lines out of time order are sorted, and the checksum is over the sorted list.
      {"input lines out of time order", Replace(valid, inOrder, reversed), true},
      {"empty lines between", Replace(valid, "inputs\n", "\ninputs\n\n"), true},
      {"version 1 without count and checksum", unchecked, true},
      {"version 1 with a wrong count", Replace(ValidFile("CLANKROW_REPLAY 1"), "inputCount 2", "inputCount 3"), false},
      // The checksum of a writer that took the file order instead of the time order.
      {"checksum over another order",
       Replace(Replace(valid, inOrder, reversed), checksum,
               ReplayInputChecksum({kValidInputs[1], kValidInputs[0]})),
       false},
      {"empty file", "", false},
      {"header only", "CLANKROW_REPLAY 2\n", false},
      {"truncated before the inputs line", valid.substr(0, valid.find("inputs\n")), false},
      // A run without presses passes its count and checksum without any input line; only the
      // "inputs" line shows that the file is whole.
      {"no presses, cut before the inputs line",
       Replace(Replace(valid.substr(0, valid.find("inputs\n")), "inputCount 2", "inputCount 0"), checksum,
               ReplayInputChecksum({})),
       false},
      {"no presses, whole", Replace(Replace(valid.substr(0, valid.find("1.500000")), "inputCount 2", "inputCount 0"),
                                    checksum, ReplayInputChecksum({})),
       true},
      {"version 1 header only", "CLANKROW_REPLAY 1\n", false},
      {"truncated inside an input line", valid.substr(0, valid.size() - 5), false},
      {"last input line lost", valid.substr(0, valid.find("2.250000")), false},
      {"wrong header version", Replace(valid, "CLANKROW_REPLAY 2", "CLANKROW_REPLAY 3"), false},
      {"header in lower case", Replace(valid, "CLANKROW_REPLAY 2", "clankrow_replay 2"), false},
      {"header with a trailing space", Replace(valid, "CLANKROW_REPLAY 2", "CLANKROW_REPLAY 2 "), false},
      {"header with a trailing CR", Replace(valid, "CLANKROW_REPLAY 2", "CLANKROW_REPLAY 2\r"), false},
      {"every line ended by CR LF", crlf, false},
      {"wrong count", Replace(valid, "inputCount 2", "inputCount 3"), false},
      {"negative count", Replace(valid, "inputCount 2", "inputCount -1"), false},
      {"huge claimed count", Replace(valid, "inputCount 2", "inputCount 2147483647"), false},
      {"count beyond 32 bits", Replace(valid, "inputCount 2", "inputCount 99999999999999999999"), false},
      {"count that is no number", Replace(valid, "inputCount 2", "inputCount two"), false},
      {"count line missing", Without(valid, "inputCount 2\n"), false},
      {"checksum line missing", Without(valid, "inputChecksum \"" + checksum + "\"\n"), false},
      {"empty checksum", Replace(valid, checksum, ""), false},
      {"wrong checksum", Replace(valid, "inputChecksum \"", "inputChecksum \"0"), false},
      {"input changed", Replace(valid, "2.250000\t2\t3\t2", "2.250000\t2\t2\t2"), false},
      {"input line that is no number", Replace(valid, "2.250000\t2\t3\t2", "abc\t2\t3\t2"), false},
      {"input line with a field missing", Replace(valid, "2.250000\t2\t3\t2", "2.250000\t2\t3"), false},
      // Version 1 files may lack both checks; a cut line still shows the file is not whole.
      {"version 1 cut inside an input line", unchecked.substr(0, unchecked.size() - 5), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataDir dir;
    ReplayStore store;
    store.Load(dir.path());
    ReplayRecord start;
    start.file = dir.Write("r.kwr", row.text);
    std::optional<ReplayRecord> loaded = store.LoadReplayFile(start);
    EXPECT_EQ(loaded.has_value(), row.accepted);
    if (loaded && loaded->inputCount != 0) {
      EXPECT_EQ(loaded->inputs, kValidInputs);
      EXPECT_EQ(loaded->inputCount, 2);
      EXPECT_EQ(loaded->inputChecksum, checksum);
    }
  }
}

TEST(ReplayFile, ReadsHeadFieldsAndClampsInputs) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  const std::vector<ReplayInput> clamped = {{0.5, P1, Direction::Right, NoteKind::Defense},
                                            {0.75, P1, Direction::Left, NoteKind::Dance},
                                            {0.75, P2, Direction::Down, NoteKind::Attack}};
  const std::string text = "CLANKROW_REPLAY 1\nunknownKey 5\nid \"r 1\"\nchartId \"c\\\"1\"\nscore 12\n"
                           "inputCount 3\ninputChecksum \"" + ReplayInputChecksum(clamped) + "\"\ninputs\n"
                           "0.75\t7\t-3\t0\n0.75\t2\t1\t1\n0.5\t1\t9\t5\ninputs\n";
  ReplayRecord start;
  start.file = dir.Write("r.kwr", text);
  start.chartTitle = "kept from the caller";
  start.inputs = {{9.0, P1, Direction::Up, NoteKind::Dance}};  // replaced by the file's
  std::optional<ReplayRecord> loaded = store.LoadReplayFile(start);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->version, 1);
  EXPECT_EQ(loaded->id, "r 1");
  EXPECT_EQ(loaded->chartId, "c\"1");
  EXPECT_EQ(loaded->chartTitle, "kept from the caller");
  EXPECT_EQ(loaded->score, 12);
  // Slot 2 is P2, anything else P1; lanes and kinds clamped; time order, ties in file order.
  EXPECT_EQ(loaded->inputs, clamped);

  start.file = dir / "missing.kwr";
  EXPECT_FALSE(store.LoadReplayFile(start).has_value());
}

// What a playback needs besides the presses: the options, the network flag, the bursts and the
// held keys of a capture are written as lines before "inputs", read back as they were captured
// (held keys only where they changed, in time order), kept by an import, and checked by their own
// checksum; the presses, their count and checksum are those of a file without them.
TEST(ReplayFile, PlaybackLinesRoundTripAndAreChecked) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  PlayOptions options;
  options.laneMod = LaneMod::Shuffle;
  options.patternDensity = 1.3f;
  options.playbackRate = 0.85f;
  options.chartOffsetMs = -12.5f;
  options.battleJunkEnabled = false;
  options.botSkill = 0.33f;
  options.botPersonality = BotPersonality::Chaotic;
  options.shuffleSeed = 4000000000u;
  store.StartCapture("c1", "Song", OpponentMode::LocalMultiplayer);
  store.SetCaptureOptions(options, true);
  const std::array<bool, 4> up{};
  const std::array<bool, 4> left{true, false, false, false};
  store.RecordInput(P1, Direction::Left, NoteKind::Attack, 1.5);
  store.RecordHeldKeys(P1, up, left, left, 1.502);
  store.RecordHeldKeys(P1, up, left, left, 1.504);  // nothing changed
  store.RecordHeldKeys(P2, left, up, up, 1.504);
  store.RecordBurst(P2, 2.25);
  store.RecordHeldKeys(P1, up, up, left, 1.9);
  std::optional<ReplayRecord> record = store.FinishCapture(FinishedBoard());
  ASSERT_TRUE(record.has_value());
  const std::vector<ReplayHeldChange> held = {{1.502, P1, Direction::Left, NoteKind::Attack, true},
                                              {1.502, P1, Direction::Left, NoteKind::Defense, true},
                                              {1.504, P2, Direction::Left, NoteKind::Dance, true},
                                              {1.9, P1, Direction::Left, NoteKind::Attack, false}};
  EXPECT_EQ(record->heldChanges, held);
  EXPECT_EQ(record->bursts, (std::vector<ReplayBurst>{{2.25, P2}}));

  const std::optional<ReplayRecord> read = store.LoadReplayFile(*record);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->options, options);
  EXPECT_TRUE(read->network);
  EXPECT_EQ(read->heldChanges, held);
  EXPECT_EQ(read->bursts, record->bursts);
  EXPECT_EQ(read->inputs, record->inputs);
  EXPECT_EQ(read->inputChecksum, ReplayInputChecksum(record->inputs));

  const std::string text = ReadFileText(record->file);
  EXPECT_THAT(text, HasSubstr("\nheld 1.502000\t1\t0\t1\t1\n"));
  EXPECT_THAT(text, HasSubstr("\nburst 2.250000\t2\n"));
  // An import writes the file anew and keeps what the playback needs.
  std::string message;
  const std::optional<ReplayRecord> imported = store.ImportReplayFile(dir.Write("in/other.kwr", text), &message);
  ASSERT_TRUE(imported.has_value()) << message;
  const std::optional<ReplayRecord> reread = store.LoadReplayFile(*imported);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->options, options);
  EXPECT_EQ(reread->heldChanges, held);

  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    const size_t at = changed.find(from);
    return at == std::string::npos ? std::string() : changed.replace(at, from.size(), to);
  };
  const Row rows[] = {
      {"a held key changed", replaced("held 1.900000\t1\t0\t1\t0", "held 1.900000\t1\t0\t1\t1"), false},
      {"a burst moved", replaced("burst 2.250000", "burst 2.750000"), false},
      {"an option changed", replaced("laneMod=4", "laneMod=1"), false},
      {"a held line cut short", replaced("held 1.900000\t1\t0\t1\t0", "held 1.900000\t1"), false},
      {"the checksum line left out", replaced("playbackChecksum", "unknownKey"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.text.empty());
    ReplayRecord start;
    start.file = dir.Write("r.kwr", row.text);
    EXPECT_EQ(store.LoadReplayFile(start).has_value(), row.accepted);
  }
}

// A later version of the game may write more option words, more playback lines, or a number another
// way, with the playback checksum over its own lines as they stand: such a file reads as the same
// replay. Its import writes back what this version does not know (so that the later version reads
// the copy as it wrote it), under a checksum true to the copy. Lines changed or put in after the
// checksum was taken are still refused.
TEST(ReplayFile, ALaterVersionsPlaybackLinesReadUnderTheirOwnChecksum) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  PlayOptions options;
  options.laneMod = LaneMod::Shuffle;
  options.patternDensity = 1.3f;
  store.StartCapture("c1", "Song", OpponentMode::LocalMultiplayer);
  store.SetCaptureOptions(options, true);
  store.RecordInput(P1, Direction::Left, NoteKind::Attack, 1.5);
  store.RecordInput(P2, Direction::Up, NoteKind::Defense, 1.75);
  store.RecordHeldKeys(P1, {}, {true, false, false, false}, {}, 1.502);
  store.RecordBurst(P2, 2.25);
  const std::optional<ReplayRecord> record = store.FinishCapture(FinishedBoard());
  ASSERT_TRUE(record.has_value());
  const std::string text = ReadFileText(record->file);
  // Every file written so far checks by the format's rule.
  ASSERT_EQ(test::LineStartingWith(text, "playbackChecksum "),
            "playbackChecksum \"" + test::OwnPlaybackChecksum(text) + "\"");
  const std::string optionsLine = test::LineStartingWith(text, "options ");
  ASSERT_THAT(optionsLine, HasSubstr(" patternDensity=1.3 "));
  std::string densityWritten = optionsLine;
  densityWritten.replace(densityWritten.find("=1.3 "), 5, "=1.30 ");
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
    std::string kept;  // what an import writes back of it
  };
  const std::string burstLine = test::LineStartingWith(text, "burst ");
  const std::string heldLine = test::LineStartingWith(text, "held ");
  ASSERT_EQ(burstLine, "burst 2.250000\t2");
  const auto withWord = [&](std::string_view after, std::string_view word) {
    std::string line = optionsLine;
    line.insert(line.find(after) + after.size(), word);
    return test::WithOwnPlaybackChecksum(test::ReplaceLine(text, optionsLine, line));
  };
  const Row rows[] = {
      {"an option word more", test::WithOwnPlaybackChecksum(test::ReplaceLine(text, optionsLine, optionsLine + " laterOption=7")),
       true, " laterOption=7\n"},
      // Words and lines of a later version are written back where they stood: among the same words,
      // after as many of the lines this version writes.
      {"an option word more among the others", withWord("laneMod=4", " laterOption=7"), true,
       "\noptions laneMod=4 laterOption=7 patternDensity=1.3 "},
      {"option words more before the others", withWord("options", " laterA=1 laterB=2"), true,
       "\noptions laterA=1 laterB=2 laneMod=4 "},
      {"a playback line more",
       test::WithOwnPlaybackChecksum(test::ReplaceLine(text, "network 1", "network 1\nlaterLine 2\t\"x y\"")), true,
       "\nnetwork 1\nlaterLine 2\t\"x y\"\n" + burstLine + "\n"},
      {"lines more between the burst and the held keys",
       test::WithOwnPlaybackChecksum(test::ReplaceLine(text, burstLine, burstLine + "\nlaterEvent 2.000000\nlaterEvent 3")),
       true, "\n" + burstLine + "\nlaterEvent 2.000000\nlaterEvent 3\n" + heldLine + "\n"},
      {"a line more after the held keys and one after the options",
       test::WithOwnPlaybackChecksum(test::ReplaceLine(test::ReplaceLine(text, heldLine, heldLine + "\nlaterTail 1"),
                                                       optionsLine, optionsLine + "\nlaterHead 1")),
       true, "\n" + optionsLine + "\nlaterHead 1\nnetwork 1\n" + burstLine + "\n" + heldLine + "\nlaterTail 1\nplaybackChecksum "},
      {"an option written another way", test::WithOwnPlaybackChecksum(test::ReplaceLine(text, optionsLine, densityWritten)),
       true, " patternDensity=1.3 "},
      // The same microseconds: the checksum as it was.
      {"a time written another way", test::ReplaceLine(text, "held 1.502000\t1\t0\t1\t1", "held 1.502\t1\t0\t1\t1"),
       true, "\nheld 1.502000\t1\t0\t1\t1\n"},
      {"an option word put in after the checksum",
       test::ReplaceLine(text, optionsLine, optionsLine + " laterOption=7"), false, ""},
      {"a line put in after the checksum", test::ReplaceLine(text, "network 1", "network 1\nlaterLine 2"), false, ""},
      {"a line of a later version changed after the checksum",
       test::ReplaceLine(test::WithOwnPlaybackChecksum(test::ReplaceLine(text, "network 1", "network 1\nlaterLine 2")),
                         "laterLine 2", "laterLine 3"),
       false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.text, text);
    ReplayRecord start;
    start.file = dir.Write("later.kwr", row.text);
    const std::optional<ReplayRecord> read = store.LoadReplayFile(start);
    ASSERT_EQ(read.has_value(), row.accepted);
    if (!read) continue;
    const auto same = [&](const ReplayRecord& replay) {
      EXPECT_EQ(replay.inputs, record->inputs);
      EXPECT_EQ(replay.options, options);
      EXPECT_TRUE(replay.network);
      EXPECT_EQ(replay.heldChanges, record->heldChanges);
      EXPECT_EQ(replay.bursts, record->bursts);
    };
    same(*read);
    std::string message;
    const std::optional<ReplayRecord> imported = store.ImportReplayFile(start.file, &message);
    ASSERT_TRUE(imported.has_value()) << message;
    const std::string copy = ReadFileText(imported->file);
    EXPECT_THAT(copy, HasSubstr(row.kept));
    EXPECT_EQ(test::LineStartingWith(copy, "playbackChecksum "),
              "playbackChecksum \"" + test::OwnPlaybackChecksum(copy) + "\"");
    const std::optional<ReplayRecord> reread = store.LoadReplayFile(*imported);
    ASSERT_TRUE(reread.has_value());
    same(*reread);
  }
}

// The README gives the replay file exactly enough to write one without this code: its sample file,
// which holds every kind of line a run writes, reads back, carries the checksums its rules give (the
// tests' own model of them, ReplayFileLines.h), and is what the game writes of the replay it reads
// as, byte for byte.
TEST(ReplayFile, TheReadmesSampleIsWhatTheGameWrites) {
  const std::string readme = ReadFileText(fs::path(CLANKROW_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- replay file sample -->\n```text\n";
  const size_t at = readme.find(marker);
  ASSERT_NE(at, std::string::npos) << "the README's sample replay file";
  const size_t from = at + marker.size();
  const std::string sample = readme.substr(from, readme.find("```\n", from) - from);
  for (const char* key : {"options ", "network ", "burst ", "held ", "playbackChecksum ", "inputs"}) {
    EXPECT_NE(test::LineStartingWith(sample, key), "") << key;
  }
  EXPECT_EQ(test::LineStartingWith(sample, "playbackChecksum "),
            "playbackChecksum \"" + test::OwnPlaybackChecksum(sample) + "\"");
  EXPECT_EQ(test::LineStartingWith(sample, "inputChecksum "), "inputChecksum \"" + test::OwnInputChecksum(sample) + "\"");

  TempDataDir dir;
  ReplayRecord start;
  start.file = dir.Write("sample.kwr", sample);
  std::optional<ReplayRecord> read = ReplayStore::LoadReplayFile(start);
  ASSERT_TRUE(read.has_value());
  read->file = dir / "written.kwr";
  ASSERT_TRUE(ReplayStore::WriteReplayFile(*read, dir.path()));
  EXPECT_EQ(ReadFileText(read->file), sample);
}

// A replay file is bounded by what a run can make: one larger than that is refused before it is read
// (its size is enough to tell), one that holds more presses or bursts than a run can as it is read,
// each with the reason; a read asked to stop ends with nothing.
TEST(ReplayFile, FilesBeyondWhatARunCanHoldAreRefusedWithTheirReason) {
  TempDataDir dir;
  const auto lines = [](size_t count, const std::string& line) {
    std::string text;
    text.reserve(count * line.size());
    for (size_t i = 0; i < count; ++i) text += line;
    return text;
  };
  struct Row {
    const char* name;
    std::function<fs::path()> make;
    bool accepted;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"a file a byte over the bound (sparse: nothing of it is ever read)",
       [&] {
         const fs::path file = dir.Write("big.kwr", "CLANKROW_REPLAY 1\n");
         fs::resize_file(file, kMaxReplayFileBytes + 1);
         return file;
       },
       false, "the replay file is 96.0 MiB, more than the 96 MiB a run's replay can hold"},
      {"200 MB", [&] {
         const fs::path file = dir.Write("huge.kwr", "CLANKROW_REPLAY 1\n");
         fs::resize_file(file, 200'000'000);
         return file;
       },
       false, "the replay file is 190.7 MiB, more than the 96 MiB a run's replay can hold"},
      {"as many presses as a run can make",
       [&] { return dir.Write("most.kwr", "CLANKROW_REPLAY 1\ninputs\n" + lines(kMaxReplayInputs, "1\t1\t0\t0\n")); },
       true, ""},
      {"one press more",
       [&] { return dir.Write("more.kwr", "CLANKROW_REPLAY 1\ninputs\n" + lines(kMaxReplayInputs + 1, "1\t1\t0\t0\n")); },
       false, "the replay file holds more presses than a run can make (over 400000)"},
      {"one burst more",
       [&] {
         return dir.Write("bursts.kwr", "CLANKROW_REPLAY 1\noptions laneMod=0\n" +
                                            lines(kMaxReplayBursts + 1, "burst 1.000000\t1\n") + "inputs\n");
       },
       false, "the replay file holds more bursts than a run can make (over 20000)"},
      // The options line is bounded before it is split into words (a file of 50 million words
      // took gigabytes): a few times what a run writes, in bytes and in words.
      {"an options line as long and of as many words as allowed",
       [&] {
         std::string line = "options laneMod=1";
         for (size_t i = 1; i < kMaxReplayOptionWords; ++i) line += " w";
         line.append(kMaxReplayOptionsLineBytes - line.size(), 'x');
         return dir.Write("options.kwr", "CLANKROW_REPLAY 1\n" + line + "\ninputs\n");
       },
       true, ""},
      {"an options line a byte longer",
       [&] {
         std::string line = "options laneMod=1 ";
         line.append(kMaxReplayOptionsLineBytes + 1 - line.size(), 'x');
         return dir.Write("long.kwr", "CLANKROW_REPLAY 1\n" + line + "\ninputs\n");
       },
       false, "the replay file's options line is longer than a run writes (over 1024 bytes)"},
      {"an options line of a word more",
       [&] { return dir.Write("words.kwr", "CLANKROW_REPLAY 1\noptions" + lines(kMaxReplayOptionWords + 1, " w") + "\ninputs\n"); },
       false, "the replay file's options line holds more words than a run writes (over 40)"},
      {"an options line of 2 MiB, its only line",
       [&] { return dir.Write("huge-options.kwr", "CLANKROW_REPLAY 1\noptions" + lines(1u << 20, " w")); },
       false, "the replay file's options line is longer than a run writes (over 1024 bytes)"},
      // Every other line is bounded the same way: the longest a run writes is its chart title's, a
      // title as long as a replay keeps with every byte of it escaped.
      {"a chart title as long as a run writes, every byte escaped",
       [&] {
         return dir.Write("title.kwr", "CLANKROW_REPLAY 1\nchartTitle \"" + lines(kMaxReplayTitleBytes, "\\\"") +
                                           "\"\ninputs\n");
       },
       true, ""},
      {"a chart title a byte longer than a replay keeps",
       [&] {
         return dir.Write("title-long.kwr", "CLANKROW_REPLAY 1\nchartTitle \"" +
                                                std::string(kMaxReplayTitleBytes + 1, 'T') + "\"\ninputs\n");
       },
       false, "the replay file's chartTitle is longer than a run writes (over 1024 bytes)"},
      {"a line of a later version as long as the longest a run writes",
       [&] {
         std::string line = "laterKey ";
         line.append(kMaxReplayLineBytes - line.size(), 'x');
         return dir.Write("later.kwr", "CLANKROW_REPLAY 1\n" + line + "\ninputs\n");
       },
       true, ""},
      {"a line of a later version a byte longer",
       [&] {
         std::string line = "laterKey ";
         line.append(kMaxReplayLineBytes + 1 - line.size(), 'x');
         return dir.Write("later-long.kwr", "CLANKROW_REPLAY 1\n" + line + "\ninputs\n");
       },
       false, "the replay file holds a line longer than a run writes (over 2112 bytes)"},
      {"a press line of 3 MiB",
       [&] { return dir.Write("long-press.kwr", "CLANKROW_REPLAY 1\ninputs\n1\t1\t0\t0" + std::string(3u << 20, ' ') + "\n"); },
       false, "the replay file holds a line longer than a run writes (over 2112 bytes)"},
      // Not a replay file at all: refused as damaged, with no reason.
      {"a first line of 3 MiB", [&] { return dir.Write("long-first.kwr", std::string(3u << 20, 'C') + "\ninputs\n"); },
       false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReplayRecord start;
    start.file = row.make();
    std::string error;
    EXPECT_EQ(ReplayStore::LoadReplayFile(start, &error).has_value(), row.accepted);
    EXPECT_EQ(error, row.error);
  }
  // Each line before "inputs" that a run writes, and one a later version may add, 3 MiB long and
  // not yet ended (a file cut there): refused by its length, with the line named when it is one of
  // the game's, before it is read whole.
  const char* const kHeadKeys[] = {"id", "chartId", "chartTitle", "mode", "timestamp", "score", "maxCombo",
                                   "health", "accuracy", "inputCount", "inputChecksum", "network", "burst", "held",
                                   "playbackChecksum", "laterKey"};
  for (const std::string key : kHeadKeys) {
    SCOPED_TRACE(key);
    ReplayRecord start;
    start.file = dir.Write("head.kwr", "CLANKROW_REPLAY 2\noptions laneMod=0\n" + key + " " + std::string(3u << 20, '7'));
    std::string error;
    EXPECT_FALSE(ReplayStore::LoadReplayFile(start, &error).has_value());
    const std::string line = key == "laterKey" ? " holds a line" : "'s " + key + " line is";
    EXPECT_EQ(error, "the replay file" + line + " longer than a run writes (over 2112 bytes)");
  }
  // Asked to stop: nothing, and no reason (it was not refused).
  ReplayRecord start;
  start.file = dir / "most.kwr";
  const std::atomic<bool> cancel{true};
  std::string error;
  EXPECT_FALSE(ReplayStore::LoadReplayFile(start, &error, &cancel).has_value());
  EXPECT_EQ(error, "");
}

// ---------------------------------------------------------------------------------------------
// Replay index

TEST(ReplayIndex, LoadsNewestFirstAndReadsOptionalColumns) {
  TempDataDir dir;
  dir.Write("replays.tsv",
            std::string(kIndexHeader) +
                "\"a\"\t\"c1\"\t\"A\"\t\"Singleplayer\"\t1\t2\t3\t0.5\t\"2026-01-02 09:59:59\"\t\"replays/a.kwr\"\t4\t"
                "\"0123456789abcdef\"\n"
                "\"b\"\t\"c1\"\t\"B\"\t\"Singleplayer\"\t1\t2\t3\t0.5\t\"2026-01-02 10:00:00\"\t\"/abs/b.kwr\"\n"
                "\"c\"\t\"c2\"\t\"C\"\t\"Bot Battle\"\t1\t2\t3\t0.5\t\"2026-01-02 10:00:00\"\t\"c.kwr\"\t7\n"
                "\"d\"\t\"c2\"\t\"D\"\t\"Bot Battle\"\t1\t2\t3\t0.5\t\"2025-12-31 23:59:59\"\t\"d.kwr\"\n"
                "\"e\"\t\"c2\"\t\"E\"\t\"Bot Battle\"\t1\t2\t3\t0.5\t\"2026-01-01 00:00:00\"\t\"e.kwr\"\n"
                "\"\"\t\"c3\"\t\"no id\"\n"
                "\"f\"\t\"\"\t\"no chart\"\n");
  ReplayStore store;
  ASSERT_TRUE(store.Load(dir.path()));
  std::vector<std::string> ids;
  for (const ReplayRecord& entry : store.replays) ids.push_back(entry.id);
  // Newest first, across the hour, midnight and the year; the same second keeps file order.
  EXPECT_THAT(ids, ElementsAre("b", "c", "a", "e", "d"));
  const ReplayRecord& a = store.replays[2];
  EXPECT_EQ(a.version, 2);
  EXPECT_EQ(a.inputCount, 4);
  EXPECT_EQ(a.inputChecksum, "0123456789abcdef");
  EXPECT_EQ(a.file, dir / "replays/a.kwr");
  EXPECT_EQ(store.replays[0].file, "/abs/b.kwr");
  // Ten columns, or column 11 without column 12: neither optional column counts.
  EXPECT_EQ(store.replays[0].inputCount, 0);
  EXPECT_EQ(store.replays[1].inputCount, 0);
  EXPECT_EQ(store.replays[1].inputChecksum, "");
  EXPECT_EQ(store.replays[1].file, dir / "c.kwr");

  EXPECT_EQ(store.ReplayCountForChart("c2"), 3);
  EXPECT_EQ(store.ReplayCountForChart("c3"), 0);
  EXPECT_EQ(store.LatestSummaryForChart("c2")->id, "c");
  EXPECT_FALSE(store.LatestSummaryForChart("c3").has_value());
  // The index lists b, but its file is not there: no replay, and no fall-back to an older one.
  EXPECT_FALSE(store.LatestForChart("c1").has_value());

  // Written back with 0 and an empty text in the optional columns; other paths stay as they were.
  ASSERT_TRUE(store.SaveIndex());
  const std::string text = ReadFileText(dir / "replays.tsv");
  EXPECT_THAT(text, HasSubstr("\"2026-01-02 10:00:00\"\t\"/abs/b.kwr\"\t0\t\"\"\n"));
  EXPECT_THAT(text, HasSubstr("\"replays/a.kwr\"\t4\t\"0123456789abcdef\"\n"));
  EXPECT_THAT(text, HasSubstr("\"c.kwr\"\t0\t\"\"\n"));
  ReplayStore reloaded;
  reloaded.Load(dir.path());
  EXPECT_EQ(reloaded.replays, store.replays);
}

// Runs in `folder` while it lives, and returns to where it was.
class WorkingDirectory {
public:
  explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingDirectory() { fs::current_path(previous_); }

private:
  fs::path previous_;
};

// A data folder given as a relative path (the shell uses "data" in the working directory): the
// index must read back to the same replay files.
TEST(ReplayIndex, RelativeDataFolderReadsBackItsOwnFiles) {
  TempDataDir dir;
  WorkingDirectory inside(dir.path());
  ReplayStore store;
  store.Load("data");
  store.StartCapture("c1", "Song", OpponentMode::Singleplayer);
  store.RecordInput(P1, Direction::Up, NoteKind::Dance, 1.0);
  std::optional<ReplayRecord> record = store.FinishCapture(FinishedBoard());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->file, fs::path("data/replays") / (record->id + ".kwr"));

  ReplayStore reloaded;
  reloaded.Load("data");
  ASSERT_EQ(reloaded.replays.size(), 1u);
  EXPECT_EQ(reloaded.replays[0].file, record->file);
  std::optional<ReplayRecord> replay = reloaded.LatestForChart("c1");
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->inputs.size(), 1u);
}

TEST(ReplayIndex, UnreadableIndexIsKeptAside) {
  TempDataDir dir;
  dir.Write("data/replays.tsv/keep.txt", "old index");
  ReplayStore store;
  store.Load(dir / "data");
  EXPECT_EQ(store.loadMessage,
            "Could not read replays.tsv (Is a directory). The replay list starts empty; the old file will be kept "
            "as replays.tsv.unreadable.");
  store.StartCapture("c1", "Song", OpponentMode::Singleplayer);
  ASSERT_TRUE(store.FinishCapture(FinishedBoard()).has_value());
  EXPECT_EQ(ReadFileText(dir / "data/replays.tsv.unreadable/keep.txt"), "old index");
  ReplayStore reloaded;
  reloaded.Load(dir / "data");
  EXPECT_EQ(reloaded.loadMessage, "");
  EXPECT_EQ(reloaded.replays.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Match summaries

MatchSummary SampleSummary() {
  MatchSummary summary;
  summary.duration = 93.25;
  summary.reason = static_cast<int32_t>(RoundEndReason::OpponentHealthDepleted);
  summary.winner = 1;
  summary.roundNumber = 2;
  summary.playerRoundsWon = 2;
  summary.opponentRoundsWon = 0;
  summary.setComplete = true;
  summary.playerValue = 1200;
  summary.opponentValue = -40;
  summary.playerPressure = 3;
  summary.opponentPressure = 11;
  summary.playerScore = 880000;
  summary.opponentScore = 410000;
  summary.playerMaxCombo = 140;
  summary.opponentMaxCombo = 37;
  return summary;
}

TEST(MatchSummaries, SaveListAndReadBack) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  std::optional<MatchSummaryRecord> saved =
      store.SaveMatchSummary("c1", "Song", OpponentMode::BotBattle, SampleSummary());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->chartId, "c1");
  EXPECT_EQ(saved->mode, "Bot Battle");
  EXPECT_THAT(saved->id, testing::MatchesRegex("[0-9a-f]{1,16}"));
  EXPECT_EQ(saved->playerValue, 1200);
  EXPECT_EQ(saved->opponentValue, -40);
  EXPECT_TRUE(saved->setComplete);
  EXPECT_THAT(ReadFileText(dir / "match_summaries.tsv"),
              HasSubstr("\"Bot Battle\"\t\"" + saved->timestamp +
                        "\"\t93.25\t4\t1\t2\t2\t0\t1\t1200\t-40\t3\t11\t880000\t410000\t140\t37\n"));

  // An empty chart id falls back to the title; with both empty nothing is stored or written.
  std::optional<MatchSummaryRecord> byTitle =
      store.SaveMatchSummary("", "Procedural battle", OpponentMode::LocalMultiplayer, {});
  ASSERT_TRUE(byTitle.has_value());
  EXPECT_EQ(byTitle->chartId, "Procedural battle");
  const std::string before = ReadFileText(dir / "match_summaries.tsv");
  EXPECT_FALSE(store.SaveMatchSummary("", "", OpponentMode::BotBattle, SampleSummary()).has_value());
  EXPECT_EQ(ReadFileText(dir / "match_summaries.tsv"), before);

  ReplayStore reloaded;
  reloaded.Load(dir.path());
  EXPECT_EQ(reloaded.summaries.size(), 2u);
  EXPECT_EQ(reloaded.LatestMatchSummaryForChart("c1"), saved);
  EXPECT_EQ(reloaded.MatchSummaryCountForChart("c1"), 1);
  EXPECT_EQ(reloaded.MatchSummaryCountForChart("nothing"), 0);
  EXPECT_FALSE(reloaded.LatestMatchSummaryForChart("nothing").has_value());
}

TEST(MatchSummaries, RowsAreClampedAndCutRowsKeepDefaults) {
  TempDataDir dir;
  dir.Write("match_summaries.tsv",
            std::string(kSummariesHeader) +
                "\"s1\"\t\"c1\"\t\"T\"\t\"Bot Battle\"\t\"2026-01-02 09:59:59\"\t12.5\t9\t-1\t3\t1\t1\t5\t"
                "1\t2\t3\t4\t5\t6\t7\t8\n"
                "\"s2\"\t\"c1\"\t\"T\"\t\"Bot Battle\"\t\"2026-01-02 10:00:00\"\t1.5\t2\n"
                "\"s3\"\t\"\"\t\"no chart\"\n");
  ReplayStore store;
  store.Load(dir.path());
  ASSERT_EQ(store.summaries.size(), 2u);
  const MatchSummaryRecord& cut = store.summaries[0];
  EXPECT_EQ(cut.id, "s2");
  EXPECT_EQ(cut.reason, 2);
  EXPECT_EQ(cut.winner, 0);
  EXPECT_EQ(cut.roundNumber, 1);
  EXPECT_EQ(cut.opponentMaxCombo, 0);
  const MatchSummaryRecord& clamped = store.summaries[1];
  EXPECT_EQ(clamped.reason, 4);
  EXPECT_EQ(clamped.winner, 0);
  EXPECT_TRUE(clamped.setComplete);
  EXPECT_EQ(clamped.opponentMaxCombo, 8);
  ASSERT_TRUE(store.SaveMatchSummaryIndex());
  EXPECT_THAT(ReadFileText(dir / "match_summaries.tsv"),
              HasSubstr("\"2026-01-02 09:59:59\"\t12.5\t4\t0\t3\t1\t1\t1\t1\t2\t3\t4\t5\t6\t7\t8\n"));
}

TEST(MatchSummaries, FailedWriteLeavesListAndFileAsTheyWere) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir.path());
  ASSERT_TRUE(store.SaveMatchSummary("c1", "Song", OpponentMode::BotBattle, SampleSummary()).has_value());
  const auto before = store.summaries;
  const std::string fileBefore = ReadFileText(store.summariesPath);
  // A folder where the table's temporary must go: the write fails.
  fs::remove(store.summariesPath);
  fs::create_directory(store.summariesPath);
  EXPECT_FALSE(store.SaveMatchSummary("c1", "Song", OpponentMode::BotBattle, SampleSummary()).has_value());
  EXPECT_EQ(store.summaries, before);
  fs::remove(store.summariesPath);
  ASSERT_TRUE(store.SaveMatchSummaryIndex());
  EXPECT_EQ(ReadFileText(store.summariesPath), fileBefore);
}

// ---------------------------------------------------------------------------------------------
// Import

TEST(ReplayImport, FileWithoutIdGetsItsNameAndReimportReplaces) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir / "data");
  const fs::path outside = dir.Write("downloads/My Replay!.kwr", Without(ValidFile(), "id \"r1\"\n"));
  std::string message;
  std::optional<ReplayRecord> imported = store.ImportReplayFile(outside, &message);
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(message, "Replay imported.");
  EXPECT_EQ(imported->id, "MyReplay");
  EXPECT_EQ(imported->file, dir / "data/replays/MyReplay.kwr");
  EXPECT_EQ(imported->chartId, "c1");
  EXPECT_EQ(imported->score, 900000);
  EXPECT_EQ(imported->inputs.size(), 2u);
  // The stored copy is a version 2 file that passes its checks.
  EXPECT_EQ(store.LatestForChart("c1"), imported);

  ASSERT_TRUE(store.ImportReplayFile(outside, &message).has_value());
  EXPECT_EQ(store.replays.size(), 1u);
  ReplayStore reloaded;
  reloaded.Load(dir / "data");
  EXPECT_EQ(reloaded.replays.size(), 1u);
}

// A dropped replay is copied on the import worker and listed on the main thread; the game may close
// in between and let the copy go unlisted. The copy takes its place in the replays folder only when
// it is listed: one let go, or stopped while it is written, leaves no file (not even a temporary),
// and the replay it would have replaced stays as it was.
TEST(ReplayImport, ACopyTakesItsPlaceOnlyWhenListed) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir / "data");
  const fs::path dropped = dir.Write("downloads/r1.kwr", ValidFile());
  {
    const ReplayStore::ImportedCopy copy = ReplayStore::CopyReplayForImport(dropped, store.replaysDir, store.Listings());
    ASSERT_TRUE(copy.record.has_value()) << copy.message;
  }
  EXPECT_EQ(test::FolderNames(store.replaysDir), std::vector<std::string>{}) << "a copy let go stays behind";
  const std::atomic<bool> stop{true};
  const ReplayStore::ImportedCopy stopped =
      ReplayStore::CopyReplayForImport(dropped, store.replaysDir, store.Listings(), &stop);
  EXPECT_FALSE(stopped.record.has_value());
  EXPECT_EQ(test::FolderNames(store.replaysDir), std::vector<std::string>{});

  EXPECT_EQ(store.ListImportedReplay(ReplayStore::CopyReplayForImport(dropped, store.replaysDir, store.Listings())),
            "Replay imported.");
  EXPECT_EQ(test::FolderNames(store.replaysDir), std::vector<std::string>{"r1.kwr"});
  ASSERT_EQ(store.replays.size(), 1u);
  // Dropped again (it would replace its own copy) and let go: the listed file stays as it was.
  const std::string listed = ReadFileText(store.replaysDir / "r1.kwr");
  dir.Write("downloads/r1.kwr", Replace(ValidFile(), "score 900000", "score 800000"));
  { const ReplayStore::ImportedCopy again = ReplayStore::CopyReplayForImport(dropped, store.replaysDir, store.Listings()); }
  EXPECT_EQ(test::FolderNames(store.replaysDir), std::vector<std::string>{"r1.kwr"});
  EXPECT_EQ(ReadFileText(store.replaysDir / "r1.kwr"), listed);
}

TEST(ReplayImport, VersionOneIsStoredAsVersionTwo) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir / "data");
  const fs::path outside = dir.Write("old.kwr", Without(ValidFile("CLANKROW_REPLAY 1"), "inputCount 2\n"));
  std::optional<ReplayRecord> imported = store.ImportReplayFile(outside);
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->id, "r1");
  const std::string stored = ReadFileText(dir / "data/replays/r1.kwr");
  EXPECT_EQ(stored.substr(0, 18), "CLANKROW_REPLAY 2\n");
  EXPECT_THAT(stored, HasSubstr("inputCount 2\n"));
  ReplayRecord start;
  start.file = dir / "data/replays/r1.kwr";
  EXPECT_EQ(store.LoadReplayFile(start)->version, 2);
}

// Ids of imported files come from outside: a replay that has the id of another (another chart,
// another run) must not overwrite it.
TEST(ReplayImport, SameIdForAnotherReplayGetsANewId) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir / "data");
  ASSERT_TRUE(store.ImportReplayFile(dir.Write("first.kwr", ValidFile())).has_value());
  const std::string firstBytes = ReadFileText(dir / "data/replays/r1.kwr");

  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"another chart", Replace(ValidFile(), "chartId \"c1\"", "chartId \"c2\"")},
      {"another run of the chart", Replace(ValidFile(), "21:07:03", "21:09:00")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string message;
    std::optional<ReplayRecord> imported = store.ImportReplayFile(dir.Write("second.kwr", row.text), &message);
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(message, "Replay imported.");
    EXPECT_NE(imported->id, "r1");
    EXPECT_EQ(imported->file, dir / "data/replays" / (imported->id + ".kwr"));
    EXPECT_EQ(ReadFileText(dir / "data/replays/r1.kwr"), firstBytes);
  }
  EXPECT_EQ(store.replays.size(), 3u);

  // An unlisted file of that name that belongs to another replay is kept as well.
  ReplayStore fresh;
  fresh.Load(dir / "data");
  fresh.replays.clear();
  std::optional<ReplayRecord> imported =
      fresh.ImportReplayFile(dir.Write("third.kwr", Replace(ValidFile(), "chartId \"c1\"", "chartId \"c3\"")));
  ASSERT_TRUE(imported.has_value());
  EXPECT_NE(imported->id, "r1");
  EXPECT_EQ(ReadFileText(dir / "data/replays/r1.kwr"), firstBytes);
}

TEST(ReplayImport, FailuresAndIdsWithoutUsableCharacters) {
  TempDataDir dir;
  ReplayStore store;
  store.Load(dir / "data");
  std::string message;
  EXPECT_FALSE(store.ImportReplayFile(dir.Write("bad.kwr", "not a replay"), &message).has_value());
  EXPECT_EQ(message, "Replay file was invalid.");
  EXPECT_FALSE(store.ImportReplayFile(dir / "missing.kwr", &message).has_value());
  EXPECT_EQ(message, "Replay file was invalid.");
  EXPECT_FALSE(store.ImportReplayFile(dir / "data", &message).has_value());
  EXPECT_EQ(message, "Replay file was invalid.");

  std::optional<ReplayRecord> imported =
      store.ImportReplayFile(dir.Write("x.kwr", Replace(ValidFile(), "id \"r1\"", "id \"!!! ...\"")), &message);
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->id, HashId("!!! ..."));
  // An id too long for a file name is replaced the same way, and the replay is stored.
  const std::string longId(300, 'r');
  imported = store.ImportReplayFile(dir.Write("long.kwr", Replace(ValidFile(), "id \"r1\"", "id \"" + longId + "\"")),
                                    &message);
  ASSERT_TRUE(imported.has_value()) << message;
  EXPECT_EQ(imported->id, HashId(longId));
  EXPECT_TRUE(store.LoadReplayFile(*imported).has_value());

  // The replays folder cannot be made: nothing is stored or listed.
  fs::remove_all(dir / "data/replays");
  dir.Write("data/replays", "a file where the folder belongs");
  const size_t listed = store.replays.size();
  EXPECT_FALSE(store.ImportReplayFile(dir.Write("y.kwr", ValidFile()), &message).has_value());
  EXPECT_EQ(message, "Could not import replay file.");
  EXPECT_EQ(store.replays.size(), listed);
}

}  // namespace
}  // namespace clankrow
