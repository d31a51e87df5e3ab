// Song Select drawn in a real 1280x720 window, checked by reading pixels: the mods panel is drawn
// only with a selected chart (its cells are clickable only then too), the selected row's stripe
// carries the meter colour, and the chart's banner is decoded to the banner area and drawn there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/PngBytes.h"
#include "support/TempDataDir.h"
#include "support/TestWindow.h"
#include "support/Waiting.h"
#include "ui/AudioManager.h"
#include "ui/MenuWidgets.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {
namespace {

using namespace std::chrono_literals;

class SongSelectWindow : public test::WindowTest {
protected:
  void SetUp() override {
    OpenWindow(1280, 720);
    SongRecord record;
    record.id = "s1";
    record.title = "Window Song";
    record.artist = "Band";
    record.difficulty = "Hard";
    record.meter = 9;
    record.format = "StepMania";
    record.source = "/nowhere/song/chart.sm";
    database_.songs = {record};
  }

  // Draws one Song Select frame and returns the pixel colours at the given points.
  std::vector<Color> DrawAndRead(const std::vector<Vector2>& points) {
    const std::vector<int32_t>& view = CurrentSongView(database_, cache_, state_.query, state_.sort);
    const std::string status = "ready";
    const std::vector<std::string> leaderboard;
    BeginDrawing();
    DrawSongSelect({settings_, database_, replays_, state_, OpponentMode::Singleplayer, status, view, cache_, nullptr,
                    LanMultiplayer::Role::Offline, LanMultiplayer::State::Idle, "", leaderboard, ""});
    std::vector<Color> colours;
    for (const Vector2& point : points) {
      colours.push_back(test::ScreenPixel(static_cast<int>(point.x), static_cast<int>(point.y)));
    }
    EndDrawing();
    return colours;
  }

  // Draws one Song Select frame with a LAN link (connected, with `lanStatus`) and the status line,
  // and returns the screen.
  Image DrawLanFrame(const std::string& lanStatus, const std::string& status = "ready") {
    const std::vector<int32_t>& view = CurrentSongView(database_, cache_, state_.query, state_.sort);
    const std::vector<std::string> leaderboard = {"#1 someone 99.00%", "#2 another 98.00%"};
    BeginDrawing();
    DrawSongSelect({settings_, database_, replays_, state_, OpponentMode::LocalMultiplayer, status, view, cache_,
                    nullptr, LanMultiplayer::Role::Host, LanMultiplayer::State::Connected, lanStatus, leaderboard, ""});
    rlDrawRenderBatchActive();
    Image screen = LoadImageFromScreen();
    EndDrawing();
    return screen;
  }

  AppSettings settings_;
  SongDatabase database_;
  ReplayStore replays_;
  SongViewCache cache_;
  SongSelectState state_;
};

TEST_F(SongSelectWindow, ModsPanelOnlyWithASelectedChart) {
  const SongSelectLayout layout = MakeSongSelectLayout(1280, 720);
  const Rectangle cell = SongModCellRects(layout.detail)[0].rect;
  // Inside cell 0 below its label, and at the same height inside the detail panel but left of the
  // mods panel, where only the backdrop is.
  const Vector2 inCell{cell.x + cell.width - 8.0f, cell.y + cell.height - 5.0f};
  const Vector2 beside{layout.detail.x + 12.0f, inCell.y};
  const MenuStyle style = StyleFor(settings_);

  std::vector<Color> seen = DrawAndRead({inCell, beside});
  const Color panelOverBackdrop = test::Blend(WithAlpha(style.panel, 147), seen[1]);
  EXPECT_TRUE(test::ColorNear(seen[0], test::Blend(WithAlpha(style.panelAlt, 137), panelOverBackdrop), 3));

  // No match: no chart is selected and nothing is drawn there.
  state_.query = "no such song";
  seen = DrawAndRead({inCell, beside});
  EXPECT_TRUE(test::ColorNear(seen[0], seen[1], 2));
}

TEST_F(SongSelectWindow, SelectedRowStripeInTheMeterColour) {
  const SongSelectLayout layout = MakeSongSelectLayout(1280, 720);
  const std::vector<UiRect> rows = SongListRowRects(layout, 0, 1);
  ASSERT_EQ(rows.size(), 1u);
  const Vector2 stripe{rows[0].rect.x + 3.0f, rows[0].rect.y + 28.0f};
  const std::vector<Color> seen = DrawAndRead({stripe});
  EXPECT_TRUE(test::ColorNear(seen[0], StyleFor(settings_).accentAlt, 2));  // meter 9: accentAlt
}

// A 1600 x 800 banner comes out of the art worker at the banner area's size (733 x 174 at 1280 x
// 720), not its own: that is what the main thread uploads and what stays in memory. Drawn, it fills
// the banner area.
TEST_F(SongSelectWindow, ArtIsDecodedToTheBannerAreaAndDrawn) {
  test::TempDataDir dir;
  const std::filesystem::path banner = dir.Write("song/banner.png", test::SolidPng(1600, 800, 0x20E040FF));
  database_.songs[0].banner = banner;
  database_.songs[0].previewStart = 10.0;  // no chart to read
  const SongSelectLayout layout = MakeSongSelectLayout(1280, 720);
  const SongArtSlot art{state_.artTexture, state_.artPath, state_.artDecoder, SongArtFit(layout)};
  AudioManager audio;
  std::string status;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        UpdateSongPreview(state_.previewSongId, art, database_.songs, 0, audio, {}, &status);
        return state_.artTexture.id != 0;
      },
      60s))
      << status;
  EXPECT_EQ(state_.artTexture.width, 733);
  EXPECT_EQ(state_.artTexture.height, 174);
  EXPECT_EQ(state_.artPath, banner);

  const Rectangle area = SongArtArea(layout);
  const Vector2 middle{area.x + area.width * 0.5f, area.y + area.height * 0.5f};
  const auto drawnAt = [&](const Texture2D* texture) {
    const std::vector<int32_t>& view = CurrentSongView(database_, cache_, state_.query, state_.sort);
    const std::vector<std::string> leaderboard;
    BeginDrawing();
    DrawSongSelect({settings_, database_, replays_, state_, OpponentMode::Singleplayer, status, view, cache_, texture,
                    LanMultiplayer::Role::Offline, LanMultiplayer::State::Idle, "", leaderboard, ""});
    const Color seen = test::ScreenPixel(static_cast<int>(middle.x), static_cast<int>(middle.y));
    EndDrawing();
    return seen;
  };
  // The banner's green shows through the shading drawn over it.
  const Color withArt = drawnAt(&state_.artTexture);
  const Color without = drawnAt(nullptr);
  EXPECT_GT(static_cast<int>(withArt.g), static_cast<int>(without.g) + 60)
      << int(withArt.r) << "," << int(withArt.g) << "," << int(withArt.b) << " against " << int(without.r) << ","
      << int(without.g) << "," << int(without.b);

  ClearSongArt(art);
  EXPECT_EQ(state_.artTexture.id, 0u);
  EXPECT_TRUE(state_.artPath.empty());
  audio.Shutdown();
}

// Pixels of `area` that differ between two screens.
int DifferingPixels(const Image& a, const Image& b, Rectangle area) {
  int count = 0;
  for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.height); ++y) {
    for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.width); ++x) {
      if (!test::ColorNear(GetImageColor(a, x, y), GetImageColor(b, x, y), 0)) ++count;
    }
  }
  return count;
}

// Pixels of `area` in `colour` (raylib's default font draws whole pixels in the text's colour).
int PixelsOfColour(const Image& screen, Rectangle area, Color colour) {
  int count = 0;
  for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.height); ++y) {
    for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.width); ++x) {
      if (test::ColorNear(GetImageColor(screen, x, y), colour, 2)) ++count;
    }
  }
  return count;
}

// A long title and a long LAN status: nothing of them may reach the 16 px before the format label,
// the screen's right margin, or the footer.
TEST_F(SongSelectWindow, LongTitleAndLanStatusKeepToTheirRoom) {
  const SongSelectLayout layout = MakeSongSelectLayout(1280, 720);
  const Rectangle d = layout.detail;
  const MenuStyle style = StyleFor(settings_);
  const std::string longText = "Extremely Long " + std::string(200, 'W');
  database_.songs[0].title = longText;
  Image shortStatus = DrawLanFrame("ok");
  Image longStatus = DrawLanFrame(longText);

  // The title runs up to 16 px before the format label, in the text colour, and no further.
  const float formatX = d.x + d.width - 190.0f;
  EXPECT_GT(PixelsOfColour(longStatus, {formatX - 60.0f, d.y + 28.0f, 40.0f, 36.0f}, style.text), 0);
  EXPECT_EQ(PixelsOfColour(longStatus, {formatX - 15.0f, d.y + 28.0f, 15.0f, 36.0f}, style.text), 0);
  // The format label is still there.
  EXPECT_GT(PixelsOfColour(longStatus, {formatX, d.y + 34.0f, 60.0f, 17.0f}, style.accentAlt), 0);

  // The long status goes on where "ok" ends, but not into the right margin or the footer.
  const float marginX = layout.list.x + layout.list.width;
  EXPECT_GT(DifferingPixels(shortStatus, longStatus, {layout.list.x + 200.0f, layout.footer.y - 20.0f, 200.0f, 20.0f}),
            0);
  EXPECT_EQ(DifferingPixels(shortStatus, longStatus, {marginX, layout.footer.y - 40.0f, 1280.0f - marginX, 40.0f}),
            0);
  EXPECT_EQ(DifferingPixels(shortStatus, longStatus, {0.0f, layout.footer.y - 1.0f, 1280.0f, 20.0f}), 0);
  UnloadImage(shortStatus);
  UnloadImage(longStatus);
}

// At 1280 x 720 the footer's key hints reach past 0.56 of its width: the status line starts after
// them instead of over the last one. The detail sections (leaderboards, replay panel) do not fit
// between the chips' place and the mini map there: none of their lines runs over the mini map, out
// of the panel or under the footer.
TEST_F(SongSelectWindow, FooterStatusAndDetailSectionsKeepToTheirRoom) {
  const SongSelectLayout layout = MakeSongSelectLayout(1280, 720);
  const Rectangle d = layout.detail;
  const std::string longStatus = "Hosting LAN practice. " + std::string(200, 'x');
  settings_.songSelectLeaderboard = false;
  settings_.songSelectReplayPanel = false;
  Image plain = DrawLanFrame("ok", "");
  settings_.songSelectLeaderboard = true;
  settings_.songSelectReplayPanel = true;
  Image busy = DrawLanFrame("ok", longStatus);

  // The hints and the status: one differing run starting past the last hint.
  const float statusX = layout.footer.x + 0.56f * layout.footer.width;
  EXPECT_EQ(DifferingPixels(plain, busy, {layout.footer.x, layout.footer.y, statusX + 30.0f - layout.footer.x,
                                          layout.footer.height}),
            0);
  EXPECT_GT(DifferingPixels(plain, busy, {statusX + 40.0f, layout.footer.y, 300.0f, layout.footer.height}), 0);
  // The sections: nothing from the mini map's strip down.
  const float stripTop = d.y + d.height - 104.0f;
  EXPECT_EQ(DifferingPixels(plain, busy, {0.0f, stripTop - 6.0f, layout.list.x - 10.0f, layout.footer.y - stripTop}),
            0);
  UnloadImage(plain);
  UnloadImage(busy);
}

}  // namespace
}  // namespace clankrow
