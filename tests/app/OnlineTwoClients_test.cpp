// Two game shells in one process against the test backend over real HTTPS on a free loopback port,
// driven through the screens' input steps and the gameplay scene's frames (no window), stepped in
// lockstep: both log in on the Account Login screen, meet through the Multiplayer screen's online
// row, the host picks a chart in Song Select that the guest imports from the transfer, both ready
// and the host starts in the lobby; the host asks to skip the intro and the guest accepts, the
// host's presses reach the guest's copy of its board, both finish with opposite results (the run
// finish sends the results and the host's play upload, and stores a match summary); in a second
// match the guest quits and the host's match ends. Event ids lie above 2^32 throughout. Every wait
// is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/AccountLoginScene.h"
#include "app/FrameLoop.h"
#include "app/GameplayScene.h"
#include "app/MultiplayerScenes.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/SongSelectScene.h"
#include "app/Startup.h"
#include "online/OnlineTasks.h"
#include "records/SettingEnums.h"
#include "support/FrameInputs.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/SummaryFields.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::Frame;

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

// The same four measures of notes after 23 empty measures (the duel's first two and 21 more): the
// first note at 46 s + 2 s of lead-in = 48 s, so the intro can be skipped to 46.8 s, more than the
// online cut-off of 20 s.
const std::string kLongIntroText = [] {
  const std::string duel = kDuelChart;
  const size_t notes = duel.find("0000\n0000\n0000\n0000\n,\n1000");
  std::string intro;
  for (int measure = 0; measure < 21; ++measure) intro += "0000\n0000\n0000\n0000\n,\n";
  return duel.substr(0, notes) + intro + duel.substr(duel.find("1000\n0100", notes));
}();
const char* const kLongIntroChart = kLongIntroText.c_str();

// The duel's three empty measures, then its four measures of notes twice over: 32 notes, the first
// at 8 s, the last at 23.5 s.
const std::string kLongRoundText = [] {
  const std::string duel = kDuelChart;
  const size_t notes = duel.find("1000\n0100");
  const std::string measures = duel.substr(notes, duel.rfind(';') - notes);
  return duel.substr(0, notes) + measures + ",\n" + measures + ";\n";
}();
const char* const kLongRoundChart = kLongRoundText.c_str();

constexpr double kStep = 1.0 / 120.0;
constexpr auto kWait = std::chrono::seconds(30);

class Client {
public:
  Client(const test::OnlineTestBackend& backend, const std::string& name, bool withChart,
         const char* chart = kDuelChart) {
    if (withChart) dir_.Write("charts/Duel/duel.sm", chart);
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
    // As the frame loop does after the completions: what the rounds' relays have due.
    PumpOnlineRelays(*a, 0.0f);
    PumpOnlineRelays(*b, 0.0f);
    if (done()) return true;
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// One frame of a screen's input step and what the shell does with it (no drawing).
void AccountLoginFrame(Client& client, const FrameInput& input) {
  ApplyAccountLoginEffects(*client, HandleAccountLoginInput(client->accountLoginField, client->settings.username,
                                                            client->loginPassword, client->avatarPath, input));
}

void MultiplayerFrame(Client& client, const FrameInput& input) {
  ApplyMultiplayerAction(*client, HandleMultiplayerInput(client->multiplayerIndex, input,
                                                         LayoutMultiplayerMenu(input.screenWidth, input.screenHeight)));
}

void LobbyFrame(Client& client, const FrameInput& input) {
  const OnlineMatchState& match = client->onlineMatch;
  const OnlineLobbyView view{IsOnlineLobbyHost(match, client->account), match.ownReady, match.otherReady,
                             !match.chartTitle.empty()};
  ApplyOnlineLobbyCommand(*client, HandleOnlineLobbyInput(view, input));
}

void SongSelectFrame(Client& client, const FrameInput& input) {
  ShellState& state = *client;
  const bool lobbyHeld = !state.onlineMatch.matchId.empty() && !OnlinePlay(state.run);
  const SongSelectContext context{state.songDatabase, state.songView, state.settings, lobbyHeld, false, MeasureText};
  const std::vector<SongSelectEffect> effects = HandleSongSelectInput(state.songSelect, context, input);
  PollSongSelectLobby(state, input.frameDelta);
  ApplySongSelectEffects(state, effects);
}

// A frame of the given length with nothing pressed.
Frame Idle(float seconds) { return Frame().Delta(seconds); }

// Logs in with keys and a click: Down to the password row, the password typed, a click on Login.
void Login(Client& client, const std::string& password) {
  client->scene = AppScene::AccountLogin;
  AccountLoginFrame(client, Frame().Press(InputAction::MenuDown));
  AccountLoginFrame(client, Frame().Type(password));
  const Rectangle login = AccountLoginRows(1920.0f)[static_cast<size_t>(AccountLoginRow::Login)].rect;
  AccountLoginFrame(client, Frame().Click(login.x + 40.0f, login.y + 20.0f));
}

// Both in the Online Lobby scene or Song Select, polling as their frames do (each call one frame
// of 0.5 s).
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

// Frames here take no real time, but a relay report does: each side that still plays has heard
// the other's clock within a second of its own (reports go out every half second of it) before
// the clocks move on, as they would on a quick link in real time.
bool ClocksInStep(Client& a, Client& b) {
  for (Client* client : {&a, &b}) {
    if ((*client)->scene == AppScene::Playing && (*client)->simulation.PeerLag() >= 1.0) return false;
  }
  return true;
}

// Matchmaking for both through the Multiplayer screen, the host first: both end up in the lobby.
void MeetInLobby(Client& host, Client& guest) {
  for (Client* client : {&host, &guest}) {
    (*client)->scene = AppScene::Multiplayer;
    (*client)->multiplayerIndex = 0;
    MultiplayerFrame(*client, Frame().Press(InputAction::MenuSelect));
    ASSERT_TRUE(PumpUntil(host, guest, [&] { return (*client)->scene == AppScene::OnlineLobby; }))
        << (*client)->statusText;
  }
  EXPECT_EQ(host->onlineMatch.slot, 1);
  EXPECT_EQ(guest->onlineMatch.slot, 2);
  EXPECT_TRUE(IsOnlineLobbyHost(host->onlineMatch, host->account));
  EXPECT_FALSE(IsOnlineLobbyHost(guest->onlineMatch, guest->account));
}

// MeetInLobby; the host's chart pick in Song Select and the guest's import; both ready with Enter,
// and the host's Enter starts: both end up playing.
void MeetAndStart(Client& host, Client& guest) {
  MeetInLobby(host, guest);
  if (testing::Test::HasFatalFailure()) return;

  LobbyFrame(host, Frame().Press(InputAction::MenuSelect));  // the host without a chart: the pick
  ASSERT_EQ(host->scene, AppScene::SongSelect);
  SongSelectFrame(host, Frame());  // the frame that takes justEntered
  SongSelectFrame(host, Frame().Press(InputAction::MenuSelect));
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->scene == AppScene::OnlineLobby; })) << host->statusText;
  const std::string chartId = host->run.song ? host->run.song->id : host->songDatabase.songs.front().id;
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return guest->songDatabase.FindSongById(chartId).has_value(); },
      [&] { PollLobbies(host, guest); }))
      << guest->statusText;
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return !guest->onlineMatch.chartTitle.empty(); }, [&] { PollLobbies(host, guest); }));

  LobbyFrame(guest, Frame().Press(InputAction::MenuSelect));  // the guest's Enter: ready
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return guest->onlineMatch.ownReady; })) << guest->statusText;
  LobbyFrame(host, Frame().Press(InputAction::MenuSelect));  // the host's Enter with a chart: ready
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->onlineMatch.ownReady && host->onlineMatch.otherReady; },
      [&] { PollLobbies(host, guest); }))
      << host->statusText;
  LobbyFrame(host, Frame().Press(InputAction::MenuSelect));  // both ready: the host's Enter starts
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->scene == AppScene::Playing && guest->scene == AppScene::Playing; },
      [&] { PollLobbies(host, guest); }))
      << host->statusText << " / " << guest->statusText;
  EXPECT_EQ(host->localSlot, PlayerSlot::P1);
  EXPECT_EQ(guest->localSlot, PlayerSlot::P2);
}

// Both log in, meet and start the host's chart.
void LoginAndMeet(Client& host, Client& guest) {
  Login(host, "pw-a");
  Login(guest, "pw-b");
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->account.loggedIn && guest->account.loggedIn; }));
  MeetAndStart(host, guest);
}

// The P1 dance key of a lane.
InputAction DanceKey(Direction lane) {
  return static_cast<InputAction>(static_cast<int32_t>(InputAction::P1DanceLeft) + static_cast<int32_t>(lane));
}

// The presses a board has taken: each is judged or, when it found no note, rated Empty.
int32_t PressesTaken(const BattleBoard& board) {
  int32_t taken = 0;
  for (const HitRating rating : {HitRating::Empty, HitRating::Bad, HitRating::Good, HitRating::Great,
                                 HitRating::Perfect, HitRating::Marvelous}) {
    taken += board.ratingCount(rating);
  }
  return taken;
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

  MeetAndStart(host, guest);
  if (HasFatalFailure()) return;
  EXPECT_EQ(host->statusText, "Online map ready: Online Duel. Slot 1 / input delay 35ms.");
  EXPECT_EQ(guest->statusText, "Online map ready: Online Duel. Slot 2 / input delay 35ms.");

  // The skip: the host asks, the guest's poll brings the request, the guest accepts and skips, the
  // host's poll brings the accept; both land on one song time. (Frames of no length: the clocks
  // stand still meanwhile.)
  StepPlayingScene(*host, Idle(0.0f).Press(InputAction::SkipIntro));
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->onlineMatch.ownSkipRequested; })) << host->statusText;
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return guest->onlineMatch.otherSkipPending; }, [&] { PollPlays(host, guest); }));
  EXPECT_EQ(guest->statusText, "Other player wants to skip the intro. Press Tab to accept.");
  StepPlayingScene(*guest, Idle(0.0f).Press(InputAction::SkipIntro));
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->simulation.songTime > 6.0 && guest->simulation.songTime > 6.0; },
      [&] { PollPlays(host, guest); }))
      << host->statusText << " / " << guest->statusText;
  EXPECT_DOUBLE_EQ(host->simulation.songTime, 6.8);
  EXPECT_DOUBLE_EQ(guest->simulation.songTime, host->simulation.songTime);
  EXPECT_FALSE(host->onlineMatch.ownSkipRequested);
  EXPECT_FALSE(guest->onlineMatch.otherSkipPending);

  // Lockstep play: each frame the host presses the dance key of every lane whose next note lies
  // within half a frame; before the clocks move on, the guest's polls bring each press to its copy
  // of the host's board. The guest presses nothing.
  GameSimulation& hostMatch = host->simulation;
  GameSimulation& guestMatch = guest->simulation;
  int32_t presses = 0;
  while (host->scene == AppScene::Playing || guest->scene == AppScene::Playing) {
    Frame frame = Idle(static_cast<float>(kStep));
    for (const Note& note : hostMatch.p1.notes) {
      if (!note.judged && std::abs(note.time - hostMatch.songTime) <= kStep / 2.0) {
        frame.Press(DanceKey(note.lane));
        ++presses;
      }
    }
    if (host->scene == AppScene::Playing) StepPlayingScene(*host, frame);
    ASSERT_TRUE(PumpUntil(
        host, guest,
        [&] {
          return ClocksInStep(host, guest) && (guest->scene != AppScene::Playing ||
                                               guestMatch.p1.totalJudgements() == hostMatch.p1.totalJudgements());
        },
        [&] { PollPlays(host, guest); }))
        << "press " << presses << ": " << guest->statusText;
    if (guest->scene == AppScene::Playing) StepPlayingScene(*guest, Idle(static_cast<float>(kStep)));
    ASSERT_LT(hostMatch.songTime, 60.0);
  }
  EXPECT_EQ(presses, 16);
  EXPECT_EQ(host->scene, AppScene::Results);
  EXPECT_EQ(guest->scene, AppScene::Results);
  for (const HitRating rating : {HitRating::Marvelous, HitRating::Perfect, HitRating::Great, HitRating::Good,
                                 HitRating::Bad, HitRating::Miss}) {
    EXPECT_EQ(guestMatch.p1.ratingCount(rating), hostMatch.p1.ratingCount(rating)) << static_cast<int>(rating);
  }
  EXPECT_EQ(hostMatch.p1.ratingCount(HitRating::Miss), 0);
  EXPECT_EQ(guestMatch.p1.score, hostMatch.p1.score);
  EXPECT_EQ(guestMatch.p2.missCount, hostMatch.p2.missCount);
  EXPECT_EQ(hostMatch.matchState, MatchState::P1Won);
  EXPECT_EQ(guestMatch.matchState, MatchState::P1Won);

  // The run finish: the results (a win and a loss), the host's play upload with its replay, one
  // match summary each; the match state is forgotten on both sides.
  EXPECT_TRUE(host->onlineMatch.matchId.empty());
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->onlineTasks.empty() && guest->onlineTasks.empty(); }));
  // The backend recorded a win and a loss. (The host's account shows 1016 unless its upload, sent
  // beside the finish, was answered before the finish was counted and completed after it: the next
  // heartbeat brings the new Elo then.)
  const OnlineResult rankings = OnlineService().FetchRankings(backend.host(), backend.port());
  EXPECT_NE(std::find(rankings.lines.begin(), rankings.lines.end(), "entry=1|Ana|1500|1016|1|0"), rankings.lines.end());
  EXPECT_NE(std::find(rankings.lines.begin(), rankings.lines.end(), "entry=2|Bo|1500|984|0|1"), rankings.lines.end());
  EXPECT_EQ(guest->account.elo, 984);
  // The host's two answers may complete in either order; the last one's text stays.
  EXPECT_TRUE(host->statusText == "Match replay saved online." || host->statusText == "Match recorded. Elo 1016.")
      << host->statusText;
  EXPECT_EQ(guest->statusText, "Match recorded. Elo 984.");
  int32_t uploads = 0;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path != "/scores") continue;
    ++uploads;
    EXPECT_NE(request.body.find("&mode=Multiplayer&"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("&replayHex="), std::string::npos);
  }
  EXPECT_EQ(uploads, 1);  // the guest scored nothing: no upload
  EXPECT_EQ(host->replayStore.MatchSummaryCountForChart(chart.id), 1);
  EXPECT_EQ(guest->replayStore.MatchSummaryCountForChart(chart.id), 1);

  // A second match: the guest quits through the confirmation and the host's match ends.
  MeetAndStart(host, guest);
  if (HasFatalFailure()) return;
  StepPlayingScene(*guest, Idle(0.0f).Press(InputAction::MenuBack));
  ASSERT_TRUE(guest->run.quitConfirm.has_value());
  StepPlayingScene(*guest, Idle(0.0f).Press(InputAction::MenuSelect));
  EXPECT_FALSE(OnlinePlay(guest->run));
  ASSERT_TRUE(PumpUntil(
      host, guest, [&] { return host->scene == AppScene::Multiplayer; }, [&] { PollOnlinePlay(*host, 0.1f); }))
      << host->statusText;
  EXPECT_EQ(host->statusText, "Online opponent disconnected.");
  EXPECT_FALSE(OnlinePlay(host->run));

  // What the backend saw: the chart upload once per lock, every press as one input, event ids
  // beyond 32 bits.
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
  EXPECT_GT(host->onlineMatch.generation, 2);
  bool sawLargeSince = false;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path.find("&since=42949673") != std::string::npos) sawLargeSince = true;
  }
  EXPECT_TRUE(sawLargeSince);
}

// The host's presses reach the guest a poll and two requests after they were made, and the guest's
// clock need not be behind the host's: here it runs half a second ahead (the guest's poll began the
// round before the host's start answer came). Each press is still judged at the time the host made
// it, and both sides end the round with the same summary.
TEST(OnlineTwoClients, TheGuestJudgesEachOfTheHostsPressesAtItsTimeWhenItsClockRunsAhead) {
  test::OnlineTestBackend backend({"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex"});
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true);
  Client guest(backend, "bo", false);
  LoginAndMeet(host, guest);
  if (HasFatalFailure()) return;

  StepPlayingScene(*guest, Idle(0.5f));
  GameSimulation& hostMatch = host->simulation;
  GameSimulation& guestMatch = guest->simulation;
  int32_t presses = 0;
  while (host->scene == AppScene::Playing || guest->scene == AppScene::Playing) {
    Frame frame = Idle(static_cast<float>(kStep));
    for (const Note& note : hostMatch.p1.notes) {
      if (!note.judged && std::abs(note.time - hostMatch.songTime) <= kStep / 2.0) {
        frame.Press(DanceKey(note.lane));
        ++presses;
      }
    }
    if (host->scene == AppScene::Playing) StepPlayingScene(*host, frame);
    // Every press the host has made has reached the guest's copy of its board.
    ASSERT_TRUE(PumpUntil(
        host, guest,
        [&] {
          return ClocksInStep(host, guest) &&
                 (guest->scene != AppScene::Playing || PressesTaken(guestMatch.p1) == presses);
        },
        [&] { PollPlays(host, guest); }))
        << "press " << presses << ": " << guest->statusText;
    if (guest->scene == AppScene::Playing) StepPlayingScene(*guest, Idle(static_cast<float>(kStep)));
    ASSERT_LT(hostMatch.songTime, 60.0);
  }
  EXPECT_EQ(presses, 16);
  EXPECT_EQ(host->scene, AppScene::Results);
  EXPECT_EQ(guest->scene, AppScene::Results);
  EXPECT_EQ(hostMatch.p1.ratingCount(HitRating::Miss), 0);
  EXPECT_EQ(guestMatch.p1.ratingCount(HitRating::Empty), 0) << "host presses that found their notes missed";
  for (const HitRating rating : {HitRating::Marvelous, HitRating::Perfect, HitRating::Great, HitRating::Good,
                                 HitRating::Bad, HitRating::Miss}) {
    EXPECT_EQ(guestMatch.p1.ratingCount(rating), hostMatch.p1.ratingCount(rating)) << static_cast<int>(rating);
  }
  EXPECT_EQ(test::FieldsOf(guestMatch.summary), test::FieldsOf(hostMatch.summary));
  EXPECT_EQ(guestMatch.matchState, MatchState::P1Won);
}

// ---------------------------------------------------------------------------------------------
// Both players pressing, in real time
//
// Both shells are stepped with the real time that passed since their last frame, as the game does,
// while the backend holds their requests as a slow relay would: each press, burst and report of a
// started match before it acts, each poll answer before it is sent. Each player presses its
// notes at offsets spread over the judging windows (the guest leaves every fourth alone), so a
// press's four decimals on the relay matter, and the round's end waits for the other's presses.

constexpr double kPressOffsets[] = {-0.160, -0.100, -0.060, -0.030, -0.012, -0.002, 0.0,
                                    0.003,  0.016,  0.040,  0.075,  0.115,  0.150};

struct Presser {
  Client* client = nullptr;
  std::vector<Note> plan;  // its own board's notes
  size_t next = 0;
  int32_t skipEvery = 0;   // leaves every n-th alone (0: none)
  std::chrono::steady_clock::time_point last;
};

InputAction PressKey(PlayerSlot slot, const Note& note) {
  const bool defense = note.kind == NoteKind::Defense;
  const InputAction first = slot == PlayerSlot::P2 ? (defense ? InputAction::P2DefenseLeft : InputAction::P2AttackLeft)
                                                   : (defense ? InputAction::P1DefenseLeft : InputAction::P1AttackLeft);
  return static_cast<InputAction>(static_cast<int32_t>(first) + static_cast<int32_t>(note.lane));
}

// One real-time frame of a side that still plays: the keys of the notes whose press time has come.
// While its online overlay is open the frame goes where the frame loop sends it then, keys and all.
void PressFrame(Presser& side) {
  ShellState& state = **side.client;
  const auto now = std::chrono::steady_clock::now();
  const float dt = std::chrono::duration<float>(now - side.last).count();
  side.last = now;
  Frame frame = Idle(dt);
  const double clock = state.simulation.songTime + dt;
  while (side.next < side.plan.size()) {
    const size_t index = side.next;
    const Note& note = side.plan[index];
    const bool skipped = side.skipEvery > 0 && index % static_cast<size_t>(side.skipEvery) == 0;
    if (!skipped && clock < note.time + kPressOffsets[index % std::size(kPressOffsets)]) break;
    ++side.next;
    if (!skipped) frame.Press(PressKey(state.run.localBoard, note));
  }
  if (state.hub.open) {
    StepSceneBehindOverlay(state, frame);
  } else {
    StepPlayingScene(state, frame);
  }
  PumpOnlineRelays(state, dt);
}

// Plays the round in real time until both have left it (or the time runs out).
// `tick` runs before each pair of frames.
void PlayBothPressing(Client& host, Client& guest, const std::function<void()>& tick = {}) {
  Presser sides[2];
  sides[0].client = &host;
  sides[1].client = &guest;
  sides[1].skipEvery = 4;
  for (Presser& side : sides) {
    side.plan = (*side.client)->simulation.NotesForBoard((*side.client)->run.localBoard);
    side.last = std::chrono::steady_clock::now();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while ((host->scene == AppScene::Playing || guest->scene == AppScene::Playing) &&
         std::chrono::steady_clock::now() < deadline) {
    if (tick) tick();
    for (Presser& side : sides) {
      if ((*side.client)->scene == AppScene::Playing) PressFrame(side);
    }
    PollOnlineTasks(host->onlineTasks);
    PollOnlineTasks(guest->onlineTasks);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

// The match's finish results the backend received.
std::vector<std::string> FinishResults(const test::OnlineTestBackend& backend) {
  std::vector<std::string> results;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path != "/matches/finish") continue;
    results.push_back(request.body.find("result=win") != std::string::npos ? "win" : "loss");
  }
  std::sort(results.begin(), results.end());
  return results;
}

// Both games store one summary each, the same, and exactly one of them sends a win.
void ExpectOneResult(Client& host, Client& guest, const test::OnlineTestBackend& backend, const std::string& chartId) {
  EXPECT_EQ(host->scene, AppScene::Results) << host->statusText;
  EXPECT_EQ(guest->scene, AppScene::Results) << guest->statusText;
  ASSERT_TRUE(PumpUntil(host, guest, [&] {
    return host->onlineTasks.empty() && guest->onlineTasks.empty() && host->onlineRelays.empty() &&
           guest->onlineRelays.empty();
  }));
  EXPECT_EQ(test::FieldsOf(guest->simulation.summary), test::FieldsOf(host->simulation.summary));
  EXPECT_EQ(host->replayStore.MatchSummaryCountForChart(chartId), 1);
  EXPECT_EQ(guest->replayStore.MatchSummaryCountForChart(chartId), 1);
  EXPECT_EQ(FinishResults(backend), (std::vector<std::string>{"loss", "win"}));
}

// The backend's arguments for two players whose requests of a started match are held `hold` seconds
// each way: a press, burst or report reaches the backend that late (give or take a fifth, so that
// they overtake each other), and a poll's answer reaches the player as late.
// Rules of `before` come first: the backend takes the first rule of a route that applies. With
// `answers` false only what the players send is held, and polls bring it at once.
std::vector<std::string> SlowRelayArgs(double hold, const std::vector<std::string>& before = {}, bool answers = true) {
  std::vector<std::string> args = {"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex"};
  for (const std::string& rule : before) {
    args.push_back("--delay");
    args.push_back(rule);
  }
  const std::string range = fmt::format("[{}, {}]", hold * 0.8, hold * 1.2);
  for (const char* user : {"Ana", "Bo"}) {  // the names the backend answers for them
    for (const char* path : {"/matches/input", "/matches/burst", "/matches/desync"}) {
      args.push_back("--delay");
      args.push_back(fmt::format(R"({{"path": "{}", "user": "{}", "seconds": {}, "before": true, "started": true}})",
                                 path, user, range));
    }
    if (!answers) continue;
    for (const char* path : {"/matches/state", "/matches/start"}) {
      args.push_back("--delay");
      args.push_back(
          fmt::format(R"({{"path": "{}", "user": "{}", "seconds": {}, "started": true}})", path, user, range));
    }
  }
  return args;
}

// A round through a backend started with `args`, both players pressing, to one result; with
// `reportsRead`, whether each side read the other's reports (or gave them up after the grace).
void PlayOneRoundThrough(const std::vector<std::string>& args, std::optional<bool> reportsRead = std::nullopt) {
  test::OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true);
  Client guest(backend, "bo", false);
  const std::string chartId = host->songDatabase.songs.front().id;
  LoginAndMeet(host, guest);
  if (testing::Test::HasFatalFailure()) return;

  PlayBothPressing(host, guest);
  ExpectOneResult(host, guest, backend, chartId);
  // Both boards were played, at offsets over every window.
  const GameSimulation& match = host->simulation;
  EXPECT_GT(match.p1.goodCount + match.p1.badCount, 0);
  EXPECT_GT(match.p2.goodCount + match.p2.badCount, 0);
  EXPECT_GT(match.p2.missCount, match.p1.missCount);
  if (!reportsRead) return;
  for (Client* client : {&host, &guest}) EXPECT_EQ((*client)->run.peerReportsGivenUp, !*reportsRead);
}

TEST(OnlineTwoClients, BothPlayersPressingThroughASlowRelayStoreOneResult) {
  for (const double hold : {0.5, 1.5, 3.0}) {
    SCOPED_TRACE(testing::Message() << hold << " s each way");
    PlayOneRoundThrough(SlowRelayArgs(hold));
  }
}

// The backend passes the reports on in a wrapping of its own, or not at all; each way both games
// of a round whose every press, burst and report reaches the backend about 1.5 s late, both
// players pressing, store one result. (The test backend's own wrapping is the rows above.)
TEST(OnlineTwoClients, BothPlayersPressingStoreOneResultWhateverTheBackendWritesAroundTheReports) {
  struct Row {
    const char* name;
    const char* line;  // the backend's desync line (--desync-line)
    bool reportsRead;
  };
  const Row rows[] = {
      {"the checksum alone", "{checksum}", true},
      {"between other fields, with other separators", "{account}:{checksum}@{songTime};ev={lastEvent}", true},
      {"none passed on", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = SlowRelayArgs(1.5, {}, false);
    args.push_back(std::string("--desync-line=") + row.line);
    PlayOneRoundThrough(args, row.reportsRead);
  }
}

// A backend that passes no reports on, on a quick relay (every press, burst and report reaches it
// about 0.1 s late), but for one press that it holds back longer (a request sent again after its
// answer was lost, a hiccup): though the presses before it came quickly, and though those made
// after it overtake it, a press that reaches the other side within 3 s of being made counts alike on
// both sides, and both store one result.
TEST(OnlineTwoClients, WithoutReportsOnePressHeldBackOnAQuickRelayStillGivesOneResult) {
  struct Row {
    const char* name;
    const char* user;  // whose press: the host Ana presses all 16 notes, the guest Bo 12 of them
    int32_t press;     // which, from 1
    double seconds;
  };
  const Row rows[] = {
      {"the host's 12th press held 1.6 s", "Ana", 12, 1.6},
      {"the guest's 8th press held 2.5 s", "Bo", 8, 2.5},
      // The four presses made after it reach the other side first and complete its first eight.
      {"the host's 5th press held 2.5 s", "Ana", 5, 2.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string held =
        fmt::format(R"({{"path": "/matches/input", "user": "{}", "seconds": {}, "before": true, "started": true, )"
                    R"("after": {}, "times": 1}})",
                    row.user, row.seconds, row.press - 1);
    std::vector<std::string> args = SlowRelayArgs(0.1, {held}, false);
    args.push_back("--desync-line=");
    PlayOneRoundThrough(args, false);
  }
}

// The host closes the game right after its round has ended, while its last clock report is still on
// its way to the backend (which takes a second to take it): the window goes at once, without
// waiting for it; its finish goes out only once the report has been taken, and the guest, whose
// round waits for that report to end, stores the same result.
TEST(OnlineTwoClients, ClosingTheGameRightAfterTheRoundTakesTheWindowAtOnceAndSendsTheLastReportBeforeTheFinish) {
  test::OnlineTestBackend backend(SlowRelayArgs(
      0.2, {R"({"path": "/matches/desync", "user": "Ana", "seconds": 1.0, "before": true, "started": true})"}));
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true);
  Client guest(backend, "bo", false);
  const std::string chartId = host->songDatabase.songs.front().id;
  LoginAndMeet(host, guest);
  if (HasFatalFailure()) return;

  bool closed = false;
  bool reportOwedAsTheWindowWent = false;
  bool windowGone = false;
  bool completionRanWithoutTheWindow = false;
  PlayBothPressing(host, guest, [&] {
    if (closed || host->scene == AppScene::Playing) return;
    // A request that is done as the game closes: its completion may touch what goes with the window
    // (a texture, a sound), so it must not run once the window is gone.
    LaunchOnlineTask(
        host->onlineTasks, "hub-users", [] { return OnlineResult{}; },
        [&](OnlineResult) { completionRanWithoutTheWindow = windowGone; }, true);
    // The player closes the game in the frame after Results came.
    CloseShell(*host, [&] {
      const std::vector<OnlineRelayLink>& relays = host->onlineRelays;
      reportOwedAsTheWindowWent = !relays.empty() && relays.back().relay.closed() &&
                                  relays.back().relay.unanswered() > 0 && !relays.back().relay.finishSent();
      windowGone = true;
    });
    EndOnlineTasksForShutdown(host->onlineTasks);
    closed = true;
  });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(reportOwedAsTheWindowWent) << "the window waited for the round's last sends";
  EXPECT_FALSE(completionRanWithoutTheWindow);
  EXPECT_EQ(guest->scene, AppScene::Results) << guest->statusText;
  ASSERT_TRUE(PumpUntil(host, guest, [&] { return guest->onlineTasks.empty() && guest->onlineRelays.empty(); }));
  EXPECT_EQ(test::FieldsOf(guest->simulation.summary), test::FieldsOf(host->simulation.summary));
  EXPECT_EQ(FinishResults(backend), (std::vector<std::string>{"loss", "win"}));
  // The host's last report arrived, and was held a second, before its finish came.
  std::optional<test::LoggedRequest> lastReport;
  std::optional<test::LoggedRequest> finish;
  const std::string hostToken = "token=" + host->account.token;  // hexadecimal: as it stands in a body
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.body.find(hostToken) == std::string::npos) continue;
    if (request.path == "/matches/desync" && !finish) lastReport = request;
    if (request.path == "/matches/finish") finish = request;
  }
  ASSERT_TRUE(lastReport && finish);
  EXPECT_GE(finish->at - lastReport->at, 0.95);
  // The report on its way as the game closed was left to reach the backend, not cut off and sent
  // again: each of the host's reports came once.
  std::vector<std::string> checksums;
  for (const test::LoggedRequest& request : backend.Requests()) {
    if (request.path != "/matches/desync" || request.body.find(hostToken) == std::string::npos) continue;
    const size_t at = request.body.find("checksum=");
    ASSERT_NE(at, std::string::npos) << request.body;
    checksums.push_back(request.body.substr(at, request.body.find('&', at) - at));
  }
  std::sort(checksums.begin(), checksums.end());
  const auto twice = std::adjacent_find(checksums.begin(), checksums.end());
  if (twice != checksums.end()) ADD_FAILURE() << "a report came twice: " << *twice;
}

// The host opens the online overlay 10 s into the round and shuts it 4 s later, the backend passing
// the reports on or not: the host's round runs on behind it (its notes pass unplayed, the keys going
// to the overlay), so that once it is shut the host plays on at the same song time as the guest, and
// both store one result.
TEST(OnlineTwoClients, TheOverlayOpenedMidRoundLeavesTheRoundRunningBesideTheOtherOne) {
  struct Row {
    const char* name;
    std::optional<std::string> desyncLine;  // none: the test backend's own wrapping
    bool reportsRead;
  };
  const Row rows[] = {
      {"the reports passed on", std::nullopt, true},
      {"no report passed on", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = SlowRelayArgs(0.1, {}, false);
    if (row.desyncLine) args.push_back("--desync-line=" + *row.desyncLine);
    test::OnlineTestBackend backend(args);
    ASSERT_TRUE(backend.started()) << backend.error();
    Client host(backend, "ana", true, kLongRoundChart);
    Client guest(backend, "bo", false);
    const std::string chartId = host->songDatabase.songs.front().id;
    LoginAndMeet(host, guest);
    if (HasFatalFailure()) return;

    // How far the guest's clock stands ahead of the host's, as the overlay opens and as it shuts.
    std::optional<double> aheadAtOpen;
    std::optional<double> aheadAtClose;
    std::chrono::steady_clock::time_point openedAt;
    const auto ahead = [&] { return guest->simulation.songTime - host->simulation.songTime; };
    PlayBothPressing(host, guest, [&] {
      if (host->scene != AppScene::Playing) return;
      if (!aheadAtOpen && host->simulation.songTime >= 10.0) {
        HandleGlobalKeys(*host, Idle(0.0f).Key(KEY_F9));
        ASSERT_TRUE(host->hub.open);
        aheadAtOpen = ahead();
        openedAt = std::chrono::steady_clock::now();
      } else if (aheadAtOpen && !aheadAtClose && std::chrono::steady_clock::now() - openedAt >= std::chrono::seconds(4)) {
        HandleGlobalKeys(*host, Idle(0.0f).Key(KEY_F9));
        ASSERT_FALSE(host->hub.open);
        aheadAtClose = ahead();
      }
    });
    ASSERT_TRUE(aheadAtOpen && aheadAtClose);
    EXPECT_NEAR(*aheadAtClose, *aheadAtOpen, 0.25) << "the host's round stood still behind the overlay";
    ExpectOneResult(host, guest, backend, chartId);
    EXPECT_EQ(host->run.peerReportsGivenUp, !row.reportsRead);
    // The host's keys went to the overlay: the notes of those seconds passed unplayed.
    EXPECT_GE(host->simulation.p1.missCount, 6);
  }
}

// The host closes the game while it holds an online match, in a round (the backend passing the
// reports on or not) or in the lobby: the window goes at once, the match is left as Quit Match and
// the lobby's Leave leave it (the leave, which the backend takes a second to answer, is waited for
// after the window), and the guest is told at its next poll.
TEST(OnlineTwoClients, ClosingTheGameWithAnOnlineMatchHeldLeavesIt) {
  struct Row {
    const char* name;
    bool inRound;
    std::optional<std::string> desyncLine;
    const char* guestTold;
  };
  const Row rows[] = {
      {"mid-round, the reports passed on", true, std::nullopt, "Online opponent disconnected."},
      {"mid-round, no report passed on", true, "", "Online opponent disconnected."},
      {"in the lobby", false, std::nullopt, "Ana left the match."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = SlowRelayArgs(
        0.1, {R"({"path": "/matches/leave", "user": "Ana", "seconds": 1.0, "before": true})"}, false);
    if (row.desyncLine) args.push_back("--desync-line=" + *row.desyncLine);
    test::OnlineTestBackend backend(args);
    ASSERT_TRUE(backend.started()) << backend.error();
    Client host(backend, "ana", true, kLongRoundChart);
    Client guest(backend, "bo", false);
    Login(host, "pw-a");
    Login(guest, "pw-b");
    ASSERT_TRUE(PumpUntil(host, guest, [&] { return host->account.loggedIn && guest->account.loggedIn; }));
    if (row.inRound) {
      MeetAndStart(host, guest);
    } else {
      MeetInLobby(host, guest);
    }
    if (HasFatalFailure()) return;

    bool leavePendingAsTheWindowWent = false;
    const auto close = [&] {
      CloseShell(*host, [&] {
        leavePendingAsTheWindowWent =
            std::any_of(host->onlineTasks.begin(), host->onlineTasks.end(),
                        [](const OnlineTask& task) { return task.key.starts_with("leave-"); });
      });
      EndOnlineTasksForShutdown(host->onlineTasks);
    };
    if (row.inRound) {
      bool closed = false;
      PlayBothPressing(host, guest, [&] {
        if (closed || host->simulation.songTime < 12.0) return;
        close();
        closed = true;
      });
      ASSERT_TRUE(closed);
    } else {
      close();
      ASSERT_TRUE(PumpUntil(
          host, guest, [&] { return guest->scene != AppScene::OnlineLobby; }, [&] { PollLobbies(host, guest); }));
    }
    EXPECT_TRUE(leavePendingAsTheWindowWent) << "the window waited for the leave, or none was sent";
    const std::string hostToken = "token=" + host->account.token;
    int32_t leaves = 0;
    for (const test::LoggedRequest& request : backend.Requests()) {
      if (request.path == "/matches/leave" && request.body.find(hostToken) != std::string::npos) ++leaves;
    }
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(guest->scene, AppScene::Multiplayer);
    EXPECT_EQ(guest->statusText, row.guestTold);
    EXPECT_TRUE(FinishResults(backend).empty());
  }
}

// An intro longer than the cut-off, skipped by both: the side that lands first does not take the
// skipped span for the other player falling behind, and both store one result.
TEST(OnlineTwoClients, AnIntroSkipLongerThanTheCutOffEndsWithOneResult) {
  std::vector<std::string> args = SlowRelayArgs(0.3);
  test::OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true, kLongIntroChart);
  Client guest(backend, "bo", false);
  const std::string chartId = host->songDatabase.songs.front().id;
  LoginAndMeet(host, guest);
  if (HasFatalFailure()) return;

  // Both play in real time from here: the host asks at once, the guest accepts once asked.
  ASSERT_DOUBLE_EQ(host->simulation.NotesForBoard(PlayerSlot::P1).front().time, 48.0);
  bool asked = false;
  bool accepted = false;
  PlayBothPressing(host, guest, [&] {
    if (!asked && host->scene == AppScene::Playing) {
      StepPlayingScene(*host, Idle(0.0f).Press(InputAction::SkipIntro));
      asked = true;
    }
    if (!accepted && guest->onlineMatch.otherSkipPending && guest->scene == AppScene::Playing) {
      StepPlayingScene(*guest, Idle(0.0f).Press(InputAction::SkipIntro));
      accepted = true;
    }
  });
  EXPECT_TRUE(accepted);
  ExpectOneResult(host, guest, backend, chartId);
  const GameSimulation& match = host->simulation;
  EXPECT_EQ(match.summary.reason, static_cast<int32_t>(RoundEndReason::ChartComplete));
  EXPECT_GT(match.p1.goodCount + match.p1.badCount + match.p1.greatCount, 0);
  EXPECT_LT(match.summary.duration, 60.0);
}

// Each player left its own options set: the round is played as the chart stands on both sides.
TEST(OnlineTwoClients, EachSidesOwnOptionsLeaveTheRoundAsTheChartStands) {
  test::OnlineTestBackend backend({"--account", "ana:pw-a:Ana", "--account", "bo:pw-b:Bo", "--payload-hex"});
  ASSERT_TRUE(backend.started()) << backend.error();
  Client host(backend, "ana", true);
  Client guest(backend, "bo", false);
  const std::string chartId = host->songDatabase.songs.front().id;
  host->settings.playbackRate = 1.5f;
  host->settings.laneMod = LaneMod::Mirror;
  host->settings.noFail = true;
  guest->settings.playbackRate = 0.75f;
  guest->settings.laneMod = LaneMod::Right;
  guest->settings.chartOffsetMs = 40.0f;
  guest->settings.battleJunkEnabled = false;
  EXPECT_EQ(OnlineUnusedOptionsText(host->settings),
            "Online rounds play the chart as it stands; not used: Lane Mod Mirror, Playback Rate 1.50x, No Fail.");
  LoginAndMeet(host, guest);
  if (HasFatalFailure()) return;
  // Both boards hold the chart's notes as they stand, at their times.
  const std::vector<Note> asCharted = host->simulation.NotesForBoard(PlayerSlot::P1);
  ASSERT_FALSE(asCharted.empty());
  EXPECT_DOUBLE_EQ(asCharted.front().time, 8.0);
  EXPECT_EQ(asCharted.front().lane, Direction::Left);
  for (Client* client : {&host, &guest}) {
    for (const PlayerSlot slot : {PlayerSlot::P1, PlayerSlot::P2}) {
      const std::vector<Note> notes = (*client)->simulation.NotesForBoard(slot);
      ASSERT_EQ(notes.size(), asCharted.size());
      for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].time, asCharted[i].time);
        EXPECT_EQ(notes[i].lane, asCharted[i].lane);
      }
    }
  }
  PlayBothPressing(host, guest);
  ExpectOneResult(host, guest, backend, chartId);
}

}  // namespace
}  // namespace clankrow
