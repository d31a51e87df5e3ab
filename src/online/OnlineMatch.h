// The online match and its lobby as the backend reports them. The shell keeps one
// OnlineMatchState for the program's lifetime.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <string>

namespace clankrow {

struct OnlineMatchState {
  int32_t generation = 0;  // counts matchmaking attempts; completions of older ones are ignored
  std::string matchId;     // empty outside a match
  int32_t slot = 0;        // this player's slot, 1 or 2; 0 when none
  bool ownSkipRequested = false;  // this player's intro-skip request is pending
  bool otherSkipPending = false;  // the other player asked to skip the intro
  float playPollTimer = 0.0f;     // seconds summed since the last play poll during online play
  std::string playerOne;   // user name in slot 1
  std::string playerTwo;   // user name in slot 2
  Texture2D avatarOne{};   // player one's avatar, id 0 when none
  Texture2D avatarTwo{};   // player two's avatar
  std::string chartTitle;  // the locked lobby chart's title as the backend reports it
};

}  // namespace clankrow
