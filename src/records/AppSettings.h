// Every user setting of the game and its file, settings.ini in the data folder. The shell owns one
// AppSettings for the whole run: it loads the file at start-up and saves at once, and every screen
// that changes a setting saves after the change.
//
// settings.ini: one key=value line per setting in the order of the fields below (109 lines), then
// one "key.<action>=<raylib key code>" line per input action (31 lines):
//   noteSpeed=1
//   speedMode=1
//   ...
//   judgementVolume=0.35
//   key.menu_up=265
//   ...
//   key.skip_intro=258
// Reading is lenient: unknown keys and lines without "=" are skipped, "#" starts a comment, a value
// that cannot be read keeps the current one, and numbers are clamped into the ranges noted below.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/MatchTypes.h"
#include "records/InputBindings.h"
#include "records/SettingEnums.h"

namespace clankrow {

// The ranges settings.ini clamps the song mods and match options to; the options a replay file or a
// LAN peer tells are read into the same.
struct SettingRange {
  float low;
  float high;
};
inline constexpr SettingRange kPlaybackRateRange{0.5f, 2.0f};
inline constexpr SettingRange kChartOffsetMsRange{-250.0f, 250.0f};
inline constexpr SettingRange kPatternDensityRange{0.35f, 1.75f};
inline constexpr SettingRange kBotSkillRange{0.1f, 1.0f};

// Fields are named as their settings.ini keys and declared in file order. Fractions are 0..1.
struct AppSettings {
  // --- play modifiers ---
  float noteSpeed = 1.0f;  // 0.5..5
  ScrollSpeedMode speedMode = ScrollSpeedMode::CMod;
  float xMod = 1.0f;    // 0.25..10, speed multiplier under XMod
  float cMod = 650.0f;  // 100..1400, under CMod
  float mMod = 650.0f;  // 100..1400, under MMod
  ScrollDirection scrollDirection = ScrollDirection::Downscroll;
  float mini = 0.0f;    // visual modifier strengths, fractions
  float hidden = 0.0f;
  float sudden = 0.0f;
  float dark = 0.0f;
  float playbackRate = 1.0f;   // 0.5..2, song rate factor
  float chartOffsetMs = 0.0f;  // -250..250
  LaneMod laneMod = LaneMod::Off;
  ChartFilter chartFilter = ChartFilter::Off;
  float patternDensity = 1.0f;  // 0.35..1.75, note density factor
  bool autoplay = false;
  bool noFail = false;
  bool battleJunkEnabled = true;
  float botSkill = 0.76f;  // 0.1..1
  BotPersonality botPersonality = BotPersonality::Steady;
  ControllerLayout controllerLayout = ControllerLayout::Split;
  bool visualFeedback = true;  // hit feedback popups

  // --- visuals ---
  VisualTheme theme = VisualTheme::Neon;
  NoteShape noteShape = NoteShape::Arrows;
  LanePalette lanePalette = LanePalette::Action;
  bool laneGlow = true;
  bool backgroundGrid = true;
  bool beatPulse = true;
  bool showProgressBar = true;
  bool showSongTimer = true;
  bool showModBadges = true;
  bool showLaneLabels = false;
  bool showTargetLine = true;
  bool comboColors = true;
  bool showKpsMeter = true;
  bool showInputEcho = true;
  bool showPerformanceOverlay = false;
  bool songSelectMiniMap = true;
  bool songSelectDifficultyChips = true;
  bool songSelectLeaderboard = true;
  bool songSelectReplayPanel = true;
  float boardOpacity = 0.92f;     // 0.35..1
  float judgementScale = 1.0f;    // 0.65..1.6
  float gameplayHudScale = 1.0f;  // 0.65..1.6

  // --- HUD element offsets, pixels, -2400..2400 each ---
  float gameplayHeaderOffsetX = 0.0f;
  float gameplayHeaderOffsetY = 0.0f;
  float notefieldOffsetX = 0.0f;
  float notefieldOffsetY = 0.0f;
  float healthHudOffsetX = 0.0f;
  float healthHudOffsetY = 0.0f;
  float scoreHudOffsetX = 0.0f;
  float scoreHudOffsetY = 0.0f;
  float sideHudOffsetX = 0.0f;
  float sideHudOffsetY = 0.0f;
  float burstHudOffsetX = 0.0f;
  float burstHudOffsetY = 0.0f;
  float judgementHudOffsetX = 0.0f;
  float judgementHudOffsetY = 0.0f;
  float judgementRatingOffsetX = 0.0f;
  float judgementRatingOffsetY = 0.0f;
  float judgementComboOffsetX = 0.0f;
  float judgementComboOffsetY = 0.0f;
  float judgementAccuracyOffsetX = 0.0f;
  float judgementAccuracyOffsetY = 0.0f;
  float judgementTimingTextOffsetX = 0.0f;
  float judgementTimingTextOffsetY = 0.0f;
  float judgementTimingBarOffsetX = 0.0f;
  float judgementTimingBarOffsetY = 0.0f;
  float judgementCountsOffsetX = 0.0f;
  float judgementCountsOffsetY = 0.0f;
  float playerMessageOffsetX = 0.0f;
  float playerMessageOffsetY = 0.0f;
  float botMessageOffsetX = 0.0f;
  float botMessageOffsetY = 0.0f;
  float junkLabelOffsetX = 0.0f;
  float junkLabelOffsetY = 0.0f;

  // --- HUD visibility ---
  bool showHealthHud = true;
  bool showScoreHud = true;
  bool showSideHud = true;
  bool showBurstHud = true;
  bool showJudgementHud = true;
  // A file that names none of these four (written before they existed) loads with the timing
  // text and the judgement counts hidden, whatever it says about them.
  bool showJudgementRating = true;
  bool showJudgementCombo = true;
  bool showJudgementAccuracy = true;
  bool showJudgementTimingText = false;
  bool showTimingBar = true;
  bool showJudgementCounts = false;
  bool showLaneFlash = true;
  bool showGameplayHeader = true;
  bool showBoardFrame = true;
  bool showLaneDividers = true;
  bool showReceptors = true;
  bool showPlayerMessages = true;
  bool showJunkLabels = true;

  // --- library, network, account ---
  bool setupComplete = false;  // first-run setup done: start in the Main Menu
  bool autoScanLibraries = true;
  std::string songLibraryPaths;  // chart library folders, in the shell's list form
  std::string activeSfxPack;     // id of the active sound-effect pack; empty for none
  std::string username = "player";           // an empty value in the file is ignored
  std::string networkHost = "127.0.0.1";     // LAN host to join; an empty value is ignored
  int32_t networkPort = 27015;               // 1024..65535
  int32_t onlineInputDelayMs = 45;           // 0..250; an online match overrides it without saving

  // --- audio ---
  bool metronomeEnabled = false;
  bool muteMusic = false;
  bool muteSfx = false;
  bool muteJudgement = false;
  float musicVolume = 0.62f;
  float sfxVolume = 1.0f;
  float judgementVolume = 0.35f;

  // raylib key code per InputAction; 0 = unbound. Any value is kept as it is, saved and read back.
  std::array<int32_t, kInputActionCount> keys{};

  // Every field at its default and the default key bindings.
  AppSettings() { ResetKeybinds(); }
  bool operator==(const AppSettings&) const = default;

  // Reads settings.ini over the current values. The default key bindings are restored first, even
  // when the file is missing. False, with nothing else changed, when the file cannot be read.
  bool Load(const std::filesystem::path& path);
  // Writes all 140 lines: creates the folder, then replaces the file whole through the atomic
  // writer, so a failed save leaves the old file as it was. False on failure, with one message in
  // `error` when given. CR and LF are dropped from text values so none can start a line of its own.
  bool Save(const std::filesystem::path& path, std::string* error = nullptr) const;

  // --- input bindings (defined with the action table in InputBindings.cpp) ---

  void ResetKeybinds();
  // An action value that names no action is ignored.
  void SetKey(InputAction action, int32_t keyCode);
  // 0 (unbound) for an action value that names no action.
  int32_t Key(InputAction action) const;
  // The bound key went down in this frame, or, unless controllerLayout is Off, one of the action's
  // buttons on gamepad 0 did (second-player actions have none). Read through InstallInputDevices.
  bool Pressed(InputAction action) const;
  // The same for a key or button held in this frame.
  bool Down(InputAction action) const;
};

}  // namespace clankrow
