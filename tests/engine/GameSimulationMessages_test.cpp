// GameSimulation message lines, hit popups and the display values the renderer and shell read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "support/BoardTestNotes.h"

namespace clankrow {
namespace {

using test::TapAt;

// Builds a BoardEvent from the fields these tables vary; any field not set here, such as offset,
// keeps the BoardEvent default.
BoardEvent EventOf(HitRating rating, NoteKind kind, Direction lane, int power, int cleared, std::string label) {
  BoardEvent event;
  event.rating = rating;
  event.kind = kind;
  event.lane = lane;
  event.power = power;
  event.cleared = cleared;
  event.label = std::move(label);
  return event;
}

// A row whose expectation equals this text expects no message change, so the line keeps its
// default text. Rows are matched by string content, not by pointer.
constexpr const char* kUnchanged = "(unchanged)";

TEST(GameSimulationMessages, MessageLinesByEvent) {
  struct Row {
    const char* name;
    BoardEvent event;
    const char* player;  // kUnchanged: line and messageAge stay
    const char* bot;     // bot battle
    const char* p2;      // two players
  };
  using H = HitRating;
  const NoteKind A = NoteKind::Attack;
  const NoteKind D = NoteKind::Defense;
  const NoteKind Dance = NoteKind::Dance;
  const Direction Up = Direction::Up;
  // Each row feeds one event to both lines of a default bot battle, and to the opponent line of a
  // two-player match, whose lines begin "P2" instead of "Bot".
  const Row rows[] = {
      {"completed attack hold", EventOf(H::Empty, A, Up, 1, 0, "Hold OK"), "Hold queued 1", "Bot hold queued 1",
       "P2 hold queued 1"},
      {"completed defense hold with counter", EventOf(H::Empty, D, Up, 2, 1, "Hold OK"), "Hold clear 1 / counter 2",
       "Bot hold clear / counter 2", "P2 hold clear / counter 2"},
      {"completed defense hold", EventOf(H::Empty, D, Up, 0, 1, "Hold OK"), "Hold clear 1", "Bot hold clear 1",
       "P2 hold clear 1"},
      {"completed dance hold", EventOf(H::Empty, Dance, Up, 0, 0, "Hold OK"), kUnchanged, kUnchanged, kUnchanged},
      {"completed attack hold that sent nothing", EventOf(H::Empty, A, Up, 0, 0, "Hold OK"), kUnchanged, kUnchanged,
       kUnchanged},
      {"released hold", EventOf(H::Empty, A, Up, 0, 0, "Hold released"), "Hold released", "Hold released",
       "Hold released"},
      {"junk landing", EventOf(H::Empty, A, Up, 2, 0, "Great tap landed +2"), "Great tap landed +2",
       "Great tap landed +2", "Great tap landed +2"},
      {"unlabelled empty event", EventOf(H::Empty, D, Up, 0, 0, ""), "Empty Defense", "Bot empty Defense",
       "P2 empty Defense"},
      {"attack miss", EventOf(H::Miss, A, Up, 0, 0, "Miss + junk"), "Miss Attack Up", "Bot miss Up", "P2 miss Up"},
      {"attack hit", EventOf(H::Perfect, A, Up, 2, 0, "Perfect"), "Perfect attack queued 2", "Bot Perfect queued 2",
       "P2 Perfect queued 2"},
      {"defense hit with counter", EventOf(H::Marvelous, D, Up, 1, 2, "Marvelous"), "Marvelous clear 2 / counter 1",
       "Bot Marvelous clear / counter 1", "P2 Marvelous clear / counter 1"},
      {"defense hit", EventOf(H::Good, D, Up, 0, 1, "Good"), "Good clear 1", "Bot Good clear", "P2 Good clear"},
      {"dance hit", EventOf(H::Great, Dance, Direction::Right, 0, 0, "Great hold"), "Great Right", "Bot Great",
       "P2 Great"},
      {"unknown rating and lane", EventOf(static_cast<H>(9), Dance, static_cast<Direction>(7), 0, 0, "x"),
       "Unknown Unknown", "Bot Unknown", "P2 Unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation bot;  // bot battle
    // Starts the age at 5 so that a reset to 0 by a changed player line is visible.
    bot.messageAge = 5.0f;
    bot.SetPlayerMessage(row.event);
    bot.SetOpponentMessage(row.event);
    // Unchanged rows expect the default "Ready" and an age still at 5. Any other row expects the
    // listed text and an age of 0.
    const bool unchanged = std::string(row.player) == kUnchanged;
    EXPECT_EQ(bot.playerMessage, unchanged ? "Ready" : row.player);
    EXPECT_FLOAT_EQ(bot.messageAge, unchanged ? 5.0f : 0.0f);
    EXPECT_EQ(bot.opponentMessage, std::string(row.bot) == kUnchanged ? "Ready" : row.bot);

    GameSimulation two;
    // Switching to LocalMultiplayer changes the opponent prefix to "P2" and the default line to
    // "P2 ready".
    two.SetOpponentMode(OpponentMode::LocalMultiplayer);
    two.messageAge = 5.0f;
    two.SetOpponentMessage(row.event);
    EXPECT_EQ(two.opponentMessage, std::string(row.p2) == kUnchanged ? "P2 ready" : row.p2);
    EXPECT_FLOAT_EQ(two.messageAge, 5.0f) << "the opponent line never resets the age";
  }
}

TEST(GameSimulationMessages, PopupLabels) {
  struct Row {
    const char* name;
    BoardEvent event;
    bool expectedPopup;
    std::string expectedLabel;
    bool expectedBurst;
  };
  using H = HitRating;
  // Completed holds and unlabelled empty events give no popup. Judged hits and misses give a popup
  // with an empty label. Only the "Burst" row sets isBurst.
  const Row rows[] = {
      {"completed hold: none", EventOf(H::Empty, NoteKind::Attack, Direction::Up, 1, 0, "Hold OK"), false, "", false},
      {"unlabelled empty: none", EventOf(H::Empty, NoteKind::Attack, Direction::Up, 0, 0, ""), false, "", false},
      {"empty press keeps its label", EventOf(H::Empty, NoteKind::Dance, Direction::Up, 0, 0, "Empty"), true, "Empty",
       false},
      {"landing keeps its label", EventOf(H::Empty, NoteKind::Attack, Direction::Up, 1, 0, "Burst sweep landed +1"),
       true, "Burst sweep landed +1", false},
      {"judgement: empty label", EventOf(H::Perfect, NoteKind::Attack, Direction::Up, 2, 0, "Perfect"), true, "",
       false},
      {"miss: empty label", EventOf(H::Miss, NoteKind::Attack, Direction::Up, 0, 0, "Miss + junk"), true, "", false},
      {"burst", EventOf(H::Marvelous, NoteKind::Attack, Direction::Up, 5, 0, "Burst"), true, "Burst", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    BoardEvent event = row.event;
    // A non-default offset checks that the popup copies the event's offset.
    event.offset = -0.03;
    // Uses slot P2 so the popup is shown to carry the slot it was given, not a default.
    sim.AddFeedback(PlayerSlot::P2, event);
    // ASSERT, not EXPECT, so feedback[0] is never read when no popup was added.
    ASSERT_EQ(sim.feedback.size(), row.expectedPopup ? 1u : 0u);
    if (!row.expectedPopup) continue;
    const HitFeedback& popup = sim.feedback[0];
    EXPECT_EQ(popup.slot, PlayerSlot::P2);
    EXPECT_EQ(popup.lane, event.lane);
    EXPECT_EQ(popup.kind, event.kind);
    EXPECT_EQ(popup.rating, event.rating);
    EXPECT_DOUBLE_EQ(popup.offset, -0.03);
    EXPECT_EQ(popup.power, event.power);
    EXPECT_EQ(popup.label, row.expectedLabel);
    EXPECT_EQ(popup.isBurst, row.expectedBurst);
    EXPECT_FLOAT_EQ(popup.age, 0.0f);
  }
}

TEST(GameSimulationMessages, PopupsAreCappedAndExpire) {
  GameSimulation sim;
  // Adds 25 popups with power 0 through 24, cycling the four lanes. The cap of 24 drops the first
  // one, which had power 0.
  for (int i = 0; i < 25; ++i) {
    sim.AddFeedback(PlayerSlot::P1, EventOf(HitRating::Great, NoteKind::Attack, kDirections[i % 4], i, 0, ""));
  }
  ASSERT_EQ(sim.feedback.size(), 24u);
  EXPECT_EQ(sim.feedback.front().power, 1) << "the 25th pushed out the oldest";
  EXPECT_EQ(sim.feedback.back().power, 24);

  // Lives are single-precision: 0.65 s is still alive, a little more is not.
  sim.feedback.clear();
  sim.AddFeedback(PlayerSlot::P1, EventOf(HitRating::Great, NoteKind::Attack, Direction::Up, 0, 0, ""));
  sim.AddFeedback(PlayerSlot::P1, EventOf(HitRating::Marvelous, NoteKind::Attack, Direction::Up, 5, 0, "Burst"));
  // Exactly 0.65 s keeps both popups. The next 0.01 s takes the ordinary popup past its life, and
  // only the burst popup stays.
  sim.UpdateMessages(0.65);
  EXPECT_EQ(sim.feedback.size(), 2u);
  sim.UpdateMessages(0.01);
  ASSERT_EQ(sim.feedback.size(), 1u);
  EXPECT_TRUE(sim.feedback[0].isBurst);

  sim.feedback.clear();
  sim.AddFeedback(PlayerSlot::P1, EventOf(HitRating::Marvelous, NoteKind::Attack, Direction::Up, 5, 0, "Burst"));
  // A burst popup lives longer: it survives 0.85 s but not 0.851 s.
  sim.UpdateMessages(0.85);
  EXPECT_EQ(sim.feedback.size(), 1u) << "a burst popup lives 0.85 s";
  sim.UpdateMessages(0.001);
  EXPECT_TRUE(sim.feedback.empty());
}

TEST(GameSimulationMessages, MessageAgeStopsAtTen) {
  GameSimulation sim;
  // 30 steps of 0.5 s would total 15 s, but the age stops at 10.
  for (int i = 0; i < 30; ++i) sim.UpdateMessages(0.5);
  EXPECT_FLOAT_EQ(sim.messageAge, 10.0f);
  // The opponent line leaves the age alone, while the player line resets it to 0.
  sim.SetOpponentMessage(EventOf(HitRating::Great, NoteKind::Attack, Direction::Up, 1, 0, ""));
  EXPECT_FLOAT_EQ(sim.messageAge, 10.0f);
  sim.SetPlayerMessage(EventOf(HitRating::Great, NoteKind::Attack, Direction::Up, 1, 0, ""));
  EXPECT_FLOAT_EQ(sim.messageAge, 0.0f);
}

// In solo play the second board speaks on no line: its misses and landings are dropped.
TEST(GameSimulationMessages, SoloSecondBoardIsSilent) {
  GameSimulation sim;
  // Solo mode: the second board's miss must reach neither the opponent line nor the popups.
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  Note note = TapAt(0.5, 0);
  note.kind = NoteKind::Attack;
  sim.p2.AddNote(note);
  // One second carries the clock well past the note at 0.5 s, so p2 counts it as missed.
  sim.Update(1.0);
  EXPECT_EQ(sim.p2.missCount, 1);
  EXPECT_EQ(sim.opponentMessage, "Ready");
  EXPECT_TRUE(sim.feedback.empty());
  EXPECT_EQ(sim.p2.totalJunk(), 0) << "junk is off in solo play";
}

// ------------------------------------------------------------------ display values

TEST(GameSimulationMessages, ChartLabel) {
  GameSimulation sim;
  // With no imported chart, the label is a fixed text.
  EXPECT_EQ(sim.chartLabel(), "Procedural battle");
  ImportedChart chart;
  chart.title = "Song";
  chart.meter = 9;
  chart.minBpm = 89.5;
  chart.maxBpm = 180.4;
  sim.SetImportedChart(chart);
  // The BPM range is rounded to whole numbers, so 89.5 shows as 90 and 180.4 as 180. With no
  // difficulty set, the word "Chart" stands before the meter.
  EXPECT_EQ(sim.chartLabel(), "Song [Chart 9 | 90-180 BPM]");
  chart.difficulty = "Expert";
  sim.SetImportedChart(chart);
  // A set difficulty takes the place of "Chart".
  EXPECT_EQ(sim.chartLabel(), "Song [Expert 9 | 90-180 BPM]");
}

TEST(GameSimulationMessages, ChartTimesWithAndWithoutChart) {
  GameSimulation sim;
  EXPECT_TRUE(sim.musicPath().empty());
  EXPECT_DOUBLE_EQ(sim.audioLeadIn(), 0.0);
  EXPECT_DOUBLE_EQ(sim.chartStartTime(), 0.0);
  EXPECT_DOUBLE_EQ(sim.chartEndTime(), 0.0);
  // With no chart, the defaults are 126 BPM and a 120 s round.
  EXPECT_DOUBLE_EQ(sim.chartMaxBpm(), 126.0);
  EXPECT_DOUBLE_EQ(sim.songProgress(), 0.0);
  EXPECT_DOUBLE_EQ(sim.roundTimeRemaining(), 120.0);

  ImportedChart chart;
  chart.musicPath = "/music/song.ogg";
  chart.audioLeadIn = 1.5;
  chart.maxBpm = 150;
  chart.notes = {TapAt(4.0, 0), TapAt(8.0, 8)};
  FinishChartNotes(chart);
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.SetImportedChart(chart);
  EXPECT_EQ(sim.musicPath(), std::filesystem::path("/music/song.ogg"));
  EXPECT_DOUBLE_EQ(sim.audioLeadIn(), 1.5);
  EXPECT_DOUBLE_EQ(sim.chartStartTime(), 4.0);
  // The chart's end is its last note plus 2 s: 8 + 2 = 10.
  EXPECT_DOUBLE_EQ(sim.chartEndTime(), 10.0);
  EXPECT_DOUBLE_EQ(sim.chartMaxBpm(), 150.0);

  struct Row {
    const char* name;
    double songTime;
    double expectedProgress;
    // In solo play, the time left runs to the chart's end: 10 - 1 = 9, 10 - 7 = 3, and it never
    // drops below 0.
    double expectedRemaining;  // solo: until the chart end
  };
  const Row rows[] = {
      {"before the first note", 1.0, 0.0, 9.0},
      {"half way", 7.0, 0.5, 3.0},
      {"after the end", 12.0, 1.0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.songTime = row.songTime;
    // Progress is (songTime - start) / (end - start), kept within 0..1. For example, (7 - 4) / (10
    // - 4) = 0.5.
    EXPECT_DOUBLE_EQ(sim.songProgress(), row.expectedProgress);
    EXPECT_DOUBLE_EQ(sim.roundTimeRemaining(), row.expectedRemaining);
  }

  // A chart whose end is not after its start has no progress.
  chart.notes.clear();
  // With no notes, these times stand as set, so the end of 10 + 2 = 12 is still before the start
  // of 20.
  chart.firstNoteTime = 20.0;
  chart.lastNoteTime = 10.0;
  sim.SetImportedChart(chart);
  sim.songTime = 15.0;
  EXPECT_DOUBLE_EQ(sim.songProgress(), 0.0);
}

TEST(GameSimulationMessages, SongBeat) {
  struct Row {
    const char* name;
    std::vector<Note> notes;
    double maxBpm;
    double songTime;
    double expected;
  };
  // The beat is interpolated between the two notes around songTime. Outside them, it runs on at
  // maxBpm from the nearest note. For example, 0.5 s before beat 4 at 2 beats per second gives 3.
  // With no BPM, the rate is 2.1 beats per second, that is 126 BPM: 4 + 2.1 = 6.1. A BPM of 1
  // gives 1/60 beats per second, so 6 s later the beat is 4.1. With no notes, 10 s × 2.1 = 21.
  const Row rows[] = {
      {"between two notes", {TapAt(2.0, 4), TapAt(4.0, 8)}, 120, 3.0, 6.0},
      {"before the first note, at the maximum BPM", {TapAt(2.0, 4), TapAt(4.0, 8)}, 120, 1.5, 3.0},
      {"after the last note", {TapAt(2.0, 4), TapAt(4.0, 8)}, 120, 5.0, 10.0},
      {"no BPM: 2.1 beats per second", {TapAt(2.0, 4)}, 0, 3.0, 6.1},
      {"BPM below 1 counts as 1", {TapAt(2.0, 4)}, 0.5, 8.0, 4.1},
      {"chord notes at one time", {TapAt(2.0, 4), TapAt(2.0, 4), TapAt(4.0, 8)}, 120, 2.0, 4.0},
      // Neighbours less than a microsecond apart are not interpolated (which would give 4.2).
      {"neighbours closer than a microsecond", {TapAt(2.0, 4), TapAt(2.0000005, 5)}, 120, 2.0000001, 4.0000002},
      {"no notes: 126 BPM", {}, 120, 10.0, 21.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    ImportedChart chart;
    chart.maxBpm = row.maxBpm;
    chart.notes = row.notes;
    sim.SetImportedChart(chart);
    sim.songTime = row.songTime;
    // A tight 1e-12 tolerance separates the sub-microsecond row's 4.0000002 from an interpolated
    // 4.2.
    EXPECT_NEAR(sim.songBeat(), row.expected, 1e-12);
  }
  GameSimulation procedural;
  procedural.songTime = 10.0;
  // A procedural battle counts beats at the same 126 BPM from 0: 10 s × 2.1 = 21.
  EXPECT_DOUBLE_EQ(procedural.songBeat(), 21.0);
}

}  // namespace
}  // namespace clankrow
