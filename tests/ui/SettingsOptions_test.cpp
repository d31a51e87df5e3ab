// The settings rows without a window: labels, one step of every row at both ends of its range,
// the category lists, the sound-pack cycle over a real asset folder, and what a step hands on to
// the match.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "support/TempDataDir.h"
#include "ui/SettingsOptions.h"

namespace clankrow {
namespace {

using O = SettingsOption;
using test::TempDataDir;

// Casts any integer to a row, including ids outside the enumerators such as -1 and 75, which the
// label and Enter lookups are expected to handle.
SettingsOption Row(int32_t id) { return static_cast<SettingsOption>(id); }

TEST(SettingsOptions, LabelsAtTheDefaults) {
  // Ids run in list order from 0, and the markers give the id of each later category's first row.
  // The size check below ties the list length to kSettingsOptionCount, so 75 is the first id past
  // the end.
  const std::vector<std::string> expected = {
      "Speed Mod: C650 (CMod)", "XMod Value: X1.00", "CMod Value: C650", "MMod Value: M650",
      "Scroll Direction: Downscroll", "Mini: 0%", "Hidden: 0%", "Sudden: 0%", "Dark: 0%",
      // 9: Mods
      "Playback Rate: 1.00x", "Chart Offset: +0ms", "Lane Mod: Off", "Chart Filter: Off", "Pattern Density: 100%",
      "Autoplay: Off", "No Fail: Off", "Battle Junk: On", "Bot Skill: 76%", "Bot Style: Steady",
      "Controller Layout: Split",
      // 20: Visuals
      "Hit Feedback: On", "Theme: Neon", "Note Shape: Arrows", "Lane Palette: Action", "Lane Glow: On",
      "Background Grid: On", "Beat Pulse: On", "Progress Bar: On", "Song Timer: On", "Mod Badges: On",
      "Lane Labels: Off", "Target Line: On", "Combo Colors: On", "KPS Meter: On", "Input Echo: On",
      "Performance Overlay: Off",
      // 36: Song Select
      "Song Mini Map: On", "Difficulty Chips: On", "Song Leaderboard: On", "Song Replay Panel: On",
      // 40
      "Board Opacity: 92%", "Judgement Size: 100%", "Gameplay HUD Scale: 100%", "HUD Layout Editor",
      "Judgement HUD X: +0px", "Judgement HUD Y: +0px", "Health HUD: On", "Score HUD: On", "Side Stats HUD: On",
      "Burst HUD: On", "Judgement HUD: On", "Judge Text: On", "Judge Combo: On", "Judge Accuracy: On",
      "Judge Timing Text: Off", "Timing Bar: On", "Judge Counts: Off", "Lane Hit Flash: On", "Gameplay Header: On",
      "Board Frame: On", "Lane Dividers: On", "Receptors: On", "Player Messages: On", "Junk Labels: On",
      // 64: Audio / Input
      "SFX Pack: Default", "Metronome: Off", "Mute Music: Off", "Mute SFX: Off", "Mute Hit Sounds: Off",
      "Music Volume: 62%", "SFX Volume: 100%", "Hit Sound Volume: 35%", "Rebind Keys", "Reset Keybinds", "Back",
  };
  ASSERT_EQ(expected.size(), static_cast<size_t>(kSettingsOptionCount));
  const AppSettings settings;
  for (int32_t id = 0; id < kSettingsOptionCount; ++id) {
    EXPECT_EQ(SettingsOptionLabel(settings, Row(id)), expected[static_cast<size_t>(id)]) << "row " << id;
  }
  // Ids on either side of the range give an empty label.
  EXPECT_EQ(SettingsOptionLabel(settings, Row(-1)), "");
  EXPECT_EQ(SettingsOptionLabel(settings, Row(75)), "");
}

// XMod shows its multiplier with two decimals and the mode in brackets. Negative chart and HUD
// offsets keep their minus sign, and a personality cast from 9 falls back to the Steady label. The
// pack label shows the stored id as it is, and 0.55 reads as 55%.
TEST(SettingsOptions, LabelsFollowTheValues) {
  AppSettings settings;
  settings.speedMode = ScrollSpeedMode::XMod;
  settings.xMod = 2.5f;
  settings.chartOffsetMs = -15.0f;
  settings.judgementHudOffsetY = -2400.0f;
  settings.playbackRate = 1.25f;
  settings.laneMod = LaneMod::SuperShuffle;
  settings.botPersonality = static_cast<BotPersonality>(9);  // not a style: shown as Steady
  settings.activeSfxPack = "crisp-hits";
  settings.musicVolume = 0.55f;
  settings.autoplay = true;
  EXPECT_EQ(SettingsOptionLabel(settings, O::SpeedMode), "Speed Mod: X2.50 (XMod)");
  EXPECT_EQ(SettingsOptionLabel(settings, O::ChartOffsetMs), "Chart Offset: -15ms");
  EXPECT_EQ(SettingsOptionLabel(settings, O::JudgementHudOffsetY), "Judgement HUD Y: -2400px");
  EXPECT_EQ(SettingsOptionLabel(settings, O::PlaybackRate), "Playback Rate: 1.25x");
  EXPECT_EQ(SettingsOptionLabel(settings, O::LaneMod), "Lane Mod: Super Shuffle");
  EXPECT_EQ(SettingsOptionLabel(settings, O::BotPersonality), "Bot Style: Steady");
  EXPECT_EQ(SettingsOptionLabel(settings, O::ActiveSfxPack), "SFX Pack: crisp-hits");
  EXPECT_EQ(SettingsOptionLabel(settings, O::MusicVolume), "Music Volume: 55%");
  EXPECT_EQ(SettingsOptionLabel(settings, O::Autoplay), "Autoplay: On");
}

// Every row that edits a key, stepped at both ends of its range in both directions.
TEST(SettingsOptions, EveryRowStepsAtBothBounds) {
  // Each number row names its float field through a pointer to member, so one loop can set and
  // read any key.
  struct NumberRow {
    SettingsOption option;
    float AppSettings::* field;
    float lo, hi, step;
    SettingFollowUp followUp;
  };
  using F = SettingFollowUp;
  using S = AppSettings;
  // Bounds, step and follow-up for each row. XMod moves by 0.25 between 0.25 and 10, the speed
  // values by 25 between 100 and 1400, and the HUD offsets by 8 px within plus or minus 2400.
  const std::vector<NumberRow> numbers = {
      {O::XMod, &S::xMod, 0.25f, 10.0f, 0.25f, F::NoteSpeed},
      {O::CMod, &S::cMod, 100.0f, 1400.0f, 25.0f, F::NoteSpeed},
      {O::MMod, &S::mMod, 100.0f, 1400.0f, 25.0f, F::NoteSpeed},
      {O::Mini, &S::mini, 0.0f, 1.0f, 0.05f, F::None},
      {O::Hidden, &S::hidden, 0.0f, 1.0f, 0.05f, F::None},
      {O::Sudden, &S::sudden, 0.0f, 1.0f, 0.05f, F::None},
      {O::Dark, &S::dark, 0.0f, 1.0f, 0.05f, F::None},
      {O::PlaybackRate, &S::playbackRate, 0.5f, 2.0f, 0.05f, F::PlaybackRate},
      {O::ChartOffsetMs, &S::chartOffsetMs, -250.0f, 250.0f, 5.0f, F::None},
      {O::PatternDensity, &S::patternDensity, 0.35f, 1.75f, 0.05f, F::None},
      {O::BotSkill, &S::botSkill, 0.1f, 1.0f, 0.05f, F::BotSkill},
      {O::BoardOpacity, &S::boardOpacity, 0.35f, 1.0f, 0.05f, F::None},
      {O::JudgementScale, &S::judgementScale, 0.65f, 1.6f, 0.05f, F::None},
      {O::GameplayHudScale, &S::gameplayHudScale, 0.65f, 1.6f, 0.05f, F::None},
      {O::JudgementHudOffsetX, &S::judgementHudOffsetX, -2400.0f, 2400.0f, 8.0f, F::None},
      {O::JudgementHudOffsetY, &S::judgementHudOffsetY, -2400.0f, 2400.0f, 8.0f, F::None},
      {O::MusicVolume, &S::musicVolume, 0.0f, 1.0f, 0.05f, F::AudioVolumes},
      {O::SfxVolume, &S::sfxVolume, 0.0f, 1.0f, 0.05f, F::AudioVolumes},
      {O::JudgementVolume, &S::judgementVolume, 0.0f, 1.0f, 0.05f, F::AudioVolumes},
  };
  const AssetCatalog noPacks;
  std::set<int32_t> covered;
  for (const NumberRow& row : numbers) {
    // Failures are labelled with the row's default label, so no separate name column is needed.
    SCOPED_TRACE(SettingsOptionLabel(AppSettings{}, row.option));
    covered.insert(static_cast<int32_t>(row.option));
    AppSettings settings;
    // Each row starts from fresh settings at its lower bound. Stepping down there keeps the value
    // yet still returns the row's follow-up, and stepping up adds one step; the upper bound
    // mirrors this. For XMod, 0.25 stays 0.25 and then becomes 0.5, and 10 stays 10 and then
    // becomes 9.75.
    settings.*row.field = row.lo;
    EXPECT_EQ(StepSettingsOption(settings, row.option, -1, noPacks), row.followUp);
    EXPECT_FLOAT_EQ(settings.*row.field, row.lo) << "stays at the lower bound";
    StepSettingsOption(settings, row.option, +1, noPacks);
    EXPECT_FLOAT_EQ(settings.*row.field, row.lo + row.step);
    settings.*row.field = row.hi;
    StepSettingsOption(settings, row.option, +1, noPacks);
    EXPECT_FLOAT_EQ(settings.*row.field, row.hi) << "stays at the upper bound";
    StepSettingsOption(settings, row.option, -1, noPacks);
    EXPECT_FLOAT_EQ(settings.*row.field, row.hi - row.step);
    EXPECT_EQ(SettingsOptionEnterAction(row.option), SettingsEnterAction::None) << "Enter does nothing on a number";
  }

  struct SwitchRow {
    SettingsOption option;
    bool AppSettings::* field;
    SettingFollowUp followUp;
  };
  const std::vector<SwitchRow> switches = {
      {O::Autoplay, &S::autoplay, F::Autoplay},
      {O::NoFail, &S::noFail, F::NoFail},
      {O::BattleJunkEnabled, &S::battleJunkEnabled, F::BattleJunk},
      {O::VisualFeedback, &S::visualFeedback, F::None},
      {O::LaneGlow, &S::laneGlow, F::None},
      {O::BackgroundGrid, &S::backgroundGrid, F::None},
      {O::BeatPulse, &S::beatPulse, F::None},
      {O::ShowProgressBar, &S::showProgressBar, F::None},
      {O::ShowSongTimer, &S::showSongTimer, F::None},
      {O::ShowModBadges, &S::showModBadges, F::None},
      {O::ShowLaneLabels, &S::showLaneLabels, F::None},
      {O::ShowTargetLine, &S::showTargetLine, F::None},
      {O::ComboColors, &S::comboColors, F::None},
      {O::ShowKpsMeter, &S::showKpsMeter, F::None},
      {O::ShowInputEcho, &S::showInputEcho, F::None},
      {O::ShowPerformanceOverlay, &S::showPerformanceOverlay, F::None},
      {O::SongSelectMiniMap, &S::songSelectMiniMap, F::None},
      {O::SongSelectDifficultyChips, &S::songSelectDifficultyChips, F::None},
      {O::SongSelectLeaderboard, &S::songSelectLeaderboard, F::None},
      {O::SongSelectReplayPanel, &S::songSelectReplayPanel, F::None},
      {O::ShowHealthHud, &S::showHealthHud, F::None},
      {O::ShowScoreHud, &S::showScoreHud, F::None},
      {O::ShowSideHud, &S::showSideHud, F::None},
      {O::ShowBurstHud, &S::showBurstHud, F::None},
      {O::ShowJudgementHud, &S::showJudgementHud, F::None},
      {O::ShowJudgementRating, &S::showJudgementRating, F::None},
      {O::ShowJudgementCombo, &S::showJudgementCombo, F::None},
      {O::ShowJudgementAccuracy, &S::showJudgementAccuracy, F::None},
      {O::ShowJudgementTimingText, &S::showJudgementTimingText, F::None},
      {O::ShowTimingBar, &S::showTimingBar, F::None},
      {O::ShowJudgementCounts, &S::showJudgementCounts, F::None},
      {O::ShowLaneFlash, &S::showLaneFlash, F::None},
      {O::ShowGameplayHeader, &S::showGameplayHeader, F::None},
      {O::ShowBoardFrame, &S::showBoardFrame, F::None},
      {O::ShowLaneDividers, &S::showLaneDividers, F::None},
      {O::ShowReceptors, &S::showReceptors, F::None},
      {O::ShowPlayerMessages, &S::showPlayerMessages, F::None},
      {O::ShowJunkLabels, &S::showJunkLabels, F::None},
      {O::MetronomeEnabled, &S::metronomeEnabled, F::Metronome},
      {O::MuteMusic, &S::muteMusic, F::AudioVolumes},
      {O::MuteSfx, &S::muteSfx, F::AudioVolumes},
      {O::MuteJudgement, &S::muteJudgement, F::AudioVolumes},
  };
  // In either direction, a step from the default flips the switch and a second step flips it back;
  // Enter steps a switch as well.
  for (const SwitchRow& row : switches) {
    SCOPED_TRACE(SettingsOptionLabel(AppSettings{}, row.option));
    covered.insert(static_cast<int32_t>(row.option));
    for (int32_t d : {-1, +1}) {
      AppSettings settings;
      const bool before = settings.*row.field;
      EXPECT_EQ(StepSettingsOption(settings, row.option, d, noPacks), row.followUp);
      EXPECT_EQ(settings.*row.field, !before) << "d = " << d;
      StepSettingsOption(settings, row.option, d, noPacks);
      EXPECT_EQ(settings.*row.field, before) << "d = " << d;
    }
    EXPECT_EQ(SettingsOptionEnterAction(row.option), SettingsEnterAction::Step);
  }

  struct CycleRow {
    SettingsOption option;
    int32_t count;
    // Captureless lambdas convert to these function pointers, which read and write each enum as an
    // int so one loop covers every cycle.
    int32_t (*get)(const AppSettings&);
    void (*set)(AppSettings&, int32_t);
    SettingFollowUp followUp;
  };
  const std::vector<CycleRow> cycles = {
      {O::SpeedMode, 3, [](const S& s) { return static_cast<int32_t>(s.speedMode); },
       [](S& s, int32_t v) { s.speedMode = static_cast<ScrollSpeedMode>(v); }, F::NoteSpeed},
      {O::ScrollDirection, 2, [](const S& s) { return static_cast<int32_t>(s.scrollDirection); },
       [](S& s, int32_t v) { s.scrollDirection = static_cast<ScrollDirection>(v); }, F::None},
      {O::LaneMod, 6, [](const S& s) { return static_cast<int32_t>(s.laneMod); },
       [](S& s, int32_t v) { s.laneMod = static_cast<LaneMod>(v); }, F::None},
      {O::ChartFilter, 4, [](const S& s) { return static_cast<int32_t>(s.chartFilter); },
       [](S& s, int32_t v) { s.chartFilter = static_cast<ChartFilter>(v); }, F::None},
      {O::BotPersonality, 4, [](const S& s) { return static_cast<int32_t>(s.botPersonality); },
       [](S& s, int32_t v) { s.botPersonality = static_cast<BotPersonality>(v); }, F::BotPersonality},
      {O::ControllerLayout, 4, [](const S& s) { return static_cast<int32_t>(s.controllerLayout); },
       [](S& s, int32_t v) { s.controllerLayout = static_cast<ControllerLayout>(v); }, F::None},
      {O::Theme, 4, [](const S& s) { return static_cast<int32_t>(s.theme); },
       [](S& s, int32_t v) { s.theme = static_cast<VisualTheme>(v); }, F::None},
      {O::NoteShape, 4, [](const S& s) { return static_cast<int32_t>(s.noteShape); },
       [](S& s, int32_t v) { s.noteShape = static_cast<NoteShape>(v); }, F::None},
      {O::LanePalette, 4, [](const S& s) { return static_cast<int32_t>(s.lanePalette); },
       [](S& s, int32_t v) { s.lanePalette = static_cast<LanePalette>(v); }, F::None},
  };
  // From value 0, one step back wraps to count - 1, one step forward wraps to 0 again, and the
  // next step reaches 1. SpeedMode has three values, so it goes 0, 2, 0, 1.
  for (const CycleRow& row : cycles) {
    SCOPED_TRACE(SettingsOptionLabel(AppSettings{}, row.option));
    covered.insert(static_cast<int32_t>(row.option));
    AppSettings settings;
    row.set(settings, 0);
    EXPECT_EQ(StepSettingsOption(settings, row.option, -1, noPacks), row.followUp);
    EXPECT_EQ(row.get(settings), row.count - 1) << "wraps below the first value";
    StepSettingsOption(settings, row.option, +1, noPacks);
    EXPECT_EQ(row.get(settings), 0) << "wraps above the last value";
    StepSettingsOption(settings, row.option, +1, noPacks);
    EXPECT_EQ(row.get(settings), 1);
    EXPECT_EQ(SettingsOptionEnterAction(row.option), SettingsEnterAction::Step);
  }

  // The pack row with no pack installed stays at Default both ways.
  covered.insert(static_cast<int32_t>(O::ActiveSfxPack));
  // A stored pack id that matches no installed pack is replaced by Default in both directions, and
  // the step still reports the SfxPack follow-up.
  for (int32_t d : {-1, +1}) {
    AppSettings settings;
    settings.activeSfxPack = "gone";
    EXPECT_EQ(StepSettingsOption(settings, O::ActiveSfxPack, d, noPacks), F::SfxPack);
    EXPECT_EQ(settings.activeSfxPack, "");
  }
  EXPECT_EQ(SettingsOptionEnterAction(O::ActiveSfxPack), SettingsEnterAction::Step);

  // The action rows edit nothing and have their own Enter.
  const std::vector<std::pair<SettingsOption, SettingsEnterAction>> actions = {
      {O::HudLayoutEditor, SettingsEnterAction::OpenHudEditor},
      {O::RebindKeys, SettingsEnterAction::OpenKeybinds},
      {O::ResetKeybinds, SettingsEnterAction::ResetKeybinds},
      {O::Back, SettingsEnterAction::Back},
  };
  // MenuUp is set to 7 so that a reset during a plain step would show. Each action row reports no
  // follow-up and marks itself as an action row.
  for (const auto& [option, action] : actions) {
    covered.insert(static_cast<int32_t>(option));
    AppSettings settings;
    settings.SetKey(InputAction::MenuUp, 7);
    EXPECT_EQ(StepSettingsOption(settings, option, +1, noPacks), F::None);
    EXPECT_EQ(settings.Key(InputAction::MenuUp), 7) << "Reset Keybinds is Enter's work, not a step's";
    EXPECT_TRUE(IsSettingsActionRow(option));
    EXPECT_EQ(SettingsOptionEnterAction(option), action);
  }
  // covered is a set, so its size counts distinct ids. Since every inserted id comes from a real
  // row, matching kSettingsOptionCount means each row appears in some table.
  EXPECT_EQ(covered.size(), static_cast<size_t>(kSettingsOptionCount)) << "every row is in one of the tables";
  // An id past the last row has no Enter action.
  EXPECT_EQ(SettingsOptionEnterAction(Row(75)), SettingsEnterAction::None);
}

// Directions other than -1 and +1, as Song Select's mods panel may pass them: negative steps back,
// anything else forwards.
TEST(SettingsOptions, DirectionIsOneStepWhateverItsSize) {
  const AssetCatalog noPacks;
  AppSettings settings;
  StepSettingsOption(settings, O::PlaybackRate, 0, noPacks);
  EXPECT_FLOAT_EQ(settings.playbackRate, 1.05f);
  StepSettingsOption(settings, O::PlaybackRate, 2, noPacks);
  EXPECT_FLOAT_EQ(settings.playbackRate, 1.1f);
  StepSettingsOption(settings, O::ChartOffsetMs, -7, noPacks);
  EXPECT_FLOAT_EQ(settings.chartOffsetMs, -5.0f);
}

// The six category sizes, 9 + 11 + 17 + 23 + 4 + 11, add up to 75, the row count. The multiset
// below checks that each id appears in exactly one list.
TEST(SettingsOptions, CategoryLists) {
  struct Row {
    SettingsCategory category;
    const char* name;
    size_t count;
    SettingsOption first, last;
  };
  using C = SettingsCategory;
  const std::vector<Row> rows = {
      {C::Gameplay, "Gameplay", 9, O::SpeedMode, O::Dark},
      {C::Mods, "Mods", 11, O::PlaybackRate, O::ControllerLayout},
      {C::Visuals, "Visuals", 17, O::VisualFeedback, O::BoardOpacity},
      {C::Hud, "HUD", 23, O::JudgementScale, O::ShowJunkLabels},
      {C::SongSelect, "Song Select", 4, O::SongSelectMiniMap, O::SongSelectReplayPanel},
      {C::AudioInput, "Audio / Input", 11, O::ActiveSfxPack, O::Back},
  };
  std::multiset<int32_t> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SettingsCategoryName(row.category), row.name);
    EXPECT_FALSE(SettingsCategorySummary(row.category).empty());
    const auto list = SettingsOptionsForCategory(row.category);
    ASSERT_EQ(list.size(), row.count);
    EXPECT_EQ(list.front(), row.first);
    EXPECT_EQ(list.back(), row.last);
    for (SettingsOption option : list) {
      seen.insert(static_cast<int32_t>(option));
      if (option == O::Back) {
        EXPECT_EQ(row.category, C::AudioInput) << "Back only in Audio / Input";
      }
    }
  }
  // seen is a multiset, so a row listed twice would push its size past the row count and give that
  // id a count of 2.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kSettingsOptionCount));
  for (int32_t id = 0; id < kSettingsOptionCount; ++id) EXPECT_EQ(seen.count(id), 1u) << "row " << id;
  // Visuals ends with Board Opacity after the Song Select rows' gap.
  EXPECT_EQ(SettingsOptionsForCategory(C::Visuals)[15], O::ShowPerformanceOverlay);
  EXPECT_EQ(SettingsCategorySummary(C::Hud), "Layout, judgement text, stats, and gameplay panels.");
  // Out-of-range categories fall back: 6 is named Settings, -1 has no summary, and 9 lists the
  // Gameplay rows.
  EXPECT_EQ(SettingsCategoryName(static_cast<C>(6)), "Settings");
  EXPECT_EQ(SettingsCategorySummary(static_cast<C>(-1)), "");
  EXPECT_EQ(SettingsOptionsForCategory(static_cast<C>(9)).size(), 9u) << "an unknown category lists Gameplay";
}

// Two sound packs and a theme that shares the first one's id. Catalog order puts the theme first.
class SfxPacks : public ::testing::Test {
protected:
  // The theme manifest lives under themes with the id crisp, the same id as the first sound pack.
  // An ASSERT in SetUp stops the test if the catalog fails to load.
  void SetUp() override {
    dir.Write("assets/themes/crisp/manifest.ini", "type=theme\nid=crisp\nname=A crisp theme\n");
    dir.Write("assets/sfx/crisp/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\n");
    dir.Write("assets/sfx/soft/manifest.ini", "type=sfx\nid=soft\nname=Soft\n");
    ASSERT_TRUE(catalog.Load(dir.path()));
  }
  TempDataDir dir;
  AssetCatalog catalog;
};

// Forward from Default, the cycle visits crisp, then soft, then Default again. Back from Default
// it reaches the last pack, soft. A stored "Crisp" counts as Default, so +1 from it gives crisp.
TEST_F(SfxPacks, CycleWalksDefaultAndThePacksBothWays) {
  AppSettings settings;
  std::vector<std::string> forwards;
  for (int i = 0; i < 3; ++i) {
    CycleActiveSfxPack(settings, catalog, +1);
    forwards.push_back(settings.activeSfxPack);
  }
  EXPECT_EQ(forwards, (std::vector<std::string>{"crisp", "soft", ""}));
  CycleActiveSfxPack(settings, catalog, -1);
  EXPECT_EQ(settings.activeSfxPack, "soft") << "-1 from Default is the last pack";
  settings.activeSfxPack = "Crisp";  // not an exact id: counts as Default
  CycleActiveSfxPack(settings, catalog, +1);
  EXPECT_EQ(settings.activeSfxPack, "crisp");
  EXPECT_EQ(SfxPackStatus(settings), "SFX pack active: crisp");
  settings.activeSfxPack.clear();
  EXPECT_EQ(SfxPackStatus(settings), "Default SFX active.");
}

// Autoplay follows the setting only outside local multiplayer. The note speed comes from the speed
// mode, not the noteSpeed key of 4: a CMod of 975 gives 1.5, one and a half times the default 650.
TEST(SettingsOptions, MatchFollowUps) {
  AppSettings settings;
  GameSimulation match;
  settings.autoplay = true;
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::Autoplay, OpponentMode::LocalMultiplayer);
  EXPECT_FALSE(match.autoplay) << "a versus match never plays itself";
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::Autoplay, OpponentMode::BotBattle);
  EXPECT_TRUE(match.autoplay);

  settings.speedMode = ScrollSpeedMode::CMod;
  settings.cMod = 975.0f;
  settings.noteSpeed = 4.0f;
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::NoteSpeed, OpponentMode::Singleplayer);
  EXPECT_FLOAT_EQ(match.noteSpeed, 1.5f) << "from the speed mode, not the noteSpeed key";

  settings.botSkill = 0.3f;
  settings.botPersonality = BotPersonality::Chaotic;
  settings.noFail = true;
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::BotSkill, OpponentMode::BotBattle);
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::BotPersonality, OpponentMode::BotBattle);
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::NoFail, OpponentMode::BotBattle);
  // The float setting 0.3f is not exactly 0.3, so the match value is checked within 1e-6.
  EXPECT_NEAR(match.botSkill, 0.3, 1e-6);
  EXPECT_EQ(match.botPersonality, BotPersonality::Chaotic);
  EXPECT_TRUE(match.noFail);

  // The audio and metronome follow-ups are the shell's: the match is left alone.
  const float speed = match.noteSpeed;
  settings.cMod = 1300.0f;
  ApplySettingFollowUpToMatch(match, settings, SettingFollowUp::AudioVolumes, OpponentMode::Singleplayer);
  EXPECT_FLOAT_EQ(match.noteSpeed, speed);
}

}  // namespace
}  // namespace clankrow
