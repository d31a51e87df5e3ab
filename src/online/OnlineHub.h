// The online overlay's data: which tab is shown, its scroll and chat focus, the refresh timer of
// the frame loop, and the lists the backend reports. The shell keeps one OnlineHubState.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "online/OnlineTasks.h"

namespace clankrow {

enum class OnlineHubTab : int32_t { Players = 0, WorldMap = 1, Chat = 2, Friends = 3, Achievements = 4, Leaderboard = 5 };

struct OnlineHubState {
  bool open = false;          // the overlay is shown (F9)
  OnlineHubTab tab = OnlineHubTab::Friends;
  bool chatFocused = false;   // typed text goes to the chat line
  int32_t scroll = 0;         // first list row shown
  float refreshTimer = 0.0f;  // seconds summed while open and logged in; the lists refresh every 3 s
  std::vector<std::string> leaderboard;  // the Leaderboard tab's lines
};

// Seconds between two refreshes of the open overlay's lists.
inline constexpr float kOnlineHubRefreshSeconds = 3.0f;

// Asks the backend for the overlay's lists (and the chat when `includeChat`). The lists and their
// requests come with the online overlay; until then nothing is asked.
void RefreshOnlineHub(OnlineHubState& hub, const OnlineAccount& account, std::vector<OnlineTask>& tasks,
                      bool includeChat);

// The lines of a list reply for the Main Menu's dropdown: the failure's message alone when the
// request failed; else at most six records of `key` ("user=", "friend=", "entry="), or
// `emptyText` when there are none. The records' display form comes with the online overlay; until
// then a record shows as sent.
std::vector<std::string> OnlineDropdownLines(const OnlineResult& result, std::string_view key,
                                             std::string_view emptyText);

}  // namespace clankrow
