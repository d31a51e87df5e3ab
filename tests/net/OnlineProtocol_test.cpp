// Reading backend replies and match state from canned texts; the same replies over real HTTPS are
// in OnlineService_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace clankrow
