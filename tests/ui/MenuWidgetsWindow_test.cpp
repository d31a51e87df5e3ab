// The menu widgets drawn into a real window: frame colours, glyph fills of every lane, text fitting
// with the real font and the texture slot filled by the guarded decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "records/AppSettings.h"
#include "support/TempDataDir.h"
#include "support/TestWindow.h"
#include "ui/ImageDecode.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

using test::Blend;
using test::ColorNear;
using test::ScreenPixel;

class MenuWidgetsWindow : public test::WindowTest {
protected:
  void SetUp() override { OpenWindow(1280, 720); }
};

TEST_F(MenuWidgetsWindow, HeaderBandsAndGrid) {
  AppSettings settings;
  settings.backgroundGrid = false;
  const MenuStyle style = StyleFor(settings);
  BeginDrawing();
  DrawHeader(settings, "First Setup", "");
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 50), Blend(WithAlpha(style.panelAlt, 137), style.background)));
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 105), Blend(WithAlpha(style.accent, 204), style.background)));
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 300), style.background, 0));
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 700), Blend(WithAlpha(style.panel, 183), style.background)));
  EndDrawing();

  settings.backgroundGrid = true;
  settings.theme = VisualTheme::Voltage;
  const MenuStyle voltage = StyleFor(settings);
  BeginDrawing();
  DrawHeader(settings, "First Setup", "status");
  // The grid column at x 80 touches one of the two pixel columns beside it.
  const Color a = ScreenPixel(79, 300);
  const Color b = ScreenPixel(80, 300);
  EXPECT_TRUE(!ColorNear(a, voltage.background, 0) || !ColorNear(b, voltage.background, 0));
  EXPECT_TRUE(ColorNear(ScreenPixel(1000, 300), voltage.background, 0));
  EndDrawing();
}

// A status of a few hundred wide letters (a backend's message) is fitted into the bottom bar: text
// runs up to the right margin of 44 px and never into it.
TEST_F(MenuWidgetsWindow, TheStatusLineIsFittedToTheScreen) {
  AppSettings settings;
  settings.backgroundGrid = false;
  const MenuStyle style = StyleFor(settings);
  const Color bar = Blend(WithAlpha(style.panel, 183), style.background);
  // Whether the status row holds anything but the bar between two columns (one read of the screen).
  const auto textIn = [&](int fromX, int toX) {
    rlDrawRenderBatchActive();
    Image screen = LoadImageFromScreen();
    bool found = false;
    for (int y = 720 - 46; y < 720 - 46 + 18 && !found; ++y) {
      for (int x = fromX; x < toX && !found; ++x) found = !ColorNear(GetImageColor(screen, x, y), bar, 8);
    }
    UnloadImage(screen);
    return found;
  };
  BeginDrawing();
  DrawHeader(settings, "Main Menu", std::string(512, 'W'));
  EXPECT_TRUE(textIn(1280 - 44 - 60, 1280 - 44));
  EXPECT_FALSE(textIn(1280 - 44, 1280));
  EndDrawing();

  // A status that fits is drawn whole.
  BeginDrawing();
  DrawHeader(settings, "Main Menu", "Imported 3 charts.");
  EXPECT_TRUE(textIn(44, 100));
  EXPECT_FALSE(textIn(400, 1280));
  EndDrawing();
}

TEST_F(MenuWidgetsWindow, GlyphsAreFilledInEveryLane) {
  AppSettings settings;
  const Color fill{200, 30, 40, 255};
  const Color outline{20, 220, 60, 255};
  for (NoteShape shape : {NoteShape::Arrows, NoteShape::Bars, NoteShape::Diamonds, NoteShape::Circles}) {
    BeginDrawing();
    ClearBackground(BLACK);
    for (Direction lane : kDirections) {
      const float x = 100.0f + 100.0f * static_cast<float>(lane);
      DrawMiniNoteGlyph({x, 200.0f}, lane, 40.0f, fill, outline, 1.0f, shape);
    }
    for (Direction lane : kDirections) {
      SCOPED_TRACE(static_cast<int>(shape) * 10 + static_cast<int>(lane));
      const int x = 100 + 100 * static_cast<int>(lane);
      // Circles carry a highlight of the outline colour in their middle; look beside it.
      const int dx = shape == NoteShape::Circles ? 12 : 0;
      EXPECT_TRUE(ColorNear(ScreenPixel(x + dx, 200), fill));
    }
    EndDrawing();
  }
}

TEST_F(MenuWidgetsWindow, FitTextWithTheDefaultFont) {
  const std::string text = "Songs/Etterna Pack \xC3\xA9t\xC3\xA9 with a long folder name";
  for (float limit : {40.0f, 120.0f, 300.0f, 2000.0f}) {
    SCOPED_TRACE(limit);
    const std::string fitted = FitTextToWidth(text, 16, limit);
    if (MeasureText(text.c_str(), 16) <= static_cast<int>(limit)) {
      EXPECT_EQ(fitted, text);
    } else {
      EXPECT_LE(MeasureText(fitted.c_str(), 16), static_cast<int>(limit));
      EXPECT_TRUE(fitted.ends_with("..."));
      EXPECT_EQ(text.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
    }
  }
  EXPECT_EQ(FitTextToWidth("abc", 16, 1.0f), "...");
}

// The slot takes pixels the guarded decoder made from a file; a file it refuses leaves nothing to
// upload, and the slot can be emptied.
TEST_F(MenuWidgetsWindow, TextureSlot) {
  test::TempDataDir dir;
  const std::filesystem::path png = dir / "art.png";
  Image image = GenImageColor(8, 4, BLUE);
  ASSERT_TRUE(ExportImage(image, png.c_str()));
  UnloadImage(image);
  const std::filesystem::path notImage = dir.Write("art.txt", "not an image");

  Texture2D texture{};
  std::filesystem::path remembered;
  std::optional<DecodedPixels> pixels = DecodeOutsideImageFile(png, kAvatarImageBounds, {});
  ASSERT_TRUE(pixels.has_value());
  LoadTextureFromPixels(texture, remembered, png, pixels->image());
  ASSERT_NE(texture.id, 0u);
  EXPECT_EQ(texture.width, 8);
  EXPECT_EQ(remembered, png);

  BeginDrawing();
  ClearBackground(BLACK);
  DrawAvatarBadge(StyleForTheme(VisualTheme::Neon), {100, 100, 60, 60}, &texture, "ana", WHITE);
  EXPECT_TRUE(ColorNear(ScreenPixel(130, 130), BLUE));
  EndDrawing();

  std::string refusal;
  EXPECT_FALSE(DecodeOutsideImageFile(notImage, kAvatarImageBounds, {}, &refusal).has_value());
  EXPECT_FALSE(refusal.empty());
  LoadTextureFromPixels(texture, remembered, notImage, Image{});  // nothing decoded: the slot empties
  EXPECT_EQ(texture.id, 0u);
  EXPECT_TRUE(remembered.empty());

  LoadTextureFromPixels(texture, remembered, png, pixels->image());
  EXPECT_NE(texture.id, 0u);
  ClearTextureSlot(texture, remembered);
  EXPECT_EQ(texture.id, 0u);
  EXPECT_TRUE(remembered.empty());
  ClearTextureSlot(texture, remembered);  // harmless twice

  LoadTextureFromPixels(texture, remembered, png, pixels->image());
  UnloadTextureIfReady(texture);
  EXPECT_EQ(texture.id, 0u);
  EXPECT_EQ(texture.width, 0);
  UnloadTextureIfReady(texture);  // harmless twice
}

}  // namespace
}  // namespace clankrow
