// Replays and match summaries: the capture of a run's presses, the replay files (replays/<id>.kwr),
// the replay index (replays.tsv) and the stored battle results (match_summaries.tsv). The
// application shell owns one; the song browser reads `replays`, `summaries` and the queries.
//
// A replay file, line by line (each ended by LF):
//   CLANKROW_REPLAY 2
//   id "3f2a9c01d4e5b677"
//   chartId "778b41897d0b206e"
//   chartTitle "Song"
//   mode "Singleplayer"
//   timestamp "2026-05-14 21:07:03"
//   score 912345
//   maxCombo 310
//   health 84
//   accuracy 0.953211
//   inputCount 2
//   inputChecksum "0123456789abcdef"
//   options laneMod=1 patternDensity=1 chartFilter=0 playbackRate=1 ... (records/PlayOptions.h)
//   network 0                                 1: played against a LAN or online peer
//   burst 12.500000<TAB>1                     time, slot: a burst the player fired
//   held 8.004000<TAB>1<TAB>1<TAB>0<TAB>0     time, slot, lane, kind, 1 down | 0 up
//   playbackChecksum "fedcba9876543210"
//   inputs
//   1.500000<TAB>1<TAB>0<TAB>0        time (whole microseconds), slot 1|2, lane 0..3, kind 0..2
//   2.250000<TAB>1<TAB>3<TAB>1
// The lines from "options" to "playbackChecksum" are what a playback needs besides the presses: the
// options the run was set up with, every burst the players fired and every change of the keys held
// down that the match was given. Readers that do not know them skip them (unknown keys before
// "inputs"), and they leave the presses, their count and their checksum as they were; their own
// checksum covers them line by line in file order (ReplayPlaybackChecksum), so a later version may
// add option words and lines that this one checks and skips, and an import writes back where they
// stood. A file without an "options" line was written before they were kept. The README's "The
// replay file" gives the lines and both checksums exactly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/BattleBoard.h"
#include "engine/MatchTypes.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"
#include "records/PlayOptions.h"

namespace clankrow {

// One recorded key press.
struct ReplayInput {
  double time = 0.0;  // match clock, seconds, when the press was handled
  PlayerSlot slot = PlayerSlot::P1;
  Direction lane = Direction::Left;
  NoteKind kind = NoteKind::Dance;  // the kind the press was resolved to

  bool operator==(const ReplayInput&) const = default;
};

// A key the match was told is held down, or no longer: the keys a player holds decide whether a hold
// note stays held. Recorded where it changes, at the match time it was first given.
struct ReplayHeldChange {
  double time = 0.0;  // match clock, seconds
  PlayerSlot slot = PlayerSlot::P1;
  Direction lane = Direction::Left;
  NoteKind kind = NoteKind::Dance;  // the key's kind: a dance, attack or defense key
  bool down = false;

  bool operator==(const ReplayHeldChange&) const = default;
};

// A burst a player fired (the bot's are the match's own).
struct ReplayBurst {
  double time = 0.0;  // match clock, seconds
  PlayerSlot slot = PlayerSlot::P1;

  bool operator==(const ReplayBurst&) const = default;
};

// An option word of a later version's, kept for a copy: written back with as many words before it.
struct ReplayOtherWord {
  size_t before = 0;  // the words before it on the options line
  std::string word;

  bool operator==(const ReplayOtherWord&) const = default;
};

// A run of lines of a later version's among the playback lines, kept for a copy: written back after
// as many of the playback lines this version writes (the options line, network, bursts, held
// changes, in that order; at least the options line).
struct ReplayOtherLines {
  uint64_t before = 0;  // this version's playback lines before it
  uint64_t lines = 0;   // how many lines of otherPlaybackLines it holds, in their order

  bool operator==(const ReplayOtherLines&) const = default;
};

// One replay: a row of replays.tsv (without inputs) and the head of its replay file.
struct ReplayRecord {
  int32_t version = 2;  // file format: 2 for every capture; 1 or 2 when read from a file
  std::string id;       // record id; also the file's base name
  std::string chartId;  // chart fingerprint
  std::string chartTitle;
  std::string mode;       // ModeName text
  std::string timestamp;  // when the capture started, "%Y-%m-%d %H:%M:%S"
  int32_t score = 0;
  int32_t maxCombo = 0;
  int32_t health = 0;
  double accuracy = 0.0;  // 0..1
  int32_t inputCount = 0;
  std::string inputChecksum;  // 16 lower-case hex digits
  std::filesystem::path file;
  std::vector<ReplayInput> inputs;  // time order (stable) once captured or read from a file
  // What a playback needs besides the presses (file lines "options" .. "playbackChecksum"); a
  // replay listed from replays.tsv holds none of it until its file is read.
  std::optional<PlayOptions> options;          // none: a file from before options were kept
  bool network = false;                       // the other board was a LAN or online peer's
  std::vector<ReplayBurst> bursts;            // time order (stable)
  std::vector<ReplayHeldChange> heldChanges;  // time order (stable)
  // What a later version wrote among those lines that this one does not read, kept as it stands so
  // that a copy (an import) writes it back where it stood (read only for a copy: ReplayRead::ForCopy):
  // option words, in their order, and whole lines, each ended by LF, in file order, placed by runs
  // (lines no run places are written after this version's lines).
  std::vector<ReplayOtherWord> otherOptionWords;
  std::string otherPlaybackLines;
  std::vector<ReplayOtherLines> otherPlaybackPlaces;

  bool operator==(const ReplayRecord&) const = default;
};

// One stored battle result: the chart, the mode and the match's summary of the round.
struct MatchSummaryRecord {
  std::string id;
  std::string chartId;
  std::string chartTitle;
  std::string mode;
  std::string timestamp;
  double duration = 0.0;
  int32_t reason = 0;  // RoundEndReason, 0..4
  int32_t winner = 0;  // 0 none, 1 P1, 2 P2
  int32_t roundNumber = 1;
  int32_t playerRoundsWon = 0;
  int32_t opponentRoundsWon = 0;
  bool setComplete = false;
  int32_t playerValue = 0;
  int32_t opponentValue = 0;
  int32_t playerPressure = 0;
  int32_t opponentPressure = 0;
  int32_t playerScore = 0;
  int32_t opponentScore = 0;
  int32_t playerMaxCombo = 0;
  int32_t opponentMaxCombo = 0;

  bool operator==(const MatchSummaryRecord&) const = default;
};

// What the replay of a real run can hold, and so what a replay file may: a chart of at most
// kMaxReplayChartNotes notes (the most a chart crosses the LAN with), two players each pressing at
// most twice a note on average (a hit and a stray press), each press taking at most three keys down
// and up again, and a burst at most every ten notes a player hits (a full meter takes ten perfect
// attack hits). Each line of a file is at most a few dozen bytes, so kMaxReplayFileBytes holds all
// of them; a larger file is refused before it is read, and one with more of anything than this is
// refused as it is read.
inline constexpr size_t kMaxReplayChartNotes = 100000;
inline constexpr size_t kMaxReplayInputs = 2 * 2 * kMaxReplayChartNotes;
inline constexpr size_t kMaxReplayHeldChanges = 6 * kMaxReplayInputs;
inline constexpr size_t kMaxReplayBursts = 2 * kMaxReplayChartNotes / 10;
inline constexpr uint64_t kMaxReplayFileBytes = 96ull * 1024 * 1024;
// A run writes one options line of ten words at most, some 180 bytes: a line of more than a few
// times that is refused before it is split into words (and, longer still, before it is read whole).
inline constexpr size_t kMaxReplayOptionWords = 40;
inline constexpr size_t kMaxReplayOptionsLineBytes = 1024;
// The library keeps a chart's title as its file gives it, of any length; a capture keeps at most
// this much of it (cut between UTF-8 characters: some fifteen times the longest title of real
// charts, and twice what the backend keeps of one), and so does every text a run writes in the head
// (ids, mode and time stamp are far shorter). Every line of a file is bounded by the longest a run
// writes, the title's with each of its bytes escaped, and refused past it (the options line by its
// own bound) before it is held whole or split; a head text longer than a run writes, once read.
inline constexpr size_t kMaxReplayTitleBytes = 1024;
inline constexpr size_t kMaxReplayLineBytes = 2 * kMaxReplayTitleBytes + 64;
// "the replay file is 200.0 MiB, more than the 96 MiB a run's replay can hold"
std::string ReplayTooLargeText(uint64_t bytes);

// A press time in whole microseconds, rounded half away from zero (llround), clamped to the 64-bit
// range: the unit of the replay file and the checksum.
int64_t ReplayMicroseconds(double time);

// FNV-1a 64 over the input count and, per input, time in microseconds, slot (1 or 2), lane and kind,
// each as 8 little-endian bytes; exactly 16 lower-case hex digits. No inputs: "a8c7f832281a39c5".
std::string ReplayInputChecksum(const std::vector<ReplayInput>& inputs);

// The checksum of the playback lines: FNV-1a 64 over each non-empty line from "options" up to
// "playbackChecksum", in file order (the README's "The replay file" gives the rule whole):
//   options <words>                       the words as written (after "options "), then LF
//   network <n>                           n                                            8 bytes
//   burst <time> <slot>                   the time in whole microseconds, the slot     8 each
//   held <time> <slot> <lane> <kind> <d>  the time in whole microseconds, then each    8 each
//   any other line                        the line as written, then LF
// (numbers as read, little-endian), as 16 lower-case hex digits. Taken over the lines themselves, it
// holds for a file that a later version writes with more option words or lines; for every file
// written before it was so defined it gives the value that file holds (options, network, bursts and
// held lines in that order, the only lines there were). This function gives it for the lines the
// record is written as (WriteReplayFile: its option words with the other words among them, network,
// bursts, held changes, and its other lines where they stood); a record without options has none
// (empty text).
std::string ReplayPlaybackChecksum(const ReplayRecord& record);

// What a replay file is read for: a playback (the lines a later version added among the playback
// lines are checked, then dropped) or a copy that is written again (they are kept, in the record's
// otherPlaybackLines).
enum class ReplayRead : uint8_t { ForPlayback, ForCopy };

class ReplayStore {
public:
  std::filesystem::path root;           // the data folder given to Load
  std::filesystem::path replaysDir;     // root / "replays"
  std::filesystem::path indexPath;      // root / "replays.tsv"
  std::filesystem::path summariesPath;  // root / "match_summaries.tsv"
  std::vector<ReplayRecord> replays;    // the index, newest first; entries from the file hold no inputs
  std::vector<MatchSummaryRecord> summaries;  // newest first
  std::optional<ReplayRecord> capture;        // present while a run is recorded
  // Set by Load when replays.tsv or match_summaries.tsv is there but could not be read (empty
  // otherwise), for the status line. Such a file is set aside before the next save writes it.
  std::string loadMessage;

  // --- index and summaries ---

  // Sets the paths under `dataRoot`, creates the replays folder, clears temporaries that killed
  // saves left behind, and loads both tables. Always true.
  bool Load(const std::filesystem::path& dataRoot);
  bool LoadIndex();  // false when replays.tsv cannot be read
  // Each file is replaced whole or left as it was; `error` receives the writer's message.
  bool SaveIndex(std::string* error = nullptr) const;
  bool LoadMatchSummaries();  // false when match_summaries.tsv cannot be read
  bool SaveMatchSummaryIndex(std::string* error = nullptr) const;
  // Stores one battle's summary (an empty chart id falls back to the title); nothing, with the list
  // as it was, when both are empty or the table cannot be written.
  std::optional<MatchSummaryRecord> SaveMatchSummary(std::string_view chartId, std::string_view chartTitle,
                                                     OpponentMode mode, const MatchSummary& summary);

  // The newest index entry of the chart, as listed.
  std::optional<ReplayRecord> LatestSummaryForChart(std::string_view chartId) const;
  // The newest replay of the chart read back from its file, inputs included; nothing when it has
  // none or its newest file is missing or damaged (no older replay is tried).
  std::optional<ReplayRecord> LatestForChart(std::string_view chartId) const;
  std::optional<MatchSummaryRecord> LatestMatchSummaryForChart(std::string_view chartId) const;
  int32_t ReplayCountForChart(std::string_view chartId) const;
  int32_t MatchSummaryCountForChart(std::string_view chartId) const;

  // --- capture and replay files ---

  // Starts recording a run, replacing a capture in progress (its inputs are dropped).
  void StartCapture(std::string_view chartId, std::string_view chartTitle, OpponentMode mode);
  // What the run was set up with, and whether its other board is a network peer's; kept in the file.
  void SetCaptureOptions(const PlayOptions& options, bool network);
  // Appends one press while recording; ignored otherwise.
  void RecordInput(PlayerSlot slot, Direction lane, NoteKind kind, double time);
  // A fired burst while recording; ignored otherwise.
  void RecordBurst(PlayerSlot slot, double time);
  // The keys of one side held down now (each array indexed by Direction), as the match is given
  // them; while recording, every key that changed since the last call (all up at the capture's
  // start) is kept with this time.
  void RecordHeldKeys(PlayerSlot slot, const std::array<bool, 4>& dance, const std::array<bool, 4>& attack,
                      const std::array<bool, 4>& defense, double time);
  void CancelCapture();
  // Ends the capture with the board's result, writes the replay file and lists it in the index.
  // The capture is gone afterwards in any case. Nothing when there was no capture or the file could
  // not be written (then nothing is listed). `message`, when given, receives a text for the status
  // line when a write failed: the replay file, or only the index (the replay is then kept and
  // listed again with the next save).
  std::optional<ReplayRecord> FinishCapture(const BattleBoard& board, std::string* message = nullptr);
  // Writes the record's replay file at its `file`, version 2, inputs in time order with their own
  // count and checksum, a piece at a time (the file's text is never held whole). The replays
  // folder is created when missing.
  bool SaveReplayFile(const ReplayRecord& record, std::string* error = nullptr) const;
  // The same without a store: `folder` is the replays folder, created when missing.
  static bool WriteReplayFile(const ReplayRecord& record, const std::filesystem::path& folder,
                              std::string* error = nullptr);
  // The same written into `file` beside the record's `file`, not yet in its place (StagedFile);
  // `cancel` stops it between pieces.
  static bool StageReplayFile(const ReplayRecord& record, const std::filesystem::path& folder, StagedFile& file,
                              std::string* error = nullptr, const std::atomic<bool>* cancel = nullptr);
  // Reads and checks the file at `record.file`, filling a copy of `record` (fields the file lacks
  // keep the record's values; the inputs are the file's, in time order). Nothing unless the file is
  // whole: a first line naming version 1 or 2, the "inputs" line, well-formed input lines, and the
  // count and checksum lines matching the inputs (required in version 2); with playback lines, at
  // most one "options" line, network, burst and held lines only between it and "playbackChecksum",
  // and that checksum (when there) matching them.
  // Reads the record's file only (no store state), so a worker thread may call it too. A file larger
  // than a run's replay can be (kMaxReplayFileBytes and the counts beside it), or with a line or a
  // head text longer than a run writes (kMaxReplayLineBytes, kMaxReplayTitleBytes), is refused, and
  // `error`, when given, receives why (ReplayTooLargeText, or what it holds too much of); it stays
  // empty for every other refusal. The file is taken a piece at a time and never held whole, so a
  // read costs the memory of the events it holds (16 to 24 bytes each), not that of its text.
  // `cancel`, when given, is looked at before every piece of the read, every few thousand lines and
  // between the passes over the whole: once it is set the read ends early with nothing.
  static std::optional<ReplayRecord> LoadReplayFile(ReplayRecord record, std::string* error = nullptr,
                                                    const std::atomic<bool>* cancel = nullptr,
                                                    ReplayRead purpose = ReplayRead::ForPlayback);
  // Copies a replay file from elsewhere into the replays folder (as version 2) and lists it:
  // CopyReplayForImport, then ListImportedReplay. `message` receives "Replay imported.", "Replay file
  // was invalid.", "Replay file refused: <why>" (too large) or "Could not import replay file.". An
  // id already listed for another chart or start time gets a new id.
  std::optional<ReplayRecord> ImportReplayFile(const std::filesystem::path& path, std::string* message = nullptr);

  // The slow half of an import, which touches no store state (a worker thread runs it): reads and
  // checks the file at `path`, gives it an id not taken by another replay (of `listed`, the index as
  // it stood, or of a file in `replaysDir`) and writes the copy beside its place there, staged: it
  // takes its place only when ListImportedReplay lists it, and an import let go before (the game
  // closing) leaves no file. The copy, or nothing with the message ImportReplayFile gives (also
  // when `cancel` stops the read or the write).
  struct ImportedCopy {
    std::optional<ReplayRecord> record;
    std::string message;
    std::shared_ptr<StagedFile> file;  // the copy's file, written, not yet in its place
  };
  struct Listing {  // what telling two replays apart takes of an index entry
    std::string id, chartId, timestamp;
  };
  std::vector<Listing> Listings() const;
  static ImportedCopy CopyReplayForImport(const std::filesystem::path& path, const std::filesystem::path& replaysDir,
                                          const std::vector<Listing>& listed,
                                          const std::atomic<bool>* cancel = nullptr);
  // The other half, on the main thread: the copy's file put in its place, the copy listed in the
  // index in place of one of the same id, and the index written. The message ("Replay imported.",
  // "Could not import replay file." when the file cannot take its place, or what could not be saved).
  std::string ListImportedReplay(ImportedCopy copy);

private:
  // The keys held while recording, per slot and kind (Dance, Attack, Defense), by lane.
  std::array<std::array<std::array<bool, 4>, 3>, 2> captureHeld_{};
  // Saves are const for their callers, so setting an unreadable table aside updates these.
  mutable std::filesystem::path unreadableIndex_;
  mutable std::filesystem::path unreadableSummaries_;
};

}  // namespace clankrow
