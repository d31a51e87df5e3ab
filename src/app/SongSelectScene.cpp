/*
 * Runs Song Select's frame and turns its effects into shell actions. StartSelectedChart chooses
 * between a LAN run, locking the lobby chart and an ordinary run. Replay starts depend on a
 * verdict worked out off the main thread: StartSelectedReplay acts on a verdict that already
 * holds, or records the wanted start and launches a check. UpdateSelectedReplayVerdict takes
 * finished verdicts each frame and acts on a waiting start while the selection stays put. While
 * the Replay panel is shown, it also starts checks for the selected chart. replayVerdict,
 * replayStartWanted and replayCheck are the state these steps share.
 */
#include "app/SongSelectScene.h"

#include <raylib.h>

#include <utility>

#include "app/FrameLoop.h"
#include "app/OnlineMatchHooks.h"
#include "app/RunSession.h"
#include "app/RunStart.h"
#include "records/SettingEnums.h"

namespace clankrow {

namespace {

bool LanHasRole(const LanMultiplayer& lan) { return lan.role() != LanMultiplayer::Role::Offline; }

// A match id while no online round is being played means the lobby is held between rounds.
bool LobbyHeld(const ShellState& state) { return !state.onlineMatch.matchId.empty() && !OnlinePlay(state.run); }

const SongRecord* RecordAt(const ShellState& state, int32_t recordIndex) {
  // A negative index or one past the end yields null, and the callers then start nothing.
  if (recordIndex < 0 || static_cast<size_t>(recordIndex) >= state.songDatabase.songs.size()) return nullptr;
  return &state.songDatabase.songs[static_cast<size_t>(recordIndex)];
}

void AdjustMod(ShellState& state, int32_t row, int32_t direction) {
  // The effect's row is read as a SongModOption and its value as the step direction; the settings
  // are saved on every step.
  AdjustSongMod(state.settings, state.simulation, state.audio, static_cast<SongModOption>(row), direction);
  SaveSettings(state);
  state.statusText = ActiveGameplayModsName(state.settings, state.opponentMode == OpponentMode::BotBattle);
  state.audio.PlayUi();
}

}  // namespace

void StartSelectedChart(ShellState& state, int32_t recordIndex) {
  const SongRecord* found = RecordAt(state, recordIndex);
  if (found == nullptr) return;
  NewRun run;
  // The LAN role is tested first, so it wins over a held lobby.
  if (LanHasRole(state.lan)) {
    run.kind = RunKind::Lan;  // shared with the peer and played against it
  } else if (LobbyHeld(state)) {
    LockLobbyChart(state, *found);
    // Locking the lobby chart begins no run here.
    return;
  } else {
    run.kind = RunKindForMode(state.opponentMode);
  }
  run.song = *found;  // a copy: the library may change under a start (a received chart)
  BeginRun(state, std::move(run));
}

namespace {

int32_t SelectedRecordOf(const ShellState& state) {
  return SelectedRecordIndex(state.songSelect, state.songDatabase.songs, state.songView.view, state.songView);
}

ReplayCheckRequest CheckRequestFor(const ShellState& state, const SongRecord& record, const ReplayRecord& listed) {
  return {record, listed, state.settings, RoundSummaryOfReplay(state.replayStore, listed)};
}

// The newest replay's verdict is in: play it back, or say why not. The replay goes to the run
// without a copy (at the bounds it is tens of MiB), and the verdict with it: the next P checks the
// file again.
void ActOnReplayVerdict(ShellState& state, const SongRecord& record) {
  ReplayVerdict& verdict = state.replayVerdict;
  // No replay file was read for this chart.
  if (!verdict.replayRead) {
    state.statusText = "No replay saved for this chart yet.";
    PlayErrorSound(state.audio);
    return;
  }
  // A refusal, or a verdict without its replay, puts the refusal text in the status line instead
  // of starting.
  if (!verdict.refusal.empty() || !verdict.replay) {
    state.statusText = verdict.refusal;
    PlayErrorSound(state.audio);
    return;
  }
  NewRun run;
  run.kind = RunKind::ReplayPlayback;
  run.song = record;
  run.replay = std::move(verdict.replay);
  // As it was checked: its own options, or those of the settings when P was pressed.
  run.replayOptions = verdict.playOptions;
  // The verdict is reset so it no longer holds for this replay.
  verdict = {};
  BeginRun(state, std::move(run));
}

// The verdict's refusal when it is about the newest replay of this record.
std::string ShownReplayRefusal(const ShellState& state, const SongRecord& record) {
  const std::optional<ReplayRecord> latest = state.replayStore.LatestSummaryForChart(record.id);
  // A verdict for another chart, replay or settings gives an empty string, so the panel never
  // shows a refusal of some other replay.
  if (!latest || !VerdictHolds(state.replayVerdict, ReplayVerdictKeyOf(record, *latest, state.settings))) return {};
  return state.replayVerdict.refusal;
}

}  // namespace

void StartSelectedReplay(ShellState& state, int32_t recordIndex) {
  const SongRecord* found = RecordAt(state, recordIndex);
  if (found == nullptr) return;
  const std::optional<ReplayRecord> listed = state.replayStore.LatestSummaryForChart(found->id);
  if (!listed) {
    state.statusText = "No replay saved for this chart yet.";
    PlayErrorSound(state.audio);
    return;
  }
  const ReplayVerdictKey key = ReplayVerdictKeyOf(*found, *listed, state.settings);
  // A verdict that already holds for this chart, replay and settings is acted on at once without a
  // new check.
  if (VerdictHolds(state.replayVerdict, key)) {
    ActOnReplayVerdict(state, *found);
    return;
  }
  // The press is remembered with the selection it was made on.
  state.replayStartWanted = WantedReplayStart{key, SelectedRecordOf(state)};
  state.replayCheck.Start(CheckRequestFor(state, *found, *listed));
  state.statusText = "Checking the replay...";
}

void UpdateSelectedReplayVerdict(ShellState& state) {
  if (std::optional<ReplayVerdict> verdict = state.replayCheck.Take()) {
    // std::exchange installs the new verdict and returns the old one, whose replay is handed back
    // to the worker through Release.
    state.replayCheck.Release(std::exchange(state.replayVerdict, std::move(*verdict)).replay);
  }
  const int32_t selected = SelectedRecordOf(state);
  if (state.replayStartWanted) {
    // A P press waits for its verdict while the selection stays where it was.
    const WantedReplayStart wanted = *state.replayStartWanted;
    // The selection moved away: the press is dropped and the panel check below may run.
    if (selected != wanted.selection) {
      state.replayStartWanted.reset();
    } else if (state.replayVerdict.key == wanted.key) {
      state.replayStartWanted.reset();
      // Looked up by id in the library as it is now; a chart that has left it starts nothing.
      if (const std::optional<SongRecord> song = state.songDatabase.FindSongById(wanted.key.chartId)) {
        ActOnReplayVerdict(state, *song);
      }
      return;
    } else {
      // Still waiting: return before the panel check, which would start another check in its
      // place.
      return;
    }
  }
  const SongRecord* record = RecordAt(state, selected);
  // Checks ahead of a press run only while the Replay panel is shown.
  if (!state.settings.songSelectReplayPanel || record == nullptr) return;
  const std::optional<ReplayRecord> latest = state.replayStore.LatestSummaryForChart(record->id);
  // Nothing to check when there is no replay or the held verdict already covers it.
  if (!latest || VerdictHolds(state.replayVerdict, ReplayVerdictKeyOf(*record, *latest, state.settings))) return;
  state.replayCheck.Start(CheckRequestFor(state, *record, *latest));
}

void ApplySongSelectEffects(ShellState& state, const std::vector<SongSelectEffect>& effects) {
  for (const SongSelectEffect& effect : effects) {
    // Checked per effect: a StartChart that moves to Playing drops, for example, a later Click or
    // Status in the same list.
    if (state.scene != AppScene::SongSelect) return;
    switch (effect.kind) {
      case SongSelectEffectKind::Click:
        state.audio.PlayUi();
        break;
      case SongSelectEffectKind::Status:
        state.statusText = effect.text;
        break;
      case SongSelectEffectKind::AdjustMod:
        // value2 carries the row, value the direction.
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
        // A nonzero value also stops the LAN link.
        if (effect.value != 0) state.lan.Stop();
        state.scene = AppScene::MainMenu;
        LeaveOnlineMatch(state);
        break;
    }
  }
}

SongArtSlot ShellSongArt(ShellState& state) {
  SongSelectState& songSelect = state.songSelect;
  // The fit is recomputed from the layout on each call.
  return {songSelect.artTexture, songSelect.artPath, songSelect.artDecoder, SongArtFit(MakeSongSelectLayout())};
}

void UpdateShellSongPreview(ShellState& state) {
  // The view for the current query and sort, so the preview follows the selection as filtered now.
  const std::vector<int32_t>& view =
      CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  const int32_t record = SelectedRecordIndex(state.songSelect, state.songDatabase.songs, view, state.songView);
  const SongDatabase& database = state.songDatabase;
  // The loader borrows the database by reference and is only used within this call.
  UpdateSongPreview(state.songSelect.previewSongId, ShellSongArt(state), database.songs, record, state.audio,
                    [&database](const SongRecord& chart) { return database.LoadChart(chart, nullptr); },
                    &state.statusText);
}

void DrawSongSelectOf(const ShellState& state) {
  // Texture id 0 means no art is loaded, and the drawing gets no texture.
  const Texture2D* art = state.songSelect.artTexture.id != 0 ? &state.songSelect.artTexture : nullptr;
  const SongRecord* record = RecordAt(state, SelectedRecordOf(state));
  DrawSongSelect({state.settings, state.songDatabase, state.replayStore, state.songSelect, state.opponentMode,
                  state.statusText, state.songView.view, state.songView, art, state.lan.role(), state.lan.state(),
                  state.lan.statusText(), state.songLeaderboard,
                  record != nullptr ? ShownReplayRefusal(state, *record) : std::string()});
}

void RunSongSelectCase(ShellState& state, const FrameInput& input) {
  const SongSelectContext context{state.songDatabase, state.songView, state.settings, LobbyHeld(state),
                                  LanHasRole(state.lan), MeasureText};
  const std::vector<SongSelectEffect> effects = HandleSongSelectInput(state.songSelect, context, input);
  // The lobby poll runs before the effects, so a start in this frame sees its newest state.
  PollSongSelectLobby(state, input.frameDelta);
  ApplySongSelectEffects(state, effects);
  UpdateShellSongPreview(state);
  // Brought up to date again after the effects and preview, so the verdict step and drawing select
  // from the current list.
  CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
  UpdateSelectedReplayVerdict(state);
  BeginDrawing();
  DrawSongSelectOf(state);
  FinishFrame(state);
}

}  // namespace clankrow
