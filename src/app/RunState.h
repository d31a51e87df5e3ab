// The current run as the shell tracks it: its song, replay playback, LAN and online play flags,
// the quit confirmation and the metronome. The shell keeps one RunState.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "records/SongDatabase.h"

namespace clankrow {

struct RunState {
  std::optional<SongRecord> song;  // the library record being played, when it came from the library
  bool lanPlay = false;            // the run is a LAN versus match
  bool resultRecorded = false;     // the finish has stored this run's records
  // The last beat the metronome sounded; the smallest int means none yet in this run.
  int32_t metronomeLastBeat = std::numeric_limits<int32_t>::min();
};

}  // namespace clankrow
