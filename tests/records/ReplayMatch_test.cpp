// A replay end to end: a bot battle played by the engine from scripted presses, captured as the
// shell captures it, written, read back from its file and played again into a fresh match, which
// must end with the same score and the same match summary.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "records/ReplayStore.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::TempDataDir;

// 1/64 s is exact in binary, so the frame clock never drifts between the two runs.
constexpr double kFrame = 1.0 / 64.0;
constexpr int kNotes = 32;
constexpr int64_t kFirstNoteUs = 2'000'000;
constexpr int64_t kNoteSpacingUs = 375'000;  // 160 BPM eighths
constexpr double kPlayUntil = 30.0;          // seconds; the round ends well before

// Timeline (seconds):
//   2.000   first note; one every 0.375 s on lanes Left, Down, Up, Right in turn; in a battle every
//           fifth distinct beat is a defense note, the others attack notes
//   13.625  last note; the chart ends 2 s later
// P1 presses each note at its time plus an offset from kOffsetsUs (early, late, far late), lets
// every seventh note pass (a miss) and presses twice into nothing (empty presses). The bot plays
// P2 from the match's fixed seed.
constexpr int64_t kOffsetsUs[] = {4'321, -12'345, 31'007, -58'003, 0, 97'531};

ImportedChart BattleChart() {
  ImportedChart chart;
  chart.title = "Replay Battle";
  chart.artist = "Records Test";
  chart.difficulty = "Hard";
  chart.meter = 8;
  for (int i = 0; i < kNotes; ++i) {
    Note note;
    note.lane = ClampDirection(i % 4);
    note.beat = i;
    note.time = static_cast<double>(kFirstNoteUs + i * kNoteSpacingUs) / 1e6;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

struct ScriptedPress {
  double time;  // whole microseconds, as a replay file stores them
  Direction lane;
};

std::vector<ScriptedPress> Script() {
  std::vector<ScriptedPress> presses;
  for (int i = 0; i < kNotes; ++i) {
    if (i % 7 == 3) continue;
    const int64_t us = kFirstNoteUs + i * kNoteSpacingUs + kOffsetsUs[i % 6];
    presses.push_back({static_cast<double>(us) / 1e6, ClampDirection(i % 4)});
    if (i == 10 || i == 20) presses.push_back({static_cast<double>(us + 150'000) / 1e6, Direction::Up});
  }
  return presses;
}

void SetUpMatch(GameSimulation& sim, const ImportedChart& chart) {
  sim.SetOpponentMode(OpponentMode::BotBattle);
  sim.SetImportedChart(chart);
}

// The shell's frame: presses that are due go in first, at their own times, then Update.
// `press(index)` hands the match the index-th press and returns whether there was one.
template <typename Press>
void PlayFrames(GameSimulation& sim, size_t pressCount, Press&& press, const std::vector<double>& times) {
  size_t next = 0;
  while (sim.matchState == MatchState::Running && sim.songTime < kPlayUntil) {
    while (next < pressCount && times[next] <= sim.songTime) press(next++);
    sim.Update(kFrame);
  }
}

// Every field but the duration, which the table stores to six significant digits.
auto SummaryFields(const MatchSummary& s) {
  return std::make_tuple(s.reason, s.winner, s.roundNumber, s.playerRoundsWon, s.opponentRoundsWon,
                         s.setComplete, s.playerValue, s.opponentValue, s.playerPressure, s.opponentPressure,
                         s.playerScore, s.opponentScore, s.playerMaxCombo, s.opponentMaxCombo);
}

auto SummaryFields(const MatchSummaryRecord& s) {
  return std::make_tuple(s.reason, s.winner, s.roundNumber, s.playerRoundsWon, s.opponentRoundsWon,
                         s.setComplete, s.playerValue, s.opponentValue, s.playerPressure, s.opponentPressure,
                         s.playerScore, s.opponentScore, s.playerMaxCombo, s.opponentMaxCombo);
}

TEST(ReplayMatch, PlayedCapturedWrittenReadAndReplayedToTheSameResult) {
  TempDataDir dir;
  const ImportedChart chart = BattleChart();
  const std::string chartId = "replay-battle";

  // --- the live run, captured ---
  ReplayStore store;
  store.Load(dir.path());
  GameSimulation live;
  SetUpMatch(live, chart);
  store.StartCapture(chartId, chart.title, OpponentMode::BotBattle);
  const std::vector<ScriptedPress> script = Script();
  std::vector<double> scriptTimes;
  for (const ScriptedPress& press : script) scriptTimes.push_back(press.time);
  PlayFrames(
      live, script.size(),
      [&](size_t i) {
        const ScriptedPress& press = script[i];
        // The shell picks a battle press's kind by the note in reach, and records what it sent.
        const NoteKind kind =
            live.expectedBattleKind(PlayerSlot::P1, press.lane, press.time).value_or(NoteKind::Attack);
        live.HitAtTime(PlayerSlot::P1, press.lane, kind, press.time);
        store.RecordInput(PlayerSlot::P1, press.lane, kind, press.time);
      },
      scriptTimes);
  ASSERT_NE(live.matchState, MatchState::Running);
  // The script exercises hits, misses and empty presses on a match the bot fights back in.
  ASSERT_GT(live.p1.marvelousCount + live.p1.perfectCount + live.p1.greatCount, 0);
  ASSERT_GT(live.p1.goodCount + live.p1.badCount, 0);
  ASSERT_GT(live.p1.missCount, 0);
  ASSERT_GT(live.p1.emptyCount, 0);
  ASSERT_GT(live.p2.marvelousCount + live.p2.perfectCount + live.p2.greatCount, 0);
  ASSERT_NE(live.summary.reason, 0);

  std::optional<ReplayRecord> captured = store.FinishCapture(live.p1);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->inputCount, static_cast<int32_t>(script.size()));
  EXPECT_EQ(captured->score, live.p1.score);
  ASSERT_TRUE(store.SaveMatchSummary(chartId, chart.title, OpponentMode::BotBattle, live.summary).has_value());

  // --- read back by a store that starts from the files ---
  ReplayStore reloaded;
  reloaded.Load(dir.path());
  std::optional<ReplayRecord> replay = reloaded.LatestForChart(chartId);
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->inputs, captured->inputs);
  EXPECT_EQ(replay->score, live.p1.score);
  EXPECT_EQ(replay->maxCombo, live.p1.maxCombo);
  EXPECT_EQ(replay->health, live.p1.health);
  EXPECT_NEAR(replay->accuracy, live.p1.accuracy(), 1e-6);  // six significant digits in the file
  std::optional<MatchSummaryRecord> stored = reloaded.LatestMatchSummaryForChart(chartId);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(SummaryFields(*stored), SummaryFields(live.summary));
  EXPECT_NEAR(stored->duration, live.summary.duration, 1e-3);

  // --- replayed into a fresh match ---
  GameSimulation again;
  SetUpMatch(again, chart);
  std::vector<double> replayTimes;
  for (const ReplayInput& input : replay->inputs) replayTimes.push_back(input.time);
  PlayFrames(
      again, replay->inputs.size(),
      [&](size_t i) {
        const ReplayInput& input = replay->inputs[i];
        again.HitAtTime(input.slot, input.lane, input.kind, input.time);
      },
      replayTimes);
  EXPECT_EQ(again.matchState, live.matchState);
  EXPECT_EQ(again.p1.score, live.p1.score);
  EXPECT_EQ(again.p1.maxCombo, live.p1.maxCombo);
  EXPECT_EQ(again.p1.health, live.p1.health);
  EXPECT_EQ(again.p1.accuracy(), live.p1.accuracy());
  EXPECT_EQ(again.p2.score, live.p2.score);
  EXPECT_EQ(SummaryFields(again.summary), SummaryFields(live.summary));
  EXPECT_EQ(again.summary.duration, live.summary.duration);
}

}  // namespace
}  // namespace clankrow
