#include "app/OnlineMatchHooks.h"

namespace clankrow {

void PollSongSelectLobby(ShellState& state, float frameDelta) {}

void LockLobbyChart(ShellState& state, const SongRecord& record) {}

void LeaveOnlineMatch(ShellState& state) {}

void ResetOnlineMatchState(ShellState& state) {}

std::string OnlineChartTitle(const SongRecord& record) {
  std::string title;
  if (!record.artist.empty()) title = record.artist + " - ";
  title += record.title;
  if (!record.difficulty.empty()) title += " [" + record.difficulty + "]";
  if (record.meter > 0) title += " " + std::to_string(record.meter);
  return title;
}

void PollOnlineMatchPlay(ShellState& state) {}

void SendOnlineInput(ShellState& state, Direction lane, NoteKind kind, double songTime) {}

void SendOnlineBurst(ShellState& state) {}

void SendIntroSkip(ShellState& state, bool accept) {}

void FinishOnlineMatch(ShellState& state, bool won) {}

void StartScoreUpload(ShellState& state, const SongRecord& song, int32_t score, double accuracy, bool failed,
                      const std::optional<ReplayRecord>& replay) {}

void StartPlayUpload(ShellState& state, const std::string& chartId, const std::string& chartTitle, int32_t meter,
                     int32_t score, double accuracy, bool failed, const std::string& modeText,
                     const std::optional<ReplayRecord>& replay) {}

}  // namespace clankrow
