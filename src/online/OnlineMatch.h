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
  Texture2D avatarOne{};   // player one's avatar, id 0 when none
  Texture2D avatarTwo{};   // player two's avatar
};

}  // namespace clankrow
