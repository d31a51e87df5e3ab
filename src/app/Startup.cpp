#include "app/Startup.h"

#include <malloc.h>
#include <raylib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/ClientIdentity.h"
#include "app/FrameLoop.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/SongSelectScene.h"
#include "records/InputBindings.h"
#include "ui/MenuWidgets.h"
#include "ui/SettingsOptions.h"

namespace clankrow {

namespace fs = std::filesystem;

void StartShell(ShellState& state, const StartupOptions& options) {
  // Data folder and settings: written back at once, so the file is complete after a first start.
  const fs::path base = options.workingDirectory.empty() ? fs::path(".") : options.workingDirectory;
  state.dataDir = base / "data";
  state.settingsPath = state.dataDir / "settings.ini";
  const bool settingsRead = state.settings.Load(state.settingsPath);
  std::string settingsError;
  state.settings.Save(state.settingsPath, &settingsError);

  // Stores.
  state.profileStore.Load(state.dataDir, state.settings.username);
  state.profileStore.Save();
  state.songDatabase.Load(state.dataDir);
  state.assetCatalog.Load(state.dataDir);
  state.replayStore.Load(state.dataDir);

  // The match: only what a menu shows before a run; the rest is applied when a run starts.
  state.simulation.SetNoteSpeed(EffectiveLegacyNoteSpeed(state.settings));
  state.simulation.SetBattleJunkEnabled(state.settings.battleJunkEnabled);
  state.simulation.SetBotPersonality(state.settings.botPersonality);
  state.frameTimes = FrameTimeHistory{};

  // Sounds.
  state.audio.Load();
  ApplyActiveSfxPack(state.audio, state.assetCatalog, state.settings);

  // The account starts logged out under the configured name.
  state.account = OnlineAccount{};
  state.account.username = state.settings.username;

  // Client identity.
  state.clientHash = LocalClientHash(options.argc, options.argv);  // hashed by the first task that sends it
  state.hwid = MachineIdFromText(MachineText(std::getenv("USER"), std::getenv("USERNAME"), std::getenv("HOSTNAME"),
                                             std::getenv("COMPUTERNAME"), options.workingDirectory.string()));

  // First scene: an unreadable or missing settings.ini always leads to Setup.
  state.scene = settingsRead && state.settings.setupComplete ? AppScene::MainMenu : AppScene::Setup;
  state.statusText = kInitialStatus;
  // A table that could not be read was kept aside; say so rather than greet.
  for (const std::string* message :
       {&state.songDatabase.loadMessage, &state.profileStore.loadMessage, &state.replayStore.loadMessage}) {
    if (!message->empty()) state.statusText = *message;
  }
  if (!settingsError.empty()) state.statusText = settingsError;
  state.hub = OnlineHubState{};
  state.accountDropdown = AccountDropdownState{};
  state.networkJoinHost = state.settings.networkHost;

  // Library folders are only listed here; the Setup screen scans them.
  state.libraryPaths = LibraryFoldersFor(state.settings);

  LaunchOnlineTask(
      state.onlineTasks, std::string(kVersionCheckKey),
      [host = state.endpoints.updateHost, port = state.endpoints.updatePort] { return RequestLatestVersion(host, port); },
      [&update = state.update, &status = state.statusText, host = state.endpoints.updateHost,
       port = state.endpoints.updatePort](OnlineResult result) { ApplyLatestVersion(update, status, result, host, port); },
      true);

  if (!options.chartPaths.empty()) {
    // One import of them all, so that one status line tells what every path gave.
    const std::vector<fs::path> paths(options.chartPaths.begin(), options.chartPaths.end());
    state.statusText = state.songDatabase.ImportPaths(paths).message;
    state.songView.viewDirty = true;
    state.songView.libraryDirty = true;
  }
  // Said once, here, after what start-up said before (a table kept aside, the imports' counts):
  // without a device every run and preview is silent.
  if (!options.audioDevice) {
    state.statusText = state.statusText == kInitialStatus ? std::string(kNoAudioDeviceStatus)
                                                          : state.statusText + " " + kNoAudioDeviceStatus;
  }

  state.presenceTimer = 0.0f;
  state.hudEditor.dragElement = -1;
  state.hudEditor.dragFromPalette = false;
  state.hudEditor.dragMoved = false;
  state.hudEditor.pressPoint = {0.0f, 0.0f};
  state.hudEditor.grabOffset = {0.0f, 0.0f};
  state.skipSceneThisFrame = false;
}

void ShutdownShell(ShellState& state) {
  // Downloads, polls and lists end now; the uploads, chat sends, match leave and avatar upload the
  // player would lose go on while the stores are saved and the window closes, and are waited for
  // (each up to its own transfer time limit) when the ShellState is destroyed. The requests of a
  // round that has ended and still owes the other player its last report go on too: they are
  // waited for once the window has gone (CloseShell). A match still held is left first, so that
  // its leave is among what goes on.
  LeaveHeldOnlineMatchAtExit(state);
  CancelOnlineTasksForShutdown(state.onlineTasks,
                               [](std::string_view key) { return IsOnlineRelayTaskKey(key) || IsMatchmakingTaskKey(key); });
  // Charts already read reach the library saved below; an unzip is killed and a scan stops at its
  // next file, and what they had not finished is not imported.
  state.importJobs.LandForExit(state);
  state.settings.Save(state.settingsPath);
  state.profileStore.Save();
  state.songDatabase.Save();
  ClearSongArt(ShellSongArt(state));  // a decode asked for and not yet begun never starts
  UnloadTextureIfReady(state.onlineMatch.avatarOne);
  UnloadTextureIfReady(state.onlineMatch.avatarTwo);
  state.discord.Shutdown();
  state.audio.Shutdown();
}

void CloseShell(ShellState& state, const std::function<void()>& closeWindow) {
  ShutdownShell(state);
  closeWindow();
  FlushOnlineRelaysForShutdown(state);
  SettleOnlineAsksForShutdown(state);
  CancelOnlineTasksForShutdown(state.onlineTasks);
}

namespace {

fs::path WorkingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

}  // namespace

void TuneAllocatorForImports() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

int RunClankrow(int argc, char** argv, const RunOptions& options) {
  SetTraceLogLevel(LOG_WARNING);
  SetConfigFlags(FLAG_VSYNC_HINT | FLAG_WINDOW_RESIZABLE);
  InitWindow(1920, 1080, "Clankrow");
  if (!IsWindowReady()) {
    std::fprintf(stderr,
                 "Clankrow could not open its window: no display was found or it refused the window. "
                 "Start the game inside a graphical session (DISPLAY must name an X server).\n");
    return 1;
  }
  InstallInputDevices({IsKeyPressed, IsKeyDown, IsGamepadAvailable, IsGamepadButtonPressed, IsGamepadButtonDown});
  SetExitKey(KEY_NULL);  // Escape is a menu key, never "close"
  InitAudioDevice();
  const int32_t targetFps = FrameRateTarget(GetMonitorRefreshRate(GetCurrentMonitor()));
  SetTargetFPS(targetFps);

  auto state = std::make_unique<ShellState>();
  state->targetFrameRate = targetFps;
  StartupOptions startup;
  startup.workingDirectory = WorkingDirectory();
  for (int i = 1; i < argc; ++i) startup.chartPaths.emplace_back(argv[i]);
  startup.argc = argc;
  startup.argv = argv;
  startup.audioDevice = IsAudioDeviceReady();
  StartShell(*state, startup);

  int64_t frames = 0;
  while (true) {
    const bool closeRequested = (options.closeFlag != nullptr && *options.closeFlag != 0) ||
                                (options.exitAfterFrames > 0 && frames >= options.exitAfterFrames);
    if (RunFrame(*state, closeRequested) == FrameEnd::Quit) break;
    ++frames;
    if (frames == 1 && !options.readyFile.empty()) std::ofstream(options.readyFile).put('\n');
  }

  CloseShell(*state, [] {
    CloseWindow();
    CloseAudioDevice();
    InstallInputDevices({});
  });
  // The window is gone: what still sends is waited for (each up to its own transfer time limit),
  // and no completion runs.
  state.reset();
  return 0;
}

}  // namespace clankrow
