// The settings menu's rows: the six categories, the 75 SettingsOption rows with their labels, the
// one step each row makes to AppSettings, what Enter does on it, and what the shell applies after a
// step (note speed, match options, audio, sound pack). The settings menu and Song Select's mods
// panel (rows 9 to 19) both edit settings only through these, so a row reads and steps the same way
// wherever it is shown.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/MatchTypes.h"

namespace clankrow {

struct AppSettings;
class AssetCatalog;
class AudioManager;
class GameSimulation;

enum class SettingsCategory : int32_t { Gameplay = 0, Mods = 1, Visuals = 2, Hud = 3, SongSelect = 4, AudioInput = 5 };
inline constexpr int32_t kSettingsCategoryCount = 6;

// One row of the settings menu. Every row but the four action rows (HudLayoutEditor, RebindKeys,
// ResetKeybinds, Back) edits the settings key of the same name, in settings-file order.
enum class SettingsOption : int32_t {
  SpeedMode = 0,
  XMod = 1,
  CMod = 2,
  MMod = 3,
  ScrollDirection = 4,
  Mini = 5,
  Hidden = 6,
  Sudden = 7,
  Dark = 8,
  PlaybackRate = 9,
  ChartOffsetMs = 10,
  LaneMod = 11,
  ChartFilter = 12,
  PatternDensity = 13,
  Autoplay = 14,
  NoFail = 15,
  BattleJunkEnabled = 16,
  BotSkill = 17,
  BotPersonality = 18,
  ControllerLayout = 19,
  VisualFeedback = 20,
  Theme = 21,
  NoteShape = 22,
  LanePalette = 23,
  LaneGlow = 24,
  BackgroundGrid = 25,
  BeatPulse = 26,
  ShowProgressBar = 27,
  ShowSongTimer = 28,
  ShowModBadges = 29,
  ShowLaneLabels = 30,
  ShowTargetLine = 31,
  ComboColors = 32,
  ShowKpsMeter = 33,
  ShowInputEcho = 34,
  ShowPerformanceOverlay = 35,
  SongSelectMiniMap = 36,
  SongSelectDifficultyChips = 37,
  SongSelectLeaderboard = 38,
  SongSelectReplayPanel = 39,
  BoardOpacity = 40,
  JudgementScale = 41,
  GameplayHudScale = 42,
  HudLayoutEditor = 43,
  JudgementHudOffsetX = 44,
  JudgementHudOffsetY = 45,
  ShowHealthHud = 46,
  ShowScoreHud = 47,
  ShowSideHud = 48,
  ShowBurstHud = 49,
  ShowJudgementHud = 50,
  ShowJudgementRating = 51,
  ShowJudgementCombo = 52,
  ShowJudgementAccuracy = 53,
  ShowJudgementTimingText = 54,
  ShowTimingBar = 55,
  ShowJudgementCounts = 56,
  ShowLaneFlash = 57,
  ShowGameplayHeader = 58,
  ShowBoardFrame = 59,
  ShowLaneDividers = 60,
  ShowReceptors = 61,
  ShowPlayerMessages = 62,
  ShowJunkLabels = 63,
  ActiveSfxPack = 64,
  MetronomeEnabled = 65,
  MuteMusic = 66,
  MuteSfx = 67,
  MuteJudgement = 68,
  MusicVolume = 69,
  SfxVolume = 70,
  JudgementVolume = 71,
  RebindKeys = 72,
  ResetKeybinds = 73,
  Back = 74,
};
inline constexpr int32_t kSettingsOptionCount = 75;

// "Gameplay", "Mods", "Visuals", "HUD", "Song Select", "Audio / Input"; "Settings" for any other value.
std::string SettingsCategoryName(SettingsCategory category);
// The one-line summary under the name; empty for any other value.
std::string SettingsCategorySummary(SettingsCategory category);
// The category's rows in menu order; every row stands in exactly one list, Back only in Audio /
// Input. A value outside Mods..AudioInput gives the Gameplay list. The lists live for the program.
std::span<const SettingsOption> SettingsOptionsForCategory(SettingsCategory category);

// The row's text with the current value: "Music Volume: 62%", "Lane Mod: Mirror", "Autoplay: Off",
// "SFX Pack: Default", "Rebind Keys". Empty for a value outside 0..74.
std::string SettingsOptionLabel(const AppSettings& settings, SettingsOption option);

// What the rest of the program must be told after a row stepped, beside saving settings.ini.
enum class SettingFollowUp : int32_t {
  None = 0,
  NoteSpeed,       // GameSimulation::SetNoteSpeed(EffectiveLegacyNoteSpeed)
  PlaybackRate,    // AudioManager::SetPlaybackRate(playbackRate)
  Autoplay,        // GameSimulation::SetAutoplay(autoplay, never in LocalMultiplayer)
  NoFail,          // GameSimulation::SetNoFail
  BattleJunk,      // GameSimulation::SetBattleJunkEnabled
  BotSkill,        // GameSimulation::SetBotSkill
  BotPersonality,  // GameSimulation::SetBotPersonality
  SfxPack,         // the active sound pack (AssetCatalog::FindSfxPack), then the volumes
  AudioVolumes,    // ApplyAudioSettings
  Metronome,       // the metronome's last sounded beat back to none
};

// What activating a row (Enter, or a click on an action row) does.
enum class SettingsEnterAction : int32_t {
  None = 0,       // a number row: nothing, not even the click
  Step,           // the row's step with direction +1
  OpenHudEditor,  // HudLayoutEditor
  OpenKeybinds,   // RebindKeys
  ResetKeybinds,  // ResetKeybinds
  Back,           // Back: to the main menu
};
SettingsEnterAction SettingsOptionEnterAction(SettingsOption option);
// One of the four rows that edit no key (HUD editor, rebind, reset, back).
bool IsSettingsActionRow(SettingsOption option);

// One step of a row with direction d: -1 for a negative direction, +1 for any other (0 and 2 step
// forwards). A number becomes old + d x step, clamped to its range (float arithmetic); a switch
// inverts whatever d is; an enumeration cycles with wrap-around; the SFX pack row cycles through
// the installed sound packs (CycleActiveSfxPack). Action rows and values outside 0..74 change
// nothing. Does not save; returns what the caller applies next.
SettingFollowUp StepSettingsOption(AppSettings& settings, SettingsOption option, int32_t direction,
                                   const AssetCatalog& catalog);

// Steps activeSfxPack through "Default" (empty) and the installed sound packs in catalog order:
// position 0 is Default, 1..n the packs; the current position is 1 + the index of the first pack
// whose id equals activeSfxPack exactly, else 0; the new one is (current + direction) mod (n + 1).
// With no sound pack installed activeSfxPack becomes empty.
void CycleActiveSfxPack(AppSettings& settings, const AssetCatalog& catalog, int32_t direction);

// "SFX pack active: <id>", or "Default SFX active." when no pack is chosen.
std::string SfxPackStatus(const AppSettings& settings);

// The audio manager's three volumes from the settings: music, effects and hit sounds, each 0 while
// its mute is set. Start-up and every audio row call it.
void ApplyAudioSettings(AudioManager& audio, const AppSettings& settings);
// The sound pack activeSfxPack names, looked up among the installed sound packs only
// (AssetCatalog::FindSfxPack; none gives the synthesised set), handed to the audio manager, then
// the volumes. Start-up and the SFX pack row call it.
void ApplyActiveSfxPack(AudioManager& audio, const AssetCatalog& catalog, const AppSettings& settings);

// Applies a follow-up: the match's part (below), the playback rate, the sound pack and the
// volumes. The metronome's follow-up is the shell's run state and is left to the caller.
void ApplySettingFollowUp(SettingFollowUp followUp, const AppSettings& settings, GameSimulation& simulation,
                          AudioManager& audio, const AssetCatalog& catalog, OpponentMode opponentMode);

// Applies the match's part of a follow-up: note speed, autoplay (off whatever the setting in
// LocalMultiplayer, `opponentMode` being the mode the caller plays next), no fail, battle junk, bot
// skill and personality. Other follow-ups are the shell's (audio, metronome) and do nothing here.
void ApplySettingFollowUpToMatch(GameSimulation& simulation, const AppSettings& settings, SettingFollowUp followUp,
                                 OpponentMode opponentMode);

}  // namespace clankrow
