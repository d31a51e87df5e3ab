// Replays that play back to the result they recorded. A replay is played in the mode it was recorded
// in, fed the presses of every slot it holds, on the same match clock steps as the run it recorded:
// runs of the player's own (solo, bot battle, local versus) and their playbacks advance the match in
// whole 2 ms steps on one grid from the round's start, whatever the frame rate, so the bot's draws,
// the junk, the misses and the presses fall alike in both. Whether a stored replay is offered
// is decided here too: one that cannot reach its recorded result is refused with the reason. The
// Playing scene and Song Select call these. Main thread only.
//
// One playback step (the Playing scene's, and the check's, alike):
//   inputs due at the song time (time <= t + 0.5 ms), each hit at its recorded time
//   GameSimulation::Update to the next grid time
//   every board the replay or the bot drives holds all its lanes (while the round runs)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/GameSimulation.h"
#include "engine/MatchTypes.h"
#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"

namespace clankrow {

class AudioManager;

// The match clock's grid: 2 ms. Every grid time is a whole number of microseconds, so a press made
// on it reads back from a replay file as the very same double.
inline constexpr double kMatchStepsPerSecond = 500.0;
// The grid time after `songTime` (the next step's end).
double NextMatchStep(double songTime);

// The mode of a replay's "mode" text: "Singleplayer", "Bot Battle" or "Local Multiplayer"; nothing
// for any other text.
std::optional<OpponentMode> ReplayPlaybackMode(const ReplayRecord& replay);

// Feeds the replay's inputs from `index` on that are due at the match's song time (time <= song time
// + 0.5 ms), each hit at its recorded time; the judgements sound when `audio` is given.
void FeedDueReplayInputs(GameSimulation& match, const std::vector<ReplayInput>& inputs, uint64_t& index,
                         AudioManager* audio);
// Held lanes during playback: the replay's boards and the bot's hold every lane (a replay keeps
// presses, not releases).
void HoldPlaybackLanes(GameSimulation& match);

// What a playback takes from the settings as they are now: the song mods that reshape the chart and
// the match options. A replay checked under one set of these is checked again under another.
struct ReplayConditions {
  LaneMod laneMod = LaneMod::Off;
  float patternDensity = 1.0f;
  ChartFilter chartFilter = ChartFilter::Off;
  float playbackRate = 1.0f;
  float chartOffsetMs = 0.0f;
  bool noFail = false;
  bool battleJunkEnabled = true;
  float botSkill = 0.0f;
  BotPersonality botPersonality = BotPersonality::Steady;
  bool operator==(const ReplayConditions&) const = default;
};
ReplayConditions ReplayConditionsOf(const AppSettings& settings);

// Why a replay (read back from its file, inputs included) is not played back, without playing it:
//   a mode text of no known mode;
//   a two-player round without presses of both players: a LAN or online round, whose replay holds
//   only the local player's presses (the peer's arrived over the link), cannot be told apart from a
//   local round in which one player pressed nothing, and neither can be reproduced.
// Empty when nothing stands against it.
std::string ReplayKindRefusal(const ReplayRecord& replay);

// The match summary stored in the same finish as the replay, when one can be found: the oldest
// summary of the chart and mode stored at or after the replay's start whose first board's score and
// max combo are the replay's.
std::optional<MatchSummaryRecord> RoundSummaryOfReplay(const ReplayStore& store, const ReplayRecord& replay);

// The replay's presses played through in `mode` on a match of its own, from `chart` (as loaded,
// before the song mods) under `settings`, step by step as a playback plays them: the match as its
// round ended (still Running when the round did not end within the chart's end, or a battle's time
// limit, and 5 s).
// `stop`, when given, is looked at every few thousand steps: once it is set the match is returned
// as it stands (still Running).
GameSimulation PlayReplayThrough(const std::vector<ReplayInput>& inputs, const ImportedChart& chart,
                                 const AppSettings& settings, OpponentMode mode, std::stop_token stop = {});

// The replay played through: empty when it reaches the recorded result (the first board's score, max combo,
// health and accuracy, and when `round` is given the round's winner, end reason, values and the
// second board's score and max combo), else why it is refused.
std::string ReplayResultRefusal(const ReplayRecord& replay, const ImportedChart& chart, const AppSettings& settings,
                                const std::optional<MatchSummaryRecord>& round, std::stop_token stop = {});

// Which replay a verdict is about, under which conditions.
struct ReplayVerdictKey {
  std::string replayId;       // the replay judged (empty: none) ...
  std::string inputChecksum;  // ... with these inputs
  std::string chartId;        // the library record it was played on
  ReplayConditions conditions;
  bool operator==(const ReplayVerdictKey&) const = default;
};

// The verdict on the newest replay of a library chart, kept so that Song Select plays a replay
// through once per replay and conditions rather than once per frame.
struct ReplayVerdict {
  ReplayVerdictKey key;
  std::string refusal;      // why it is not played back; empty: it is (when conclusive)
  bool conclusive = false;  // false: its file or chart could not be read, nothing was decided
  bool replayRead = false;  // false: the replay's file could not be read back
  // The replay read back, inputs included, when it plays back (what a playback then starts with).
  std::optional<ReplayRecord> replay;
};

// A P press waiting for its replay's verdict, and the Song Select selection it was made on (a move
// of the selection drops it).
struct WantedReplayStart {
  ReplayVerdictKey key;
  int32_t selection = -1;  // the selected library record when P was pressed
};

// What one check is given, all copies: the chart's record, its newest replay as listed (the file is
// read by the check), the settings of the moment and the round summary stored with the replay.
struct ReplayCheckRequest {
  SongRecord record;
  ReplayRecord listed;
  AppSettings settings;
  std::optional<MatchSummaryRecord> round;
};
ReplayVerdictKey ReplayVerdictKeyOf(const SongRecord& record, const ReplayRecord& listed, const AppSettings& settings);

// Reads the replay file and the chart and plays the presses through (ReplayKindRefusal, then
// ReplayResultRefusal). Touches no shell state: the check's worker thread runs it. A stop request
// ends it early with an inconclusive verdict.
ReplayVerdict CheckStoredReplay(const ReplayCheckRequest& request, std::stop_token stop = {});

// Playing a long chart through takes from milliseconds to minutes (every 2 ms step of the chart,
// each over the notes left), so Song Select never does it in a frame: one check at a time runs on a
// thread of its own, a newer one takes its place (the older is asked to stop and its verdict is
// dropped), and the frame loop takes the verdict once it is there. Main thread only, but for the
// threads it owns; its destruction stops and joins them.
class ReplayCheckWorker {
public:
  ReplayCheckWorker() = default;
  ~ReplayCheckWorker();
  ReplayCheckWorker(const ReplayCheckWorker&) = delete;
  ReplayCheckWorker& operator=(const ReplayCheckWorker&) = delete;

  // Starts the check of `request`, unless one for the same key is already under way.
  void Start(ReplayCheckRequest request);
  // The key of the check under way, if any (its verdict not taken yet).
  const std::optional<ReplayVerdictKey>& running() const { return runningKey_; }
  // The verdict of the check under way once it is there, once.
  std::optional<ReplayVerdict> Take();
  // Stops the check under way; its verdict is never taken.
  void Cancel();

private:
  struct Job {
    std::mutex mutex;
    std::optional<ReplayVerdict> verdict;  // set by the thread when done
    bool finished = false;
  };
  void ReapFinished();

  std::optional<ReplayVerdictKey> runningKey_;
  std::shared_ptr<Job> job_;
  std::jthread thread_;
  // Checks asked to stop that may still be reading a file: joined once finished, or at the end.
  std::vector<std::pair<std::shared_ptr<Job>, std::jthread>> stopping_;
};

// The texts of the refusals, for the status line and the Replay panel.
inline constexpr const char* kReplayUnknownModeText = "Not played back: the replay's mode is unknown.";
inline constexpr const char* kReplayOnePlayerText =
    "Not played back: a LAN or online round (one player's presses only).";
inline constexpr const char* kReplayOtherResultText =
    "Not played back: it now ends otherwise (mods, bot, burst or a released hold).";

}  // namespace clankrow
