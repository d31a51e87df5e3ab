// The frame loop's steps and the screens' actions applied to a shell without a window: global
// keys, dropped files, the Setup activations (with HOME at a fixture folder), the Main Menu rows
// and dropdown requests, and the Tutorial.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/DroppedFiles.h"
#include "app/FrameLoop.h"
#include "app/Startup.h"
#include "support/FrameInputs.h"
#include "support/ImportJobPolling.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/ScopedHome.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// A started shell in a temporary folder whose online requests stay on loopback.
class ShellSteps : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = std::make_unique<ShellState>();
    state_->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9};
    StartupOptions options;
    options.workingDirectory = dir_.path();
    StartShell(*state_, options);
    test::PollUntilEmpty(state_->onlineTasks);
  }
  AppSettings SavedSettings() const {
    AppSettings saved;
    saved.Load(state_->settingsPath);
    return saved;
  }
  static FrameInput Keys(std::initializer_list<int> keys) {
    test::Frame frame;
    for (int key : keys) frame.Key(key);
    return frame;
  }
  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

TEST_F(ShellSteps, PerformanceOverlayAndOnlineOverlayKeys) {
  HandleGlobalKeys(*state_, Keys({KEY_F3}));
  EXPECT_TRUE(state_->settings.showPerformanceOverlay);
  EXPECT_EQ(state_->statusText, "Performance overlay on.");
  EXPECT_TRUE(SavedSettings().showPerformanceOverlay);

  state_->hub.scroll = 4;
  state_->hub.chatFocused = true;
  HandleGlobalKeys(*state_, Keys({KEY_F9}));
  EXPECT_TRUE(state_->hub.open);
  EXPECT_TRUE(state_->skipSceneThisFrame);
  EXPECT_EQ(state_->hub.scroll, 0);
  EXPECT_FALSE(state_->hub.chatFocused);
  EXPECT_EQ(state_->statusText, "Online overlay open.");

  // F3 does nothing while the overlay was open at the start of the frame.
  state_->skipSceneThisFrame = state_->hub.open;
  HandleGlobalKeys(*state_, Keys({KEY_F3}));
  EXPECT_TRUE(state_->settings.showPerformanceOverlay);
  EXPECT_EQ(state_->statusText, "Online overlay open.");

  state_->skipSceneThisFrame = state_->hub.open;
  HandleGlobalKeys(*state_, Keys({KEY_F9}));
  EXPECT_FALSE(state_->hub.open);
  EXPECT_TRUE(state_->skipSceneThisFrame);  // the closing frame still only draws behind
  EXPECT_EQ(state_->statusText, "Online overlay closed.");
}

// What the player was told while the overlay was up is still there once it is shut, whichever way
// it is shut; only the overlay's own lines give way to "Online overlay closed.".
TEST_F(ShellSteps, ShuttingTheOverlayKeepsWhatWasSaidWhileItWasUp) {
  struct Row {
    const char* name;
    const char* said;  // written while the overlay was up; nullptr: nothing
    const char* expected;
  };
  const Row rows[] = {
      {"nothing happened", nullptr, "Online overlay closed."},
      {"a refused drop", "Close the online overlay before dropping files.", "Online overlay closed."},
      {"an online round's result", "Match result recorded: loss. Elo 1034.", "Match result recorded: loss. Elo 1034."},
      {"the other player left", "Online opponent disconnected.", "Online opponent disconnected."},
      {"the LAN link went down", "Disconnected. Match stopped.", "Disconnected. Match stopped."},
  };
  for (const Row& row : rows) {
    for (const bool byEscape : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (byEscape ? ", shut by Escape" : ", shut by F9"));
      state_->statusText = "Match quit.";
      HandleGlobalKeys(*state_, Keys({KEY_F9}));
      ASSERT_TRUE(state_->hub.open);
      if (row.said != nullptr) state_->statusText = row.said;
      if (byEscape) {
        HandleOverlayInput(*state_, test::Frame().Press(InputAction::MenuBack));
      } else {
        HandleGlobalKeys(*state_, Keys({KEY_F9}));
      }
      ASSERT_FALSE(state_->hub.open);
      EXPECT_EQ(state_->statusText, row.expected);
    }
  }
}

TEST_F(ShellSteps, UpdateKey) {
  HandleGlobalKeys(*state_, Keys({KEY_U}));  // no update known: nothing
  EXPECT_TRUE(state_->onlineTasks.empty());
  state_->update = {true, "0.2.0", ""};
  HandleGlobalKeys(*state_, Keys({KEY_U}));
  EXPECT_EQ(state_->statusText, "Update is available, but the download manifest is missing this platform build.");
  EXPECT_TRUE(state_->onlineTasks.empty());
  state_->update.downloadPath = "/builds/clankrow-0.2.0.run";
  state_->hub.open = true;
  HandleGlobalKeys(*state_, Keys({KEY_U}));  // not while the overlay is open
  EXPECT_TRUE(state_->onlineTasks.empty());
  state_->hub.open = false;
  HandleGlobalKeys(*state_, Keys({KEY_U}));
  EXPECT_EQ(state_->statusText, "Downloading Clankrow 0.2.0...");
  ASSERT_EQ(state_->onlineTasks.size(), 1u);
  EXPECT_EQ(state_->onlineTasks[0].key, "client-update-download");
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_NE(state_->statusText.find("Online HTTPS failed"), std::string::npos) << state_->statusText;
}

TEST_F(ShellSteps, WhereDroppedPathsGo) {
  struct Row {
    const char* path;
    AppScene scene;
    DropTarget target;
  };
  const std::vector<Row> rows = {
      {"/x/run.kwr", AppScene::MainMenu, DropTarget::Replay},
      {"/x/RUN.KWR", AppScene::SongSelect, DropTarget::Replay},
      {"/x/me.PNG", AppScene::AccountLogin, DropTarget::Avatar},
      {"/x/me.webp", AppScene::AccountLogin, DropTarget::AvatarUnshown},  // the game cannot show WebP
      {"/x/me.WEBP", AppScene::AccountLogin, DropTarget::AvatarUnshown},
      {"/x/me.webp", AppScene::MainMenu, DropTarget::PackOrCharts},
      {"/x/me.png", AppScene::MainMenu, DropTarget::PackOrCharts},
      {"/x/song.sm", AppScene::AccountLogin, DropTarget::PackOrCharts},
      {"/x/pack/", AppScene::MainMenu, DropTarget::PackOrCharts},
      {"/x/run.kwr/", AppScene::MainMenu, DropTarget::Replay},
      {"/", AppScene::MainMenu, DropTarget::Refused},
      {"/x/..", AppScene::MainMenu, DropTarget::Refused},
      {"/x/./", AppScene::MainMenu, DropTarget::Refused},
      {"", AppScene::MainMenu, DropTarget::Refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ClassifyDroppedPath(row.path, row.scene), row.target);
  }
}

TEST_F(ShellSteps, DroppedFilesImport) {
  // A replay made by a store of its own.
  test::TempDataDir elsewhere;
  ReplayStore source;
  source.Load(elsewhere.path());
  source.StartCapture("abc", "Alpha Song", OpponentMode::Singleplayer);
  source.RecordInput(PlayerSlot::P1, Direction::Left, NoteKind::Dance, 1.0);
  const std::optional<ReplayRecord> made = source.FinishCapture(BattleBoard("p1"));
  ASSERT_TRUE(made);
  const fs::path replay = elsewhere / "RUN.KWR";
  fs::copy_file(made->file, replay);
  // A sound-effect pack, a chart folder that is no pack, and a file that is neither.
  dir_.Write("drops/crisp/manifest.ini", "type=sfx\nid=Crisp Hits\nname=Crisp\nhit=hit.wav\n");
  dir_.Write("drops/crisp/hit.wav", "not really audio");
  dir_.CopyFixture("records-library/Alpha/alpha.sm", "drops/songs/Alpha/alpha.sm");
  const fs::path notes = dir_.Write("drops/notes.txt", "hello");

  state_->scene = AppScene::MainMenu;
  state_->songSelect.selectedRow = 40;  // no rows yet: back to 0
  ASSERT_TRUE(HandleDroppedFiles(*state_, {replay.string()}));
  // A replay file is read and copied on the import worker and listed in a later frame.
  EXPECT_EQ(state_->statusText, "Importing RUN.KWR...");
  EXPECT_TRUE(state_->replayStore.replays.empty());
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Replay imported: Alpha Song");
  EXPECT_EQ(state_->replayStore.replays.size(), 1u);
  EXPECT_EQ(state_->songSelect.selectedRow, 0);

  ASSERT_TRUE(HandleDroppedFiles(*state_, {(dir_ / "drops/crisp/").string()}));
  EXPECT_NE(state_->statusText.find(" SFX pack is active."), std::string::npos) << state_->statusText;
  EXPECT_EQ(state_->settings.activeSfxPack, "crisp-hits");
  EXPECT_EQ(SavedSettings().activeSfxPack, "crisp-hits");

  state_->songSelect.selectedRow = 40;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {(dir_ / "drops/songs").string(), notes.string()}));
  // Charts are read on the import worker and join the library in a later frame, the drop's paths
  // as one import with one outcome.
  EXPECT_EQ(state_->statusText, "Importing songs and 1 more...");
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_FALSE(state_->songDatabase.songs.empty());
  EXPECT_EQ(state_->statusText, "Imported 2 new, updated 0, skipped 1.");
  // alpha.sm's two charts are one song set: one row.
  EXPECT_EQ(CurrentSongView(state_->songDatabase, state_->songView, "", SongSort::Title).size(), 1u);
  EXPECT_EQ(state_->songSelect.selectedRow, 0);

  ASSERT_TRUE(HandleDroppedFiles(*state_, {"/"}));
  EXPECT_EQ(state_->statusText, "Dropped path has no file or folder name: /");

  state_->scene = AppScene::AccountLogin;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {"/pictures/me.PNG"}));
  EXPECT_EQ(state_->avatarPath, "/pictures/me.PNG");
  EXPECT_EQ(state_->statusText, "Avatar image selected.");

  state_->hub.open = true;
  const size_t songs = state_->songDatabase.songs.size();
  EXPECT_FALSE(HandleDroppedFiles(*state_, {(dir_ / "drops/songs").string()}));
  EXPECT_EQ(state_->statusText, "Close the online overlay before dropping files.");
  EXPECT_TRUE(state_->importJobs.Idle());
  EXPECT_EQ(state_->songDatabase.songs.size(), songs);
}

// Importing during a run would hold its frames and jump the match clock: whatever is dropped in
// Playing or Paused waits, in order, for the first frame after the run.
TEST_F(ShellSteps, DropsDuringARunWaitForItsEnd) {
  dir_.CopyFixture("records-library/Alpha/alpha.sm", "drops/songs/Alpha/alpha.sm");
  dir_.CopyFixture("records-library/Gamma/gamma-easy.osu", "drops/more/gamma-easy.osu");
  state_->scene = AppScene::Playing;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {(dir_ / "drops/songs").string()}));
  EXPECT_EQ(state_->statusText, "Dropped files are imported when the run ends.");
  state_->scene = AppScene::Paused;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {(dir_ / "drops/more/gamma-easy.osu").string()}));
  ASSERT_TRUE(HandleDroppedFiles(*state_, {}));
  for (int i = 0; i < 10; ++i) state_->importJobs.Poll(*state_);
  EXPECT_TRUE(state_->importJobs.Idle());
  EXPECT_TRUE(state_->songDatabase.songs.empty());
  EXPECT_EQ(state_->dropsDuringRun.size(), 2u);

  // The overlay open after the run: the drops still wait.
  state_->scene = AppScene::Results;
  state_->hub.open = true;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {}));
  EXPECT_TRUE(state_->importJobs.Idle());
  state_->hub.open = false;
  ASSERT_TRUE(HandleDroppedFiles(*state_, {}));
  EXPECT_TRUE(state_->dropsDuringRun.empty());
  ASSERT_TRUE(test::FinishImports(*state_));
  EXPECT_EQ(state_->statusText, "Imported 3 new, updated 0, skipped 0.");  // both drops, one import
  EXPECT_EQ(state_->songDatabase.songs.size(), 3u);
}

using test::ScopedHome;

TEST_F(ShellSteps, SetupScanAndRows) {
  test::TempDataDir home;
  home.CopyFixture("records-library/Alpha/alpha.sm", "Songs/Pack/Alpha/alpha.sm");
  home.CopyFixture("records-library/Gamma/gamma-easy.osu", ".local/share/osu/Songs/Gamma/gamma-easy.osu");
  home.CopyFixture("records-library/Gamma/gamma-hard.osu", ".local/share/osu/Songs/Gamma/gamma-hard.osu");
  home.Write(".local/share/osu/Songs/Gamma/readme.txt", "not a chart");
  ScopedHome scoped(home.path().string());

  ApplySetupActivation(*state_, SetupRow::Scan);
  ASSERT_EQ(state_->libraryPaths.size(), 2u);
  EXPECT_EQ(state_->libraryPaths[0], home / "Songs");
  EXPECT_EQ(state_->libraryPaths[1], home / ".local/share/osu/Songs");
  // The folders are read on the import worker; the summary and the settings come with the result.
  EXPECT_EQ(state_->statusText, "Scanning 2 libraries...");
  EXPECT_FALSE(SavedSettings().setupComplete);
  ASSERT_TRUE(test::FinishImports(*state_));
  const int32_t songs = static_cast<int32_t>(state_->songDatabase.songs.size());
  EXPECT_GE(songs, 3);
  EXPECT_EQ(state_->statusText, "Scanned 2 libraries: " + std::to_string(songs) + " new, 0 updated, 0 skipped.");
  EXPECT_EQ(state_->scene, AppScene::Setup);
  const AppSettings saved = SavedSettings();
  EXPECT_TRUE(saved.setupComplete);
  EXPECT_EQ(saved.songLibraryPaths, (home / "Songs").string() + ";" + (home / ".local/share/osu/Songs").string());

  // Detection off: only the configured folders (now the two scanned ones); on again: detected.
  state_->settings.songLibraryPaths = (home / "Songs").string();
  ApplySetupActivation(*state_, SetupRow::DetectKnownPaths);
  EXPECT_FALSE(state_->settings.autoScanLibraries);
  EXPECT_EQ(state_->libraryPaths, (LibraryFolderList{home / "Songs"}));
  EXPECT_EQ(state_->statusText, "Known path detection disabled.");
  EXPECT_FALSE(SavedSettings().autoScanLibraries);
  ApplySetupActivation(*state_, SetupRow::DetectKnownPaths);
  EXPECT_EQ(state_->libraryPaths.size(), 2u);
  EXPECT_EQ(state_->statusText, "Known path detection enabled.");

  // Open Settings leaves songLibraryPaths alone; Continue writes the current list.
  ApplySetupActivation(*state_, SetupRow::OpenSettings);
  EXPECT_EQ(state_->scene, AppScene::Settings);
  EXPECT_EQ(state_->statusText, "Setup saved. Settings opened.");
  EXPECT_EQ(SavedSettings().songLibraryPaths, (home / "Songs").string());
  state_->scene = AppScene::Setup;
  ApplySetupActivation(*state_, SetupRow::Continue);
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
  EXPECT_EQ(state_->statusText, "Setup saved. Drop song folders or asset packs anytime.");
  EXPECT_EQ(SavedSettings().songLibraryPaths, JoinLibraryPaths(state_->libraryPaths));
}

TEST_F(ShellSteps, ScanWithNothingFound) {
  test::TempDataDir home;
  ScopedHome scoped(home.path().string());
  state_->settings.songLibraryPaths = "/no/such/folder";
  ApplySetupActivation(*state_, SetupRow::Scan);
  EXPECT_TRUE(state_->libraryPaths.empty());
  EXPECT_EQ(state_->statusText, "No Etterna, StepMania, or osu! song folders were found.");
  EXPECT_EQ(SavedSettings().songLibraryPaths, "");
  EXPECT_TRUE(SavedSettings().setupComplete);
}

TEST_F(ShellSteps, MainMenuRowsAndTutorial) {
  struct Row {
    MainMenuRow row;
    AppScene scene;
    OpponentMode mode;
  };
  const std::vector<Row> rows = {
      {MainMenuRow::SingleplayerDance, AppScene::SongSelect, OpponentMode::Singleplayer},
      {MainMenuRow::BotBattle, AppScene::SongSelect, OpponentMode::BotBattle},
      {MainMenuRow::Multiplayer, AppScene::Multiplayer, OpponentMode::BotBattle},
      {MainMenuRow::Tutorial, AppScene::Tutorial, OpponentMode::BotBattle},
      {MainMenuRow::SongCollections, AppScene::Collections, OpponentMode::BotBattle},
      {MainMenuRow::Settings, AppScene::Settings, OpponentMode::BotBattle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.row));
    state_->scene = AppScene::MainMenu;
    state_->collectionsIndex = 3;
    state_->songSelect.justEntered = false;
    MainMenuAction action;
    action.activate = static_cast<int32_t>(row.row);
    EXPECT_EQ(ApplyMainMenuAction(*state_, action), FrameEnd::Continue);
    EXPECT_EQ(state_->scene, row.scene);
    EXPECT_EQ(state_->opponentMode, row.mode);
    EXPECT_EQ(state_->songSelect.justEntered, row.scene == AppScene::SongSelect);
    EXPECT_EQ(state_->collectionsIndex, row.scene == AppScene::Collections ? 0 : 3);
  }
  state_->scene = AppScene::MainMenu;
  MainMenuAction quit;
  quit.activate = static_cast<int32_t>(MainMenuRow::Quit);
  EXPECT_EQ(ApplyMainMenuAction(*state_, quit), FrameEnd::Quit);
  EXPECT_EQ(state_->scene, AppScene::MainMenu);

  // The Tutorial starts a singleplayer run even after a battle mode was chosen.
  state_->scene = AppScene::Tutorial;
  ApplyTutorialAction(*state_, TutorialAction::StartSingleplayer);
  EXPECT_EQ(state_->scene, AppScene::SongSelect);
  EXPECT_EQ(state_->opponentMode, OpponentMode::Singleplayer);
  EXPECT_TRUE(state_->songSelect.justEntered);
  state_->scene = AppScene::Tutorial;
  ApplyTutorialAction(*state_, TutorialAction::Back);
  EXPECT_EQ(state_->scene, AppScene::MainMenu);
}

TEST_F(ShellSteps, DropdownRequests) {
  test::OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  state_->endpoints.backendHost = backend.host();
  state_->endpoints.backendPort = backend.port();

  StartDropdownRequest(*state_, DropdownButton::Friends);  // logged out: no request
  EXPECT_EQ(state_->accountDropdown.title, "Friends");
  EXPECT_EQ(state_->accountDropdown.lines, std::vector<std::string>{"Login to view friends."});
  EXPECT_EQ(state_->statusText, "Login to view friends.");
  EXPECT_TRUE(state_->onlineTasks.empty());

  state_->accountDropdown.scroll = 5;
  StartDropdownRequest(*state_, DropdownButton::Rankings);
  EXPECT_EQ(state_->accountDropdown.title, "Rankings");
  EXPECT_EQ(state_->accountDropdown.lines, std::vector<std::string>{"Loading rankings..."});
  EXPECT_EQ(state_->accountDropdown.scroll, 0);
  EXPECT_EQ(state_->statusText, "Loading rankings...");
  StartDropdownRequest(*state_, DropdownButton::Rankings);  // unique: still one request
  ASSERT_EQ(state_->onlineTasks.size(), 1u);
  EXPECT_EQ(state_->onlineTasks[0].key, "dropdown-rankings");
  ASSERT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
  EXPECT_EQ(state_->accountDropdown.title, "Rankings");
  EXPECT_FALSE(state_->accountDropdown.lines.empty());
  EXPECT_EQ(backend.Requests().back().path, "/rankings");

  StartDropdownRequest(*state_, DropdownButton::Account);
  EXPECT_EQ(state_->scene, AppScene::AccountLogin);
}

}  // namespace
}  // namespace clankrow
