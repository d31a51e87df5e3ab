// The 31 bindable input actions with their config names, labels and default keys; the input-device
// seam that the binding queries (AppSettings::Pressed/Down) read; and the on-screen name of a key.
// Menus, the keybinds screen, the renderer and the shell's input routing call these.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace clankrow {

enum class InputAction : int32_t {
  MenuUp = 0,
  MenuDown = 1,
  MenuLeft = 2,
  MenuRight = 3,
  MenuSelect = 4,
  MenuBack = 5,
  P1DanceLeft = 6,
  P1DanceDown = 7,
  P1DanceUp = 8,
  P1DanceRight = 9,
  P1AttackLeft = 10,
  P1AttackDown = 11,
  P1AttackUp = 12,
  P1AttackRight = 13,
  P1DefenseLeft = 14,
  P1DefenseDown = 15,
  P1DefenseUp = 16,
  P1DefenseRight = 17,
  P1Burst = 18,
  P2AttackLeft = 19,
  P2AttackDown = 20,
  P2AttackUp = 21,
  P2AttackRight = 22,
  P2DefenseLeft = 23,
  P2DefenseDown = 24,
  P2DefenseUp = 25,
  P2DefenseRight = 26,
  P2Burst = 27,
  Restart = 28,
  ReplaySelected = 29,
  SkipIntro = 30,
};
inline constexpr int32_t kInputActionCount = 31;

// One row of the action table. configName names the action's "key.<configName>" line in
// settings.ini; label is what the keybinds screen shows. Both texts live as long as the program.
struct InputActionInfo {
  InputAction action;
  const char* configName;  // "p1_dance_left"
  const char* label;       // "P1 Dance Left"
};

// The 31 rows in action order.
const std::array<InputActionInfo, kInputActionCount>& InputActions();
// The action's row; a value that names no action gives the MenuUp row.
const InputActionInfo& InputInfo(InputAction action);

// "Unbound" for 0, "A" and "7" for letters and digits, "Space", "Numpad 4", "Right Shift" and the
// like for named keys, "Key <code>" for any other code (negative ones too).
std::string KeyDisplayName(int32_t keyCode);

// ---------------------------------------------------------------------------------------------
// Input-device seam
//
// The records library is windowless: it knows raylib's key and button numbers but never calls
// raylib. AppSettings::Pressed and AppSettings::Down read the keyboard and gamepad through these
// function pointers instead. Until something is installed every query answers false ("nothing is
// pressed, no gamepad"), which is what headless tools and most tests want.
//
// The game installs raylib's own functions once, right after InitWindow, on the main thread:
//
//   InstallInputDevices({IsKeyPressed, IsKeyDown, IsGamepadAvailable,
//                        IsGamepadButtonPressed, IsGamepadButtonDown});
//
// Tests install functions that read a fake keyboard and gamepad (tests/support/FakeInputDevices.h).
// Main thread only, like every raylib call; a null member reads as false.
struct InputDevices {
  bool (*isKeyPressed)(int key) = nullptr;                         // went down in this frame
  bool (*isKeyDown)(int key) = nullptr;                            // held in this frame
  bool (*isGamepadAvailable)(int gamepad) = nullptr;
  bool (*isGamepadButtonPressed)(int gamepad, int button) = nullptr;  // went down in this frame
  bool (*isGamepadButtonDown)(int gamepad, int button) = nullptr;     // held in this frame
};

// Replaces the installed devices; InstallInputDevices({}) goes back to "nothing pressed".
void InstallInputDevices(const InputDevices& devices);
const InputDevices& InstalledInputDevices();

}  // namespace clankrow
