// The Settings scene without a window: its layout, and frames of input applied the way the shell
// applies them (the real AppSettings::Save into a temporary data folder, clicks counted from the
// effects, match follow-ups into a real GameSimulation).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "support/FrameInputs.h"
#include "support/TempDataDir.h"
#include "ui/SettingsMenu.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;
using test::ReadFileText;
using test::TempDataDir;

// EXPECT_FLOAT_EQ allows a few ulps, and each field is checked separately so a failure names the
// coordinate that differs.
void ExpectRect(Rectangle actual, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(actual.x, x);
  EXPECT_FLOAT_EQ(actual.y, y);
  EXPECT_FLOAT_EQ(actual.width, w);
  EXPECT_FLOAT_EQ(actual.height, h);
}

// The parts of the shell the scene touches, applying effects as the frame loop does.
class SettingsScene : public ::testing::Test {
protected:
  // Mirrors one frame of the shell. The scene handles the input, the follow-up reaches the match,
  // the settings file is written only when the effects ask for it, the status changes only when
  // one is given, and clicks add up across frames. Tests that read status or clicks after several
  // frames depend on this, which is why some reset clicks by hand.
  SettingsMenuEffects Run(const FrameInput& input) {
    const SettingsMenuEffects effects = HandleSettingsMenuInput(state, settings, catalog, input);
    ApplySettingFollowUpToMatch(match, settings, effects.followUp, opponentMode);
    followUps.push_back(effects.followUp);
    if (effects.save) settings.Save(settingsPath);
    if (effects.status) status = *effects.status;
    clicks += effects.clicks;
    return effects;
  }
  std::string File() const { return ReadFileText(settingsPath); }
  // The line must sit between two newlines, so musicVolume=0.5 does not match a stored
  // musicVolume=0.55; a line at the very start of the file would not match either.
  bool FileHas(const std::string& line) const { return File().find("\n" + line + "\n") != std::string::npos; }
  // Jumps straight into a category with a row selected, as if the player had opened it; the braces
  // fill category, row and inCategory in that order.
  void Open(SettingsCategory category, int32_t row) {
    state = {static_cast<int32_t>(category), row, true};
  }

  // dir is declared before settingsPath because members are initialised in declaration order and
  // the path is built from the folder.
  TempDataDir dir;
  fs::path settingsPath = dir / "settings.ini";
  AppSettings settings;
  AssetCatalog catalog;
  GameSimulation match;
  // Handed to every follow-up, so tests switch it between frames to see how the match reacts in
  // each mode.
  OpponentMode opponentMode = OpponentMode::Singleplayer;
  SettingsMenuState state;
  std::string status;
  int32_t clicks = 0;
  std::vector<SettingFollowUp> followUps;
};

// Rows of the open category at 1920 wide: (522, 216 + 36 j, 876, 28), centre x 960.
constexpr float kLeftHalf = 700.0f;
constexpr float kRightHalf = 1200.0f;
// Ten pixels into a 28 px row that starts at 216 + 36 j, so row 5 is clicked at y 406. kLeftHalf
// and kRightHalf sit either side of the rows' centre at x 960, which the tests use to step a value
// down or up.
float RowY(int32_t j) { return 216.0f + 36.0f * static_cast<float>(j) + 10.0f; }

// With no category open, the six category rows are 54 px tall and 64 px apart from y 140, so row 5
// is at 140 + 5 * 64 = 460. The panel is 920 wide, centred at x 500, and 850 tall in a 1080 px
// window.
TEST(SettingsMenuLayout, CategoriesAndTheVisibleWindow) {
  const SettingsMenuLayout categories = LayoutSettingsMenu({}, 1920.0f, 1080.0f);
  ExpectRect(categories.panel, 500.0f, 122.0f, 920.0f, 850.0f);
  ASSERT_EQ(categories.rows.size(), 6u);
  ExpectRect(categories.rows[0].rect, 518.0f, 140.0f, 884.0f, 54.0f);
  ExpectRect(categories.rows[5].rect, 518.0f, 460.0f, 884.0f, 54.0f);
  EXPECT_EQ(categories.rows[5].id, 5);

  struct Row {
    const char* name;
    float height;
    SettingsCategory category;
    int32_t selected;
    int32_t visible, first, last;
  };
  // The expected windows keep the selection about half a window from the top and clamp at either
  // end. With 20 of 23 HUD rows visible, row 12 starts the window at 12 - 10 = 2, while row 22
  // would start at 12 but is clamped to 23 - 20 = 3. At 720 only 10 rows fit, and a 300 px window
  // still shows one.
  const std::vector<Row> rows = {
      {"HUD row 22 at 1080", 1080.0f, SettingsCategory::Hud, 22, 20, 3, 22},
      {"HUD row 0 at 1080", 1080.0f, SettingsCategory::Hud, 0, 20, 0, 19},
      {"HUD row 12 at 1080", 1080.0f, SettingsCategory::Hud, 12, 20, 2, 21},
      {"HUD row 22 at 720", 720.0f, SettingsCategory::Hud, 22, 10, 13, 22},
      {"HUD row 8 at 720", 720.0f, SettingsCategory::Hud, 8, 10, 3, 12},
      {"Gameplay fits at 1080", 1080.0f, SettingsCategory::Gameplay, 8, 20, 0, 8},
      {"tiny window shows one row", 300.0f, SettingsCategory::Mods, 4, 1, 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SettingsVisibleRowCount(row.height), row.visible);
    const SettingsMenuLayout layout =
        LayoutSettingsMenu({static_cast<int32_t>(row.category), row.selected, true}, 1920.0f, row.height);
    ASSERT_FALSE(layout.rows.empty());
    EXPECT_EQ(layout.firstRow, row.first);
    EXPECT_EQ(layout.rows.front().id, row.first);
    EXPECT_EQ(layout.rows.back().id, row.last);
    // Whichever row the window starts at, the first visible row is drawn at the top position, y
    // 216.
    ExpectRect(layout.rows.front().rect, 522.0f, 216.0f, 876.0f, 28.0f);
  }
  // A narrow window: the panel is W - 88 wide.
  const SettingsMenuLayout narrow = LayoutSettingsMenu({}, 800.0f, 720.0f);
  // At 800 wide the panel is 712 px, centred at (800 - 712) / 2 = 44. At 720 tall it is 490, which
  // is 360 less than at 1080, just as the window is.
  ExpectRect(narrow.panel, 44.0f, 122.0f, 712.0f, 490.0f);
}

// Music Volume is row 5 of Audio / Input. A click on the left half of the row steps 0.6 down by
// 0.05 and the right half steps it up; either click selects the row, saves at once and counts one
// click.
TEST_F(SettingsScene, MusicVolumeHalvesOfTheRowStepDownAndUp) {
  struct Row {
    const char* name;
    float x;
    const char* label;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"left half", kLeftHalf, "Music Volume: 55%", "musicVolume=0.55"},
      {"right half", kRightHalf, "Music Volume: 65%", "musicVolume=0.65"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows of the loop share one fixture, so the value, the open category and the click count
    // are reset each time.
    settings.musicVolume = 0.6f;
    Open(SettingsCategory::AudioInput, 0);
    clicks = 0;
    const SettingsMenuEffects effects = Run(Frame().Click(row.x, RowY(5)));
    EXPECT_EQ(state.row, 5);
    EXPECT_EQ(SettingsOptionLabel(settings, SettingsOption::MusicVolume), row.label);
    EXPECT_EQ(effects.followUp, SettingFollowUp::AudioVolumes) << "volumes applied at once";
    EXPECT_TRUE(FileHas(row.line));
    EXPECT_EQ(clicks, 1);
  }
}

// A pack is installed so that a mistaken activation of row 0 would show: the SFX pack would move
// off Default.
TEST_F(SettingsScene, ACategoryClickOpensItWithoutActivatingRowZero) {
  TempDataDir assets;
  assets.Write("assets/sfx/crisp/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\n");
  ASSERT_TRUE(catalog.Load(assets.path()));
  // Audio / Input is the sixth category; its row 0 is the SFX pack, which Enter would cycle.
  Run(Frame().Click(600.0f, 460.0f + 20.0f));
  EXPECT_TRUE(state.inCategory);
  EXPECT_EQ(state.category, static_cast<int32_t>(SettingsCategory::AudioInput));
  EXPECT_EQ(state.row, 0);
  // Still Default: the click that opened the category did not also step its first row.
  EXPECT_EQ(settings.activeSfxPack, "");
  EXPECT_EQ(status, "Audio / Input");
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(fs::exists(settingsPath)) << "opening a category saves nothing";
}

TEST_F(SettingsScene, MenuBackClosesTheCategoryThenLeavesSaving) {
  // The first Back only closes the open category. The second, from the category list, leaves for
  // the main menu and writes the settings file. Each press counts one click.
  Open(SettingsCategory::Mods, 3);
  SettingsMenuEffects effects = Run(Frame().Press(InputAction::MenuBack));
  EXPECT_FALSE(state.inCategory);
  EXPECT_EQ(effects.leave, SettingsMenuLeave::Stay);
  EXPECT_FALSE(fs::exists(settingsPath)) << "closing a category writes nothing";
  EXPECT_EQ(clicks, 1);

  effects = Run(Frame().Press(InputAction::MenuBack));
  EXPECT_EQ(effects.leave, SettingsMenuLeave::MainMenu);
  EXPECT_TRUE(fs::exists(settingsPath));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(state.category, static_cast<int32_t>(SettingsCategory::Mods)) << "kept for the next visit";
}

TEST_F(SettingsScene, EnterOnANumberRowDoesNothingNotEvenTheClick) {
  // Board Opacity starts at 0.92. Enter leaves it untouched with no click and no save, while
  // MenuLeft steps it by 0.05 to 0.87.
  Open(SettingsCategory::Visuals, 16);  // Board Opacity
  const SettingsMenuEffects effects = Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(effects.save);
  EXPECT_FLOAT_EQ(settings.boardOpacity, 0.92f);
  // Left and right do step it, save and click.
  Run(Frame().Press(InputAction::MenuLeft));
  EXPECT_EQ(SettingsOptionLabel(settings, SettingsOption::BoardOpacity), "Board Opacity: 87%");
  EXPECT_TRUE(FileHas("boardOpacity=0.87"));
  EXPECT_EQ(clicks, 1);
}

TEST_F(SettingsScene, AutoplayStaysOffInTheMatchOfALocalMultiplayerRun) {
  // Autoplay is row 5 of Mods. In local multiplayer the setting is turned on and saved, but the
  // follow-up keeps the match's autoplay off.
  opponentMode = OpponentMode::LocalMultiplayer;
  Open(SettingsCategory::Mods, 0);
  Run(Frame().Click(kRightHalf, RowY(5)));  // the Autoplay row
  EXPECT_TRUE(settings.autoplay);
  EXPECT_TRUE(FileHas("autoplay=1"));
  EXPECT_FALSE(match.autoplay);

  // With the mode switched to a bot battle, two Enters turn the setting off and on again, and the
  // second follow-up copies true into the match.
  opponentMode = OpponentMode::BotBattle;
  Run(Frame().Press(InputAction::MenuSelect));  // Enter on a switch flips it back
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_TRUE(settings.autoplay);
  EXPECT_TRUE(match.autoplay);
}

TEST_F(SettingsScene, SpeedRowsSetTheMatchNoteSpeedNotTheKey) {
  // Row 0 is the speed mode, and three MenuDown presses reach row 3, the MMod value. Thirteen
  // steps of 25 from 650 give 975, one and a half times 650. The match receives 1.5 as its note
  // speed, while the stored noteSpeed key stays at 1.
  Open(SettingsCategory::Gameplay, 0);
  Run(Frame().Press(InputAction::MenuSelect));  // CMod -> MMod
  EXPECT_EQ(settings.speedMode, ScrollSpeedMode::MMod);
  Run(Frame().Press(InputAction::MenuDown));
  Run(Frame().Press(InputAction::MenuDown));
  Run(Frame().Press(InputAction::MenuDown));
  for (int i = 0; i < 13; ++i) Run(Frame().Press(InputAction::MenuRight));  // M650 -> M975
  EXPECT_FLOAT_EQ(settings.mMod, 975.0f);
  EXPECT_FLOAT_EQ(match.noteSpeed, 1.5f);
  EXPECT_FLOAT_EQ(settings.noteSpeed, 1.0f);
}

TEST_F(SettingsScene, ResetKeybindsRestoresAndSaves) {
  // Both keys are moved off their defaults first so that the reset is visible. Audio / Input row 9
  // is Reset Keybinds; its Enter restores the defaults, saves the file and sets the status.
  settings.SetKey(InputAction::P1Burst, 0);
  settings.SetKey(InputAction::MenuUp, 87);
  Open(SettingsCategory::AudioInput, 9);
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(settings.Key(InputAction::P1Burst), 32);
  EXPECT_EQ(settings.Key(InputAction::MenuUp), 265);
  EXPECT_EQ(status, "Keybinds reset.");
  EXPECT_TRUE(FileHas("key.p1_burst=32"));
  EXPECT_EQ(clicks, 1);
}

// Action rows act on a click, unlike the category rows. The HUD Layout Editor and Rebind Keys
// leave without saving, Back saves on its way to the main menu, and the editor is the only one of
// the three to set a status.
TEST_F(SettingsScene, ActionRowsLeaveTheScene) {
  struct Row {
    const char* name;
    SettingsCategory category;
    int32_t row;
    SettingsMenuLeave leave;
    bool saves;
    const char* status;
  };
  const std::vector<Row> rows = {
      {"HUD Layout Editor", SettingsCategory::Hud, 2, SettingsMenuLeave::HudEditor, false,
       "Drag HUD elements onto the gameplay preview."},
      {"Rebind Keys", SettingsCategory::AudioInput, 8, SettingsMenuLeave::Keybinds, false, ""},
      {"Back", SettingsCategory::AudioInput, 10, SettingsMenuLeave::MainMenu, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture carries over from the previous row, so the file, the status and the clicks are
    // cleared each time.
    fs::remove(settingsPath);
    status.clear();
    clicks = 0;
    Open(row.category, 0);
    // A click on an action row activates it.
    const SettingsMenuLayout layout = LayoutSettingsMenu(state, 1920.0f, 1080.0f);
    // rows holds only the visible window, so the option index is offset by firstRow to find its
    // rectangle.
    const Rectangle target = layout.rows[static_cast<size_t>(row.row - layout.firstRow)].rect;
    const SettingsMenuEffects effects = Run(Frame().Click(target.x + 5.0f, target.y + 5.0f));
    EXPECT_EQ(effects.leave, row.leave);
    EXPECT_EQ(fs::exists(settingsPath), row.saves);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(clicks, 1);
  }
  EXPECT_FALSE(state.inCategory) << "Back goes to the main menu with the categories shown next time";
}

TEST_F(SettingsScene, SfxPackRowWalksTheSoundPacksNotTheThemes) {
  // A theme shares the id crisp with a sound pack and lists first, so a lookup that ignored the
  // pack type would pick the theme.
  TempDataDir assets;
  assets.Write("assets/themes/crisp/manifest.ini", "type=theme\nid=crisp\nname=A crisp theme\n");
  assets.Write("assets/sfx/crisp/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\n");
  assets.Write("assets/sfx/soft/manifest.ini", "type=sfx\nid=soft\nname=Soft\n");
  ASSERT_TRUE(catalog.Load(assets.path()));
  Open(SettingsCategory::AudioInput, 0);
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) {
    const SettingsMenuEffects effects = Run(Frame().Press(InputAction::MenuRight));
    EXPECT_EQ(effects.followUp, SettingFollowUp::SfxPack);
    labels.push_back(SettingsOptionLabel(settings, SettingsOption::ActiveSfxPack));
    if (i == 0) {
      // What the shell hands to the audio manager: the sound pack, not the theme that lists first.
      const std::optional<AssetPack> applied = catalog.FindSfxPack(settings.activeSfxPack);
      ASSERT_TRUE(applied);
      EXPECT_EQ(applied->type, AssetPackType::Sfx);
      EXPECT_EQ(applied->name, "Crisp");
    }
  }
  // Labels show the pack id rather than its name. The third step wraps back to Default, which
  // saves an empty value.
  EXPECT_EQ(labels, (std::vector<std::string>{"SFX Pack: crisp", "SFX Pack: soft", "SFX Pack: Default"}));
  EXPECT_TRUE(FileHas("activeSfxPack="));
  // Enter steps the pack row too, and each step sets the status: crisp first, then soft, then
  // Default again.
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(status, "SFX pack active: crisp");
  Run(Frame().Press(InputAction::MenuSelect));
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(status, "Default SFX active.");
}

TEST_F(SettingsScene, KeysAndWheelMoveThroughCategoriesAndRows) {
  // Five of these frames count a click: the two moves among categories, the Enter, and the two
  // moves among rows; the tiny wheel adds none. A wheel of -1 moves forward and +1 moves back, so
  // it goes from category 5 to 0 by wrapping and from row 8 to 7.
  Run(Frame().Press(InputAction::MenuUp));
  EXPECT_EQ(state.category, 5) << "up from the first category wraps";
  Run(Frame().Wheel(-1.0f));
  EXPECT_EQ(state.category, 0);
  Run(Frame().Wheel(0.005f));  // too small to count
  EXPECT_EQ(state.category, 0);
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_TRUE(state.inCategory);
  EXPECT_EQ(status, "Gameplay");
  Run(Frame().Press(InputAction::MenuUp));
  EXPECT_EQ(state.row, 8) << "up from row 0 wraps to the last row";
  Run(Frame().Wheel(1.0f));
  EXPECT_EQ(state.row, 7);
  EXPECT_EQ(clicks, 5);
  EXPECT_FALSE(fs::exists(settingsPath)) << "moving saves nothing";
}

TEST_F(SettingsScene, AnIdleFrameWritesNothing) {
  Open(SettingsCategory::Hud, 4);
  // Pointing at a row without clicking gives the shell nothing to act on: no save, no click, no
  // status.
  const SettingsMenuEffects effects = Run(Frame().Mouse(700.0f, 300.0f));
  EXPECT_FALSE(effects.save);
  EXPECT_EQ(effects.clicks, 0);
  EXPECT_FALSE(effects.status);
  EXPECT_FALSE(fs::exists(settingsPath));
}

TEST_F(SettingsScene, LeavingEndsTheFramesInput) {
  // From the category list MenuBack leaves at once, and the MenuSelect pressed in the same frame
  // is dropped, so only one click counts.
  const SettingsMenuEffects effects = Run(Frame().Press(InputAction::MenuBack).Press(InputAction::MenuSelect));
  EXPECT_EQ(effects.leave, SettingsMenuLeave::MainMenu);
  EXPECT_FALSE(state.inCategory) << "Menu Select of the leaving frame does not open a category";
  EXPECT_EQ(clicks, 1);
}

// With Menu Back unbound (Backspace on the Keybinds screen) Escape still gets the player out.
TEST_F(SettingsScene, EscapeStandsInForAnUnboundMenuBack) {
  // A key of 0 leaves Menu Back unbound.
  settings.SetKey(InputAction::MenuBack, 0);
  Open(SettingsCategory::Gameplay, 2);
  Run(Frame().Key(KEY_ESCAPE));
  EXPECT_FALSE(state.inCategory);
  // Bound to another key, Escape is an ordinary key again.
  settings.SetKey(InputAction::MenuBack, KEY_Q);
  Open(SettingsCategory::Gameplay, 2);
  Run(Frame().Key(KEY_ESCAPE));
  // With Menu Back on Q, Escape neither closes the category nor leaves, so the category stays
  // open.
  EXPECT_TRUE(state.inCategory);
}

}  // namespace
}  // namespace clankrow
