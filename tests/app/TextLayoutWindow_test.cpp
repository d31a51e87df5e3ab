// Every screen drawn in a real window, once at 1280 x 720 and once at 1920 x 1080, from a shell
// state with long-ish content (long titles and names, P2's numpad keys, a full Song Select, a
// local versus board, the online overlay's tabs ...), as the shell draws its frames. The texts of
// each frame are recorded as they are drawn (TextRecorder), with the avatar badges and the mini
// map's dots as pictures and the panels, rows, chips and outlines as boxes, and checked: no two of
// one layer overlap (touching edges are fine; a menu, dropdown or overlay over the picture behind it
// is a layer of its own), none leaves the window, and none crosses the edge of a box of its layer.
// A program opens one window and the screens read its size, so each size is a test of its own
// (ctest runs each in its own process).
#include <gtest/gtest.h>
#include <raylib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/GameplayScene.h"
#include "app/LanGlue.h"
#include "app/ShellState.h"
#include "support/TempDataDir.h"
#include "support/TestWindow.h"
#include "records/InputBindings.h"
#include "ui/MainMenu.h"
#include "ui/MenuWidgets.h"
#include "ui/RenderPlan.h"

namespace clankrow {
namespace {

struct WindowSize {
  int width = 0;
  int height = 0;
};

std::string SizeName(const WindowSize& size) { return fmt::format("{}x{}", size.width, size.height); }

// ---------------------------------------------------------------------------------------------
// The shell's state: what every screen shows, long where players make it long.

SongRecord Song(std::string id, std::string title, std::string artist, std::string difficulty, int32_t meter) {
  SongRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.artist = std::move(artist);
  record.difficulty = std::move(difficulty);
  record.meter = meter;
  record.format = "StepMania";
  record.source = "/home/player/Songs/Community Pack Volume 7/" + record.title + "/chart.sm";
  record.minBpm = 172.0;
  record.maxBpm = 186.0;
  return record;
}

ImportedChart LongChart() {
  ImportedChart chart;
  chart.title = "Through the Neon Skyline (Extended Festival Mix)";
  chart.artist = "Kazumi Nakamura feat. The Midnight Orchestra";
  chart.difficulty = "Challenge";
  chart.meter = 14;
  chart.minBpm = 172.0;
  chart.maxBpm = 186.0;
  for (int i = 0; i < 40; ++i) {
    Note note;
    note.id = i + 1;
    note.lane = static_cast<Direction>(i % 4);
    note.beat = 8.0 + i;
    note.time = 30.0 + 0.35 * i;
    chart.notes.push_back(note);
  }
  chart.firstNoteTime = chart.notes.front().time;
  chart.lastNoteTime = chart.notes.back().time;
  return chart;
}

// A match well under way: counts, combos, popups and messages on both boards.
void FillMatch(GameSimulation& sim, OpponentMode mode) {
  sim.opponentMode = mode;
  sim.chart = LongChart();
  sim.songTime = 41.5;
  for (BattleBoard* board : {&sim.p1, &sim.p2}) {
    board->marvelousCount = 1234;
    board->perfectCount = 567;
    board->greatCount = 89;
    board->goodCount = 12;
    board->badCount = 3;
    board->missCount = 45;
    board->combo = 512;
    board->maxCombo = 1024;
    board->wifePoints = 1850.0;
    board->wifeMaxPoints = 2000.0;
    board->health = 64;
  }
  sim.p1.burst = 100.0f;
  sim.playerMessage = "Marvelous streak! Keep the combo going";
  sim.opponentMessage = "Opponent sent 3 junk to your Left lane";
  sim.messageAge = 0.2f;
  for (PlayerSlot slot : {PlayerSlot::P1, PlayerSlot::P2}) {
    HitFeedback popup;
    popup.slot = slot;
    popup.lane = Direction::Up;
    popup.rating = HitRating::Great;
    popup.offset = -0.0123;
    popup.age = 0.1f;
    sim.feedback.push_back(popup);
  }
  if (mode != OpponentMode::Singleplayer) {
    for (BattleBoard* board : {&sim.p1, &sim.p2}) {
      board->junk = {3, 2, 4, 1};
      board->incomingJunk = {{Direction::Left, 2, 42.5, "junk"}, {Direction::Right, 1, 43.0, "junk"}};
    }
  }
}

// Settings as a player leaves them: several song mods (a long mods badge), every Song Select
// section on, long names.
void FillSettings(AppSettings& settings) {
  settings.username = "Midnight_Skyline_Runner";
  settings.playbackRate = 1.25f;
  settings.laneMod = LaneMod::SuperShuffle;
  settings.chartFilter = ChartFilter::NoChords;
  settings.patternDensity = 0.8f;
  settings.noFail = true;
  settings.songSelectMiniMap = true;
  settings.songSelectDifficultyChips = true;
  settings.songSelectLeaderboard = true;
  settings.songSelectReplayPanel = true;
}

void FillShell(ShellState& state, const std::filesystem::path& dataDir) {
  state.dataDir = dataDir;
  state.settingsPath = dataDir / "settings.ini";
  FillSettings(state.settings);
  state.statusText = "Imported 12 charts from Community Pack Volume 7 (2 skipped, 1 updated, 0 failed).";
  state.songDatabase.songs = {
      Song("s1", "Through the Neon Skyline (Extended Festival Mix)", "Kazumi Nakamura feat. The Midnight Orchestra",
           "Challenge", 14),
      Song("s2", "Through the Neon Skyline (Extended Festival Mix)", "Kazumi Nakamura feat. The Midnight Orchestra",
           "Hard", 11),
      Song("s3", "Through the Neon Skyline (Extended Festival Mix)", "Kazumi Nakamura feat. The Midnight Orchestra",
           "Medium", 8),
      Song("s4", "Another Long Title With Several Words In It", "Some Artist", "Expert", 17),
      Song("s5", "Short", "", "Beginner", 2),
      Song("s6", "Cascade of Falling Arrows and Quiet Mornings", "DJ Longname", "Edit", 12),
      Song("s7", "Seventh Heaven", "The Band", "Hard", 10),
      Song("s8", "Eighth Wonder of the Rhythm World", "Unknown Producer", "Challenge", 15),
  };
  for (int i = 0; i < 3; ++i) {
    ScoreRecord score;
    score.chartId = "s1";
    score.mode = "Singleplayer";
    score.score = 987654 - 1000 * i;
    score.maxCombo = 1024 - i;
    score.health = 88;
    score.timestamp = "2026-05-14 21:30:00";
    state.songDatabase.scores.push_back(score);
  }
  ReplayRecord replay;
  replay.id = "r1";
  replay.chartId = "s1";
  replay.chartTitle = "Through the Neon Skyline (Extended Festival Mix)";
  replay.mode = "Singleplayer";
  replay.timestamp = "2026-05-14 21:30:00";
  replay.score = 987654;
  replay.maxCombo = 1024;
  replay.inputCount = 1888;
  replay.inputChecksum = "0123456789abcdef";
  state.replayStore.replays = {replay, replay};
  MatchSummaryRecord summary;
  summary.chartId = "s1";
  summary.mode = "Bot Battle";
  summary.timestamp = "2026-05-14 21:30:00";
  summary.roundNumber = 3;
  summary.playerRoundsWon = 2;
  summary.opponentRoundsWon = 1;
  summary.playerValue = 123456;
  summary.opponentValue = 98765;
  state.replayStore.summaries = {summary};
  state.songLeaderboard = {"#1  Midnight_Skyline_Runner  987654  98.76%", "#2  AnotherVeryLongPlayerName  912345  97.12%",
                           "#3  third_place_player  887766  95.55%"};

  state.account.loggedIn = true;
  state.account.username = "Midnight_Skyline_Runner";
  state.account.rating = 123456;
  state.account.elo = 2345;
  state.account.level = 42;
  state.account.xp = 123456;

  for (int i = 0; i < 11; ++i) {
    state.libraryPaths.push_back(fmt::format("/home/player/.local/share/Steam/steamapps/common/Etterna/Songs/Pack {}", i));
  }
  state.loginPassword = "correct-horse-battery-staple";
  state.avatarPath = "/home/player/Pictures/Avatars/2026/a-rather-long-folder-name/and-an-even-longer-file-name.png";
  state.networkJoinHost = "rhythm-host-01.lan.example";
  state.accountDropdown.open = false;
  state.accountDropdown.title = "Online Players";
  for (int i = 0; i < 9; ++i) {
    state.accountDropdown.lines.push_back(fmt::format("Player_With_A_Long_Name_{}  Lv {}  Elo {}", i, 30 + i, 2000 + i));
  }

  OnlineHubState& hub = state.hub;
  hub.statusText = "Players refreshed: 9 online, 3 friends, 12 achievements, 40 chat lines.";
  hub.users.clear();
  hub.chat.clear();
  for (int i = 0; i < 30; ++i) {
    hub.users.push_back(fmt::format("Player_With_A_Long_Name_{}  Lv {}  Skill 12.34  Elo {}  playing Through the "
                                    "Neon Skyline (Extended Festival Mix) on Challenge 14",
                                    i, 30 + i, 2000 + i));
    hub.chat.push_back(fmt::format("[21:3{}] Player_{}: a chat line that goes on and on about the new pack and the "
                                   "hardest charts in it, far wider than the panel",
                                   i % 10, i));
  }
  hub.friends = hub.users;
  hub.achievements = hub.users;
  hub.leaderboard = state.songLeaderboard;
  for (int i = 0; i < 8; ++i) {
    OnlinePlayerSummary player;
    player.name = fmt::format("Player_With_A_Long_Name_{}", i);
    player.countryCode = i % 2 == 0 ? "DE" : "FR";
    hub.players.push_back(player);
  }
  OnlinePlayerSummary nowhere;
  nowhere.name = "Somewhere";
  hub.players.push_back(nowhere);

  OnlineMatchState& online = state.onlineMatch;
  online.matchId = "match-2f9c1e7a-8d44-4a51-b1f0-5e2a9c7d3b61";
  online.slot = 1;
  online.host = "Midnight_Skyline_Runner";
  online.playerOne = "Midnight_Skyline_Runner";
  online.playerTwo = "AnotherVeryLongPlayerName";
  online.ownReady = true;
  online.chartTitle = "Through the Neon Skyline (Extended Festival Mix)";
  state.settings.onlineInputDelayMs = 120;
}

// ---------------------------------------------------------------------------------------------
// The screens

void InMatch(ShellState& state, OpponentMode mode, RunKind kind) {
  FillMatch(state.simulation, mode);
  state.opponentMode = mode;
  state.run.kind = kind;
  state.run.phase = RunPhase::Playing;
  state.run.song = state.songDatabase.songs.front();
  state.scene = AppScene::Playing;
}

void AtResults(ShellState& state, OpponentMode mode) {
  InMatch(state, mode, mode == OpponentMode::Singleplayer ? RunKind::Solo : RunKind::BotBattle);
  GameSimulation& sim = state.simulation;
  sim.matchState = MatchState::P1Won;
  sim.summary.duration = 83.6;
  sim.summary.reason = static_cast<int32_t>(RoundEndReason::OpponentHealthDepleted);
  sim.summary.roundNumber = 3;
  sim.summary.playerRoundsWon = 2;
  sim.summary.opponentRoundsWon = 1;
  sim.summary.playerValue = 123456;
  sim.summary.opponentValue = 98765;
  sim.summary.playerPressure = 1234;
  sim.summary.opponentPressure = 5678;
  sim.setComplete = true;
  state.run.phase = RunPhase::Finished;
  state.scene = AppScene::Results;
}

void OverlayOn(ShellState& state, OnlineHubTab tab) {
  state.scene = AppScene::MainMenu;
  state.hub.open = true;
  state.hub.tab = tab;
}

// Both players picked at once: the joining side's pick ended, and the host's chart is on its way,
// the largest a LAN chart may be, under a long title. The status line as the LAN step writes it.
std::string CrossedPickStatus(const std::string& reason, const std::string& title, size_t notes, size_t expected) {
  return reason + " " + LanIncomingChartText(LanChartProgress{title, notes, expected});
}

void ShowACrossingChart(ShellState& state) {
  state.scene = AppScene::SongSelect;
  state.opponentMode = OpponentMode::LocalMultiplayer;
  state.statusText = CrossedPickStatus(kLanCrossedPickText, "Through the Neon Skyline (Extended Festival Mix)", 99999,
                                       100000);
}

// The newest replay of the selected song refused for the longest reason a check gives: a file from
// before replays kept their options, under every song mod there is. On the Replay panel and the
// status line.
void RefuseTheSelectedSongsReplay(ShellState& state) {
  state.scene = AppScene::SongSelect;
  const std::vector<int32_t>& view =
      CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  const SongRecord& selected =
      state.songDatabase.songs[static_cast<size_t>(SelectedRecordIndex(state.songSelect, state.songDatabase.songs, view,
                                                                        state.songView))];
  for (ReplayRecord& replay : state.replayStore.replays) replay.chartId = selected.id;
  PlayOptions today;
  today.playbackRate = 0.55f;
  today.chartOffsetMs = -250.0f;
  today.laneMod = LaneMod::SuperShuffle;
  today.chartFilter = ChartFilter::NoChords;
  today.patternDensity = 1.75f;
  today.noFail = true;
  today.battleJunkEnabled = false;
  today.botPersonality = BotPersonality::Aggressive;
  ReplayVerdict& verdict = state.replayVerdict;
  verdict.key = ReplayVerdictKeyOf(selected, state.replayStore.replays.front(), state.settings);
  verdict.conclusive = true;
  verdict.replayRead = true;
  verdict.refusal = OldReplayRefusal(today, OpponentMode::BotBattle);
  state.statusText = verdict.refusal;
}

// A LAN round whose peer lags: the gameplay screen shows kLanWaitingText.
void WaitingForTheLanPeer(ShellState& state) {
  InMatch(state, OpponentMode::LocalMultiplayer, RunKind::Lan);
  state.simulation.SetPeerSlot(PlayerSlot::P2);
  state.simulation.peerClock = 30.0;  // the peer's clock is at 30 s, this side's further on
}

struct Screen {
  const char* name;
  std::function<void(ShellState&)> build;
};

const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = {
      {"Setup", [](ShellState& s) { s.scene = AppScene::Setup; }},
      {"Setup without folders",
       [](ShellState& s) {
         s.scene = AppScene::Setup;
         s.libraryPaths.clear();
       }},
      {"Main Menu", [](ShellState& s) { s.scene = AppScene::MainMenu; }},
      {"Main Menu logged out",
       [](ShellState& s) {
         s.scene = AppScene::MainMenu;
         s.account = OnlineAccount{};
       }},
      {"Main Menu dropdown",
       [](ShellState& s) {
         s.scene = AppScene::MainMenu;
         s.accountDropdown.open = true;
       }},
      {"Song Collections", [](ShellState& s) { s.scene = AppScene::Collections; }},
      {"Tutorial", [](ShellState& s) { s.scene = AppScene::Tutorial; }},
      {"Song Select",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.opponentMode = OpponentMode::LocalMultiplayer;
       }},
      {"Song Select mods focused",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.songSelect.modsFocus = true;
         s.songSelect.modRow = 2;
         s.songSelect.query = "through the neon skyline extended festival";
         s.songSelect.typing = true;
       }},
      {"Song Select, its replay refused at length", RefuseTheSelectedSongsReplay},
      {"Song Select, a kept reason and a chart on its way", ShowACrossingChart},
      {"Song Select empty library",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.songDatabase.songs.clear();
       }},
      {"Song Select no match",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.songSelect.query = "nothing is called like this";
       }},
      {"Settings", [](ShellState& s) { s.scene = AppScene::Settings; }},
      {"Settings HUD category",
       [](ShellState& s) {
         s.scene = AppScene::Settings;
         s.settingsMenu.category = static_cast<int32_t>(SettingsCategory::Hud);
         s.settingsMenu.inCategory = true;
         s.settingsMenu.row = 5;
       }},
      {"HUD Editor",
       [](ShellState& s) {
         s.scene = AppScene::HudEditor;
         s.statusText = "Drag HUD elements onto the gameplay preview.";
       }},
      {"Keybinds", [](ShellState& s) { s.scene = AppScene::Keybinds; }},
      {"Online Lobby", [](ShellState& s) { s.scene = AppScene::OnlineLobby; }},
      {"Account Login", [](ShellState& s) { s.scene = AppScene::AccountLogin; }},
      {"Multiplayer", [](ShellState& s) { s.scene = AppScene::Multiplayer; }},
      {"Network Join", [](ShellState& s) { s.scene = AppScene::NetworkJoin; }},
      {"Playing solo", [](ShellState& s) { InMatch(s, OpponentMode::Singleplayer, RunKind::Solo); }},
      {"Playing bot battle", [](ShellState& s) { InMatch(s, OpponentMode::BotBattle, RunKind::BotBattle); }},
      {"Playing local versus",
       [](ShellState& s) { InMatch(s, OpponentMode::LocalMultiplayer, RunKind::LocalVersus); }},
      {"Playing a replay",
       [](ShellState& s) {
         InMatch(s, OpponentMode::Singleplayer, RunKind::ReplayPlayback);
         s.run.replay = RunReplay::Playback;
         s.run.playbackReplay = s.replayStore.replays.front();
       }},
      {"Playing online", [](ShellState& s) { InMatch(s, OpponentMode::LocalMultiplayer, RunKind::Online); }},
      {"Playing online on one board", [](ShellState& s) { InMatch(s, OpponentMode::Singleplayer, RunKind::Online); }},
      {"Playing online before the first note",
       [](ShellState& s) {
         InMatch(s, OpponentMode::LocalMultiplayer, RunKind::Online);
         s.simulation.songTime = 2.0;
       }},
      {"Playing online before the first note, asked to skip",
       [](ShellState& s) {
         InMatch(s, OpponentMode::LocalMultiplayer, RunKind::Online);
         s.simulation.songTime = 2.0;
         s.onlineMatch.otherSkipPending = true;
       }},
      {"Playing LAN, waiting for the other player", WaitingForTheLanPeer},
      {"Playing local versus before the first note",
       [](ShellState& s) {
         InMatch(s, OpponentMode::LocalMultiplayer, RunKind::LocalVersus);
         s.simulation.songTime = 2.0;
       }},
      {"Quit confirmation",
       [](ShellState& s) {
         InMatch(s, OpponentMode::LocalMultiplayer, RunKind::LocalVersus);
         s.run.quitConfirm = 0;
       }},
      {"Paused",
       [](ShellState& s) {
         InMatch(s, OpponentMode::Singleplayer, RunKind::Solo);
         s.scene = AppScene::Paused;
       }},
      {"Round over",
       [](ShellState& s) {
         InMatch(s, OpponentMode::BotBattle, RunKind::BotBattle);
         s.simulation.matchState = MatchState::P2Won;
       }},
      {"Results solo", [](ShellState& s) { AtResults(s, OpponentMode::Singleplayer); }},
      {"Results battle", [](ShellState& s) { AtResults(s, OpponentMode::BotBattle); }},
      {"Online overlay Players", [](ShellState& s) { OverlayOn(s, OnlineHubTab::Players); }},
      {"Online overlay World Map", [](ShellState& s) { OverlayOn(s, OnlineHubTab::WorldMap); }},
      {"Online overlay Chat",
       [](ShellState& s) {
         OverlayOn(s, OnlineHubTab::Chat);
         s.hub.chatFocused = true;
         s.hub.chatDraft = std::string(180, 'w');
       }},
      {"Online overlay Friends", [](ShellState& s) { OverlayOn(s, OnlineHubTab::Friends); }},
      {"Online overlay Achievements", [](ShellState& s) { OverlayOn(s, OnlineHubTab::Achievements); }},
      {"Online overlay Leaderboard", [](ShellState& s) { OverlayOn(s, OnlineHubTab::Leaderboard); }},
      {"Online overlay over Song Select",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.hub.open = true;
         s.hub.tab = OnlineHubTab::Players;
       }},
      {"Performance panel over Song Select",
       [](ShellState& s) {
         s.scene = AppScene::SongSelect;
         s.settings.showPerformanceOverlay = true;
       }},
  };
  return screens;
}

// ---------------------------------------------------------------------------------------------
// The checks

bool Overlap(const Rectangle& a, const Rectangle& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Inside(const Rectangle& r, float width, float height) {
  return r.x >= 0.0f && r.y >= 0.0f && r.x + r.width <= width && r.y + r.height <= height;
}

bool Within(const Rectangle& inner, const Rectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string Describe(const RecordedText& t) {
  const std::string what = t.picture ? std::string("a picture") : fmt::format("\"{}\"", t.text);
  return fmt::format("{} at ({}, {}) {} x {}", what, t.rect.x, t.rect.y, t.rect.width, t.rect.height);
}

std::string Describe(const RecordedBox& b) {
  return fmt::format("the box at ({}, {}) {} x {}", b.rect.x, b.rect.y, b.rect.width, b.rect.height);
}

class TextLayout : public test::WindowTest, public ::testing::WithParamInterface<WindowSize> {
 protected:
  void SetUp() override {
    if (IsWindowReady() && (GetScreenWidth() != GetParam().width || GetScreenHeight() != GetParam().height)) {
      GTEST_SKIP() << "the window is open at another size: one size per process (as ctest runs them)";
    }
    OpenWindow(GetParam().width, GetParam().height);
    if (IsSkipped()) return;
    ASSERT_EQ(GetScreenWidth(), GetParam().width);
    ASSERT_EQ(GetScreenHeight(), GetParam().height);
  }
  test::TempDataDir dir_;
};

// Besides the texts, the boxes they are drawn in: a text (or picture) that meets a panel, frame or
// outline of its layer lies wholly inside it, wherever it was drawn from. So a text drawn in a panel
// ends within it, and none runs into a panel or across an outline from outside.
TEST_P(TextLayout, NoTextsOverlapOrLeaveTheWindow) {
  const auto width = static_cast<float>(GetParam().width);
  const auto height = static_cast<float>(GetParam().height);
  for (const Screen& screen : Screens()) {
    SCOPED_TRACE(fmt::format("{} at {}", screen.name, SizeName(GetParam())));
    auto state = std::make_unique<ShellState>();
    FillShell(*state, dir_.path());
    screen.build(*state);
    TextRecorder recorder;
    DrawCurrentSceneAndFinish(*state);
    const std::vector<RecordedText>& texts = recorder.texts();
    ASSERT_FALSE(texts.empty());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(Inside(texts[i].rect, width, height)) << Describe(texts[i]) << " leaves the window";
      for (size_t j = i + 1; j < texts.size(); ++j) {
        if (texts[i].layer != texts[j].layer) continue;
        EXPECT_FALSE(Overlap(texts[i].rect, texts[j].rect))
            << Describe(texts[i]) << " overlaps " << Describe(texts[j]);
      }
      for (const RecordedBox& box : recorder.boxes()) {
        if (box.layer != texts[i].layer || !Overlap(texts[i].rect, box.rect)) continue;
        EXPECT_TRUE(Within(texts[i].rect, box.rect)) << Describe(texts[i]) << " crosses the edge of " << Describe(box);
      }
    }
  }
}

// The texts drawn within `area` that are pieces of `whole`, in drawing order, joined by blanks.
std::string PiecesDrawnWithin(const std::vector<RecordedText>& texts, const Rectangle& area, const std::string& whole) {
  std::string joined;
  for (const RecordedText& text : texts) {
    if (text.picture || text.text.empty() || !Within(text.rect, area) || whole.find(text.text) == std::string::npos) {
      continue;
    }
    joined += (joined.empty() ? "" : " ") + text.text;
  }
  return joined;
}

// Why a replay is not played back names the options it was checked under: at 1920 x 1080 the Replay
// panel and the status line show the whole reason, over more lines where it takes them. (At
// 1280 x 720 the panel has no room for the sections below the chips.)
TEST_P(TextLayout, TheReasonAReplayIsRefusedIsReadWhole) {
  if (GetParam().height < 1080) GTEST_SKIP() << "the detail sections are left out below 1080 px";
  auto state = std::make_unique<ShellState>();
  FillShell(*state, dir_.path());
  RefuseTheSelectedSongsReplay(*state);
  TextRecorder recorder;
  DrawCurrentSceneAndFinish(*state);
  const std::string& reason = state->replayVerdict.refusal;
  const SongSelectLayout layout = MakeSongSelectLayout(static_cast<float>(GetParam().width),
                                                       static_cast<float>(GetParam().height));
  const Rectangle d = layout.detail;
  // From the column's start, which texts take at a whole pixel, to the panel's end.
  const Rectangle replayColumn = {std::floor(d.x + 0.54f * d.width), d.y, 0.47f * d.width, d.height};
  EXPECT_EQ(PiecesDrawnWithin(recorder.texts(), replayColumn, reason), reason) << "the Replay panel";
  EXPECT_EQ(PiecesDrawnWithin(recorder.texts(), layout.footer, reason), reason) << "the status line";
}

// While the other player's chart arrives after this side's pick ended unplayed, the footer's status
// line shows the reason whole and, after it, how far the chart has come, its figures whole: both
// players picking at once, the chart's title short or long, and the other reasons this game gives. A
// long title is what gives way where the two lines beside the key hints run out.
TEST_P(TextLayout, AKeptReasonAndTheProgressOfTheCrossingChartAreReadWhole) {
  const std::string longTitle = "Through the Neon Skyline (Extended Festival Mix)";
  struct Row {
    const char* name;
    std::string status;
    std::string shownWhole;  // at least this much of the status, from its start
  };
  const std::vector<Row> rows = {
      {"both picked, a short title", CrossedPickStatus(kLanCrossedPickText, "Big Sixty", 1204, 25600), ""},
      {"both picked, a long title, the largest chart",
       CrossedPickStatus(kLanCrossedPickText, longTitle, 99999, 100000),
       std::string(kLanCrossedPickText) + " Receiving 99,999 of 100,000 notes"},
      {"the host's refusal", CrossedPickStatus("The other player refused the chart: it is in a round of its own pick.",
                                               "Big Sixty", 1204, 25600),
       ""},
      {"no answer, the largest chart", CrossedPickStatus(kLanNoAnswerText, "Big Sixty", 99999, 100000),
       std::string(kLanNoAnswerText) + " Receiving 99,999 of 100,000 notes"},
  };
  const SongSelectLayout layout = MakeSongSelectLayout(static_cast<float>(GetParam().width),
                                                       static_cast<float>(GetParam().height));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto state = std::make_unique<ShellState>();
    FillShell(*state, dir_.path());
    ShowACrossingChart(*state);
    state->statusText = row.status;
    TextRecorder recorder;
    DrawCurrentSceneAndFinish(*state);
    // The footer's texts in drawing order: the key hints, then the status's lines.
    std::string footer;
    for (const RecordedText& text : recorder.texts()) {
      if (!text.picture && Within(text.rect, layout.footer)) footer += (footer.empty() ? "" : " ") + text.text;
    }
    const std::string& whole = row.shownWhole.empty() ? row.status : row.shownWhole;
    EXPECT_NE(footer.find(whole), std::string::npos) << "the footer shows: " << footer;
  }
}

// The Main Menu's key layout panel shows the Dance block and the Battle block with its Attack and
// Defense rows at both sizes, every key of P1's name whole on its chip, all inside the panel.
TEST_P(TextLayout, TheMainMenuShowsEveryKeyOfP1) {
  auto state = std::make_unique<ShellState>();
  FillShell(*state, dir_.path());
  state->scene = AppScene::MainMenu;
  TextRecorder recorder;
  DrawCurrentSceneAndFinish(*state);
  const MainMenuLayout layout =
      LayoutMainMenu(static_cast<float>(GetParam().width), static_cast<float>(GetParam().height),
                     static_cast<int32_t>(state->accountDropdown.lines.size()));
  const Rectangle panel = layout.keyPanel;
  EXPECT_TRUE(layout.hasBattleBlock);
  EXPECT_TRUE(Within(layout.danceBlock, panel));
  EXPECT_TRUE(Within(layout.battleBlock, panel));
  EXPECT_FALSE(Overlap(layout.danceBlock, layout.battleBlock));

  std::vector<std::string> inPanel;
  for (const RecordedText& text : recorder.texts()) {
    if (!text.picture && Within(text.rect, panel)) inPanel.push_back(text.text);
  }
  std::vector<std::string> expected = {"P1 Key Layout", "Dance", "Battle", "Attack", "Defense"};
  for (const InputAction first : {InputAction::P1DanceLeft, InputAction::P1AttackLeft, InputAction::P1DefenseLeft}) {
    for (int32_t lane = 0; lane < 4; ++lane) {
      expected.push_back(KeyDisplayName(
          state->settings.Key(static_cast<InputAction>(static_cast<int32_t>(first) + lane))));
    }
  }
  for (const std::string& name : expected) {
    const auto drawn = std::find(inPanel.begin(), inPanel.end(), name);
    EXPECT_NE(drawn, inPanel.end()) << "\"" << name << "\" is not drawn whole in the key layout panel";
    if (drawn != inPanel.end()) inPanel.erase(drawn);
  }
}

// The box that says the LAN peer lags covers no part of the boards: no board frame or HUD panel,
// no text of the picture. The draw code places it by LayoutGameplayNotice, and a longer text (up to
// 60 characters) gets a wider box that stays as clear and holds it whole.
TEST_P(TextLayout, TheWaitingNoticeCoversNoPartOfTheBoards) {
  const auto width = static_cast<float>(GetParam().width);
  const auto height = static_cast<float>(GetParam().height);
  auto state = std::make_unique<ShellState>();
  FillShell(*state, dir_.path());
  WaitingForTheLanPeer(*state);
  TextRecorder recorder;
  DrawCurrentSceneAndFinish(*state);

  const std::vector<RecordedText>& texts = recorder.texts();
  const auto notice = std::find_if(texts.begin(), texts.end(),
                                   [](const RecordedText& text) { return text.text == kLanWaitingText; });
  ASSERT_NE(notice, texts.end()) << "no waiting notice drawn";
  ASSERT_GT(notice->layer, 0);
  const GameplayNoticeLayout layout = LayoutGameplayNotice(kLanWaitingText, width, height, state->settings,
                                                           state->simulation.opponentMode, MeasureText);
  const auto drawnBox = std::find_if(recorder.boxes().begin(), recorder.boxes().end(), [&](const RecordedBox& box) {
    return box.layer == notice->layer && Within(notice->rect, box.rect);
  });
  ASSERT_NE(drawnBox, recorder.boxes().end()) << "the notice is drawn in no box";
  EXPECT_EQ(Describe(*drawnBox), Describe(RecordedBox{layout.box, notice->layer}));

  const std::string longer = "Waiting for the other player to load the chart and its music";
  ASSERT_EQ(longer.size(), 60u);
  const GameplayNoticeLayout longLayout =
      LayoutGameplayNotice(longer, width, height, state->settings, state->simulation.opponentMode, MeasureText);
  EXPECT_TRUE(Within({static_cast<float>(longLayout.textX), static_cast<float>(longLayout.textY),
                      static_cast<float>(MeasureText(longer.c_str(), longLayout.size)),
                      static_cast<float>(longLayout.size)},
                     longLayout.box))
      << "the longer text leaves its box";

  for (const Rectangle& box : {drawnBox->rect, longLayout.box}) {
    SCOPED_TRACE(fmt::format("the notice box at ({}, {}) {} x {}", box.x, box.y, box.width, box.height));
    EXPECT_TRUE(Inside(box, width, height));
    for (const RecordedBox& part : recorder.boxes()) {
      EXPECT_FALSE(part.layer == 0 && Overlap(box, part.rect)) << "it covers " << Describe(part);
    }
    for (const RecordedText& text : texts) {
      EXPECT_FALSE(text.layer == 0 && Overlap(box, text.rect)) << "it covers " << Describe(text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, TextLayout, ::testing::Values(WindowSize{1280, 720}, WindowSize{1920, 1080}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) { return SizeName(info.param); });

}  // namespace
}  // namespace clankrow
