// The online overlay without a window: its layout, the world map's projection and dot placement,
// the text fitting of long lines, and its input through FrameInput values with stand-in works on
// the real task runner.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "online/OnlineHubOverlay.h"
#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "support/OnlineTaskPolling.h"
#include "support/StubHubWorks.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

using test::Frame;

void ExpectRect(Rectangle actual, Rectangle expected) {
  EXPECT_NEAR(actual.x, expected.x, 0.01f);
  EXPECT_NEAR(actual.y, expected.y, 0.01f);
  EXPECT_NEAR(actual.width, expected.width, 0.01f);
  EXPECT_NEAR(actual.height, expected.height, 0.01f);
}

// The backend's answer to an empty chat message.
OnlineResult EmptyChatAnswer() {
  // Only the message is set; ok keeps its default.
  OnlineResult result;
  result.message = "Chat message was empty.";
  return result;
}

// The panel is centred across the screen: (1280 - 998.4) / 2 = 140.8 and (700 - 658) / 2 = 21. Six
// tabs share the panel width less 22 on each side, each tab w wide with a 6-pixel gap. The body,
// strip and chat box take the same inset width, 998.4 - 44 = 954.4. The rows that fit are the body
// height less 28, divided by 27 and rounded down: 376 / 27 = 13.9 gives 13.
TEST(OnlineHubLayout, PanelAndParts) {
  ExpectRect(OnlineHubPanelRect(1280, 720), {140.8f, 32, 998.4f, 600});
  ExpectRect(OnlineHubPanelRect(700, 500), {21, 32, 658, 436});
  const OnlineHubLayout layout = LayoutOnlineHub(1280, 720);
  const float w = (998.4f - 44) / 6;
  ExpectRect(layout.tabs[0], {162.8f, 118, w - 6, 34});
  ExpectRect(layout.tabs[5], {162.8f + 5 * w, 118, w - 6, 34});
  ExpectRect(layout.close, {140.8f + 998.4f - 76, 46, 54, 34});
  ExpectRect(layout.body, {162.8f, 166, 954.4f, 404});
  ExpectRect(layout.strip, {162.8f, 580, 954.4f, 32});
  ExpectRect(layout.chatBox, {162.8f, 580, 954.4f, 34});
  EXPECT_EQ(layout.rows, 13);  // (404 - 28) / 27
  EXPECT_EQ(LayoutOnlineHub(700, 500).rows, 7);  // body 240: (240 - 28) / 27
}

TEST(OnlineHubLayout, FirstRowKeepsTheLastLineAtTheBottom) {
  EXPECT_EQ(OnlineHubFirstRow(0, 20, 10), 0);
  EXPECT_EQ(OnlineHubFirstRow(10, 20, 10), 10);
  EXPECT_EQ(OnlineHubFirstRow(15, 20, 10), 10);
  EXPECT_EQ(OnlineHubFirstRow(3, 5, 10), 0);
}

TEST(OnlineHubMap, ProjectGeoPoint) {
  // A 22-pixel inset on each side: 100 + 22 = 122 and 404 - 44 = 360, which is one pixel per
  // degree across and down.
  const Rectangle area{100, 50, 404, 214};  // inner 360 x 170
  struct Row {
    const char* name;
    Vector2 point;
    Vector2 expected;
  };
  // Longitude -180 lands on the left edge, and 200 is clamped to the right edge at 122 + 360 =
  // 482. Latitude 85 is the top edge (72) and -85 the bottom (242), so 90 and -90 clamp to those
  // edges. Longitude 10 gives 302 + 10 = 312.
  const Row rows[] = {
      {"origin at the centre", {0, 0}, {122 + 180, 72 + 85}},
      {"latitude 90 at the top", {0, 90}, {302, 72}},
      {"latitude -90 at the bottom", {0, -90}, {302, 242}},
      {"longitude 200 at the right edge", {200, 0}, {482, 157}},
      {"longitude -180 at the left edge", {-180, 0}, {122, 157}},
      {"latitude 85 at the top", {10, 85}, {312, 72}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Vector2 p = ProjectGeoPoint(area, row.point);
    EXPECT_NEAR(p.x, row.expected.x, 0.01f);
    EXPECT_NEAR(p.y, row.expected.y, 0.01f);
  }
  // A 44 x 44 area leaves nothing inside its insets, so the inner size is taken as 1: the far
  // corner lands at 22 + 1 = 23.
  const Vector2 tiny = ProjectGeoPoint({0, 0, 44, 44}, {180, -90});  // no inner area: 0..1 offsets
  EXPECT_NEAR(tiny.x, 23, 0.01f);
  EXPECT_NEAR(tiny.y, 23, 0.01f);
}

// Jitter for 10000 names stays within 1.6 degrees, which is 1.5 plus float slack. Values below
// -0.5 on both axes show it is signed, not only positive, and the same name always gets the same
// jitter.
TEST(OnlineHubMap, JitterStaysWithinOneAndAHalfDegreesAndIsSigned) {
  bool westward = false;
  bool southward = false;
  for (int i = 0; i < 10000; ++i) {
    const Vector2 jitter = PlayerMapJitter(fmt::format("player{}", i));
    ASSERT_LE(std::fabs(jitter.x), 1.6f) << i;
    ASSERT_LE(std::fabs(jitter.y), 1.6f) << i;
    westward = westward || jitter.x < -0.5f;
    southward = southward || jitter.y < -0.5f;
  }
  EXPECT_TRUE(westward);
  EXPECT_TRUE(southward);
  EXPECT_EQ(PlayerMapJitter("ana").x, PlayerMapJitter("ana").x);
}

// A player's own location is preferred. Without one, the country code is looked up regardless of
// case ("de", "sG"); an unknown or empty code gives no point. The name's jitter is added either
// way.
TEST(OnlineHubMap, PlayersByLocationOrCountry) {
  OnlinePlayerSummary located;
  located.name = "ana";
  located.location = Vector2{10, 50};
  OnlinePlayerSummary german;
  german.name = "bo";
  german.countryCode = "de";
  OnlinePlayerSummary unknown;
  unknown.name = "cy";
  unknown.countryCode = "XX";
  const Vector2 a = *PlayerMapPoint(located);
  EXPECT_NEAR(a.x, 10 + PlayerMapJitter("ana").x, 1e-4f);
  EXPECT_NEAR(a.y, 50 + PlayerMapJitter("ana").y, 1e-4f);
  const Vector2 b = *PlayerMapPoint(german);
  EXPECT_NEAR(b.x, 10.4f + PlayerMapJitter("bo").x, 1e-4f);
  EXPECT_NEAR(b.y, 51.2f + PlayerMapJitter("bo").y, 1e-4f);
  EXPECT_FALSE(PlayerMapPoint(unknown).has_value());
  EXPECT_TRUE(CountryMapPoint("sG").has_value());
  EXPECT_FALSE(CountryMapPoint("").has_value());
}

// The map's cells are 4 degrees of longitude from -180 by 4.25 of latitude down from 85.
TEST(OnlineHubMap, DotsMergePerCell) {
  // The wanted dots, in the order MergeMapDots should return them.
  struct Dot {
    Vector2 point;
    int32_t players;
  };
  struct Row {
    const char* name;
    std::vector<Vector2> points;
    std::vector<Dot> dots;
  };
  // Every row is traced on the cell grid: 4 is a longitude border (-180 + 46 * 4), and 0 is a
  // latitude border (85 - 20 * 4.25). Points beyond the map's edges fall into the edge cells, but
  // the mean uses their unclamped coordinates: (179, 89) and (181, 86) meet at (180, 87.5).
  const std::vector<Vector2> sameSpot(1000, Vector2{-0.5f, 0.5f});
  const Row rows[] = {
      {"no points", {}, {}},
      {"a lone point keeps its place", {{10.3f, 50.7f}}, {{{10.3f, 50.7f}, 1}}},
      {"two in one cell meet at their mean", {{1, 1}, {3, 3}}, {{{2, 2}, 2}}},
      {"either side of a cell border stay apart", {{3.9f, 0}, {4.1f, 0}}, {{{3.9f, 0}, 1}, {{4.1f, 0}, 1}}},
      {"either side of the equator, a cell border", {{0, 0.1f}, {0, -0.1f}, {0, 0.2f}},
       {{{0, 0.15f}, 2}, {{0, -0.1f}, 1}}},
      {"dots in the order their cells are first reached",
       {{100, 0}, {-100, 0}, {100.5f, 0}},
       {{{100.25f, 0}, 2}, {{-100, 0}, 1}}},
      {"beyond the top and the right edge: the corner cell", {{179, 89}, {181, 86}}, {{{180, 87.5f}, 2}}},
      {"beyond the bottom and the left edge: the corner cell", {{-181, -90}, {-177, -84}}, {{{-179, -87}, 2}}},
      {"a thousand players on one spot are one dot", sameSpot, {{{-0.5f, 0.5f}, 1000}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<WorldMapDot> dots = MergeMapDots(row.points);
    ASSERT_EQ(dots.size(), row.dots.size());
    for (size_t i = 0; i < dots.size(); ++i) {
      EXPECT_NEAR(dots[i].point.x, row.dots[i].point.x, 1e-4f) << i;
      EXPECT_NEAR(dots[i].point.y, row.dots[i].point.y, 1e-4f) << i;
      EXPECT_EQ(dots[i].players, row.dots[i].players) << i;
    }
  }
}

// The spread covers longitudes -200 to 199 and latitudes -95 to 94, so it also tests clamping.
// Every player must be counted exactly once, in no more dots than there are cells.
TEST(OnlineHubMap, TenThousandPlayersAreCountedOnceInAtMostOneDotPerCell) {
  std::vector<Vector2> points;
  for (int i = 0; i < 10000; ++i) {  // a fixed spread over the whole map and beyond its edges
    points.push_back({static_cast<float>((i * 7919) % 400) - 200.0f, static_cast<float>((i * 104729) % 190) - 95.0f});
  }
  const std::vector<WorldMapDot> dots = MergeMapDots(points);
  EXPECT_LE(dots.size(), static_cast<size_t>(kWorldMapColumns * kWorldMapRows));
  int32_t counted = 0;
  for (const WorldMapDot& dot : dots) counted += dot.players;
  EXPECT_EQ(counted, 10000);
}

TEST(OnlineHubText, FittingALongLineTakesFewMeasurements) {
  // Static, so the lambda needs no capture and can count its own calls.
  static int measurements = 0;
  const TextMeasure measure = [](const char* text, int) {
    ++measurements;
    return static_cast<int>(std::char_traits<char>::length(text)) * 8;
  };
  std::string line;
  while (line.size() < 20000) line += "ab\xC3\xA9 ";
  measurements = 0;
  // Each byte measures 8 pixels, so 800 pixels hold at most 100 bytes, "..." included. Twenty
  // measurements for more than 20000 bytes rule out trying each shorter prefix in turn. The last
  // check requires the text before "..." to be an exact prefix of the line.
  const std::string fitted = FitTextToWidth(line, 15, 800.0f, measure);
  EXPECT_LE(measurements, 20);
  EXPECT_LE(fitted.size() * 8, 800u);
  EXPECT_TRUE(fitted.ends_with("..."));
  EXPECT_EQ(line.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Input

struct OverlayRig {
  // The counter starts at 7, so the first chat send's task key is "chat-send-7". The layout is the
  // same one Step hands to the input handler.
  test::StubHubWorks stub;
  OnlineHubState hub;
  OnlineAccount account;
  std::vector<OnlineTask> tasks;
  int32_t counter = 7;
  OnlineHubLayout layout = LayoutOnlineHub(1920, 1080);

  // Opened and logged in with a token, so the chat takes input unless a test says otherwise.
  OverlayRig() {
    hub.open = true;
    account.loggedIn = true;
    account.token = "tok";
  }
  // Tests close the stub to keep tasks in the list for inspection; it is opened again before the
  // tasks are dropped.
  ~OverlayRig() {
    stub.Open();
    tasks.clear();
  }
  OnlineHubContext Context() { return {hub, account, tasks, "stub", 1, test::StubHubWorks::Requests()}; }
  // The counter is passed by reference, so each send advances the rig's own value (7 to 9 after
  // two sends).
  OnlineOverlayInput Step(const FrameInput& input) { return HandleOnlineOverlayInput(Context(), counter, input, layout); }
  Vector2 Centre(Rectangle rect) const { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }
  // Polls the real task runner until every task has finished, and fails the test if it never does.
  void Finish() { ASSERT_TRUE(test::PollUntilEmpty(tasks)); }
};

Frame Typed(std::u32string_view text) { return Frame().Type(text); }

// While closed, neither the arrow key nor MenuBack has any effect, and no task starts.
TEST(OnlineOverlayInput, ClosedTakesNothing) {
  OverlayRig rig;
  rig.hub.open = false;
  const OnlineOverlayInput done = rig.Step(Frame().Key(KEY_RIGHT).Press(InputAction::MenuBack));
  EXPECT_FALSE(done.open);
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Friends);
  EXPECT_TRUE(rig.tasks.empty());
}

// Right from Leaderboard wraps round to Players, and Left goes back. Each tab change counts as a
// click and clears the scroll and chat focus. With Left and Right in one frame, only Right's step
// is taken.
TEST(OnlineOverlayInput, TabsWrapBothWaysAndByClick) {
  OverlayRig rig;
  rig.hub.tab = OnlineHubTab::Leaderboard;
  rig.hub.scroll = 3;
  rig.hub.chatFocused = true;
  OnlineOverlayInput done = rig.Step(Frame().Key(KEY_RIGHT));
  EXPECT_TRUE(done.open);
  EXPECT_EQ(done.clicks, 1);
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Players);
  EXPECT_EQ(rig.hub.scroll, 0);
  EXPECT_FALSE(rig.hub.chatFocused);
  rig.Step(Frame().Key(KEY_LEFT));
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Leaderboard);
  rig.Step(Frame().Key(KEY_LEFT).Key(KEY_RIGHT));  // one step per frame: Right wins
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Players);
  rig.Finish();

  const Vector2 chatTab = rig.Centre(rig.layout.tabs[2]);
  // Closed so that the refresh tasks the tab click starts stay in the list to be inspected.
  rig.stub.Close();
  // The click selects Chat and Right then steps from there to Friends, which counts as two clicks.
  done = rig.Step(Frame().Click(chatTab.x, chatTab.y).Key(KEY_RIGHT));  // click, then step from it
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Friends);
  EXPECT_EQ(done.clicks, 2);
  bool chatFetched = false;  // the click on Chat refreshed with the chat
  for (const OnlineTask& task : rig.tasks) chatFetched = chatFetched || task.key == "hub-chat";
  EXPECT_TRUE(chatFetched);
  rig.stub.Open();
  rig.Finish();
}

TEST(OnlineOverlayInput, MenuBackAndTheCloseButtonClose) {
  OverlayRig rig;
  rig.hub.tab = OnlineHubTab::Chat;
  rig.hub.chatFocused = true;
  rig.hub.chatDraft = "draft";
  rig.hub.scroll = 2;
  // MenuBack ends the frame's handling: the Right in the same frame is ignored. Closing clears
  // focus and scroll but keeps the tab and the draft.
  OnlineOverlayInput done = rig.Step(Frame().Press(InputAction::MenuBack).Key(KEY_RIGHT));
  EXPECT_TRUE(done.closed);
  EXPECT_FALSE(rig.hub.open);
  EXPECT_FALSE(rig.hub.chatFocused);
  EXPECT_EQ(rig.hub.scroll, 0);
  EXPECT_EQ(rig.hub.tab, OnlineHubTab::Chat);  // nothing else this frame
  EXPECT_EQ(rig.hub.chatDraft, "draft");
  EXPECT_TRUE(rig.tasks.empty());

  rig.hub.open = true;
  const Vector2 close = rig.Centre(rig.layout.close);
  done = rig.Step(Frame().Click(close.x, close.y));
  EXPECT_TRUE(done.closed);
  EXPECT_FALSE(rig.hub.open);
}

// On the Chat tab, Enter first focuses the box. With an empty draft it is only a click. With text
// it sends it under the counter's next key, empties the draft and keeps the focus.
TEST(OnlineOverlayInput, EnterFocusesSendsOrOnlyClicks) {
  OverlayRig rig;
  rig.stub.Close();
  rig.hub.tab = OnlineHubTab::Chat;
  OnlineOverlayInput done = rig.Step(Frame().Key(KEY_ENTER));
  EXPECT_TRUE(rig.hub.chatFocused);
  EXPECT_EQ(done.clicks, 1);
  done = rig.Step(Frame().Key(KEY_ENTER));  // focused, empty draft: only the click
  EXPECT_EQ(done.clicks, 1);
  EXPECT_TRUE(rig.tasks.empty());

  rig.Step(Typed(U"hi"));
  rig.Step(Frame().Key(KEY_ENTER));
  rig.Step(Typed(U"yo"));
  rig.Step(Frame().Key(KEY_ENTER));
  EXPECT_TRUE(rig.hub.chatFocused);  // a send keeps the focus
  EXPECT_EQ(rig.hub.chatDraft, "");
  ASSERT_GE(rig.tasks.size(), 2u);
  EXPECT_EQ(rig.tasks[0].key, "chat-send-7");
  EXPECT_EQ(rig.tasks[1].key, "chat-send-8");
  EXPECT_EQ(rig.counter, 9);
  // Each send is answered with the empty-chat message. The sent texts are sorted because the
  // runner may finish the two sends in either order.
  rig.stub.Answer("chat-send", EmptyChatAnswer());
  rig.stub.Open();
  rig.Finish();
  EXPECT_EQ(rig.stub.Calls("chat-send"), 2);
  std::vector<std::string> sent = rig.stub.Arguments("chat-send");
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"hi", "yo"}));
  EXPECT_GE(rig.stub.Calls("chat"), 1);  // the sends' completions refresh with the chat
}

// The completion shows the answer's message and leaves the draft untouched. It then starts five
// refreshes, in this order, ending with the chat.
TEST(OnlineOverlayInput, ChatSendCompletionShowsItsMessageAndFetchesTheChat) {
  OverlayRig rig;
  rig.stub.Close();
  rig.hub.chatDraft = "kept";
  ApplyChatSend(rig.Context(), EmptyChatAnswer());
  EXPECT_EQ(rig.hub.statusText, "Chat message was empty.");
  EXPECT_EQ(rig.hub.chatDraft, "kept");
  std::vector<std::string> keys;
  for (const OnlineTask& task : rig.tasks) keys.push_back(task.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hub-users", "hub-rankings", "hub-friends", "hub-achievements", "hub-chat"}));
}

// A click in the chat box focuses it and counts as a click. A click elsewhere in the body only
// drops the focus. On another tab, the same spot does not focus at all.
TEST(OnlineOverlayInput, ClicksInAndOutOfTheChatBox) {
  OverlayRig rig;
  rig.hub.tab = OnlineHubTab::Chat;
  const Vector2 box = rig.Centre(rig.layout.chatBox);
  OnlineOverlayInput done = rig.Step(Frame().Click(box.x, box.y));
  EXPECT_TRUE(rig.hub.chatFocused);
  EXPECT_EQ(done.clicks, 1);
  done = rig.Step(Frame().Click(rig.layout.body.x + 5, rig.layout.body.y + 5));
  EXPECT_FALSE(rig.hub.chatFocused);
  EXPECT_EQ(done.clicks, 0);
  rig.hub.tab = OnlineHubTab::Friends;
  rig.Step(Frame().Click(box.x, box.y));
  EXPECT_FALSE(rig.hub.chatFocused);
}

// Logged out, Enter, a click in the box and typing all do nothing, and no task starts.
TEST(OnlineOverlayInput, LoggedOutTheChatTakesNothing) {
  OverlayRig rig;
  rig.account.loggedIn = false;
  rig.hub.tab = OnlineHubTab::Chat;
  const Vector2 box = rig.Centre(rig.layout.chatBox);
  OnlineOverlayInput done = rig.Step(Frame().Key(KEY_ENTER));
  EXPECT_FALSE(rig.hub.chatFocused);
  EXPECT_EQ(done.clicks, 0);
  rig.Step(Frame().Click(box.x, box.y));
  rig.Step(Typed(U"ab"));
  EXPECT_FALSE(rig.hub.chatFocused);
  EXPECT_EQ(rig.hub.chatDraft, "");
  EXPECT_TRUE(rig.tasks.empty());
}

// The é, the emoji and the tab are dropped while 'x' and the letters are kept, so the draft starts
// "xab". It stops at kChatDraftMaxCharacters, and Backspace removes exactly one character.
TEST(OnlineOverlayInput, TypingKeepsOneHundredEightyPlainCharacters) {
  OverlayRig rig;
  rig.hub.tab = OnlineHubTab::Chat;
  rig.hub.chatFocused = true;
  std::u32string typed = U"\u00e9x\U0001F600\t";
  for (int i = 0; i < 200; ++i) typed.push_back(static_cast<char32_t>('a' + i % 26));
  rig.Step(Typed(typed));
  ASSERT_EQ(rig.hub.chatDraft.size(), kChatDraftMaxCharacters);
  EXPECT_EQ(rig.hub.chatDraft.substr(0, 3), "xab");
  rig.Step(Frame().Key(KEY_BACKSPACE));
  EXPECT_EQ(rig.hub.chatDraft.size(), kChatDraftMaxCharacters - 1);
}

// Each wheel step of -1 over the body moves down one row, and +1 moves back up. A 0.005 turn and
// any turn outside the panel are ignored. Four steps up from 2 stop at 0.
TEST(OnlineOverlayInput, WheelScrollsInsideThePanelOnly) {
  OverlayRig rig;
  const Vector2 inside = rig.Centre(rig.layout.body);
  rig.Step(Frame().Mouse(inside.x, inside.y).Wheel(-1));
  rig.Step(Frame().Mouse(inside.x, inside.y).Wheel(-1));
  EXPECT_EQ(rig.hub.scroll, 2);
  rig.Step(Frame().Mouse(inside.x, inside.y).Wheel(0.005f));
  rig.Step(Frame().Mouse(2, 2).Wheel(-1));
  EXPECT_EQ(rig.hub.scroll, 2);
  for (int i = 0; i < 4; ++i) rig.Step(Frame().Mouse(inside.x, inside.y).Wheel(1));
  EXPECT_EQ(rig.hub.scroll, 0);
}

}  // namespace
}  // namespace clankrow
