// An online match in play without a network: which events of a play poll act on the match, the
// intro-skip handshake from both sides, and what the finish and upload answers show.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "online/OnlineMatchPlay.h"
#include "records/AppSettings.h"
#include "ui/AudioManager.h"

namespace clankrow {
namespace {

// Timeline (match clock, seconds):  0 ........ 8.8 (skip target) . 10.0 first note, then one
// note every 0.5 s over the four lanes up to 17.5.
constexpr double kFirstNote = 10.0;
constexpr double kSkipTarget = kFirstNote - 1.2;

ImportedChart IntroChart() {
  ImportedChart chart;
  chart.title = "Intro";
  for (int i = 0; i < 16; ++i) {
    Note note;
    note.lane = ClampDirection(i % 4);
    note.beat = i;
    note.time = kFirstNote + 0.5 * i;
    chart.notes.push_back(note);
  }
  FinishChartNotes(chart);
  return chart;
}

OnlineMatchEvent Event(int64_t id, int32_t player, std::string action, double songTime = 0.0,
                       Direction lane = Direction::Left, NoteKind kind = NoteKind::Attack) {
  OnlineMatchEvent event;
  event.id = id;
  event.player = player;
  event.action = std::move(action);
  event.songTime = songTime;
  event.direction = lane;
  event.kind = kind;
  return event;
}

class OnlineMatchPlay : public ::testing::Test {
protected:
  void SetUp() override {
    simulation.SetOpponentMode(OpponentMode::LocalMultiplayer);
    simulation.SetImportedChart(IntroChart());
    match.matchId = "m1";
    match.slot = 1;
  }
  // An input event that hits the first note of `lane` on the other board dead on time.
  OnlineMatchEvent Hit(int64_t id, int32_t player, int lane) {
    const double time = kFirstNote + 0.5 * lane;
    const auto direction = ClampDirection(lane);
    const PlayerSlot board = player == 2 ? PlayerSlot::P2 : PlayerSlot::P1;
    return Event(id, player, "input", time, direction,
                 simulation.expectedBattleKind(board, direction, time).value_or(NoteKind::Attack));
  }
  SkipTargets Targets() { return {simulation, audio, settings, status, metronome}; }

  GameSimulation simulation;
  AudioManager audio;
  AppSettings settings;
  OnlineMatchState match;
  std::string status;
  int32_t metronome = 12;
};

TEST_F(OnlineMatchPlay, OnlyTheOtherPlayersNewInputsAndBurstsAct) {
  const int64_t big = (int64_t{1} << 32) + 3;
  OnlineMatchSnapshot snapshot;
  snapshot.events = {
      Hit(4, 2, 0),         // not above since: fetched before
      Hit(5, 2, 1),         // acts
      Hit(5, 2, 1),         // the same id again: once
      Hit(6, 1, 2),         // own number: never on the local board
      Hit(7, 0, 2),         // the backend's player 0: never
      Event(8, 2, "ready"), Event(9, 2, "start"), Event(10, 2, "skip_request", 3.0),
      Hit(big, 2, 3),       // 64-bit ids act like any other
      Event(big + 1, 2, "burst"),
  };
  simulation.p2.burst = 100;
  const int32_t acted = ApplyRemoteEvents(simulation, audio, match, snapshot, 4);
  EXPECT_EQ(acted, 3);
  EXPECT_EQ(simulation.p2.marvelousCount, 2);  // lanes 1 and 3
  EXPECT_EQ(simulation.p2.totalJudgements(), 2);
  EXPECT_EQ(simulation.p2.burst, 0);           // fired
  EXPECT_EQ(simulation.p1.totalJudgements(), 0);
  EXPECT_EQ(simulation.p1.emptyCount, 0);
  EXPECT_FALSE(match.otherSkipPending);  // skip events are not this function's

  // Slot 2: the other player is number 1 and drives P1; player 2's events are its own.
  GameSimulation second;
  second.SetOpponentMode(OpponentMode::LocalMultiplayer);
  second.SetImportedChart(IntroChart());
  match.slot = 2;
  snapshot.events = {Hit(20, 2, 0), Hit(21, 1, 1), Hit(22, 0, 2)};
  EXPECT_EQ(ApplyRemoteEvents(second, audio, match, snapshot, 0), 1);
  EXPECT_EQ(second.p1.totalJudgements(), 1);
  EXPECT_EQ(second.p2.totalJudgements(), 0);
}

TEST_F(OnlineMatchPlay, SkipHandshakeAsTheAskedPlayer) {
  settings.SetKey(InputAction::SkipIntro, KEY_TAB);
  OnlineMatchSnapshot asked;
  asked.events = {Event(10, 2, "skip_request", kSkipTarget)};
  ApplySkipEvents(match, Targets(), asked);
  EXPECT_TRUE(match.otherSkipPending);
  EXPECT_FALSE(match.ownSkipRequested);
  EXPECT_DOUBLE_EQ(match.pendingSkipTime, kSkipTarget);
  EXPECT_EQ(status, "Other player wants to skip the intro. Press Tab to accept.");

  // The same event in a later answer (the skip answer repeats every event) acts no more.
  status.clear();
  match.otherSkipPending = false;
  ApplySkipEvents(match, Targets(), asked);
  EXPECT_FALSE(match.otherSkipPending);
  EXPECT_EQ(status, "");
  match.otherSkipPending = true;

  simulation.Update(1.0);
  OnlineMatchSnapshot accepted;
  accepted.events = {Event(10, 2, "skip_request", kSkipTarget), Event(11, 1, "skip_accept", kSkipTarget)};
  ApplySkipEvents(match, Targets(), accepted);
  EXPECT_DOUBLE_EQ(simulation.songTime, kSkipTarget);
  EXPECT_FALSE(match.otherSkipPending);
  EXPECT_FALSE(match.ownSkipRequested);
  EXPECT_EQ(match.pendingSkipTime, 0.0);
  EXPECT_EQ(status, "Both players skipped intro.");
  EXPECT_EQ(metronome, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(match.skipEventsApplied, (std::vector<int64_t>{10, 11}));
}

// Skip events act once each, in whatever order the answers bring them. Slot 1 (own number 1):
//   skip answer:      ids 46 (own request) then 45 (the other's request): both act
//   play poll (> 40): ids 45, 46 again and 47 (the other's accept): only 47 acts
//   play poll (> 47): nothing new; the ids up to 47 count as covered
//   skip answer:      every event again: nothing acts
TEST_F(OnlineMatchPlay, SkipEventsActOnceInAnyOrder) {
  OnlineMatchSnapshot skipAnswer;
  skipAnswer.events = {Event(46, 1, "skip_request", kSkipTarget), Event(45, 2, "skip_request", 6.0)};
  ApplySkipEvents(match, Targets(), skipAnswer);
  EXPECT_TRUE(match.ownSkipRequested);
  EXPECT_TRUE(match.otherSkipPending);
  EXPECT_DOUBLE_EQ(match.pendingSkipTime, 6.0);

  // The own request alone first, the other's in the next answer: it acts although its id is lower.
  match = OnlineMatchState{};
  match.matchId = "m1";
  match.slot = 1;
  skipAnswer.events = {Event(46, 1, "skip_request", kSkipTarget)};
  ApplySkipEvents(match, Targets(), skipAnswer);
  EXPECT_TRUE(match.ownSkipRequested);
  EXPECT_FALSE(match.otherSkipPending);
  OnlineMatchSnapshot poll;
  poll.events = {Event(45, 2, "skip_request", 6.0), Event(46, 1, "skip_request", kSkipTarget)};
  ApplySkipEvents(match, Targets(), poll, 40);
  EXPECT_TRUE(match.otherSkipPending);
  EXPECT_DOUBLE_EQ(match.pendingSkipTime, 6.0);

  // Repeats act no more: a cleared flag stays cleared.
  match.ownSkipRequested = false;
  match.otherSkipPending = false;
  status.clear();
  poll.events.push_back(Event(47, 2, "skip_accept", 6.0));
  ApplySkipEvents(match, Targets(), poll, 40);
  EXPECT_FALSE(match.ownSkipRequested);
  EXPECT_FALSE(match.otherSkipPending);
  EXPECT_DOUBLE_EQ(simulation.songTime, 6.0);  // the accept skipped once
  EXPECT_EQ(status, "Both players skipped intro.");
  EXPECT_EQ(match.skipEventsApplied, (std::vector<int64_t>{45, 46, 47}));

  // The next poll asks after 47: those ids are covered and no longer kept one by one.
  status.clear();
  ApplySkipEvents(match, Targets(), OnlineMatchSnapshot{}, 47);
  EXPECT_EQ(match.skipEventsCovered, 47);
  EXPECT_TRUE(match.skipEventsApplied.empty());
  skipAnswer.events = {Event(45, 2, "skip_request", 6.0), Event(46, 1, "skip_request"), Event(47, 2, "skip_accept")};
  ApplySkipEvents(match, Targets(), skipAnswer);
  EXPECT_FALSE(match.ownSkipRequested || match.otherSkipPending);
  EXPECT_EQ(status, "");
}

// A backend that sends skip events by the hundred: the ids kept one by one stay bounded, and each
// id still acts at most once.
TEST_F(OnlineMatchPlay, AppliedSkipIdsStayBounded) {
  OnlineMatchSnapshot flood;
  for (int64_t id = 1000; id > 800; --id) flood.events.push_back(Event(id, 1, "skip_request"));
  ApplySkipEvents(match, Targets(), flood);
  EXPECT_EQ(match.skipEventsApplied.size(), kMaxAppliedSkipEvents);
  EXPECT_TRUE(match.ownSkipRequested);
  match.ownSkipRequested = false;
  ApplySkipEvents(match, Targets(), flood);
  EXPECT_FALSE(match.ownSkipRequested);
}

TEST_F(OnlineMatchPlay, WhereAnAcceptLands) {
  struct Row {
    const char* name;
    double before;      // song time when the accept arrives
    double eventTime;   // the accept's song time
    double expected;    // song time after it
    const char* status;
  };
  const Row rows[] = {
      {"event ahead, before the target: its time", 2.0, 5.0, 5.0, "Both players skipped intro."},
      {"event behind: the target", 6.0, 4.0, kSkipTarget, "Both players skipped intro."},
      {"event beyond the target: the target", 2.0, 9.5, kSkipTarget, "Both players skipped intro."},
      {"no intro left: flags only", 9.5, 5.0, 9.5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    simulation.Update(row.before);
    match = OnlineMatchState{};
    match.matchId = "m1";
    match.slot = 2;
    match.ownSkipRequested = true;
    match.pendingSkipTime = 1.0;
    status.clear();
    OnlineMatchSnapshot snapshot;
    snapshot.events = {Event(30, 1, "skip_accept", row.eventTime)};
    ApplySkipEvents(match, Targets(), snapshot);
    EXPECT_DOUBLE_EQ(simulation.songTime, row.expected);
    EXPECT_EQ(status, row.status);
    EXPECT_FALSE(match.ownSkipRequested);
    EXPECT_EQ(match.pendingSkipTime, 0.0);
  }
}

TEST_F(OnlineMatchPlay, SkipEventsThatChangeLittleOrNothing) {
  OnlineMatchSnapshot snapshot;
  snapshot.events = {
      Event(3, 2, "skip_request", 5.0),  // at or below since: a play poll fetched it before
      Event(4, 1, "skip_request", 5.0),  // own request: only the own flag
      Event(5, 0, "skip_request", 5.0),  // player 0: nothing
      Event(6, 0, "skip_accept", 5.0),   // player 0: nothing
  };
  ApplySkipEvents(match, Targets(), snapshot, 3);
  EXPECT_TRUE(match.ownSkipRequested);
  EXPECT_FALSE(match.otherSkipPending);
  EXPECT_EQ(simulation.songTime, 0.0);
  EXPECT_EQ(status, "");
}

TEST(OnlineMatchIntro, CanSkipAndTarget) {
  GameSimulation simulation;
  EXPECT_FALSE(CanSkipIntro(simulation));  // no chart
  simulation.SetOpponentMode(OpponentMode::LocalMultiplayer);
  simulation.SetImportedChart(IntroChart());
  EXPECT_TRUE(CanSkipIntro(simulation));
  EXPECT_DOUBLE_EQ(IntroSkipTarget(simulation), kSkipTarget);
  simulation.Update(kFirstNote - 0.75);
  EXPECT_FALSE(CanSkipIntro(simulation));  // not more than 0.75 s ahead
  ImportedChart early = IntroChart();
  for (Note& note : early.notes) note.time -= 8.5;  // first note at 1.5 s
  FinishChartNotes(early);
  simulation.SetImportedChart(early);
  EXPECT_FALSE(CanSkipIntro(simulation));
  EXPECT_DOUBLE_EQ(IntroSkipTarget(simulation), 0.3);
}

TEST(OnlineMatchResults, FinishAndUploadTexts) {
  struct Row {
    const char* name;
    void (*apply)(std::string&, OnlineAccount&, bool, const OnlineResult&);
    bool replay;
    bool ok;
    const char* expected;
  };
  const Row rows[] = {
      {"score with replay", ApplyScoreUpload, true, true, "Play/replay saved online."},
      {"score", ApplyScoreUpload, false, true, "Play saved online."},
      {"score with replay failed", ApplyScoreUpload, true, false, "Score/replay saved. Online: Busy"},
      {"score failed", ApplyScoreUpload, false, false, "Score saved. Online: Busy"},
      {"play with replay", ApplyPlayUpload, true, true, "Match replay saved online."},
      {"play", ApplyPlayUpload, false, true, "Match play saved online."},
      {"play with replay failed", ApplyPlayUpload, true, false, "Match replay saved. Online: Busy"},
      {"play failed", ApplyPlayUpload, false, false, "Match result saved. Online: Busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OnlineAccount account;
    OnlineResult result;
    result.ok = row.ok;
    result.message = "Busy";
    result.xp = 40;
    std::string status;
    row.apply(status, account, row.replay, result);
    EXPECT_EQ(status, row.expected);
    EXPECT_EQ(account.xp, row.ok ? 40 : 0);
  }
  OnlineAccount account;
  std::string status;
  OnlineResult finish;
  finish.ok = true;
  finish.message = "Match recorded.";
  finish.elo = 1016;
  ApplyMatchFinish(status, account, finish);
  EXPECT_EQ(status, "Match recorded. Elo 1016.");
  finish.ok = false;
  finish.message = "No such match.";
  ApplyMatchFinish(status, account, finish);
  EXPECT_EQ(status, "Online finish failed: No such match.");
  EXPECT_EQ(account.elo, 1016);
}

}  // namespace
}  // namespace clankrow
