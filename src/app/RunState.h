// The current run as the shell tracks it: its song, replay playback, LAN and online play flags,
// the quit confirmation and the metronome. The shell keeps one RunState; run starts and the finish
// reset what they own, and it survives scene changes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "records/ReplayStore.h"
#include "records/SongDatabase.h"

namespace clankrow {

struct RunState {
  std::optional<SongRecord> song;  // the library record of the current (or last) run
  bool replayPlayback = false;     // the run plays back playbackReplay instead of reading keys
  std::optional<ReplayRecord> playbackReplay;  // the replay being played back
  uint64_t replayInputIndex = 0;   // next input of playbackReplay to feed
  // The finish must record nothing: set by replay and LAN starts, by a restart during playback and
  // once the finish has recorded; cleared by ordinary starts.
  bool resultRecorded = false;
  bool onlineRun = false;          // started by an online match; blocks the Results retry
  bool lanPlay = false;            // the run is a LAN versus match
  bool onlinePlay = false;         // an online match is being played
  bool quitConfirmOpen = false;    // the quit-match confirmation is shown over the match
  int32_t quitConfirmIndex = 0;    // 0 "Quit Match", 1 "Keep Playing"
  // The last beat the metronome sounded; the smallest int means none yet in this run.
  int32_t metronomeLastBeat = std::numeric_limits<int32_t>::min();
};

}  // namespace clankrow
