// The gameplay picture's plans, without a window: placement and layout, colours, shake, note
// positions and fades, glyph points, junk, the judgement HUD's texts and geometry, end-of-round titles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "ui/RaylibRenderer.h"
#include "ui/RenderPlan.h"

namespace clankrow {
namespace {

// Checks the window-free planners behind the gameplay picture against hand-computed numbers,
// mostly as tables of rows run under SCOPED_TRACE. Most tests build AppSettings, take a
// VisualStyle from RaylibRenderer::StyleFor, and get a BoardLayout by chaining PlaceBoards into
// ComputeBoardLayout. They then feed notes, popups, junk entries or screen sizes into one planner.
// Text width comes from small measuring functions passed in, so results never depend on a real
// font. PictureParts and Overlap collect the drawn rectangles, so the avatar and notice tests can
// check for collisions. kNaN feeds the NaN rows of the alpha rule.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares all four channels one by one, so a failure names the channel that differs, alpha
// included.
void ExpectColor(Color actual, Color expected) {
  EXPECT_EQ(actual.r, expected.r);
  EXPECT_EQ(actual.g, expected.g);
  EXPECT_EQ(actual.b, expected.b);
  EXPECT_EQ(actual.a, expected.a);
}

// Geometry is float arithmetic such as 0.22 * 1280, so each side is compared within 1e-3 px rather
// than exactly.
void ExpectRect(Rectangle actual, Rectangle expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.width, expected.width, 1e-3);
  EXPECT_NEAR(actual.height, expected.height, 1e-3);
}

// Builds a HitFeedback with only the fields the planners read; the defaults give a plain,
// powerless, unlabelled popup that is exactly on time.
HitFeedback Popup(PlayerSlot slot, HitRating rating, float age, int power = 0, bool burst = false, double offset = 0.0,
                  std::string label = "") {
  HitFeedback popup;
  popup.slot = slot;
  popup.rating = rating;
  popup.age = age;
  popup.power = power;
  popup.isBurst = burst;
  popup.offset = offset;
  popup.label = std::move(label);
  return popup;
}

// A board of the 1920 x 1080 layout: left-hand P1 of a battle.
BoardLayout BattleP1Layout(const AppSettings& settings) {
  // PlaceBoards at 1920 x 1080 puts this board at x 420, y 194.4, 360 x 560, so its spawn line is
  // at 236.4 and its receptors at 696.4.
  const BoardPlacement boards = PlaceBoards(1920.0f, 1080.0f, settings, OpponentMode::BotBattle);
  // false selects the left-hand board, whose side and burst panels sit to the board's left.
  return ComputeBoardLayout(boards.p1, false, settings);
}

// ---------------------------------------------------------------------------------------------
// Colours

TEST(RenderPlanColours, ThemesGiveTheirColourSets) {
  // Checks three colours per theme plus the alpha bytes of text, muted text and board, which every
  // theme row must share.
  struct Row {
    const char* name;
    int theme;
    Color background;
    Color dance;
    Color laneRight;
  };
  const Row rows[] = {
      {"Neon", 0, {13, 18, 23, 255}, {92, 220, 160, 255}, {245, 190, 68, 255}},
      {"Sakura", 1, {19, 18, 24, 255}, {242, 117, 156, 255}, {245, 190, 68, 255}},
      {"Voltage", 2, {15, 18, 14, 255}, {221, 240, 77, 255}, {237, 124, 255, 255}},
      {"Mono", 3, {14, 15, 16, 255}, {238, 238, 232, 255}, {180, 186, 191, 255}},
      {"unknown value falls back to Neon", 7, {13, 18, 23, 255}, {92, 220, 160, 255}, {245, 190, 68, 255}},
  };
  // Theme 7 is not one of the four listed themes; its row expects exactly Neon's colours, so the
  // fallback is Neon.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    // The int is cast straight into the enum so that out-of-range values reach StyleFor unchanged.
    settings.theme = static_cast<VisualTheme>(row.theme);
    const VisualStyle style = RaylibRenderer::StyleFor(settings);
    ExpectColor(style.background, row.background);
    ExpectColor(style.dance, row.dance);
    ExpectColor(style.laneRight, row.laneRight);
    EXPECT_EQ(style.text.a, 230);
    EXPECT_EQ(style.mutedText.a, 190);
    EXPECT_EQ(style.board.a, 255);
  }
}

// WithOpacity replaces the colour's own alpha 77 with 255 times the given opacity, truncated and
// clamped to 0..255.
TEST(RenderPlanColours, AlphaRuleTruncatesClampsAndIgnoresOwnAlpha) {
  struct Row {
    float alpha;
    unsigned char expected;
  };
  // Worked values: 0.5 gives 127.5, truncated to 127; 0.064 gives 16.32, truncated to 16; 0.999
  // gives 254.7, truncated to 254; NaN and negatives give 0; anything above 1 gives 255.
  const Row rows[] = {{-0.5f, 0},    {0.0f, 0},   {0.5f, 127}, {0.064f, 16},
                      {0.999f, 254}, {1.0f, 255}, {1.5f, 255}, {kNaN, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alpha);
    ExpectColor(WithOpacity(Color{10, 20, 30, 77}, row.alpha), Color{10, 20, 30, row.expected});
  }
}

TEST(RenderPlanColours, BlendOverRoundsLikeTheWindow) {
  // Neon background under the beat pulse's full wash (dance at alpha 0.025, byte 6).
  ExpectColor(BlendOver({13, 18, 23, 255}, {92, 220, 160, 6}), Color{15, 23, 26, 255});
  // A fully transparent wash leaves the background unchanged, and a fully opaque one replaces it.
  ExpectColor(BlendOver({13, 18, 23, 255}, {92, 220, 160, 0}), Color{13, 18, 23, 255});
  ExpectColor(BlendOver({13, 18, 23, 255}, {92, 220, 160, 255}), Color{92, 220, 160, 255});
  // Traced for the first row above: 13 + (92 - 13) * 6 / 255 = 14.86, rounded to 15. Here the
  // destination's zero alpha is ignored: 100 * 128 / 255 = 50.2 gives 50, 3 * 128 / 255 = 1.5
  // rounds to 2, and the result is always opaque.
  ExpectColor(BlendOver({0, 0, 0, 0}, {255, 100, 3, 128}), Color{128, 50, 2, 255});
}

// Unlike BlendOver, MixRgb takes the fraction as an argument, ignores both alphas, truncates
// rather than rounds, and returns alpha 255.
TEST(RenderPlanColours, JunkMixBlendsRgbOnlyAndTruncates) {
  // Neon board 18,24,30 towards the Action defense blue 34,98,242.
  ExpectColor(MixRgb({18, 24, 30, 0}, {34, 98, 242, 17}, 0.18f), Color{20, 37, 68, 255});
  // Worked channel for the first row: 18 + (34 - 18) * 0.18 = 20.88, truncated to 20; blue gives
  // 30 + 212 * 0.18 = 68.16, truncated to 68.
  ExpectColor(MixRgb({18, 24, 30, 255}, {34, 98, 242, 255}, 0.1f), Color{19, 31, 51, 255});
  ExpectColor(MixRgb({221, 224, 229, 230}, {34, 98, 242, 255}, 0.28f), Color{168, 188, 232, 255});
}

// Palette 0 colours by note kind and ignores the lane. Palette 1 colours by lane and ignores the
// kind. Palettes 2 and 3 use fixed colours that do not come from the style.
TEST(RenderPlanColours, LaneColoursByPaletteLaneAndKind) {
  AppSettings settings;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  struct Row {
    const char* name;
    int palette;
    Direction lane;
    NoteKind kind;
    Color expected;
  };
  const Row rows[] = {
      {"Action attack", 0, Direction::Right, NoteKind::Attack, style.attack},
      {"Action defense", 0, Direction::Left, NoteKind::Defense, style.defense},
      {"Action dance", 0, Direction::Up, NoteKind::Dance, style.dance},
      {"Classic left", 1, Direction::Left, NoteKind::Attack, style.laneLeft},
      {"Classic down", 1, Direction::Down, NoteKind::Dance, style.laneDown},
      {"Classic right", 1, Direction::Right, NoteKind::Defense, style.laneRight},
      {"High contrast up", 2, Direction::Up, NoteKind::Attack, {255, 235, 72, 255}},
      {"High contrast right", 2, Direction::Right, NoteKind::Dance, {60, 235, 135, 255}},
      {"Soft left", 3, Direction::Left, NoteKind::Defense, {235, 133, 157, 255}},
      {"Soft down", 3, Direction::Down, NoteKind::Dance, {141, 195, 232, 255}},
      {"unknown palette draws Classic", 9, Direction::Up, NoteKind::Attack, style.laneUp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same settings object is reused across rows; only lanePalette changes, so the other
    // fields stay at their defaults.
    settings.lanePalette = static_cast<LanePalette>(row.palette);
    ExpectColor(LaneColorFor(row.lane, row.kind, settings, style), row.expected);
  }
}

// ComboColor has thresholds at 100, 250 and 500. Below 100 it uses the text colour, from 100 to
// 249 yellow, from 250 to 499 the theme's dance colour, and from 500 cyan; with comboColors off
// every combo uses text.
TEST(RenderPlanColours, ComboAndRatingColours) {
  AppSettings settings;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  struct Row {
    int combo;
    Color on;
  };
  // Each threshold is checked on both sides (99/100, 249/250, 499/500) so that an off-by-one in a
  // comparison shows up.
  const Row rows[] = {{0, style.text},    {99, style.text},   {100, {245, 190, 68, 255}}, {249, {245, 190, 68, 255}},
                      {250, style.dance}, {499, style.dance}, {500, {108, 231, 255, 255}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.combo);
    settings.comboColors = true;
    ExpectColor(ComboColor(row.combo, settings, style), row.on);
    settings.comboColors = false;
    ExpectColor(ComboColor(row.combo, settings, style), style.text);
  }
  ExpectColor(RatingColor(HitRating::Empty), {105, 113, 125, 180});
  ExpectColor(RatingColor(HitRating::Marvelous), {108, 231, 255, 255});
  // Rating 12 is outside the enum; its expected colour equals the Neon text colour used elsewhere,
  // with alpha 230.
  ExpectColor(RatingColor(static_cast<HitRating>(12)), {221, 224, 229, 230});
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(RenderPlanTexts, TimeText) {
  // TimeText rounds to whole seconds before splitting into minutes and seconds: 0.49 gives 0:00,
  // 0.5 gives 0:01, and 59.5 rolls over to 1:00.
  struct Row {
    double seconds;
    const char* expected;
  };
  // Negative and NaN times show 0:00, and minutes never wrap into hours, so 3600 s shows 60:00.
  const Row rows[] = {{0.0, "0:00"},  {-4.0, "0:00"},  {0.49, "0:00"},    {0.5, "0:01"},         {59.5, "1:00"},
                      {65.0, "1:05"}, {125.2, "2:05"}, {3600.0, "60:00"}, {std::nan(""), "0:00"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(TimeText(row.seconds), row.expected);
  }
}

// The fraction is scaled by 100 and cut to two decimals toward zero, never rounded: 0.99995 gives
// 99.995, shown as 99.99, and -0.12349 gives -12.34.
TEST(RenderPlanTexts, WifePercentTruncatesTowardZero) {
  struct Row {
    double wife;
    const char* expected;
  };
  // A tiny negative value truncates to zero and is printed without a minus sign, while values
  // above 1 are not capped (1.2 shows 120.00%).
  const Row rows[] = {{1.0, "100.00%"},      {0.99995, "99.99%"},  {0.5, "50.00%"},
                      {-0.12349, "-12.34%"}, {-0.000001, "0.00%"}, {1.2, "120.00%"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wife);
    EXPECT_EQ(WifePercentText(row.wife), row.expected);
  }
}

TEST(RenderPlanTexts, TimingAndTitleOfAPopup) {
  struct Row {
    const char* name;
    HitFeedback popup;
    const char* timing;
    const char* title;
  };
  // Timing text rounds the offset to whole milliseconds: -12.3 ms gives "12ms Early" and 45.6 ms
  // gives "46ms Late". Offsets under half a millisecond read "On Time". Miss and Empty show their
  // rating whatever the offset.
  const Row rows[] = {
      {"miss", Popup(PlayerSlot::P1, HitRating::Miss, 0, 0, false, 0.05), "Miss", "Miss"},
      {"empty press", Popup(PlayerSlot::P1, HitRating::Empty, 0), "Empty", "Empty"},
      {"under half a millisecond", Popup(PlayerSlot::P1, HitRating::Marvelous, 0, 0, false, 0.0004), "On Time",
       "Marvelous"},
      {"early", Popup(PlayerSlot::P1, HitRating::Perfect, 0, 0, false, -0.0123), "12ms Early", "Perfect"},
      {"late", Popup(PlayerSlot::P1, HitRating::Great, 0, 0, false, 0.0456), "46ms Late", "Great"},
      {"labelled burst", Popup(PlayerSlot::P1, HitRating::Perfect, 0, 0, true, 0.03, "Burst"), "", "Burst"},
      {"unknown rating", Popup(PlayerSlot::P1, static_cast<HitRating>(9), 0, 0, false, 0.0), "On Time", "Unknown"},
  };
  // A popup that carries a label shows no timing text, and the label replaces the rating name as
  // its title.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TimingText(row.popup), row.timing);
    EXPECT_EQ(PopupTitle(row.popup), row.title);
  }
}

// Junk label text lists the incoming count only when it is non-zero, with two spaces before "inc".
TEST(RenderPlanTexts, ModeJunkLabelAndEndTitles) {
  EXPECT_STREQ(ModeText(OpponentMode::Singleplayer), "Dance single");
  EXPECT_STREQ(ModeText(OpponentMode::BotBattle), "Bot battle");
  EXPECT_STREQ(ModeText(OpponentMode::LocalMultiplayer), "Local multiplayer");
  EXPECT_EQ(JunkLabelText(3, 0), "junk 3");
  EXPECT_EQ(JunkLabelText(0, 2), "junk 0  inc 2");

  // colour is left value-initialised on the Running row, because no title is compared there.
  struct Row {
    MatchState state;
    OpponentMode mode;
    const char* title;  // nullptr: no overlay
    Color colour;
  };
  // In Singleplayer the words are CLEARED and FAILED. In BotBattle P2 is called BOT. Any
  // non-running state other than P1Won, such as the out-of-range 5, gets the P2 title and the
  // attack colour.
  const Row rows[] = {
      {MatchState::Running, OpponentMode::BotBattle, nullptr, {}},
      {MatchState::P1Won, OpponentMode::Singleplayer, "CLEARED", kBurst},
      {MatchState::P2Won, OpponentMode::Singleplayer, "FAILED", kAttack},
      {MatchState::P1Won, OpponentMode::BotBattle, "P1 WINS", kBurst},
      {MatchState::P2Won, OpponentMode::BotBattle, "BOT WINS", kAttack},
      {MatchState::P2Won, OpponentMode::LocalMultiplayer, "P2 WINS", kAttack},
      {static_cast<MatchState>(5), OpponentMode::LocalMultiplayer, "P2 WINS", kAttack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title ? row.title : "running");
    const std::optional<EndStateTitle> title = EndStateTitleFor(row.state, row.mode);
    // ASSERT stops the row before title is dereferenced when presence does not match.
    ASSERT_EQ(title.has_value(), row.title != nullptr);
    if (!title) continue;
    EXPECT_STREQ(title->text, row.title);
    ExpectColor(title->colour, row.colour);
  }
}

// ---------------------------------------------------------------------------------------------
// Text fitting

// Stand-in for raylib's default font: 6 px per character at size 10, proportional to the size.
int SixPerTen(const char* text, int size) { return static_cast<int>(std::strlen(text)) * size * 6 / 10; }

// A check for FitCenteredText, which shrinks the asked font size until the text fits, but never
// below 8 and never below 1.
TEST(RenderPlanTexts, CenteredTextShrinksToFitButNotBelowEight) {
  struct Row {
    const char* name;
    const char* text;
    float width;
    int askedSize;
    int size;
  };
  // "ABCDEFGHIJ" at 20 is 120 px, over the 96 px the 100 px box allows. At 16 it is 96 px and
  // fits, while 17 would give 102, so 16 is the largest size that fits.
  const Row rows[] = {
      {"fits", "ABCD", 100.0f, 20, 20},                  // 48 px <= 96
      {"shrinks to fit", "ABCDEFGHIJ", 100.0f, 20, 16},  // 96 px at 16
      {"too wide even at 8 stays at 8", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 60.0f, 20, 8},
      {"asked below 8 is never shrunk", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20.0f, 6, 6},
      {"size 1 or less draws at 1", "AB", 100.0f, 0, 1},
      {"width under 5 still allows 1 px", "A", 3.0f, 20, 8},
  };
  // Position is checked for every row: x centres the measured width in the box and y centres the
  // size in the 30 px height, both truncated to int.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CenteredText placed = FitCenteredText(row.text, {10.0f, 20.0f, row.width, 30.0f}, row.askedSize, SixPerTen);
    EXPECT_EQ(placed.size, row.size);
    const float textWidth = static_cast<float>(SixPerTen(row.text, row.size));
    EXPECT_EQ(placed.x, static_cast<int>(10.0f + row.width / 2.0f - textWidth / 2.0f));
    EXPECT_EQ(placed.y, static_cast<int>(20.0f + 15.0f - static_cast<float>(row.size) / 2.0f));
  }
}

// ---------------------------------------------------------------------------------------------
// Board placement and layout

TEST(RenderPlanLayout, BoardsPlacedFromTheScreenSize) {
  // The expected sizes follow from the screen. Width is 0.22 w capped at 360, height 0.62 h capped
  // at 560, gap 0.08 w but at least 90, and top 0.18 h.
  struct Row {
    const char* name;
    float w, h;
    OpponentMode mode;
    float width, height, gap, top;
    float p1x, p2x;  // p2x unused in Singleplayer
  };
  // Worked for 1280 x 720: 0.22 * 1280 = 281.6 wide, and P1 starts at half the screen (640) less
  // half the gap (51.2) less its width. P2 starts 51.2 right of the centre.
  const Row rows[] = {
      {"1280 x 720 battle", 1280, 720, OpponentMode::BotBattle, 281.6f, 446.4f, 102.4f, 129.6f, 640 - 51.2f - 281.6f,
       640 + 51.2f},
      {"1920 x 1080 caps width and height", 1920, 1080, OpponentMode::LocalMultiplayer, 360, 560, 153.6f, 194.4f,
       960 - 76.8f - 360, 960 + 76.8f},
      {"narrow screen keeps the 90 px gap", 1000, 700, OpponentMode::BotBattle, 220, 434, 90, 126, 500 - 45 - 220,
       500 + 45},
      {"singleplayer centres one board", 1920, 1080, OpponentMode::Singleplayer, 360, 560, 153.6f, 194.4f, 780, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    const BoardPlacement boards = PlaceBoards(row.w, row.h, settings, row.mode);
    EXPECT_NEAR(boards.width, row.width, 1e-3);
    EXPECT_NEAR(boards.height, row.height, 1e-3);
    EXPECT_NEAR(boards.gap, row.gap, 1e-3);
    EXPECT_NEAR(boards.top, row.top, 1e-3);
    ExpectRect(boards.p1, {row.p1x, row.top, row.width, row.height});
    EXPECT_EQ(boards.twoBoards, row.mode != OpponentMode::Singleplayer);
    if (boards.twoBoards) ExpectRect(boards.p2, {row.p2x, row.top, row.width, row.height});
  }
  // The notefield offsets move both boards by the same amount: +25 px in x, and -10 px in y from
  // the top of 194.4 to 184.4.
  AppSettings moved;
  moved.notefieldOffsetX = 25;
  moved.notefieldOffsetY = -10;
  const BoardPlacement shifted = PlaceBoards(1920, 1080, moved, OpponentMode::BotBattle);
  ExpectRect(shifted.p1, {960 - 76.8f - 360 + 25, 184.4f, 360, 560});
  ExpectRect(shifted.p2, {960 + 76.8f + 25, 184.4f, 360, 560});
}

// With a 360 x 560 board at (100, 200), the health panel sits 70 px above the board and inset 18
// px on each side. The score panel is 36 px below the board and inset 12 px. Side and burst panels
// are inset 28 px top and bottom.
TEST(RenderPlanLayout, BoardLayoutPanelsAndScrollLines) {
  AppSettings settings;
  const Rectangle board{100, 200, 360, 560};
  const BoardLayout left = ComputeBoardLayout(board, false, settings);
  ExpectRect(left.healthRect, {118, 130, 324, 48});
  ExpectRect(left.scoreRect, {112, 796, 336, 54});
  ExpectRect(left.sideRect, {-112, 228, 112, 504});
  ExpectRect(left.burstRect, {8, 228, 58, 504});
  // Downscroll puts receptors 58 px above the board's bottom (760 - 58 = 702) and spawns notes 42
  // px below its top (200 + 42). Lanes are a quarter of the width.
  EXPECT_FLOAT_EQ(left.receptorY, 702);
  EXPECT_FLOAT_EQ(left.spawnY, 242);
  EXPECT_FLOAT_EQ(left.laneWidth, 90);
  EXPECT_FLOAT_EQ(left.junkSlotHeight, 52.75f);

  // These offsets are set before the right-hand layout, so each panel below shows which offset
  // moves it and which does not.
  settings.scrollDirection = ScrollDirection::Upscroll;
  settings.sideHudOffsetX = 7;
  settings.sideHudOffsetY = 9;
  settings.burstHudOffsetX = -3;
  settings.healthHudOffsetY = 4;
  settings.scoreHudOffsetX = 2;
  const BoardLayout right = ComputeBoardLayout(board, true, settings);
  // The right-hand side panel starts 34 px past the board's right edge (460 + 34 = 494) and takes
  // both side offsets.
  ExpectRect(right.sideRect, {494 + 7, 237, 112, 504});
  ExpectRect(right.burstRect, {614 - 3, 228, 58, 504});  // the side panel's offset does not move it
  // Only the y offset of the health panel is set, so its x is unchanged and its y moves from 130
  // to 134; the score panel moves only in x, from 112 to 114.
  ExpectRect(right.healthRect, {118, 134, 324, 48});
  ExpectRect(right.scoreRect, {114, 796, 336, 54});
  EXPECT_FLOAT_EQ(right.receptorY, 258);  // upscroll: receptors near the top, notes rise from the bottom
  EXPECT_FLOAT_EQ(right.spawnY, 718);

  // A narrow, tall board would give a large junk slot, and the expected 58 shows the cap.
  const BoardLayout shallow = ComputeBoardLayout({0, 0, 200, 900}, false, settings);
  EXPECT_FLOAT_EQ(shallow.junkSlotHeight, 58);  // capped
}

// Every line the gameplay header shows has the room for a few words before the boards and their
// panels, in every mode at both common sizes: at 1280 x 720 two boards leave the lines below the
// side panels' top 49 px, where the mods line was cut to "No m...".
TEST(RenderPlanLayout, HeaderLinesKeepRoomBeforeTheBoards) {
  // Each row is a screen size and mode whose header must keep at least kHeaderLineLeastRoom of
  // free width on every shown line.
  struct Row {
    const char* name;
    float w, h;
    OpponentMode mode;
  };
  const Row rows[] = {
      {"1280 x 720 solo", 1280, 720, OpponentMode::Singleplayer},
      {"1280 x 720 bot battle", 1280, 720, OpponentMode::BotBattle},
      {"1280 x 720 local versus", 1280, 720, OpponentMode::LocalMultiplayer},
      {"1920 x 1080 solo", 1920, 1080, OpponentMode::Singleplayer},
      {"1920 x 1080 local versus", 1920, 1080, OpponentMode::LocalMultiplayer},
  };
  // Default settings are used, so every optional header line is planned.
  const AppSettings settings;  // timer and mods lines on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BoardPlacement boards = PlaceBoards(row.w, row.h, settings, row.mode);
    const HeaderObstacles obstacles = GameplayHeaderObstacles(boards, settings);
    // The obstacles are the boards and their panels as GameplayHeaderObstacles lists them, and the
    // header plan decides which lines to show against them.
    const GameplayHeaderPlan header = PlanGameplayHeader(settings, obstacles, row.w);
    ASSERT_TRUE(header.mods.shown);
    // Two boards at 1280 x 720 leave out the hint; everywhere else every line shows.
    EXPECT_EQ(header.hint.shown, row.w > 1280 || row.mode == OpponentMode::Singleplayer);
    // HeaderLineRoom measures the free width from the header's x along the line's band, up to the
    // first obstacle or the screen width w.
    for (const HeaderLine& line : header.Lines()) {
      if (!line.shown) continue;
      SCOPED_TRACE(line.y);
      EXPECT_GE(HeaderLineRoom(static_cast<float>(header.x), static_cast<float>(line.y), static_cast<float>(line.size),
                               obstacles, row.w),
                kHeaderLineLeastRoom);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Screen shake

TEST(RenderPlanShake, LargestContributionOfThePopups) {
  using H = HitRating;
  // ShakeMagnitude takes the largest single contribution, not the sum: in the last row a Miss
  // (1.4) and a power-2 Good (1.64) give 1.64.
  struct Row {
    const char* name;
    std::vector<HitFeedback> feedback;
    float magnitude;
  };
  // The burst and FeedbackLevel rows show a linear fade with age. A burst is worth 3.2 fresh and
  // half (1.6) at 0.425 s. A plain Marvelous with no power shakes nothing.
  const Row rows[] = {
      {"no popups", {}, 0.0f},
      {"fresh burst", {Popup(PlayerSlot::P2, H::Perfect, 0.0f, 0, true)}, 3.2f},
      {"burst half way", {Popup(PlayerSlot::P1, H::Perfect, 0.425f, 0, true)}, 1.6f},
      {"fresh miss without power", {Popup(PlayerSlot::P1, H::Miss, 0.0f)}, 1.4f},
      {"power-3 hit", {Popup(PlayerSlot::P1, H::Great, 0.0f, 3)}, 2.06f},
      {"plain hit does not shake", {Popup(PlayerSlot::P1, H::Marvelous, 0.0f)}, 0.0f},
      {"expired popups give nothing",
       {Popup(PlayerSlot::P1, H::Miss, 0.9f), Popup(PlayerSlot::P1, H::Good, 2.0f, 4)},
       0.0f},
      {"largest wins", {Popup(PlayerSlot::P1, H::Miss, 0.0f), Popup(PlayerSlot::P2, H::Good, 0.0f, 2)}, 1.64f},
  };
  // visualFeedback defaults to on here; the last check turns it off and expects no shake even from
  // a fresh burst.
  AppSettings settings;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(ShakeMagnitude(row.feedback, settings), row.magnitude, 1e-5);
  }
  settings.visualFeedback = false;
  EXPECT_EQ(ShakeMagnitude({Popup(PlayerSlot::P1, H::Miss, 0.0f, 0, true)}, settings), 0.0f);
}

TEST(RenderPlanShake, OffsetStopsAtOneHundredthOfAPixel) {
  // At magnitude 0.01 the offset is exactly zero, so faint shakes end without sub-pixel jitter.
  const Vector2 none = ShakeOffset(0.01f, 1.234);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  // Above the cutoff the offset is the magnitude times sin(97 t) in x and cos(131 t) in y; the two
  // frequencies differ so the path does not repeat on a diagonal.
  const Vector2 moved = ShakeOffset(2.0f, 1.25);
  EXPECT_FLOAT_EQ(moved.x, 2.0f * std::sin(97.0f * 1.25f));
  EXPECT_FLOAT_EQ(moved.y, 2.0f * std::cos(131.0f * 1.25f));
  // MessageAlpha halves over the first second and then never drops below 0.35.
  EXPECT_FLOAT_EQ(MessageAlpha(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(MessageAlpha(1.0f), 0.5f);
  EXPECT_FLOAT_EQ(MessageAlpha(10.0f), 0.35f);
  // BeatFraction keeps the fractional part on the positive side, so -0.25 gives 0.75 and not
  // -0.25.
  EXPECT_FLOAT_EQ(BeatFraction(7.25), 0.25f);
  EXPECT_FLOAT_EQ(BeatFraction(-0.25), 0.75f);
}

// ---------------------------------------------------------------------------------------------
// Notes

TEST(RenderPlanNotes, VisualBeatsBySpeedMode) {
  // The fields are song time, song beat and chart maximum BPM. VisualBeatsUntil takes the note's
  // beat and then its time.
  const ScrollClock clock{10.0, 20.0, 0.5};  // a chart whose fastest tempo is below 1 BPM
  AppSettings settings;
  settings.xMod = 1.5f;
  settings.cMod = 600.0f;
  settings.mMod = 300.0f;
  settings.speedMode = ScrollSpeedMode::XMod;
  // XMod scales the beat distance: (24 - 20) * 1.5 = 6.
  EXPECT_DOUBLE_EQ(VisualBeatsUntil(clock, 24.0, 99.0, settings), 6.0);
  settings.speedMode = ScrollSpeedMode::MMod;
  // MMod scales the beat distance by mMod over the chart's maximum BPM, with that BPM floored at
  // 1, so (24 - 20) * 300 / 1 = 1200.
  EXPECT_DOUBLE_EQ(VisualBeatsUntil(clock, 24.0, 99.0, settings), 4.0 * 300.0);  // divided by 1, not 0.5
  settings.speedMode = ScrollSpeedMode::CMod;
  // CMod works from seconds instead of beats: (10.5 - 10) * 600 / 60 = 5, whatever the note's beat
  // (99 here).
  EXPECT_DOUBLE_EQ(VisualBeatsUntil(clock, 99.0, 10.5, settings), 5.0);
  settings.speedMode = static_cast<ScrollSpeedMode>(8);
  // Speed mode 8 is outside the enum and gives the CMod result.
  EXPECT_DOUBLE_EQ(VisualBeatsUntil(clock, 99.0, 10.5, settings), 5.0);
}

TEST(RenderPlanNotes, HiddenAndSuddenFades) {
  // progress runs from 0 at the spawn line to 1 at the receptor line; the expected alpha gives the
  // visible fraction at that point.
  struct Row {
    const char* name;
    float hidden, sudden, progress, alpha;
  };
  // Traced from the rows: full hidden keeps notes opaque at 0.3, half visible at 0.66 and gone by
  // 0.94. Full sudden hides them at 0.08, half shows them at 0.34 and fully at 0.6. A strength of
  // 0.5 leaves half the alpha where full strength would leave none.
  const Row rows[] = {
      {"no mods", 0, 0, 0.5f, 1},
      {"hidden before its start", 1, 0, 0.3f, 1},
      {"hidden 1 gone at 0.94", 1, 0, 0.94f, 0},
      {"hidden 1 gone past the receptors", 1, 0, 1.05f, 0},
      {"hidden 1 half way", 1, 0, 0.66f, 0.5f},
      {"hidden 0.5 leaves half", 0.5f, 0, 1.0f, 0.5f},
      {"sudden 1 invisible at 0.08", 0, 1, 0.08f, 0},
      {"sudden 1 invisible near spawn", 0, 1, 0.02f, 0},
      {"sudden 1 visible from 0.6", 0, 1, 0.6f, 1},
      {"sudden 1 half way", 0, 1, 0.34f, 0.5f},
      {"sudden 0.5 keeps half at spawn", 0, 0.5f, 0.0f, 0.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.hidden = row.hidden;
    settings.sudden = row.sudden;
    EXPECT_NEAR(NoteAlphaForProgress(row.progress, settings), row.alpha, 1e-5);
  }
}

// Note times use beat / 2, which is 120 BPM and matches the clocks {5, 10, 120} built in the note
// tests.
Note Tap(double beat, Direction lane = Direction::Left, NoteKind kind = NoteKind::Dance) {
  Note note;
  note.beat = beat;
  note.time = beat / 2.0;
  note.lane = lane;
  note.kind = kind;
  return note;
}

// endTime greater than zero is what marks a note as a hold in ForEachDrawnNote's body count later
// on.
Note Hold(double beat, double endBeat) {
  Note note = Tap(beat);
  note.endBeat = endBeat;
  note.endTime = endBeat / 2.0;
  return note;
}

// Layout timeline (XMod 1, song beat 10; the 1920 x 1080 P1 board: spawn y 236.4, receptors 696.4):
//   beat 18 ......... spawn line (progress 0)
//   beat 14 ......... half way (progress 0.5)
//   beat 10 ......... receptor line (progress 1)
//   beat 9.5 ........ 0.5 past: progress 1.0625, fade 0.25
//   beat 9.1 ........ 0.9 past: gone
TEST(RenderPlanNotes, NotePositionsFadesAndVisibility) {
  // With XMod 1 the eight beats from the spawn line to the receptors cover 460 px on this board,
  // 57.5 px a beat.
  AppSettings settings;
  settings.speedMode = ScrollSpeedMode::XMod;
  settings.xMod = 1.0f;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const ScrollClock clock{5.0, 10.0, 120.0};
  const BoardLayout layout = BattleP1Layout(settings);
  const float spawn = layout.spawnY;
  const float receptor = layout.receptorY;
  const float laneX = layout.board.x + 0.5f * layout.laneWidth;

  struct Row {
    const char* name;
    Note note;
    bool drawn;
    float progress, fade, y, alpha;
  };
  // A judged tap is excluded however close it is; the hold test shows that judged holds follow
  // other rules.
  Note judged = Tap(12.0);
  judged.judged = true;
  // Notes up to 8.4 beats ahead are drawn but clamped to progress 0. Past the receptors progress
  // keeps growing at 1/8 per beat, so 0.5 beats past gives 1 + 0.5 / 8 = 1.0625.
  const Row rows[] = {
      {"8 beats ahead on the spawn line", Tap(18.0), true, 0, 1, spawn, 1},
      {"8.4 beats ahead still drawn, clamped to spawn", Tap(18.4), true, 0, 1, spawn, 1},
      {"8.6 beats ahead not drawn", Tap(18.6), false, 0, 0, 0, 0},
      {"half way", Tap(14.0), true, 0.5f, 1, (spawn + receptor) / 2, 1},
      {"on the receptor line", Tap(10.0), true, 1, 1, receptor, 1},
      {"0.5 beats past", Tap(9.5), true, 1.0625f, 0.25f, spawn + (receptor - spawn) * 1.0625f, 0.25f},
      {"0.9 beats past is gone", Tap(9.1), false, 0, 0, 0, 0},
      {"judged tap never drawn", judged, false, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NotePlan plan = PlanNote(row.note, clock, layout, settings, style);
    // ASSERT keeps the geometry checks from running on rows that are not meant to be drawn.
    ASSERT_EQ(plan.drawn, row.drawn);
    if (!plan.drawn) continue;
    EXPECT_NEAR(plan.progress, row.progress, 1e-5);
    EXPECT_NEAR(plan.fade, row.fade, 1e-5);
    EXPECT_NEAR(plan.centre.x, laneX, 1e-3);
    EXPECT_NEAR(plan.centre.y, row.y, 1e-2);
    EXPECT_NEAR(plan.alpha, row.alpha, 1e-5);
    // The size is 0.86 of the 90 px lane (77.4) capped at 62, so 62 on this board.
    EXPECT_NEAR(plan.size, std::min(0.86f * 90.0f, 62.0f), 1e-4);
    EXPECT_NEAR(plan.glowRadius, 0.72f * plan.size, 1e-4);
    EXPECT_NEAR(plan.glowAlpha, 0.16f * plan.alpha, 1e-5);
    EXPECT_FALSE(plan.hasBody);
  }
}

// Checks hold bodies and caps, judged and held holds, and how hidden, mini, lane glow and upscroll
// change a note's plan.
TEST(RenderPlanNotes, HoldsBodiesHeldHeadsAndMods) {
  AppSettings settings;
  settings.speedMode = ScrollSpeedMode::XMod;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const ScrollClock clock{5.0, 10.0, 120.0};
  const BoardLayout layout = BattleP1Layout(settings);
  // s is the plain note size on this board, 62 px, worked out in the previous test.
  const float s = 62.0f;

  // Unheld hold from beat 14 (half way) to 16: body between the head and the end's y.
  const NotePlan hold = PlanNote(Hold(14.0, 16.0), clock, layout, settings, style);
  // The head at beat 14 is half way (progress 0.5). The end at 16 is six beats ahead, progress 1 -
  // 6 / 8 = 0.25, so the body runs up from the head to the end's y.
  ASSERT_TRUE(hold.drawn);
  ASSERT_TRUE(hold.hasBody);
  const float headY = ProgressY(layout, 0.5f);
  const float endY = ProgressY(layout, 0.25f);
  ExpectRect(hold.body, {hold.centre.x - 0.24f * s, endY, 0.48f * s, headY - endY});
  EXPECT_NEAR(hold.cap.y, endY, 1e-3);
  EXPECT_NEAR(hold.capRadius, 0.24f * s, 1e-4);
  EXPECT_NEAR(hold.bodyAlpha, 0.36f, 1e-5);
  EXPECT_NEAR(hold.capAlpha, 0.42f, 1e-5);

  // Judged hold that is neither held nor done is still drawn; a done one is not.
  Note judgedHold = Hold(14.0, 16.0);
  judgedHold.judged = true;
  // An unheld judged hold is still drawn, but once holdDone is set it disappears.
  EXPECT_TRUE(PlanNote(judgedHold, clock, layout, settings, style).drawn);
  judgedHold.holdDone = true;
  EXPECT_FALSE(PlanNote(judgedHold, clock, layout, settings, style).drawn);

  // Held hold: head on the receptors at 92 % and alpha 0.42 even under full hidden.
  Note held = Hold(9.0, 12.0);
  held.judged = true;
  held.holding = true;
  settings.hidden = 1.0f;
  const NotePlan heldPlan = PlanNote(held, clock, layout, settings, style);
  ASSERT_TRUE(heldPlan.drawn);
  EXPECT_TRUE(heldPlan.held);
  EXPECT_NEAR(heldPlan.centre.y, layout.receptorY, 1e-3);
  EXPECT_NEAR(heldPlan.size, 0.92f * s, 1e-4);
  EXPECT_NEAR(heldPlan.alpha, 0.42f, 1e-5);
  const float heldEnd = ProgressY(layout, 0.75f);
  // A held body is slightly wider than an unheld one, 0.5 s against 0.48 s, and runs down to the
  // receptor line.
  ExpectRect(heldPlan.body, {heldPlan.centre.x - 0.25f * s, heldEnd, 0.5f * s, layout.receptorY - heldEnd});
  EXPECT_NEAR(heldPlan.glowRadius, 0.82f * s, 1e-4);
  EXPECT_NEAR(heldPlan.glowAlpha, 0.22f * 0.42f, 1e-5);

  // Hidden fades out a plain note before the receptors.
  EXPECT_FALSE(PlanNote(Tap(10.4), clock, layout, settings, style).drawn);
  // Under full hidden, beat 10.4 is at progress 0.95, past the 0.94 where hidden reaches zero, so
  // the plan is not drawn.
  settings.hidden = 0.0f;

  // Mini shrinks notes to 52 %; lane glow off drops the glow.
  settings.mini = 1.0f;
  settings.laneGlow = false;
  const NotePlan mini = PlanNote(Tap(14.0, Direction::Right, NoteKind::Attack), clock, layout, settings, style);
  EXPECT_NEAR(mini.size, 0.52f * s, 1e-4);
  EXPECT_EQ(mini.glowRadius, 0.0f);
  EXPECT_NEAR(mini.centre.x, layout.board.x + 3.5f * layout.laneWidth, 1e-3);
  ExpectColor(mini.colour, style.attack);

  // Upscroll: the note rises from the bottom spawn line.
  settings.scrollDirection = ScrollDirection::Upscroll;
  // The layout must be recomputed after the scroll direction changes, because the spawn and
  // receptor lines are fixed in ComputeBoardLayout.
  const BoardLayout up = BattleP1Layout(settings);
  const NotePlan rising = PlanNote(Tap(18.0), clock, up, settings, style);
  EXPECT_NEAR(rising.centre.y, up.board.y + up.board.height - 42.0f, 1e-3);
}

// Notes stacked on one lane and pixel row are drawn once per frame: a chart of 99,000 notes at one
// time draws one glyph, not 99,000 on one spot. Each row of the table is one board's note list
// (XMod 1, song beat 10: 57.5 px a beat on the 1920 x 1080 board) and the glyphs drawn from it.
TEST(RenderPlanNotes, StackedNotesDrawOneGlyphPerLaneAndRow) {
  AppSettings settings;
  settings.speedMode = ScrollSpeedMode::XMod;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const ScrollClock clock{5.0, 10.0, 120.0};
  const BoardLayout layout = BattleP1Layout(settings);

  // stack copies one note count times, so every copy shares beat, time and lane.
  auto stack = [](int count, Note note) { return std::vector<Note>(static_cast<size_t>(count), note); };
  std::vector<Note> hairApart;  // 1e-300 s apart: one row
  // Times this close are the same pixel row, so all 49,999 collapse to one glyph.
  for (int i = 0; i < 49999; ++i) {
    Note note = Tap(14.0);
    note.time = 7.0 + 1e-300 * i;
    hairApart.push_back(note);
  }
  std::vector<Note> everyLane;
  // One stack per lane at the same time gives one glyph per lane, four in all.
  for (Direction lane : kDirections) {
    for (int i = 0; i < 500; ++i) everyLane.push_back(Tap(14.0, lane));
  }
  std::vector<Note> stream;  // a 16th stream on every lane: every note on a row of its own
  // Notes a sixteenth apart are 0.25 * 57.5 = 14.4 px apart, each on its own row, so none is
  // dropped.
  for (int i = 0; i < 32; ++i) stream.push_back(Tap(10.0 + 0.25 * i, kDirections[i % 4]));
  std::vector<Note> holds;  // one head, tails of every length: the first hold's body only
  // All 300 holds share their head; only the first draws, so the expected body count is one.
  for (int i = 0; i < 300; ++i) holds.push_back(Hold(12.0, 12.5 + 0.01 * i));
  Note held = Hold(9.0, 12.0);
  held.judged = true;
  held.holding = true;
  // Steps of 1.5 and 3 px up still count as new rows, and the Down note is another lane: 1 + 1 + 1
  // + 1 = 4 glyphs.
  std::vector<Note> mixed = stack(1000, Tap(14.0));  // a stack, then notes a row or more apart
  mixed.push_back(Tap(14.0 + 1.5 / 57.5));  // 1.5 px further up
  mixed.push_back(Tap(14.0 + 3.0 / 57.5));
  mixed.push_back(Tap(14.0, Direction::Down));

  struct Row {
    const char* name;
    std::vector<Note> notes;
    int glyphs;
  };
  const Row rows[] = {
      {"99,000 notes on one lane at one time", stack(99000, Tap(14.0)), 1},
      {"49,999 notes a hair apart", hairApart, 1},
      {"500 on each lane at one time", everyLane, 4},
      {"a stream: nothing dropped", stream, 32},
      {"300 holds from one head", holds, 1},
      {"200 held holds on the receptors", stack(200, held), 1},
      {"a stack and notes on the next rows", mixed, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int glyphs = 0;
    int bodies = 0;
    const Note* first = nullptr;
    // The callback runs once per drawn glyph; the first call records which note stood for the
    // group and counts bodies.
    ForEachDrawnNote(row.notes, clock, layout, settings, style, [&](const Note& note, const NotePlan& plan) {
      if (glyphs++ == 0) first = &note;
      bodies += plan.hasBody ? 1 : 0;
    });
    EXPECT_EQ(glyphs, row.glyphs);
    // The first note of a stack stands for it: for holds, the first hold's body and tail.
    EXPECT_EQ(first, row.notes.data());
    // Only the hold rows (front endTime above zero) expect a body, and only one.
    EXPECT_EQ(bodies, row.notes.front().endTime > 0.0 ? 1 : 0);
  }
}

TEST(RenderPlanNotes, ReceptorAlphaUnderDark) {
  AppSettings settings;
  // With full dark the receptors keep an alpha of 0.08.
  settings.dark = 1.0f;
  EXPECT_FLOAT_EQ(ReceptorAlpha(settings), 0.08f);
  // Worked: 0.8 * 0.08 = 0.064, times 255 is 16.32, truncated to 16; 0.92 * 0.08 * 255 = 18.77,
  // truncated to 18.
  EXPECT_EQ(WithOpacity(WHITE, 0.8f * ReceptorAlpha(settings)).a, 16);   // pads at 0.064
  EXPECT_EQ(WithOpacity(WHITE, 0.92f * ReceptorAlpha(settings)).a, 18);  // glyphs at 0.0736
  settings.dark = 0.0f;
  EXPECT_FLOAT_EQ(ReceptorAlpha(settings), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Glyph points

TEST(RenderPlanGlyphs, ArrowPointsAlongEachLane) {
  // The checks build every lane's points from the Up arrow by rotation, so only the seven Up
  // points need to be listed.
  const Vector2 c{100, 200};
  // The Up arrow's points in units of the size, and how each lane maps them.
  const float up[7][2] = {{0, -0.54f},     {0.46f, -0.12f},  {0.24f, -0.12f}, {0.24f, 0.46f},
                          {-0.24f, 0.46f}, {-0.24f, -0.12f}, {-0.46f, -0.12f}};
  // lane is the raw enum value: Left 0, Down 1, Up 2, Right 3, and 6 is out of range.
  struct Row {
    const char* name;
    int lane;
    // (x, y) of the lane's point from the Up point (ux, uy)
    Vector2 (*map)(float ux, float uy);
  };
  const Row rows[] = {
      {"Up", 2,
       [](float ux, float uy) {
         return Vector2{ux, uy};
       }},
      {"Down", 1,
       [](float ux, float uy) {
         return Vector2{-ux, -uy};
       }},
      {"Left", 0,
       [](float ux, float uy) {
         return Vector2{uy, -ux};
       }},
      {"Right", 3,
       [](float ux, float uy) {
         return Vector2{-uy, ux};
       }},
      {"unknown lane points up", 6,
       [](float ux, float uy) {
         return Vector2{ux, uy};
       }},
  };
  // Size 50 scales the unit points, and the centre c shifts them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Lane 6 gets the Up points unchanged, shown by its identity map.
    const auto points = ArrowPoints(c, static_cast<Direction>(row.lane), 50.0f);
    for (int i = 0; i < 7; ++i) {
      const Vector2 unit = row.map(up[i][0], up[i][1]);
      EXPECT_NEAR(points[i].x, c.x + 50.0f * unit.x, 1e-4) << "point " << i;
      EXPECT_NEAR(points[i].y, c.y + 50.0f * unit.y, 1e-4) << "point " << i;
    }
  }
  // The diamond's corners lie 0.52 of the size (26 px at 50) above, right of, below and left of
  // the centre.
  const auto diamond = DiamondPoints(c, 50.0f);
  EXPECT_FLOAT_EQ(diamond[0].y, 174.0f);
  EXPECT_FLOAT_EQ(diamond[1].x, 126.0f);
  EXPECT_FLOAT_EQ(diamond[2].y, 226.0f);
  EXPECT_FLOAT_EQ(diamond[3].x, 74.0f);
}

// ---------------------------------------------------------------------------------------------
// Junk

TEST(RenderPlanJunk, QueuedMarkersColourAndFadeByLandingTime) {
  // Each row places one queued entry landIn seconds from now (song time 10). q rises linearly from
  // 0 when it is 2.4 s away to 1 when it lands, clamped at both ends.
  AppSettings settings;
  const VisualStyle style = RaylibRenderer::StyleFor(settings);
  const BoardLayout layout = BattleP1Layout(settings);
  const Color yellow{245, 190, 68, 255};
  struct Row {
    const char* name;
    double landIn;  // seconds from now
    float q;
    Color colour;
  };
  // The colour switches from yellow to attack once q passes the mark at 0.768 s (0.32 of 2.4). At
  // 0.78 s, q = 1 - 0.78 / 2.4 = 0.675, which stays yellow.
  const Row rows[] = {
      {"far away", 3.0, 0.0f, yellow},
      {"exactly 2.4 s", 2.4, 0.0f, yellow},
      {"just over 0.768 s stays yellow", 0.78, 0.675f, yellow},
      {"under 0.768 s turns to attack", 0.7, 1.0f - 0.7f / 2.4f, style.attack},
      {"already due", -0.5, 1.0f, style.attack},
  };
  // Fill, outline and dot radius grow linearly with q; each is checked from the row's q.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IncomingJunk entry;
    entry.lane = Direction::Up;
    entry.count = 4;
    entry.landTime = 10.0 + row.landIn;
    const QueuedJunkMarker marker = PlanQueuedJunk(entry, 10.0, 0, layout, style);
    EXPECT_NEAR(marker.q, row.q, 1e-5);
    ExpectColor(marker.colour, row.colour);
    EXPECT_NEAR(marker.fillAlpha, 0.42f + 0.46f * row.q, 1e-5);
    EXPECT_NEAR(marker.outlineAlpha, 0.52f + 0.34f * row.q, 1e-5);
    EXPECT_NEAR(marker.dotRadius, 2.0f + 1.6f * row.q, 1e-5);
    // Up is lane 2, so the marker starts 2.18 lanes in (2 * 90 + 16.2). It is 0.64 lanes (57.6 px)
    // wide and 6 px high, 12 px below the board's top.
    ExpectRect(marker.rect, {layout.board.x + 2.18f * 90.0f, layout.board.y + 12.0f, 57.6f, 6.0f});
  }
  IncomingJunk third;
  third.lane = Direction::Left;
  // The third argument is the entry's place in the queue: place 2 is 20 px lower (10 px per
  // place), and the dot sits 3 px down, the middle of the 6 px bar.
  const QueuedJunkMarker stacked = PlanQueuedJunk(third, 0.0, 2, layout, style);
  EXPECT_FLOAT_EQ(stacked.rect.y, layout.board.y + 32.0f);
  EXPECT_FLOAT_EQ(stacked.dot.y, layout.board.y + 35.0f);
}

TEST(RenderPlanJunk, LandedBlocksAndColumns) {
  AppSettings settings;
  // The column starts 34 px below the board's top (134), 0.18 lanes into its lane (Down: 90 +
  // 16.2), and is 0.64 lanes wide.
  const BoardLayout tall = ComputeBoardLayout({0, 100, 360, 560}, false, settings);
  EXPECT_NEAR(JunkBlockHeight(tall), 24.265f, 1e-4);
  // Eight blocks want 8 x 29.265 + 18 = 252.12 px, within h - 130 = 430.
  ExpectRect(JunkColumnRect(tall, Direction::Down, 8), {90 + 16.2f, 134, 57.6f, 252.12f});
  const BoardLayout low = ComputeBoardLayout({0, 100, 200, 400}, false, settings);
  // The block height does not drop below 18 on a low board.
  EXPECT_FLOAT_EQ(JunkBlockHeight(low), 18.0f);
  // 8 x (18 + 5) + 18 = 202 fits under h - 130 = 270.
  EXPECT_FLOAT_EQ(JunkColumnRect(low, Direction::Left, 8).height, 202.0f);
  const BoardLayout cramped = ComputeBoardLayout({0, 100, 200, 300}, false, settings);
  // The column is cut at the board height minus 130: 300 - 130 = 170 instead of the 202 that eight
  // 18 px blocks would need.
  EXPECT_FLOAT_EQ(JunkColumnRect(cramped, Direction::Left, 8).height, 170.0f);  // cut at h - 130
  const BoardLayout tiny = ComputeBoardLayout({0, 0, 100, 90}, false, settings);
  // A 90 px board gives a negative limit, so the column's height is clamped to zero instead of
  // going negative.
  EXPECT_FLOAT_EQ(JunkColumnRect(tiny, Direction::Left, 3).height, 0.0f);  // no room at all

  // Arguments are x, width, y and height, read from the expected points: the triangle spans the
  // block's full height, from y + 4 to y + 24.
  const auto tri = JunkBlockTriangle(10, 60, 100, 24);
  EXPECT_NEAR(tri[0].x, 10 + 60 - 3 - 0.7f * 6.8f, 1e-4);
  EXPECT_FLOAT_EQ(tri[0].y, 104);
  EXPECT_FLOAT_EQ(tri[1].x, 65);
  EXPECT_FLOAT_EQ(tri[1].y, 114);
  EXPECT_FLOAT_EQ(tri[2].y, 124);
}

TEST(RenderPlanJunk, LabelBarWithAndWithoutKeyBoxes) {
  AppSettings settings;
  // The label offsets move the bar: x from 106 to 109 and y from 768 to 766.
  settings.junkLabelOffsetX = 3;
  settings.junkLabelOffsetY = -2;
  const BoardLayout layout = ComputeBoardLayout({100, 200, 360, 560}, false, settings);
  const JunkLabelPlan keys = PlanJunkLabel(layout, settings, true);
  // The bar is inset 6 px on each side (360 - 12 = 348) and 22 px high. The text area starts 8 px
  // into the bar and is 8 px narrower than the measured text width.
  ExpectRect(keys.bar, {109, 766, 348, 22});
  EXPECT_NEAR(keys.textWidth, 118.32f, 1e-3);
  ExpectRect(keys.textRect, {117, 766, 110.32f, 22});
  // The four key boxes share what the text leaves; the Up box, the third, is two box widths plus
  // two 3 px gaps past the text, 3 px below the bar's top and 16 px high.
  EXPECT_NEAR(keys.keyBoxWidth, (348 - 118.32f - 17) / 4, 1e-3);
  ExpectRect(JunkKeyBox(keys, Direction::Up), {109 + 118.32f + 2 * (keys.keyBoxWidth + 3), 769, keys.keyBoxWidth, 16});
  // The bot's board has no key boxes: its text spans the whole bar.
  const JunkLabelPlan bot = PlanJunkLabel(layout, settings, false);
  // With key boxes off, the text spans the whole bar and the key box width is zero.
  EXPECT_FLOAT_EQ(bot.textWidth, 348);
  ExpectRect(bot.textRect, {117, 766, 340, 22});
  EXPECT_EQ(bot.keyBoxWidth, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Hit feedback and judgement HUD

TEST(RenderPlanJudgement, PopupChoiceAndFade) {
  // Two popups per slot, given out of order, so the choice cannot rest on position in the list
  // alone.
  std::vector<HitFeedback> feedback = {
      Popup(PlayerSlot::P1, HitRating::Good, 0.5f),
      Popup(PlayerSlot::P2, HitRating::Great, 0.1f),
      Popup(PlayerSlot::P1, HitRating::Miss, 0.2f),
      Popup(PlayerSlot::P2, HitRating::Bad, 0.97f),
  };
  // P1's Good at 0.5 s is older than its Miss at 0.2 s, so the Miss wins.
  EXPECT_EQ(JudgementPopup(feedback, PlayerSlot::P1), &feedback[2]);  // newest of the slot
  // P2's Bad at 0.97 s is younger in list order but too old to show, so the Great at 0.1 s is
  // chosen.
  EXPECT_EQ(JudgementPopup(feedback, PlayerSlot::P2), &feedback[1]);  // the newer one is too old
  EXPECT_EQ(JudgementPopup({}, PlayerSlot::P1), nullptr);

  // The HUD stays fully opaque until the last 18 % of its 0.95 s lifetime, then fades linearly to
  // zero at 0.95 s; half way through that fade the alpha is 0.5.
  EXPECT_FLOAT_EQ(JudgementHudAlpha(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(JudgementHudAlpha(0.7f), 1.0f);
  EXPECT_NEAR(JudgementHudAlpha(0.95f - 0.5f * 0.18f * 0.95f), 0.5f, 1e-4);
  EXPECT_NEAR(JudgementHudAlpha(0.95f), 0.0f, 1e-6);

  // A plain popup's level reaches 0.5 at 0.325 s and a burst's at 0.425 s, each fading linearly.
  // Both match the shake rows: a burst is worth half at 0.425 s.
  EXPECT_FLOAT_EQ(FeedbackLevel(Popup(PlayerSlot::P1, HitRating::Good, 0.325f)), 0.5f);
  EXPECT_FLOAT_EQ(FeedbackLevel(Popup(PlayerSlot::P1, HitRating::Good, 0.425f, 0, true)), 0.5f);
  EXPECT_FLOAT_EQ(FeedbackLevel(Popup(PlayerSlot::P1, HitRating::Good, 3.0f)), 0.0f);
}

TEST(RenderPlanJudgement, HudGeometryAndTimingBar) {
  AppSettings settings;
  // HUD scale 1.5 widens the HUD from 350 to 525 px. The offsets are added after the
  // board-relative position is worked out.
  settings.gameplayHudScale = 1.5f;
  settings.judgementHudOffsetX = 10;
  settings.judgementHudOffsetY = -5;
  const BoardLayout layout = ComputeBoardLayout({100, 200, 360, 560}, false, settings);
  const JudgementHudPlan down = PlanJudgementHud(layout, settings);
  EXPECT_FLOAT_EQ(down.width, 525);
  // The HUD is centred on the board's middle (100 + 180) plus the x offset, less half its width
  // (262.5).
  EXPECT_FLOAT_EQ(down.baseX, 100 + 180 + 10 - 262.5f);
  EXPECT_FLOAT_EQ(down.baseY, 200 + 0.28f * 560 - 5);
  settings.scrollDirection = ScrollDirection::Upscroll;
  // Under upscroll the HUD moves from 0.28 to 0.52 of the board's height, away from the receptors
  // now near the top.
  EXPECT_FLOAT_EQ(PlanJudgementHud(layout, settings).baseY, 200 + 0.52f * 560 - 5);

  struct Row {
    double offset;
    float x;
  };
  // With centre 500 and width 200, an offset of 0.09 s moves the mark 30 px. The mark is clamped
  // at ±60 px, reached at 0.18 s, so 0.5 and -0.3 stop at 560 and 440.
  const Row rows[] = {{0.0, 500}, {0.09, 530}, {-0.09, 470}, {0.18, 560}, {0.5, 560}, {-0.3, 440}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    EXPECT_NEAR(TimingBarX(row.offset, 500, 200), row.x, 1e-3);
  }
}

// ---------------------------------------------------------------------------------------------
// Online avatars

int TenPerChar(const char* text, int) { return static_cast<int>(std::strlen(text)) * 10; }
// Measures names at a flat 7 px a character, which fixes where the right-hand name ends.
float SevenPerChar(const std::string& text) { return 7.0f * static_cast<float>(text.size()); }

TEST(RenderPlanAvatars, BadgesAndNamesAtTheScreenEdges) {
  struct Row {
    const char* name;
    std::string p1, p2;
    const char* shownP1;
    const char* shownP2;
  };
  // Long names are cut and end in three dots. At ten pixels a character, 15 kept characters plus
  // the dots make exactly 180 px.
  const Row rows[] = {
      {"short names", "ana", "bo", "ana", "bo"},
      {"empty names fall back to the slots", "", "", "P1", "P2"},
      {"long names are cut to 180 px", std::string(30, 'x'), "abcdefghijklmnopqrstuvwxyz", "xxxxxxxxxxxxxxx...",
       "abcdefghijklmno..."},
  };
  const AppSettings settings;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OnlineAvatarsPlan plan = PlanOnlineAvatars(1280.0f, 720.0f, settings, OpponentMode::LocalMultiplayer, row.p1,
                                                     row.p2, TenPerChar, SevenPerChar);
    // Badges are 72 px squares 70 px from each screen edge (1280 - 70 - 72 = 1138), both at P1's
    // height.
    ExpectRect(plan.p1Badge, {70, plan.p1Badge.y, 72, 72});
    ExpectRect(plan.p2Badge, {1138, plan.p1Badge.y, 72, 72});
    EXPECT_EQ(plan.p1Name, row.shownP1);
    EXPECT_EQ(plan.p2Name, row.shownP2);
    // Names sit 80 px below the badge top. P1's is left-aligned at 70, and P2's is right-aligned
    // to end 70 px from the right edge.
    EXPECT_FLOAT_EQ(plan.nameY, plan.p1Badge.y + 80);
    EXPECT_FLOAT_EQ(plan.p1NameX, 70);
    EXPECT_FLOAT_EQ(plan.p2NameX + SevenPerChar(plan.p2Name), 1210);  // ends at W - 70
  }
}

// What an online match's picture shows and the avatars must not cover, listed from the layouts:
// the header's lines as far as each may reach, each board with its panels, BURST READY, the junk
// label bars, the player messages, the progress bar and the intro-skip button.
std::vector<Rectangle> PictureParts(float w, float h, const AppSettings& settings, OpponentMode mode) {
  // Lists the rectangles that the avatars and the notice must avoid, built from the same planners
  // the picture uses.
  const BoardPlacement boards = PlaceBoards(w, h, settings, mode);
  const HeaderObstacles panels = GameplayHeaderObstacles(boards, settings);
  // Only the first count entries of the obstacle array are filled, so the copy stops there.
  std::vector<Rectangle> parts(panels.rects.begin(), panels.rects.begin() + panels.count);
  const GameplayHeaderPlan header = PlanGameplayHeader(settings, panels, w);
  for (const HeaderLine& line : header.Lines()) {
    // Header lines are added only when the header is on, each as wide as the free room
    // HeaderLineRoom gives it.
    if (!settings.showGameplayHeader || !line.shown) continue;
    const auto x = static_cast<float>(header.x);
    const auto y = static_cast<float>(line.y);
    const auto size = static_cast<float>(line.size);
    parts.push_back({x, y, HeaderLineRoom(x, y, size, panels, w), size});
  }
  std::vector<BoardLayout> layouts = {ComputeBoardLayout(boards.p1, false, settings)};
  if (boards.twoBoards) layouts.push_back(ComputeBoardLayout(boards.p2, true, settings));
  const Rectangle burst = layouts.front().burstRect;
  // The BURST READY text goes in a 24 px band starting 34 px above the left board's burst panel.
  parts.push_back({burst.x, burst.y - 34, burst.width, 24});
  for (const BoardLayout& layout : layouts) {
    parts.push_back(PlanJunkLabel(layout, settings, true).bar);
    parts.push_back({layout.board.x, PlayerMessageTop(boards.top, boards.height, h, settings), boards.width, 32});
  }
  // The progress bar spans the middle 64 % of the screen, 28 px above the bottom and 7 px high.
  parts.push_back({0.18f * w, h - 28, 0.64f * w, 7});
  parts.push_back(SkipIntroButtonRect(w));
  return parts;
}

bool Overlap(Rectangle a, Rectangle b) {
  // Uses strict comparisons, so rectangles that only share an edge do not count as overlapping.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The badges and names keep off everything of the picture at both common sizes, in the two-board
// layout of an online match and with one board: just below the header where the columns beside the
// boards are free (the header and the skip button reach y 181 and 158), below the side panels
// (which end at 548) at 1280 x 720 with two boards. Only as far down as they must.
TEST(RenderPlanAvatars, KeepOffTheGameplayPicture) {
  struct Row {
    const char* name;
    float w, h;
    OpponentMode mode;
    bool header;
    float y;  // the badges' top
  };
  // Expected tops are 12 px below whatever ends lowest in the column they need: the header (181),
  // the skip button (158) when the header is off, or the side panels (548) at 1280 x 720 with two
  // boards.
  const Row rows[] = {
      {"1920x1080 two boards", 1920, 1080, OpponentMode::LocalMultiplayer, true, 181 + 12},
      {"1920x1080 one board", 1920, 1080, OpponentMode::Singleplayer, true, 181 + 12},
      {"1280x720 two boards", 1280, 720, OpponentMode::LocalMultiplayer, true, 548 + 12},
      {"1280x720 one board", 1280, 720, OpponentMode::Singleplayer, true, 181 + 12},
      {"1920x1080 without the header: below the skip button", 1920, 1080, OpponentMode::LocalMultiplayer, false,
       158 + 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.showGameplayHeader = row.header;
    // Long names are used on purpose, so the name boxes reach their full 180 px cut width.
    const OnlineAvatarsPlan plan = PlanOnlineAvatars(row.w, row.h, settings, row.mode, "Midnight_Skyline_Runner",
                                                     "AnotherVeryLongPlayerName", TenPerChar, SevenPerChar);
    EXPECT_FLOAT_EQ(plan.p1Badge.y, row.y);
    EXPECT_FLOAT_EQ(plan.p2Badge.y, row.y);
    // P1's name box is checked at its full 180 px cut width, and P2's at its measured width.
    const Rectangle covered[] = {plan.p1Badge, plan.p2Badge, {plan.p1NameX, plan.nameY, 180, 17},
                                 {plan.p2NameX, plan.nameY, SevenPerChar(plan.p2Name), 17}};
    for (const Rectangle& part : PictureParts(row.w, row.h, settings, row.mode)) {
      for (const Rectangle& mine : covered) {
        EXPECT_FALSE(Overlap(mine, part)) << "(" << mine.x << ", " << mine.y << ") covers (" << part.x << ", "
                                          << part.y << ", " << part.width << " x " << part.height << ")";
      }
    }
    // The names must also end inside the window, not just off the picture.
    EXPECT_LE(plan.nameY + 17, row.h);
  }
}

// Where no row below the header is free before the window's bottom (a window 300 px high), the
// badges stay where they would be without anything around them.
TEST(RenderPlanAvatars, StayAtTheTopWhenNothingBelowIsFree) {
  // At 300 px high nothing below the header is free, so the badges fall back to their plain
  // position: top 114, names 80 px below it at 194.
  const OnlineAvatarsPlan plan = PlanOnlineAvatars(800, 300, AppSettings{}, OpponentMode::LocalMultiplayer, "a", "b",
                                                   TenPerChar, SevenPerChar);
  ExpectRect(plan.p1Badge, {70, 114, 72, 72});
  ExpectRect(plan.p2Badge, {658, 114, 72, 72});
  EXPECT_FLOAT_EQ(plan.nameY, 194);
}

// ---------------------------------------------------------------------------------------------
// Notices

// The notice box over a running match, measured at ten pixels a character: as wide as its text and
// 20 px on each side, centred, 42 px high, and clear of the picture (the header's title only as wide
// as "CLANKROW") with 8 px to spare. At 1920 x 1080 it sits in the middle of the rows between the
// player messages (which end at 880.4) and the progress bar (at 1052); at 1280 x 720, where those
// rows are full, in the middle of the rows above the health panels (which start at 59.6). Where no
// rows are free across its width, it sits 8 px above the progress bar.
TEST(RenderPlanNotices, TheNoticeKeepsOffTheGameplayPicture) {
  // The counts are the string lengths, so the expected box width is 10 px per character plus 40.
  const std::string waiting = "Waiting for the other player...";                           // 31 characters
  const std::string longer = "Waiting for the other player to load the chart and its music";  // 60
  struct Row {
    const char* name;
    float w, h;
    const std::string& text;
    float healthOffsetY;  // the health panels moved down (+) or up (-)
    float top;            // the box's top
    bool clear;           // false: no rows are free, the box is where it falls back to
  };
  // top is the expected box top. For the clear rows it was chosen where the box sits in the middle
  // of the free rows, and the last row expects the fallback 8 px above the progress bar.
  const Row rows[] = {
      {"1920x1080", 1920, 1080, waiting, 0, 945, true},
      {"1920x1080, the longer text", 1920, 1080, longer, 0, 945, true},
      {"1280x720", 1280, 720, waiting, 0, 8, true},
      {"1280x720, the longer text", 1280, 720, longer, 0, 8, true},
      {"1280x720, the health panels higher: nowhere free", 1280, 720, waiting, -30, 642, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    // Moving the health panels up by 30 px fills the rows above them, so no free band remains at
    // 1280 x 720.
    settings.healthHudOffsetY = row.healthOffsetY;
    const OpponentMode mode = OpponentMode::LocalMultiplayer;
    const GameplayNoticeLayout notice = LayoutGameplayNotice(row.text, row.w, row.h, settings, mode, TenPerChar);
    const float width = 10.0f * static_cast<float>(row.text.size()) + 40.0f;
    // The box x is the truncated centre position, and its height is always 42.
    ExpectRect(notice.box, {std::trunc((row.w - width) / 2), row.top, width, 42});
    // The text starts 20 px in and 10 px down from the box corner, always at size 22.
    EXPECT_EQ(notice.textX, static_cast<int>(notice.box.x) + 20);
    EXPECT_EQ(notice.textY, static_cast<int>(notice.box.y) + 10);
    EXPECT_EQ(notice.size, 22);
    if (!row.clear) continue;
    std::vector<Rectangle> parts = PictureParts(row.w, row.h, settings, mode);
    for (Rectangle& part : parts) {
      // The part at (34, 24), 28 high, is the header's title line. Its planned room reaches across
      // the screen, so it is narrowed to the 80 px the title really takes.
      if (part.x == 34 && part.y == 24 && part.height == 28) part.width = 80;  // the title: "CLANKROW"
    }
    // Growing the box by 8 px on every side turns the required 8 px margin into a plain overlap
    // test.
    const Rectangle grown = {notice.box.x - 8, notice.box.y - 8, notice.box.width + 16, notice.box.height + 16};
    EXPECT_TRUE(grown.y >= 0 && grown.y + grown.height <= row.h);
    for (const Rectangle& part : parts) {
      EXPECT_FALSE(Overlap(grown, part)) << "it comes within 8 px of (" << part.x << ", " << part.y << ", "
                                         << part.width << " x " << part.height << ")";
    }
  }
}

// The plans read the match through GameSimulation's own accessors.
TEST(RenderPlanNotes, ClockOfAMatch) {
  // The default GameSimulation's tempo is 126 BPM, so 4 s of song time is 4 * 126 / 60 = 8.4
  // beats.
  GameSimulation sim;
  sim.songTime = 4.0;
  const ScrollClock clock = ScrollClockOf(sim);
  EXPECT_DOUBLE_EQ(clock.songBeat, 4.0 * 126.0 / 60.0);
  EXPECT_DOUBLE_EQ(clock.chartMaxBpm, 126.0);
  AppSettings settings;
  settings.speedMode = ScrollSpeedMode::XMod;
  // The overload taking a GameSimulation reads the clock itself. With the default xMod, a note at
  // beat 10.4 is 10.4 - 8.4 = 2 beats away.
  EXPECT_DOUBLE_EQ(VisualBeatsUntil(sim, 10.4, 0.0, settings), 10.4 - 8.4);
}

}  // namespace
}  // namespace clankrow
