// Discord presence speed: the presence is rebuilt every frame and only the client's comparison with
// the last sent activity decides whether anything leaves the process. Measured: building the
// presence and its activity JSON from one frame's inputs for a few scenes, and the whole per-frame
// step (UpdateDiscordPresence) on a shell in Song Select with 10,000 songs while Discord is not
// running. Goal: under 20 us per frame, without touching any file.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/DiscordPresenceContent.h"
#include "app/ShellState.h"
#include "net/DiscordRpc.h"

namespace {

using namespace clankrow;

constexpr int kSongCount = 10000;

SongRecord Song(int i) {
  SongRecord song;
  song.id = fmt::format("{:x}", 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(i + 1));
  song.title = fmt::format("Song Title Number {}", i);
  song.artist = fmt::format("Artist {}", i % 97);
  song.difficulty = "Challenge";
  song.meter = 1 + i % 20;
  song.format = "StepMania";
  song.source = fmt::format("/home/player/Songs/Pack {}/Song {}/chart.sm", i / 50, i);
  return song;
}

void PresenceAndJson(benchmark::State& state, AppScene scene) {
  const SongRecord song = Song(7);
  DiscordPresenceInputs in;
  in.scene = scene;
  in.loggedIn = true;
  in.username = "player";
  in.selectedSong = &song;
  in.runSong = &song;
  in.librarySize = kSongCount;
  in.nextMode = OpponentMode::BotBattle;
  in.matchMode = OpponentMode::LocalMultiplayer;
  in.onlinePlay = scene == AppScene::Playing;
  in.songTime = 42.5;
  in.roundTimeLimit = 120.0;
  in.matchId = "match-1234";
  in.playerOne = "player";
  in.playerTwo = "rival";
  in.now = 1'700'000'000;
  size_t bytes = 0;
  for (auto _ : state) {
    const DiscordPresence presence = BuildDiscordPresence(in);
    const std::string json = DiscordRpcClient::BuildActivityJson(presence);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(PresenceAndJson, main_menu, AppScene::MainMenu);
BENCHMARK_CAPTURE(PresenceAndJson, song_select, AppScene::SongSelect);
BENCHMARK_CAPTURE(PresenceAndJson, playing_online, AppScene::Playing);

// The frame loop's step 12 as the game runs it: inputs copied out of the shell (the selected song
// through the cached browser view), the presence, the client's activity JSON and its comparison.
// Discord is not running: the one connect attempt happens before the timed loop, and the next is
// not due for 10 s.
void ShellFrame(benchmark::State& state) {
  auto shell = std::make_unique<ShellState>();
  for (int i = 0; i < kSongCount; ++i) shell->songDatabase.songs.push_back(Song(i));
  shell->scene = AppScene::SongSelect;
  shell->songSelect.selectedRow = 1234;
  UpdateDiscordPresence(*shell);
  for (auto _ : state) UpdateDiscordPresence(*shell);
}
BENCHMARK(ShellFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
