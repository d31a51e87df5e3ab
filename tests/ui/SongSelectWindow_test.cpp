// Song Select drawn in a real 1280x720 window, checked by reading pixels: the mods panel is drawn
// only with a selected chart (its cells are clickable only then too), and the selected row's
// stripe carries the meter colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "support/TestWindow.h"
#include "ui/MenuWidgets.h"
#include "ui/SongMods.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {
namespace {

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
                    LanMultiplayer::Role::Offline, LanMultiplayer::State::Idle, "", leaderboard});
    std::vector<Color> colours;
    for (const Vector2& point : points) {
      colours.push_back(test::ScreenPixel(static_cast<int>(point.x), static_cast<int>(point.y)));
    }
    EndDrawing();
    return colours;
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

}  // namespace
}  // namespace clankrow
