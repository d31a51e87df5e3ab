// The online hub's lists without a network: the record grammar through OnlineDropdownLines and
// every completion, the chat history, the cut of long texts, and the refreshes, the dropdown and
// the song leaderboard on the real task runner with stand-in works.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "online/AccountDropdown.h"
#include "online/OnlineHub.h"
#include "online/OnlineHubOverlay.h"
#include "support/OnlineTaskPolling.h"
#include "support/StubHubWorks.h"

namespace clankrow {
namespace {

// Builds a successful answer: ok is set, the message defaults to "Loaded." and the record lines
// are moved in unchanged, so each test states only the records it cares about.
OnlineResult Reply(std::vector<std::string> lines, std::string message = "Loaded.") {
  OnlineResult result;
  result.ok = true;
  result.message = std::move(message);
  result.lines = std::move(lines);
  return result;
}

// Builds an answer carrying only a message; ok and lines keep OnlineResult's defaults, which every
// test below treats as a failed request.
OnlineResult Failure(std::string message) {
  OnlineResult result;
  result.message = std::move(message);
  return result;
}

// Every '|' ends a field, so an empty string still yields one empty field, doubled or trailing
// pipes yield empty fields, and spaces around a field are kept rather than trimmed.
TEST(OnlineHubLists, SplitPipe) {
  EXPECT_EQ(SplitPipe(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitPipe("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitPipe("a||b|"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(SplitPipe(" a | b "), (std::vector<std::string>{" a ", " b "}));
}

// Each row feeds one answer through OnlineDropdownLines with the record key it reads. Skill is
// printed as hundredths, so 1234 shows as 12.34 and 5 as 0.05, while text or a negative value
// shows 0.00. A user record needs at least three fields, a friend two and a ranking entry six;
// shorter records are dropped and the empty text appears instead. The level shows only once there
// are eleven fields, and a non-empty sixth field is appended as the country.
TEST(OnlineHubLists, DropdownLinesOfEveryKind) {
  struct Row {
    const char* name;
    OnlineResult result;
    const char* key;
    std::vector<std::string> expected;
  };
  // Ten valid friend records, to show that the dropdown keeps only the first six lines.
  std::vector<std::string> tenFriends;
  for (int i = 0; i < 10; ++i) tenFriends.push_back(fmt::format("friend=f{}|online", i));
  const std::vector<Row> rows = {
      {"user of three fields", Reply({"user=ana|1234|1500"}), "user=", {"ana  Skill 12.34  Elo 1500"}},
      {"user of eleven fields, empty country",
       Reply({"user=ana|1234|1500|i||||1|2||7"}), "user=", {"ana  Skill 12.34  Elo 1500  Lv 7"}},
      {"user with a country", Reply({"user=ana|1234|1500|i||DE||1|2||7"}), "user=",
       {"ana  Skill 12.34  Elo 1500  Lv 7  DE"}},
      {"user with country, fewer than eleven fields", Reply({"user=ana|5|6|i||de"}), "user=",
       {"ana  Skill 0.05  Elo 6  de"}},
      {"user skill that is text", Reply({"user=ana|abc|1500"}), "user=", {"ana  Skill 0.00  Elo 1500"}},
      {"user negative skill", Reply({"user=ana|-50|1500"}), "user=", {"ana  Skill 0.00  Elo 1500"}},
      {"user of two fields is skipped", Reply({"user=ana|1"}), "user=", {"No players online."}},
      {"friend", Reply({"friend=bo|online"}), "friend=", {"bo  online"}},
      {"friend of one field is skipped", Reply({"friend=bo", "other=x"}), "friend=", {"No friends yet."}},
      {"ten friends give six", Reply(tenFriends), "friend=",
       {"f0  online", "f1  online", "f2  online", "f3  online", "f4  online", "f5  online"}},
      {"ranking", Reply({"entry=1|ana|1234|1500|3|2"}), "entry=", {"#1 ana  Skill 12.34  Elo 1500  W3 L2"}},
      {"ranking of five fields is skipped", Reply({"entry=1|ana|1234|1500|3"}), "entry=",
       {"No ranked players yet."}},
      {"other keys are not read", Reply({"message=x", "userx=a|1|2", "user=a|1|2"}), "user=",
       {"a  Skill 0.01  Elo 2"}},
      {"failure: its message alone", Failure("Online request failed (HTTP 500)."), "friend=",
       {"Online request failed (HTTP 500)."}},
  };
  // SCOPED_TRACE names the failing row, since every row runs through the same assertions.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The empty text is chosen by key so that rows whose records are all skipped expect the text
    // matching their list.
    const std::string empty = std::string(row.key) == "user="     ? "No players online."
                              : std::string(row.key) == "friend=" ? "No friends yet."
                                                                  : "No ranked players yet.";
    EXPECT_EQ(OnlineDropdownLines(row.result, row.key, empty), row.expected);
  }
}

// Field order as the records below use it: name, rating, Elo, info, a placeholder, country,
// detail, latitude, longitude, a placeholder, level, extra count. Coordinates must parse
// completely and lie within ±90 and ±180 with both bounds allowed, or the player gets no location.
// Of the seven records only "gi", with two fields, is dropped, which leaves six.
TEST(OnlineHubLists, PlayersOfUserRecords) {
  OnlineHubState hub;
  ApplyHubPlayers(hub, Reply({"user=ana|1234|1500",                          // three fields
                              "user=bo|x|y|info|-|de|detail|50.5|10.25|-|0|-4",  // everything
                              "user=cy|1|2|i|-|FR|d|91|10|-|3",                // latitude 91
                              "user=di|1|2|i|-|FR|d|50 |10",                   // trailing blank
                              "user=ed|1|2|i|-|FR|d|50|-181",                  // longitude -181
                              "user=fa|1|2|i|-|FR|d|-90|180",                  // bounds included
                              "user=gi|1"},                                    // too few fields
                             "Online players loaded."));
  ASSERT_EQ(hub.players.size(), 6u);
  const OnlinePlayerSummary& ana = hub.players[0];
  // With only three fields the level still comes out as 1, and no location is set.
  EXPECT_EQ(ana.rating, 1234);
  EXPECT_EQ(ana.elo, 1500);
  EXPECT_EQ(ana.level, 1);
  EXPECT_FALSE(ana.location.has_value());
  const OnlinePlayerSummary& bo = hub.players[1];
  // Text that does not parse leaves the rating at 0 and falls back to an Elo of 1000.
  EXPECT_EQ(bo.rating, 0);
  EXPECT_EQ(bo.elo, 1000);
  EXPECT_EQ(bo.info, "info");
  EXPECT_EQ(bo.countryCode, "de");
  EXPECT_EQ(bo.detail, "detail");
  ASSERT_TRUE(bo.location.has_value());
  // The map point takes x from the longitude and y from the latitude.
  EXPECT_FLOAT_EQ(bo.location->x, 10.25f);
  EXPECT_FLOAT_EQ(bo.location->y, 50.5f);
  EXPECT_EQ(bo.level, 1);       // 0 raised to 1
  EXPECT_EQ(bo.extraCount, 0);  // -4 raised to 0
  EXPECT_FALSE(hub.players[2].location.has_value());
  EXPECT_EQ(hub.players[2].level, 3);
  EXPECT_FALSE(hub.players[3].location.has_value());
  EXPECT_FALSE(hub.players[4].location.has_value());
  EXPECT_TRUE(hub.players[5].location.has_value());
  // Each kept player also gets a display line in users.
  EXPECT_EQ(hub.users.size(), 6u);
  EXPECT_EQ(hub.statusText, "Online players loaded.");

  // A failure empties the player list and leaves its message as the only users line and as the
  // status.
  ApplyHubPlayers(hub, Failure("Busy"));
  EXPECT_TRUE(hub.players.empty());
  EXPECT_EQ(hub.users, (std::vector<std::string>{"Busy"}));
  EXPECT_EQ(hub.statusText, "Busy");
}

// A player is placed by coordinates when it has them, otherwise by country code; "XX" places
// nowhere. Players on the same point share one dot, so five players give four mapped players but
// only three dots.
TEST(OnlineHubLists, EachPlayersAnswerPlacesTheMapDotsOnce) {
  OnlineHubState hub;
  ApplyHubPlayers(hub, Reply({"user=geo|1|2|i|-||d|-33.9|151.2",  // located
                              "user=bo|1|2|i|-|de",               // by country
                              "user=cy|1|2|i|-|XX",               // nowhere: waiting
                              "user=twin|1|2|i|-||d|40.7|-74",    // two of one name on one spot
                              "user=twin|1|2|i|-||d|40.7|-74"}));
  ASSERT_EQ(hub.players.size(), 5u);
  EXPECT_EQ(hub.mappedPlayers, 4u);
  ASSERT_EQ(hub.mapDots.size(), 3u);
  // Each expected dot names the index of the player whose map point it should carry and how many
  // players it counts.
  const struct {
    size_t player;
    int32_t players;
  } expected[] = {{0, 1}, {1, 1}, {3, 2}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(hub.players[expected[i].player].name);
    // Dereferenced without a check because each player chosen in the table has a map point.
    const Vector2 point = *PlayerMapPoint(hub.players[expected[i].player]);
    EXPECT_NEAR(hub.mapDots[i].point.x, point.x, 1e-4f);
    EXPECT_NEAR(hub.mapDots[i].point.y, point.y, 1e-4f);
    EXPECT_EQ(hub.mapDots[i].players, expected[i].players);
  }

  // A failed answer clears the dots and the mapped count as well as the list.
  ApplyHubPlayers(hub, Failure("Busy"));
  EXPECT_TRUE(hub.mapDots.empty());
  EXPECT_EQ(hub.mappedPlayers, 0u);
}

// 10051 records go in, and the list keeps kOnlinePlayersMax players.
TEST(OnlineHubLists, TextsFromAnswersAreCutAndThePlayerListIsBounded) {
  OnlineHubState hub;
  // 'a' then 300 two-byte characters: 601 bytes; the cut at 512 would fall inside a character.
  std::string accented = "a";
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
  std::vector<std::string> lines;
  lines.push_back("user=" + accented + "|1|2");
  for (int i = 0; i < 10050; ++i) lines.push_back(fmt::format("user=p{}|1|2", i));
  ApplyHubPlayers(hub, Reply(lines));
  ASSERT_EQ(hub.players.size(), kOnlinePlayersMax);
  // The cut backs off to 511 bytes so that no two-byte character is split at the 512-byte limit.
  EXPECT_EQ(hub.players[0].name.size(), 511u);  // "a" and 255 whole characters
  EXPECT_EQ(hub.players[0].name, accented.substr(0, 511));
  // Every display line stays within the byte limit, whatever the length of the record's name.
  for (const std::string& line : hub.users) EXPECT_LE(line.size(), kOnlineTextMaxBytes);

  // The chat text is plain ASCII, so the whole "ana: ..." line is cut to exactly the limit with
  // nothing held back.
  ApplyHubChat(hub, Reply({"chat=1|ana|" + std::string(20000, 'x') + "|0"}));
  EXPECT_EQ(hub.chat.back().size(), kOnlineTextMaxBytes);
  // A long failure message is cut both where it stands in for the friends list and in the status
  // text.
  ApplyHubFriends(hub, Failure(std::string(5000, 'm')));
  EXPECT_EQ(hub.friends.front().size(), kOnlineTextMaxBytes);
  EXPECT_EQ(hub.statusText.size(), kOnlineTextMaxBytes);
}

// A rankings failure replaces both the rankings list and the hub's leaderboard copy with its
// message; an empty success shows the empty text.
TEST(OnlineHubLists, RankingsAchievementsAndFriends) {
  OnlineHubState hub;
  ApplyHubRankings(hub, Failure("Rankings failed."));
  EXPECT_EQ(hub.rankings, (std::vector<std::string>{"Rankings failed."}));
  EXPECT_EQ(hub.leaderboard, (std::vector<std::string>{"Rankings failed."}));
  ApplyHubRankings(hub, Reply({}));
  EXPECT_EQ(hub.rankings, (std::vector<std::string>{"No ranked players yet."}));

  OnlineAccount account;
  account.loggedIn = true;
  // The sixth field decides whether an achievement is unlocked: "0" and "yes" do not count, and a
  // record of six fields is skipped. Twenty unlocked records therefore remain, and the list keeps
  // twelve of them.
  std::vector<std::string> records = {"achievement=a|Locked|p|10|s|0|t", "achievement=a|Word|p|10|s|yes|t",
                                      "achievement=a|Short|p|10|s|1"};
  for (int i = 0; i < 20; ++i) records.push_back(fmt::format("achievement=a|T{}|p|{}|s|1|Text", i, i));
  OnlineResult answer = Reply(records, "Achievements loaded.");
  answer.xp = 77;
  ApplyHubAchievements(hub, account, answer);
  ASSERT_EQ(hub.achievements.size(), 12u);
  // A line is built from the second field, the fourth field as XP and the seventh field as its
  // text.
  EXPECT_EQ(hub.achievements[0], "T0  +0xp  Text");
  // A successful answer copies its XP onto the account.
  EXPECT_EQ(account.xp, 77);
  // When every record is locked, the list shows the empty text instead.
  ApplyHubAchievements(hub, account, Reply({"achievement=a|Locked|p|10|s|0|t"}));
  EXPECT_EQ(hub.achievements, (std::vector<std::string>{"No achievements unlocked yet."}));
  const int32_t xp = account.xp;
  OnlineResult refused = Failure("Login required.");
  refused.xp = xp + 5;
  ApplyHubAchievements(hub, account, refused);
  EXPECT_EQ(hub.achievements, (std::vector<std::string>{"Login required."}));
  EXPECT_EQ(account.xp, xp);  // a failure's progress is not taken
}

// A fresh hub's chat history already holds the login line, and new messages are appended to it as
// "name: text".
TEST(OnlineHubLists, ChatSequence) {
  OnlineHubState hub;
  ApplyHubChat(hub, Reply({"chat=1|ana|hi|0", "chat=2|bo|hey|0"}, "Chat loaded."));
  EXPECT_EQ(hub.chat, (std::vector<std::string>{"Login to join chat.", "ana: hi", "bo: hey"}));
  EXPECT_EQ(hub.lastChatId, 2);
  EXPECT_EQ(hub.statusText, "Chat loaded.");

  // An id that is not a number still lets the message show but does not move lastChatId. A record
  // of two fields is dropped, so its 9 never raises the id.
  ApplyHubChat(hub, Reply({"chat=x|cy|no id|0", "chat=9|short"}));
  EXPECT_EQ(hub.chat.back(), "cy: no id");
  EXPECT_EQ(hub.lastChatId, 2);

  // Two failures in a row: the history stays and the message appears once.
  ApplyHubChat(hub, Failure("Chat failed."));
  // The repeated failure is not appended again because it equals the last history line.
  ApplyHubChat(hub, Failure("Chat failed."));
  EXPECT_EQ(hub.chat, (std::vector<std::string>{"Login to join chat.", "ana: hi", "bo: hey", "cy: no id",
                                                "Chat failed."}));
  EXPECT_EQ(hub.statusText, "Chat failed.");

  std::vector<std::string> many;
  for (int i = 0; i < 81; ++i) many.push_back(fmt::format("chat={}|p|m{}|0", 10 + i, i));
  // The history before this holds five lines, so 86 lines result. The oldest six are dropped,
  // which leaves m0 out and m1 at the front, and lastChatId ends at 10 + 80 = 90.
  ApplyHubChat(hub, Reply(many));  // 5 + 81 = 86 lines: the last 80 stay
  ASSERT_EQ(hub.chat.size(), kOnlineChatLinesKept);
  EXPECT_EQ(hub.chat.front(), "p: m1");
  EXPECT_EQ(hub.chat.back(), "p: m80");
  EXPECT_EQ(hub.lastChatId, 90);

  // Ids beyond 32 bits count up like the client's "since"; a smaller id does not lower it.
  ApplyHubChat(hub, Reply({"chat=4294967297|ana|big|0", "chat=3|ana|old|0"}));
  EXPECT_EQ(hub.lastChatId, 4294967297LL);
  // Setting the id below zero shows that id 0 still raises it, so the id only rises and is
  // compared as a plain number.
  hub.lastChatId = -5;
  ApplyHubChat(hub, Reply({"chat=0|ana|zero|0"}));
  EXPECT_EQ(hub.lastChatId, 0);

  // Starting from a cleared history, an empty answer shows the no-messages text.
  OnlineHubState empty;
  empty.chat.clear();
  ApplyHubChat(empty, Reply({}));
  EXPECT_EQ(empty.chat, (std::vector<std::string>{"No chat messages yet."}));
}

// ---------------------------------------------------------------------------------------------
// On the task runner

struct HubRig {
  // The tests close this stub to keep launched tasks pending and open it to let them finish.
  test::StubHubWorks stub;
  OnlineHubState hub;
  OnlineAccount account;
  std::vector<OnlineTask> tasks;
  // Song Select's own lines start on the text shown before any chart is picked.
  std::vector<std::string> songLeaderboard = {"Pick a chart for online scores."};
  std::string leaderboardSongId;

  // Reopens the stub before the task list is cleared, since several tests end with the stub closed
  // and tasks still pending.
  ~HubRig() {
    stub.Open();
    tasks.clear();
  }
  // Rebuilt on every call from the rig's members, so each refresh works on the same hub, account
  // and task list.
  OnlineHubContext Context() { return {hub, account, tasks, "stub", 1, test::StubHubWorks::Requests()}; }
  SongLeaderboardRefs Board() { return {songLeaderboard, leaderboardSongId}; }
  // Task keys in launch order, which is how the tests check what is pending and that nothing is
  // launched twice.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const OnlineTask& task : tasks) keys.push_back(task.key);
    return keys;
  }
};

// Logged out, only users and rankings are requested whether or not chat is wanted. The three
// login-only lists, chat included, are replaced by their login texts, and the earlier chat is
// discarded.
TEST(OnlineHubRefresh, LoggedOutLaunchesTwoAndShowsTheLoginTexts) {
  for (const bool withChat : {false, true}) {
    SCOPED_TRACE(withChat ? "with chat" : "without chat");
    HubRig rig;
    rig.stub.Close();
    rig.hub.chat = {"ana: old"};
    RefreshOnlineHub(rig.Context(), withChat);
    EXPECT_EQ(rig.Keys(), (std::vector<std::string>{"hub-users", "hub-rankings"}));
    EXPECT_EQ(rig.hub.friends, (std::vector<std::string>{"Login to view friends."}));
    EXPECT_EQ(rig.hub.achievements, (std::vector<std::string>{"Login to view achievements."}));
    EXPECT_EQ(rig.hub.chat, (std::vector<std::string>{"Login to join chat."}));
  }
}

TEST(OnlineHubRefresh, LoggedInLaunchesEveryListOncePerPendingKey) {
  HubRig rig;
  rig.account.loggedIn = true;
  rig.account.token = "tok";
  rig.hub.lastChatId = 4294967296LL;
  rig.stub.Close();
  RefreshOnlineHub(rig.Context(), false);
  EXPECT_EQ(rig.Keys(), (std::vector<std::string>{"hub-users", "hub-rankings", "hub-friends", "hub-achievements"}));
  // A key that is still pending is not launched again, so only the chat task is added and the
  // third refresh adds nothing.
  RefreshOnlineHub(rig.Context(), true);  // only the chat is new
  EXPECT_EQ(rig.tasks.size(), 5u);
  RefreshOnlineHub(rig.Context(), true);
  EXPECT_EQ(rig.tasks.size(), 5u);
  rig.stub.Open();
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  EXPECT_EQ(rig.stub.Calls("users"), 1);
  EXPECT_EQ(rig.stub.Calls("chat"), 1);
  // The chat request carries lastChatId in full decimal, beyond 32 bits, and the friends request
  // carries the account token.
  EXPECT_EQ(rig.stub.LastArgument("chat"), "4294967296");
  EXPECT_EQ(rig.stub.LastArgument("friends"), "tok");
  EXPECT_EQ(rig.hub.friends, (std::vector<std::string>{"No friends yet."}));
}

// Each selection launches its own keyed task and shows the loading text in both Song Select's
// lines and the hub's copy.
TEST(SongLeaderboard, FollowsTheSelection) {
  HubRig rig;
  rig.stub.Close();
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "A");
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"Loading online scores..."}));
  EXPECT_EQ(rig.hub.leaderboard, rig.songLeaderboard);
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "A");  // same selection: nothing
  EXPECT_EQ(rig.tasks.size(), 1u);
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "B");
  // B launches while A is still pending, and when both finish only the answer for the current
  // selection is shown.
  EXPECT_EQ(rig.Keys(), (std::vector<std::string>{"song-leaderboard-A", "song-leaderboard-B"}));
  rig.stub.Open();
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  // A's answer was dropped, B's shown.
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"#1  B  900000  99.50%"}));
  EXPECT_EQ(rig.hub.leaderboard, rig.songLeaderboard);

  // An empty selection restores the pick text and clears the stored song id.
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "");
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"Pick a chart for online scores."}));
  EXPECT_EQ(rig.hub.leaderboard, rig.songLeaderboard);
  EXPECT_EQ(rig.leaderboardSongId, "");
  EXPECT_TRUE(rig.tasks.empty());
}

// The third call launches nothing because A's key is still pending. A is selected again, so A's
// answer is the one shown, and the stub sees only two requests.
TEST(SongLeaderboard, BackToAChartWhoseRequestIsPending) {
  HubRig rig;
  rig.stub.Close();
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "A");
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "B");
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "A");  // refused: A is still pending
  EXPECT_EQ(rig.Keys(), (std::vector<std::string>{"song-leaderboard-A", "song-leaderboard-B"}));
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"Loading online scores..."}));
  rig.stub.Open();
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"#1  A  900000  99.50%"}));
  EXPECT_EQ(rig.stub.Calls("leaderboard"), 2);
}

TEST(SongLeaderboard, AnswersFailuresAndTheRankingsRefresh) {
  HubRig rig;
  std::vector<std::string> twelve;
  // Each entry holds rank, name, score, percentage and mode; for i = 1 that is
  // "entry=1|p1|999|91.5|mode".
  for (int i = 1; i <= 12; ++i) twelve.push_back(fmt::format("entry={}|p{}|{}|9{}.5|mode", i, i, 1000 - i, i % 10));
  // A four-field entry placed second is skipped, and only eight lines are kept.
  twelve.insert(twelve.begin() + 1, "entry=x|four|fields|only");
  rig.stub.Answer("leaderboard", Reply(twelve));
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "A");
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  ASSERT_EQ(rig.songLeaderboard.size(), 8u);
  EXPECT_EQ(rig.songLeaderboard[0], "#1  p1  999  91.5%");
  EXPECT_EQ(rig.songLeaderboard[1], "#2  p2  998  92.5%");

  // A rankings refresh replaces the hub's copy, never Song Select's lines.
  ApplyHubRankings(rig.hub, Reply({"entry=1|ana|1234|1500|3|2"}));
  EXPECT_EQ(rig.hub.leaderboard, (std::vector<std::string>{"#1 ana  Skill 12.34  Elo 1500  W3 L2"}));
  EXPECT_EQ(rig.songLeaderboard.size(), 8u);

  rig.stub.Answer("leaderboard", Failure("Leaderboard failed."));
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "B");
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"Leaderboard failed."}));
  // While B stays selected its failure stands: no retry is launched, and the stub's count stays at
  // A plus B.
  for (int frame = 0; frame < 5; ++frame) RefreshSongLeaderboard(rig.Context(), rig.Board(), "B");
  EXPECT_TRUE(rig.tasks.empty());  // a failure is not retried while B stays selected
  EXPECT_EQ(rig.stub.Calls("leaderboard"), 2);

  rig.stub.Answer("leaderboard", Reply({}));
  RefreshSongLeaderboard(rig.Context(), rig.Board(), "C");
  ASSERT_TRUE(test::PollUntilEmpty(rig.tasks));
  EXPECT_EQ(rig.songLeaderboard, (std::vector<std::string>{"No online scores yet."}));
}

// Each dropdown completion sets its title and lines using the same record rules as
// OnlineDropdownLines. It also resets the scroll from 4 to 0, copies the answer's message into the
// status, and leaves the dropdown closed.
TEST(AccountDropdown, Completions) {
  struct Row {
    const char* name;
    void (*apply)(AccountDropdownState&, std::string&, const OnlineResult&);
    OnlineResult result;
    std::string title;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"players", ApplyDropdownPlayers, Reply({"user=ana|1234|1500"}, "Online players loaded."), "Online Players",
       {"ana  Skill 12.34  Elo 1500"}},
      {"no players", ApplyDropdownPlayers, Reply({}, "Online players loaded."), "Online Players",
       {"No players online."}},
      {"friends", ApplyDropdownFriends, Reply({"friend=bo|online"}, "Friends loaded."), "Friends", {"bo  online"}},
      {"no friends", ApplyDropdownFriends, Reply({"friend=bo"}, "Friends loaded."), "Friends", {"No friends yet."}},
      {"rankings", ApplyDropdownRankings, Reply({"entry=1|ana|1234|1500|3|2"}, "Rankings loaded."), "Rankings",
       {"#1 ana  Skill 12.34  Elo 1500  W3 L2"}},
      {"failed rankings", ApplyDropdownRankings, Failure("Rankings failed."), "Rankings", {"Rankings failed."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AccountDropdownState dropdown;
    dropdown.scroll = 4;
    std::string status;
    row.apply(dropdown, status, row.result);
    EXPECT_EQ(dropdown.title, row.title);
    EXPECT_EQ(dropdown.lines, row.lines);
    EXPECT_EQ(dropdown.scroll, 0);
    EXPECT_EQ(status, row.result.message);
    EXPECT_FALSE(dropdown.open);  // a result after closing waits for the next opening
  }
}

}  // namespace
}  // namespace clankrow
