// The pause menu and the quit-match confirmation without a window: their rectangles at a wide and a
// narrow screen and their input steps frame by frame.
#include <gtest/gtest.h>

#include <vector>

#include "support/FrameInputs.h"
#include "ui/PauseScreens.h"

namespace clankrow {
namespace {

using test::Frame;

void ExpectRect(Rectangle actual, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(actual.x, x);
  EXPECT_FLOAT_EQ(actual.y, y);
  EXPECT_FLOAT_EQ(actual.width, w);
  EXPECT_FLOAT_EQ(actual.height, h);
}

// The centre of a hitbox, where the clicks below land so they clear its edges.
Vector2 Centre(const UiRect& r) { return {r.rect.x + r.rect.width / 2.0f, r.rect.y + r.rect.height / 2.0f}; }

// Both panels are centred: (1920 − 440) / 2 = 740 and (1080 − 310) / 2 = 385. The pause rows sit
// 26 px in from the panel's sides and 92 px below its top, 38 px tall on a 48 px pitch.
TEST(PauseScreens, Rectangles) {
  ExpectRect(PausePanelRect(1920.0f, 1080.0f), 740.0f, 385.0f, 440.0f, 310.0f);
  const std::vector<UiRect> rows = PauseHitboxes(1920.0f, 1080.0f);
  ASSERT_EQ(rows.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, i);
    ExpectRect(rows[i].rect, 766.0f, 477.0f + 48.0f * static_cast<float>(i), 388.0f, 38.0f);
  }
  // Narrower than 520 px: the panel is W - 80 wide and its rows W - 132.
  const std::vector<UiRect> narrow = PauseHitboxes(500.0f, 700.0f);
  // Still centred at the narrow size: x 40 and y (700 − 310) / 2 = 195.
  ExpectRect(PausePanelRect(500.0f, 700.0f), 40.0f, 195.0f, 420.0f, 310.0f);
  EXPECT_FLOAT_EQ(narrow[0].rect.width, 368.0f);

  ExpectRect(QuitConfirmPanelRect(1920.0f, 1080.0f), 700.0f, 425.0f, 520.0f, 230.0f);
  const std::vector<UiRect> buttons = QuitConfirmHitboxes(1920.0f, 1080.0f);
  ASSERT_EQ(buttons.size(), 2u);
  // The two buttons split the panel's inner width of 520 − 52: 227 px each plus a 14 px gap, at y
  // 425 + 154.
  ExpectRect(buttons[0].rect, 726.0f, 579.0f, 227.0f, 42.0f);
  ExpectRect(buttons[1].rect, 967.0f, 579.0f, 227.0f, 42.0f);
  EXPECT_EQ(buttons[1].id, static_cast<int32_t>(QuitConfirmButton::KeepPlaying));
}

// Each row starts from a selected index and one frame, then checks the index, the activate flag
// and the count of clicks. MenuBack moves to row 0 and activates it without a click; MenuLeft
// moves up like MenuUp, moves wrap over the four rows, and a positive wheel moves up.
TEST(PauseScreens, PauseInputFrameByFrame) {
  const std::vector<UiRect> rows = PauseHitboxes(1920.0f, 1080.0f);
  const Vector2 between{Centre(rows[1]).x, rows[1].rect.y + rows[1].rect.height + 5.0f};  // in the 10 px gap
  struct Row {
    const char* name;
    int32_t before;
    Frame frame;
    int32_t after;
    bool activate;
    int32_t clicks;
  };
  // Activating by MenuSelect or by a click counts no click; only moves do. A click on a row
  // selects and activates it and one in the gap does nothing, while a key read after a click moves
  // on from the clicked row and leaves activate set.
  const Row rows_[] = {
      {"nothing", 2, Frame(), 2, false, 0},
      {"MenuBack resumes", 3, Frame().Press(InputAction::MenuBack), 0, true, 0},
      {"MenuUp wraps", 0, Frame().Press(InputAction::MenuUp), 3, false, 1},
      {"MenuLeft steps up", 2, Frame().Press(InputAction::MenuLeft), 1, false, 1},
      {"MenuDown wraps", 3, Frame().Press(InputAction::MenuDown), 0, false, 1},
      {"wheel up", 1, Frame().Wheel(1.0f), 0, false, 1},
      {"MenuSelect", 2, Frame().Press(InputAction::MenuSelect), 2, true, 0},
      {"click on Song Select", 0, Frame().Click(Centre(rows[2]).x, Centre(rows[2]).y), 2, true, 0},
      {"click between two rows", 0, Frame().Click(between.x, between.y), 0, false, 0},
      {"click and a key: the key's row", 0,
       Frame().Click(Centre(rows[1]).x, Centre(rows[1]).y).Press(InputAction::MenuDown), 2, true, 1},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    int32_t selected = row.before;
    const PauseInput result = HandlePauseInput(selected, row.frame, rows);
    EXPECT_EQ(selected, row.after);
    EXPECT_EQ(result.activate, row.activate);
    EXPECT_EQ(result.clicks, row.clicks);
  }
}

// Here the selection only toggles between the two buttons, from MenuRight, MenuUp or a wheel of
// −2. MenuBack cancels without activating, even over a click on a button; MenuSelect activates,
// and a click on Keep Playing both selects and activates it.
TEST(PauseScreens, QuitConfirmInputFrameByFrame) {
  const std::vector<UiRect> buttons = QuitConfirmHitboxes(1920.0f, 1080.0f);
  struct Row {
    const char* name;
    int32_t before;
    Frame frame;
    int32_t after;
    bool cancel;
    bool activate;
  };
  const Row rows[] = {
      {"nothing", 0, Frame(), 0, false, false},
      {"MenuBack cancels", 1, Frame().Press(InputAction::MenuBack), 1, true, false},
      {"MenuBack wins over a click", 0,
       Frame().Click(Centre(buttons[0]).x, Centre(buttons[0]).y).Press(InputAction::MenuBack), 0, true, false},
      {"MenuRight toggles", 0, Frame().Press(InputAction::MenuRight), 1, false, false},
      {"MenuUp toggles back", 1, Frame().Press(InputAction::MenuUp), 0, false, false},
      {"wheel", 0, Frame().Wheel(-2.0f), 1, false, false},
      {"MenuSelect", 1, Frame().Press(InputAction::MenuSelect), 1, false, true},
      {"click on Keep Playing", 0, Frame().Click(Centre(buttons[1]).x, Centre(buttons[1]).y), 1, false, true},
      {"click elsewhere", 0, Frame().Click(5.0f, 5.0f), 0, false, false},
  };
  // selected is changed in place; a click outside both buttons leaves it and both flags alone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t selected = row.before;
    const QuitConfirmInput result = HandleQuitConfirmInput(selected, row.frame, buttons);
    EXPECT_EQ(selected, row.after);
    EXPECT_EQ(result.cancel, row.cancel);
    EXPECT_EQ(result.activate, row.activate);
  }
}

}  // namespace
}  // namespace clankrow
