// What the gameplay picture is made of, decided before any pixel is drawn: board placement, layouts,
// colours, shake, note positions and fades, glyph points, junk markers, HUD geometry and texts.
// RaylibRenderer draws from these plans; tests read them as tables without opening a window.
// Everything here is a pure function of the match, the settings and the style it is given.
//
// Sections of RenderPlan.cpp: Colours, Texts, Text fitting, Board placement and layout, Screen
// shake, Notes, Glyph points, Junk, Hit feedback and judgement HUD, Online avatars, Notices, End of
// round.
#pragma once

#include <raylib.h>  // Color, Rectangle and Vector2 only; nothing here draws

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "records/SettingEnums.h"
#include "ui/MenuWidgets.h"  // WithAlpha, TextMeasure

namespace clankrow {

struct AppSettings;
class BattleBoard;
class GameSimulation;

// The gameplay renderer's colour set of one VisualTheme (menus have their own MenuStyle).
// attack/defense/dance are the Action palette's note colours, dance is also the screen's accent;
// laneLeft..laneRight are the Classic palette. Alpha 255 except text (230) and mutedText (190).
struct VisualStyle {
  Color background;
  Color board;
  Color track;
  Color text;
  Color mutedText;
  Color attack;
  Color defense;
  Color dance;
  Color laneLeft;
  Color laneDown;
  Color laneUp;
  Color laneRight;
};

// Fixed colours of the end-of-round overlay.
inline constexpr Color kBurst{92, 220, 160, 255};
inline constexpr Color kAttack{232, 28, 35, 255};

// Screen geometry of one board, filled once per board and frame and handed to every board pass.
struct BoardLayout {
  Rectangle board{};       // the notefield
  Rectangle healthRect{};  // above the board
  Rectangle scoreRect{};   // below the board
  Rectangle sideRect{};    // stats panel beside the board (right of a right-hand board, else left)
  Rectangle burstRect{};   // burst meter beside the stats panel
  float receptorY = 0;     // where notes are hit
  float spawnY = 0;        // where notes appear
  float laneWidth = 0;     // board width / 4
  float junkSlotHeight = 0;
};

// ---------------------------------------------------------------------------------------------
// Colours

// c's red, green and blue with the alpha byte 255 x opacity truncated (opacity below 0 gives 0,
// above 1 gives 255); c's own alpha is ignored. The one alpha rule of the whole gameplay picture.
// A fixed alpha byte ("text with alpha byte 165") is WithAlpha of the menu widgets.
Color WithOpacity(Color c, float opacity);
// src over dst as the window blends them (src x a + dst x (1 - a), a = src alpha / 255, rounded),
// opaque; for colours worked out ahead instead of blended on screen.
Color BlendOver(Color dst, Color src);
// The junk blocks' blend: each of red, green and blue as a + (b - a) x t truncated, alpha 255.
// Unlike the menus' MixColor it leaves alpha alone (callers set it) and does not clamp t.
Color MixRgb(Color a, Color b, float t);

// Judgement colours; any value outside the enumeration gets the text colour 221,224,229,230.
Color RatingColor(HitRating rating);
// A lane's colour by the lanePalette setting: Action colours by kind (attack, defense, else dance),
// the fixed HighContrast and Soft tables by lane, Classic (and any other palette value) the style's
// lane colours. Notes pass their kind, receptors Dance, junk columns Defense.
Color LaneColorFor(Direction lane, NoteKind kind, const AppSettings& settings, const VisualStyle& style);
// Combo text colour: with comboColors on 108,231,255 from 500, dance from 250, 245,190,68 from 100,
// else text; with it off always text.
Color ComboColor(int32_t combo, const AppSettings& settings, const VisualStyle& style);

// ---------------------------------------------------------------------------------------------
// Texts

// "m:ss" of seconds rounded half away from zero; 0:00 for 0, negative or not-a-number times.
std::string TimeText(double seconds);
// wifeScore x 10000 truncated toward zero, / 100, as "{:.2f}%" ("100.00%", "-12.34%").
std::string WifePercentText(double wifeScore);
// "Dance single", "Bot battle" or "Local multiplayer".
const char* ModeText(OpponentMode mode);
// "junk 3" with nothing queued, else "junk 3  inc 2" (two blanks before inc).
std::string JunkLabelText(int32_t landed, int32_t queued);
// The popup's label, or its rating name when the label is empty.
std::string_view PopupTitle(const HitFeedback& popup);
// Empty for a labelled popup; "Miss", "Empty"; else "On Time" or "{}ms Early|Late" of the offset
// in whole milliseconds rounded half away from zero.
std::string TimingText(const HitFeedback& popup);

// ---------------------------------------------------------------------------------------------
// Text fitting

// Where DrawCenteredText puts a text (measured with raylib's MeasureText in the game, a stand-in in
// tests): the size lowered one step at a time while the text is wider
// than max(trunc(rect.width - 4), 1), never below 8 (or the asked size when that is smaller); an
// asked size of 1 or less is drawn at 1. x and y centre the text, truncated.
struct CenteredText {
  int size = 1;
  int x = 0;
  int y = 0;
};
CenteredText FitCenteredText(const char* text, Rectangle rect, int fontSize, TextMeasure measure);

// ---------------------------------------------------------------------------------------------
// Board placement and layout

// The boards of a frame on a W x H screen: width min(0.22 W, 360), height min(0.62 H, 560), gap
// max(0.08 W, 90), top 0.18 H + notefieldOffsetY. Singleplayer centres one board (p1); the other
// modes put p1 left and p2 right of the centre, gap apart; notefieldOffsetX moves both.
struct BoardPlacement {
  float width = 0;
  float height = 0;
  float gap = 0;
  float top = 0;
  Rectangle p1{};
  Rectangle p2{};
  bool twoBoards = false;
};
BoardPlacement PlaceBoards(float screenWidth, float screenHeight, const AppSettings& settings, OpponentMode mode);

// The layout of one board rectangle with the HUD offsets of the settings.
BoardLayout ComputeBoardLayout(Rectangle board, bool rightSide, const AppSettings& settings);

// What the gameplay header's lines must stay clear of: each board of the frame and its health,
// score, side and burst panels that the settings show, and the band above P1's burst panel where
// BURST READY shows (at most 11 rectangles).
struct HeaderObstacles {
  std::array<Rectangle, 11> rects{};
  int count = 0;
};
// The band above P1's burst panel that BURST READY is centred in: (x, y - 34, width, 24).
Rectangle BurstReadyRect(const BoardLayout& p1);
HeaderObstacles GameplayHeaderObstacles(const BoardPlacement& boards, const AppSettings& settings);
// The width a header line from x on the rows y .. y + size may take: up to 12 px before the first
// obstacle to its right that shares those rows (its left edge past x), else up to 34 px before the
// window's right edge; never below 0. At 1280 x 720 the health panels stand 60 px below the top,
// where the header's second line runs.
float HeaderLineRoom(float x, float y, float size, const HeaderObstacles& obstacles, float screenWidth);

// The gameplay header's lines (drawn with showGameplayHeader on), all from x = 34 +
// gameplayHeaderOffsetX: the title at y = 24 + gameplayHeaderOffsetY (size 28); the hint, the chart
// and the mode 36, 62 and 88 px lower (18); the song timer 114 px lower (18) with showSongTimer; the
// mods 140 px lower, or 114 without the timer (17), with showModBadges. When a line would then
// have less than kHeaderLineLeastRoom before the boards and their panels (two boards at 1280 x 720
// put the side panels' top beside the mods line), the hint, the one line that never changes, is
// left out and the lines below it move up by one line (26 px).
inline constexpr float kHeaderLineLeastRoom = 160.0f;
inline constexpr const char* kGameplayHeaderTitle = "CLANKROW";  // the title line's text, size 28
struct HeaderLine {
  bool shown = false;
  int y = 0;
  int size = 0;
};
struct GameplayHeaderPlan {
  int x = 0;
  HeaderLine title, hint, chart, mode, timer, mods;
  std::array<HeaderLine, 6> Lines() const { return {title, hint, chart, mode, timer, mods}; }
};
GameplayHeaderPlan PlanGameplayHeader(const AppSettings& settings, const HeaderObstacles& obstacles,
                                      float screenWidth);

// ---------------------------------------------------------------------------------------------
// Screen shake

// Largest shake contribution of the popups (both players), in pixels; 0 with visualFeedback off.
// Burst 3.2 x L (L = 1 - age / 0.85); otherwise, with L = 1 - age / 0.65, (0.8 + 0.42 power) x L
// for power > 0 and 1.4 x L for a Miss; L clamped to 0..1.
float ShakeMagnitude(const std::vector<HitFeedback>& feedback, const AppSettings& settings);
// Camera offset: (m sin(97 t), m cos(131 t)) with t the song time as a float, or (0,0) when
// m <= 0.01.
Vector2 ShakeOffset(float magnitude, double songTime);

// Fractional part f of the song beat, 0..1: the beat pulse's band sits f x 0.76 H + 0.12 H down the
// screen and both its parts fade with 1 - f.
float BeatFraction(double songBeat);
// Alpha of the player messages: 1 - messageAge / 2 within 0.35..1.
float MessageAlpha(float messageAge);
// Top of the 32-px line of the player messages before their own offsets: 94 px below the boards,
// but with the line ending above the progress bar (H - 28) where a short window would put it on
// the bar, and never above the score panel's bottom (90 px below the boards): at 1280 x 720, where
// the boards end at 576, the line starts at 666 and its 20-px text ends on the bar's top edge (692).
// The notefield offset moves it like the boards.
float PlayerMessageTop(float boardTop, float boardHeight, float screenHeight, const AppSettings& settings);

// ---------------------------------------------------------------------------------------------
// Notes

// The match clock as note positions need it; read once per frame (songBeat walks the chart).
struct ScrollClock {
  double songTime = 0;
  double songBeat = 0;
  double chartMaxBpm = 126;
};
ScrollClock ScrollClockOf(const GameSimulation& sim);

// How far ahead a point of the chart is, in visual beats, by speedMode: XMod (beat - songBeat) x
// xMod, MMod (beat - songBeat) x mMod / max(chartMaxBpm, 1), CMod and any other value cMod x
// (time - songTime) / 60.
double VisualBeatsUntil(const ScrollClock& clock, double beat, double time, const AppSettings& settings);
double VisualBeatsUntil(const GameSimulation& sim, double beat, double time, const AppSettings& settings);
// 1 - beats / 8 within 0..1.12: 0 on the spawn line, 1 on the receptor line.
float ApproachProgress(double visualBeats);
// Screen y of an approach progress: spawnY + (receptorY - spawnY) x progress.
float ProgressY(const BoardLayout& layout, float progress);
// The hidden and sudden fades at an approach progress, 0..1.
float NoteAlphaForProgress(float progress, const AppSettings& settings);
// min(0.86 laneWidth, 62) x (1 - 0.48 mini).
float NoteSize(const BoardLayout& layout, const AppSettings& settings);

// One note's drawing. Not drawn: judged (a hold until holdDone), outside -0.85..8.5 visual beats,
// or faded to alpha 0.02 or below. A held hold (holding, not holdDone) sits on the receptor line at
// 0.92 of the size and at least alpha 0.42, its body shrinking towards the receptors.
struct NotePlan {
  bool drawn = false;
  bool held = false;
  float progress = 0;    // approach progress of the head (1 for a held hold)
  float fade = 1;        // past-the-receptor fade of the head
  Vector2 centre{};      // glyph centre
  float size = 0;        // glyph size
  float alpha = 0;       // glyph alpha
  Color colour{};        // lane colour (RGB; alphas below)
  bool hasBody = false;  // a hold: body rectangle and end cap
  Rectangle body{};
  float bodyAlpha = 0;
  Vector2 cap{};
  float capRadius = 0;
  float capAlpha = 0;
  float glowRadius = 0;  // 0 with laneGlow off
  float glowAlpha = 0;
};
NotePlan PlanNote(const Note& note, const ScrollClock& clock, const BoardLayout& layout, const AppSettings& settings,
                  const VisualStyle& style);

// The pixel rows of one board that already hold a note in this frame, per lane. Every note lies
// between the spawn line and 0.12 of the approach beyond the receptors (a held hold on the receptor
// line): some 520 rows on the tallest board (560 px), well within kRows; a y outside them counts as
// the nearest row kept.
class NoteRows {
 public:
  explicit NoteRows(const BoardLayout& layout);
  // True the first time in this frame that the lane's row of y (rounded to a whole pixel) is taken.
  bool Claim(Direction lane, float y);

 private:
  static constexpr int kRows = 1024;
  long firstRow_ = 0;
  std::array<std::bitset<kRows>, 4> taken_{};
};

// The notes of one board a frame draws, in list order (later ones over earlier ones): each note
// PlanNote draws, unless an earlier note of its lane was drawn on the same pixel row in this pass.
// A chart can stack any number of notes at one time (or a hair apart), and drawing each of them on
// the same spot would cost seconds a frame; this way a frame draws at most one glyph per lane and
// row (with that note's glow, hold body and tail), whatever the chart holds. onNote(note, plan).
template <typename OnNote>
void ForEachDrawnNote(const std::vector<Note>& notes, const ScrollClock& clock, const BoardLayout& layout,
                      const AppSettings& settings, const VisualStyle& style, OnNote&& onNote) {
  NoteRows rows(layout);
  for (const Note& note : notes) {
    const NotePlan plan = PlanNote(note, clock, layout, settings, style);
    if (plan.drawn && rows.Claim(note.lane, plan.centre.y)) onNote(note, plan);
  }
}

// Receptor visibility under the dark mod: 1 - dark within 0.08..1.
float ReceptorAlpha(const AppSettings& settings);

// ---------------------------------------------------------------------------------------------
// Glyph points

// The seven points of an arrow of size s pointing along its lane, in drawing order: tip, wing,
// shaft corner, two shaft ends, shaft corner, wing. Any other lane value points Up.
std::array<Vector2, 7> ArrowPoints(Vector2 centre, Direction lane, float size);
// Top, right, bottom and left corners of a diamond glyph (0.52 s from the centre).
std::array<Vector2, 4> DiamondPoints(Vector2 centre, float size);

// ---------------------------------------------------------------------------------------------
// Junk

// One queued junk marker near the top of its lane; stackIndex counts the markers already in the
// lane. q grows from 0 (landing in 2.4 s or more) to 1 (due); colour turns from yellow to attack
// above q 0.68.
struct QueuedJunkMarker {
  float q = 0;
  Color colour{};
  Rectangle rect{};
  float fillAlpha = 0;
  float outlineAlpha = 0;
  Vector2 dot{};
  float dotRadius = 0;
};
QueuedJunkMarker PlanQueuedJunk(const IncomingJunk& entry, double songTime, int stackIndex, const BoardLayout& layout,
                                const VisualStyle& style);

// Height of one landed junk block: 0.46 x junkSlotHeight within 18..26.
float JunkBlockHeight(const BoardLayout& layout);
// Backing column of n landed blocks: n x (block + 5) + 18, cut to 0..h - 130 (0 on a board too low
// for any column).
Rectangle JunkColumnRect(const BoardLayout& layout, Direction lane, int32_t count);
// Right-pointing triangle at the end of block i: top, tip, bottom.
std::array<Vector2, 3> JunkBlockTriangle(float bx, float bw, float by, float block);

// The junk label bar under a board and the part of it that holds the text; key boxes follow the
// text part when showKeys is set.
struct JunkLabelPlan {
  Rectangle bar{};
  float textWidth = 0;  // 0.34 of the bar's width with key boxes, else all of it
  Rectangle textRect{};
  float keyBoxWidth = 0;  // 0 without key boxes
};
JunkLabelPlan PlanJunkLabel(const BoardLayout& layout, const AppSettings& settings, bool showKeys);
Rectangle JunkKeyBox(const JunkLabelPlan& plan, Direction lane);
// A key box's text at size 10: the key's name, then a blank and the lane's landed count when it is
// above 0. A name too wide for the box (trunc(width - 4), the room DrawCenteredText gives) is cut
// with "..." so that the count still shows whole; a box too narrow even for "..." and the count
// shows the count alone.
std::string JunkKeyText(const std::string& keyName, int32_t landed, float boxWidth, TextMeasure measure);

// ---------------------------------------------------------------------------------------------
// Hit feedback and judgement HUD

// 1 - age / life within 0..1, life 0.85 s for a burst popup and 0.65 s otherwise.
float FeedbackLevel(const HitFeedback& popup);
// The newest popup of the slot no older than 0.95 s; null when there is none.
const HitFeedback* JudgementPopup(const std::vector<HitFeedback>& feedback, PlayerSlot slot);
// 1 while the popup is fresh, then a smoothstep fade over its last 0.18 of 0.95 s.
float JudgementHudAlpha(float age);

// Where the judgement HUD of one board sits: width t = min(w, 350) x u, centred on the board (so at
// the default scale it never reaches past a narrow board's sides), left baseX, top baseY (0.28 h into
// the board with Downscroll, 0.52 h with Upscroll), u = gameplayHudScale.
struct JudgementHudPlan {
  float u = 1;
  float width = 0;
  float baseX = 0;
  float baseY = 0;
};
JudgementHudPlan PlanJudgementHud(const BoardLayout& layout, const AppSettings& settings);
// The HUD's six parts, each moved by its own offset pair, in bands from the HUD's top that do not
// share a row, so their boxes (the HUD editor's outlines) never overlap:
//   rating      (x,          y,        t,      38 u)
//   combo       (x + 0.04 t, y + 38 u, 0.44 t, 28 u)   accuracy (x + 0.52 t, same band)
//   timing text (x,          y + 67 u, t,      21 u)
//   timing bar  (x + 0.2 t,  y + 88 u, 0.6 t,  5 u)
//   counts      (x,          y + 94 u, t,      22 u)   (its long line centred on the HUD)
struct JudgementHudParts {
  Rectangle rating, combo, accuracy, timingText, timingBar, counts;
};
JudgementHudParts PlanJudgementHudParts(const JudgementHudPlan& hud, const AppSettings& settings);
// x of a timing offset on the timing bar centred at cx: offsets beyond 0.18 s sit at the ends.
float TimingBarX(double offset, float centreX, float hudWidth);

// ---------------------------------------------------------------------------------------------
// Online avatars

// The intro-skip button that a match not played over LAN shows before its first note, at the top
// right: (W - 214, 116, 170, 42).
Rectangle SkipIntroButtonRect(float screenWidth);

// The two players' badges (72 px) and names over an online match. Each player has a block of 180 x
// 97 px: the badge at its top, the name (size 17, "P1"/"P2" when empty, cut to 180 px) on the line
// 80 px below the badge's top; P1's block starts at x 70, P2's ends at W - 70 (badge at W - 142).
// Both blocks sit at y 114, or, where that would cover part of the gameplay picture, at the first y
// below it where both keep 12 px clear of every part they would meet: the header's lines as far as
// each may reach, the boards and their HUD panels, BURST READY, the junk labels, the player
// messages, the judgement HUDs, the progress bar and the intro-skip button. At 1920 x 1080 that is
// just below the header (and the button); at 1280 x 720, where the side panels fill the columns,
// below the side panels. When no such y is left above the window's bottom they stay at 114.
struct OnlineAvatarsPlan {
  Rectangle p1Badge{};
  Rectangle p2Badge{};
  std::string p1Name;
  std::string p2Name;
  float nameY = 0;
  float p1NameX = 0;
  float p2NameX = 0;
};
// What a screen of that size shows in the mode with these settings; fitMeasure cuts the names
// (FitTextToWidth), drawnWidth measures P2's cut name as it is drawn.
OnlineAvatarsPlan PlanOnlineAvatars(float screenWidth, float screenHeight, const AppSettings& settings,
                                    OpponentMode mode, const std::string& p1Name, const std::string& p2Name,
                                    TextMeasure fitMeasure, float (*drawnWidth)(const std::string& text));

// ---------------------------------------------------------------------------------------------
// Notices

// A notice over the gameplay picture (a LAN run waiting for its peer): one line of `text` at size
// 22, in a box 20 px wider than the measured text on each side (at most the window's width less
// 8 px on each side) and 42 px high, centred across the window. It keeps 8 px from the window's
// edges and from every part of the picture that PlanOnlineAvatars keeps clear of (the header's title
// only as wide as its text) that shares its columns, in the middle of the lowest band of rows
// where it fits. At 1920 x 1080 that band lies between the player messages under the boards and
// the progress bar; at 1280 x 720, where the score panels, junk labels and player messages fill
// the rows under the boards, it lies above the health panels. With no such band (HUD panels moved
// all over), the box sits 8 px above the progress bar.
struct GameplayNoticeLayout {
  Rectangle box{};
  int textX = 0;
  int textY = 0;
  int size = 22;
};
GameplayNoticeLayout LayoutGameplayNotice(const std::string& text, float screenWidth, float screenHeight,
                                          const AppSettings& settings, OpponentMode mode, TextMeasure measure);

// ---------------------------------------------------------------------------------------------
// End of round

// "CLEARED"/"P1 WINS" in kBurst for P1Won; "FAILED"/"BOT WINS"/"P2 WINS" in kAttack otherwise;
// nothing while the round runs.
struct EndStateTitle {
  const char* text = "";
  Color colour{};
};
std::optional<EndStateTitle> EndStateTitleFor(MatchState state, OpponentMode mode);

}  // namespace clankrow
