// The settings screens inside a started shell, without a window: their effects applied to the
// match, the audio manager (on the ALSA null device when there is one), settings.ini, the status
// line and the scene; and the one sound pack lookup at start-up, in the menu and for a dropped pack.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/DroppedFiles.h"
#include "app/SettingsScenes.h"
#include "app/Startup.h"
#include "support/FrameInputs.h"
#include "support/OnlineTaskPolling.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;

class SettingsShell : public ::testing::Test {
protected:
  void Start() {
    SetTraceLogLevel(LOG_ERROR);
    state = std::make_unique<ShellState>();
    state->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir.path();
    StartShell(*state, options);
    test::PollUntilEmpty(state->onlineTasks);
  }
  AppSettings Saved() const {
    AppSettings saved;
    saved.Load(state->settingsPath);
    return saved;
  }
  void Settings(const FrameInput& input) {
    ApplySettingsMenuEffects(*state, HandleSettingsMenuInput(state->settingsMenu, state->settings,
                                                              state->assetCatalog, input));
  }

  test::TempDataDir dir;
  std::unique_ptr<ShellState> state;
};

TEST_F(SettingsShell, StartUpAppliesTheVolumesWithTheirMutes) {
  dir.Write("data/settings.ini", "setupComplete=1\nmuteMusic=1\nmusicVolume=0.4\nsfxVolume=0.8\n");
  Start();
  EXPECT_FLOAT_EQ(state->audio.musicVolume, 0.0f);
  EXPECT_FLOAT_EQ(state->audio.sfxVolume, 0.8f);
  EXPECT_FLOAT_EQ(state->audio.judgementVolume, 0.35f);
  // No drag lives at start: the click that first opens the HUD editor, still held, moves nothing.
  EXPECT_EQ(state->hudEditor.dragElement, -1);
}

TEST_F(SettingsShell, RowsReachTheMatchAudioFileStatusAndScene) {
  dir.Write("data/settings.ini", "setupComplete=1\n");
  Start();
  state->scene = AppScene::Settings;
  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::AudioInput), 5, true};  // Music Volume
  Settings(Frame().Press(InputAction::MenuLeft));
  EXPECT_NEAR(state->audio.musicVolume, 0.57f, 1e-6);
  EXPECT_NEAR(Saved().musicVolume, 0.57f, 1e-6);

  state->settingsMenu.row = 1;  // Metronome
  state->run.metronomeLastBeat = 12;
  Settings(Frame().Press(InputAction::MenuSelect));
  EXPECT_TRUE(Saved().metronomeEnabled);
  EXPECT_EQ(state->run.metronomeLastBeat, std::numeric_limits<int32_t>::min());

  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::Mods), 0, true};  // Playback Rate
  Settings(Frame().Press(InputAction::MenuRight));
  EXPECT_FLOAT_EQ(state->audio.playbackRate, 1.05f);

  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::Hud), 2, true};  // HUD Layout Editor
  Settings(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state->scene, AppScene::HudEditor);
  EXPECT_EQ(state->statusText, "Drag HUD elements onto the gameplay preview.");

  HudEditorRects rects = BuildHudEditorRects(state->settings, 1920.0f, 1080.0f);
  ApplyHudEditorEffects(*state,
                        HandleHudEditorInput(state->hudEditor, state->settings, Frame().Press(InputAction::MenuBack), rects));
  EXPECT_EQ(state->scene, AppScene::Settings);

  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::AudioInput), 8, true};  // Rebind Keys
  Settings(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state->scene, AppScene::Keybinds);
  state->keybindsIndex = static_cast<int32_t>(InputAction::P1Burst);
  state->keybindsCapturing = true;
  ApplyKeybindsEffects(*state, HandleKeybindsInput(state->keybindsIndex, state->keybindsCapturing, state->settings,
                                                   Frame().Key(KEY_BACKSPACE)));
  EXPECT_EQ(state->statusText, "P1 Burst -> Unbound");
  EXPECT_EQ(Saved().Key(InputAction::P1Burst), 0);
  ApplyKeybindsEffects(*state, HandleKeybindsInput(state->keybindsIndex, state->keybindsCapturing, state->settings,
                                                   Frame().Press(InputAction::MenuBack)));
  EXPECT_EQ(state->scene, AppScene::Settings);
  EXPECT_EQ(state->settingsMenu.row, 8) << "back where the player left";
}

// A failed save changes nothing visible; the file keeps its last good state.
TEST_F(SettingsShell, AFailedSaveShowsNothing) {
  dir.Write("data/settings.ini", "setupComplete=1\n");
  Start();
  const std::string before = test::ReadFileText(state->settingsPath);
  state->settingsPath = dir / "data";  // a folder: the write fails
  state->statusText = "unchanged";
  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::Mods), 6, true};  // No Fail
  Settings(Frame().Press(InputAction::MenuSelect));
  EXPECT_TRUE(state->settings.noFail);
  EXPECT_EQ(state->statusText, "unchanged");
  EXPECT_EQ(test::ReadFileText(dir / "data/settings.ini"), before);
}

// A theme pack shares the id of the active sound pack and lists first. Start-up, the SFX row and a
// dropped pack all apply the sound pack: its "perfect" file is long, the synthesised tone short.
class SettingsShellAudio : public SettingsShell {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    InitAudioDevice();
    if (!IsAudioDeviceReady()) GTEST_SKIP() << "no audio device (tests run with tests/alsa-null.conf)";
    std::vector<int16_t> samples(8000 * 12);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(6000.0 * std::sin(static_cast<double>(i) * 0.17));
    }
    Wave wave{static_cast<unsigned int>(samples.size()), 8000, 16, 1, samples.data()};
    fs::create_directories(dir / "data/assets/sfx/crisp");
    ASSERT_TRUE(ExportWave(wave, (dir / "data/assets/sfx/crisp/long.wav").c_str()));
    dir.Write("data/assets/sfx/crisp/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\nperfect=long.wav\n");
    dir.Write("data/assets/themes/crisp/manifest.ini", "type=theme\nid=crisp\nname=A crisp theme\n");
  }
  void TearDown() override {
    if (state) state->audio.Shutdown();
    if (IsAudioDeviceReady()) CloseAudioDevice();
  }
  bool LongPerfect() const { return state->audio.sounds[3].frameCount > 20u * state->audio.sounds[2].frameCount; }
};

TEST_F(SettingsShellAudio, TheSoundPackIsAppliedNotTheThemeWithItsId) {
  dir.Write("data/settings.ini", "setupComplete=1\nactiveSfxPack=crisp\n");
  Start();
  EXPECT_TRUE(LongPerfect()) << "start-up";

  state->settingsMenu = {static_cast<int32_t>(SettingsCategory::AudioInput), 0, true};
  Settings(Frame().Press(InputAction::MenuRight));
  EXPECT_EQ(state->settings.activeSfxPack, "");
  EXPECT_FALSE(LongPerfect());
  Settings(Frame().Press(InputAction::MenuSelect));
  EXPECT_EQ(state->settings.activeSfxPack, "crisp");
  EXPECT_EQ(state->statusText, "SFX pack active: crisp");
  EXPECT_TRUE(LongPerfect()) << "the settings row";

  Settings(Frame().Press(InputAction::MenuLeft));
  EXPECT_FALSE(LongPerfect());
  // Dropping the pack folder again installs it and makes it the active one.
  dir.Write("drop/crisp/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\nperfect=long.wav\n");
  fs::copy_file(dir / "data/assets/sfx/crisp/long.wav", dir / "drop/crisp/long.wav");
  HandleDroppedFiles(*state, {(dir / "drop/crisp").string()});
  EXPECT_EQ(state->settings.activeSfxPack, "crisp");
  EXPECT_TRUE(LongPerfect()) << "the dropped pack";
}

}  // namespace
}  // namespace clankrow
