// The online overlay (F9) laid over every scene: one layout from the screen size that drawing and
// input share, its input while open (tabs, scrolling, the chat line and its send), and its drawing
// at the end of each frame: six tabs, a list body or the world map with the online players, the
// hint strip and the chat box. The frame loop calls the input step before the scene's own input
// (which then gets none) and the drawing from FinishFrame, above everything else.
//
// Chat line, per frame (Chat tab, logged in):
//   unfocused --Enter or click in the box--> focused --Enter with text--> send (stays focused)
//   focused --click elsewhere, tab change, F9, close--> unfocused
//   focused: typed 32..126 appended up to 180 characters; Backspace drops the last one
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/OnlineAccount.h"
#include "online/OnlineHub.h"
#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// "Players", "World Map", "Chat", "Friends", "Achievements", "Leaderboard"; "Online" for any
// other value.
std::string OnlineHubTabName(OnlineHubTab tab);

// ---------------------------------------------------------------------------------------------
// Layout

// The panel on a width x height screen: width min(max(0.78 W, 760), W - 42), height
// min(max(0.76 H, 600), H - 64), centred, 32 from the top (the ceilings win on small screens).
Rectangle OnlineHubPanelRect(float width, float height);

struct OnlineHubLayout {
  Rectangle panel{};
  std::array<Rectangle, kOnlineHubTabCount> tabs{};  // by OnlineHubTab
  Rectangle close{};    // the "F9" button, top right
  Rectangle body{};     // the list or the world map
  Rectangle strip{};    // the hint line under the body
  Rectangle chatBox{};  // the chat line, over the strip's place at the bottom
  int32_t rows = 1;     // list rows that fit in the body, at least 1
};
OnlineHubLayout LayoutOnlineHub(float width, float height);

// The first list row shown: `scroll` limited to 0..max(0, lineCount - rows). The scroll itself
// may lie beyond (the wheel keeps counting), so scrolling back first undoes those steps.
int32_t OnlineHubFirstRow(int32_t scroll, size_t lineCount, int32_t rows);

// ---------------------------------------------------------------------------------------------
// World map

// A (longitude, latitude) point in degrees mapped into the area inset by 22 px: longitude -180..180
// left to right, latitude 85..-85 top to bottom (beyond it sticks to the edge).
Vector2 ProjectGeoPoint(Rectangle area, Vector2 point);
// One land outline: a fan of triangles from the centroid (filled whichever way round the outline
// runs) and the outline; nothing below 3 points.
void DrawGeoPolygon(Rectangle area, std::span<const Vector2> points, Color fill, Color outline);

// Where a player of a two-letter country code (any case) is placed without a location of its own.
std::optional<Vector2> CountryMapPoint(std::string_view code);
// The fixed offset in degrees of a player's dot, from the hash of the name, so that players of one
// country do not hide each other: longitude (h mod 90 - 45) x 0.035, latitude
// ((h div 91) mod 70 - 35) x 0.035, both signed, so at most 1.575 degrees either way.
Vector2 PlayerMapJitter(std::string_view name);
// A player's dot in degrees: the location, else the country's point, moved by the jitter; nothing
// when neither is known (the player then waits for country data).
std::optional<Vector2> PlayerMapPoint(const OnlinePlayerSummary& player);

// The world map's cells: a grid of 4 degrees of longitude by 4.25 of latitude over what
// ProjectGeoPoint shows (longitude -180..180, latitude 85..-85; a point beyond sticks to the edge
// cell), about 15 x 15 pixels at 1920 x 1080, where a lone dot's ring is 19 wide. However many
// players are online, the map draws at most one dot per cell.
inline constexpr int32_t kWorldMapColumns = 90;
inline constexpr int32_t kWorldMapRows = 40;
// Map points (degrees) merged per cell: one dot per occupied cell, in the order the cells are first
// reached, at the mean of the cell's points (a cell of one player keeps that player's point).
std::vector<WorldMapDot> MergeMapDots(std::span<const Vector2> points);
// hub.mapDots and hub.mappedPlayers from hub.players; called whenever the players are replaced.
// A dot of one player is drawn as a disc of radius 5 in `accent` and a ring of radius 9 in accent
// at 112; a dot of 2..9 players has a disc of 6 and a ring at 150, of 10..99 a disc of 7 and a
// ring of 10 at 190, of 100 and more a disc of 8 and a ring of 11 at 230, brightened towards `text`.
void PlaceWorldMapDots(OnlineHubState& hub);

// ---------------------------------------------------------------------------------------------
// Input and chat

// What the input step leaves to the frame loop.
struct OnlineOverlayInput {
  bool open = false;    // the overlay was open: the scene gets no input this frame
  bool closed = false;  // it was closed (the shell says so on the status line)
  int32_t clicks = 0;   // interface clicks to play
};

// Once per frame; nothing while the overlay is closed. MenuBack or the close button closes it
// (nothing else then); a click picks a tab, Left and Right step through them (with wrap), each
// change refreshing the lists; the wheel over the panel scrolls; on the Chat tab while logged in
// Enter focuses the chat line or sends it and a click in the box focuses it. A send launches
// "chat-send-<requestCounter>" (the counter then counts up).
OnlineOverlayInput HandleOnlineOverlayInput(const OnlineHubContext& context, int32_t& requestCounter,
                                            const FrameInput& input, const OnlineHubLayout& layout);

inline constexpr std::string_view kChatSendKeyPrefix = "chat-send-";
inline constexpr size_t kChatDraftMaxCharacters = 180;

// Completion of "chat-send-<n>": the answer's message on the overlay's status line, then a refresh
// with the chat, which fetches the new lines.
void ApplyChatSend(const OnlineHubContext& context, const OnlineResult& result);

// ---------------------------------------------------------------------------------------------
// Drawing

// Draws the overlay over the whole screen; nothing while it is closed.
void DrawOnlineHubOverlay(const AppSettings& settings, const OnlineAccount& account, const OnlineHubState& hub);

}  // namespace clankrow
