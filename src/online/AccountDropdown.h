// The Main Menu's account dropdown (the social panel) and the song leaderboard of Song Select: the
// dropdown's data, the completions of its three list requests, and the leaderboard that follows
// the selected song.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineProtocol.h"
#include "online/OnlineHub.h"
#include "online/OnlineTasks.h"

namespace clankrow {

struct AccountDropdownState {
  bool open = false;
  std::string title = "Social";
  std::vector<std::string> lines = {"Login to see friends.", "Online features unlock after login."};
  int32_t scroll = 0;  // first line shown when there are more than six
};

// Task keys of the dropdown's list requests (each launched unique).
inline constexpr std::string_view kDropdownOnlineKey = "dropdown-online";
inline constexpr std::string_view kDropdownFriendsKey = "dropdown-friends";
inline constexpr std::string_view kDropdownRankingsKey = "dropdown-rankings";

// Works: one backend request each, on the backend host.
OnlineResult RequestDropdownPlayers(const std::string& host, uint16_t port);
OnlineResult RequestDropdownFriends(const std::string& host, uint16_t port, const std::string& token);
OnlineResult RequestDropdownRankings(const std::string& host, uint16_t port);

// Completions: title, the reply's lines (OnlineDropdownLines), scroll 0 and the reply's message on
// the status line. Whether the dropdown is open does not change.
void ApplyDropdownPlayers(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result);
void ApplyDropdownFriends(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result);
void ApplyDropdownRankings(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result);

inline constexpr std::string_view kSongLeaderboardKeyPrefix = "song-leaderboard-";

// The song leaderboard of Song Select: its lines and the song they belong to. The hub's
// Leaderboard tab gets a copy whenever they change.
struct SongLeaderboardRefs {
  std::vector<std::string>& lines;
  std::string& songId;
};

// Every frame while Song Select is shown or the overlay is open, with the selected song's id: an
// empty id shows the pick hint; the id whose lines are shown does nothing; another id shows
// "Loading online scores..." and asks for that song's scores ("song-leaderboard-<id>", unique: a
// request still pending for it is not repeated, its answer fills the lines).
void RefreshSongLeaderboard(const OnlineHubContext& context, SongLeaderboardRefs board, const std::string& songId);

// Completion of "song-leaderboard-<id>": dropped when the selection moved to another song; else
// the answer's lines (SongLeaderboardLines) into the song leaderboard and the hub's copy.
void ApplySongLeaderboard(OnlineHubState& hub, SongLeaderboardRefs board, const std::string& songId,
                          const OnlineResult& result);

}  // namespace clankrow
