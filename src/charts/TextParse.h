// Small text readers shared by every file and wire format: trimming, splitting and number parsing.
// Numbers that are not finite ("nan", "inf") or out of range count as unreadable everywhere, so a
// chart or record can never carry a time that is never reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clankrow {

// Without leading and trailing blank, tab, LF, VT, FF and CR.
std::string Trim(std::string_view text);
// The same, as a view into `text` (no copy).
std::string_view TrimView(std::string_view text);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// The text when it has at most `maxBytes` bytes; otherwise its longest leading part of at most
// `maxBytes` bytes that does not end inside a UTF-8 character (a text that is not UTF-8 there is
// cut at `maxBytes`). Texts from outside that are kept for drawing are stored through it, so one
// long reply or peer message cannot make every frame slow.
std::string CutToCharacterBoundary(std::string_view text, size_t maxBytes);

// Pieces between delimiters, untrimmed; "a,,b" gives a, "", b; a trailing delimiter gives no empty
// last piece; the empty text gives no pieces.
std::vector<std::string> SplitOn(std::string_view text, char delimiter);

// An optional '-' directly followed by decimal digits, read up to the first other character
// ("12abc" is 12). No leading blank, no '+'; outside the 32-bit range is unreadable.
std::optional<int32_t> ReadLeadingInt(std::string_view text);
// The same rule for the 64-bit range.
std::optional<int64_t> ReadLeadingInt64(std::string_view text);

// strtod's reading of the longest leading number (leading white space skipped, trailing characters
// ignored), but unreadable when nothing converts, on a range error, or when the value is not finite.
std::optional<double> ReadLeadingDouble(std::string_view text);
// The same read with strtof: also unreadable when the value lies beyond the float range or is so
// small that it underflows (1e-40 and 1e-50 both count; strtof reports a range error for them).
std::optional<float> ReadLeadingFloat(std::string_view text);

inline int32_t IntOr(std::string_view text, int32_t fallback) {
  return ReadLeadingInt(text).value_or(fallback);
}
inline double DoubleOr(std::string_view text, double fallback) {
  return ReadLeadingDouble(text).value_or(fallback);
}

}  // namespace clankrow
