// What Discord shows about the game: the presence built from the current scene and run, handed to
// the Discord client every frame.
#pragma once

namespace clankrow {

struct ShellState;

// Every frame. The presence texts come with their own work; until then nothing is handed over and
// Discord shows nothing.
void UpdateDiscordPresence(ShellState& state);

}  // namespace clankrow
