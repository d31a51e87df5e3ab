// The overlay drawn into a real window: the world map's land is filled whichever way round its
// outline runs (the graphics library drops triangles given clockwise), its dots show how many
// players each holds, and the hint line under the body never has a status text or the chat line
// written over it.
#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <string>
#include <utility>
#include <vector>

#include "records/AppSettings.h"

#include "online/OnlineHubOverlay.h"
#include "support/TestWindow.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

using test::ColorNear;
using test::ScreenPixel;

class OnlineHubOverlayWindow : public test::WindowTest {
protected:
  void SetUp() override { OpenWindow(1280, 720); }
};

// The whole overlay as drawn for `hub`; the caller unloads it.
Image OverlayPicture(const OnlineHubState& hub) {
  BeginDrawing();
  ClearBackground(BLACK);
  DrawOnlineHubOverlay(AppSettings{}, OnlineAccount{}, hub);
  rlDrawRenderBatchActive();
  Image screen = LoadImageFromScreen();
  EndDrawing();
  return screen;
}

// Whether anything but the strip's own panel is drawn where the hint's words stand (right of
// "Wisp", where a short status text does not reach).
bool HintDrawn(const OnlineHubState& hub) {
  const OnlineHubLayout layout = LayoutOnlineHub(1280, 720);
  Image screen = OverlayPicture(hub);
  const int y0 = static_cast<int>(layout.strip.y + 8);
  const int x0 = static_cast<int>(layout.panel.x + 108);
  const Color plain = GetImageColor(screen, x0 + 300, static_cast<int>(layout.strip.y + 3));
  bool drawn = false;
  for (int y = y0; y < y0 + 15 && !drawn; ++y) {
    for (int x = x0; x < x0 + 200 && !drawn; ++x) drawn = !ColorNear(GetImageColor(screen, x, y), plain, 12);
  }
  UnloadImage(screen);
  return drawn;
}

TEST_F(OnlineHubOverlayWindow, LandIsFilledInEitherWinding) {
  const Rectangle area{0, 0, 640, 480};
  // A square and a concave outline, each listed clockwise and anticlockwise on the map.
  const std::vector<Vector2> square{{-60, 40}, {60, 40}, {60, -40}, {-60, -40}};
  const std::vector<Vector2> notch{{-100, 60}, {100, 60}, {100, -60}, {0, -10}, {-100, -60}};
  for (const std::vector<Vector2>& outline : {square, notch}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << outline.size() << " points, reversed " << reversed);
      std::vector<Vector2> points = outline;
      if (reversed) points.assign(outline.rbegin(), outline.rend());
      BeginDrawing();
      ClearBackground(BLACK);
      DrawGeoPolygon(area, points, RED, GREEN);
      const Vector2 inside = ProjectGeoPoint(area, {-50, 30});
      const Vector2 outside = ProjectGeoPoint(area, {150, 0});
      EXPECT_TRUE(ColorNear(ScreenPixel(static_cast<int>(inside.x), static_cast<int>(inside.y)), RED));
      EXPECT_TRUE(ColorNear(ScreenPixel(static_cast<int>(outside.x), static_cast<int>(outside.y)), BLACK));
      EndDrawing();
    }
  }
}

TEST_F(OnlineHubOverlayWindow, MapDotsShowHowManyPlayersTheyHold) {
  const Rectangle body = LayoutOnlineHub(1280, 720).body;
  const MenuStyle style = StyleFor(AppSettings{});
  OnlineHubState hub;
  hub.open = true;
  hub.tab = OnlineHubTab::WorldMap;
  Image empty = OverlayPicture(hub);
  struct Row {
    const char* name;
    Vector2 point;  // open sea, away from the grid lines
    int32_t players;
    int disc;  // radius, pixels
    int ring;  // radius, pixels
    unsigned char ringAlpha;
    Color colour;
  };
  const Row rows[] = {
      {"one player", {-165, -15}, 1, 5, 9, 112, style.accent},
      {"two players", {-145, -15}, 2, 6, 9, 150, style.accent},
      {"ten players", {-165, -45}, 10, 7, 10, 190, style.accent},
      {"a hundred players, brighter", {-145, -45}, 100, 8, 11, 230, MixColor(style.accent, style.text, 0.35f)},
  };
  for (const Row& row : rows) hub.mapDots.push_back({row.point, row.players});
  Image drawn = OverlayPicture(hub);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Vector2 p = ProjectGeoPoint(body, row.point);
    const int x = static_cast<int>(p.x);
    const int y = static_cast<int>(p.y);
    const auto at = [](Image& image, int px, int py) { return GetImageColor(image, px, py); };
    EXPECT_TRUE(ColorNear(at(drawn, x, y), row.colour));
    EXPECT_TRUE(ColorNear(at(drawn, x + row.disc, y), row.colour));  // the disc's edge
    EXPECT_TRUE(ColorNear(at(drawn, x, y - row.disc), row.colour));
    EXPECT_TRUE(ColorNear(at(drawn, x + row.disc + 1, y), at(empty, x + row.disc + 1, y)));  // between disc and ring
    for (const auto& [rx, ry] : {std::pair{x - row.ring, y}, std::pair{x, y + row.ring}}) {
      EXPECT_TRUE(ColorNear(at(drawn, rx, ry), test::Blend(WithAlpha(row.colour, row.ringAlpha), at(empty, rx, ry))));
    }
    EXPECT_TRUE(ColorNear(at(drawn, x + row.ring + 1, y), at(empty, x + row.ring + 1, y)));  // outside
  }
  UnloadImage(drawn);
  UnloadImage(empty);
}

TEST_F(OnlineHubOverlayWindow, TheHintLineIsLeftToWhateverHoldsIt) {
  struct Row {
    const char* name;
    OnlineHubTab tab;
    const char* status;
    bool focused;
    bool hint;
  };
  for (const Row& row : {Row{"players, no status", OnlineHubTab::Players, "", false, true},
                         Row{"players, a status", OnlineHubTab::Players, "Ok", false, false},
                         Row{"map, a status", OnlineHubTab::WorldMap, "Ok", false, false},
                         Row{"chat tab", OnlineHubTab::Chat, "", false, false},
                         Row{"chat focused", OnlineHubTab::Players, "", true, false}}) {
    SCOPED_TRACE(row.name);
    OnlineHubState hub;
    hub.open = true;
    hub.tab = row.tab;
    hub.statusText = row.status;
    hub.chatFocused = row.focused;
    hub.chatDraft = "a";  // short, like the status: neither reaches the hint's words
    EXPECT_EQ(HintDrawn(hub), row.hint);
  }
}

}  // namespace
}  // namespace clankrow
