// Pack collections: the Song Collections scene, the "collection-<name>" download of a pack's ZIP
// from the pack site, and the import job that checks, unpacks and imports it into
// data/downloads/collections/imported/<folder>.
//
//   choose pack   -> task "collection-<name>": DownloadFile(site, urlPath, ZIP path)
//   task finished -> an import job (ImportJobs.h), one at a time, never started during a run:
//     worker:  listing read and checked (entries, folders, size, bomb, disk space)
//              -> unzip -oq '<zip>' -d 'imported/.unpacking-<folder>' (bounded, PackArchive.h)
//              -> unsafe entries removed -> moved into imported/<folder> -> charts listed and read
//     main:    records applied to the library (upsert, sort, save), status line
//
// A failed unpacking leaves nothing of itself: its work folder is removed, a move into the import
// folder that fails half-way is undone, and what an earlier import of the pack put in
// imported/<folder> stays as it was. Until its job has been applied, the pack counts as still
// downloading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ImportJobs.h"
#include "app/PackArchive.h"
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

// "collection-" + the pack's name.
std::string CollectionTaskKey(const SongCollectionEntry& entry);

// Work of "collection-<name>": the pack's urlPath from the pack site into zipPath (through a
// ".part" file), within the size limit of pack archives.
OnlineResult RequestCollectionDownload(const OnlineEndpoint& site, const std::string& urlPath,
                                       const std::filesystem::path& zipPath);

// What choosing a pack does: the unique task "collection-<name>" with status "Downloading
// <name>...", or, while that pack's download or its import is still pending, the status "That
// collection download is already running." and nothing else. The caller plays the click.
void StartCollectionDownload(ShellState& state, const SongCollectionEntry& entry);

// The task's completion: a failed download sets "Collection download failed: <message>"; a
// finished one queues the pack's import job (state.importJobs).
void CompleteCollectionDownload(ShellState& state, const SongCollectionEntry& entry,
                                const std::filesystem::path& zipPath, const OnlineResult& result);

// dataDir / "downloads" / "collections" / "imported" / SafeCacheSegment(name).
std::filesystem::path CollectionImportFolder(const std::filesystem::path& dataDir, const SongCollectionEntry& entry);

// What the worker made of a downloaded pack.
struct CollectionImport {
  std::string failure;    // why it was not imported, as the end of "..., but import failed: <failure>."
  int32_t oversized = 0;  // chart files removed for their size: skipped
  ChartScan scan;         // the charts found in the import folder
  bool cancelled = false;
};

// The worker's part: the import folder made, the listing checked against `limits`, the ZIP
// unpacked into a work folder beside it, unsafe entries removed, the result moved into the import
// folder, its charts read. Failures, each leaving the work folder removed:
//   "could not create import folder"       the folders could not be made
//   "ZIP extraction failed"                no readable ZIP, or unzip failed
//   <RefusedPackReason>                     too many entries or folders, folders too deep, too
//                                           large, a bomb, too little space
//   "not enough disk space (the disk filled up while unpacking)"
//                                           unzip ran out of space, or the disk ran low meanwhile
//   "the archive unpacked to more than its file list says"   a file or the folder overran (bytes,
//                                           folders or entries)
//   "could not move the unpacked files into the import folder"   (the move undone)
// Touches no shell state; cancelled through progress.scan.cancel (then nothing more is removed).
CollectionImport UnpackAndScanCollection(const SongCollectionEntry& entry, const std::filesystem::path& zipPath,
                                         const std::filesystem::path& dataDir, const PackLimits& limits,
                                         ImportProgress& progress);

// The main thread's part, leaving one status line:
//   failed      "Downloaded <name>, but import failed: <failure>."
//   imported    "Imported <name>: <a> new, <u> updated, <s> skipped."  (once the LibraryImport it
//               starts has put the charts in the library, a few frames later)
void ApplyCollectionImport(const SongCollectionEntry& entry, CollectionImport import, ShellState& state);

// The scene's frame: input, download starts, leaving, drawing, end of frame.
void RunCollectionsCase(ShellState& state, const FrameInput& input);

}  // namespace clankrow
