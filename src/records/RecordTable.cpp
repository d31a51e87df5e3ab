#include "records/RecordTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "records/SafeFile.h"

// Sections:
//   Time stamps, ids and mode texts
//   Number text
//   Writing rows
//   Reading rows
//   Table files

namespace clankrow {

namespace {

constexpr uint64_t kFnv1a64Prime = 0x100000001b3ULL;
constexpr uint32_t kFnv1a32Prime = 16777619u;
// "<name>.unreadable" and up to this many numbered variants are tried before giving up.
constexpr int kSetAsideAttempts = 1000;

// White space of the row reader: blank, TAB, CR, VT, FF (LF never reaches it: rows split there).
bool IsFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtod needs a terminated text; the rare out-of-range token is copied for it.
double StrtodCopy(std::string_view token) {
  std::string copy(token);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Time stamps, ids and mode texts

std::string TimestampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  if (!localtime_r(&now, &local)) return "1970-01-01 00:00:00";
  char buffer[32];
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, length);
}

uint64_t Fnv1a64Update(uint64_t state, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    state ^= byte;
    state *= kFnv1a64Prime;
  }
  return state;
}

uint32_t Fnv1a32Update(uint32_t state, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    state ^= byte;
    state *= kFnv1a32Prime;
  }
  return state;
}

std::string HexNoLeadingZeros(uint64_t value) { return fmt::format("{:x}", value); }

std::string HashId(std::string_view text) { return HexNoLeadingZeros(Fnv1a64(text)); }

const char* ModeName(OpponentMode mode) {
  switch (mode) {
    case OpponentMode::Singleplayer:
    case OpponentMode::BotBattle:
    case OpponentMode::LocalMultiplayer:
      return OpponentModeName(mode);
  }
  return "Unknown";
}

int32_t SaturatingAdd(int32_t total, int32_t amount) {
  const int64_t sum = int64_t{total} + amount;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

uint64_t SaturatingAdd(uint64_t total, uint64_t amount) {
  return total > std::numeric_limits<uint64_t>::max() - amount ? std::numeric_limits<uint64_t>::max() : total + amount;
}

std::string MakeRecordId(std::string_view chartId, std::string_view mode, std::string_view timestamp) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return HashId(fmt::format("{}|{}|{}|{}", chartId, mode, timestamp, nanoseconds));
}

// ---------------------------------------------------------------------------------------------
// Number text

namespace {

// "%.6g" for 1e-4 <= |value| < 1e6, where it prints plain decimals; nothing outside that range or
// when the rounding leaves it. Exact: a double there is M * 2^E with M < 2^53 and -66 <= E < 0, so
// M * 10^k (k = digits after the point, at most 9) fits 128 bits, and its quotient and remainder by
// 2^-E give the six digits and an exact round-half-even decision, as printf makes it.
std::optional<std::string_view> FormatPlainGeneralReal(double value, std::array<char, 32>& buffer) {
  static constexpr double kDecades[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  static constexpr uint64_t kPowers[] = {1,         10,         100,         1000,         10000,
                                         100000,    1000000,    10000000,    100000000,    1000000000};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return std::nullopt;
  // A normal double in this range: magnitude = (2^52 + stored fraction) / 2^shift.
  const auto bits = std::bit_cast<uint64_t>(magnitude);
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;  // 2^binaryExponent <= magnitude
  const int shift = 52 - binaryExponent;
  if (shift <= 0 || shift >= 127) return std::nullopt;

  // Decimal exponent X with 10^X <= |value| < 10^(X+1): floor(binaryExponent * log10(2)) is X or
  // one less. The constants below 1 are the doubles nearest their powers; a wrong guess at a
  // boundary shows as a digit count other than six below and takes the slow path.
  int exponent = (binaryExponent * 78913) >> 18;
  if (exponent < -4) exponent = -4;
  if (exponent < 5 && magnitude >= kDecades[exponent + 5]) ++exponent;

  const int decimals = 5 - exponent;  // digits after the point before trailing zeros go
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPowers[decimals];
  uint64_t digits = static_cast<uint64_t>(scaled >> shift);
  const unsigned __int128 remainder = scaled - (static_cast<unsigned __int128>(digits) << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (digits & 1) != 0)) ++digits;
  if (digits < 100000 || digits > 999999) return std::nullopt;  // a boundary case: the slow path decides

  char* out = buffer.data();
  if (std::signbit(value)) *out++ = '-';
  char text[6];
  for (int i = 5; i >= 0; --i, digits /= 10) text[i] = static_cast<char>('0' + digits % 10);
  int last = 5;  // the last digit written: trailing zeros after the point are dropped
  while (last > exponent && last > 0 && text[last] == '0') --last;
  if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) *out++ = text[i];
    if (last > exponent) {
      *out++ = '.';
      for (int i = exponent + 1; i <= last; ++i) *out++ = text[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = exponent; i < -1; ++i) *out++ = '0';
    for (int i = 0; i <= last; ++i) *out++ = text[i];
  }
  return std::string_view(buffer.data(), static_cast<size_t>(out - buffer.data()));
}

}  // namespace

std::string_view FormatGeneralReal(double value, std::array<char, 32>& buffer) {
  // Whole numbers of up to six digits print as themselves; they are most beats and hold ends.
  const auto whole = static_cast<int64_t>(std::fabs(value) < 1e6 ? value : 0.0);
  if (static_cast<double>(whole) == value && !(value == 0.0 && std::signbit(value))) {
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole);
    return std::string_view(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  }
  // Note times and fractional beats: an exact integer path, about twice as fast as the general
  // conversion below, which handles everything else. Both run for every note of every imported
  // chart (the chart fingerprint).
  if (std::optional<std::string_view> plain = FormatPlainGeneralReal(value, buffer)) return *plain;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
  return std::string_view(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
}

// ---------------------------------------------------------------------------------------------
// Writing rows

void RowWriter::Separate() {
  if (!first_) out_.push_back('\t');
  first_ = false;
}

RowWriter& RowWriter::Text(std::string_view text) {
  Separate();
  out_.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out_.push_back('\\');
      out_.push_back(c);
    } else if (c == '\n' || c == '\r') {
      out_.push_back(' ');  // the format has no escape for a line break inside a record
    } else {
      out_.push_back(c);
    }
  }
  out_.push_back('"');
  return *this;
}

RowWriter& RowWriter::Path(const std::filesystem::path& path) { return Text(path.native()); }

RowWriter& RowWriter::Int(int64_t value) {
  Separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  return *this;
}

RowWriter& RowWriter::Real(double value) {
  Separate();
  if (!std::isfinite(value)) value = 0.0;  // "inf"/"nan" would not read back as numbers
  std::array<char, 32> buffer;
  out_.append(FormatGeneralReal(value, buffer));
  return *this;
}

void RowWriter::EndRow() {
  out_.push_back('\n');
  first_ = true;
}

// ---------------------------------------------------------------------------------------------
// Reading rows

bool RowReader::SkipToField() {
  if (failed_) return false;
  while (pos_ < line_.size() && IsFieldSpace(line_[pos_])) ++pos_;
  if (pos_ >= line_.size()) failed_ = true;
  return !failed_;
}

RowReader::TextRead RowReader::ReadText(std::string& field) {
  if (!SkipToField()) return TextRead::Missing;
  if (line_[pos_] != '"') {
    const size_t start = pos_;
    while (pos_ < line_.size() && !IsFieldSpace(line_[pos_])) ++pos_;
    field.assign(line_.substr(start, pos_ - start));
    return TextRead::Complete;
  }
  ++pos_;
  field.clear();
  // Copy runs without quote or backslash in one go: most texts have neither.
  while (pos_ < line_.size()) {
    size_t stop = pos_;
    while (stop < line_.size() && line_[stop] != '"' && line_[stop] != '\\') ++stop;
    if (stop == line_.size()) break;
    field.append(line_.substr(pos_, stop - pos_));
    pos_ = stop + 1;
    if (line_[stop] == '"') return TextRead::Complete;
    if (pos_ >= line_.size()) break;  // a backslash as the line's last character
    field.push_back(line_[pos_++]);
  }
  // The line ended inside the quotes: keep what was read, the rest of the row keeps its defaults.
  if (pos_ < line_.size()) field.append(line_.substr(pos_));
  pos_ = line_.size();
  failed_ = true;
  return TextRead::Cut;
}

bool RowReader::Text(std::string& field) { return ReadText(field) == TextRead::Complete; }

bool RowReader::Path(std::filesystem::path& field) {
  std::string text;
  const TextRead read = ReadText(text);
  if (read != TextRead::Missing) field = std::move(text);
  return read == TextRead::Complete;
}

bool RowReader::Int(int32_t& field) {
  if (!SkipToField()) return false;
  size_t i = pos_;
  bool negative = false;
  if (line_[i] == '+' || line_[i] == '-') negative = line_[i++] == '-';
  const size_t digitsStart = i;
  int64_t magnitude = 0;
  bool overflow = false;
  for (; i < line_.size() && IsDigit(line_[i]); ++i) {
    if (!overflow) {
      magnitude = magnitude * 10 + (line_[i] - '0');
      if (magnitude > int64_t{1} << 32) overflow = true;
    }
  }
  pos_ = i;
  if (i == digitsStart) {
    field = 0;
    failed_ = true;
    return false;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (overflow || value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    field = negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    failed_ = true;
    return false;
  }
  field = static_cast<int32_t>(value);
  return true;
}

bool RowReader::Real(double& field) {
  if (!SkipToField()) return false;
  // The token a stream extraction takes: sign, digits, one point, digits, then an exponent mark
  // (only after some digit) with its own sign and digits. "1e" and "." are taken and then refused.
  size_t i = pos_;
  const size_t start = i;
  if (line_[i] == '+' || line_[i] == '-') ++i;
  const size_t mantissaStart = i;
  bool mantissaDigits = false;
  while (i < line_.size() && IsDigit(line_[i])) ++i, mantissaDigits = true;
  if (i < line_.size() && line_[i] == '.') {
    ++i;
    while (i < line_.size() && IsDigit(line_[i])) ++i, mantissaDigits = true;
  }
  bool exponentOk = true;
  if (mantissaDigits && i < line_.size() && (line_[i] == 'e' || line_[i] == 'E')) {
    ++i;
    if (i < line_.size() && (line_[i] == '+' || line_[i] == '-')) ++i;
    exponentOk = i < line_.size() && IsDigit(line_[i]);
    while (i < line_.size() && IsDigit(line_[i])) ++i;
  }
  pos_ = i;
  if (!mantissaDigits || !exponentOk) {
    field = 0.0;
    failed_ = true;
    return false;
  }
  // from_chars takes no '+'; the sign is applied afterwards.
  const bool negative = line_[start] == '-';
  std::string_view digits = line_.substr(mantissaStart, i - mantissaStart);
  double value = 0.0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = StrtodCopy(digits);  // tiny values read as strtod rounds them; huge ones give HUGE_VAL
    if (std::isinf(value)) {
      field = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
      failed_ = true;
      return false;
    }
  } else if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    field = 0.0;
    failed_ = true;
    return false;
  }
  field = negative ? -value : value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Table files

bool IsUnreadableFileError(int errorNumber) {
  return errorNumber != 0 && errorNumber != ENOENT && errorNumber != ENOTDIR;
}

bool SetFileAside(const std::filesystem::path& path, std::filesystem::path* movedTo, std::string* error) {
  if (movedTo) movedTo->clear();
  int code = EEXIST;
  for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt) {
    std::filesystem::path aside = path;
    aside += attempt == 0 ? std::string(".unreadable") : fmt::format(".unreadable.{}", attempt);
    // RENAME_NOREPLACE keeps a file set aside earlier from being replaced; a file system without
    // it (EINVAL) gets a look first, which is as good on the main thread that owns the folder.
    int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      std::error_code ec;
      const auto taken = std::filesystem::symlink_status(aside, ec).type();
      if (taken != std::filesystem::file_type::not_found) {
        code = EEXIST;
        continue;
      }
      result = ::rename(path.c_str(), aside.c_str());
    }
    if (result == 0) {
      if (movedTo) *movedTo = aside;
      return true;
    }
    code = errno;
    if (code == ENOENT) return true;  // nothing there any more: nothing to keep
    if (code != EEXIST && code != ENOTEMPTY) break;
  }
  if (error) {
    *error = fmt::format("Could not set {} aside ({}).", path.filename().native(),
                         std::generic_category().message(code));
  }
  return false;
}

namespace {

// A failure here shows as the failed write that follows.
void CreateFolderOf(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
}

}  // namespace

bool WriteTableFile(const std::filesystem::path& path, std::string_view text, std::string* error) {
  CreateFolderOf(path);
  return WriteFileAtomically(path, text, error);
}

namespace {

void NoteUnreadable(const std::filesystem::path& path, std::string_view reason, std::string_view startsEmpty,
                    std::filesystem::path& unreadable, std::string& message) {
  unreadable = path;
  const std::string name = path.filename().native();
  if (!message.empty()) message += ' ';
  message += fmt::format("Could not read {} ({}). {}; the old file will be kept as {}.unreadable.", name, reason,
                         startsEmpty, name);
}

// The first `count` words of a line, words split at the row reader's white space.
std::vector<std::string_view> LeadingWords(std::string_view line, size_t count) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (words.size() < count) {
    while (pos < line.size() && IsFieldSpace(line[pos])) ++pos;
    if (pos >= line.size()) break;
    const size_t start = pos;
    while (pos < line.size() && !IsFieldSpace(line[pos])) ++pos;
    words.push_back(line.substr(start, pos - start));
  }
  return words;
}

}  // namespace

std::optional<std::string> ReadTableFile(const std::filesystem::path& path, std::string_view startsEmpty,
                                         std::filesystem::path& unreadable, std::string& message) {
  int errorNumber = 0;
  std::optional<std::string> text = ReadWholeFile(path, &errorNumber);
  unreadable.clear();
  if (!text && IsUnreadableFileError(errorNumber)) {
    NoteUnreadable(path, FileErrorText(errorNumber), startsEmpty, unreadable, message);
  }
  return text;
}

void CheckTableHadContent(const std::filesystem::path& path, std::string_view text, size_t rowsKept,
                          std::string_view header, std::string_view startsEmpty, std::filesystem::path& unreadable,
                          std::string& message) {
  if (rowsKept > 0) return;
  if (std::all_of(text.begin(), text.end(), IsFieldSpace)) return;  // nothing in it to keep
  constexpr size_t kHeaderWords = 2;
  const std::string_view firstLine = text.substr(0, text.find('\n'));
  const std::vector<std::string_view> expected = LeadingWords(header, kHeaderWords);
  if (LeadingWords(firstLine, kHeaderWords) == expected) return;
  NoteUnreadable(path, "no header and no readable row", startsEmpty, unreadable, message);
}

namespace {

// What every save of a table does before it writes.
bool SetUnreadableTableAside(const std::filesystem::path& path, std::filesystem::path& unreadable,
                             std::string* error) {
  if (!unreadable.empty()) {
    // A store pointed at another file since it loaded has nothing of this one to keep.
    if (unreadable == path && !SetFileAside(path, nullptr, error)) return false;
    unreadable.clear();
  }
  return true;
}

}  // namespace

bool SaveTableFile(const std::filesystem::path& path, std::string_view text, std::filesystem::path& unreadable,
                   std::string* error) {
  if (!SetUnreadableTableAside(path, unreadable, error)) return false;
  return WriteTableFile(path, text, error);
}

bool SaveTableFileInPieces(const std::filesystem::path& path, const FilePieces& next,
                           std::filesystem::path& unreadable, std::string* error) {
  if (!SetUnreadableTableAside(path, unreadable, error)) return false;
  CreateFolderOf(path);
  return WriteFileInPieces(path, next, error);
}

bool StartTableWrite(const std::filesystem::path& path, std::filesystem::path& unreadable,
                     BackgroundFileWriter& writer, std::string* error) {
  if (!SetUnreadableTableAside(path, unreadable, error)) return false;
  CreateFolderOf(path);
  return writer.Start(path, error);
}

}  // namespace clankrow
