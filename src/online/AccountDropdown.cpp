/*
 * Requests the account dropdown's three lists and the selected song's leaderboard, each through a
 * new OnlineService, and writes the answers into the dropdown, the status line and the song
 * leaderboard with the hub's copy. The Request functions are task works. The Apply functions are
 * their completions. RefreshSongLeaderboard launches a completion that compares the song id again,
 * so a late answer for a song that is no longer selected changes nothing.
 */
#include "online/AccountDropdown.h"

#include "net/OnlineService.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

namespace {

// Shared completion of the three lists. Scroll returns to 0 because the new list may be shorter
// than the old scroll position.
void ApplyDropdownList(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result,
                       const char* title, std::string_view key, std::string_view emptyText) {
  dropdown.title = title;
  dropdown.lines = OnlineDropdownLines(result, key, emptyText);
  dropdown.scroll = 0;
  statusText = OnlineText(result.message);
}

}  // namespace

OnlineResult RequestDropdownPlayers(const std::string& host, uint16_t port) {
  return OnlineService().FetchOnlinePlayers(host, port);
}

OnlineResult RequestDropdownFriends(const std::string& host, uint16_t port, const std::string& token) {
  return OnlineService().FetchFriends(host, port, token);
}

OnlineResult RequestDropdownRankings(const std::string& host, uint16_t port) {
  return OnlineService().FetchRankings(host, port);
}

void ApplyDropdownPlayers(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result) {
  ApplyDropdownList(dropdown, statusText, result, "Online Players", "user=", "No players online.");
}

void ApplyDropdownFriends(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result) {
  ApplyDropdownList(dropdown, statusText, result, "Friends", "friend=", "No friends yet.");
}

void ApplyDropdownRankings(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result) {
  ApplyDropdownList(dropdown, statusText, result, "Rankings", "entry=", "No ranked players yet.");
}

void RefreshSongLeaderboard(const OnlineHubContext& context, SongLeaderboardRefs board, const std::string& songId) {
  OnlineHubState& hub = context.hub;
  // Clearing board.songId here means the next real id never matches the check below, so picking a
  // song always requests its scores.
  if (songId.empty()) {
    board.lines = {"Pick a chart for online scores."};
    hub.leaderboard = board.lines;
    board.songId.clear();
    return;
  }
  // This runs every frame, so without the early return each frame after an answer would launch the
  // request again.
  if (songId == board.songId && !board.lines.empty()) return;
  // The id is stored before the launch so that ApplySongLeaderboard can tell whether its answer
  // still belongs to the selection.
  board.songId = songId;
  board.lines = {"Loading online scores..."};
  hub.leaderboard = board.lines;
  // The work copies host, port, fetch and songId because it runs off the main thread. The
  // completion keeps hub and board's references, so both must outlive the task.
  LaunchOnlineTask(
      context.tasks, std::string(kSongLeaderboardKeyPrefix) + songId,
      [host = context.host, port = context.port, fetch = context.requests.leaderboard, songId] {
        return fetch(host, port, songId);
      },
      [&hub, board, songId](OnlineResult result) { ApplySongLeaderboard(hub, board, songId, result); }, true);
}

void ApplySongLeaderboard(OnlineHubState& hub, SongLeaderboardRefs board, const std::string& songId,
                          const OnlineResult& result) {
  // Example: the selection moves from song A to song B before A's answer arrives. board.songId is
  // then B, so A's lines are dropped.
  if (songId != board.songId) return;
  board.lines = SongLeaderboardLines(result);
  hub.leaderboard = board.lines;
}

}  // namespace clankrow
