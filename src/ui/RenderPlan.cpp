/*
 * Turns a match's state and the settings into plain numbers for the renderer: rectangles,
 * positions, colours, alphas and texts, without drawing anything. PlaceBoards gives the board
 * rectangles, ComputeBoardLayout derives each board's HUD panels and its spawn and receptor rows,
 * and PlanNote runs a note through VisualBeatsUntil, ApproachProgress, ProgressY and
 * NoteAlphaForProgress into a NotePlan, with NoteRows letting one note take each pixel row of a
 * lane. The header, the online avatars and the notices are placed by testing against shared lists
 * of taken rectangles (GameplayHeaderObstacles, GameplayPictureParts). Text widths come from a
 * measuring function passed in by the caller, and nothing is kept between calls.
 */
#include "ui/RenderPlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "engine/GameSimulation.h"
#include "records/AppSettings.h"

namespace clankrow {

namespace {

// Lanes outside 0..3 cannot come from the engine; drawing treats them as Up, like the arrows do.
int LaneIndex(Direction lane) {
  const int index = static_cast<int>(lane);
  // Index 2 is the Up entry of the four-entry per-lane arrays, which are ordered Left, Down, Up,
  // Right.
  return (index >= 0 && index <= 3) ? index : 2;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A whole number of a double rounded half away from zero, held to a range a long long can take,
// so a stray huge or non-finite value shows as a big number or 0 instead of undefined behaviour.
long long RoundedWhole(double value) {
  if (!std::isfinite(value)) return 0;
  // Clamping to ±1e15 keeps llround well inside the range of long long. Halves round away from
  // zero: 2.5 gives 3 and -2.5 gives -3.
  return std::llround(std::clamp(value, -1e15, 1e15));
}

constexpr float kBurstLife = 0.85f;     // seconds a burst popup lives
constexpr float kPopupLife = 0.65f;     // seconds any other popup lives
constexpr float kHudPopupAge = 0.95f;   // oldest popup the judgement HUD still shows
// TimingBarX maps an offset of ±0.18 s onto the two ends of the bar.
constexpr double kTimingWindow = 0.18;  // seconds mapped onto each half of the timing bar

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colours

Color WithOpacity(Color c, float opacity) {
  // Opacity above 1 gives 255. Opacity in (0, 1] is truncated, so 0.5 gives 127. Zero, a negative
  // value or NaN fails both tests and leaves alpha at 0.
  unsigned char a = 0;
  if (opacity > 1.0f) {
    a = 255;
  } else if (opacity > 0.0f) {
    a = static_cast<unsigned char>(255.0f * opacity);
  }
  return Color{c.r, c.g, c.b, a};
}

// Source-over blend using only src's alpha. dst's alpha is ignored and the result is always
// opaque. The + 0.5 rounds: with dst 0 and src 255 at alpha 128, 255 × 0.502 + 0.5 gives 128.
Color BlendOver(Color dst, Color src) {
  const float a = static_cast<float>(src.a) / 255.0f;
  auto channel = [a](unsigned char d, unsigned char s) {
    return static_cast<unsigned char>(static_cast<float>(s) * a + static_cast<float>(d) * (1.0f - a) + 0.5f);
  };
  return Color{channel(dst.r, src.r), channel(dst.g, src.g), channel(dst.b, src.b), 255};
}

Color MixRgb(Color a, Color b, float t) {
  auto channel = [t](unsigned char from, unsigned char to) {
    const float v = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * t;
    return static_cast<unsigned char>(std::clamp(static_cast<int>(v), 0, 255));
  };
  return Color{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

Color RatingColor(HitRating rating) {
  switch (rating) {
    case HitRating::Empty: return Color{105, 113, 125, 180};
    case HitRating::Miss: return Color{232, 28, 35, 255};
    case HitRating::Bad: return Color{255, 130, 73, 255};
    case HitRating::Good: return Color{245, 190, 68, 255};
    case HitRating::Great: return Color{153, 135, 255, 255};
    case HitRating::Perfect: return Color{92, 220, 160, 255};
    case HitRating::Marvelous: return Color{108, 231, 255, 255};
  }
  // Reached only by a rating value outside the enumeration.
  return Color{221, 224, 229, 230};
}

// The Action palette colours a note by its kind, not its lane, and any kind other than Attack or
// Defense gets the dance colour. The other palettes colour by lane. Classic, and any palette value
// outside the enumeration, falls out of the switch to the theme's own lane colours.
Color LaneColorFor(Direction lane, NoteKind kind, const AppSettings& settings, const VisualStyle& style) {
  static constexpr std::array<Color, 4> kHighContrast{Color{255, 66, 66, 255}, Color{80, 155, 255, 255},
                                                      Color{255, 235, 72, 255}, Color{60, 235, 135, 255}};
  static constexpr std::array<Color, 4> kSoft{Color{235, 133, 157, 255}, Color{141, 195, 232, 255},
                                              Color{158, 224, 190, 255}, Color{238, 202, 124, 255}};
  const int index = LaneIndex(lane);
  switch (settings.lanePalette) {
    case LanePalette::Action:
      if (kind == NoteKind::Attack) return style.attack;
      if (kind == NoteKind::Defense) return style.defense;
      return style.dance;
    case LanePalette::HighContrast: return kHighContrast[index];
    case LanePalette::Soft: return kSoft[index];
    case LanePalette::Classic: break;
  }
  const std::array<Color, 4> classic{style.laneLeft, style.laneDown, style.laneUp, style.laneRight};
  return classic[index];
}

// Thresholds are tested from the highest down, so a combo of 300 gets the dance colour and 99 gets
// plain text.
Color ComboColor(int32_t combo, const AppSettings& settings, const VisualStyle& style) {
  if (!settings.comboColors) return style.text;
  if (combo >= 500) return Color{108, 231, 255, 255};
  if (combo >= 250) return style.dance;
  if (combo >= 100) return Color{245, 190, 68, 255};
  return style.text;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string TimeText(double seconds) {
  // Rounds to whole seconds before splitting, so 125.6 s gives 126 and then "2:06". Zero, negative
  // and NaN times show "0:00", and infinity shows "0:00" through RoundedWhole.
  const long long r = seconds > 0.0 ? RoundedWhole(seconds) : 0;
  return fmt::format("{}:{:02}", r / 60, r % 60);
}

std::string WifePercentText(double wifeScore) {
  // + 0.0 turns the -0 of a tiny negative score into 0, so it never shows "-0.00%".
  const double hundredths = std::isfinite(wifeScore) ? std::trunc(wifeScore * 10000.0) + 0.0 : 0.0;
  return fmt::format("{:.2f}%", hundredths / 100.0);
}

// Singleplayer and any value outside the enumeration both give "Dance single".
const char* ModeText(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::BotBattle: return "Bot battle";
    case OpponentMode::LocalMultiplayer: return "Local multiplayer";
    case OpponentMode::Singleplayer: break;
  }
  return "Dance single";
}

// With nothing queued only the landed count shows. Landed 3 and queued 2 give "junk 3  inc 2".
std::string JunkLabelText(int32_t landed, int32_t queued) {
  if (queued <= 0) return fmt::format("junk {}", landed);
  return fmt::format("junk {}  inc {}", landed, queued);
}

// The returned view points into popup.label when there is a label, so it stays valid only while
// that popup does.
std::string_view PopupTitle(const HitFeedback& popup) {
  if (!popup.label.empty()) return popup.label;
  return HitRatingName(popup.rating);
}

// Labelled popups get no timing line. The offset is in seconds and a negative offset is early:
// -0.0234 rounds to -23 and then "23ms Early". Anything under half a millisecond rounds to 0 and
// reads "On Time".
std::string TimingText(const HitFeedback& popup) {
  if (!popup.label.empty()) return {};
  if (popup.rating == HitRating::Miss) return "Miss";
  if (popup.rating == HitRating::Empty) return "Empty";
  const long long ms = RoundedWhole(popup.offset * 1000.0);
  if (ms == 0) return "On Time";
  return fmt::format("{}ms {}", ms < 0 ? -ms : ms, ms < 0 ? "Early" : "Late");
}

// ---------------------------------------------------------------------------------------------
// Text fitting

CenteredText FitCenteredText(const char* text, Rectangle rect, int fontSize, TextMeasure measure) {
  // With fontSize 1 or less, no shrinking happens and out.size keeps its default. Otherwise the
  // size steps down by one until the text fits the width minus a 4 px margin (at least 1 px). It
  // stops at 8, or at fontSize itself when that is already below 8, and it never grows. For
  // example, a 100 px rect and text measuring 130 at size 20 shrinks until it measures 96 or less.
  CenteredText out;
  if (fontSize > 1) {
    const int limit = std::max(static_cast<int>(rect.width - 4.0f), 1);
    const int smallest = std::min(fontSize, 8);
    out.size = fontSize;
    while (out.size > smallest && measure(text, out.size) > limit) --out.size;
  }
  const float width = static_cast<float>(measure(text, out.size));
  // Centred on the measured width at the final size, and vertically on the font size used as the
  // line's height. Both are truncated to whole pixels.
  out.x = static_cast<int>(rect.x + rect.width / 2.0f - width / 2.0f);
  out.y = static_cast<int>(rect.y + rect.height / 2.0f - static_cast<float>(out.size) / 2.0f);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Board placement and layout

BoardPlacement PlaceBoards(float screenWidth, float screenHeight, const AppSettings& settings, OpponentMode mode) {
  // For a 1280 × 720 window the boards are 281.6 × 446.4 with a 102.4 gap, and top is 129.6 plus
  // the Y offset. In two-board modes P1 then starts at x 307.2 and P2 at 691.2. The X offset moves
  // both boards together, and every mode except Singleplayer gets two boards.
  BoardPlacement out;
  out.width = std::min(0.22f * screenWidth, 360.0f);
  out.height = std::min(0.62f * screenHeight, 560.0f);
  out.gap = std::max(0.08f * screenWidth, 90.0f);
  out.top = 0.18f * screenHeight + settings.notefieldOffsetY;
  const float centre = screenWidth / 2.0f;
  const float shift = settings.notefieldOffsetX;
  if (mode == OpponentMode::Singleplayer) {
    out.p1 = Rectangle{centre - out.width / 2.0f + shift, out.top, out.width, out.height};
    return out;
  }
  out.twoBoards = true;
  out.p1 = Rectangle{centre - out.gap / 2.0f - out.width + shift, out.top, out.width, out.height};
  out.p2 = Rectangle{centre + out.gap / 2.0f + shift, out.top, out.width, out.height};
  return out;
}

namespace {

// Lines are stacked 26 px apart below a 28 px title. Without the hint, every line below it lifts
// 26 px to close its slot. The mod badges take the timer's slot when the timer is hidden.
GameplayHeaderPlan StackHeaderLines(const AppSettings& settings, bool hint) {
  GameplayHeaderPlan out;
  out.x = static_cast<int>(34.0f + settings.gameplayHeaderOffsetX);
  const int hy = static_cast<int>(24.0f + settings.gameplayHeaderOffsetY);
  const int lift = hint ? 0 : 26;
  out.title = {true, hy, 28};
  out.hint = {hint, hy + 36, 18};
  out.chart = {true, hy + 62 - lift, 18};
  out.mode = {true, hy + 88 - lift, 18};
  out.timer = {settings.showSongTimer, hy + 114 - lift, 18};
  out.mods = {settings.showModBadges, (settings.showSongTimer ? hy + 140 : hy + 114) - lift, 17};
  return out;
}

}  // namespace

// First tries the stack that includes the hint. If any shown line gets less than
// kHeaderLineLeastRoom before an obstacle, it returns the lifted stack without the hint, and that
// stack is not tested again.
GameplayHeaderPlan PlanGameplayHeader(const AppSettings& settings, const HeaderObstacles& obstacles,
                                      float screenWidth) {
  const GameplayHeaderPlan full = StackHeaderLines(settings, true);
  for (const HeaderLine& line : full.Lines()) {
    if (!line.shown) continue;
    const float room = HeaderLineRoom(static_cast<float>(full.x), static_cast<float>(line.y),
                                      static_cast<float>(line.size), obstacles, screenWidth);
    if (room < kHeaderLineLeastRoom) return StackHeaderLines(settings, false);
  }
  return full;
}

// Adds each board and its enabled HUD panels, so it holds at most eleven rectangles: five per
// board plus P1's burst-ready strip. rects is filled with no bound check of its own.
HeaderObstacles GameplayHeaderObstacles(const BoardPlacement& boards, const AppSettings& settings) {
  HeaderObstacles out;
  const auto add = [&out](Rectangle r) { out.rects[static_cast<size_t>(out.count++)] = r; };
  const auto addBoard = [&](Rectangle board, bool rightSide) {
    const BoardLayout layout = ComputeBoardLayout(board, rightSide, settings);
    add(board);
    if (settings.showHealthHud) add(layout.healthRect);
    if (settings.showScoreHud) add(layout.scoreRect);
    if (settings.showSideHud) add(layout.sideRect);
    if (settings.showBurstHud) add(layout.burstRect);
  };
  addBoard(boards.p1, false);
  if (boards.twoBoards) addBoard(boards.p2, true);
  // Only P1 gets the burst-ready strip.
  if (settings.showBurstHud) add(BurstReadyRect(ComputeBoardLayout(boards.p1, false, settings)));
  return out;
}

// A strip 24 px high whose bottom sits 10 px above the top of P1's burst panel.
Rectangle BurstReadyRect(const BoardLayout& p1) {
  const Rectangle& burst = p1.burstRect;
  return {burst.x, burst.y - 34.0f, burst.width, 24.0f};
}

// Only obstacles that share rows with the line and start strictly right of x cut it short, each
// leaving a 12 px gap. Otherwise the line may run to a 34 px right margin. For example, with x 34
// on a 1280 px screen and an obstacle at x 300, right becomes 288 and the room is 254. The result
// is never negative.
float HeaderLineRoom(float x, float y, float size, const HeaderObstacles& obstacles, float screenWidth) {
  float right = screenWidth - 34.0f;
  for (int i = 0; i < obstacles.count; ++i) {
    const Rectangle& r = obstacles.rects[static_cast<size_t>(i)];
    const bool sharesRows = r.y < y + size && y < r.y + r.height;
    if (sharesRows && r.x > x) right = std::min(right, r.x - 12.0f);
  }
  return std::max(right - x, 0.0f);
}

BoardLayout ComputeBoardLayout(Rectangle board, bool rightSide, const AppSettings& settings) {
  const float x = board.x;
  const float y = board.y;
  const float w = board.width;
  const float h = board.height;
  // The side and burst panels sit as a mirrored pair. On the left, the side panel spans
  // x-212..x-100 and the burst panel x-92..x-34. On the right, they span 34..146 and 154..212 past
  // the board's right edge. Either way there is a 34 px clearance to the board.
  const float sx = rightSide ? x + w + 34.0f : x - 212.0f;
  const bool up = settings.scrollDirection == ScrollDirection::Upscroll;
  BoardLayout out;
  out.board = board;
  out.healthRect =
      Rectangle{x + 18.0f + settings.healthHudOffsetX, y - 70.0f + settings.healthHudOffsetY, w - 36.0f, 48.0f};
  out.scoreRect =
      Rectangle{x + 12.0f + settings.scoreHudOffsetX, y + h + 36.0f + settings.scoreHudOffsetY, w - 24.0f, 54.0f};
  out.sideRect = Rectangle{sx + settings.sideHudOffsetX, y + 28.0f + settings.sideHudOffsetY, 112.0f, h - 56.0f};
  out.burstRect =
      Rectangle{sx + 120.0f + settings.burstHudOffsetX, y + 28.0f + settings.burstHudOffsetY, 58.0f, h - 56.0f};
  // Upscroll puts the receptors near the top and the spawn row near the bottom. Downscroll swaps
  // them, and every note position follows from these two rows through ProgressY.
  out.receptorY = up ? y + 58.0f : y + h - 58.0f;
  out.spawnY = up ? y + h - 42.0f : y + 42.0f;
  out.laneWidth = w / 4.0f;
  // Eight junk slots share the board height minus 138 px, each capped at 58. A 446.4 px board
  // gives 38.55 per slot.
  out.junkSlotHeight = std::min((h - 138.0f) / 8.0f, 58.0f);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Screen shake

float ShakeMagnitude(const std::vector<HitFeedback>& feedback, const AppSettings& settings) {
  // Takes the strongest single popup, not the sum. Each popup's kind is chosen as burst first,
  // then power, then a miss, and every other popup adds nothing. For example, a power-3 popup at
  // level 0.5 gives (0.8 + 1.26) × 0.5 = 1.03.
  if (!settings.visualFeedback) return 0.0f;
  float magnitude = 0.0f;
  for (const HitFeedback& popup : feedback) {
    const float level = FeedbackLevel(popup);
    float contribution = 0.0f;
    if (popup.isBurst) {
      contribution = 3.2f * level;
    } else if (popup.power > 0) {
      contribution = (0.8f + 0.42f * static_cast<float>(popup.power)) * level;
    } else if (popup.rating == HitRating::Miss) {
      contribution = 1.4f * level;
    }
    magnitude = std::max(magnitude, contribution);
  }
  return magnitude;
}

Vector2 ShakeOffset(float magnitude, double songTime) {
  // The negated test also returns no offset for a NaN magnitude.
  if (!(magnitude > 0.01f)) return Vector2{0.0f, 0.0f};
  const float t = static_cast<float>(songTime);
  // Different sine and cosine frequencies keep the shake from moving along a straight line. The
  // offset depends only on songTime, so a frozen song time freezes the offset.
  return Vector2{magnitude * std::sin(97.0f * t), magnitude * std::cos(131.0f * t)};
}

float BeatFraction(double songBeat) {
  if (!std::isfinite(songBeat)) return 0.0f;
  // The position within the current beat, always in [0, 1), also for negative beats: -0.25 gives
  // 0.75.
  return static_cast<float>(songBeat - std::floor(songBeat));
}

// Full at age 0 and 0.5 at age 1 s. From age 1.3 s on it stays at 0.35, so a message never fades
// out completely.
float MessageAlpha(float messageAge) { return std::clamp(1.0f - messageAge / 2.0f, 0.35f, 1.0f); }

float PlayerMessageTop(float boardTop, float boardHeight, float screenHeight, const AppSettings& settings) {
  // Works in unshifted coordinates and adds the Y offset back at the end. The message goes 94 px
  // below the board, but not lower than 60 px above the screen's bottom, and never closer than 90
  // px to the board. The max lets the board win over the screen edge. For example, a top of 129.6,
  // a height of 446.4 and a 720 px screen give min(670, 660) = 660, then max(660, 666) = 666.
  const float unshifted = boardTop - settings.notefieldOffsetY;
  const float aboveBar = std::min(unshifted + boardHeight + 94.0f, screenHeight - 28.0f - 32.0f);
  return std::max(aboveBar, unshifted + boardHeight + 90.0f) + settings.notefieldOffsetY;
}

// ---------------------------------------------------------------------------------------------
// Notes

ScrollClock ScrollClockOf(const GameSimulation& sim) {
  // A snapshot of the song's time, beat and top BPM so that many notes can be planned against the
  // same clock.
  return ScrollClock{sim.songTime, sim.songBeat(), sim.chartMaxBpm()};
}

// XMod scales the distance in beats. MMod divides by the chart's top BPM (floored at 1 to avoid
// dividing by zero), so the fastest section scrolls at mMod. CMod, and any mode value outside the
// enumeration, ignores beats and uses seconds: cMod 480 with a note 0.5 s away gives 4 visual
// beats.
double VisualBeatsUntil(const ScrollClock& clock, double beat, double time, const AppSettings& settings) {
  switch (settings.speedMode) {
    case ScrollSpeedMode::XMod: return (beat - clock.songBeat) * settings.xMod;
    case ScrollSpeedMode::MMod: return (beat - clock.songBeat) * settings.mMod / std::max(clock.chartMaxBpm, 1.0);
    case ScrollSpeedMode::CMod: break;
  }
  return settings.cMod * (time - clock.songTime) / 60.0;
}

double VisualBeatsUntil(const GameSimulation& sim, double beat, double time, const AppSettings& settings) {
  return VisualBeatsUntil(ScrollClockOf(sim), beat, time, settings);
}

// Eight visual beats away maps to 0 (the spawn row) and 0 beats to 1 (the receptors). A note past
// the receptors keeps going up to 1.12, which is reached at -0.96 beats. For example, 2 beats away
// gives 0.75.
float ApproachProgress(double visualBeats) {
  const float p = static_cast<float>(1.0 - visualBeats / 8.0);
  return std::clamp(p, 0.0f, 1.12f);
}

float ProgressY(const BoardLayout& layout, float progress) {
  // Linear between the two rows, so progress above 1 lands beyond the receptors.
  return layout.spawnY + (layout.receptorY - layout.spawnY) * progress;
}

float NoteAlphaForProgress(float progress, const AppSettings& settings) {
  const float hidden = settings.hidden;
  const float sudden = settings.sudden;
  float alpha = 1.0f;
  if (hidden > 0.0f) {
    const float start = 0.54f - 0.16f * hidden;
    const float t = (progress - start) / (0.94f - start);
    if (t > 1.0f) {
      alpha = 1.0f - hidden;
    } else if (t >= 0.0f) {
      alpha = 1.0f - hidden * t * t * (3.0f - 2.0f * t);
    }
  }
  if (sudden > 0.0f) {
    const float v = (progress - 0.08f) / (0.18f * sudden + 0.42f - 0.08f);
    float g = 0.0f;
    if (v < 0.0f) {
      g = -1.0f;
    } else if (v <= 1.0f) {
      g = v * v * (3.0f - 2.0f * v) - 1.0f;
    }
    alpha *= 1.0f + sudden * g;
  }
  return Clamp01(alpha);
}

float NoteSize(const BoardLayout& layout, const AppSettings& settings) {
  // 86% of the lane, at most 62 px, shrunk by up to 48% with mini. A 70.4 px lane gives 60.5, or
  // 31.5 at mini 1.
  return std::min(0.86f * layout.laneWidth, 62.0f) * (1.0f - 0.48f * settings.mini);
}

NotePlan PlanNote(const Note& note, const ScrollClock& clock, const BoardLayout& layout, const AppSettings& settings,
                  const VisualStyle& style) {
  NotePlan plan;
  const bool hold = IsHold(note);
  // A judged note returns an undrawn plan unless it is a hold that is not done yet.
  if (note.judged && !(hold && !note.holdDone)) return plan;

  const float x = layout.board.x + (static_cast<float>(LaneIndex(note.lane)) + 0.5f) * layout.laneWidth;
  const float s = NoteSize(layout, settings);
  plan.colour = LaneColorFor(note.lane, note.kind, settings, style);
  // The tail's end has no visibility test of its own: it follows the head onto the board.
  auto endY = [&] {
    return ProgressY(layout, ApproachProgress(VisualBeatsUntil(clock, note.endBeat, note.endTime, settings)));
  };

  if (hold && note.holding && !note.holdDone) {
    // The head waits on the receptors while the tail runs into them.
    const float r = layout.receptorY;
    const float ye = endY();
    // The held head's alpha is taken as if at progress 0.72 and never drops below 0.42, so hidden
    // and sudden cannot make a held note disappear.
    const float a = std::max(NoteAlphaForProgress(0.72f, settings), 0.42f);
    plan.drawn = true;
    plan.held = true;
    plan.progress = 1.0f;
    plan.centre = Vector2{x, r};
    plan.size = 0.92f * s;
    plan.alpha = a;
    plan.hasBody = true;
    // The body runs between the receptors and the tail's end in either scroll direction, at least
    // 0.28 × size tall.
    plan.body = Rectangle{x - 0.25f * s, std::min(ye, r), 0.5f * s, std::max(std::fabs(ye - r), 0.28f * s)};
    plan.bodyAlpha = 0.48f * a;
    plan.cap = Vector2{x, ye};
    plan.capRadius = 0.25f * s;
    plan.capAlpha = 0.52f * a;
    if (settings.laneGlow) {
      plan.glowRadius = 0.82f * s;
      plan.glowAlpha = 0.22f * a;
    }
    return plan;
  }

  const double b = VisualBeatsUntil(clock, note.beat, note.time, settings);
  // The window is 8.5 beats ahead to 0.85 beats behind. At -0.85, ApproachProgress gives 1.106,
  // still inside its 1.12 cap.
  if (!(b <= 8.5 && b >= -0.85)) return plan;  // also drops a non-finite distance
  plan.progress = ApproachProgress(b);
  // A note past its beat fades by 1.8 per beat, floored at 0.25. At -0.25 beats this gives 0.55,
  // and from about -0.42 beats on it stays at 0.25.
  plan.fade = b < 0.0 ? std::max(static_cast<float>(1.0 + 1.8 * b), 0.25f) : 1.0f;
  const float alpha = plan.fade * NoteAlphaForProgress(plan.progress, settings);
  // Notes this faint are skipped and left undrawn.
  if (alpha <= 0.02f) return plan;

  const float y = ProgressY(layout, plan.progress);
  plan.drawn = true;
  plan.centre = Vector2{x, y};
  plan.size = s;
  plan.alpha = alpha;
  if (hold) {
    const float ye = endY();
    plan.hasBody = true;
    // The body spans head to tail, whichever is higher on screen, at least 0.2 × size tall.
    plan.body = Rectangle{x - 0.24f * s, std::min(y, ye), 0.48f * s, std::max(std::fabs(ye - y), 0.2f * s)};
    plan.bodyAlpha = 0.36f * alpha;
    plan.cap = Vector2{x, ye};
    plan.capRadius = 0.24f * s;
    plan.capAlpha = 0.42f * alpha;
  }
  if (settings.laneGlow) {
    plan.glowRadius = 0.72f * s;
    plan.glowAlpha = 0.16f * alpha;
  }
  return plan;
}

NoteRows::NoteRows(const BoardLayout& layout) {
  // firstRow_ is the topmost whole pixel row a note can reach: the spawn row or the 1.12 overshoot
  // point, whichever is higher. A non-finite value falls back to row 0.
  const float farthest = ProgressY(layout, 1.12f);
  const float top = std::min(layout.spawnY, farthest);
  firstRow_ = std::isfinite(top) ? std::lround(std::clamp(top, -1e6f, 1e6f)) : 0;
}

bool NoteRows::Claim(Direction lane, float y) {
  // Each lane takes at most one note per rounded pixel row. The second claim of a row returns
  // false. Rows outside the range are clamped onto the first or last bit, so every far-off row
  // shares that end slot, and a non-finite y counts as the first row.
  const long row = std::isfinite(y) ? std::lround(std::clamp(y, -1e6f, 1e6f)) : firstRow_;
  const auto index = static_cast<size_t>(std::clamp<long>(row - firstRow_, 0, kRows - 1));
  std::bitset<kRows>& taken = taken_[static_cast<size_t>(LaneIndex(lane))];
  if (taken.test(index)) return false;
  taken.set(index);
  return true;
}

// Dark 1 leaves the receptors at 0.08 alpha, so they never vanish completely.
float ReceptorAlpha(const AppSettings& settings) { return std::clamp(1.0f - settings.dark, 0.08f, 1.0f); }

// ---------------------------------------------------------------------------------------------
// Glyph points

std::array<Vector2, 7> ArrowPoints(Vector2 centre, Direction lane, float size) {
  // d points along the lane, Up by default and for any value outside the enumeration. n is d
  // turned a quarter turn. Each shape point is placed along d and across n.
  Vector2 d{0.0f, -1.0f};
  switch (lane) {
    case Direction::Left: d = Vector2{-1.0f, 0.0f}; break;
    case Direction::Down: d = Vector2{0.0f, 1.0f}; break;
    case Direction::Right: d = Vector2{1.0f, 0.0f}; break;
    case Direction::Up: break;
  }
  const Vector2 n{-d.y, d.x};
  // (along the lane, across it) in units of the size
  static constexpr std::array<std::array<float, 2>, 7> kShape{{{0.54f, 0.0f},
                                                               {0.12f, 0.46f},
                                                               {0.12f, 0.24f},
                                                               {-0.46f, 0.24f},
                                                               {-0.46f, -0.24f},
                                                               {0.12f, -0.24f},
                                                               {0.12f, -0.46f}}};
  // Seven points going around the outline: the tip 0.54 × size ahead of the centre, one barb, the
  // shaft's four corners, and the other barb.
  std::array<Vector2, 7> points{};
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const float along = kShape[i][0] * size;
    const float across = kShape[i][1] * size;
    points[i] = Vector2{centre.x + along * d.x + across * n.x, centre.y + along * d.y + across * n.y};
  }
  return points;
}

std::array<Vector2, 4> DiamondPoints(Vector2 centre, float size) {
  // Top, right, bottom and left corners, each 0.52 × size from the centre.
  const float r = 0.52f * size;
  return {Vector2{centre.x, centre.y - r}, Vector2{centre.x + r, centre.y}, Vector2{centre.x, centre.y + r},
          Vector2{centre.x - r, centre.y}};
}

// ---------------------------------------------------------------------------------------------
// Junk

QueuedJunkMarker PlanQueuedJunk(const IncomingJunk& entry, double songTime, int stackIndex, const BoardLayout& layout,
                                const VisualStyle& style) {
  QueuedJunkMarker out;
  const double dt = entry.landTime - songTime;
  // q ramps from 0 to 1 over the last 2.4 s before landing, and overdue junk counts as 1. With 1.2
  // s left, q is 0.5. The colour turns to the attack colour past 0.68, which is about 0.77 s
  // before landing.
  out.q = dt <= 0.0 ? 1.0f : Clamp01(static_cast<float>(1.0 - dt / 2.4));
  out.colour = out.q > 0.68f ? style.attack : Color{245, 190, 68, 255};
  const float lw = layout.laneWidth;
  const float laneX = layout.board.x + static_cast<float>(LaneIndex(entry.lane)) * lw;
  // stackIndex stacks the markers of one board 10 px apart, starting 12 px below the board's top.
  const float top = layout.board.y + 12.0f + 10.0f * static_cast<float>(stackIndex);
  out.rect = Rectangle{laneX + 0.18f * lw, top, 0.64f * lw, 6.0f};
  out.fillAlpha = 0.42f + 0.46f * out.q;
  out.outlineAlpha = 0.52f + 0.34f * out.q;
  out.dot = Vector2{laneX + 0.5f * lw, top + 3.0f};
  out.dotRadius = 2.0f + 1.6f * out.q;
  return out;
}

// 46% of a junk slot, kept between 18 and 26 px. A 38.55 px slot gives 17.7, which becomes 18.
float JunkBlockHeight(const BoardLayout& layout) { return std::clamp(0.46f * layout.junkSlotHeight, 18.0f, 26.0f); }

Rectangle JunkColumnRect(const BoardLayout& layout, Direction lane, int32_t count) {
  const float lw = layout.laneWidth;
  const float bx = layout.board.x + static_cast<float>(LaneIndex(lane)) * lw + 0.18f * lw;
  // Each block takes its height plus a 5 px gap, and 18 px of padding is added on top. The height
  // is capped at the board height minus 130 and floored at 0, so a count of 0 still gives an 18 px
  // column.
  const float wanted = static_cast<float>(count) * (JunkBlockHeight(layout) + 5.0f) + 18.0f;
  const float height = std::max(0.0f, std::min(wanted, layout.board.height - 130.0f));
  return Rectangle{bx, layout.board.y + 34.0f, 0.64f * lw, height};
}

// A right-pointing triangle near the block's right edge, with a margin m of at least 4. For
// example, a block of 18 at bx 0 and width 45 gives m 4.76, back 38.67, and a tip at x 40 with a y
// of by + 11.
std::array<Vector2, 3> JunkBlockTriangle(float bx, float bw, float by, float block) {
  const float m = std::max(0.34f * (block - 4.0f), 4.0f);
  const float cy = by + 2.0f + block / 2.0f;
  const float back = bx + bw - 3.0f - 0.7f * m;
  return {Vector2{back, by + 4.0f}, Vector2{bx + bw - 5.0f, cy}, Vector2{back, by + block}};
}

JunkLabelPlan PlanJunkLabel(const BoardLayout& layout, const AppSettings& settings, bool showKeys) {
  const Rectangle& b = layout.board;
  JunkLabelPlan out;
  const float inner = b.width - 12.0f;
  out.bar = Rectangle{b.x + 6.0f + settings.junkLabelOffsetX, b.y + b.height + 8.0f + settings.junkLabelOffsetY, inner,
                      22.0f};
  out.textWidth = showKeys ? 0.34f * inner : inner;
  out.textRect = Rectangle{out.bar.x + 8.0f, out.bar.y, out.textWidth - 8.0f, 22.0f};
  out.keyBoxWidth = showKeys ? (inner - out.textWidth - 17.0f) / 4.0f : 0.0f;
  return out;
}

Rectangle JunkKeyBox(const JunkLabelPlan& plan, Direction lane) {
  // The lane index orders the boxes left to right from the end of the text area, 3 px apart.
  // Without showKeys, keyBoxWidth is 0 and every box collapses onto one point.
  const float d = static_cast<float>(LaneIndex(lane));
  return Rectangle{plan.bar.x + plan.textWidth + d * (plan.keyBoxWidth + 3.0f), plan.bar.y + 3.0f, plan.keyBoxWidth,
                   16.0f};
}

// Tries the name and count first. If they are too wide, it shortens only the name to leave room
// for the count. If even that fails and there is a count, the bare number is returned. With no
// count, the fitted name is returned whatever its width.
std::string JunkKeyText(const std::string& keyName, int32_t landed, float boxWidth, TextMeasure measure) {
  constexpr int kSize = 10;
  const std::string count = landed > 0 ? fmt::format(" {}", landed) : std::string();
  const std::string whole = keyName + count;
  const auto limit = static_cast<float>(std::max(static_cast<int>(boxWidth - 4.0f), 1));
  if (static_cast<float>(measure(whole.c_str(), kSize)) <= limit) return whole;
  // The name's part ends where the count's part begins: one letter spacing (1 px at size 10)
  // joins them.
  const float countWidth = count.empty() ? 0.0f : static_cast<float>(measure(count.c_str(), kSize)) + 1.0f;
  const std::string name = FitTextToWidth(keyName, kSize, limit - countWidth, measure);
  if (static_cast<float>(measure(name.c_str(), kSize)) + countWidth > limit && !count.empty()) {
    return std::to_string(landed);
  }
  return name + count;
}

// ---------------------------------------------------------------------------------------------
// Hit feedback and judgement HUD

float FeedbackLevel(const HitFeedback& popup) {
  const float life = popup.isBurst ? kBurstLife : kPopupLife;
  // 1 at the start of the popup's life, falling linearly to 0. A normal popup at age 0.325 s gives
  // 0.5.
  return Clamp01(1.0f - popup.age / life);
}

// Searches from the back, so the last-added entry of the slot that is still young enough wins. The
// pointer is into the vector and lasts only until the vector changes.
const HitFeedback* JudgementPopup(const std::vector<HitFeedback>& feedback, PlayerSlot slot) {
  for (auto it = feedback.rbegin(); it != feedback.rend(); ++it) {
    if (it->slot == slot && it->age <= kHudPopupAge) return &*it;
  }
  return nullptr;
}

// Fully opaque until the last 18% of the 0.95 s span, then smoothstepped to 0. At age 0.8645, v is
// 0.09 and s is 0.5, which gives 0.5.
float JudgementHudAlpha(float age) {
  const float v = 1.0f - age / kHudPopupAge;
  const float s = std::max(v / 0.18f, 0.0f);
  if (s > 1.0f) return 1.0f;
  return s * s * (3.0f - 2.0f * s);
}

JudgementHudPlan PlanJudgementHud(const BoardLayout& layout, const AppSettings& settings) {
  const Rectangle& b = layout.board;
  JudgementHudPlan out;
  out.u = settings.gameplayHudScale;
  // At most 350 px before scaling by the HUD scale, centred on the board plus its X offset.
  // Upscroll places it 52% down the board and downscroll 28% down.
  out.width = std::min(b.width, 350.0f) * out.u;
  out.baseX = b.x + b.width / 2.0f + settings.judgementHudOffsetX - out.width / 2.0f;
  const float down = settings.scrollDirection == ScrollDirection::Upscroll ? 0.52f : 0.28f;
  out.baseY = b.y + down * b.height + settings.judgementHudOffsetY;
  return out;
}

// Rows in units of u, each with its own offsets: rating 0–38, combo and accuracy side by side at
// 38–66, timing text at 67, the timing bar at 88, and counts at 94–116.
JudgementHudParts PlanJudgementHudParts(const JudgementHudPlan& hud, const AppSettings& s) {
  const float u = hud.u;
  const float t = hud.width;
  const float x = hud.baseX;
  const float y = hud.baseY;
  JudgementHudParts out;
  out.rating = {x + s.judgementRatingOffsetX, y + s.judgementRatingOffsetY, t, 38.0f * u};
  out.combo = {x + 0.04f * t + s.judgementComboOffsetX, y + 38.0f * u + s.judgementComboOffsetY, 0.44f * t, 28.0f * u};
  out.accuracy = {x + 0.52f * t + s.judgementAccuracyOffsetX, y + 38.0f * u + s.judgementAccuracyOffsetY, 0.44f * t,
                  28.0f * u};
  out.timingText = {x + s.judgementTimingTextOffsetX, y + 67.0f * u + s.judgementTimingTextOffsetY, t, 21.0f * u};
  out.timingBar = {x + 0.2f * t + s.judgementTimingBarOffsetX, y + 88.0f * u + s.judgementTimingBarOffsetY, 0.6f * t,
                   5.0f * u};
  out.counts = {x + s.judgementCountsOffsetX, y + 94.0f * u + s.judgementCountsOffsetY, t, 22.0f * u};
  return out;
}

float TimingBarX(double offset, float centreX, float hudWidth) {
  // ±0.18 s maps to ±30% of the HUD width, which is the two ends of the bar, 0.6 × width wide and
  // centred. Larger offsets clamp to the ends. For example, 0.09 s with a width of 350 gives
  // +52.5. A non-finite offset sits at the centre.
  const float share = std::isfinite(offset) ? static_cast<float>(std::clamp(offset / kTimingWindow, -1.0, 1.0)) : 0.0f;
  return centreX + share * 0.3f * hudWidth;
}

// ---------------------------------------------------------------------------------------------
// Online avatars

Rectangle SkipIntroButtonRect(float screenWidth) { return {screenWidth - 214.0f, 116.0f, 170.0f, 42.0f}; }

namespace {

// The parts of the gameplay picture the avatars keep clear of (see PlanOnlineAvatars); at most 32.
struct PictureParts {
  // Add drops any rectangle past the 32nd without notice.
  std::array<Rectangle, 32> rects{};
  int count = 0;
  void Add(Rectangle r) {
    if (count < static_cast<int>(rects.size())) rects[static_cast<size_t>(count++)] = r;
  }
};

// The header's lines as far as each may reach; with `titleMeasure`, the title (whose text never
// changes) only as wide as that text.
PictureParts GameplayPictureParts(float screenWidth, float screenHeight, const AppSettings& settings,
                                  OpponentMode mode, TextMeasure titleMeasure = nullptr) {
  // Collects the board panels, each shown header line, the junk label bars (battle modes only),
  // the message strips, the judgement HUD boxes, the progress bar and the skip-intro button. A
  // header line's width is its whole room up to the next obstacle, because the text drawn there
  // may be that long.
  PictureParts parts;
  const BoardPlacement boards = PlaceBoards(screenWidth, screenHeight, settings, mode);
  const HeaderObstacles panels = GameplayHeaderObstacles(boards, settings);
  for (int i = 0; i < panels.count; ++i) parts.Add(panels.rects[static_cast<size_t>(i)]);
  if (settings.showGameplayHeader) {
    const GameplayHeaderPlan header = PlanGameplayHeader(settings, panels, screenWidth);
    const auto x = static_cast<float>(header.x);
    const std::array<HeaderLine, 6> lines = header.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      const HeaderLine& line = lines[i];
      if (!line.shown) continue;
      const auto y = static_cast<float>(line.y);
      const auto size = static_cast<float>(line.size);
      float width = HeaderLineRoom(x, y, size, panels, screenWidth);
      // Only the title's width is measured, because only its text is fixed. Without titleMeasure,
      // it too takes its whole room.
      if (titleMeasure != nullptr && i == 0) {  // the title, first of the lines
        width = std::min(width, static_cast<float>(titleMeasure(kGameplayHeaderTitle, line.size)));
      }
      parts.Add({x, y, width, size});
    }
  }
  const bool battle = mode != OpponentMode::Singleplayer;
  const BoardLayout p1 = ComputeBoardLayout(boards.p1, false, settings);
  const auto addBoardParts = [&](const BoardLayout& layout, float messageOffsetX, float messageOffsetY) {
    // The junk label bar is planned with key boxes shown, the widest form of the label.
    if (battle && settings.showJunkLabels) parts.Add(PlanJunkLabel(layout, settings, true).bar);
    if (settings.showPlayerMessages) {
      const float top = PlayerMessageTop(boards.top, boards.height, screenHeight, settings);
      parts.Add({layout.board.x + messageOffsetX, top + messageOffsetY, boards.width, 32.0f});
    }
    if (settings.visualFeedback && settings.showJudgementHud) {
      // The HUD's widest line (the counts, 10 u past each side) down to the counts' bottom (116 u).
      const JudgementHudPlan hud = PlanJudgementHud(layout, settings);
      parts.Add({hud.baseX - 10.0f * hud.u, hud.baseY, hud.width + 20.0f * hud.u, 116.0f * hud.u});
    }
  };
  addBoardParts(p1, settings.playerMessageOffsetX, settings.playerMessageOffsetY);
  if (boards.twoBoards) {
    addBoardParts(ComputeBoardLayout(boards.p2, true, settings), settings.botMessageOffsetX,
                  settings.botMessageOffsetY);
  }
  // The progress bar's strip: 64% of the width, centred, 28 px above the bottom and 7 px tall.
  if (settings.showProgressBar) parts.Add({0.18f * screenWidth, screenHeight - 28.0f, 0.64f * screenWidth, 7.0f});
  parts.Add(SkipIntroButtonRect(screenWidth));
  return parts;
}

bool Overlaps(const Rectangle& a, const Rectangle& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

Rectangle Grown(Rectangle r, float by) { return {r.x - by, r.y - by, r.width + 2.0f * by, r.height + 2.0f * by}; }

}  // namespace

// Both avatar blocks share one y so the badges line up. Each block is the badge plus the name line
// below it, 97 px tall and 180 px wide, kept 70 px in from each side.
OnlineAvatarsPlan PlanOnlineAvatars(float screenWidth, float screenHeight, const AppSettings& settings,
                                    OpponentMode mode, const std::string& p1Name, const std::string& p2Name,
                                    TextMeasure fitMeasure, float (*drawnWidth)(const std::string& text)) {
  constexpr int kNameSize = 17;
  constexpr float kNameWidth = 180.0f;
  constexpr float kBadge = 72.0f;
  constexpr float kNameBelow = 80.0f;  // from the badge's top to the name line's
  constexpr float kBlockHeight = kNameBelow + static_cast<float>(kNameSize);
  constexpr float kClear = 12.0f;
  constexpr float kTop = 114.0f;

  const PictureParts parts = GameplayPictureParts(screenWidth, screenHeight, settings, mode);
  const float p1Left = 70.0f;
  const float p2Left = screenWidth - 70.0f - kNameWidth;
  // Both blocks move down together past each part they would come within kClear of: y only grows,
  // and a part once passed is never met again, so this ends after at most one pass per part.
  float y = kTop;
  // The loop bound is parts.count + 1 passes, so the search ends even when some part keeps getting
  // met.
  for (int pass = 0; pass <= parts.count; ++pass) {
    bool moved = false;
    for (int i = 0; i < parts.count; ++i) {
      const Rectangle& part = parts.rects[static_cast<size_t>(i)];
      const bool meets = Overlaps(Grown({p1Left, y, kNameWidth, kBlockHeight}, kClear), part) ||
                         Overlaps(Grown({p2Left, y, kNameWidth, kBlockHeight}, kClear), part);
      if (meets) {
        y = part.y + part.height + kClear;
        moved = true;
      }
    }
    if (!moved) break;
  }
  // If the blocks would run off the screen's bottom, or y is NaN, they go back to kTop even though
  // parts are covered there.
  if (!(y + kBlockHeight <= screenHeight)) y = kTop;

  OnlineAvatarsPlan out;
  out.p1Badge = Rectangle{p1Left, y, kBadge, kBadge};
  out.p2Badge = Rectangle{screenWidth - 70.0f - kBadge, y, kBadge, kBadge};
  // An empty name shows "P1" or "P2" instead.
  out.p1Name = FitTextToWidth(p1Name.empty() ? "P1" : p1Name, kNameSize, kNameWidth, fitMeasure);
  out.p2Name = FitTextToWidth(p2Name.empty() ? "P2" : p2Name, kNameSize, kNameWidth, fitMeasure);
  out.nameY = y + kNameBelow;
  out.p1NameX = p1Left;
  // P2's name is right-aligned to the 70 px margin using the width of the text as drawn, which
  // comes from its own function rather than fitMeasure.
  out.p2NameX = screenWidth - 70.0f - drawnWidth(out.p2Name);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Notices

GameplayNoticeLayout LayoutGameplayNotice(const std::string& text, float screenWidth, float screenHeight,
                                          const AppSettings& settings, OpponentMode mode, TextMeasure measure) {
  constexpr float kPadX = 20.0f;
  constexpr float kPadY = 10.0f;
  constexpr float kClear = 8.0f;
  GameplayNoticeLayout out;
  // The font size is out.size's default. The box is the text plus 20 px of padding at each side
  // and 10 px above and below, at most the screen width minus 16, centred and truncated to whole
  // pixels.
  const auto size = static_cast<float>(out.size);
  const float height = size + 2.0f * kPadY;
  const float width =
      std::min(static_cast<float>(measure(text.c_str(), out.size)) + 2.0f * kPadX, screenWidth - 2.0f * kClear);
  const float left = std::trunc((screenWidth - width) / 2.0f);

  // The rows taken within the box's columns (with the clearance), the window's edges among them;
  // the gaps between them are the bands the box may sit in. Kept on the stack: the notice may
  // show for many frames in a row.
  const PictureParts parts = GameplayPictureParts(screenWidth, screenHeight, settings, mode, measure);
  std::array<std::pair<float, float>, std::tuple_size_v<decltype(parts.rects)> + 2> taken{};
  size_t count = 0;
  // The window's top and bottom edges go in as taken bands, so the box stays at least 8 px inside
  // the window.
  taken[count++] = {-kClear, kClear};
  taken[count++] = {screenHeight - kClear, screenHeight + kClear};
  for (int i = 0; i < parts.count; ++i) {
    const Rectangle part = Grown(parts.rects[static_cast<size_t>(i)], kClear);
    // Only parts whose grown rectangles overlap the box's columns take rows.
    if (part.x < left + width && left < part.x + part.width) taken[count++] = {part.y, part.y + part.height};
  }
  // Sorted by the top of each band, so the gaps can be found in one pass from the top down.
  std::sort(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(count));
  float top = screenHeight - 28.0f - kClear - height;  // above the progress bar when no band fits
  float reached = taken[0].second;                     // the lowest row taken so far, from the top
  for (size_t i = 1; i < count; ++i) {
    // Each gap between the lowest row reached so far and the next band that can hold the box
    // centres the box in it. Later gaps overwrite earlier ones, so the lowest fitting gap wins.
    // For example, reached 400, a next band at 500 and a height of 37 give a top of 431.5.
    if (taken[i].first - reached >= height) top = (reached + taken[i].first - height) / 2.0f;
    reached = std::max(reached, taken[i].second);
  }
  out.box = {left, std::trunc(top), width, height};
  out.textX = static_cast<int>(left + kPadX);
  out.textY = static_cast<int>(out.box.y + kPadY);
  return out;
}

// ---------------------------------------------------------------------------------------------
// End of round

std::optional<EndStateTitle> EndStateTitleFor(MatchState state, OpponentMode mode) {
  // A running match has no title. P1's win uses the kBurst colour. Every other state counts as
  // P2's win and uses kAttack: "FAILED" in single play, "BOT WINS" against the bot, and "P2 WINS"
  // otherwise.
  if (state == MatchState::Running) return std::nullopt;
  if (state == MatchState::P1Won) {
    return EndStateTitle{mode == OpponentMode::Singleplayer ? "CLEARED" : "P1 WINS", kBurst};
  }
  const char* text = "P2 WINS";
  if (mode == OpponentMode::Singleplayer) text = "FAILED";
  if (mode == OpponentMode::BotBattle) text = "BOT WINS";
  return EndStateTitle{text, kAttack};
}

}  // namespace clankrow
