#include "app/Collections.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/FrameLoop.h"
#include "app/ShellState.h"
#include "online/Avatars.h"
#include "records/SongLibraryFiles.h"

extern char** environ;

// Sections: Quoting and paths, Download, Unpacking, Import, Scene.

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Quoting and paths

std::string ShellSingleQuote(const fs::path& path) {
  const std::string& text = path.native();
  std::string quoted = "'";
  quoted.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string CollectionTaskKey(const SongCollectionEntry& entry) {
  return std::string(kCollectionTaskPrefix) + entry.name;
}

fs::path CollectionImportFolder(const fs::path& dataDir, const SongCollectionEntry& entry) {
  return dataDir / "downloads" / "collections" / "imported" / SafeCacheSegment(entry.name);
}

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
  for (const CollectionImportJob& job : state.collectionImports) {
    if (job.entry.name == entry.name) return true;
  }
  return false;
}

bool DuringRun(AppScene scene) { return scene == AppScene::Playing || scene == AppScene::Paused; }

}  // namespace

void StartCollectionDownload(ShellState& state, const SongCollectionEntry& entry) {
  if (CollectionPending(state, entry)) {
    state.statusText = "That collection download is already running.";
    return;
  }
  const fs::path zipPath = CollectionDownloadPath(state.dataDir, entry);
  const bool started = LaunchOnlineTask(
      state.onlineTasks, CollectionTaskKey(entry),
      [site = state.endpoints.packSite, urlPath = entry.urlPath, zipPath] {
        return RequestCollectionDownload(site, urlPath, zipPath);
      },
      [&state, entry, zipPath](OnlineResult result) {
        CompleteCollectionDownload(state, {entry, zipPath, std::move(result)});
      },
      true);
  state.statusText =
      started ? fmt::format("Downloading {}...", entry.name) : std::string("That collection download is already running.");
}

void CompleteCollectionDownload(ShellState& state, CollectionImportJob job) {
  if (DuringRun(state.scene)) {
    state.collectionImports.push_back(std::move(job));
    return;
  }
  ImportDownloadedCollection(job.entry, job.zipPath, state.dataDir, state.statusText, state.songDatabase,
                             state.songView, job.result);
}

void RunWaitingCollectionImports(ShellState& state) {
  if (state.collectionImports.empty() || DuringRun(state.scene)) return;
  // Imports run outside a run and launch nothing, so the list can be taken whole.
  std::vector<CollectionImportJob> jobs = std::move(state.collectionImports);
  state.collectionImports.clear();
  for (const CollectionImportJob& job : jobs) {
    ImportDownloadedCollection(job.entry, job.zipPath, state.dataDir, state.statusText, state.songDatabase,
                               state.songView, job.result);
  }
}

// ---------------------------------------------------------------------------------------------
// Unpacking

bool UnzipCollection(const fs::path& zipPath, const fs::path& folder) {
  const std::string command = "unzip -oq " + ShellSingleQuote(zipPath) + " -d " + ShellSingleQuote(folder);
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::string commandWord = command;
  char* argv[] = {shell.data(), dashC.data(), commandWord.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: no controlling terminal, so a password prompt (which unzip reads from
  // /dev/tty, not from standard input) fails at once instead of waiting for the player.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<int32_t> RemoveUnsafeUnpackedEntries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  int32_t oversized = 0;
  // Folders the walk may not open are passed over; the import cannot open them either.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_symlink(status) || (!fs::is_directory(status) && !fs::is_regular_file(status))) {
      doomed.push_back(it->path());
    } else if (fs::is_regular_file(status) && IsSupportedFile(it->path())) {
      const uintmax_t size = it->file_size(ec);
      if (ec) return std::nullopt;
      if (size > kCollectionChartMaxBytes) {
        doomed.push_back(it->path());
        ++oversized;
      }
    }
    it.increment(ec);
    if (ec) return std::nullopt;
  }
  for (const fs::path& path : doomed) {
    fs::remove(path, ec);
    if (ec) return std::nullopt;
  }
  return oversized;
}

// ---------------------------------------------------------------------------------------------
// Import

void ImportDownloadedCollection(const SongCollectionEntry& entry, const fs::path& zipPath, const fs::path& dataDir,
                                std::string& statusText, SongDatabase& songDatabase, SongViewCache& songView,
                                const OnlineResult& result) {
  if (!result.ok) {
    statusText = "Collection download failed: " + result.message;
    return;
  }
  const auto failed = [&](std::string_view reason) {
    statusText = fmt::format("Downloaded {}, but import failed: {}.", entry.name, reason);
  };
  const fs::path folder = CollectionImportFolder(dataDir, entry);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    failed("could not create import folder");
    return;
  }
  const bool unzipped = UnzipCollection(zipPath, folder);
  // Also after a failed unzip: what it did unpack stays on disk for rescans, and must not lead out.
  const std::optional<int32_t> oversized = RemoveUnsafeUnpackedEntries(folder);
  if (!unzipped || !oversized) {
    failed("ZIP extraction failed");
    return;
  }
  ImportResult imported = songDatabase.ImportPath(folder);
  imported.skipped += *oversized;
  songView.libraryDirty = true;
  songView.viewDirty = true;
  statusText = fmt::format("Imported {}: {} new, {} updated, {} skipped.", entry.name, imported.added,
                           imported.updated, imported.skipped);
}

// ---------------------------------------------------------------------------------------------
// Scene

void RunCollectionsCase(ShellState& state, const FrameInput& input) {
  const CollectionsLayout layout = LayoutCollectionsScreen(input.screenWidth, input.screenHeight);
  const CollectionsAction action = HandleCollectionsInput(state.collectionsIndex, input, layout);
  if (action.download) StartCollectionDownload(state, EtternaCollections()[static_cast<size_t>(*action.download)]);
  if (action.leave) state.scene = AppScene::MainMenu;
  for (int32_t i = 0; i < action.clicks; ++i) state.audio.PlayUi();
  BeginDrawing();
  DrawCollectionsScreen(state.settings, state.dataDir, state.collectionsIndex, state.statusText);
  state.frameHitList = layout.rows;
  FinishFrame(state);
}

}  // namespace clankrow
