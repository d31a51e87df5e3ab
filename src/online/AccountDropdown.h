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

// Every frame while Song Select is shown or the overlay is open, with the selected song's id. The
// leaderboard requests come with Song Select; until then the lines stay as they are.
void RefreshSongLeaderboard(const std::string& songId, std::vector<std::string>& songLeaderboard,
                            std::string& leaderboardSongId, OnlineHubState& hub, std::vector<OnlineTask>& tasks);

}  // namespace clankrow
