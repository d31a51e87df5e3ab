// File-name-safe segments for cache files and unpacked pack folders: kept, lowered, replaced and
// dropped bytes, the hash for texts with nothing left, and the cut of long results.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "online/Avatars.h"

namespace clankrow {
namespace {

std::string StdHash(const std::string& text) { return fmt::format("{:016x}", std::hash<std::string>{}(text)); }

TEST(SafeCacheSegment, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string a120(120, 'a');
  const std::string a121(121, 'a');
  const std::string aaa = std::string(400, 'A') + "z";
  const std::vector<Row> rows = {
      {"letters lowered, digits, '-' and '_' kept", "Ab-9_Z", "ab-9_z"},
      {"dots become underscores", "Avatar.PNG", "avatar_png"},
      {"a URL loses its colons and slashes", "https://x.io/a/b.png", "httpsx_ioab_png"},
      {"a pack name loses its blanks", "2013 Animi Pack II", "2013animipackii"},
      {"name and URL of an avatar", "Ana|https://h/a.png", "anahttpsha_png"},
      {"only dropped characters: the hash", "::///", StdHash("::///")},
      {"bytes above 127 are dropped", "\xC3\xA9\xC3\xA9", StdHash("\xC3\xA9\xC3\xA9")},
      {"empty: the hash of nothing", "", StdHash("")},
      {"120 bytes stay", a120, a120},
      {"121 bytes: 103, '_' and the hash", a121, std::string(103, 'a') + "_" + StdHash(a121)},
      {"the hash is of the whole input", aaa, std::string(103, 'a') + "_" + StdHash(aaa)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string segment = SafeCacheSegment(row.text);
    EXPECT_EQ(segment, row.expected);
    EXPECT_LE(segment.size(), kSafeCacheSegmentMaxBytes);
  }
}

TEST(SafeCacheSegment, LongTextsThatDifferOnlyAtTheEndStayApart) {
  const std::string url = "https://cdn.example/avatars/" + std::string(300, 'x');
  EXPECT_NE(SafeCacheSegment(url + "1.png"), SafeCacheSegment(url + "2.png"));
  EXPECT_EQ(SafeCacheSegment(url + "1.png"), SafeCacheSegment(url + "1.png"));
}

}  // namespace
}  // namespace clankrow
