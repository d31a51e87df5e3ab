// A LAN round never waits on the peer without an end, and no number of the peer's wins it.
//
// Two shells over loopback, stepped at the pace of real frames: a side that stops sending anything
// (its game suspended) ends the other side's match within 11 s as a disconnect that says why, and
// finds the link closed when it wakes; one silent for 3 s loses nothing, and both store one round.
// A scripted peer over loopback against one shell: a clock that stands still, goes back, is no
// number or never comes ends the match within 11 s with its reason, while its presses flow; options
// out of range are refused with the reason, and the peer plays as one that told none; the waiting
// notice shows how far the peer holds the round back. A scripted peer in either role that keeps the
// link alive and then falls silent (in Song Select, half-way through a chart, on Results) is cut
// off after 10 s, while one of a game before the keep-alive is never cut off outside a round; and a
// game whose own frames stood still for 15 s says so instead of blaming the other player. A pick that
// the scripted peer refuses, or never answers, ends the round's wait with the reason, which stays in
// sight while the peer's own pick arrives; a host in the round of its own pick refuses a crossing one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameLoop.h"
#include "app/LanGlue.h"
#include "app/SongSelectScene.h"
#include "records/SongLibraryFiles.h"
#include "support/FrameInputs.h"
#include "support/LanDuel.h"
#include "support/LanShells.h"
#include "support/SummaryFields.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::DuelPlayer;
using test::Frame;
using test::IndexOf;
using test::PumpUntil;

const std::string kSilentEnd = std::string(kLanSilentText) + " Match stopped.";
const std::string kBehindEnd = std::string(kLanPeerBehindText) + " Match stopped.";

// One frame of a side of a LAN match: its link's events, then its Playing frame while in a round.
void StepSide(ShellState& side, DuelPlayer& player) {
  ApplyLanEvents(side);
  if (side.scene == AppScene::Playing) StepPlayingScene(side, player.Next(side));
}

// Calls `frame` once every 1/60 s of real time (the shells' frames are 1/60 s of match time each)
// until it returns false or `limit` has passed; false then.
bool AtFramePace(const std::function<bool()>& frame, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  for (int i = 0;; ++i) {
    if (!frame()) return true;
    const auto next = start + std::chrono::microseconds(16667) * (i + 1);
    if (next - start > limit) return false;
    std::this_thread::sleep_until(next);
  }
}

// The host picks Duel Tune, the guest takes it, and both have heard the other's options.
void StartDuel(test::DuelShells& shells) {
  ShellState& host = shells.host;
  ShellState& guest = shells.guest;
  ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));
  StartSelectedChart(host, IndexOf(host, "Duel Tune"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::Playing; })) << guest.statusText;
  ASSERT_TRUE(PumpUntil(host, [&] { return host.run.peerJoined; }));
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.run.peerJoined; }));
}

// A round of Duel Tune in which one side, the host or the guest, will fall silent.
struct SilentDuel {
  explicit SilentDuel(bool hostFallsSilent)
      : name(hostFallsSilent ? "the host falls silent" : "the guest falls silent"),
        silent(hostFallsSilent ? shells.host : shells.guest),
        other(hostFallsSilent ? shells.guest : shells.host) {}

  void StepBoth() {
    StepSide(silent, silentPlayer);
    StepSide(other, otherPlayer);
  }
  // The other side alone; it notes whether it said it was waiting for the silent one.
  void StepOther() {
    StepSide(other, otherPlayer);
    sawWaiting = sawWaiting || WaitingForLanPeer(other);
  }

  const char* name;
  test::DuelShells shells;
  ShellState& silent;
  ShellState& other;
  DuelPlayer silentPlayer{7};
  DuelPlayer otherPlayer{5};
  bool sawWaiting = false;
};

// Both roles at once (so the test waits its seconds once): two duels started, then both sides of
// each played at frame pace until each side that will fall silent is 3 s into its round. The side
// falling silent has then reported its clock.
class LanSilentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SilentDuel* duel : Duels()) ASSERT_NO_FATAL_FAILURE(StartDuel(duel->shells));
    ASSERT_TRUE(AtFramePace(
        [&] {
          bool more = false;
          for (SilentDuel* duel : Duels()) {
            duel->StepBoth();
            more = more || duel->silent.simulation.songTime < 3.0;
          }
          return more;
        },
        20s));
    for (SilentDuel* duel : Duels()) {
      ASSERT_EQ(duel->silent.scene, AppScene::Playing) << duel->name;
      ASSERT_EQ(duel->other.scene, AppScene::Playing) << duel->name;
    }
  }

  std::array<SilentDuel*, 2> Duels() { return {&hostSilent_, &guestSilent_}; }

  test::Watchdog watchdog_{120s};
  SilentDuel hostSilent_{true};
  SilentDuel guestSilent_{false};
};

// The side that falls silent sends nothing at all from now: no frame of its runs, so not even its
// keep-alive goes out.
TEST_F(LanSilentPeer, EndsTheOtherSidesMatchWithinElevenSeconds) {
  const auto silentFrom = Clock::now();
  std::array<double, 2> took{-1.0, -1.0};  // seconds until each other side left Playing
  AtFramePace(
      [&] {
        for (size_t i = 0; i < 2; ++i) {
          SilentDuel& duel = *Duels()[i];
          if (duel.other.scene != AppScene::Playing) continue;
          duel.StepOther();
          if (duel.other.scene != AppScene::Playing) {
            took[i] = std::chrono::duration<double>(Clock::now() - silentFrom).count();
          }
        }
        return took[0] < 0.0 || took[1] < 0.0;
      },
      15s);
  for (size_t i = 0; i < 2; ++i) {
    SilentDuel& duel = *Duels()[i];
    SCOPED_TRACE(duel.name);
    EXPECT_EQ(duel.other.scene, AppScene::Multiplayer);
    EXPECT_EQ(duel.other.statusText, kSilentEnd);
    EXPECT_GE(took[i], kLanSilenceSeconds - 0.5);
    EXPECT_LE(took[i], 11.0);
    EXPECT_TRUE(duel.sawWaiting) << "the screen said it was waiting for the other player";
    // The silent side wakes to a closed link and ends its match as a disconnect too.
    ShellState& silent = duel.silent;
    ASSERT_TRUE(PumpUntil(silent, [&] { return silent.scene == AppScene::Multiplayer; })) << silent.statusText;
    EXPECT_EQ(silent.statusText, "Disconnected. Match stopped.");
  }
}

// A side silent for 3 s, then going on with its presses and clock lines late: the other side waits
// for it (and says so), nothing ends, and both store the same round.
TEST_F(LanSilentPeer, ThreeSecondsOfSilenceLoseNothing) {
  const auto silentFrom = Clock::now();
  AtFramePace(
      [&] {
        for (SilentDuel* duel : Duels()) duel->StepOther();
        return Clock::now() - silentFrom < 3s;
      },
      10s);
  ASSERT_TRUE(AtFramePace(
      [&] {
        bool more = false;
        for (SilentDuel* duel : Duels()) {
          duel->StepBoth();
          more = more || duel->silent.scene == AppScene::Playing || duel->other.scene == AppScene::Playing;
        }
        return more;
      },
      40s));
  for (SilentDuel* duel : Duels()) {
    SCOPED_TRACE(duel->name);
    const ShellState& silent = duel->silent;
    const ShellState& other = duel->other;
    EXPECT_TRUE(duel->sawWaiting);
    ASSERT_EQ(silent.scene, AppScene::Results) << silent.statusText;
    ASSERT_EQ(other.scene, AppScene::Results) << other.statusText;
    EXPECT_FALSE(WaitingForLanPeer(other));
    ASSERT_GT(other.simulation.p1.perfectCount + other.simulation.p1.marvelousCount, 3);
    ASSERT_GT(other.simulation.p2.perfectCount + other.simulation.p2.marvelousCount, 3);
    EXPECT_EQ(test::FieldsOf(silent.simulation.summary), test::FieldsOf(other.simulation.summary));
    EXPECT_EQ(test::JudgedOn(silent.simulation.p1), test::JudgedOn(other.simulation.p1));
    EXPECT_EQ(test::JudgedOn(silent.simulation.p2), test::JudgedOn(other.simulation.p2));
  }
}

// ------------------------------------------------------------------------------------------------
// A scripted peer in either role

// Applies the link's events until the shell's round has taken the peer's clock `clock` (or is no
// longer running): frames stepped faster than real time then never get ahead of a worker that is
// slow to read.
bool TakesTheClock(ShellState& shell, double clock) {
  return test::WaitUntil(
      [&] {
        ApplyLanEvents(shell);
        const GameSimulation& match = shell.simulation;
        return shell.scene != AppScene::Playing || match.matchState != MatchState::Running ||
               (match.peerClock && *match.peerClock >= clock);
      },
      5s);
}

// A started shell with Duel Tune in its library, linked over loopback to a peer the test writes by
// hand: the shell hosts and the script joins, or the script listens and the shell joins. The
// script reads (and drops) what the shell sends, so the shell's sends never stall.
struct ScriptedLink {
  explicit ScriptedLink(bool shellHostsLink) : shellHosts(shellHostsLink) {}

  void Connect() {
    if (shellHosts) {
      const uint16_t freePort = test::PortOf(test::BoundSocket(false).fd);
      shell.settings.networkPort = freePort;
      shell.scene = AppScene::Multiplayer;
      shell.multiplayerIndex = static_cast<int32_t>(MultiplayerRow::HostLan);
      test::RunMenuInput(shell, Frame().Press(InputAction::MenuSelect).input);
      ASSERT_TRUE(test::WaitUntil([&] { return shell.lan.statusText().starts_with("Waiting for client"); }));
      peer = test::ConnectRaw(freePort);
    } else {
      const test::RawSocket listener = test::BoundSocket(true);
      shell.lan.StartClient("127.0.0.1", test::PortOf(listener.fd));
      peer = test::RawSocket(::accept(listener.fd, nullptr, nullptr));
    }
    ASSERT_GE(peer.fd, 0);
    // A line a frame, each at once (as the game sends them), not held back for the last one's ack.
    const int one = 1;
    ::setsockopt(peer.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The connection's own event applied too, so that nothing of it comes after what a test does.
    const char* connectedText = shellHosts ? "Client connected." : "Connected to host.";
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.statusText == connectedText; })) << shell.statusText;
    shell.scene = AppScene::SongSelect;
    shell.opponentMode = OpponentMode::LocalMultiplayer;
  }
  // One line (its LF added), or bytes as they are.
  void Send(const std::string& line) { SendBytes(line + "\n"); }
  void SendBytes(const std::string& bytes) { test::SendRaw(peer.fd, bytes); }
  void DropWhatCame() {
    char buffer[65536];
    while (::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  // Whether the shell has closed the link: the script reads its end.
  bool SeesTheLinkClosed() {
    DropWhatCame();
    char byte = 0;
    return ::recv(peer.fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  // The shell picks Duel Tune (either side may pick).
  void PickDuelTune() {
    StartSelectedChart(shell, IndexOf(shell, "Duel Tune"));
    ASSERT_EQ(shell.scene, AppScene::Playing) << shell.statusText;
  }
  // The script keeps the link alive (it answers charts), then the shell picks Duel Tune: its round
  // waits for the script to take the chart.
  void PickDuelTuneToAPeerThatAnswers() {
    Send(kLanAliveLine);
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.lan.peerHasSentAlive(); }));
    ASSERT_NO_FATAL_FAILURE(PickDuelTune());
    ASSERT_TRUE(LanChartOnItsWay(shell.run));
  }
  // The shell picks Duel Tune, and the script tells its options for it as a game of today does
  // (with ALIVE first when it keeps the link alive).
  void StartDuelRound(bool keepsAlive) {
    ASSERT_NO_FATAL_FAILURE(PickDuelTune());
    if (keepsAlive) Send(kLanAliveLine);
    Send(FormatLanOptions({}, shell.run.lanChartId, 2.0));
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.run.peerJoined; })) << shell.statusText;
  }
  // One frame of the round (of 50 ms, so that a round takes few): the script's clock (a frame
  // behind this side's), taken by the shell, and this side's frame, nobody pressing.
  void StepRound() {
    constexpr float kFrame = 0.05f;
    const double clock = std::max(0.0, shell.simulation.songTime - kFrame);
    Send(FormatLanClock(clock));
    DropWhatCame();
    ASSERT_TRUE(TakesTheClock(shell, clock));
    Frame frame;
    frame.input.frameDelta = kFrame;
    if (shell.scene == AppScene::Playing) StepPlayingScene(shell, frame.input);
  }

  const bool shellHosts;
  test::TempDataDir dir;
  std::unique_ptr<ShellState> owned = test::StartRunShell(dir, {{"Duel/duel.sm", test::kDuelChart}});
  ShellState& shell = *owned;
  test::RawSocket peer;
};

const char* RoleName(bool shellHosts) { return shellHosts ? "this side hosts" : "this side joins"; }

// A started shell hosting, with the scripted guest connected and Duel Tune picked by the host.
struct HostAndScript {
  ScriptedLink link{true};
  ShellState& host = link.shell;
  ScriptedLink* const guest = &link;

  void Start() {
    ASSERT_NO_FATAL_FAILURE(link.Connect());
    ASSERT_NO_FATAL_FAILURE(link.PickDuelTune());
  }
  // Start, then the guest tells its options for the chart as a game of today does.
  void StartJoined() {
    ASSERT_NO_FATAL_FAILURE(link.Connect());
    ASSERT_NO_FATAL_FAILURE(link.StartDuelRound(false));
  }
};

// A clock that does not advance: the match ends as a disconnect within 11 s of the last time it did,
// whatever the peer's presses do meanwhile. Frames run faster than real time here (the clock rule
// counts match time); the peer sends a line every frame, so it is never silent.
TEST(LanScriptedPeer, AClockThatDoesNotAdvanceEndsTheMatch) {
  test::Watchdog watchdog(120s);
  struct Row {
    const char* name;
    double peerClock;  // the furthest clock the peer reported (0: none, or none after the round's start)
    std::function<std::optional<std::string>(int frame)> clock;  // the CLOCK line of a frame, if any
  };
  const std::vector<Row> rows = {
      {"a clock that stands still", 2.0, [](int) { return std::string("CLOCK\t2"); }},
      {"a clock that goes back", 4.0,
       [](int frame) { return FormatLanClock(4.0 - 0.01 * frame); }},
      {"a clock that is no number", 0.0, [](int) { return std::string("CLOCK\tnan"); }},
      {"a clock far below the round", 0.0, [](int) { return std::string("CLOCK\t-1e308"); }},
      {"no clock after its options", 0.0, [](int) { return std::nullopt; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostAndScript setup;
    ASSERT_NO_FATAL_FAILURE(setup.StartJoined());
    ShellState& host = setup.host;
    DuelPlayer player(4);
    double lastClock = 0.0;
    for (int frame = 0; frame < 3000 && host.scene == AppScene::Playing; ++frame) {
      if (const std::optional<std::string> clock = row.clock(frame)) setup.guest->Send(*clock);
      // Presses keep flowing, all at 2 s: the peer is busy, only its clock stays behind.
      if (frame % 5 == 0) setup.guest->Send(FormatLanInput(PlayerSlot::P2, Direction::Up, NoteKind::Attack, 2.0));
      setup.guest->DropWhatCame();
      lastClock = host.simulation.songTime;
      StepSide(host, player);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(host.scene, AppScene::Multiplayer);
    EXPECT_EQ(host.statusText, kBehindEnd);
    EXPECT_GT(lastClock, row.peerClock + kLanPeerBehindSeconds - 0.1);
    EXPECT_LE(lastClock, row.peerClock + 11.0);
  }
}

// OPTIONS out of what a game of today sends (an absurd lead-in that would move every note of the
// peer's board out of the round, where it would win on the time limit without judging a note) are
// refused with the reason, and the round is the one of a peer that sent no options: on this side's
// chart, the peer's presses judged, to the chart's end.
TEST(LanScriptedPeer, OptionsOutOfRangeAreRefusedAndThePeerPlaysAsOneThatToldNone) {
  test::Watchdog watchdog(120s);
  struct Row {
    const char* name;
    std::optional<std::string> options;  // the peer's OPTIONS words after chart= (none: no line)
    const char* refusal;                 // what the status line names; nullptr: no refusal
  };
  const std::vector<Row> rows = {
      {"a peer that sends no options", std::nullopt, nullptr},
      {"a lead-in of -1e308 at half rate", "leadIn=-1e308\tplaybackRate=0.5", "leadIn=-1e308 is outside 0..60"},
      {"a lead-in of 1e308", "leadIn=1e308", "leadIn=1e308 is outside 0..60"},
      {"an offset beyond the setting", "leadIn=2\tchartOffsetMs=-100000", "chartOffsetMs=-100000 is outside -250..250"},
  };
  std::optional<std::vector<test::SummaryField>> noOptionsRound;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostAndScript setup;
    ASSERT_NO_FATAL_FAILURE(setup.Start());
    ShellState& host = setup.host;
    if (row.options) setup.guest->Send("OPTIONS\tchart=" + host.run.lanChartId + "\t" + *row.options);
    if (row.refusal != nullptr) {
      const std::string refused = fmt::format(
          "The other player's options were refused ({}): its board is judged with this side's options.", row.refusal);
      EXPECT_TRUE(test::WaitUntil(
          [&] {
            ApplyLanEvents(host);
            return host.statusText == refused;
          },
          3s))
          << host.statusText;
    }
    // The peer presses two of every three of its notes as this side has them, on time; one that told
    // its options reports its clock too, as a game of today does.
    DuelPlayer player(4);
    std::set<int> pressed;
    for (int frame = 0; frame < 8000 && host.scene == AppScene::Playing; ++frame) {
      if (row.options) setup.guest->Send(FormatLanClock(host.simulation.songTime));
      for (const Note& note : host.simulation.p2.notes) {
        if (note.time > host.simulation.songTime || note.id % 3 == 0 || !pressed.insert(note.id).second) continue;
        setup.guest->Send(FormatLanInput(PlayerSlot::P2, note.lane, note.kind, note.time));
      }
      setup.guest->DropWhatCame();
      StepSide(host, player);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
    EXPECT_FALSE(host.run.peerJoined);
    if (row.refusal != nullptr) {
      EXPECT_TRUE(host.statusText.ends_with(fmt::format("({}): its board is judged with this side's options.",
                                                        row.refusal)))
          << "Results tells it too: " << host.statusText;
    }
    const MatchSummary& summary = host.simulation.summary;
    EXPECT_EQ(summary.reason, static_cast<int32_t>(RoundEndReason::ChartComplete));
    EXPECT_GT(host.simulation.p2.totalJudgements() - host.simulation.p2.emptyCount, 10) << "the peer's notes judged";
    if (!noOptionsRound) {
      noOptionsRound = test::FieldsOf(summary);
    } else {
      EXPECT_EQ(test::FieldsOf(summary), *noOptionsRound);
    }
  }
}

// The waiting notice measures what the cut-off measures: how far the peer's clock is behind this
// side's. A peer that keeps reporting its clock 5 s behind has the notice up through the round and
// at its end, where the agreed round waits for it, and the round then ends as usual (5 s is within
// the cut-off); one 0.5 s behind never shows it.
TEST(LanScriptedPeer, TheWaitingNoticeShowsWhileThePeerHoldsTheRoundBack) {
  test::Watchdog watchdog(120s);
  struct Row {
    const char* name;
    double behind;  // seconds the peer's reported clock stays behind this side's
    bool notice;
  };
  const std::vector<Row> rows = {{"5 s behind", 5.0, true}, {"0.5 s behind", 0.5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostAndScript setup;
    ASSERT_NO_FATAL_FAILURE(setup.StartJoined());
    ShellState& host = setup.host;
    // Nobody presses: no board runs out of health (17 misses), so the round lasts to its chart's end.
    DuelPlayer player(1);
    int frames = 0;
    int noticeFrames = 0;
    bool noticeAtTheEnd = false;
    for (; frames < 3000 && host.scene == AppScene::Playing; ++frames) {
      const double clock = host.simulation.songTime - row.behind;
      setup.guest->Send(FormatLanClock(clock));
      setup.guest->DropWhatCame();
      // The line is taken before the frame: a worker slow to read it would hold the round back more.
      ASSERT_TRUE(TakesTheClock(host, clock));
      StepSide(host, player);
      const bool waiting = WaitingForLanPeer(host);
      // From 1.5 s on, a peer 5 s behind is more than the notice's second behind (its clock before
      // the round counts as the round's start).
      if (host.simulation.songTime > 1.5 && host.simulation.matchState == MatchState::Running) {
        EXPECT_EQ(waiting, row.notice) << "at " << host.simulation.songTime;
        if (waiting != row.notice) break;
      }
      noticeFrames += waiting ? 1 : 0;
      if (host.simulation.songTime > test::kDuelChartEnd + 1.0) noticeAtTheEnd = noticeAtTheEnd || waiting;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
    EXPECT_EQ(noticeAtTheEnd, row.notice) << "the round held at its end";
    EXPECT_EQ(noticeFrames > 0, row.notice);
  }
}

// What the scripted peer reads of the shell's sends (the shell taking its link's events meanwhile)
// until one of them is of `type`; false when none came within the limit.
bool ReadUntil(ScriptedLink& link, LanLineReader& reader, std::vector<NetworkEvent>& read, NetworkEventType type) {
  return test::WaitUntil([&] {
    ApplyLanEvents(link.shell);
    char buffer[65536];
    const ssize_t count = ::recv(link.peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) reader.Feed(std::string_view(buffer, static_cast<size_t>(count)), read);
    return std::any_of(read.begin(), read.end(), [type](const NetworkEvent& e) { return e.type == type; });
  });
}

// Frames at the pace of real ones while the shell plays (its round waits, say), the script keeping
// the link alive as a game does and dropping what the shell sends; false when the shell still plays
// after 20 s.
bool KeepAliveWhileTheShellPlays(ScriptedLink& link) {
  ShellState& shell = link.shell;
  Clock::time_point aliveAt = Clock::now();
  return AtFramePace(
      [&] {
        if (Clock::now() - aliveAt > 500ms) {
          link.Send(kLanAliveLine);
          aliveAt = Clock::now();
        }
        link.DropWhatCame();
        ApplyLanEvents(shell);
        if (shell.scene == AppScene::Playing) StepPlayingScene(shell, Frame().input);
        return shell.scene == AppScene::Playing;
      },
      20s);
}

// A pick of this side to a peer that answers charts (it has sent ALIVE) holds the round at its start
// until the peer has the chart. A refusal of it ends the wait at once with the peer's reason on the
// status line (Song Select, the link kept), and so does no answer at all once the chart has all
// reached the peer, 10 s later; a refusal of another chart, or the options of another, change
// nothing. In both roles; the script reads everything the shell sends.
TEST(LanScriptedPeer, APickThePeerRefusesOrNeverAnswersEndsTheWaitWithTheReason) {
  test::Watchdog watchdog(180s);
  enum class Answer { Refusal, RefusalWithoutReason, NoAnswer };
  struct Row {
    const char* name;
    Answer answer;
    const char* status;
  };
  const std::vector<Row> rows = {
      {"a refusal", Answer::Refusal,
       "The other player refused the chart: it has a lead-in of 90 s, outside 0..60 s."},
      {"a refusal without a reason", Answer::RefusalWithoutReason,
       "The other player refused the chart: it gave no reason."},
      {"no answer", Answer::NoAnswer, kLanNoAnswerText},
  };
  for (const bool shellHosts : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + RoleName(shellHosts));
      ScriptedLink link(shellHosts);
      ShellState& shell = link.shell;
      ASSERT_NO_FATAL_FAILURE(link.Connect());
      ASSERT_NO_FATAL_FAILURE(link.PickDuelTuneToAPeerThatAnswers());
      const std::string chartId = shell.run.lanChartId;

      // The script reads the chart and the options after it.
      LanLineReader reader;
      std::vector<NetworkEvent> read;
      ASSERT_TRUE(ReadUntil(link, reader, read, NetworkEventType::PeerOptions));
      ASSERT_EQ(read.front().type, NetworkEventType::ChartReceived);
      EXPECT_EQ(ChartFingerprint(read.front().chart), chartId);
      const Clock::time_point arrived = Clock::now();

      // What belongs to another chart changes nothing.
      link.Send(FormatLanChartRefused("0123456789abcdef", "not this one"));
      link.Send(FormatLanOptions({}, "0123456789abcdef", 2.0));
      for (int frame = 0; frame < 10; ++frame) {
        ApplyLanEvents(shell);
        StepPlayingScene(shell, Frame().input);
      }
      ASSERT_EQ(shell.scene, AppScene::Playing);
      EXPECT_TRUE(LanChartOnItsWay(shell.run));
      EXPECT_EQ(shell.simulation.songTime, 0.0);

      if (row.answer == Answer::Refusal) {
        link.Send(FormatLanChartRefused(chartId, "it has a lead-in of 90 s, outside 0..60 s."));
      } else if (row.answer == Answer::RefusalWithoutReason) {
        link.Send("CHART_REFUSED\t" + chartId);
      }
      // The script keeps the link alive meanwhile, as a game does.
      ASSERT_TRUE(KeepAliveWhileTheShellPlays(link)) << shell.statusText;
      const double waited = std::chrono::duration<double>(Clock::now() - arrived).count();
      EXPECT_EQ(shell.scene, AppScene::SongSelect);
      EXPECT_EQ(shell.statusText, row.status);
      EXPECT_TRUE(shell.lan.connected()) << "the players may pick again";
      EXPECT_FALSE(LanPlay(shell.run));
      if (row.answer == Answer::NoAnswer) {
        EXPECT_GE(waited, kLanChartAnswerSeconds - 0.5);
      } else {
        EXPECT_LT(waited, kLanChartAnswerSeconds - 0.5);
      }
      shell.lan.Stop();
    }
  }
}

// The scripted peer's own pick: a short chart of its own.
ImportedChart ThePeersPick() {
  ImportedChart chart;
  chart.title = "Peer Pick";
  chart.artist = "Script";
  chart.difficulty = "Hard";
  chart.meter = 4;
  for (int i = 0; i < 8; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = static_cast<Direction>(i % 4);
    note.kind = NoteKind::Dance;
    note.beat = 4.0 + i;
    note.time = 4.0 + 0.5 * i;
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return chart;
}

// The peer's own pick comes here after this side's pick ended unplayed: refused (the peer refused
// it, then picked its own), unanswered for 10 s, or given up for the host's (both picked at once:
// the joining side gives its pick up as soon as the host's begins to arrive). The reason stays on
// the status line while the peer's chart arrives, with its progress after it, and once that chart
// is stored and started, the status says both.
TEST(LanScriptedPeer, APickThatEndedUnplayedKeepsItsReasonWhileThePeersChartArrives) {
  test::Watchdog watchdog(120s);
  enum class Answer { Refusal, NoAnswer, TheHostsPick };
  struct Row {
    const char* name;
    Answer answer;
    bool shellHosts;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"a refusal, this side hosts", Answer::Refusal, true,
       "The other player refused the chart: it has a lead-in of 90 s, outside 0..60 s."},
      {"a refusal, this side joins", Answer::Refusal, false,
       "The other player refused the chart: it has a lead-in of 90 s, outside 0..60 s."},
      {"no answer, then the peer's pick, this side hosts", Answer::NoAnswer, true, kLanNoAnswerText},
      {"the host's pick arrives while this side's waits, this side joins", Answer::TheHostsPick, false,
       kLanCrossedPickText},
  };
  const std::string peersPick = FormatLanChart(ThePeersPick());
  // Up to the third note: the chart has begun and not ended.
  size_t cut = 0;
  for (int line = 0; line < 17; ++line) cut = peersPick.find('\n', cut) + 1;
  ASSERT_LT(cut, peersPick.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedLink link(row.shellHosts);
    ShellState& shell = link.shell;
    ASSERT_NO_FATAL_FAILURE(link.Connect());
    ASSERT_NO_FATAL_FAILURE(link.PickDuelTuneToAPeerThatAnswers());
    const std::string chartId = shell.run.lanChartId;
    LanLineReader reader;
    std::vector<NetworkEvent> read;
    ASSERT_TRUE(ReadUntil(link, reader, read, NetworkEventType::PeerOptions));

    if (row.answer == Answer::Refusal) {
      link.Send(FormatLanChartRefused(chartId, "it has a lead-in of 90 s, outside 0..60 s."));
    }
    if (row.answer == Answer::NoAnswer) {
      ASSERT_TRUE(KeepAliveWhileTheShellPlays(link)) << shell.statusText;
    }
    link.SendBytes(peersPick.substr(0, cut));
    // The peer's chart is on its way and stays so: its end is held back.
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.lan.incomingChart().has_value(); }));
    ASSERT_TRUE(KeepAliveWhileTheShellPlays(link)) << shell.statusText;
    EXPECT_EQ(shell.scene, AppScene::SongSelect);
    // A few frames more: the chart's progress shows every frame.
    for (int frame = 0; frame < 5; ++frame) ApplyLanEvents(shell);
    EXPECT_EQ(shell.statusText, std::string(row.reason) + " Receiving 3 of 8 notes of \"Peer Pick\"...");

    link.SendBytes(peersPick.substr(cut));
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.scene == AppScene::Playing; })) << shell.statusText;
    EXPECT_EQ(shell.statusText, std::string(row.reason) + " LAN map downloaded and imported: Peer Pick");
    EXPECT_EQ(shell.run.lanChartId, ChartFingerprint(ThePeersPick()));
    // Said once: the next chart's progress stands alone.
    EXPECT_TRUE(shell.lanPickEndReason.empty());
    shell.lan.Stop();
  }
}

// Both players pick at once: the host, in the round of its own pick, keeps it and refuses the
// guest's pick with the reason, by that chart's fingerprint, so that the guest stops waiting for it.
TEST(LanScriptedPeer, TheHostInARoundOfItsOwnPickRefusesACrossingPick) {
  test::Watchdog watchdog(60s);
  ScriptedLink link(true);
  ShellState& host = link.shell;
  ASSERT_NO_FATAL_FAILURE(link.Connect());
  ASSERT_NO_FATAL_FAILURE(link.PickDuelTune());
  const std::string hostPick = host.run.lanChartId;
  LanLineReader reader;
  std::vector<NetworkEvent> read;
  ASSERT_TRUE(ReadUntil(link, reader, read, NetworkEventType::PeerOptions));

  link.SendBytes(FormatLanChart(ThePeersPick()));
  ASSERT_TRUE(ReadUntil(link, reader, read, NetworkEventType::PeerRefusedChart)) << host.statusText;
  const auto refusal = std::find_if(read.begin(), read.end(), [](const NetworkEvent& e) {
    return e.type == NetworkEventType::PeerRefusedChart;
  });
  EXPECT_EQ(refusal->chartId, ChartFingerprint(ThePeersPick()));
  EXPECT_EQ(refusal->message, "it is in a round of its own pick");
  EXPECT_EQ(host.scene, AppScene::Playing);
  EXPECT_EQ(host.run.lanChartId, hostPick);
  host.lan.Stop();
}

// A joining side of an earlier version that picked at the same moment sends its own chart whole,
// and its answer to the host's pick comes only behind it. While that chart still comes, however
// slowly (here a note line every half second for 15 s), the host's wait for the answer does not run
// out: the answer then starts the round. A chart that stops coming (the peer still keeping the link
// alive) no longer holds the wait: it ends 10 s after the chart's last line, as for no answer.
TEST(LanScriptedPeer, AnAnswerHeldBehindThePeersOwnChartIsWaitedFor) {
  test::Watchdog watchdog(120s);
  struct Row {
    const char* name;
    std::chrono::milliseconds chartComesFor;
    bool answers;
  };
  const std::vector<Row> rows = {
      {"the peer's chart comes for 15 s, then its answer", 15s, true},
      {"the peer's chart stops coming after 2 s", 2s, false},
  };
  ImportedChart pick = ThePeersPick();
  for (int i = 8; i < 40; ++i) {
    Note note = pick.notes.back();
    note.id = i + 1;
    note.beat += 1.0;
    note.time += 0.5;
    pick.notes.push_back(note);
  }
  const std::string peersPick = FormatLanChart(pick);
  std::vector<std::string> lines;
  for (size_t start = 0; start < peersPick.size();) {
    const size_t end = peersPick.find('\n', start) + 1;
    lines.push_back(peersPick.substr(start, end - start));
    start = end;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedLink link(true);
    ShellState& host = link.shell;
    ASSERT_NO_FATAL_FAILURE(link.Connect());
    ASSERT_NO_FATAL_FAILURE(link.PickDuelTuneToAPeerThatAnswers());
    const std::string chartId = host.run.lanChartId;
    LanLineReader reader;
    std::vector<NetworkEvent> read;
    ASSERT_TRUE(ReadUntil(link, reader, read, NetworkEventType::PeerOptions));

    // The head of the peer's chart at once, then a note line every half second while it comes; the
    // peer keeps the link alive once it stops.
    const Clock::time_point arrived = Clock::now();
    size_t sent = 0;
    while (sent < lines.size() && !lines[sent].starts_with("NOTE")) link.SendBytes(lines[sent++]);
    Clock::time_point lastLine = Clock::now();
    Clock::time_point aliveAt = Clock::now();
    AtFramePace(
        [&] {
          const Clock::time_point now = Clock::now();
          if (now - arrived < row.chartComesFor) {
            if (now - lastLine >= 500ms && sent + 2 < lines.size()) {
              link.SendBytes(lines[sent++]);
              lastLine = now;
            }
          } else if (now - aliveAt > 500ms) {
            link.Send(kLanAliveLine);
            aliveAt = now;
          }
          link.DropWhatCame();
          ApplyLanEvents(host);
          if (host.scene == AppScene::Playing) StepPlayingScene(host, Frame().input);
          return host.scene == AppScene::Playing && now - arrived < row.chartComesFor;
        },
        30s);
    if (row.answers) {
      ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
      EXPECT_TRUE(LanChartOnItsWay(host.run));
      // The rest of the chart with the peer's options for it, as a game sends its pick, and behind
      // them the answer.
      for (; sent < lines.size(); ++sent) link.SendBytes(lines[sent]);
      link.Send(FormatLanOptions({}, ChartFingerprint(pick), 2.0));
      link.Send(FormatLanOptions({}, chartId, 2.0));
      ASSERT_TRUE(PumpUntil(host, [&] { return host.run.peerJoined; })) << host.statusText;
      EXPECT_EQ(host.scene, AppScene::Playing);
      EXPECT_FALSE(LanChartOnItsWay(host.run));
      EXPECT_EQ(host.run.lanChartId, chartId);
    } else {
      ASSERT_TRUE(KeepAliveWhileTheShellPlays(link)) << host.statusText;
      const double waited = std::chrono::duration<double>(Clock::now() - lastLine).count();
      EXPECT_EQ(host.scene, AppScene::SongSelect);
      EXPECT_TRUE(host.statusText.starts_with(kLanNoAnswerText)) << host.statusText;
      EXPECT_GE(waited, kLanChartAnswerSeconds - 0.5);
      EXPECT_LT(waited, kLanChartAnswerSeconds + 5.0);
    }
    host.lan.Stop();
  }
}

// Every wait on a connected peer ends, in every scene. A peer that has sent ALIVE (a game that keeps
// the link alive wherever its player is) and then sends nothing for 10 s is cut off in Song Select,
// half-way through a chart (50,000 notes and no end: dropped, nothing of it stored) and on Results
// after a round, in both roles, and finds the link closed. A peer of a game before ALIVE (OPTIONS
// and CLOCK only) whose player presses nothing plays its round to Results, and is then left
// connected however long it says nothing.
TEST(LanQuietPeer, AnEndedSilenceEndsTheLinkInEveryScene) {
  test::Watchdog watchdog(180s);
  enum class Scene { SongSelect, HalfAChart, Results, ResultsBeforeAlive };
  struct Row {
    std::string name;
    Scene scene;
    bool shellHosts;
    std::unique_ptr<ScriptedLink> link;
    std::vector<SongRecord> library;
    Clock::time_point quietFrom;
    double tookSeconds = -1.0;  // until the link ended
  };
  std::vector<Row> rows;
  for (const bool shellHosts : {true, false}) {
    for (const auto& [name, scene] : {std::pair{"Song Select", Scene::SongSelect},
                                      std::pair{"a chart half received", Scene::HalfAChart},
                                      std::pair{"Results", Scene::Results},
                                      std::pair{"Results, a game before the keep-alive", Scene::ResultsBeforeAlive}}) {
      rows.push_back({fmt::format("{}, {}", name, RoleName(shellHosts)), scene, shellHosts,
                      std::make_unique<ScriptedLink>(shellHosts), {}, {}});
    }
  }
  std::string halfChart = "CHART_BEGIN\nMETA\ttitle\tHalf Sent\n";
  for (int i = 1; i <= 50000; ++i) halfChart += fmt::format("NOTE\t{}\t{}\t1\t{}\t{}\t0\t0\n", i, i % 4, i, 2.0 + i * 0.1);
  // While the later rows are set up, the shells set up before run their frames and their scripts
  // still talk (a peer before the keep-alive has nothing to say on Results).
  size_t ready = 0;
  const auto keepUp = [&] {
    for (size_t i = 0; i < ready; ++i) {
      Row& row = rows[i];
      if (row.scene != Scene::ResultsBeforeAlive) row.link->Send(kLanAliveLine);
      row.link->DropWhatCame();
      ApplyLanEvents(row.link->shell);
    }
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedLink& link = *row.link;
    ASSERT_NO_FATAL_FAILURE(link.Connect());
    row.library = link.shell.songDatabase.songs;
    switch (row.scene) {
      case Scene::SongSelect: link.Send(kLanAliveLine); break;
      case Scene::HalfAChart:
        link.SendBytes(std::string(kLanAliveLine) + "\n" + halfChart);
        ASSERT_TRUE(test::WaitUntil([&] {
          keepUp();
          ApplyLanEvents(link.shell);
          return link.shell.lan.lastHeard() > Clock::now() - 200ms;
        }));
        break;
      case Scene::Results:
      case Scene::ResultsBeforeAlive: {
        ASSERT_NO_FATAL_FAILURE(link.StartDuelRound(row.scene == Scene::Results));
        for (int frame = 0; frame < 3000 && link.shell.scene == AppScene::Playing; ++frame) {
          ASSERT_NO_FATAL_FAILURE(link.StepRound());
          keepUp();
        }
        ASSERT_EQ(link.shell.scene, AppScene::Results) << link.shell.statusText;
        link.Send(FormatLanClock(test::kDuelChartEnd + 1.0));  // the peer's round ended too
        break;
      }
    }
    ++ready;
    keepUp();
  }
  // From here the scripts say nothing.
  keepUp();
  for (Row& row : rows) row.quietFrom = Clock::now();
  // Frames at their pace, the scripts silent, until every link that should end has ended.
  AtFramePace(
      [&] {
        bool more = false;
        for (Row& row : rows) {
          ShellState& shell = row.link->shell;
          const bool wasConnected = shell.lan.connected();
          ApplyLanEvents(shell);
          if (wasConnected && !shell.lan.connected()) {
            row.tookSeconds = std::chrono::duration<double>(Clock::now() - row.quietFrom).count();
          }
          const bool waitsLonger = row.scene == Scene::ResultsBeforeAlive && Clock::now() - row.quietFrom < 11s;
          more = more || shell.lan.connected() != (row.scene == Scene::ResultsBeforeAlive) || waitsLonger;
        }
        return more;
      },
      14s);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShellState& shell = row.link->shell;
    if (row.scene == Scene::ResultsBeforeAlive) {
      EXPECT_TRUE(shell.lan.connected()) << shell.statusText;
      EXPECT_EQ(shell.scene, AppScene::Results);
      EXPECT_FALSE(row.link->SeesTheLinkClosed());
      continue;
    }
    EXPECT_FALSE(shell.lan.connected());
    EXPECT_GE(row.tookSeconds, kLanSilenceSeconds - 0.5);
    EXPECT_LE(row.tookSeconds, 11.5);
    EXPECT_TRUE(row.link->SeesTheLinkClosed());
    switch (row.scene) {
      case Scene::SongSelect:
        EXPECT_EQ(shell.statusText, kLanSilentText);
        EXPECT_EQ(shell.scene, AppScene::SongSelect);
        break;
      case Scene::HalfAChart:
        EXPECT_EQ(shell.statusText, std::string(kLanSilentText) + kLanChartDroppedNote);
        EXPECT_EQ(shell.scene, AppScene::SongSelect);
        EXPECT_EQ(shell.songDatabase.songs, row.library);
        EXPECT_FALSE(fs::exists(shell.dataDir / "network_maps")) << "nothing of the chart stored";
        break;
      case Scene::Results:
        EXPECT_EQ(shell.statusText, kSilentEnd);
        EXPECT_EQ(shell.scene, AppScene::Multiplayer);
        break;
      case Scene::ResultsBeforeAlive: break;
    }
  }
}

// A game whose own frames stood still for 15 s (a suspended process, a sleeping laptop) does not
// blame the other player when it runs again: with nothing reaching it meanwhile, it says it was not
// running (also when its first frame then is 15 s long, which moves its own clock 15 s on); with
// the other player's close reaching it as it resumes, it says that or the plain disconnect. Both
// roles, in a round against a peer that keeps the link alive.
TEST(LanStoppedGame, AGameThatDidNotRunSaysSoInsteadOfBlamingTheOtherPlayer) {
  test::Watchdog watchdog(120s);
  enum class Meanwhile { Nothing, NothingAndALongFrame, ThePeersClose };
  const std::string notRunning = std::string(kLanNotRunningText) + " Match stopped.";
  struct Row {
    std::string name;
    Meanwhile meanwhile;
    std::unique_ptr<ScriptedLink> link;
  };
  std::vector<Row> rows;
  for (const bool shellHosts : {true, false}) {
    for (const auto& [name, meanwhile] : {std::pair{"nothing reaches it", Meanwhile::Nothing},
                                          std::pair{"nothing reaches it, its first frame 15 s long",
                                                    Meanwhile::NothingAndALongFrame},
                                          std::pair{"the other player's close reaches it as it resumes",
                                                    Meanwhile::ThePeersClose}}) {
      rows.push_back({fmt::format("{}, {}", name, RoleName(shellHosts)), meanwhile,
                      std::make_unique<ScriptedLink>(shellHosts)});
    }
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(row.link->Connect());
    ASSERT_NO_FATAL_FAILURE(row.link->StartDuelRound(true));
    for (int frame = 0; frame < 40; ++frame) ASSERT_NO_FATAL_FAILURE(row.link->StepRound());
    ASSERT_EQ(row.link->shell.scene, AppScene::Playing);
  }
  // Neither the shells nor the scripts do anything for 15 s.
  std::this_thread::sleep_for(15s);
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShellState& shell = row.link->shell;
    Frame frame;
    if (row.meanwhile == Meanwhile::NothingAndALongFrame) frame.input.frameDelta = 15.0f;
    if (row.meanwhile == Meanwhile::ThePeersClose) row.link->peer = test::RawSocket();
    ApplyLanEvents(shell);
    if (shell.scene == AppScene::Playing) StepPlayingScene(shell, frame.input);
    ASSERT_TRUE(PumpUntil(shell, [&] { return shell.scene != AppScene::Playing; })) << shell.statusText;
    EXPECT_EQ(shell.scene, AppScene::Multiplayer);
    if (row.meanwhile == Meanwhile::ThePeersClose) {
      EXPECT_TRUE(shell.statusText == notRunning || shell.statusText == "Disconnected. Match stopped.")
          << shell.statusText;
    } else {
      EXPECT_EQ(shell.statusText, notRunning);
      EXPECT_TRUE(row.link->SeesTheLinkClosed());
    }
  }
}

}  // namespace
}  // namespace clankrow
