// Starting runs and the Song Select scene's effects on a started shell without a window: run
// starts with the song mods applied and the match configured, their failures, the bookkeeping of
// a Song Select start and a replay, mods steps saved and applied, exits, and restarts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/FrameLoop.h"
#include "app/RunSession.h"
#include "app/RunStart.h"
#include "app/SongSelectScene.h"
#include "app/Startup.h"
#include "support/OnlineTaskPolling.h"
#include "support/RunShell.h"
#include "support/TempDataDir.h"
#include "ui/SongMods.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// A started shell in a temporary folder holding the browser fixture library (Duo Song as .sm with
// Easy 2 and two Hard 9 charts and as .osu, Case Song in two spellings, Another Tune).
class SongSelectScene : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    for (const char* file : {"Duo/duo.sm", "Duo/duo.osu", "Case/upper.sm", "Case/lower.sm", "Other/other.sm"}) {
      dir_.CopyFixture(fs::path("browser-library") / file, fs::path("charts") / file);
    }
    dir_.Write("data/settings.ini", "setupComplete=1\n");
    state_ = std::make_unique<ShellState>();
    state_->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir_.path();
    options.chartPaths = {(dir_ / "charts").string()};
    StartShell(*state_, options);
    test::PollUntilEmpty(state_->onlineTasks);
    ASSERT_EQ(state_->songDatabase.songs.size(), 7u);
    state_->scene = AppScene::SongSelect;
  }

  int32_t IndexOf(const std::string& title, const std::string& difficulty, const std::string& format = "StepMania") {
    const std::vector<SongRecord>& songs = state_->songDatabase.songs;
    for (size_t i = 0; i < songs.size(); ++i) {
      if (songs[i].title == title && songs[i].difficulty == difficulty && songs[i].format == format) {
        return static_cast<int32_t>(i);
      }
    }
    ADD_FAILURE() << title << " " << difficulty;
    return -1;
  }
  const SongRecord& Record(int32_t index) { return state_->songDatabase.songs[static_cast<size_t>(index)]; }
  AppSettings SavedSettings() const {
    AppSettings saved;
    saved.Load(state_->settingsPath);
    return saved;
  }

  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

TEST_F(SongSelectScene, StartSongAppliesTheModsAndConfiguresTheMatch) {
  const SongRecord record = Record(IndexOf("Duo Song", "Easy"));
  AppSettings& settings = state_->settings;
  settings.laneMod = LaneMod::Mirror;
  settings.playbackRate = 1.5f;
  settings.noFail = true;
  settings.autoplay = true;
  settings.botSkill = 0.3f;
  settings.speedMode = ScrollSpeedMode::XMod;
  settings.xMod = 2.5f;
  std::string status;
  ASSERT_TRUE(StartSong(state_->simulation, state_->audio, settings, state_->songDatabase, record,
                        OpponentMode::BotBattle, status));
  EXPECT_EQ(status, "Playing Duo Song - music not played: duo.ogg was not found");  // not in the fixture
  GameSimulation& match = state_->simulation;
  EXPECT_EQ(match.opponentMode, OpponentMode::BotBattle);
  EXPECT_TRUE(match.autoplay);
  EXPECT_TRUE(match.noFail);
  EXPECT_EQ(match.noFailSlot, PlayerSlot::P1);
  EXPECT_FLOAT_EQ(match.noteSpeed, 2.5f);
  EXPECT_NEAR(match.botSkill, 0.3, 1e-6);
  EXPECT_FLOAT_EQ(state_->audio.playbackRate, 1.5f);
  ASSERT_TRUE(match.chart.has_value());
  // The Easy chart is one note on Left at beat 0 (lead-in 2 s would keep it at 2 s + offset):
  // mirrored to Right, its time pulled towards the lead-in by the rate, its BPM times 1.5.
  std::string error;
  const std::optional<ImportedChart> loaded = state_->songDatabase.LoadChart(record, &error);
  ASSERT_TRUE(loaded) << error;
  ASSERT_EQ(match.chart->notes.size(), loaded->notes.size());
  const Note& original = loaded->notes[0];
  const Note& played = match.chart->notes[0];
  EXPECT_EQ(played.lane, Direction::Right);
  EXPECT_DOUBLE_EQ(played.time, loaded->audioLeadIn + (original.time - loaded->audioLeadIn) / 1.5);
  EXPECT_DOUBLE_EQ(match.chart->maxBpm, loaded->maxBpm * 1.5);

  // In LocalMultiplayer the match never plays itself, whatever the setting says.
  ASSERT_TRUE(StartSong(state_->simulation, state_->audio, settings, state_->songDatabase, record,
                        OpponentMode::LocalMultiplayer, status));
  EXPECT_FALSE(state_->simulation.autoplay);
}

TEST_F(SongSelectScene, FailedStartsChangeOnlyTheStatusLine) {
  const int32_t index = IndexOf("Another Tune", "Medium");
  const SongRecord record = Record(index);
  fs::remove(record.source);
  state_->simulation.ClearImportedChart();
  std::string status = "before";
  EXPECT_FALSE(StartSong(state_->simulation, state_->audio, state_->settings, state_->songDatabase, record,
                         OpponentMode::Singleplayer, status));
  EXPECT_FALSE(status.empty());
  EXPECT_NE(status, "before");
  EXPECT_FALSE(state_->simulation.chart.has_value());

  // Through Song Select: the scene and the run stay as they were.
  state_->statusText = "before";
  StartSelectedChart(*state_, index);
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_FALSE(state_->run.song.has_value());
  EXPECT_FALSE(state_->replayStore.capture.has_value());
  EXPECT_NE(state_->statusText, "before");

  // A LAN start without a connected peer loads and sends nothing.
  EXPECT_FALSE(StartLanSelectedSong(state_->simulation, state_->audio, state_->settings, state_->songDatabase,
                                    state_->lan, Record(IndexOf("Duo Song", "Easy")), status));
  EXPECT_EQ(status, "Connect to a LAN player before sharing a map.");
  EXPECT_FALSE(state_->simulation.chart.has_value());
}

TEST_F(SongSelectScene, SongSelectStartDoesTheBookkeeping) {
  const int32_t index = IndexOf("Case Song", "Challenge");
  state_->opponentMode = OpponentMode::BotBattle;
  state_->run.kind = RunKind::ReplayPlayback;  // a playback that has finished
  state_->run.replay = RunReplay::Playback;
  state_->run.phase = RunPhase::Finished;
  state_->run.playbackReplay = ReplayRecord{};
  state_->run.replayFeed.inputIndex = 9;
  state_->run.metronomeLastBeat = 12;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::StartChart, index, 0, {}}});
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText, "Playing Case Song - music not played: case.ogg was not found");
  ASSERT_TRUE(state_->run.song.has_value());
  EXPECT_EQ(state_->run.song->id, Record(index).id);
  EXPECT_FALSE(FeedsReplay(state_->run));
  EXPECT_EQ(state_->run.kind, RunKind::BotBattle);  // its result is recorded at its end
  EXPECT_EQ(state_->run.phase, RunPhase::Playing);
  EXPECT_EQ(state_->run.replayFeed.inputIndex, 0u);
  EXPECT_EQ(state_->run.metronomeLastBeat, std::numeric_limits<int32_t>::min());
  ASSERT_TRUE(state_->replayStore.capture.has_value());
  EXPECT_EQ(state_->replayStore.capture->chartId, Record(index).id);
  EXPECT_EQ(state_->replayStore.capture->mode, "Bot Battle");
  EXPECT_EQ(state_->simulation.opponentMode, OpponentMode::BotBattle);

  // An autoplay run outside LocalMultiplayer records nothing.
  state_->scene = AppScene::SongSelect;
  state_->settings.autoplay = true;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::StartChart, index, 0, {}}});
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_FALSE(state_->replayStore.capture.has_value());

  // While an online lobby is held the pick goes to the lobby instead of starting a run.
  state_->scene = AppScene::SongSelect;
  state_->run.song.reset();
  state_->onlineMatch.matchId = "m-1";
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::StartChart, index, 0, {}}});
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_FALSE(state_->run.song.has_value());
}

TEST_F(SongSelectScene, ReplaysPlayBackInTheModeTheyWereRecordedIn) {
  const int32_t index = IndexOf("Duo Song", "Easy");
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::StartReplay, index, 0, {}}});
  EXPECT_EQ(state_->statusText, "No replay saved for this chart yet.");
  EXPECT_EQ(state_->scene, AppScene::SongSelect);

  // Record one bot-battle replay of the chart; the menus have since turned to singleplayer.
  const std::optional<ReplayRecord> saved = test::StoreReplayOf(
      *state_, Record(index), OpponentMode::BotBattle, {{2.0, PlayerSlot::P1, Direction::Left, NoteKind::Attack}});
  ASSERT_TRUE(saved.has_value());

  state_->opponentMode = OpponentMode::Singleplayer;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::StartReplay, index, 0, {}}});
  // Whether it reaches its result is worked out off the main thread; the press waits for that.
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_EQ(state_->statusText, "Checking the replay...");
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        UpdateSelectedReplayVerdict(*state_);
        return state_->scene != AppScene::SongSelect;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(state_->scene, AppScene::Playing);
  EXPECT_EQ(state_->statusText,
            "Replaying Duo Song - " + saved->timestamp + " - music not played: duo.ogg was not found");
  EXPECT_EQ(state_->simulation.opponentMode, OpponentMode::BotBattle);
  EXPECT_TRUE(FeedsReplay(state_->run));
  EXPECT_EQ(RecordsOf(state_->run.kind), RunRecords::None);
  ASSERT_TRUE(state_->run.playbackReplay.has_value());
  EXPECT_EQ(state_->run.playbackReplay->inputs.size(), 1u);
  EXPECT_FALSE(state_->replayStore.capture.has_value());

  // A restart during playback records nothing and starts the inputs again.
  state_->run.replayFeed.inputIndex = 1;
  RestartRun(*state_);
  EXPECT_EQ(state_->run.replayFeed.inputIndex, 0u);
  EXPECT_TRUE(FeedsReplay(state_->run));
  EXPECT_EQ(RecordsOf(state_->run.kind), RunRecords::None);
  EXPECT_FALSE(state_->replayStore.capture.has_value());

  // Outside playback a restart records the run again.
  state_->run.kind = RunKind::Solo;
  state_->run.replay = RunReplay::Capture;
  RestartRun(*state_);
  EXPECT_EQ(state_->run.phase, RunPhase::Playing);
  EXPECT_EQ(RecordsOf(state_->run.kind), RunRecords::Solo);
  ASSERT_TRUE(state_->replayStore.capture.has_value());
  EXPECT_EQ(state_->replayStore.capture->chartId, Record(index).id);
  EXPECT_EQ(state_->replayStore.capture->mode, "Singleplayer");
}

TEST_F(SongSelectScene, ModStepsAreSavedAndApplied) {
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::AdjustMod, 1, 0, {}}});  // rate +1
  EXPECT_FLOAT_EQ(state_->settings.playbackRate, 1.05f);
  EXPECT_FLOAT_EQ(SavedSettings().playbackRate, 1.05f);
  EXPECT_FLOAT_EQ(state_->audio.playbackRate, 1.05f);
  EXPECT_EQ(state_->statusText, "Rate 1.05x");

  // Autoplay under LocalMultiplayer: stored, but the match does not play itself.
  state_->simulation.SetOpponentMode(OpponentMode::LocalMultiplayer);
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::AdjustMod, 1, 5, {}}});
  EXPECT_TRUE(state_->settings.autoplay);
  EXPECT_TRUE(SavedSettings().autoplay);
  EXPECT_FALSE(state_->simulation.autoplay);

  // Bounds: the rate stops at 2, bot skill at 0.1; a direction of 0 steps forwards.
  state_->settings.playbackRate = 2.0f;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::AdjustMod, 0, 0, {}}});
  EXPECT_FLOAT_EQ(state_->settings.playbackRate, 2.0f);
  state_->settings.botSkill = 0.1f;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::AdjustMod, -1, 8, {}}});
  EXPECT_FLOAT_EQ(state_->settings.botSkill, 0.1f);
  EXPECT_NEAR(state_->simulation.botSkill, 0.1, 1e-6);
  state_->opponentMode = OpponentMode::BotBattle;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::AdjustMod, 1, 9, {}}});
  EXPECT_EQ(state_->settings.botPersonality, BotPersonality::Aggressive);
  EXPECT_EQ(state_->simulation.botPersonality, BotPersonality::Aggressive);
  EXPECT_NE(state_->statusText.find("Bot Aggressive"), std::string::npos) << state_->statusText;
}

TEST_F(SongSelectScene, ExitsAndTheirOrder) {
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::BackToLobby, 0, 0, {}},
                                   {SongSelectEffectKind::Status, 0, 0, "not applied: the scene was left"}});
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  EXPECT_EQ(state_->statusText, "Returned to online lobby.");
  EXPECT_TRUE(state_->songSelect.justEntered);

  state_->scene = AppScene::SongSelect;
  ApplySongSelectEffects(*state_, {{SongSelectEffectKind::BackToMainMenu, 1, 0, {}}});
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_FALSE(LanPlay(state_->run));
  EXPECT_EQ(state_->lan.role(), LanMultiplayer::Role::Offline);
}

}  // namespace
}  // namespace clankrow
