// Chart library folders: the configured list, known folders under HOME, duplicates by directory,
// and the text written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/LibraryFolders.h"
#include "records/AppSettings.h"
#include "support/ScopedHome.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

using test::ScopedHome;

TEST(LibraryFolders, ConfiguredFoldersOncePerDirectory) {
  test::TempDataDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  dir.Write("file.txt", "not a folder");
  fs::create_directory_symlink(dir / "a", dir / "link-to-a");
  fs::create_directory_symlink(dir / "b", dir / "link-to-b");
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();

  // /a with blanks, /a with a trailing slash, /b; plus a link to a listed folder, a missing
  // folder, a file and an empty piece.
  const std::string text = "  " + a + "  ;" + a + "/;" + (dir / "link-to-a").string() + ";" + b + ";;" +
                           (dir / "missing").string() + ";" + (dir / "file.txt").string() + ";";
  const LibraryFolderList list = SplitLibraryPaths(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], dir / "a");
  EXPECT_EQ(list[1], dir / "b");
  EXPECT_EQ(JoinLibraryPaths(list), a + ";" + b);
  EXPECT_EQ(JoinLibraryPaths({list[0]}), a);
  EXPECT_EQ(JoinLibraryPaths({}), "");
  EXPECT_TRUE(SplitLibraryPaths("").empty());

  // A link whose folder is not listed yet is added as it is written (links are not resolved).
  LibraryFolderList onlyA = {dir / "a"};
  AddExistingPath(onlyA, dir / "link-to-b/");
  ASSERT_EQ(onlyA.size(), 2u);
  EXPECT_EQ(onlyA[1], dir / "link-to-b");

  // Relative paths are made absolute against the working directory and normal.
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(dir.path(), ec);
  LibraryFolderList relative;
  AddExistingPath(relative, "./b/../a//");
  fs::current_path(before, ec);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0], dir / "a");
}

TEST(LibraryFolders, KnownFoldersUnderHome) {
  test::TempDataDir home;
  for (const char* folder : {"Songs", "StepMania/Songs", ".local/share/osu/Songs", ".etterna/Songs"}) {
    fs::create_directories(home / folder);
  }
  fs::create_directories(home / "mine");
  AppSettings settings;
  // The configured folder comes first, also when it is one of the known ones.
  settings.songLibraryPaths = (home / "mine").string() + ";" + (home / ".etterna/Songs").string();

  {
    ScopedHome scoped(home.path().string());
    const LibraryFolderList list = DetectChartLibraries(settings);
    const LibraryFolderList expected = {home / "mine", home / ".etterna/Songs", home / "Songs",
                                        home / "StepMania/Songs", home / ".local/share/osu/Songs"};
    EXPECT_EQ(list, expected);
    settings.autoScanLibraries = true;
    EXPECT_EQ(LibraryFoldersFor(settings), expected);
    settings.autoScanLibraries = false;
    EXPECT_EQ(LibraryFoldersFor(settings), (LibraryFolderList{home / "mine", home / ".etterna/Songs"}));
    settings.songLibraryPaths.clear();
    EXPECT_TRUE(LibraryFoldersFor(settings).empty());
  }
  {
    ScopedHome scoped(std::string(""));
    settings.songLibraryPaths = (home / "mine").string();
    EXPECT_EQ(DetectChartLibraries(settings), (LibraryFolderList{home / "mine"}));
  }
  {
    ScopedHome scoped(std::nullopt);
    EXPECT_EQ(DetectChartLibraries(settings), (LibraryFolderList{home / "mine"}));
  }
}

}  // namespace
}  // namespace clankrow
