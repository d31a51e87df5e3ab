// Replays played back on a started shell without a window: a run played live (solo, bot battle and
// local versus, at an uneven frame rate) and its replay played back from Song Select at other frame
// rates reach the same boards, judgement counts and round result; replays that cannot reach their
// result are refused with the reason in the status line and for the Replay panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ReplayPlayback.h"
#include "app/RunFinish.h"
#include "app/RunSession.h"
#include "app/FrameLoop.h"
#include "app/SongSelectScene.h"
#include "support/BoardResults.h"
#include "support/RunShell.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

using test::Frame;

// Clash Song: 120 BPM from 2.0 s, ten measures of quarter notes (one every 0.5 s) over the four
// lanes with two jumps and a Down hold from 8.0 to 9.0 s; the last note at 21.5 s, so a battle
// round sees some forty hits and misses, junk from both sides and eight defense beats.
constexpr const char* kClashChart =
    "#TITLE:Clash Song;\n#ARTIST:Tester;\n#OFFSET:0;\n#BPMS:0=120;\n"
    "#NOTES:\n     dance-single:\n     :\n     Medium:\n     5:\n     0,0,0,0,0:\n"
    "1000\n0100\n0010\n0001\n,\n1001\n0010\n0100\n1000\n,\n0001\n0100\n0010\n1000\n,\n"
    "0200\n0000\n0300\n0010\n,\n1000\n0001\n0110\n0001\n,\n0100\n0010\n1000\n0001\n,\n"
    "1000\n0100\n0010\n0001\n,\n0010\n0100\n1000\n0010\n,\n0001\n0010\n0100\n1000\n,\n"
    "1000\n0001\n0100\n0010\n;\n";
constexpr double kFirstNote = 2.0;  // seconds
constexpr double kBeat = 0.5;       // seconds between rows

// One player's press as a player makes it: keys down from `time`, held until `release`.
struct LivePress {
  double time;
  PlayerSlot slot;
  Direction lane;
  double release;
};

InputAction LaneAction(InputAction first, Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(lane));
}

// The keys of a press: the dance key in singleplayer; in battles both the attack and the defense
// key (the press takes the kind the board needs), held through a hold of either kind.
std::vector<InputAction> PressKeys(OpponentMode mode, PlayerSlot slot, Direction lane) {
  if (mode == OpponentMode::Singleplayer) return {LaneAction(InputAction::P1DanceLeft, lane)};
  if (slot == PlayerSlot::P2) {
    return {LaneAction(InputAction::P2AttackLeft, lane), LaneAction(InputAction::P2DefenseLeft, lane)};
  }
  return {LaneAction(InputAction::P1AttackLeft, lane), LaneAction(InputAction::P1DefenseLeft, lane)};
}

// The presses of a run on Clash Song: P1 hits its notes a little early or late (one of them right at
// the late edge of the window) and leaves every ninth out; in local versus P2 plays too, looser,
// leaving every seventh out. Both hold the Down hold to its end.
std::vector<LivePress> ClashPresses(OpponentMode mode, const std::vector<Note>& notes) {
  std::vector<LivePress> presses;
  for (size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    const double release = note.endTime > note.time ? note.endTime + 0.05 : note.time + 0.08;
    if (i % 9 != 8) {
      const double offset = i == 5 ? 0.17 : static_cast<double>(static_cast<int>((i * 37) % 7) - 3) * 0.012;
      presses.push_back({note.time + offset, PlayerSlot::P1, note.lane, release});
    }
    if (mode == OpponentMode::LocalMultiplayer && i % 7 != 6) {
      const double offset = static_cast<double>(static_cast<int>((i * 53) % 9) - 4) * 0.015;
      presses.push_back({note.time + offset, PlayerSlot::P2, note.lane, release});
    }
  }
  return presses;
}

class LivePlayer {
public:
  LivePlayer(OpponentMode mode, std::vector<LivePress> presses)
      : mode_(mode), presses_(std::move(presses)), done_(presses_.size(), false) {}

  Frame Next(double songTime, float dt) {
    Frame frame;
    frame.Delta(dt);
    for (size_t i = 0; i < presses_.size(); ++i) {
      const LivePress& press = presses_[i];
      const bool pressNow = !done_[i] && songTime >= press.time;
      if (!pressNow && !(done_[i] && songTime < press.release)) continue;
      for (const InputAction key : PressKeys(mode_, press.slot, press.lane)) {
        pressNow ? frame.Press(key) : frame.Held(key);
      }
      done_[i] = true;
    }
    return frame;
  }

private:
  OpponentMode mode_;
  std::vector<LivePress> presses_;
  std::vector<bool> done_;
};

using test::BoardResult;
using test::ResultOf;

// The round as Results shows it.
struct RoundResult {
  BoardResult p1, p2;
  std::string headline;
  int32_t winner, reason, playerValue, opponentValue;
  bool operator==(const RoundResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RoundResult& r) {
  return out << r.headline << " p1 " << r.p1 << " p2 " << r.p2 << " winner " << r.winner << " reason " << r.reason
             << " values " << r.playerValue << "/" << r.opponentValue;
}

RoundResult RoundOf(const GameSimulation& match) {
  return {ResultOf(match.p1), ResultOf(match.p2), ResultsHeadline(match), match.summary.winner,
          match.summary.reason, match.summary.playerValue, match.summary.opponentValue};
}

class ReplayPlayback : public test::RunShell {
protected:
  std::vector<std::pair<std::string, std::string>> ExtraCharts() const override {
    return {{"Clash/clash.sm", kClashChart}};
  }

  // Plays `title` live in `mode` at an uneven frame rate (frames of 14 to 19 ms) to its Results;
  // the round as it ended.
  RoundResult PlayLive(OpponentMode mode, const std::string& title = "Clash Song") {
    // Of replays stored within one second the first stays the newest: the list starts empty, so
    // the run's own replay is the one P plays.
    state_->replayStore.replays.clear();
    StartRun(mode, title);
    LivePlayer player(mode, ClashPresses(mode, state_->simulation.p1.notes));
    for (int frame = 0; frame < 5000 && state_->scene == AppScene::Playing; ++frame) {
      const float dt = static_cast<float>(1.0 / 60.0 + 0.0025 * std::sin(frame * 0.7));
      StepPlayingScene(*state_, player.Next(state_->simulation.songTime, dt).input);
    }
    EXPECT_EQ(state_->scene, AppScene::Results);
    return RoundOf(state_->simulation);
  }

  // P in Song Select on `title`.
  void PressReplay(const std::string& title = "Clash Song") {
    state_->scene = AppScene::SongSelect;
    state_->statusText.clear();
    ASSERT_TRUE(test::StartReplayAndWait(*state_, IndexOf(title)));
  }
};

TEST_F(ReplayPlayback, EachModePlaysBackToTheRoundItRecorded) {
  for (const OpponentMode mode : {OpponentMode::Singleplayer, OpponentMode::BotBattle, OpponentMode::LocalMultiplayer}) {
    SCOPED_TRACE(ModeLabel(mode));
    const RoundResult live = PlayLive(mode);
    // The round had something to show: hits, misses and, in battles, junk both ways.
    ASSERT_GT(live.p1.ratings[static_cast<size_t>(HitRating::Miss)], 0);
    ASSERT_GT(live.p1.ratings[static_cast<size_t>(HitRating::Marvelous)], 0);
    if (mode != OpponentMode::Singleplayer) {
      ASSERT_GT(live.p2.judgements, 0);
      ASSERT_NE(live.playerValue, live.opponentValue);
    }
    const size_t replays = state_->replayStore.replays.size();
    const size_t summaries = state_->replayStore.summaries.size();

    for (const float dt : {1.0f / 144.0f, 1.0f / 31.0f}) {
      SCOPED_TRACE(dt);
      PressReplay();
      ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
      EXPECT_EQ(state_->simulation.opponentMode, mode);
      Frames(8000, Frame().Delta(dt));
      ASSERT_EQ(state_->scene, AppScene::Results);
      EXPECT_EQ(state_->statusText, "Replay complete.");
      EXPECT_EQ(RoundOf(state_->simulation), live);
      // A playback stores nothing.
      EXPECT_EQ(state_->replayStore.replays.size(), replays);
      EXPECT_EQ(state_->replayStore.summaries.size(), summaries);
    }

    // Retry after a playback plays the song anew as a run of the chosen mode, with a capture.
    state_->resultsIndex = static_cast<int32_t>(ResultsButton::Retry);
    StepResultsScene(*state_, Frame().Press(InputAction::MenuSelect).input);
    ASSERT_EQ(state_->scene, AppScene::Playing);
    EXPECT_EQ(state_->run.kind, RunKindForMode(mode));
    EXPECT_FALSE(FeedsReplay(state_->run));
    EXPECT_TRUE(state_->replayStore.capture.has_value());
    EndRun(*state_, RunExit::ToMainMenu);
  }
}

// A replay whose presses cannot bring back its round is not offered: P starts nothing and says why,
// and the Replay panel's verdict says the same.
TEST_F(ReplayPlayback, ReplaysThatCannotReachTheirResultAreRefused) {
  const int32_t clash = IndexOf("Clash Song");
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(clash)];
  // A replay written as the game writes it, with a mode text and the presses of one slot.
  const auto storeReplay = [&](OpponentMode mode, PlayerSlot slot, const char* modeText) {
    ReplayStore& store = state_->replayStore;
    store.replays.clear();
    store.StartCapture(song.id, song.title, mode);
    store.capture->mode = modeText;
    for (int i = 0; i < 8; ++i) store.RecordInput(slot, Direction::Left, NoteKind::Attack, kFirstNote + kBeat * i);
    ASSERT_TRUE(store.FinishCapture(state_->simulation.p1).has_value());
  };
  struct Row {
    const char* name;
    std::function<void()> arrange;  // stores the newest replay of Clash Song, changes settings
    std::function<void()> undo;     // puts the settings back, when the replay plays back then
    const char* refusal;
  };
  const std::vector<Row> rows = {
      // The host's replay of a LAN round holds only its own presses, as does an online round's.
      {"a LAN round", [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P1, "Local Multiplayer"); },
       nullptr, kReplayOnePlayerText},
      {"the guest's side of a LAN round",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P2, "Local Multiplayer"); }, nullptr,
       kReplayOnePlayerText},
      {"a mode of no known name", [&] { storeReplay(OpponentMode::BotBattle, PlayerSlot::P1, "Versus"); }, nullptr,
       kReplayUnknownModeText},
      // A solo run, played again under a lane mod it was not played with.
      {"another lane mod",
       [&] {
         PlayLive(OpponentMode::Singleplayer);
         state_->settings.laneMod = LaneMod::Mirror;
       },
       [&] { state_->settings.laneMod = LaneMod::Off; }, kReplayOtherResultText},
      // A bot battle, played again against a bot of another temper.
      {"another bot",
       [&] {
         PlayLive(OpponentMode::BotBattle);
         state_->settings.botPersonality = BotPersonality::Chaotic;
       },
       [&] { state_->settings.botPersonality = BotPersonality::Steady; }, kReplayOtherResultText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    if (HasFatalFailure()) return;
    const RunState before = state_->run;
    PressReplay();
    EXPECT_EQ(state_->scene, AppScene::SongSelect);
    EXPECT_EQ(state_->statusText, row.refusal);
    EXPECT_EQ(state_->run.kind, before.kind);
    EXPECT_FALSE(FeedsReplay(state_->run));
    // The Replay panel's verdict on the newest replay of the chart.
    state_->replayVerdict = {};
    state_->songSelect.query = "Clash";
    state_->songView.viewDirty = true;
    state_->songSelect.selectedRow = 0;
    CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
    ASSERT_TRUE(test::WaitForSelectedReplayVerdict(*state_));
    EXPECT_EQ(state_->replayVerdict.key.chartId, song.id);
    EXPECT_EQ(state_->replayVerdict.refusal, row.refusal);
    if (row.undo) {
      row.undo();
      PressReplay();
      EXPECT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
      EndRun(*state_, RunExit::ToMainMenu);
    }
  }
}

// Playing a replay through to decide whether it is offered can take seconds on a long chart, so
// Song Select never does it in a frame: P waits for the check, and what the player does meanwhile
// decides whether the wait still ends in a playback.
TEST_F(ReplayPlayback, APressWaitsForTheCheckOnlyWhileTheSelectionStays) {
  PlayLive(OpponentMode::Singleplayer);
  const int32_t clash = IndexOf("Clash Song");
  const auto select = [&](const std::string& query) {
    state_->songSelect.query = query;
    state_->songView.viewDirty = true;
    state_->songSelect.selectedRow = 0;
    CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
  };
  struct Row {
    const char* name;
    std::function<void()> meanwhile;  // what happens between the press and the check's end
    AppScene scene;                   // where the player is once the check is done
  };
  const std::vector<Row> rows = {
      {"the song stays selected", [] {}, AppScene::Playing},
      {"another song selected", [&] { select("Run Song"); }, AppScene::SongSelect},
      {"Song Select left", [&] {
         state_->scene = AppScene::MainMenu;
         EndLeftScreenModes(*state_);
         state_->scene = AppScene::SongSelect;
       },
       AppScene::SongSelect},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state_->replayVerdict = {};
    state_->scene = AppScene::SongSelect;
    select("Clash");
    StartSelectedReplay(*state_, clash);
    EXPECT_EQ(state_->statusText, "Checking the replay...");
    EXPECT_EQ(state_->scene, AppScene::SongSelect) << "played through in the frame of the press";
    ASSERT_TRUE(state_->replayCheck.running().has_value());
    row.meanwhile();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          UpdateSelectedReplayVerdict(*state_);
          return !state_->replayStartWanted.has_value() && !state_->replayCheck.running().has_value();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(state_->scene, row.scene);
    if (state_->scene == AppScene::Playing) EndRun(*state_, RunExit::ToMainMenu);
  }
}

// A check that is no longer wanted stops and its verdict never lands: the newer one does.
TEST_F(ReplayPlayback, ANewerCheckTakesThePlaceOfTheOneUnderWay) {
  PlayLive(OpponentMode::Singleplayer);
  const SongRecord clash = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  const std::optional<ReplayRecord> listed = state_->replayStore.LatestSummaryForChart(clash.id);
  ASSERT_TRUE(listed.has_value());
  ReplayCheckRequest first{clash, *listed, state_->settings, std::nullopt};
  first.settings.laneMod = LaneMod::Mirror;
  ReplayCheckRequest second{clash, *listed, state_->settings, std::nullopt};
  ReplayCheckWorker worker;
  worker.Start(first);
  worker.Start(second);
  ASSERT_EQ(worker.running(), ReplayVerdictKeyOf(clash, *listed, state_->settings));
  std::optional<ReplayVerdict> verdict;
  ASSERT_TRUE(test::WaitUntil([&] { return (verdict = worker.Take()).has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ(verdict->key, ReplayVerdictKeyOf(clash, *listed, state_->settings));
  EXPECT_TRUE(verdict->conclusive);
  EXPECT_EQ(verdict->refusal, "");  // the unmodded check's verdict, not the mirrored one's refusal
  EXPECT_FALSE(worker.running().has_value());
  EXPECT_FALSE(worker.Take().has_value()) << "a verdict is taken once";
}

}  // namespace
}  // namespace clankrow
