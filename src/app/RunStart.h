// Configuring the match of a new run, the step under BeginRun (src/app/RunSession.*): every played
// chart goes through StartLoadedChart, which applies the local player's song mods to a copy of the
// chart, configures the match and starts the music. StartSong, StartReplay and StartLanSelectedSong
// load the chart first and report in the status line; a chart in hand (received from the LAN peer,
// the online lobby's) goes to StartLoadedChart directly. BeginRun does the run's bookkeeping after a
// start that returned true; a failed start changes nothing but the status line. Only the run
// session calls these. Main thread only.
#pragma once

#include <string>
#include <vector>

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

// The options a run of `chart` (as loaded) is set up with: the settings' song mods and match options,
// and the chart's own shuffle seed.
PlayOptions PlayOptionsFor(const AppSettings& settings, const ImportedChart& chart);
// The options of an online round, whatever the player has set: the chart as it stands and the match
// options at their defaults. The backend carries no options, and each side judges the other's board
// on its own copy of the chart, so both boards must be played alike on both sides.
PlayOptions OnlinePlayOptions(const ImportedChart& chart);
// The options set in `settings` that an online round does not use, as the lobby names them
// ("Playback Rate 1.50x", "Lane Mod Mirror", "No Fail", ...); empty when none is set.
std::vector<std::string> OnlineUnusedOptions(const AppSettings& settings);

// The match of a new run from a chart as loaded: the song mods of `options` applied to it, then the
// match options, in the order the match expects them. No music. Cannot fail; an empty note list
// passes every step unchanged. `slot` is the local player's board (the match's no-fail slot): P1
// for solo, local and bot runs.
void ConfigureRunMatch(GameSimulation& simulation, const PlayOptions& options, float noteSpeed, bool autoplay,
                       ImportedChart chart, OpponentMode mode, PlayerSlot slot);
// The same with the options, note speed and autoplay of the settings.
void ConfigureRunMatch(GameSimulation& simulation, const AppSettings& settings, ImportedChart chart, OpponentMode mode,
                       PlayerSlot slot);
// ConfigureRunMatch (the note speed and autoplay from the settings), then the music loaded and
// started at the options' rate.
void StartLoadedChart(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                      const PlayOptions& options, ImportedChart chart, OpponentMode mode, PlayerSlot slot);
// The same with PlayOptionsFor the settings.
void StartLoadedChart(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                      ImportedChart chart, OpponentMode mode, PlayerSlot slot);

// "Playing <title>"; on a load failure the loader's message (or "Could not load selected chart.")
// and the error sound. `used`, when given, receives the options the run was set up with.
bool StartSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
               const SongDatabase& database, const SongRecord& record, OpponentMode mode, std::string& status,
               PlayOptions* used = nullptr);
// In the mode the replay was recorded in (ReplayPlaybackMode), on P1, set up with `options` (the
// replay's own when its file kept them, else those its check played it through with; never the
// settings as they are now). "Replaying <title> - <time>"; a replay of no known mode starts nothing
// ("Not played back: ...", the error sound).
bool StartReplay(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                 const SongDatabase& database, const SongRecord& record, const ReplayRecord& replay,
                 const PlayOptions& options, std::string& status);
// Needs a connected peer; sends the chart as loaded (before any song mod) and starts it in
// LocalMultiplayer on P2 for a client, P1 otherwise, the other board being the peer's.
// "LAN map shared: <title>".
// Sends its options right behind the chart, as one pick (LanMultiplayer::SendPick: a peer that knows
// the line judges this side's board with them); `pick`, when given, receives the chart as loaded and
// its fingerprint.
struct LanPick {
  ImportedChart chart;  // as loaded, before the song mods
  std::string chartId;  // its fingerprint, as the OPTIONS line names it
};
bool StartLanSelectedSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                          const SongDatabase& database, LanMultiplayer& lan, const SongRecord& record,
                          std::string& status, PlayOptions* used = nullptr, LanPick* pick = nullptr);

}  // namespace clankrow
