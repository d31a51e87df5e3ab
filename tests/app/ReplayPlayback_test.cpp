// Replays played back on a started shell without a window: a run played live (solo, bot battle and
// local versus, at an uneven frame rate) and its replay played back from Song Select at other frame
// rates reach the same boards, judgement counts and round result; replays that cannot reach their
// result are refused with the reason in the status line and for the Replay panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ReplayPlayback.h"
#include "app/RunFinish.h"
#include "app/RunSession.h"
#include "app/FrameLoop.h"
#include "app/SongSelectScene.h"
#include "app/DroppedFiles.h"
#include "support/BoardResults.h"
#include "support/ImportJobPolling.h"
#include "support/ReplayFileLines.h"
#include "support/RunShell.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

using test::Frame;
namespace fs = std::filesystem;

// Clash Song: 120 BPM from 2.0 s, ten measures of quarter notes (one every 0.5 s) over the four
// lanes with two jumps, a Down hold from 8.0 to 9.0 s and a Right hold from 20.5 s to the last row
// at 21.5 s, so a battle round sees some forty hits and misses, junk from both sides and eight
// defense beats (both holds are attack holds there; the junk of the last one is still on its way
// when the round ends).
constexpr const char* kClashChart =
    "#TITLE:Clash Song;\n#ARTIST:Tester;\n#OFFSET:0;\n#BPMS:0=120;\n"
    "#NOTES:\n     dance-single:\n     :\n     Medium:\n     5:\n     0,0,0,0,0:\n"
    "1000\n0100\n0010\n0001\n,\n1001\n0010\n0100\n1000\n,\n0001\n0100\n0010\n1000\n,\n"
    "0200\n0000\n0300\n0010\n,\n1000\n0001\n0110\n0001\n,\n0100\n0010\n1000\n0001\n,\n"
    "1000\n0100\n0010\n0001\n,\n0010\n0100\n1000\n0010\n,\n0001\n0010\n0100\n1000\n,\n"
    "1000\n0002\n0000\n0013\n;\n";
constexpr double kFirstNote = 2.0;  // seconds
constexpr double kBeat = 0.5;       // seconds between rows

// One player's press as a player makes it: the keys go down at `time`; `held` are then held from the
// next frame until `release` (the pressed keys themselves, or others: a dance key kept on an attack
// hold).
struct LivePress {
  double time;
  std::vector<InputAction> keys;
  std::vector<InputAction> held;
  double release;
};

InputAction LaneAction(InputAction first, Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(lane));
}

// The keys of a press: the dance key in singleplayer; in battles both the attack and the defense
// key (the press takes the kind the board needs).
std::vector<InputAction> PressKeys(OpponentMode mode, PlayerSlot slot, Direction lane) {
  if (mode == OpponentMode::Singleplayer) return {LaneAction(InputAction::P1DanceLeft, lane)};
  if (slot == PlayerSlot::P2) {
    return {LaneAction(InputAction::P2AttackLeft, lane), LaneAction(InputAction::P2DefenseLeft, lane)};
  }
  return {LaneAction(InputAction::P1AttackLeft, lane), LaneAction(InputAction::P1DefenseLeft, lane)};
}

// What a run does besides hitting its notes a little early or late.
enum class Twist {
  None,
  ReleaseEarly,      // the notes of the second before each hold left out, so that the players' health is
                     // below full, and the holds let go 0.3 s after their start
  DanceKeyOnHold,    // P1 hits the attack hold and then holds its Dance key instead (the hold drops)
  Bursts,            // the burst keys pressed every few seconds once the meters can be full
  SecondPlayerIdle,  // in local versus, P2 presses nothing
};

// The presses of a run on Clash Song: P1 hits its notes a little early or late (one of them right at
// the late edge of the window) and leaves every ninth out; in local versus P2 plays too, looser,
// leaving every seventh out. Both hold the Down hold to its end unless the twist says otherwise.
std::vector<LivePress> ClashPresses(OpponentMode mode, const std::vector<Note>& notes, Twist twist = Twist::None) {
  std::vector<LivePress> presses;
  const bool twoPlayers = mode == OpponentMode::LocalMultiplayer;
  std::vector<double> holdStarts;
  for (const Note& note : notes) {
    if (note.endTime > note.time) holdStarts.push_back(note.time);
  }
  const auto beforeAHold = [&](double time) {
    return std::any_of(holdStarts.begin(), holdStarts.end(),
                       [time](double start) { return time >= start - 1.1 && time < start; });
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    const bool hold = note.endTime > note.time;
    double release = hold ? note.endTime + 0.05 : note.time + 0.08;
    if (hold && twist == Twist::ReleaseEarly) release = note.time + 0.3;
    const bool leftOut = twist == Twist::ReleaseEarly && beforeAHold(note.time);
    if (i % 9 != 8 && !leftOut) {
      const double offset = i == 5 ? 0.17 : static_cast<double>(static_cast<int>((i * 37) % 7) - 3) * 0.012;
      std::vector<InputAction> keys = PressKeys(mode, PlayerSlot::P1, note.lane);
      std::vector<InputAction> held = keys;
      if (hold && twist == Twist::DanceKeyOnHold) held = {LaneAction(InputAction::P1DanceLeft, note.lane)};
      presses.push_back({note.time + offset, keys, held, release});
    }
    if (twoPlayers && twist != Twist::SecondPlayerIdle && i % 7 != 6 && !leftOut) {
      const double offset = static_cast<double>(static_cast<int>((i * 53) % 9) - 4) * 0.015;
      const std::vector<InputAction> keys = PressKeys(mode, PlayerSlot::P2, note.lane);
      presses.push_back({note.time + offset, keys, keys, release});
    }
  }
  if (twist == Twist::Bursts && mode != OpponentMode::Singleplayer) {
    for (const double time : {9.6, 13.1, 16.6, 20.1}) {
      presses.push_back({time, {InputAction::P1Burst}, {}, time});
      if (twoPlayers) presses.push_back({time + 0.25, {InputAction::P2Burst}, {}, time + 0.25});
    }
  }
  return presses;
}

class LivePlayer {
public:
  explicit LivePlayer(std::vector<LivePress> presses) : presses_(std::move(presses)), done_(presses_.size(), false) {}

  Frame Next(double songTime, float dt) {
    Frame frame;
    frame.Delta(dt);
    for (size_t i = 0; i < presses_.size(); ++i) {
      const LivePress& press = presses_[i];
      if (!done_[i] && songTime >= press.time) {
        for (const InputAction key : press.keys) frame.Press(key);
        done_[i] = true;
      } else if (done_[i] && songTime < press.release) {
        for (const InputAction key : press.held) frame.Held(key);
      }
    }
    return frame;
  }

private:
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
  RoundResult PlayLive(OpponentMode mode, Twist twist = Twist::None, const std::string& title = "Clash Song") {
    // Of replays stored within one second the first stays the newest: the list starts empty, so
    // the run's own replay is the one P plays (and the round summary stored with it is the one its
    // check finds, rounds of one chart being more than a second apart in play).
    state_->replayStore.replays.clear();
    state_->replayStore.summaries.clear();
    StartRun(mode, title);
    LivePlayer player(ClashPresses(mode, state_->simulation.p1.notes, twist));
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

// What a run does besides pressing plays back too: released holds, a dance key kept on an attack
// hold, bursts, a player who presses nothing, and options changed since the recording (the playback
// is set up as the run was; the player's settings stay as they are now).
TEST_F(ReplayPlayback, WhatARunDidBesidesPressingPlaysBackToo) {
  const AppSettings defaults = state_->settings;
  struct Row {
    const char* name;
    OpponentMode mode;
    Twist twist;
    std::function<void(AppSettings&)> options;  // the settings of the recorded run (then set back)
  };
  const auto none = [](AppSettings&) {};
  const std::vector<Row> rows = {
      {"solo, a hold let go early", OpponentMode::Singleplayer, Twist::ReleaseEarly, none},
      {"bot battle, a hold let go early", OpponentMode::BotBattle, Twist::ReleaseEarly, none},
      {"local versus, a hold let go early", OpponentMode::LocalMultiplayer, Twist::ReleaseEarly, none},
      {"bot battle, a dance key on the attack hold", OpponentMode::BotBattle, Twist::DanceKeyOnHold, none},
      {"local versus, a dance key on the attack hold", OpponentMode::LocalMultiplayer, Twist::DanceKeyOnHold, none},
      {"bot battle, bursts", OpponentMode::BotBattle, Twist::Bursts, none},
      {"local versus, bursts", OpponentMode::LocalMultiplayer, Twist::Bursts, none},
      {"local versus, P2 presses nothing", OpponentMode::LocalMultiplayer, Twist::SecondPlayerIdle, none},
      {"solo, mods changed since", OpponentMode::Singleplayer, Twist::None,
       [](AppSettings& s) {
         s.laneMod = LaneMod::Shuffle;
         s.chartOffsetMs = 25.0f;
         s.noFail = true;
       }},
      {"bot battle, mods and bot changed since", OpponentMode::BotBattle, Twist::None,
       [](AppSettings& s) {
         s.patternDensity = 1.25f;
         s.botPersonality = BotPersonality::Aggressive;
         s.botSkill = 0.5f;
       }},
      {"local versus, mods changed since", OpponentMode::LocalMultiplayer, Twist::None,
       [](AppSettings& s) {
         s.playbackRate = 1.25f;
         s.chartFilter = ChartFilter::NoJacks;
         s.battleJunkEnabled = false;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.options(state_->settings);
    const RoundResult live = PlayLive(row.mode, row.twist);
    ASSERT_FALSE(state_->replayStore.replays.empty());
    if (row.twist == Twist::Bursts) {
      EXPECT_GE(state_->replayStore.replays.front().bursts.size(), row.mode == OpponentMode::LocalMultiplayer ? 2u : 1u)
          << "no burst fired";
    }
    state_->settings = defaults;
    PressReplay();
    if (state_->scene != AppScene::Playing) {
      ADD_FAILURE() << "not played back: " << state_->statusText;
      continue;
    }
    Frames(8000, Frame().Delta(1.0f / 31.0f));
    EXPECT_EQ(state_->scene, AppScene::Results);
    EXPECT_EQ(state_->statusText, "Replay complete.");
    EXPECT_EQ(RoundOf(state_->simulation), live);
    EXPECT_TRUE(state_->settings == defaults) << "the playback changed the player's settings";
    EndRun(*state_, RunExit::ToMainMenu);
  }
}

// The newest replay file rewritten as the game wrote it before it kept options: the lines from
// "options" to "playbackChecksum" left out.
void StripPlaybackLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  bool inputs = false;
  for (std::string line; std::getline(in, line);) {
    inputs = inputs || line == "inputs";
    const std::string key = line.substr(0, line.find(' '));
    const bool playbackLine =
        key == "options" || key == "network" || key == "burst" || key == "held" || key == "playbackChecksum";
    if (inputs || !playbackLine) text += line + "\n";
  }
  in.close();
  std::ofstream(file, std::ios::trunc) << text;
}

// A file written before replays kept their options plays under the options it is checked with: the
// player's when P is pressed (a mod changed while the check runs changes nothing), and it is
// refused, saying so, when those do not bring back its result.
TEST_F(ReplayPlayback, AFileWithoutItsOptionsPlaysUnderTheOptionsItWasCheckedWith) {
  const RoundResult live = PlayLive(OpponentMode::Singleplayer);
  const std::optional<ReplayRecord> read = ReplayStore::LoadReplayFile(state_->replayStore.replays.front());
  ASSERT_TRUE(read.has_value());
  const ReplayRecord& written = *read;
  ASSERT_TRUE(written.options.has_value());
  StripPlaybackLines(written.file);
  // The presses, their count and checksum and the result read the same without the new lines.
  const std::optional<ReplayRecord> old = ReplayStore::LoadReplayFile(written);
  ASSERT_TRUE(old.has_value());
  EXPECT_FALSE(old->options.has_value());
  EXPECT_EQ(old->inputs, written.inputs);
  EXPECT_EQ(old->inputChecksum, written.inputChecksum);
  EXPECT_EQ(std::tie(old->score, old->maxCombo, old->health, old->accuracy),
            std::tie(written.score, written.maxCombo, written.health, written.accuracy));

  const auto playToEnd = [&] {
    ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
    Frames(8000, Frame().Delta(1.0f / 31.0f));
    ASSERT_EQ(state_->scene, AppScene::Results);
    EXPECT_EQ(RoundOf(state_->simulation), live);
    EndRun(*state_, RunExit::ToMainMenu);
  };
  {
    SCOPED_TRACE("today's options are the run's");
    PressReplay();
    playToEnd();
  }
  {
    SCOPED_TRACE("a mod changed while the check runs");
    state_->replayVerdict = {};
    state_->scene = AppScene::SongSelect;
    StartSelectedReplay(*state_, IndexOf("Clash Song"));
    ASSERT_EQ(state_->statusText, "Checking the replay...");
    state_->settings.laneMod = LaneMod::Mirror;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          UpdateSelectedReplayVerdict(*state_);
          return !state_->replayStartWanted.has_value();
        },
        std::chrono::seconds(60)));
    playToEnd();
    EXPECT_EQ(state_->settings.laneMod, LaneMod::Mirror);
  }
  {
    SCOPED_TRACE("under another lane mod");
    PressReplay();
    EXPECT_EQ(state_->scene, AppScene::SongSelect);
    EXPECT_EQ(state_->statusText,
              "Not played back: saved before replays kept their options, and it does not reach its result under "
              "today's (Mirror).");
  }
}

// A replay file that a later version of the game writes with more than this one reads (an option
// word more, a line more among the playback lines), its playback checksum taken over its lines as
// they stand, reads as the same presses and plays back to its round.
TEST_F(ReplayPlayback, AFileALaterVersionWroteWithMoreLinesPlaysBack) {
  const RoundResult live = PlayLive(OpponentMode::BotBattle);
  const ReplayRecord listed = state_->replayStore.replays.front();
  const std::optional<ReplayRecord> written = ReplayStore::LoadReplayFile(listed);
  ASSERT_TRUE(written.has_value());
  const std::string text = test::ReadFileText(listed.file);
  const std::string options = test::LineStartingWith(text, "options ");
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"an option word more", test::ReplaceLine(text, options, options + " laterOption=1")},
      {"a line more", test::ReplaceLine(text, "network 0", "network 0\nlaterLine \"kept\" 12")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.text, text);
    std::ofstream(listed.file, std::ios::trunc) << test::WithOwnPlaybackChecksum(row.text);
    const std::optional<ReplayRecord> read = ReplayStore::LoadReplayFile(listed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->inputs, written->inputs);
    EXPECT_EQ(read->heldChanges, written->heldChanges);
    EXPECT_EQ(read->options, written->options);
    state_->replayVerdict = {};
    PressReplay();
    ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
    Frames(8000, Frame().Delta(1.0f / 45.0f));
    ASSERT_EQ(state_->scene, AppScene::Results);
    EXPECT_EQ(RoundOf(state_->simulation), live);
    EndRun(*state_, RunExit::ToMainMenu);
  }
}

// A replay that cannot bring back its round is not offered: P starts nothing and says why, and the
// Replay panel's verdict says the same.
TEST_F(ReplayPlayback, ReplaysThatCannotReachTheirResultAreRefused) {
  const int32_t clash = IndexOf("Clash Song");
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(clash)];
  // A replay written as the game writes it, with a mode text, the presses of one slot, and the
  // options of the run unless it is a file from before they were kept.
  // `slot` presses eight times; `both`: the other player once too.
  const auto storeReplay = [&](OpponentMode mode, PlayerSlot slot, const char* modeText, bool options, bool network,
                               bool both = false) {
    ReplayStore& store = state_->replayStore;
    store.replays.clear();
    store.StartCapture(song.id, song.title, mode);
    store.capture->mode = modeText;
    if (options) store.SetCaptureOptions(PlayOptionsOf(state_->settings), network);
    for (int i = 0; i < 8; ++i) store.RecordInput(slot, Direction::Left, NoteKind::Attack, kFirstNote + kBeat * i);
    if (both) store.RecordInput(OtherSlot(slot), Direction::Up, NoteKind::Attack, kFirstNote);
    ASSERT_TRUE(store.FinishCapture(state_->simulation.p1).has_value());
  };
  struct Row {
    const char* name;
    std::function<void()> arrange;  // stores the newest replay of Clash Song
    std::string refusal;
  };
  const std::vector<Row> rows = {
      // The host's replay of a LAN round holds only its own presses, as does an online round's.
      {"a LAN round",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P1, "Local Multiplayer", true, true); },
       kReplayNetworkText},
      {"the guest's side of a LAN round",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P2, "Local Multiplayer", true, true); },
       kReplayNetworkText},
      {"a mode of no known name", [&] { storeReplay(OpponentMode::BotBattle, PlayerSlot::P1, "Versus", true, false); },
       kReplayUnknownModeText},
      // A file from before the options (and the network line) were kept: a versus round of one
      // player's presses that do not bring back its result is what a LAN round left, the file
      // itself tells. Other options would not help it.
      {"an older file of a LAN round",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P1, "Local Multiplayer", false, false); },
       kReplayNetworkText},
      {"an older file of the guest's side of a LAN round",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P2, "Local Multiplayer", false, false); },
       kReplayNetworkText},
      // Both players pressed, or a bot played the other board: other options might bring it back.
      {"an older versus file of both players that ends otherwise",
       [&] { storeReplay(OpponentMode::LocalMultiplayer, PlayerSlot::P1, "Local Multiplayer", false, false, true); },
       OldReplayRefusal(PlayOptionsOf(state_->settings), OpponentMode::LocalMultiplayer)},
      {"an older bot battle file that ends otherwise",
       [&] { storeReplay(OpponentMode::BotBattle, PlayerSlot::P1, "Bot Battle", false, false); },
       OldReplayRefusal(PlayOptionsOf(state_->settings), OpponentMode::BotBattle)},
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

// The replay its check read back goes to the playback as it is, not copied in the frame of the press
// (one as long as a run can make is tens of MiB); the verdict goes with it, so P once more checks
// the file anew.
TEST_F(ReplayPlayback, PHandsTheCheckedReplayToThePlaybackWithoutACopy) {
  PlayLive(OpponentMode::Singleplayer);
  state_->scene = AppScene::SongSelect;
  state_->songSelect.query = "Clash";
  state_->songView.viewDirty = true;
  state_->songSelect.selectedRow = 0;
  CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
  ASSERT_TRUE(test::WaitForSelectedReplayVerdict(*state_));
  ASSERT_TRUE(state_->replayVerdict.replay.has_value());
  const ReplayInput* presses = state_->replayVerdict.replay->inputs.data();
  StartSelectedReplay(*state_, IndexOf("Clash Song"));
  ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
  ASSERT_TRUE(state_->run.playbackReplay.has_value());
  EXPECT_EQ(state_->run.playbackReplay->inputs.data(), presses) << "copied";
  EXPECT_FALSE(state_->replayVerdict.replay.has_value());
  EndRun(*state_, RunExit::ToSongSelect);
  PressReplay();
  EXPECT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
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
  EXPECT_EQ(verdict->refusal, "");
  EXPECT_FALSE(worker.running().has_value());
  EXPECT_FALSE(worker.Take().has_value()) << "a verdict is taken once";
}

// The newest replay of Clash Song, listed as the game lists one, its file then replaced by `text`
// (or made `size` bytes long, sparse, when a size is given).
fs::path ListReplayFileOf(ShellState& state, const SongRecord& song, const std::string& text, uintmax_t size = 0) {
  ReplayStore& store = state.replayStore;
  store.replays.clear();
  store.StartCapture(song.id, song.title, OpponentMode::Singleplayer);
  const std::optional<ReplayRecord> listed = store.FinishCapture(state.simulation.p1);
  EXPECT_TRUE(listed.has_value());
  if (!listed) return {};
  std::ofstream(listed->file, std::ios::trunc) << text;
  if (size > 0) fs::resize_file(listed->file, size);
  return listed->file;
}

// A replay file larger than a run can make is refused before it is read, saying so, whether it is
// the newest replay of the selected song or dropped on the window (where it is taken in off the
// main thread).
TEST_F(ReplayPlayback, AReplayFileLargerThanARunCanMakeIsRefusedWithItsSize) {
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  ListReplayFileOf(*state_, song, "CLANKROW_REPLAY 1\n", 200'000'000);
  const std::string why = "the replay file is 190.7 MiB, more than the 96 MiB a run's replay can hold";
  PressReplay();
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_EQ(state_->statusText, "Not played back: " + why + ".");
  EXPECT_EQ(state_->replayVerdict.refusal, "Not played back: " + why + ".");

  const fs::path dropped = dir_.Write("drops/big.kwr", "CLANKROW_REPLAY 1\n");
  fs::resize_file(dropped, 200'000'000);
  state_->scene = AppScene::MainMenu;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {dropped.string()}));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Replay file refused: " + why + ".");
}

// A replay file with a line longer than a run writes (a chart title of 90 MiB, say) is refused
// with that reason before the line is read whole, listed or dropped alike.
TEST_F(ReplayPlayback, AReplayFileWithALineLongerThanARunWritesIsRefusedWithItsReason) {
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  const std::string text = "CLANKROW_REPLAY 2\nchartTitle \"" + std::string(3u << 20, 'T') + "\"\ninputs\n";
  const std::string why = "the replay file's chartTitle line is longer than a run writes (over 2112 bytes)";
  ListReplayFileOf(*state_, song, text);
  PressReplay();
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_EQ(state_->statusText, "Not played back: " + why + ".");
  EXPECT_EQ(state_->replayVerdict.refusal, "Not played back: " + why + ".");

  const fs::path dropped = dir_.Write("drops/titled.kwr", text);
  state_->scene = AppScene::MainMenu;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {dropped.string()}));
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Replay file refused: " + why + ".");
}

// A listed replay whose file fails its checks is not taken for a missing one: P and the Replay panel
// say that it is damaged, and the file stays on disk as it was.
TEST_F(ReplayPlayback, ADamagedReplayIsSaidToBeDamagedAndKept) {
  PlayLive(OpponentMode::Singleplayer);
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  const std::string text = test::ReadFileText(state_->replayStore.replays.front().file);
  const std::string checksum = test::LineStartingWith(text, "inputChecksum ");
  const std::string press = test::SplitLines(text.substr(text.find("\ninputs\n") + 8)).front();
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"a press at a time that is no number", test::ReplaceLine(text, press, "nan" + press.substr(press.find('\t')))},
      {"a wrong checksum", test::ReplaceLine(text, checksum, "inputChecksum \"0123456789abcdef\"")},
      {"cut before its presses", text.substr(0, text.find("\ninputs\n"))},
      // A later version that changes what a line means names another version: refused whole.
      {"a later version's file", test::ReplaceLine(text, "CLANKROW_REPLAY 2", "CLANKROW_REPLAY 3")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = ListReplayFileOf(*state_, song, row.text);
    state_->replayVerdict = {};
    PressReplay();
    EXPECT_EQ(state_->scene, AppScene::SongSelect);
    EXPECT_EQ(state_->statusText, kReplayDamagedText);
    EXPECT_EQ(state_->replayVerdict.refusal, kReplayDamagedText) << "the Replay panel's line";
    EXPECT_EQ(test::ReadFileText(file), row.text);
  }
}

// Scrolling through Song Select passes songs whose replays take long to read and check: one check
// runs at a time. A new selection stops the check under way, and the newer one starts once the
// older has stopped, so the game never holds two long replays at once.
TEST_F(ReplayPlayback, ScrollingPastSongsRunsOneCheckAtATime) {
  const SongRecord clash = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  const SongRecord run = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Run Song"))];
  std::string text = "CLANKROW_REPLAY 1\nmode \"Singleplayer\"\noptions laneMod=0\n";
  for (int i = 0; i < 400000; ++i) text += "held 1.000000\t1\t0\t0\t1\n";
  ListReplayFileOf(*state_, clash, text + "inputs\n");
  ASSERT_TRUE(test::StoreReplayOf(*state_, run, OpponentMode::Singleplayer, {}).has_value());
  const auto select = [&](const std::string& query) {
    state_->songSelect.query = query;
    state_->songView.viewDirty = true;
    state_->songSelect.selectedRow = 0;
    CurrentSongView(state_->songDatabase, state_->songView, state_->songSelect.query, state_->songSelect.sort);
    UpdateSelectedReplayVerdict(*state_);
  };
  state_->scene = AppScene::SongSelect;
  select("Clash");
  ASSERT_EQ(state_->replayCheck.running()->chartId, clash.id);
  size_t mostAtWork = state_->replayCheck.checksAtWork();
  select("Run Song");
  ASSERT_EQ(state_->replayCheck.running()->chartId, run.id);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        mostAtWork = std::max(mostAtWork, state_->replayCheck.checksAtWork());
        UpdateSelectedReplayVerdict(*state_);
        return !state_->replayCheck.running().has_value();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(mostAtWork, 1u);
  EXPECT_EQ(state_->replayVerdict.key.chartId, run.id) << "the stopped check's verdict landed";
  EXPECT_TRUE(state_->replayVerdict.conclusive);
  EXPECT_EQ(state_->replayCheck.checksAtWork(), 0u);
}

// A dropped replay is copied on the import worker and listed on the main thread. The game closing
// in between lists a copy the worker made whole (as it keeps charts already read); an import let go
// unlisted leaves no file: the replays folder never holds a copy the list does not name.
TEST_F(ReplayPlayback, ADroppedReplayCutOffByTheExitLeavesNoUnlistedCopy) {
  PlayLive(OpponentMode::Singleplayer);
  const std::string text = test::ReadFileText(state_->replayStore.replays.front().file);
  const std::string idLine = test::LineStartingWith(text, "id ");
  struct Row {
    const char* name;
    std::function<void()> close;
    bool listed;
  };
  const std::vector<Row> rows = {
      {"the game closing once the copy is made", [&] { state_->importJobs.LandForExit(*state_); }, true},
      {"the import let go once the copy is made", [&] { state_->importJobs.CancelAll(); }, false},
  };
  int dropped = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "dropped" + std::to_string(++dropped);
    const fs::path file = dir_.Write("drops/" + id + ".kwr", test::ReplaceLine(text, idLine, "id \"" + id + "\""));
    state_->scene = AppScene::MainMenu;
    ASSERT_TRUE(HandleDroppedFiles(*state_, {file.string()}));
    state_->importJobs.Poll(*state_);  // the job starts
    ASSERT_TRUE(test::WaitUntil([&] { return state_->importJobs.ResultWaiting(); }, std::chrono::seconds(60)));
    row.close();
    std::vector<std::string> listed;
    for (const ReplayRecord& entry : state_->replayStore.replays) listed.push_back(entry.file.filename().string());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(test::FolderNames(state_->replayStore.replaysDir), listed);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), id + ".kwr"), row.listed ? 1 : 0);
  }
}

// Reading a replay as long as a run can make takes seconds here; a check under way when the game
// closes (its worker goes with the shell) stops reading at once, so the exit does not wait for it.
TEST_F(ReplayPlayback, TheCheckOfALongReplayDoesNotHoldTheExit) {
  const SongRecord song = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Clash Song"))];
  std::string text = "CLANKROW_REPLAY 1\nmode \"Singleplayer\"\noptions laneMod=0\n";
  text.reserve(kMaxReplayHeldChanges * 24 + 128);
  for (size_t i = 0; i < kMaxReplayHeldChanges; ++i) text += "held 1.000000\t1\t0\t0\t1\n";
  text += "inputs\n";
  ListReplayFileOf(*state_, song, text);
  text.clear();
  const std::optional<ReplayRecord> listed = state_->replayStore.LatestSummaryForChart(song.id);
  ASSERT_TRUE(listed.has_value());
  std::chrono::steady_clock::time_point closing;
  {
    ReplayCheckWorker worker;
    worker.Start({song, *listed, state_->settings, std::nullopt});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the check is reading the file
    ASSERT_TRUE(worker.running().has_value());
    ASSERT_FALSE(worker.Take().has_value()) << "the whole file read in 200 ms";
    closing = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
}

}  // namespace
}  // namespace clankrow
