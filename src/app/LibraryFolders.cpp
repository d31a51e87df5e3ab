/*
 * Builds the list of chart library folders from the settings text and, when auto-scan is on, from
 * fixed folders under HOME. Every candidate goes through AddExistingPath, which makes it absolute
 * and normal, keeps only existing directories and drops any already listed, so configured folders
 * keep their order ahead of scanned ones. JoinLibraryPaths turns a list back into the ';'-joined
 * setting text.
 */
#include "app/LibraryFolders.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "charts/PathText.h"
#include "charts/TextParse.h"
#include "records/AppSettings.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

// Where StepMania, Etterna and osu! keep their songs, below the home directory, in search order.
constexpr std::array<std::string_view, 9> kKnownSongFolders = {
    "Songs",          "Etterna/Songs",           "StepMania/Songs",
    "osu!/Songs",     "Games/osu!/Songs",        ".etterna/Songs",
    ".stepmania-5.0/Songs", ".local/share/osu/Songs", ".local/share/osu!/Songs",
};

// fs::equivalent compares the real directories, so a link and its target count as one; when it
// reports an error, the lexically normal spellings are compared instead.
bool SameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  if (!ec) return same;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

LibraryFolderList SplitLibraryPaths(std::string_view text) {
  LibraryFolderList list;
  for (const std::string& piece : SplitOn(text, ';')) AddExistingPath(list, Trim(piece));
  return list;
}

LibraryFolderList DetectChartLibraries(const AppSettings& settings) {
  LibraryFolderList list = SplitLibraryPaths(settings.songLibraryPaths);
  const char* home = std::getenv("HOME");
  // Without a usable HOME the scan is skipped, so the known folders are never resolved against the
  // current directory.
  if (home == nullptr || home[0] == '\0') return list;
  for (std::string_view folder : kKnownSongFolders) AddExistingPath(list, fs::path(home) / folder);
  return list;
}

LibraryFolderList LibraryFoldersFor(const AppSettings& settings) {
  // Both branches start from the same split of songLibraryPaths, so configured folders always come
  // first.
  return settings.autoScanLibraries ? DetectChartLibraries(settings) : SplitLibraryPaths(settings.songLibraryPaths);
}

void AddExistingPath(LibraryFolderList& list, const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return;
  const fs::path normal = WithoutTrailingSeparators(absolute.lexically_normal());
  if (!fs::is_directory(normal, ec) || ec) return;
  // The first occurrence wins and keeps its place; duplicates are found by directory identity, not
  // by spelling.
  for (const fs::path& listed : list) {
    if (SameDirectory(listed, normal)) return;
  }
  list.push_back(normal);
}

std::string JoinLibraryPaths(const LibraryFolderList& list) {
  std::string text;
  for (const fs::path& folder : list) {
    if (!text.empty()) text += ';';
    text += folder.native();
  }
  return text;
}

}  // namespace clankrow
