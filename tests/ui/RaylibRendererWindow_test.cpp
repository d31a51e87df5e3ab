// Real gameplay frames in a 1920 x 1080 window (Xvfb in the test run), checked by reading screen
// pixels at places the plans name: boards and panels, notes in every scroll mode and note shape,
// junk, the judgement HUD, the beat pulse and the end-of-round overlay. Skips without a display.
#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "support/TestWindow.h"
#include "ui/MenuWidgets.h"
#include "ui/RaylibRenderer.h"
#include "ui/RenderPlan.h"

namespace clankrow {
namespace {

using test::Blend;
using test::ColorNear;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One captured frame; the image is released with it.
class Frame {
 public:
  explicit Frame(Image image) : image_(image) {}
  ~Frame() { UnloadImage(image_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  Color At(float x, float y) const { return GetImageColor(image_, static_cast<int>(x), static_cast<int>(y)); }
  // Pixels of the rectangle whose colour is exactly c (RGB).
  int Count(Rectangle r, Color c) const {
    return CountIf(r, [c](Color p) { return p.r == c.r && p.g == c.g && p.b == c.b; });
  }
  template <typename Pred>
  int CountIf(Rectangle r, Pred pred) const {
    int n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y) {
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
        if (pred(GetImageColor(image_, x, y))) ++n;
      }
    }
    return n;
  }

 private:
  Image image_;
};

Frame DrawFrame(const GameSimulation& sim, const AppSettings& settings, const std::string& label = "") {
  BeginDrawing();
  RaylibRenderer::Draw(sim, settings, label);
  rlDrawRenderBatchActive();  // pending draws reach the screen before it is read
  Image shot = LoadImageFromScreen();
  EndDrawing();
  return Frame(shot);
}

// Plain backgrounds, so that every pixel below has one known colour.
AppSettings QuietSettings() {
  AppSettings settings;
  settings.backgroundGrid = false;
  settings.beatPulse = false;
  return settings;
}

class RendererFrames : public test::WindowTest {
 protected:
  void SetUp() override {
    OpenWindow(kWidth, kHeight);
    if (IsSkipped()) return;
    ASSERT_EQ(GetScreenWidth(), kWidth);
    ASSERT_EQ(GetScreenHeight(), kHeight);
  }
};

// ---------------------------------------------------------------------------------------------

TEST_F(RendererFrames, BattleFrameDrawsBothBoardsAndTheirPanels) {
  GameSimulation sim;  // a bot battle, boards still empty
  sim.p1.health = 20;
  sim.p1.burst = 50.0f;
  sim.p2.burst = 100.0f;
  const AppSettings settings = QuietSettings();
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Frame frame = DrawFrame(sim, settings, "REPLAY  2026-05-14");

  const BoardPlacement boards = PlaceBoards(kWidth, kHeight, settings, sim.opponentMode);
  const BoardLayout p1 = ComputeBoardLayout(boards.p1, false, settings);
  const BoardLayout p2 = ComputeBoardLayout(boards.p2, true, settings);
  const Color boardFill = Blend(WithOpacity(style.board, settings.boardOpacity), style.background);

  EXPECT_TRUE(ColorNear(frame.At(1900, 700), style.background));
  EXPECT_TRUE(ColorNear(frame.At(p1.board.x + 45, 300), boardFill));
  EXPECT_TRUE(ColorNear(frame.At(p2.board.x + 45, 300), boardFill));

  // Health: P1 at 20 draws its bar in the attack colour over a fifth of the track, P2 full in dance.
  const Rectangle h1 = p1.healthRect;
  EXPECT_TRUE(ColorNear(frame.At(h1.x + 5, h1.y + 10), {18, 24, 30, 255}));
  EXPECT_TRUE(ColorNear(frame.At(h1.x + 12 + 10, h1.y + 48 - 7), style.attack));
  EXPECT_TRUE(ColorNear(frame.At(h1.x + 12 + 100, h1.y + 48 - 7), {18, 24, 30, 255}));
  const Rectangle h2 = p2.healthRect;
  EXPECT_TRUE(ColorNear(frame.At(h2.x + h2.width - 20, h2.y + 48 - 7), style.dance));

  // Burst at 50 fills the lower half of P1's meter track.
  const Rectangle b1 = p1.burstRect;
  const float track = p1.board.height - 128;
  const Color trackColour = Blend(WithAlpha(style.track, 209), boardFill);
  EXPECT_TRUE(ColorNear(frame.At(b1.x + 29, b1.y + 52 + 0.25f * track), trackColour));
  EXPECT_TRUE(
      ColorNear(frame.At(b1.x + 29, b1.y + 52 + 0.75f * track), Blend(WithAlpha(style.dance, 219), trackColour)));
  // "BURST READY" only ever for P1: P2's full meter shows nothing above it.
  EXPECT_EQ(frame.Count({b1.x, b1.y - 34, b1.width, 24}, style.dance), 0);
  EXPECT_EQ(frame.Count({p2.burstRect.x - 10, p2.burstRect.y - 34, p2.burstRect.width + 20, 24}, style.dance), 0);

  // Score panel: the board colour at its own alpha, whatever boardOpacity says.
  EXPECT_TRUE(ColorNear(frame.At(p1.scoreRect.x + 5, p1.scoreRect.y + 27), style.board));
  // The replay label at the top right, in the accent colour.
  EXPECT_GT(frame.Count({1500, 32, 386, 18}, style.dance), 20);
}

TEST_F(RendererFrames, BurstReadyFollowsP1InSingleplayerWithoutJunkOrSecondBoard) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  sim.p1.burst = 100.0f;
  sim.p1.junk = {3, 3, 3, 3};
  IncomingJunk queued;
  queued.landTime = 0.5;
  sim.p1.incomingJunk.push_back(queued);
  const AppSettings settings = QuietSettings();
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Frame frame = DrawFrame(sim, settings);

  const BoardPlacement boards = PlaceBoards(kWidth, kHeight, settings, OpponentMode::Singleplayer);
  EXPECT_FLOAT_EQ(boards.p1.x, 780.0f);
  const BoardLayout p1 = ComputeBoardLayout(boards.p1, false, settings);
  const Color boardFill = Blend(WithOpacity(style.board, settings.boardOpacity), style.background);
  // No junk in solo play: the column and marker places show the bare board.
  EXPECT_TRUE(ColorNear(frame.At(p1.board.x + 20, p1.board.y + 15), boardFill));
  EXPECT_TRUE(ColorNear(frame.At(p1.board.x + 25, p1.board.y + 60), boardFill));
  // Where a battle's second board would be there is only background.
  EXPECT_TRUE(ColorNear(frame.At(1500, 300), style.background));
  const Rectangle b1 = p1.burstRect;
  EXPECT_GT(frame.Count({b1.x - 20, b1.y - 34, b1.width + 40, 24}, style.dance), 20);
}

// Every scroll mode, direction and note shape: four taps of the Classic palette (one colour per
// lane) at different heights; the inside of each glyph shows its lane's colour, and a hold's body
// shows between its head and its end.
TEST_F(RendererFrames, NotesInEveryScrollModeDirectionAndShape) {
  AppSettings settings = QuietSettings();
  settings.lanePalette = LanePalette::Classic;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);

  // 120 BPM chart (beat = 2 x time); the clock stands at 10 s = beat 20.
  constexpr double kNow = 10.0;
  ImportedChart chart;
  chart.title = "Frames";
  chart.minBpm = 120;
  chart.maxBpm = 120;
  auto addNote = [&](double time, Direction lane, double endTime) {
    Note note;
    note.time = time;
    note.beat = 2 * time;
    note.lane = lane;
    if (endTime > 0) {
      note.endTime = endTime;
      note.endBeat = 2 * endTime;
    }
    chart.notes.push_back(note);
  };
  addNote(1.0, Direction::Left, 0.0);  // long judged-by-nobody anchor, far in the past (never drawn)

  struct Mode {
    const char* name;
    ScrollSpeedMode mode;
    double secondsPerVisualBeat;  // how far in time one visual beat reaches
  };
  settings.xMod = 1.0f;
  settings.cMod = 600.0f;
  settings.mMod = 240.0f;
  const Mode modes[] = {
      {"XMod 1", ScrollSpeedMode::XMod, 0.5},     // 1 beat = 0.5 s
      {"CMod 600", ScrollSpeedMode::CMod, 0.1},   // 600 visual beats a minute
      {"MMod 240", ScrollSpeedMode::MMod, 0.25},  // 240 / 120 BPM = 2 visual beats per beat
  };
  const ScrollDirection directions[] = {ScrollDirection::Downscroll, ScrollDirection::Upscroll};
  const NoteShape shapes[] = {NoteShape::Arrows, NoteShape::Bars, NoteShape::Diamonds, NoteShape::Circles};

  for (const Mode& mode : modes) {
    // Taps at 2, 3, 4 and 5 visual beats ahead (progress 0.75 .. 0.375) and a hold from 6 to 7.5.
    ImportedChart modeChart = chart;
    for (int lane = 0; lane < 4; ++lane) {
      modeChart.notes.push_back({});
      Note& note = modeChart.notes.back();
      note.time = kNow + (2.0 + lane) * mode.secondsPerVisualBeat;
      note.beat = 2 * note.time;
      note.lane = static_cast<Direction>(lane);
    }
    {
      Note hold;
      hold.time = kNow + 6.0 * mode.secondsPerVisualBeat;
      hold.beat = 2 * hold.time;
      hold.endTime = kNow + 7.5 * mode.secondsPerVisualBeat;
      hold.endBeat = 2 * hold.endTime;
      hold.lane = Direction::Down;
      modeChart.notes.push_back(hold);
    }
    modeChart.notes.push_back({});
    modeChart.notes.back().time = 60.0;  // keeps the song beat interpolated, not extrapolated
    modeChart.notes.back().beat = 120.0;
    FinishChartNotes(modeChart);

    GameSimulation sim;
    sim.SetOpponentMode(OpponentMode::Singleplayer);
    sim.SetImportedChart(modeChart);
    sim.songTime = kNow;
    ASSERT_NEAR(sim.songBeat(), 2 * kNow, 1e-9);

    settings.speedMode = mode.mode;
    for (ScrollDirection direction : directions) {
      settings.scrollDirection = direction;
      const BoardLayout layout =
          ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, sim.opponentMode).p1, false, settings);
      const Color boardFill = Blend(WithOpacity(style.board, settings.boardOpacity), style.background);
      const ScrollClock clock = ScrollClockOf(sim);
      for (NoteShape shape : shapes) {
        settings.noteShape = shape;
        SCOPED_TRACE(std::string(mode.name) + " / " + ScrollDirectionName(direction) + " / " + NoteShapeName(shape));
        const Frame frame = DrawFrame(sim, settings);
        int taps = 0;
        for (const Note& note : sim.p1.notes) {
          const NotePlan plan = PlanNote(note, clock, layout, settings, style);
          if (!plan.drawn) continue;
          const float s = plan.size;
          Vector2 probe = plan.centre;  // inside the fill, clear of outlines and inner marks
          if (shape == NoteShape::Bars) probe.x += 0.4f * s;
          if (shape == NoteShape::Circles) probe.x += 0.3f * s;
          if (shape == NoteShape::Diamonds) probe.y += 0.25f * s;
          SCOPED_TRACE(DirectionName(note.lane));
          EXPECT_TRUE(ColorNear(frame.At(probe.x, probe.y), LaneColorFor(note.lane, NoteKind::Dance, settings, style)));
          if (plan.hasBody) {
            // Half way between the head's edge and the end cap.
            const float ahead = direction == ScrollDirection::Downscroll ? -1.0f : 1.0f;
            const float y = (plan.centre.y + ahead * 0.6f * s + plan.cap.y - ahead * 0.3f * s) / 2.0f;
            const Color body = Blend(WithOpacity(style.laneDown, plan.bodyAlpha), boardFill);
            EXPECT_TRUE(ColorNear(frame.At(plan.centre.x + 0.1f * s, y), body));
          } else {
            ++taps;
          }
        }
        EXPECT_EQ(taps, 4);
      }
    }
  }
}

// Notes and hit effects stay inside the board's frame, in both scroll directions: notes on the
// spawn line with their glows, notes run on past the receptors to the far end, a held hold, and a
// burst's rays on every lane. Every pixel of a 14-px band around the board (beside its rounded
// corners) shows the background or the frame's outline; the camera's shake moves the board and the
// band alike.
TEST_F(RendererFrames, NotesAndHitEffectsStayInsideTheBoardFrame) {
  AppSettings settings = QuietSettings();
  settings.speedMode = ScrollSpeedMode::XMod;
  settings.xMod = 1.0f;
  settings.laneGlow = true;
  settings.showJudgementHud = false;  // its counts line is wider than the board by design
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Color outline = Blend(WithAlpha(style.text, 224), style.background);

  for (ScrollDirection direction : {ScrollDirection::Downscroll, ScrollDirection::Upscroll}) {
    SCOPED_TRACE(ScrollDirectionName(direction));
    settings.scrollDirection = direction;
    GameSimulation sim;  // procedural clock: beat = time x 126 / 60
    sim.SetOpponentMode(OpponentMode::Singleplayer);
    sim.songTime = 10.0;
    const double beat = sim.songBeat();
    int id = 0;
    auto note = [&](Direction lane, double at, double end) {
      Note n;
      n.id = ++id;
      n.lane = lane;
      n.beat = at;
      n.time = at * 60.0 / 126.0;
      if (end > at) {
        n.endBeat = end;
        n.endTime = end * 60.0 / 126.0;
      }
      return n;
    };
    for (Direction lane : kDirections) {
      sim.p1.notes.push_back(note(lane, beat + 8.4, 0));   // on the spawn line
      sim.p1.notes.push_back(note(lane, beat - 0.84, 0));  // as far past the receptors as drawn
      HitFeedback burst;
      burst.slot = PlayerSlot::P1;
      burst.lane = lane;
      burst.rating = HitRating::Great;
      burst.isBurst = true;
      burst.age = 0.3f;
      sim.feedback.push_back(burst);
    }
    Note held = note(Direction::Left, beat - 1.0, beat + 6.0);
    held.judged = true;
    held.holding = true;
    sim.p1.notes.push_back(held);

    const Frame frame = DrawFrame(sim, settings);
    const Vector2 shake = ShakeOffset(ShakeMagnitude(sim.feedback, settings), sim.songTime);
    const Rectangle b = PlaceBoards(kWidth, kHeight, settings, OpponentMode::Singleplayer).p1;
    const float left = b.x + shake.x;
    const float top = b.y + shake.y;
    const float right = left + b.width;
    const float bottom = top + b.height;
    constexpr int kBand = 14;
    constexpr float kCorner = 24.0f;  // the frame's corners are rounded 14.4 px
    int stray = 0;
    std::string first;
    auto check = [&](int x, int y) {
      const Color c = frame.At(static_cast<float>(x), static_cast<float>(y));
      if (ColorNear(c, style.background) || ColorNear(c, outline)) return;
      if (stray++ == 0) first = fmt::format("({}, {}) is {},{},{}", x, y, c.r, c.g, c.b);
    };
    for (int d = 1; d <= kBand; ++d) {
      for (auto x = static_cast<int>(left + kCorner); x < static_cast<int>(right - kCorner); ++x) {
        check(x, static_cast<int>(std::floor(top)) - d);
        check(x, static_cast<int>(std::ceil(bottom)) + d - 1);
      }
      for (auto y = static_cast<int>(top + kCorner); y < static_cast<int>(bottom - kCorner); ++y) {
        check(static_cast<int>(std::floor(left)) - d, y);
        check(static_cast<int>(std::ceil(right)) + d - 1, y);
      }
    }
    EXPECT_EQ(stray, 0) << "pixels around the board that are neither background nor outline, the first " << first;
  }
}

TEST_F(RendererFrames, JunkMarkersBlocksAndTheJudgementHud) {
  GameSimulation sim;  // bot battle
  sim.songTime = 10.0;
  // Three deliveries on Left, stacked 10 px apart: due soon (attack colour), in 1 s, in 3 s.
  for (double landTime : {10.5, 11.0, 13.0}) {
    IncomingJunk entry;
    entry.lane = Direction::Left;
    entry.count = 2;
    entry.landTime = landTime;
    sim.p1.incomingJunk.push_back(entry);
  }
  sim.p1.junk[static_cast<int>(Direction::Down)] = 2;
  HitFeedback popup;
  popup.slot = PlayerSlot::P1;
  popup.lane = Direction::Right;
  popup.rating = HitRating::Perfect;
  popup.offset = -0.05;
  popup.age = 0.1f;
  sim.feedback.push_back(popup);

  const AppSettings settings = QuietSettings();
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Frame frame = DrawFrame(sim, settings);
  const BoardLayout layout =
      ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, sim.opponentMode).p1, false, settings);
  const Rectangle& b = layout.board;
  const Color boardFill = Blend(WithOpacity(style.board, settings.boardOpacity), style.background);

  // Queued markers: fill alpha 0.42 + 0.46 q.
  const float markerX = b.x + 0.18f * layout.laneWidth + 8;
  const Color yellow{245, 190, 68, 255};
  EXPECT_TRUE(ColorNear(frame.At(markerX, b.y + 15),
                        Blend(WithOpacity(style.attack, 0.42f + 0.46f * (1 - 0.5f / 2.4f)), boardFill)));
  EXPECT_TRUE(
      ColorNear(frame.At(markerX, b.y + 25), Blend(WithOpacity(yellow, 0.42f + 0.46f * (1 - 1.0f / 2.4f)), boardFill)));
  EXPECT_TRUE(ColorNear(frame.At(markerX, b.y + 35), Blend(WithOpacity(yellow, 0.42f), boardFill)));
  EXPECT_TRUE(ColorNear(frame.At(markerX, b.y + 40), boardFill));  // nothing below the third

  // Landed junk on Down: block faces mixed from the board and the defense colour, the column
  // between them, and the right-pointing mark at the end of the first block.
  const Color defense = style.defense;
  const Rectangle column = JunkColumnRect(layout, Direction::Down, 2);
  const float block = JunkBlockHeight(layout);
  const float by0 = b.y + 42;
  const float by1 = by0 + block + 5;
  EXPECT_TRUE(ColorNear(frame.At(column.x + 5, by0 + 7), MixRgb(style.board, defense, 0.18f)));
  EXPECT_TRUE(ColorNear(frame.At(column.x + 5, by1 + 7), MixRgb(style.board, defense, 0.1f)));
  EXPECT_TRUE(
      ColorNear(frame.At(column.x + 20, b.y + 37), Blend(WithOpacity(defense, 0.75f), boardFill)));  // above block 0
  const float cy = by0 + 2 + block / 2;
  EXPECT_TRUE(ColorNear(frame.At(column.x + column.width - 7, cy + 3),
                        Blend(WithAlpha(defense, 183), MixRgb(style.board, defense, 0.18f))));

  // Judgement HUD: the popup's dot on the timing bar, and its rating in the rating colour.
  const JudgementHudPlan hud = PlanJudgementHud(layout, settings);
  const float barX = hud.baseX + 0.2f * hud.width;
  const float barY = hud.baseY + 88;
  const Color perfect = RatingColor(HitRating::Perfect);
  EXPECT_TRUE(ColorNear(frame.At(TimingBarX(popup.offset, barX + 0.3f * hud.width, hud.width), barY + 2.5f), perfect));
  EXPECT_GT(frame.Count({hud.baseX, hud.baseY, hud.width, 44}, perfect), 40);
  // The input echo under the lane: faded by the popup's age, over the lane flash.
  const float level = 1.0f - 0.1f / 0.65f;
  const float laneX = b.x + 3.5f * layout.laneWidth;
  const Color flash = Blend(WithOpacity(perfect, 0.28f * level), boardFill);
  EXPECT_TRUE(ColorNear(frame.At(laneX, b.y + b.height - 18), Blend(WithOpacity(perfect, 0.72f * level), flash), 2));
  // The bot's board has no popup and so no HUD.
  const BoardLayout p2 =
      ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, sim.opponentMode).p2, true, settings);
  const JudgementHudPlan hud2 = PlanJudgementHud(p2, settings);
  EXPECT_EQ(frame.Count({hud2.baseX, hud2.baseY, hud2.width, 110}, perfect), 0);
}

// Header lines start at (34, 24): mode at +88, timer at +114, mods at +140 (+114 without timer).
TEST_F(RendererFrames, HeaderModeAndModsLines) {
  struct Row {
    const char* name;
    OpponentMode mode;
    bool noFail;  // "No Fail" instead of "No mods"
    bool timer;
    bool accentMode;  // the mode line in the accent colour ("Bot battle" is not)
    int accentModsY;  // header line whose text is drawn in the accent colour; 0: none
  };
  const Row rows[] = {
      {"bot battle, no mods: muted", OpponentMode::BotBattle, false, true, false, 0},
      {"a mod shows in the accent colour", OpponentMode::BotBattle, true, true, false, 140},
      {"without the timer the mods move up", OpponentMode::LocalMultiplayer, true, false, true, 114},
      {"dance single", OpponentMode::Singleplayer, false, false, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetOpponentMode(row.mode);
    AppSettings settings = QuietSettings();
    settings.noFail = row.noFail;
    settings.showSongTimer = row.timer;
    const VisualStyle style = RaylibRenderer::StyleFor(settings);
    const Frame frame = DrawFrame(sim, settings);
    auto accentIn = [&](int line) { return frame.Count({34, 24.0f + line, 400, 17}, style.dance); };
    EXPECT_EQ(accentIn(88) > 0, row.accentMode);
    for (int line : {114, 140}) {
      SCOPED_TRACE(line);
      EXPECT_EQ(accentIn(line) > 0, line == row.accentModsY);
    }
  }
}

bool Light(Color p) { return p.r > 140 && p.g > 140 && p.b > 140; }

TEST_F(RendererFrames, LaneLabelsSitOnTheFarSideOfTheReceptors) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::Singleplayer);
  AppSettings settings = QuietSettings();
  settings.showLaneLabels = true;
  for (ScrollDirection direction : {ScrollDirection::Downscroll, ScrollDirection::Upscroll}) {
    SCOPED_TRACE(ScrollDirectionName(direction));
    settings.scrollDirection = direction;
    const Frame frame = DrawFrame(sim, settings);
    const BoardLayout layout =
        ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, sim.opponentMode).p1, false, settings);
    const float lw = layout.laneWidth;
    const float r = layout.receptorY;
    const float below = r + 0.35f * lw;
    const float above = r - 0.62f * lw;
    const float labelY = direction == ScrollDirection::Downscroll ? below : above;
    const float emptyY = direction == ScrollDirection::Downscroll ? above : below;
    for (Direction lane : kDirections) {
      SCOPED_TRACE(DirectionName(lane));
      const float x = layout.board.x + (static_cast<float>(lane) + 0.5f) * lw;
      EXPECT_GT(frame.CountIf({x - 0.46f * lw, labelY, 0.92f * lw, 18}, Light), 5);
      EXPECT_EQ(frame.CountIf({x - 0.46f * lw, emptyY, 0.92f * lw, 17}, Light), 0);
    }
  }
}

TEST_F(RendererFrames, PlayerMessagesUnderTheirBoards) {
  for (OpponentMode mode : {OpponentMode::BotBattle, OpponentMode::Singleplayer}) {
    SCOPED_TRACE(OpponentModeName(mode));
    GameSimulation sim;
    sim.SetOpponentMode(mode);
    sim.playerMessage = "Perfect Left";
    sim.opponentMessage = "Bot Great";
    sim.messageAge = 0.0f;
    const AppSettings settings = QuietSettings();
    const Frame frame = DrawFrame(sim, settings);
    const BoardPlacement boards = PlaceBoards(kWidth, kHeight, settings, mode);
    const float y = boards.top + boards.height + 94;
    EXPECT_GT(frame.CountIf({boards.p1.x, y, boards.width, 32}, Light), 20);
    // Only the battle modes show the opponent's line, under the right-hand board.
    const float x2 = PlaceBoards(kWidth, kHeight, settings, OpponentMode::BotBattle).p2.x;
    EXPECT_EQ(frame.CountIf({x2, y, boards.width, 32}, Light) > 20, mode != OpponentMode::Singleplayer);
  }
}

float NameWidth(const std::string& text) { return MeasureTextEx(GetFontDefault(), text.c_str(), 17.0f, 1.0f).x; }

TEST_F(RendererFrames, OnlineAvatarsBadgesAndNames) {
  GameSimulation sim;
  sim.SetOpponentMode(OpponentMode::LocalMultiplayer);
  AppSettings settings = QuietSettings();
  const MenuStyle menu = StyleFor(settings);
  const Color avatarColour{200, 30, 150, 255};
  Image image = GenImageColor(16, 16, avatarColour);
  Texture2D avatar = LoadTextureFromImage(image);
  UnloadImage(image);
  ASSERT_NE(avatar.id, 0u);

  BeginDrawing();
  RaylibRenderer::Draw(sim, settings, "");
  DrawOnlineGameplayAvatars(settings, sim.opponentMode, "", "rival", nullptr, &avatar);
  rlDrawRenderBatchActive();
  const Frame frame(LoadImageFromScreen());
  EndDrawing();
  UnloadTexture(avatar);

  const OnlineAvatarsPlan plan = PlanOnlineAvatars(kWidth, kHeight, settings, sim.opponentMode, "", "rival",
                                                   MeasureText, NameWidth);
  const float right = static_cast<float>(kWidth) - 70;
  // P1 without a picture shows the letter form ("?") in the accent colour; P2 shows its picture.
  EXPECT_GT(frame.Count(plan.p1Badge, menu.accent), 10);
  EXPECT_TRUE(ColorNear(frame.At(right - 36, plan.p2Badge.y + 36), avatarColour, 0));
  // Names on the line 80 px below the badges' top: "P1" from x 70, "rival" ending at W - 70.
  auto light = [](Color p) { return p.r > 180 && p.g > 180 && p.b > 180; };
  const float y = plan.nameY;
  EXPECT_FLOAT_EQ(y, plan.p1Badge.y + 80);
  EXPECT_GT(frame.CountIf({70, y, 40, 18}, light), 10);
  EXPECT_GT(frame.CountIf({right - 60, y, 60, 18}, light), 10);
  EXPECT_EQ(frame.CountIf({right + 1, y - 4, 60, 26}, light), 0);
}

TEST_F(RendererFrames, BeatPulseTintsTheWholeScreen) {
  GameSimulation sim;  // procedural clock: song time 0 is beat 0, the pulse at full strength
  AppSettings settings = QuietSettings();
  settings.beatPulse = true;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Frame frame = DrawFrame(sim, settings);
  const Color wash = WithOpacity(style.dance, 0.025f);
  EXPECT_TRUE(ColorNear(frame.At(1900, 700), Blend(wash, style.background)));
  EXPECT_TRUE(ColorNear(frame.At(1900, 0.12f * kHeight + 1),
                        Blend(wash, Blend(WithOpacity(style.dance, 0.1f), style.background))));
}

TEST_F(RendererFrames, EndOfRoundOverlayAndTitle) {
  struct Row {
    const char* name;
    OpponentMode mode;
    MatchState state;
    Color title;  // colour of the title's letters
    Color other;  // the other title colour, absent
  };
  const Row rows[] = {
      {"cleared", OpponentMode::Singleplayer, MatchState::P1Won, kBurst, kAttack},
      {"failed", OpponentMode::Singleplayer, MatchState::P2Won, kAttack, kBurst},
      {"bot wins", OpponentMode::BotBattle, MatchState::P2Won, kAttack, kBurst},
  };
  const AppSettings settings = QuietSettings();
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const Color boardFill = Blend(WithOpacity(style.board, settings.boardOpacity), style.background);
  const Color dim{13, 18, 23, 198};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameSimulation sim;
    sim.SetOpponentMode(row.mode);
    sim.matchState = row.state;
    const Frame frame = DrawFrame(sim, settings);
    const BoardLayout layout = ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, row.mode).p1, false, settings);
    EXPECT_TRUE(ColorNear(frame.At(layout.board.x + 45, 300), Blend(dim, boardFill)));
    const Rectangle titleBand{0, 0.42f * kHeight, kWidth, 58};
    EXPECT_GT(frame.Count(titleBand, row.title), 100);
    EXPECT_EQ(frame.Count(titleBand, row.other), 0);
    // The hint under it, light grey at alpha 230.
    EXPECT_GT(frame.CountIf({0, 0.52f * kHeight, kWidth, 34}, [](Color p) { return p.r > 150 && p.g > 150; }), 100);
  }
  // A running match has no overlay.
  GameSimulation running;
  const Frame frame = DrawFrame(running, settings);
  const BoardLayout layout =
      ComputeBoardLayout(PlaceBoards(kWidth, kHeight, settings, running.opponentMode).p1, false, settings);
  EXPECT_TRUE(ColorNear(frame.At(layout.board.x + 45, 300), boardFill));
}

}  // namespace
}  // namespace clankrow
