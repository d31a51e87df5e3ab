// Cutting a text to a byte limit between UTF-8 characters, the one cut every text from outside
// (backend replies, Discord fields) goes through before it is kept for drawing.
#include <gtest/gtest.h>

#include <string>

#include "charts/TextParse.h"

namespace clankrow {
namespace {

TEST(TextParse, CutToCharacterBoundaryNeverSplitsACharacter) {
  const std::string e = "\xC3\xA9";              // é, two bytes
  const std::string euro = "\xE2\x82\xAC";       // €, three bytes
  const std::string note = "\xF0\x9D\x84\x9E";   // 𝄞, four bytes
  struct Row {
    const char* name;
    std::string text;
    size_t maxBytes;
    std::string expected;
  };
  const Row rows[] = {
      {"shorter", "abc", 5, "abc"},
      {"exactly", "abcde", 5, "abcde"},
      {"ascii cut", "abcdef", 5, "abcde"},
      {"nothing kept", "abc", 0, ""},
      {"after a whole 2-byte character", "ab" + e + "c", 4, "ab" + e},
      {"inside a 2-byte character", "abc" + e, 4, "abc"},
      {"inside a 3-byte character", "a" + euro, 3, "a"},
      {"inside a 4-byte character, at its last byte", "a" + note, 4, "a"},
      {"inside a 4-byte character, at its second byte", "a" + note, 2, "a"},
      {"a character alone that does not fit", note, 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CutToCharacterBoundary(row.text, row.maxBytes), row.expected);
  }
}

TEST(TextParse, CutToCharacterBoundaryOfBytesThatAreNotUtf8) {
  // More than three continuation bytes in a row are no character: the cut falls at the limit.
  const std::string stray(10, '\x80');
  EXPECT_EQ(CutToCharacterBoundary(stray, 6), std::string(6, '\x80'));
  // A lone lead byte before the limit is kept as it is.
  EXPECT_EQ(CutToCharacterBoundary(std::string("ab\xC3") + "cd", 3), "ab\xC3");
}

}  // namespace
}  // namespace clankrow
