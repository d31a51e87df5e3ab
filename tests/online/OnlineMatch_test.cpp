// The online match record without a network: copying answers in, the host rule, the chart title
// of a lock, the payload rule, how an answer is read on the task's thread, the reset, and the lobby
// chart taken from an answer into a real song library in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "charts/ChartSnapshot.h"
#include "online/OnlineMatch.h"
#include "records/AppSettings.h"
#include "records/SongDatabase.h"
#include "support/AvatarRecords.h"
#include "support/TempDataDir.h"
#include "ui/SongBrowser.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::TempDataDir;

struct Applied {
  test::AvatarRecords avatars;
  OnlineMatchState& match = avatars.match;
  AppSettings settings;

  void Apply(const OnlineMatchSnapshot& snapshot, EventCursor cursor = EventCursor::Advance) {
    ApplyMatchSnapshot(match, settings, snapshot, cursor, avatars.Context());
  }
};

OnlineMatchSnapshot Lobby(int32_t slot) {
  OnlineMatchSnapshot snapshot;
  snapshot.matchId = "m1";
  snapshot.slot = slot;
  snapshot.matchStatus = "lobby";
  snapshot.host = "Ana";
  snapshot.playerOne = "Ana";
  snapshot.playerTwo = "Bo";
  snapshot.chartTitle = "A - Song [Hard] 9";
  snapshot.playerOneReady = true;
  snapshot.playerTwoReady = false;
  snapshot.lastEvent = 7;
  snapshot.inputDelayMs = 40;
  return snapshot;
}

TEST(OnlineMatch, ApplyMatchSnapshot) {
  Applied a;
  a.Apply(Lobby(2));
  EXPECT_EQ(a.match.matchId, "m1");
  EXPECT_EQ(a.match.slot, 2);
  EXPECT_TRUE(a.match.inLobby);
  EXPECT_FALSE(a.match.started);
  EXPECT_EQ(a.match.host, "Ana");
  EXPECT_EQ(a.match.playerTwo, "Bo");
  EXPECT_EQ(a.match.chartTitle, "A - Song [Hard] 9");
  EXPECT_FALSE(a.match.ownReady);  // slot 2: own is player two's flag
  EXPECT_TRUE(a.match.otherReady);
  EXPECT_EQ(a.match.lastEventId, 7);
  EXPECT_EQ(a.settings.onlineInputDelayMs, 40);

  struct Row {
    const char* name;
    void (*change)(OnlineMatchSnapshot&);
    EventCursor cursor;
    // expected after the second answer
    const char* matchId;
    int32_t slot;
    int64_t lastEventId;
    int32_t inputDelay;
    bool inLobby, started, ownReady;
  };
  const Row rows[] = {
      {"slot 0 keeps the slot", [](OnlineMatchSnapshot& s) { s.slot = 0; }, EventCursor::Advance, "m1", 2, 7, 40,
       true, false, false},
      {"slot 3 keeps the slot", [](OnlineMatchSnapshot& s) { s.slot = 3; }, EventCursor::Advance, "m1", 2, 7, 40,
       true, false, false},
      {"empty id keeps the id", [](OnlineMatchSnapshot& s) { s.matchId.clear(); }, EventCursor::Advance, "m1", 2, 7,
       40, true, false, false},
      {"lower lastEvent keeps the cursor", [](OnlineMatchSnapshot& s) { s.lastEvent = 3; }, EventCursor::Advance, "m1",
       2, 7, 40, true, false, false},
      {"64-bit lastEvent", [](OnlineMatchSnapshot& s) { s.lastEvent = (int64_t{1} << 33) + 1; }, EventCursor::Advance,
       "m1", 2, (int64_t{1} << 33) + 1, 40, true, false, false},
      {"a kept cursor does not move", [](OnlineMatchSnapshot& s) { s.lastEvent = 90; }, EventCursor::Keep, "m1", 2, 7,
       40, true, false, false},
      {"input delay 400 is 250", [](OnlineMatchSnapshot& s) { s.inputDelayMs = 400; }, EventCursor::Advance, "m1", 2,
       7, 250, true, false, false},
      {"input delay 0 leaves the setting", [](OnlineMatchSnapshot& s) { s.inputDelayMs = 0; }, EventCursor::Advance,
       "m1", 2, 7, 40, true, false, false},
      {"negative input delay leaves the setting", [](OnlineMatchSnapshot& s) { s.inputDelayMs = -9; },
       EventCursor::Advance, "m1", 2, 7, 40, true, false, false},
      {"started", [](OnlineMatchSnapshot& s) { s.matchStatus = "started"; }, EventCursor::Advance, "m1", 2, 7, 40,
       true, true, false},
      {"closed", [](OnlineMatchSnapshot& s) { s.matchStatus = "closed"; }, EventCursor::Advance, "m1", 2, 7, 40, false,
       false, false},
      {"Started is not started", [](OnlineMatchSnapshot& s) { s.matchStatus = "Started"; }, EventCursor::Advance, "m1",
       2, 7, 40, false, false, false},
      {"new slot 1 reads the flags the other way", [](OnlineMatchSnapshot& s) { s.slot = 1; }, EventCursor::Advance,
       "m1", 1, 7, 40, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Applied b;
    b.Apply(Lobby(2));
    OnlineMatchSnapshot second = Lobby(2);
    row.change(second);
    b.Apply(second, row.cursor);
    EXPECT_EQ(b.match.matchId, row.matchId);
    EXPECT_EQ(b.match.slot, row.slot);
    EXPECT_EQ(b.match.lastEventId, row.lastEventId);
    EXPECT_EQ(b.settings.onlineInputDelayMs, row.inputDelay);
    EXPECT_EQ(b.match.inLobby, row.inLobby);
    EXPECT_EQ(b.match.started, row.started);
    EXPECT_EQ(b.match.ownReady, row.ownReady);
  }
}

TEST(OnlineMatch, HostRuleAndOwnNumber) {
  struct Row {
    const char* name;
    std::string matchId, host, account;
    int32_t slot;
    bool isHost;
    int32_t own;
  };
  const Row rows[] = {
      {"no match", "", "", "Ana", 1, false, 1},
      {"no host name: slot 1 hosts", "m", "", "Ana", 1, true, 1},
      {"no host name: slot 2 does not", "m", "", "Ana", 2, false, 2},
      {"host named: the same name", "m", "Ana", "Ana", 2, true, 2},
      {"host named: byte for byte", "m", "Ana", "ana", 1, false, 1},
      {"host named: another name", "m", "Bo", "Ana", 1, false, 1},
      {"slot 0 plays as 1", "m", "Bo", "Ana", 0, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OnlineMatchState match;
    match.matchId = row.matchId;
    match.host = row.host;
    match.slot = row.slot;
    OnlineAccount account;
    account.username = row.account;
    EXPECT_EQ(IsOnlineLobbyHost(match, account), row.isHost);
    EXPECT_EQ(OwnPlayerNumber(match), row.own);
  }
}

TEST(OnlineMatch, ChartTitleOfALock) {
  struct Row {
    const char* artist;
    const char* title;
    const char* difficulty;
    int32_t meter;
    const char* expected;
  };
  const Row rows[] = {
      {"Artist", "Song", "Hard", 9, "Artist - Song [Hard] 9"},
      {"", "Song", "Hard", 9, "Song [Hard] 9"},
      {"Artist", "Song", "", 9, "Artist - Song 9"},
      {"Artist", "Song", "Easy", 0, "Artist - Song [Easy]"},
      {"", "Song", "", -1, "Song"},
  };
  for (const Row& row : rows) {
    SongRecord record;
    record.artist = row.artist;
    record.title = row.title;
    record.difficulty = row.difficulty;
    record.meter = row.meter;
    EXPECT_EQ(OnlineChartTitle(record), row.expected);
  }
}

TEST(OnlineMatch, PayloadRule) {
  struct Row {
    const char* name;
    std::string payload;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"package text as it is", "CLANKROW_PACKAGE\t1\nx", "CLANKROW_PACKAGE\t1\nx"},
      {"nine bytes starting CLANKROW_", "CLANKROW_", "CLANKROW_"},
      {"CLANKROW without the underscore", "CLANKROWPACKAGE", std::nullopt},  // taken as hex: not hex
      {"eight bytes are always hex", "434c414e", "CLAN"},
      {"upper-case hex", "4A4b", "JK"},
      {"odd length", "434", std::nullopt},
      {"not hexadecimal", "43zz", std::nullopt},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LobbyPackageText(row.payload), row.text);
  }
  // A payload longer than any package the library takes is refused before it is decoded.
  const std::string tooLong(kMaxReceivedPackageBytes + 2, '0');
  EXPECT_EQ(LobbyPackageText(tooLong), std::nullopt);
  EXPECT_TRUE(LobbyPackageText(std::string_view(tooLong).substr(0, 64)).has_value());

  EXPECT_EQ(PayloadDigest(""), "");
  EXPECT_EQ(PayloadDigest("abc"), PayloadDigest(std::string("abc")));
  EXPECT_NE(PayloadDigest("abc"), PayloadDigest("abd"));
  EXPECT_NE(PayloadDigest("abc"), PayloadDigest("abcd"));
}

OnlineResult MatchAnswer(std::vector<std::string> lines, bool ok = true) {
  OnlineResult result;
  result.ok = ok;
  result.message = "Match state.";
  result.lines = std::move(lines);
  return result;
}

TEST(OnlineMatch, AnswersReadOnTheTasksThread) {
  const std::string payload = "CLANKROW_PACKAGE\t1";
  const std::string seen = PayloadDigest(payload);
  const std::vector<std::string> lobby = {"ok=1", "matchStatus=lobby", "chartPayload=" + payload,
                                          "chartPayload=second", "event=3|1||ready|0|0|0|0"};
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    PayloadUse use;
    std::string seenDigest;
    bool payloadKept;
    bool digest;
  };
  std::vector<std::string> started = lobby;
  started[1] = "matchStatus=started";
  const Row rows[] = {
      {"a new payload is kept", lobby, PayloadUse::WhenNew, "", true, true},
      {"the seen payload is dropped", lobby, PayloadUse::WhenNew, seen, false, true},
      {"the seen payload is kept for a start", started, PayloadUse::WhenNew, seen, true, true},
      {"digest only", lobby, PayloadUse::DigestOnly, "", false, true},
      {"play poll: nothing", lobby, PayloadUse::Drop, "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MatchReply reply = ReadMatchReply(MatchAnswer(row.lines), row.use, row.seenDigest);
    EXPECT_TRUE(reply.result.ok);
    EXPECT_EQ(reply.result.message, "Match state.");
    EXPECT_EQ(reply.snapshot.chartPayload, row.payloadKept ? payload : "");
    EXPECT_EQ(reply.payloadDigest, row.digest ? seen : "");
    // The first payload line left the lines; a second one is only a line.
    EXPECT_EQ(std::count(reply.result.lines.begin(), reply.result.lines.end(), "chartPayload=" + payload), 0);
    ASSERT_EQ(reply.snapshot.events.size(), 1u);
    EXPECT_EQ(reply.snapshot.events[0].id, 3);
  }
  const MatchReply failed = ReadMatchReply(MatchAnswer({"matchId=m9", "chartPayload=x"}, false), PayloadUse::WhenNew, "");
  EXPECT_FALSE(failed.result.ok);
  EXPECT_EQ(failed.snapshot.matchId, "");
  EXPECT_EQ(failed.snapshot.chartPayload, "");
}

TEST(OnlineMatch, ResetForgetsTheMatch) {
  OnlineMatchState match;
  match.generation = 4;
  match.matchId = "m";
  match.slot = 2;
  match.lastEventId = 9;
  match.inLobby = match.started = match.ownReady = match.otherReady = true;
  match.ownSkipRequested = match.otherSkipPending = true;
  match.pendingSkipTime = 3.0;
  match.skipEventsCovered = 8;
  match.skipEventsApplied = {9, 12};
  match.playPollTimer = match.lobbyPollTimer = 0.3f;
  match.payloadSeen = "1:x";
  match.transferFailed = true;
  match.host = match.playerOne = match.playerTwo = match.avatarUrlOne = match.avatarUrlTwo = "x";
  match.chartTitle = "t";
  ResetOnlineMatchState(match);
  OnlineMatchState fresh;
  fresh.generation = 5;
  EXPECT_EQ(match.generation, 5);
  EXPECT_TRUE(match.matchId.empty() && match.host.empty() && match.playerOne.empty() && match.playerTwo.empty());
  EXPECT_TRUE(match.avatarUrlOne.empty() && match.avatarUrlTwo.empty() && match.chartTitle.empty());
  EXPECT_TRUE(match.payloadSeen.empty());
  EXPECT_EQ(match.slot, 0);
  EXPECT_EQ(match.lastEventId, 0);
  EXPECT_EQ(match.skipEventsCovered, 0);
  EXPECT_TRUE(match.skipEventsApplied.empty());
  EXPECT_FALSE(match.inLobby || match.started || match.ownReady || match.otherReady || match.ownSkipRequested ||
               match.otherSkipPending || match.transferFailed);
  EXPECT_EQ(match.pendingSkipTime, 0.0);
  EXPECT_EQ(match.playPollTimer, 0.0f);
  EXPECT_EQ(match.lobbyPollTimer, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The lobby chart on a real library

class LobbyChartLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    dir_.CopyFixture("records-library/Alpha/alpha.sm", "songs/Alpha/alpha.sm");
    sender_.Load(dir_ / "sender");
    sender_.ImportPath(dir_ / "songs");
    ASSERT_FALSE(sender_.songs.empty());
    record_ = sender_.songs.front();
    std::optional<std::string> text = LobbyChartPackage(sender_, record_, nullptr);
    ASSERT_TRUE(text.has_value());
    package_ = *text;
    receiver_.Load(dir_ / "receiver");
  }

  OnlineMatchSnapshot Snapshot(std::string payload, std::string chartId = "") const {
    OnlineMatchSnapshot snapshot;
    snapshot.chartId = chartId.empty() ? record_.id : chartId;
    snapshot.chartPayload = std::move(payload);
    return snapshot;
  }

  TempDataDir dir_;
  SongDatabase sender_;
  SongDatabase receiver_;
  SongRecord record_;
  std::string package_;
  SongViewCache view_;
  std::string status_ = "before";
};

TEST_F(LobbyChartLibrary, TextAndHexPayloadsImportTheChart) {
  for (const bool hex : {false, true}) {
    SCOPED_TRACE(hex ? "hex" : "text");
    SongDatabase receiver;
    receiver.Load(dir_ / (hex ? "hex" : "text"));
    view_.libraryDirty = view_.viewDirty = false;
    const LobbyChart chart =
        ResolveLobbyChart(Snapshot(hex ? EncodeHex(package_) : package_), receiver, view_, status_);
    ASSERT_TRUE(chart.record.has_value()) << status_;
    EXPECT_FALSE(chart.failed);
    EXPECT_EQ(chart.record->id, record_.id);
    EXPECT_EQ(chart.record->title, record_.title);
    EXPECT_TRUE(receiver.LoadChart(*chart.record).has_value());
    EXPECT_TRUE(view_.libraryDirty && view_.viewDirty);
  }
}

TEST_F(LobbyChartLibrary, ALibraryIdIsUsedDirectly) {
  // The sender's own library holds the chart: whatever the payload says, nothing is imported.
  const LobbyChart chart = ResolveLobbyChart(Snapshot("zz not a package"), sender_, view_, status_);
  ASSERT_TRUE(chart.record.has_value());
  EXPECT_EQ(chart.record->source, record_.source);
  EXPECT_EQ(status_, "before");
  EXPECT_FALSE(fs::exists(dir_ / "sender" / "network_maps"));
}

TEST_F(LobbyChartLibrary, FailuresAndWaiting) {
  struct Row {
    const char* name;
    std::string payload;
    bool failed;
    std::string status;
  };
  const Row rows[] = {
      {"no payload yet", "", false, "Waiting for the selected online map transfer."},
      {"odd hex", "abc", true, "Online map transfer was not readable."},
      {"hex of no package", EncodeHex("hello there"), true, "Chart package header missing."},
      {"package without charts", "CLANKROW_PACKAGE\t1\n", true, "Chart package had no charts."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string status;
    const LobbyChart chart = ResolveLobbyChart(Snapshot(row.payload), receiver_, view_, status);
    EXPECT_FALSE(chart.record.has_value());
    EXPECT_EQ(chart.failed, row.failed);
    EXPECT_EQ(status, row.status);
  }
  EXPECT_TRUE(receiver_.songs.empty());
}

TEST_F(LobbyChartLibrary, AssetNamesThatClimbOutWriteNothingOutsideTheCache) {
  const std::string evil = package_ + "ASSET\tmusic\t/x/evil.ogg\t../../../evil.ogg\t" + EncodeHex("EVIL") +
                           "\nASSET\tbanner\t/x/b.png\t/tmp/absolute.png\t" + EncodeHex("ABS") + "\n";
  const std::vector<std::string> before = test::FolderNames(dir_.path());
  const LobbyChart chart = ResolveLobbyChart(Snapshot(EncodeHex(evil)), receiver_, view_, status_);
  ASSERT_TRUE(chart.record.has_value()) << status_;
  EXPECT_EQ(test::FolderNames(dir_.path()), before);  // nothing beside the data folders
  EXPECT_EQ(test::FolderNames(dir_ / "receiver"), (std::vector<std::string>{"maps.tsv", "network_maps", "scores.tsv"}));
  EXPECT_FALSE(fs::exists("/tmp/absolute.png"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil.ogg"));
  const std::string cache = (dir_ / "receiver" / "network_maps").string() + "/";
  int32_t stored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    const std::string content = entry.is_regular_file() ? test::ReadFileText(entry.path()) : "";
    if (content != "EVIL" && content != "ABS") continue;
    EXPECT_EQ(entry.path().string().rfind(cache, 0), 0u) << entry.path();
    ++stored;
  }
  EXPECT_EQ(stored, 2);  // both kept, inside the cache, under names of its own
}

}  // namespace
}  // namespace clankrow
