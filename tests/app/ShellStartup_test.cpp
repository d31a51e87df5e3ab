// Start-up and shutdown of the shell without a window: what a first start writes, which scene
// comes first, command-line imports, and what shutdown saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/AccountLoginScene.h"
#include "app/DroppedFiles.h"
#include "app/FrameLoop.h"
#include "app/OnlineMatchHooks.h"
#include "app/OnlinePlayHooks.h"
#include "app/Startup.h"
#include "charts/TextParse.h"
#include "online/OnlineHubOverlay.h"
#include "support/FrameInputs.h"
#include "support/ImportJobPolling.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/PngBytes.h"
#include "support/ScopedHome.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// A shell whose online requests stay on loopback: the discard port refuses at once.
std::unique_ptr<ShellState> QuietShell() {
  SetTraceLogLevel(LOG_ERROR);  // without an audio device every synthesised sound warns
  auto state = std::make_unique<ShellState>();
  state->endpoints.backendHost = "127.0.0.1";
  state->endpoints.backendPort = 9;
  state->endpoints.updateHost = "127.0.0.1";
  state->endpoints.updatePort = 9;
  return state;
}

StartupOptions In(const test::TempDataDir& dir, std::vector<std::string> charts = {}) {
  StartupOptions options;
  options.workingDirectory = dir.path();
  options.chartPaths = std::move(charts);
  return options;
}

// The keys of a settings file, in order.
std::vector<std::string> SettingsKeys(const fs::path& file) {
  std::vector<std::string> keys;
  for (const std::string& line : SplitOn(test::ReadFileText(file), '\n')) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) keys.push_back(line.substr(0, equals));
  }
  return keys;
}

TEST(ShellStartup, FirstStartInAnEmptyFolder) {
  test::TempDataDir dir;
  auto state = QuietShell();
  StartShell(*state, In(dir));

  const fs::path data = dir / "data";
  EXPECT_EQ(state->dataDir, data);
  EXPECT_EQ(state->scene, AppScene::Setup);
  EXPECT_EQ(state->statusText, "Drop Etterna/StepMania or 4K osu!mania maps to import.");
  // settings.ini holds every key, exactly as a save of the defaults writes them.
  test::TempDataDir reference;
  ASSERT_TRUE(AppSettings().Save(reference / "settings.ini"));
  const std::vector<std::string> keys = SettingsKeys(data / "settings.ini");
  EXPECT_EQ(keys, SettingsKeys(reference / "settings.ini"));
  EXPECT_EQ(keys.size(), 140u);
  // One default profile, and the stores' folders.
  ProfileStore profiles;
  profiles.Load(data, "nobody");
  ASSERT_EQ(profiles.profiles.size(), 1u);
  EXPECT_EQ(profiles.profiles[0].displayName, "player");
  for (const char* folder : {"replays", "assets/sfx", "assets/themes", "assets/noteskins", "assets/boards", "assets/music"}) {
    EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
  }
  EXPECT_TRUE(state->audio.soundsLoaded);
  EXPECT_EQ(state->hwid.size(), 16u);
  EXPECT_EQ(state->account.username, "player");
  EXPECT_FALSE(state->account.loggedIn);
  EXPECT_EQ(state->networkJoinHost, "127.0.0.1");
  ASSERT_EQ(state->onlineTasks.size(), 1u);
  EXPECT_EQ(state->onlineTasks[0].key, "version-check");

  // The failed version check is silent.
  ASSERT_TRUE(test::PollUntilEmpty(state->onlineTasks));
  EXPECT_FALSE(state->update.available);
  EXPECT_EQ(state->statusText, "Drop Etterna/StepMania or 4K osu!mania maps to import.");

  state->settings.username = "ana";
  ShutdownShell(*state);
  SetOnlineTransfersCancelled(false);
  EXPECT_TRUE(fs::exists(data / "maps.tsv"));
  EXPECT_TRUE(fs::exists(data / "scores.tsv"));
  AppSettings saved;
  ASSERT_TRUE(saved.Load(data / "settings.ini"));
  EXPECT_EQ(saved.username, "ana");
}

TEST(ShellStartup, FirstSceneFollowsSetupComplete) {
  struct Row {
    const char* name;
    const char* settingsText;  // nullptr: no file
    AppScene scene;
  };
  const std::vector<Row> rows = {
      {"no settings file", nullptr, AppScene::Setup},
      {"setup complete", "setupComplete=1\n", AppScene::MainMenu},
      {"setup not complete", "setupComplete=0\n", AppScene::Setup},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    if (row.settingsText != nullptr) dir.Write("data/settings.ini", row.settingsText);
    auto state = QuietShell();
    StartShell(*state, In(dir));
    EXPECT_EQ(state->scene, row.scene);
  }
  // A settings.ini that cannot be read (a folder in its place) leads to Setup, whatever it says.
  test::TempDataDir dir;
  fs::create_directories(dir / "data/settings.ini");
  auto state = QuietShell();
  StartShell(*state, In(dir));
  EXPECT_EQ(state->scene, AppScene::Setup);
}

// Without an audio device the game runs silent: start-up says so once, beside what else it has to
// say, and a chart named on the command line still has the last word.
// Without a device the status line says so once, after whatever else start-up has to say: a table
// kept aside, or what the command line's chart imports did.
TEST(ShellStartup, NoAudioDeviceIsSaidOnce) {
  struct Row {
    const char* name;
    bool audioDevice;
    bool unreadableTable;
    bool chartOnCommandLine;
    const char* status;  // null: the other message, a blank, then the device's
  };
  const std::vector<Row> rows = {
      {"device open", true, false, false, kInitialStatus},
      {"no device", false, false, false, kNoAudioDeviceStatus},
      {"no device and a table kept aside", false, true, false, nullptr},
      {"no device and a chart imported", false, false, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    if (row.unreadableTable) fs::create_directories(dir / "data/maps.tsv");
    std::vector<std::string> charts;
    std::string imported;
    if (row.chartOnCommandLine) {
      const fs::path chart = dir.CopyFixture("osu-basic-4k.osu", "in/basic.osu");
      charts.push_back(chart.string());
      SongDatabase check;
      test::TempDataDir other;
      check.Load(other.path());
      imported = check.ImportPath(chart).message;
      ASSERT_FALSE(imported.empty());
    }
    auto state = QuietShell();
    StartupOptions options = In(dir, charts);
    options.audioDevice = row.audioDevice;
    StartShell(*state, options);
    if (row.status != nullptr) {
      EXPECT_EQ(state->statusText, row.status);
    } else {
      const std::string& other = row.chartOnCommandLine ? imported : state->songDatabase.loadMessage;
      EXPECT_FALSE(other.empty());
      EXPECT_EQ(state->statusText, other + " " + kNoAudioDeviceStatus);
    }
  }
}

TEST(ShellStartup, MatchAndLibraryFoldersFromTheSettings) {
  test::TempDataDir dir;
  fs::create_directories(dir / "charts");
  dir.Write("data/settings.ini",
            "speedMode=2\nmMod=1300\nbattleJunkEnabled=0\nbotPersonality=3\nautoScanLibraries=0\nsongLibraryPaths=\n");
  auto state = QuietShell();
  StartShell(*state, In(dir));
  EXPECT_FLOAT_EQ(state->simulation.noteSpeed, 2.0f);  // MMod 1300 / 650
  EXPECT_FALSE(state->simulation.battleJunkEnabled);
  EXPECT_EQ(state->simulation.botPersonality, BotPersonality::Chaotic);
  EXPECT_TRUE(state->libraryPaths.empty());

  AppSettings speeds;
  speeds.speedMode = ScrollSpeedMode::XMod;
  speeds.xMod = 9.0f;
  EXPECT_FLOAT_EQ(EffectiveLegacyNoteSpeed(speeds), 5.0f);
  speeds.speedMode = ScrollSpeedMode::CMod;
  speeds.cMod = 100.0f;
  EXPECT_FLOAT_EQ(EffectiveLegacyNoteSpeed(speeds), 0.5f);
}

TEST(ShellStartup, CommandLineChartsImportInOrder) {
  test::TempDataDir dir;
  const fs::path first = dir.CopyFixture("records-library/Alpha/alpha.sm", "in/alpha.sm");
  const fs::path folder = dir / "in/gamma";
  dir.CopyFixture("records-library/Gamma/gamma-easy.osu", "in/gamma/gamma-easy.osu");
  dir.CopyFixture("records-library/Gamma/gamma-hard.osu", "in/gamma/gamma-hard.osu");
  auto state = QuietShell();
  state->songView.viewDirty = false;
  state->songView.libraryDirty = false;
  StartShell(*state, In(dir, {first.string(), (dir / "in/missing.sm").string(), folder.string()}));

  // The same imports one by one into a library of its own give the same songs; the status line
  // counts all three paths.
  SongDatabase check;
  test::TempDataDir other;
  check.Load(other.path());
  const int32_t added = check.ImportPath(first).added + check.ImportPath(folder).added;
  EXPECT_EQ(state->songDatabase.songs, check.songs);
  EXPECT_GE(state->songDatabase.songs.size(), 3u);
  EXPECT_EQ(state->statusText,
            fmt::format("Imported {} new, updated 0, skipped 1. 1 path was not a chart file or folder.", added));
  EXPECT_TRUE(state->songView.viewDirty);
  EXPECT_TRUE(state->songView.libraryDirty);
  EXPECT_EQ(state->scene, AppScene::Setup);

  // Imported in order: the missing path in the middle did not stop the folder after it.
  auto again = QuietShell();
  test::TempDataDir dir2;
  StartShell(*again, In(dir2, {first.string(), (dir / "in/missing.sm").string()}));
  EXPECT_FALSE(again->songDatabase.songs.empty());
  EXPECT_EQ(again->statusText,
            fmt::format("Imported {} new, updated 0, skipped 1. 1 path was not a chart file or folder.",
                        again->songDatabase.songs.size()));
}

// ---------------------------------------------------------------------------------------------
// Several paths, one import

// An osu!mania chart whose AudioLeadIn of 90 s is held to 60 s when it is read.
std::string LongLeadInChart(const std::string& title) {
  return "osu file format v14\n[General]\nMode: 3\nAudioLeadIn: 90000\n[Metadata]\nTitle:" + title +
         "\n[Difficulty]\nCircleSize:4\n[HitObjects]\n64,192,1000,1,0,0:0:0:0:\n";
}

// The paths of the rows below, in `dir`, and a library in dir/data that already holds known.osu.
//   held/       a chart whose lead-in gets held          held2/      another such chart
//   known.osu   a chart the library holds already        notes.txt   no chart file
//   missing     nothing there                            missing2    nothing there either
void MakeImportPaths(const test::TempDataDir& dir) {
  dir.Write("in/held/long.osu", LongLeadInChart("Long Intro"));
  dir.Write("in/held2/longer.osu", LongLeadInChart("Longer Intro"));
  dir.CopyFixture("osu-basic-4k.osu", "in/known.osu");
  dir.Write("in/notes.txt", "not a chart");
  SongDatabase library;
  library.Load(dir / "data");
  ASSERT_EQ(library.ImportPath(dir / "in/known.osu").added, 1);
}

// Paths given together, on the command line or in one drop on the window, are one import: one
// status line with the counts and notes of every path, not the last path's alone. One path's line
// reads as it always has.
TEST(ShellStartup, SeveralPathsAreOneImportWithOneMessage) {
  constexpr const char* kOneHeld = "1 chart had a lead-in outside 0..60 s: held to it.";
  struct Row {
    const char* name;
    std::vector<const char*> paths;  // below dir/in
    std::string status;
  };
  const std::vector<Row> rows = {
      {"a lead-in held, then a chart the library has", {"held", "known.osu"},
       std::string("Imported 1 new, updated 1, skipped 0. ") + kOneHeld},
      {"the lead-ins of two paths and a file that is no chart", {"held", "notes.txt", "held2"},
       "Imported 2 new, updated 0, skipped 1. 2 charts had a lead-in outside 0..60 s: held to it."},
      {"a missing path among them", {"missing", "held", "known.osu"},
       std::string("Imported 1 new, updated 1, skipped 1. 1 path was not a chart file or folder. ") + kOneHeld},
      {"only missing paths", {"missing", "missing2"},
       "Imported 0 new, updated 0, skipped 2. 2 paths were not chart files or folders."},
      {"one path", {"held"}, std::string("Imported 1 new, updated 0, skipped 0. ") + kOneHeld},
      {"one chart the library has", {"known.osu"}, "Imported 0 new, updated 1, skipped 0."},
      {"one missing path", {"missing"}, "Path was not a chart file or folder."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool dropped : {false, true}) {
      SCOPED_TRACE(dropped ? "dropped on the window" : "on the command line");
      test::TempDataDir dir;
      MakeImportPaths(dir);
      std::vector<std::string> paths;
      for (const char* path : row.paths) paths.push_back((dir / "in" / path).string());
      auto state = QuietShell();
      if (dropped) {
        StartShell(*state, In(dir));
        state->scene = AppScene::SongSelect;
        ASSERT_TRUE(HandleDroppedFiles(*state, paths));
        ASSERT_TRUE(test::FinishImports(*state));
      } else {
        StartShell(*state, In(dir, paths));
      }
      EXPECT_EQ(state->statusText, row.status);
      ShutdownShell(*state);
      SetOnlineTransfersCancelled(false);
    }
  }
}

TEST(ShellShutdown, PendingTasksAreWaitedForAndRunNoCompletion) {
  test::TempDataDir dir;
  auto state = QuietShell();
  StartShell(*state, In(dir));
  ASSERT_TRUE(test::PollUntilEmpty(state->onlineTasks));
  bool completed = false;
  std::atomic<bool> workReturned{false};
  LaunchOnlineTask(
      state->onlineTasks, "slow",
      [&workReturned] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        workReturned = true;
        return OnlineResult{};
      },
      [&completed, &status = state->statusText](OnlineResult) {
        completed = true;
        status = "completion ran";
      },
      true);
  ShutdownShell(*state);
  SetOnlineTransfersCancelled(false);
  state.reset();
  EXPECT_TRUE(workReturned.load());
  EXPECT_FALSE(completed);
}

TEST(ShellShutdown, ExitDoesNotWaitForAStalledDownload) {
  test::OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir dir;
  auto state = QuietShell();
  StartShell(*state, In(dir));
  state->endpoints.updateHost = backend.host();
  state->endpoints.updatePort = backend.port();
  // A build that announces a megabyte and then sends nothing for a minute.
  state->update = {true, "0.2.0", "/__test/stall?bytes=1000000&seconds=60"};
  StartUpdateDownload(state->onlineTasks, state->update, state->dataDir, state->statusText, backend.host(),
                      backend.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the transfer is under way
  const auto start = std::chrono::steady_clock::now();
  ShutdownShell(*state);
  state.reset();
  const auto waited = std::chrono::steady_clock::now() - start;
  SetOnlineTransfersCancelled(false);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(dir / "data/updates/stall.part"));
}

// ---------------------------------------------------------------------------------------------
// Quitting while charts are imported

// A chart file of its own title, so that each file gives its own library record.
std::string ChartText(const std::string& title) {
  return "#TITLE:" + title +
         ";\n#ARTIST:Import Tests;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n     Hard:\n"
         "     5:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n";
}

// The game closes while charts it has read are on their way into the library: the import's
// library update under way over frames, or its read charts waiting for the end of the run being
// played. At the next start the charts are in the library, beside the one it held, and a First
// Setup scan counts as done.
TEST(ShellShutdown, ChartsAlreadyReadAreInTheLibraryAtTheNextStart) {
  struct Row {
    const char* name;
    bool setupScan;  // First Setup's scan of the song folders under the home folder, else a drop
    bool duringRun;  // the charts read and waiting for the end of a run, else being put in place
  };
  const Row rows[] = {
      {"a dropped folder, closed while its charts are put in place", false, false},
      {"a dropped folder read during a run, closed before the run ends", false, true},
      {"First Setup's scan, closed while its charts are put in place", true, false},
  };
  constexpr int kCharts = 30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    const test::ScopedHome home((dir / "home").string());
    const fs::path folder = row.setupScan ? dir / "home/Songs/Pack" : dir / "drop/Pack";
    for (int i = 0; i < kCharts; ++i) {
      dir.Write(folder / fmt::format("{:02}/chart.sm", i), ChartText(fmt::format("Read {:02}", i)));
    }
    const fs::path kept = dir.Write("kept/kept.sm", ChartText("Kept"));
    if (!row.setupScan) dir.Write("data/settings.ini", "setupComplete=1\n");
    auto state = QuietShell();
    StartShell(*state, In(dir, {kept.string()}));
    ASSERT_TRUE(test::PollUntilEmpty(state->onlineTasks));
    ASSERT_EQ(state->songDatabase.songs.size(), 1u);
    state->importJobs.frameBudget = std::chrono::microseconds(0);  // a step a frame: as slow as it gets
    if (row.setupScan) {
      ApplySetupActivation(*state, SetupRow::Scan);
    } else {
      state->scene = AppScene::SongSelect;
      ASSERT_TRUE(HandleDroppedFiles(*state, {folder.string()}));
    }
    state->importJobs.Poll(*state);  // the job starts
    if (row.duringRun) state->scene = AppScene::Playing;
    ASSERT_TRUE(test::WaitUntil([&] { return state->importJobs.ResultWaiting(); }, std::chrono::seconds(60)));
    for (int frame = 0; frame < 3; ++frame) state->importJobs.Poll(*state);
    ASSERT_FALSE(state->importJobs.Idle());
    ASSERT_EQ(state->songDatabase.songs.size(), 1u);  // not in the library yet
    ShutdownShell(*state);
    SetOnlineTransfersCancelled(false);
    state.reset();

    auto next = QuietShell();
    StartShell(*next, In(dir));
    std::set<std::string> titles;
    for (const SongRecord& song : next->songDatabase.songs) titles.insert(song.title);
    EXPECT_EQ(titles.size(), kCharts + 1u);
    EXPECT_EQ(titles.count("Kept"), 1u);
    EXPECT_EQ(titles.count("Read 00"), 1u);
    EXPECT_EQ(titles.count(fmt::format("Read {:02}", kCharts - 1)), 1u);
    EXPECT_EQ(next->scene, AppScene::MainMenu);
    if (row.setupScan) {
      EXPECT_EQ(next->settings.songLibraryPaths, (dir / "home/Songs").string());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Quitting while uploads run

// A shell logged in to the test backend as ana, its version check done.
std::unique_ptr<ShellState> LoggedInShell(const test::OnlineTestBackend& backend, const test::TempDataDir& dir) {
  auto state = QuietShell();
  StartShell(*state, In(dir));
  EXPECT_TRUE(test::PollUntilEmpty(state->onlineTasks));
  state->endpoints.backendHost = backend.host();
  state->endpoints.backendPort = backend.port();
  state->endpoints.updateHost = backend.host();
  state->endpoints.updatePort = backend.port();
  const OnlineResult login = OnlineService().Login(backend.host(), backend.port(), "ana", "pw", "0.1.7", "h", "w");
  EXPECT_TRUE(login.ok) << login.message;
  state->account.loggedIn = true;
  state->account.username = "ana";
  state->account.token = login.token;
  return state;
}

RunUpload ClearedRun() {
  RunUpload run;
  run.chartId = "c0ffee";
  run.chartTitle = "Song [Hard] 9";
  run.meter = 9;
  run.score = 912345;
  run.accuracy = 97.5;
  run.mode = "Singleplayer";
  return run;
}

// Sends "bye" from the overlay's chat line, as Enter on the focused Chat tab does.
void SendChat(ShellState& state) {
  state.hub.open = true;
  state.hub.tab = OnlineHubTab::Chat;
  state.hub.chatFocused = true;
  state.hub.chatDraft = "bye";
  HandleOnlineOverlayInput(HubContextOf(state), state.onlineRequestCounter, test::Frame().Key(KEY_ENTER).input,
                           LayoutOnlineHub(1920.0f, 1080.0f));
}

bool WaitForRoute(const test::OnlineTestBackend& backend, std::string_view route) {
  for (int i = 0; i < 400 && backend.RequestCount(route) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return backend.RequestCount(route) > 0;
}

// The player quits in the frame a run finished, having just sent a chat message, left the lobby
// and uploaded a new avatar: the score upload, the message, the leave and the avatar still reach
// the backend, which answers each only after 1.5 s, while a stalled client download is given up at
// once. The exit waits for the answers and not for the download.
TEST(ShellShutdown, UploadsStartedAsTheGameClosesReachTheBackend) {
  std::vector<std::string> args = {"--account", "ana:pw"};
  for (const char* path : {"/scores", "/chat/send", "/matches/leave", "/account/avatar"}) {
    args.push_back("--delay");
    args.push_back(std::string(R"({"path": ")") + path + R"(", "user": "ana", "seconds": 1.5})");
  }
  test::OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir dir;
  auto state = LoggedInShell(backend, dir);
  const OnlineMatchSnapshot lobby = ParseOnlineMatchSnapshot(
      OnlineService().QueueMatch(backend.host(), backend.port(), state->account.token, "", "", ""));
  ASSERT_FALSE(lobby.matchId.empty());
  state->onlineMatch.matchId = lobby.matchId;
  state->update = {true, "0.2.0", "/__test/stall?bytes=1000000&seconds=60"};
  StartUpdateDownload(state->onlineTasks, state->update, state->dataDir, state->statusText, backend.host(),
                      backend.port());
  ASSERT_TRUE(WaitForRoute(backend, "/__test/stall"));

  LaunchScoreUpload(*state, ClearedRun(), std::nullopt);
  SendChat(*state);
  LeaveOnlineMatch(*state);  // the lobby's Leave
  state->avatarPath = dir.Write("me.png", test::SolidPng(8, 8)).string();
  AccountLoginEffects upload;
  upload.activate = AccountLoginRow::UploadAvatar;
  ApplyAccountLoginEffects(*state, upload);
  ASSERT_EQ(state->onlineTasks.size(), 5u);
  const auto start = std::chrono::steady_clock::now();
  ShutdownShell(*state);
  // Only the download was cancelled; the rest runs on while the window closes.
  for (const OnlineTask& task : state->onlineTasks) {
    SCOPED_TRACE(task.key);
    EXPECT_EQ(task.cancel->load(), task.key == "client-update-download");
  }
  state.reset();
  const auto waited = std::chrono::steady_clock::now() - start;

  const std::vector<test::LoggedRequest> requests = backend.Requests();
  const auto sent = [&](std::string_view path, std::string_view field) {
    return std::count_if(requests.begin(), requests.end(), [&](const test::LoggedRequest& request) {
      return request.path == path && request.body.find(field) != std::string::npos;
    });
  };
  EXPECT_EQ(sent("/scores", "chartId=c0ffee&chartTitle=Song%20%5BHard%5D%209&chartMeter=9&score=912345"), 1);
  EXPECT_EQ(sent("/chat/send", "&text=bye"), 1);
  EXPECT_EQ(sent("/matches/leave", "&matchId=" + lobby.matchId), 1);
  EXPECT_EQ(sent("/account/avatar", "&fileName=me.png&avatarHex=89504e47"), 1);
  EXPECT_GE(waited, std::chrono::milliseconds(1400));  // it waited for the answers ...
  EXPECT_LT(waited, std::chrono::seconds(30));         // ... and not for the download's 60 s stall
  EXPECT_FALSE(fs::exists(dir / "data/updates/stall.part"));
}

// The player asks for an online match and closes the game while the ask is on its way. The backend
// makes the match at once and holds its answer: the game, its window gone, waits for the answer and
// leaves the match it names, so the next player to queue is not put in it to wait for a host that
// has gone. An answer that comes after the ask's own time limit is not waited for: the exit goes on,
// and the match stays behind for the next player.
TEST(ShellShutdown, AGameClosedWhileAskingForAMatchLeavesTheMatchItMade) {
  struct Row {
    const char* name;
    double answerSeconds;  // how long the backend holds the answer to the ask
    std::chrono::milliseconds answerLimit;  // a match answer's time limit (the game's own: 45 s)
    bool left;
  };
  const Row rows[] = {
      {"answered within the ask's time limit", 1.0, OnlineRequestTimeLimits{}.longLimit, true},
      {"answered after it", 60.0, std::chrono::seconds(2), false},
  };
  struct LimitsRestored {
    ~LimitsRestored() { SetOnlineRequestTimeLimits({}); }
  } restored;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OnlineRequestTimeLimits limits;
    limits.longLimit = row.answerLimit;
    SetOnlineRequestTimeLimits(limits);
    test::OnlineTestBackend backend(
        {"--account", "ana:pw", "--account", "bo:pw", "--delay",
         fmt::format(R"({{"path": "/matches/queue", "user": "ana", "seconds": {}}})", row.answerSeconds)});
    ASSERT_TRUE(backend.started()) << backend.error();
    test::TempDataDir dir;
    auto state = LoggedInShell(backend, dir);
    state->scene = AppScene::Multiplayer;
    RequestOnlineMatch(*state);
    ASSERT_TRUE(WaitForRoute(backend, "/matches/queue"));
    bool windowClosed = false;
    CloseShell(*state, [&] { windowClosed = true; });
    EXPECT_TRUE(windowClosed);
    state.reset();

    const std::vector<test::LoggedRequest> requests = backend.Requests();
    const auto leaves = std::count_if(requests.begin(), requests.end(),
                                      [](const test::LoggedRequest& request) { return request.path == "/matches/leave"; });
    EXPECT_EQ(leaves, row.left ? 1 : 0);
    // The next player to queue: a match of its own, or ana's abandoned lobby.
    const OnlineResult bo = OnlineService().Login(backend.host(), backend.port(), "bo", "pw", "0.1.7", "h", "w");
    ASSERT_TRUE(bo.ok) << bo.message;
    const OnlineMatchSnapshot next =
        ParseOnlineMatchSnapshot(OnlineService().QueueMatch(backend.host(), backend.port(), bo.token, "", "", ""));
    EXPECT_EQ(next.opponent, row.left ? "" : "ana");
  }
}

// An upload whose answer never comes holds the exit until its own transfer time limit (5 s for a
// score without a replay), not until the backend answers, and is not cancelled before.
TEST(ShellShutdown, AnUploadThatNeverAnswersHoldsTheExitUntilItsOwnTimeLimit) {
  test::OnlineTestBackend backend({"--account", "ana:pw",
                                   "--delay", R"({"path": "/scores", "user": "ana", "seconds": 120})"});
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir dir;
  auto state = LoggedInShell(backend, dir);
  const std::chrono::milliseconds limit = CurrentOnlineRequestTimeLimits().shortLimit;
  const auto launched = std::chrono::steady_clock::now();
  LaunchScoreUpload(*state, ClearedRun(), std::nullopt);
  ASSERT_TRUE(WaitForRoute(backend, "/scores"));
  ShutdownShell(*state);
  state.reset();
  const auto waited = std::chrono::steady_clock::now() - launched;
  EXPECT_GE(waited, limit);                     // the upload was not cancelled ...
  EXPECT_LT(waited, std::chrono::seconds(60));  // ... nor waited for past its limit
}

}  // namespace
}  // namespace clankrow
