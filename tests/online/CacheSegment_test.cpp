// File-name-safe segments for cache files and unpacked pack folders: kept, lowered, replaced and
// dropped bytes, the hash for texts with nothing left, and the cut of long results.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "online/Avatars.h"

namespace clankrow {
namespace {

// The expected value for every hashed row is built here with the same hash and format, 16
// zero-padded lowercase hex digits, because std::hash gives different values on different standard
// libraries and a fixed string would fail on some of them.
std::string StdHash(const std::string& text) { return fmt::format("{:016x}", std::hash<std::string>{}(text)); }

// Each row names its case, the text given and the segment wanted; every result must also fit
// within kSafeCacheSegmentMaxBytes.
TEST(SafeCacheSegment, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // These two sit on either side of the cut: 120 bytes come back whole, while 121 become 103 kept
  // bytes, '_' and 16 hex digits, which is 103 + 1 + 16 = 120 bytes again.
  const std::string a120(120, 'a');
  const std::string a121(121, 'a');
  // Upper-case letters and a last byte past the cut, so the expected prefix is 103 lowered 'a'
  // while the hash still covers the raw 401 bytes, case and 'z' included.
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
    // The length limit holds for kept, lowered and hashed results alike.
    EXPECT_LE(segment.size(), kSafeCacheSegmentMaxBytes);
  }
}

// Both URLs share their first 328 bytes and differ only far past the cut, so only the hash tail
// can tell them apart. The same input must also give the same segment each time.
TEST(SafeCacheSegment, LongTextsThatDifferOnlyAtTheEndStayApart) {
  const std::string url = "https://cdn.example/avatars/" + std::string(300, 'x');
  EXPECT_NE(SafeCacheSegment(url + "1.png"), SafeCacheSegment(url + "2.png"));
  EXPECT_EQ(SafeCacheSegment(url + "1.png"), SafeCacheSegment(url + "1.png"));
}

TEST(OnlineAssetPath, Table) {
  struct Row {
    const char* name;
    std::string url;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"empty", "", ""},
      {"path, query and fragment", "https://h.io/avatars/a.png?v=2#top", "/avatars/a.png"},
      {"http", "http://h.io/a.png", "/a.png"},
      {"relative path gets a slash", "avatars/a.png", "/avatars/a.png"},
      {"scheme and host only", "https://h.io", ""},
      {"'#' before '?'", "https://h/a#b?c", "/a"},
      {"another scheme is a path", "ftp://h/a.png", "/ftp://h/a.png"},
      {"upper-case scheme is a path", "HTTPS://h/a.png", "/HTTPS://h/a.png"},
      {"blanks, controls and high bytes are encoded", "https://h/my pic\xC3\xA9.png", "/my%20pic%C3%A9.png"},
      {"a tab and a DEL", "/a\tb\x7F", "/a%09b%7F"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OnlineAssetPath(row.url), row.expected);
  }
}

// The file name is the safe segment of the player's name and the URL together ("Ana" and
// ".../avatars/ana.png" give "anahttpshavatarsana_png"). The extension comes from the URL's path,
// lowered. ".tiff" and a missing extension both fall back to ".png", and the query's ".bmp" is
// ignored.
TEST(OnlineAvatarCachePath, Table) {
  const std::filesystem::path data = "/d";
  const std::filesystem::path folder = data / "cache" / "avatars";
  struct Row {
    const char* name;
    std::string player;
    std::string url;
    std::filesystem::path expected;
  };
  const std::vector<Row> rows = {
      {"png", "Ana", "https://h/avatars/ana.png", folder / "anahttpshavatarsana_png.png"},
      {"JPEG in capitals", "Ana", "https://h/A.JPEG", folder / "anahttpsha_jpeg.jpeg"},
      {"unknown extension", "Ana", "https://h/a.tiff", folder / "anahttpsha_tiff.png"},
      {"no extension", "Ana", "https://h/a", folder / "anahttpsha.png"},
      {"query is not the extension", "Ana", "https://h/a.gif?x=.bmp", folder / "anahttpsha_gifx_bmp.gif"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OnlineAvatarCachePath(data, row.player, row.url), row.expected);
  }
  const std::string url = "https://h/a.png";
  // The player's name is part of the name, so two players sharing one URL get separate files.
  EXPECT_NE(OnlineAvatarCachePath(data, "Ana", url), OnlineAvatarCachePath(data, "Bo", url));
  EXPECT_EQ(OnlineAvatarCachePath(data, "Ana", url), OnlineAvatarCachePath(data, "Ana", url));
  // A 400-character URL still names a file the file system takes.
  const std::string longUrl = "https://h/avatars/" + std::string(400, 'x') + ".png";
  const std::filesystem::path file = OnlineAvatarCachePath(data, "Ana", longUrl);
  // The four extra bytes leave room for ".png" after a segment that is already at its limit.
  EXPECT_LE(file.filename().string().size(), kSafeCacheSegmentMaxBytes + 4);
  // A URL that differs only near its end still gets a file of its own through the segment's hash
  // tail.
  EXPECT_NE(file, OnlineAvatarCachePath(data, "Ana", "https://h/avatars/" + std::string(400, 'x') + "y.png"));
}

}  // namespace
}  // namespace clankrow
