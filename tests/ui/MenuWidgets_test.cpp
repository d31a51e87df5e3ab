// Menu style and widget geometry without a window: colours, grid lines, option rows, labels,
// badges, texture cover, text fitting with a stand-in measure, the wheel and the number parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

// Checks all four channels. Alpha defaults to opaque.
void ExpectColor(Color actual, int r, int g, int b, int a = 255) {
  EXPECT_EQ(actual.r, r);
  EXPECT_EQ(actual.g, g);
  EXPECT_EQ(actual.b, b);
  EXPECT_EQ(actual.a, a);
}

void ExpectRect(Rectangle actual, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(actual.x, x);
  EXPECT_FLOAT_EQ(actual.y, y);
  EXPECT_FLOAT_EQ(actual.width, w);
  EXPECT_FLOAT_EQ(actual.height, h);
}

TEST(MenuStyle, ThemeColoursAndFallbackToNeon) {
  AppSettings settings;
  settings.theme = VisualTheme::Sakura;
  ExpectColor(StyleFor(settings).accent, 242, 117, 156);
  ExpectColor(StyleFor(settings).danger, 239, 74, 80);
  settings.theme = VisualTheme::Voltage;
  ExpectColor(StyleFor(settings).accentAlt, 67, 177, 255);
  ExpectColor(StyleFor(settings).background, 15, 18, 14);
  settings.theme = VisualTheme::Mono;
  const MenuStyle mono = StyleFor(settings);
  // Mono uses its text colour as the accent.
  ExpectColor(mono.accent, mono.text.r, mono.text.g, mono.text.b);
  ExpectColor(mono.panelAlt, 39, 42, 45);
  // An out-of-range enum value falls back to Neon's colours.
  settings.theme = static_cast<VisualTheme>(7);  // not a theme: Neon
  const MenuStyle neon = StyleFor(settings);
  ExpectColor(neon.background, 13, 17, 20);
  ExpectColor(neon.mutedText, 170, 176, 181);
  // Under Neon, accent and danger are the same colour.
  ExpectColor(neon.accent, neon.danger.r, neon.danger.g, neon.danger.b);
}

TEST(MenuStyle, MixAndAlpha) {
  // Every channel mixes, alpha included, and the result is truncated: 200 + 55 * 0.5 = 227.5 gives
  // 227, and 255 - 255 * 0.5 = 127.5 gives 127.
  ExpectColor(MixColor({0, 100, 200, 255}, {100, 0, 255, 0}, 0.5f), 50, 50, 227, 127);
  ExpectColor(MixColor({10, 10, 10, 10}, {20, 20, 20, 20}, 7.0f), 20, 20, 20, 20);   // t clamped to 1
  ExpectColor(MixColor({10, 10, 10, 10}, {20, 20, 20, 20}, -1.0f), 10, 10, 10, 10);  // and to 0
  ExpectColor(WithAlpha({1, 2, 3, 255}, 183), 1, 2, 3, 183);
  // An alpha above 255 is clamped, not wrapped.
  ExpectColor(WithAlpha({1, 2, 3, 255}, 400), 1, 2, 3, 255);
}

TEST(MenuWidgets, HeaderGridAtCommonSizes) {
  struct Row {
    const char* name;
    float w, h;
    size_t columns, rows;
    float lastColumn, lastRow;
  };
  // Columns sit every 80 px from 0 while below W (0..1200 gives 16 at 1280). Rows start at 120 and
  // step 56 while below H - 72: 120 + 9 * 56 = 624 < 648, but 680 is not. With height 500 that
  // gives six rows up to 400 even with no width.
  const std::vector<Row> rows = {
      {"1280x720", 1280, 720, 16, 10, 1200, 624},  // y = 120 .. 624 (< 648)
      {"1920x1080", 1920, 1080, 24, 16, 1840, 960},
      {"footer meets the band", 400, 192, 5, 0, 320, 0},  // H - 72 = 120: no row
      {"no width", 0, 500, 0, 6, 0, 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HeaderGrid grid = HeaderGridLines(row.w, row.h);
    ASSERT_EQ(grid.columns.size(), row.columns);
    ASSERT_EQ(grid.rows.size(), row.rows);
    if (row.columns > 0) {
      EXPECT_FLOAT_EQ(grid.columns.back(), row.lastColumn);
    }
    if (row.rows > 0) {
      EXPECT_FLOAT_EQ(grid.rows.front(), 120.0f);
      EXPECT_FLOAT_EQ(grid.rows.back(), row.lastRow);
      EXPECT_LT(grid.rows.back(), row.h - kFooterBarHeight);
    }
  }
}

TEST(MenuWidgets, OptionRowsAsHitTestedAndAsDrawn) {
  // The main menu's rows: top 156, width min(W - 88, 600), 58 high, 70 apart.
  for (float w : {1280.0f, 1920.0f, 500.0f}) {
    SCOPED_TRACE(w);
    const float width = std::min(w - 88.0f, 600.0f);
    // x is fixed at 64 and rows are the height plus 12 apart (58 + 12 = 70). At W = 500 the width
    // is 412.
    const std::vector<UiRect> rows = OptionListRows(7, 156.0f, width, 58.0f);
    ASSERT_EQ(rows.size(), 7u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(rows[static_cast<size_t>(i)].id, i);
      ExpectRect(rows[static_cast<size_t>(i)].rect, 64.0f, 156.0f + 70.0f * static_cast<float>(i), width, 58.0f);
    }
  }
  // Four drawn rows with row 2 selected at pulse 1.0. The selected row shifts 7 px right and
  // narrows by 5 px, while the others keep the plain geometry at a 66 px pitch.
  const std::vector<UiRect> drawn = OptionListDrawnRows(4, 2, 154.0f, 560.0f, 54.0f, 1.0f);
  ExpectRect(drawn[1].rect, 64.0f, 220.0f, 560.0f, 54.0f);
  ExpectRect(drawn[2].rect, 64.0f + 7.0f, 286.0f, 555.0f, 54.0f);
  EXPECT_EQ(OptionListDrawnRows(3, 5, 0, 100, 10, 0.5f)[2].rect.x, 64.0f);  // no row selected
  // At time zero the pulse is halfway, 0.5.
  EXPECT_NEAR(OptionListPulse(0.0), 0.5f, 1e-6);
}

TEST(MenuWidgets, HitTestFirstContainingRectangleWins) {
  const std::vector<UiRect> rects = {{{0, 0, 10, 10}, 4}, {{5, 5, 10, 10}, 9}};
  // (6, 6) lies in both rectangles, and the one listed first wins.
  EXPECT_EQ(HitTest(rects, {6, 6}), 4);
  EXPECT_EQ(HitTest(rects, {12, 12}), 9);
  EXPECT_EQ(HitTest(rects, {0, 0}), 4);               // left and top edges are inside
  EXPECT_EQ(HitTest(rects, {10, 2}), std::nullopt);   // the right edge is outside
  EXPECT_EQ(HitTest({}, {1, 1}), std::nullopt);
}

TEST(MenuWidgets, CenteredLabelAndAvatarBadge) {
  const Vector2 at = CenteredLabelPosition(41, {100, 50, 220, 44}, 18);
  EXPECT_FLOAT_EQ(at.x, 189.0f);  // 100 + 110 - 20.5 = 189.5, truncated
  EXPECT_FLOAT_EQ(at.y, 63.0f);   // 50 + 22 - 9

  // An empty name shows "?". Otherwise the first character is shown, uppercased for letters.
  EXPECT_EQ(AvatarBadgeLetter(""), "?");
  EXPECT_EQ(AvatarBadgeLetter("ana"), "A");
  EXPECT_EQ(AvatarBadgeLetter("7up"), "7");
  EXPECT_EQ(AvatarBadgeLetter("\xC3\xA9mile"), "\xC3\xA9");  // a whole character, not one byte of it
  // The letter size has a floor of 18: 0.42 * 38 = 15.96 still gives 18, while 0.42 * 100 gives
  // 42.
  EXPECT_EQ(AvatarBadgeLetterSize(40.0f), 18);   // 16.8
  EXPECT_EQ(AvatarBadgeLetterSize(38.0f), 18);
  EXPECT_EQ(AvatarBadgeLetterSize(100.0f), 42);
  // The image is inset 3 px on each side: 38 - 6 = 32.
  ExpectRect(AvatarBadgeImageRect({10, 34, 38, 38}), 13, 37, 32, 32);
}

TEST(MenuWidgets, TextureCoverSource) {
  struct Row {
    const char* name;
    int tw, th;
    Rectangle dest;
    Rectangle source;
  };
  // The source crops the texture to the destination's aspect ratio, centred. A 200x100 texture
  // into a square takes the middle 100x100, starting at x 50.
  const std::vector<Row> rows = {
      {"wide into square", 200, 100, {0, 0, 50, 50}, {50, 0, 100, 100}},
      {"tall into square", 100, 200, {0, 0, 50, 50}, {0, 50, 100, 100}},
      {"same aspect", 64, 32, {5, 5, 128, 64}, {0, 0, 64, 32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto source = TextureCoverSource(row.tw, row.th, row.dest);
    ASSERT_TRUE(source);
    ExpectRect(*source, row.source.x, row.source.y, row.source.width, row.source.height);
  }
  // A texture or destination with zero or negative size gives no source.
  EXPECT_FALSE(TextureCoverSource(0, 10, {0, 0, 5, 5}));
  EXPECT_FALSE(TextureCoverSource(10, 10, {0, 0, 0, 5}));
  EXPECT_FALSE(TextureCoverSource(10, 10, {0, 0, 5, -1}));
}

// 10 px per character (UTF-8 aware), like a monospaced font; the size is ignored.
int MonoMeasure(const char* text, int) {
  int characters = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per
    // character.
    if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++characters;
  }
  return characters * 10;
}

TEST(MenuWidgets, FitTextToWidthCutsWholeCharacters) {
  struct Row {
    const char* name;
    std::string text;
    float maxWidth;
    std::string expected;
  };
  // The limit is truncated to an integer, so 60.9 still fits 60 px. At 69, "abcd..." would be 70,
  // so only three letters stay. "..." alone is returned even when it is wider than the limit. In
  // the multi-byte rows the cut keeps whole characters: five two-byte characters (50 px) do not
  // fit 40, so one stays.
  const std::vector<Row> rows = {
      {"fits", "abcdef", 60.0f, "abcdef"},
      {"fits after truncating the limit", "abcdef", 60.9f, "abcdef"},
      {"cut", "abcdefghij", 69.9f, "abc..."},  // limit 69: 3 letters and "..." are 60
      {"only the dots fit", "abcdef", 35.0f, "..."},
      {"not even the dots fit", "abcdef", 5.0f, "..."},
      {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 40.0f, "\xC3\xA9..."},
      {"four-byte characters", "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 55.0f,
       "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5..."},
      {"mixed", "a\xE2\x82\xAC" "bcd", 40.0f, "a..."},
      {"empty", "", 0.0f, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FitTextToWidth(row.text, 18, row.maxWidth, &MonoMeasure), row.expected);
  }
}

TEST(MenuWidgets, WheelAndSelection) {
  EXPECT_EQ(WheelDirection(0.0f), 0);
  EXPECT_EQ(WheelDirection(0.009f), 0);
  EXPECT_EQ(WheelDirection(-0.009f), 0);
  // Only |wheel| >= 0.01 counts, and the sign flips: a positive wheel is -1 (back) and a negative
  // one is +1.
  EXPECT_EQ(WheelDirection(0.01f), -1);
  EXPECT_EQ(WheelDirection(3.0f), -1);
  EXPECT_EQ(WheelDirection(-0.5f), 1);

  int32_t row = 0;
  // Stepping wraps both ways in seven rows. No rows or no direction leaves the row unchanged and
  // returns false.
  EXPECT_TRUE(SelectWithWheel(row, 7, -1));
  EXPECT_EQ(row, 6);
  EXPECT_TRUE(SelectWithWheel(row, 7, 1));
  EXPECT_EQ(row, 0);
  EXPECT_FALSE(SelectWithWheel(row, 0, 1));
  EXPECT_EQ(row, 0);
  EXPECT_FALSE(SelectWithWheel(row, 7, 0));
}

// The one stepping rule of every menu. Rows of 4 unless the row says otherwise.
TEST(MenuWidgets, StepMenuSelection) {
  using A = InputAction;
  // Builds one frame's input from pressed actions and a wheel value.
  const auto keys = [](std::initializer_list<A> pressed, float wheel = 0.0f) {
    test::Frame frame;
    for (const A action : pressed) frame.Press(action);
    frame.Wheel(wheel);
    return frame.input;
  };
  // By default a list steps vertically with the wheel. sideways adds Left and Right as steps, and
  // wheel = false ignores the wheel.
  const MenuStepping vertical;
  const MenuStepping buttons{.sideways = true};
  const MenuStepping noWheel{.wheel = false};
  struct Row {
    const char* name;
    int32_t from;
    FrameInput input;
    MenuStepping stepping;
    int32_t to;
    int32_t clicks;
    int32_t count = 4;
  };
  // Opposite steps cancel yet each still clicks. In a row of buttons Up and Left both mean back,
  // and pressed together they count as one step with one click. Any key, even one that cancels
  // out, keeps the wheel from moving in that frame. Selection 6 in four rows, stepped down, lands
  // on 3.
  const std::vector<Row> rows = {
      {"nothing", 2, keys({}), vertical, 2, 0},
      {"up", 2, keys({A::MenuUp}), vertical, 1, 1},
      {"down", 2, keys({A::MenuDown}), vertical, 3, 1},
      {"up from the first row wraps", 0, keys({A::MenuUp}), vertical, 3, 1},
      {"down from the last row wraps", 3, keys({A::MenuDown}), vertical, 0, 1},
      {"up and down in one frame cancel out, each clicking", 1, keys({A::MenuUp, A::MenuDown}), vertical, 1, 2},
      {"left and right do not step a list", 1, keys({A::MenuLeft, A::MenuRight}), vertical, 1, 0},
      {"left steps a row of buttons back", 1, keys({A::MenuLeft}), buttons, 0, 1},
      {"right steps it on", 1, keys({A::MenuRight}), buttons, 2, 1},
      {"left and right cancel out too", 1, keys({A::MenuLeft, A::MenuRight}), buttons, 1, 2},
      {"up and right cancel out", 1, keys({A::MenuUp, A::MenuRight}), buttons, 1, 2},
      {"up and left are one step back", 1, keys({A::MenuUp, A::MenuLeft}), buttons, 0, 1},
      {"two buttons: any step toggles", 0, keys({A::MenuRight}), buttons, 1, 1, 2},
      {"wheel up steps back", 0, keys({}, 1.0f), vertical, 3, 1},
      {"wheel down steps on", 0, keys({}, -0.5f), vertical, 1, 1},
      {"a wheel movement below 0.01 is none", 0, keys({}, 0.005f), vertical, 0, 0},
      {"a key wins over the wheel", 1, keys({A::MenuDown}, 1.0f), vertical, 2, 1},
      {"keys that cancel still keep the wheel out", 1, keys({A::MenuUp, A::MenuDown}, 1.0f), vertical, 1, 2},
      {"a screen without the wheel", 1, keys({}, 1.0f), noWheel, 1, 0},
      {"no rows: nothing moves", 0, keys({A::MenuDown}), vertical, 0, 0, 0},
      {"a selection out of range comes back into it", 6, keys({A::MenuDown}), vertical, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t selection = row.from;
    // Returns the number of clicks and moves the selection in place.
    EXPECT_EQ(StepMenuSelection(selection, row.count, row.input, row.stepping), row.clicks);
    EXPECT_EQ(selection, row.to);
  }
}

TEST(MenuWidgets, MenuNumbers) {
  // The whole text must be one finite number. Leading space is allowed but trailing characters are
  // not, so "2 " fails.
  EXPECT_EQ(ParseMenuFloat(" 2"), 2.0f);
  EXPECT_EQ(ParseMenuFloat("-0.25"), -0.25f);
  // Unreadable: no digits, trailing characters, not finite, out of range.
  for (const char* bad : {"", "x", "1.5x", "inf", "nan", "1e999", "2 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseMenuFloat(bad));
  }
  // The integer parser reads a leading number and ignores what follows. It accepts spaces and a
  // plus sign, and returns the fallback when there are no digits or the value is outside the int
  // range.
  EXPECT_EQ(ParseMenuIntOr("12abc", 5), 12);
  EXPECT_EQ(ParseMenuIntOr("  +7", 5), 7);
  EXPECT_EQ(ParseMenuIntOr("-2147483648", 5), -2147483648);
  EXPECT_EQ(ParseMenuIntOr("99999999999", 5), 5);  // fits a long, not an int
  EXPECT_EQ(ParseMenuIntOr("2147483648", 5), 5);
  EXPECT_EQ(ParseMenuIntOr("abc", 5), 5);
}

TEST(MenuWidgets, MiniArrowPointsPerLane) {
  // Seven points in units of the glyph size, with the tip first at 0.54 along the lane.
  const auto up = MiniArrowPoints(Direction::Up);
  const auto down = MiniArrowPoints(Direction::Down);
  const auto left = MiniArrowPoints(Direction::Left);
  const auto right = MiniArrowPoints(Direction::Right);
  // The tip points where the lane does.
  EXPECT_FLOAT_EQ(up[0].y, -0.54f);
  EXPECT_FLOAT_EQ(down[0].y, 0.54f);
  EXPECT_FLOAT_EQ(left[0].x, -0.54f);
  EXPECT_FLOAT_EQ(right[0].x, 0.54f);
  // Down keeps up's x values. Left swaps up's x and y, and right swaps down's.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_FLOAT_EQ(down[i].x, up[i].x);
    EXPECT_FLOAT_EQ(left[i].x, up[i].y);
    EXPECT_FLOAT_EQ(left[i].y, up[i].x);
    EXPECT_FLOAT_EQ(right[i].x, down[i].y);
    EXPECT_FLOAT_EQ(right[i].y, down[i].x);
  }
}

TEST(FrameInput, ActionsKeysAndTypedText) {
  FrameInput input = test::Frame().Press(InputAction::MenuSelect).Key(KEY_F3).Hold(KEY_LEFT_SHIFT);
  EXPECT_TRUE(input.Pressed(InputAction::MenuSelect));
  EXPECT_FALSE(input.Pressed(InputAction::MenuBack));
  // Out-of-range actions and key codes read as not pressed rather than failing.
  EXPECT_FALSE(input.Pressed(static_cast<InputAction>(99)));
  EXPECT_TRUE(input.KeyPressed(KEY_F3));
  EXPECT_TRUE(input.KeyDown(KEY_LEFT_SHIFT));
  EXPECT_FALSE(input.KeyPressed(-1));
  EXPECT_FALSE(input.KeyPressed(9999));

  // a, é, €, a musical note; controls, a surrogate and an out-of-range value are dropped.
  input.typed = {0x61, 0xE9, 0x20AC, 0x1F3B5, 0x08, 0x7F, 0xD800, 0x110000, -5};
  EXPECT_EQ(input.TypedText(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace clankrow
