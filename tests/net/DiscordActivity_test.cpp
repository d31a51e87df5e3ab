/*
 * Checks the JSON texts sent to Discord against exact expected strings: the activity object built
 * from a DiscordPresence, the handshake and SET_ACTIVITY command wrappers, and the string escaper
 * with its UTF-8 repair. Most cases are table rows run in a loop under SCOPED_TRACE, so a failure
 * names its row. The activity rows show members written in a fixed order, empty or incomplete
 * groups left out, and "instance" always last. A client object is used only to show that its
 * command payloads carry this process's id and numbered nonces.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "net/DiscordActivity.h"
#include "net/DiscordRpc.h"

namespace clankrow {
namespace {

// Fills every member so the "every member, in order" row can fix the member order and nesting. The
// details text holds a quote, a slash and a backslash, which shows escaping inside an activity and
// the slash left as it is.
DiscordPresence FullPresence() {
  DiscordPresence presence;
  presence.details = "Say \"hi\" / C:\\x";
  presence.state = "Bot Battle";
  presence.largeImage = "logo";
  presence.largeText = "Clankrow";
  presence.smallImage = "bot";
  presence.smallText = "Aggressive";
  presence.buttonLabel = "Play Clankrow";
  presence.buttonUrl = "https://clankrow.example/";
  presence.start = 1700000000;
  presence.end = 1700000300;
  presence.partyId = "m-42";
  presence.partySize = 1;
  presence.partyMax = 2;
  presence.instance = true;
  return presence;
}

// Each row holds a function that builds a fresh presence. Captureless lambdas convert to that
// function pointer type, so one-off presences sit inline beside FullPresence.
TEST(DiscordActivity, ActivityAndCommandTexts) {
  struct Row {
    const char* name;
    DiscordPresence (*presence)();
    std::string expected;
  };
  // The rows show the rules for leaving members out: empty strings, a start or end not above 0, a
  // party lacking its id, a size or a max, and a button lacking its label or URL are all omitted.
  // "instance" is written even when false.
  const Row rows[] = {
      {"nothing set gives only instance", [] { return DiscordPresence{}; }, R"({"instance":false})"},
      {"every member, in order", FullPresence,
       R"({"details":"Say \"hi\" / C:\\x","state":"Bot Battle","timestamps":{"start":1700000000,"end":1700000300},)"
       R"("assets":{"large_image":"logo","large_text":"Clankrow","small_image":"bot","small_text":"Aggressive"},)"
       R"("party":{"id":"m-42","size":[1,2]},"buttons":[{"label":"Play Clankrow","url":"https://clankrow.example/"}],)"
       R"("instance":true})"},
      {"state without details takes no comma before it",
       [] { DiscordPresence p; p.state = "Offline"; return p; }, R"({"state":"Offline","instance":false})"},
      {"only end", [] { DiscordPresence p; p.end = 1700000300; return p; },
       R"({"timestamps":{"end":1700000300},"instance":false})"},
      {"only start", [] { DiscordPresence p; p.start = 1700000000; return p; },
       R"({"timestamps":{"start":1700000000},"instance":false})"},
      {"start and end not above 0 give no timestamps", [] { DiscordPresence p; p.start = -5; return p; },
       R"({"instance":false})"},
      {"only smallText", [] { DiscordPresence p; p.smallText = "x"; return p; },
       R"({"assets":{"small_text":"x"},"instance":false})"},
      {"large image and small text", [] { DiscordPresence p; p.largeImage = "logo"; p.smallText = "x"; return p; },
       R"({"assets":{"large_image":"logo","small_text":"x"},"instance":false})"},
      {"party with size 0 is left out",
       [] { DiscordPresence p; p.partyId = "m"; p.partyMax = 2; return p; }, R"({"instance":false})"},
      {"party with max 0 is left out",
       [] { DiscordPresence p; p.partyId = "m"; p.partySize = 1; return p; }, R"({"instance":false})"},
      {"party numbers without id are left out",
       [] { DiscordPresence p; p.partySize = 1; p.partyMax = 2; return p; }, R"({"instance":false})"},
      {"button label without URL is left out",
       [] { DiscordPresence p; p.buttonLabel = "Play"; return p; }, R"({"instance":false})"},
      {"button URL without label is left out",
       [] { DiscordPresence p; p.buttonUrl = "https://x"; return p; }, R"({"instance":false})"},
      {"quote, backslash and line feed escaped",
       [] { DiscordPresence p; p.details = "a\"b\\c\nd"; return p; }, R"({"details":"a\"b\\c\nd","instance":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DiscordRpcClient::BuildActivityJson(row.presence()), row.expected);
  }

  // The command and handshake texts around an activity.
  const std::string pid = std::to_string(getpid());
  // The client id goes through the same escaping as presence text, as the next line shows with an
  // embedded quote.
  EXPECT_EQ(DiscordHandshakeJson("1290417735561216000"), R"({"v":1,"client_id":"1290417735561216000"})");
  EXPECT_EQ(DiscordHandshakeJson("a\"b"), R"({"v":1,"client_id":"a\"b"})");
  // The activity text is placed raw, not quoted or escaped. Passing "null" on the next line yields
  // a JSON null activity, which is the clear command.
  EXPECT_EQ(DiscordSetActivityJson(4242, R"({"instance":false})", "clankrow-7"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":{"instance":false}},"nonce":"clankrow-7"})");
  EXPECT_EQ(DiscordSetActivityJson(4242, "null", "clear-8"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":null},"nonce":"clear-8"})");

  // The client's commands carry this process's id and consecutive nonces from 1.
  DiscordRpcClient client("1");
  // A fresh client numbers its nonces from 1, and each payload it builds takes the next number:
  // here "clankrow-1", then "clankrow-2". The pid comes from getpid, so the expected text is
  // assembled at run time.
  EXPECT_EQ(client.BuildActivityPayload(R"({"instance":true})"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid + R"(,"activity":{"instance":true}},"nonce":"clankrow-1"})");
  EXPECT_EQ(client.BuildActivityPayload("{}"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid + R"(,"activity":{}},"nonce":"clankrow-2"})");
}

TEST(DiscordActivity, JsonEscapeTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // U+FFFD in UTF-8. Each ill-formed case expects one copy per maximal ill-formed subpart, so a
  // cut three-byte sequence gives one replacement while a surrogate gives three.
  const std::string fffd = "\xEF\xBF\xBD";
  // Well-formed rows. Only quote, backslash and bytes below 0x20 change; solidus, DEL and valid
  // multi-byte UTF-8 up to U+10FFFF pass through byte for byte.
  const Row rows[] = {
      {"plain text", "Main Menu", "Main Menu"},
      {"two-character escapes", std::string("\"\\\b\f\n\r\t"), R"(\"\\\b\f\n\r\t)"},
      {"other control bytes as \\u00xx", std::string("\x01|\x1f|") + '\0', R"(\u0001|\u001f|\u0000)"},
      {"solidus and DEL unchanged", "a/b\x7f", "a/b\x7f"},
      {"UTF-8 copied: two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"highest code point U+10FFFF kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart, the text around it kept.
  const Row bad[] = {
      // a continuation byte with no lead byte
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      // C0 can only start an overlong form; its continuation is then stray too
      {"overlong two-byte slash", "\xC0\xAF", fffd + fffd},
      // E0 needs A0..BF next; the rest are stray continuations
      {"overlong three-byte", "\xE0\x80\x80", fffd + fffd + fffd},
      // ED A0.. encodes a UTF-16 surrogate
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      // F4 90.. is above U+10FFFF
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      // F5..FF never start a sequence
      {"impossible bytes", "\xF5\xFF", fffd + fffd},
      // a character cut by a length cap: one replacement for the whole cut sequence
      {"truncated at end", "ab\xE2\x82", "ab" + fffd},
      {"truncated four-byte before ASCII", "\xF0\x9F\x8E\"", fffd + "\\\""},
      {"lead byte followed by a lead byte", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(JsonEscape(row.text), row.expected);
  }
  for (const Row& row : bad) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(JsonEscape(row.text), row.expected);
  }
}

TEST(DiscordActivity, AppendJsonStringSkipsEmptyValuesAndSeparatesMembers) {
  // The first flag decides whether a comma goes before the next member. It turns false only when a
  // member is actually written, so skipped empty values never leave a stray leading comma.
  std::string out;
  bool first = true;
  AppendJsonString(out, "details", "", first);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(first);  // an empty value leaves the next member first
  AppendJsonString(out, "details", "a", first);
  AppendJsonString(out, "state", "", first);
  // The tab inside the value comes out as the two-character escape \t, the same escaping
  // JsonEscape gives.
  AppendJsonString(out, "state", "b\tc", first);
  EXPECT_EQ(out, R"("details":"a","state":"b\tc")");
  EXPECT_FALSE(first);
}

}  // namespace
}  // namespace clankrow
