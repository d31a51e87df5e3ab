// The HUD editor without a window: the preview geometry at 1920 x 1080, the visibility rules, and
// drags as per-frame tables applied as the shell applies them (the real AppSettings::Save into a
// temporary folder, the file read back after every frame, clicks counted).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/FrameInputs.h"
#include "support/TempDataDir.h"
#include "ui/HudEditor.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using E = HudEditorElement;
using test::Frame;
using test::ReadFileText;
using test::TempDataDir;

void ExpectRect(Rectangle actual, Rectangle expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.width, expected.width, 1e-3);
  EXPECT_NEAR(actual.height, expected.height, 1e-3);
}

bool SameRect(const Rectangle& a, const Rectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
bool SameRects(const HudEditorRects& a, const HudEditorRects& b) {
  for (size_t e = 0; e < a.size(); ++e) {
    if (a[e].element != b[e].element || !SameRect(a[e].rect, b[e].rect) || !SameRect(a[e].baseRect, b[e].baseRect) ||
        a[e].visible != b[e].visible) {
      return false;
    }
  }
  return true;
}

// At 1920 x 1080 the board is 360 x 560 at (780, 194.4); the judgement block is 350 wide at x 785,
// its top 0.28 (Downscroll) or 0.52 (Upscroll) of the board height into it.
TEST(HudPreviewLayout, SixteenRectanglesAt1920x1080) {
  struct Row {
    E element;
    Rectangle down;
    float upShift;  // how far Upscroll moves it down
  };
  const float j = 134.4f;  // (0.52 - 0.28) x 560
  const std::vector<Row> rows = {
      {E::Notefield, {780, 194.4f, 360, 560}, 0},
      {E::GameplayHeader, {34, 24, 650, 112}, 0},
      {E::Health, {798, 124.4f, 324, 48}, 0},
      {E::Score, {792, 790.4f, 336, 54}, 0},
      {E::SideStats, {568, 222.4f, 112, 504}, 0},
      {E::Burst, {688, 222.4f, 58, 504}, 0},
      {E::Judgement, {785, 351.2f, 350, 120}, j},
      {E::JudgeText, {785, 351.2f, 350, 38}, j},
      {E::ComboText, {799, 389.2f, 154, 28}, j},
      {E::AccuracyText, {967, 389.2f, 154, 28}, j},
      {E::TimingText, {785, 418.2f, 350, 21}, j},
      {E::TimingBar, {855, 439.2f, 210, 5}, j},
      {E::JudgeCounts, {785, 445.2f, 350, 22}, j},
      {E::PlayerMessage, {780, 848.4f, 360, 32}, 0},
      {E::OpponentMessage, {1234, 848.4f, 360, 32}, 0},
      {E::JunkLabel, {786, 762.4f, 348, 22}, 0},
  };
  AppSettings settings;
  const HudPreviewLayout down = BuildHudPreviewLayout(settings, 1920.0f, 1080.0f);
  settings.scrollDirection = ScrollDirection::Upscroll;
  const HudPreviewLayout up = BuildHudPreviewLayout(settings, 1920.0f, 1080.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE(HudElementName(row.element));
    ExpectRect(HudElementRect(down, row.element), row.down);
    Rectangle shifted = row.down;
    shifted.y += row.upShift;
    ExpectRect(HudElementRect(up, row.element), shifted);
  }
  ExpectRect(HudElementRect(down, static_cast<E>(16)), {0, 0, 0, 0});
}

// At 1280 x 720 the board is 281.6 x 446.4 at (499.2, 129.6): the judgement block is as wide as the
// board, the header's box ends where play cuts its lines, 12 px before the band where BURST READY
// shows over the burst panel (from 407.2), the messages start below the score panel (ending at 666)
// and the opponent's stands 12 px right of the board, as wide as the room before the palette (from
// 974, less 12 px) leaves it.
TEST(HudPreviewLayout, WhatMovesAt1280x720) {
  const HudPreviewLayout layout = BuildHudPreviewLayout(AppSettings{}, 1280.0f, 720.0f);
  ExpectRect(HudElementRect(layout, E::GameplayHeader), {34, 24, 361.2f, 112});
  ExpectRect(HudElementRect(layout, E::Judgement), {499.2f, 254.592f, 281.6f, 120});
  ExpectRect(HudElementRect(layout, E::PlayerMessage), {499.2f, 666, 281.6f, 32});
  ExpectRect(HudElementRect(layout, E::OpponentMessage), {792.8f, 666, 169.2f, 32});
}

TEST(HudPreviewLayout, OffsetsScaleAndBaseRectangles) {
  AppSettings settings;
  settings.notefieldOffsetX = 100.0f;
  settings.notefieldOffsetY = -50.0f;
  settings.healthHudOffsetX = 10.0f;
  settings.healthHudOffsetY = -20.0f;
  settings.gameplayHeaderOffsetX = 7.0f;
  settings.judgementHudOffsetX = 30.0f;
  settings.judgementComboOffsetY = 4.0f;
  settings.gameplayHudScale = 0.8f;
  const HudEditorRects rects = BuildHudEditorRects(settings, 1920.0f, 1080.0f);
  for (int32_t e = 0; e < kHudElementCount; ++e) EXPECT_EQ(rects[static_cast<size_t>(e)].element, static_cast<E>(e));

  // The notefield offset moves every element but the header; an element's own pair only itself.
  ExpectRect(HudEditorRectFor(rects, E::Notefield).rect, {880, 144.4f, 360, 560});
  ExpectRect(HudEditorRectFor(rects, E::Notefield).baseRect, {780, 194.4f, 360, 560});
  ExpectRect(HudEditorRectFor(rects, E::Health).rect, {908, 54.4f, 324, 48});
  ExpectRect(HudEditorRectFor(rects, E::Health).baseRect, {898, 74.4f, 324, 48});
  ExpectRect(HudEditorRectFor(rects, E::GameplayHeader).rect, {41, 24, 650, 112});
  ExpectRect(HudEditorRectFor(rects, E::GameplayHeader).baseRect, {34, 24, 650, 112});
  // Judgement: J = 350 x 0.8 = 280, x = 880 + 180 - 140 + 30; the parts move with it.
  const float jx = 950.0f;
  const float jy = 144.4f + 156.8f;
  ExpectRect(HudEditorRectFor(rects, E::Judgement).rect, {jx, jy, 280, 96});
  ExpectRect(HudEditorRectFor(rects, E::Judgement).baseRect, {jx - 30.0f, jy, 280, 96});
  ExpectRect(HudEditorRectFor(rects, E::ComboText).rect, {jx + 11.2f, jy + 30.4f + 4.0f, 123.2f, 22.4f});
  ExpectRect(HudEditorRectFor(rects, E::ComboText).baseRect, {jx + 11.2f, jy + 30.4f, 123.2f, 22.4f});
  ExpectRect(HudEditorRectFor(rects, E::TimingBar).rect, {jx + 56.0f, jy + 70.4f, 168, 4});
  EXPECT_EQ(HudEditorRectFor(rects, static_cast<E>(40)).element, E::Notefield) << "unknown: the first entry";
}

bool Overlap(const Rectangle& a, const Rectangle& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Within(const Rectangle& inner, const Rectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string Describe(const HudEditorRect& entry) {
  const Rectangle r = entry.rect;
  return HudElementName(entry.element) + " (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
         std::to_string(r.width) + " x " + std::to_string(r.height) + ")";
}

// As a player first sees it, at both common sizes and with every element shown: the outlines of two
// elements either stay apart (touching is fine) or one holds the other (the board holds the judgement
// block, the block its parts), and every element stays left of the palette (from W - 306) inside the
// window.
TEST(HudPreviewLayout, DefaultOutlinesNestOrStayApart) {
  for (const Vector2 size : {Vector2{1280, 720}, Vector2{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(size.x)));
    AppSettings settings;
    for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementVisible(settings, static_cast<E>(e), true);
    const HudEditorRects rects = BuildHudEditorRects(settings, size.x, size.y);
    const Rectangle preview{0, 0, size.x - 306.0f, size.y};
    for (size_t a = 0; a < rects.size(); ++a) {
      ASSERT_TRUE(rects[a].visible);
      EXPECT_TRUE(Within(rects[a].rect, preview)) << Describe(rects[a]);
      for (size_t b = a + 1; b < rects.size(); ++b) {
        const Rectangle ra = rects[a].rect;
        const Rectangle rb = rects[b].rect;
        EXPECT_TRUE(!Overlap(ra, rb) || Within(ra, rb) || Within(rb, ra))
            << Describe(rects[a]) << " and " << Describe(rects[b]) << " overlap";
      }
    }
  }
}

// Every byte 8 px wide at size 13, about what raylib's default font measures; without a window
// MeasureText reads 0.
int EightPerByte(const char* text, int) { return static_cast<int>(std::char_traits<char>::length(text)) * 8; }

// What every tag keeps to, whatever the layout: inside the preview (left of the palette, 12 px clear)
// and off the reserved status line, clear of the other tags and of the board's sample notes and
// receptors, beside its own outline, and of every other outline either clear or (for an element that
// holds its own) wholly inside.
void ExpectTagsKeepClear(const AppSettings& settings, const HudEditorRects& rects, const HudElementTags& tags,
                         Vector2 size, Rectangle reserved) {
  const Rectangle preview{0, 0, size.x - 318.0f, size.y};
  const BoardSamples samples = PlanBoardSamples(rects[0].rect, settings);
  std::vector<Rectangle> board(samples.receptorPanels.begin(), samples.receptorPanels.end());
  for (const BoardGlyph& note : samples.notes) {
    board.push_back({note.centre.x - 0.5f * note.size, note.centre.y - 0.5f * note.size, note.size, note.size});
  }
  for (size_t e = 0; e < tags.size(); ++e) {
    if (!tags[e].shown) continue;
    SCOPED_TRACE(tags[e].text);
    const Rectangle tag = tags[e].rect;
    EXPECT_FALSE(tags[e].text.empty());
    EXPECT_TRUE(rects[e].visible);
    EXPECT_FLOAT_EQ(tag.height, kHudTagHeight);
    EXPECT_TRUE(Within(tag, preview));
    EXPECT_FALSE(Overlap(tag, reserved));
    for (size_t f = 0; f < tags.size(); ++f) {
      if (f != e && tags[f].shown) {
        EXPECT_FALSE(Overlap(tag, tags[f].rect)) << tags[f].text;
      }
    }
    for (const Rectangle& sample : board) EXPECT_FALSE(Overlap(tag, sample)) << "covers a note or receptor";
    for (size_t f = 0; f < rects.size(); ++f) {
      if (!rects[f].visible || !Overlap(tag, rects[f].rect)) continue;
      const bool holdsOwn = f != e && Within(rects[e].rect, rects[f].rect);
      EXPECT_TRUE(holdsOwn && Within(tag, rects[f].rect)) << "covers " << Describe(rects[f]);
    }
  }
}

// As a player first sees the editor, and with every element shown: every element is named, in full,
// on a tag that keeps clear (above). Where the window is short (720 px), the tags of the board's
// bottom elements fit between them and the status line.
TEST(HudElementTags, EveryElementNamedBesideItsOutline) {
  struct Row {
    const char* name;
    Vector2 size;
    bool everything;  // every element shown, not only the defaults
  };
  const Row rows[] = {
      {"1280 x 720", {1280, 720}, false},
      {"1920 x 1080", {1920, 1080}, false},
      {"1280 x 720, all shown", {1280, 720}, true},
      {"1920 x 1080, all shown", {1920, 1080}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    if (row.everything) {
      for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementVisible(settings, static_cast<E>(e), true);
    }
    const HudEditorRects rects = BuildHudEditorRects(settings, row.size.x, row.size.y);
    // The status line as the editor draws it: 18 px high at (44, H - 44).
    const Rectangle status{44, row.size.y - 44.0f, 400, 18};
    const HudElementTags tags = PlaceHudElementTags(settings, rects, row.size.x, row.size.y, status, EightPerByte);
    for (size_t e = 0; e < tags.size(); ++e) {
      SCOPED_TRACE(HudElementName(rects[e].element));
      EXPECT_EQ(tags[e].shown, rects[e].visible);
      if (rects[e].visible) {
        EXPECT_EQ(tags[e].text, HudElementName(rects[e].element));
      }
    }
    ExpectTagsKeepClear(settings, rects, tags, row.size, status);
  }
}

// Where the room runs out (elements dragged on top of each other, names wider than any room), names
// are cut to the widest room left, or left out where not even a letter fits, but no tag ever covers
// another or an element.
int FortyPerByte(const char* text, int) { return static_cast<int>(std::char_traits<char>::length(text)) * 40; }

TEST(HudElementTags, NamesAreCutOrLeftOutWhereRoomRunsOut) {
  AppSettings piled;
  for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementVisible(piled, static_cast<E>(e), true);
  const HudEditorRects before = BuildHudEditorRects(piled, 1280.0f, 720.0f);
  for (E element : {E::GameplayHeader, E::Health, E::Score, E::SideStats, E::Burst, E::PlayerMessage,
                    E::OpponentMessage, E::JunkLabel}) {
    const Rectangle base = HudEditorRectFor(before, element).baseRect;
    SetHudElementOffset(piled, element, 4.0f - base.x, 4.0f - base.y);  // all onto the top left corner
  }
  struct Row {
    const char* name;
    const AppSettings& settings;
    TextMeasure measure;
    bool someCut;
  };
  const AppSettings defaults;
  const Row rows[] = {
      {"panels piled up", piled, EightPerByte, false},
      {"names wider than the room", defaults, FortyPerByte, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HudEditorRects rects = BuildHudEditorRects(row.settings, 1280.0f, 720.0f);
    const HudElementTags tags = PlaceHudElementTags(row.settings, rects, 1280.0f, 720.0f, {}, row.measure);
    ExpectTagsKeepClear(row.settings, rects, tags, {1280, 720}, {});
    int cut = 0;
    for (size_t e = 0; e < tags.size(); ++e) {
      const std::string name = HudElementName(rects[e].element);
      if (!tags[e].shown || tags[e].text == name) continue;
      ++cut;
      ASSERT_TRUE(tags[e].text.ends_with("...")) << tags[e].text;
      EXPECT_EQ(name.compare(0, tags[e].text.size() - 3, tags[e].text, 0, tags[e].text.size() - 3), 0);
      EXPECT_GE(tags[e].text.size(), 4u) << "at least one letter";
    }
    EXPECT_EQ(cut > 0, row.someCut);
    EXPECT_TRUE(tags[0].shown) << "the board keeps a name";
  }
}

TEST(HudEditorElements, VisibilityRules) {
  struct Row {
    const char* name;
    void (*change)(AppSettings&);
    std::vector<E> hidden;
  };
  const std::vector<Row> rows = {
      {"defaults: timing text and counts off", [](AppSettings&) {}, {E::TimingText, E::JudgeCounts}},
      {"judgement HUD off hides its parts",
       [](AppSettings& s) { s.showJudgementHud = false; },
       {E::Judgement, E::JudgeText, E::ComboText, E::AccuracyText, E::TimingText, E::TimingBar, E::JudgeCounts}},
      {"one flag for both messages", [](AppSettings& s) { s.showPlayerMessages = false; },
       {E::TimingText, E::JudgeCounts, E::PlayerMessage, E::OpponentMessage}},
      {"each panel its own flag",
       [](AppSettings& s) {
         s.showGameplayHeader = s.showHealthHud = s.showScoreHud = s.showSideHud = s.showBurstHud = false;
         s.showJunkLabels = s.showTimingBar = false;
       },
       {E::GameplayHeader, E::Health, E::Score, E::SideStats, E::Burst, E::TimingText, E::TimingBar, E::JudgeCounts,
        E::JunkLabel}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    row.change(settings);
    for (int32_t e = 0; e < kHudElementCount; ++e) {
      const auto element = static_cast<E>(e);
      const bool expected = std::find(row.hidden.begin(), row.hidden.end(), element) == row.hidden.end();
      EXPECT_EQ(HudElementVisible(settings, element), expected) << HudElementName(element);
    }
  }
  AppSettings settings;
  settings.showJudgementHud = false;
  SetHudElementVisible(settings, E::JudgeText, true);
  EXPECT_TRUE(settings.showJudgementHud) << "showing a part shows the judgement HUD";
  SetHudElementVisible(settings, E::JudgeText, false);
  EXPECT_TRUE(settings.showJudgementHud) << "hiding a part leaves it";
  EXPECT_FALSE(settings.showJudgementRating);
  SetHudElementVisible(settings, E::Notefield, false);
  EXPECT_TRUE(HudElementVisible(settings, E::Notefield));
  EXPECT_TRUE(HudElementVisible(settings, static_cast<E>(99)));
  EXPECT_EQ(HudElementName(static_cast<E>(99)), "HUD");
  EXPECT_EQ(HudElementName(E::OpponentMessage), "Opponent Message");
}

// The scene with its shell: rectangles built once at the start of every frame, as the frame loop
// builds them, effects applied, the file read back.
class HudEditorScene : public ::testing::Test {
protected:
  HudEditorEffects Run(const FrameInput& input) {
    rects = BuildHudEditorRects(settings, input.screenWidth, input.screenHeight);
    const HudEditorEffects effects = HandleHudEditorInput(state, settings, input, rects);
    EXPECT_TRUE(SameRects(rects, BuildHudEditorRects(settings, input.screenWidth, input.screenHeight)))
        << "the rectangles handed back describe the settings as they are now";
    if (effects.save) settings.Save(settingsPath);
    if (effects.status) status = *effects.status;
    clicks += effects.clicks;
    left = left || effects.leave;
    return effects;
  }
  std::string File() const { return ReadFileText(settingsPath); }
  bool FileHas(const std::string& line) const { return File().find("\n" + line + "\n") != std::string::npos; }
  static Vector2 PaletteCentre(E element) {
    const Rectangle r = HudPaletteRows(1920.0f, 1080.0f)[static_cast<size_t>(element)].rect;
    return {r.x + r.width * 0.5f, r.y + r.height * 0.5f};
  }

  TempDataDir dir;
  fs::path settingsPath = dir / "settings.ini";
  AppSettings settings;
  HudEditorState state;
  HudEditorRects rects{};
  std::string status;
  int32_t clicks = 0;
  bool left = false;
};

TEST(HudPalette, Rows) {
  const auto rows = HudPaletteRows(1920.0f, 1080.0f);
  EXPECT_FLOAT_EQ(rows[0].rect.x, 1628.0f);
  EXPECT_FLOAT_EQ(rows[0].rect.y, 174.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.y, 654.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.width, 234.0f);
  EXPECT_FLOAT_EQ(rows[15].rect.height, 26.0f);
  EXPECT_EQ(rows[15].id, 15);
}

// A press on a palette row and a release close by toggles the element; the file is written once,
// on release.
TEST_F(HudEditorScene, PalettePressWithoutMovingTogglesTheRow) {
  const Vector2 row = PaletteCentre(E::Score);
  struct Step {
    const char* name;
    Frame frame;
    bool fileWritten;
  };
  const std::vector<Step> steps = {
      {"press", Frame().Click(row.x, row.y), false},
      {"move 3 px", Frame().Down(row.x + 3.0f, row.y), false},
      {"release 4 px away", Frame().Release(row.x + 4.0f, row.y), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Run(step.frame);
    EXPECT_EQ(fs::exists(settingsPath), step.fileWritten);
  }
  EXPECT_FALSE(settings.showScoreHud);
  EXPECT_TRUE(FileHas("showScoreHud=0"));
  EXPECT_TRUE(FileHas("scoreHudOffsetX=0"));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::Score));
  EXPECT_EQ(clicks, 2) << "press and release";

  // The notefield row only moves: a click changes nothing.
  const Vector2 notefield = PaletteCentre(E::Notefield);
  Run(Frame().Click(notefield.x, notefield.y));
  Run(Frame().Release(notefield.x, notefield.y));
  EXPECT_TRUE(HudElementVisible(settings, E::Notefield));
}

TEST_F(HudEditorScene, PaletteDragShowsAndCentresTheElement) {
  settings.showScoreHud = false;
  const Vector2 row = PaletteCentre(E::Score);
  Run(Frame().Click(row.x, row.y));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::Score));
  EXPECT_TRUE(state.dragFromPalette);
  Run(Frame().Down(1000.0f, 600.0f));
  Run(Frame().Down(400.0f, 500.0f));
  EXPECT_FALSE(fs::exists(settingsPath)) << "nothing written while dragging";
  EXPECT_FALSE(settings.showScoreHud) << "placed only on release";
  Run(Frame().Release(400.0f, 500.0f));
  EXPECT_TRUE(settings.showScoreHud);
  // Centred on the release point: 400 - 336 / 2 - 792 and 500 - 54 / 2 - 790.4.
  EXPECT_FLOAT_EQ(settings.scoreHudOffsetX, -560.0f);
  EXPECT_NEAR(settings.scoreHudOffsetY, -317.4f, 1e-3);
  const Rectangle placed = HudEditorRectFor(rects, E::Score).rect;
  EXPECT_NEAR(placed.x + placed.width * 0.5f, 400.0f, 1e-3);
  EXPECT_NEAR(placed.y + placed.height * 0.5f, 500.0f, 1e-3);
  EXPECT_TRUE(FileHas("showScoreHud=1"));
  EXPECT_TRUE(FileHas("scoreHudOffsetX=-560"));
}

TEST_F(HudEditorScene, PreviewDragFollowsTheMouseAndClampsTheOffset) {
  // Health is (798, 124.4, 324, 48); grabbed 102 px in and 15.6 px down.
  const float grabX = 900.0f;
  const float grabY = 140.0f;
  struct Step {
    const char* name;
    Frame frame;
    float offsetX;  // healthHudOffsetX after the frame
    bool fileWritten;
  };
  const std::vector<Step> steps = {
      {"press on Health", Frame().Click(grabX, grabY), 0.0f, false},
      {"move 50 right", Frame().Down(grabX + 50.0f, grabY), 50.0f, false},
      {"to an offset of 3000", Frame().Down(grabX + 3000.0f, grabY), 2400.0f, false},
      {"to an offset of -3000", Frame().Down(grabX - 3000.0f, grabY + 10.0f), -2400.0f, false},
      {"back to +120 and release", Frame().Down(grabX + 120.0f, grabY + 10.0f), 120.0f, false},
      {"release", Frame().Release(grabX + 120.0f, grabY + 10.0f), 120.0f, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Run(step.frame);
    EXPECT_FLOAT_EQ(settings.healthHudOffsetX, step.offsetX);
    EXPECT_EQ(fs::exists(settingsPath), step.fileWritten);
  }
  EXPECT_NEAR(settings.healthHudOffsetY, 10.0f, 1e-3);
  EXPECT_TRUE(FileHas("healthHudOffsetX=120"));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::Health));

  // Beyond the limit in the other direction, stored at -2400 when released there.
  Run(Frame().Click(grabX + 120.0f, grabY + 10.0f));
  Run(Frame().Down(-5000.0f, grabY + 10.0f));
  Run(Frame().Release(-5000.0f, grabY + 10.0f));
  EXPECT_TRUE(FileHas("healthHudOffsetX=-2400"));
}

TEST_F(HudEditorScene, OverlappingElementsGiveTheHigherNumber) {
  // (800, 360) lies in the notefield, the judgement block and Judge Text.
  Run(Frame().Click(800.0f, 360.0f));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::JudgeText));
  Run(Frame().Release(800.0f, 360.0f));
  settings.showJudgementRating = false;  // hidden elements are not picked
  Run(Frame().Click(800.0f, 360.0f));
  EXPECT_EQ(state.dragElement, static_cast<int32_t>(E::Judgement));
  Run(Frame().Release(800.0f, 360.0f));
  Run(Frame().Click(10.0f, 1000.0f));  // nothing there
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(clicks, 4);
}

TEST_F(HudEditorScene, ResetSelectedAndResetAll) {
  for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementOffset(settings, static_cast<E>(e), 12.0f, -7.0f);
  state.selected = static_cast<int32_t>(E::Burst);
  Run(Frame().Key(KEY_R));
  EXPECT_EQ(status, "Burst reset.");
  EXPECT_FLOAT_EQ(settings.burstHudOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(settings.burstHudOffsetY, 0.0f);
  EXPECT_FLOAT_EQ(settings.sideHudOffsetX, 12.0f);
  EXPECT_TRUE(FileHas("burstHudOffsetX=0"));
  EXPECT_TRUE(FileHas("sideHudOffsetX=12"));

  Run(Frame().Key(KEY_R).Hold(KEY_RIGHT_SHIFT));
  EXPECT_EQ(status, "HUD layout reset.");
  const HudEditorRects fresh = BuildHudEditorRects(AppSettings{}, 1920.0f, 1080.0f);
  for (int32_t e = 0; e < kHudElementCount; ++e) {
    EXPECT_TRUE(SameRect(rects[static_cast<size_t>(e)].rect, fresh[static_cast<size_t>(e)].rect)) << e;
  }
  EXPECT_FLOAT_EQ(settings.notefieldOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(settings.junkLabelOffsetY, 0.0f);
  EXPECT_TRUE(FileHas("junkLabelOffsetY=0"));
  EXPECT_EQ(clicks, 2);
}

TEST_F(HudEditorScene, SelectionKeysAndMenuSelect) {
  Run(Frame().Press(InputAction::MenuUp));
  EXPECT_EQ(state.selected, static_cast<int32_t>(E::JunkLabel)) << "up from the notefield wraps";
  Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_FALSE(settings.showJunkLabels);
  EXPECT_TRUE(FileHas("showJunkLabels=0"));
  Run(Frame().Wheel(-2.0f));
  EXPECT_EQ(state.selected, 0);
  fs::remove(settingsPath);
  const HudEditorEffects effects = Run(Frame().Press(InputAction::MenuSelect));
  EXPECT_FALSE(effects.save) << "the notefield cannot be hidden";
  EXPECT_EQ(effects.clicks, 0);
  Run(Frame().Press(InputAction::MenuLeft).Press(InputAction::MenuRight));
  EXPECT_EQ(state.selected, 0);
  EXPECT_EQ(clicks, 3);
}

TEST_F(HudEditorScene, MenuBackSavesAndDropsTheDragWhereItIs) {
  Run(Frame().Click(900.0f, 140.0f));
  Run(Frame().Down(960.0f, 140.0f));
  Run(Frame().Down(980.0f, 140.0f).Press(InputAction::MenuBack));
  EXPECT_TRUE(left);
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_TRUE(FileHas("healthHudOffsetX=60")) << "the offset reached before Menu Back";
}

// Leaving ends the frame's input: R and a new press of the leaving frame do nothing.
TEST_F(HudEditorScene, AfterMenuBackNoResetAndNoNewDrag) {
  settings.healthHudOffsetX = 40.0f;
  state.selected = static_cast<int32_t>(E::Health);
  Run(Frame().Press(InputAction::MenuBack).Key(KEY_R).Click(900.0f, 140.0f));
  EXPECT_TRUE(left);
  EXPECT_FLOAT_EQ(settings.healthHudOffsetX, 40.0f);
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_EQ(clicks, 1);
}

// The click that opens the editor may still be held in its first frame: with no drag at the start
// (dragElement -1) the held button moves nothing.
TEST_F(HudEditorScene, AHeldButtonWithoutAPressDragsNothing) {
  EXPECT_EQ(HudEditorState{}.dragElement, -1);
  Run(Frame().Down(1500.0f, 900.0f));
  Run(Frame().Release(1500.0f, 900.0f));
  EXPECT_FLOAT_EQ(settings.notefieldOffsetX, 0.0f);
  EXPECT_FALSE(fs::exists(settingsPath));
  EXPECT_EQ(clicks, 0);
}

// The online overlay opened mid-drag and swallowed the release: the next frame the editor runs
// with the button up drops the drag and writes what it reached.
TEST_F(HudEditorScene, AMissedReleaseDropsTheDragAndSaves) {
  Run(Frame().Click(900.0f, 140.0f));
  Run(Frame().Down(950.0f, 140.0f));
  EXPECT_FALSE(fs::exists(settingsPath));
  // ... frames drawn behind the overlay, the button released there ...
  Run(Frame().Mouse(1300.0f, 700.0f));
  EXPECT_EQ(state.dragElement, -1);
  EXPECT_TRUE(FileHas("healthHudOffsetX=50"));
  // A later press elsewhere starts nothing stale.
  Run(Frame().Down(1400.0f, 700.0f));
  EXPECT_FLOAT_EQ(settings.healthHudOffsetX, 50.0f);
}

TEST_F(HudEditorScene, AnIdleFrameWritesNothing) {
  const HudEditorEffects effects = Run(Frame().Mouse(900.0f, 140.0f));
  EXPECT_FALSE(effects.save);
  EXPECT_EQ(effects.clicks, 0);
  EXPECT_FALSE(fs::exists(settingsPath));
}

TEST_F(HudEditorScene, EscapeLeavesWhileMenuBackHasNoKey) {
  settings.SetKey(InputAction::MenuBack, 0);
  Run(Frame().Key(KEY_ESCAPE));
  EXPECT_TRUE(left);
}

}  // namespace
}  // namespace clankrow
