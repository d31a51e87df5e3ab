// Configuring the match of a new run, the step under BeginRun (src/app/RunSession.*): every played
// chart goes through StartLoadedChart, which applies the local player's song mods to a copy of the
// chart, configures the match and starts the music. StartSong, StartReplay and StartLanSelectedSong
// load the chart first and report in the status line; a chart in hand (received from the LAN peer,
// the online lobby's) goes to StartLoadedChart directly. BeginRun does the run's bookkeeping after a
// start that returned true; a failed start changes nothing but the status line. Only the run
// session calls these. Main thread only.
#pragma once

#include <string>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "engine/MatchTypes.h"
#include "net/LanMultiplayer.h"
#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/AudioManager.h"

namespace clankrow {

// The error sound: the Miss judgement tone of an attack event with nothing else set.
void PlayErrorSound(AudioManager& audio);

// The match of a new run from a chart as loaded: the song mods applied to it, then the match options
// of the settings, in the order the match expects them. No music. Cannot fail; an empty note list
// passes every step unchanged. `slot` is the local player's board (the match's no-fail slot): P1
// for solo, local and bot runs.
void ConfigureRunMatch(GameSimulation& simulation, const AppSettings& settings, ImportedChart chart, OpponentMode mode,
                       PlayerSlot slot);
// ConfigureRunMatch, then the music loaded and started.
void StartLoadedChart(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                      ImportedChart chart, OpponentMode mode, PlayerSlot slot);

// "Playing <title>"; on a load failure the loader's message (or "Could not load selected chart.")
// and the error sound.
bool StartSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
               const SongDatabase& database, const SongRecord& record, OpponentMode mode, std::string& status);
// In the mode the replay was recorded in (ReplayPlaybackMode), on P1. "Replaying <title> - <time>";
// a replay of no known mode starts nothing ("Not played back: ...", the error sound).
bool StartReplay(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                 const SongDatabase& database, const SongRecord& record, const ReplayRecord& replay,
                 std::string& status);
// Needs a connected peer; sends the chart as loaded (before any song mod) and starts it in
// LocalMultiplayer on P2 for a client, P1 otherwise, the other board being the peer's.
// "LAN map shared: <title>".
bool StartLanSelectedSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                          const SongDatabase& database, LanMultiplayer& lan, const SongRecord& record,
                          std::string& status);

}  // namespace clankrow
