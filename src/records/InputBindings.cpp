/*
 * Maps each input action to a default key and to gamepad buttons per controller layout in one
 * constexpr table, and answers binding queries through the installed device functions.
 * AppSettings::Pressed and Down both run ActionActive: first the player's key from settings.keys,
 * then the table's buttons for the current layout, asked through KeyPressed/GamepadButtonPressed
 * or the Down pair. With nothing installed every such query is false. ResetKeybinds copies the
 * table's default keys into the settings. InputActions returns info rows copied out of the same
 * table at compile time, so config names, labels and defaults come from one place.
 */
#include "records/InputBindings.h"

// raylib for its key and gamepad button numbers only; this library never calls raylib (see the
// input-device seam in InputBindings.h).
#include <raylib.h>

#include "records/AppSettings.h"

// Sections:
//   Action table
//   Input-device seam
//   Bindings and queries
//   Key names

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Action table

// Gamepad buttons of one action under one layout: none, one, or two that both trigger it.
struct PadButtons {
  // How many entries of `buttons` are real; the loop in ActionActive stops at count, so the second
  // entry is never read when count is 1.
  int count = 0;
  std::array<int, 2> buttons{};
};

// Count 0, so returning it from ButtonsFor makes the button loop do nothing; it lives at namespace
// scope because ButtonsFor returns it by reference.
constexpr PadButtons kNoButtons{};
constexpr PadButtons One(int button) { return {1, {button, 0}}; }
constexpr PadButtons Two(int first, int second) { return {2, {first, second}}; }

// Buttons per ControllerLayout: Split, Inverted, DanceOnly (Off never reads the gamepad).
using LayoutButtons = std::array<PadButtons, 3>;
// The same buttons under Split, Inverted and DanceOnly, for actions that do not depend on the
// layout.
constexpr LayoutButtons AnyLayout(PadButtons buttons) { return {buttons, buttons, buttons}; }
// One button under Split and one under Inverted, none under DanceOnly, so attack and defense are
// off the pad there; SplitInverted(kX, kLeft) gives X under Split and d-pad left under Inverted.
constexpr LayoutButtons SplitInverted(int split, int inverted) { return {One(split), One(inverted), kNoButtons}; }
constexpr LayoutButtons kNoPad{kNoButtons, kNoButtons, kNoButtons};

// defaultKey is the raylib key code that ResetKeybinds restores; pad is indexed by layout through
// ButtonsFor.
struct ActionRow {
  InputActionInfo info;
  int32_t defaultKey;
  LayoutButtons pad;
};

constexpr int kUp = GAMEPAD_BUTTON_LEFT_FACE_UP;        // 1
constexpr int kRight = GAMEPAD_BUTTON_LEFT_FACE_RIGHT;  // 2
constexpr int kDown = GAMEPAD_BUTTON_LEFT_FACE_DOWN;    // 3
constexpr int kLeft = GAMEPAD_BUTTON_LEFT_FACE_LEFT;    // 4
constexpr int kY = GAMEPAD_BUTTON_RIGHT_FACE_UP;        // 5
constexpr int kB = GAMEPAD_BUTTON_RIGHT_FACE_RIGHT;     // 6
constexpr int kA = GAMEPAD_BUTTON_RIGHT_FACE_DOWN;      // 7
constexpr int kX = GAMEPAD_BUTTON_RIGHT_FACE_LEFT;      // 8

// The arrow keys serve the menu, the first player's dance and the first player's defense at once;
// each caller asks only for the actions of its context. The second player never uses a gamepad.
// With Split the defense buttons are the dance buttons; Inverted puts attack on the d-pad.
constexpr std::array<ActionRow, kInputActionCount> kActionRows{{
    {{InputAction::MenuUp, "menu_up", "Menu Up"}, KEY_UP, AnyLayout(One(kUp))},
    {{InputAction::MenuDown, "menu_down", "Menu Down"}, KEY_DOWN, AnyLayout(One(kDown))},
    {{InputAction::MenuLeft, "menu_left", "Menu Left"}, KEY_LEFT, AnyLayout(One(kLeft))},
    {{InputAction::MenuRight, "menu_right", "Menu Right"}, KEY_RIGHT, AnyLayout(One(kRight))},
    {{InputAction::MenuSelect, "menu_select", "Menu Select"}, KEY_ENTER, AnyLayout(Two(kA, kB))},
    {{InputAction::MenuBack, "menu_back", "Menu Back"}, KEY_ESCAPE, AnyLayout(One(kX))},
    {{InputAction::P1DanceLeft, "p1_dance_left", "P1 Dance Left"}, KEY_LEFT, AnyLayout(One(kLeft))},
    {{InputAction::P1DanceDown, "p1_dance_down", "P1 Dance Down"}, KEY_DOWN, AnyLayout(One(kDown))},
    {{InputAction::P1DanceUp, "p1_dance_up", "P1 Dance Up"}, KEY_UP, AnyLayout(One(kUp))},
    {{InputAction::P1DanceRight, "p1_dance_right", "P1 Dance Right"}, KEY_RIGHT, AnyLayout(One(kRight))},
    {{InputAction::P1AttackLeft, "p1_attack_left", "P1 Attack Left"}, KEY_A, SplitInverted(kX, kLeft)},
    {{InputAction::P1AttackDown, "p1_attack_down", "P1 Attack Down"}, KEY_S, SplitInverted(kA, kDown)},
    {{InputAction::P1AttackUp, "p1_attack_up", "P1 Attack Up"}, KEY_W, SplitInverted(kY, kUp)},
    {{InputAction::P1AttackRight, "p1_attack_right", "P1 Attack Right"}, KEY_D, SplitInverted(kB, kRight)},
    {{InputAction::P1DefenseLeft, "p1_defense_left", "P1 Defense Left"}, KEY_LEFT, SplitInverted(kLeft, kX)},
    {{InputAction::P1DefenseDown, "p1_defense_down", "P1 Defense Down"}, KEY_DOWN, SplitInverted(kDown, kA)},
    {{InputAction::P1DefenseUp, "p1_defense_up", "P1 Defense Up"}, KEY_UP, SplitInverted(kUp, kY)},
    {{InputAction::P1DefenseRight, "p1_defense_right", "P1 Defense Right"}, KEY_RIGHT, SplitInverted(kRight, kB)},
    {{InputAction::P1Burst, "p1_burst", "P1 Burst"}, KEY_SPACE,
     AnyLayout(Two(GAMEPAD_BUTTON_RIGHT_TRIGGER_1, GAMEPAD_BUTTON_RIGHT_TRIGGER_2))},
    {{InputAction::P2AttackLeft, "p2_attack_left", "P2 Attack Left"}, KEY_J, kNoPad},
    {{InputAction::P2AttackDown, "p2_attack_down", "P2 Attack Down"}, KEY_K, kNoPad},
    {{InputAction::P2AttackUp, "p2_attack_up", "P2 Attack Up"}, KEY_I, kNoPad},
    {{InputAction::P2AttackRight, "p2_attack_right", "P2 Attack Right"}, KEY_L, kNoPad},
    {{InputAction::P2DefenseLeft, "p2_defense_left", "P2 Defense Left"}, KEY_KP_4, kNoPad},
    {{InputAction::P2DefenseDown, "p2_defense_down", "P2 Defense Down"}, KEY_KP_2, kNoPad},
    {{InputAction::P2DefenseUp, "p2_defense_up", "P2 Defense Up"}, KEY_KP_8, kNoPad},
    {{InputAction::P2DefenseRight, "p2_defense_right", "P2 Defense Right"}, KEY_KP_6, kNoPad},
    {{InputAction::P2Burst, "p2_burst", "P2 Burst"}, KEY_RIGHT_SHIFT, kNoPad},
    {{InputAction::Restart, "restart", "Restart Song"}, KEY_R, AnyLayout(One(GAMEPAD_BUTTON_MIDDLE_RIGHT))},
    {{InputAction::ReplaySelected, "replay_selected", "Replay Selected Song"}, KEY_P,
     AnyLayout(Two(GAMEPAD_BUTTON_LEFT_TRIGGER_1, GAMEPAD_BUTTON_LEFT_TRIGGER_2))},
    {{InputAction::SkipIntro, "skip_intro", "Skip Intro"}, KEY_TAB, AnyLayout(One(GAMEPAD_BUTTON_MIDDLE_LEFT))},
}};

// Row i must carry action i, because RowOf, ResetKeybinds and InfoRows index the table by action
// number; a row out of place fails the static_assert below at compile time.
constexpr bool RowsInActionOrder() {
  for (int i = 0; i < kInputActionCount; ++i) {
    if (static_cast<int>(kActionRows[i].info.action) != i) return false;
  }
  return true;
}
static_assert(RowsInActionOrder(), "the action table is indexed by InputAction");

// Keeps only the info column, so InputActions can hand out an array of InputActionInfo without the
// key and pad columns.
constexpr std::array<InputActionInfo, kInputActionCount> InfoRows() {
  std::array<InputActionInfo, kInputActionCount> rows{};
  for (int i = 0; i < kInputActionCount; ++i) rows[i] = kActionRows[i].info;
  return rows;
}
constexpr std::array<InputActionInfo, kInputActionCount> kActionInfos = InfoRows();

// The table row of an action, or null for a value that names none.
const ActionRow* RowOf(InputAction action) {
  // Read through the enum's int32_t base so a value cast from any integer is range-checked before
  // it indexes the table.
  const auto index = static_cast<int32_t>(action);
  if (index < 0 || index >= kInputActionCount) return nullptr;
  return &kActionRows[static_cast<size_t>(index)];
}

// Only the first gamepad is ever read.
constexpr int kGamepad = 0;

// ---------------------------------------------------------------------------------------------
// Input-device seam

InputDevices installedDevices;

// Each wrapper checks its function pointer first, so a null member of the installed devices
// answers false instead of being called.
bool KeyPressed(int key) { return installedDevices.isKeyPressed && installedDevices.isKeyPressed(key); }
bool KeyDown(int key) { return installedDevices.isKeyDown && installedDevices.isKeyDown(key); }
bool GamepadReady() {
  return installedDevices.isGamepadAvailable && installedDevices.isGamepadAvailable(kGamepad);
}
// GamepadReady is asked first, so without an available gamepad the button functions are never
// called.
bool GamepadButtonPressed(int button) {
  return GamepadReady() && installedDevices.isGamepadButtonPressed &&
         installedDevices.isGamepadButtonPressed(kGamepad, button);
}
bool GamepadButtonDown(int button) {
  return GamepadReady() && installedDevices.isGamepadButtonDown &&
         installedDevices.isGamepadButtonDown(kGamepad, button);
}

// The gamepad buttons that trigger `row` under `layout` (none for Off and for stray values).
const PadButtons& ButtonsFor(const ActionRow& row, ControllerLayout layout) {
  // The index order Split, Inverted, DanceOnly must match the three entries of LayoutButtons; Off
  // and values outside the enum fall through to kNoButtons.
  switch (layout) {
    case ControllerLayout::Split: return row.pad[0];
    case ControllerLayout::Inverted: return row.pad[1];
    case ControllerLayout::DanceOnly: return row.pad[2];
    case ControllerLayout::Off: break;
  }
  return kNoButtons;
}

// The keyboard comes first and the gamepad adds to it: unbinding the key leaves the buttons working.
bool ActionActive(const AppSettings& settings, InputAction action, bool (*key)(int), bool (*button)(int)) {
  const ActionRow* row = RowOf(action);
  if (!row) return false;
  // The RowOf check above keeps this index within 0..kInputActionCount-1.
  const int32_t code = settings.keys[static_cast<size_t>(action)];
  // Code 0 means unbound, so no key is asked for it.
  if (code != 0 && key(code)) return true;
  const PadButtons& pad = ButtonsFor(*row, settings.controllerLayout);
  for (int i = 0; i < pad.count; ++i) {
    if (button(pad.buttons[static_cast<size_t>(i)])) return true;
  }
  return false;
}

}  // namespace

const std::array<InputActionInfo, kInputActionCount>& InputActions() { return kActionInfos; }

const InputActionInfo& InputInfo(InputAction action) {
  const auto index = static_cast<int32_t>(action);
  // Out-of-range values get the MenuUp row, so callers always receive a valid reference.
  if (index < 0 || index >= kInputActionCount) return kActionInfos[0];
  return kActionInfos[static_cast<size_t>(index)];
}

// The whole struct is replaced, so fields left null in the new set read as false even if an
// earlier set had them.
void InstallInputDevices(const InputDevices& devices) { installedDevices = devices; }
const InputDevices& InstalledInputDevices() { return installedDevices; }

// ---------------------------------------------------------------------------------------------
// Bindings and queries

void AppSettings::ResetKeybinds() {
  // Index i of keys is also row i of the table, which the static_assert guarantees; several rows
  // share an arrow key by default, so menu, dance and defense react to the same press.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = kActionRows[i].defaultKey;
}

void AppSettings::SetKey(InputAction action, int32_t keyCode) {
  // A value that names no action is ignored; the key code itself is not checked, and 0 unbinds the
  // action.
  if (!RowOf(action)) return;
  keys[static_cast<size_t>(action)] = keyCode;
}

int32_t AppSettings::Key(InputAction action) const {
  // A value that names no action reads as 0, the same as unbound.
  if (!RowOf(action)) return 0;
  return keys[static_cast<size_t>(action)];
}

// Pressed asks the edge queries (went down this frame), Down the held ones, through the same
// ActionActive.
bool AppSettings::Pressed(InputAction action) const {
  return ActionActive(*this, action, KeyPressed, GamepadButtonPressed);
}

bool AppSettings::Down(InputAction action) const { return ActionActive(*this, action, KeyDown, GamepadButtonDown); }

// ---------------------------------------------------------------------------------------------
// Key names

std::string KeyDisplayName(int32_t keyCode) {
  // raylib's codes for digits and letters equal their upper-case ASCII characters, so the code
  // itself is the text.
  if ((keyCode >= KEY_ZERO && keyCode <= KEY_NINE) || (keyCode >= KEY_A && keyCode <= KEY_Z)) {
    return std::string(1, static_cast<char>(keyCode));
  }
  // The keypad digit codes are contiguous, so the offset from KEY_KP_0 is the digit: KEY_KP_4
  // gives "Numpad 4".
  if (keyCode >= KEY_KP_0 && keyCode <= KEY_KP_9) return "Numpad " + std::to_string(keyCode - KEY_KP_0);
  switch (keyCode) {
    case KEY_NULL: return "Unbound";
    case KEY_SPACE: return "Space";
    case KEY_APOSTROPHE: return "'";
    case KEY_COMMA: return ",";
    case KEY_MINUS: return "-";
    case KEY_PERIOD: return ".";
    case KEY_SLASH: return "/";
    case KEY_SEMICOLON: return ";";
    case KEY_EQUAL: return "=";
    case KEY_LEFT_BRACKET: return "[";
    case KEY_RIGHT_BRACKET: return "]";
    case KEY_GRAVE: return "`";
    case KEY_ESCAPE: return "Escape";
    case KEY_ENTER: return "Enter";
    case KEY_TAB: return "Tab";
    case KEY_BACKSPACE: return "Backspace";
    case KEY_RIGHT: return "Right";
    case KEY_LEFT: return "Left";
    case KEY_DOWN: return "Down";
    case KEY_UP: return "Up";
    case KEY_KP_DECIMAL: return "Numpad .";
    case KEY_KP_DIVIDE: return "Numpad /";
    case KEY_KP_MULTIPLY: return "Numpad *";
    case KEY_KP_SUBTRACT: return "Numpad -";
    case KEY_KP_ADD: return "Numpad +";
    case KEY_KP_ENTER: return "Numpad Enter";
    case KEY_LEFT_SHIFT: return "Left Shift";
    case KEY_LEFT_CONTROL: return "Left Ctrl";
    case KEY_LEFT_ALT: return "Left Alt";
    case KEY_RIGHT_SHIFT: return "Right Shift";
    case KEY_RIGHT_CONTROL: return "Right Ctrl";
    case KEY_RIGHT_ALT: return "Right Alt";
    default: break;
  }
  // Any code not named above, including negative ones, falls back to its number.
  return "Key " + std::to_string(keyCode);
}

}  // namespace clankrow
