#include "online/AccountDropdown.h"

#include "net/OnlineService.h"

namespace clankrow {

namespace {

void ApplyDropdownList(AccountDropdownState& dropdown, std::string& statusText, const OnlineResult& result,
                       const char* title, std::string_view key, std::string_view emptyText) {
  dropdown.title = title;
  dropdown.lines = OnlineDropdownLines(result, key, emptyText);
  dropdown.scroll = 0;
  statusText = result.message;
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

void RefreshSongLeaderboard(const std::string& songId, std::vector<std::string>& songLeaderboard,
                            std::string& leaderboardSongId, OnlineHubState& hub, std::vector<OnlineTask>& tasks) {}

}  // namespace clankrow
