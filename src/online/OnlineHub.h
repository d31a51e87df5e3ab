// The online overlay's data: which tab is shown, its scroll and chat focus, the refresh timer of
// the frame loop, the seven text lists the overlay shows and the online players of its world map;
// the refresh that fills them from the backend (up to five tasks, one per list) and the one list
// grammar that the overlay, the Main Menu's dropdown and the song leaderboard share. The shell
// keeps one OnlineHubState; the completions run on the main thread inside PollOnlineTasks.
//
// A list reply holds key=value lines; the list entries are the lines that begin with a fixed key,
// the rest of such a line is a record of fields separated by '|' (numbered from 0 after the key):
//   user=ana|1234|1500|online||DE||50.1|10.2||7|0     name, skill, Elo, info, -, country, detail,
//                                                     latitude, longitude, -, level, extra count
//   friend=bo|online                                  name, second text
//   entry=1|ana|1234|1500|3|2                         rankings: place, name, skill, Elo, wins, losses
//   entry=1|ana|98765|97.12|Singleplayer              song leaderboard: place, three shown, -
//   achievement=id|First Play|play|20|scores|1|text   -, title, -, XP, -, unlocked ("1"), text
//   chat=17|ana|hello|1700000000                      id, sender, text, -
#pragma once

#include <raylib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "net/OnlineService.h"
#include "online/OnlineTasks.h"

namespace clankrow {

enum class OnlineHubTab : int32_t { Players = 0, WorldMap = 1, Chat = 2, Friends = 3, Achievements = 4, Leaderboard = 5 };
inline constexpr int32_t kOnlineHubTabCount = 6;

// One online player of a "user=" record.
struct OnlinePlayerSummary {
  std::string name;                 // [0]
  std::string info;                 // [3], kept, not shown
  std::string countryCode;          // [5], looked up in the world map's country table
  std::string detail;               // [6], kept, not shown
  std::optional<Vector2> location;  // x longitude, y latitude, degrees; from [8] and [7] when both are valid
  int32_t rating = 0;               // [1], skill in hundredths
  int32_t elo = 1000;               // [2]
  int32_t level = 1;                // [10], at least 1
  int32_t extraCount = 0;           // [11], at least 0, kept, not shown
};

// One dot of the world map: the players whose map points fall into one map cell, drawn at the mean
// of their points (degrees, x longitude, y latitude), larger the more players it holds.
struct WorldMapDot {
  Vector2 point{};
  int32_t players = 0;  // at least 1
};

struct OnlineHubState {
  bool open = false;          // the overlay is shown (F9)
  bool chatFocused = false;   // typed characters go into chatDraft
  OnlineHubTab tab = OnlineHubTab::Friends;
  int32_t scroll = 0;         // first list row shown, never below 0 (the top limit is applied when drawing)
  int64_t lastChatId = 0;     // highest chat message id received; sent as "since" with the next fetch
  float refreshTimer = 0.0f;  // seconds summed while open and logged in; the lists refresh every 3 s
  std::string chatDraft;      // the chat line being typed, at most 180 characters of 32..126
  std::string statusText = "Press F9 for online.";  // the message of the last list answer
  std::vector<std::string> friends = {"Login to load friends."};
  std::vector<std::string> users = {"Loading users..."};
  std::vector<OnlinePlayerSummary> players;  // the world map's dots and the "online" count
  // Derived from `players` whenever they are replaced (ApplyHubPlayers), so that a map frame draws
  // at most one dot per map cell whatever the player count: the dots in the order their cells were
  // first reached, and how many players have a map point at all.
  std::vector<WorldMapDot> mapDots;
  size_t mappedPlayers = 0;
  std::vector<std::string> rankings = {"Loading rankings..."};
  std::vector<std::string> leaderboard = {"Pick a chart for online scores."};
  std::vector<std::string> achievements = {"Login to view achievements."};
  std::vector<std::string> chat = {"Login to join chat."};  // oldest first
};

// Seconds between two refreshes of the open overlay's lists.
inline constexpr float kOnlineHubRefreshSeconds = 3.0f;
// Every text taken from an answer is stored cut to kOnlineTextMaxBytes (OnlineText), so no reply
// can make a frame's text fitting slow; the player list keeps at most kOnlinePlayersMax.
inline constexpr size_t kOnlinePlayersMax = 10000;
// The players' answer has room for every player the hub keeps, beside its status lines.
static_assert(kOnlinePlayersReplyCap.maxLines >= kOnlinePlayersMax + kOnlineStatusReplyCap.maxLines);
// Display lines of one list answer, achievements and kept chat lines.
inline constexpr size_t kOnlineDropdownLineLimit = 6;
inline constexpr size_t kOnlineAchievementLineLimit = 12;
inline constexpr size_t kOnlineChatLinesKept = 80;

// Task keys (each launched unique).
inline constexpr std::string_view kHubUsersKey = "hub-users";
inline constexpr std::string_view kHubRankingsKey = "hub-rankings";
inline constexpr std::string_view kHubFriendsKey = "hub-friends";
inline constexpr std::string_view kHubAchievementsKey = "hub-achievements";
inline constexpr std::string_view kHubChatKey = "hub-chat";

// ---------------------------------------------------------------------------------------------
// Works

// One backend request each, on the backend host; every one runs on a task's thread with copies.
OnlineResult RequestHubPlayers(const std::string& host, uint16_t port);
OnlineResult RequestHubRankings(const std::string& host, uint16_t port);
OnlineResult RequestHubFriends(const std::string& host, uint16_t port, const std::string& token);
OnlineResult RequestHubAchievements(const std::string& host, uint16_t port, const std::string& token);
OnlineResult RequestHubChat(const std::string& host, uint16_t port, const std::string& token, int64_t since);
OnlineResult RequestChatSend(const std::string& host, uint16_t port, const std::string& token,
                             const std::string& text);
OnlineResult RequestSongLeaderboard(const std::string& host, uint16_t port, const std::string& chartId);

// The works the hub, its chat and the song leaderboard launch: the backend requests above unless
// a test puts stand-ins here. Plain functions, so that a task's copy costs nothing.
struct OnlineHubRequests {
  OnlineResult (*players)(const std::string& host, uint16_t port) = RequestHubPlayers;
  OnlineResult (*rankings)(const std::string& host, uint16_t port) = RequestHubRankings;
  OnlineResult (*friends)(const std::string& host, uint16_t port, const std::string& token) = RequestHubFriends;
  OnlineResult (*achievements)(const std::string& host, uint16_t port,
                               const std::string& token) = RequestHubAchievements;
  OnlineResult (*chat)(const std::string& host, uint16_t port, const std::string& token,
                       int64_t since) = RequestHubChat;
  OnlineResult (*chatSend)(const std::string& host, uint16_t port, const std::string& token,
                           const std::string& text) = RequestChatSend;
  OnlineResult (*leaderboard)(const std::string& host, uint16_t port,
                              const std::string& chartId) = RequestSongLeaderboard;
};

// What the hub's launches and completions work on: references into the shell's records, the
// backend's address and the works. Completions keep a copy, so the referenced records must live
// as long as the task list (the shell's do).
struct OnlineHubContext {
  OnlineHubState& hub;
  OnlineAccount& account;  // login state and token; the achievements answer's progress
  std::vector<OnlineTask>& tasks;
  std::string host{kOnlineBackendHost};
  uint16_t port = kOnlinePort;
  OnlineHubRequests requests{};
};

// ---------------------------------------------------------------------------------------------
// Lists

// The parts of a text between '|' characters, in order: n separators give n + 1 parts, empty
// parts stay, nothing is trimmed; the empty text gives one empty part.
std::vector<std::string> SplitPipe(std::string_view text);

// The display lines of one list answer for a key ("user=", "friend=", "entry=" in its rankings
// form): the failure's message alone when the request failed; else the records of `key` with
// enough fields, at most six; `emptyText` alone when there are none. Each line is cut to
// kOnlineTextMaxBytes.
std::vector<std::string> OnlineDropdownLines(const OnlineResult& result, std::string_view key,
                                             std::string_view emptyText);

// The song leaderboard of an "entry=" answer: "#place  a  b  c%" of records with at least five
// fields, at most eight; "No online scores yet." when there are none; a failure's message alone.
std::vector<std::string> SongLeaderboardLines(const OnlineResult& result);
inline constexpr size_t kSongLeaderboardLineLimit = 8;

// The online players of a "user=" answer, at most kOnlinePlayersMax (none when it failed).
std::vector<OnlinePlayerSummary> ReadOnlinePlayers(const OnlineResult& result);

// ---------------------------------------------------------------------------------------------
// Refresh and completions

// Launches "hub-users" and "hub-rankings"; while logged in also "hub-friends", "hub-achievements"
// and, with `includeChat`, "hub-chat" (since lastChatId); each unique, so a list whose request is
// still pending is not asked again. Logged out, the friends, achievements and chat lists show
// their login texts at once.
void RefreshOnlineHub(const OnlineHubContext& context, bool includeChat);

// Completions: each replaces its list (an answer's lines; a failure's message alone) and puts the
// answer's message in statusText.
void ApplyHubPlayers(OnlineHubState& hub, const OnlineResult& result);   // players (and map dots), users
void ApplyHubRankings(OnlineHubState& hub, const OnlineResult& result);  // rankings, copied to leaderboard
void ApplyHubFriends(OnlineHubState& hub, const OnlineResult& result);
// Also takes a successful answer's progress into the account. At most 12 unlocked achievements.
void ApplyHubAchievements(OnlineHubState& hub, OnlineAccount& account, const OnlineResult& result);
// Appends the new messages to the chat (placeholder texts included) and keeps the last 80 lines;
// lastChatId rises to the largest id seen. A failure keeps the lines and appends its message,
// once: not again while it is the last line.
void ApplyHubChat(OnlineHubState& hub, const OnlineResult& result);

}  // namespace clankrow
