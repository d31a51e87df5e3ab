// A run's life on a started shell without a window, with real stores in a temporary folder, a real
// LAN link on 127.0.0.1 and the online match of a backend that refuses at once: every kind of run,
// left by every way out while it plays and from its Results, and what is left afterwards (the
// scene and status, the replay capture, the music, the LAN link, the online match, the records on
// disk and the run's own leftovers). The ways out go through the screens where the game has them
// (the pause menu, the quit confirmation, the Results buttons, a peer that hangs up, a play poll
// that reports the match closed) and through EndRun elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/FrameLoop.h"
#include "app/LanGlue.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/RunFinish.h"
#include "app/RunSession.h"
#include "support/LoopbackPeers.h"
#include "support/RunShell.h"
#include "ui/PauseScreens.h"
#include "ui/ResultsScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Frame;

// Tone Song: four Left taps half a second apart from 2.0 s, with eight seconds of a sine as music.
constexpr const char* kToneChart =
    "#TITLE:Tone Song;\n#ARTIST:Tester;\n#MUSIC:tone.wav;\n#OFFSET:0;\n#BPMS:0=120;\n"
    "#NOTES:\n     dance-single:\n     :\n     Easy:\n     2:\n     0,0,0,0,0:\n1000\n1000\n1000\n1000\n;\n";

// What the data folder holds, read back from disk by fresh stores.
struct Stored {
  int scores = 0;       // rows of scores.tsv
  int replayFiles = 0;  // .kwr files in replays/
  int summaries = 0;    // rows of match_summaries.tsv
  int plays = 0;        // the active profile's play count
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "{scores " << s.scores << ", replays " << s.replayFiles << ", summaries " << s.summaries
             << ", plays " << s.plays << "}";
}

Stored ReadStored(const fs::path& data) {
  Stored stored;
  SongDatabase library;
  library.Load(data);
  stored.scores = static_cast<int>(library.scores.size());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "replays", ec)) {
    if (entry.path().extension() == ".kwr") ++stored.replayFiles;
  }
  ReplayStore replays;
  replays.Load(data);
  stored.summaries = static_cast<int>(replays.summaries.size());
  ProfileStore profiles;
  profiles.Load(data, "player");
  stored.plays = profiles.profiles.at(static_cast<size_t>(profiles.activeIndex)).totalPlays;
  return stored;
}

Stored Added(const Stored& after, const Stored& before) {
  return {after.scores - before.scores, after.replayFiles - before.replayFiles, after.summaries - before.summaries,
          after.plays - before.plays};
}

bool HasTask(const std::vector<OnlineTask>& tasks, const std::string& prefix) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const OnlineTask& t) { return t.key.rfind(prefix, 0) == 0; });
}

// The online match after the way out.
enum class Match {
  None,       // no match was held
  Left,       // the leave was sent and the match forgotten
  Forgotten,  // forgotten without a leave (the backend closed it)
  Finished,   // the run's finish sent the result and forgot it; nothing was left to leave
};

// Where a way out leads.
struct Outcome {
  AppScene scene;
  const char* status;
  bool linkKept;  // the LAN link still has its role
  Match match;
};

constexpr const char* kRefusedText = "The other player refused the chart: it is in a round of its own pick.";

class RunSessionTable : public test::RunShell {
protected:
  std::vector<std::pair<std::string, std::string>> ExtraCharts() const override {
    return {{"Tone/tone.sm", kToneChart}};
  }

  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    InitAudioDevice();  // the music is checked where the device opens (tests run with the ALSA null device)
    std::vector<int16_t> samples(8000 * 8);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(6000.0 * std::sin(static_cast<double>(i) * 0.17));
    }
    Wave wave{static_cast<unsigned int>(samples.size()), 8000, 16, 1, samples.data()};
    fs::create_directories(dir_ / "charts/Tone");
    ASSERT_TRUE(ExportWave(wave, (dir_ / "charts/Tone/tone.wav").c_str()));
    test::RunShell::SetUp();
    tone_ = state_->songDatabase.songs[static_cast<size_t>(IndexOf("Tone Song"))];
    state_->account.loggedIn = true;
    state_->account.username = "Ana";
    state_->account.token = "t";
    // One replay of Tone Song to play back.
    state_->replayStore.StartCapture(tone_.id, tone_.title, OpponentMode::Singleplayer);
    state_->replayStore.RecordInput(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 2.0);
    std::optional<ReplayRecord> saved = state_->replayStore.FinishCapture(state_->simulation.p1);
    ASSERT_TRUE(saved.has_value());
    replay_ = *saved;
  }

  void TearDown() override {
    state_->lan.Stop();
    test::PollUntilEmpty(state_->onlineTasks);
    state_->audio.Shutdown();
    if (IsAudioDeviceReady()) CloseAudioDevice();
  }

  // Hosts on a free port: with a raw peer connected for a LAN run, listening otherwise (a link
  // that lives beside the run).
  void Host(bool withPeer) {
    state_->lan.Stop();
    state_->lan.DrainEvents();
    const uint16_t port = test::HostOnFreePort(state_->lan);
    ASSERT_NE(port, 0);
    if (!withPeer) return;
    peer_ = test::ConnectRaw(port);
    ASSERT_TRUE(test::WaitUntil([&] {
      ApplyLanEvents(*state_);
      return state_->statusText == "Client connected.";
    }));
  }

  OnlineMatchSnapshot Started(std::string status = "started") const {
    OnlineMatchSnapshot snapshot;
    snapshot.matchId = "m1";
    snapshot.slot = 1;
    snapshot.matchStatus = std::move(status);
    snapshot.playerOne = "Ana";
    snapshot.playerTwo = "Bo";
    snapshot.chartId = tone_.id;
    return snapshot;
  }

  // Begins a run of `kind` of Tone Song from Song Select.
  void Begin(RunKind kind) {
    ShellState& state = *state_;
    state.scene = AppScene::SongSelect;
    ResetOnlineMatchState(state);
    switch (kind) {
      case RunKind::Lan:
        Host(true);
        StartSelectedChart(state, IndexOf("Tone Song"));
        break;
      case RunKind::Online:
        state.lan.Stop();
        state.onlineMatch.matchId = "m1";
        state.onlineMatch.slot = 1;
        ASSERT_TRUE(BeginOnlineMatch(state, Started()));
        break;
      default: {
        Host(false);
        NewRun run;
        run.kind = kind;
        run.song = tone_;
        if (kind == RunKind::ReplayPlayback) run.replay = replay_;
        state.opponentMode = MatchModeOf(kind);
        ASSERT_TRUE(BeginRun(state, std::move(run))) << state.statusText;
        break;
      }
    }
    ASSERT_EQ(state.scene, AppScene::Playing) << state.statusText;
    ASSERT_EQ(state.run.kind, kind);
  }

  // The round ends as P1 (the local board of every run here) wins it with 80 health; the next
  // Playing frame finishes it.
  void FinishRound() {
    GameSimulation& match = state_->simulation;
    match.matchState = MatchState::P1Won;
    match.p1.health = 80;
    match.p1.score = 400000;
    match.summary.winner = 1;
    match.summary.roundNumber = 1;
    match.summary.reason = static_cast<int32_t>(RoundEndReason::ChartComplete);
    StepPlayingScene(*state_, Frame());
    ASSERT_EQ(state_->scene, AppScene::Results);
  }

  // Leaves the run by `exit` the way the game does where it has a screen or an event for it.
  void Leave(RunExit exit) {
    ShellState& state = *state_;
    const RunKind kind = state.run.kind;
    const bool playing = state.scene == AppScene::Playing;
    const auto escape = [&] { StepPlayingScene(state, Frame().Press(InputAction::MenuBack)); };
    switch (exit) {
      case RunExit::ToSongSelect:
      case RunExit::BackToSongs:
      case RunExit::ToMainMenu: {
        // The pause menu has Song Select and Main Menu, Results Back to Songs and Main Menu.
        const bool resultsButton = exit != RunExit::ToSongSelect;
        const bool pauseRow = exit != RunExit::BackToSongs;
        if (!playing && resultsButton) {
          state.resultsIndex =
              static_cast<int32_t>(exit == RunExit::BackToSongs ? ResultsButton::BackToSongs : ResultsButton::MainMenu);
          StepResultsScene(state, Frame().Press(InputAction::MenuSelect));
        } else if (playing && pauseRow && PausesOnBack(kind)) {
          escape();
          ASSERT_EQ(state.scene, AppScene::Paused);
          state.pauseIndex =
              static_cast<int32_t>(exit == RunExit::ToSongSelect ? PauseRow::SongSelect : PauseRow::MainMenu);
          StepPausedScene(state, Frame().Press(InputAction::MenuSelect));
        } else {
          if (playing && !PausesOnBack(kind)) {
            escape();  // the confirmation is up when the run is left
            ASSERT_TRUE(state.run.quitConfirm.has_value());
          }
          EndRun(state, exit);
        }
        return;
      }
      case RunExit::QuitMatch:
        if (playing && !PausesOnBack(kind)) {
          escape();
          StepPlayingScene(state, Frame().Press(InputAction::MenuSelect));  // "Quit Match" is selected
        } else {
          EndRun(state, exit);
        }
        return;
      case RunExit::Disconnected:
        if (kind == RunKind::Lan) {
          peer_ = test::RawSocket();  // the peer hangs up
          ASSERT_TRUE(test::WaitUntil([&] {
            ApplyLanEvents(state);
            return state.scene == AppScene::Multiplayer;
          }));
        } else {
          EndRun(state, exit, "Disconnected.");
        }
        return;
      case RunExit::MatchClosed:
        if (kind == RunKind::Online && playing) {
          escape();  // "Quit match?" is open when the play poll brings the close
          OnlineMatchSnapshot closed = Started("closed");
          closed.closeReason = "Bo left the match.";
          MatchReply reply;
          reply.result.ok = true;
          reply.snapshot = closed;
          ApplyPlayPoll(state, state.onlineMatch.generation, 0, std::move(reply));
        } else {
          EndRun(state, exit, "Bo left the match.");
        }
        return;
      case RunExit::ChartNotTaken:
        // The peer's refusal of a pick this side's round waits on; the wait itself is played out
        // in LanPlay_test.
        EndRun(state, exit, kRefusedText);
        return;
    }
  }

  SongRecord tone_;
  ReplayRecord replay_;  // one Left press at 2.0 s
  test::RawSocket peer_;
};

// What the finish of one round stores, by kind (the replay of a LAN run: the host picked).
Stored StoredAtResults(RunKind kind) {
  switch (kind) {
    case RunKind::Solo: return {1, 1, 0, 1};
    case RunKind::ReplayPlayback: return {0, 0, 0, 0};
    default: return {0, 1, 1, 1};
  }
}

TEST_F(RunSessionTable, EveryKindByEveryWayOut) {
  using S = AppScene;
  using K = RunKind;
  using X = RunExit;
  using M = Match;
  struct Row {
    RunKind kind;
    RunExit exit;
    Outcome whilePlaying;
    Outcome fromResults;
  };
  // Runs of the player's own (a LAN host listening beside them, no online match).
  const auto own = [](RunKind kind) {
    return std::vector<Row>{
        {kind, X::ToSongSelect, {S::SongSelect, "Back to song select.", true, M::None},
         {S::SongSelect, "Back to song select.", true, M::None}},
        // Results' Back to Songs ends the link that listens beside the run.
        {kind, X::BackToSongs, {S::MainMenu, "Match ended.", false, M::None},
         {S::MainMenu, "Match ended.", false, M::None}},
        {kind, X::ToMainMenu, {S::MainMenu, "Returned to main menu.", false, M::None},
         {S::MainMenu, "Returned to main menu.", false, M::None}},
        {kind, X::QuitMatch, {S::MainMenu, "Match quit.", false, M::None}, {S::MainMenu, "Match quit.", false, M::None}},
        {kind, X::Disconnected, {S::Multiplayer, "Disconnected. Match stopped.", true, M::None},
         {S::Multiplayer, "Disconnected. Match stopped.", true, M::None}},
        {kind, X::MatchClosed, {S::Multiplayer, "Bo left the match.", true, M::None},
         {S::Multiplayer, "Bo left the match.", true, M::None}},
        {kind, X::ChartNotTaken, {S::SongSelect, kRefusedText, true, M::None},
         {S::SongSelect, kRefusedText, true, M::None}},
    };
  };
  std::vector<Row> rows;
  for (const RunKind kind : {K::Solo, K::BotBattle, K::LocalVersus, K::ReplayPlayback}) {
    const std::vector<Row> kindRows = own(kind);
    rows.insert(rows.end(), kindRows.begin(), kindRows.end());
  }
  const std::vector<Row> matches = {
      // A LAN run: its link goes down with it, unless the peer hung up (then the link is left
      // to itself).
      {K::Lan, X::ToSongSelect, {S::MainMenu, "Match ended.", false, M::None},
       {S::MainMenu, "Match ended.", false, M::None}},
      {K::Lan, X::BackToSongs, {S::MainMenu, "Match ended.", false, M::None},
       {S::MainMenu, "Match ended.", false, M::None}},
      {K::Lan, X::ToMainMenu, {S::MainMenu, "Returned to main menu.", false, M::None},
       {S::MainMenu, "Returned to main menu.", false, M::None}},
      {K::Lan, X::QuitMatch, {S::MainMenu, "Match quit.", false, M::None}, {S::MainMenu, "Match quit.", false, M::None}},
      {K::Lan, X::Disconnected, {S::Multiplayer, "Disconnected. Match stopped.", true, M::None},
       {S::Multiplayer, "Disconnected. Match stopped.", true, M::None}},
      {K::Lan, X::MatchClosed, {S::Multiplayer, "Bo left the match.", false, M::None},
       {S::Multiplayer, "Bo left the match.", false, M::None}},
      // The players pick again on the same link.
      {K::Lan, X::ChartNotTaken, {S::SongSelect, kRefusedText, true, M::None},
       {S::SongSelect, kRefusedText, true, M::None}},
      // An online run: its match is left with it while held; its finish has already let it go.
      {K::Online, X::ToSongSelect, {S::MainMenu, "Online match ended.", false, M::Left},
       {S::SongSelect, "Back to song select.", false, M::Finished}},
      {K::Online, X::BackToSongs, {S::MainMenu, "Online match ended.", false, M::Left},
       {S::SongSelect, "Back to song select.", false, M::Finished}},
      {K::Online, X::ToMainMenu, {S::MainMenu, "Returned to main menu.", false, M::Left},
       {S::MainMenu, "Returned to main menu.", false, M::Finished}},
      {K::Online, X::QuitMatch, {S::MainMenu, "Match quit.", false, M::Left},
       {S::MainMenu, "Match quit.", false, M::Finished}},
      {K::Online, X::Disconnected, {S::Multiplayer, "Disconnected. Match stopped.", false, M::Left},
       {S::Multiplayer, "Disconnected. Match stopped.", false, M::Finished}},
      {K::Online, X::MatchClosed, {S::Multiplayer, "Bo left the match.", false, M::Forgotten},
       {S::Multiplayer, "Bo left the match.", false, M::Finished}},
      {K::Online, X::ChartNotTaken, {S::SongSelect, kRefusedText, false, M::Left},
       {S::SongSelect, kRefusedText, false, M::Finished}},
  };
  rows.insert(rows.end(), matches.begin(), matches.end());
  ASSERT_EQ(rows.size(), 6u * kRunExitCount);

  ShellState& state = *state_;
  const fs::path data = dir_ / "data";
  for (const Row& row : rows) {
    for (const bool atResults : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << ", exit "
                                      << static_cast<int>(row.exit) << (atResults ? ", from Results" : ", playing"));
      test::PollUntilEmpty(state.onlineTasks);
      state.onlineRelays.clear();  // what an earlier row's round still had to send (no backend here)
      const Stored before = ReadStored(data);
      Begin(row.kind);
      if (HasFatalFailure()) return;
      EXPECT_EQ(state.replayStore.capture.has_value(), row.kind != K::ReplayPlayback);
      // Into the music (it starts at the 2 s lead-in) and past the first note.
      for (int frame = 0; frame < 135; ++frame) StepPlayingScene(state, Frame());
      ASSERT_EQ(state.scene, AppScene::Playing);
      if (IsAudioDeviceReady()) {
        EXPECT_TRUE(state.audio.musicPlaying);
      }
      if (row.kind == K::ReplayPlayback) {
        EXPECT_EQ(state.run.replayFeed.inputIndex, 1u);
      }
      if (atResults) FinishRound();
      if (HasFatalFailure()) return;

      Leave(row.exit);
      if (HasFatalFailure()) return;
      const Outcome& want = atResults ? row.fromResults : row.whilePlaying;
      EXPECT_EQ(state.scene, want.scene);
      EXPECT_EQ(state.statusText, want.status);
      EXPECT_EQ(state.lan.role() != LanMultiplayer::Role::Offline, want.linkKept);
      const bool held = !state.onlineMatch.matchId.empty();
      const bool left = HasTask(state.onlineTasks, "leave-");
      // The result is on its way, or waits in the round's closed relay for its last report.
      const bool finished = HasTask(state.onlineTasks, "finish-") ||
                            std::any_of(state.onlineRelays.begin(), state.onlineRelays.end(),
                                        [](const OnlineRelayLink& link) { return link.relay.closed(); });
      switch (want.match) {
        case M::None: EXPECT_TRUE(!held && !left && !finished); break;
        case M::Left: EXPECT_TRUE(!held && left && !finished); break;
        case M::Forgotten: EXPECT_TRUE(!held && !left && !finished); break;
        case M::Finished: EXPECT_TRUE(!held && !left && finished); break;
      }
      EXPECT_FALSE(state.replayStore.capture.has_value());
      EXPECT_FALSE(state.audio.musicPlaying);
      EXPECT_EQ(Added(ReadStored(data), before), atResults ? StoredAtResults(row.kind) : Stored{});
      // Nothing of the run is left behind.
      const RunState& run = state.run;
      EXPECT_EQ(run.kind, K::None);
      EXPECT_EQ(run.phase, RunPhase::Off);
      EXPECT_FALSE(run.quitConfirm.has_value());
      EXPECT_FALSE(run.playbackReplay.has_value());
      EXPECT_EQ(run.replayFeed.inputIndex, 0u);
      EXPECT_EQ(run.metronomeLastBeat, kNoMetronomeBeat);
      EXPECT_EQ(state.pauseIndex, 0);
      EXPECT_FALSE(LanPlay(run) || OnlinePlay(run) || FeedsReplay(run));

      // The next run starts clean: Escape pauses a solo run.
      NewRun next;
      next.kind = K::Solo;
      next.song = tone_;
      ASSERT_TRUE(BeginRun(state, std::move(next)));
      StepPlayingScene(state, Frame().Press(InputAction::MenuBack));
      EXPECT_EQ(state.scene, AppScene::Paused);
      EXPECT_EQ(state.statusText, "Paused.");
      EndRun(state, RunExit::ToMainMenu);
    }
  }
}

// An online run whose finish could not be sent (logged out) still holds its match at Results;
// either way out of Results forgets it.
TEST_F(RunSessionTable, BothWaysOutOfResultsForgetAHeldOnlineMatch) {
  ShellState& state = *state_;
  for (const ResultsButton button : {ResultsButton::BackToSongs, ResultsButton::MainMenu}) {
    SCOPED_TRACE(static_cast<int>(button));
    state.account.loggedIn = true;
    Begin(RunKind::Online);
    state.account.loggedIn = false;
    FinishRound();
    ASSERT_EQ(state.onlineMatch.matchId, "m1");
    state.resultsIndex = static_cast<int32_t>(button);
    StepResultsScene(state, Frame().Press(InputAction::MenuSelect));
    EXPECT_EQ(state.scene, AppScene::MainMenu);
    EXPECT_TRUE(state.onlineMatch.matchId.empty());
    EXPECT_EQ(state.statusText,
              button == ResultsButton::BackToSongs ? "Online match ended." : "Returned to main menu.");
  }
}

}  // namespace
}  // namespace clankrow
