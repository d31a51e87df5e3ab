// A strict JSON reader (RFC 8259, strings in well-formed UTF-8) for the Discord target: whatever
// the game writes to Discord must be JSON that Discord accepts.
#pragma once

#include <cstdint>
#include <string_view>

namespace clankrow::fuzz {

// Recursive descent over text_ with the shared cursor at_; each rule advances at_ past what it
// matched and returns false at the first mismatch, building no value.
class JsonCheck {
public:
  // True when `text` is exactly one JSON value, white space around it allowed.
  static bool Valid(std::string_view text) {
    JsonCheck check(text);
    check.Space();
    if (!check.Value(0)) return false;
    check.Space();
    // Trailing bytes fail the check, e.g. "1 2" stops with at_ at the '2'.
    return check.at_ == text.size();
  }

private:
  explicit JsonCheck(std::string_view text) : text_(text) {}

  // Bounds recursion: a 66th nested bracket reaches depth 65 and is refused.
  static constexpr int kMaxDepth = 64;

  bool More() const { return at_ < text_.size(); }
  // Callers check More() first; Peek reads text_[at_] unchecked.
  unsigned char Peek() const { return static_cast<unsigned char>(text_[at_]); }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Take(char c) {
    if (!More() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Word(std::string_view word) {
    // substr clamps at the end of the text, so a short remainder such as "tru" simply compares
    // unequal.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool Digits() {
    const size_t start = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > start;
  }

  bool Value(int depth) {
    if (!More() || depth > kMaxDepth) return false;
    switch (Peek()) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      // Every other byte goes to Number, which refuses it, e.g. 'x' fails the first-digit test.
      default: return Number();
    }
  }
  bool Object(int depth) {
    ++at_;
    Space();
    if (Take('}')) return true;
    for (;;) {
      Space();
      // Keys must be strings, so a trailing comma as in {"a":1,} fails here on the '}'.
      if (!String()) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (!Value(depth + 1)) return false;
      Space();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Array(int depth) {
    ++at_;
    Space();
    if (Take(']')) return true;
    for (;;) {
      Space();
      if (!Value(depth + 1)) return false;
      Space();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Number() {
    Take('-');
    // After a leading 0 the number ends, so in "01" the '1' is left over and the caller refuses it
    // as an unexpected byte.
    if (Take('0')) {
      // no further leading digit
    } else if (!More() || Peek() < '1' || Peek() > '9' || !Digits()) {
      return false;
    }
    // A fraction needs at least one digit: "1." fails.
    if (Take('.') && !Digits()) return false;
    if (More() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      // At most one sign after the exponent letter.
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  static bool Hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  // One well-formed UTF-8 sequence of two to four bytes, starting at a lead byte.
  bool Utf8() {
    const unsigned char lead = Peek();
    int length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 are left out since they could only start overlong two-byte forms; leads above F4
      // would exceed U+10FFFF.
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (at_ + length > text_.size()) return false;
    for (int i = 1; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text_[at_ + i]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0), code points above U+10FFFF (F4 90 80 80) and
    // surrogates (ED A0 80 gives 0xD800).
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at_ += length;
    return true;
  }
  bool String() {
    if (!Take('"')) return false;
    while (More()) {
      const unsigned char c = Peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control bytes must be escaped.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!More()) return false;
        const char escaped = text_[at_++];
        if (escaped == 'u') {
          for (int i = 0; i < 4; ++i) {
            if (!More() || !Hex(Peek())) return false;
            ++at_;
          }
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
          return false;
        }
      } else if (c < 0x80) {
        ++at_;
      } else if (!Utf8()) {
        return false;
      }
    }
    // The text ended before a closing quote.
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace clankrow::fuzz
