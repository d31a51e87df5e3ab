// A fake keyboard and gamepad for tests of the binding queries: installs itself as the input
// devices while it lives, and puts back what was installed before when it dies.
#pragma once

#include <set>
#include <utility>

#include "records/InputBindings.h"

namespace clankrow::test {

// One frame of input. "Pressed" means it went down in this frame; a held key or button is "down".
// Gamepads other than `gamepad` are not connected.
class FakeInputDevices {
public:
  FakeInputDevices() : previous_(InstalledInputDevices()) {
    Current() = this;
    InstallInputDevices({&KeyPressed, &KeyDown, &GamepadAvailable, &ButtonPressed, &ButtonDown});
  }
  ~FakeInputDevices() {
    InstallInputDevices(previous_);
    Current() = nullptr;
  }
  FakeInputDevices(const FakeInputDevices&) = delete;
  FakeInputDevices& operator=(const FakeInputDevices&) = delete;

  // The next frame: what was pressed is now only held.
  void NextFrame() {
    keysPressed.clear();
    buttonsPressed.clear();
  }
  void PressKey(int key) {
    keysPressed.insert(key);
    keysDown.insert(key);
  }
  void ReleaseKey(int key) { keysDown.erase(key); }
  void PressButton(int button) {
    buttonsPressed.insert(button);
    buttonsDown.insert(button);
  }
  void ReleaseButton(int button) { buttonsDown.erase(button); }

  bool gamepadConnected = true;
  int gamepad = 0;  // the index of the one connected gamepad
  std::set<int> keysPressed;
  std::set<int> keysDown;
  std::set<int> buttonsPressed;
  std::set<int> buttonsDown;

private:
  static FakeInputDevices*& Current() {
    static FakeInputDevices* current = nullptr;
    return current;
  }
  static bool KeyPressed(int key) { return Current()->keysPressed.count(key) > 0; }
  static bool KeyDown(int key) { return Current()->keysDown.count(key) > 0; }
  static bool GamepadAvailable(int index) { return Current()->gamepadConnected && index == Current()->gamepad; }
  static bool ButtonPressed(int index, int button) {
    return GamepadAvailable(index) && Current()->buttonsPressed.count(button) > 0;
  }
  static bool ButtonDown(int index, int button) {
    return GamepadAvailable(index) && Current()->buttonsDown.count(button) > 0;
  }

  InputDevices previous_;
};

}  // namespace clankrow::test
