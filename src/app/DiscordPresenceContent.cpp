#include "app/DiscordPresenceContent.h"

#include "app/ShellState.h"

namespace clankrow {

void UpdateDiscordPresence(ShellState& state) {}

}  // namespace clankrow
