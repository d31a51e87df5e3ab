// The chart library folders the Setup screen scans: the folders of the setting songLibraryPaths
// and, while autoScanLibraries is on, the song folders StepMania, Etterna and osu! keep under the
// home directory. The shell keeps the list (its libraryPaths); start-up and the Setup screen apply
// the library rule, and the Setup screen writes the list back with JoinLibraryPaths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clankrow {

struct AppSettings;

using LibraryFolderList = std::vector<std::filesystem::path>;

// The ";"-separated folders of a songLibraryPaths text, each trimmed and kept by AddExistingPath.
LibraryFolderList SplitLibraryPaths(std::string_view text);

// The configured folders, then, when HOME is set and not empty, the known song folders under it
// that exist: Songs, Etterna/Songs, StepMania/Songs, osu!/Songs, Games/osu!/Songs, .etterna/Songs,
// .stepmania-5.0/Songs, .local/share/osu/Songs, .local/share/osu!/Songs.
LibraryFolderList DetectChartLibraries(const AppSettings& settings);

// The library rule: DetectChartLibraries when autoScanLibraries is on, else SplitLibraryPaths of
// songLibraryPaths.
LibraryFolderList LibraryFoldersFor(const AppSettings& settings);

// Appends the path made absolute and lexically normal, without trailing separators, when it is an
// existing directory (links followed) that is not the same directory as one already listed. Paths
// that cannot be made absolute, are missing or are not directories are left out silently.
void AddExistingPath(LibraryFolderList& list, const std::filesystem::path& path);

// The folders joined by ";" (none at the end); "" for no folder.
std::string JoinLibraryPaths(const LibraryFolderList& list);

}  // namespace clankrow
