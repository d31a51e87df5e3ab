// The Online Lobby screen without a window: button geometry at wide and narrow windows, what one
// frame of keys and clicks asks for (the screen's cases as one scenario table), the ready column
// and how the buttons look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FrameInputs.h"
#include "ui/OnlineLobbyScreen.h"

namespace clankrow {
namespace {

using test::Frame;

// Button widths fit min(220, (W − 214) / 4): 1093 gives 879 / 4 = 219.75 and 800 gives 146.5,
// while from 1094 up the cap holds. Buttons start at x 92, stand 10 px apart at y 456, are 54 px
// tall, and have ids 0 to 3 in order.
TEST(OnlineLobbyScreen, ButtonGeometry) {
  struct Row {
    float screenWidth;
    float buttonWidth;
  };
  const Row rows[] = {{1920.0f, 220.0f}, {1168.0f, 220.0f}, {1167.0f, 220.0f}, {1093.0f, 219.75f}, {800.0f, 146.5f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.screenWidth);
    EXPECT_FLOAT_EQ(OnlineLobbyButtonWidth(row.screenWidth), row.buttonWidth);
    const std::vector<UiRect> buttons = OnlineLobbyButtons(row.screenWidth);
    ASSERT_EQ(buttons.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(buttons[static_cast<size_t>(i)].id, i);
      EXPECT_FLOAT_EQ(buttons[static_cast<size_t>(i)].rect.x, 92.0f + static_cast<float>(i) * (row.buttonWidth + 10.0f));
      EXPECT_FLOAT_EQ(buttons[static_cast<size_t>(i)].rect.y, 456.0f);
      EXPECT_FLOAT_EQ(buttons[static_cast<size_t>(i)].rect.width, row.buttonWidth);
      EXPECT_FLOAT_EQ(buttons[static_cast<size_t>(i)].rect.height, 54.0f);
    }
  }
}

// Centres of the four buttons at 1920 (and at 800 for the last rows).
constexpr float kChartX = 92.0f + 110.0f;
// Ready's centre; 322 is 92 + 220 + 10.
constexpr float kReadyX = 322.0f + 110.0f;
constexpr float kStartX = 552.0f + 110.0f;
constexpr float kLeaveX = 782.0f + 110.0f;
// Half way down the 54 px buttons, which span y 456 to 510; y 512 in a later row lies just below
// them.
constexpr float kButtonY = 480.0f;

// The views are built positionally. Enter picks a chart for a host without one, otherwise toggles
// ready until both players are ready, and then starts; a guest's Enter always toggles ready. Left
// and Right toggle ready, but Enter wins over them.
TEST(OnlineLobbyScreen, WhatAFrameAsksFor) {
  const OnlineLobbyView hostNoChart{true, false, false, false};
  const OnlineLobbyView hostWithChart{true, false, false, true};
  const OnlineLobbyView hostOwnReady{true, true, false, true};
  const OnlineLobbyView hostBothReady{true, true, true, true};
  const OnlineLobbyView guest{false, false, true, true};
  struct Row {
    const char* name;
    OnlineLobbyView view;
    Frame frame;
    OnlineLobbyCommand command;
  };
  // Clicks go by button index, not by role: index 0 gives PickChart to a host and ViewChart to a
  // guest, and index 2 gives Start even to a guest. A click that misses every button, such as x
  // 317 in the gap after the first one, answers None even with Enter in the same frame, while
  // MenuBack leaves whatever else the frame holds.
  const Row rows[] = {
      {"nothing", hostNoChart, Frame(), OnlineLobbyCommand::None},
      {"Enter, host without a chart: pick one", hostNoChart, Frame().Press(InputAction::MenuSelect),
       OnlineLobbyCommand::PickChart},
      {"Enter, host with a chart: ready", hostWithChart, Frame().Press(InputAction::MenuSelect),
       OnlineLobbyCommand::ToggleReady},
      {"Enter, host ready alone: unready", hostOwnReady, Frame().Press(InputAction::MenuSelect),
       OnlineLobbyCommand::ToggleReady},
      {"Enter, host with both ready: start", hostBothReady, Frame().Press(InputAction::MenuSelect),
       OnlineLobbyCommand::Start},
      {"Enter, guest: always ready", guest, Frame().Press(InputAction::MenuSelect), OnlineLobbyCommand::ToggleReady},
      {"Left, host", hostNoChart, Frame().Press(InputAction::MenuLeft), OnlineLobbyCommand::ToggleReady},
      {"Right, guest", guest, Frame().Press(InputAction::MenuRight), OnlineLobbyCommand::ToggleReady},
      {"Left with Enter: Enter wins", hostBothReady,
       Frame().Press(InputAction::MenuLeft).Press(InputAction::MenuSelect), OnlineLobbyCommand::Start},
      {"Back leaves", guest, Frame().Press(InputAction::MenuBack), OnlineLobbyCommand::Leave},
      {"Back with a click elsewhere leaves", hostNoChart, Frame().Press(InputAction::MenuBack).Click(5, 5),
       OnlineLobbyCommand::Leave},
      {"click on Leave", guest, Frame().Click(kLeaveX, kButtonY), OnlineLobbyCommand::Leave},
      {"click on Pick Chart, host", hostWithChart, Frame().Click(kChartX, kButtonY), OnlineLobbyCommand::PickChart},
      {"click on View Chart, guest", guest, Frame().Click(kChartX, kButtonY), OnlineLobbyCommand::ViewChart},
      {"click on Ready", guest, Frame().Click(kReadyX, kButtonY), OnlineLobbyCommand::ToggleReady},
      {"click on Start, guest (the host rule answers)", guest, Frame().Click(kStartX, kButtonY),
       OnlineLobbyCommand::Start},
      {"click outside the buttons", hostBothReady, Frame().Click(1500, kButtonY), OnlineLobbyCommand::None},
      {"click outside with Enter: still nothing", hostBothReady,
       Frame().Click(1500, kButtonY).Press(InputAction::MenuSelect), OnlineLobbyCommand::None},
      {"click between two buttons", guest, Frame().Click(317, kButtonY), OnlineLobbyCommand::None},
      {"click below the buttons", guest, Frame().Click(kChartX, 512), OnlineLobbyCommand::None},
      {"800 wide: the fourth button is Leave", guest, Frame(800.0f, 600.0f).Click(92.0f + 3 * 156.5f + 70.0f, kButtonY),
       OnlineLobbyCommand::Leave},
      {"800 wide: past the fourth button", guest, Frame(800.0f, 600.0f).Click(92.0f + 4 * 156.5f, kButtonY),
       OnlineLobbyCommand::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No hitboxes are passed in, so the 800-wide rows, whose clicks land at 92 + 3 × 156.5 + 70
    // inside Leave and at 718, past its right edge at 708, work only because the handler lays the
    // buttons out from the frame's own size.
    EXPECT_EQ(HandleOnlineLobbyInput(row.view, row.frame), row.command);
  }
}

TEST(OnlineLobbyScreen, ReadyColumnAndButtonLooks) {
  // Own slot 1: its row shows the own flag; slot 2's row the other player's.
  EXPECT_TRUE(LobbySlotReady(1, 1, true, false));
  EXPECT_FALSE(LobbySlotReady(2, 1, true, false));
  EXPECT_TRUE(LobbySlotReady(2, 2, true, false));
  EXPECT_TRUE(LobbySlotReady(1, 2, false, true));
  // No slot yet: both rows show the other flag.
  EXPECT_TRUE(LobbySlotReady(1, 0, false, true));
  EXPECT_TRUE(LobbySlotReady(2, 0, false, true));

  // The four flags come in the same order as the views above; with all four set, a host sees
  // Unready on the ready button and an enabled Start.
  const std::vector<LobbyButtonLook> host = OnlineLobbyButtonLooks(true, true, true, true);
  ASSERT_EQ(host.size(), 4u);
  EXPECT_EQ(host[0].label, "Pick Chart");
  EXPECT_EQ(host[1].label, "Unready");
  EXPECT_EQ(host[2].label, "Start");
  EXPECT_TRUE(host[2].enabled);
  EXPECT_EQ(host[3].label, "Leave");
  // A guest sees View Chart, and a disabled Waiting in place of Start.
  const std::vector<LobbyButtonLook> guest = OnlineLobbyButtonLooks(false, false, true, false);
  EXPECT_EQ(guest[0].label, "View Chart");
  EXPECT_EQ(guest[1].label, "Ready");
  EXPECT_FALSE(guest[1].enabled);  // no chart yet
  EXPECT_EQ(guest[2].label, "Waiting");
  EXPECT_FALSE(guest[2].enabled);
  // Start stays disabled if either the third or the fourth flag is false, here with the other
  // flags set.
  EXPECT_FALSE(OnlineLobbyButtonLooks(true, true, false, true)[2].enabled);
  EXPECT_FALSE(OnlineLobbyButtonLooks(true, true, true, false)[2].enabled);
}

}  // namespace
}  // namespace clankrow
