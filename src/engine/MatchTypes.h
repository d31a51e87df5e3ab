// The match engine's shared value types: ratings, slots, modes, the outcome of one judging step and
// the summary of a round. The renderer, the stores and the shell read them; only the engine writes.
#pragma once

#include <cstdint>
#include <string>

#include "charts/ChartModel.h"

namespace clankrow {

enum class HitRating : int32_t { Empty = 0, Miss = 1, Bad = 2, Good = 3, Great = 4, Perfect = 5, Marvelous = 6 };
// "Empty" .. "Marvelous"; any other value shows "Unknown".
const char* HitRatingName(HitRating rating);

enum class PlayerSlot : int32_t { P1 = 0, P2 = 1 };
// The board across from a slot.
constexpr PlayerSlot OtherSlot(PlayerSlot slot) { return slot == PlayerSlot::P2 ? PlayerSlot::P1 : PlayerSlot::P2; }

enum class OpponentMode : int32_t { Singleplayer = 0, BotBattle = 1, LocalMultiplayer = 2 };
// "Singleplayer", "Bot Battle", "Local Multiplayer": the text stored records hold.
const char* OpponentModeName(OpponentMode mode);

enum class BotPersonality : int32_t { Steady = 0, Aggressive = 1, Defensive = 2, Chaotic = 3 };
const char* BotPersonalityName(BotPersonality personality);

// Singleplayer reads P1Won as "chart cleared" and P2Won as "failed".
enum class MatchState : int32_t { Running = 0, P1Won = 1, P2Won = 2 };

enum class RoundEndReason : int32_t {
  None = 0,
  ChartComplete = 1,
  TimeLimit = 2,
  P1HealthDepleted = 3,
  OpponentHealthDepleted = 4,
};

// The outcome of one judging or junk step; the default is what "nothing to report" returns.
struct BoardEvent {
  HitRating rating = HitRating::Empty;
  NoteKind kind = NoteKind::Attack;
  Direction lane = Direction::Left;
  double offset = 0.0;  // seconds, negative = early
  int32_t scoreDelta = 0;
  int32_t power = 0;
  int32_t cleared = 0;
  int32_t healthDelta = 0;
  std::string label;
};

struct IncomingJunk {
  Direction lane = Direction::Left;
  int32_t count = 0;
  double landTime = 0.0;  // match clock
  std::string label;
};

// One short-lived hit popup.
struct HitFeedback {
  PlayerSlot slot = PlayerSlot::P1;
  Direction lane = Direction::Left;
  NoteKind kind = NoteKind::Dance;
  HitRating rating = HitRating::Empty;
  double offset = 0.0;
  int32_t power = 0;
  std::string label;
  bool isBurst = false;
  float age = 0.0f;  // seconds
};

// What a finished round records; "player" is the P1 board, "opponent" the P2 board.
struct MatchSummary {
  double duration = 0.0;
  int32_t reason = 0;  // RoundEndReason
  int32_t winner = 0;  // 0 none, 1 P1, 2 P2
  int32_t roundNumber = 1;
  int32_t playerRoundsWon = 0;
  int32_t opponentRoundsWon = 0;
  bool setComplete = false;
  int32_t playerValue = 0;
  int32_t opponentValue = 0;
  int32_t playerPressure = 0;
  int32_t opponentPressure = 0;
  int32_t playerScore = 0;
  int32_t opponentScore = 0;
  int32_t playerMaxCombo = 0;
  int32_t opponentMaxCombo = 0;
};

}  // namespace clankrow
