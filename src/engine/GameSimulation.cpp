// GameSimulation: the match rules that put both boards, the note sources, the bot and the messages
// together. Sections are listed in GameSimulation.h.
#include "engine/GameSimulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "charts/StepmaniaImporter.h"
#include "engine/AgreedRound.h"

namespace clankrow {

namespace {

constexpr double kGeneratorStart = 2.0;     // seconds; first procedural note of every round
constexpr double kGeneratorLookAhead = 1.2; // seconds filled beyond the visible window
constexpr double kChartEndGrace = 2.0;      // seconds after the last note before a chart round ends
constexpr double kSameBeat = 0.0001;        // beats closer than this are one beat
constexpr int32_t kDefenseBeatEvery = 5;    // every fifth distinct beat carries defense notes
constexpr float kMaxMessageAge = 10.0f;     // seconds
constexpr float kBurstPopupLife = 0.85f;    // seconds
constexpr float kPopupLife = 0.65f;         // seconds
constexpr double kPatternDelay = 2.15;      // seconds from the hit to the landing of an attack
constexpr double kChainStackDelay = 2.2575;
constexpr double kSplitGap = 0.3;           // second unit of a split lands this much later
constexpr int32_t kChainStackCombo = 12;
constexpr double kCounterDelay = 1.892;
constexpr double kBurstSweepDelay = 1.65;
constexpr double kBurstSweepStep = 0.16;
constexpr int32_t kBurstSweepUnits = 5;
constexpr int32_t kBurstClearUnits = 3;
constexpr double kAutoplaySkill = 1.0;

// Names in message texts; values outside the enumerations read "Unknown".
const char* KindText(NoteKind kind) {
  switch (kind) {
    case NoteKind::Dance: return "Dance";
    case NoteKind::Attack: return "Attack";
    case NoteKind::Defense: return "Defense";
  }
  return "Unknown";
}

const char* LaneText(Direction lane) {
  switch (lane) {
    case Direction::Left: return "Left";
    case Direction::Down: return "Down";
    case Direction::Up: return "Up";
    case Direction::Right: return "Right";
  }
  return "Unknown";
}

bool IsJudgedHit(HitRating rating) { return rating >= HitRating::Bad && rating <= HitRating::Marvelous; }

bool IsTopRating(HitRating rating) { return rating == HitRating::Perfect || rating == HitRating::Marvelous; }

bool IsBattleKind(NoteKind kind) { return kind == NoteKind::Attack || kind == NoteKind::Defense; }

Direction MirroredLane(Direction lane) { return ClampDirection(3 - static_cast<int32_t>(lane)); }

}  // namespace

// ------------------------------------------------------------------------------------------------
// Construction and options
// ------------------------------------------------------------------------------------------------

GameSimulation::GameSimulation() { ResetRoundState(true); }

void GameSimulation::SetOpponentMode(OpponentMode mode) {
  opponentMode = mode;
  peerSlot.reset();
  peerLink = PeerLink::Stream;
  peerChart.reset();
  peerNoFail = false;
  peerNoFailSlot_.reset();
  peerClock.reset();
  ResetRoundState(true);
}

void GameSimulation::SetPeerSlot(std::optional<PlayerSlot> slot, PeerLink link) {
  peerSlot = slot;
  peerLink = link;
  StartAgreedRound();
}

void GameSimulation::SetPeerOptions(std::optional<ImportedChart> peerChartAsPlayed, bool noFailOfPeer,
                                    bool battleJunkOfPeer) {
  if (!peerSlot) return;
  peerChart = std::move(peerChartAsPlayed);
  peerNoFail = noFailOfPeer;
  peerNoFailSlot_ = peerSlot;
  if (!battleJunkOfPeer) SetBattleJunkEnabled(false);
  if (!peerClock) peerClock = -std::numeric_limits<double>::infinity();
  // A round already decided keeps the boards it ended with (its summary and Results read them): the
  // peer's board is set up on its chart from the next round on.
  if (matchState != MatchState::Running) return;
  BattleBoard& board = BoardFor(*peerSlot);
  board.Reset();
  if (chart && IsBattleMode()) board.SetNotes(NotesForBoard(*peerSlot));
  RestartAgreedRound();
}

void GameSimulation::SetPeerClock(double clock) {
  if (!peerSlot || !std::isfinite(clock)) return;
  const double before = peerClock.value_or(-std::numeric_limits<double>::infinity());
  // A clock that goes back is no news: the peer's presses before the later one are all here.
  peerClock = std::max(before, clock);
  if (AgreedRound* agreed = agreedRound_.get()) {
    agreed->SetPeerClock(clock);
    AdvanceAgreedRound();
  }
}

void GameSimulation::ExpectPeerClock() {
  if (!peerSlot || peerClock) return;
  peerClock = -std::numeric_limits<double>::infinity();
  if (AgreedRound* agreed = agreedRound_.get()) agreed->SetPeerClock(*peerClock);
}

void GameSimulation::ForgetPeerClock() {
  if (!peerClock) return;
  peerClock.reset();
  if (AgreedRound* agreed = agreedRound_.get()) {
    agreed->ForgetPeerClock();
    AdvanceAgreedRound();
  }
}

void GameSimulation::ReportPeerClock(double clock, int32_t pressesBefore, int32_t burstsBefore) {
  if (!peerSlot || !std::isfinite(clock)) return;
  relayedClocks_.push_back({clock, pressesBefore, burstsBefore});
  TakeRelayedClocks();
}

void GameSimulation::TakeRelayedClocks() {
  if (relayedClocks_.empty()) return;
  // Counting is monotone in the clock, so one sweep over the reports by clock and the presses and
  // bursts by time finds how many came before each.
  std::sort(relayedClocks_.begin(), relayedClocks_.end(),
            [](const RelayedClock& a, const RelayedClock& b) { return a.clock < b.clock; });
  auto press = relayedPeerPresses_.begin();
  auto burst = relayedPeerBursts_.begin();
  int32_t presses = 0;
  int32_t bursts = 0;
  std::optional<double> known;
  std::vector<RelayedClock> waiting;
  for (const RelayedClock& report : relayedClocks_) {
    while (press != relayedPeerPresses_.end() && std::get<0>(*press) < report.clock) {
      ++press;
      ++presses;
    }
    while (burst != relayedPeerBursts_.end() && *burst < report.clock) {
      ++burst;
      ++bursts;
    }
    if (presses >= report.presses && bursts >= report.bursts) {
      known = report.clock;
    } else {
      waiting.push_back(report);
    }
  }
  // A report below one that is met tells nothing more.
  if (known) std::erase_if(waiting, [&](const RelayedClock& report) { return report.clock <= *known; });
  // By clock: the earliest go first.
  if (waiting.size() > kMaxWaitingPeerClocks) {
    waiting.erase(waiting.begin(), waiting.end() - static_cast<std::ptrdiff_t>(kMaxWaitingPeerClocks));
  }
  relayedClocks_ = std::move(waiting);
  if (known) SetPeerClock(*known);
}

void GameSimulation::StartAgreedRound() {
  agreedRound_.reset();
  if (!peerSlot || !chart || healthEndsOnly_) return;
  agreedRound_.emplace(*this, *peerSlot, peerLink);
  if (peerClock) agreedRound_.get()->SetPeerClock(*peerClock);
}

void GameSimulation::RestartAgreedRound() {
  if (matchState != MatchState::Running) return;
  // This round as it stood at its start: a copy of the match set back to the round's start starts
  // its agreed round from there.
  GameSimulation start = *this;
  start.agreedRound_.reset();
  start.ResetRoundState(false);
  AgreedRoundHolder earlier = std::move(agreedRound_);
  agreedRound_ = std::move(start.agreedRound_);
  AgreedRound* fresh = agreedRound_.get();
  if (fresh == nullptr) return;
  if (earlier.get() != nullptr) fresh->TakeInputsOf(*earlier.get());
  if (peerClock) fresh->SetPeerClock(*peerClock);
  AdvanceAgreedRound();
}

void GameSimulation::SetNoteSpeed(float speed) {
  // A speed that is not a number counts as the slowest, so the look-ahead stays finite.
  noteSpeed = std::isnan(speed) ? 0.5f : std::clamp(speed, 0.5f, 5.0f);
  scrollTime = std::clamp(2.4 / noteSpeed, 0.45, 4.8);
}

void GameSimulation::SetAutoplay(bool on) { autoplay = on; }

void GameSimulation::SetNoFail(bool on) { noFail = on; }

void GameSimulation::SetNoFailSlot(PlayerSlot slot) { noFailSlot = slot; }

void GameSimulation::SetBattleJunkEnabled(bool on) {
  battleJunkEnabled = on;
  ApplyBattleJunkMode();
}

void GameSimulation::SetImportedChart(ImportedChart newChart) {
  chart = std::move(newChart);
  ResetRoundState(true);
}

void GameSimulation::ClearImportedChart() {
  chart.reset();
  ResetRoundState(true);
}

bool GameSimulation::LoadImportedChart(const std::filesystem::path& path, std::string* error) {
  std::optional<ImportedChart> loaded = LoadStepmaniaChart(path, error);
  if (!loaded) {
    playerMessage = "Import failed";
    opponentMessage = (error != nullptr && !error->empty()) ? *error : "Unsupported chart";
    messageAge = 0.0f;
    return false;
  }
  chart = std::move(*loaded);
  ResetRoundState(true);
  return true;
}

void GameSimulation::SetBotSkill(double skill) {
  // Not a number counts as the weakest bot.
  botSkill = std::isnan(skill) ? 0.1 : std::clamp(skill, 0.1, 1.0);
}

void GameSimulation::SetBotPersonality(BotPersonality personality) { botPersonality = personality; }

void GameSimulation::ApplyBattleJunkMode() {
  const bool on = battleJunkEnabled && IsBattleMode();
  p1.SetJunkEnabled(on);
  p2.SetJunkEnabled(on);
}

// ------------------------------------------------------------------------------------------------
// Rounds and win rules
// ------------------------------------------------------------------------------------------------

void GameSimulation::Reset() { ResetRoundState(true); }

void GameSimulation::StartNextSetRound() {
  ResetRoundState(!IsBattleMode() || setComplete);
}

void GameSimulation::ResetRoundState(bool newMatch) {
  p1.Reset();
  p2.Reset();
  p1Generator.Reset(kGeneratorStart);
  p2Generator.Reset(kGeneratorStart);

  songTime = 0.0;
  summary = MatchSummary{};
  matchState = MatchState::Running;
  relayedPeerPresses_.clear();
  relayedPeerBursts_.clear();
  relayedClocks_.clear();
  relayedPressLag_.reset();
  relayedPressLagLow_.reset();
  relayedPressLags_ = 0;
  skippedTo_ = 0.0;

  if (newMatch) {
    p1RoundsWon = 0;
    p2RoundsWon = 0;
    setComplete = false;
    roundNumber = 1;
  } else {
    roundNumber = p1RoundsWon + p2RoundsWon + 1;
  }

  playerMessage = "Ready";
  opponentMessage = opponentMode == OpponentMode::LocalMultiplayer ? "P2 ready" : "Ready";
  messageAge = 0.0f;
  feedback.clear();

  rng.seed(kMatchSeed);
  ApplyBattleJunkMode();

  // A new round: the peer reports its clock from 0 again.
  if (peerClock) peerClock = -std::numeric_limits<double>::infinity();
  if (chart) {
    p1.SetNotes(NotesForBoard(PlayerSlot::P1));
    if (IsBattleMode()) p2.SetNotes(NotesForBoard(PlayerSlot::P2));
    playerMessage = fmt::format("Loaded {}", chart->title);
    opponentMessage = fmt::format("{} {}", chart->difficulty, chart->meter);
  }
  StartAgreedRound();
}

std::vector<Note> GameSimulation::NotesForCurrentMode() const {
  if (!chart) return {};
  return NotesForChart(*chart);
}

std::vector<Note> GameSimulation::NotesForBoard(PlayerSlot slot) const {
  if (!chart) return {};
  return NotesForChart(peerChart && peerSlot == slot ? *peerChart : *chart);
}

std::vector<Note> GameSimulation::NotesForChart(const ImportedChart& source) const {
  std::vector<Note> notes = source.notes;
  for (Note& note : notes) {
    note.judged = false;
    note.holding = false;
    note.holdDone = false;
  }
  if (!IsBattleMode()) {
    for (Note& note : notes) note.kind = NoteKind::Dance;
    return notes;
  }
  // The first note always opens beat 1. A starting value taken from the beat range would not do:
  // osu!mania notes before the first timing point have negative beats, and a first note at beat -1
  // would join that never-played beat 0, turning it into a defense beat and moving every later one.
  int32_t beatNumber = 0;
  std::optional<double> rememberedBeat;
  for (Note& note : notes) {
    if (!rememberedBeat || std::abs(note.beat - *rememberedBeat) > kSameBeat) {
      ++beatNumber;
      rememberedBeat = note.beat;
    }
    note.kind = beatNumber % kDefenseBeatEvery == 0 ? NoteKind::Defense : NoteKind::Attack;
  }
  return notes;
}

std::optional<NoteKind> GameSimulation::expectedBattleKind(PlayerSlot slot, Direction lane,
                                                           double time) const {
  return BoardFor(slot).nearestBattleNoteKind(lane, time);
}

void GameSimulation::SkipTo(double time) {
  if (matchState != MatchState::Running || !std::isfinite(time)) return;
  songTime = std::max(songTime, std::max(0.0, time));
  if (!peerSlot) return;
  skippedTo_ = std::max(skippedTo_, songTime);
  // Each side lands on the skip when it learns of it, so the clocks' offset is a new one.
  relayedPressLagLow_.reset();
}

int32_t GameSimulation::BattleTiebreakScore(const BattleBoard& board) {
  // Summed in 64 bits and narrowed, which wraps exactly as 32-bit arithmetic would but without
  // signed overflow.
  const int64_t value = int64_t{board.health} * 25 + board.score + int64_t{board.maxCombo} * 12 -
                        int64_t{55} * (int64_t{board.totalJunk()} + board.totalQueuedJunk());
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

MatchState GameSimulation::TiebreakWinner() const {
  return BattleTiebreakScore(p1) < BattleTiebreakScore(p2) ? MatchState::P2Won : MatchState::P1Won;
}

void GameSimulation::ResolveWinState() {
  if (matchState != MatchState::Running || agreedRound_.get() != nullptr) return;
  const auto protectedBoard = [&](PlayerSlot slot) {
    return (noFail && noFailSlot == slot) || (peerNoFail && peerNoFailSlot_ == slot);
  };
  const bool p1Protected = protectedBoard(PlayerSlot::P1);
  // A bot is never protected.
  const bool p2Protected = protectedBoard(PlayerSlot::P2) && opponentMode == OpponentMode::LocalMultiplayer;

  if (p1.health <= 0 && !p1Protected) {
    if (p2.health > 0 || opponentMode == OpponentMode::Singleplayer) {
      FinishRound(MatchState::P2Won, RoundEndReason::P1HealthDepleted);
    } else if (!p2Protected) {
      FinishRound(MatchState::P1Won, RoundEndReason::OpponentHealthDepleted);
    } else {
      // Both at 0 with the second player protected: the unprotected side has lost, otherwise the
      // round could not end while both stay at 0.
      FinishRound(MatchState::P2Won, RoundEndReason::P1HealthDepleted);
    }
    return;
  }
  if (p2.health <= 0 && !p2Protected) {
    FinishRound(MatchState::P1Won, RoundEndReason::OpponentHealthDepleted);
    return;
  }
  if (healthEndsOnly_) return;
  if (chart && songTime > chartEndTime() && !p1.hasUnjudgedNotes()) {
    if (!IsBattleMode()) {
      FinishRound(MatchState::P1Won, RoundEndReason::ChartComplete);
      return;
    }
    if (!p2.hasUnjudgedNotes()) {
      FinishRound(TiebreakWinner(), RoundEndReason::ChartComplete);
      return;
    }
  }
  if (IsBattleMode() && songTime >= roundTimeLimit) {
    FinishRound(TiebreakWinner(), RoundEndReason::TimeLimit);
  }
}

void GameSimulation::FinishRound(MatchState state, RoundEndReason reason) {
  if (IsBattleMode()) {
    if (state == MatchState::P1Won) ++p1RoundsWon;
    if (state == MatchState::P2Won) ++p2RoundsWon;
    setComplete = p1RoundsWon >= roundsToWin || p2RoundsWon >= roundsToWin;
  }
  matchState = state;

  summary.duration = songTime;
  summary.reason = static_cast<int32_t>(reason);
  summary.winner = static_cast<int32_t>(state);
  summary.roundNumber = roundNumber;
  summary.playerRoundsWon = p1RoundsWon;
  summary.opponentRoundsWon = p2RoundsWon;
  summary.setComplete = setComplete;
  summary.playerValue = BattleTiebreakScore(p1);
  summary.opponentValue = BattleTiebreakScore(p2);
  summary.playerPressure = p1.pressure();
  summary.opponentPressure = p2.pressure();
  summary.playerScore = p1.score;
  summary.opponentScore = p2.score;
  summary.playerMaxCombo = p1.maxCombo;
  summary.opponentMaxCombo = p2.maxCombo;
}

// ------------------------------------------------------------------------------------------------
// Attacks defense and burst
// ------------------------------------------------------------------------------------------------
//
// Land times of what one hit at songTime t sends (seconds after t):
//   tap / split        |2.15 (split: mirrored lane at 2.45)
//   chain stack        |2.2575
//   hold stack         |2.15
//   counter clear      |1.892
//   burst sweep        |1.65 1.81 1.97 2.13 2.29  (Left Down Up Right Left)

void GameSimulation::ApplyAttack(BattleBoard& attacker, BattleBoard& opponent, BoardEvent& event) {
  if (event.kind != NoteKind::Attack) return;
  if (battleJunkEnabled && event.power > 0) {
    event.power = QueueAttackPattern(attacker, opponent, event, HitRatingName(event.rating));
    if (IsTopRating(event.rating)) attacker.Heal(1);
  } else {
    event.power = 0;
  }
}

int32_t GameSimulation::QueueAttackPattern(BattleBoard& attacker, BattleBoard& opponent,
                                           const BoardEvent& event, std::string label) {
  const int32_t units = event.power;
  if (units <= 0 || !battleJunkEnabled) return 0;
  if (label == "Hold stack") {
    return opponent.QueueJunkToLane(event.lane, units, songTime, kPatternDelay, "Hold stack");
  }
  if (attacker.combo >= kChainStackCombo && IsTopRating(event.rating)) {
    return opponent.QueueJunkToLane(event.lane, units, songTime, kChainStackDelay, "Chain stack");
  }
  if (units == 1) {
    return opponent.QueueJunkToLane(event.lane, 1, songTime, kPatternDelay, fmt::format("{} tap", label));
  }
  const std::string split = fmt::format("{} split", label);
  int32_t queued = opponent.QueueJunkToLane(event.lane, 1, songTime, kPatternDelay, split);
  queued += opponent.QueueJunkToLane(MirroredLane(event.lane), 1, songTime, kPatternDelay + kSplitGap, split);
  return queued;
}

int32_t GameSimulation::ApplyDefenseCounter(BattleBoard& defender, BattleBoard& opponent,
                                            BoardEvent& event) {
  if (event.kind != NoteKind::Defense || event.cleared <= 0 || !IsJudgedHit(event.rating)) return 0;
  if (!battleJunkEnabled) {
    event.power = 0;
    return 0;
  }
  const bool stressed = defender.pressure() > 2 || defender.health <= 40;
  int32_t units = 0;
  if (IsTopRating(event.rating)) {
    units = (stressed && event.cleared > 1) ? 2 : 1;
  } else if (stressed && event.cleared > 1) {
    units = 1;
  } else {
    return 0;
  }
  event.power = opponent.QueueJunkToLane(event.lane, units, songTime, kCounterDelay, "Counter clear");
  return event.power;
}

bool GameSimulation::ActivateBurst(PlayerSlot slot, std::optional<double> at) {
  const bool running = matchState == MatchState::Running;
  const bool relayed = running && at && peerSlot == slot && peerLink == PeerLink::Relay;
  if (relayed && !relayedPeerBursts_.insert(*at).second) return false;
  const bool fired = FireBurst(slot);
  // The peer's meter here may differ from its own; what it sent had fired there.
  if (AgreedRound* agreed = agreedRound_.get(); agreed != nullptr && running && (fired || peerSlot == slot)) {
    if (at) {
      agreed->AddBurstAt(slot, *at);
    } else {
      agreed->AddBurst(slot, songTime);
    }
    if (peerSlot == slot) AdvanceAgreedRound();
  }
  if (relayed) TakeRelayedClocks();
  return fired;
}

bool GameSimulation::FireBurst(PlayerSlot slot) {
  BattleBoard& board = BoardFor(slot);
  if (matchState != MatchState::Running || board.burst < BattleBoard::kMaxBurst || !battleJunkEnabled) {
    return false;
  }
  board.SpendBurst();
  const int32_t cleared = board.ClearRandomJunk(kBurstClearUnits, rng);
  const int32_t queued = QueueBurstPattern(OpponentOf(slot));
  if (slot == PlayerSlot::P2) {
    opponentMessage = fmt::format("P2 burst queued {} / clear {}", queued, cleared);
  } else {
    playerMessage = fmt::format("Burst queued {} / clear {}", queued, cleared);
  }
  messageAge = 0.0f;

  BoardEvent popup;
  popup.rating = HitRating::Marvelous;
  popup.kind = NoteKind::Attack;
  popup.lane = Direction::Up;
  popup.power = 5;
  popup.label = "Burst";
  AddFeedback(slot, popup);

  if (matchState == MatchState::Running) ResolveWinState();
  return true;
}

bool GameSimulation::ActivateBurst() { return ActivateBurst(PlayerSlot::P1); }

int32_t GameSimulation::QueueBurstPattern(BattleBoard& target) {
  if (!battleJunkEnabled) return 0;
  int32_t queued = 0;
  for (int32_t i = 0; i < kBurstSweepUnits; ++i) {
    queued += target.QueueJunkToLane(ClampDirection(i % 4), 1, songTime,
                                     kBurstSweepDelay + kBurstSweepStep * i, "Burst sweep");
  }
  return queued;
}

// ------------------------------------------------------------------------------------------------
// Bot and autoplay
// ------------------------------------------------------------------------------------------------

std::optional<NoteKind> GameSimulation::BotBattleChoice(const BattleBoard& board, NoteKind kind) const {
  if (!IsBattleKind(kind)) return std::nullopt;
  int32_t defendAt = 2;  // Steady and any unknown personality
  switch (botPersonality) {
    case BotPersonality::Aggressive: defendAt = 4; break;
    case BotPersonality::Defensive: defendAt = 1; break;
    case BotPersonality::Chaotic: defendAt = 3; break;
    case BotPersonality::Steady: break;
  }
  const int32_t pressure = board.pressure();
  if (pressure > 0 && pressure >= defendAt) return NoteKind::Defense;
  if (pressure > 0 && board.health <= 55) return NoteKind::Defense;
  return NoteKind::Attack;
}

std::optional<NoteKind> GameSimulation::AutoplayBattleChoice(const BattleBoard& board) const {
  if (!IsBattleMode()) return std::nullopt;
  return board.pressure() > 0 ? NoteKind::Defense : NoteKind::Attack;
}

double GameSimulation::BotSkillFor(NoteKind kind) {
  double skill = botSkill;
  switch (botPersonality) {
    case BotPersonality::Steady: break;
    case BotPersonality::Aggressive: skill += kind == NoteKind::Attack ? 0.10 : -0.06; break;
    case BotPersonality::Defensive: skill += kind == NoteKind::Defense ? 0.12 : -0.05; break;
    case BotPersonality::Chaotic: skill += DrawUniform(rng) * 0.4 - 0.22; break;
  }
  return std::clamp(skill, 0.1, 1.0);
}

bool GameSimulation::BotShouldBurst() {
  if (matchState != MatchState::Running || p2.burst < BattleBoard::kMaxBurst || !battleJunkEnabled) {
    return false;
  }
  const int32_t pressure = p2.pressure();
  switch (botPersonality) {
    case BotPersonality::Steady: return pressure > 3 || p1.health < 36;
    case BotPersonality::Aggressive: return p1.health < 81 || p2.combo > 11;
    case BotPersonality::Defensive: return pressure > 1 || p2.health < 71;
    case BotPersonality::Chaotic:
      if (pressure > 4 || p1.health < 46) return true;
      return DrawUniform(rng) < 0.16;
  }
  return false;
}

// The three loops below judge every note that is due at songTime. The clock stands while they run
// and judging changes no note list, so every note before the last due note found is judged or not
// due, and the next search starts there instead of at the front: a long slow frame (or a skip)
// judges n notes in n steps, not n * n.

void GameSimulation::UpdateAutoplay() {
  std::size_t from = 0;
  while (const std::optional<std::size_t> due = p1.FindDueNote(songTime, from)) {
    from = *due;
    const std::optional<NoteKind> choice = AutoplayBattleChoice(p1);
    BoardEvent event = p1.AutoResolveNote(*due, songTime, kAutoplaySkill, rng, choice);
    if (event.rating == HitRating::Empty) break;
    if (IsJudgedHit(event.rating)) {
      ApplyAttack(p1, p2, event);
      ApplyDefenseCounter(p1, p2, event);
    }
    ShowEvent(PlayerSlot::P1, event);
  }
}

void GameSimulation::UpdateBot() {
  std::size_t from = 0;
  while (const std::optional<std::size_t> due = p2.FindDueNote(songTime, from)) {
    from = *due;
    const std::optional<NoteKind> choice = BotBattleChoice(p2, p2.notes[*due].kind);
    const double skill = BotSkillFor(choice.value_or(NoteKind::Dance));
    BoardEvent event = p2.AutoResolveNote(*due, songTime, skill, rng, choice);
    if (event.rating == HitRating::Empty) break;
    if (IsJudgedHit(event.rating)) {
      ApplyAttack(p2, p1, event);
      ApplyDefenseCounter(p2, p1, event);
    }
    ShowEvent(PlayerSlot::P2, event);
  }
  if (BotShouldBurst()) ActivateBurst(PlayerSlot::P2);
}

void GameSimulation::UpdateAutomatedBattle() {
  std::size_t p1From = 0;
  std::size_t p2From = 0;
  for (;;) {
    const std::optional<std::size_t> p1Due = p1.FindDueNote(songTime, p1From);
    const std::optional<std::size_t> p2Due = p2.FindDueNote(songTime, p2From);
    if (!p1Due && !p2Due) break;
    if (p1Due) p1From = *p1Due;
    if (p2Due) p2From = *p2Due;

    // Both sides choose on the state before anything of this pass is judged.
    std::optional<NoteKind> p1Choice;
    if (p1Due) p1Choice = AutoplayBattleChoice(p1);
    std::optional<NoteKind> p2Choice;
    if (p2Due) p2Choice = BotBattleChoice(p2, p2.notes[*p2Due].kind);

    BoardEvent p1Event;
    BoardEvent p2Event;
    if (p1Due) p1Event = p1.AutoResolveNote(*p1Due, songTime, kAutoplaySkill, rng, p1Choice);
    if (p2Due) {
      const double skill = BotSkillFor(p2Choice.value_or(NoteKind::Dance));
      p2Event = p2.AutoResolveNote(*p2Due, songTime, skill, rng, p2Choice);
    }
    if (p1Event.rating == HitRating::Empty && p2Event.rating == HitRating::Empty) break;

    if (IsJudgedHit(p1Event.rating)) {
      ApplyAttack(p1, p2, p1Event);
      ApplyDefenseCounter(p1, p2, p1Event);
    }
    if (IsJudgedHit(p2Event.rating)) {
      ApplyAttack(p2, p1, p2Event);
      ApplyDefenseCounter(p2, p1, p2Event);
    }
    if (p1Event.rating != HitRating::Empty) {
      SetPlayerMessage(p1Event);
      AddFeedback(PlayerSlot::P1, p1Event);
    }
    if (p2Event.rating != HitRating::Empty) {
      SetOpponentMessage(p2Event);
      AddFeedback(PlayerSlot::P2, p2Event);
    }
  }
  if (BotShouldBurst()) ActivateBurst(PlayerSlot::P2);
}

// ------------------------------------------------------------------------------------------------
// Messages and popups
// ------------------------------------------------------------------------------------------------

void GameSimulation::SetPlayerMessage(const BoardEvent& event) {
  std::string text;
  if (event.label == "Hold OK") {
    if (event.kind == NoteKind::Attack && event.power >= 1) {
      text = fmt::format("Hold queued {}", event.power);
    } else if (event.kind == NoteKind::Defense && event.power >= 1) {
      text = fmt::format("Hold clear {} / counter {}", event.cleared, event.power);
    } else if (event.kind == NoteKind::Defense && event.cleared >= 1) {
      text = fmt::format("Hold clear {}", event.cleared);
    } else {
      return;  // a plain completed hold leaves the line (and its age) alone
    }
  } else if (event.rating == HitRating::Empty) {
    text = event.label.empty() ? fmt::format("Empty {}", KindText(event.kind)) : event.label;
  } else if (event.rating == HitRating::Miss) {
    text = fmt::format("Miss {} {}", KindText(event.kind), LaneText(event.lane));
  } else if (event.kind == NoteKind::Attack) {
    text = fmt::format("{} attack queued {}", HitRatingName(event.rating), event.power);
  } else if (event.kind == NoteKind::Defense && event.power >= 1) {
    text = fmt::format("{} clear {} / counter {}", HitRatingName(event.rating), event.cleared, event.power);
  } else if (event.kind == NoteKind::Defense) {
    text = fmt::format("{} clear {}", HitRatingName(event.rating), event.cleared);
  } else {
    text = fmt::format("{} {}", HitRatingName(event.rating), LaneText(event.lane));
  }
  playerMessage = std::move(text);
  messageAge = 0.0f;
}

void GameSimulation::SetOpponentMessage(const BoardEvent& event) {
  const char* prefix = opponentMode == OpponentMode::BotBattle ? "Bot" : "P2";
  if (event.label == "Hold OK") {
    if (event.kind == NoteKind::Attack && event.power >= 1) {
      opponentMessage = fmt::format("{} hold queued {}", prefix, event.power);
    } else if (event.kind == NoteKind::Defense && event.power >= 1) {
      opponentMessage = fmt::format("{} hold clear / counter {}", prefix, event.power);
    } else if (event.kind == NoteKind::Defense && event.cleared >= 1) {
      opponentMessage = fmt::format("{} hold clear {}", prefix, event.cleared);
    }
  } else if (event.rating == HitRating::Miss) {
    opponentMessage = fmt::format("{} miss {}", prefix, LaneText(event.lane));
  } else if (event.rating == HitRating::Empty) {
    opponentMessage = event.label.empty() ? fmt::format("{} empty {}", prefix, KindText(event.kind)) : event.label;
  } else if (event.kind == NoteKind::Attack) {
    opponentMessage = fmt::format("{} {} queued {}", prefix, HitRatingName(event.rating), event.power);
  } else if (event.kind == NoteKind::Defense && event.power >= 1) {
    opponentMessage = fmt::format("{} {} clear / counter {}", prefix, HitRatingName(event.rating), event.power);
  } else if (event.kind == NoteKind::Defense) {
    opponentMessage = fmt::format("{} {} clear", prefix, HitRatingName(event.rating));
  } else {
    opponentMessage = fmt::format("{} {}", prefix, HitRatingName(event.rating));
  }
}

void GameSimulation::AddFeedback(PlayerSlot slot, const BoardEvent& event) {
  if (event.label == "Hold OK") return;
  std::string label;
  if (event.rating == HitRating::Empty) {
    if (event.label.empty()) return;
    label = event.label;
  } else if (event.label == "Burst") {
    label = event.label;
  }
  HitFeedback popup;
  popup.slot = slot;
  popup.lane = event.lane;
  popup.kind = event.kind;
  popup.rating = event.rating;
  popup.offset = event.offset;
  popup.power = event.power;
  popup.isBurst = event.label == "Burst";
  popup.label = std::move(label);
  popup.age = 0.0f;
  feedback.push_back(std::move(popup));
  if (feedback.size() > kMaxFeedback) {
    feedback.erase(feedback.begin(), feedback.begin() + static_cast<std::ptrdiff_t>(feedback.size() - kMaxFeedback));
  }
}

void GameSimulation::UpdateMessages(double dt) {
  // Ages only grow: a step that is negative or not a number counts as 0.
  const float step = (std::isfinite(dt) && dt > 0.0) ? static_cast<float>(dt) : 0.0f;
  messageAge = std::min(messageAge + step, kMaxMessageAge);
  for (HitFeedback& popup : feedback) popup.age += step;
  std::erase_if(feedback, [](const HitFeedback& popup) {
    return popup.age > (popup.isBurst ? kBurstPopupLife : kPopupLife);
  });
}

// ------------------------------------------------------------------------------------------------
// Display values
// ------------------------------------------------------------------------------------------------

std::string GameSimulation::chartLabel() const {
  if (!chart) return "Procedural battle";
  return fmt::format("{} [{} {} | {:.0f}-{:.0f} BPM]", chart->title,
                     chart->difficulty.empty() ? std::string("Chart") : chart->difficulty, chart->meter,
                     chart->minBpm, chart->maxBpm);
}

const std::filesystem::path& GameSimulation::musicPath() const {
  static const std::filesystem::path kNoMusic;
  return chart ? chart->musicPath : kNoMusic;
}

double GameSimulation::audioLeadIn() const { return chart ? chart->audioLeadIn : 0.0; }

double GameSimulation::chartStartTime() const { return chart ? chart->firstNoteTime : 0.0; }

double GameSimulation::chartEndTime() const {
  if (!chart) return 0.0;
  const double last = peerChart ? std::max(chart->lastNoteTime, peerChart->lastNoteTime) : chart->lastNoteTime;
  return last + kChartEndGrace;
}

double GameSimulation::chartMaxBpm() const {
  return (chart && chart->maxBpm > 0.0) ? chart->maxBpm : kProceduralBpm;
}

double GameSimulation::songProgress() const {
  if (!chart) return 0.0;
  const double start = chart->firstNoteTime;
  const double end = chart->lastNoteTime + kChartEndGrace;
  if (start + 0.000001 >= end) return 0.0;
  return std::clamp((songTime - start) / (end - start), 0.0, 1.0);
}

double GameSimulation::roundTimeRemaining() const {
  double limit = 0.0;
  if (IsBattleMode()) {
    limit = roundTimeLimit;
  } else if (chart) {
    limit = chart->lastNoteTime + kChartEndGrace;
  }
  return std::max(0.0, limit - songTime);
}

double GameSimulation::songBeat() const {
  if (!chart || chart->notes.empty()) return songTime * kProceduralBpm / 60.0;
  const double beatsPerSecond = chart->maxBpm > 0.0 ? std::max(chart->maxBpm, 1.0) / 60.0 : 2.1;
  const Note* previous = nullptr;
  const Note* next = nullptr;
  for (const Note& note : chart->notes) {
    if (note.time <= songTime) {
      previous = &note;
    } else if (next == nullptr) {
      next = &note;
    }
  }
  if (previous == nullptr) return next->beat - (next->time - songTime) * beatsPerSecond;
  if (next == nullptr || std::abs(next->time - previous->time) <= 0.000001) {
    return previous->beat + (songTime - previous->time) * beatsPerSecond;
  }
  const double f = std::clamp((songTime - previous->time) / (next->time - previous->time), 0.0, 1.0);
  return previous->beat + (next->beat - previous->beat) * f;
}

// ------------------------------------------------------------------------------------------------
// Update and key presses
// ------------------------------------------------------------------------------------------------
//
// One Update(dt), in order:
//   clock += dt | procedural fill | bot / autoplay | misses p1, p2 | junk lands p1, p2
//   | prune p1, p2 | message and popup ages | win check
// The bot's burst can end the round inside "bot / autoplay" (its own win check); a finished round
// takes nothing more, so the rest of that update is skipped and the summary matches the boards.

void GameSimulation::Update(double dt) {
  if (matchState != MatchState::Running) return;
  // A step that is not finite would put the clock (and the procedural fill) at infinity; a negative
  // one would move the clock back. Either counts as 0.
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  songTime += dt;

  bool automaticPlay = true;
  if (!chart) {
    if (!IsBattleMode()) {
      if (autoplay) UpdateAutoplay();
      automaticPlay = false;
    } else {
      // No note beyond what the round can show before its time limit: a clock that jumps far past
      // the limit would otherwise fill (and judge) notes the round never plays.
      const double fillUntil = std::min(songTime, roundTimeLimit) + scrollTime + kGeneratorLookAhead;
      p1Generator.FillUntil(p1, fillUntil);
      p2Generator.FillUntil(p2, fillUntil);
    }
  }
  if (automaticPlay) {
    if (opponentMode == OpponentMode::BotBattle) {
      if (autoplay) {
        UpdateAutomatedBattle();
      } else {
        UpdateBot();
      }
    } else if (autoplay) {
      UpdateAutoplay();
    }
  }
  if (matchState != MatchState::Running) return;

  for (const BoardEvent& event : p1.UpdateMisses(MissClock(PlayerSlot::P1))) {
    ShowEvent(PlayerSlot::P1, event);
  }
  std::vector<BoardEvent> p2Misses = p2.UpdateMisses(MissClock(PlayerSlot::P2));
  if (IsBattleMode()) {
    for (const BoardEvent& event : p2Misses) {
      ShowEvent(PlayerSlot::P2, event);
    }
  }
  for (const BoardEvent& event : p1.ResolveQueuedJunk(songTime)) {
    ShowEvent(PlayerSlot::P1, event);
  }
  std::vector<BoardEvent> p2Landed = p2.ResolveQueuedJunk(songTime);
  if (IsBattleMode()) {
    for (const BoardEvent& event : p2Landed) {
      ShowEvent(PlayerSlot::P2, event);
    }
  }
  p1.PruneOldNotesInBatches(songTime);
  p2.PruneOldNotesInBatches(songTime);
  UpdateMessages(dt);
  if (matchState == MatchState::Running) ResolveWinState();
  AdvanceAgreedRound();
}

void GameSimulation::AdvanceAgreedRound() {
  AgreedRound* agreed = agreedRound_.get();
  if (agreed == nullptr || matchState != MatchState::Running) return;
  agreed->SetPeerMissDelay(PeerMissDelay());
  if (!agreed->Advance(songTime)) return;
  // What counts is the agreed round's: this match's boards, a link lag ahead, are put back to it.
  const GameSimulation& ended = agreed->match();
  p1 = ended.p1;
  p2 = ended.p2;
  summary = ended.summary;
  p1RoundsWon = ended.p1RoundsWon;
  p2RoundsWon = ended.p2RoundsWon;
  setComplete = ended.setComplete;
  matchState = ended.matchState;
}

double GameSimulation::PeerLag() const {
  if (!peerClock || matchState != MatchState::Running || agreedRound_.get() == nullptr) return 0.0;
  return std::max(0.0, songTime - std::max({*peerClock, 0.0, skippedTo_}));
}

double GameSimulation::AgreedLag() const {
  if (matchState != MatchState::Running || agreedRound_.get() == nullptr) return 0.0;
  if (peerClock) return PeerLag();
  return std::max(0.0, std::min(PeerMissDelay(), songTime - skippedTo_));
}

double GameSimulation::PeerMissDelay() const {
  if (peerLink != PeerLink::Relay) return kPeerMissDelay;
  if (!relayedPressLag_ || !relayedPressLagLow_ || relayedPressLags_ < kRelayLagSamples) {
    return kRelayPeerMissDelayMax;
  }
  const double arrival = kRelayPressArrival + std::max(0.0, *relayedPressLagLow_);
  const double byLag = 2.0 * *relayedPressLag_ + 0.25;
  return std::clamp(std::max(arrival, byLag), kPeerMissDelay, kRelayPeerMissDelayMax);
}

double GameSimulation::MissClock(PlayerSlot slot) const {
  if (peerSlot != slot) return songTime;
  // A peer that reports its clock has sent every press before it; one that does not is given the lag.
  return peerClock ? std::min(songTime, *peerClock) : songTime - PeerMissDelay();
}

void GameSimulation::ShowEvent(PlayerSlot slot, const BoardEvent& event) {
  if (slot == PlayerSlot::P2) {
    SetOpponentMessage(event);
  } else {
    SetPlayerMessage(event);
  }
  AddFeedback(slot, event);
}

BoardEvent GameSimulation::HitAtTime(PlayerSlot slot, Direction lane, NoteKind kind, double time) {
  if (matchState != MatchState::Running) return BoardEvent{};
  // Refused like the other inputs that are not numbers: no event, no message, no popup.
  if (!BattleBoard::IsValidPress(lane, kind, time)) return BoardEvent{};
  const bool relayed = peerSlot == slot && peerLink == PeerLink::Relay;
  if (relayed && !relayedPeerPresses_.emplace(time, static_cast<int32_t>(lane), static_cast<int32_t>(kind)).second) {
    return BoardEvent{};
  }
  if (relayed) {
    // Measured from where both clocks stood after a skip, so that a press of the intro that comes
    // after it does not count the skipped span.
    const double lag = songTime - std::max(time, skippedTo_);
    relayedPressLag_ = std::max(relayedPressLag_.value_or(lag), lag);
    // A press made before the skip tells nothing of the offset the skip left.
    if (time >= skippedTo_) relayedPressLagLow_ = std::min(relayedPressLagLow_.value_or(lag), lag);
    if (relayedPressLags_ < kRelayLagSamples) ++relayedPressLags_;
  }
  BattleBoard& board = BoardFor(slot);
  BattleBoard& opponent = OpponentOf(slot);
  if (AgreedRound* agreed = agreedRound_.get()) agreed->AddPress(slot, lane, kind, time);
  // The peer's match had missed these before the press was made. A relayed peer's board is missed
  // only as far as its clock or the wait allows: a press of its may overtake an earlier one, whose
  // note would be missed here before it came.
  if (peerSlot == slot && peerLink == PeerLink::Stream) {
    for (const BoardEvent& missed : board.UpdateMisses(time)) ShowEvent(slot, missed);
    ResolveWinState();
    if (matchState != MatchState::Running) return BoardEvent{};
  }
  BoardEvent event = board.Hit(lane, kind, time);
  if (IsJudgedHit(event.rating)) {
    ApplyAttack(board, opponent, event);
    ApplyDefenseCounter(board, opponent, event);
  }
  ShowEvent(slot, event);
  if (matchState == MatchState::Running) ResolveWinState();
  // The peer's press tells how far its presses are known (a relayed one: how far a report that
  // waited for it is met).
  if (peerSlot == slot) {
    if (peerLink == PeerLink::Relay) TakeRelayedClocks();
    AdvanceAgreedRound();
  }
  return event;
}

BoardEvent GameSimulation::Hit(PlayerSlot slot, Direction lane, NoteKind kind) {
  return HitAtTime(slot, lane, kind, songTime);
}

BoardEvent GameSimulation::PlayerHit(Direction lane, NoteKind kind) {
  return HitAtTime(PlayerSlot::P1, lane, kind, songTime);
}

BoardEvent GameSimulation::PlayerTwoHit(Direction lane, NoteKind kind) {
  return HitAtTime(PlayerSlot::P2, lane, kind, songTime);
}

void GameSimulation::UpdateHeldNotes(PlayerSlot slot, const std::array<bool, 4>& danceHeld,
                                     const std::array<bool, 4>& attackHeld,
                                     const std::array<bool, 4>& defenseHeld) {
  if (matchState != MatchState::Running) return;
  BattleBoard& board = BoardFor(slot);
  BattleBoard& opponent = OpponentOf(slot);
  for (BoardEvent event : board.UpdateHeldNotes(songTime, danceHeld, attackHeld, defenseHeld)) {
    if (event.kind == NoteKind::Attack && event.power > 0) {
      event.power = battleJunkEnabled ? QueueAttackPattern(board, opponent, event, "Hold stack") : 0;
    } else if (event.kind == NoteKind::Defense) {
      // A completed defense hold is rated Empty, so it sends no counter junk.
      ApplyDefenseCounter(board, opponent, event);
    }
    ShowEvent(slot, event);
  }
  if (matchState == MatchState::Running) ResolveWinState();
}

}  // namespace clankrow
