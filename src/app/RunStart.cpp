/*
 * Starts the match and its music from a song record, a replay or a chart already in hand. Each
 * Start function loads the record's chart through LoadOrReport and derives PlayOptions from the
 * settings, or takes them from the caller. StartLoadedChart then reshapes the chart into the
 * simulation through ConfigureRunMatch and restarts the audio. A failed step writes the status
 * line, plays the error sound and returns false before the simulation is touched. On success the
 * status line names the song, with any music refusal appended.
 */
#include "app/RunStart.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/ChartReshape.h"
#include "app/ReplayPlayback.h"
#include "app/RunSession.h"
#include "records/SettingEnums.h"
#include "records/SongLibraryFiles.h"

namespace clankrow {

namespace {

// The chart of a record, or nothing with the loader's message (or `fallback`) in the status line
// and the error sound.
std::optional<ImportedChart> LoadOrReport(AudioManager& audio, const SongDatabase& database, const SongRecord& record,
                                          const char* fallback, std::string& status) {
  // LoadChart may fail without a message; the caller's fallback text covers that case.
  std::string error;
  std::optional<ImportedChart> chart = database.LoadChart(record, &error);
  if (!chart) {
    // The status is written only on failure; on success each caller writes its own line.
    status = error.empty() ? fallback : error;
    PlayErrorSound(audio);
  }
  return chart;
}

// A run whose music file is missing, unreadable, or a FIFO, socket or device plays without it; the
// status says why.
void NoteMusicRefusal(const AudioManager& audio, std::string& status) {
  // This appends, so the caller must already have set the status line, as StartSong does with
  // "Playing <title>".
  if (!audio.musicRefusal.empty()) status += " - music not played: " + audio.musicRefusal;
}

}  // namespace

// There is no dedicated error sound: it reuses the judgement sound for a missed attack note.
void PlayErrorSound(AudioManager& audio) {
  BoardEvent event;
  event.rating = HitRating::Miss;
  event.kind = NoteKind::Attack;
  audio.PlayJudgement(event);
}

PlayOptions PlayOptionsFor(const AppSettings& settings, const ImportedChart& chart) {
  PlayOptions options = PlayOptionsOf(settings);
  // The shuffle seed comes from the chart rather than the settings, so the same chart always
  // shuffles with the same seed.
  options.shuffleSeed = ChartSeed(chart);
  return options;
}

PlayOptions OnlinePlayOptions(const ImportedChart& chart) {
  // Apart from the seed, everything is left at its default, so an online run ignores the local
  // settings. OnlineUnusedOptions lists the settings that differ from these defaults.
  PlayOptions options;
  options.shuffleSeed = ChartSeed(chart);
  return options;
}

std::vector<std::string> OnlineUnusedOptions(const AppSettings& settings) {
  // Each field of the player's settings that differs from the defaults gets a label. For example,
  // a rate of 1.5 gives "Playback Rate 1.50x", a density of 0.75 gives "Pattern Density 75%" and
  // an offset of -12 gives "Chart Offset -12ms".
  const PlayOptions set = PlayOptionsOf(settings);
  const PlayOptions online;
  std::vector<std::string> unused;
  if (set.laneMod != online.laneMod) unused.push_back(fmt::format("Lane Mod {}", LaneModName(set.laneMod)));
  if (set.patternDensity != online.patternDensity) {
    unused.push_back(fmt::format("Pattern Density {:.0f}%", set.patternDensity * 100.0f));
  }
  if (set.chartFilter != online.chartFilter) {
    unused.push_back(fmt::format("Chart Filter {}", ChartFilterName(set.chartFilter)));
  }
  if (set.playbackRate != online.playbackRate) unused.push_back(fmt::format("Playback Rate {:.2f}x", set.playbackRate));
  if (set.chartOffsetMs != online.chartOffsetMs) unused.push_back(fmt::format("Chart Offset {:+.0f}ms", set.chartOffsetMs));
  if (set.noFail != online.noFail) unused.push_back("No Fail");
  if (set.battleJunkEnabled != online.battleJunkEnabled) unused.push_back("Battle Junk Off");
  return unused;
}

void ConfigureRunMatch(GameSimulation& simulation, const PlayOptions& options, float noteSpeed, bool autoplay,
                       ImportedChart chart, OpponentMode mode, PlayerSlot slot) {
  // The chart is moved in and reshaped by the options' mods before the simulation receives it.
  ImportedChart reshaped = ReshapeChartForRun(std::move(chart), options);
  simulation.SetOpponentMode(mode);
  simulation.SetNoteSpeed(noteSpeed);
  simulation.SetAutoplay(autoplay);
  simulation.SetNoFail(options.noFail);
  // No-fail applies to the slot given here, which is the board the local keys drive.
  simulation.SetNoFailSlot(slot);
  simulation.SetBattleJunkEnabled(options.battleJunkEnabled);
  simulation.SetImportedChart(std::move(reshaped));
  simulation.SetBotSkill(options.botSkill);
  simulation.SetBotPersonality(options.botPersonality);
}

void ConfigureRunMatch(GameSimulation& simulation, const AppSettings& settings, ImportedChart chart, OpponentMode mode,
                       PlayerSlot slot) {
  const PlayOptions options = PlayOptionsFor(settings, chart);
  // The run session's rule; BeginRun applies its own decision for the run after this.
  const bool autoplay = settings.autoplay && AutoplayAllowed(RunKindForMode(mode));
  ConfigureRunMatch(simulation, options, EffectiveLegacyNoteSpeed(settings), autoplay, std::move(chart), mode, slot);
}

void StartLoadedChart(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                      const PlayOptions& options, ImportedChart chart, OpponentMode mode, PlayerSlot slot) {
  const bool autoplay = settings.autoplay && AutoplayAllowed(RunKindForMode(mode));
  ConfigureRunMatch(simulation, options, EffectiveLegacyNoteSpeed(settings), autoplay, std::move(chart), mode, slot);
  // musicRefusal is read only after LoadForSimulation, because the load is the step that would
  // refuse the file.
  audio.SetPlaybackRate(options.playbackRate);
  audio.LoadForSimulation(simulation);
  // Also under the board, where the player looks when the run is silent.
  if (!audio.musicRefusal.empty()) simulation.playerMessage = "Music not played: " + audio.musicRefusal;
  audio.ResetPlayback();
  audio.PlayStart();
}

void StartLoadedChart(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                      ImportedChart chart, OpponentMode mode, PlayerSlot slot) {
  // The options come from the settings, with the seed taken from this chart, and then follow the
  // same path as a caller's options.
  const PlayOptions options = PlayOptionsFor(settings, chart);
  StartLoadedChart(simulation, audio, settings, options, std::move(chart), mode, slot);
}

bool StartSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
               const SongDatabase& database, const SongRecord& record, OpponentMode mode, std::string& status,
               PlayOptions* used) {
  std::optional<ImportedChart> chart = LoadOrReport(audio, database, record, "Could not load selected chart.", status);
  if (!chart) return false;
  const PlayOptions options = PlayOptionsFor(settings, *chart);
  // `used` receives exactly the options the match is set up with, so that the caller can keep them
  // for the run.
  if (used != nullptr) *used = options;
  StartLoadedChart(simulation, audio, settings, options, std::move(*chart), mode, PlayerSlot::P1);
  status = "Playing " + record.title;
  NoteMusicRefusal(audio, status);
  return true;
}

bool StartReplay(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                 const SongDatabase& database, const SongRecord& record, const ReplayRecord& replay,
                 const PlayOptions& options, std::string& status) {
  // A replay whose mode cannot be mapped is refused before any chart is loaded.
  const std::optional<OpponentMode> mode = ReplayPlaybackMode(replay);
  if (!mode) {
    status = kReplayUnknownModeText;
    PlayErrorSound(audio);
    return false;
  }
  std::optional<ImportedChart> chart =
      LoadOrReport(audio, database, record, "Could not load selected chart for replay.", status);
  if (!chart) return false;
  // The options are the caller's, which are the replay's own. The note speed and autoplay still
  // come from the settings, and BeginRun decides autoplay for the run afterwards.
  StartLoadedChart(simulation, audio, settings, options, std::move(*chart), *mode, PlayerSlot::P1);
  status = "Replaying " + record.title + " - " + replay.timestamp;
  NoteMusicRefusal(audio, status);
  return true;
}

bool StartLanSelectedSong(GameSimulation& simulation, AudioManager& audio, const AppSettings& settings,
                          const SongDatabase& database, LanMultiplayer& lan, const SongRecord& record,
                          std::string& status, PlayOptions* used, LanPick* pick) {
  // The connection is checked first, so nothing is loaded when there is no peer.
  if (!lan.connected()) {
    status = "Connect to a LAN player before sharing a map.";
    PlayErrorSound(audio);
    return false;
  }
  std::optional<ImportedChart> chart = LoadOrReport(audio, database, record, "Could not load selected chart.", status);
  if (!chart) return false;
  // The peer's reader would end the link on it: the player picks another instead.
  if (const std::string refusal = LanChartRefusal(*chart); !refusal.empty()) {
    status = "Not shared over LAN: " + refusal + ".";
    PlayErrorSound(audio);
    return false;
  }
  const PlayOptions options = PlayOptionsFor(settings, *chart);
  // With the chart go the options: what the peer needs to judge this side's board on the chart as
  // this side plays it (a peer that does not know the line skips it). One pick, which this side can
  // still take back while it is on its way (both players picked at once: LanGlue's
  // YieldCrossedLanPick).
  const std::string chartId = ChartFingerprint(*chart);
  // The chart goes out together with its options, fingerprint and lead-in. If the send fails, no
  // match is started and the run before stays as it was.
  if (!lan.SendPick(*chart, options, chartId, chart->audioLeadIn)) {
    status = "Could not send chart to client.";
    PlayErrorSound(audio);
    return false;
  }
  const PlayerSlot slot = lan.role() == LanMultiplayer::Role::Client ? PlayerSlot::P2 : PlayerSlot::P1;
  if (used != nullptr) *used = options;
  // The pick copies the chart here, before the next line moves it into the match.
  if (pick != nullptr) *pick = LanPick{*chart, chartId};
  StartLoadedChart(simulation, audio, settings, options, std::move(*chart), OpponentMode::LocalMultiplayer, slot);
  // The peer slot is set after StartLoadedChart, once the chart has been configured on the
  // simulation.
  simulation.SetPeerSlot(OtherSlot(slot));
  // This line replaces the "Playing" status. The caller's NoteMusicRefusal then appends to it, as
  // in the other Start functions.
  status = "LAN map shared: " + record.title;
  NoteMusicRefusal(audio, status);
  return true;
}

}  // namespace clankrow
