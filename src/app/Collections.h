// Pack collections: the Song Collections scene, the "collection-<name>" download of a pack's ZIP
// from the pack site, and its completion, which unpacks the ZIP with the unzip program into
// data/downloads/collections/imported/<folder> and imports the charts found there.
//
//   choose pack   -> task "collection-<name>": DownloadFile(site, urlPath, ZIP path)
//   task finished -> (outside Playing and Paused) ImportDownloadedCollection:
//                    unzip -oq '<zip>' -d '<folder>'  ->  unsafe entries removed  ->  ImportPath
//
// A download that finishes during a run waits in ShellState::collectionImports for the first
// frame outside Playing and Paused: unpacking and importing hold the frame, and a held frame's
// time would jump the match. Until its import has run, the pack counts as still downloading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineProtocol.h"
#include "net/OnlineService.h"
#include "ui/CollectionsScreen.h"
#include "ui/FrameInput.h"

namespace clankrow {

struct ShellState;
class SongDatabase;
struct SongViewCache;

// A host and port to reach over HTTPS.
struct OnlineEndpoint {
  std::string host;
  uint16_t port = kOnlinePort;
};

// The pack site's download host. A placeholder name: the real pack site publishes its own.
inline constexpr std::string_view kPackSiteHost = "downloads.etternaonline.com";

inline constexpr std::string_view kCollectionTaskPrefix = "collection-";
// Chart files above this size are removed from an unpacked pack before the import, which reads
// every chart file whole; they count as skipped.
inline constexpr uint64_t kCollectionChartMaxBytes = uint64_t{64} << 20;

// The path's text as one POSIX shell word: in single quotes, each "'" written as '\'' (close,
// escaped quote, reopen).
std::string ShellSingleQuote(const std::filesystem::path& path);

// "collection-" + the pack's name.
std::string CollectionTaskKey(const SongCollectionEntry& entry);

// Work of "collection-<name>": the pack's urlPath from the pack site into zipPath (through a
// ".part" file), within the size limit of pack archives.
OnlineResult RequestCollectionDownload(const OnlineEndpoint& site, const std::string& urlPath,
                                       const std::filesystem::path& zipPath);

// A finished download whose unpacking waits for a frame outside a run.
struct CollectionImportJob {
  SongCollectionEntry entry;
  std::filesystem::path zipPath;
  OnlineResult result;
};

// What choosing a pack does: the unique task "collection-<name>" with status "Downloading
// <name>...", or, while that pack's download or its import is still pending, the status "That
// collection download is already running." and nothing else. The caller plays the click.
void StartCollectionDownload(ShellState& state, const SongCollectionEntry& entry);

// The task's completion: during Playing or Paused the job waits in state.collectionImports;
// otherwise ImportDownloadedCollection runs at once.
void CompleteCollectionDownload(ShellState& state, CollectionImportJob job);

// Once per frame after the task poll: outside Playing and Paused, the waiting imports run in the
// order their downloads finished.
void RunWaitingCollectionImports(ShellState& state);

// Unpacks and imports a finished download, leaving one status line:
//   failed download          "Collection download failed: <message>"
//   no import folder         "Downloaded <name>, but import failed: could not create import folder."
//   unzip not exit 0, or the unpacked folder not made safe
//                            "Downloaded <name>, but import failed: ZIP extraction failed."
// Whatever unzip unpacked, also when it failed, goes through RemoveUnsafeUnpackedEntries.
//   imported                 "Imported <name>: <a> new, <u> updated, <s> skipped."
// Both dirty flags of the view are set after an import.
void ImportDownloadedCollection(const SongCollectionEntry& entry, const std::filesystem::path& zipPath,
                                const std::filesystem::path& dataDir, std::string& statusText,
                                SongDatabase& songDatabase, SongViewCache& songView, const OnlineResult& result);

// dataDir / "downloads" / "collections" / "imported" / SafeCacheSegment(name).
std::filesystem::path CollectionImportFolder(const std::filesystem::path& dataDir, const SongCollectionEntry& entry);

// Runs "unzip -oq '<zip>' -d '<folder>'" through /bin/sh and waits for it. unzip runs in a session
// of its own, without a controlling terminal, reading /dev/null, so an archive that asks for a
// password fails instead of waiting on the player's terminal. True only for a normal exit with
// status 0: warnings (1), errors, a signal, a shell that cannot start or a missing unzip (127)
// are failures.
bool UnzipCollection(const std::filesystem::path& zipPath, const std::filesystem::path& folder);

// Walks an unpacked folder without following links and removes every symbolic link, every entry
// that is neither a regular file nor a folder, and every chart file above
// kCollectionChartMaxBytes. unzip recreates links stored in an archive (absolute ones and ones
// leading up and out too), and the import would follow links to files. Returns the number of
// chart files removed for their size, or nothing when the folder could not be walked or an entry
// not removed.
std::optional<int32_t> RemoveUnsafeUnpackedEntries(const std::filesystem::path& folder);

// The scene's frame: input, download starts, leaving, drawing, end of frame.
void RunCollectionsCase(ShellState& state, const FrameInput& input);

}  // namespace clankrow
