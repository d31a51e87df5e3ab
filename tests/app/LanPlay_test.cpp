// LAN play in the shell without a window: the LAN events applied to a started shell (one table over
// scene, role, run leftovers and event), the peer's presses and bursts, the received music path,
// the Multiplayer and Network Join scenes' effects, and real links on 127.0.0.1: two shells in one
// process hosting, joining and playing one chart, and a raw test peer that sends its own-slot
// lines, a chart whose music is a FIFO, and a flood. Waits are bounded; a watchdog aborts a stuck
// test program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FrameLoop.h"
#include "app/LanGlue.h"
#include "app/MultiplayerScenes.h"
#include "app/RunFinish.h"
#include "app/SettingsScenes.h"
#include "app/SongSelectScene.h"
#include "net/LanProtocol.h"
#include "records/SongLibraryFiles.h"
#include "support/FrameInputs.h"
#include "support/LanDuel.h"
#include "support/LanShells.h"
#include "support/LoopbackPeers.h"
#include "support/RunShell.h"
#include "support/SummaryFields.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = LanMultiplayer::Role;
using test::Frame;

// A chart the receiver's library does not hold: taps on the Left lane every half second from 2.5 s.
ImportedChart PeerChart(const std::string& title = "Peer Tune", int32_t noteCount = 8) {
  ImportedChart chart;
  chart.title = title;
  chart.artist = "Peer";
  chart.stepType = "dance-single";
  chart.difficulty = "Hard";
  chart.meter = 7;
  chart.minBpm = chart.maxBpm = 120.0;
  for (int32_t i = 0; i < noteCount; ++i) {
    Note note;
    note.id = i + 1;
    note.beat = static_cast<double>(i + 1);
    note.time = 2.0 + 0.5 * static_cast<double>(i + 1);
    chart.notes.push_back(note);
  }
  if (!chart.notes.empty()) {
    chart.firstNoteTime = chart.notes.front().time;
    chart.lastNoteTime = chart.notes.back().time;
  }
  return chart;
}

NetworkEvent Event(NetworkEventType type, std::string message = {}) {
  NetworkEvent event;
  event.type = type;
  event.message = std::move(message);
  return event;
}

NetworkEvent ChartEvent(ImportedChart chart) {
  NetworkEvent event = Event(NetworkEventType::ChartReceived, "Chart received.");
  event.chart = std::move(chart);
  return event;
}

NetworkEvent InputEvent(PlayerSlot slot, double time) {
  NetworkEvent event = Event(NetworkEventType::RemoteInput, "Remote input.");
  event.slot = slot;
  event.direction = Direction::Left;
  event.kind = NoteKind::Attack;
  event.songTime = time;
  return event;
}

NetworkEvent BurstEvent(PlayerSlot slot) {
  NetworkEvent event = Event(NetworkEventType::RemoteBurst, "Remote burst.");
  event.burstSlot = slot;
  return event;
}

// A Song Select chart only the host's library holds: four taps.
constexpr const char* kHostOnlyChart =
    "#TITLE:Host Tune;\n#ARTIST:Host;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n"
    "     Medium:\n     4:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n";

using test::IndexOf;
using test::PumpUntil;
using test::RunMenuInput;

// What a board looks like to a press: anything a press changes.
struct BoardPrint {
  int32_t judged, empty, combo, score;
  float burst;
  bool operator==(const BoardPrint&) const = default;
};
BoardPrint Print(const BattleBoard& board) {
  return {board.marvelousCount + board.perfectCount + board.greatCount + board.goodCount + board.badCount +
              board.missCount,
          board.emptyCount, board.combo, board.score, board.burst};
}

// ---------------------------------------------------------------------------------------------
// The events applied to the shell

class LanEvents : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = test::StartRunShell(dir_);
    ASSERT_EQ(state_->songDatabase.songs.size(), 1u);
  }
  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

TEST_F(LanEvents, TableOfEventsOverSceneRoleAndRunLeftovers) {
  // The run before the events: a song of its own (not in the library).
  const std::string earlier = "Earlier Song";
  SongRecord earlierRecord;
  earlierRecord.id = "earlier-song";
  earlierRecord.title = earlier;
  const ImportedChart libraryChart =
      *state_->songDatabase.LoadChart(state_->songDatabase.songs[static_cast<size_t>(IndexOf(*state_, "Run Song"))]);
  struct Given {
    AppScene scene = AppScene::SongSelect;
    Role role = Role::Client;
    bool lanPlay = false;
    bool replayPlayback = false;
    bool capture = false;
    bool confirmOpen = false;
    bool justEntered = false;
    bool pickWaits = false;  // the LAN run waits for the peer to take this side's pick
  };
  struct Expected {
    AppScene scene;
    std::string status;
    bool lanPlay;
    OpponentMode mode;
    PlayerSlot slot;
    std::optional<std::string> song;  // the run's song title; nothing when emptied
    RunKind kind;                     // the run after the events (None: no run left)
    bool justEntered;
    bool capture;
    bool replayPlayback;
    bool confirmOpen;
    bool stored;  // the peer's chart is in network_maps
  };
  struct Row {
    const char* name;
    Given given;
    std::vector<NetworkEvent> events;
    Expected expected;
  };
  using S = AppScene;
  using M = OpponentMode;
  const PlayerSlot P1 = PlayerSlot::P1, P2 = PlayerSlot::P2;
  const std::vector<Row> rows = {
      {"a client on Network Join goes to Song Select",
       {.scene = S::NetworkJoin},
       {Event(NetworkEventType::Connected, "Connected to host.")},
       {S::SongSelect, "Connected. Pick a LAN map or wait for the host.", false, M::LocalMultiplayer, P2, earlier,
        RunKind::None, true, false, false, false, false}},
      {"the host only shows that the client came",
       {.role = Role::Host},
       {Event(NetworkEventType::Connected, "Client connected.")},
       {S::SongSelect, "Client connected.", false, M::Singleplayer, P1, earlier, RunKind::None, false, false, false, false,
        false}},
      {"a client elsewhere only shows the message",
       {.scene = S::MainMenu},
       {Event(NetworkEventType::Connected, "Connected to host.")},
       {S::MainMenu, "Connected to host.", false, M::Singleplayer, P2, earlier, RunKind::None, false, false, false, false,
        false}},
      {"a disconnection mid-run stops it and closes its confirmation",
       {.scene = S::Playing, .lanPlay = true, .capture = true, .confirmOpen = true, .justEntered = true},
       {Event(NetworkEventType::Disconnected, "Disconnected.")},
       {S::Multiplayer, "Disconnected. Match stopped.", false, M::Singleplayer, P2, std::nullopt, RunKind::None, false,
        false, false, false, false}},
      {"an error mid-run on the host does the same",
       {.scene = S::Playing, .role = Role::Host, .lanPlay = true, .confirmOpen = true},
       {Event(NetworkEventType::Error, "Peer sent too much.")},
       {S::Multiplayer, "Peer sent too much. Match stopped.", false, M::Singleplayer, P1, std::nullopt, RunKind::None,
        false, false, false, false, false}},
      {"a disconnection on Results after a LAN match",
       {.scene = S::Results, .lanPlay = true},
       {Event(NetworkEventType::Disconnected, "Disconnected.")},
       {S::Multiplayer, "Disconnected. Match stopped.", false, M::Singleplayer, P2, std::nullopt, RunKind::None, false,
        false, false, false, false}},
      {"a disconnection while idle only replaces the status",
       {.capture = true, .justEntered = true},
       {Event(NetworkEventType::Disconnected, "Disconnected.")},
       {S::SongSelect, "Disconnected.", false, M::Singleplayer, P2, earlier, RunKind::None, true, true, false, false,
        false}},
      {"a client receives a chart in Song Select and plays P2",
       {},
       {ChartEvent(PeerChart())},
       {S::Playing, "LAN map downloaded and imported: Peer Tune", true, M::LocalMultiplayer, P2, "Peer Tune",
        RunKind::Lan, false, false, false, false, true}},
      {"the host receives the client's pick before picking and plays P1",
       {.role = Role::Host},
       {ChartEvent(PeerChart())},
       {S::Playing, "LAN map downloaded and imported: Peer Tune", true, M::LocalMultiplayer, P1, "Peer Tune",
        RunKind::Lan, false, false, false, false, true}},
      {"a received chart ends a replay playback, its capture and confirmation",
       {.scene = S::Playing, .replayPlayback = true, .capture = true, .confirmOpen = true},
       {ChartEvent(PeerChart())},
       {S::Playing, "LAN map downloaded and imported: Peer Tune", true, M::LocalMultiplayer, P2, "Peer Tune",
        RunKind::Lan, false, false, false, false, true}},
      {"a chart in the library plays from the library copy",
       {.scene = S::Settings},
       {ChartEvent(libraryChart)},
       {S::Playing, "LAN map downloaded and imported: Run Song", true, M::LocalMultiplayer, P2, "Run Song",
        RunKind::Lan, false, false, false, false, false}},
      {"crossed picks: the host keeps its own run",
       {.scene = S::Playing, .role = Role::Host, .lanPlay = true, .capture = true},
       {ChartEvent(PeerChart())},
       {S::Playing, "before", true, M::Singleplayer, P1, earlier, RunKind::Lan, false, true, false, false, false}},
      {"crossed picks: the client takes the host's chart",
       {.scene = S::Playing, .lanPlay = true, .capture = true},
       {ChartEvent(PeerChart())},
       {S::Playing, "LAN map downloaded and imported: Peer Tune", true, M::LocalMultiplayer, P2, "Peer Tune",
        RunKind::Lan, false, false, false, false, true}},
      {"crossed picks: a client whose pick still waits gives it up for the host's chart",
       {.scene = S::Playing, .lanPlay = true, .capture = true, .pickWaits = true},
       {ChartEvent(PeerChart())},
       {S::Playing, std::string(kLanCrossedPickText) + " LAN map downloaded and imported: Peer Tune", true,
        M::LocalMultiplayer, P2, "Peer Tune", RunKind::Lan, true, false, false, false, true}},
      {"crossed picks: a host whose pick still waits keeps it",
       {.scene = S::Playing, .role = Role::Host, .lanPlay = true, .capture = true, .pickWaits = true},
       {ChartEvent(PeerChart())},
       {S::Playing, "before", true, M::Singleplayer, P1, earlier, RunKind::Lan, false, true, false, false, false}},
      {"a chart without notes is not stored but still starts",
       {},
       {ChartEvent(PeerChart("Empty", 0))},
       {S::Playing, "LAN map received. Transferred chart had no notes.", true, M::LocalMultiplayer, P2, std::nullopt,
        RunKind::Lan, false, false, false, false, false}},
      {"a chart and the disconnection in one drain",
       {},
       {ChartEvent(PeerChart()), Event(NetworkEventType::Disconnected, "Disconnected.")},
       {S::Multiplayer, "Disconnected. Match stopped.", false, M::Singleplayer, P2, std::nullopt, RunKind::None, false,
        false, false, false, true}},
      {"a stopped link drops a chart queued before",
       {.role = Role::Offline, .capture = true},
       {ChartEvent(PeerChart())},
       {S::SongSelect, "before", false, M::Singleplayer, P1, earlier, RunKind::None, false, true, false, false, false}},
      {"a stopped link drops everything else too",
       {.scene = S::Playing, .role = Role::Offline, .lanPlay = true},
       {Event(NetworkEventType::Connected, "Connected to host."), Event(NetworkEventType::Disconnected, "x")},
       {S::Playing, "before", true, M::Singleplayer, P1, earlier, RunKind::Lan, false, false, false, false, false}},
  };
  const fs::path stored = dir_ / "data/network_maps" / (ChartFingerprint(PeerChart()) + ".kwc");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShellState& state = *state_;
    std::error_code ec;
    fs::remove(stored, ec);
    state.scene = row.given.scene;
    state.statusText = "before";
    state.opponentMode = OpponentMode::Singleplayer;
    state.localSlot = row.given.role == Role::Client ? PlayerSlot::P2 : PlayerSlot::P1;
    RunState& run = state.run;
    run = RunState{};
    run.song = earlierRecord;
    run.metronomeLastBeat = 5;
    if (row.given.lanPlay) run.kind = RunKind::Lan;
    if (row.given.replayPlayback) {
      run.kind = RunKind::ReplayPlayback;
      run.replay = RunReplay::Playback;
      run.playbackReplay = ReplayRecord{};
      run.replayFeed.inputIndex = 3;
    }
    if (run.kind != RunKind::None) {
      run.phase = row.given.scene == AppScene::Results ? RunPhase::Finished : RunPhase::Playing;
      run.localBoard = state.localSlot;
    }
    if (row.given.confirmOpen) run.quitConfirm = 0;
    if (row.given.pickWaits) run.lanChartWait = LanChartWait{};
    state.replayStore.CancelCapture();
    if (row.given.capture) state.replayStore.StartCapture(earlierRecord.id, earlier, OpponentMode::Singleplayer);
    state.songSelect.justEntered = row.given.justEntered;

    ApplyNetworkEvents(row.events, row.given.role, state);

    const Expected& want = row.expected;
    EXPECT_EQ(state.scene, want.scene);
    EXPECT_EQ(state.statusText, want.status);
    EXPECT_EQ(LanPlay(run), want.lanPlay);
    EXPECT_EQ(state.opponentMode, want.mode);
    EXPECT_EQ(state.localSlot, want.slot);
    EXPECT_EQ(run.song ? std::optional<std::string>(run.song->title) : std::nullopt, want.song);
    EXPECT_EQ(run.kind, want.kind);
    EXPECT_EQ(state.songSelect.justEntered, want.justEntered);
    EXPECT_EQ(state.replayStore.capture.has_value(), want.capture);
    EXPECT_EQ(FeedsReplay(run), want.replayPlayback);
    if (!want.replayPlayback && row.given.replayPlayback) {
      EXPECT_FALSE(run.playbackReplay.has_value());
      EXPECT_EQ(run.replayFeed.inputIndex, 0u);
    }
    EXPECT_EQ(run.quitConfirm.has_value(), want.confirmOpen);
    EXPECT_EQ(fs::exists(stored), want.stored);
    if (want.scene == AppScene::Playing && want.status != "before") {
      // The received chart runs on the local board in LocalMultiplayer, from the start.
      EXPECT_EQ(state.simulation.opponentMode, OpponentMode::LocalMultiplayer);
      EXPECT_EQ(state.simulation.noFailSlot, want.slot);
      EXPECT_EQ(state.simulation.peerSlot, OtherSlot(want.slot));  // the other board is the peer's
      EXPECT_FALSE(state.simulation.autoplay);
      EXPECT_EQ(run.metronomeLastBeat, std::numeric_limits<int32_t>::min());
    }
  }
}

TEST_F(LanEvents, ThePeerDrivesOnlyItsOwnBoard) {
  ShellState& state = *state_;
  state.settings.autoplay = true;  // never in LocalMultiplayer, whatever the setting says
  ApplyNetworkEvents({ChartEvent(PeerChart())}, Role::Host, state);
  ASSERT_TRUE(LanPlay(state.run));
  ASSERT_EQ(state.localSlot, PlayerSlot::P1);
  GameSimulation& match = state.simulation;
  const double noteTime = match.p2.notes.front().time;

  struct Row {
    const char* name;
    bool lanPlay;
    NetworkEvent event;
    bool p1Changes, p2Changes;
  };
  const std::vector<Row> rows = {
      {"the peer's press hits its board", true, InputEvent(PlayerSlot::P2, noteTime), false, true},
      {"a press naming the local board is dropped", true, InputEvent(PlayerSlot::P1, noteTime), false, false},
      {"a press outside a LAN run is ignored", false, InputEvent(PlayerSlot::P2, noteTime), false, false},
      {"the peer's burst spends its meter", true, BurstEvent(PlayerSlot::P2), false, true},
      {"a burst naming the local board is dropped", true, BurstEvent(PlayerSlot::P1), false, false},
      {"a burst outside a LAN run is ignored", false, BurstEvent(PlayerSlot::P2), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state.run.kind = row.lanPlay ? RunKind::Lan : RunKind::Solo;
    match.p1.burst = BattleBoard::kMaxBurst;
    match.p2.burst = BattleBoard::kMaxBurst;
    const BoardPrint p1 = Print(match.p1);
    const BoardPrint p2 = Print(match.p2);
    ApplyNetworkEvents({row.event}, Role::Host, state);
    EXPECT_EQ(!(Print(match.p1) == p1), row.p1Changes);
    EXPECT_EQ(!(Print(match.p2) == p2), row.p2Changes);
  }
  // The client's local board is P2: the host's presses arrive as P1.
  state.run.kind = RunKind::Lan;
  state.run.localBoard = PlayerSlot::P2;
  state.localSlot = PlayerSlot::P2;
  const BoardPrint p1 = Print(match.p1);
  ApplyNetworkEvents({InputEvent(PlayerSlot::P1, match.p1.notes.front().time)}, Role::Client, state);
  EXPECT_FALSE(Print(match.p1) == p1);
}

// A key capture on Keybinds belongs to that visit: a chart that starts a LAN run from there ends
// it, so the next visit does not bind the first key pressed to the row. (The frame loop runs
// EndLeftScreenModes after the LAN events of every frame.)
TEST_F(LanEvents, AReceivedChartEndsAKeybindsCapture) {
  ShellState& state = *state_;
  state.scene = AppScene::Keybinds;
  state.keybindsIndex = static_cast<int32_t>(InputAction::MenuSelect);
  ApplyKeybindsEffects(state, HandleKeybindsInput(state.keybindsIndex, state.keybindsCapturing, state.settings,
                                                  Frame().Press(InputAction::MenuSelect)));
  ASSERT_TRUE(state.keybindsCapturing);
  const int bound = state.settings.Key(InputAction::MenuSelect);

  ApplyNetworkEvents({ChartEvent(PeerChart())}, Role::Client, state);
  EndLeftScreenModes(state);
  ASSERT_EQ(state.scene, AppScene::Playing);
  EXPECT_FALSE(state.keybindsCapturing);

  // Back on Keybinds later, Q is just a key.
  state.scene = AppScene::Keybinds;
  EndLeftScreenModes(state);
  ApplyKeybindsEffects(state, HandleKeybindsInput(state.keybindsIndex, state.keybindsCapturing, state.settings,
                                                  Frame().Key(KEY_Q)));
  EXPECT_EQ(state.settings.Key(InputAction::MenuSelect), bound);
  EXPECT_FALSE(state.keybindsCapturing);
}

TEST_F(LanEvents, TheReceivedMusicPathIsKeptOnlyForARegularFile) {
  // A FIFO named like music would block the main thread when the audio opens it for reading.
  test::Watchdog watchdog(60s);
  const fs::path fifo = dir_ / "peer.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path music = dir_.Write("music/track.ogg", "not really ogg");
  struct Row {
    const char* name;
    fs::path sent;
    fs::path played;
  };
  const std::vector<Row> rows = {
      {"an existing regular file", music, music},
      {"a FIFO", fifo, {}},
      {"a missing file", dir_ / "gone.ogg", {}},
      {"a folder", dir_ / "music", {}},
      {"a device", "/dev/zero", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* title : {"Peer Tune", "Empty"}) {  // stored and played from the cache, and not stored
      ImportedChart chart = PeerChart(title, title == std::string("Empty") ? 0 : 8);
      chart.musicPath = row.sent;
      ApplyNetworkEvents({ChartEvent(chart)}, Role::Client, *state_);
      ASSERT_TRUE(state_->simulation.chart.has_value());
      EXPECT_EQ(state_->simulation.chart->musicPath, row.played);
    }
  }
  // The stored copy never keeps a path the peer sent.
  const std::optional<SongRecord> record = state_->songDatabase.FindSongById(ChartFingerprint(PeerChart()));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->music.empty());
}

// ---------------------------------------------------------------------------------------------
// The Multiplayer and Network Join scenes

class MultiplayerScenes : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = test::StartRunShell(dir_);
    state_->scene = AppScene::Multiplayer;
  }
  void TearDown() override { state_->lan.Stop(); }

  void Menu(int32_t row, const FrameInput& input) {
    state_->multiplayerIndex = row;
    RunMenuInput(*state_, input);
  }
  AppSettings Saved() const {
    AppSettings saved;
    saved.Load(state_->settingsPath);
    return saved;
  }

  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
};

TEST_F(MultiplayerScenes, PortRowStepsAreClampedAndSavedAtOnce) {
  const MultiplayerLayout layout = LayoutMultiplayerMenu(1920, 1080);
  const Rectangle port = layout.rows[4].rect;
  struct Row {
    const char* name;
    int32_t before;
    FrameInput input;
    int32_t after;
  };
  const std::vector<Row> rows = {
      {"right at the top", 65535, Frame().Press(InputAction::MenuRight), 65535},
      {"left near the bottom", 1026, Frame().Press(InputAction::MenuLeft), 1024},
      {"right", 27015, Frame().Press(InputAction::MenuRight), 27020},
      {"a click in the left half", 27015, Frame().Click(port.x + 20, port.y + 20), 27010},
      {"a click in the right half", 27015, Frame().Click(port.x + port.width - 20, port.y + 20), 27020},
      {"a click in the right half at 1280 x 720", 27015,
       Frame(1280, 720).Click(port.x + port.width * 0.5f + 1, port.y + 1), 27020},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state_->settings.networkPort = row.before;
    state_->scene = AppScene::Multiplayer;
    Menu(4, row.input);
    EXPECT_EQ(state_->settings.networkPort, row.after);
    EXPECT_EQ(Saved().networkPort, row.after);
    EXPECT_EQ(state_->scene, AppScene::Multiplayer);  // the port row activates nothing
    EXPECT_EQ(state_->lan.role(), Role::Offline);
  }
}

TEST_F(MultiplayerScenes, RowsSetTheBoardAndTheScene) {
  ShellState& state = *state_;
  const uint16_t port = test::PortOf(test::BoundSocket(false).fd);
  state.settings.networkPort = port;
  state.settings.networkHost = "game-pc.lan";
  const FrameInput select = Frame().Press(InputAction::MenuSelect);

  Menu(0, select);  // logged out
  EXPECT_EQ(state.scene, AppScene::Multiplayer);
  EXPECT_EQ(state.statusText, "Login before joining a server-owned online match.");
  EXPECT_EQ(state.lan.role(), Role::Offline);

  Menu(2, select);
  EXPECT_EQ(state.scene, AppScene::SongSelect);
  EXPECT_TRUE(state.songSelect.justEntered);
  EXPECT_EQ(state.localSlot, PlayerSlot::P1);
  EXPECT_EQ(state.opponentMode, OpponentMode::LocalMultiplayer);
  EXPECT_FALSE(LanPlay(state.run));
  EXPECT_EQ(state.lan.role(), Role::Host);
  EXPECT_EQ(state.statusText, "Hosting LAN practice. For online PvP, use Online Match (Server).");
  EXPECT_TRUE(test::WaitUntil([&] { return state.lan.state() == LanMultiplayer::State::Listening &&
                                           state.lan.statusText().find(std::to_string(port)) != std::string::npos; }));

  state.scene = AppScene::Multiplayer;
  state.songSelect.justEntered = false;
  state.networkJoinHost = "old";
  Menu(3, select);
  EXPECT_EQ(state.scene, AppScene::NetworkJoin);
  EXPECT_EQ(state.localSlot, PlayerSlot::P2);
  EXPECT_EQ(state.networkJoinHost, "game-pc.lan");
  EXPECT_EQ(state.statusText, "Type LAN practice host address and press Enter.");
  EXPECT_EQ(state.lan.role(), Role::Offline);  // hosting ended; joining starts on Connect

  state.scene = AppScene::Multiplayer;
  state.opponentMode = OpponentMode::Singleplayer;
  state.statusText = "kept";
  Menu(1, select);
  EXPECT_EQ(state.scene, AppScene::SongSelect);
  EXPECT_TRUE(state.songSelect.justEntered);
  EXPECT_EQ(state.opponentMode, OpponentMode::LocalMultiplayer);
  EXPECT_EQ(state.statusText, "kept");

  for (const FrameInput& leave : {Frame().Press(InputAction::MenuBack).input, select}) {
    state.scene = AppScene::Multiplayer;
    Menu(5, leave);
    EXPECT_EQ(state.scene, AppScene::MainMenu);
  }
}

TEST_F(MultiplayerScenes, ConnectingWithAnEmptyFieldUsesLoopback) {
  test::Watchdog watchdog(60s);
  ShellState& state = *state_;
  const test::RawSocket listener = test::BoundSocket(true);
  state.settings.networkPort = test::PortOf(listener.fd);
  state.settings.networkHost = "elsewhere";
  state.scene = AppScene::NetworkJoin;
  state.networkJoinHost.clear();
  ApplyNetworkJoinAction(state, HandleNetworkJoinInput(state.networkJoinHost, Frame().Press(InputAction::MenuSelect),
                                                       NetworkJoinHitboxes(1920)));
  EXPECT_EQ(state.settings.networkHost, "127.0.0.1");
  EXPECT_EQ(Saved().networkHost, "127.0.0.1");
  EXPECT_EQ(state.statusText, "Connecting to LAN host...");
  EXPECT_EQ(state.localSlot, PlayerSlot::P2);
  EXPECT_FALSE(LanPlay(state.run));
  EXPECT_EQ(state.lan.role(), Role::Client);
  ASSERT_TRUE(test::WaitUntil([&] { return state.lan.connected(); }));
  // The Connected event takes the joining player to Song Select.
  EXPECT_TRUE(test::WaitUntil([&] {
    ApplyLanEvents(state);
    return state.scene == AppScene::SongSelect;
  }));
  EXPECT_EQ(state.statusText, "Connected. Pick a LAN map or wait for the host.");

  // Back stops the link.
  state.scene = AppScene::NetworkJoin;
  ApplyNetworkJoinAction(state, NetworkJoinAction::Back);
  EXPECT_EQ(state.scene, AppScene::Multiplayer);
  EXPECT_EQ(state.lan.role(), Role::Offline);
}

// ---------------------------------------------------------------------------------------------
// Real links on 127.0.0.1

TEST(LanPlayOverLoopback, TwoShellsHostJoinAndPlayOneChart) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(120s);
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  // The guest's library does not hold the chart the host picks.
  std::unique_ptr<ShellState> hostShell = test::StartRunShell(hostDir, {{"Host/host.sm", kHostOnlyChart}});
  std::unique_ptr<ShellState> guestShell = test::StartRunShell(guestDir);
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
  const uint16_t freePort = test::PortOf(test::BoundSocket(false).fd);
  host.settings.networkPort = freePort;
  guest.settings.networkPort = freePort;
  const SongRecord picked = host.songDatabase.songs[static_cast<size_t>(IndexOf(host, "Host Tune"))];
  ASSERT_FALSE(guest.songDatabase.FindSongById(picked.id));
  const FrameInput select = Frame().Press(InputAction::MenuSelect);

  host.scene = AppScene::Multiplayer;
  host.multiplayerIndex = static_cast<int32_t>(MultiplayerRow::HostLan);
  RunMenuInput(host, select);
  ASSERT_EQ(host.scene, AppScene::SongSelect);
  ASSERT_TRUE(test::WaitUntil([&] { return host.lan.statusText().starts_with("Waiting for client"); }));

  guest.scene = AppScene::Multiplayer;
  guest.multiplayerIndex = static_cast<int32_t>(MultiplayerRow::JoinLan);
  RunMenuInput(guest, select);
  ASSERT_EQ(guest.scene, AppScene::NetworkJoin);
  ApplyNetworkJoinAction(guest, NetworkJoinAction::Connect);
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::SongSelect; })) << guest.statusText;
  ASSERT_TRUE(PumpUntil(host, [&] { return host.statusText == "Client connected."; })) << host.statusText;

  // The host picks: it plays P1 and records the replay; the guest stores the chart and plays P2.
  StartSelectedChart(host, IndexOf(host, "Host Tune"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  EXPECT_EQ(host.statusText, "LAN map shared: Host Tune");
  EXPECT_EQ(host.localSlot, PlayerSlot::P1);
  EXPECT_TRUE(host.replayStore.capture.has_value());
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::Playing; })) << guest.statusText;
  EXPECT_EQ(guest.statusText, "LAN map downloaded and imported: Host Tune");
  EXPECT_EQ(guest.localSlot, PlayerSlot::P2);
  EXPECT_TRUE(LanPlay(guest.run));
  EXPECT_FALSE(guest.replayStore.capture.has_value());
  EXPECT_TRUE(fs::is_regular_file(guestDir / "data/network_maps" / (picked.id + ".kwc")));
  ASSERT_TRUE(guest.run.song.has_value());
  EXPECT_EQ(guest.run.song->id, picked.id);
  EXPECT_EQ(host.simulation.peerSlot, PlayerSlot::P2);
  EXPECT_EQ(guest.simulation.peerSlot, PlayerSlot::P1);
  ASSERT_TRUE(guest.simulation.chart && host.simulation.chart);
  EXPECT_EQ(guest.simulation.chart->notes, host.simulation.chart->notes);

  // Presses and bursts each way land on the sender's board at the peer.
  const double hostNote = host.simulation.p1.notes.front().time;
  const BoardPrint guestSeesHost = Print(guest.simulation.p1);
  ASSERT_TRUE(host.lan.SendInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, hostNote));
  ASSERT_TRUE(PumpUntil(guest, [&] { return !(Print(guest.simulation.p1) == guestSeesHost); }));
  const BoardPrint hostSeesGuest = Print(host.simulation.p2);
  ASSERT_TRUE(guest.lan.SendInput(PlayerSlot::P2, Direction::Left, NoteKind::Attack, hostNote));
  ASSERT_TRUE(PumpUntil(host, [&] { return !(Print(host.simulation.p2) == hostSeesGuest); }));
  guest.simulation.p1.burst = BattleBoard::kMaxBurst;
  ASSERT_TRUE(host.lan.SendBurst(PlayerSlot::P1));
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.simulation.p1.burst < BattleBoard::kMaxBurst; }));
  host.simulation.p2.burst = BattleBoard::kMaxBurst;
  ASSERT_TRUE(guest.lan.SendBurst(PlayerSlot::P2));
  ASSERT_TRUE(PumpUntil(host, [&] { return host.simulation.p2.burst < BattleBoard::kMaxBurst; }));

  // The host leaves mid-run: the guest's run stops and it lands on Multiplayer.
  host.lan.Stop();
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::Multiplayer; }));
  EXPECT_EQ(guest.statusText, "Disconnected. Match stopped.");
  EXPECT_FALSE(LanPlay(guest.run));
  EXPECT_EQ(guest.opponentMode, OpponentMode::Singleplayer);
  EXPECT_FALSE(guest.run.song.has_value());

  // Connected again, a disconnection while neither plays only changes the status line.
  host.scene = AppScene::Multiplayer;
  RunMenuInput(host, select);
  ASSERT_TRUE(test::WaitUntil([&] { return host.lan.statusText().starts_with("Waiting for client"); }));
  guest.scene = AppScene::NetworkJoin;
  ApplyNetworkJoinAction(guest, NetworkJoinAction::Connect);
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::SongSelect; })) << guest.statusText;
  guest.songSelect.justEntered = false;
  host.lan.Stop();
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.statusText == "Disconnected."; }));
  EXPECT_EQ(guest.scene, AppScene::SongSelect);
  EXPECT_FALSE(LanPlay(guest.run));
  guest.lan.Stop();
}

// Miss Tune, only in the host's library: 24 Left taps, an eighth note (0.25 s) apart from 2.0 s.
std::string MissTuneChart() {
  std::string chart =
      "#TITLE:Miss Tune;\n#ARTIST:Host;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n"
      "     Medium:\n     5:\n     0,0,0,0,0:\n";
  for (int measure = 0; measure < 3; ++measure) {
    for (int row = 0; row < 8; ++row) chart += "1000\n";
    chart += measure < 2 ? ",\n" : ";\n";
  }
  return chart;
}

// A host shell whose library holds Miss Tune and a guest shell without it, each in a folder of its
// own.
struct MissTuneShells {
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell = test::StartRunShell(hostDir, {{"Miss/miss.sm", MissTuneChart()}});
  std::unique_ptr<ShellState> guestShell = test::StartRunShell(guestDir);
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
};

// The host shell hosts and the guest shell joins over loopback; the host picks Miss Tune and both
// enter the run, clocks at 0, each having the other's options (the host's round starts with them).
void ConnectAndPickMissTune(ShellState& host, ShellState& guest) {
  ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));
  StartSelectedChart(host, IndexOf(host, "Miss Tune"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::Playing && guest.run.peerJoined; }))
      << guest.statusText;
  ASSERT_TRUE(PumpUntil(host, [&] { return host.run.peerJoined && !LanChartOnItsWay(host.run); })) << host.statusText;
}

InputAction AttackKey(PlayerSlot board, Direction lane) {
  const InputAction left = board == PlayerSlot::P2 ? InputAction::P2AttackLeft : InputAction::P1AttackLeft;
  return static_cast<InputAction>(static_cast<int32_t>(left) + static_cast<int32_t>(lane));
}

// A frame that presses the attack key of the board's next Miss Tune note once the clock has
// reached it (notes every 0.25 s from 2 s): on time, within the frame.
Frame OnTimeFrame(const ShellState& shell, double& nextNote) {
  Frame frame;
  if (shell.simulation.songTime >= nextNote) {
    frame.Press(AttackKey(shell.run.localBoard, Direction::Left));
    nextNote += 0.25;
  }
  return frame;
}

// A round that the peer's press or clock ends is finished like any other. The host plays its notes
// on time; the guest misses every note and presses only the empty Right lane, so its board runs out
// of health. The host learns it from a press or clock the guest sent after that, inside the LAN
// events of a frame, before the Playing case runs, which then finishes the round.
TEST(LanPlayOverLoopback, ARoundEndedByThePeersPressIsFinishedOnce) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(120s);
  MissTuneShells shells;
  ShellState& host = shells.host;
  ShellState& guest = shells.guest;
  ConnectAndPickMissTune(host, guest);
  if (HasFatalFailure()) return;
  const std::string chartId = host.run.song->id;

  // The guest plays its whole round: a Right press every quarter of a second, nothing else.
  double hostNote = 2.0;
  for (int frame = 0; frame < 1200 && guest.scene == AppScene::Playing; ++frame) {
    Frame step;
    if (frame % 15 == 0) step.Press(AttackKey(PlayerSlot::P2, Direction::Right));
    ApplyLanEvents(guest);
    StepPlayingScene(guest, step);
    ApplyLanEvents(host);
    if (host.scene == AppScene::Playing) StepPlayingScene(host, OnTimeFrame(host, hostNote));
    ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
  }
  ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
  EXPECT_GT(guest.simulation.p2.emptyCount, 10);

  Frame idle;
  ASSERT_TRUE(PumpUntil(host, [&] {
    if (host.scene == AppScene::Playing) StepPlayingScene(host, idle);
    return host.scene != AppScene::Playing;
  })) << host.statusText;
  EXPECT_EQ(host.scene, AppScene::Results);
  EXPECT_EQ(host.simulation.matchState, MatchState::P1Won);
  EXPECT_EQ(host.simulation.summary.reason, static_cast<int32_t>(RoundEndReason::OpponentHealthDepleted));
  EXPECT_EQ(host.statusText, "Player 1 Wins Round. Match summary saved.");
  EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
  // Once on each side, however many frames see the ended round.
  for (int frame = 0; frame < 5; ++frame) {
    ApplyLanEvents(host);
    StepResultsScene(host, idle);
    StepResultsScene(guest, idle);
  }
  EXPECT_EQ(host.replayStore.MatchSummaryCountForChart(chartId), 1);
  EXPECT_EQ(guest.replayStore.MatchSummaryCountForChart(chartId), 1);
  host.lan.Stop();
  guest.lan.Stop();
}

int32_t PressesOn(const BattleBoard& b) {
  return b.marvelousCount + b.perfectCount + b.greatCount + b.goodCount + b.badCount + b.emptyCount;
}

MatchSummary SummaryOf(const MatchSummaryRecord& r) {
  return {r.duration,      r.reason,          r.winner,        r.roundNumber,      r.playerRoundsWon,
          r.opponentRoundsWon, r.setComplete, r.playerValue,   r.opponentValue,    r.playerPressure,
          r.opponentPressure, r.playerScore,  r.opponentScore, r.playerMaxCombo,   r.opponentMaxCombo};
}

// One player presses every note on time, the other nothing, in both roles. The idle board runs out
// of health; the side that owns it knows at once, the other only once a later press or the lag
// has come, and meanwhile judges the presser's presses live. Both sides store the same summary.
// Each frame of one side waits until the other has taken the presses it sent (the link's delay
// stays within a frame, as on a LAN).
TEST(LanPlayOverLoopback, BothSidesStoreOneSummaryWhenOnePlayerPressesNothing) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(180s);
  for (const bool hostPresses : {true, false}) {
    SCOPED_TRACE(hostPresses ? "the host presses, the guest does not" : "the guest presses, the host does not");
    MissTuneShells shells;
    ShellState& host = shells.host;
    ShellState& guest = shells.guest;
    ConnectAndPickMissTune(host, guest);
    if (HasFatalFailure()) return;
    const std::string chartId = host.run.song->id;
    ASSERT_EQ(guest.run.song->id, chartId);

    ShellState& presser = hostPresses ? host : guest;
    ShellState& idle = hostPresses ? guest : host;
    const PlayerSlot presserBoard = presser.run.localBoard;
    double nextNote = 2.0;
    int32_t sent = 0;
    for (int frame = 0; frame < 2000; ++frame) {
      const bool presserPlays = presser.scene == AppScene::Playing;
      if (!presserPlays && idle.scene != AppScene::Playing) break;
      if (presserPlays) {
        ApplyLanEvents(presser);
        StepPlayingScene(presser, OnTimeFrame(presser, nextNote));
        if (presser.scene == AppScene::Playing) sent = PressesOn(presserBoard == PlayerSlot::P2 ? presser.simulation.p2
                                                                                           : presser.simulation.p1);
      }
      if (idle.scene == AppScene::Playing) {
        ASSERT_TRUE(PumpUntil(idle, [&] {
          const GameSimulation& match = idle.simulation;
          return match.matchState != MatchState::Running ||
                 PressesOn(presserBoard == PlayerSlot::P2 ? match.p2 : match.p1) >= sent;
        }));
        if (idle.scene == AppScene::Playing) StepPlayingScene(idle, Frame());
      } else {
        ApplyLanEvents(idle);
      }
      ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
    }
    ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
    ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
    const MatchSummary& summary = host.simulation.summary;
    EXPECT_EQ(summary.reason, static_cast<int32_t>(hostPresses ? RoundEndReason::OpponentHealthDepleted
                                                               : RoundEndReason::P1HealthDepleted));
    EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(summary));
    const std::optional<MatchSummaryRecord> hostStored = host.replayStore.LatestMatchSummaryForChart(chartId);
    const std::optional<MatchSummaryRecord> guestStored = guest.replayStore.LatestMatchSummaryForChart(chartId);
    ASSERT_TRUE(hostStored && guestStored);
    EXPECT_EQ(test::FieldsOf(SummaryOf(*hostStored)), test::FieldsOf(summary));
    EXPECT_EQ(test::FieldsOf(SummaryOf(*guestStored)), test::FieldsOf(summary));
    host.lan.Stop();
    guest.lan.Stop();
  }
}

// Both players pick in the same moment, each before the other's chart has come: the host keeps its
// own pick (refusing the guest's, should it arrive whole), the guest gives its own up for the host's
// and says so (its wait ends with it, and a refusal of its pick that follows changes nothing), so
// both play the host's chart from the start and store the same round.
TEST(LanPlayOverLoopback, CrossedPicksPlayTheHostsChartOnBothSides) {
  SetTraceLogLevel(LOG_ERROR);
  test::Watchdog watchdog(120s);
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell = test::StartRunShell(hostDir, {{"Duel/duel.sm", test::kDuelChart}});
  std::unique_ptr<ShellState> guestShell =
      test::StartRunShell(guestDir, {{"Duel/duel.sm", test::kDuelChart}, {"Miss/miss.sm", MissTuneChart()}});
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
  ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));
  StartSelectedChart(host, IndexOf(host, "Duel Tune"));
  StartSelectedChart(guest, IndexOf(guest, "Miss Tune"));
  ASSERT_TRUE(LanChartOnItsWay(host.run) && LanChartOnItsWay(guest.run));
  const std::string hostPick = host.run.lanChartId;

  ASSERT_TRUE(test::WaitUntil([&] {
    ApplyLanEvents(host);
    ApplyLanEvents(guest);
    return guest.run.lanChartId == hostPick && !LanChartOnItsWay(host.run);
  })) << host.statusText << " / " << guest.statusText;
  EXPECT_EQ(guest.statusText, std::string(kLanCrossedPickText) + " LAN map downloaded and imported: Duel Tune");
  EXPECT_FALSE(LanChartOnItsWay(guest.run));

  test::DuelPlayer hostPlayer(7);
  test::DuelPlayer guestPlayer(5);
  for (int frame = 0; frame < 3000 && (host.scene == AppScene::Playing || guest.scene == AppScene::Playing);
       ++frame) {
    ApplyLanEvents(host);
    if (host.scene == AppScene::Playing) StepPlayingScene(host, hostPlayer.Next(host));
    ApplyLanEvents(guest);
    if (guest.scene == AppScene::Playing) StepPlayingScene(guest, guestPlayer.Next(guest));
    ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
  }
  ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
  ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
  EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
  EXPECT_EQ(host.replayStore.MatchSummaryCountForChart(hostPick), 1);
  EXPECT_EQ(guest.replayStore.MatchSummaryCountForChart(hostPick), 1);
  host.lan.Stop();
  guest.lan.Stop();
}

// A host shell and a raw TCP peer of the test, connected; the shell sits in Song Select.
class RawPeer : public ::testing::Test {
protected:
  void SetUp() override {
    SetTraceLogLevel(LOG_ERROR);
    state_ = test::StartRunShell(dir_);
    state_->scene = AppScene::SongSelect;
    const uint16_t port = test::HostOnFreePort(state_->lan);
    ASSERT_NE(port, 0);
    peer_ = test::ConnectRaw(port);
    ASSERT_TRUE(PumpUntil(*state_, [&] { return state_->statusText == "Client connected."; }));
  }
  void TearDown() override { state_->lan.Stop(); }

  void Send(const std::string& bytes) { test::SendRaw(peer_.fd, bytes); }

  test::TempDataDir dir_;
  std::unique_ptr<ShellState> state_;
  test::RawSocket peer_;
};

// A chart the peer's reader could not take whole (here a title longer than a LAN line) is not sent:
// the pick says why and starts nothing, and the link stays up for another pick.
TEST(LanPick, AChartThePeerCouldNotReadIsNotShared) {
  test::Watchdog watchdog(test::kDiskSyncLimit);
  test::TempDataDir dir;
  const std::string title(70000, 'T');
  std::unique_ptr<ShellState> shell = test::StartRunShell(
      dir, {{"Long/long.sm", "#TITLE:" + title + ";\n#BPMS:0=120;\n#NOTES:\n dance-single:\n :\n Easy:\n 1:\n 0:\n1000\n0100\n0010\n0001\n;\n"}});
  ShellState& state = *shell;
  state.scene = AppScene::SongSelect;
  const uint16_t port = test::HostOnFreePort(state.lan);
  ASSERT_NE(port, 0);
  const test::RawSocket peer = test::ConnectRaw(port);
  ASSERT_TRUE(PumpUntil(state, [&] { return state.lan.connected(); }));
  const uint64_t queued = state.lan.queuedBytes();
  StartSelectedChart(state, IndexOf(state, title));
  EXPECT_EQ(state.scene, AppScene::SongSelect);
  EXPECT_EQ(state.statusText, "Not shared over LAN: its title is longer than a LAN line may be.");
  EXPECT_EQ(state.lan.queuedBytes(), queued) << "nothing of it was sent";
  EXPECT_TRUE(state.lan.connected());
  state.lan.Stop();
}

TEST_F(RawPeer, OwnSlotLinesAreDropped) {
  test::Watchdog watchdog(60s);
  ShellState& state = *state_;
  Send(FormatLanChart(PeerChart()));
  ASSERT_TRUE(PumpUntil(state, [&] { return state.scene == AppScene::Playing; }));
  ASSERT_EQ(state.localSlot, PlayerSlot::P1);
  const double noteTime = state.simulation.p1.notes.front().time;
  state.simulation.p1.burst = BattleBoard::kMaxBurst;
  const BoardPrint own = Print(state.simulation.p1);
  // Lines that claim the host's board, then one for the peer's own board as a marker.
  Send(FormatLanInput(PlayerSlot::P1, Direction::Left, NoteKind::Attack, noteTime) + "\n" +
       FormatLanBurst(PlayerSlot::P1) + "\nINPUT\t1\t0\t2\t" + std::to_string(noteTime) + "\n" +
       FormatLanInput(PlayerSlot::P2, Direction::Left, NoteKind::Attack, noteTime) + "\n");
  const BoardPrint peer = Print(state.simulation.p2);
  ASSERT_TRUE(PumpUntil(state, [&] { return !(Print(state.simulation.p2) == peer); }));
  EXPECT_EQ(Print(state.simulation.p1), own);
}

TEST_F(RawPeer, AChartWhoseMusicIsAFifoStartsWithoutIt) {
  test::Watchdog watchdog(60s);  // opening the FIFO would block here for good
  ShellState& state = *state_;
  const fs::path fifo = dir_ / "peer-music.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ImportedChart chart = PeerChart();
  chart.musicPath = fifo;
  Send(FormatLanChart(chart));
  ASSERT_TRUE(PumpUntil(state, [&] { return state.scene == AppScene::Playing; }));
  ASSERT_TRUE(state.simulation.chart.has_value());
  EXPECT_TRUE(state.simulation.chart->musicPath.empty());
  EXPECT_EQ(state.statusText, "LAN map downloaded and imported: Peer Tune");
}

TEST_F(RawPeer, AFloodEndsTheConnectionAndTheRun) {
  test::Watchdog watchdog(60s);
  // Far more lines than the link keeps queued, sent while the shell drains nothing: presses, which
  // no player makes that fast, and bursts, which only the queue bounds. Each run stops like any
  // disconnection, and the status line gives the link's reason.
  struct Row {
    const char* name;
    std::string line;
    std::string status;
  };
  const std::vector<Row> rows = {
      {"presses", FormatLanInput(PlayerSlot::P2, Direction::Down, NoteKind::Attack, 3.0) + "\n",
       "Disconnected: the other player sent more than 400 presses within 1 second. Match stopped."},
      {"bursts", FormatLanBurst(PlayerSlot::P2) + "\n",
       "Disconnected: the other player sent more than 4096 events before this game could take them. Match stopped."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShellState& state = *state_;
    if (!state.lan.connected()) {  // the row before ended the link: connect a new peer
      const uint16_t port = test::HostOnFreePort(state.lan);
      ASSERT_NE(port, 0);
      peer_ = test::ConnectRaw(port);
      ASSERT_TRUE(PumpUntil(state, [&] { return state.statusText == "Client connected."; }));
    }
    Send(FormatLanChart(PeerChart()));
    ASSERT_TRUE(PumpUntil(state, [&] { return state.scene == AppScene::Playing; }));
    std::string flood;
    for (size_t i = 0; i < 3 * kMaxQueuedEvents; ++i) flood += row.line;
    Send(flood);
    ASSERT_TRUE(test::WaitUntil([&] { return !state.lan.connected(); }));
    const std::vector<NetworkEvent> queued = state.lan.DrainEvents();
    EXPECT_LE(queued.size(), kMaxQueuedEvents);
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back().type, NetworkEventType::Disconnected);
    ApplyNetworkEvents(queued, Role::Host, state);
    EXPECT_EQ(state.scene, AppScene::Multiplayer);
    EXPECT_FALSE(LanPlay(state.run));
    EXPECT_EQ(state.statusText, row.status);
  }
}

// A raw host of the test that the shell joins: every chart it sends is the host's pick and starts a
// run, as a peer filling the received-chart cache would. The cache keeps the newest charts within
// its bound and the library forgets the ones that left it; the chart over the rate limit ends the
// link, and the status line says why.
TEST(LanRawHost, ReceivedChartsStayWithinTheCacheBoundAndAChartFloodEndsTheLink) {
  test::Watchdog watchdog(test::kDiskSyncLimit);
  test::TempDataDir dir;
  std::unique_ptr<ShellState> shell = test::StartRunShell(dir);
  ShellState& state = *shell;
  const test::RawSocket listener = test::BoundSocket(true);
  state.lan.StartClient("127.0.0.1", test::PortOf(listener.fd));
  const test::RawSocket peer(::accept(listener.fd, nullptr, nullptr));
  ASSERT_GE(peer.fd, 0);
  ASSERT_TRUE(PumpUntil(state, [&] { return state.lan.connected(); }));

  const fs::path cache = state.dataDir / "network_maps";
  std::vector<SongRecord> received;
  for (size_t i = 0; i < kMaxLanChartsPerWindow; ++i) {
    const std::string title = "Peer Tune " + std::to_string(i);
    test::SendRaw(peer.fd, FormatLanChart(PeerChart(title)));
    ASSERT_TRUE(PumpUntil(state, [&] { return state.run.song && state.run.song->title == title; })) << state.statusText;
    received.push_back(*state.run.song);
    // Each chart a minute younger than the one before, so "oldest" does not hang on the clock's grain.
    fs::last_write_time(received.back().source, fs::file_time_type::clock::now() - std::chrono::minutes(10 - i));
    if (i == 0) state.songDatabase.receivedCacheMaxBytes = 5 * fs::file_size(received[0].source) / 2;  // two fit
  }
  const uint64_t bound = state.songDatabase.receivedCacheMaxBytes;
  EXPECT_EQ(state.statusText, "LAN map downloaded and imported: Peer Tune 4." + ReceivedCacheTrimNote(1, bound));
  EXPECT_EQ(test::FolderNames(cache).size(), 2u);
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(received[i].title);
    const bool kept = i + 2 >= received.size();
    EXPECT_EQ(state.songDatabase.FindSongById(received[i].id).has_value(), kept);
    EXPECT_EQ(fs::exists(received[i].source), kept);
  }
  EXPECT_TRUE(state.songDatabase.FindSongById(state.songDatabase.songs.front().id).has_value());

  // One chart more within the window: the link ends before it is stored.
  test::SendRaw(peer.fd, FormatLanChart(PeerChart("Peer Tune Flood")));
  ASSERT_TRUE(PumpUntil(state, [&] { return state.scene == AppScene::Multiplayer; })) << state.statusText;
  EXPECT_EQ(state.statusText, std::string(kLanChartFloodText) + " Match stopped.");
  EXPECT_EQ(test::FolderNames(cache).size(), 2u);
  for (const SongRecord& song : state.songDatabase.songs) EXPECT_NE(song.title, "Peer Tune Flood");
  state.lan.Stop();
}

}  // namespace
}  // namespace clankrow

namespace clankrow {
namespace {

// What the shell sends the peer socket, read as this version's reader reads it. The link's worker
// writes it when it gets to it, so a test waits for what it expects (EventsUntil).
struct PeerReader {
  explicit PeerReader(int socket) : fd(socket) {}
  // The events of what has come so far, once `count` of them have (false after 10 s).
  bool EventsUntil(size_t count) {
    return test::WaitUntil([&] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) break;
        EXPECT_TRUE(reader.Feed(std::string_view(buffer, static_cast<size_t>(got)), events));
      }
      return events.size() >= count;
    });
  }
  int fd;
  LanLineReader reader;
  std::vector<NetworkEvent> events;
};

// A chart's lead-in cannot decide a round. A host that sends one outside 0..60 s (no chart file of
// this game gives one: its readers hold every lead-in to the range) has the chart refused with the
// reason on the status line: nothing stored, nothing started, and the refusal sent back instead of
// options. One that is no
// number reads as the chart's default 2 s, and its round plays from its first note to its end on
// this side's rate of 2, the options sent back within the range a peer of this version takes.
TEST(LanRawHost, AChartsLeadInCannotDecideARound) {
  test::Watchdog watchdog(120s);
  struct Row {
    const char* name;
    double leadIn;        // the META audioLeadIn the host sends, as "%f"
    const char* refusal;  // the status line; nullptr: the chart plays
  };
  const std::vector<Row> rows = {
      {"far below the range", -1e308, "LAN map refused: it has a lead-in of -1e+308 s, outside 0..60 s."},
      {"far above it", 1e308, "LAN map refused: it has a lead-in of 1e+308 s, outside 0..60 s."},
      {"a billion seconds", 1e9, "LAN map refused: it has a lead-in of 1000000000 s, outside 0..60 s."},
      {"just below it", -5.0, "LAN map refused: it has a lead-in of -5 s, outside 0..60 s."},
      {"no number", std::nan(""), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDataDir dir;
    std::unique_ptr<ShellState> shell = test::StartRunShell(dir);
    ShellState& state = *shell;
    state.settings.playbackRate = 2.0f;
    const test::RawSocket listener = test::BoundSocket(true);
    state.lan.StartClient("127.0.0.1", test::PortOf(listener.fd));
    const test::RawSocket peer(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(PumpUntil(state, [&] { return state.lan.connected(); }));
    state.scene = AppScene::SongSelect;
    const std::vector<SongRecord> library = state.songDatabase.songs;

    ImportedChart chart = PeerChart("Far Lead");
    chart.audioLeadIn = row.leadIn;
    test::SendRaw(peer.fd, FormatLanChart(chart) + "BURST\t1\n");  // the burst marks the chart's end
    if (row.refusal != nullptr) {
      ASSERT_TRUE(PumpUntil(state, [&] { return state.statusText == row.refusal; })) << state.statusText;
      EXPECT_EQ(state.scene, AppScene::SongSelect);
      EXPECT_FALSE(LanPlay(state.run));
      EXPECT_EQ(state.songDatabase.songs, library);
      EXPECT_FALSE(fs::exists(state.dataDir / "network_maps")) << "nothing stored";
      EXPECT_TRUE(state.lan.connected());
      // The refusal goes back instead of options, naming the chart and the reason.
      PeerReader read(peer.fd);
      ASSERT_TRUE(read.EventsUntil(1));
      const std::vector<NetworkEvent>& back = read.events;
      ASSERT_EQ(back.size(), 1u) << "no options go back for a refused chart";
      EXPECT_EQ(back[0].type, NetworkEventType::PeerRefusedChart);
      EXPECT_EQ(back[0].chartId, ChartFingerprint(chart));
      const std::string status = row.refusal;
      EXPECT_EQ(back[0].message, status.substr(17, status.size() - 18));  // "LAN map refused: <reason>."
      continue;
    }
    ASSERT_TRUE(PumpUntil(state, [&] { return state.scene == AppScene::Playing; })) << state.statusText;
    PeerReader read(peer.fd);
    ASSERT_TRUE(read.EventsUntil(1));
    const std::vector<NetworkEvent>& back = read.events;
    EXPECT_EQ(back.front().type, NetworkEventType::PeerOptions) << "taken by a peer of this version";
    EXPECT_EQ(back.front().leadIn, 2.0);
    const double firstNote = state.simulation.p2.notes.front().time;
    EXPECT_EQ(firstNote, 2.0 + 0.5 / 2.0);  // 2.5 s at rate 2 around the 2 s lead-in
    for (int frame = 0; frame < 9000 && state.scene == AppScene::Playing; ++frame) {
      ApplyLanEvents(state);
      if (state.scene == AppScene::Playing) StepPlayingScene(state, Frame().input);
    }
    ASSERT_EQ(state.scene, AppScene::Results) << state.statusText;
    const MatchSummary& summary = state.simulation.summary;
    EXPECT_EQ(summary.reason, static_cast<int32_t>(RoundEndReason::ChartComplete));
    EXPECT_GT(summary.duration, firstNote);
    EXPECT_EQ(state.simulation.p2.missCount, 8) << "every note of this side reached and missed";
    state.lan.Stop();
  }
}

// A chart imported from an osu!mania map whose AudioLeadIn is 90 s: its lead-in is held to 60 s, the
// host plays it, and each side takes the options the other sends for it (the lead-in at the range's
// end), so each judges the other's board as it is played. The first note, 1 s into the music,
// comes at 61 s on both sides.
TEST(LanPlayOverLoopback, AnOsuChartWithALongLeadInPlaysWithItsOptionsTaken) {
  test::Watchdog watchdog(120s);
  const std::string osu =
      "osu file format v14\n[General]\nMode: 3\nAudioLeadIn: 90000\n[Metadata]\nTitle:Long Intro\n"
      "[Difficulty]\nCircleSize:4\n[HitObjects]\n64,192,1000,1,0,0:0:0:0:\n192,192,1500,1,0,0:0:0:0:\n";
  test::TempDataDir hostDir;
  test::TempDataDir guestDir;
  std::unique_ptr<ShellState> hostShell = test::StartRunShell(hostDir, {{"Long/long.osu", osu}});
  std::unique_ptr<ShellState> guestShell = test::StartRunShell(guestDir);
  ShellState& host = *hostShell;
  ShellState& guest = *guestShell;
  ASSERT_NO_FATAL_FAILURE(test::ConnectOverLoopback(host, guest));
  StartSelectedChart(host, IndexOf(host, "Long Intro"));
  ASSERT_EQ(host.scene, AppScene::Playing) << host.statusText;
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.run.peerJoined; })) << guest.statusText;
  ASSERT_TRUE(PumpUntil(host, [&] { return host.run.peerJoined; })) << host.statusText;
  EXPECT_TRUE(host.run.peerOptionsRefusal.empty()) << host.run.peerOptionsRefusal;
  EXPECT_TRUE(guest.run.peerOptionsRefusal.empty()) << guest.run.peerOptionsRefusal;
  for (ShellState* side : {&host, &guest}) {
    ASSERT_TRUE(side->simulation.chart.has_value());
    EXPECT_EQ(side->simulation.chart->audioLeadIn, 60.0);
    EXPECT_EQ(side->simulation.p1.notes.front().time, 61.0);
    EXPECT_EQ(side->simulation.p2.notes.front().time, 61.0);
  }
  // Neither presses: both boards miss both notes and the round ends at the chart's end on both
  // sides alike.
  for (int frame = 0; frame < 5000 && (host.scene == AppScene::Playing || guest.scene == AppScene::Playing); ++frame) {
    for (ShellState* side : {&host, &guest}) {
      ApplyLanEvents(*side);
      if (side->scene == AppScene::Playing) StepPlayingScene(*side, Frame().input);
    }
    ASSERT_TRUE(test::TakeEachOthersClock(host, guest));
  }
  ASSERT_EQ(host.scene, AppScene::Results) << host.statusText;
  ASSERT_EQ(guest.scene, AppScene::Results) << guest.statusText;
  EXPECT_EQ(host.simulation.summary.reason, static_cast<int32_t>(RoundEndReason::ChartComplete));
  EXPECT_EQ(test::FieldsOf(guest.simulation.summary), test::FieldsOf(host.simulation.summary));
  EXPECT_EQ(host.simulation.p1.missCount, 2);
  EXPECT_EQ(host.simulation.p2.missCount, 2);
  host.lan.Stop();
  guest.lan.Stop();
}

}  // namespace
}  // namespace clankrow
