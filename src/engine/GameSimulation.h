// The match: both boards, the procedural note sources, the optional chart, rounds and sets, the
// bot and autoplay, attacks, defense and burst, messages and hit popups. The application shell owns
// the one instance, drives it with Update/HitAtTime/UpdateHeldNotes and reads its public data.
// Main thread only; it has no clock of its own and does no input, drawing or file work in play.
//
// Sections of GameSimulation.cpp: Construction and options, Rounds and win rules, Attacks defense
// and burst, Bot and autoplay, Messages and popups, Display values, Update and key presses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/BattleBoard.h"
#include "engine/ChartGenerator.h"
#include "engine/MatchTypes.h"
#include "engine/RandomDraws.h"

namespace clankrow {

class AgreedRound;
class GameSimulation;

// How a network peer's presses reach the match.
enum class PeerLink : uint8_t {
  Stream,  // a LAN link: in the order the peer made them
  Relay,   // the online backend: each as a request of its own, so one may overtake another, and
           // twice when a request that reached the backend is sent again
};

// Owns at most one AgreedRound (engine/AgreedRound.h); a copy copies the round, so a match stays a
// value.
class AgreedRoundHolder {
 public:
  AgreedRoundHolder();
  ~AgreedRoundHolder();
  AgreedRoundHolder(const AgreedRoundHolder& other);
  AgreedRoundHolder& operator=(const AgreedRoundHolder& other);
  AgreedRoundHolder(AgreedRoundHolder&& other) noexcept;
  AgreedRoundHolder& operator=(AgreedRoundHolder&& other) noexcept;

  AgreedRound* get() const { return round_.get(); }
  void reset();
  void emplace(const GameSimulation& start, PlayerSlot peer, PeerLink link);

 private:
  std::unique_ptr<AgreedRound> round_;
};

class GameSimulation {
 public:
  static constexpr uint32_t kMatchSeed = 20260514;  // rng is reseeded with it at every round start
  static constexpr int32_t kP1GeneratorSeed = 1337;
  static constexpr int32_t kP2GeneratorSeed = 4242;
  static constexpr double kProceduralBpm = 126.0;
  static constexpr std::size_t kMaxFeedback = 24;
  // Seconds the board of a network peer that tells no clock waits behind the clock before it
  // misses a note (below): room for a frame or two of a slow machine on either side and the link
  // between them. While a LAN peer keeps pressing, its presses settle the misses sooner.
  static constexpr double kPeerMissDelay = 1.0;
  // Through a relay, whose lag can be seconds, the wait is measured against how far behind this
  // side's clock each of the peer's presses arrives (its song time against the clock when it came:
  // the link's lag plus how far the peer's clock runs behind this one's). Both sides count a press
  // alike only when it arrives within the wait, and one press can be late when all the others were
  // quick (a request sent again after a lost answer, a hiccup of the backend), so a quick relay
  // never shortens the wait below kRelayPressArrival of link lag: that many seconds plus the
  // clocks' offset, which the lowest lag measured since the last skip bounds from above (no press
  // arrives before it was made). It waits longer where the lags measured ask for it (twice the
  // longest and a quarter of a second: a lag that varies by half of itself from press to press
  // still leaves room), never more than kRelayPeerMissDelayMax; until kRelayLagSamples presses
  // have been measured, and one of them since the last skip, it waits that most (PeerMissDelay).
  static constexpr double kRelayPressArrival = 3.0;
  static constexpr double kRelayPeerMissDelayMax = 5.0;
  static constexpr int32_t kRelayLagSamples = 8;

  // ---- Fields (all public: the renderer, results, stores and shell read them) ----
  BattleBoard p1{"p1"};
  BattleBoard p2{"p2"};  // the second player's or the bot's board
  ChartGenerator p1Generator{kP1GeneratorSeed, kProceduralBpm};
  ChartGenerator p2Generator{kP2GeneratorSeed, kProceduralBpm};
  std::optional<ImportedChart> chart;  // empty: a procedural battle
  MatchRng rng{kMatchSeed};            // bot, autoplay, random junk lanes, burst clearing
  OpponentMode opponentMode = OpponentMode::BotBattle;
  double songTime = 0.0;    // match clock, seconds, 0 at every round start
  double scrollTime = 2.4;  // seconds of look-ahead, 2.4 / noteSpeed within 0.45..4.8
  float noteSpeed = 1.0f;   // 0.5..5
  double botSkill = 0.76;   // 0.1..1
  BotPersonality botPersonality = BotPersonality::Steady;
  bool autoplay = false;  // the first board plays itself
  bool noFail = false;    // health loss cannot end the round for noFailSlot
  PlayerSlot noFailSlot = PlayerSlot::P1;
  bool battleJunkEnabled = true;
  MatchState matchState = MatchState::Running;
  double roundTimeLimit = 120.0;  // seconds a battle round lasts at most
  int32_t roundsToWin = 2;
  int32_t roundNumber = 1;  // from 1
  int32_t p1RoundsWon = 0;
  int32_t p2RoundsWon = 0;
  bool setComplete = false;  // one side has reached roundsToWin
  MatchSummary summary;      // the last finished round
  // The board a network peer drives, when there is one (LAN and online play). Its presses reach this
  // match a link or a relay after the peer made them, on a clock that may run ahead, so this board
  // misses its notes only as far as the peer's reported clock, or PeerMissDelay seconds behind the
  // clock when it reports none, and each press of a LAN peer first settles the misses due before
  // the press's own time. It then sees misses and presses in the order the peer's own match saw
  // them, and both matches judge it alike. Cleared by SetOpponentMode.
  //
  // With a chart, a peer board also brings the agreed round (engine/AgreedRound.h): the round
  // then ends only when that one does, both sides at the same song time with the same judgements,
  // and this match takes over its boards and summary then. Until it ends, this match is what the
  // player sees and hears, a link lag ahead of what counts.
  std::optional<PlayerSlot> peerSlot;
  PeerLink peerLink = PeerLink::Stream;
  // What the peer told of its own round (a peer that tells nothing leaves all three unset, and its
  // board is judged on this side's chart with this side's options, as before it could tell):
  //   peerChart  the chart as the peer plays it, its song mods applied: the peer's board's notes
  //   peerNoFail the peer's own no fail, which protects the peer's board as this side's no fail
  //              protects its own (each player's no fail protects that player's board, on both sides)
  //   peerClock  how far the peer's match clock has gone, as it last reported: every press and burst
  //              of the peer before it has arrived. -infinity until its first report of the round.
  // Battle junk is on in such a match only when both players have it on (SetPeerOptions).
  std::optional<ImportedChart> peerChart;
  bool peerNoFail = false;
  std::optional<double> peerClock;
  std::string playerMessage = "Ready";
  std::string opponentMessage = "Ready";
  float messageAge = 0.0f;  // seconds since the player message changed, at most 10
  std::vector<HitFeedback> feedback;  // hit popups, oldest first, at most kMaxFeedback

  GameSimulation();

  // ---- Construction and options ----
  // The shell applies them before a song in this order: mode, note speed, autoplay, no-fail, no-fail
  // slot, battle junk, chart, bot skill, bot personality.
  void SetOpponentMode(OpponentMode mode);  // then a new match, without a peer board
  // Last, once the round is set up: the board the peer drives, how its presses come, and with a
  // chart the agreed round (set up again at every round start while the peer board stays).
  void SetPeerSlot(std::optional<PlayerSlot> slot, PeerLink link = PeerLink::Stream);
  // What the peer plays with, once it has told (see peerChart): its board is set up anew on
  // `peerChartAsPlayed` (none: this side's chart), its no fail protects it, battle junk stays on only
  // when the peer has it on too, and from now on the peer reports its clock. The agreed round starts
  // over from the round's start with everything both sides pressed so far. Before the peer has
  // pressed anything, so nothing the peer did is lost; the live picture of its board starts over.
  // Options that come after the round has ended leave its boards as they ended it (for the rounds
  // to come they hold).
  void SetPeerOptions(std::optional<ImportedChart> peerChartAsPlayed, bool noFailOfPeer, bool battleJunkOfPeer);
  // The peer's match clock as it reported it (a time not finite is ignored); plays the agreed round
  // on as far as both sides are known.
  void SetPeerClock(double clock);
  // A peer that may report its clock but has not yet: nothing of its board counts until it does
  // (peerClock -infinity), as if it had reported the round's start. ForgetPeerClock gives that up
  // (a peer that never reports: one of an earlier version, or a relay that does not pass reports
  // on) and judges its board as that of a peer that tells no clock.
  void ExpectPeerClock();
  void ForgetPeerClock();
  // A relayed peer's clock report: every press and burst the peer made before `clock` is here once
  // `pressesBefore` of its presses and `burstsBefore` of its bursts before that time have come
  // (they travel apart from the report and may come after it); from then on it counts as
  // SetPeerClock(clock). A report whose counts are not met waits for them.
  void ReportPeerClock(double clock, int32_t pressesBefore, int32_t burstsBefore);
  // Reports that wait at most, the latest kept: a waiting report tells only as much as a later one
  // met, and a peer whose reports are never met is cut off by how far its clock falls behind
  // (PeerLag), not by how many it sends. A peer keeps a few waiting, a relay lag's worth.
  static constexpr size_t kMaxWaitingPeerClocks = 1024;
  void SetNoteSpeed(float speed);
  void SetAutoplay(bool on);
  void SetNoFail(bool on);
  void SetNoFailSlot(PlayerSlot slot);
  void SetBattleJunkEnabled(bool on);  // applied to both boards at once
  void SetImportedChart(ImportedChart newChart);  // then a new match
  void ClearImportedChart();                      // then a new match
  // First playable chart of a StepMania file. Failure keeps the previous chart and shows
  // "Import failed" with the error text (or "Unsupported chart") on the message lines.
  bool LoadImportedChart(const std::filesystem::path& path, std::string* error = nullptr);
  void SetBotSkill(double skill);
  void SetBotPersonality(BotPersonality personality);
  // Junk is on for both boards exactly when battleJunkEnabled is on outside Singleplayer.
  void ApplyBattleJunkMode();

  // ---- Rounds and win rules ----
  void Reset();              // a new match
  void StartNextSetRound();  // next round of the set; a new match in solo play or after the set
  void ResetRoundState(bool newMatch);
  // Decides whether the round ends now; only while Running, and never while an agreed round
  // decides it.
  void ResolveWinState();
  void FinishRound(MatchState state, RoundEndReason reason);
  // health x 25 + score + maxCombo x 12 - 55 x (landed + queued junk), wrapping like 32-bit ints.
  static int32_t BattleTiebreakScore(const BattleBoard& board);
  // The chart's notes unjudged, as dance notes in solo play; in the battle modes every fifth distinct
  // beat carries defense notes and the others attack notes.
  std::vector<Note> NotesForCurrentMode() const;
  // The same for the board of `slot`: the peer's board takes the peer's chart when it told one.
  std::vector<Note> NotesForBoard(PlayerSlot slot) const;
  // Kind of the nearest battle note of that lane on the slot's board; the shell picks press kinds by it.
  std::optional<NoteKind> expectedBattleKind(PlayerSlot slot, Direction lane, double time) const;
  // Moves the running clock forward to max(0, time); never back. A time not finite is refused. With
  // a peer board the skip is one both sides make (the intro skip the players agreed on): the span
  // skipped is not counted as the peer falling behind (PeerLag), nor as the lag of its presses.
  void SkipTo(double time);

  // ---- Attacks, defense and burst ----
  // Sends the attack pattern of a judged attack event to the opponent; event.power becomes the
  // units queued (0 while battle junk is off).
  void ApplyAttack(BattleBoard& attacker, BattleBoard& opponent, BoardEvent& event);
  // Units queued on the opponent for event.power units of attack; label is the rating name or
  // "Hold stack".
  int32_t QueueAttackPattern(BattleBoard& attacker, BattleBoard& opponent, const BoardEvent& event,
                             std::string label);
  // Counter junk of a judged defense hit that cleared pressure; returns the units queued. When a
  // counter is due, event.power becomes that number (0 while battle junk is off); otherwise the
  // event stays as it was.
  int32_t ApplyDefenseCounter(BattleBoard& defender, BattleBoard& opponent, BoardEvent& event);
  // Fires a full (100) meter: clears up to 3 own landed units and sweeps 5 units over the opponent.
  // The agreed round takes a local burst that fired and every burst of the peer: at `at` when given
  // (the song time both sides know it by: a relayed round's local burst as the relay carries its
  // time, a peer's burst whose time the peer reported), else the local one at the clock and the
  // peer's at the latest time known of the peer. A relayed peer's burst at a time it already
  // burst at came twice and changes nothing.
  bool ActivateBurst(PlayerSlot slot, std::optional<double> at = std::nullopt);
  bool ActivateBurst();  // the first player's burst
  int32_t QueueBurstPattern(BattleBoard& target);  // units queued

  // ---- Bot and autoplay ----
  std::optional<NoteKind> BotBattleChoice(const BattleBoard& board, NoteKind kind) const;
  std::optional<NoteKind> AutoplayBattleChoice(const BattleBoard& board) const;
  // botSkill adjusted for the chosen kind by personality, within 0.1..1; Chaotic draws one uniform.
  double BotSkillFor(NoteKind kind);
  // Whether the bot fires its full meter now; Chaotic may draw one uniform.
  bool BotShouldBurst();
  void UpdateBot();               // the second board alone
  void UpdateAutoplay();          // the first board alone
  void UpdateAutomatedBattle();   // autoplay and bot side by side, note by note

  // ---- Messages and popups ----
  void SetPlayerMessage(const BoardEvent& event);
  void SetOpponentMessage(const BoardEvent& event);  // never touches messageAge
  void AddFeedback(PlayerSlot slot, const BoardEvent& event);
  // Ages message and popups (in float) and drops expired popups; a dt below 0 or not finite counts as 0.
  void UpdateMessages(double dt);

  // ---- Display values (0 without a chart unless said otherwise) ----
  // "{title} [{difficulty or Chart} {meter} | {minBpm:.0f}-{maxBpm:.0f} BPM]", or "Procedural battle".
  std::string chartLabel() const;
  const std::filesystem::path& musicPath() const;  // an empty path without a chart
  double audioLeadIn() const;
  double chartStartTime() const;  // firstNoteTime
  double chartEndTime() const;    // lastNoteTime + 2 (of the later of this side's and the peer's chart)
  double songProgress() const;    // 0..1 from the first note to the chart end
  double roundTimeRemaining() const;  // never below 0
  double songBeat() const;        // beat under songTime; songTime x 126 / 60 without chart notes
  double chartMaxBpm() const;     // maxBpm when above 0, else 126
  // How far the agreed round is held back by a peer that reports its clock: seconds of this side's
  // clock beyond the peer's latest (none reported yet, or one before the round, counts as the
  // round's start; so does one before an intro skip both sides made, from where it landed). 0
  // without such a peer and once the round has ended. A peer that keeps up stays
  // within a link lag and a clock line's interval of 0; one that falls behind, or stops sending,
  // grows with the clock, also past the time limit while the agreed round waits for it there.
  double PeerLag() const;
  // How far the agreed round (what counts) stands behind this side's clock: for a peer that reports
  // its clock as PeerLag, for one that tells none the wait PeerMissDelay. 0 without an agreed round
  // and once the round has ended. The intro skipped by both sides counts for neither (SkipTo).
  double AgreedLag() const;
  // The wait of a peer board that tells no clock (kPeerMissDelay; through a relay
  // kRelayPressArrival and the lags measured, within kRelayPeerMissDelayMax).
  double PeerMissDelay() const;

  // ---- Update and key presses ----
  // One frame: procedural notes, automatic play, misses, junk landing, pruning, messages, win check,
  // and the agreed round played on as far as the new clock allows. A dt that is negative or not
  // finite counts as 0. Once the round ends within the frame, the rest of the frame is skipped.
  void Update(double dt);
  // One key press of a side at a match time; a default event once the round has ended, and for a
  // press that BattleBoard::IsValidPress refuses (time not finite, lane or kind out of range) or
  // that a relayed peer already made (the same time, lane and kind: it came twice). A press on the
  // peer's board first misses the notes due before its time (a relayed peer's that reports its
  // clock: not). The agreed round takes every press; one of the peer's may let it end (this match
  // then ends with it).
  BoardEvent HitAtTime(PlayerSlot slot, Direction lane, NoteKind kind, double time);
  BoardEvent Hit(PlayerSlot slot, Direction lane, NoteKind kind);  // at songTime
  BoardEvent PlayerHit(Direction lane, NoteKind kind);
  BoardEvent PlayerTwoHit(Direction lane, NoteKind kind);
  // Held keys of one side now, each array indexed by Direction; completes or drops its holds.
  void UpdateHeldNotes(PlayerSlot slot, const std::array<bool, 4>& danceHeld,
                       const std::array<bool, 4>& attackHeld, const std::array<bool, 4>& defenseHeld);

 private:
  friend class AgreedRound;

  // The side's message line and a popup for one event.
  void ShowEvent(PlayerSlot slot, const BoardEvent& event);
  // The burst itself, without the agreed round.
  bool FireBurst(PlayerSlot slot);
  // A new agreed round for the round just set up, when a peer drives a board of a chart round.
  void StartAgreedRound();
  // The agreed round anew from the start of this round, with what the old one was given.
  void RestartAgreedRound();
  // Plays the agreed round on to the clock; once it has ended, this match ends with its boards.
  void AdvanceAgreedRound();
  // The time up to which a board has missed its notes: the clock, or for the peer's board its
  // reported clock or the clock less PeerMissDelay.
  double MissClock(PlayerSlot slot) const;
  bool IsBattleMode() const { return opponentMode != OpponentMode::Singleplayer; }
  BattleBoard& BoardFor(PlayerSlot slot) { return slot == PlayerSlot::P2 ? p2 : p1; }
  const BattleBoard& BoardFor(PlayerSlot slot) const { return slot == PlayerSlot::P2 ? p2 : p1; }
  BattleBoard& OpponentOf(PlayerSlot slot) { return slot == PlayerSlot::P2 ? p1 : p2; }
  MatchState TiebreakWinner() const;

  std::vector<Note> NotesForChart(const ImportedChart& source) const;

  AgreedRoundHolder agreedRound_;
  // A relayed peer's presses (time, lane, kind) and bursts (time) of this round: one the relay
  // brings again is the same, sent again after its answer was lost. Its clock reports wait in
  // relayedClocks_ until the presses and bursts they count have come.
  struct RelayedClock {
    double clock = 0.0;
    int32_t presses = 0;
    int32_t bursts = 0;
  };
  std::set<std::tuple<double, int32_t, int32_t>> relayedPeerPresses_;
  std::set<double> relayedPeerBursts_;
  std::vector<RelayedClock> relayedClocks_;
  // The longest lag of a relayed peer's press seen in this round and the lowest since the last
  // skip, of a press made after it (PeerMissDelay), and how far this round's clock was skipped to
  // (SkipTo).
  std::optional<double> relayedPressLag_;
  std::optional<double> relayedPressLagLow_;
  int32_t relayedPressLags_ = 0;  // presses measured
  double skippedTo_ = 0.0;
  // The latest waiting report whose presses and bursts have all come, as SetPeerClock.
  void TakeRelayedClocks();
  // The board the peer's no fail protects (peerNoFail): kept by the agreed round's own match, which
  // has no peer board.
  std::optional<PlayerSlot> peerNoFailSlot_;
  // Set on an agreed round's own match: health alone ends it at once; the chart's end and the time
  // limit are placed by the agreed round.
  bool healthEndsOnly_ = false;
};

}  // namespace clankrow
