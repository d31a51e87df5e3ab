// Every backend operation against the test backend over real HTTPS on loopback: the exact request
// each one sends, how replies are read, uploads with their size limits, and downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/OnlineService.h"
#include "net/OnlineTransport.h"
#include "records/SongDatabase.h"
#include "support/OnlineTestBackend.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::LoggedRequest;
using test::OnlineTestBackend;
using test::ReadFileText;

// A token and a match id that need encoding, as T and M appear in the requests.
const std::string kToken = "to+k/e=n";
// The percent-encoded form of kToken: '+', '/' and '=' each become a %XX escape, so a token with
// these characters cannot be misread as a field separator or value start in a form body or query
// string.
const std::string kT = "to%2Bk%2Fe%3Dn";
const std::string kMatch = "m 1";
// A space is sent as %20, not '+', both in query strings and in form bodies.
const std::string kM = "m%201";

// Counts form fields by counting '&' and adding one, so "a=1&b=2" gives 2 and an empty body gives
// 0. Values are percent-encoded, so an '&' inside a value arrives as %26 and adds no field.
size_t FieldCount(const std::string& body) { return body.empty() ? 0 : std::count(body.begin(), body.end(), '&') + 1; }

// For tests of what replies hold, whose outcome must not hang on how fast a busy machine moves tens
// of MB through TLS: time limits far beyond what any such transfer takes, restored at the end.
struct UnhurriedRequests {
  // Sets all three request time limits to ten minutes for as long as this object lives.
  UnhurriedRequests() {
    SetOnlineRequestTimeLimits({std::chrono::minutes(10), std::chrono::minutes(10), std::chrono::minutes(10)});
  }
  // Passing empty limits puts the defaults back, so a test that fails partway still leaves later
  // tests with normal limits.
  ~UnhurriedRequests() { SetOnlineRequestTimeLimits({}); }
  // Copying is forbidden so that only one object resets the limits, once, when its scope ends.
  UnhurriedRequests(const UnhurriedRequests&) = delete;
  UnhurriedRequests& operator=(const UnhurriedRequests&) = delete;
};

// The token of a login that must succeed; the test backend hands out a new random one each time.
std::string LoginToken(const OnlineTestBackend& backend, const std::string& name, const std::string& password) {
  // The version, hash and hardware id are fixed placeholders, since only the token matters to the
  // callers.
  const OnlineResult login = OnlineService().Login(backend.host(), backend.port(), name, password, "0.1.7", "h", "w");
  // EXPECT rather than ASSERT, because this helper returns a value and gtest's ASSERT only works
  // in void functions; a failed login still returns an empty token and lets the test go on to
  // report more.
  EXPECT_TRUE(login.ok) << login.message;
  EXPECT_FALSE(login.token.empty());
  return login.token;
}

// Each row calls one operation and checks that exactly one request reached the backend with the
// expected method, path, encoded body, user agent and content type.
TEST(OnlineService, EveryOperationSendsItsExactRequest) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  // Built with an explicit length of 3 because the first byte is NUL; a plain literal would stop
  // there and write an empty file. The three bytes 00, AB, FF appear below as avatarHex=00abff.
  const std::string avatar = backend.dir().Write("pics/me.png", std::string("\x00\xAB\xFF", 3)).string();
  // A one-byte replay holding 'R', which is 0x52 in ASCII, so the score row expects replayHex=52.
  const std::string replay = backend.dir().Write("replays/r.kwr", "R").string();

  using Call = std::function<OnlineResult(const OnlineService&, const std::string&, uint16_t)>;
  // One operation under test: a trace name, the call, and the method, path and body the backend
  // must log for it.
  struct Row {
    const char* name;
    Call call;
    const char* method;
    std::string path;
    std::string body;
  };
  // Several rows pin edge cases: a negative chat since is sent as 0 while match and spectate keep
  // negatives, 64-bit ids pass through unchanged, an empty chart id still sends the key, booleans
  // become 1/0 or win/loss, and song times carry four decimals.
  const Row rows[] = {
      {"Ping", [](auto& s, auto& h, auto p) { return s.Ping(h, p); }, "GET", "/health", ""},
      {"Login", [](auto& s, auto& h, auto p) { return s.Login(h, p, "ana", "p&ss w", "0.1.7", "c0ffee", "hw id"); },
       "POST", "/login", "username=ana&password=p%26ss%20w&clientVersion=0.1.7&clientHash=c0ffee&hwid=hw%20id"},
      {"Presence", [](auto& s, auto& h, auto p) { return s.Presence(h, p, kToken, "0.1.7", "c0ffee", "hw"); },
       "POST", "/presence", "token=" + kT + "&clientVersion=0.1.7&clientHash=c0ffee&hwid=hw"},
      {"FetchDeployment", [](auto& s, auto& h, auto p) { return s.FetchDeployment(h, p); }, "GET", "/deployment", ""},
      {"FetchLatestVersion", [](auto& s, auto& h, auto p) { return s.FetchLatestVersion(h, p); }, "GET",
       "/latest.txt", ""},
      {"UpdateAvatar", [&](auto& s, auto& h, auto p) { return s.UpdateAvatar(h, p, kToken, avatar); }, "POST",
       "/account/avatar", "token=" + kT + "&fileName=me.png&avatarHex=00abff"},
      {"AddFriend", [](auto& s, auto& h, auto p) { return s.AddFriend(h, p, kToken, "bo b"); }, "POST",
       "/friends/add", "token=" + kT + "&friend=bo%20b"},
      {"FetchOnlinePlayers", [](auto& s, auto& h, auto p) { return s.FetchOnlinePlayers(h, p); }, "GET", "/online",
       ""},
      {"FetchFriends", [](auto& s, auto& h, auto p) { return s.FetchFriends(h, p, kToken); }, "GET",
       "/friends?token=" + kT, ""},
      {"FetchUsers", [](auto& s, auto& h, auto p) { return s.FetchUsers(h, p); }, "GET", "/users", ""},
      {"FetchCharts", [](auto& s, auto& h, auto p) { return s.FetchCharts(h, p); }, "GET", "/charts", ""},
      {"FetchLeaderboard", [](auto& s, auto& h, auto p) { return s.FetchLeaderboard(h, p, "1f a"); }, "GET",
       "/leaderboard?chartId=1f%20a", ""},
      {"FetchLeaderboard empty id", [](auto& s, auto& h, auto p) { return s.FetchLeaderboard(h, p, ""); }, "GET",
       "/leaderboard?chartId=", ""},
      {"FetchRankings", [](auto& s, auto& h, auto p) { return s.FetchRankings(h, p); }, "GET", "/rankings", ""},
      {"FetchAchievements", [](auto& s, auto& h, auto p) { return s.FetchAchievements(h, p, kToken); }, "GET",
       "/achievements?token=" + kT, ""},
      {"FetchChat negative since", [](auto& s, auto& h, auto p) { return s.FetchChat(h, p, kToken, -3); }, "GET",
       "/chat?token=" + kT + "&since=0", ""},
      {"FetchChat", [](auto& s, auto& h, auto p) { return s.FetchChat(h, p, kToken, 42); }, "GET",
       "/chat?token=" + kT + "&since=42", ""},
      {"FetchChat 64-bit since", [](auto& s, auto& h, auto p) { return s.FetchChat(h, p, kToken, 5000000000); },
       "GET", "/chat?token=" + kT + "&since=5000000000", ""},
      {"SendChat", [](auto& s, auto& h, auto p) { return s.SendChat(h, p, kToken, "hi there \xC3\xA9"); }, "POST",
       "/chat/send", "token=" + kT + "&text=hi%20there%20%C3%A9"},
      {"QueueMatch empty", [](auto& s, auto& h, auto p) { return s.QueueMatch(h, p, kToken, "", "", ""); }, "POST",
       "/matches/queue", "token=" + kT + "&chartId=&chartTitle=&chartPayload="},
      {"QueueMatch chart",
       [](auto& s, auto& h, auto p) { return s.QueueMatch(h, p, kToken, "1f", "A - B [Hard] 9", "CLANKROW_PACKAGE\t1"); },
       "POST", "/matches/queue",
       "token=" + kT + "&chartId=1f&chartTitle=A%20-%20B%20%5BHard%5D%209&chartPayload=CLANKROW_PACKAGE%091"},
      {"FetchMatchState", [](auto& s, auto& h, auto p) { return s.FetchMatchState(h, p, kToken, kMatch, 12); }, "GET",
       "/matches/state?token=" + kT + "&matchId=" + kM + "&since=12", ""},
      {"FetchMatchState since -1", [](auto& s, auto& h, auto p) { return s.FetchMatchState(h, p, kToken, kMatch, -1); },
       "GET", "/matches/state?token=" + kT + "&matchId=" + kM + "&since=-1", ""},
      {"FetchMatchState 64-bit since",
       [](auto& s, auto& h, auto p) { return s.FetchMatchState(h, p, kToken, kMatch, 9000000000); }, "GET",
       "/matches/state?token=" + kT + "&matchId=" + kM + "&since=9000000000", ""},
      {"SetMatchReady true", [](auto& s, auto& h, auto p) { return s.SetMatchReady(h, p, kToken, kMatch, true); },
       "POST", "/matches/ready", "token=" + kT + "&matchId=" + kM + "&ready=1"},
      {"SetMatchReady false", [](auto& s, auto& h, auto p) { return s.SetMatchReady(h, p, kToken, kMatch, false); },
       "POST", "/matches/ready", "token=" + kT + "&matchId=" + kM + "&ready=0"},
      {"StartMatch", [](auto& s, auto& h, auto p) { return s.StartMatch(h, p, kToken, kMatch); }, "POST",
       "/matches/start", "token=" + kT + "&matchId=" + kM},
      {"SendMatchBurst", [](auto& s, auto& h, auto p) { return s.SendMatchBurst(h, p, kToken, kMatch); }, "POST",
       "/matches/burst", "token=" + kT + "&matchId=" + kM},
      {"FinishMatch win", [](auto& s, auto& h, auto p) { return s.FinishMatch(h, p, kToken, kMatch, true); }, "POST",
       "/matches/finish", "token=" + kT + "&matchId=" + kM + "&result=win"},
      {"FinishMatch loss", [](auto& s, auto& h, auto p) { return s.FinishMatch(h, p, kToken, kMatch, false); },
       "POST", "/matches/finish", "token=" + kT + "&matchId=" + kM + "&result=loss"},
      {"SpectateMatch", [](auto& s, auto& h, auto p) { return s.SpectateMatch(h, p, kToken, kMatch, -7); }, "GET",
       "/matches/spectate?token=" + kT + "&matchId=" + kM + "&since=-7", ""},
      {"FetchMatchReplay", [](auto& s, auto& h, auto p) { return s.FetchMatchReplay(h, p, kToken, kMatch); }, "GET",
       "/matches/replay?token=" + kT + "&matchId=" + kM, ""},
      {"LeaveMatch", [](auto& s, auto& h, auto p) { return s.LeaveMatch(h, p, kToken, kMatch); }, "POST",
       "/matches/leave", "token=" + kT + "&matchId=" + kM},
      {"SubmitScore with replay",
       [&](auto& s, auto& h, auto p) {
         // accuracy 98.76543 is sent as 98.7654, false/true become autoplay=0 and failed=1, and
         // the input count of -3 is sent as replayInputCount=0.
         return s.SubmitScore(h, p, kToken, "1f", "Song A", 9, 912345, 98.76543, false, true, "Singleplayer",
                              "0.1.7", "c0ffee", "hw", replay, "r1", -3, "941b7113409af732");
       },
       "POST", "/scores",
       "token=" + kT +
           "&chartId=1f&chartTitle=Song%20A&chartMeter=9&score=912345&accuracy=98.7654&autoplay=0&failed=1"
           "&mode=Singleplayer&clientVersion=0.1.7&clientHash=c0ffee&hwid=hw&replayHex=52&replayId=r1"
           "&replayInputCount=0&replayChecksum=941b7113409af732"},
      {"SendMatchSkip", [](auto& s, auto& h, auto p) { return s.SendMatchSkip(h, p, kToken, kMatch, "accept", 1.5); },
       "POST", "/matches/skip", "token=" + kT + "&matchId=" + kM + "&action=accept&songTime=1.5000"},
      {"ReportDesync",
       [](auto& s, auto& h, auto p) { return s.ReportDesync(h, p, kToken, kMatch, "ab c", 3.0, 9000000000); },
       "POST", "/matches/desync",
       "token=" + kT + "&matchId=" + kM + "&checksum=ab%20c&songTime=3.0000&lastEvent=9000000000"},
      {"SendMatchInput", [](auto& s, auto& h, auto p) { return s.SendMatchInput(h, p, kToken, kMatch, 3, 1, 12.34567); },
       "POST", "/matches/input", "token=" + kT + "&matchId=" + kM + "&direction=3&kind=1&songTime=12.3457"},
      {"SendMatchInput unclamped", [](auto& s, auto& h, auto p) { return s.SendMatchInput(h, p, kToken, kMatch, 7, -1, 3.0); },
       "POST", "/matches/input", "token=" + kT + "&matchId=" + kM + "&direction=7&kind=-1&songTime=3.0000"},
  };

  // One service serves every row; the calls are const, so no state carries from one row to the
  // next.
  const OnlineService service;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log size before the call, so that the check below proves each operation made exactly one
    // request.
    const size_t before = backend.Requests().size();
    const OnlineResult result = row.call(service, backend.host(), backend.port());
    // Whatever the backend answered, every operation produces some message text.
    EXPECT_FALSE(result.message.empty());
    const std::vector<LoggedRequest> requests = backend.Requests();
    // ASSERT, because back() below would read past the log if the call had sent nothing.
    ASSERT_EQ(requests.size(), before + 1);
    const LoggedRequest& sent = requests.back();
    EXPECT_EQ(sent.method, row.method);
    EXPECT_EQ(sent.path, row.path);
    EXPECT_EQ(sent.body, row.body);
    EXPECT_EQ(sent.userAgent, "Clankrow Early Alpha");
    // Only POSTs carry a form content type; GETs send none, which the log records as an empty
    // string.
    EXPECT_EQ(sent.contentType, std::string(row.method) == "POST" ? "application/x-www-form-urlencoded" : "");
  }
}

// Requests are sent through the shared Request function with the status reply cap, to show how a
// status code and body turn into ok, message and lines.
TEST(OnlineService, RepliesBecomeResults) {
  struct Row {
    const char* name;
    std::string reply;  // the backend's canned answer for this row's path
    bool ok;
    std::string message;
    std::vector<std::string> lines;
  };
  // ok comes only from a last line of exactly ok=1, whatever the HTTP status. An empty body reads
  // as no response even with 200. A non-empty message= line replaces the default message. Lines
  // lose CR and empty lines but keep their text.
  const Row rows[] = {
      {"204 without body", R"("status": 204, "body": "")", false, "Online server did not respond.", {}},
      {"200 without body", R"("status": 200, "body": "")", false, "Online server did not respond.", {}},
      {"500 with a message", R"("status": 500, "body": "message=Busy")", false, "Busy", {"message=Busy"}},
      {"500 without a message", R"("status": 500, "body": "x")", false, "Online request failed.", {"x"}},
      {"200 with ok=0", R"("status": 200, "body": "ok=0\n")", false, "Online request failed.", {"ok=0"}},
      {"200 with ok=true", R"("status": 200, "body": "ok=true\n")", false, "Online request failed.", {"ok=true"}},
      {"403 with ok=1", R"("status": 403, "body": "ok=1\n")", true, "Online request succeeded.", {"ok=1"}},
      {"last ok line wins", R"("status": 200, "body": "ok=0\nok=1\n")", true, "Online request succeeded.",
       {"ok=0", "ok=1"}},
      {"empty message keeps the default", R"("status": 200, "body": "message=\na=b=c\n")", true,
       "Online request succeeded.", {"message=", "a=b=c"}},
      {"CR LF and empty lines", R"("status": 200, "body": "user=x\r\n\r\nok=1\r\n")", true,
       "Online request succeeded.", {"user=x", "ok=1"}},
      {"last line without LF", R"("status": 201, "body": "a=1\nmessage=Made")", true, "Made", {"a=1", "message=Made"}},
      {"chunked reply", R"("status": 200, "chunked": true, "body": "message=In pieces\n")", true, "In pieces",
       {"message=In pieces"}},
  };
  // Each row gets its own backend path /r/<index>; for example row 2 becomes {"path": "/r/2",
  // "status": 500, "body": "message=Busy"}.
  std::vector<std::string> args;
  for (size_t i = 0; i < std::size(rows); ++i) {
    args.push_back("--reply");
    // The row's reply fragment is spliced into a JSON object after the path key, so each fragment
    // must be valid JSON members.
    args.push_back(R"({"path": "/r/)" + std::to_string(i) + "\", " + rows[i].reply + "}");
  }
  // All canned replies are given at start, so one backend answers every row.
  OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // An empty field list and GET, so only the reply handling is under test.
    const OnlineResult result =
        Request(backend.host(), backend.port(), "GET", "/r/" + std::to_string(i), {}, kOnlineStatusReplyCap);
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.lines, row.lines);
    // No row sets a level, so these are the defaults a result keeps when a reply omits them.
    EXPECT_EQ(result.level, 1);
    EXPECT_EQ(result.nextLevelXp, 120);
  }
}

// The reply mixes valid, repeated, malformed and out-of-range account fields in one body to show
// how each is read.
TEST(OnlineService, AccountFieldsAndNumbersFromAReply) {
  OnlineTestBackend backend({"--reply", R"({"path": "/presence", "body":
      "ok=1\nmessage=Hi\ntoken=t=1\nusername=Ana\navatarUrl={base}/avatars/ana.png\nrating=1234\nelo=-5\n)"
      R"(xp=1\nxp=2\nweightedPlayXp=3\nlevel=7x\nlevelProgress=150\nnextLevelXp=abc\nachievementCount=4\n)"
      R"(achievementPoints=2147483648\nfriend=bo|online\n"})"});
  // The backend puts its own address in place of {base}, which is why the avatar URL below is
  // compared with backend.base().
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineResult result = OnlineService().Presence(backend.host(), backend.port(), "t", "0.1.7", "h", "w");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Hi");
  // A line is split at its first '=', so a value may itself hold '='.
  EXPECT_EQ(result.token, "t=1");
  EXPECT_EQ(result.username, "Ana");
  EXPECT_EQ(result.avatarUrl, backend.base() + "/avatars/ana.png");
  EXPECT_EQ(result.rating, 1234);
  EXPECT_EQ(result.elo, -5);
  // xp appears twice; the later line wins.
  EXPECT_EQ(result.xp, 2);
  EXPECT_EQ(result.weightedPlayXp, 3);
  // "7x" still gives 7: the leading digits are read and the rest is ignored.
  EXPECT_EQ(result.level, 7);
  EXPECT_EQ(result.levelProgress, 150);  // no range is imposed here; the account clamps
  EXPECT_EQ(result.nextLevelXp, 120);    // unreadable: keeps the default
  EXPECT_EQ(result.achievementCount, 4);
  // 2147483648 is one past the largest 32-bit signed int.
  EXPECT_EQ(result.achievementPoints, 0);  // out of range: keeps the default
  // The friend entry has no typed field; OnlineValue reads it raw from the lines, '|' included.
  EXPECT_EQ(OnlineValue(result, "friend"), "bo|online");
  // Sixteen lines, counting both xp lines: every non-empty line is kept even when its value was
  // rejected or overridden.
  EXPECT_EQ(result.lines.size(), 16u);
}

TEST(OnlineService, LoginAndMatchAgainstTheBackend) {
  // The third part of an account gives the name the backend answers for it; bo has none and is
  // answered as "bo". The input delay is reported in match snapshots.
  OnlineTestBackend backend({"--account", "ana:pw a:Ana", "--account", "bo:pw-b", "--input-delay-ms", "40"});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  const std::string& h = backend.host();
  const uint16_t p = backend.port();

  // A wrong password is refused with the backend's own message.
  const OnlineResult refused = service.Login(h, p, "ana", "wrong", "0.1.7", "h", "w");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Invalid username or password.");
  const OnlineResult login = service.Login(h, p, "ana", "pw a", "0.1.7", "h", "w");
  ASSERT_TRUE(login.ok) << login.message;
  EXPECT_EQ(login.username, "Ana");  // the name the backend answers for this login
  // 1000 is the rating a new account has on the test backend.
  EXPECT_EQ(login.elo, 1000);
  const std::string ana = login.token;
  const std::string anaNow = LoginToken(backend, "ana", "pw a");
  // A second login for the same account replaces the token, which makes the first token useless
  // below.
  EXPECT_NE(anaNow, ana);  // every login gets a new token, and the old one is forgotten
  const std::string bo = LoginToken(backend, "bo", "pw-b");

  // The first token no longer belongs to any session, so the backend refuses it.
  const OnlineResult stranger = service.QueueMatch(h, p, ana, "", "", "");  // an earlier token
  EXPECT_FALSE(stranger.ok);
  EXPECT_EQ(stranger.message, "Login required.");
  // The refusal still carries its raw ok line, readable through OnlineValue.
  EXPECT_EQ(OnlineValue(stranger, "ok"), "0");

  // The first queued player opens a lobby, takes slot 1 and becomes its host.
  const OnlineMatchSnapshot first = ParseOnlineMatchSnapshot(service.QueueMatch(h, p, anaNow, "", "", ""));
  EXPECT_EQ(first.slot, 1);
  EXPECT_EQ(first.matchStatus, "lobby");
  EXPECT_EQ(first.host, "Ana");
  // The second queued player joins the same open lobby in slot 2 and sees the host as opponent and
  // player one.
  const OnlineMatchSnapshot second = ParseOnlineMatchSnapshot(service.QueueMatch(h, p, bo, "", "", ""));
  EXPECT_EQ(second.matchId, first.matchId);
  EXPECT_EQ(second.slot, 2);
  EXPECT_EQ(second.opponent, "Ana");
  EXPECT_EQ(second.playerOne, "Ana");
  EXPECT_EQ(second.playerTwo, "bo");
  EXPECT_EQ(second.inputDelayMs, 40);

  // Direction 3 and kind 1 arrive as Right and Attack below; the song time is sent with four
  // decimals and returns as 12.3457.
  ASSERT_TRUE(service.SendMatchInput(h, p, bo, second.matchId, 3, 1, 12.34567).ok);
  ASSERT_TRUE(service.SendMatchBurst(h, p, bo, second.matchId).ok);
  // Asking from the last event the joiner saw returns only what bo sent after joining: the input
  // and then the burst.
  const OnlineMatchSnapshot seen =
      ParseOnlineMatchSnapshot(service.FetchMatchState(h, p, anaNow, first.matchId, second.lastEvent));
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].action, "input");
  EXPECT_EQ(seen.events[0].player, 2);
  EXPECT_EQ(seen.events[0].direction, Direction::Right);
  EXPECT_EQ(seen.events[0].kind, NoteKind::Attack);
  EXPECT_DOUBLE_EQ(seen.events[0].songTime, 12.3457);
  EXPECT_EQ(seen.events[1].action, "burst");
  // lastEvent equals the id of the newest event returned, so passing it back as since gives only
  // newer events.
  EXPECT_EQ(seen.lastEvent, seen.events[1].id);
  // Asking again from the last id returns no events.
  EXPECT_TRUE(ParseOnlineMatchSnapshot(service.FetchMatchState(h, p, anaNow, first.matchId, seen.lastEvent))
                  .events.empty());

  // A leave while still in the lobby closes the match for both and names who left.
  ASSERT_TRUE(service.LeaveMatch(h, p, bo, first.matchId).ok);
  const OnlineMatchSnapshot closed =
      ParseOnlineMatchSnapshot(service.FetchMatchState(h, p, anaNow, first.matchId, seen.lastEvent));
  EXPECT_EQ(closed.matchStatus, "closed");
  EXPECT_TRUE(closed.opponentDisconnected);
  EXPECT_EQ(closed.closeReason, "bo left the match.");
}

// The match rules of the test backend that the online match flow relies on: the host's chart lock,
// the start, hex payloads, a leave during play and 64-bit event ids.
TEST(OnlineService, TestBackendMatchRules) {
  // 2^32 + 5, so every event id here is beyond 32 bits and must survive parsing and sending back
  // as a since value.
  const int64_t firstId = (int64_t{1} << 32) + 5;
  // --payload-hex makes the backend serve locked chart payloads as hex text.
  OnlineTestBackend backend({"--account", "ana:pw", "--account", "bo:pw", "--payload-hex", "--first-event-id",
                             std::to_string(firstId)});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  const std::string& h = backend.host();
  const uint16_t p = backend.port();
  const std::string ana = LoginToken(backend, "ana", "pw");
  const std::string bo = LoginToken(backend, "bo", "pw");
  const std::string id = ParseOnlineMatchSnapshot(service.QueueMatch(h, p, ana, "", "", "")).matchId;
  const OnlineMatchSnapshot joined = ParseOnlineMatchSnapshot(service.QueueMatch(h, p, bo, "", "", ""));
  ASSERT_EQ(joined.matchId, id);
  // The two join events take consecutive ids starting at the configured first id, so the last is
  // firstId + 1.
  ASSERT_EQ(joined.events.size(), 2u);  // both joins
  EXPECT_EQ(joined.events[0].id, firstId);
  EXPECT_EQ(joined.lastEvent, firstId + 1);

  // bo becomes ready before the chart is locked, so the lock below can be seen to clear that flag.
  ASSERT_TRUE(service.SetMatchReady(h, p, bo, id, true).ok);
  // A guest naming a chart is refused; only the host's queue call locks a chart.
  const OnlineResult notHost = service.QueueMatch(h, p, bo, "c1", "Song", "x");
  EXPECT_FALSE(notHost.ok);
  EXPECT_EQ(notHost.message, "Only the lobby host can pick the chart.");
  const OnlineMatchSnapshot locked =
      ParseOnlineMatchSnapshot(service.QueueMatch(h, p, ana, "c1", "Song", "CLANKROW_PACKAGE\t1\nx"));
  EXPECT_EQ(locked.chartId, "c1");
  EXPECT_EQ(locked.chartPayload, "434c414e4b524f575f5041434b41474509310a78");  // served as hex
  EXPECT_FALSE(locked.playerTwoReady);  // a lock clears both ready flags

  // The host cannot start while either player is not ready.
  EXPECT_EQ(service.StartMatch(h, p, ana, id).message, "Both players must be ready.");
  ASSERT_TRUE(service.SetMatchReady(h, p, ana, id, true).ok);
  ASSERT_TRUE(service.SetMatchReady(h, p, bo, id, true).ok);
  // With both ready, the guest still cannot start the match.
  EXPECT_EQ(service.StartMatch(h, p, bo, id).message, "Only the lobby host can start the match.");
  const OnlineMatchSnapshot started = ParseOnlineMatchSnapshot(service.StartMatch(h, p, ana, id));
  EXPECT_EQ(started.matchStatus, "started");
  // Starting adds events, and their ids stay above 2^32.
  EXPECT_GT(started.lastEvent, int64_t{1} << 32);

  // A leave during play keeps the match for the other player and tells it.
  ASSERT_TRUE(service.LeaveMatch(h, p, bo, id).ok);
  // Fetching from the start event shows only what came after it: bo's leave.
  const OnlineMatchSnapshot left = ParseOnlineMatchSnapshot(service.FetchMatchState(h, p, ana, id, started.lastEvent));
  EXPECT_EQ(left.matchStatus, "started");
  EXPECT_TRUE(left.opponentDisconnected);
  // Unlike a leave in the lobby, a leave during play keeps the match started and gives no close
  // reason.
  EXPECT_EQ(left.closeReason, "");
  ASSERT_EQ(left.events.size(), 1u);
  EXPECT_EQ(left.events[0].action, "leave");
  EXPECT_EQ(left.events[0].player, 2);
  // The remaining player can still finish and is scored a win.
  const OnlineResult finish = service.FinishMatch(h, p, ana, id, true);
  EXPECT_TRUE(finish.ok);
  // A win takes ana from the starting 1000 to 1016 on the test backend.
  EXPECT_EQ(finish.elo, 1016);
}

// The longest lobby chart payload a guest takes in (and so the longest a host may lock) rides in a
// match answer beside the most events an answer may hold; a match answer beyond its own cap fails,
// and so does a list answer far below it.
TEST(OnlineService, MatchAnswersCarryALargeLobbyChart) {
  // Tens of MB cross TLS in this test, so the default time limits must not decide the outcome.
  const UnhurriedRequests unhurried;
  // The chart payload is padded to exactly the largest lobby payload.
  const uint64_t chart = kMaxLobbyPayloadBytes;
  // pad appends that many filler bytes after chartPayload=, so the payload length equals the pad
  // count.
  const std::string body = R"("body": "ok=1\nmatchStatus=lobby\nchartPayload=", "pad": )";
  // line is repeated lines times after the padded payload, giving the maximum event count in the
  // same answer.
  const std::string events = R"(, "line": "\nevent=7|2||input|1|0|1.5|0", "lines": )" +
                             std::to_string(kOnlineMatchEventsMax);
  // The first /matches/state reply is served once; the second pads to the whole match byte cap, so
  // with its header fields it exceeds the cap; the /online reply does the same against the players
  // cap.
  OnlineTestBackend backend({"--reply", R"({"path": "/matches/state", "times": 1, )" + body + std::to_string(chart) +
                                            events + "}",
                             "--reply", R"({"path": "/matches/state", )" + body +
                                            std::to_string(kOnlineMatchReplyCap.maxBytes) + "}",
                             "--reply", R"({"path": "/online", )" + body +
                                            std::to_string(kOnlinePlayersReplyCap.maxBytes) + "}"});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  {
    // The answer with the full chart and the most events fits its cap.
    const OnlineResult fits = service.FetchMatchState(backend.host(), backend.port(), "t", "m", 0);
    ASSERT_TRUE(fits.ok) << fits.message;
    // The chart payload comes back at full length, not cut the way other texts are.
    EXPECT_EQ(OnlineValue(fits, "chartPayload").size(), chart);
    EXPECT_EQ(ParseOnlineMatchSnapshot(fits).events.size(), kOnlineMatchEventsMax);
  }
  // The second, padded reply is now served for the same path and exceeds the match answer's byte
  // cap.
  const OnlineResult tooLarge = service.FetchMatchState(backend.host(), backend.port(), "t", "m", 0);
  EXPECT_FALSE(tooLarge.ok);
  EXPECT_EQ(tooLarge.message, "Online reply was larger than 176 MiB.");
  // A players list padded to its own much smaller cap fails on that cap.
  const OnlineResult list = service.FetchOnlinePlayers(backend.host(), backend.port());
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.message, "Online reply was larger than 2 MiB.");
}

// What a hostile backend or update host sent, against the real operations: every reply is held to
// its operation's cap in bytes, lines and match events, so what a reply can become in memory is
// bounded by the cap (its bytes, and one text per line kept; the desync lines a match answer drops
// past its 1,024 hold nothing: net_online_bench); over it the request fails at once with a clear
// message. Within the cap, every text is cut to 512 bytes. The backend streams its large replies as
// it makes them, and the time limits are far off, so only the caps decide.
TEST(OnlineService, EveryReplyIsHeldToItsOperationsCap) {
  // Large streamed replies must be limited only by the caps, not by time.
  const UnhurriedRequests unhurried;
  // Builds one --reply argument pair for a path, with the JSON members given in rest.
  const auto reply = [](const char* path, const std::string& rest) {
    return std::vector<std::string>{"--reply", std::string(R"({"path": ")") + path + "\", " + rest + "}"};
  };
  // One match event line, repeated to reach or pass the event cap.
  const std::string event = "event=7|2||input|1|0|1.5|0";
  // All rules are flattened into one argument list so one backend serves every case.
  std::vector<std::string> args;
  for (const auto& rule : {
           // 60 MB texts: a message, a version text
           reply("/health", R"("body": "ok=1\nmessage=", "pad": 60000000)"),
           reply("/latest.txt", R"("body": "ok=1\nversion=", "pad": 60000000)"),
           // a long message that fits the cap's bytes
           reply("/login", R"("body": "ok=1\ntoken=tok\nusername=ana\nmessage=", "pad": 4000)"),
           // 64 MiB lists of 2-byte lines, announced and chunked
           reply("/online", R"("times": 1, "body": "ok=1\n", "lines": 33554432)"),
           reply("/online", R"("body": "ok=1\n", "lines": 33554432, "chunked": true)"),
           // a 176 MiB match answer of 2-byte lines (within the byte cap)
           reply("/matches/state", R"("times": 1, "body": "ok=1\n", "lines": 92274680)"),
           // the most events an answer may hold, then one more
           reply("/matches/state", R"("times": 1, "body": "ok=1\nlastEvent=7\n", "line": ")" + event +
                                       R"(", "lines": )" + std::to_string(kOnlineMatchEventsMax)),
           reply("/matches/state", R"("body": "ok=1\n", "line": ")" + event + R"(", "lines": )" +
                                       std::to_string(kOnlineMatchEventsMax + 1)),
       }) {
    // Appends the pair from each rule to the single argument list.
    args.insert(args.end(), rule.begin(), rule.end());
  }
  OnlineTestBackend backend(args);
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  const std::string h = backend.host();
  const uint16_t p = backend.port();

  // A call that must fail and the message it must fail with.
  struct Refused {
    const char* name;
    std::function<OnlineResult()> call;
    const char* message;
  };
  // Announced, the 64 MiB players list already exceeds 2 MiB, so the byte cap answers; chunked,
  // 12,289 lines of 2 bytes arrive long before 2 MiB, so the line cap answers. The 176 MiB match
  // answer fits its byte cap but passes its line cap.
  const Refused refused[] = {
      {"ping", [&] { return service.Ping(h, p); }, "Online reply was larger than 64 KiB."},
      {"version file", [&] { return service.FetchLatestVersion(h, p); }, "Online reply was larger than 64 KiB."},
      {"players, announced", [&] { return service.FetchOnlinePlayers(h, p); }, "Online reply was larger than 2 MiB."},
      {"players, chunked", [&] { return service.FetchOnlinePlayers(h, p); }, "Online reply had more than 12288 lines."},
      {"match of short lines", [&] { return service.FetchMatchState(h, p, "t", "m", 0); },
       "Online reply had more than 66816 lines."},
  };
  // Each refused call is checked for failure, its exact message and no kept lines.
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.name);
    const OnlineResult result = row.call();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.message);
    // A refused reply keeps none of its lines.
    EXPECT_TRUE(result.lines.empty());
  }

  // The 4000-byte message fits the login cap, but the text is cut to kOnlineTextMaxBytes while the
  // other fields are read normally.
  const OnlineResult login = service.Login(h, p, "ana", "pw", "0.1.7", "c", "w");
  EXPECT_TRUE(login.ok);
  EXPECT_EQ(login.message, std::string(kOnlineTextMaxBytes, 'a'));
  EXPECT_EQ(login.token, "tok");

  // A match answer at its event cap parses whole; one more event fails it.
  const OnlineResult full = service.FetchMatchState(h, p, "t", "m", 0);
  ASSERT_TRUE(full.ok) << full.message;
  const OnlineMatchSnapshot snapshot = ParseOnlineMatchSnapshot(full);
  // Every event in the full answer is parsed, none dropped.
  EXPECT_EQ(snapshot.events.size(), kOnlineMatchEventsMax);
  EXPECT_EQ(snapshot.lastEvent, 7);
  // The next answer has one more event and is refused whole.
  const OnlineResult over = service.FetchMatchState(h, p, "t", "m", 0);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.message, "Online match answer had more than 65536 events.");
}

// ---------------------------------------------------------------------------------------------
// Uploads

TEST(OnlineService, AvatarUploadsUpTo2MiB) {
  // Uploads need a logged-in account, so ana is created here.
  OnlineTestBackend backend({"--account", "ana:pw"});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  const std::string token = LoginToken(backend, "ana", "pw");
  // A file of exactly the upload limit, which must be accepted.
  const auto exact = backend.dir().Write("home/a/pics/me.png", std::string(kAvatarUploadMaxBytes, 'x'));
  // The upload goes out and the reply gives where the image is now served.
  const OnlineResult posted = service.UpdateAvatar(backend.host(), backend.port(), token, exact);
  EXPECT_TRUE(posted.ok) << posted.message;
  EXPECT_EQ(posted.avatarUrl, backend.base() + "/avatars/ana.png");
  const auto requests = backend.Requests();
  // Two requests are logged: the login and the upload.
  ASSERT_EQ(requests.size(), 2u);  // the login, the upload
  const std::string fields = "token=" + token + "&fileName=me.png&avatarHex=";
  // 'x' is 0x78 in ASCII, so the hex field starts 7878.
  EXPECT_EQ(requests[1].body.substr(0, fields.size() + 4), fields + "7878");
  // Hex doubles the size: every file byte becomes two characters after the field prefix.
  EXPECT_EQ(requests[1].body.size(), fields.size() + 2 * kAvatarUploadMaxBytes);

  struct Refused {
    const char* name;
    fs::path file;
  };
  // One byte over the limit, an empty file, a folder and a missing path all fail the same way.
  const Refused refused[] = {
      {"one byte over", backend.dir().Write("big.png", std::string(kAvatarUploadMaxBytes + 1, 'x'))},
      {"empty", backend.dir().Write("empty.png", "")},
      {"a folder", backend.dir() / "home"},
      {"missing", backend.dir() / "none.png"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.name);
    const OnlineResult result = service.UpdateAvatar(backend.host(), backend.port(), token, row.file);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Avatar file was missing or larger than 2 MB.");
  }
  // Each refused file is rejected before any request is sent.
  EXPECT_EQ(backend.Requests().size(), 2u);  // no request for any refused file

  // The uploaded image is served back where the reply said.
  const auto cached = backend.dir() / "cache" / "avatars" / "ana.png";
  // The Avatar kind sets the download size limit for this file.
  const OnlineResult download = service.DownloadFile(backend.host(), backend.port(), "/avatars/ana.png", cached,
                                                     OnlineDownloadKind::Avatar);
  ASSERT_TRUE(download.ok) << download.message;
  // The file served back is the same size as the one uploaded.
  EXPECT_EQ(fs::file_size(cached), kAvatarUploadMaxBytes);
}

// A score is always submitted; the replay fields are added only when a usable replay is available.
TEST(OnlineService, ScoreCarriesItsReplayOnlyWhenItCan) {
  OnlineTestBackend backend({"--account", "ana:pw"});
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  const std::string token = LoginToken(backend, "ana", "pw");
  // A one-byte replay, one at the exact upload limit, one a byte over and an empty one.
  const auto oneByte = backend.dir().Write("replays/one.kwr", "R");
  const auto exact = backend.dir().Write("replays/exact.kwr", std::string(kReplayUploadMaxBytes, 'r'));
  const auto over = backend.dir().Write("replays/over.kwr", std::string(kReplayUploadMaxBytes + 1, 'r'));
  const auto empty = backend.dir().Write("replays/empty.kwr", "");

  // fields is the expected count of form fields in the score request.
  struct Row {
    const char* name;
    bool autoplay;
    fs::path replay;
    size_t fields;
  };
  // 12 fields is a score alone; 16 adds replayHex, replayId, replayInputCount and replayChecksum.
  // An autoplay score never carries a replay, even a usable one.
  const Row rows[] = {
      {"autoplay never sends a replay", true, oneByte, 12},
      {"a 1-byte replay", false, oneByte, 16},
      {"exactly 5 MiB", false, exact, 16},
      {"one byte over 5 MiB", false, over, 12},
      {"empty replay file", false, empty, 12},
      {"missing replay file", false, backend.dir() / "replays/none.kwr", 12},
      {"a folder", false, backend.dir() / "replays", 12},
      {"no replay path", false, fs::path(), 12},
  };
  // For each row, the submitted body shows whether the replay rode along.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OnlineResult result = service.SubmitScore(backend.host(), backend.port(), token, "1f", "Song", 9,
                                                    900000, 0.5, row.autoplay, false, "Singleplayer", "0.1.7", "h",
                                                    "w", row.replay, "r1", 4, "941b7113409af732");
    EXPECT_TRUE(result.ok) << result.message;  // an unusable replay never fails the score
    // The most recent logged request is the score just sent.
    const std::string body = backend.Requests().back().body;
    EXPECT_EQ(FieldCount(body), row.fields);
    // replayId appears only when the four replay fields were added.
    EXPECT_EQ(body.find("replayId=") != std::string::npos, row.fields == 16);
    // The '&' on both sides shows autoplay is a whole field in the middle of the body.
    EXPECT_NE(body.find(row.autoplay ? "&autoplay=1&" : "&autoplay=0&"), std::string::npos);
  }
  // With a usable replay the backend confirms both were saved and awards xp.
  const OnlineResult withReplay = service.SubmitScore(backend.host(), backend.port(), token, "1f", "Song", 9,
                                                      900000, 0.5, false, false, "Singleplayer", "0.1.7", "h", "w",
                                                      oneByte, "r1", 1, "c");
  EXPECT_EQ(withReplay.message, "Score and replay saved.");
  EXPECT_GT(withReplay.xp, 0);
}

// ---------------------------------------------------------------------------------------------
// Downloads

TEST(OnlineService, DownloadReplacesTheTargetOnlyWhenComplete) {
  // Downloads write through a ".part" file and put it in place only once the whole file is
  // received.
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  backend.dir().Write("files/update.bin", "new build");
  // The target folders do not exist yet and must be created by the download.
  const auto target = backend.dir() / "data" / "updates" / "update.bin";
  // The temporary file name is the target name with ".part" appended.
  const auto part = fs::path(target.string() + ".part");

  // Creates the folders, writes through the ".part" file, tells where the file went.
  const OnlineResult first = service.DownloadFile(backend.host(), backend.port(), "/files/update.bin", target,
                                                  OnlineDownloadKind::ClientUpdate);
  // A successful download reports its own message and a single line giving the path written.
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.message, "Downloaded online file.");
  EXPECT_EQ(first.lines, (std::vector<std::string>{"path=" + target.string()}));
  EXPECT_EQ(OnlineValue(first, "path"), target.string());
  EXPECT_EQ(ReadFileText(target), "new build");
  // The ".part" file is gone after it replaced the target.
  EXPECT_FALSE(fs::exists(part));

  // A stale ".part" from an earlier run is replaced; an existing target is replaced.
  backend.dir().Write("data/updates/update.bin", "old build");
  // A stale ".part" from an earlier run must not block or corrupt the next download.
  backend.dir().Write("data/updates/update.bin.part", "stale");
  // This remote path lacks its leading '/'.
  ASSERT_TRUE(service.DownloadFile(backend.host(), backend.port(), "files/update.bin", target,
                                   OnlineDownloadKind::ClientUpdate).ok);
  EXPECT_EQ(ReadFileText(target), "new build");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(backend.Requests().back().path, "/files/update.bin");  // the missing '/' was added
}

// Every failure leaves an existing target untouched and removes the ".part" file.
TEST(OnlineService, FailedDownloadsKeepTheOldFileAndLeaveNoPart) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  // A plain http URL to the same port, used as a redirect target.
  const std::string http = "http://127.0.0.1:" + std::to_string(backend.port()) + "/__test/bytes?n=4";
  // One byte over the avatar download limit.
  const std::string avatarLimit = std::to_string(OnlineDownloadMaxBytes(OnlineDownloadKind::Avatar) + 1);

  struct Row {
    const char* name;
    std::string remotePath;
    std::string message;
  };
  // An HTTP error status fails the download, also after a redirect. Too many redirects, and a
  // redirect to plain http, fail with the HTTPS error text. Over the avatar limit fails whether or
  // not the size is announced up front.
  const Row rows[] = {
      {"404", "/files/missing.png", "Online file request failed (HTTP 404)."},
      {"500 after a redirect", "/__test/redirect?hops=1&final=/__test/status?code=500",
       "Online file request failed (HTTP 500)."},
      {"six redirects", "/__test/redirect?hops=5", "Online HTTPS failed: Number of redirects hit maximum amount"},
      {"redirect to plain http", "/__test/redirect?hops=0&final=" + UrlEncode(http),
       "Online HTTPS failed: Unsupported protocol"},
      {"over the avatar limit", "/__test/bytes?n=" + avatarLimit, "Online file was larger than 2 MiB."},
      {"over the avatar limit, chunked", "/__test/bytes?chunked=1&n=" + avatarLimit,
       "Online file was larger than 2 MiB."},
  };
  // The same cached avatar is the target of every row.
  const auto target = backend.dir() / "cache" / "avatars" / "ana.png";
  const auto part = fs::path(target.string() + ".part");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The old image is rewritten before each row so each check starts from the same file.
    backend.dir().Write("cache/avatars/ana.png", "old image");
    // Avatar is the kind, so its size limit applies.
    const OnlineResult result =
        service.DownloadFile(backend.host(), backend.port(), row.remotePath, target, OnlineDownloadKind::Avatar);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_TRUE(ReadFileText(target) == "old image");  // (no dump of a 2 MiB text when it fails)
    // No ".part" remains after any failure.
    EXPECT_FALSE(fs::exists(part));
  }

  // Redirects within the limit, https only, are followed.
  const OnlineResult redirected = service.DownloadFile(backend.host(), backend.port(), "/__test/redirect?hops=4",
                                                       target, OnlineDownloadKind::Avatar);
  EXPECT_TRUE(redirected.ok) << redirected.message;
  // The bytes from the end of the redirect chain replaced the old image.
  EXPECT_EQ(fs::file_size(target), 16u);
}

// Both failures here happen on the local disk, before any request is sent.
TEST(OnlineService, DownloadCacheThatCannotBeWritten) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  const OnlineService service;
  backend.dir().Write("files/a.png", "image");

  // The parent "folder" is a file.
  backend.dir().Write("cache", "not a folder");
  // The parent path is a file, so the download folder cannot be created.
  const OnlineResult noFolder = service.DownloadFile(backend.host(), backend.port(), "/files/a.png",
                                                     backend.dir() / "cache" / "a.png", OnlineDownloadKind::Avatar);
  EXPECT_FALSE(noFolder.ok);
  EXPECT_EQ(noFolder.message, "Could not create online cache.");

  // The ".part" name is taken by a folder that cannot be removed.
  backend.dir().Write("avatars/b.png.part/keep", "x");
  // The ".part" name is taken by a folder that still holds a file, so it cannot be cleared.
  const OnlineResult noPart = service.DownloadFile(backend.host(), backend.port(), "/files/a.png",
                                                   backend.dir() / "avatars" / "b.png", OnlineDownloadKind::Avatar);
  EXPECT_FALSE(noPart.ok);
  EXPECT_EQ(noPart.message, "Could not write online cache.");
  // The backend logged nothing: both failures came before any request was sent.
  EXPECT_TRUE(backend.Requests().empty());
}

}  // namespace
}  // namespace clankrow
