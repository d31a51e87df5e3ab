/*
 * Runs the online overlay. LayoutOnlineHub turns the screen size into one set of rectangles, and
 * both HandleOnlineOverlayInput and DrawOnlineHubOverlay use it, so clicks land where things are
 * drawn. Input changes the shared OnlineHubState: the tab, the scroll, the chat focus and the
 * draft. A chat send runs as a task, and its completion, ApplyChatSend, sets the status text and
 * refreshes the lists. For the world map, each player becomes a point in degrees, which is its own
 * location or its country's point, moved by a jitter from the name. PlaceWorldMapDots merges those
 * points into per-cell dots whenever the players change, and drawing, which only reads the state,
 * projects the dots and the land outlines into the body.
 */
#include "online/OnlineHubOverlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "charts/TextHash.h"
#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

// Sections: Names, Layout, World map, Input and chat, Drawing.

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// Names

std::string OnlineHubTabName(OnlineHubTab tab) {
  // A value outside the listed enumerators, such as one cast from an out-of-range integer, falls
  // past the switch to "Online".
  switch (tab) {
    case OnlineHubTab::Players: return "Players";
    case OnlineHubTab::WorldMap: return "World Map";
    case OnlineHubTab::Chat: return "Chat";
    case OnlineHubTab::Friends: return "Friends";
    case OnlineHubTab::Achievements: return "Achievements";
    case OnlineHubTab::Leaderboard: return "Leaderboard";
  }
  return "Online";
}

// ---------------------------------------------------------------------------------------------
// Layout

Rectangle OnlineHubPanelRect(float width, float height) {
  // At 1920 x 1080 the panel is 1497.6 x 820.8 at x 211.2. At 800 x 600 the floors give 760 x 600,
  // but the ceilings cut that to 758 x 536.
  const float panelWidth = std::min(std::max(0.78f * width, 760.0f), width - 42.0f);
  const float panelHeight = std::min(std::max(0.76f * height, 600.0f), height - 64.0f);
  return {(width - panelWidth) * 0.5f, 32.0f, panelWidth, panelHeight};
}

OnlineHubLayout LayoutOnlineHub(float width, float height) {
  OnlineHubLayout layout;
  const Rectangle p = OnlineHubPanelRect(width, height);
  layout.panel = p;
  // Each tab is given an equal share of the inner width, and the 6 px it gives up leaves a gap
  // between neighbours. For a 1497.6 wide panel and six tabs, the share is 242.3.
  const float tabWidth = (p.width - 44.0f) / static_cast<float>(kOnlineHubTabCount);
  for (size_t i = 0; i < layout.tabs.size(); ++i) {
    layout.tabs[i] = {p.x + 22.0f + static_cast<float>(i) * tabWidth, p.y + 86.0f, tabWidth - 6.0f, 34.0f};
  }
  layout.close = {p.x + p.width - 76.0f, p.y + 14.0f, 54.0f, 34.0f};
  // The body leaves 134 px above it for the title, the account line and the tabs, and 62 px below
  // it for the strip or the chat box.
  layout.body = {p.x + 22.0f, p.y + 134.0f, p.width - 44.0f, p.height - 196.0f};
  layout.strip = {p.x + 22.0f, layout.body.y + layout.body.height + 10.0f, p.width - 44.0f, 32.0f};
  // The chat box starts at p.y + p.height - 52, which is exactly where the strip starts (body.y +
  // body.height + 10). The chat box therefore takes the strip's place rather than sitting below
  // it.
  layout.chatBox = {p.x + 22.0f, p.y + p.height - 52.0f, p.width - 44.0f, 34.0f};
  // Rows are 27 px apart, matching DrawListBody's row pitch, with 28 px of margin. A body 624.8
  // tall gives (624.8 - 28) / 27 = 22 rows. The floor of 1 keeps one row on any panel.
  layout.rows = std::max(1, static_cast<int32_t>((layout.body.height - 28.0f) / 27.0f));
  return layout;
}

int32_t OnlineHubFirstRow(int32_t scroll, size_t lineCount, int32_t rows) {
  // The line count is capped at INT32_MAX before the cast so that a huge count cannot wrap
  // negative. With 30 lines and 22 rows a scroll of 50 shows from row 8. With 5 lines the first
  // row is always 0.
  const int32_t lines = static_cast<int32_t>(std::min<size_t>(lineCount, INT32_MAX));
  return std::clamp(scroll, 0, std::max(0, lines - rows));
}

// ---------------------------------------------------------------------------------------------
// World map

namespace {

// Each entry is one closed land outline in (longitude, latitude) degrees. The static array is
// built on the first call and shared afterwards.
const std::array<std::vector<Vector2>, 11>& WorldOutlines() {
  static const std::array<std::vector<Vector2>, 11> outlines = {{
      // North America
      {{-168, 72}, {-142, 71}, {-122, 58}, {-96, 50}, {-70, 46}, {-54, 52}, {-64, 30}, {-84, 22}, {-105, 18},
       {-124, 32}, {-132, 52}},
      // South America
      {{-84, 16}, {-68, 10}, {-50, -4}, {-36, -20}, {-45, -55}, {-66, -55}, {-76, -36}, {-81, -10}},
      // Greenland
      {{-74, 80}, {-25, 78}, {-19, 68}, {-36, 58}, {-58, 60}, {-72, 70}},
      // Europe
      {{-12, 71}, {26, 70}, {42, 58}, {33, 43}, {13, 36}, {-9, 42}, {-24, 57}},
      // Africa
      {{-18, 36}, {36, 34}, {52, 10}, {42, -34}, {19, -35}, {2, -25}, {-16, -5}},
      // Asia
      {{30, 72}, {179, 68}, {170, 52}, {145, 44}, {123, 24}, {105, 4}, {78, 8}, {65, 24}, {44, 29}, {34, 45},
       {42, 60}},
      // India
      {{67, 23}, {88, 22}, {78, 6}},
      // Australia
      {{111, -10}, {154, -11}, {153, -39}, {136, -44}, {113, -34}},
      // Maritime Southeast Asia
      {{99, 7}, {123, 7}, {132, -5}, {110, -9}},
      // Japan
      {{138, 45}, {146, 39}, {142, 32}, {130, 33}},
      // New Zealand
      {{167, -34}, {178, -38}, {173, -47}},
  }};
  return outlines;
}

// The keys are uppercase two-letter codes mapped to (longitude, latitude) degrees. CountryMapPoint
// uppercases a code before looking it up here.
const std::unordered_map<std::string, Vector2>& CountryTable() {
  static const std::unordered_map<std::string, Vector2> table = {
      {"AD", {1.6f, 42.5f}},     {"AE", {54.4f, 24.4f}},   {"AR", {-64.0f, -34.0f}},  {"AT", {14.5f, 47.6f}},
      {"AU", {134.5f, -25.7f}},  {"BE", {4.5f, 50.6f}},    {"BR", {-52.9f, -10.8f}},  {"CA", {-106.3f, 56.1f}},
      {"CH", {8.2f, 46.8f}},     {"CL", {-71.5f, -35.7f}}, {"CN", {104.2f, 35.9f}},   {"CO", {-74.3f, 4.6f}},
      {"CZ", {15.5f, 49.8f}},    {"DE", {10.4f, 51.2f}},   {"DK", {9.5f, 56.3f}},     {"ES", {-3.7f, 40.4f}},
      {"FI", {25.7f, 61.9f}},    {"FR", {2.2f, 46.2f}},    {"GB", {-2.2f, 54.0f}},    {"GR", {21.8f, 39.1f}},
      {"HK", {114.2f, 22.3f}},   {"ID", {113.9f, -0.8f}},  {"IE", {-8.2f, 53.4f}},    {"IL", {34.8f, 31.0f}},
      {"IN", {78.9f, 20.6f}},    {"IT", {12.6f, 42.8f}},   {"JP", {138.3f, 36.2f}},   {"KR", {127.8f, 36.4f}},
      {"MX", {-102.6f, 23.6f}},  {"MY", {101.9f, 4.2f}},   {"NL", {5.3f, 52.1f}},     {"NO", {8.5f, 60.5f}},
      {"NZ", {171.8f, -41.0f}},  {"PH", {121.8f, 12.9f}},  {"PL", {19.1f, 51.9f}},    {"PT", {-8.2f, 39.4f}},
      {"RO", {24.9f, 45.9f}},    {"RU", {90.0f, 61.5f}},   {"SE", {18.6f, 60.1f}},    {"SG", {103.8f, 1.35f}},
      {"TH", {100.9f, 15.9f}},   {"TR", {35.2f, 39.0f}},   {"TW", {121.0f, 23.7f}},   {"UA", {31.2f, 48.4f}},
      {"US", {-98.6f, 39.8f}},   {"VN", {108.3f, 14.1f}},  {"ZA", {24.0f, -29.0f}},
  };
  return table;
}

}  // namespace

Vector2 ProjectGeoPoint(Rectangle area, Vector2 point) {
  const float lon = point.x;
  const float lat = point.y;
  // Longitude 0 gives u = 0.5 and latitude 0 gives v = 0.5. Latitude 42.5 gives v = (85 - 42.5) /
  // 170 = 0.25.
  const float u = lon < -180.0f ? 0.0f : lon > 180.0f ? 1.0f : (lon + 180.0f) / 360.0f;
  const float v = lat < -85.0f ? 1.0f : lat > 85.0f ? 0.0f : (85.0f - lat) / 170.0f;
  // The area is inset by 22 px on each side. When fewer than 1 px remain, the raw 0..1 fraction is
  // added instead, which keeps the point at the inset corner.
  const float width = area.width - 44.0f;
  const float height = area.height - 44.0f;
  return {area.x + 22.0f + (width > 1.0f ? u * width : u), area.y + 22.0f + (height > 1.0f ? v * height : v)};
}

void DrawGeoPolygon(Rectangle area, std::span<const Vector2> points, Color fill, Color outline) {
  // Fewer than three points enclose no area and cannot make a triangle.
  if (points.size() < 3) return;
  std::vector<Vector2> projected;
  projected.reserve(points.size());
  // The mean of the projected corners is the shared apex of the triangle fan. It is taken in
  // pixels so that it lies on the drawn shape.
  Vector2 centroid{0.0f, 0.0f};
  for (const Vector2 point : points) {
    projected.push_back(ProjectGeoPoint(area, point));
    centroid.x += projected.back().x;
    centroid.y += projected.back().y;
  }
  centroid.x /= static_cast<float>(projected.size());
  centroid.y /= static_cast<float>(projected.size());
  const size_t n = projected.size();
  // The graphics library culls triangles whose corners run clockwise on screen, and the outlines
  // run clockwise, so each triangle is given anticlockwise whichever way its outline goes.
  for (size_t i = 0; i < n; ++i) {
    const Vector2 a = projected[i];
    const Vector2 b = projected[(i + 1) % n];
    // This is the cross product of the apex-to-a and apex-to-b vectors. With y growing downward on
    // screen, a positive value means centroid, a, b run clockwise as seen, so that triangle is
    // drawn with b and a swapped.
    const float turn = (a.x - centroid.x) * (b.y - centroid.y) - (a.y - centroid.y) * (b.x - centroid.x);
    if (turn > 0.0f) {
      DrawTriangle(centroid, b, a, fill);
    } else {
      DrawTriangle(centroid, a, b, fill);
    }
  }
  // The outline is drawn after all the fills so the edges sit on top of them. The modulo closes
  // the loop from the last point back to the first.
  for (size_t i = 0; i < n; ++i) DrawLineV(projected[i], projected[(i + 1) % n], outline);
}

std::optional<Vector2> CountryMapPoint(std::string_view code) {
  // Only ASCII a..z are raised, so "us" finds "US". Any other string, including a longer one,
  // simply misses the table and gives nothing.
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto& table = CountryTable();
  const auto found = table.find(upper);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

Vector2 PlayerMapJitter(std::string_view name) {
  // The offset depends only on the name, so a player's dot stays in the same place across
  // refreshes.
  const uint64_t h = MurmurHash64A(name, kStdStringHashSeed);
  // h % 90 gives 0..89, so the longitude offset runs from -45 x 0.035 = -1.575 to 44 x 0.035 =
  // 1.54 degrees. The latitude, from (h / 91) % 70, runs from -1.225 to 1.19.
  const auto lon = static_cast<int32_t>(h % 90) - 45;
  const auto lat = static_cast<int32_t>((h / 91) % 70) - 35;
  return {static_cast<float>(lon) * 0.035f, static_cast<float>(lat) * 0.035f};
}

std::optional<Vector2> PlayerMapPoint(const OnlinePlayerSummary& player) {
  // A player's own location wins over the country's point.
  std::optional<Vector2> point = player.location;
  if (!point) point = CountryMapPoint(player.countryCode);
  if (!point) return std::nullopt;
  const Vector2 jitter = PlayerMapJitter(player.name);
  return Vector2{point->x + jitter.x, point->y + jitter.y};
}

std::vector<WorldMapDot> MergeMapDots(std::span<const Vector2> points) {
  // Sums of the cell's points in double, so that a cell of thousands keeps its mean exact enough.
  struct Cell {
    double x = 0.0;
    double y = 0.0;
    int32_t players = 0;
  };
  // This maps each of the 90 x 40 = 3600 cells to its index in `cells`, or -1 while the cell is
  // empty. Dots therefore come out in the order their cells were first reached.
  std::vector<int32_t> dotOfCell(static_cast<size_t>(kWorldMapColumns * kWorldMapRows), -1);
  std::vector<Cell> cells;
  for (const Vector2 point : points) {
    // The cell of the point's place on the projected map (ProjectGeoPoint's u and v, 0..1).
    const Vector2 at = ProjectGeoPoint({0.0f, 0.0f, 44.0f + kWorldMapColumns, 44.0f + kWorldMapRows}, point);
    // The clamp catches u = 1, at longitude 180 and beyond, which would otherwise give column 90.
    const int32_t column = std::clamp(static_cast<int32_t>(at.x - 22.0f), 0, kWorldMapColumns - 1);
    const int32_t row = std::clamp(static_cast<int32_t>(at.y - 22.0f), 0, kWorldMapRows - 1);
    int32_t& dot = dotOfCell[static_cast<size_t>(row * kWorldMapColumns + column)];
    if (dot < 0) {
      dot = static_cast<int32_t>(cells.size());
      cells.emplace_back();
    }
    Cell& cell = cells[static_cast<size_t>(dot)];
    // The sums stay in degrees, so each mean is a map point that ProjectGeoPoint can place in a
    // body of any size.
    cell.x += point.x;
    cell.y += point.y;
    ++cell.players;
  }
  std::vector<WorldMapDot> dots;
  dots.reserve(cells.size());
  for (const Cell& cell : cells) {
    // Every cell was created with a point, so n is at least 1 and the division is defined.
    const double n = cell.players;
    dots.push_back({{static_cast<float>(cell.x / n), static_cast<float>(cell.y / n)}, cell.players});
  }
  return dots;
}

void PlaceWorldMapDots(OnlineHubState& hub) {
  std::vector<Vector2> points;
  points.reserve(hub.players.size());
  for (const OnlinePlayerSummary& player : hub.players) {
    if (const std::optional<Vector2> point = PlayerMapPoint(player)) points.push_back(*point);
  }
  hub.mapDots = MergeMapDots(points);
  // This counts players that have a point, not dots, and feeds the "mapped / online" line.
  hub.mappedPlayers = points.size();
}

// ---------------------------------------------------------------------------------------------
// Input and chat

namespace {

// Callers pass 0..kOnlineHubTabCount-1. Scroll resets because each tab shows a different list. The
// refresh includes the chat only when the Chat tab is the one opened.
void ChangeTab(const OnlineHubContext& context, int32_t tab) {
  OnlineHubState& hub = context.hub;
  hub.tab = static_cast<OnlineHubTab>(tab);
  hub.scroll = 0;
  hub.chatFocused = false;
  RefreshOnlineHub(context, hub.tab == OnlineHubTab::Chat);
}

void SendChat(const OnlineHubContext& context, int32_t& requestCounter) {
  OnlineHubState& hub = context.hub;
  // A moved-from string is valid but its contents are unspecified, so the draft is cleared
  // afterwards to make sure it is empty.
  std::string text = std::move(hub.chatDraft);
  hub.chatDraft.clear();
  // The post-increment makes each send's key unique: a counter of 0 gives "chat-send-0" and leaves
  // the counter at 1.
  const std::string key = fmt::format("{}{}", kChatSendKeyPrefix, requestCounter++);
  // The task captures host, port, sender, token and text by value, so it does not need the hub
  // once it is launched. The completion gets its own copy of the context.
  LaunchOnlineTask(
      context.tasks, key,
      [host = context.host, port = context.port, send = context.requests.chatSend, token = context.account.token,
       text = std::move(text)] { return send(host, port, token, text); },
      [context](OnlineResult result) { ApplyChatSend(context, result); }, false);
}

}  // namespace

OnlineOverlayInput HandleOnlineOverlayInput(const OnlineHubContext& context, int32_t& requestCounter,
                                            const FrameInput& input, const OnlineHubLayout& layout) {
  OnlineOverlayInput out;
  OnlineHubState& hub = context.hub;
  // While closed, `out` keeps open = false, so the scene receives this frame's input.
  if (!hub.open) return out;
  out.open = true;
  const bool clicked = input.LeftClicked();
  // Closing returns at once, so no tab, scroll or typing from the same frame acts on the closed
  // overlay.
  if (input.Pressed(InputAction::MenuBack) || (clicked && CheckCollisionPointRec(input.mouse, layout.close))) {
    hub.open = false;
    hub.chatFocused = false;
    hub.scroll = 0;
    out.closed = true;
    ++out.clicks;
    return out;
  }
  const bool loggedIn = context.account.loggedIn;
  if (clicked) {
    bool tabHit = false;
    for (int32_t i = 0; i < kOnlineHubTabCount; ++i) {
      if (!CheckCollisionPointRec(input.mouse, layout.tabs[static_cast<size_t>(i)])) continue;
      ChangeTab(context, i);
      ++out.clicks;
      tabHit = true;
      break;
    }
    // A click that misses the tabs sets the focus to whether it fell in the chat box on the Chat
    // tab while logged in. A click anywhere else therefore unfocuses the chat line.
    if (!tabHit) {
      const bool inBox = CheckCollisionPointRec(input.mouse, layout.chatBox);
      hub.chatFocused = hub.tab == OnlineHubTab::Chat && loggedIn && inBox;
      if (hub.chatFocused) ++out.clicks;
    }
  }
  const auto tab = static_cast<int32_t>(hub.tab);
  // Left and Right change tabs even while the chat line is focused, and ChangeTab then unfocuses
  // it. Left from tab 0 gives (0 + 6 - 1) % 6 = 5, which wraps to the last tab.
  if (input.KeyPressed(KEY_RIGHT)) {
    ChangeTab(context, (tab + 1) % kOnlineHubTabCount);
    ++out.clicks;
  } else if (input.KeyPressed(KEY_LEFT)) {
    ChangeTab(context, (tab + kOnlineHubTabCount - 1) % kOnlineHubTabCount);
    ++out.clicks;
  }
  if (std::fabs(input.wheel) >= 0.01f && CheckCollisionPointRec(input.mouse, layout.panel)) {
    // Each wheel event moves one row whatever its size; wheel up moves back. Only 0 is enforced
    // here, and OnlineHubFirstRow applies the upper limit when drawing.
    hub.scroll = std::max(0, hub.scroll + (input.wheel > 0.0f ? -1 : 1));
  }
  if (hub.tab == OnlineHubTab::Chat && loggedIn) {
    // The first Enter only focuses the line. Later presses send when there is text. SendChat
    // leaves the focus on, so the next message can be typed at once.
    if (input.KeyPressed(KEY_ENTER)) {
      if (!hub.chatFocused) {
        hub.chatFocused = true;
      } else if (!hub.chatDraft.empty()) {
        SendChat(context, requestCounter);
      }
      ++out.clicks;
    }
    if (hub.chatFocused && input.KeyPressed(KEY_BACKSPACE) && !hub.chatDraft.empty()) hub.chatDraft.pop_back();
  }
  // Only printable ASCII is kept, so each character is one byte and size() counts characters
  // against the 180 cap. Characters past the cap are dropped, not wrapped.
  for (const int32_t codepoint : input.typed) {
    if (!hub.chatFocused || codepoint < 32 || codepoint > 126) continue;
    if (hub.chatDraft.size() >= kChatDraftMaxCharacters) continue;
    hub.chatDraft += static_cast<char>(codepoint);
  }
  return out;
}

void ApplyChatSend(const OnlineHubContext& context, const OnlineResult& result) {
  // The refresh includes the chat, so the line just sent appears once the lists come back.
  context.hub.statusText = OnlineText(result.message);
  RefreshOnlineHub(context, true);
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// The list rows' fitted texts from earlier frames: raylib measures a text glyph by glyph with a
// linear glyph search, so fitting 13 rows of 512 bytes anew costs several milliseconds a frame,
// while the lines change only when an answer arrives. Bounded; emptied when full.
const std::string& FittedRow(const std::string& line, float width) {
  // The cache is keyed by the full line text. A width change, such as a window resize, clears the
  // cache because fitting depends on the width. The returned reference lasts only until a later
  // call clears the map, so callers use it at once.
  static std::unordered_map<std::string, std::string> fitted;
  static float fittedWidth = 0.0f;
  if (width != fittedWidth || fitted.size() >= 1024) {
    fitted.clear();
    fittedWidth = width;
  }
  const auto found = fitted.find(line);
  if (found != fitted.end()) return found->second;
  // This is reached only on a miss, so each line is fitted once per width.
  return fitted.emplace(line, FitTextToWidth(line, 15, width)).first->second;
}

// Players and World Map both use the users list, but the world map draws its own body, so only
// Players shows that list as rows.
const std::vector<std::string>& ListOf(const OnlineHubState& hub) {
  switch (hub.tab) {
    case OnlineHubTab::Chat: return hub.chat;
    case OnlineHubTab::Leaderboard: return hub.leaderboard;
    case OnlineHubTab::Friends: return hub.friends;
    case OnlineHubTab::Achievements: return hub.achievements;
    case OnlineHubTab::Players:
    case OnlineHubTab::WorldMap: break;
  }
  return hub.users;
}

void DrawListBody(const MenuStyle& style, const OnlineHubState& hub, const OnlineHubLayout& layout) {
  const Rectangle b = layout.body;
  DrawPanel(b, WithAlpha(style.panelAlt, 127), WithAlpha(style.text, 30));
  const std::vector<std::string>& lines = ListOf(hub);
  const int32_t rows = layout.rows;
  // With 30 lines, 22 rows and a scroll of 3, rows 3..24 are shown.
  const int32_t first = OnlineHubFirstRow(hub.scroll, lines.size(), rows);
  const Color colour = hub.tab == OnlineHubTab::Chat ? style.text : style.mutedText;
  // The loop stops at the last line when the list is shorter than the body. Each row's band starts
  // 4 px above its text, and the band alternates between alpha 71 and 30.
  for (int32_t r = 0; r < rows && static_cast<size_t>(first + r) < lines.size(); ++r) {
    const float y = b.y + 16.0f + 27.0f * static_cast<float>(r);
    DrawRectangleRec({b.x + 10.0f, y - 4.0f, b.width - 20.0f, 23.0f}, WithAlpha(style.panel, r % 2 == 0 ? 71 : 30));
    const std::string& line = lines[static_cast<size_t>(first + r)];
    // The text starts 18 px in and is fitted to leave 16 px on the right, inside the row's band.
    DrawTextLine(FittedRow(line, b.width - 34.0f), b.x + 18.0f, y, 15.0f, colour);
  }
}

// How a dot shows its player count (PlaceWorldMapDots): its step is 0 for one player, 1 for 2..9,
// 2 for 10..99, 3 for 100 and more.
struct DotLook {
  int32_t disc = 5;  // radius, pixels
  int32_t ring = 9;  // radius, pixels
  uint8_t ringAlpha = 112;
  float brighten = 0.0f;  // 0..1, accent mixed towards text
};
constexpr int32_t kDotSteps = 4;
// These are indexed by DotStep, and the first entry equals DotLook's defaults.
constexpr std::array<DotLook, kDotSteps> kDotLooks = {{
    {5, 9, 112, 0.0f},
    {6, 9, 150, 0.0f},
    {7, 10, 190, 0.0f},
    {8, 11, 230, 0.35f},
}};

// For example, 1 player gives step 0, 9 players step 1, 10 players step 2 and 250 players step 3.
int32_t DotStep(int32_t players) {
  if (players >= 100) return 3;
  if (players >= 10) return 2;
  if (players >= 2) return 1;
  return 0;
}

// The dots' pictures, one per step side by side, white at the look's alphas, so that a tint gives
// the disc in the tint's colour and the ring in it at the ring's alpha. Each dot is then one
// textured quad, and every dot of a frame goes to the graphics library in one batch: drawn as
// circles and circle outlines, 10,000 dots took some 1.4 million vertices and dozens of batch
// flushes a frame, which a software renderer needed about half a second for, its memory growing.
// A renderer shades every pixel of a quad, so each quad covers only its own dot's ring.
constexpr int32_t kDotSpriteRadius = 12;  // beyond the largest ring
// Each sprite is 25 px square, so the four steps make a 100 x 25 texture.
constexpr int32_t kDotSpriteSize = 2 * kDotSpriteRadius + 1;

// Made on the first map frame and kept for the window's life (the game opens one window); id 0
// when it could not be made, and the dots are then drawn as shapes.
const Texture2D& DotSprites() {
  // The lambda runs once, on the first call, and the static keeps its result.
  static const Texture2D sprites = [] {
    constexpr int32_t width = kDotSteps * kDotSpriteSize;
    std::vector<Color> pixels(static_cast<size_t>(width * kDotSpriteSize), Color{0, 0, 0, 0});
    for (int32_t step = 0; step < kDotSteps; ++step) {
      const DotLook& look = kDotLooks[static_cast<size_t>(step)];
      for (int32_t y = 0; y < kDotSpriteSize; ++y) {
        for (int32_t x = 0; x < kDotSpriteSize; ++x) {
          const auto dx = static_cast<float>(x - kDotSpriteRadius);
          const auto dy = static_cast<float>(y - kDotSpriteRadius);
          // Pixels within the disc radius are opaque. Those within 0.5 px of the ring radius get
          // the ring's alpha, which gives a one-pixel ring; for step 0, that is distances
          // 8.5..9.5.
          const float distance = std::sqrt(dx * dx + dy * dy);
          uint8_t alpha = 0;
          if (distance <= static_cast<float>(look.disc)) {
            alpha = 255;
          } else if (std::fabs(distance - static_cast<float>(look.ring)) < 0.5f) {
            alpha = look.ringAlpha;
          }
          // The offset runs across the whole texture row, with each step's sprite shifted by step
          // x 25 columns.
          if (alpha != 0) pixels[static_cast<size_t>(y * width + step * kDotSpriteSize + x)] = {255, 255, 255, alpha};
        }
      }
    }
    // The Image points at `pixels` only until LoadTextureFromImage has uploaded it. The vector is
    // freed when the lambda returns.
    const Image image{pixels.data(), width, kDotSpriteSize, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    return LoadTextureFromImage(image);
  }();
  return sprites;
}

// One dot centred on the pixel under `p`, texel for pixel.
void DrawMapDot(Vector2 p, int32_t players, Color accent, Color text) {
  const int32_t step = DotStep(players);
  const DotLook& look = kDotLooks[static_cast<size_t>(step)];
  // Only the 100-and-more step has a brighten value, so only those dots are mixed towards `text`.
  const Color colour = look.brighten > 0.0f ? MixColor(accent, text, look.brighten) : accent;
  const Texture2D& sprites = DotSprites();
  // When the texture could not be made, the dot is drawn as plain shapes of the same radii.
  if (sprites.id == 0) {
    DrawCircleV(p, static_cast<float>(look.disc), colour);
    DrawCircleLines(static_cast<int>(p.x), static_cast<int>(p.y), static_cast<float>(look.ring),
                    WithAlpha(colour, look.ringAlpha));
    return;
  }
  const auto reach = static_cast<float>(look.ring);
  // This is the x of the step's sprite centre. For step 0 the source is {3, 3, 19, 19}, and the
  // destination starts at floor(p) - 9, so the centre texel lands on pixel floor(p).
  const auto centre = static_cast<float>(step * kDotSpriteSize + kDotSpriteRadius);
  const Rectangle source{centre - reach, kDotSpriteRadius - reach, 2.0f * reach + 1.0f, 2.0f * reach + 1.0f};
  DrawTextureRec(sprites, source, {std::floor(p.x) - reach, std::floor(p.y) - reach}, colour);
}

void DrawWorldMap(const MenuStyle& style, const OnlineHubState& hub, const OnlineHubLayout& layout) {
  const Rectangle b = layout.body;
  DrawPanel(b, WithAlpha(style.panelAlt, 137), WithAlpha(style.text, 51));
  const Color grid = WithAlpha(style.text, 35);
  // Grid lines go through the same projection as the land and the dots, so they line up with them.
  // They are inset 18 px from the body's edges.
  for (const float lon : {-120.0f, -60.0f, 0.0f, 60.0f, 120.0f}) {
    const float x = ProjectGeoPoint(b, {lon, 0.0f}).x;
    DrawLineV({x, b.y + 18.0f}, {x, b.y + b.height - 18.0f}, grid);
  }
  for (const float lat : {-60.0f, -30.0f, 0.0f, 30.0f, 60.0f}) {
    const float y = ProjectGeoPoint(b, {0.0f, lat}).y;
    DrawLineV({b.x + 18.0f, y}, {b.x + b.width - 18.0f, y}, grid);
  }
  const Color land = WithAlpha(MixColor(style.panelAlt, style.text, 0.4f), 137);
  const Color coast = WithAlpha(style.text, 86);
  // Land is drawn before the dots so that the dots show on top of it.
  for (const std::vector<Vector2>& outline : WorldOutlines()) DrawGeoPolygon(b, outline, land, coast);
  for (const WorldMapDot& dot : hub.mapDots) {
    DrawMapDot(ProjectGeoPoint(b, dot.point), dot.players, style.accent, style.text);
  }
  // A few players are named, each beside its own point. Players of one town stand a few pixels
  // apart: a name that would cover a name already written is left out (its dot still shows), so the
  // map never prints names over each other.
  if (hub.players.size() <= 8) {
    std::array<Rectangle, 8> names{};
    size_t nameCount = 0;
    for (const OnlinePlayerSummary& player : hub.players) {
      const std::optional<Vector2> point = PlayerMapPoint(player);
      if (!point || nameCount == names.size()) continue;
      const Vector2 p = ProjectGeoPoint(b, *point);
      const std::string name = FitTextToWidth(player.name, 12, 120.0f);
      // The name's box starts 10 px right of the dot and 9 px above it. Its width is measured so
      // that overlap can be tested against the names already written.
      const Rectangle at{p.x + 10.0f, p.y - 9.0f, MeasureTextEx(GetFontDefault(), name.c_str(), 12.0f, 1.0f).x, 12.0f};
      const bool covers = std::any_of(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(nameCount),
                                      [&at](const Rectangle& other) { return CheckCollisionRecs(at, other); });
      if (covers) continue;
      names[nameCount++] = at;
      DrawTextLine(name, at.x, at.y, 12.0f, style.text);
    }
  }
  // The min keeps the mapped count no larger than the online count, so the subtraction below
  // cannot wrap.
  const size_t mapped = std::min(hub.mappedPlayers, hub.players.size());
  DrawTextLine(fmt::format("{} mapped / {} online", mapped, hub.players.size()), b.x + 20.0f, b.y + 18.0f, 17.0f,
               style.accentAlt);
  if (mapped < hub.players.size()) {
    DrawTextLine(fmt::format("{} waiting for country data", hub.players.size() - mapped), b.x + 20.0f,
                 b.y + b.height - 34.0f, 14.0f, style.mutedText);
  }
}

}  // namespace

void DrawOnlineHubOverlay(const AppSettings& settings, const OnlineAccount& account, const OnlineHubState& hub) {
  if (!hub.open) return;
  const auto width = static_cast<float>(GetScreenWidth());
  const auto height = static_cast<float>(GetScreenHeight());
  // The layout comes from the same screen size that the input step uses, so drawn rectangles match
  // clickable ones.
  const OnlineHubLayout layout = LayoutOnlineHub(width, height);
  const MenuStyle style = StyleFor(settings);
  const Rectangle p = layout.panel;
  BeginTextLayer();
  // The whole screen is dimmed behind the panel.
  DrawRectangleRec({0.0f, 0.0f, width, height}, Color{0, 0, 0, 91});
  DrawPanel(p, WithAlpha(style.panel, 249), WithAlpha(style.accentAlt, 147));
  DrawTextLine("Clankrow Online", p.x + 22.0f, p.y + 16.0f, 28.0f, style.text);
  if (account.loggedIn) {
    DrawTextLine(AccountSummaryLine(account), p.x + 24.0f, p.y + 52.0f, 15.0f, style.accentAlt);
  } else {
    DrawTextLine("Login required for friends and chat", p.x + 24.0f, p.y + 52.0f, 15.0f, style.mutedText);
  }
  DrawTextLine(fmt::format("{} online", hub.players.size()), p.x + p.width - 146.0f, p.y + 52.0f, 15.0f,
               style.accent);
  const Rectangle close = layout.close;
  DrawPanel(close, WithAlpha(style.panelAlt, 178), WithAlpha(style.text, 45));
  const float labelWidth = static_cast<float>(MeasureText("F9", 16));
  // The label is centred in the 54 x 34 button: the centre x is close.x + 27, and the text top is
  // the centre y 17 minus half of the 16 px font.
  DrawPlainText("F9", static_cast<int>(close.x + 27.0f - labelWidth * 0.5f), static_cast<int>(close.y + 17.0f - 8.0f), 16,
           style.mutedText);
  // This repeats LayoutOnlineHub's share. Each label is fitted to it less the 6 px gap and 12 px
  // of padding.
  const float tabWidth = (p.width - 44.0f) / static_cast<float>(kOnlineHubTabCount);
  for (int32_t i = 0; i < kOnlineHubTabCount; ++i) {
    const Rectangle tab = layout.tabs[static_cast<size_t>(i)];
    const bool selected = i == static_cast<int32_t>(hub.tab);
    if (selected) {
      DrawPanel(tab, WithAlpha(style.panelAlt, 249), style.accent);
    } else {
      DrawPanel(tab, WithAlpha(style.panelAlt, 122), WithAlpha(style.text, 35));
    }
    const std::string label = FitTextToWidth(OnlineHubTabName(static_cast<OnlineHubTab>(i)), 14, tabWidth - 6.0f - 12.0f);
    DrawCenteredLabel(label, tab, 14, selected ? style.text : style.mutedText);
  }
  if (hub.tab == OnlineHubTab::WorldMap) {
    DrawWorldMap(style, hub, layout);
  } else {
    DrawListBody(style, hub, layout);
  }
  const Rectangle strip = layout.strip;
  DrawPanel(strip, WithAlpha(style.panelAlt, 122), WithAlpha(style.accentAlt, 45));
  // The chat line and the status text take the strip's one text line; the hint only shows when
  // neither does, so no two texts are ever written over each other.
  const bool chatLine = hub.tab == OnlineHubTab::Chat || hub.chatFocused;
  if (!chatLine && hub.statusText.empty()) {
    DrawTextLine("Wisp", p.x + 34.0f, strip.y + 8.0f, 15.0f, style.accentAlt);
    DrawTextLine("Try /help, /online, /where, /version, or /me.", p.x + 108.0f, strip.y + 8.0f, 15.0f,
                 style.mutedText);
  }
  if (chatLine) {
    const Rectangle box = layout.chatBox;
    if (hub.chatFocused) {
      DrawPanel(box, WithAlpha(style.panelAlt, 249), style.accentAlt);
    } else {
      DrawPanel(box, WithAlpha(style.panelAlt, 158), WithAlpha(style.text, 51));
    }
    const bool empty = hub.chatDraft.empty();
    const std::string text = FitTextToWidth(empty ? std::string("Enter to chat...") : hub.chatDraft, 15, p.width - 66.0f);
    DrawTextLine(text, p.x + 34.0f, box.y + 9.0f, 15.0f, empty ? style.mutedText : style.text);
  } else {
    // The status text sits at p.y + p.height - 44, within a pixel of where chat text goes (box.y +
    // 9), so it uses the same band as the chat line.
    DrawTextLine(FitTextToWidth(hub.statusText, 15, p.width - 44.0f), p.x + 24.0f, p.y + p.height - 44.0f, 15.0f,
                 style.mutedText);
  }
}

}  // namespace clankrow
