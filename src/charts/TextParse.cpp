#include "charts/TextParse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace clankrow {

namespace {
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string CutToCharacterBoundary(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  const auto continuation = [&text](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // A UTF-8 character is at most four bytes, so at most three continuation bytes precede the cut.
  size_t cut = maxBytes;
  for (int step = 0; step < 3 && cut > 0 && continuation(cut); ++step) --cut;
  if (continuation(cut)) cut = maxBytes;
  return std::string(text.substr(0, cut));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> SplitOn(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

std::optional<int64_t> ReadLeadingInt64(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Accumulate as a negative number so that the smallest int64 is readable.
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return std::nullopt;
  return -value;
}

std::optional<int32_t> ReadLeadingInt(std::string_view text) {
  const std::optional<int64_t> value = ReadLeadingInt64(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

namespace {
// strtod and strtof need a terminated string, but a huge line must not be copied for every number
// read. Copy only what they could take: after the leading white space, the run of characters a
// number can hold (digits, sign, point, exponent and hex letters, "inf"/"nan(...)"). A fixed
// cut-off would misread long numbers such as 600 leading zeros and then 1.5.
std::string LeadingNumberText(std::string_view text) {
  const size_t start = static_cast<size_t>(
      std::find_if_not(text.begin(), text.end(), IsSpace) - text.begin());
  const auto canContinue = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '.' || c == '+' || c == '-' || c == '_' || c == '(' || c == ')';
  };
  const std::string_view rest = text.substr(start);
  const size_t length =
      static_cast<size_t>(std::find_if_not(rest.begin(), rest.end(), canContinue) - rest.begin());
  return std::string(rest.substr(0, length));
}
}  // namespace

std::optional<double> ReadLeadingDouble(std::string_view text) {
  const std::string buffer = LeadingNumberText(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<float> ReadLeadingFloat(std::string_view text) {
  const std::string buffer = LeadingNumberText(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  errno = 0;
  float value = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace clankrow
