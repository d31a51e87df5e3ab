// The row format of the local record tables (maps, scores, profiles, replays, match summaries), the
// record time stamp and the FNV-1a record hash. Every record store writes and reads its table here.
//
// A table is a header line of column names, then one record per line, fields separated by TAB:
//   id<TAB>title<TAB>meter<TAB>minBpm
//   "778b41897d0b206e"<TAB>"Say \"hi\" C:\\x"<TAB>9<TAB>12.5
// Text fields are quoted with a backslash before '"' and '\'; a TAB inside stays a TAB. A reader
// splits fields at any run of white space outside quotes, so rows separated by blanks read the same.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/MatchTypes.h"
#include "records/SafeFile.h"

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// Time stamps, ids and mode texts

// Local wall-clock time as "%Y-%m-%d %H:%M:%S" (seconds truncated). Every part is zero-padded, so
// comparing two stamps byte by byte orders them in time; newest-first lists compare these texts.
std::string TimestampNow();

// 64-bit FNV-1a: offset basis 0xcbf29ce484222325, prime 0x100000001b3, xor then multiply per byte.
inline constexpr uint64_t kFnv1a64Offset = 0xcbf29ce484222325ULL;
uint64_t Fnv1a64Update(uint64_t state, std::string_view bytes);
inline uint64_t Fnv1a64(std::string_view bytes) { return Fnv1a64Update(kFnv1a64Offset, bytes); }

// 32-bit FNV-1a: offset basis 2166136261, prime 16777619, xor then multiply per byte, wrapping.
// Song accents and the chart seed of run mods use it; being unsigned arithmetic, every machine
// gets the same value.
inline constexpr uint32_t kFnv1a32Offset = 2166136261u;
uint32_t Fnv1a32Update(uint32_t state, std::string_view bytes);
inline uint32_t Fnv1a32(std::string_view bytes) { return Fnv1a32Update(kFnv1a32Offset, bytes); }

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string HexNoLeadingZeros(uint64_t value);

// Fnv1a64 of the text's bytes as HexNoLeadingZeros; the empty text gives "cbf29ce484222325".
std::string HashId(std::string_view text);

// The id of a new replay or match summary: HashId of "chartId|mode|timestamp|nanoseconds", the
// system clock in nanoseconds since 1970 read now (after the caller took the time stamp), which
// keeps ids of records made in the same second for the same chart apart.
std::string MakeRecordId(std::string_view chartId, std::string_view mode, std::string_view timestamp);

// The mode text every stored record holds (scores, replays, match summaries, profiles):
// "Singleplayer", "Bot Battle", "Local Multiplayer", and "Unknown" for any other value.
const char* ModeName(OpponentMode mode);

// Adds without passing the 32-bit limits: totals that grow with every run stop at the limit.
int32_t SaturatingAdd(int32_t total, int32_t amount);
// The same for byte counts: a sum past the 64-bit limit stays at the limit.
uint64_t SaturatingAdd(uint64_t total, uint64_t amount);

// ---------------------------------------------------------------------------------------------
// Number text

// The value as printf's "%.6g" prints it in the C locale: six significant digits, plain when the
// decimal exponent lies in -4..5, else mantissa and exponent (12.5, 0.333333, 1.23457e+06, 1e-05).
// Non-finite values print as inf/nan; table writers store those as 0 instead (see RowWriter::Real).
std::string_view FormatGeneralReal(double value, std::array<char, 32>& buffer);

// ---------------------------------------------------------------------------------------------
// Writing rows

// Appends one record line to `out`: fields in call order, TAB between them, LF after EndRow.
//   Text: quoted; CR and LF are written as blanks, so no text can split its row.
//   Int:  decimal, minus sign for negatives.
//   Real: FormatGeneralReal; NaN and infinities are written as 0.
class RowWriter {
public:
  explicit RowWriter(std::string& out) : out_(out) {}
  RowWriter& Text(std::string_view text);
  RowWriter& Path(const std::filesystem::path& path);
  RowWriter& Int(int64_t value);
  RowWriter& Real(double value);
  void EndRow();

private:
  void Separate();

  std::string& out_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Reading rows

// Reads the fields of one record line in column order. Each call fills its field and returns true,
// or returns false once the row has failed; after a failure every later call leaves its field at
// the default the caller put there. A row fails when:
//   - nothing but white space remains (the field keeps its default);
//   - a number field does not start with a number (the field becomes 0);
//   - an integer lies outside the 32-bit range (the field becomes the nearest limit);
//   - a real is too large for a double (the field becomes the largest double of that sign);
//   - a quoted text reaches the end of the line before its closing quote (the field holds the
//     characters read so far).
// An unquoted text is one word up to the next white space, quotes and backslashes taken literally.
class RowReader {
public:
  explicit RowReader(std::string_view line) : line_(line) {}
  bool Text(std::string& field);
  bool Path(std::filesystem::path& field);
  bool Int(int32_t& field);
  bool Real(double& field);
  bool failed() const { return failed_; }

private:
  enum class TextRead { Missing, Complete, Cut };
  // Skips white space; false (and failed) when the line is used up.
  bool SkipToField();
  TextRead ReadText(std::string& field);

  std::string_view line_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Table files

// Calls onRow(std::string_view line) for every non-empty line after the first, which is the header
// and is never checked. Lines split at LF; a CR before the LF stays in the line (it reads as white
// space); a last line without LF counts.
template <typename OnRow>
void ForEachTableRow(std::string_view text, OnRow&& onRow) {
  size_t start = text.find('\n');
  if (start == std::string_view::npos) return;
  ++start;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) onRow(text.substr(start, end - start));
    start = end + 1;
  }
}

// Whether a failed ReadWholeFile left a file behind that a later write would destroy.
bool IsUnreadableFileError(int errorNumber);

// Moves `path` out of the way without losing it: renamed beside itself to "<name>.unreadable", or
// "<name>.unreadable.1", ".2", ... when that name is taken; an earlier file kept aside is never
// replaced. Used before a table that could not be read is rewritten. True when `path` is free now
// (moved, or already gone); `movedTo` then receives the new name (empty when nothing was moved).
// False when it is still there; `error`, when given, receives one message.
bool SetFileAside(const std::filesystem::path& path, std::filesystem::path* movedTo = nullptr,
                  std::string* error = nullptr);

// Creates the file's folder (a failure shows as a failed write) and replaces the file with `text`
// through WriteFileAtomically: on any failure the old file stays whole and false is returned.
bool WriteTableFile(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

// A store's table that is there but cannot be read (no permission, a folder or a FIFO in its place)
// is the player's old data: the store starts empty, and its next save must not write that empty
// list over it. The two steps every store takes (scores, library, profiles, replays, summaries):
//
// ReadTableFile reads the table (through ReadWholeFile, so it never blocks). When a file is there
// that it cannot read, `unreadable` is set to `path` and `message` gets (after a blank when it
// already holds text) "Could not read {name} ({reason}). {startsEmpty}; the old file will be kept
// as {name}.unreadable."; otherwise `unreadable` is cleared and `message` left alone.
std::optional<std::string> ReadTableFile(const std::filesystem::path& path, std::string_view startsEmpty,
                                         std::filesystem::path& unreadable, std::string& message);
// After the store has read the rows of `text` (what ReadTableFile returned) and kept `rowsKept` of
// them: a file that holds more than white space but gave no row, and whose first line is not the
// table's header either (binary junk, another program's file, a data row where the header belongs),
// is no empty table and is treated like one that cannot be read: `unreadable` is set to `path` and
// `message` gets "Could not read {name} (no header and no readable row). {startsEmpty}; the old file
// will be kept as {name}.unreadable.". A first line counts as the header when its first two words are
// the first two column names of `header`, which older layouts of a table share. A header without
// rows is a normal empty table.
void CheckTableHadContent(const std::filesystem::path& path, std::string_view text, size_t rowsKept,
                          std::string_view header, std::string_view startsEmpty, std::filesystem::path& unreadable,
                          std::string& message);
// SaveTableFile first sets that file aside (SetFileAside) while `unreadable` still names `path`,
// then WriteTableFile. False, with nothing written, when the old file could not be moved or the
// write failed; `error` then receives the message.
bool SaveTableFile(const std::filesystem::path& path, std::string_view text, std::filesystem::path& unreadable,
                   std::string* error = nullptr);
// SaveTableFile for a table too large to hold as one text: the same first steps, then the file
// written through WriteFileInPieces, one piece of `next` at a time.
bool SaveTableFileInPieces(const std::filesystem::path& path, const FilePieces& next,
                           std::filesystem::path& unreadable, std::string* error = nullptr);
// SaveTableFile for a table written in pieces by a thread of its own: the same first steps (the
// unreadable file set aside, the folder created), then `writer` started on `path`; the caller
// appends the text and finishes. False, with nothing started, when the old file could not be moved
// or the temporary not made.
bool StartTableWrite(const std::filesystem::path& path, std::filesystem::path& unreadable,
                     BackgroundFileWriter& writer, std::string* error = nullptr);

}  // namespace clankrow
