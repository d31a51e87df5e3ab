// Reading backend replies and match state from canned texts; the same replies over real HTTPS are
// in OnlineService_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "charts/TextHash.h"
#include "net/OnlineProtocol.h"

namespace clankrow {
namespace {

OnlineResult WithLines(std::vector<std::string> lines) {
  OnlineResult result;
  result.ok = true;
  result.lines = std::move(lines);
  return result;
}

TEST(OnlineProtocol, NumbersAreReadWholeOrKeepTheirValue) {
  struct Row {
    const char* value;
    int32_t level;  // the default is 1
  };
  const Row rows[] = {
      {"7x", 7},                     // digits first, the rest ignored
      {"-2147483648", INT32_MIN},    // the smallest int
      {"2147483647", INT32_MAX},
      {"", 1},                       // no digits
      {"-", 1},                      // a lone minus
      {"+3", 1},                     // no plus sign
      {" 3", 1},                     // no leading blank
      {"2147483648", 1},             // one past the largest int
      {"99999999999999999999", 1},   // far past, must not wrap
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ReadOnlineReply(200, std::string("level=") + row.value).level, row.level);
  }
  // A later unreadable line keeps what an earlier one set.
  EXPECT_EQ(ReadOnlineReply(200, "xp=4\nxp=abc\n").xp, 4);
}

TEST(OnlineProtocol, OnlineValueTakesTheFirstLineOfExactlyThatKey) {
  const OnlineResult result = WithLines({"path=/a", "path=/b", "slots=2", "empty="});
  EXPECT_EQ(OnlineValue(result, "path"), "/a");
  EXPECT_EQ(OnlineValue(result, "pat"), "");
  EXPECT_EQ(OnlineValue(result, "slot"), "");  // "slots=2" is another key
  EXPECT_EQ(OnlineValue(result, "empty"), "");
  EXPECT_EQ(OnlineValue(result, "missing"), "");
}

TEST(OnlineProtocol, EventLinesReadEightFields) {
  struct Row {
    const char* name;
    const char* line;
    int64_t id;
    int32_t player;
    Direction direction;
    NoteKind kind;
    double songTime;
    int64_t stamp;
  };
  const Row rows[] = {
      {"full line", "event=12|2|x|input|1|0|3.25|99", 12, 2, Direction::Down, NoteKind::Dance, 3.25, 99},
      {"without prefix", "12|2|x|input|1|0|3.25|99", 12, 2, Direction::Down, NoteKind::Dance, 3.25, 99},
      {"ninth field ignored", "event=12|2|x|input|1|0|3.25|99|extra", 12, 2, Direction::Down,
       NoteKind::Dance, 3.25, 99},
      {"empty last field", "event=3|2||burst|0|0|0|", 3, 2, Direction::Left, NoteKind::Dance, 0, 0},
      {"player 0 is the backend", "event=1|0||burst|0|0|0|0", 1, 0, Direction::Left, NoteKind::Dance, 0, 0},
      {"64-bit id and stamp", "event=9000000000|1||input|0|0|0|9000000001", 9000000000, 1,
       Direction::Left, NoteKind::Dance, 0, 9000000001},
      {"direction 7 clamps to 3, kind 9 to 2", "event=1|1||input|7|9|0|0", 1, 1, Direction::Right,
       NoteKind::Defense, 0, 0},
      {"direction -2 clamps to 0", "event=1|1||input|-2|1|0|0", 1, 1, Direction::Left, NoteKind::Attack, 0, 0},
      {"direction text reads 0", "event=1|1||input|x|1|0|0", 1, 1, Direction::Left, NoteKind::Attack, 0, 0},
      {"song time abc reads 0", "event=1|1||input|0|0|abc|0", 1, 1, Direction::Left, NoteKind::Dance, 0, 0},
      {"empty song time reads 0", "event=1|1||input|0|0||0", 1, 1, Direction::Left, NoteKind::Dance, 0, 0},
      {"1e999 reads 0", "event=1|1||input|0|0|1e999|0", 1, 1, Direction::Left, NoteKind::Dance, 0, 0},
      {"nan reads 0", "event=1|1||input|0|0|nan|0", 1, 1, Direction::Left, NoteKind::Dance, 0, 0},
      {"inf reads 0", "event=1|1||input|0|0|-inf|0", 1, 1, Direction::Left, NoteKind::Dance, 0, 0},
      {"leading blank", "event=1|1||input|0|0| 2.5|0", 1, 1, Direction::Left, NoteKind::Dance, 2.5, 0},
      {"trailing unit", "event=1|1||input|0|0|2.5s|0", 1, 1, Direction::Left, NoteKind::Dance, 2.5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto event = ParseOnlineMatchEvent(row.line);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->id, row.id);
    EXPECT_EQ(event->player, row.player);
    EXPECT_EQ(event->direction, row.direction);
    EXPECT_EQ(event->kind, row.kind);
    EXPECT_DOUBLE_EQ(event->songTime, row.songTime);
    EXPECT_EQ(event->stamp, row.stamp);
  }
  const auto event = ParseOnlineMatchEvent("event=12|2|x|input|1|0|3.25|99");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->text, "x");
  EXPECT_EQ(event->action, "input");
}

TEST(OnlineProtocol, InvalidEventLinesGiveNothing) {
  const char* lines[] = {
      "event=12|2|x|input|1|0|3.25",  // seven fields
      "event=0|1||input|0|0|0|0",     // id 0
      "event=-4|1||input|0|0|0|0",    // negative id
      "event=x|1||input|0|0|0|0",     // id not a number
      "event=1|3||input|0|0|0|0",     // player 3
      "event=1|-1||input|0|0|0|0",    // player -1
      "event=1|1|||0|0|0|0",          // empty action
      "event=",                       // nothing at all
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseOnlineMatchEvent(line).has_value());
  }
}

TEST(OnlineProtocol, SnapshotReadsEveryKeyFromItsFirstLine) {
  const OnlineResult result = WithLines({
      "matchId=m 7", "slot=2", "matchStatus=lobby", "matchStatus=closed", "playerOne=ana", "playerTwo=bo",
      "playerOneAvatar=/avatars/ana.png", "playerTwoAvatar=", "opponent=ana", "host=ana", "chartId=1f",
      "chartTitle=A - B [Hard] 9", "chartPayload=CLANKROW_PACKAGE\t1", "closeReason=Gone", "serverModel=eu-1",
      "inputDelayMs=40", "spectatorCount=3", "playerOneReady=ready", "playerTwoReady=yes",
      "opponentDisconnected=true", "serverTime=1797244274432", "lastEvent=5",
  });
  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(result);
  EXPECT_EQ(snapshot.matchId, "m 7");
  EXPECT_EQ(snapshot.slot, 2);
  EXPECT_EQ(snapshot.matchStatus, "lobby");  // the first line wins
  EXPECT_EQ(snapshot.playerOne, "ana");
  EXPECT_EQ(snapshot.playerTwo, "bo");
  EXPECT_EQ(snapshot.playerOneAvatar, "/avatars/ana.png");
  EXPECT_EQ(snapshot.playerTwoAvatar, "");
  EXPECT_EQ(snapshot.opponent, "ana");
  EXPECT_EQ(snapshot.host, "ana");
  EXPECT_EQ(snapshot.chartId, "1f");
  EXPECT_EQ(snapshot.chartTitle, "A - B [Hard] 9");
  EXPECT_EQ(snapshot.chartPayload, "CLANKROW_PACKAGE\t1");
  EXPECT_EQ(snapshot.closeReason, "Gone");
  EXPECT_EQ(snapshot.serverModel, "eu-1");
  EXPECT_EQ(snapshot.inputDelayMs, 40);
  EXPECT_EQ(snapshot.spectatorCount, 3);
  EXPECT_TRUE(snapshot.playerOneReady);
  EXPECT_FALSE(snapshot.playerTwoReady);
  EXPECT_TRUE(snapshot.opponentDisconnected);
  EXPECT_EQ(snapshot.serverTime, 1797244274432);
  EXPECT_EQ(snapshot.lastEvent, 5);
  EXPECT_TRUE(snapshot.events.empty());
}

TEST(OnlineProtocol, SnapshotEventsRaiseLastEventAndKeepReplyOrder) {
  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(WithLines({
      "lastEvent=5",
      "event=9|1||burst|0|0|0|0",
      "event=7|1||input|0|0|1|0",
      "event=7|1||input|0|0|1|0",     // a repeat is kept
      "event=0|1||input|0|0|1|0",     // invalid: dropped
      "desync=",
      "desync",                       // no equals sign: not a desync line
      "desync=1|abc|3.0|9",
  }));
  ASSERT_EQ(snapshot.events.size(), 3u);
  EXPECT_EQ(snapshot.events[0].id, 9);
  EXPECT_EQ(snapshot.events[1].id, 7);
  EXPECT_EQ(snapshot.events[2].id, 7);
  EXPECT_EQ(snapshot.lastEvent, 9);
  EXPECT_EQ(snapshot.desyncs, (std::vector<std::string>{"", "1|abc|3.0|9"}));

  // Event ids beyond 32 bits carry through to lastEvent.
  EXPECT_EQ(ParseOnlineMatchSnapshot(WithLines({"lastEvent=3", "event=4294967297|2||burst|0|0|0|0"})).lastEvent,
            4294967297);
}

TEST(OnlineProtocol, SnapshotDefaultsForMissingOrUnreadableKeys) {
  const OnlineMatchSnapshot empty = ParseOnlineMatchSnapshot(WithLines({}));
  EXPECT_EQ(empty.lastEvent, 0);
  EXPECT_EQ(empty.slot, 0);
  EXPECT_FALSE(empty.playerOneReady);

  EXPECT_EQ(ParseOnlineMatchSnapshot(WithLines({"slot=two"})).slot, 0);
  EXPECT_EQ(ParseOnlineMatchSnapshot(WithLines({"serverTime=-9223372036854775808"})).serverTime, INT64_MIN);
  EXPECT_EQ(ParseOnlineMatchSnapshot(WithLines({"lastEvent=9223372036854775808"})).lastEvent, 0);

  // A failed result still only reads its lines: a default snapshot.
  OnlineResult failed;
  failed.message = "Online server did not respond.";
  EXPECT_EQ(ParseOnlineMatchSnapshot(failed).matchId, "");
}

// ---------------------------------------------------------------------------------------------
// Reading a reply as it arrives, within its cap

// Reads `body` in pieces of `chunk` bytes.
OnlineResult ReadInChunks(std::string_view body, size_t chunk, const OnlineReplyCap& cap = {}, long status = 200) {
  OnlineReplyReader reader(cap);
  for (size_t at = 0; at < body.size(); at += chunk) reader.Feed(body.substr(at, chunk));
  return reader.Finish(status);
}

TEST(OnlineProtocol, ChunksOfAnySizeReadLikeTheWholeBody) {
  // CR LF, a CR alone on a line (an empty line), "\r\r" (one CR stays), no LF at the end.
  const std::string body = "ok=0\r\nmessage=Hi there\r\n\r\n\nuser=x|1|2\r\r\nrating=12\nok=1\ntoken=t=1\nlast";
  const OnlineResult whole = ReadOnlineReply(500, body);
  EXPECT_TRUE(whole.ok);  // the last ok line wins over the status
  EXPECT_EQ(whole.message, "Hi there");
  EXPECT_EQ(whole.token, "t=1");
  EXPECT_EQ(whole.rating, 12);
  EXPECT_EQ(whole.lines, (std::vector<std::string>{"ok=0", "message=Hi there", "user=x|1|2\r", "rating=12", "ok=1",
                                                   "token=t=1", "last"}));
  for (size_t chunk = 1; chunk <= 9; ++chunk) {
    SCOPED_TRACE(chunk);
    const OnlineResult pieces = ReadInChunks(body, chunk, {}, 500);
    EXPECT_EQ(pieces.ok, whole.ok);
    EXPECT_EQ(pieces.message, whole.message);
    EXPECT_EQ(pieces.token, whole.token);
    EXPECT_EQ(pieces.rating, whole.rating);
    EXPECT_EQ(pieces.lines, whole.lines);
  }
  // Only LFs: a body, so no "did not respond", but no lines.
  const OnlineResult blank = ReadOnlineReply(200, "\n\r\n");
  EXPECT_TRUE(blank.ok);
  EXPECT_TRUE(blank.lines.empty());
  EXPECT_EQ(ReadOnlineReply(200, "").message, "Online server did not respond.");
}

TEST(OnlineProtocol, RepliesWithinTheirCapAreReadWhole) {
  struct Row {
    const char* name;
    OnlineReplyCap cap;
    std::string body;
    size_t lines;
  };
  const Row rows[] = {
      {"three lines, empty ones not counted", {UINT64_MAX, 3}, "a\n\nb\r\n\r\nc", 3},
      {"exactly the bytes", {8, SIZE_MAX}, "ok=1\nx=1", 2},
      {"two events and a desync", {UINT64_MAX, SIZE_MAX, 2, 1}, "event=1|1||a|0|0|0|0\nevent=2\ndesync=x\nevents", 4},
  };
  for (const Row& row : rows) {
    for (const size_t chunk : {size_t{1}, row.body.size()}) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      const OnlineResult result = ReadInChunks(row.body, chunk, row.cap);
      EXPECT_TRUE(result.ok) << result.message;
      EXPECT_EQ(result.lines.size(), row.lines);
    }
  }
}

TEST(OnlineProtocol, RepliesOverTheirCapFailWithoutLines) {
  struct Row {
    const char* name;
    OnlineReplyCap cap;
    std::string body;
    const char* message;
  };
  const Row rows[] = {
      // a fourth line, the last one without its LF
      {"lines", {UINT64_MAX, 3}, "a\nb\nc\nd", "Online reply had more than 3 lines."},
      // one byte past the cap, given in bytes when it is not a whole KiB
      {"bytes", {8, SIZE_MAX}, "ok=1\nx=12", "Online reply was larger than 8 bytes."},
      {"KiB", {2048, SIZE_MAX}, std::string(2049, 'a'), "Online reply was larger than 2 KiB."},
      // a third event line (valid or not)
      {"events", {UINT64_MAX, SIZE_MAX, 2, 1}, "event=1\nevent=2\nevent=x",
       "Online match answer had more than 2 events."},
  };
  for (const Row& row : rows) {
    for (const size_t chunk : {size_t{1}, row.body.size()}) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      const OnlineResult result = ReadInChunks(row.body, chunk, row.cap);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.message, row.message);
      EXPECT_TRUE(result.lines.empty());
      EXPECT_EQ(result.level, 1);  // a fresh result: nothing of the body stays
    }
  }
  // A refused reply takes nothing more.
  OnlineReplyReader reader({UINT64_MAX, 1});
  EXPECT_TRUE(reader.Feed("a\n"));
  EXPECT_FALSE(reader.Feed("b\n"));
  EXPECT_FALSE(reader.Feed("c\n"));
  EXPECT_EQ(reader.failure(), "Online reply had more than 1 lines.");
}

std::atomic<int> cancelAsks{0};
bool CancelledAtTheSecondAsk() { return ++cancelAsks >= 2; }

TEST(OnlineProtocol, TheCancelFlagStopsReadingWithinAFewThousandLines) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "a\n";
  cancelAsks = 0;
  const OnlineResult result = ReadOnlineReply(200, body, {}, CancelledAtTheSecondAsk);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Online transfer cancelled.");
  EXPECT_TRUE(result.lines.empty());
  EXPECT_EQ(cancelAsks.load(), 2);  // asked at the start and after 4,096 lines: stopped there
}

// ---------------------------------------------------------------------------------------------
// Texts cut when they are read

// 300 two-byte characters: 600 bytes.
const std::string kLongText = [] {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xC3\xA9";
  return text;
}();
// Its first 256 characters: the most of it that fits 512 bytes.
const std::string kCutText = kLongText.substr(0, 512);

TEST(OnlineProtocol, ReplyTextsAreCutAndTheTokenIsNot) {
  const std::string token(2000, 't');
  const OnlineResult result = ReadOnlineReply(
      200, "message=" + kLongText + "\nusername=" + kLongText + "\navatarUrl=/a/" + kLongText + "\ntoken=" + token);
  EXPECT_EQ(result.message, kCutText);
  EXPECT_EQ(result.username, kCutText);
  EXPECT_EQ(result.avatarUrl, ("/a/" + kLongText).substr(0, 511));  // never half a character
  EXPECT_EQ(result.token, token);
  EXPECT_EQ(OnlineTextValue(result, "username"), kCutText);
  EXPECT_EQ(OnlineValue(result, "username"), kLongText);  // the line itself stays whole
  EXPECT_EQ(OnlineText("short"), "short");
}

TEST(OnlineProtocol, SnapshotTextsAreCutAndThePayloadIsNot) {
  const std::string payload(100000, 'f');
  std::vector<std::string> lines;
  for (const char* key : {"matchId", "matchStatus", "playerOne", "playerTwo", "playerOneAvatar", "playerTwoAvatar",
                          "opponent", "host", "chartId", "chartTitle", "closeReason", "serverModel"}) {
    lines.push_back(std::string(key) + "=" + kLongText);
  }
  lines.push_back("chartPayload=" + payload);
  lines.push_back("event=3|1|" + kLongText + "|" + kLongText + "|0|0|0|0");
  lines.push_back("desync=" + kLongText);
  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(WithLines(lines));
  for (const std::string* text :
       {&snapshot.matchId, &snapshot.matchStatus, &snapshot.playerOne, &snapshot.playerTwo, &snapshot.playerOneAvatar,
        &snapshot.playerTwoAvatar, &snapshot.opponent, &snapshot.host, &snapshot.chartId, &snapshot.chartTitle,
        &snapshot.closeReason, &snapshot.serverModel}) {
    EXPECT_EQ(*text, kCutText);
  }
  EXPECT_EQ(snapshot.chartPayload, payload);
  ASSERT_EQ(snapshot.events.size(), 1u);
  EXPECT_EQ(snapshot.events[0].text, kCutText);
  EXPECT_EQ(snapshot.events[0].action, kCutText);
  EXPECT_EQ(snapshot.desyncs, std::vector<std::string>{kCutText});
}

TEST(OnlineProtocol, SnapshotReadsNoMoreEventsAndDesyncsThanAnAnswerMayHold) {
  std::vector<std::string> lines;
  for (size_t i = 1; i <= kOnlineMatchEventsMax + 5; ++i) lines.push_back(fmt::format("event={}|1||input|0|0|0|0", i));
  for (size_t i = 0; i < kOnlineMatchDesyncsMax + 5; ++i) lines.push_back(fmt::format("desync=x{}", i));
  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(WithLines(lines));
  EXPECT_EQ(snapshot.events.size(), kOnlineMatchEventsMax);
  EXPECT_EQ(snapshot.lastEvent, static_cast<int64_t>(kOnlineMatchEventsMax));  // only events read count
  ASSERT_EQ(snapshot.desyncs.size(), kOnlineMatchDesyncsMax);
  EXPECT_EQ(snapshot.desyncs.front(), "x5");  // the latest
  EXPECT_EQ(snapshot.desyncs.back(), fmt::format("x{}", kOnlineMatchDesyncsMax + 4));
}

// ---------------------------------------------------------------------------------------------
// Relay reports

TEST(OnlineProtocol, RelayReportsAreReadFromDesyncTexts) {
  struct Row {
    const char* text;
    RelayReport::Kind kind;
    int32_t player;
    double songTime;
    int32_t presses, bursts;
  };
  const Row rows[] = {
      {"2|clock 37 1|12.5000|88", RelayReport::Kind::Clock, 2, 12.5, 37, 1},
      {"1|clock 0 0|0.0000|0", RelayReport::Kind::Clock, 1, 0.0, 0, 0},
      {"1|burst|11.0313|80", RelayReport::Kind::Burst, 1, 11.0313, 0, 0},
      {"2|burst|3.5", RelayReport::Kind::Burst, 2, 3.5, 0, 0},  // a backend that leaves lastEvent out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<RelayReport> report = ParseRelayReport(row.text);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->kind, row.kind);
    EXPECT_EQ(report->player, row.player);
    EXPECT_EQ(report->songTime, row.songTime);
    EXPECT_EQ(report->presses, row.presses);
    EXPECT_EQ(report->bursts, row.bursts);
  }
  // Desync texts that are no relay report; each is skipped.
  const char* const refused[] = {
      "",                           // nothing
      "x",                          // what a desync of another kind may say
      "3|clock 1 0|1.0|1",          // no player of the match
      "0|burst|1.0|1",              // the backend's own
      "2|clock 1|1.0|1",            // one count
      "2|clock -1 0|1.0|1",         // a count below 0
      "2|clock 1x 0|1.0|1",         // a count that is no number
      "2|clock 99999999999 0|1|1",  // beyond the counts a round can make
      "2|clock 1 0|nan|1",          // a time that is not finite
      "2|burst|inf|1",
      "2|burst|soon|1",             // no time at all
      "2|bursts|1.0|1",             // another word
      "2|checksum-a1b2|1.0|1",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(ParseRelayReport(text).has_value()) << text;
  }
}

TEST(OnlineProtocol, ARelaySongTimeIsWhatTheOtherSideReads) {
  for (const double time : {0.0, 12.34567, 3.00004, 3.00005, 7.99996, 119.99999, 1e-9}) {
    SCOPED_TRACE(time);
    const double relayed = RelaySongTime(time);
    EXPECT_EQ(fmt::format("{:.4f}", relayed), fmt::format("{:.4f}", time));
    // The other side reads the text the backend passes on: exactly the same number.
    const std::optional<OnlineMatchEvent> event =
        ParseOnlineMatchEvent(fmt::format("event=1|2||input|0|1|{:.4f}|0", time));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->songTime, relayed);
    EXPECT_EQ(RelaySongTime(relayed), relayed);
  }
}

// This version's reports: the checksum text carries the whole report, and is read wherever a
// backend puts it in its desync line, whatever it writes around it.
TEST(OnlineProtocol, RelayReportsAreFoundWhateverTheBackendWritesAroundThem) {
  RelayReport clock;
  clock.player = 2;
  clock.songTime = 12.5;
  clock.presses = 37;
  clock.bursts = 1;
  RelayReport burst;
  burst.player = 1;
  burst.kind = RelayReport::Kind::Burst;
  burst.songTime = RelaySongTime(11.03129);
  // Written once and read back by games of later versions: the text stays as it is.
  EXPECT_EQ(RelayReportChecksum(clock), "ckr1_2_c_12.5000_37_1_ccb27520");
  EXPECT_EQ(RelayReportChecksum(burst), "ckr1_1_b_11.0313_0_0_9676de4f");

  struct Wrapping {
    const char* name;
    std::string (*line)(const std::string& checksum);
  };
  const Wrapping wrappings[] = {
      {"the test backend's", [](const std::string& c) { return "2|" + c + "|12.5000|88"; }},
      {"the checksum alone", [](const std::string& c) { return c; }},
      {"the account's name and the song time", [](const std::string& c) { return "Bo:" + c + "@12.5000"; }},
      {"other fields and separators", [](const std::string& c) { return "t=12.5;sum=" + c + ";by=Bo;ev=88"; }},
      {"letters right against it", [](const std::string& c) { return "xx" + c + "12.5000abc"; }},
      {"JSON", [](const std::string& c) { return R"({"player":"Bo","checksum":")" + c + R"(","t":12.5})"; }},
      {"a look-alike before it", [](const std::string& c) { return "ckr1_2_c_1.0000_0_0_00000000 " + c; }},
  };
  for (const RelayReport& report : {clock, burst}) {
    const std::string checksum = RelayReportChecksum(report);
    for (const Wrapping& wrapping : wrappings) {
      SCOPED_TRACE(std::string(wrapping.name) + ": " + wrapping.line(checksum));
      const std::optional<RelayReport> read = ParseRelayReport(wrapping.line(checksum));
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, report);
    }
  }

  // Texts that only look like a report: each is skipped.
  const std::string good = RelayReportChecksum(clock);
  std::string changed = good;
  changed[12] = '6';  // 12.6000: the check no longer holds
  std::string upper = good;
  for (size_t i = 22; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string refused[] = {
      changed,
      good.substr(0, good.size() - 1),                    // a check digit short
      upper,                                               // the check in upper case
      "ckr1_3_c_1.0000_0_0_00000000",                      // no player of the match
      "ckr1_2_c_1.0000_0_0",                               // no check
      "ckr1_2_x_1.0000_0_0_00000000",
      "ckr1_",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(ParseRelayReport(text).has_value()) << text;
  }
  // A check that holds does not make a field in the wrong shape readable.
  const auto withCheck = [](const std::string& body) {
    return body + "_" + TextHashHex(body).substr(8);
  };
  ASSERT_TRUE(ParseRelayReport(withCheck("ckr1_2_c_1.0000_3_0")).has_value());
  for (const char* body : {"ckr1_2_c_1.0000_x_0", "ckr1_2_c_1.0000_-1_0", "ckr1_2_c_1.0000_99999999999_0",
                           "ckr1_2_c_1.0000__0", "ckr1_2_c_nan_0_0", "ckr1_2_c_1e3_0_0", "ckr1_2_c_-1.0000_0_0",
                           "ckr1_2_c_1.0000_0_0_0", "ckr1_02_c_1.0000_0_0"}) {
    EXPECT_FALSE(ParseRelayReport(withCheck(body)).has_value()) << body;
  }
}

// A flood of desync lines does not blind the match: the answer keeps its events and the latest
// desync lines, in their order, up to the cap.
TEST(OnlineProtocol, AnAnswerWithMoreDesyncLinesThanTheCapKeepsItsEventsAndTheLatest) {
  const OnlineReplyCap cap{UINT64_MAX, 8, 4, 3};
  std::string body = "ok=1\nevent=1|1||input|0|0|1|0\n";
  for (int i = 1; i <= 50; ++i) body += fmt::format("desync=r{}\n", i);
  body += "event=2|2||input|1|0|2|0\nlastEvent=2";
  for (const size_t chunk : {size_t{1}, size_t{7}, body.size()}) {
    SCOPED_TRACE(chunk);
    const OnlineResult result = ReadInChunks(body, chunk, cap);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.lines, (std::vector<std::string>{"ok=1", "event=1|1||input|0|0|1|0", "desync=r48", "desync=r49",
                                                      "desync=r50", "event=2|2||input|1|0|2|0", "lastEvent=2"}));
    const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(result);
    EXPECT_EQ(snapshot.events.size(), 2u);
    EXPECT_EQ(snapshot.desyncs, (std::vector<std::string>{"r48", "r49", "r50"}));
  }
  // The other lines still count against the cap.
  EXPECT_FALSE(ReadInChunks("a\nb\nc\nd\ne\nf\ng\nh\ni", 3, cap).ok);
}

}  // namespace
}  // namespace clankrow
