/*
 * Checks the path-text helpers on plain strings: LowerExtension, FileNameFromPath,
 * IsAvatarExtension, WithoutTrailingSeparators and LastPathSegment. Rows cover hidden files, dot
 * names, root paths, repeated separators and URL-like text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "charts/PathText.h"

namespace clankrow {
namespace {

TEST(PathText, ExtensionsAndFileNames) {
  EXPECT_EQ(LowerExtension("/songs/Map.OSU"), ".osu");
  EXPECT_EQ(LowerExtension("/songs/notes"), "");
  EXPECT_EQ(LowerExtension("/home/ana/.bashrc"), "");  // a leading dot starts no extension
  // Only the last extension is kept, and it is lowercased.
  EXPECT_EQ(LowerExtension("run.2.KWR"), ".kwr");
  EXPECT_EQ(LowerExtension(".."), "");

  EXPECT_EQ(FileNameFromPath("/builds/linux/clankrow-0.1.8.tar.gz"), "clankrow-0.1.8.tar.gz");
  EXPECT_EQ(FileNameFromPath("clankrow.zip"), "clankrow.zip");
  // Any text split on '/' works, URL-like text included.
  EXPECT_EQ(FileNameFromPath("https://h/a/b"), "b");
  // A trailing separator leaves an empty name.
  EXPECT_EQ(FileNameFromPath("/builds/"), "");
  EXPECT_EQ(FileNameFromPath(""), "");

  for (const char* yes : {".png", ".jpg", ".jpeg", ".gif", ".bmp"}) EXPECT_TRUE(IsAvatarExtension(yes)) << yes;
  // Only exact lowercase dotted names match, with no case folding or trimming.
  for (const char* no : {".PNG", "png", ".tga", ".webp", "", ".png "}) EXPECT_FALSE(IsAvatarExtension(no)) << no;
}

TEST(PathText, LastSegmentAfterTrailingSeparators) {
  struct Row {
    const char* path;
    const char* withoutSeparators;
    std::optional<std::string> segment;
  };
  // Trailing separators are removed, but the root stays "/". A path ending in "." or ".." gives no
  // segment.
  const std::vector<Row> rows = {
      {"/packs/crisp/", "/packs/crisp", "crisp"},
      {"/packs/crisp//", "/packs/crisp", "crisp"},
      {"/packs/crisp", "/packs/crisp", "crisp"},
      {"relative/dir/", "relative/dir", "dir"},
      {"/", "/", std::nullopt},  // the root names no folder of its own
      {"//", "/", std::nullopt},
      {"", "", std::nullopt},
      {"/packs/.", "/packs/.", std::nullopt},
      {"/packs/../", "/packs/..", std::nullopt},
      {"..", "..", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(WithoutTrailingSeparators(row.path).native(), row.withoutSeparators);
    EXPECT_EQ(LastPathSegment(row.path), row.segment);
  }
}

}  // namespace
}  // namespace clankrow
