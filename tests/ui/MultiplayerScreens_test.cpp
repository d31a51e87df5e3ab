// The Multiplayer menu and Network Join driven with hand-made FrameInput values: geometry at common
// screen sizes, keys, wheel and clicks on the menu (the port row's halves and keys), and the host
// field's typing filter and buttons.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/FrameInputs.h"
#include "ui/MultiplayerScreens.h"

namespace clankrow {
namespace {

using test::Frame;

// Compares each field with EXPECT_FLOAT_EQ, which allows a few ULPs of rounding, so float layouts
// still match whole-number expectations.
void ExpectRect(Rectangle actual, Rectangle expected) {
  EXPECT_FLOAT_EQ(actual.x, expected.x);
  EXPECT_FLOAT_EQ(actual.y, expected.y);
  EXPECT_FLOAT_EQ(actual.width, expected.width);
  EXPECT_FLOAT_EQ(actual.height, expected.height);
}

// The rows pin one rule set: the list is min(600, W − 88) wide (600 px gives 512), the setup panel
// starts 38 px right of the list and ends 64 px before the right edge, the note panel sits 24 px
// inside it, and the Join buttons start at W / 2 − 352 with Back 14 px after Connect's right edge.
TEST(MultiplayerLayout, GeometryAtCommonSizes) {
  struct Row {
    float w, h;
    float listWidth;
    Rectangle setupPanel, notePanel, connect, back;
  };
  const std::vector<Row> rows = {
      {1280, 720, 600, {702, 156, 514, 408}, {726, 452, 466, 86}, {288, 438, 188, 44}, {490, 438, 142, 44}},
      {1920, 1080, 600, {702, 156, 1154, 408}, {726, 452, 1106, 86}, {608, 438, 188, 44}, {810, 438, 142, 44}},
      // Narrower than 688 px the list gives up width first.
      {600, 800, 512, {614, 156, -78, 408}, {638, 452, -126, 86}, {-52, 438, 188, 44}, {150, 438, 142, 44}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << "x" << row.h);
    const MultiplayerLayout layout = LayoutMultiplayerMenu(row.w, row.h);
    EXPECT_FLOAT_EQ(layout.listWidth, row.listWidth);
    // Six rows with ids 0 to 5 on a 70 px pitch (58 px tall, 12 px gaps) from y 156; the three
    // heights in the table give the same rows, so only the width matters.
    ASSERT_EQ(layout.rows.size(), 6u);
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(layout.rows[static_cast<size_t>(i)].id, i);
      const float y = 156.0f + 70.0f * static_cast<float>(i);
      ExpectRect(layout.rows[static_cast<size_t>(i)].rect, {64, y, row.listWidth, 58});
    }
    ExpectRect(layout.setupPanel, row.setupPanel);
    ExpectRect(layout.notePanel, row.notePanel);
    // NetworkJoinHitboxes takes only the width, and both buttons stay at y 438 whatever the
    // height.
    const std::vector<UiRect> buttons = NetworkJoinHitboxes(row.w);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].id, static_cast<int32_t>(NetworkJoinButton::Connect));
    EXPECT_EQ(buttons[1].id, static_cast<int32_t>(NetworkJoinButton::Back));
    ExpectRect(buttons[0].rect, row.connect);
    ExpectRect(buttons[1].rect, row.back);
  }
}

TEST(MultiplayerLayout, RowLabels) {
  // The port passed in is printed into the fifth label; the other five labels are fixed.
  const auto labels = MultiplayerRowLabels(27015);
  const std::vector<std::string> expected = {"Online Match (Server)", "Local Multiplayer", "Host LAN Practice",
                                             "Join LAN Practice",     "LAN Port: 27015",   "Back"};
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.end()), expected);
}

// Each row starts from a selected index and one frame, then checks the index after it, the back
// flag, the port steps in order, the row to activate and the count of clicks. Moves wrap round all
// six rows, Up with Down in one frame cancel yet count two clicks, a positive wheel moves up, and
// a wheel of 0.005 is too small to count.
TEST(MultiplayerInput, KeysWheelAndClicks) {
  const MultiplayerLayout layout = LayoutMultiplayerMenu(1920, 1080);
  const Rectangle port = layout.rows[4].rect;  // (64, 436, 600, 58): centre x 364
  struct Row {
    const char* name;
    int32_t start;
    FrameInput input;
    int32_t row;
    bool back;
    std::vector<int32_t> steps;
    std::optional<int32_t> activate;
    int32_t clicks;
  };
  // Clicks select and activate only inside a row's 58 px: y 156 + 70 × 5 + 57 is the last line of
  // Back, while y 219 falls in the gap under row 0 and changes nothing. On the port row a click
  // steps the port instead of activating, by −5 left of the centre x and by +5 from the centre on.
  const std::vector<Row> rows = {
      {"nothing", 2, Frame(), 2, false, {}, std::nullopt, 0},
      {"down wraps", 5, Frame().Press(InputAction::MenuDown), 0, false, {}, std::nullopt, 1},
      {"up wraps", 0, Frame().Press(InputAction::MenuUp), 5, false, {}, std::nullopt, 1},
      {"up and down cancel out", 3, Frame().Press(InputAction::MenuUp).Press(InputAction::MenuDown), 3, false, {},
       std::nullopt, 2},
      {"wheel up", 0, Frame().Wheel(1.0f), 5, false, {}, std::nullopt, 1},
      {"wheel down", 5, Frame().Wheel(-0.5f), 0, false, {}, std::nullopt, 1},
      {"wheel too small", 1, Frame().Wheel(0.005f), 1, false, {}, std::nullopt, 0},
      {"click selects and activates", 0, Frame().Click(100, 156 + 70 * 2 + 10), 2, false, {}, 2, 1},
      {"click on Back", 0, Frame().Click(600, 156 + 70 * 5 + 57), 5, false, {}, 5, 1},
      {"click in the gap between rows", 1, Frame().Click(100, 156 + 58 + 5), 1, false, {}, std::nullopt, 0},
      {"click left half of the port row", 0, Frame().Click(port.x + port.width * 0.5f - 1, port.y + 5), 4, false, {-5},
       std::nullopt, 1},
      {"click right half of the port row", 0, Frame().Click(port.x + port.width * 0.5f, port.y + 5), 4, false, {5},
       std::nullopt, 1},
      {"right on the port row", 4, Frame().Press(InputAction::MenuRight), 4, false, {5}, std::nullopt, 1},
      {"left on the port row", 4, Frame().Press(InputAction::MenuLeft), 4, false, {-5}, std::nullopt, 1},
      {"right wins over left", 4, Frame().Press(InputAction::MenuLeft).Press(InputAction::MenuRight), 4, false, {5},
       std::nullopt, 1},
      {"left and right elsewhere do nothing", 1, Frame().Press(InputAction::MenuLeft).Press(InputAction::MenuRight), 1,
       false, {}, std::nullopt, 0},
      {"down onto the port row, then right", 3, Frame().Press(InputAction::MenuDown).Press(InputAction::MenuRight), 4,
       false, {5}, std::nullopt, 2},
      {"click on the port row and right", 0, Frame().Click(port.x + 10, port.y + 5).Press(InputAction::MenuRight), 4,
       false, {-5, 5}, std::nullopt, 2},
      {"select activates the row", 3, Frame().Press(InputAction::MenuSelect), 3, false, {}, 3, 1},
      {"select on the port row activates nothing but clicks", 4, Frame().Press(InputAction::MenuSelect), 4, false, {},
       4, 1},
      {"back", 2, Frame().Press(InputAction::MenuBack), 2, true, {}, std::nullopt, 1},
      {"back skips up and down", 2, Frame().Press(InputAction::MenuBack).Press(InputAction::MenuDown), 2, true, {},
       std::nullopt, 1},
      {"back still reads the rest of the frame", 2,
       Frame().Press(InputAction::MenuBack).Press(InputAction::MenuSelect), 2, true, {}, 2, 2},
  };
  // Left, Right and MenuSelect are read after the up/down move, so "down onto the port row, then
  // right" steps on row 4; a port-row click's step comes before the key's, giving {−5, 5}. With
  // both Left and Right pressed only Right steps, and neither does anything off the port row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t selected = row.start;
    // selected is changed in place and the returned action reports the rest; MenuBack keeps the
    // index and ignores up and down but still lets MenuSelect activate, and MenuSelect reports the
    // port row's id 4 like any other row's.
    const MultiplayerAction action = HandleMultiplayerInput(selected, row.input, layout);
    EXPECT_EQ(selected, row.row);
    EXPECT_EQ(action.back, row.back);
    EXPECT_EQ(action.portSteps, row.steps);
    EXPECT_EQ(action.activate, row.activate);
    EXPECT_EQ(action.clicks, row.clicks);
  }
}

// The stepped port is clamped into 1024 to 65535 after the step is added: 65533 + 5 = 65538 gives
// 65535, 0 + 5 = 5 gives 1024, and a step of 0 still pulls 70000 down.
TEST(MultiplayerInput, PortStepsStayInRange) {
  struct Row {
    int32_t port, step, expected;
  };
  for (const Row& row : std::vector<Row>{{27015, 5, 27020},
                                         {27015, -5, 27010},
                                         {65535, 5, 65535},
                                         {65533, 5, 65535},
                                         {1026, -5, 1024},
                                         {1024, -5, 1024},
                                         {1024, 0, 1024},
                                         // A port outside the range (never written by the loader) is pulled in.
                                         {70000, 0, 65535},
                                         {0, 5, 1024}}) {
    SCOPED_TRACE(testing::Message() << row.port << " " << row.step);
    EXPECT_EQ(SteppedLanPort(row.port, row.step), row.expected);
  }
}

// Builds a frame whose only input is the typed characters.
Frame Typed(std::u32string_view text) { return Frame().Type(text); }

// Letters, digits, '.', '-' and '/' are kept; space, colon, '_', '@', '!' and the accented letter
// are dropped, and whatever is kept is appended to the existing host.
TEST(NetworkJoinInput, TypingKeepsOnlyHostCharacters) {
  struct Row {
    const char* name;
    std::string before;
    FrameInput input;
    std::string after;
  };
  // Typed text is applied before the backspace in the same frame, so "x" plus "ab" becomes "xab"
  // and then "xa"; backspace on an empty host leaves it empty.
  const FrameInput typedThenBackspace = Typed(U"ab").Key(KEY_BACKSPACE);
  const std::vector<Row> rows = {
      {"dotted IPv4", "", Typed(U"192.168.0.10"), "192.168.0.10"},
      {"host name of letters, digits, dots and hyphens", "", Typed(U"Game-PC2.lan"), "Game-PC2.lan"},
      {"slash kept", "", Typed(U"a/b"), "a/b"},
      {"space and colon dropped", "", Typed(U"host :27015"), "host27015"},
      {"other characters dropped", "", Typed(U"h\u00e9_st@!"), "hst"},
      {"appended to what is there", "127.0.0.1", Typed(U"5"), "127.0.0.15"},
      {"backspace removes the last", "10.0.0.1", Frame().Key(KEY_BACKSPACE), "10.0.0."},
      {"backspace on empty", "", Frame().Key(KEY_BACKSPACE), ""},
      {"typed first, then backspace", "x", typedThenBackspace, "xa"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string host = row.before;
    // No row clicks or presses a menu key, so editing the host must always answer None.
    EXPECT_EQ(HandleNetworkJoinInput(host, row.input, NetworkJoinHitboxes(1920)), NetworkJoinAction::None);
    EXPECT_EQ(host, row.after);
  }
}

// Runs at two widths to show that the hitboxes follow the screen width; in every row the host "h"
// stays as it was, so buttons and keys never edit it.
TEST(NetworkJoinInput, ButtonsAndKeys) {
  for (const float width : {1280.0f, 1920.0f}) {
    const std::vector<UiRect> buttons = NetworkJoinHitboxes(width);
    const Rectangle connect = buttons[0].rect;
    const Rectangle back = buttons[1].rect;
    struct Row {
      const char* name;
      FrameInput input;
      NetworkJoinAction action;
    };
    // Hits reach the buttons' last pixels (Back at width − 1 and y + 43 of its 44 px), while
    // Connect's x + 200 lands in the 14 px gap after its 188 px. MenuSelect means Connect,
    // MenuBack means Back and wins when both are pressed, and a button held down without a click
    // does nothing.
    const std::vector<Row> rows = {
        {"nothing", Frame(width, 720), NetworkJoinAction::None},
        {"click Connect", Frame(width, 720).Click(connect.x + 1, connect.y + 1), NetworkJoinAction::Connect},
        {"click Back", Frame(width, 720).Click(back.x + back.width - 1, back.y + 43), NetworkJoinAction::Back},
        {"click between the buttons", Frame(width, 720).Click(connect.x + 200, connect.y + 5), NetworkJoinAction::None},
        {"MenuSelect", Frame(width, 720).Press(InputAction::MenuSelect), NetworkJoinAction::Connect},
        {"MenuBack", Frame(width, 720).Press(InputAction::MenuBack), NetworkJoinAction::Back},
        {"Back wins over Connect", Frame(width, 720).Press(InputAction::MenuBack).Press(InputAction::MenuSelect),
         NetworkJoinAction::Back},
        {"a held mouse is no click", Frame(width, 720).Down(connect.x + 5, connect.y + 5), NetworkJoinAction::None},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << width << " " << row.name);
      std::string host = "h";
      EXPECT_EQ(HandleNetworkJoinInput(host, row.input, buttons), row.action);
      EXPECT_EQ(host, "h");
    }
  }
}

}  // namespace
}  // namespace clankrow
