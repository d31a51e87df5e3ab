#include "app/SongSelectScene.h"

#include <raylib.h>

#include <limits>

#include "app/FrameLoop.h"
#include "app/OnlineMatchHooks.h"
#include "app/RunStart.h"
#include "records/SettingEnums.h"
#include "ui/SongMods.h"

namespace clankrow {

namespace {

bool LanHasRole(const LanMultiplayer& lan) { return lan.role() != LanMultiplayer::Role::Offline; }

bool LobbyHeld(const ShellState& state) { return !state.onlineMatch.matchId.empty() && !state.run.onlinePlay; }

const SongRecord* RecordAt(const ShellState& state, int32_t recordIndex) {
  if (recordIndex < 0 || static_cast<size_t>(recordIndex) >= state.songDatabase.songs.size()) return nullptr;
  return &state.songDatabase.songs[static_cast<size_t>(recordIndex)];
}

// What every start from Song Select leaves behind besides its own fields.
void BeginRun(ShellState& state, const SongRecord& record) {
  state.run.song = record;
  state.run.metronomeLastBeat = std::numeric_limits<int32_t>::min();
  state.scene = AppScene::Playing;
}

void AdjustMod(ShellState& state, int32_t row, int32_t direction) {
  AdjustSongMod(state.settings, state.simulation, state.audio, static_cast<SongModOption>(row), direction);
  SaveSettings(state);
  state.statusText = ActiveGameplayModsName(state.settings, state.opponentMode == OpponentMode::BotBattle);
  state.audio.PlayUi();
}

}  // namespace

void StartSelectedChart(ShellState& state, int32_t recordIndex) {
  const SongRecord* found = RecordAt(state, recordIndex);
  if (found == nullptr) return;
  const SongRecord record = *found;  // the library may change under a start (a received chart)
  RunState& run = state.run;
  if (LanHasRole(state.lan)) {
    if (!StartLanSelectedSong(state.simulation, state.audio, state.settings, state.songDatabase, state.lan, record,
                              state.statusText)) {
      return;
    }
    run.resultRecorded = true;
    run.onlineRun = false;
    run.lanPlay = true;
    run.replayPlayback = false;
    state.localSlot = state.lan.role() == LanMultiplayer::Role::Host ? PlayerSlot::P1 : PlayerSlot::P2;
    run.playbackReplay.reset();
    state.replayStore.CancelCapture();
    state.replayStore.StartCapture(record.id, record.title, OpponentMode::LocalMultiplayer);
    BeginRun(state, record);
    return;
  }
  if (LobbyHeld(state)) {
    LockLobbyChart(state, record);
    return;
  }
  if (!StartSong(state.simulation, state.audio, state.settings, state.songDatabase, record, state.opponentMode,
                 state.statusText)) {
    return;
  }
  run.resultRecorded = false;
  run.onlineRun = false;
  run.replayPlayback = false;
  run.playbackReplay.reset();
  run.replayInputIndex = 0;
  state.replayStore.CancelCapture();
  // An autoplay run records nothing, except in LocalMultiplayer where autoplay is off anyway.
  if (!state.settings.autoplay || state.opponentMode == OpponentMode::LocalMultiplayer) {
    state.replayStore.StartCapture(record.id, record.title, state.opponentMode);
  }
  BeginRun(state, record);
}

void StartSelectedReplay(ShellState& state, int32_t recordIndex) {
  const SongRecord* found = RecordAt(state, recordIndex);
  if (found == nullptr) return;
  const SongRecord record = *found;
  std::optional<ReplayRecord> replay = state.replayStore.LatestForChart(record.id);
  if (!replay) {
    state.statusText = "No replay saved for this chart yet.";
    PlayErrorSound(state.audio);
    return;
  }
  if (!StartReplay(state.simulation, state.audio, state.settings, state.songDatabase, record, *replay,
                   state.statusText)) {
    return;
  }
  RunState& run = state.run;
  run.playbackReplay = std::move(replay);
  run.replayPlayback = true;
  run.replayInputIndex = 0;
  run.resultRecorded = true;
  state.replayStore.CancelCapture();
  BeginRun(state, record);
}

void ApplySongSelectEffects(ShellState& state, const std::vector<SongSelectEffect>& effects) {
  for (const SongSelectEffect& effect : effects) {
    if (state.scene != AppScene::SongSelect) return;
    switch (effect.kind) {
      case SongSelectEffectKind::Click:
        state.audio.PlayUi();
        break;
      case SongSelectEffectKind::Status:
        state.statusText = effect.text;
        break;
      case SongSelectEffectKind::AdjustMod:
        AdjustMod(state, effect.value2, effect.value);
        break;
      case SongSelectEffectKind::StartChart:
        StartSelectedChart(state, effect.value);
        break;
      case SongSelectEffectKind::StartReplay:
        StartSelectedReplay(state, effect.value);
        break;
      case SongSelectEffectKind::BackToLobby:
        state.statusText = "Returned to online lobby.";
        state.scene = AppScene::OnlineLobby;
        state.songSelect.justEntered = true;
        break;
      case SongSelectEffectKind::BackToMainMenu:
        if (effect.value != 0) {
          state.lan.Stop();
          state.run.lanPlay = false;
        }
        state.scene = AppScene::MainMenu;
        LeaveOnlineMatch(state);
        ResetOnlineMatchState(state);
        break;
    }
  }
}

void UpdateShellSongPreview(ShellState& state) {
  const std::vector<int32_t>& view =
      CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  const int32_t record = SelectedRecordIndex(state.songSelect, state.songDatabase.songs, view, state.songView);
  const SongDatabase& database = state.songDatabase;
  UpdateSongPreview(state.songSelect.previewSongId, state.songSelect.artTexture, state.songSelect.artPath,
                    database.songs, record, state.audio,
                    [&database](const SongRecord& chart) { return database.LoadChart(chart, nullptr); },
                    &state.statusText);
}

void DrawSongSelectOf(const ShellState& state) {
  const Texture2D* art = state.songSelect.artTexture.id != 0 ? &state.songSelect.artTexture : nullptr;
  DrawSongSelect({state.settings, state.songDatabase, state.replayStore, state.songSelect, state.opponentMode,
                  state.statusText, state.songView.view, state.songView, art, state.lan.role(), state.lan.state(),
                  state.lan.statusText(), state.songLeaderboard});
}

void RunSongSelectCase(ShellState& state, const FrameInput& input) {
  const SongSelectContext context{state.songDatabase, state.songView, state.settings, LobbyHeld(state),
                                  LanHasRole(state.lan), MeasureText};
  const std::vector<SongSelectEffect> effects = HandleSongSelectInput(state.songSelect, context, input);
  PollSongSelectLobby(state, input.frameDelta);
  ApplySongSelectEffects(state, effects);
  UpdateShellSongPreview(state);
  CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  BeginDrawing();
  DrawSongSelectOf(state);
  const SongSelectLayout layout = MakeSongSelectLayout(input.screenWidth, input.screenHeight);
  state.frameHitList = SongListRowRects(layout, state.songSelect.selectedRow,
                                        static_cast<int32_t>(state.songView.view.size()));
  FinishFrame(state);
}

}  // namespace clankrow
