// The shell's online match flow on a started shell without a window or a network (the backend
// address refuses at once): stale answers change nothing, the mends of the flow, the start of
// play by slot, the play poll's end of a match, the lobby scene's commands, the Account Login
// scene's saves and requests, and one import per lobby payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AccountLoginScene.h"
#include "app/FrameLoop.h"
#include "app/GameplayScene.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/Startup.h"
#include "charts/ChartSnapshot.h"
#include "records/ProfileStore.h"
#include "support/FrameInputs.h"
#include "support/OnlineTaskPolling.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;

// Notes every half second from 2 s to 30 s, over the four lanes in turn.
const std::string kLongRun = [] {
  std::string text = "#TITLE:Zulu Run;\n#ARTIST:Loopback;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n"
                     "     dance-single:\n     :\n     Hard:\n     5:\n     0,0,0,0,0:\n";
  for (int measure = 0; measure < 14; ++measure) {
    text += "1000\n0100\n0010\n0001\n";
    text += measure + 1 < 14 ? ",\n" : ";\n";
  }
  return text;
}();

MatchReply Reply(OnlineMatchSnapshot snapshot, bool ok = true, std::string message = "Match state.") {
  MatchReply reply;
  reply.result.ok = ok;
  reply.result.message = std::move(message);
  reply.payloadDigest = PayloadDigest(snapshot.chartPayload);
  reply.snapshot = std::move(snapshot);
  return reply;
}

bool HasTask(const std::vector<OnlineTask>& tasks, const std::string& prefix) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const OnlineTask& t) { return t.key.rfind(prefix, 0) == 0; });
}

class OnlineFlow : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    dir_.CopyFixture("browser-library/Duo/duo.sm", "charts/Duo/duo.sm");
    dir_.Write("charts/Run/run.sm", kLongRun);
    dir_.Write("data/settings.ini", "setupComplete=1\nusername=ana\n");
    state_ = std::make_unique<ShellState>();
    state_->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir_.path();
    options.chartPaths = {(dir_ / "charts").string()};
    StartShell(*state_, options);
    test::PollUntilEmpty(state_->onlineTasks);
    ASSERT_FALSE(state_->songDatabase.songs.empty());
    for (const SongRecord& song : state_->songDatabase.songs) {
      SongRecord& which = song.title == "Zulu Run" ? longRun_ : record_;
      if (which.id.empty()) which = song;
    }
    ASSERT_FALSE(longRun_.id.empty());
    ASSERT_FALSE(record_.id.empty());
    state_->account.loggedIn = true;
    state_->account.username = "Ana";
    state_->account.token = "t";
  }

  // The lobby after matchmaking: match m1, this player in `slot`, the chart named by id (the
  // Duo chart, or with `longRun` a round of notes for 30 s).
  OnlineMatchSnapshot Lobby(int32_t slot, std::string status = "lobby", bool longRun = false) const {
    OnlineMatchSnapshot snapshot;
    snapshot.matchId = "m1";
    snapshot.slot = slot;
    snapshot.matchStatus = std::move(status);
    snapshot.host = "Ana";
    snapshot.playerOne = slot == 2 ? "Bo" : "Ana";
    snapshot.playerTwo = slot == 2 ? "Ana" : "Bo";
    snapshot.chartId = longRun ? longRun_.id : record_.id;
    snapshot.chartTitle = longRun ? "Zulu Run" : "Duo Song";
    snapshot.lastEvent = 5;
    return snapshot;
  }
  void EnterLobby(int32_t slot) {
    state_->scene = AppScene::Multiplayer;
    RequestOnlineMatch(*state_);
    state_->onlineTasks.clear();  // its answer is made here, not fetched
    ApplyMatchmaking(*state_, state_->onlineMatch.generation, Reply(Lobby(slot), true, "Joined a match."));
    ASSERT_EQ(state_->scene, AppScene::OnlineLobby);
  }

  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
  SongRecord record_;
  SongRecord longRun_;
};

TEST_F(OnlineFlow, MatchmakingAnswerEntersTheLobby) {
  EnterLobby(2);
  EXPECT_EQ(state_->statusText, "Joined a match. Slot 2 / lobby / ");
  EXPECT_EQ(state_->opponentMode, OpponentMode::LocalMultiplayer);
  EXPECT_EQ(state_->onlineMatch.matchId, "m1");
  EXPECT_EQ(state_->onlineMatch.lastEventId, 5);
}

TEST_F(OnlineFlow, StaleAnswersChangeNothing) {
  using Apply = std::function<void(ShellState&, int32_t)>;
  OnlineMatchSnapshot closed = Lobby(1, "closed");
  closed.closeReason = "gone";
  OnlineResult failed;
  failed.message = "boom";
  const std::pair<const char*, Apply> handlers[] = {
      {"matchmaking", [&](ShellState& s, int32_t g) { ApplyMatchmaking(s, g, Reply(closed)); }},
      {"lobby poll", [&](ShellState& s, int32_t g) { ApplyLobbyPoll(s, g, Reply(closed)); }},
      {"song select poll", [&](ShellState& s, int32_t g) { ApplySongSelectPoll(s, g, Reply(closed)); }},
      {"ready", [&](ShellState& s, int32_t g) { ApplyLobbyReady(s, g, Reply(closed, false, "boom")); }},
      {"start", [&](ShellState& s, int32_t g) { ApplyLobbyStart(s, g, Reply(Lobby(1, "started"))); }},
      {"chart lock", [&](ShellState& s, int32_t g) { ApplyChartLock(s, g, Reply(closed, false, "boom")); }},
      {"play poll", [&](ShellState& s, int32_t g) { ApplyPlayPoll(s, g, 0, Reply(closed)); }},
      {"input", [&](ShellState& s, int32_t g) { ApplyOnlineInput(s, g, failed); }},
      {"burst", [&](ShellState& s, int32_t g) { ApplyOnlineBurst(s, g, failed); }},
      {"skip", [&](ShellState& s, int32_t g) { ApplyIntroSkip(s, g, false, Reply(closed, false, "boom")); }},
  };
  EnterLobby(1);
  state_->run.kind = RunKind::Online;  // so that the play handlers would act
  state_->run.phase = RunPhase::Playing;
  for (const auto& [name, apply] : handlers) {
    SCOPED_TRACE(name);
    state_->statusText = "unchanged";
    const int32_t generation = state_->onlineMatch.generation;
    apply(*state_, generation - 1);
    EXPECT_EQ(state_->statusText, "unchanged");
    EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
    EXPECT_EQ(state_->onlineMatch.matchId, "m1");
    EXPECT_EQ(state_->onlineMatch.generation, generation);
    EXPECT_TRUE(OnlinePlay(state_->run));
  }
}

TEST_F(OnlineFlow, MatchmakingAnswerAfterLeavingTheScreenLeavesTheMatch) {
  state_->scene = AppScene::Multiplayer;
  RequestOnlineMatch(*state_);
  const int32_t generation = state_->onlineMatch.generation;
  state_->onlineTasks.clear();
  state_->scene = AppScene::MainMenu;  // Back while the request ran
  state_->statusText = "Main menu.";
  ApplyMatchmaking(*state_, generation, Reply(Lobby(1)));
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_TRUE(state_->onlineMatch.matchId.empty());
  EXPECT_GT(state_->onlineMatch.generation, generation);
  EXPECT_TRUE(HasTask(state_->onlineTasks, "leave-"));  // the answered match is left
  EXPECT_EQ(state_->statusText, "Main menu.");
}

// An ask for a match that the player gave up while it was on its way (a LAN choice of the menu, the
// game's close) finds its generation moved on when it is answered: the match the backend made for
// it is left all the same, unless a newer ask may be answered with it or it is the match held now.
TEST_F(OnlineFlow, AStaleMatchmakingAnswerLeavesTheMatchItMade) {
  struct Row {
    const char* name;
    std::function<void(ShellState&)> meanwhile;  // after the ask, before its answer
    bool ok;
    bool queued;  // the ask held no match when it was made
    bool left;
  };
  const Row rows[] = {
      {"given up for a LAN choice", [](ShellState& s) { LeaveOnlineMatch(s); }, true, true, true},
      {"a newer ask on its way", [](ShellState& s) { RequestOnlineMatch(s); }, true, true, false},
      {"the match it names is held now",
       [](ShellState& s) {
         ResetOnlineMatchState(s);
         s.onlineMatch.matchId = "m1";
       },
       true, true, false},
      {"the ask failed", [](ShellState& s) { LeaveOnlineMatch(s); }, false, true, false},
      {"the ask rejoined a match it held", [](ShellState& s) { LeaveOnlineMatch(s); }, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetOnlineMatchState(*state_);
    state_->scene = AppScene::Multiplayer;
    RequestOnlineMatch(*state_);
    const int32_t generation = state_->onlineMatch.generation;
    state_->onlineTasks.clear();  // its answer is made here, not fetched
    row.meanwhile(*state_);
    const std::string held = state_->onlineMatch.matchId;
    ApplyMatchmaking(*state_, generation, Reply(Lobby(1), row.ok, "Waiting for an opponent."), row.queued);
    EXPECT_EQ(HasTask(state_->onlineTasks, "leave-"), row.left);
    EXPECT_EQ(state_->scene, AppScene::Multiplayer);
    EXPECT_EQ(state_->onlineMatch.matchId, held);
    test::PollUntilEmpty(state_->onlineTasks);
  }
}

TEST_F(OnlineFlow, AFailedTransferKeepsItsStatusUntilThePayloadChanges) {
  EnterLobby(2);
  OnlineMatchSnapshot broken = Lobby(2);
  broken.chartId = "not-in-library";
  broken.chartPayload = "zz";  // not hexadecimal
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(broken, true, "Match state."));
  EXPECT_EQ(state_->statusText, "Receiving the online map transfer...");
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_EQ(state_->statusText, "Online map transfer was not readable.");
  // The same payload again: not retried, and the poll's message does not cover the reason.
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(broken, true, "Match state."));
  EXPECT_TRUE(state_->onlineTasks.empty());
  EXPECT_EQ(state_->statusText, "Online map transfer was not readable.");
  // The host picks again, a chart this library holds: used from there, and the poll's message returns.
  OnlineMatchSnapshot fixed = Lobby(2);
  fixed.chartPayload = "abcd";
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(fixed, true, "Match state."));
  EXPECT_TRUE(state_->onlineTasks.empty());
  EXPECT_EQ(state_->statusText, "Match state.");
}

TEST_F(OnlineFlow, OneImportPerDistinctPayload) {
  EnterLobby(2);
  std::optional<std::string> package = LobbyChartPackage(state_->songDatabase, record_, nullptr);
  ASSERT_TRUE(package.has_value());
  OnlineMatchSnapshot sent = Lobby(2);
  sent.chartId = "sent-chart";  // not this library's id: the payload is imported
  sent.chartPayload = EncodeHex(*package);
  const fs::path cache = state_->dataDir / "network_maps";
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(sent));
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  ASSERT_TRUE(fs::exists(cache));
  const auto stamp = fs::last_write_time(state_->songDatabase.mapsPath);
  fs::remove_all(cache);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(sent));
  EXPECT_TRUE(state_->onlineTasks.empty());
  EXPECT_FALSE(fs::exists(cache));  // the same payload is not imported again
  EXPECT_EQ(fs::last_write_time(state_->songDatabase.mapsPath), stamp);
  sent.chartPayload = *package;  // the same package as text is another payload
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(sent));
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_TRUE(fs::exists(cache));
}

// The guest may first see the payload in the answer that says the match has started: the chart is
// stored off the main thread meanwhile, and the match begins at the first poll after that.
TEST_F(OnlineFlow, AStartWithANewPayloadBeginsOnceTheChartIsStored) {
  ImportedChart chart;
  chart.title = "Fresh Tune";
  chart.difficulty = "Hard";
  chart.meter = 3;
  for (int i = 0; i < 4; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = ClampDirection(i);
    note.time = 2.0 + 0.5 * i;
    chart.notes.push_back(note);
  }
  EnterLobby(2);
  OnlineMatchSnapshot started = Lobby(2, "started");
  started.chartId = "host-chart-id";  // none of this library's
  started.chartPayload = EncodeHex(SerializeChartPackage({chart}));
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(started));
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  EXPECT_EQ(state_->statusText, "Receiving the online map transfer...");
  EXPECT_TRUE(HasTask(state_->onlineTasks, "lobby-chart-store"));
  // A poll that arrives while the store runs does not begin the match either.
  MatchReply again = Reply(started);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, std::move(again));
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_EQ(state_->statusText, "Imported transferred package: 1 chart(s).");
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  MatchReply seen = Reply(started);
  seen.snapshot.chartPayload.clear();  // dropped on the task's thread: the match has seen it
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, std::move(seen));
  ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
  ASSERT_TRUE(state_->run.song.has_value());
  EXPECT_EQ(state_->run.song->title, "Fresh Tune");
  EXPECT_TRUE(state_->songView.libraryDirty);
}

TEST_F(OnlineFlow, BeginOnlineMatchBySlot) {
  struct Row {
    int32_t slot;
    PlayerSlot board;
    const char* slotText;
  };
  const Row rows[] = {{2, PlayerSlot::P2, "Slot 2"}, {1, PlayerSlot::P1, "Slot 1"}, {0, PlayerSlot::P1, "Slot 1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    ResetOnlineMatchState(*state_);
    state_->run = RunState{};
    state_->onlineMatch.matchId = "m1";
    state_->onlineMatch.slot = row.slot;
    state_->onlineMatch.lastEventId = 44;
    state_->settings.onlineInputDelayMs = 60;
    ASSERT_TRUE(BeginOnlineMatch(*state_, Lobby(0, "started")));
    EXPECT_EQ(state_->scene, AppScene::Playing);
    EXPECT_EQ(state_->localSlot, row.board);
    EXPECT_EQ(state_->simulation.noFailSlot, row.board);
    EXPECT_EQ(state_->simulation.opponentMode, OpponentMode::LocalMultiplayer);
    EXPECT_EQ(state_->statusText,
              "Online map ready: " + record_.title + ". " + row.slotText + " / input delay 60ms.");
    EXPECT_TRUE(OnlinePlay(state_->run));
    EXPECT_EQ(state_->run.kind, RunKind::Online);  // no retry, no singleplayer records
    EXPECT_EQ(state_->onlineMatch.lastEventId, 0);
    ASSERT_TRUE(state_->replayStore.capture.has_value());
    EXPECT_EQ(state_->replayStore.capture->chartId, record_.id);
  }
  // A chart that cannot be found keeps the lobby.
  state_->scene = AppScene::OnlineLobby;
  state_->run = RunState{};
  OnlineMatchSnapshot missing = Lobby(1, "started");
  missing.chartId = "unknown";
  EXPECT_FALSE(BeginOnlineMatch(*state_, missing));
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  EXPECT_EQ(state_->statusText, "Waiting for the selected online map transfer.");
}

TEST_F(OnlineFlow, AStartAnswerAfterAPollBeganTheMatchDoesNotBeginItAgain) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  state_->simulation.Update(1.5);
  state_->statusText = "playing";
  ApplyLobbyStart(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started"), true, "Match started."));
  EXPECT_DOUBLE_EQ(state_->simulation.songTime, 1.5);  // not restarted
  EXPECT_EQ(state_->statusText, "playing");
  EXPECT_EQ(state_->onlineMatch.lastEventId, 0);  // and the cursor stays for the play poll
}

TEST_F(OnlineFlow, InPlayOnlyThePlayPollMovesTheEventCursor) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_TRUE(OnlinePlay(state_->run));
  OnlineMatchSnapshot ahead = Lobby(1, "started");
  ahead.lastEvent = int64_t{1} << 40;
  ApplyIntroSkip(*state_, state_->onlineMatch.generation, false, Reply(ahead));
  ApplyLobbyReady(*state_, state_->onlineMatch.generation, Reply(ahead));
  EXPECT_EQ(state_->onlineMatch.lastEventId, 0);
  EXPECT_TRUE(state_->onlineMatch.ownSkipRequested);
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(ahead));
  EXPECT_EQ(state_->onlineMatch.lastEventId, int64_t{1} << 40);
}

TEST_F(OnlineFlow, PlayPollEndsTheMatch) {
  struct Row {
    const char* name;
    std::string status;
    bool disconnected;
    std::string reason;
    const char* expected;
  };
  const Row rows[] = {
      {"opponent disconnected", "started", true, "", "Online opponent disconnected."},
      {"closed without a reason", "closed", false, "", "Online opponent disconnected."},
      {"the backend's reason", "started", true, "Bo left the match.", "Bo left the match."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EnterLobby(1);
    ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
    ASSERT_EQ(state_->scene, AppScene::Playing);
    OnlineMatchSnapshot end = Lobby(1, row.status);
    end.opponentDisconnected = row.disconnected;
    end.closeReason = row.reason;
    ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(end));
    EXPECT_EQ(state_->scene, AppScene::Multiplayer);
    EXPECT_EQ(state_->statusText, row.expected);
    EXPECT_FALSE(OnlinePlay(state_->run));
    EXPECT_TRUE(state_->onlineMatch.matchId.empty());
    EXPECT_FALSE(state_->replayStore.capture.has_value());
  }
}

// The other player's relay reports: a player that sends none within the grace is played as one of
// an earlier version; one that sends them and then falls far behind ends the match for both.
TEST_F(OnlineFlow, TheOtherPlayersReportsDecideHowItsBoardIsCounted) {
  const auto frames = [&](double seconds) {
    for (double t = 0.0; t < seconds && state_->scene == AppScene::Playing; t += 0.25) {
      StepPlayingScene(*state_, Frame().Delta(0.25f));
    }
  };
  // No report in the first kOnlineReportGraceSeconds.
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  ASSERT_TRUE(state_->simulation.peerClock.has_value()) << "a report is awaited";
  frames(kOnlineReportGraceSeconds - 0.5);
  EXPECT_TRUE(state_->simulation.peerClock.has_value());
  frames(1.0);
  EXPECT_FALSE(state_->simulation.peerClock.has_value()) << "played as a peer that reports no clock";
  EXPECT_TRUE(state_->run.peerReportsGivenUp || state_->scene == AppScene::Results);

  // A report at 0, then nothing more: the match ends once this side is kOnlinePeerBehindSeconds ahead.
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  OnlineMatchSnapshot reported = Lobby(1, "started");
  reported.desyncs = {"2|clock 0 0|0.0000|5", "1|clock 0 0|0.0000|5"};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(reported));
  EXPECT_TRUE(state_->onlineMatch.peerReports);
  EXPECT_EQ(state_->simulation.peerClock, 0.0);
  frames(kOnlinePeerBehindSeconds - 0.5);
  EXPECT_EQ(state_->scene, AppScene::Playing);
  state_->onlineTasks.clear();  // nothing is fetched here
  frames(1.0);
  EXPECT_EQ(state_->scene, AppScene::Multiplayer);
  EXPECT_EQ(state_->statusText, kOnlinePeerBehindText);
  EXPECT_TRUE(HasTask(state_->onlineTasks, "leave-"));  // the other player finds this one gone
  EXPECT_TRUE(state_->onlineMatch.matchId.empty());
  EXPECT_TRUE(std::none_of(state_->onlineRelays.begin(), state_->onlineRelays.end(),
                           [](const OnlineRelayLink& link) { return !link.relay.closed(); }))
      << "the round sends nothing more";
}

TEST_F(OnlineFlow, ReportedBurstsActOnceAndTakeThePlaceOfBurstEvents) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  GameSimulation& match = state_->simulation;
  match.Update(3.0);
  // A player of an earlier version: its burst event fires its board's meter.
  match.p2.burst = BattleBoard::kMaxBurst;
  OnlineMatchSnapshot event = Lobby(1, "started");
  event.lastEvent = 6;
  event.events = {OnlineMatchEvent{6, 2, "", "burst", Direction::Left, NoteKind::Attack, 0.0, 0}};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 5, Reply(event));
  EXPECT_EQ(match.p2.burst, 0.0f);
  // One that reports: the event is left to the report, which fires it once however often it comes.
  match.p2.burst = BattleBoard::kMaxBurst;
  OnlineMatchSnapshot reported = Lobby(1, "started");
  reported.lastEvent = 7;
  reported.events = {OnlineMatchEvent{7, 2, "", "burst", Direction::Left, NoteKind::Attack, 0.0, 0}};
  reported.desyncs = {"2|clock 0 0|0.0000|5"};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 6, Reply(reported));
  EXPECT_EQ(match.p2.burst, BattleBoard::kMaxBurst) << "the burst event of a reporting player";
  reported.events.clear();
  reported.desyncs.push_back("2|burst|2.5000|7");
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 7, Reply(reported));
  EXPECT_EQ(match.p2.burst, 0.0f);
  match.p2.burst = BattleBoard::kMaxBurst;
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 7, Reply(reported));
  EXPECT_EQ(match.p2.burst, BattleBoard::kMaxBurst) << "a report the backend repeats acts once";
  EXPECT_EQ(state_->onlineMatch.relayReportsTaken.size(), 2u);
}

// The other player's reports come only after the grace: it has been played as one that sends none
// since, and stays so to the round's end (its late reports, even of a burst, change nothing; its
// burst events count).
TEST_F(OnlineFlow, ReportsAfterTheGraceLeaveTheRoundCountedAsWithoutThem) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started", true)));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  GameSimulation& match = state_->simulation;
  for (double t = 0.0; t < kOnlineReportGraceSeconds + 0.5; t += 0.25) {
    StepPlayingScene(*state_, Frame().Delta(0.25f));
    state_->onlineTasks.clear();  // nothing is fetched here
  }
  ASSERT_TRUE(state_->run.peerReportsGivenUp);
  ASSERT_EQ(state_->scene, AppScene::Playing) << state_->statusText;
  match.p2.burst = BattleBoard::kMaxBurst;
  OnlineMatchSnapshot late = Lobby(1, "started", true);
  late.desyncs = {RelayReportChecksum({2, RelayReport::Kind::Clock, 10.0, 0, 0}),
                  RelayReportChecksum({2, RelayReport::Kind::Burst, 10.25, 0, 0})};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 5, Reply(late));
  EXPECT_FALSE(state_->onlineMatch.peerReports);
  EXPECT_FALSE(match.peerClock.has_value()) << "switched back to reports";
  EXPECT_EQ(match.p2.burst, BattleBoard::kMaxBurst) << "a burst report taken";
  late.desyncs.clear();
  late.lastEvent = 9;
  late.events = {OnlineMatchEvent{9, 2, "", "burst", Direction::Left, NoteKind::Attack, 0.0, 0}};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 5, Reply(late));
  EXPECT_EQ(match.p2.burst, 0.0f) << "the burst event of a player without reports";
}

// A game whose frames stood still for 25 s in an online round names its own stall when it runs
// again, whether the scene's step sees the long frame or the frame loop does, before an answer that
// came meanwhile says that the other player left (that answer is then stale).
TEST_F(OnlineFlow, AGameThatStoodStillNamesItsOwnStall) {
  for (const bool frameLoopFirst : {false, true}) {
    SCOPED_TRACE(frameLoopFirst ? "the frame loop" : "the scene's step");
    EnterLobby(2);
    ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(2, "started")));
    ASSERT_EQ(state_->scene, AppScene::Playing);
    OnlineMatchSnapshot reported = Lobby(2, "started");
    reported.desyncs = {RelayReportChecksum({1, RelayReport::Kind::Clock, 0.0, 0, 0})};
    ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(reported));
    for (int frame = 0; frame < 8; ++frame) StepPlayingScene(*state_, Frame().Delta(0.25f));
    state_->onlineTasks.clear();
    const int32_t generation = state_->onlineMatch.generation;
    if (frameLoopFirst) {
      EXPECT_TRUE(WatchOnlineStall(*state_, 25.0f));
      OnlineMatchSnapshot gone = Lobby(2, "started");
      gone.opponentDisconnected = true;
      ApplyPlayPoll(*state_, generation, 0, Reply(gone));
    } else {
      StepPlayingScene(*state_, Frame().Delta(25.0f));
    }
    EXPECT_EQ(state_->scene, AppScene::Multiplayer);
    EXPECT_EQ(state_->statusText, kOnlineNotRunningText);
    EXPECT_TRUE(HasTask(state_->onlineTasks, "leave-"));  // the other player finds this one gone
    EXPECT_TRUE(state_->onlineMatch.matchId.empty());
    state_->onlineTasks.clear();
  }
  // Frames of up to the limit are a slow game, not a stopped one.
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  EXPECT_FALSE(WatchOnlineStall(*state_, static_cast<float>(kOnlineNotRunningSeconds)));
  EXPECT_EQ(state_->scene, AppScene::Playing);
}

// While the other player's reports hold the round back mid-round by more than about 2 s, the screen
// says so, and this side's own clock goes on; before its first report nothing is said of it.
TEST_F(OnlineFlow, TheWaitingNoticeShowsWhileTheOtherBoardIsHeldBackMidRound) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started", true)));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  const GameSimulation& match = state_->simulation;
  const auto frames = [&](double seconds) {
    for (double t = 0.0; t < seconds; t += 0.25) StepPlayingScene(*state_, Frame().Delta(0.25f));
    state_->onlineTasks.clear();
  };
  frames(3.0);
  EXPECT_FALSE(WaitingForOnlinePeer(*state_)) << "no report yet";
  OnlineMatchSnapshot reported = Lobby(1, "started", true);
  reported.desyncs = {RelayReportChecksum({2, RelayReport::Kind::Clock, 2.5, 0, 0})};
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(reported));
  EXPECT_FALSE(WaitingForOnlinePeer(*state_)) << "half a second behind";
  frames(2.0);
  EXPECT_LT(match.songTime, std::min(match.chartEndTime(), match.roundTimeLimit)) << "mid-round";
  EXPECT_TRUE(WaitingForOnlinePeer(*state_));
  EXPECT_DOUBLE_EQ(match.songTime, 5.0) << "this side's round goes on";
  reported.desyncs.push_back(RelayReportChecksum({2, RelayReport::Kind::Clock, 4.75, 0, 0}));
  ApplyPlayPoll(*state_, state_->onlineMatch.generation, 0, Reply(reported));
  EXPECT_FALSE(WaitingForOnlinePeer(*state_));
}

// A press made at a song time with more than four decimals is judged, recorded and sent at the time
// the relay carries to the other side, which judges it there.
TEST_F(OnlineFlow, AnOwnPressIsJudgedAndStoredAtTheRelayedTime) {
  EnterLobby(1);
  ApplyLobbyPoll(*state_, state_->onlineMatch.generation, Reply(Lobby(1, "started")));
  ASSERT_EQ(state_->scene, AppScene::Playing);
  GameSimulation& match = state_->simulation;
  StepPlayingScene(*state_, Frame().Delta(1.98765432f));
  const double at = match.songTime;
  const double relayed = RelaySongTime(at);
  ASSERT_NE(at, relayed);
  state_->onlineTasks.clear();
  StepPlayingScene(*state_, Frame().Press(InputAction::P1DanceLeft));
  ASSERT_FALSE(match.feedback.empty());
  const HitFeedback& hit = match.feedback.back();
  EXPECT_EQ(hit.slot, PlayerSlot::P1);
  EXPECT_NE(hit.rating, HitRating::Empty);
  EXPECT_EQ(hit.offset, relayed - match.p1.notes.front().time);
  ASSERT_TRUE(state_->replayStore.capture.has_value());
  ASSERT_FALSE(state_->replayStore.capture->inputs.empty());
  EXPECT_EQ(state_->replayStore.capture->inputs.back().time, relayed);
}

TEST_F(OnlineFlow, LobbySceneCommands) {
  struct Row {
    const char* name;
    bool host;
    std::string chartTitle;
    OnlineLobbyCommand command;
    AppScene scene;
    const char* status;
  };
  const Row rows[] = {
      {"guest views a chart", false, "Duo", OnlineLobbyCommand::ViewChart, AppScene::OnlineLobby, "Chart locked: Duo"},
      {"guest views no chart", false, "", OnlineLobbyCommand::ViewChart, AppScene::OnlineLobby,
       "Host has not picked a chart yet."},
      {"guest starts", false, "Duo", OnlineLobbyCommand::Start, AppScene::OnlineLobby,
       "Only the lobby host can start the match."},
      {"host starts", true, "Duo", OnlineLobbyCommand::Start, AppScene::OnlineLobby, "Starting online match..."},
      {"host picks", true, "", OnlineLobbyCommand::PickChart, AppScene::SongSelect, "Pick the online lobby chart."},
      {"ready", false, "", OnlineLobbyCommand::ToggleReady, AppScene::OnlineLobby, "Readying..."},
      {"leave", false, "", OnlineLobbyCommand::Leave, AppScene::Multiplayer, "Left online lobby."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EnterLobby(row.host ? 1 : 2);
    state_->onlineMatch.host = row.host ? "Ana" : "Bo";
    state_->onlineMatch.chartTitle = row.chartTitle;
    ApplyOnlineLobbyCommand(*state_, row.command);
    EXPECT_EQ(state_->scene, row.scene);
    EXPECT_EQ(state_->statusText, row.status);
    state_->onlineTasks.clear();
  }
}

TEST_F(OnlineFlow, BackWithoutAMatchSendsNoLeave) {
  state_->scene = AppScene::OnlineLobby;
  const int32_t generation = state_->onlineMatch.generation;
  ApplyOnlineLobbyCommand(*state_, OnlineLobbyCommand::Leave);
  EXPECT_TRUE(state_->onlineTasks.empty());
  EXPECT_EQ(state_->scene, AppScene::Multiplayer);
  EXPECT_EQ(state_->statusText, "Left online lobby.");
  EXPECT_EQ(state_->onlineMatch.generation, generation + 1);
  // Leaving while a ready request runs: its answer is stale.
  EnterLobby(2);
  SetLobbyReady(*state_, true);
  const int32_t readyGeneration = state_->onlineMatch.generation;
  ApplyOnlineLobbyCommand(*state_, OnlineLobbyCommand::Leave);
  ApplyLobbyReady(*state_, readyGeneration, Reply(Lobby(2), false, "late"));
  EXPECT_EQ(state_->statusText, "Left online lobby.");
}

TEST_F(OnlineFlow, ChartLockRefusals) {
  state_->account.loggedIn = false;
  LockLobbyChart(*state_, record_);
  EXPECT_EQ(state_->statusText, "Join an online lobby before picking a shared chart.");
  state_->account.loggedIn = true;
  EnterLobby(2);
  state_->onlineMatch.host = "Bo";
  LockLobbyChart(*state_, record_);
  EXPECT_EQ(state_->statusText, "Only the online lobby host can pick the shared chart.");
  state_->onlineMatch.host = "Ana";
  // The chart is read on the task's thread: a chart that does not load comes back as the failure.
  SongRecord gone = record_;
  gone.source = dir_ / "missing.sm";
  LockLobbyChart(*state_, gone);
  EXPECT_EQ(state_->statusText, "Uploading online lobby chart...");
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_EQ(state_->statusText, "No .sm or .ssc chart file found.");  // the reader's message
  EXPECT_EQ(state_->scene, AppScene::OnlineLobby);
  LockLobbyChart(*state_, record_);
  EXPECT_EQ(state_->statusText, "Uploading online lobby chart...");
  LockLobbyChart(*state_, record_);
  EXPECT_EQ(state_->statusText, "Online chart upload is already running.");
}

// ---------------------------------------------------------------------------------------------
// Account Login scene

TEST_F(OnlineFlow, UserNameEditsFollowTheLoginRule) {
  state_->accountLoginField = 0;
  // Logged in: the setting and the profile change, the account keeps the name of its login.
  ApplyAccountLoginEffects(*state_, HandleAccountLoginInput(state_->accountLoginField, state_->settings.username,
                                                            state_->loginPassword, state_->avatarPath,
                                                            Frame().Key(KEY_BACKSPACE)));
  EXPECT_EQ(state_->settings.username, "an");
  EXPECT_EQ(state_->account.username, "Ana");
  AppSettings saved;
  saved.Load(state_->settingsPath);
  EXPECT_EQ(saved.username, "an");  // Backspace writes settings.ini
  ProfileStore profiles;
  profiles.Load(state_->dataDir, "x");
  EXPECT_EQ(profiles.profiles[static_cast<size_t>(profiles.activeIndex)].displayName, "an");

  // Logged out: the account's name follows the typing.
  state_->account.loggedIn = false;
  Frame typed;
  typed.Type("z");
  ApplyAccountLoginEffects(*state_, HandleAccountLoginInput(state_->accountLoginField, state_->settings.username,
                                                            state_->loginPassword, state_->avatarPath, typed));
  EXPECT_EQ(state_->account.username, "anz");
  saved.Load(state_->settingsPath);
  EXPECT_EQ(saved.username, "an");  // typing alone writes only profiles.tsv
}

TEST_F(OnlineFlow, AccountLoginRequestsAndRefusals) {
  const auto activate = [&](AccountLoginRow row) {
    AccountLoginEffects effects;
    effects.activate = row;
    ApplyAccountLoginEffects(*state_, effects);
  };
  state_->account.loggedIn = false;
  activate(AccountLoginRow::UploadAvatar);
  EXPECT_EQ(state_->statusText, "Login before uploading an avatar.");
  state_->account.loggedIn = true;
  const std::pair<const char*, const char*> paths[] = {{"", "Choose a png, jpg, gif, or bmp avatar."},
                                                       {"photo.TIFF", "Choose a png, jpg, gif, or bmp avatar."},
                                                       {"photo.webp", "Choose a png, jpg, gif, or bmp avatar."},
                                                       {"photo.PNG", "Uploading avatar..."},
                                                       {"photo.png", "Avatar upload already running."}};
  for (const auto& [path, status] : paths) {
    state_->avatarPath = path;
    activate(AccountLoginRow::UploadAvatar);
    EXPECT_EQ(state_->statusText, status) << path;
  }
  state_->settings.username = "typed";
  activate(AccountLoginRow::Login);
  EXPECT_EQ(state_->statusText, "Logging in...");
  activate(AccountLoginRow::Login);
  EXPECT_EQ(state_->statusText, "Account request already running.");
  AppSettings saved;
  saved.Load(state_->settingsPath);
  EXPECT_EQ(saved.username, "typed");  // Login writes settings.ini
  activate(AccountLoginRow::Ping);
  EXPECT_EQ(state_->statusText, "Pinging online backend...");
  activate(AccountLoginRow::Ping);
  EXPECT_EQ(state_->statusText, "Ping already running.");
  activate(AccountLoginRow::Back);
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  // The refused backend answers every request with a failure on the status line. The answers are
  // taken once all three are in, so the completions run in launch order (avatar, login, ping) and
  // the ping's has the last word, whichever thread ended last.
  ASSERT_TRUE(test::CollectInLaunchOrder(state_->onlineTasks));
  EXPECT_NE(state_->statusText.find("Online HTTPS failed"), std::string::npos) << state_->statusText;
  EXPECT_EQ(state_->account.username, "Ana");
}

}  // namespace
}  // namespace clankrow
