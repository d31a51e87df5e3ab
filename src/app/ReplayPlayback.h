// Replays that play back to the result they recorded. A replay is played in the mode it was recorded
// in, fed the presses of every slot it holds, on the same match clock steps as the run it recorded:
// runs of the player's own (solo, bot battle, local versus) and their playbacks advance the match in
// whole 2 ms steps on one grid from the round's start, whatever the frame rate, so the bot's draws,
// the junk, the misses and the presses fall alike in both. A playback is set up with the options its
// run was (the file keeps them), whatever the player has chosen since, and is fed the presses,
// the bursts and the held keys the run gave its match. Whether a stored replay is offered is decided
// here too: one that cannot reach its recorded result is refused with the reason. The Playing scene
// and Song Select call these. Main thread only, but for the check's own thread.
//
// One playback step (the Playing scene's, and the check's, alike):
//   bursts, then presses, due at the song time (time <= t + 0.5 ms), each at its recorded time
//   GameSimulation::Update to the next grid time
//   held keys as recorded up to the new song time, on the boards the players drove; the bot's board
//   holds every lane (while the round runs)
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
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
#include "records/PlayOptions.h"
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

// The keys a playback holds down on one board: by kind (Dance, Attack, Defense), then lane.
using HeldKeys = std::array<std::array<bool, 4>, 3>;

// How far a playback has fed its replay, and the keys its players hold down now.
struct ReplayFeed {
  uint64_t inputIndex = 0;  // the next press to feed
  size_t burstIndex = 0;    // the next burst
  size_t heldIndex = 0;     // the next change of a held key
  std::array<HeldKeys, 2> held{};  // per slot (P1, P2); all up at the start
};

// Feeds what of the replay is due at the match's song time (time <= song time + 0.5 ms): its bursts
// first, then its presses, each at its recorded time, as the run made them at the start of a frame.
// The judgements and bursts sound when `audio` is given.
void FeedDueReplayEvents(GameSimulation& match, const ReplayRecord& replay, ReplayFeed& feed, AudioManager* audio);
// Held lanes after a step, while the round runs. A replay that kept its options holds what its
// players held, key by key, on the boards they drove (the bot holds every lane, as in the run); one
// from before holds every lane of its boards (it kept presses only).
void HoldReplayLanes(GameSimulation& match, const ReplayRecord& replay, ReplayFeed& feed);

// Why a replay (read back from its file, inputs included) is not played back, without playing it:
// a mode text of no known mode, or a round against a LAN or online peer, whose presses came over
// the network and are not in the file (told by the file's "network" line). Empty when nothing
// stands against it. A local versus round in which one player pressed nothing plays back.
std::string ReplayKindRefusal(const ReplayRecord& replay);

// The match summary stored in the same finish as the replay, when one can be found: the oldest
// summary of the chart and mode stored at or after the replay's start whose first board's score and
// max combo are the replay's.
std::optional<MatchSummaryRecord> RoundSummaryOfReplay(const ReplayStore& store, const ReplayRecord& replay);

// The replay played through in `mode` on a match of its own, from `chart` (as loaded, before the
// song mods) set up with `options`, step by step as a playback plays it: the match as its round
// ended (still Running when the round did not end within the chart's end, or a battle's time limit,
// and 5 s). `stop`, when given, is looked at every few thousand steps: once it is set the match is
// returned as it stands (still Running).
GameSimulation PlayReplayThrough(const ReplayRecord& replay, const ImportedChart& chart, const PlayOptions& options,
                                 OpponentMode mode, std::stop_token stop = {});

// The options a playback of the replay is set up with: its own when its file kept them, else
// `today` (the settings' options, the chart's own seed).
PlayOptions PlaybackOptionsOf(const ReplayRecord& replay, const PlayOptions& today);

// The replay played through with PlaybackOptionsOf(replay, today): empty when it reaches the recorded
// result (the first board's score, max combo, health and accuracy, and when `round` is given the
// round's winner, end reason, values and the second board's score and max combo), else why it is
// refused. A file from before the network line was kept that holds a versus round of one player's
// presses is refused as a LAN or online round (kReplayNetworkText): that is what such rounds left.
std::string ReplayResultRefusal(const ReplayRecord& replay, const ImportedChart& chart, const PlayOptions& today,
                                const std::optional<MatchSummaryRecord>& round, std::stop_token stop = {});

// Which replay a verdict is about, asked under which settings.
struct ReplayVerdictKey {
  std::string replayId;       // the replay judged (empty: none) ...
  std::string inputChecksum;  // ... with these inputs
  std::string chartId;        // the library record it was played on
  PlayOptions today;           // the settings' options when the check was asked for
  bool operator==(const ReplayVerdictKey&) const = default;
};

// The verdict on the newest replay of a library chart, kept so that Song Select plays a replay
// through once per replay (and, for a file that kept no options, per settings) rather than once per
// frame.
struct ReplayVerdict {
  ReplayVerdictKey key;
  std::string refusal;      // why it is not played back; empty: it is (when conclusive)
  bool conclusive = false;  // false: its file or chart could not be read, nothing was decided
  bool replayRead = false;  // false: there is no replay file to read (missing, or no regular file)
  bool optionsKept = false;  // its file kept its options: the verdict holds whatever the settings
  // The replay read back, inputs included, when it plays back (what a playback then starts with:
  // it is moved there, not copied), and the options it was checked with, which its playback is set
  // up with.
  std::optional<ReplayRecord> replay;
  PlayOptions playOptions;
};

// Whether `verdict` is about the replay, chart and settings of `key`.
bool VerdictHolds(const ReplayVerdict& verdict, const ReplayVerdictKey& key);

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
// ReplayResultRefusal). A file that is there but does not read back whole is refused as damaged
// (kReplayDamagedText), one larger than a run can make with its size; only a missing file leaves
// the replay unread. Touches no shell state: the check's worker thread runs it. A stop request
// ends it early with an inconclusive verdict.
ReplayVerdict CheckStoredReplay(const ReplayCheckRequest& request, std::stop_token stop = {});

// Reading a replay file and playing its chart through takes from milliseconds to a second or so (a
// file as long as a run can make, every 2 ms step of an hour-long chart), so Song Select never does
// it in a frame: a check runs on a thread of its own, and the frame loop takes the verdict once it
// is there. One check at a time: a newer one (the selection moved on) asks the one under way to
// stop, drops its verdict and starts once it has stopped, so that no two replays as long as a run
// can make are held at once. Main thread only, but for the thread it owns; its destruction stops
// and joins it.
//
//   Start(A)   thread: check A
//   Start(B)   thread: check A, asked to stop     B waits
//   Take()     thread: A stopped, joined; check B starts
//   Take()     thread: B done, joined; B's verdict handed out
class ReplayCheckWorker {
public:
  ReplayCheckWorker() = default;
  ~ReplayCheckWorker();
  ReplayCheckWorker(const ReplayCheckWorker&) = delete;
  ReplayCheckWorker& operator=(const ReplayCheckWorker&) = delete;

  // Asks for the check of `request`, unless one for the same key is already asked for.
  void Start(ReplayCheckRequest request);
  // The key of the check asked for, if any (under way or waiting for a stopped one; its verdict not
  // taken yet).
  const std::optional<ReplayVerdictKey>& running() const { return wantedKey_; }
  // The verdict of the check asked for once it is there, once; starts a waiting check once the one
  // before has stopped. Called every Song Select frame.
  std::optional<ReplayVerdict> Take();
  // Stops the check asked for; its verdict is never taken.
  void Cancel();
  // The checks whose thread is at work, a stopped one included: 0 or 1.
  size_t checksAtWork() const;
  // Lets go of a replay read back (a verdict no longer shown, a playback that ended) on a thread of
  // its own: one as long as a run can make is tens of MiB, and freeing it would cost a frame.
  void Release(std::optional<ReplayRecord> replay);

private:
  struct Job {
    std::mutex mutex;
    std::optional<ReplayVerdict> verdict;  // set by the thread when done
    bool finished = false;
  };
  bool Finished() const;
  void Launch(ReplayCheckRequest request);

  std::optional<ReplayVerdictKey> wantedKey_;
  std::optional<ReplayCheckRequest> waiting_;  // asked for while a stopped check finishes
  std::shared_ptr<Job> job_;                   // the thread's, while it runs or waits to be joined
  bool jobWanted_ = false;                     // false: the thread's check was asked to stop
  std::jthread thread_;
  // Threads freeing what Release was given: joined once done (at the latest, at destruction), so that
  // a release never waits for the one before.
  struct Releaser {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Releaser> releasers_;
};

// The texts of the refusals, for the status line and the Replay panel.
inline constexpr const char* kReplayUnknownModeText = "Not played back: the replay's mode is unknown.";
inline constexpr const char* kReplayNetworkText =
    "Not played back: a LAN or online round (the other player's presses came over the network).";
// A listed replay whose file is there but fails its checks (a line damaged, a checksum that does
// not match, cut short); the file is left as it is.
inline constexpr const char* kReplayDamagedText = "Not played back: the replay file is damaged and is kept unread.";
// A file that kept its options and still ends otherwise (a game of another version judged it).
inline constexpr const char* kReplayOtherResultText = "Not played back: it no longer reaches its recorded result.";
// A file from before replays kept their options: "... under today's options (<the mods line>)."
std::string OldReplayRefusal(const PlayOptions& today, OpponentMode mode);

}  // namespace clankrow
