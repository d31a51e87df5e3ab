// Two game shells in one process against the test backend over real HTTPS on a free loopback port,
// stepped in lockstep: both log in, meet through matchmaking, the host locks a chart that the guest
// imports from the transfer, both ready, the host starts; the host skips the intro with the guest's
// accept, plays the chart with scripted presses that reach the guest's copy of its board, both
// finish with opposite results and upload their play; in a second match the guest leaves and the
// host's match ends. Event ids lie above 2^32 throughout. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/AccountLoginScene.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/Startup.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// 120 BPM, three empty measures, then one quarter note per beat over four measures: the first note
// at 6 s + 2 s of lead-in = 8 s, so the intro can be skipped to 6.8 s.
constexpr const char* kDuelChart = R"(#TITLE:Online Duel;
#ARTIST:Loopback;
#OFFSET:0;
#BPMS:0=120;
#NOTES:
     dance-single:
     :
     Hard:
     7:
     0,0,0,0,0:
0000
0000
0000
0000
,
0000
0000
0000
0000
,
0000
0000
0000
0000
,
1000
0100
0010
0001
,
0001
0010
0100
1000
,
1000
0010
0100
0001
,
0100
1000
0001
0010
;
)";

constexpr double kStep = 1.0 / 120.0;
constexpr auto kWait = std::chrono::seconds(30);

class Client {
public:
  Client(const test::OnlineTestBackend& backend, const std::string& name, bool withChart) {
    if (withChart) dir_.Write("charts/Duel/duel.sm", kDuelChart);
    dir_.Write("data/settings.ini", "setupComplete=1\nusername=" + name + "\n");
    state = std::make_unique<ShellState>();
    state->endpoints = {backend.host(), backend.port(), "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir_.path();
    if (withChart) options.chartPaths = {(dir_ / "charts").string()};
    StartShell(*state, options);
    test::PollUntilEmpty(state->onlineTasks);
  }
  ShellState& operator*() { return *state; }
  ShellState* operator->() { return state.get(); }

  std::unique_ptr<ShellState> state;

private:
  test::TempDataDir dir_;
};

// Runs both shells' task completions, and whatever `tick` does, until `done` holds; false after
// the time limit.
bool PumpUntil(Client& a, Client& b, const std::function<bool()>& done, const std::function<void()>& tick = {}) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    PollOnlineTasks(a->onlineTasks);
    PollOnlineTasks(b->onlineTasks);
    if (done()) return true;
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

void Login(Client& client, const std::string& password) {
  client->loginPassword = password;
  AccountLoginEffects effects;
  effects.activate = AccountLoginRow::Login;
  ApplyAccountLoginEffects(*client, effects);
}

// Both in the Online Lobby scene, polling as its frames would (each call one frame of 0.5 s).
void PollLobbies(Client& a, Client& b) {
  for (Client* client : {&a, &b}) {
    if ((*client)->scene == AppScene::OnlineLobby) PollOnlineLobby(**client, 0.5f);
    if ((*client)->scene == AppScene::SongSelect) PollSongSelectLobby(**client, 0.5f);
  }
}

void PollPlays(Client& a, Client& b) {
  PollOnlinePlay(*a, 0.1f);
  PollOnlinePlay(*b, 0.1f);
}

// Matchmaking for both, the host first, then the host's chart lock, the guest's import, both ready
// and the host's start: both end up playing.
void MeetAndStart(Client& host, Client& guest, const SongRecord& chart) {
  host->scene = AppScene::Multiplayer;
  RequestOnlineMatch(*host);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->scene == AppScene::OnlineLobby; })) << host->statusText;
  guest->scene = AppScene::Multiplayer;
  RequestOnlineMatch(*guest);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return guest->scene == AppScene::OnlineLobby; })) << guest->statusText;
  EXPECT_EQ(host->onlineMatch.slot, 1);
  EXPECT_EQ(guest->onlineMatch.slot, 2);
  EXPECT_TRUE(IsOnlineLobbyHost(host->onlineMatch, host->account));
  EXPECT_FALSE(IsOnlineLobbyHost(guest->onlineMatch, guest->account));

  ApplyOnlineLobbyCommand(*host, OnlineLobbyCommand::PickChart);
  ASSERT_EQ(host->scene, AppScene::SongSelect);
  LockLobbyChart(*host, chart);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->scene == AppScene::OnlineLobby; })) << host->statusText;
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return guest->songDatabase.FindSongById(chart.id).has_value(); },
      [&] { PollLobbies(host, guest); }))
      << guest->statusText;

  SetLobbyReady(*guest, true);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return guest->onlineMatch.ownReady; })) << guest->statusText;
  SetLobbyReady(*host, true);
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->onlineMatch.ownReady && host->onlineMatch.otherReady; },
      [&] { PollLobbies(host, guest); }))
      << host->statusText;
  StartLobbyMatch(*host);
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->scene == AppScene::Playing && guest->scene == AppScene::Playing; },
      [&] { PollLobbies(host, guest); }))
      << host->statusText << " / " << guest->statusText;
  EXPECT_EQ(host->localSlot, PlayerSlot::P1);
  EXPECT_EQ(guest->localSlot, PlayerSlot::P2);
}

TEST(OnlineTwoClients, LoginMeetTransferPlaySkipFinishAndLeave) {
  const int64_t firstEventId = (int64_t{1} << 32) + 7;
  test::OnlineTestBackend backend({"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex",
                                   "--first-event-id", std::to_string(firstEventId), "--input-delay-ms", "35"});
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true);
  Client guest(backend, "bo", false);
  ASSERT_EQ(host->songDatabase.songs.size(), 1u);
  const SongRecord chart = host->songDatabase.songs.front();
  ASSERT_FALSE(guest->songDatabase.FindSongById(chart.id).has_value());

  Login(host, "pw-a");
  Login(guest, "pw-b");
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->account.loggedIn && guest->account.loggedIn; }))
      << host->statusText << " / " << guest->statusText;
  EXPECT_EQ(host->account.username, "Ana");
  EXPECT_EQ(guest->account.username, "Bo");
  EXPECT_TRUE(host->loginPassword.empty());

  MeetAndStart(host, guest, chart);
  if (HasFatalFailure()) return;
  EXPECT_EQ(host->statusText, "Online map ready: Online Duel. Slot 1 / input delay 35ms.");
  EXPECT_EQ(guest->statusText, "Online map ready: Online Duel. Slot 2 / input delay 35ms.");

  // The skip: the host asks, the guest's poll brings the request, the guest accepts and skips, the
  // host's poll brings the accept; both land on one song time.
  SendIntroSkip(*host, false);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->onlineMatch.ownSkipRequested; })) << host->statusText;
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return guest->onlineMatch.otherSkipPending; }, [&] { PollPlays(host, guest); }));
  EXPECT_EQ(guest->statusText, "Other player wants to skip the intro. Press Tab to accept.");
  SendIntroSkip(*guest, true);
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->simulation.songTime > 6.0 && guest->simulation.songTime > 6.0; },
      [&] { PollPlays(host, guest); }))
      << host->statusText << " / " << guest->statusText;
  EXPECT_DOUBLE_EQ(host->simulation.songTime, 6.8);
  EXPECT_DOUBLE_EQ(guest->simulation.songTime, host->simulation.songTime);
  EXPECT_FALSE(host->onlineMatch.ownSkipRequested);
  EXPECT_FALSE(guest->onlineMatch.otherSkipPending);

  // Lockstep play: the host presses every note of its board on time; before the clocks move on,
  // the guest's polls bring each press to its copy of the host's board.
  GameSimulation& hostMatch = host->simulation;
  GameSimulation& guestMatch = guest->simulation;
  int32_t presses = 0;
  while (hostMatch.matchState == MatchState::Running && guestMatch.matchState == MatchState::Running) {
    for (const Note& note : std::vector<Note>(hostMatch.p1.notes)) {
      if (note.judged || note.time > hostMatch.songTime) continue;
      const NoteKind kind = hostMatch.expectedBattleKind(PlayerSlot::P1, note.lane, note.time).value_or(note.kind);
      hostMatch.HitAtTime(PlayerSlot::P1, note.lane, kind, note.time);
      SendOnlineInput(*host, note.lane, kind, note.time);
      ++presses;
    }
    ASSERT_TRUE(PumpUntil(
        host, guest, [&] { return guestMatch.p1.totalJudgements() == hostMatch.p1.totalJudgements(); },
        [&] { PollPlays(host, guest); }))
        << "press " << presses << ": " << guest->statusText;
    hostMatch.Update(kStep);
    guestMatch.Update(kStep);
    ASSERT_LT(hostMatch.songTime, 60.0);
  }
  EXPECT_EQ(presses, 16);
  EXPECT_GT(host->onlineMatch.lastEventId, firstEventId);
  EXPECT_GT(guest->onlineMatch.lastEventId, int64_t{1} << 32);
  for (const HitRating rating : {HitRating::Marvelous, HitRating::Perfect, HitRating::Great, HitRating::Good,
                                 HitRating::Bad, HitRating::Miss}) {
    EXPECT_EQ(guestMatch.p1.ratingCount(rating), hostMatch.p1.ratingCount(rating)) << static_cast<int>(rating);
  }
  EXPECT_EQ(guestMatch.p1.ratingCount(HitRating::Marvelous), 16);
  EXPECT_EQ(guestMatch.p1.score, hostMatch.p1.score);
  EXPECT_EQ(guestMatch.p2.missCount, hostMatch.p2.missCount);

  // Finish with opposite results, then the play uploads.
  LaunchMatchFinish(*host, true);
  LaunchMatchFinish(*guest, false);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->onlineTasks.empty() && guest->onlineTasks.empty(); }));
  EXPECT_EQ(host->statusText, "Match recorded. Elo 1016.");
  EXPECT_EQ(guest->statusText, "Match recorded. Elo 984.");
  EXPECT_EQ(host->account.elo, 1016);
  RunUpload play;
  play.chartId = chart.id;
  play.chartTitle = OnlineChartTitle(chart);
  play.meter = chart.meter;
  play.score = hostMatch.p1.score;
  play.accuracy = hostMatch.p1.accuracy();
  play.mode = "Multiplayer";
  LaunchPlayUpload(*host, play, std::nullopt);
  ResetOnlineMatchState(*host);
  ResetOnlineMatchState(*guest);
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->onlineTasks.empty(); }));
  EXPECT_EQ(host->statusText, "Match play saved online.");

  // A second match: the guest leaves during play and the host's match ends.
  MeetAndStart(host, guest, chart);
  if (HasFatalFailure()) return;
  LeaveOnlineMatch(*guest);
  ResetOnlineMatchState(*guest);
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->scene == AppScene::Multiplayer; }, [&] { PollOnlinePlay(*host, 0.1f); }))
      << host->statusText;
  EXPECT_EQ(host->statusText, "Online opponent disconnected.");
  EXPECT_FALSE(host->run.onlinePlay);

  // What the backend saw: the chart upload once per lock, every press as one input.
  int32_t inputs = 0;
  int32_t locks = 0;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path == "/matches/input") ++inputs;
    if (request.path == "/matches/queue" && request.body.find("chartPayload=CLANKROW_PACKAGE") != std::string::npos) {
      ++locks;
    }
  }
  EXPECT_EQ(inputs, 16);
  EXPECT_EQ(locks, 2);
}

}  // namespace
}  // namespace clankrow
