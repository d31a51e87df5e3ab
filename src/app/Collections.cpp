/*
 * Downloads a pack's ZIP as a keyed online task, then runs an import job. On a worker thread the
 * job checks the listing, unzips into a hidden work folder, merges the result into the pack's
 * import folder and scans it for charts. It returns a closure that the main thread runs to start
 * the library import and set the status line. The worker captures only copies of paths and limits.
 * The shell state is touched only in the task completion and in the applied closure. A pack counts
 * as pending from the start of its download until its job is applied, so choosing it again in that
 * time starts nothing new.
 */
#include "app/Collections.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/FrameLoop.h"
#include "app/ShellState.h"
#include "online/Avatars.h"

// Sections: Paths, Download, Import job, Scene.

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Paths

std::string CollectionTaskKey(const SongCollectionEntry& entry) {
  // The same key names the online task and is what CollectionPending looks for, so each pack has
  // at most one download task.
  return std::string(kCollectionTaskPrefix) + entry.name;
}

fs::path CollectionImportFolder(const fs::path& dataDir, const SongCollectionEntry& entry) {
  return dataDir / "downloads" / "collections" / "imported" / SafeCacheSegment(entry.name);
}

namespace {

// Where a pack is unpacked before it joins its import folder; hidden, beside the import folders.
constexpr std::string_view kUnpackingPrefix = ".unpacking-";

fs::path UnpackingFolder(const fs::path& importFolder) {
  // For example, imported/MyPack is unpacked in imported/.unpacking-MyPack, which sits on the same
  // parent folder as the target.
  return importFolder.parent_path() / (std::string(kUnpackingPrefix) + importFolder.filename().string());
}

// Work folders that a killed game or a cancelled import left. Only one import runs at a time, so
// none of them is in use.
void RemoveStaleUnpackingFolders(const fs::path& importedRoot) {
  std::error_code ec;
  std::vector<fs::path> stale;
  // Matching paths are collected first and removed after the loop, so removing them does not
  // disturb the directory iteration; rfind at position 0 is a starts-with test.
  for (fs::directory_iterator it(importedRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kUnpackingPrefix, 0) == 0) stale.push_back(it->path());
  }
  // Errors from removal are ignored; a folder that stays is tried again by the next import.
  for (const fs::path& folder : stale) fs::remove_all(folder, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Download

OnlineResult RequestCollectionDownload(const OnlineEndpoint& site, const std::string& urlPath, const fs::path& zipPath) {
  return OnlineService().DownloadFile(site.host, site.port, urlPath, zipPath, OnlineDownloadKind::PackArchive);
}

namespace {

bool CollectionPending(const ShellState& state, const SongCollectionEntry& entry) {
  const std::string key = CollectionTaskKey(entry);
  for (const OnlineTask& task : state.onlineTasks) {
    if (task.key == key) return true;
  }
  // Also pending after the download ends, while its import job is queued or running, because
  // HasPack checks the job by the pack's name.
  return state.importJobs.HasPack(entry.name);
}

}  // namespace

void StartCollectionDownload(ShellState& state, const SongCollectionEntry& entry) {
  if (CollectionPending(state, entry)) {
    state.statusText = "That collection download is already running.";
    return;
  }
  const fs::path zipPath = CollectionDownloadPath(state.dataDir, entry);
  // The work lambda copies the site, URL path and ZIP path so it never reads state; the completion
  // captures state by reference and runs CompleteCollectionDownload.
  const bool started = LaunchOnlineTask(
      state.onlineTasks, CollectionTaskKey(entry),
      [site = state.endpoints.packSite, urlPath = entry.urlPath, zipPath] {
        return RequestCollectionDownload(site, urlPath, zipPath);
      },
      [&state, entry, zipPath](OnlineResult result) { CompleteCollectionDownload(state, entry, zipPath, result); },
      true);
  state.statusText =
      started ? fmt::format("Downloading {}...", entry.name) : std::string("That collection download is already running.");
}

void CompleteCollectionDownload(ShellState& state, const SongCollectionEntry& entry, const fs::path& zipPath,
                                const OnlineResult& result) {
  if (!result.ok) {
    state.statusText = "Collection download failed: " + result.message;
    return;
  }
  state.importJobs.Enqueue(
      {entry.name, entry.name,
       [entry, zipPath, dataDir = state.dataDir, limits = state.packLimits](ImportProgress& progress) -> ImportApply {
         CollectionImport import = UnpackAndScanCollection(entry, zipPath, dataDir, limits, progress);
         // mutable lets the stored import be moved into ApplyCollectionImport when the main thread
         // runs this closure.
         return [entry, import = std::move(import)](ShellState& shell) mutable {
           ApplyCollectionImport(entry, std::move(import), shell);
         };
       }});
}

// ---------------------------------------------------------------------------------------------
// Import job

CollectionImport UnpackAndScanCollection(const SongCollectionEntry& entry, const fs::path& zipPath,
                                         const fs::path& dataDir, const PackLimits& limits, ImportProgress& progress) {
  CollectionImport import;
  const fs::path folder = CollectionImportFolder(dataDir, entry);
  const fs::path unpacking = UnpackingFolder(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    import.failure = "could not create import folder";
    return import;
  }
  // Runs before the work folder is made, so a leftover work folder with this pack's name is also
  // removed first.
  RemoveStaleUnpackingFolders(folder.parent_path());
  fs::create_directory(unpacking, ec);
  if (ec || !fs::is_directory(unpacking, ec)) {
    import.failure = "could not create import folder";
    return import;
  }
  // Used for every failure after the work folder exists: it removes the work folder, keeps the
  // import folder as it was, and returns the import carrying the reason.
  const auto fail = [&](std::string failure) {
    std::error_code removeError;
    fs::remove_all(unpacking, removeError);
    import.failure = std::move(failure);
    return std::move(import);
  };

  const std::optional<ZipListing> listing = ReadZipListing(zipPath, limits.maxEntries, limits.maxFolders);
  if (!listing) return fail("ZIP extraction failed");
  // When limits supplies a freeBytes function it is used instead of DiskFreeBytes; the space is
  // measured once, before unpacking.
  const auto freeBytes = [&]() { return limits.freeBytes ? limits.freeBytes(unpacking) : DiskFreeBytes(unpacking); };
  std::string refused = RefusedPackReason(*listing, limits, freeBytes());
  if (!refused.empty()) return fail(std::move(refused));

  // The total is stored before the stage changes, so anything that sees the Unpacking stage can
  // read the total.
  progress.unpackTotalBytes.store(listing->unpackedBytes);
  progress.stage.store(static_cast<int32_t>(ImportStage::Unpacking));
  const UnzipOutcome unzipped =
      UnzipCollection(zipPath, unpacking, *listing, limits, &progress.unpackedBytes, &progress.scan.cancel);
  switch (unzipped) {
    case UnzipOutcome::Unpacked: break;
    case UnzipOutcome::Cancelled:
      // Shutdown should not wait for a large folder to be removed: the next import clears it.
      import.cancelled = true;
      return import;
    case UnzipOutcome::DiskFull: return fail("not enough disk space (the disk filled up while unpacking)");
    case UnzipOutcome::Overran: return fail("the archive unpacked to more than its file list says");
    case UnzipOutcome::Failed: return fail("ZIP extraction failed");
  }
  // An empty result fails the import; otherwise its count of chart files removed for their size is
  // later added to the skipped count.
  const std::optional<int32_t> oversized = RemoveUnsafeUnpackedEntries(unpacking);
  if (!oversized) return fail("ZIP extraction failed");
  if (!MergeUnpackedFolder(unpacking, folder)) return fail("could not move the unpacked files into the import folder");
  import.oversized = *oversized;

  import.scan = ScanChartPathsForImport({folder}, progress);
  import.cancelled = import.scan.cancelled;
  return import;
}

void ApplyCollectionImport(const SongCollectionEntry& entry, CollectionImport import, ShellState& state) {
  // A cancelled job leaves the status line unchanged.
  if (import.cancelled) return;
  if (!import.failure.empty()) {
    state.statusText = fmt::format("Downloaded {}, but import failed: {}.", entry.name, import.failure);
    return;
  }
  StartLibraryImport(state, std::move(import.scan),
                     [name = entry.name, oversized = import.oversized](ShellState& done, ImportResult imported) {
                       // For example, 3 charts skipped by the library import plus 2 oversized
                       // files shows "3 skipped" as "5 skipped".
                       imported.skipped += oversized;
                       done.statusText = fmt::format("Imported {}: {} new, {} updated, {} skipped.", name,
                                                     imported.added, imported.updated, imported.skipped);
                     });
}

// ---------------------------------------------------------------------------------------------
// Scene

void RunCollectionsCase(ShellState& state, const FrameInput& input) {
  const CollectionsLayout layout = LayoutCollectionsScreen(input.screenWidth, input.screenHeight);
  const CollectionsAction action = HandleCollectionsInput(state.collectionsIndex, input, layout);
  // action.download is an index into EtternaCollections().
  if (action.download) StartCollectionDownload(state, EtternaCollections()[static_cast<size_t>(*action.download)]);
  if (action.leave) state.scene = AppScene::MainMenu;
  // One UI click sound is played for each click that HandleCollectionsInput reports in this frame.
  for (int32_t i = 0; i < action.clicks; ++i) state.audio.PlayUi();
  BeginDrawing();
  DrawCollectionsScreen(state.settings, state.dataDir, state.collectionsIndex, state.statusText);
  FinishFrame(state);
}

}  // namespace clankrow
