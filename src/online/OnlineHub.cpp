/*
 * Turns the backend's '|'-separated list replies into display lines, player summaries and chat
 * history, and launches the hub's refresh tasks. RefreshOnlineHub gives each task a work lambda
 * that holds copies of the host, port, works and token. It also gives each task a completion
 * lambda that holds a reference to the hub (and the account), and that completion calls one of the
 * Apply functions here. Every Apply function finds its records through RecordOf, which checks the
 * key prefix and a minimum field count. It then formats each record with that kind's line function
 * and stores the text through OnlineText. ApplyHubChat raises lastChatId, and the next refresh
 * sends it as "since".
 */
#include "online/OnlineHub.h"

#include <algorithm>
#include <array>
#include <utility>

#include "online/OnlineAccountTasks.h"
#include "online/OnlineHubOverlay.h"
#include "ui/MenuWidgets.h"

// Sections: Records, Works, Lists, Refresh, Completions.

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Records

// The most fields any record kind reads ("user=" reads up to [11]).
constexpr size_t kMaxFieldsRead = 12;

// The first parts of a record, as views: `count` is the number of parts, but at most
// kMaxFieldsRead, so that a line of a million separators costs no more than its bytes.
struct RecordFields {
  // Parts at or beyond count stay empty views. Each formatter reads only fields below its kind's
  // minimum, or checks count first.
  std::array<std::string_view, kMaxFieldsRead> parts{};
  size_t count = 0;
  std::string_view operator[](size_t index) const { return parts[index]; }
};

RecordFields ReadRecord(std::string_view record) {
  RecordFields fields;
  size_t start = 0;
  // Parts are read until the cap; anything past the twelfth part is dropped rather than joined
  // onto the last part. For example, "a|b" gives "a" and "b", and "" gives one empty part.
  while (fields.count < kMaxFieldsRead) {
    const size_t bar = record.find('|', start);
    if (bar == std::string_view::npos) {
      fields.parts[fields.count++] = record.substr(start);
      break;
    }
    fields.parts[fields.count++] = record.substr(start, bar - start);
    start = bar + 1;
  }
  return fields;
}

// The record of a line that begins with `key`, when it has at least `minimum` fields.
std::optional<RecordFields> RecordOf(std::string_view line, std::string_view key, size_t minimum) {
  // The key is stripped before splitting, so field 0 is the first value after "user=" and the
  // other keys.
  if (!line.starts_with(key)) return std::nullopt;
  RecordFields fields = ReadRecord(line.substr(key.size()));
  // "friend=bo" has one field, below the minimum of 2, so callers skip it.
  if (fields.count < minimum) return std::nullopt;
  return fields;
}

std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  // The pieces are joined first and then cut once, so the length limit applies to the whole
  // display line.
  return OnlineText(text);
}

std::string Stored(std::string_view text) { return OnlineText(text); }

std::string UserLine(const RecordFields& f) {
  std::string line = std::string(f[0]) + "  Skill " + SkillText(ParseMenuIntOr(f[1], 0)) + "  Elo ";
  line += f[2];
  // Given "ana|1234|1500|online||DE||50.1|10.2||7|0", this gives "ana  Skill " plus
  // SkillText(1234), then "  Elo 1500  Lv 7  DE". An empty country field adds nothing.
  if (f.count >= 11) {
    line += "  Lv ";
    line += f[10];
  }
  if (f.count >= 6 && !f[5].empty()) {
    line += "  ";
    line += f[5];
  }
  return Stored(line);
}

std::string FriendLine(const RecordFields& f) { return Joined({f[0], "  ", f[1]}); }

std::string RankingLine(const RecordFields& f) {
  const std::string skill = SkillText(ParseMenuIntOr(f[2], 0));
  return Joined({"#", f[0], " ", f[1], "  Skill ", skill, "  Elo ", f[3], "  W", f[4], " L", f[5]});
}

std::string SongScoreLine(const RecordFields& f) { return Joined({"#", f[0], "  ", f[1], "  ", f[2], "  ", f[3], "%"}); }

// "id|First Play|play|20|scores|1|text" becomes "First Play  +20xp  text".
std::string AchievementLine(const RecordFields& f) { return Joined({f[1], "  +", f[3], "xp  ", f[6]}); }

std::string ChatLine(const RecordFields& f) { return Joined({f[1], ": ", f[2]}); }

// A list kind pairs a key prefix with the fewest fields its formatter needs and the formatter
// itself.
struct ListKind {
  std::string_view key;
  size_t minimum;
  std::string (*line)(const RecordFields&);
};
constexpr ListKind kUsers{"user=", 3, UserLine};
constexpr ListKind kFriends{"friend=", 2, FriendLine};
constexpr ListKind kRankings{"entry=", 6, RankingLine};
constexpr ListKind kAchievements{"achievement=", 7, AchievementLine};
constexpr ListKind kChat{"chat=", 4, ChatLine};

void KeepLast(std::vector<std::string>& lines, size_t count) {
  // Lines are erased from the front, so the newest stay. With 85 lines and a count of 80, the
  // first 5 go.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Works

OnlineResult RequestHubPlayers(const std::string& host, uint16_t port) {
  return OnlineService().FetchOnlinePlayers(host, port);
}

OnlineResult RequestHubRankings(const std::string& host, uint16_t port) { return OnlineService().FetchRankings(host, port); }

OnlineResult RequestHubFriends(const std::string& host, uint16_t port, const std::string& token) {
  return OnlineService().FetchFriends(host, port, token);
}

OnlineResult RequestHubAchievements(const std::string& host, uint16_t port, const std::string& token) {
  return OnlineService().FetchAchievements(host, port, token);
}

OnlineResult RequestHubChat(const std::string& host, uint16_t port, const std::string& token, int64_t since) {
  return OnlineService().FetchChat(host, port, token, since);
}

OnlineResult RequestChatSend(const std::string& host, uint16_t port, const std::string& token,
                             const std::string& text) {
  return OnlineService().SendChat(host, port, token, text);
}

OnlineResult RequestSongLeaderboard(const std::string& host, uint16_t port, const std::string& chartId) {
  return OnlineService().FetchLeaderboard(host, port, chartId);
}

// ---------------------------------------------------------------------------------------------
// Lists

std::vector<std::string> SplitPipe(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Unlike ReadRecord, this has no part cap. "a||b" gives "a", "", "b".
  while (true) {
    const size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

std::vector<std::string> OnlineDropdownLines(const OnlineResult& result, std::string_view key,
                                             std::string_view emptyText) {
  if (!result.ok) return {Stored(result.message)};
  // Any key other than "friend=" and "entry=" is read with the "user=" kind.
  const ListKind& kind = key == kFriends.key ? kFriends : key == kRankings.key ? kRankings : kUsers;
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    // The cap is checked before parsing, so no further lines are read once six display lines
    // exist.
    if (lines.size() >= kOnlineDropdownLineLimit) break;
    if (const auto record = RecordOf(line, kind.key, kind.minimum)) lines.push_back(kind.line(*record));
  }
  if (lines.empty()) lines.emplace_back(emptyText);
  return lines;
}

std::vector<OnlinePlayerSummary> ReadOnlinePlayers(const OnlineResult& result) {
  std::vector<OnlinePlayerSummary> players;
  if (!result.ok) return players;
  for (const std::string& line : result.lines) {
    if (players.size() >= kOnlinePlayersMax) break;
    const auto record = RecordOf(line, kUsers.key, kUsers.minimum);
    if (!record) continue;
    const RecordFields& f = *record;
    OnlinePlayerSummary player;
    player.name = Stored(f[0]);
    player.rating = ParseMenuIntOr(f[1], 0);
    // An unparsable Elo becomes 1000, the same as the struct's default.
    player.elo = ParseMenuIntOr(f[2], 1000);
    if (f.count >= 4) player.info = Stored(f[3]);
    if (f.count >= 6) player.countryCode = Stored(f[5]);
    if (f.count >= 7) player.detail = Stored(f[6]);
    if (f.count >= 9) {
      const std::optional<float> latitude = ParseMenuFloat(f[7]);
      const std::optional<float> longitude = ParseMenuFloat(f[8]);
      // Both coordinates must parse and lie in range. Latitude 50.1 and longitude 10.2 are stored
      // as {10.2, 50.1}, with x as longitude.
      if (latitude && longitude && *latitude >= -90.0f && *latitude <= 90.0f && *longitude >= -180.0f &&
          *longitude <= 180.0f) {
        player.location = Vector2{*longitude, *latitude};
      }
    }
    if (f.count >= 11) player.level = std::max(1, ParseMenuIntOr(f[10], 1));
    if (f.count >= 12) player.extraCount = std::max(0, ParseMenuIntOr(f[11], 0));
    players.push_back(std::move(player));
  }
  return players;
}

std::vector<std::string> SongLeaderboardLines(const OnlineResult& result) {
  if (!result.ok) return {Stored(result.message)};
  std::vector<std::string> lines;
  for (const std::string& line : result.lines) {
    if (lines.size() >= kSongLeaderboardLineLimit) break;
    // This uses a minimum of 5, not the rankings' 6, because the song form is shorter.
    // "1|ana|98765|97.12|Singleplayer" becomes "#1  ana  98765  97.12%".
    if (const auto record = RecordOf(line, kRankings.key, 5)) lines.push_back(SongScoreLine(*record));
  }
  if (lines.empty()) lines.emplace_back("No online scores yet.");
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Refresh

void RefreshOnlineHub(const OnlineHubContext& context, bool includeChat) {
  OnlineHubState& hub = context.hub;
  const std::string& host = context.host;
  const uint16_t port = context.port;
  const OnlineHubRequests requests = context.requests;
  // Each work lambda captures only copies, because it runs on a task thread. Each completion
  // captures the hub by reference and runs on the main thread.
  LaunchOnlineTask(
      context.tasks, std::string(kHubUsersKey), [host, port, requests] { return requests.players(host, port); },
      [&hub](OnlineResult result) { ApplyHubPlayers(hub, result); }, true);
  LaunchOnlineTask(
      context.tasks, std::string(kHubRankingsKey), [host, port, requests] { return requests.rankings(host, port); },
      [&hub](OnlineResult result) { ApplyHubRankings(hub, result); }, true);
  // Logged out, no token-based task is launched, chat included, and the placeholder texts replace
  // those three lists at once.
  if (!context.account.loggedIn) {
    hub.friends = {"Login to view friends."};
    hub.achievements = {"Login to view achievements."};
    hub.chat = {"Login to join chat."};
    return;
  }
  const std::string& token = context.account.token;
  // The token is copied into each work lambda at launch, so a later change to the account does not
  // alter a pending request.
  LaunchOnlineTask(
      context.tasks, std::string(kHubFriendsKey),
      [host, port, requests, token] { return requests.friends(host, port, token); },
      [&hub](OnlineResult result) { ApplyHubFriends(hub, result); }, true);
  LaunchOnlineTask(
      context.tasks, std::string(kHubAchievementsKey),
      [host, port, requests, token] { return requests.achievements(host, port, token); },
      [&hub, &account = context.account](OnlineResult result) { ApplyHubAchievements(hub, account, result); }, true);
  if (!includeChat) return;
  // "since" is taken from lastChatId now, at launch, not when the request runs.
  LaunchOnlineTask(
      context.tasks, std::string(kHubChatKey),
      [host, port, requests, token, since = hub.lastChatId] { return requests.chat(host, port, token, since); },
      [&hub](OnlineResult result) { ApplyHubChat(hub, result); }, true);
}

// ---------------------------------------------------------------------------------------------
// Completions

void ApplyHubPlayers(OnlineHubState& hub, const OnlineResult& result) {
  hub.players = ReadOnlinePlayers(result);
  // The dots are rebuilt right after the players are replaced, because they are derived from that
  // list.
  PlaceWorldMapDots(hub);
  hub.users = OnlineDropdownLines(result, kUsers.key, "No players online.");
  hub.statusText = Stored(result.message);
}

void ApplyHubRankings(OnlineHubState& hub, const OnlineResult& result) {
  hub.rankings = OnlineDropdownLines(result, kRankings.key, "No ranked players yet.");
  // The rankings tab and the leaderboard show the same lines after each rankings answer.
  hub.leaderboard = hub.rankings;
  hub.statusText = Stored(result.message);
}

void ApplyHubFriends(OnlineHubState& hub, const OnlineResult& result) {
  hub.friends = OnlineDropdownLines(result, kFriends.key, "No friends yet.");
  hub.statusText = Stored(result.message);
}

void ApplyHubAchievements(OnlineHubState& hub, OnlineAccount& account, const OnlineResult& result) {
  std::vector<std::string> lines;
  if (result.ok) {
    ApplyOnlineProgress(account, result);
    for (const std::string& line : result.lines) {
      if (lines.size() >= kOnlineAchievementLineLimit) break;
      const auto record = RecordOf(line, kAchievements.key, kAchievements.minimum);
      // Only records whose sixth field is exactly "1" are shown; any other value counts as locked.
      if (record && (*record)[5] == "1") lines.push_back(AchievementLine(*record));
    }
    if (lines.empty()) lines.emplace_back("No achievements unlocked yet.");
  } else {
    lines.push_back(Stored(result.message));
  }
  hub.achievements = std::move(lines);
  hub.statusText = Stored(result.message);
}

void ApplyHubChat(OnlineHubState& hub, const OnlineResult& result) {
  // The existing history is the starting point, so a placeholder like "Login to join chat." stays
  // until the 80-line limit pushes it out.
  std::vector<std::string> lines = hub.chat;
  if (result.ok) {
    // Every message counts towards lastChatId, but only the newest 80 can stay, so only those
    // become lines: a reply of a million messages costs the frame two passes over its lines.
    size_t messages = 0;
    for (const std::string& line : result.lines) {
      const auto record = RecordOf(line, kChat.key, kChat.minimum);
      if (!record) continue;
      // The stored id is lifted to at least 0 before the max, and an unparsable id counts as 0.
      // From 17, ids 18, 20 and 19 leave 20.
      hub.lastChatId = std::max(std::max<int64_t>(hub.lastChatId, 0), ParseMenuInt64Or((*record)[0], 0));
      ++messages;
    }
    // With 100 valid messages and 80 kept, the first 20 are skipped and never formatted.
    size_t skip = messages > kOnlineChatLinesKept ? messages - kOnlineChatLinesKept : 0;
    for (const std::string& line : result.lines) {
      const auto record = RecordOf(line, kChat.key, kChat.minimum);
      if (!record) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      lines.push_back(ChatLine(*record));
    }
    // The new lines and the old ones are trimmed together, so the older history goes first.
    KeepLast(lines, kOnlineChatLinesKept);
    // This placeholder appears only when there was no history and no valid message arrived.
    if (lines.empty()) lines.emplace_back("No chat messages yet.");
  } else {
    // The history stays (it is never fetched again); a failure that repeats every refresh shows once.
    std::string message = Stored(result.message);
    // If the same failure comes back on each refresh, it is added only when it is not already the
    // last line.
    if (lines.empty() || lines.back() != message) lines.push_back(std::move(message));
    KeepLast(lines, kOnlineChatLinesKept);
  }
  hub.chat = std::move(lines);
  // statusText takes the answer's message whether it succeeded or failed.
  hub.statusText = Stored(result.message);
}

}  // namespace clankrow
