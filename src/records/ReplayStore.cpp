#include "records/ReplayStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "charts/FileBytes.h"
#include "charts/TextParse.h"
#include "records/SafeFile.h"

// Sections:
//   Inputs and checksum
//   Replay index (replays.tsv)
//   Match summaries (match_summaries.tsv)
//   Queries
//   Capture
//   Replay files

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplayHeaderV1 = "CLANKROW_REPLAY 1";
constexpr std::string_view kReplayHeaderV2 = "CLANKROW_REPLAY 2";
constexpr std::string_view kInputsLine = "inputs";
// The keys of the lines a run writes before "inputs": a line refused for its length is named by its
// key only when it is one of these (any other key is a later version's, or anything at all).
constexpr std::string_view kWrittenHeadKeys[] = {
    "id",         "chartId",       "chartTitle", "mode",    "timestamp", "score", "maxCombo", "health",
    "accuracy",   "inputCount",    "inputChecksum", "options", "network", "burst", "held", "playbackChecksum"};
constexpr std::string_view kReplayExtension = ".kwr";
constexpr std::string_view kIndexHeader =
    "id\tchartId\tchartTitle\tmode\tscore\tmaxCombo\thealth\taccuracy\ttimestamp\tfile\tinputCount\tinputChecksum\n";
constexpr std::string_view kSummariesHeader =
    "id\tchartId\tchartTitle\tmode\ttimestamp\tduration\treason\twinner\troundNumber\tplayerRoundsWon\t"
    "opponentRoundsWon\tsetComplete\tplayerValue\topponentValue\tplayerPressure\topponentPressure\tplayerScore\t"
    "opponentScore\tplayerMaxCombo\topponentMaxCombo\n";
// Press times are kept within +-1e9 s (about 31 years). Up to there a time written with six
// decimals reads back to the same whole microsecond through a double, so a written file always
// passes its own checksum; the match clock never comes near it.
constexpr int64_t kMaxReplayMicroseconds = 1'000'000'000'000'000;
constexpr double kMicrosecondsPerSecond = 1e6;
// An imported replay whose id belongs to another replay gets a fresh record id; a clash of those
// (a 64-bit hash with the clock in it) is not expected, but the search stays bounded.
constexpr int kFreshIdAttempts = 16;
// An imported replay's id is its file's name: a longer one (a file from elsewhere may say anything)
// would pass the file system's 255-byte name limit, so it is replaced like an id with no usable
// character. The game's own ids are 16 hex digits.
constexpr size_t kMaxImportedIdBytes = 128;

// ---------------------------------------------------------------------------------------------
// Inputs and checksum

// FNV-1a 64 taken a field at a time, so that a checksum over millions of events never holds their
// bytes: a number counts as its 8 little-endian bytes, a text as its bytes.
class Fnv64 {
public:
  void Number(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
    state_ = Fnv1a64Update(state_, std::string_view(bytes, sizeof bytes));
  }
  void Text(std::string_view bytes) { state_ = Fnv1a64Update(state_, bytes); }
  std::string Hex() const { return fmt::format("{:016x}", state_); }

private:
  uint64_t state_ = kFnv1a64Offset;
};

int64_t SlotNumber(PlayerSlot slot) { return slot == PlayerSlot::P2 ? 2 : 1; }

NoteKind ClampKind(int32_t value) { return static_cast<NoteKind>(std::clamp(value, 0, 2)); }

// The form a replay file stores, in the order it stores them: each time in whole microseconds
// (NaN as 0), a slot of P1 or P2, a lane and a kind within their enumerations, then sorted by that
// time, equal times keeping their order. The reader sorts by the same key, so a written file always
// lists its presses as they read back and passes its own checksum (sorting the unrounded times
// first would misplace a NaN time, which compares false with every other).
double WholeMicroseconds(double time) {
  return static_cast<double>(ReplayMicroseconds(time)) / kMicrosecondsPerSecond;
}

PlayerSlot ValidSlot(PlayerSlot slot) { return slot == PlayerSlot::P2 ? PlayerSlot::P2 : PlayerSlot::P1; }

template <typename Event>
void SortByTime(std::vector<Event>& events) {
  // The game writes every list in time order; a merge pass over millions of sorted events is not free.
  const auto earlier = [](const Event& a, const Event& b) { return a.time < b.time; };
  if (std::is_sorted(events.begin(), events.end(), earlier)) return;
  std::stable_sort(events.begin(), events.end(), earlier);
}

void Normalise(std::vector<ReplayInput>& inputs) {
  for (ReplayInput& input : inputs) {
    input.time = WholeMicroseconds(input.time);
    input.slot = ValidSlot(input.slot);
    input.lane = ClampDirection(static_cast<int32_t>(input.lane));
    input.kind = ClampKind(static_cast<int32_t>(input.kind));
  }
  SortByTime(inputs);
}

// Bursts and held changes in the same form as the presses.
void Normalise(std::vector<ReplayBurst>& bursts) {
  for (ReplayBurst& burst : bursts) {
    burst.time = WholeMicroseconds(burst.time);
    burst.slot = ValidSlot(burst.slot);
  }
  SortByTime(bursts);
}

void Normalise(std::vector<ReplayHeldChange>& changes) {
  for (ReplayHeldChange& change : changes) {
    change.time = WholeMicroseconds(change.time);
    change.slot = ValidSlot(change.slot);
    change.lane = ClampDirection(static_cast<int32_t>(change.lane));
    change.kind = ClampKind(static_cast<int32_t>(change.kind));
  }
  SortByTime(changes);
}

void NormalisePlaybackEvents(ReplayRecord& record) {
  Normalise(record.bursts);
  Normalise(record.heldChanges);
}

// "-1.500000": the microseconds as seconds with exactly six decimals.
std::string FormatReplayTime(double time) {
  const int64_t micros = ReplayMicroseconds(time);
  const uint64_t magnitude = micros < 0 ? static_cast<uint64_t>(-micros) : static_cast<uint64_t>(micros);
  return fmt::format("{}{}.{:06}", micros < 0 ? "-" : "", magnitude / 1'000'000, magnitude % 1'000'000);
}

// Newest first by time stamp text; records of the same second keep their order.
template <typename Record>
void SortNewestFirst(std::vector<Record>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.timestamp > b.timestamp; });
}

// ASCII letters, digits, '_' and '-' of the text, in order: an id that is safe as a file name.
std::string FileSafeId(std::string_view text) {
  std::string id;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
    if (keep) id.push_back(c);
  }
  return id;
}

}  // namespace

int64_t ReplayMicroseconds(double time) {
  if (std::isnan(time)) return 0;
  const double micros = time * kMicrosecondsPerSecond;
  if (micros >= static_cast<double>(kMaxReplayMicroseconds)) return kMaxReplayMicroseconds;
  if (micros <= -static_cast<double>(kMaxReplayMicroseconds)) return -kMaxReplayMicroseconds;
  return std::llround(micros);
}

std::string ReplayInputChecksum(const std::vector<ReplayInput>& inputs) {
  Fnv64 hash;
  hash.Number(static_cast<int64_t>(inputs.size()));
  for (const ReplayInput& input : inputs) {
    hash.Number(ReplayMicroseconds(input.time));
    hash.Number(SlotNumber(input.slot));
    hash.Number(static_cast<int64_t>(input.lane));
    hash.Number(static_cast<int64_t>(input.kind));
  }
  return hash.Hex();
}

std::string ReplayTooLargeText(uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  return fmt::format("the replay file is {:.1f} MiB, more than the {} MiB a run's replay can hold",
                     static_cast<double>(bytes) / kMiB, kMaxReplayFileBytes / (1024 * 1024));
}

namespace {

// The checksum of the playback lines (ReplayPlaybackChecksum), fed a line at a time in file order
// by the reader (the values as it read them) and by the writer (as it writes them).
class PlaybackLinesChecksum {
public:
  void Options(std::string_view words) {
    hash_.Text(words);
    hash_.Text("\n");
  }
  void Network(int64_t value) { hash_.Number(value); }
  void Burst(double time, int64_t slot) {
    hash_.Number(ReplayMicroseconds(time));
    hash_.Number(slot);
  }
  void Held(double time, int64_t slot, int64_t lane, int64_t kind, int64_t down) {
    hash_.Number(ReplayMicroseconds(time));
    hash_.Number(slot);
    hash_.Number(lane);
    hash_.Number(kind);
    hash_.Number(down);
  }
  void Other(std::string_view line) {
    hash_.Text(line);
    hash_.Text("\n");
  }
  std::string Hex() const { return hash_.Hex(); }

private:
  Fnv64 hash_;
};

// The words of a record's "options" line as the writer writes them: its options, with the words of a
// later version it kept among them, each with as many words before it as it had (those placed past
// the end after the last).
std::string OptionWordsText(const PlayOptions& options, const std::vector<ReplayOtherWord>& other) {
  const std::vector<std::string> known = PlayOptionWords(options);
  std::string text;
  size_t nextKnown = 0;
  size_t nextOther = 0;
  for (size_t place = 0; nextKnown < known.size() || nextOther < other.size(); ++place) {
    const bool otherHere =
        nextOther < other.size() && (other[nextOther].before <= place || nextKnown == known.size());
    text.append(text.empty() ? "" : " ").append(otherHere ? other[nextOther++].word : known[nextKnown++]);
  }
  return text;
}

// A record's playback lines of a later version in the order they are written back: each run after
// as many of this version's playback lines as stood before it (the options line at least), and what
// no run places after them all. Lines are handed out without their LF.
class OtherPlaybackLines {
public:
  explicit OtherPlaybackLines(const ReplayRecord& record)
      : rest_(record.otherPlaybackLines), places_(record.otherPlaybackPlaces) {}

  // The runs that stood after `written` of this version's lines.
  template <typename OnLine>
  void After(uint64_t written, OnLine&& onLine) {
    while (run_ < places_.size() && std::max<uint64_t>(places_[run_].before, 1) <= written) {
      for (uint64_t line = 0; line < places_[run_].lines && !rest_.empty(); ++line) onLine(NextLine());
      ++run_;
    }
  }
  // Every line left: of runs placed after more lines than there were, or of none.
  template <typename OnLine>
  void Rest(OnLine&& onLine) {
    run_ = places_.size();
    while (!rest_.empty()) onLine(NextLine());
  }

private:
  std::string_view NextLine() {
    const size_t end = std::min(rest_.find('\n'), rest_.size());
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(std::min(end + 1, rest_.size()));
    return line;
  }

  std::string_view rest_;
  const std::vector<ReplayOtherLines>& places_;
  size_t run_ = 0;
};

}  // namespace

std::string ReplayPlaybackChecksum(const ReplayRecord& record) {
  if (!record.options) return {};
  PlaybackLinesChecksum checksum;
  OtherPlaybackLines other(record);
  const auto otherLine = [&](std::string_view line) { checksum.Other(line); };
  uint64_t written = 0;
  checksum.Options(OptionWordsText(*record.options, record.otherOptionWords));
  other.After(++written, otherLine);
  checksum.Network(record.network ? 1 : 0);
  other.After(++written, otherLine);
  for (const ReplayBurst& burst : record.bursts) {
    checksum.Burst(burst.time, SlotNumber(burst.slot));
    other.After(++written, otherLine);
  }
  for (const ReplayHeldChange& change : record.heldChanges) {
    checksum.Held(change.time, SlotNumber(change.slot), static_cast<int64_t>(change.lane),
                  static_cast<int64_t>(change.kind), change.down ? 1 : 0);
    other.After(++written, otherLine);
  }
  other.Rest(otherLine);
  return checksum.Hex();
}

// ---------------------------------------------------------------------------------------------
// Replay index (replays.tsv)

bool ReplayStore::Load(const fs::path& dataRoot) {
  root = dataRoot;
  replaysDir = root / "replays";
  indexPath = root / "replays.tsv";
  summariesPath = root / "match_summaries.tsv";
  loadMessage.clear();
  std::error_code ec;
  fs::create_directories(replaysDir, ec);
  RemoveStaleTemporaries(root);
  RemoveStaleTemporaries(replaysDir);
  LoadIndex();
  LoadMatchSummaries();
  return true;
}

bool ReplayStore::LoadIndex() {
  replays.clear();
  std::optional<std::string> text =
      ReadTableFile(indexPath, "The replay list starts empty", unreadableIndex_, loadMessage);
  if (!text) return false;
  ForEachTableRow(*text, [this](std::string_view line) {
    ReplayRecord entry;
    RowReader row(line);
    row.Text(entry.id);
    row.Text(entry.chartId);
    row.Text(entry.chartTitle);
    row.Text(entry.mode);
    row.Int(entry.score);
    row.Int(entry.maxCombo);
    row.Int(entry.health);
    row.Real(entry.accuracy);
    row.Text(entry.timestamp);
    row.Path(entry.file);
    // Columns 11 and 12 came later: they count only when both are there.
    int32_t count = 0;
    std::string checksum;
    if (row.Int(count) && row.Text(checksum)) {
      entry.inputCount = count;
      entry.inputChecksum = std::move(checksum);
    }
    if (entry.id.empty() || entry.chartId.empty()) return;
    if (!entry.file.empty() && !entry.file.has_root_directory()) entry.file = root / entry.file;
    replays.push_back(std::move(entry));
  });
  CheckTableHadContent(indexPath, *text, replays.size(), kIndexHeader, "The replay list starts empty",
                       unreadableIndex_, loadMessage);
  SortNewestFirst(replays);
  return true;
}

bool ReplayStore::SaveIndex(std::string* error) const {
  // A replay file inside the data folder is listed relative to it, which reads back to the same
  // file whether the data folder was given as an absolute or a relative path; other files are
  // listed absolute.
  const fs::path base = root.lexically_normal();
  std::string text(kIndexHeader);
  for (const ReplayRecord& entry : replays) {
    fs::path file = entry.file.lexically_normal();
    const fs::path relative = file.lexically_relative(base);
    if (!file.empty() && !relative.empty() && *relative.begin() != "..") {
      file = relative;
    } else if (!file.empty() && !file.has_root_directory()) {
      std::error_code ec;
      fs::path absolute = fs::absolute(file, ec);
      if (!ec) file = absolute.lexically_normal();
    }
    const int32_t count = entry.inputCount > 0 ? entry.inputCount : static_cast<int32_t>(entry.inputs.size());
    std::string checksum = entry.inputChecksum;
    if (checksum.empty() && !entry.inputs.empty()) checksum = ReplayInputChecksum(entry.inputs);
    RowWriter(text)
        .Text(entry.id)
        .Text(entry.chartId)
        .Text(entry.chartTitle)
        .Text(entry.mode)
        .Int(entry.score)
        .Int(entry.maxCombo)
        .Int(entry.health)
        .Real(entry.accuracy)
        .Text(entry.timestamp)
        .Path(file)
        .Int(count)
        .Text(checksum)
        .EndRow();
  }
  return SaveTableFile(indexPath, text, unreadableIndex_, error);
}

// ---------------------------------------------------------------------------------------------
// Match summaries (match_summaries.tsv)

bool ReplayStore::LoadMatchSummaries() {
  summaries.clear();
  std::optional<std::string> text =
      ReadTableFile(summariesPath, "Match summaries start empty", unreadableSummaries_, loadMessage);
  if (!text) return false;
  ForEachTableRow(*text, [this](std::string_view line) {
    MatchSummaryRecord record;
    int32_t setComplete = 0;
    RowReader row(line);
    row.Text(record.id);
    row.Text(record.chartId);
    row.Text(record.chartTitle);
    row.Text(record.mode);
    row.Text(record.timestamp);
    row.Real(record.duration);
    row.Int(record.reason);
    row.Int(record.winner);
    row.Int(record.roundNumber);
    row.Int(record.playerRoundsWon);
    row.Int(record.opponentRoundsWon);
    row.Int(setComplete);
    row.Int(record.playerValue);
    row.Int(record.opponentValue);
    row.Int(record.playerPressure);
    row.Int(record.opponentPressure);
    row.Int(record.playerScore);
    row.Int(record.opponentScore);
    row.Int(record.playerMaxCombo);
    row.Int(record.opponentMaxCombo);
    if (record.id.empty() || record.chartId.empty()) return;
    record.reason = std::clamp(record.reason, 0, 4);
    record.winner = std::clamp(record.winner, 0, 2);
    record.setComplete = setComplete != 0;
    summaries.push_back(std::move(record));
  });
  CheckTableHadContent(summariesPath, *text, summaries.size(), kSummariesHeader, "Match summaries start empty",
                       unreadableSummaries_, loadMessage);
  SortNewestFirst(summaries);
  return true;
}

bool ReplayStore::SaveMatchSummaryIndex(std::string* error) const {
  std::string text(kSummariesHeader);
  for (const MatchSummaryRecord& record : summaries) {
    RowWriter(text)
        .Text(record.id)
        .Text(record.chartId)
        .Text(record.chartTitle)
        .Text(record.mode)
        .Text(record.timestamp)
        .Real(record.duration)
        .Int(record.reason)
        .Int(record.winner)
        .Int(record.roundNumber)
        .Int(record.playerRoundsWon)
        .Int(record.opponentRoundsWon)
        .Int(record.setComplete ? 1 : 0)
        .Int(record.playerValue)
        .Int(record.opponentValue)
        .Int(record.playerPressure)
        .Int(record.opponentPressure)
        .Int(record.playerScore)
        .Int(record.opponentScore)
        .Int(record.playerMaxCombo)
        .Int(record.opponentMaxCombo)
        .EndRow();
  }
  return SaveTableFile(summariesPath, text, unreadableSummaries_, error);
}

std::optional<MatchSummaryRecord> ReplayStore::SaveMatchSummary(std::string_view chartId, std::string_view chartTitle,
                                                                OpponentMode mode, const MatchSummary& summary) {
  const std::string_view id = chartId.empty() ? chartTitle : chartId;
  if (id.empty()) return std::nullopt;
  MatchSummaryRecord record;
  record.chartId = id;
  record.chartTitle = chartTitle;
  record.mode = ModeName(mode);
  record.timestamp = TimestampNow();
  record.id = MakeRecordId(record.chartId, record.mode, record.timestamp);
  record.duration = summary.duration;
  record.reason = summary.reason;
  record.winner = summary.winner;
  record.roundNumber = summary.roundNumber;
  record.playerRoundsWon = summary.playerRoundsWon;
  record.opponentRoundsWon = summary.opponentRoundsWon;
  record.setComplete = summary.setComplete;
  record.playerValue = summary.playerValue;
  record.opponentValue = summary.opponentValue;
  record.playerPressure = summary.playerPressure;
  record.opponentPressure = summary.opponentPressure;
  record.playerScore = summary.playerScore;
  record.opponentScore = summary.opponentScore;
  record.playerMaxCombo = summary.playerMaxCombo;
  record.opponentMaxCombo = summary.opponentMaxCombo;

  summaries.push_back(record);
  SortNewestFirst(summaries);
  if (SaveMatchSummaryIndex()) return record;
  // The list never holds a summary that the table lacks.
  std::erase_if(summaries, [&](const MatchSummaryRecord& stored) { return stored.id == record.id; });
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Queries

std::optional<ReplayRecord> ReplayStore::LatestSummaryForChart(std::string_view chartId) const {
  for (const ReplayRecord& entry : replays) {
    if (entry.chartId == chartId) return entry;
  }
  return std::nullopt;
}

std::optional<ReplayRecord> ReplayStore::LatestForChart(std::string_view chartId) const {
  std::optional<ReplayRecord> entry = LatestSummaryForChart(chartId);
  if (!entry) return std::nullopt;
  return LoadReplayFile(std::move(*entry));
}

std::optional<MatchSummaryRecord> ReplayStore::LatestMatchSummaryForChart(std::string_view chartId) const {
  for (const MatchSummaryRecord& record : summaries) {
    if (record.chartId == chartId) return record;
  }
  return std::nullopt;
}

int32_t ReplayStore::ReplayCountForChart(std::string_view chartId) const {
  return static_cast<int32_t>(
      std::count_if(replays.begin(), replays.end(), [&](const ReplayRecord& e) { return e.chartId == chartId; }));
}

int32_t ReplayStore::MatchSummaryCountForChart(std::string_view chartId) const {
  return static_cast<int32_t>(std::count_if(summaries.begin(), summaries.end(),
                                            [&](const MatchSummaryRecord& r) { return r.chartId == chartId; }));
}

// ---------------------------------------------------------------------------------------------
// Capture

void ReplayStore::StartCapture(std::string_view chartId, std::string_view chartTitle, OpponentMode mode) {
  ReplayRecord record;
  record.version = 2;
  record.chartId = chartId;
  // The library keeps titles of any length; the file keeps what its reader takes.
  record.chartTitle = CutToCharacterBoundary(chartTitle, kMaxReplayTitleBytes);
  record.mode = ModeName(mode);
  record.timestamp = TimestampNow();
  record.id = MakeRecordId(record.chartId, record.mode, record.timestamp);
  record.file = replaysDir / (record.id + std::string(kReplayExtension));
  capture = std::move(record);
  captureHeld_ = {};
}

void ReplayStore::SetCaptureOptions(const PlayOptions& options, bool network) {
  if (!capture) return;
  capture->options = options;
  capture->network = network;
}

void ReplayStore::RecordInput(PlayerSlot slot, Direction lane, NoteKind kind, double time) {
  if (capture) capture->inputs.push_back(ReplayInput{time, slot, lane, kind});
}

void ReplayStore::RecordBurst(PlayerSlot slot, double time) {
  if (capture) capture->bursts.push_back(ReplayBurst{time, slot});
}

void ReplayStore::RecordHeldKeys(PlayerSlot slot, const std::array<bool, 4>& dance, const std::array<bool, 4>& attack,
                                 const std::array<bool, 4>& defense, double time) {
  if (!capture) return;
  std::array<std::array<bool, 4>, 3>& held = captureHeld_[slot == PlayerSlot::P2 ? 1 : 0];
  const std::array<const std::array<bool, 4>*, 3> now{&dance, &attack, &defense};
  for (size_t kind = 0; kind < 3; ++kind) {
    for (size_t lane = 0; lane < 4; ++lane) {
      const bool down = (*now[kind])[lane];
      if (held[kind][lane] == down) continue;
      held[kind][lane] = down;
      capture->heldChanges.push_back(ReplayHeldChange{time, slot, static_cast<Direction>(lane),
                                                      static_cast<NoteKind>(kind), down});
    }
  }
}

void ReplayStore::CancelCapture() { capture.reset(); }

std::optional<ReplayRecord> ReplayStore::FinishCapture(const BattleBoard& board, std::string* message) {
  if (!capture) return std::nullopt;
  ReplayRecord record = std::move(*capture);
  capture.reset();
  // Presses may reach the capture out of time order (two players in one frame); the file holds
  // them in time order, as its reader checks them, so the checksum is taken over that order.
  Normalise(record.inputs);
  NormalisePlaybackEvents(record);
  record.score = board.score;
  record.maxCombo = board.maxCombo;
  record.health = board.health;
  record.accuracy = board.accuracy();
  record.inputCount = static_cast<int32_t>(record.inputs.size());
  record.inputChecksum = ReplayInputChecksum(record.inputs);

  std::string error;
  if (!SaveReplayFile(record, &error)) {
    if (message) *message = "The replay could not be saved: " + error;
    return std::nullopt;
  }
  replays.push_back(record);
  SortNewestFirst(replays);
  // The replay file is whole; an index that cannot be written keeps its old state on disk, and
  // this entry is written with the next one.
  if (!SaveIndex(&error) && message) *message = "The replay list could not be saved: " + error;
  return record;
}

// ---------------------------------------------------------------------------------------------
// Replay files

bool ReplayStore::SaveReplayFile(const ReplayRecord& record, std::string* error) const {
  return WriteReplayFile(record, replaysDir, error);
}

namespace {

// Whether an event is already in the form a file stores (see Normalise), so that a record read
// from a file or finished by a capture is written without a copy of its millions of events.
bool InFileForm(const ReplayInput& input) {
  return input.time == WholeMicroseconds(input.time) && input.slot == ValidSlot(input.slot) &&
         input.lane == ClampDirection(static_cast<int32_t>(input.lane)) &&
         input.kind == ClampKind(static_cast<int32_t>(input.kind));
}
bool InFileForm(const ReplayBurst& burst) {
  return burst.time == WholeMicroseconds(burst.time) && burst.slot == ValidSlot(burst.slot);
}
bool InFileForm(const ReplayHeldChange& change) {
  return change.time == WholeMicroseconds(change.time) && change.slot == ValidSlot(change.slot) &&
         change.lane == ClampDirection(static_cast<int32_t>(change.lane)) &&
         change.kind == ClampKind(static_cast<int32_t>(change.kind));
}

// The events as the file stores them: `events` itself when they already are, else `copy` made so.
template <typename Event>
const std::vector<Event>& InFileOrder(const std::vector<Event>& events, std::vector<Event>& copy) {
  const auto earlier = [](const Event& a, const Event& b) { return a.time < b.time; };
  const bool ready = std::all_of(events.begin(), events.end(), [](const Event& e) { return InFileForm(e); }) &&
                     std::is_sorted(events.begin(), events.end(), earlier);
  if (ready) return events;
  copy = events;
  Normalise(copy);
  return copy;
}

// Bytes a piece of a replay file is filled to before it is written.
constexpr size_t kReplayPieceBytes = size_t{256} << 10;

// A replay file's text, a piece at a time (WriteFileInPieces), so that a file of tens of MiB is
// never held whole: the head, the playback lines (when the record kept its options), "inputs" and
// the presses, in the format of the header.
class ReplayFileWriter {
public:
  explicit ReplayFileWriter(const ReplayRecord& record)
      : record_(record),
        inputs_(InFileOrder(record.inputs, inputsCopy_)),
        bursts_(InFileOrder(record.bursts, burstsCopy_)),
        held_(InFileOrder(record.heldChanges, heldCopy_)),
        other_(record) {}

  // FilePieces: appends the next piece; false once it was the last.
  bool Next(std::string& piece) {
    while (piece.size() < kReplayPieceBytes && stage_ != Stage::Done) Step(piece);
    return stage_ != Stage::Done;
  }

private:
  enum class Stage { Head, Bursts, Held, OtherLines, Inputs, Done };

  // One line, or the head at once. The playback lines are fed to their checksum as they are written.
  void Step(std::string& text) {
    switch (stage_) {
      case Stage::Head:
        Head(text);
        stage_ = record_.options ? Stage::Bursts : Stage::Inputs;
        if (stage_ == Stage::Inputs) text.append(kInputsLine).push_back('\n');
        return;
      case Stage::Bursts:
        if (index_ < bursts_.size()) {
          const ReplayBurst& burst = bursts_[index_++];
          text += fmt::format("burst {}\t{}\n", FormatReplayTime(burst.time), SlotNumber(burst.slot));
          checksum_.Burst(burst.time, SlotNumber(burst.slot));
          OtherLinesAfter(text);
          return;
        }
        index_ = 0;
        stage_ = Stage::Held;
        return;
      case Stage::Held:
        if (index_ < held_.size()) {
          const ReplayHeldChange& change = held_[index_++];
          const auto lane = static_cast<int32_t>(change.lane);
          const auto kind = static_cast<int32_t>(change.kind);
          text += fmt::format("held {}\t{}\t{}\t{}\t{}\n", FormatReplayTime(change.time), SlotNumber(change.slot),
                              lane, kind, change.down ? 1 : 0);
          checksum_.Held(change.time, SlotNumber(change.slot), lane, kind, change.down ? 1 : 0);
          OtherLinesAfter(text);
          return;
        }
        stage_ = Stage::OtherLines;
        return;
      case Stage::OtherLines:
        other_.Rest([&](std::string_view line) { OtherLine(text, line); });
        Line(text, "playbackChecksum").Text(checksum_.Hex()).EndRow();
        text.append(kInputsLine).push_back('\n');
        index_ = 0;
        stage_ = Stage::Inputs;
        return;
      case Stage::Inputs:
        if (index_ < inputs_.size()) {
          const ReplayInput& input = inputs_[index_++];
          text += fmt::format("{}\t{}\t{}\t{}\n", FormatReplayTime(input.time), SlotNumber(input.slot),
                              static_cast<int32_t>(input.lane), static_cast<int32_t>(input.kind));
          return;
        }
        stage_ = Stage::Done;
        return;
      case Stage::Done:
        return;
    }
  }

  // A line of a later version's, kept by the record.
  void OtherLine(std::string& text, std::string_view line) {
    text.append(line).push_back('\n');
    checksum_.Other(line);
  }
  // One more of this version's playback lines written: the kept lines that stood after it.
  void OtherLinesAfter(std::string& text) {
    other_.After(++written_, [&](std::string_view line) { OtherLine(text, line); });
  }

  // "key " and the row writer for its value.
  static RowWriter Line(std::string& text, std::string_view key) {
    text.append(key).push_back(' ');
    return RowWriter(text);
  }

  // The count and checksum always describe the inputs written, so the file passes its own checks.
  void Head(std::string& text) {
    text.append(kReplayHeaderV2).push_back('\n');
    Line(text, "id").Text(record_.id).EndRow();
    Line(text, "chartId").Text(record_.chartId).EndRow();
    Line(text, "chartTitle").Text(record_.chartTitle).EndRow();
    Line(text, "mode").Text(record_.mode).EndRow();
    Line(text, "timestamp").Text(record_.timestamp).EndRow();
    Line(text, "score").Int(record_.score).EndRow();
    Line(text, "maxCombo").Int(record_.maxCombo).EndRow();
    Line(text, "health").Int(record_.health).EndRow();
    Line(text, "accuracy").Real(record_.accuracy).EndRow();
    Line(text, "inputCount").Int(static_cast<int64_t>(inputs_.size())).EndRow();
    Line(text, "inputChecksum").Text(ReplayInputChecksum(inputs_)).EndRow();
    if (!record_.options) return;
    const std::string words = OptionWordsText(*record_.options, record_.otherOptionWords);
    text.append("options ").append(words).push_back('\n');
    checksum_.Options(words);
    OtherLinesAfter(text);
    Line(text, "network").Int(record_.network ? 1 : 0).EndRow();
    checksum_.Network(record_.network ? 1 : 0);
    OtherLinesAfter(text);
  }

  const ReplayRecord& record_;
  std::vector<ReplayInput> inputsCopy_;
  std::vector<ReplayBurst> burstsCopy_;
  std::vector<ReplayHeldChange> heldCopy_;
  const std::vector<ReplayInput>& inputs_;
  const std::vector<ReplayBurst>& bursts_;
  const std::vector<ReplayHeldChange>& held_;
  OtherPlaybackLines other_;
  uint64_t written_ = 0;  // this version's playback lines written so far
  PlaybackLinesChecksum checksum_;
  Stage stage_ = Stage::Head;
  size_t index_ = 0;
};

}  // namespace

bool ReplayStore::WriteReplayFile(const ReplayRecord& record, const fs::path& folder, std::string* error) {
  StagedFile file;
  return StageReplayFile(record, folder, file, error) && file.Commit(error);
}

bool ReplayStore::StageReplayFile(const ReplayRecord& record, const fs::path& folder, StagedFile& file,
                                  std::string* error, const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  ReplayFileWriter writer(record);
  return file.Write(record.file, [&writer](std::string& piece) { return writer.Next(piece); }, error, cancel);
}

namespace {

// Reads a replay file line by line as ReplayStore::LoadReplayFile describes, into `record`.
class ReplayFileReader {
public:
  ReplayFileReader(ReplayRecord& record, std::string* error, const std::atomic<bool>* cancel, ReplayRead purpose)
      : record_(record), error_(error), cancel_(cancel), purpose_(purpose) {}

  // Room for as many events as a file of `bytes` can hold (each line at least a few bytes long),
  // within the bounds: a vector that grows as it is read would copy itself over and over and stand
  // twice for a while. Room not filled is never touched, and so takes no memory.
  void Reserve(uintmax_t bytes) {
    constexpr uintmax_t kShortestInputLine = 8;   // "0\t1\t0\t0\n"
    constexpr uintmax_t kShortestBurstLine = 10;  // "burst 0 1\n"
    constexpr uintmax_t kShortestHeldLine = 15;   // "held 0 1 0 0 0\n"
    reservedInputs_ = static_cast<size_t>(std::min<uintmax_t>(kMaxReplayInputs, bytes / kShortestInputLine));
    reservedBursts_ = static_cast<size_t>(std::min<uintmax_t>(kMaxReplayBursts, bytes / kShortestBurstLine));
    reservedHeld_ = static_cast<size_t>(std::min<uintmax_t>(kMaxReplayHeldChanges, bytes / kShortestHeldLine));
  }

  // The next line (without its LF); false once the file is refused or the read is to stop.
  bool Line(std::string_view line) {
    if ((++lines_ & 4095u) == 0 && Cancelled()) return false;
    if (!headerSeen_) {
      headerSeen_ = true;
      return Header(line);
    }
    if (line.empty()) return true;
    if (TooLong(line)) return false;
    return inputsSeen_ ? Input(line) : HeadLine(line);
  }

  // After the last line: the checks over the whole file. The record when it is whole.
  bool Finish() {
    // A file cut before its inputs, or with line ends that are not LF, is not whole.
    if (!inputsSeen_) return false;
    // What follows runs over the whole file at a time; the stop is looked at between the passes.
    if (Cancelled()) return false;
    Normalise(record_.inputs);
    if (Cancelled()) return false;
    record_.inputCount = static_cast<int32_t>(record_.inputs.size());
    record_.inputChecksum = ReplayInputChecksum(record_.inputs);
    // Bursts and held keys belong to the options they were played with; without them (a file from
    // before they were kept, or one whose options line is gone) the playback takes none of them.
    // With them, every one must stand among the lines the checksum covers.
    if (!record_.options) {
      record_.network = false;
      record_.bursts = {};
      record_.heldChanges = {};
      record_.otherOptionWords = {};
      record_.otherPlaybackLines = {};
      record_.otherPlaybackPlaces = {};
    } else if (playbackLineOutside_) {
      return false;
    }
    if (expectedPlaybackChecksum_ && *expectedPlaybackChecksum_ != playbackChecksum_.Hex()) return false;
    if (Cancelled()) return false;
    NormalisePlaybackEvents(record_);
    if (Cancelled()) return false;

    // Version 2 files always carry both checks; version 1 files are checked by what they carry.
    const int32_t version = record_.version;
    if (version == 2 && (!expectedCount_ || !expectedChecksum_ || expectedChecksum_->empty())) return false;
    if (expectedCount_ && *expectedCount_ >= 0 && *expectedCount_ != record_.inputCount) return false;
    if (version == 2 && expectedCount_ && *expectedCount_ < 0) return false;
    if (expectedChecksum_ && !expectedChecksum_->empty() && *expectedChecksum_ != record_.inputChecksum) return false;
    return true;
  }

  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  // A line still being put together from the file's pieces, `partial` so far: false once it is
  // longer than a run writes, so that no line is ever held whole past that (nor a first line past
  // the header's length: no replay file's).
  bool PartialLine(std::string_view partial) {
    if (!headerSeen_) return partial.size() <= kReplayHeaderV2.size();
    return !TooLong(partial);
  }

private:
  // Whether the line (or the start of one) is longer than any a run writes there: the options line
  // has a bound of its own, every other line kMaxReplayLineBytes. Refused with the reason, naming
  // the line by its key when it is one the game writes.
  bool TooLong(std::string_view line) {
    if (line.size() <= std::min(kMaxReplayOptionsLineBytes, kMaxReplayLineBytes)) return false;
    std::string key;
    if (!inputsSeen_) RowReader(line.substr(0, 32)).Text(key);
    const bool options = key == "options";
    const size_t bound = options ? kMaxReplayOptionsLineBytes : kMaxReplayLineBytes;
    if (line.size() <= bound) return false;
    if (error_ != nullptr) {
      const bool written = std::find(std::begin(kWrittenHeadKeys), std::end(kWrittenHeadKeys), key) !=
                           std::end(kWrittenHeadKeys);
      *error_ = written ? fmt::format("the replay file's {} line is longer than a run writes (over {} bytes)", key, bound)
                        : fmt::format("the replay file holds a line longer than a run writes (over {} bytes)", bound);
    }
    return true;
  }

  // A text of the head: false, with the reason, once it is longer than a run writes.
  bool HeadText(const std::string& key, RowReader& row, std::string& field) {
    row.Text(field);
    if (field.size() <= kMaxReplayTitleBytes) return true;
    if (error_ != nullptr) {
      *error_ = fmt::format("the replay file's {} is longer than a run writes (over {} bytes)", key,
                            kMaxReplayTitleBytes);
    }
    return false;
  }

  bool Header(std::string_view line) {
    if (line == kReplayHeaderV1) {
      record_.version = 1;
    } else if (line == kReplayHeaderV2) {
      record_.version = 2;
    } else {
      return false;
    }
    record_.inputs = {};
    record_.options.reset();
    record_.network = false;
    record_.bursts = {};
    record_.heldChanges = {};
    record_.otherOptionWords = {};
    record_.otherPlaybackLines = {};
    record_.otherPlaybackPlaces = {};
    record_.inputs.reserve(reservedInputs_);
    record_.bursts.reserve(reservedBursts_);
    record_.heldChanges.reserve(reservedHeld_);
    return true;
  }

  // More of anything than a run can make: refused whole, saying what.
  bool TooMany(size_t count, size_t bound, const char* what) {
    if (count <= bound) return false;
    if (error_ != nullptr) {
      *error_ = fmt::format("the replay file holds more {} than a run can make (over {})", what, bound);
    }
    return true;
  }

  // The head: "key value" lines until "inputs". A count or checksum line whose value cannot be
  // read makes the file unreadable rather than unchecked, and so does a damaged burst or held line.
  // The playback lines, from "options" to "playbackChecksum", are fed to their checksum as they
  // stand (ReplayPlaybackChecksum); a line among them that this version does not read is checked
  // all the same, and kept for a copy.
  bool HeadLine(std::string_view line) {
    if (line == kInputsLine) {
      inputsSeen_ = true;
      return true;
    }
    RowReader row(line);
    std::string key;
    if (!row.Text(key)) return OtherLine(line, true);  // blanks only
    // Held and burst lines make up most of a long file's head: they are looked for first.
    if (key == "burst") {
      ReplayBurst burst;
      int32_t slot = 1;
      row.Real(burst.time);
      row.Int(slot);
      if (row.failed() || !PlaybackLine()) return false;
      playbackChecksum_.Burst(burst.time, slot);
      ++playbackLinesRead_;
      burst.slot = slot == 2 ? PlayerSlot::P2 : PlayerSlot::P1;
      record_.bursts.push_back(burst);
      if (TooMany(record_.bursts.size(), kMaxReplayBursts, "bursts")) return false;
    } else if (key == "held") {
      ReplayHeldChange change;
      int32_t slot = 1;
      int32_t lane = 0;
      int32_t kind = 0;
      int32_t down = 0;
      row.Real(change.time);
      row.Int(slot);
      row.Int(lane);
      row.Int(kind);
      row.Int(down);
      if (row.failed() || !PlaybackLine()) return false;
      playbackChecksum_.Held(change.time, slot, lane, kind, down);
      ++playbackLinesRead_;
      change.slot = slot == 2 ? PlayerSlot::P2 : PlayerSlot::P1;
      change.lane = ClampDirection(lane);
      change.kind = ClampKind(kind);
      change.down = down != 0;
      record_.heldChanges.push_back(change);
      if (TooMany(record_.heldChanges.size(), kMaxReplayHeldChanges, "held keys")) return false;
    } else if (key == "options") {
      return Options(line, row);
    } else if (key == "network") {
      int32_t network = 0;
      if (!row.Int(network) || !PlaybackLine()) return false;
      playbackChecksum_.Network(network);
      record_.network = network != 0;
      // A copy writes one network line, whatever the file held.
      if (!networkRead_) ++playbackLinesRead_;
      networkRead_ = true;
    } else if (key == "playbackChecksum") {
      std::string checksum;
      if (!row.Text(checksum) || span_ != Span::Open) return false;
      expectedPlaybackChecksum_ = std::move(checksum);
      span_ = Span::Closed;
    } else {
      bool known = true;
      return HeadField(key, row, known) && OtherLine(line, !known);
    }
    return true;
  }

  // The fields of the head proper; false for a count or checksum that cannot be read. `known`
  // becomes false for a key this version does not read.
  bool HeadField(const std::string& key, RowReader& row, bool& known) {
    if (key == "id") {
      return HeadText(key, row, record_.id);
    } else if (key == "chartId") {
      return HeadText(key, row, record_.chartId);
    } else if (key == "chartTitle") {
      return HeadText(key, row, record_.chartTitle);
    } else if (key == "mode") {
      return HeadText(key, row, record_.mode);
    } else if (key == "timestamp") {
      return HeadText(key, row, record_.timestamp);
    } else if (key == "score") {
      row.Int(record_.score);
    } else if (key == "maxCombo") {
      row.Int(record_.maxCombo);
    } else if (key == "health") {
      row.Int(record_.health);
    } else if (key == "accuracy") {
      row.Real(record_.accuracy);
    } else if (key == "inputCount") {
      int32_t count = 0;
      if (!row.Int(count)) return false;
      expectedCount_ = count;
    } else if (key == "inputChecksum") {
      std::string checksum;
      if (!row.Text(checksum)) return false;
      expectedChecksum_ = std::move(checksum);
    } else {
      known = false;
    }
    return true;
  }

  // One "options" line, the first line of the playback lines; a second one is not the game's. Its
  // length (TooLong) and its words are counted before it is split.
  bool Options(std::string_view line, RowReader& row) {
    if (span_ != Span::Before) return false;
    const size_t blank = line.find_first_of(" \t");
    const std::string_view text = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) count += !isBlank(text[i]) && (i == 0 || isBlank(text[i - 1])) ? 1 : 0;
    if (count > kMaxReplayOptionWords) {
      if (error_ != nullptr) {
        *error_ = fmt::format("the replay file's options line holds more words than a run writes (over {})",
                              kMaxReplayOptionWords);
      }
      return false;
    }
    span_ = Span::Open;
    playbackChecksum_.Options(text);
    ++playbackLinesRead_;
    std::vector<std::string> words;
    for (std::string word; row.Text(word); word.clear()) words.push_back(std::move(word));
    const std::vector<std::string_view> views(words.begin(), words.end());
    record_.options = ParsePlayOptionWords(views);
    // The words of a later version, each with its place among the words.
    for (size_t place = 0; place < views.size(); ++place) {
      std::vector<std::string> other;
      ParsePlayOptionWords({views[place]}, &other);
      if (!other.empty()) record_.otherOptionWords.push_back({place, std::move(other.front())});
    }
    return true;
  }

  // A network, burst or held line: its checksum covers it only between "options" and
  // "playbackChecksum". One after the checksum is refused here; one before the options line, when
  // an options line follows, once the file is read.
  bool PlaybackLine() {
    if (span_ == Span::Closed) return false;
    if (span_ == Span::Before) playbackLineOutside_ = true;
    return true;
  }

  // A line that is neither a playback line nor "inputs": among the playback lines it counts for
  // their checksum, and one of a later version's (`unknown`) is kept for a copy, with its place.
  bool OtherLine(std::string_view line, bool unknown) {
    if (span_ != Span::Open) return true;
    playbackChecksum_.Other(line);
    if (!unknown || purpose_ != ReplayRead::ForCopy) return true;
    record_.otherPlaybackLines.append(line).push_back('\n');
    std::vector<ReplayOtherLines>& places = record_.otherPlaybackPlaces;
    if (places.empty() || places.back().before != playbackLinesRead_) places.push_back({playbackLinesRead_, 0});
    ++places.back().lines;
    return true;
  }

  bool Input(std::string_view line) {
    if (line == kInputsLine) return true;
    RowReader row(line);
    double time = 0.0;
    int32_t slot = 1;
    int32_t lane = 0;
    int32_t kind = 0;
    row.Real(time);
    row.Int(slot);
    row.Int(lane);
    row.Int(kind);
    if (row.failed()) return false;  // a damaged or cut input line
    record_.inputs.push_back(
        ReplayInput{time, slot == 2 ? PlayerSlot::P2 : PlayerSlot::P1, ClampDirection(lane), ClampKind(kind)});
    return !TooMany(record_.inputs.size(), kMaxReplayInputs, "presses");
  }

  // Where the reader stands in the playback lines: before "options", after it, after "playbackChecksum".
  enum class Span { Before, Open, Closed };

  ReplayRecord& record_;
  std::string* error_;
  const std::atomic<bool>* cancel_;
  ReplayRead purpose_;
  Span span_ = Span::Before;
  PlaybackLinesChecksum playbackChecksum_;
  // The playback lines read of those a copy writes (options, one network line, bursts, held
  // changes): where a later version's line stood among them.
  uint64_t playbackLinesRead_ = 0;
  bool networkRead_ = false;
  bool playbackLineOutside_ = false;
  size_t reservedInputs_ = 0;
  size_t reservedBursts_ = 0;
  size_t reservedHeld_ = 0;
  uint32_t lines_ = 0;
  bool headerSeen_ = false;
  bool inputsSeen_ = false;
  std::optional<int32_t> expectedCount_;
  std::optional<std::string> expectedChecksum_;
  std::optional<std::string> expectedPlaybackChecksum_;
};

// Splits pieces of a file into lines (LF ends a line; a last line without one counts) for `onLine`;
// a line that runs over pieces is put together in `carry`, and `onPartial` is asked after each piece
// whether to go on with it.
class LineSplitter {
public:
  template <typename OnLine, typename OnPartial>
  bool Piece(std::string_view piece, OnLine&& onLine, OnPartial&& onPartial) {
    while (!piece.empty()) {
      const size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry_.append(piece);
        return onPartial(std::string_view(carry_));
      }
      bool more = true;
      if (carry_.empty()) {
        more = onLine(piece.substr(0, end));
      } else {
        carry_.append(piece.substr(0, end));
        more = onLine(std::string_view(carry_));
        carry_.clear();
      }
      if (!more) return false;
      piece.remove_prefix(end + 1);
    }
    return true;
  }
  template <typename OnLine>
  bool End(OnLine&& onLine) {
    if (carry_.empty()) return true;
    const bool more = onLine(std::string_view(carry_));
    carry_ = {};
    return more;
  }

private:
  std::string carry_;
};

}  // namespace

std::optional<ReplayRecord> ReplayStore::LoadReplayFile(ReplayRecord record, std::string* error,
                                                        const std::atomic<bool>* cancel, ReplayRead purpose) {
  ReplayFileReader reader(record, error, cancel, purpose);
  std::error_code sizeError;
  const uintmax_t size = fs::file_size(record.file, sizeError);
  if (!sizeError) reader.Reserve(std::min<uintmax_t>(size, kMaxReplayFileBytes));
  LineSplitter lines;
  bool refused = false;
  const auto onLine = [&](std::string_view line) {
    refused = !reader.Line(line);
    return !refused;
  };
  int code = 0;
  const bool whole = ReadFileInPieces(
      record.file,
      [&](std::string_view piece) {
        return lines.Piece(piece, onLine, [&](std::string_view partial) { return reader.PartialLine(partial); });
      },
      &code, kMaxReplayFileBytes, cancel);
  if (!whole) {
    if (code == EFBIG && error != nullptr) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(record.file, ec);
      *error = ReplayTooLargeText(ec ? kMaxReplayFileBytes + 1 : size);
    }
    return std::nullopt;
  }
  if (!lines.End(onLine) || reader.Cancelled() || !reader.Finish()) return std::nullopt;
  return record;
}

std::vector<ReplayStore::Listing> ReplayStore::Listings() const {
  std::vector<Listing> listed;
  listed.reserve(replays.size());
  for (const ReplayRecord& entry : replays) listed.push_back({entry.id, entry.chartId, entry.timestamp});
  return listed;
}

ReplayStore::ImportedCopy ReplayStore::CopyReplayForImport(const fs::path& path, const fs::path& replaysDir,
                                                           const std::vector<Listing>& listed,
                                                           const std::atomic<bool>* cancel) {
  ImportedCopy copy;
  ReplayRecord start;
  start.version = 2;
  start.id = path.stem().native();
  start.file = path;
  std::string tooLarge;
  std::optional<ReplayRecord> loaded = LoadReplayFile(std::move(start), &tooLarge, cancel, ReplayRead::ForCopy);
  if (!loaded) {
    copy.message = tooLarge.empty() ? std::string("Replay file was invalid.") : "Replay file refused: " + tooLarge + ".";
    return copy;
  }
  ReplayRecord record = std::move(*loaded);

  std::string id = FileSafeId(record.id);
  if (id.empty() || id.size() > kMaxImportedIdBytes) id = HashId(record.id);
  // Importing a replay again replaces it; another replay that happens to have the same id (another
  // chart, or another run of the chart) is kept, and this one gets an id of its own.
  auto takenByAnother = [&](const std::string& candidate) {
    for (const Listing& entry : listed) {
      if (entry.id == candidate && (entry.chartId != record.chartId || entry.timestamp != record.timestamp)) {
        return true;
      }
    }
    ReplayRecord existing;
    existing.file = replaysDir / (candidate + std::string(kReplayExtension));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(existing.file, ec))) return false;
    // A file there that cannot be read is not ours to replace either.
    std::optional<ReplayRecord> there = LoadReplayFile(std::move(existing), nullptr, cancel);
    return !there || there->chartId != record.chartId || there->timestamp != record.timestamp;
  };
  for (int attempt = 0; attempt < kFreshIdAttempts && takenByAnother(id); ++attempt) {
    id = MakeRecordId(record.chartId, record.mode, record.timestamp);
  }
  if (takenByAnother(id)) {
    copy.message = "Could not import replay file.";
    return copy;
  }

  record.id = id;
  record.version = 2;
  record.file = replaysDir / (id + std::string(kReplayExtension));
  auto file = std::make_shared<StagedFile>();
  if (!StageReplayFile(record, replaysDir, *file, nullptr, cancel)) {
    copy.message = "Could not import replay file.";
    return copy;
  }
  copy.record = std::move(record);
  copy.file = std::move(file);
  return copy;
}

std::string ReplayStore::ListImportedReplay(ImportedCopy imported) {
  if (!imported.record) return imported.message;
  if (imported.file && !imported.file->Commit()) return "Could not import replay file.";
  ReplayRecord copy = std::move(*imported.record);
  // The index lists a replay; its presses stay in its file.
  copy.inputs.clear();
  copy.inputs.shrink_to_fit();
  copy.heldChanges.clear();
  copy.heldChanges.shrink_to_fit();
  copy.bursts.clear();
  copy.otherPlaybackLines = {};
  copy.otherPlaybackPlaces = {};
  std::erase_if(replays, [&](const ReplayRecord& entry) { return entry.id == copy.id; });
  replays.push_back(std::move(copy));
  SortNewestFirst(replays);
  std::string error;
  if (SaveIndex(&error)) return "Replay imported.";
  return "Replay imported. The replay list could not be saved: " + error;
}

std::optional<ReplayRecord> ReplayStore::ImportReplayFile(const fs::path& path, std::string* message) {
  ImportedCopy copy = CopyReplayForImport(path, replaysDir, Listings());
  if (copy.record && !copy.file->Commit()) {
    copy.record.reset();
    copy.message = "Could not import replay file.";
  }
  copy.file.reset();
  std::string text = copy.record ? ListImportedReplay(copy) : copy.message;
  if (message) *message = std::move(text);
  return std::move(copy.record);
}

}  // namespace clankrow
