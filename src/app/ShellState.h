// Everything the shell keeps from start-up to shutdown, in one record: the settings, the stores,
// the match, audio, the LAN link, the online account, hub and tasks, the Discord client, the song
// browser cache, the client identity, the status line, the current scene and each screen's cursor.
// main creates one (src/app/Startup.cpp); screens, shell steps and task completions receive the
// fields they need by reference. Main thread only.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ClientIdentity.h"
#include "app/Collections.h"
#include "app/LibraryFolders.h"
#include "app/ReplayPlayback.h"
#include "app/RunSession.h"
#include "engine/GameSimulation.h"
#include "engine/MatchTypes.h"
#include "net/DiscordRpc.h"
#include "net/LanMultiplayer.h"
#include "net/OnlineAccount.h"
#include "net/OnlineService.h"
#include "online/AccountDropdown.h"
#include "online/Avatars.h"
#include "online/OnlineHub.h"
#include "online/OnlineMatch.h"
#include "online/OnlineRelay.h"
#include "online/OnlineTasks.h"
#include "online/UpdateCheck.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "records/ProfileStore.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/AppScene.h"
#include "ui/AudioManager.h"
#include "ui/FrameInput.h"
#include "ui/HudEditor.h"
#include "ui/PerformanceOverlay.h"
#include "ui/RaylibRenderer.h"
#include "ui/SettingsMenu.h"
#include "ui/SongBrowser.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {

inline constexpr const char* kInitialStatus = "Drop Etterna/StepMania or 4K osu!mania maps to import.";

// Where online tasks send their requests: the compiled-in hosts on port 443. Tests point them at a
// backend on loopback.
struct OnlineEndpoints {
  std::string backendHost{kOnlineBackendHost};
  uint16_t backendPort = kOnlinePort;
  std::string updateHost{kOnlineUpdateHost};
  uint16_t updatePort = kOnlinePort;
  OnlineEndpoint packSite{std::string(kPackSiteHost), kOnlinePort};  // collection downloads
};

struct ShellState {
  AppScene scene = AppScene::Setup;
  std::string statusText = kInitialStatus;  // the one status line; every screen shows it
  std::filesystem::path dataDir;            // "data" under the working directory
  std::filesystem::path settingsPath;       // dataDir / "settings.ini"
  AppSettings settings;
  ProfileStore profileStore;
  SongDatabase songDatabase;
  AssetCatalog assetCatalog;
  ReplayStore replayStore;
  GameSimulation simulation;
  RaylibRenderer renderer;  // holds no data
  FrameTimeHistory frameTimes;
  AudioManager audio;
  LanMultiplayer lan;
  // The LAN peer has told its options or clock on this connection: it sends OPTIONS with every
  // chart it plays, so until it has for the run on now, its presses and bursts are of an earlier
  // run (src/app/LanGlue.*). Cleared when a connection begins or ends.
  bool lanPeerTells = false;
  // Why this side's last LAN pick ended unplayed (RunExit::ChartNotTaken), while that text still
  // leads the status line: a chart the peer sends meanwhile (both picked at once) shows its progress,
  // and then what became of it, after the reason instead of over it (src/app/LanGlue.*).
  std::string lanPickEndReason;
  // What the frame loop's LAN watch keeps from frame to frame (WatchLanPeer).
  struct LanWatch {
    std::chrono::steady_clock::time_point ranAt{};  // its last run: a long gap is this game not running
    std::chrono::steady_clock::time_point connectedAt{};  // of the connection the next two are of
    uint64_t delivered = 0;  // the peer had taken this many of this side's bytes when last looked ...
    std::chrono::steady_clock::time_point deliveredMovedAt{};  // ... which last grew (or all was taken) then
  } lanWatch;
  OnlineAccount account;
  OnlineHubState hub;
  DiscordRpcClient discord{std::string(kDiscordApplicationId)};
  std::vector<OnlineTask> onlineTasks;  // pending background tasks, in launch order
  int32_t onlineRequestCounter = 0;     // numbers the keys of tasks that may run side by side
  SongViewCache songView;
  ClientHash clientHash;                // MD5 of the executable ("" when unreadable); Value() off the main thread
  std::string hwid;                     // machine id
  LibraryFolderList libraryPaths;       // chart library folders the Setup screen scans
  float presenceTimer = 0.0f;           // seconds summed while logged in, for the heartbeat
  OpponentMode opponentMode = OpponentMode::Singleplayer;  // the mode of the next run
  PlayerSlot localSlot = PlayerSlot::P1;
  int32_t mainMenuIndex = 0;
  int32_t setupIndex = 0;
  int32_t collectionsIndex = 0;
  int32_t multiplayerIndex = 0;
  std::string networkJoinHost;          // host text of Network Join
  int32_t accountLoginField = 0;
  std::string loginPassword;            // typed on Account Login; never stored
  std::string avatarPath;               // avatar image chosen on Account Login
  Texture2D accountAvatar{};            // the account's avatar image, id 0 when none
  std::string accountAvatarUrl;         // the URL accountAvatar was made for
  std::filesystem::path accountAvatarFile;  // the cache file accountAvatar was loaded from
  AvatarCacheState avatarCache;         // avatar downloads in flight, retry holds and their clock
  std::vector<std::string> songLeaderboard = {"Pick a chart for online scores."};
  std::string leaderboardSongId;
  int32_t keybindsIndex = 0;
  bool keybindsCapturing = false;
  int32_t pauseIndex = 0;
  int32_t resultsIndex = 0;
  bool skipSceneThisFrame = false;      // this frame only draws the scene behind the overlay
  RunState run;
  OnlineMatchState onlineMatch;
  // The online round's relay (src/online/OnlineRelay.h), last while its round is played, and those
  // of rounds that ended here and still send their last report and finish. Their clock is seconds
  // of frame time.
  std::vector<OnlineRelayLink> onlineRelays;
  uint64_t onlineRelaySerial = 0;
  double onlineRelayClock = 0.0;
  SongSelectState songSelect;
  ReplayVerdict replayVerdict;  // whether Song Select's newest replay of a chart plays back
  ReplayCheckWorker replayCheck;  // works out the next verdict off the main thread
  std::optional<WantedReplayStart> replayStartWanted;  // P was pressed: play back once its verdict is in
  SettingsMenuState settingsMenu;
  HudEditorState hudEditor;
  UpdateState update;
  AccountDropdownState accountDropdown;
  // Chart imports run one at a time off the main thread: collection packs, the Setup scan,
  // dropped chart folders. Cancelled and waited for when the record goes.
  ImportQueue importJobs;
  std::vector<std::string> dropsDuringRun;  // dropped during Playing or Paused: handled after the run

  // Beyond the record's own data: where online requests go, and the frame rate start-up set (the
  // performance panel shows it).
  OnlineEndpoints endpoints;
  int32_t targetFrameRate = 180;
  PackLimits packLimits;  // the bounds of pack unpacking; tests lower them
  // The longest lobby chart payload: what this player takes in as a guest and what it may lock as
  // a host (LobbyPayloadFits); tests lower it.
  uint64_t lobbyPayloadMaxBytes = kMaxLobbyPayloadBytes;

  ShellState() = default;
  // Pending tasks end first (EndOnlineTasksForShutdown: what sends the player's own results,
  // messages, leave and avatar runs to its answer or its own time limit, the rest is cancelled),
  // before anything their completions refer to is destroyed; no completion runs.
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;
};

// The hub's records, the account and the task list, with the backend's address, for the hub's
// refresh, the overlay's input and the song leaderboard.
OnlineHubContext HubContextOf(ShellState& state);

// The avatar records of the shell, with the backend's address, for the avatar syncs.
AvatarContext AvatarContextOf(ShellState& state);

}  // namespace clankrow
