/*
 * Every settings row is driven by one table, kRows, with one RowSpec per SettingsOption in enum
 * order. The constexpr builders fill in each row's kind, range, format or function pointers, and
 * RowFor looks a row up by its enum value. The label, Enter-action and step functions each switch
 * on the row's kind. The six category arrays list table positions in menu order. A step edits
 * AppSettings through a pointer-to-member or a cycle function and returns the row's follow-up,
 * which ApplySettingFollowUp hands to the audio manager or, for every other value, to
 * ApplySettingFollowUpToMatch.
 */
#include "ui/SettingsOptions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "records/SettingEnums.h"
#include "ui/AudioManager.h"

namespace clankrow {

namespace {

// How a row edits its key.
enum class RowKind : int32_t {
  Number,  // old + d x step, clamped to lo..hi
  Switch,  // inverted whatever d is
  Cycle,   // the key's wrap-around cycle with d
  SfxPack, // CycleActiveSfxPack with d
  Action,  // edits no key
};

// One row of the table below. The label is "<title>: <value>", the value a number shown through
// `format` after multiplying by `scale`, "On"/"Off" for a switch, or `name` for a cycle and the
// pack; an action row shows its title alone.
struct RowSpec {
  RowKind kind;
  const char* title;
  SettingFollowUp followUp = SettingFollowUp::None;
  // The float member a Number row reads and writes; it stays null for other kinds, and only the
  // Number branches dereference it.
  float AppSettings::* number = nullptr;
  // Step and inclusive bounds are in the stored unit, before `scale`; Music Volume, for example,
  // steps 0.05 within 0..1.
  float step = 0.0f;
  float lo = 0.0f;
  float hi = 0.0f;
  // A runtime fmt pattern applied to value × scale, so it must hold exactly one float placeholder.
  const char* format = nullptr;
  // Affects only the label: percentages are stored as fractions and shown × 100.
  float scale = 1.0f;
  bool AppSettings::* flag = nullptr;
  // Called with d already reduced to -1 or +1 by StepSettingsOption.
  void (*cycle)(AppSettings&, int32_t) = nullptr;
  // Used for the label of both Cycle and SfxPack rows.
  std::string (*name)(const AppSettings&) = nullptr;
  // Read only when kind is Action; SettingsOptionEnterAction gives every other kind Step or None.
  SettingsEnterAction action = SettingsEnterAction::None;
};

using S = AppSettings;
using F = SettingFollowUp;

// Aggregate-initialises kind, title and follow-up, then sets the number fields; all other fields
// keep their defaults, and being constexpr lets kRows be built at compile time.
constexpr RowSpec Number(const char* title, float S::* field, float step, float lo, float hi, const char* format,
                         float scale = 1.0f, F followUp = F::None) {
  RowSpec row{RowKind::Number, title, followUp};
  row.number = field;
  row.step = step;
  row.lo = lo;
  row.hi = hi;
  row.format = format;
  row.scale = scale;
  return row;
}

// A fraction stepped by 0.05 and shown × 100 with no decimals; 0.62 shows as "62%".
constexpr RowSpec Percent(const char* title, float S::* field, float lo, float hi, F followUp = F::None) {
  return Number(title, field, 0.05f, lo, hi, "{:.0f}%", 100.0f, followUp);
}

// A HUD offset in 8 px steps within ±2400, shown with its sign, e.g. "+16px" or "-8px".
constexpr RowSpec Offset(const char* title, float S::* field) {
  return Number(title, field, 8.0f, -2400.0f, 2400.0f, "{:+.0f}px");
}

// Only `flag` and the follow-up are set; a step inverts the bool.
constexpr RowSpec Switch(const char* title, bool S::* field, F followUp = F::None) {
  RowSpec row{RowKind::Switch, title, followUp};
  row.flag = field;
  return row;
}

// `cycle` performs the step and `name` renders the current value; both must be non-null for a
// Cycle row.
constexpr RowSpec Cycle(const char* title, void (*cycle)(S&, int32_t), std::string (*name)(const S&),
                        F followUp = F::None) {
  RowSpec row{RowKind::Cycle, title, followUp};
  row.cycle = cycle;
  row.name = name;
  return row;
}

// An action row keeps follow-up None and edits nothing when stepped.
constexpr RowSpec Action(const char* title, SettingsEnterAction action) {
  RowSpec row{RowKind::Action, title};
  row.action = action;
  return row;
}

// An empty pack id means the built-in set, shown as "Default".
std::string SfxPackName(const S& s) { return s.activeSfxPack.empty() ? "Default" : s.activeSfxPack; }

// The 75 rows in SettingsOption order.
constexpr std::array<RowSpec, kSettingsOptionCount> kRows = {{
    Cycle("Speed Mod", CycleScrollSpeedMode,
          [](const S& s) { return ActiveSpeedModName(s) + " (" + ScrollSpeedModeName(s.speedMode) + ")"; },
          F::NoteSpeed),
    Number("XMod Value", &S::xMod, 0.25f, 0.25f, 10.0f, "X{:.2f}", 1.0f, F::NoteSpeed),
    Number("CMod Value", &S::cMod, 25.0f, 100.0f, 1400.0f, "C{:.0f}", 1.0f, F::NoteSpeed),
    Number("MMod Value", &S::mMod, 25.0f, 100.0f, 1400.0f, "M{:.0f}", 1.0f, F::NoteSpeed),
    Cycle("Scroll Direction", CycleScrollDirection, [](const S& s) { return ScrollDirectionName(s.scrollDirection); }),
    Percent("Mini", &S::mini, 0.0f, 1.0f),
    Percent("Hidden", &S::hidden, 0.0f, 1.0f),
    Percent("Sudden", &S::sudden, 0.0f, 1.0f),
    Percent("Dark", &S::dark, 0.0f, 1.0f),
    Number("Playback Rate", &S::playbackRate, 0.05f, 0.5f, 2.0f, "{:.2f}x", 1.0f, F::PlaybackRate),
    Number("Chart Offset", &S::chartOffsetMs, 5.0f, -250.0f, 250.0f, "{:+.0f}ms"),
    Cycle("Lane Mod", CycleLaneMod, [](const S& s) { return LaneModName(s.laneMod); }),
    Cycle("Chart Filter", CycleChartFilter, [](const S& s) { return ChartFilterName(s.chartFilter); }),
    Percent("Pattern Density", &S::patternDensity, 0.35f, 1.75f),
    Switch("Autoplay", &S::autoplay, F::Autoplay),
    Switch("No Fail", &S::noFail, F::NoFail),
    Switch("Battle Junk", &S::battleJunkEnabled, F::BattleJunk),
    Percent("Bot Skill", &S::botSkill, 0.1f, 1.0f, F::BotSkill),
    Cycle("Bot Style", CycleBotPersonality,
          [](const S& s) { return std::string(BotPersonalityName(s.botPersonality)); }, F::BotPersonality),
    Cycle("Controller Layout", CycleControllerLayout,
          [](const S& s) { return ControllerLayoutName(s.controllerLayout); }),
    Switch("Hit Feedback", &S::visualFeedback),
    Cycle("Theme", CycleVisualTheme, [](const S& s) { return VisualThemeName(s.theme); }),
    Cycle("Note Shape", CycleNoteShape, [](const S& s) { return NoteShapeName(s.noteShape); }),
    Cycle("Lane Palette", CycleLanePalette, [](const S& s) { return LanePaletteName(s.lanePalette); }),
    Switch("Lane Glow", &S::laneGlow),
    Switch("Background Grid", &S::backgroundGrid),
    Switch("Beat Pulse", &S::beatPulse),
    Switch("Progress Bar", &S::showProgressBar),
    Switch("Song Timer", &S::showSongTimer),
    Switch("Mod Badges", &S::showModBadges),
    Switch("Lane Labels", &S::showLaneLabels),
    Switch("Target Line", &S::showTargetLine),
    Switch("Combo Colors", &S::comboColors),
    Switch("KPS Meter", &S::showKpsMeter),
    Switch("Input Echo", &S::showInputEcho),
    Switch("Performance Overlay", &S::showPerformanceOverlay),
    Switch("Song Mini Map", &S::songSelectMiniMap),
    Switch("Difficulty Chips", &S::songSelectDifficultyChips),
    Switch("Song Leaderboard", &S::songSelectLeaderboard),
    Switch("Song Replay Panel", &S::songSelectReplayPanel),
    Percent("Board Opacity", &S::boardOpacity, 0.35f, 1.0f),
    Percent("Judgement Size", &S::judgementScale, 0.65f, 1.6f),
    Percent("Gameplay HUD Scale", &S::gameplayHudScale, 0.65f, 1.6f),
    Action("HUD Layout Editor", SettingsEnterAction::OpenHudEditor),
    Offset("Judgement HUD X", &S::judgementHudOffsetX),
    Offset("Judgement HUD Y", &S::judgementHudOffsetY),
    Switch("Health HUD", &S::showHealthHud),
    Switch("Score HUD", &S::showScoreHud),
    Switch("Side Stats HUD", &S::showSideHud),
    Switch("Burst HUD", &S::showBurstHud),
    Switch("Judgement HUD", &S::showJudgementHud),
    Switch("Judge Text", &S::showJudgementRating),
    Switch("Judge Combo", &S::showJudgementCombo),
    Switch("Judge Accuracy", &S::showJudgementAccuracy),
    Switch("Judge Timing Text", &S::showJudgementTimingText),
    Switch("Timing Bar", &S::showTimingBar),
    Switch("Judge Counts", &S::showJudgementCounts),
    Switch("Lane Hit Flash", &S::showLaneFlash),
    Switch("Gameplay Header", &S::showGameplayHeader),
    Switch("Board Frame", &S::showBoardFrame),
    Switch("Lane Dividers", &S::showLaneDividers),
    Switch("Receptors", &S::showReceptors),
    Switch("Player Messages", &S::showPlayerMessages),
    Switch("Junk Labels", &S::showJunkLabels),
    RowSpec{RowKind::SfxPack, "SFX Pack", F::SfxPack, nullptr, 0.0f, 0.0f, 0.0f, nullptr, 1.0f, nullptr, nullptr,
            SfxPackName},
    Switch("Metronome", &S::metronomeEnabled, F::Metronome),
    Switch("Mute Music", &S::muteMusic, F::AudioVolumes),
    Switch("Mute SFX", &S::muteSfx, F::AudioVolumes),
    Switch("Mute Hit Sounds", &S::muteJudgement, F::AudioVolumes),
    Percent("Music Volume", &S::musicVolume, 0.0f, 1.0f, F::AudioVolumes),
    Percent("SFX Volume", &S::sfxVolume, 0.0f, 1.0f, F::AudioVolumes),
    Percent("Hit Sound Volume", &S::judgementVolume, 0.0f, 1.0f, F::AudioVolumes),
    Action("Rebind Keys", SettingsEnterAction::OpenKeybinds),
    Action("Reset Keybinds", SettingsEnterAction::ResetKeybinds),
    Action("Back", SettingsEnterAction::Back),
}};

// Converts the enum to its integer and bounds-checks it, so a value cast from outside 0..74 gives
// null, which every public function below turns into its empty result. Entry i of kRows must
// describe option i.
const RowSpec* RowFor(SettingsOption option) {
  const auto index = static_cast<int32_t>(option);
  if (index < 0 || index >= kSettingsOptionCount) return nullptr;
  return &kRows[static_cast<size_t>(index)];
}

using O = SettingsOption;

// The six lists hold 9 + 11 + 17 + 23 + 4 + 11 = 75 entries, one per row. Menu order need not
// follow enum order: Board Opacity (40) closes the Visuals list, while 36..39 form Song Select.
constexpr std::array<O, 9> kGameplayRows = {O::SpeedMode, O::XMod,   O::CMod,   O::MMod, O::ScrollDirection,
                                            O::Mini,      O::Hidden, O::Sudden, O::Dark};
constexpr std::array<O, 11> kModsRows = {O::PlaybackRate, O::ChartOffsetMs,     O::LaneMod,  O::ChartFilter,
                                         O::PatternDensity, O::Autoplay,        O::NoFail,   O::BattleJunkEnabled,
                                         O::BotSkill,     O::BotPersonality,    O::ControllerLayout};
constexpr std::array<O, 17> kVisualsRows = {
    O::VisualFeedback, O::Theme,          O::NoteShape,     O::LanePalette,   O::LaneGlow,    O::BackgroundGrid,
    O::BeatPulse,      O::ShowProgressBar, O::ShowSongTimer, O::ShowModBadges, O::ShowLaneLabels,
    O::ShowTargetLine, O::ComboColors,    O::ShowKpsMeter,  O::ShowInputEcho, O::ShowPerformanceOverlay,
    O::BoardOpacity};
constexpr std::array<O, 23> kHudRows = {
    O::JudgementScale,      O::GameplayHudScale,     O::HudLayoutEditor,       O::JudgementHudOffsetX,
    O::JudgementHudOffsetY, O::ShowHealthHud,        O::ShowScoreHud,          O::ShowSideHud,
    O::ShowBurstHud,        O::ShowJudgementHud,     O::ShowJudgementRating,   O::ShowJudgementCombo,
    O::ShowJudgementAccuracy, O::ShowJudgementTimingText, O::ShowTimingBar,    O::ShowJudgementCounts,
    O::ShowLaneFlash,       O::ShowGameplayHeader,   O::ShowBoardFrame,        O::ShowLaneDividers,
    O::ShowReceptors,       O::ShowPlayerMessages,   O::ShowJunkLabels};
constexpr std::array<O, 4> kSongSelectRows = {O::SongSelectMiniMap, O::SongSelectDifficultyChips,
                                              O::SongSelectLeaderboard, O::SongSelectReplayPanel};
// Back comes last, so it is the final row of the last category.
constexpr std::array<O, 11> kAudioInputRows = {O::ActiveSfxPack, O::MetronomeEnabled, O::MuteMusic,   O::MuteSfx,
                                               O::MuteJudgement, O::MusicVolume,      O::SfxVolume,   O::JudgementVolume,
                                               O::RebindKeys,    O::ResetKeybinds,    O::Back};

}  // namespace

// Falls out of the switch to "Settings" for any integer outside the six enumerators.
std::string SettingsCategoryName(SettingsCategory category) {
  switch (category) {
    case SettingsCategory::Gameplay: return "Gameplay";
    case SettingsCategory::Mods: return "Mods";
    case SettingsCategory::Visuals: return "Visuals";
    case SettingsCategory::Hud: return "HUD";
    case SettingsCategory::SongSelect: return "Song Select";
    case SettingsCategory::AudioInput: return "Audio / Input";
  }
  return "Settings";
}

// Same shape as the name: an out-of-range value reaches the empty string after the switch.
std::string SettingsCategorySummary(SettingsCategory category) {
  switch (category) {
    case SettingsCategory::Gameplay: return "Scroll speed, direction, and visibility.";
    case SettingsCategory::Mods: return "Rate, lane mods, filters, and practice assists.";
    case SettingsCategory::Visuals: return "Theme, notes, board, pulse, labels, and effects.";
    case SettingsCategory::Hud: return "Layout, judgement text, stats, and gameplay panels.";
    case SettingsCategory::SongSelect: return "Browser panels and selected-song detail widgets.";
    case SettingsCategory::AudioInput: return "Volume, keybinds, and reset tools.";
  }
  return "";
}

// Gameplay breaks to the shared return, which also catches out-of-range values, so a span is
// always returned. The arrays have static storage, so the span stays valid.
std::span<const SettingsOption> SettingsOptionsForCategory(SettingsCategory category) {
  switch (category) {
    case SettingsCategory::Mods: return kModsRows;
    case SettingsCategory::Visuals: return kVisualsRows;
    case SettingsCategory::Hud: return kHudRows;
    case SettingsCategory::SongSelect: return kSongSelectRows;
    case SettingsCategory::AudioInput: return kAudioInputRows;
    case SettingsCategory::Gameplay: break;
  }
  return kGameplayRows;
}

// Number rows format value × scale with the row's pattern and then wrap it as "title: value";
// musicVolume 0.62 becomes 62, "{:.0f}%" gives "62%", and the label reads "Music Volume: 62%".
// Action rows break out and return the bare title.
std::string SettingsOptionLabel(const AppSettings& settings, SettingsOption option) {
  const RowSpec* row = RowFor(option);
  if (row == nullptr) return "";
  switch (row->kind) {
    case RowKind::Number:
      // fmt::runtime is needed because `format` comes from the table, not from a literal checked
      // at compile time.
      return fmt::format("{}: {}", row->title, fmt::format(fmt::runtime(row->format), settings.*row->number * row->scale));
    case RowKind::Switch:
      return fmt::format("{}: {}", row->title, settings.*row->flag ? "On" : "Off");
    case RowKind::Cycle:
    case RowKind::SfxPack:
      return fmt::format("{}: {}", row->title, row->name(settings));
    case RowKind::Action:
      break;
  }
  return row->title;
}

// Number rows give None, so Enter does nothing on them and only left/right changes the value;
// Switch, Cycle and SfxPack rows step forward.
SettingsEnterAction SettingsOptionEnterAction(SettingsOption option) {
  const RowSpec* row = RowFor(option);
  if (row == nullptr || row->kind == RowKind::Number) return SettingsEnterAction::None;
  if (row->kind == RowKind::Action) return row->action;
  return SettingsEnterAction::Step;
}

bool IsSettingsActionRow(SettingsOption option) {
  const RowSpec* row = RowFor(option);
  return row != nullptr && row->kind == RowKind::Action;
}

// Looks up the row, reduces the direction to one unit, edits the setting according to its kind,
// and returns the row's follow-up for the caller to apply after saving.
SettingFollowUp StepSettingsOption(AppSettings& settings, SettingsOption option, int32_t direction,
                                   const AssetCatalog& catalog) {
  const RowSpec* row = RowFor(option);
  if (row == nullptr) return SettingFollowUp::None;
  // Any negative value becomes -1 and everything else +1; -5 gives -1, while 0 and 2 both give +1.
  const int32_t d = direction < 0 ? -1 : 1;
  switch (row->kind) {
    case RowKind::Number: {
      float& value = settings.*row->number;
      // The sum is clamped rather than wrapped: xMod 9.9 + 0.25 = 10.15 clamps to 10.0, and
      // stepping down from 0.25 stays at 0.25.
      value = std::clamp(value + static_cast<float>(d) * row->step, row->lo, row->hi);
      break;
    }
    case RowKind::Switch:
      // The direction is ignored; left and right both toggle.
      settings.*row->flag = !(settings.*row->flag);
      break;
    case RowKind::Cycle:
      row->cycle(settings, d);
      break;
    case RowKind::SfxPack:
      CycleActiveSfxPack(settings, catalog, d);
      break;
    case RowKind::Action:
      // Returns early with None, so an action row never reports a follow-up.
      return SettingFollowUp::None;
  }
  return row->followUp;
}

// Fetches the sound packs from the catalog on each call, so newly installed or removed packs are
// seen at once.
void CycleActiveSfxPack(AppSettings& settings, const AssetCatalog& catalog, int32_t direction) {
  const std::vector<AssetPack> packs = catalog.PacksByType(AssetPackType::Sfx);
  if (packs.empty()) {
    settings.activeSfxPack.clear();
    return;
  }
  // One slot more than the packs, for Default at position 0.
  const auto count = static_cast<int64_t>(packs.size()) + 1;
  int64_t current = 0;
  // An id that matches no installed pack, such as a removed one, leaves current at 0, so the step
  // starts from Default.
  for (size_t i = 0; i < packs.size(); ++i) {
    if (packs[i].id == settings.activeSfxPack) {
      current = static_cast<int64_t>(i) + 1;
      break;
    }
  }
  // With packs [A, B], count is 3. Going +1 from B (current 2) gives 3 % 3 = 0, which is Default.
  // Going -1 from Default gives -1, which is lifted to 2 below, which is B.
  int64_t next = (current + direction) % count;
  // C++ % keeps the sign of the dividend, so a negative remainder is moved back into 0..count-1.
  if (next < 0) next += count;
  settings.activeSfxPack = next == 0 ? std::string() : packs[static_cast<size_t>(next - 1)].id;
}

// Builds the status line the shell shows after the SFX pack row steps.
std::string SfxPackStatus(const AppSettings& settings) {
  if (settings.activeSfxPack.empty()) return "Default SFX active.";
  return "SFX pack active: " + settings.activeSfxPack;
}

// Each case pushes only the one setting its follow-up names into the running simulation. None,
// PlaybackRate, SfxPack, AudioVolumes and Metronome fall to default and change nothing here.
void ApplySettingFollowUpToMatch(GameSimulation& simulation, const AppSettings& settings, SettingFollowUp followUp,
                                 OpponentMode opponentMode) {
  switch (followUp) {
    case SettingFollowUp::NoteSpeed:
      simulation.SetNoteSpeed(EffectiveLegacyNoteSpeed(settings));
      break;
    case SettingFollowUp::Autoplay:
      // Stays off in LocalMultiplayer whatever the setting, because opponentMode is checked beside
      // the flag.
      simulation.SetAutoplay(settings.autoplay && opponentMode != OpponentMode::LocalMultiplayer);
      break;
    case SettingFollowUp::NoFail:
      simulation.SetNoFail(settings.noFail);
      break;
    case SettingFollowUp::BattleJunk:
      simulation.SetBattleJunkEnabled(settings.battleJunkEnabled);
      break;
    case SettingFollowUp::BotSkill:
      simulation.SetBotSkill(settings.botSkill);
      break;
    case SettingFollowUp::BotPersonality:
      simulation.SetBotPersonality(settings.botPersonality);
      break;
    default:
      break;
  }
}

// A mute passes 0 but leaves the stored volume alone, so unmuting brings back the earlier level.
void ApplyAudioSettings(AudioManager& audio, const AppSettings& settings) {
  audio.SetVolumes(settings.muteMusic ? 0.0f : settings.musicVolume, settings.muteSfx ? 0.0f : settings.sfxVolume,
                   settings.muteJudgement ? 0.0f : settings.judgementVolume);
}

// FindSfxPack resolves the id against the catalog, then the volumes are applied again after the
// pack is swapped, in that order.
void ApplyActiveSfxPack(AudioManager& audio, const AssetCatalog& catalog, const AppSettings& settings) {
  audio.ApplySfxPack(catalog.FindSfxPack(settings.activeSfxPack));
  ApplyAudioSettings(audio, settings);
}

// Handles the three audio follow-ups directly; every other value, including None and Metronome,
// goes to the match function, which ignores those two.
void ApplySettingFollowUp(SettingFollowUp followUp, const AppSettings& settings, GameSimulation& simulation,
                          AudioManager& audio, const AssetCatalog& catalog, OpponentMode opponentMode) {
  switch (followUp) {
    case SettingFollowUp::PlaybackRate:
      audio.SetPlaybackRate(settings.playbackRate);
      break;
    case SettingFollowUp::SfxPack:
      ApplyActiveSfxPack(audio, catalog, settings);
      break;
    case SettingFollowUp::AudioVolumes:
      ApplyAudioSettings(audio, settings);
      break;
    default:
      ApplySettingFollowUpToMatch(simulation, settings, followUp, opponentMode);
      break;
  }
}

}  // namespace clankrow
