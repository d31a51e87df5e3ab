// The online match record without a network: copying answers in, the host rule, the chart title
// of a lock, the payload rule, how an answer is read on the task's thread, the reset, and the lobby
// chart taken from an answer into a real song library in a temporary folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

// Bundles the avatar records, whose `match` member is the state under test, with the settings that
// an answer can change, so that each case applies answers through the same context
// `ApplyMatchSnapshot` needs.
struct Applied {
  test::AvatarRecords avatars;
  // A reference into `avatars`, so it must stay declared after `avatars`. Members are built in
  // declaration order, and it would otherwise bind to an object not yet constructed.
  OnlineMatchState& match = avatars.match;
  AppSettings settings;

  // Advance is the default cursor; only the row that checks a kept cursor passes Keep.
  void Apply(const OnlineMatchSnapshot& snapshot, EventCursor cursor = EventCursor::Advance) {
    ApplyMatchSnapshot(match, settings, snapshot, cursor, avatars.Context());
  }
};

// Builds the baseline lobby answer that every case starts from. Player one is ready and player two
// is not, so which flag becomes `ownReady` shows which slot the state reads as its own. lastEvent
// 7 and delay 40 are the values the rows compare against.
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
  // For slot 2 the other player is player one, whose flag is true in the baseline.
  EXPECT_TRUE(a.match.otherReady);
  EXPECT_EQ(a.match.lastEventId, 7);
  // The answer's positive input delay is copied into the settings, not into the match state.
  EXPECT_EQ(a.settings.onlineInputDelayMs, 40);

  // Each row changes one field of a second answer that is applied over the baseline, then lists
  // the whole expected state. This way a field the row did not touch is also checked.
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
  // Only slots 1 and 2 replace the slot, and an empty id leaves the old one. Under Advance the
  // cursor only moves forward: 3 after 7 stays 7, while 2^33+1 is taken whole, so the cursor is
  // 64-bit. The delay is capped (400 gives 250), and zero or negative leaves 40. "started" keeps
  // inLobby and sets started; any other status, including "Started" with a capital letter, clears
  // both. Slot 1 reads player one's flag, true in the baseline.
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
  // A fresh Applied per row keeps one row's second answer from leaking into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Applied b;
    b.Apply(Lobby(2));
    // The second answer starts as the same baseline, so the row's change is the only difference
    // from the first answer.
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

// The host check and the player number depend only on the match id, the host name, the slot and
// the account's username.
TEST(OnlineMatch, HostRuleAndOwnNumber) {
  struct Row {
    const char* name;
    std::string matchId, host, account;
    int32_t slot;
    bool isHost;
    int32_t own;
  };
  // With no match id nobody hosts. With a match but no host name, slot 1 is taken as host. A named
  // host is matched to the username byte for byte, so "ana" is not "Ana". OwnPlayerNumber returns
  // the slot, except that slot 0 plays as 1.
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

// The lock title is "artist - title [difficulty] meter". The artist with its dash and the
// bracketed difficulty drop out when empty, and the meter drops out when it is zero or negative.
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

// A payload starting with "CLANKROW_" is taken as package text unchanged, even when that prefix is
// all of it. Anything else is decoded as hexadecimal of either case, and an odd length or a
// non-hex digit gives no text. An empty payload gives empty text.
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

  // An empty payload has an empty digest. The digest depends on the bytes only, not on whether
  // they arrive as a literal or a std::string, and it changes with one changed byte or one extra
  // byte.
  EXPECT_EQ(PayloadDigest(""), "");
  EXPECT_EQ(PayloadDigest("abc"), PayloadDigest(std::string("abc")));
  EXPECT_NE(PayloadDigest("abc"), PayloadDigest("abd"));
  EXPECT_NE(PayloadDigest("abc"), PayloadDigest("abcd"));
}

// Builds a service answer with a fixed message, so the tests can check that the reader passes the
// message and the ok flag through untouched.
OnlineResult MatchAnswer(std::vector<std::string> lines, bool ok = true) {
  OnlineResult result;
  result.ok = ok;
  result.message = "Match state.";
  result.lines = std::move(lines);
  return result;
}

TEST(OnlineMatch, AnswersReadOnTheTasksThread) {
  const std::string payload = "CLANKROW_PACKAGE\t1";
  // The digest a guest would have stored after taking this payload in once. Rows that pass it as
  // seenDigest stand for an answer repeating an already imported chart.
  const std::string seen = PayloadDigest(payload);
  // Holds two chartPayload lines and one event line. Only the first payload line is taken out of
  // the lines; the second stays as an ordinary line.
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
  // The same answer with the status line, index 1, switched to started, to show that the payload
  // rule does not depend on the status.
  std::vector<std::string> started = lobby;
  started[1] = "matchStatus=started";
  // WhenNew keeps the payload only when its digest differs from seenDigest, but reports the digest
  // either way. DigestOnly reports the digest and drops the payload, and Drop does neither. Every
  // row still parses the event line.
  const Row rows[] = {
      {"a new payload is kept", lobby, PayloadUse::WhenNew, "", true, true},
      {"the seen payload is dropped", lobby, PayloadUse::WhenNew, seen, false, true},
      {"a new payload is kept for a start", started, PayloadUse::WhenNew, "", true, true},
      // The chart was taken in when the payload was new; the start does not carry it again.
      {"the seen payload is dropped for a start", started, PayloadUse::WhenNew, seen, false, true},
      {"digest only", lobby, PayloadUse::DigestOnly, "", false, true},
      {"play poll: nothing", lobby, PayloadUse::Drop, "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reading takes an empty digest as "nothing seen yet", so the rows with "" keep a new
    // payload.
    const MatchReply reply = ReadMatchReply(MatchAnswer(row.lines), row.use, row.seenDigest);
    EXPECT_TRUE(reply.result.ok);
    EXPECT_EQ(reply.result.message, "Match state.");
    EXPECT_EQ(reply.snapshot.chartPayload, row.payloadKept ? payload : "");
    EXPECT_EQ(reply.payloadDigest, row.digest ? seen : "");
    // The first payload line left the lines; a second one is only a line.
    EXPECT_EQ(std::count(reply.result.lines.begin(), reply.result.lines.end(), "chartPayload=" + payload), 0);
    // Events are parsed whatever the payload use is, so a play poll that drops the chart still
    // gets the event with id 3.
    ASSERT_EQ(reply.snapshot.events.size(), 1u);
    EXPECT_EQ(reply.snapshot.events[0].id, 3);
  }
  // For an answer that is not ok, no field is read into the snapshot: even the match id line stays
  // out.
  const MatchReply failed = ReadMatchReply(MatchAnswer({"matchId=m9", "chartPayload=x"}, false), PayloadUse::WhenNew, "");
  EXPECT_FALSE(failed.result.ok);
  EXPECT_EQ(failed.snapshot.matchId, "");
  EXPECT_EQ(failed.snapshot.chartPayload, "");
}

TEST(OnlineMatch, ResetForgetsTheMatch) {
  OnlineMatchState match;
  // The reset raises the generation by one instead of clearing it. Here 4 becomes 5, as the check
  // below shows.
  match.generation = 4;
  match.matchId = "m";
  match.slot = 2;
  match.lastEventId = 9;
  // Every flag, text, counter and timer is set to a non-default value first, so each check below
  // proves the reset itself cleared it.
  match.inLobby = match.started = match.ownReady = match.otherReady = true;
  match.ownSkipRequested = match.otherSkipPending = true;
  match.pendingSkipTime = 3.0;
  match.skipEventsCovered = 8;
  match.skipEventsApplied = {9, 12};
  match.playPollTimer = match.lobbyPollTimer = 0.3f;
  match.payloadSeen = "1:x";
  match.transferRunning = match.transferFailed = true;
  match.transferFailure = match.transferRecordId = "x";
  match.host = match.playerOne = match.playerTwo = match.avatarUrlOne = match.avatarUrlTwo = "x";
  match.chartTitle = "t";
  ResetOnlineMatchState(match);
  OnlineMatchState fresh;
  fresh.generation = 5;
  EXPECT_EQ(match.generation, 5);
  EXPECT_TRUE(match.matchId.empty() && match.host.empty() && match.playerOne.empty() && match.playerTwo.empty());
  EXPECT_TRUE(match.avatarUrlOne.empty() && match.avatarUrlTwo.empty() && match.chartTitle.empty());
  EXPECT_TRUE(match.payloadSeen.empty() && match.transferFailure.empty() && match.transferRecordId.empty());
  EXPECT_EQ(match.slot, 0);
  EXPECT_EQ(match.lastEventId, 0);
  EXPECT_EQ(match.skipEventsCovered, 0);
  EXPECT_TRUE(match.skipEventsApplied.empty());
  EXPECT_FALSE(match.inLobby || match.started || match.ownReady || match.otherReady || match.ownSkipRequested ||
               match.otherSkipPending || match.transferFailed || match.transferRunning);
  EXPECT_EQ(match.pendingSkipTime, 0.0);
  EXPECT_EQ(match.playPollTimer, 0.0f);
  EXPECT_EQ(match.lobbyPollTimer, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The lobby chart on a real library

// A package text of `count` charts of one song, each with its own meter.
std::string PackageOfCharts(int count, const std::string& title = "Many") {
  // Each chart gets meter i+1, so the charts of one title stay distinct. Each holds a single note
  // at 2.0 seconds, which is enough to serialize.
  std::vector<ImportedChart> charts;
  for (int i = 0; i < count; ++i) {
    ImportedChart chart;
    chart.title = title;
    chart.difficulty = "Edit";
    chart.meter = i + 1;
    Note note;
    note.id = 1;
    note.time = 2.0;
    chart.notes.push_back(note);
    charts.push_back(std::move(chart));
  }
  return SerializeChartPackage(charts);
}

// The sender library imports the fixture song and packs its first record as a host would lock it.
// The receiver is a separate empty library in the same temporary folder, standing for the guest.
class LobbyChartLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    // The fixture is copied under songs/ so the import below finds it inside the temporary folder.
    dir_.CopyFixture("records-library/Alpha/alpha.sm", "songs/Alpha/alpha.sm");
    sender_.Load(dir_ / "sender");
    sender_.ImportPath(dir_ / "songs");
    ASSERT_FALSE(sender_.songs.empty());
    record_ = sender_.songs.front();
    // Passing nullptr as the error target only asks for the text. The setup asserts that the
    // fixture packs at the default bound.
    std::optional<std::string> text = LobbyChartPackage(sender_, record_, nullptr);
    ASSERT_TRUE(text.has_value());
    package_ = *text;
    receiver_.Load(dir_ / "receiver");
  }

  // What the guest's store task and then its completion do with a payload.
  struct Received {
    // `outcome` is what the store step produced. `record` is the chart the completion resolved,
    // and `imported` carries the message a player would see.
    LobbyStoreOutcome outcome;
    std::optional<SongRecord> record;
    ImportResult imported;
  };
  // Runs both guest steps on one payload. The store step gets only plain inputs taken from the
  // receiver (root, cache bound, payload bound). The apply step then updates the library and the
  // view flags and lists paths to delete, which are removed only after it returns.
  Received Receive(SongDatabase& receiver, std::string payload, uint64_t maxPayloadBytes = kMaxLobbyPayloadBytes) {
    LobbyStoreInput input;
    input.dataRoot = receiver.root;
    input.cacheMaxBytes = receiver.receivedCacheMaxBytes;
    input.maxPayloadBytes = maxPayloadBytes;
    Received received;
    received.outcome = StoreLobbyPayload(std::move(payload), input);
    std::vector<fs::path> removable;
    // The locked chart id is the sender's record id. The tests expect the received record to carry
    // that same id.
    received.record = ApplyLobbyStore(received.outcome, record_.id, receiver, view_, received.imported, removable);
    // Removal follows the apply step, so the library no longer lists what the files being deleted
    // held.
    RemoveReceivedEntries(receiver.root, removable);
    return received;
  }

  TempDataDir dir_;
  SongDatabase sender_;
  SongDatabase receiver_;
  SongRecord record_;
  std::string package_;
  // Shared view flags. Tests clear them before a receive to see whether that receive marked the
  // library and the view for refresh.
  SongViewCache view_;
  std::string status_ = "before";
};

TEST_F(LobbyChartLibrary, TextAndHexPayloadsImportTheChart) {
  // Runs once with the text payload and once with its hexadecimal form. Both must import the same
  // chart.
  for (const bool hex : {false, true}) {
    SCOPED_TRACE(hex ? "hex" : "text");
    SongDatabase receiver;
    // Each form goes into its own library, so the second import is not met by charts the first one
    // stored.
    receiver.Load(dir_ / (hex ? "hex" : "text"));
    view_.libraryDirty = view_.viewDirty = false;
    const Received received = Receive(receiver, hex ? EncodeHex(package_) : package_);
    ASSERT_TRUE(received.record.has_value()) << received.imported.message;
    EXPECT_TRUE(received.outcome.failure.empty());
    EXPECT_EQ(received.record->id, record_.id);
    EXPECT_EQ(received.record->title, record_.title);
    EXPECT_EQ(received.imported.message, "Imported transferred package: 2 chart(s).");  // alpha.sm holds two
    EXPECT_TRUE(receiver.LoadChart(*received.record).has_value());
    // A successful import marks both the library and the view as needing a refresh.
    EXPECT_TRUE(view_.libraryDirty && view_.viewDirty);
  }
}

// Resolving looks in the library first and only then at the transfer state, reporting through
// `status` why no chart is ready yet.
TEST_F(LobbyChartLibrary, ResolveFindsTheLibraryChartOrSaysWhy) {
  OnlineMatchSnapshot answer;
  answer.chartId = record_.id;
  // Resolving never reads the payload, so this text is never decoded and cannot cause a failure.
  answer.chartPayload = "zz not a package";  // never read here
  OnlineMatchSnapshot unknown;
  unknown.chartId = "not-in-any-library";
  OnlineMatchState storing;
  storing.transferRunning = true;
  OnlineMatchState failed;
  failed.transferFailed = true;
  failed.transferFailure = "Chart package header missing.";
  OnlineMatchState stored;
  stored.transferRecordId = record_.id;
  struct Row {
    const char* name;
    const OnlineMatchSnapshot* snapshot;
    const OnlineMatchState* match;
    bool found;
    bool failed;
    std::string status;
  };
  const OnlineMatchState none;
  // A chart id found in the library wins even while a transfer runs. Otherwise a running transfer,
  // a failure (with its text and the failed flag) or a stored record id decide the outcome. A
  // found chart leaves the status as it was ("before").
  const Row rows[] = {
      {"the answer's chart is in the library", &answer, &storing, true, false, "before"},
      {"the transfer's store runs", &unknown, &storing, false, false, "Receiving the online map transfer..."},
      {"the transfer failed", &unknown, &failed, false, true, "Chart package header missing."},
      {"the transfer stored another chart id", &unknown, &stored, true, false, "before"},
      {"no transfer yet", &unknown, &none, false, false, "Waiting for the selected online map transfer."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string status = "before";
    const LobbyChart chart = ResolveLobbyChart(*row.snapshot, *row.match, sender_, status);
    EXPECT_EQ(chart.record.has_value(), row.found);
    if (chart.record) EXPECT_EQ(chart.record->source, record_.source);
    EXPECT_EQ(chart.failed, row.failed);
    EXPECT_EQ(status, row.status);
  }
  // Resolving only reads: no received-chart cache folder appears in the sender's data.
  EXPECT_FALSE(fs::exists(dir_ / "sender" / "network_maps"));
}

TEST_F(LobbyChartLibrary, PayloadsThatAreNotTakenInStoreNothing) {
  std::string manyFiles = package_;
  // Appends 20,000 one-byte asset lines to a valid package, so only the file count can refuse it.
  for (int i = 0; i < 20000; ++i) manyFiles += fmt::format("ASSET\tbanner\t/x/{0}.png\t{0}.png\t00\n", i);
  struct Row {
    const char* name;
    std::string payload;
    std::string failure;
  };
  // Each row fails at a different stage: hex decoding, the package header, an empty package, the
  // chart and file counts, and finally the raw size before any decoding.
  const Row rows[] = {
      {"odd hex", "abc", "Online map transfer was not readable."},
      {"hex of no package", EncodeHex("hello there"), "Chart package header missing."},
      {"package without charts", "CLANKROW_PACKAGE\t1\n", "Chart package had no charts."},
      // A song needs a few charts and a few files; thousands froze the game while they were written.
      {"3,000 charts", EncodeHex(PackageOfCharts(3000)),
       "Transferred package refused: 3000 charts, more than the 64 a song may carry."},
      {"20,000 one-byte files", EncodeHex(manyFiles),
       "Transferred package refused: 20000 files, more than the 192 a song may carry."},
      {"larger than any package", std::string(kMaxReceivedPackageBytes + 2, '0'),
       "Online map transfer refused: 160.1 MiB, more than the 160 MiB a transfer may hold."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flags are cleared per row, so each refusal can be checked to leave the library unmarked.
    view_.libraryDirty = view_.viewDirty = false;
    const Received received = Receive(receiver_, row.payload);
    EXPECT_FALSE(received.record.has_value());
    EXPECT_EQ(received.outcome.failure, row.failure);
    // The store failure is passed on unchanged as the import message a player sees.
    EXPECT_EQ(received.imported.message, row.failure);
    EXPECT_FALSE(view_.libraryDirty);
  }
  // After all the refusals, the receiver has no records and its cache holds no folder.
  EXPECT_TRUE(receiver_.songs.empty());
  EXPECT_TRUE(test::FolderNames(dir_ / "receiver" / "network_maps").empty());
}

// Every package a match brings stays, with its records: only the cache bound removes received
// charts. A host that sends the same charts again (other bytes) rewrites that package alone.
TEST_F(LobbyChartLibrary, ANewPayloadKeepsThePackageBefore) {
  // The first package is sent as hex, and the folder it was stored in is kept to check that it
  // survives the second.
  const Received first = Receive(receiver_, EncodeHex(package_));
  ASSERT_TRUE(first.record.has_value()) << first.imported.message;
  const fs::path firstFolder = first.outcome.stored.folder;
  ASSERT_TRUE(fs::is_directory(firstFolder));
  const Received second = Receive(receiver_, EncodeHex(PackageOfCharts(2, "Second")));
  ASSERT_TRUE(second.record.has_value()) << second.imported.message;
  // Two small packages stay under the cache bound, so nothing is evicted.
  EXPECT_TRUE(second.outcome.evicted.empty());
  std::vector<std::string> folders = {firstFolder.filename().string(),
                                      second.outcome.stored.folder.filename().string()};
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(test::FolderNames(dir_ / "receiver" / "network_maps"), folders);
  std::vector<std::string> titles;
  for (const SongRecord& song : receiver_.songs) titles.push_back(song.title);
  // Each package brings two charts: alpha.sm holds two, and PackageOfCharts(2) makes two.
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "Alpha", "Second", "Second"}));
  // A library loaded fresh from the same folder lists the same records, so the received records
  // were written to disk. The loop then checks that each record's source file exists.
  SongDatabase reloaded;
  reloaded.Load(dir_ / "receiver");
  EXPECT_EQ(reloaded.songs, receiver_.songs);
  for (const SongRecord& song : reloaded.songs) EXPECT_TRUE(fs::is_regular_file(song.source)) << song.title;

  // The same charts again (other bytes, same folder) replace nothing but their own files.
  const Received again = Receive(receiver_, PackageOfCharts(2, "Second"));
  // Sent as text this time, so the bytes differ from the earlier hex payload.
  ASSERT_TRUE(again.record.has_value());
  // Storing the same charts again lands in the same folder as before.
  EXPECT_EQ(again.outcome.stored.folder, second.outcome.stored.folder);
  EXPECT_TRUE(fs::is_directory(firstFolder));
  // The count stays at four, so the new package replaced its own records instead of adding two
  // more.
  EXPECT_EQ(receiver_.songs.size(), 4u);
}

// The host refuses to lock a package whose payload the guest would refuse, by the same bound; at
// the bound both take it. The payload as a backend echoes it is the text in hexadecimal.
TEST_F(LobbyChartLibrary, HostAndGuestRefuseAPayloadAtTheSameBound) {
  // The payload size the host computes for a package of this length. The assert shows it equals
  // the hex length, twice the text size.
  const uint64_t payload = LobbyPayloadBytes(package_.size());
  ASSERT_EQ(EncodeHex(package_).size(), payload);
  struct Row {
    const char* name;
    uint64_t bound;
    bool taken;
  };
  // With a bound two bytes under the payload, the payload is over by one encoded byte. With the
  // game's own bound, this small fixture package fits.
  const Row rows[] = {
      {"the payload at the bound", payload, true},
      {"the payload one hexadecimal byte over", payload - 2, false},
      {"the game's own bound", kMaxLobbyPayloadBytes, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SongDatabase guest;
    // Each bound gets its own guest folder, named after the bound, so no row finds charts stored
    // by another.
    guest.Load(dir_ / fmt::format("guest-{}", row.bound));
    std::string error;
    // The host packs with the same bound that the guest's store step gets on the next line. The
    // rows expect both to take the payload or both to refuse it.
    const std::optional<std::string> locked = LobbyChartPackage(sender_, record_, &error, row.bound);
    const Received received = Receive(guest, EncodeHex(package_), row.bound);
    EXPECT_EQ(locked.has_value(), row.taken);
    EXPECT_EQ(received.record.has_value(), row.taken);
    if (row.taken) {
      if (locked) {
        EXPECT_EQ(*locked, package_);
      }
      EXPECT_TRUE(received.outcome.failure.empty());
    } else {
      // The host's text and the guest's text are built from the same payload size and bound.
      EXPECT_EQ(error, LobbyChartTooLargeText(payload, row.bound));
      EXPECT_EQ(received.outcome.failure, TransferTooLargeText("Online map transfer", payload, row.bound));
      EXPECT_TRUE(guest.songs.empty());
    }
  }
  // The texts for the game's own bound: the sizes a player sees.
  EXPECT_EQ(LobbyChartTooLargeText(kMaxLobbyPayloadBytes + 2),
            "Online chart upload refused: 160.1 MiB, more than the 160 MiB a transfer may hold. A package travels as "
            "hexadecimal, twice its size: use a smaller audio file or lighter pack.");
  // 3 << 20 bytes shows as 3.0 MiB and half of 5 MiB as 2.5 MiB, so both sizes print with one
  // decimal. In the check above, two bytes over 160 MiB already reads 160.1, so a payload just
  // over the bound does not read as equal to it.
  EXPECT_EQ(LobbyChartTooLargeText(3 << 20, (uint64_t{5} << 20) / 2), "Online chart upload refused: 3.0 MiB, more "
            "than the 2.5 MiB a transfer may hold. A package travels as hexadecimal, twice its size: use a smaller "
            "audio file or lighter pack.");
}

TEST_F(LobbyChartLibrary, AssetNamesThatClimbOutWriteNothingOutsideTheCache) {
  // Adds one asset whose name climbs three folders up and one with an absolute path. Their
  // contents are distinct, so the files can be found afterwards by content.
  const std::string evil = package_ + "ASSET\tmusic\t/x/evil.ogg\t../../../evil.ogg\t" + EncodeHex("EVIL") +
                           "\nASSET\tbanner\t/x/b.png\t/tmp/absolute.png\t" + EncodeHex("ABS") + "\n";
  // Entry names in the temporary folder before the receive. The first check after it shows that
  // the receive added no entry at that level.
  const std::vector<std::string> before = test::FolderNames(dir_.path());
  const Received received = Receive(receiver_, EncodeHex(evil));
  ASSERT_TRUE(received.record.has_value()) << received.imported.message;
  EXPECT_EQ(test::FolderNames(dir_.path()), before);  // nothing beside the data folders
  // The receiver's data folder holds only the library table, the scores table and the cache.
  EXPECT_EQ(test::FolderNames(dir_ / "receiver"), (std::vector<std::string>{"maps.tsv", "network_maps", "scores.tsv"}));
  EXPECT_FALSE(fs::exists("/tmp/absolute.png"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil.ogg"));
  const std::string cache = (dir_ / "receiver" / "network_maps").string() + "/";
  int32_t stored = 0;
  // Walks the whole temporary folder. Every file holding either asset's content must lie under the
  // cache prefix.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    const std::string content = entry.is_regular_file() ? test::ReadFileText(entry.path()) : "";
    if (content != "EVIL" && content != "ABS") continue;
    // rfind with position 0 only matches at the start, so this is a starts-with test on the cache
    // path.
    EXPECT_EQ(entry.path().string().rfind(cache, 0), 0u) << entry.path();
    ++stored;
  }
  EXPECT_EQ(stored, 2);  // both kept, inside the cache, under names of its own
}

// The host's song may hold more difficulties than a receiver takes: the package carries the bound's
// number of them, the picked one always among them.
TEST_F(LobbyChartLibrary, AnUploadCarriesAtMostTheChartBoundWithThePickedChart) {
  // Builds one song with six Edit charts more than a received package may carry. Their meters run
  // from 1 upward, each with one measure of four notes.
  std::string sm = "#TITLE:Wide;\n#ARTIST:Many;\n#OFFSET:0;\n#BPMS:0=120;\n";
  for (int i = 1; i <= kMaxReceivedPackageCharts + 6; ++i) {
    sm += fmt::format("#NOTES:\n     dance-single:\n     :\n     Edit:\n     {}:\n     0,0,0,0,0:\n1000\n0100\n0010\n"
                      "0001\n;\n",
                      i);
  }
  dir_.Write("wide/wide.sm", sm);
  SongDatabase host;
  host.Load(dir_ / "wide-host");
  host.ImportPath(dir_ / "wide");
  // Each chart in the file becomes its own record, so the host library holds every difficulty.
  ASSERT_EQ(host.songs.size(), static_cast<size_t>(kMaxReceivedPackageCharts + 6));
  // Picks the highest meter, the last chart in the file, so a package that simply took the first
  // charts would leave it out.
  const auto last = std::max_element(host.songs.begin(), host.songs.end(),
                                     [](const SongRecord& a, const SongRecord& b) { return a.meter < b.meter; });
  std::string error;
  const std::optional<std::string> text = LobbyChartPackage(host, *last, &error);
  ASSERT_TRUE(text.has_value()) << error;
  const std::optional<ChartPackage> package = DeserializeChartPackage(*text);
  ASSERT_TRUE(package.has_value());
  // The package carries exactly the bound's number of charts, with the picked meter among them.
  EXPECT_EQ(package->charts.size(), static_cast<size_t>(kMaxReceivedPackageCharts));
  EXPECT_TRUE(std::any_of(package->charts.begin(), package->charts.end(),
                          [&](const ImportedChart& chart) { return chart.meter == last->meter; }));
  // The same text passes the guest's store step, since the chart count is within the bound.
  const Received received = Receive(receiver_, *text);
  ASSERT_TRUE(received.outcome.failure.empty()) << received.outcome.failure;

  // A record whose file has gone: the reader's message.
  SongRecord gone = *last;
  // Points the record at a file that does not exist, so packing fails while reading the chart and
  // fills in the error.
  gone.source = dir_ / "wide" / "gone.sm";
  EXPECT_FALSE(LobbyChartPackage(host, gone, &error).has_value());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace clankrow
