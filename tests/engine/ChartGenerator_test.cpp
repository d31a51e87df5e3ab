// ChartGenerator: beat timing, the extra off-beat note, ids, and the random lane and kind draws.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/BattleBoard.h"
#include "engine/ChartGenerator.h"
#include "engine/RandomDraws.h"

namespace clankrow {
namespace {

constexpr double kSecondsPerBeat = 60.0 / 126.0;

TEST(ChartGenerator, OneNotePerBeatFromTwoSeconds) {
  ChartGenerator generator(1337, 126.0);
  BattleBoard board("p1");
  generator.FillUntil(board, 2.9);
  ASSERT_EQ(board.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(board.notes[0].time, 2.0);
  EXPECT_DOUBLE_EQ(board.notes[1].time, 2.0 + kSecondsPerBeat);
  EXPECT_EQ(board.notes[0].id, 1);
  EXPECT_EQ(board.notes[1].id, 2);
  EXPECT_DOUBLE_EQ(board.notes[0].beat, 0.0);
  EXPECT_DOUBLE_EQ(board.notes[1].beat, 1.0);
  for (const Note& note : board.notes) {
    EXPECT_NE(note.kind, NoteKind::Dance);
    EXPECT_FALSE(note.judged);
    EXPECT_DOUBLE_EQ(note.endTime, 0.0);
  }
  generator.FillUntil(board, 2.9);
  EXPECT_EQ(board.notes.size(), 2u) << "filling to the same time adds nothing";
  EXPECT_EQ(generator.beatIndex, 2);
  EXPECT_EQ(generator.nextId, 3);
}

// Beats 14, 22, 30 ... get a second note half a beat later with the same beat number; beat 6 (not
// past beat 8) does not.
TEST(ChartGenerator, ExtraNoteHalfABeatAfterBeatsFourteenTwentyTwoAndSoOn) {
  ChartGenerator generator(4242, 126.0);
  BattleBoard board("p2");
  generator.FillUntil(board, 2.0 + 30.2 * kSecondsPerBeat);  // beats 0..30
  ASSERT_EQ(board.notes.size(), 31u + 3u);
  std::vector<double> beatsWithTwoNotes;
  for (std::size_t i = 1; i < board.notes.size(); ++i) {
    const Note& previous = board.notes[i - 1];
    const Note& note = board.notes[i];
    EXPECT_EQ(note.id, previous.id + 1);
    EXPECT_GT(note.time, previous.time);
    if (note.beat == previous.beat) {
      beatsWithTwoNotes.push_back(note.beat);
      EXPECT_NEAR(note.time - previous.time, 0.5 * kSecondsPerBeat, 1e-9);
    }
  }
  EXPECT_EQ(beatsWithTwoNotes, (std::vector<double>{14, 22, 30}));
}

// The draws per note, straight from the raw generator outputs: one output for the lane (its top two
// bits), then two for the kind (attack below 0.54).
TEST(ChartGenerator, LanesAndKindsComeFromTheSeededSequence) {
  ChartGenerator generator(1337, 126.0);
  MatchRng raw(1337u);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const Note note = generator.MakeNote(5.0);
    const uint32_t laneOutput = static_cast<uint32_t>(raw());
    const uint64_t a = static_cast<uint32_t>(raw());
    const uint64_t b = static_cast<uint32_t>(raw());
    const double u = static_cast<double>(a + (b << 32)) / 18446744073709551616.0;
    EXPECT_EQ(static_cast<uint32_t>(note.lane), laneOutput >> 30);
    EXPECT_EQ(note.kind, u < 0.54 ? NoteKind::Attack : NoteKind::Defense);
    EXPECT_EQ(note.id, i + 1);
    EXPECT_EQ(generator.beatIndex, 0) << "MakeNote does not advance the beat";
  }

  ChartGenerator same(1337, 126.0);
  ChartGenerator other(4242, 126.0);
  int differences = 0;
  for (int i = 0; i < 50; ++i) {
    ChartGenerator copy = same;
    const Note a = same.MakeNote(2.0);
    const Note b = copy.MakeNote(2.0);
    EXPECT_EQ(a, b);
    const Note c = other.MakeNote(2.0);
    differences += (a.lane != c.lane || a.kind != c.kind) ? 1 : 0;
  }
  EXPECT_GT(differences, 10);
}

// A new round restarts times, ids and beats, but the lanes and kinds go on where they were.
TEST(ChartGenerator, ResetKeepsTheRandomSequence) {
  ChartGenerator continuous(1337, 126.0);
  BattleBoard first("p1");
  continuous.FillUntil(first, 2.0 + 7.5 * kSecondsPerBeat);  // beats 0..7
  ASSERT_EQ(first.notes.size(), 8u);

  ChartGenerator reset(1337, 126.0);
  BattleBoard round1("p1");
  reset.FillUntil(round1, 2.0 + 3.5 * kSecondsPerBeat);  // beats 0..3
  reset.Reset(2.0);
  BattleBoard round2("p1");
  reset.FillUntil(round2, 2.0 + 3.5 * kSecondsPerBeat);
  ASSERT_EQ(round2.notes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(round2.notes[i].id, static_cast<int>(i) + 1);
    EXPECT_DOUBLE_EQ(round2.notes[i].time, round1.notes[i].time);
    EXPECT_EQ(round2.notes[i].lane, first.notes[i + 4].lane);
    EXPECT_EQ(round2.notes[i].kind, first.notes[i + 4].kind);
  }
}

TEST(ChartGenerator, AboutFiftyFourPercentAttacksOnUniformLanes) {
  ChartGenerator generator(4242, 126.0);
  std::array<int, 4> lanes{};
  int attacks = 0;
  const int kNotes = 20000;
  for (int i = 0; i < kNotes; ++i) {
    const Note note = generator.MakeNote(2.0);
    ++lanes[static_cast<std::size_t>(note.lane)];
    attacks += note.kind == NoteKind::Attack ? 1 : 0;
  }
  EXPECT_NEAR(attacks / double(kNotes), 0.54, 0.02);
  for (int count : lanes) EXPECT_NEAR(count / double(kNotes), 0.25, 0.02);
}

// A tempo that never moves the clock forward, or an endless target, would never finish filling.
TEST(ChartGenerator, DegenerateTempoOrTargetMakesNoNotes) {
  struct Row {
    const char* name;
    double bpm;
    double until;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"zero BPM", 0.0, 10.0},  // a beat of infinite length
      {"negative BPM", -120.0, 10.0},
      {"infinite BPM", inf, 10.0},  // a beat of zero length
      {"not a number", std::nan(""), 10.0},
      {"endless target", 126.0, inf},
      {"target not a number", 126.0, std::nan("")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartGenerator generator(1337, row.bpm);
    BattleBoard board("p1");
    generator.FillUntil(board, row.until);
    EXPECT_TRUE(board.notes.empty());
  }
}

}  // namespace
}  // namespace clankrow
