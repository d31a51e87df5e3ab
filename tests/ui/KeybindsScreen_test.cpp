// The Keybinds scene without a window: the row window, capture, and frames of input applied as the
// shell applies them (the real AppSettings::Save into a temporary folder, clicks counted).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "support/TempDataDir.h"
#include "ui/KeybindsScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;
using test::ReadFileText;
using test::TempDataDir;

// Row j of the window is (60, 142 + 42 j, W - 120, 34); a point inside it.
float RowY(int32_t j) { return 142.0f + 42.0f * static_cast<float>(j) + 10.0f; }

class KeybindsScene : public ::testing::Test {
protected:
  // Run plays one frame the way the shell does. It passes the fixture's selection and capture flag
  // by reference to HandleKeybindsInput, then applies each effect. It writes the real settings
  // file only when save is set, and replaces the status only when one is given, so an earlier
  // status survives quiet frames. Clicks add up across frames, and leaving latches, so a later
  // frame cannot clear it.
  KeybindsEffects Run(const FrameInput& input) {
    const KeybindsEffects effects = HandleKeybindsInput(selected, capturing, settings, input);
    if (effects.save) settings.Save(settingsPath);
    if (effects.status) status = *effects.status;
    clicks += effects.clicks;
    left = left || effects.leave;
    return effects;
  }
  // The line is searched with a newline on each side, so only a whole line matches:
  // "key.p1_burst=0" cannot match inside "key.p1_burst=05". A line at the very start of the file,
  // with no newline before it, is not found.
  bool FileHas(const std::string& line) const {
    return ReadFileText(settingsPath).find("\n" + line + "\n") != std::string::npos;
  }

  TempDataDir dir;
  // Tests check fs::exists on this path to prove that no frame asked for a save.
  fs::path settingsPath = dir / "settings.ini";
  AppSettings settings;
  // Row index into the bindings list, equal to an InputAction's numeric value, so clicking row 4
  // and pressing F binds MenuSelect in the click test.
  int32_t selected = 0;
  bool capturing = false;
  std::string status;
  int32_t clicks = 0;
  bool left = false;
};

// At height 1080, nineteen rows show and the window keeps the selection in the middle: selected 15
// gives 15 - 9 = 6 .. 24. Near either end the window clamps: selected 0 gives 0..18 and selected
// 30, the last row, gives 12..30. A height showing more rows than exist lists all 31, and even a
// tiny window keeps one row.
TEST(KeybindsLayout, RowWindow) {
  struct Row {
    const char* name;
    float height;
    int32_t selected;
    int32_t visible, first, last;
  };
  const std::vector<Row> rows = {
      {"row 30 at 1080", 1080.0f, 30, 19, 12, 30},
      {"row 0 at 1080", 1080.0f, 0, 19, 0, 18},
      {"row 15 at 1080", 1080.0f, 15, 19, 6, 24},
      {"row 30 at 720", 720.0f, 30, 11, 20, 30},
      {"everything fits at 1600", 1600.0f, 20, 32, 0, 30},
      {"tiny window", 200.0f, 7, 1, 7, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(KeybindsVisibleRowCount(row.height), row.visible);
    // The window's slots are screen positions, so the first rectangle sits at y 142 whatever row
    // id it carries, and its width is 1920 - 120.
    const std::vector<UiRect> rects = KeybindHitboxes(row.selected, 1920.0f, row.height);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects.front().id, row.first);
    EXPECT_EQ(rects.back().id, row.last);
    EXPECT_FLOAT_EQ(rects.front().rect.x, 60.0f);
    EXPECT_FLOAT_EQ(rects.front().rect.y, 142.0f);
    EXPECT_FLOAT_EQ(rects.front().rect.width, 1800.0f);
    EXPECT_FLOAT_EQ(rects.front().rect.height, 34.0f);
    // The tiny window has a single rectangle, so the second slot (142 + 42) is only checked when
    // it exists.
    if (rects.size() > 1) {
      EXPECT_FLOAT_EQ(rects[1].rect.y, 184.0f);
    }
  }
}

TEST_F(KeybindsScene, CaptureBindsTheFirstKeyOfTheFrame) {
  struct Row {
    const char* name;
    InputAction action;
    std::vector<int> keys;  // the frame's key queue, in order
    int32_t bound;
    const char* status;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"Backspace unbinds", InputAction::P1Burst, {KEY_BACKSPACE}, 0, "P1 Burst -> Unbound", "key.p1_burst=0"},
      {"Escape binds like any key", InputAction::MenuUp, {KEY_ESCAPE}, 256, "Menu Up -> Escape", "key.menu_up=256"},
      {"a key another action uses is shared", InputAction::P2Burst, {KEY_A}, 65, "P2 Burst -> A",
       "key.p2_burst=65"},
      {"the first of several", InputAction::SkipIntro, {KEY_KP_4, KEY_B}, 324, "Skip Intro -> Numpad 4",
       "key.skip_intro=324"},
      {"Menu Back's own key binds too", InputAction::Restart, {KEY_ESCAPE}, 256, "Restart Song -> Escape",
       "key.restart=256"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings = AppSettings{};
    // Each row starts from default settings, captures on its own action and clears the counters,
    // so no row leans on the one before.
    selected = static_cast<int32_t>(row.action);
    capturing = true;
    clicks = 0;
    left = false;
    Frame frame;
    for (int key : row.keys) frame.Key(key);
    // The same frame also presses Menu Back, so this checks that capture swallows the rest of the
    // frame instead of leaving.
    frame.Press(InputAction::MenuBack);  // the Escape of a row above is also Menu Back's key
    Run(frame);
    EXPECT_FALSE(capturing);
    EXPECT_FALSE(left) << "nothing else is handled while capturing";
    EXPECT_EQ(settings.Key(row.action), row.bound);
    EXPECT_EQ(status, row.status);
    EXPECT_TRUE(FileHas(row.line));
    // Exactly one click per binding, because clicks were reset for this row.
    EXPECT_EQ(clicks, 1);
  }
  // P1AttackLeft's default is 65, the code the shared-key row gives P2Burst, which is what makes
  // that row bind a key already in use.
  EXPECT_EQ(settings.Key(InputAction::P1AttackLeft), 65);
}

TEST_F(KeybindsScene, CaptureWaitsForAKey) {
  capturing = true;
  // Capture is on from the start, so the click on row 3 and the Menu Down press must both be
  // ignored.
  const KeybindsEffects effects = Run(Frame().Click(200.0f, RowY(3)).Press(InputAction::MenuDown));
  EXPECT_TRUE(capturing);
  EXPECT_EQ(selected, 0) << "clicks and menu keys are not handled while capturing";
  EXPECT_FALSE(effects.save);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(fs::exists(settingsPath));
}

TEST_F(KeybindsScene, AClickOnARowSelectsItAndStartsCapture) {
  Run(Frame().Click(200.0f, RowY(4)));
  EXPECT_EQ(selected, 4);
  EXPECT_TRUE(capturing);
  EXPECT_EQ(status, "Press a key. Backspace clears the selected binding.");
  EXPECT_EQ(clicks, 1);
  Run(Frame().Key(KEY_F));
  EXPECT_EQ(settings.Key(InputAction::MenuSelect), KEY_F);
  EXPECT_EQ(status, "Menu Select -> F");
}

TEST_F(KeybindsScene, AClickWithTheWheelOnlyMoves) {
  // The click selects row 4. The wheel at -1 then steps one row down in the same frame, and no
  // capture starts.
  Run(Frame().Click(200.0f, RowY(4)).Wheel(-1.0f));
  EXPECT_EQ(selected, 5) << "the click selected row 4, the wheel moved on";
  EXPECT_FALSE(capturing);
  EXPECT_EQ(clicks, 1);
  Run(Frame().Press(InputAction::MenuUp).Press(InputAction::MenuSelect));
  EXPECT_EQ(selected, 4);
  EXPECT_FALSE(capturing) << "a move in the same frame wins over Menu Select";
  // From row 4, five Menu Up presses go 3, 2, 1, 0 and then wrap to 30.
  Run(Frame().Press(InputAction::MenuUp));
  Run(Frame().Press(InputAction::MenuUp));
  Run(Frame().Press(InputAction::MenuUp));
  Run(Frame().Press(InputAction::MenuUp));
  Run(Frame().Press(InputAction::MenuUp));
  EXPECT_EQ(selected, 30) << "wraps from the first row to the last";
}

// Leaving ends the frame's input: a capture started in the leaving frame would survive to the next
// visit and bind its first key press without the player asking.
TEST_F(KeybindsScene, MenuBackWithAClickOrMenuSelectStartsNoCapture) {
  Run(Frame().Click(200.0f, RowY(6)).Press(InputAction::MenuBack));
  EXPECT_TRUE(left);
  EXPECT_FALSE(capturing);
  // left latches in Run, so it is cleared to observe the second frame on its own.
  left = false;
  Run(Frame().Press(InputAction::MenuSelect).Press(InputAction::MenuBack));
  EXPECT_TRUE(left);
  EXPECT_FALSE(capturing);
  // The next visit's first key moves nothing into a binding.
  const AppSettings before = settings;
  // Capture is off after both leaving frames, so this key binds nothing, and none of the three
  // frames saved.
  Run(Frame().Key(KEY_X));
  EXPECT_EQ(settings.keys, before.keys);
  EXPECT_FALSE(fs::exists(settingsPath));
}

// Backspace may unbind Menu Back; Escape then leaves the idle screen but still binds in capture.
TEST_F(KeybindsScene, EscapeLeavesWhileMenuBackHasNoKey) {
  // Capture on Menu Back's own row. Backspace then leaves Menu Back with no key at all.
  selected = static_cast<int32_t>(InputAction::MenuBack);
  capturing = true;
  Run(Frame().Key(KEY_BACKSPACE));
  EXPECT_EQ(settings.Key(InputAction::MenuBack), 0);
  EXPECT_EQ(status, "Menu Back -> Unbound");

  // With Menu Back unbound, a bare Escape still leaves the idle screen.
  Run(Frame().Key(KEY_ESCAPE));
  EXPECT_TRUE(left);

  left = false;
  // Capture is set by hand again after leaving, so the next Escape is taken as the new key and
  // does not leave.
  capturing = true;
  Run(Frame().Key(KEY_ESCAPE));
  EXPECT_FALSE(left);
  EXPECT_EQ(settings.Key(InputAction::MenuBack), KEY_ESCAPE);
}

TEST_F(KeybindsScene, AnIdleFrameWritesNothing) {
  // Only the mouse moves over row 2, with no click, so there is no save and no click.
  const KeybindsEffects effects = Run(Frame().Mouse(300.0f, RowY(2)));
  EXPECT_FALSE(effects.save);
  EXPECT_EQ(effects.clicks, 0);
  EXPECT_FALSE(fs::exists(settingsPath));
}

}  // namespace
}  // namespace clankrow
