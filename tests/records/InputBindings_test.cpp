/*
 * Checks the input action table, the per-action key bindings kept in AppSettings, and how Pressed
 * and Down combine the keyboard with the first gamepad under each controller layout. A
 * FakeInputDevices object stands in for the devices: tests press and release keys and buttons,
 * then call NextFrame to end a frame. Pressed is expected to be true only in the frame a key or
 * button goes down, while Down stays true for as long as it is held. KeyDisplayName turns key
 * codes into the labels the settings screen shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "records/InputBindings.h"
#include "support/FakeInputDevices.h"

namespace clankrow {
namespace {

using test::FakeInputDevices;

// raylib's gamepad button numbers, as the layouts below name them.
constexpr int kPadUp = 1, kPadRight = 2, kPadDown = 3, kPadLeft = 4;
constexpr int kFaceUp = 5, kFaceRight = 6, kFaceDown = 7, kFaceLeft = 8;
constexpr int kLeftTrigger1 = 9, kLeftTrigger2 = 10, kRightTrigger1 = 11, kRightTrigger2 = 12;
// Button 14 has no constant because no layout gives it an action; GamepadButtonsPerLayout expects
// it to trigger nothing.
constexpr int kMiddleLeft = 13, kMiddleRight = 15;

// Casts without any range check, so tests can hand the bindings action values that lie outside the
// table.
InputAction ActionAt(int value) { return static_cast<InputAction>(value); }

// The table must list the actions in enum order, so an action's numeric value is also its row
// index.
TEST(InputBindings, ActionTableRowsInOrder) {
  struct Row {
    InputAction action;
    const char* configName;
    const char* label;
    const char* defaultKeyName;
  };
  // The 31 rows span values 0 to 30; ActionValuesOutsideTheTable uses 31 as the first value past
  // the end.
  const std::vector<Row> rows = {
      {InputAction::MenuUp, "menu_up", "Menu Up", "Up"},
      {InputAction::MenuDown, "menu_down", "Menu Down", "Down"},
      {InputAction::MenuLeft, "menu_left", "Menu Left", "Left"},
      {InputAction::MenuRight, "menu_right", "Menu Right", "Right"},
      {InputAction::MenuSelect, "menu_select", "Menu Select", "Enter"},
      {InputAction::MenuBack, "menu_back", "Menu Back", "Escape"},
      {InputAction::P1DanceLeft, "p1_dance_left", "P1 Dance Left", "Left"},
      {InputAction::P1DanceDown, "p1_dance_down", "P1 Dance Down", "Down"},
      {InputAction::P1DanceUp, "p1_dance_up", "P1 Dance Up", "Up"},
      {InputAction::P1DanceRight, "p1_dance_right", "P1 Dance Right", "Right"},
      {InputAction::P1AttackLeft, "p1_attack_left", "P1 Attack Left", "A"},
      {InputAction::P1AttackDown, "p1_attack_down", "P1 Attack Down", "S"},
      {InputAction::P1AttackUp, "p1_attack_up", "P1 Attack Up", "W"},
      {InputAction::P1AttackRight, "p1_attack_right", "P1 Attack Right", "D"},
      {InputAction::P1DefenseLeft, "p1_defense_left", "P1 Defense Left", "Left"},
      {InputAction::P1DefenseDown, "p1_defense_down", "P1 Defense Down", "Down"},
      {InputAction::P1DefenseUp, "p1_defense_up", "P1 Defense Up", "Up"},
      {InputAction::P1DefenseRight, "p1_defense_right", "P1 Defense Right", "Right"},
      {InputAction::P1Burst, "p1_burst", "P1 Burst", "Space"},
      {InputAction::P2AttackLeft, "p2_attack_left", "P2 Attack Left", "J"},
      {InputAction::P2AttackDown, "p2_attack_down", "P2 Attack Down", "K"},
      {InputAction::P2AttackUp, "p2_attack_up", "P2 Attack Up", "I"},
      {InputAction::P2AttackRight, "p2_attack_right", "P2 Attack Right", "L"},
      {InputAction::P2DefenseLeft, "p2_defense_left", "P2 Defense Left", "Numpad 4"},
      {InputAction::P2DefenseDown, "p2_defense_down", "P2 Defense Down", "Numpad 2"},
      {InputAction::P2DefenseUp, "p2_defense_up", "P2 Defense Up", "Numpad 8"},
      {InputAction::P2DefenseRight, "p2_defense_right", "P2 Defense Right", "Numpad 6"},
      {InputAction::P2Burst, "p2_burst", "P2 Burst", "Right Shift"},
      {InputAction::Restart, "restart", "Restart Song", "R"},
      {InputAction::ReplaySelected, "replay_selected", "Replay Selected Song", "P"},
      {InputAction::SkipIntro, "skip_intro", "Skip Intro", "Tab"},
  };
  // Asserting rather than expecting stops the loop before it indexes past the end of a shorter
  // table.
  ASSERT_EQ(InputActions().size(), rows.size());
  // A default-constructed AppSettings holds the default bindings checked in the last column.
  const AppSettings settings;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].configName);
    const InputActionInfo& info = InputActions()[i];
    EXPECT_EQ(info.action, rows[i].action);
    EXPECT_EQ(static_cast<size_t>(info.action), i);
    EXPECT_STREQ(info.configName, rows[i].configName);
    EXPECT_STREQ(info.label, rows[i].label);
    // Comparing addresses proves InputInfo returns a reference into this same table rather than a
    // separate row.
    EXPECT_EQ(&InputInfo(rows[i].action), &info);
    // Several actions share a default key, such as Left for MenuLeft, P1DanceLeft and
    // P1DefenseLeft, so a single press can fire all of them.
    EXPECT_EQ(KeyDisplayName(settings.Key(rows[i].action)), rows[i].defaultKeyName);
  }
}

// An out-of-range action gets the first row's info, and its binding cannot be set or read. Key 0
// and key 32 are held so that neither the 0 that Key returns nor the key passed to SetKey counts
// as a press. The pad-up button, which MenuUp uses under the layouts below, is held so the
// borrowed MenuUp row does not lend its gamepad buttons either.
TEST(InputBindings, ActionValuesOutsideTheTable) {
  for (int value : {-1, 31, 1000}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(InputInfo(ActionAt(value)).action, InputAction::MenuUp);

    FakeInputDevices input;
    input.PressKey(0);
    input.PressKey(32);
    input.PressButton(kPadUp);
    AppSettings settings;
    const auto keysBefore = settings.keys;
    settings.SetKey(ActionAt(value), 32);
    EXPECT_EQ(settings.keys, keysBefore);
    EXPECT_EQ(settings.Key(ActionAt(value)), 0);
    EXPECT_FALSE(settings.Pressed(ActionAt(value)));
    EXPECT_FALSE(settings.Down(ActionAt(value)));
  }
}

// SetKey stores 0 and negative codes as given. ResetKeybinds restores only the key table and
// leaves other settings, such as noteSpeed, untouched.
TEST(InputBindings, SetKeyAndReset) {
  AppSettings settings;
  settings.SetKey(InputAction::P2Burst, 0);
  settings.SetKey(InputAction::MenuBack, -7);
  EXPECT_EQ(settings.Key(InputAction::P2Burst), 0);
  EXPECT_EQ(settings.Key(InputAction::MenuBack), -7);
  settings.noteSpeed = 2.0f;
  settings.ResetKeybinds();
  EXPECT_EQ(settings.keys, AppSettings{}.keys);
  EXPECT_EQ(settings.noteSpeed, 2.0f);
}

// No device callbacks are installed here, so every action reads as neither pressed nor held.
TEST(InputBindings, NothingIsPressedUntilDevicesAreInstalled) {
  ASSERT_EQ(InstalledInputDevices().isKeyPressed, nullptr);
  const AppSettings settings;
  for (const InputActionInfo& info : InputActions()) {
    EXPECT_FALSE(settings.Pressed(info.action));
    EXPECT_FALSE(settings.Down(info.action));
  }
}

// Pressed is true only in the frame the key goes down: after NextFrame it turns false while Down
// stays true until the key is released.
TEST(InputBindings, KeyPressedInOneFrameAndHeldAfter) {
  FakeInputDevices input;
  AppSettings settings;
  input.PressKey(32);  // Space
  EXPECT_TRUE(settings.Pressed(InputAction::P1Burst));
  EXPECT_TRUE(settings.Down(InputAction::P1Burst));
  EXPECT_FALSE(settings.Pressed(InputAction::P2Burst));
  input.NextFrame();
  EXPECT_FALSE(settings.Pressed(InputAction::P1Burst));
  EXPECT_TRUE(settings.Down(InputAction::P1Burst));
  input.ReleaseKey(32);
  EXPECT_FALSE(settings.Down(InputAction::P1Burst));

  // One arrow key serves the menu, the dance lane and the defense lane at once.
  input.PressKey(263);
  EXPECT_TRUE(settings.Pressed(InputAction::MenuLeft));
  EXPECT_TRUE(settings.Pressed(InputAction::P1DanceLeft));
  EXPECT_TRUE(settings.Pressed(InputAction::P1DefenseLeft));
  EXPECT_FALSE(settings.Pressed(InputAction::P1AttackLeft));

  // A rebound action follows its new key only.
  settings.SetKey(InputAction::Restart, 70);
  input.PressKey(82);
  EXPECT_FALSE(settings.Pressed(InputAction::Restart));
  input.PressKey(70);
  EXPECT_TRUE(settings.Pressed(InputAction::Restart));
}

// Unbinding a key sets its code to 0, and key 0 is never read for that action. Both right triggers
// still drive P1Burst, each with the same pressed-then-held pattern.
TEST(InputBindings, UnboundKeyLeavesTheGamepadWorking) {
  FakeInputDevices input;
  AppSettings settings;
  settings.SetKey(InputAction::P1Burst, 0);
  input.PressKey(0);  // an unbound action never reads key 0
  EXPECT_FALSE(settings.Pressed(InputAction::P1Burst));
  for (int button : {kRightTrigger1, kRightTrigger2}) {
    SCOPED_TRACE(button);
    input.PressButton(button);
    EXPECT_TRUE(settings.Pressed(InputAction::P1Burst));
    EXPECT_TRUE(settings.Down(InputAction::P1Burst));
    input.NextFrame();
    EXPECT_FALSE(settings.Pressed(InputAction::P1Burst));
    EXPECT_TRUE(settings.Down(InputAction::P1Burst));
    input.ReleaseButton(button);
    EXPECT_FALSE(settings.Down(InputAction::P1Burst));
  }
}

// With the Off layout, holding every button from 1 to 15 triggers nothing, while the keyboard
// still works: key 65, the default for P1AttackLeft, fires it.
TEST(InputBindings, LayoutOffIgnoresTheGamepad) {
  FakeInputDevices input;
  AppSettings settings;
  settings.controllerLayout = ControllerLayout::Off;
  settings.SetKey(InputAction::P1Burst, 0);
  for (int button = 1; button <= 15; ++button) input.PressButton(button);
  for (const InputActionInfo& info : InputActions()) {
    SCOPED_TRACE(info.configName);
    EXPECT_FALSE(settings.Pressed(info.action));
    EXPECT_FALSE(settings.Down(info.action));
  }
  input.PressKey(65);
  EXPECT_TRUE(settings.Pressed(InputAction::P1AttackLeft));
}

// Only gamepad index 0 is read, and only while gamepadConnected is true.
TEST(InputBindings, OnlyTheFirstGamepadIsRead) {
  FakeInputDevices input;
  input.gamepad = 1;  // only a second gamepad is connected
  const AppSettings settings;
  input.PressButton(kFaceDown);
  EXPECT_FALSE(settings.Pressed(InputAction::MenuSelect));
  input.gamepad = 0;
  EXPECT_TRUE(settings.Pressed(InputAction::MenuSelect));
  input.gamepadConnected = false;
  EXPECT_FALSE(settings.Pressed(InputAction::MenuSelect));
}

// Which actions each gamepad button triggers under each layout (keyboard left alone).
TEST(InputBindings, GamepadButtonsPerLayout) {
  using A = InputAction;
  // The actions must be listed in table order, because the loop below collects them by walking
  // InputActions.
  struct Row {
    ControllerLayout layout;
    int button;
    std::vector<InputAction> actions;
  };
  // Split sends the d-pad to menu, dance and defense and the face buttons to attack. Inverted
  // swaps attack and defense. DanceOnly keeps the d-pad on menu and dance and the face buttons on
  // menu only, so face-up does nothing. Face-down and face-right both select.
  const std::vector<Row> rows = {
      {ControllerLayout::Split, kPadLeft, {A::MenuLeft, A::P1DanceLeft, A::P1DefenseLeft}},
      {ControllerLayout::Split, kPadDown, {A::MenuDown, A::P1DanceDown, A::P1DefenseDown}},
      {ControllerLayout::Split, kPadUp, {A::MenuUp, A::P1DanceUp, A::P1DefenseUp}},
      {ControllerLayout::Split, kPadRight, {A::MenuRight, A::P1DanceRight, A::P1DefenseRight}},
      {ControllerLayout::Split, kFaceLeft, {A::MenuBack, A::P1AttackLeft}},
      {ControllerLayout::Split, kFaceDown, {A::MenuSelect, A::P1AttackDown}},
      {ControllerLayout::Split, kFaceUp, {A::P1AttackUp}},
      {ControllerLayout::Split, kFaceRight, {A::MenuSelect, A::P1AttackRight}},
      {ControllerLayout::Inverted, kPadLeft, {A::MenuLeft, A::P1DanceLeft, A::P1AttackLeft}},
      {ControllerLayout::Inverted, kPadDown, {A::MenuDown, A::P1DanceDown, A::P1AttackDown}},
      {ControllerLayout::Inverted, kPadUp, {A::MenuUp, A::P1DanceUp, A::P1AttackUp}},
      {ControllerLayout::Inverted, kPadRight, {A::MenuRight, A::P1DanceRight, A::P1AttackRight}},
      {ControllerLayout::Inverted, kFaceLeft, {A::MenuBack, A::P1DefenseLeft}},
      {ControllerLayout::Inverted, kFaceDown, {A::MenuSelect, A::P1DefenseDown}},
      {ControllerLayout::Inverted, kFaceUp, {A::P1DefenseUp}},
      {ControllerLayout::Inverted, kFaceRight, {A::MenuSelect, A::P1DefenseRight}},
      {ControllerLayout::DanceOnly, kPadLeft, {A::MenuLeft, A::P1DanceLeft}},
      {ControllerLayout::DanceOnly, kFaceLeft, {A::MenuBack}},
      {ControllerLayout::DanceOnly, kFaceUp, {}},
      {ControllerLayout::DanceOnly, kRightTrigger2, {A::P1Burst}},
      {ControllerLayout::Split, kRightTrigger1, {A::P1Burst}},
      {ControllerLayout::Inverted, kLeftTrigger1, {A::ReplaySelected}},
      {ControllerLayout::Split, kLeftTrigger2, {A::ReplaySelected}},
      {ControllerLayout::DanceOnly, kMiddleLeft, {A::SkipIntro}},
      {ControllerLayout::Split, kMiddleRight, {A::Restart}},
      {ControllerLayout::Split, 14, {}},
  };
  // Each row gets fresh devices and settings, so exactly one button is held. That button is still
  // in its first frame, which is why the pressed list and the held list must match.
  for (const Row& row : rows) {
    SCOPED_TRACE(ControllerLayoutName(row.layout) + " button " + std::to_string(row.button));
    FakeInputDevices input;
    AppSettings settings;
    settings.controllerLayout = row.layout;
    input.PressButton(row.button);
    std::vector<InputAction> pressed;
    std::vector<InputAction> held;
    for (const InputActionInfo& info : InputActions()) {
      if (settings.Pressed(info.action)) pressed.push_back(info.action);
      if (settings.Down(info.action)) held.push_back(info.action);
    }
    EXPECT_EQ(pressed, row.actions);
    EXPECT_EQ(held, row.actions);
  }
}

// Code 0 reads "Unbound". Named letters, digits, punctuation, special, numpad and modifier keys
// get their names, and every other code falls back to "Key N". That fallback covers 97, negatives
// and the int32 maximum.
TEST(InputBindings, KeyDisplayNames) {
  struct Row {
    int32_t code;
    const char* name;
  };
  const std::vector<Row> rows = {
      {0, "Unbound"},        {65, "A"},           {90, "Z"},           {48, "0"},
      {57, "9"},             {32, "Space"},       {39, "'"},           {44, ","},
      {45, "-"},             {46, "."},           {47, "/"},           {59, ";"},
      {61, "="},             {91, "["},           {93, "]"},           {96, "`"},
      {256, "Escape"},       {257, "Enter"},      {258, "Tab"},        {259, "Backspace"},
      {262, "Right"},        {263, "Left"},       {264, "Down"},       {265, "Up"},
      {320, "Numpad 0"},     {324, "Numpad 4"},   {329, "Numpad 9"},   {330, "Numpad ."},
      {331, "Numpad /"},     {332, "Numpad *"},   {333, "Numpad -"},   {334, "Numpad +"},
      {335, "Numpad Enter"}, {340, "Left Shift"}, {341, "Left Ctrl"},  {342, "Left Alt"},
      {344, "Right Shift"},  {345, "Right Ctrl"}, {346, "Right Alt"},  {92, "Key 92"},
      {343, "Key 343"},      {347, "Key 347"},    {97, "Key 97"},      {-5, "Key -5"},
      {1, "Key 1"},          {2147483647, "Key 2147483647"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(KeyDisplayName(row.code), row.name);
  }
}

}  // namespace
}  // namespace clankrow
