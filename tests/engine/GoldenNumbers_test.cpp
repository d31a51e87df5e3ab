// Golden numbers of the match engine, worked out outside it: two whole bot battles with every note's
// rating and offset, and digests of the wife curve and of the normal draws over many values.
//
// Every expected value here comes from tests/engine/golden_battle.py, an independent model of the
// match rules in plain Python that shares no code with the engine and runs none of it (its own
// mt19937, uniform and polar-normal draws, judging, junk, bot and autoplay rules, frame by frame).
// It was run once and its output pasted below: `python3 tests/engine/golden_battle.py`. The draws
// only agree bit for bit when the build does not fuse multiply-adds, so this file also runs in
// engine_fma_tests, built with FMA instructions available (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/BattleBoard.h"
#include "engine/GameSimulation.h"
#include "engine/RandomDraws.h"

namespace clankrow {
namespace {

constexpr double kFrame = 1.0 / 64.0;  // exact in binary

uint64_t Fnv1a(const std::vector<double>& values) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const double value : values) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);  // little-endian on every machine the game runs on
    for (const unsigned char byte : bytes) {
      hash ^= byte;
      hash *= 0x100000001b3u;
    }
  }
  return hash;
}

// ------------------------------------------------------------------ digests

// Wife points of a press i microseconds after its note, i = 0..180000 (up to the Bad window), read
// from a board that judged just that press.
TEST(GoldenNumbers, WifeCurveBitForBit) {
  BattleBoard board("p1");
  std::vector<double> points;
  points.reserve(180001);
  for (int i = 0; i <= 180000; ++i) {
    board.Reset();
    Note note;
    note.time = 0.0;
    board.SetNotes({note});
    board.JudgeNote(0, static_cast<double>(i) * 1e-6, std::nullopt);
    points.push_back(board.wifePoints);
  }
  EXPECT_EQ(points[5001], 1.999628829918876);
  EXPECT_EQ(points[30000], 1.941560181183894);
  EXPECT_EQ(points[64999], 9.941929974788266e-05);
  EXPECT_EQ(Fnv1a(points), 0x08970212e300fcabu);
}

// 200,000 standard normals from the match's seed, as the bot draws them.
TEST(GoldenNumbers, NormalDrawsBitForBit) {
  MatchRng rng(GameSimulation::kMatchSeed);
  std::vector<double> draws;
  draws.reserve(200000);
  for (int i = 0; i < 200000; ++i) draws.push_back(DrawStandardNormal(rng));
  EXPECT_EQ(draws[0], 0.49612095257778616);
  EXPECT_EQ(draws[1], 0.5327358291678898);
  EXPECT_EQ(draws[2], -2.4181060050000234);
  EXPECT_EQ(Fnv1a(draws), 0x9eb92a2017ab76acu);
}

// ------------------------------------------------------------------ battles

// The chart of both battles, 120 BPM from 2 s, one note a beat, chords on beats 3 and 9:
//
//   beat   0  1  2  3   4  5  6  7  8  9   10 11 12 13
//   time   2.0 2.5 ...  (2 + 0.5 x beat)
//   lanes  L  D  U  R+L U  D  L  R  D  U+D L  R  U  D
//   kind   A  A  A  A   D  A  A  A  A  D   A  A  A  A    (5th and 10th distinct beat: defense)
ImportedChart GoldenChart() {
  const Direction lanes[] = {Direction::Left, Direction::Down, Direction::Up,   Direction::Right, Direction::Up,
                             Direction::Down, Direction::Left, Direction::Right, Direction::Down,  Direction::Up,
                             Direction::Left, Direction::Right, Direction::Up,   Direction::Down};
  ImportedChart chart;
  chart.title = "Golden";
  for (int beat = 0; beat < 14; ++beat) {
    Note note;
    note.beat = beat;
    note.time = 2.0 + 0.5 * beat;
    note.lane = lanes[beat];
    chart.notes.push_back(note);
    if (beat == 3 || beat == 9) {
      note.lane = ClampDirection(3 - static_cast<int>(lanes[beat]));
      chart.notes.push_back(note);
    }
  }
  FinishChartNotes(chart);
  return chart;
}

struct Judged {
  HitRating rating;
  double offset;  // seconds; 0.18 for a miss
  Direction lane;
  NoteKind kind;  // after the side's attack or defense choice
};

struct BoardEnd {
  int32_t health;
  float burst;
  std::array<int32_t, 4> junk;
  int32_t queued;
  double wifePoints;
  int32_t score;
  int32_t maxCombo;
};

struct SummaryEnd {
  double duration;
  RoundEndReason reason;
  int32_t winner;
  int32_t playerValue;
  int32_t opponentValue;
  int32_t playerPressure;
  int32_t opponentPressure;
  int32_t playerScore;
  int32_t opponentScore;
  int32_t playerMaxCombo;
  int32_t opponentMaxCombo;
};

// Plays the round frame by frame and collects, per side, the popup of every note judged: a popup
// made in a frame has aged exactly one frame when the frame ends.
void PlayRound(GameSimulation& sim, std::vector<Judged>& p1, std::vector<Judged>& p2) {
  for (int frame = 0; frame < 64 * 60 && sim.matchState == MatchState::Running; ++frame) {
    sim.Update(kFrame);
    for (const HitFeedback& popup : sim.feedback) {
      if (popup.age != static_cast<float>(kFrame) || popup.rating == HitRating::Empty || popup.isBurst) continue;
      (popup.slot == PlayerSlot::P1 ? p1 : p2).push_back({popup.rating, popup.offset, popup.lane, popup.kind});
    }
  }
}

void ExpectJudged(const std::vector<Judged>& actual, const std::vector<Judged>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    EXPECT_EQ(actual[i].rating, expected[i].rating);
    EXPECT_EQ(actual[i].offset, expected[i].offset);
    EXPECT_EQ(actual[i].lane, expected[i].lane);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
  }
}

void ExpectBoard(const BattleBoard& board, const BoardEnd& expected) {
  EXPECT_EQ(board.health, expected.health);
  EXPECT_EQ(board.burst, expected.burst);
  EXPECT_EQ(board.junk, expected.junk);
  EXPECT_EQ(board.totalQueuedJunk(), expected.queued);
  EXPECT_EQ(board.wifePoints, expected.wifePoints);
  EXPECT_EQ(board.score, expected.score);
  EXPECT_EQ(board.maxCombo, expected.maxCombo);
}

void ExpectSummary(const MatchSummary& s, const SummaryEnd& expected) {
  EXPECT_EQ(s.duration, expected.duration);
  EXPECT_EQ(s.reason, static_cast<int32_t>(expected.reason));
  EXPECT_EQ(s.winner, expected.winner);
  EXPECT_EQ(s.playerValue, expected.playerValue);
  EXPECT_EQ(s.opponentValue, expected.opponentValue);
  EXPECT_EQ(s.playerPressure, expected.playerPressure);
  EXPECT_EQ(s.opponentPressure, expected.opponentPressure);
  EXPECT_EQ(s.playerScore, expected.playerScore);
  EXPECT_EQ(s.opponentScore, expected.opponentScore);
  EXPECT_EQ(s.playerMaxCombo, expected.playerMaxCombo);
  EXPECT_EQ(s.opponentMaxCombo, expected.opponentMaxCombo);
}

// Two bot battles over the golden chart, every note of both sides in judging order:
// - autoplay and a Chaotic bot at skill 0.5 side by side: per pass the first player's draw comes
//   first, then the bot's skill draw (u x 0.4 - 0.22 on 0.5), then its hit draw and polar normal;
//   autoplay defends while it has pressure, the bot from pressure 3 on;
// - a Defensive bot at skill 0.5 alone, the idle first player kept in the round by no-fail: skill
//   0.62 on the notes it defends (from pressure 1 on), 0.45 on those it attacks.
TEST(GoldenBattle, EveryNoteAsWorkedOutIndependently) {
  struct Battle {
    const char* name;
    BotPersonality personality;
    bool autoplay;  // else the first player is idle and protected by no-fail
    std::vector<Judged> p1;
    std::vector<Judged> p2;
    BoardEnd p1End;
    BoardEnd p2End;
    SummaryEnd summary;
  };
  const Battle battles[] = {
      {"Chaotic bot against autoplay",
       BotPersonality::Chaotic,
       true,
       {
           {HitRating::Marvelous, 0.0, Direction::Left, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Down, NoteKind::Defense},
           {HitRating::Marvelous, 0.0, Direction::Up, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Left, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Right, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Up, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Down, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Left, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Right, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Down, NoteKind::Defense},
           {HitRating::Marvelous, 0.0, Direction::Down, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Up, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Left, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Right, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Up, NoteKind::Attack},
           {HitRating::Marvelous, 0.0, Direction::Down, NoteKind::Attack},
       },
       {
           {HitRating::Perfect, 0.038418815384420935, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Great, -0.07050586741126974, Direction::Up, NoteKind::Defense},
           {HitRating::Great, 0.06804777684903396, Direction::Down, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Marvelous, 0.02226384679292792, Direction::Right, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Good, -0.12109201155120175, Direction::Down, NoteKind::Defense},
           {HitRating::Great, 0.05196224537639704, Direction::Up, NoteKind::Defense},
           {HitRating::Great, 0.04905787849424126, Direction::Left, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Attack},
           {HitRating::Perfect, 0.029684872893131597, Direction::Down, NoteKind::Defense},
       },
       {100, 100.0f, {0, 2, 0, 0}, 0, 32.0, 1000000, 16},
       {69, 7.0f, {8, 5, 7, 7}, 2, -38.83281527464585, 0, 2},
       {10.515625, RoundEndReason::ChartComplete, 1, 1002582, 154, 2, 29, 1000000, 0, 16, 2}},
      {"Defensive bot alone",
       BotPersonality::Defensive,
       false,
       {
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Defense},
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
       },
       {
           {HitRating::Miss, 0.18, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
           {HitRating::Perfect, 0.03549963496482178, Direction::Up, NoteKind::Defense},
           {HitRating::Perfect, 0.039539418040146046, Direction::Left, NoteKind::Attack},
           {HitRating::Great, 0.05004717097574707, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Defense},
           {HitRating::Marvelous, 0.018631755017284313, Direction::Down, NoteKind::Defense},
           {HitRating::Marvelous, -0.016373474285521716, Direction::Left, NoteKind::Attack},
           {HitRating::Good, -0.12098597855281046, Direction::Right, NoteKind::Attack},
           {HitRating::Great, -0.07389134698119815, Direction::Down, NoteKind::Attack},
           {HitRating::Great, 0.06407041062617136, Direction::Down, NoteKind::Attack},
           {HitRating::Great, 0.07314503455890176, Direction::Up, NoteKind::Attack},
           {HitRating::Perfect, -0.03633400344522286, Direction::Left, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Right, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Up, NoteKind::Attack},
           {HitRating::Miss, 0.18, Direction::Down, NoteKind::Attack},
       },
       {14, 0.0f, {7, 8, 6, 8}, 0, -88.0, 0, 0},
       {75, 38.0f, {0, 1, 1, 1}, 0, -25.62155020647857, 0, 4},
       {10.515625, RoundEndReason::ChartComplete, 2, -1245, 1758, 29, 3, 0, 0, 0, 4}},
  };
  for (const Battle& battle : battles) {
    SCOPED_TRACE(battle.name);
    GameSimulation sim;
    sim.SetOpponentMode(OpponentMode::BotBattle);
    sim.SetAutoplay(battle.autoplay);
    sim.SetNoFail(!battle.autoplay);
    sim.SetNoFailSlot(PlayerSlot::P1);
    sim.SetImportedChart(GoldenChart());
    sim.SetBotSkill(0.5);
    sim.SetBotPersonality(battle.personality);
    std::vector<Judged> p1;
    std::vector<Judged> p2;
    PlayRound(sim, p1, p2);
    {
      SCOPED_TRACE("first player");
      ExpectJudged(p1, battle.p1);
      ExpectBoard(sim.p1, battle.p1End);
    }
    {
      SCOPED_TRACE("bot");
      ExpectJudged(p2, battle.p2);
      ExpectBoard(sim.p2, battle.p2End);
    }
    ExpectSummary(sim.summary, battle.summary);
  }
}

}  // namespace
}  // namespace clankrow
