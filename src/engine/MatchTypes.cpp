/*
 * Turns ratings, opponent modes and bot personalities into display names; each switch names every
 * enumerator, and a value cast from outside its enumeration falls to the fallback after it.
 */
#include "engine/MatchTypes.h"

namespace clankrow {

const char* HitRatingName(HitRating rating) {
  switch (rating) {
    case HitRating::Empty: return "Empty";
    case HitRating::Miss: return "Miss";
    case HitRating::Bad: return "Bad";
    case HitRating::Good: return "Good";
    case HitRating::Great: return "Great";
    case HitRating::Perfect: return "Perfect";
    case HitRating::Marvelous: return "Marvelous";
  }
  // Only a rating outside Empty..Marvelous gets here.
  return "Unknown";
}

const char* OpponentModeName(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::Singleplayer: return "Singleplayer";
    case OpponentMode::BotBattle: return "Bot Battle";
    case OpponentMode::LocalMultiplayer: return "Local Multiplayer";
  }
  // An out-of-range mode reads as Singleplayer, not as an unknown marker.
  return "Singleplayer";
}

const char* BotPersonalityName(BotPersonality personality) {
  switch (personality) {
    case BotPersonality::Steady: return "Steady";
    case BotPersonality::Aggressive: return "Aggressive";
    case BotPersonality::Defensive: return "Defensive";
    case BotPersonality::Chaotic: return "Chaotic";
  }
  // Likewise, an out-of-range personality reads as Steady.
  return "Steady";
}

}  // namespace clankrow
