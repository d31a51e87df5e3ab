// Start-up and shutdown in their fixed order, and the program's run from window to exit. main
// (src/app/main.cpp) calls RunClankrow; tests call StartShell and ShutdownShell on a ShellState of
// their own, without a window.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ShellState.h"

namespace clankrow {

// The allocator settings the game runs with, set first thing in main (and by app_replay_bench, so
// that its memory figures are the game's). Importing a song allocates and frees a few hundred KiB:
// with glibc's defaults the freed top of the heap goes back to the kernel after every song and the
// page faults to take it again triple the time of a library import, so up to 64 MiB of freed memory
// is kept in the process and blocks up to 32 MiB (glibc's ceiling) come from the heap rather than
// from fresh mappings.
void TuneAllocatorForImports();

struct StartupOptions {
  std::filesystem::path workingDirectory;  // the data folder is its "data"; empty: "./data"
  std::vector<std::string> chartPaths;     // imported in order, as one import, at the end of start-up
  int argc = 0;                            // the command line, for the client hash
  const char* const* argv = nullptr;
  bool audioDevice = true;                 // false: no audio device opened, every sound is off
};

// The start-up status when no audio device could be opened (the game runs silent).
inline constexpr const char* kNoAudioDeviceStatus = "Sound is off: no audio device could be opened.";

// Start-up after the window and the audio device exist: data folder, settings (loaded and written
// back), profiles, library, asset packs, replays, match, sounds and volumes, client identity, first
// scene, library folders, the version check, command-line imports. Whether settings.ini could be
// read decides the first scene (Main Menu only with setupComplete).
void StartShell(ShellState& state, const StartupOptions& options);

// Shutdown before the window closes: settings, profiles and library saved, textures unloaded,
// Discord presence cleared, audio stopped. An online match the player still holds is left first
// (LeaveHeldOnlineMatchAtExit), then every online task that only reads is cancelled
// (CancelOnlineTasksForShutdown), and a chart import already read is put in the library before it
// is saved (ImportQueue::LandForExit); nothing here waits for the network. What sends the player's
// own results, messages, leave and avatar is waited for, each up to its own transfer time limit,
// when the ShellState is destroyed, after the window has closed. The requests of a round's relay
// and an ask for a match still on its way are left to CloseShell.
void ShutdownShell(ShellState& state);

// The whole shutdown from the end of the frame loop: ShutdownShell, then `closeWindow` (the window
// and the audio device closed, so the window goes at once), then, with the window gone, what a
// round that has just ended still owes the other player (FlushOnlineRelaysForShutdown: at most
// kOnlineRelayShutdownSeconds) and the leave of a match that an ask given up by the exit made
// (SettleOnlineAsksForShutdown: until the ask's answer or its own time limits); then every request
// the exit does not wait for is cancelled. The ShellState's destruction follows.
void CloseShell(ShellState& state, const std::function<void()>& closeWindow);

struct RunOptions {
  int64_t exitAfterFrames = -1;                      // > 0: close after that many frames (tests)
  const volatile std::sig_atomic_t* closeFlag = nullptr;  // set by a signal handler: close
  // Not empty: this file is created once the first frame has been shown, so a test that drives the
  // game with key presses knows that start-up is over and every later press reaches a frame.
  std::filesystem::path readyFile;
};

// Opens the window and the audio device, starts, runs the frame loop, shuts down. 0 after a normal
// exit; 1 when no window could be opened (a message on standard error).
int RunClankrow(int argc, char** argv, const RunOptions& options);

}  // namespace clankrow
