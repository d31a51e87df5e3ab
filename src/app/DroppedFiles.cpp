#include "app/DroppedFiles.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/ShellState.h"
#include "charts/PathText.h"

namespace clankrow {

namespace fs = std::filesystem;

DropTarget ClassifyDroppedPath(const fs::path& path, AppScene scene) {
  // The drop's own name decides, so "pack/" is the folder "pack" and "x/.." is refused rather
  // than imported as whatever folder it happens to climb to.
  if (!LastPathSegment(path)) return DropTarget::Refused;
  const fs::path trimmed = WithoutTrailingSeparators(path);
  const std::string extension = LowerExtension(trimmed);
  if (scene == AppScene::AccountLogin && IsAvatarExtension(extension)) return DropTarget::Avatar;
  if (scene == AppScene::AccountLogin && extension == ".webp") return DropTarget::AvatarUnshown;
  if (extension == ".kwr") return DropTarget::Replay;
  return DropTarget::PackOrCharts;
}

namespace {

// The chart files and folders of one drop, read by one job: its result is one status line with
// the counts and notes of them all.
void QueueChartImport(ShellState& state, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  const std::string first = paths.front().filename().string();
  const std::string title = paths.size() == 1 ? first : fmt::format("{} and {} more", first, paths.size() - 1);
  state.statusText = "Importing " + title + "...";
  state.importJobs.Enqueue({title, {}, [paths](ImportProgress& progress) -> ImportApply {
                              ChartScan scan = ScanChartPathsForImport(paths, progress);
                              if (scan.cancelled) return {};
                              return [scan = std::move(scan)](ShellState& shell) mutable {
                                StartLibraryImport(shell, std::move(scan), [](ShellState& done, ImportResult result) {
                                  done.statusText = std::move(result.message);
                                });
                              };
                            }});
}

// A replay file may be as large as a run's replay can be (tens of MiB): it is read, checked and
// copied beside its place in the replays folder on the import worker; the main thread puts the
// copy in its place and lists it. A copy made whole is listed even when the game closes
// (ImportQueue::LandForExit applies it); one stopped, or let go unlisted, leaves no file.
void QueueReplayImport(ShellState& state, const fs::path& path) {
  const std::string title = path.filename().string();
  state.statusText = "Importing " + title + "...";
  ReplayStore& store = state.replayStore;
  state.importJobs.Enqueue({title, {}, [path, dir = store.replaysDir, listed = store.Listings()](
                                           ImportProgress& progress) -> ImportApply {
                              ReplayStore::ImportedCopy copy =
                                  ReplayStore::CopyReplayForImport(path, dir, listed, &progress.scan.cancel);
                              if (!copy.record && progress.scan.cancel) return {};
                              return [copy = std::move(copy)](ShellState& shell) mutable {
                                const std::string title = copy.record ? copy.record->chartTitle : std::string();
                                const std::string listed = shell.replayStore.ListImportedReplay(std::move(copy));
                                shell.statusText = listed == "Replay imported." ? "Replay imported: " + title : listed;
                              };
                            }});
}

// A path that is no asset pack joins `charts`, the drop's chart import.
void ImportDroppedPath(ShellState& state, const fs::path& path, std::vector<fs::path>& charts) {
  const fs::path trimmed = WithoutTrailingSeparators(path);
  switch (ClassifyDroppedPath(path, state.scene)) {
    case DropTarget::Refused:
      state.statusText = "Dropped path has no file or folder name: " + path.string();
      break;
    case DropTarget::Avatar:
      state.avatarPath = trimmed.string();
      state.statusText = "Avatar image selected.";
      break;
    case DropTarget::AvatarUnshown:
      state.statusText = "Choose a png, jpg, gif, or bmp avatar.";
      break;
    case DropTarget::Replay:
      QueueReplayImport(state, trimmed);
      break;
    case DropTarget::PackOrCharts: {
      const AssetImportResult pack = state.assetCatalog.ImportPack(trimmed);
      if (pack.ok) {
        state.statusText = pack.message;
        if (pack.pack && pack.pack->type == AssetPackType::Sfx) {
          state.settings.activeSfxPack = pack.pack->id;
          state.audio.ApplySfxPack(state.assetCatalog.FindSfxPack(pack.pack->id));
          state.settings.Save(state.settingsPath);
          state.statusText += " SFX pack is active.";
        }
      } else {
        // Not an asset pack: a chart file or a folder of charts, read on the import worker.
        charts.push_back(trimmed);
      }
      break;
    }
  }
  state.audio.PlayUi();
}

}  // namespace

bool HandleDroppedFiles(ShellState& state, const std::vector<std::string>& paths) {
  if (paths.empty() && state.dropsDuringRun.empty()) return true;
  if (!paths.empty() && state.hub.open) {
    state.statusText = kDropsRefusedText;
    return false;
  }
  // Importing holds the frame and a held frame's time would jump the match: a run's drops wait.
  if (AppSceneKeepsGameplayAlive(state.scene)) {
    if (paths.empty()) return true;
    state.dropsDuringRun.insert(state.dropsDuringRun.end(), paths.begin(), paths.end());
    state.statusText = "Dropped files are imported when the run ends.";
    return true;
  }
  if (state.hub.open) return true;  // earlier drops wait for the overlay to close, too
  std::vector<std::string> all = std::move(state.dropsDuringRun);
  state.dropsDuringRun.clear();
  all.insert(all.end(), paths.begin(), paths.end());
  std::vector<fs::path> charts;
  for (const std::string& path : all) ImportDroppedPath(state, path, charts);
  QueueChartImport(state, charts);
  KeepSongSelectionInView(state);
  return true;
}

void KeepSongSelectionInView(ShellState& state) {
  state.songView.viewDirty = true;
  const std::vector<int32_t>& rows =
      CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  const auto count = static_cast<int32_t>(rows.size());
  state.songSelect.selectedRow = count == 0 ? 0 : std::clamp(state.songSelect.selectedRow, 0, count - 1);
  state.songSelect.difficulty =
      count == 0 ? 0
                 : DifficultyIndexForSongIndex(state.songDatabase.songs,
                                               rows[static_cast<size_t>(state.songSelect.selectedRow)], state.songView);
}

}  // namespace clankrow
