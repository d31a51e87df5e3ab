// Song Select without a window: the layout at common sizes, the list window, chips, mods cells and
// text boxes, the screen's texts, and frame-by-frame input scenarios built from FrameInput values.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "records/SongDatabase.h"
#include "support/FrameInputs.h"
#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"
#include "ui/SongBrowser.h"
#include "ui/SongMods.h"
#include "ui/SongSelectDetails.h"
#include "ui/SongSelectScreen.h"

namespace clankrow {
namespace {

constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

// Every byte 8 px wide, whatever the size: a stand-in for raylib's measure without a window.
int MonoMeasure(const char* text, int) { return static_cast<int>(std::char_traits<char>::length(text)) * 8; }

void ExpectRect(Rectangle actual, float x, float y, float w, float h) {
  EXPECT_NEAR(actual.x, x, 1e-3);
  EXPECT_NEAR(actual.y, y, 1e-3);
  EXPECT_NEAR(actual.width, w, 1e-3);
  EXPECT_NEAR(actual.height, h, 1e-3);
}

Vector2 Centre(Rectangle r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }

SongRecord Song(std::string id, std::string title, std::string difficulty, int32_t meter, std::string folder) {
  SongRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.artist = "Band";
  record.difficulty = std::move(difficulty);
  record.meter = meter;
  record.format = "StepMania";
  record.source = "/lib/" + folder + "/chart.sm";
  record.minBpm = 120;
  record.maxBpm = 120;
  return record;
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST(SongSelectLayout, CommonSizes) {
  struct Row {
    const char* name;
    float w, h;
    Rectangle detail, list, footer;
  };
  const std::vector<Row> rows = {
      // e = 0.34 x 1280 = 435.2; c = 720 - 210 = 510.
      {"1280x720", 1280, 720, {44, 124, 732.8f, 510}, {800.8f, 124, 435.2f, 510}, {44, 652, 1192, 48}},
      // e = 652.8 clamps to 560.
      {"1920x1080", 1920, 1080, {44, 124, 1248, 870}, {1316, 124, 560, 870}, {44, 1012, 1832, 48}},
      // e = 340 clamps up to 390; c = max(390, 420).
      {"1000x600", 1000, 600, {44, 124, 498, 420}, {566, 124, 390, 420}, {44, 532, 912, 48}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SongSelectLayout layout = MakeSongSelectLayout(row.w, row.h);
    ExpectRect(layout.detail, row.detail.x, row.detail.y, row.detail.width, row.detail.height);
    ExpectRect(layout.list, row.list.x, row.list.y, row.list.width, row.list.height);
    ExpectRect(layout.search, row.list.x, 124, row.list.width, 44);
    ExpectRect(layout.footer, row.footer.x, row.footer.y, row.footer.width, row.footer.height);
  }
}

TEST(SongSelectLayout, ListWindowFollowsTheSelection) {
  EXPECT_EQ(SongListVisibleRows(MakeSongSelectLayout(kWidth, kHeight)), 6);  // (510 - 78) / 66
  const SongSelectLayout layout = MakeSongSelectLayout(kWidth, 750);        // c = 540: 7 rows
  ASSERT_EQ(SongListVisibleRows(layout), 7);
  struct Row {
    const char* name;
    int32_t selected, count, first, shown;
  };
  const std::vector<Row> rows = {
      {"near the end", 19, 20, 13, 7},
      {"near the start", 2, 20, 0, 7},
      {"middle", 10, 20, 7, 7},
      {"fewer rows than fit", 2, 4, 0, 4},
      {"empty", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SongListFirstRow(row.selected, row.count, 7), row.first);
    const std::vector<UiRect> rects = SongListRowRects(layout, row.selected, row.count);
    ASSERT_EQ(static_cast<int32_t>(rects.size()), row.shown);
    for (size_t k = 0; k < rects.size(); ++k) {
      EXPECT_EQ(rects[k].id, row.first + static_cast<int32_t>(k));
      const bool selected = rects[k].id == row.selected;
      ExpectRect(rects[k].rect, layout.list.x + (selected ? -18.0f : 24.0f), 124 + 66 + 66 * static_cast<float>(k),
                 layout.list.width - (selected ? -18.0f : 24.0f), 56);
    }
  }
}

TEST(SongSelectLayout, ModCellsAt1280x720) {
  const SongSelectLayout layout = MakeSongSelectLayout(kWidth, kHeight);
  ExpectRect(SongModsPanelRect(layout.detail), 74, 308, 672.8f, 152);
  const std::vector<UiRect> cells = SongModCellRects(layout.detail);
  ASSERT_EQ(cells.size(), 11u);
  const float c = (672.8f - 24.0f) / 4.0f;  // 162.2
  ExpectRect(cells[0].rect, 74, 340, c, 32);
  ExpectRect(cells[3].rect, 74 + 3 * (c + 8), 340, c, 32);
  ExpectRect(cells[5].rect, 74 + (c + 8), 380, c, 32);
  ExpectRect(cells[10].rect, 74 + 2 * (c + 8), 420, c, 32);
  EXPECT_EQ(cells[10].id, 10);
}

// One song set of twelve charts "D0 0" .. "D11 11", with its browser cache.
struct TwelveCharts {
  std::vector<SongRecord> songs;
  SongViewCache cache;
  TwelveCharts() {
    for (int i = 0; i < 12; ++i) songs.push_back(Song(std::to_string(i), "Song", "D" + std::to_string(i), i, "s"));
    SongDatabase database;
    database.songs = songs;
    CurrentSongView(database, cache, "", SongSort::Title);
  }
};

TEST(SongSelectLayout, DifficultyChipsWrapAndStop) {
  // 1280x720: chips from x 74, top 504, right limit 748.8, bottom limit min(578, mini map strip at
  // 546 - 8) = 538: one line; without the mini map min(578, 634 - 8) = 578: two lines. At 1280x900
  // (c = 690) the bottom limit is 578 either way: two lines.
  const TwelveCharts set;
  const std::vector<SongRecord>& songs = set.songs;
  const SongViewCache& cache = set.cache;
  const SongSelectLayout small = MakeSongSelectLayout(kWidth, kHeight);
  const std::vector<UiRect> oneLine = SongDifficultyHitboxes(songs, songs[0], cache, small, true, MonoMeasure);
  ASSERT_EQ(oneLine.size(), 7u);
  ExpectRect(oneLine[6].rect, 74 + 6 * 92, 504, 82, 34);
  EXPECT_EQ(SongDifficultyHitboxes(songs, songs[0], cache, small, false, MonoMeasure).size(), 12u);

  const SongSelectLayout tall = MakeSongSelectLayout(kWidth, 900);
  const std::vector<UiRect> chips = SongDifficultyHitboxes(songs, songs[0], cache, tall, true, MonoMeasure);
  // "D0 0" is 32 px + 24 = 56, clamped up to 82; "D10 10" 48 + 24 = 72 -> 82. Seven fit on a
  // line of 674.8 px (7 x 92 - 10 = 634), the eighth wraps; the second line holds seven more
  // but the group has only 12.
  ASSERT_EQ(chips.size(), 12u);
  ExpectRect(chips[0].rect, 74, 504, 82, 34);
  ExpectRect(chips[6].rect, 74 + 6 * 92, 504, 82, 34);
  ExpectRect(chips[7].rect, 74, 544, 82, 34);
  EXPECT_EQ(chips[11].id, 11);

  // A label wider than the chip's 154 px limit is fitted to 130 px first.
  SongRecord longName = Song("x", "Song", std::string(40, 'W'), 5, "t");
  EXPECT_EQ(DifficultyChipLabel(longName, MonoMeasure), std::string(13, 'W') + "...");
}

// Where the chips are switched on, at least their first line shows at the common sizes, above the
// mini map's strip (the "Difficulties" heading is drawn only over chips).
TEST(SongSelectLayout, DifficultyChipsShowAboveTheMiniMapAtCommonSizes) {
  const TwelveCharts set;
  for (const Vector2 size : {Vector2{1280, 720}, Vector2{1920, 1080}}) {
    SCOPED_TRACE(size.x);
    const SongSelectLayout layout = MakeSongSelectLayout(size.x, size.y);
    const std::vector<UiRect> chips =
        SongDifficultyHitboxes(set.songs, set.songs[0], set.cache, layout, true, MonoMeasure);
    ASSERT_FALSE(chips.empty());
    EXPECT_GE(chips.size(), 7u) << "a whole first line";
    for (const UiRect& chip : chips) EXPECT_LE(chip.rect.y + chip.rect.height, MiniMapStrip(layout.detail).y - 8.0f);
  }
}

TEST(SongSelectLayout, TextBoxesStopAtTheFirstThatDoesNotFit) {
  const std::vector<TextBox> boxes =
      LayoutTextBoxes({"Hard", "Level 9", "a very long pill text", "Bot"}, 100, 50, 32, 400, 17, 26, 10, MonoMeasure);
  ASSERT_EQ(boxes.size(), 2u);  // the third would end at 100 + 58 + 10 + 82 + 10 + 194 = 454 > 400
  ExpectRect(boxes[0].rect, 100, 50, 32 + 26, 32);
  ExpectRect(boxes[1].rect, 168, 50, 56 + 26, 32);
  EXPECT_EQ(boxes[1].text, "Level 9");
}

// Each byte size / 2 px wide: long texts grow with the font size, as raylib's do.
int HalfSizeMeasure(const char* text, int size) {
  return static_cast<int>(std::char_traits<char>::length(text)) * size / 2;
}

// The title and the LAN line keep to their room at both common window sizes: a long title ends
// before the format label, a long LAN status at the list's right edge (the screen margin), and the
// LAN line above the footer, clear of the list's last row. Short texts are drawn whole.
TEST(SongSelectLayout, TitleAndLanLineKeepToTheirRoom) {
  const std::string longText = std::string(300, 'W');
  struct Row {
    const char* name;
    float w, h;
    float lanY;  // the footer's top - 17 - 2
  };
  const Row rows[] = {{"1920x1080", 1920, 1080, 1012 - 19}, {"1280x720", 1280, 720, 652 - 19}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SongSelectLayout layout = MakeSongSelectLayout(row.w, row.h);
    const Rectangle d = layout.detail;

    SongRecord record = Song("s", longText, "Hard", 9, "a");
    SongHeadline headline = LayoutSongHeadline(layout, record, HalfSizeMeasure);
    EXPECT_FLOAT_EQ(headline.format.x, d.x + d.width - 190);
    EXPECT_EQ(headline.format.text, "StepMania");
    EXPECT_EQ(headline.title.text.substr(headline.title.text.size() - 3), "...");
    EXPECT_LE(headline.title.x + HalfSizeMeasure(headline.title.text.c_str(), 36), headline.format.x - 16);
    record.title = "Short";
    EXPECT_EQ(LayoutSongHeadline(layout, record, HalfSizeMeasure).title.text, "Short");
    // Without a format the title may use the whole line.
    record.title = longText;
    record.format.clear();
    headline = LayoutSongHeadline(layout, record, HalfSizeMeasure);
    EXPECT_GT(headline.title.x + HalfSizeMeasure(headline.title.text.c_str(), 36), d.x + d.width - 190);
    EXPECT_LE(headline.title.x + HalfSizeMeasure(headline.title.text.c_str(), 36), d.x + d.width - 30);

    const PlacedText lan = LayoutLanLine(layout, "LAN: Connected - " + longText, HalfSizeMeasure);
    EXPECT_FLOAT_EQ(lan.x, layout.list.x + 4);
    EXPECT_EQ(lan.size, 17);
    EXPECT_LE(lan.x + HalfSizeMeasure(lan.text.c_str(), 17), layout.list.x + layout.list.width);
    EXPECT_LE(layout.list.x + layout.list.width, row.w - 44);
    EXPECT_FLOAT_EQ(lan.y, row.lanY);
    EXPECT_LE(lan.y + lan.size, layout.footer.y - 2);
    const std::vector<UiRect> rowsShown = SongListRowRects(layout, 0, 100);
    EXPECT_GT(lan.y, rowsShown.back().rect.y + rowsShown.back().rect.height);
    EXPECT_EQ(LayoutLanLine(layout, "LAN: Connected - ok", HalfSizeMeasure).text, "LAN: Connected - ok");
  }
}

// The count line sits between the search strip and the first row at both common sizes, touching
// neither: its text (as tall as its size) ends above the first row, selected or not, and starts
// below the strip.
TEST(SongSelectLayout, CountLineClearsTheSearchStripAndTheFirstRow) {
  struct Row {
    const char* name;
    float w, h;
  };
  const Row rows[] = {{"1920x1080", 1920, 1080}, {"1280x720", 1280, 720}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SongSelectLayout layout = MakeSongSelectLayout(row.w, row.h);
    const PlacedText count = LayoutSongCountLine(layout, 12, 345);
    EXPECT_EQ(count.text, "12 songs / 345 charts");
    EXPECT_GT(count.y, layout.search.y + layout.search.height);
    for (int32_t selected : {0, 1}) {
      SCOPED_TRACE(selected == 0 ? "first row selected" : "second row selected");
      const Rectangle first = SongListRowRects(layout, selected, 12).front().rect;
      EXPECT_LT(count.y + static_cast<float>(count.size), first.y);
    }
  }
}

// The footer's status starts at 0.56 of the footer, or after the key hints when they reach further
// (at 1280 px the six hints end at 733, past 711), and ends 18 px before the footer's right end.
TEST(SongSelectLayout, FooterStatusStartsAfterTheKeyHints) {
  const std::string longStatus(300, 'x');
  struct Row {
    const char* name;
    float w, h, hintsEnd;
    float x;  // where the status starts
  };
  const Row rows[] = {
      {"1920x1080, hints end early", 1920, 1080, 760, 44 + 0.56f * 1832},
      {"1280x720, hints reach past 0.56", 1280, 720, 733, 749},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SongSelectLayout layout = MakeSongSelectLayout(row.w, row.h);
    const PlacedText status = LayoutFooterStatus(layout, row.hintsEnd, longStatus, HalfSizeMeasure);
    EXPECT_FLOAT_EQ(status.x, row.x);
    EXPECT_FLOAT_EQ(status.y, layout.footer.y + 16);
    const float end = status.x + static_cast<float>(HalfSizeMeasure(status.text.c_str(), 17));
    EXPECT_LE(end, layout.footer.x + layout.footer.width - 18);
    EXPECT_LE(end - status.x, 0.42f * layout.footer.width);
    EXPECT_EQ(LayoutFooterStatus(layout, row.hintsEnd, "Ready.", HalfSizeMeasure).text, "Ready.");
  }
}

// A status longer than its room is wrapped into two lines from after the key hints to the footer's
// end rather than cut, so that a reason (a refused replay's, naming options) is read whole; only a
// status longer than both lines is cut, at the second one's end.
TEST(SongSelectLayout, ALongFooterStatusTakesTwoLines) {
  const SongSelectLayout layout = MakeSongSelectLayout(1920, 1080);
  const float hintsEnd = 733;
  const float room = layout.footer.x + layout.footer.width - 18 - (hintsEnd + 16);  // 1109 px: 138 characters
  std::string words;
  for (int i = 0; words.size() < 200; ++i) words += (i == 0 ? "" : " ") + std::string("word") + std::to_string(i % 10);
  struct Row {
    const char* name;
    std::string status;
    std::vector<std::string> lines;  // "" stands for the status whole
  };
  const Row rows[] = {
      {"fits the room of one", "Ready.", {"Ready."}},
      {"two lines", words, {}},
      {"longer than two lines", words + " " + words, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<PlacedText> lines = LayoutFooterStatusLines(layout, hintsEnd, row.status, HalfSizeMeasure);
    if (!row.lines.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, row.lines[0]);
      EXPECT_FLOAT_EQ(lines[0].y, layout.footer.y + 16);
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_FLOAT_EQ(lines[i].x, hintsEnd + 16);
      EXPECT_FLOAT_EQ(lines[i].y, layout.footer.y + (i == 0 ? 5 : 25));
      EXPECT_EQ(lines[i].size, 16);
      EXPECT_LE(HalfSizeMeasure(lines[i].text.c_str(), 16), room);
      EXPECT_LE(lines[i].y + 16, layout.footer.y + layout.footer.height);
      joined += (i == 0 ? "" : " ") + lines[i].text;
    }
    if (row.status.size() < 2 * 138) {
      EXPECT_EQ(joined, row.status);
    } else {
      EXPECT_TRUE(joined.ends_with("...")) << joined;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(SongSelectTexts, TitlesPillsHintsAndColours) {
  EXPECT_EQ(SongSelectTitle(OpponentMode::Singleplayer, LanMultiplayer::Role::Offline),
            "Song Select - Singleplayer Dance");
  EXPECT_EQ(SongSelectTitle(OpponentMode::LocalMultiplayer, LanMultiplayer::Role::Host),
            "Song Select - LAN Host - Local Multiplayer");
  EXPECT_EQ(SongSelectTitle(OpponentMode::BotBattle, LanMultiplayer::Role::Client),
            "Song Select - LAN Client - Bot Battle");

  SongRecord record = Song("a", "T", "Hard", 9, "f");
  record.minBpm = 149.7;
  record.maxBpm = 150.1;
  EXPECT_EQ(SongBpmText(record), "150 BPM");
  record.minBpm = 120;
  record.maxBpm = 180;
  EXPECT_EQ(SongBpmText(record), "120-180 BPM");
  EXPECT_EQ(SongInfoPillTexts(record, OpponentMode::BotBattle),
            (std::vector<std::string>{"Hard", "Level 9", "120-180 BPM", "Bot Battle"}));

  const AppSettings settings;
  EXPECT_EQ(SongSelectFooterHints(settings, false),
            (std::vector<std::string>{"Enter Play", "P Replay", "M Mods", "/ Search", "< > Difficulty",
                                      "Escape Back"}));
  EXPECT_EQ(SongSelectFooterHints(settings, true)[4], "< > Adjust Mod");

  const MenuStyle style = StyleForTheme(VisualTheme::Sakura);
  EXPECT_EQ(MeterColor(style, 10).g, style.accentAlt.g);
  EXPECT_EQ(MeterColor(style, 11).g, style.accent.g);
  EXPECT_EQ(MeterColor(style, 15).g, style.accent.g);
  EXPECT_EQ(MeterColor(style, 16).g, style.danger.g);
  EXPECT_EQ(DifficultyCountText(1), "1 difficulty");
  EXPECT_EQ(DifficultyCountText(3), "3 difficulties");
}

// ---------------------------------------------------------------------------------------------
// Input scenarios

// Frames of the test's screen size with the mouse off the screen.
test::Frame Frame() { return test::Frame(kWidth, kHeight).Mouse(-100.0f, -100.0f); }
test::Frame Press(InputAction action) { return Frame().Press(action); }
test::Frame Key(int key) { return Frame().Key(key); }
test::Frame Type(const std::string& text) { return Frame().Type(text); }
test::Frame ClickAt(Vector2 point) { return Frame().Click(point.x, point.y); }
test::Frame Wheel(float move) { return Frame().Wheel(move); }

int CountOf(const std::vector<SongSelectEffect>& effects, SongSelectEffectKind kind) {
  return static_cast<int>(std::count_if(effects.begin(), effects.end(),
                                        [kind](const SongSelectEffect& effect) { return effect.kind == kind; }));
}
std::optional<SongSelectEffect> Find(const std::vector<SongSelectEffect>& effects, SongSelectEffectKind kind) {
  for (const SongSelectEffect& effect : effects) {
    if (effect.kind == kind) return effect;
  }
  return std::nullopt;
}

// A library of nine songs in Title order Alpha .. Iota; Alpha has Easy 3 and Hard 9 (records 0
// and 1), the others one chart each.
class SongSelectInputTest : public ::testing::Test {
protected:
  SongSelectInputTest() {
    database.songs = {Song("a1", "Alpha", "Easy", 3, "alpha"), Song("a2", "Alpha", "Hard", 9, "alpha")};
    const char* titles[] = {"Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota"};
    for (const char* title : titles) {
      database.songs.push_back(Song(std::string("id-") + title, title, "Medium", 5, title));
    }
  }

  std::vector<SongSelectEffect> Run(const FrameInput& input) {
    const SongSelectContext context{database, cache, settings, lobbyHeld, lanActive, MonoMeasure};
    return HandleSongSelectInput(state, context, input);
  }
  const std::vector<int32_t>& View() { return CurrentSongView(database, cache, state.query, state.sort); }
  std::string SelectedTitle() {
    const int32_t record = SelectedRecordIndex(state, database.songs, View(), cache);
    return record < 0 ? "" : database.songs[static_cast<size_t>(record)].title;
  }
  Rectangle RowRect(int32_t row) {
    for (const UiRect& rect : SongListRowRects(MakeSongSelectLayout(kWidth, kHeight), state.selectedRow,
                                               static_cast<int32_t>(View().size()))) {
      if (rect.id == row) return rect.rect;
    }
    ADD_FAILURE() << "row " << row << " not shown";
    return {};
  }

  SongDatabase database;
  SongViewCache cache;
  AppSettings settings;
  SongSelectState state;
  bool lobbyHeld = false;
  bool lanActive = false;
};

TEST_F(SongSelectInputTest, SearchTyping) {
  state.selectedRow = 4;
  EXPECT_EQ(CountOf(Run(Key(47)), SongSelectEffectKind::Click), 1);  // slash: typing on
  EXPECT_TRUE(state.typing);

  Run(Type("ta"));  // Beta, Delta, Zeta, Eta, Theta, Iota (and not Alpha)
  EXPECT_EQ(state.query, "ta");
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_EQ(View().size(), 6u);
  EXPECT_EQ(SelectedTitle(), "Beta");

  // While typing, M and the replay key are letters of the query, not commands.
  EXPECT_TRUE(Run(Type("mp").Key(77).Press(InputAction::ReplaySelected)).empty());
  EXPECT_EQ(state.query, "tamp");
  EXPECT_FALSE(state.modsFocus);

  Run(Key(259).Type("\b"));  // Backspace, and a control character that is dropped
  EXPECT_EQ(state.query, "tam");

  // A slash typed while typing joins the query and ends typing in the same frame.
  Run(Type("/").Key(47));
  EXPECT_EQ(state.query, "tam/");
  EXPECT_FALSE(state.typing);
  EXPECT_TRUE(View().empty());
  EXPECT_EQ(state.difficulty, 0);
}

TEST_F(SongSelectInputTest, BackClearsTypingFocusAndQueryBeforeLeaving) {
  state.typing = true;
  state.query = "eta";
  std::vector<SongSelectEffect> effects = Run(Press(InputAction::MenuBack));
  EXPECT_FALSE(state.typing);
  EXPECT_EQ(state.query, "eta");
  EXPECT_EQ(CountOf(effects, SongSelectEffectKind::Click), 1);

  state.modsFocus = true;
  Run(Press(InputAction::MenuBack));
  EXPECT_FALSE(state.modsFocus);
  EXPECT_EQ(state.query, "eta");

  state.selectedRow = 2;
  effects = Run(Press(InputAction::MenuBack));
  EXPECT_EQ(state.query, "");
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_EQ(View().size(), 9u);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::BackToMainMenu), std::nullopt);

  effects = Run(Press(InputAction::MenuBack));
  ASSERT_NE(Find(effects, SongSelectEffectKind::BackToMainMenu), std::nullopt);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::BackToMainMenu)->value, 0);

  lanActive = true;
  EXPECT_EQ(Find(Run(Press(InputAction::MenuBack)), SongSelectEffectKind::BackToMainMenu)->value, 1);
  lobbyHeld = true;
  EXPECT_NE(Find(Run(Press(InputAction::MenuBack)), SongSelectEffectKind::BackToLobby), std::nullopt);
}

// The shell applies nothing after the effect that leaves Song Select: leaving clicks before it.
TEST_F(SongSelectInputTest, LeavingClicksBeforeTheWayOut) {
  for (const bool lobby : {false, true}) {
    SCOPED_TRACE(lobby ? "back to the lobby" : "back to the main menu");
    lobbyHeld = lobby;
    const std::vector<SongSelectEffect> effects = Run(Press(InputAction::MenuBack));
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].kind, SongSelectEffectKind::Click);
    EXPECT_EQ(effects[1].kind, lobby ? SongSelectEffectKind::BackToLobby : SongSelectEffectKind::BackToMainMenu);
  }
}

TEST_F(SongSelectInputTest, WheelMovesRowsOrModRows) {
  std::vector<SongSelectEffect> effects = Run(Wheel(1.0f));  // up from the first row wraps
  EXPECT_EQ(state.selectedRow, 8);
  EXPECT_EQ(CountOf(effects, SongSelectEffectKind::Click), 1);
  Run(Wheel(-0.5f));
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_TRUE(Run(Wheel(0.005f)).empty());  // below 0.01: no move, no click
  EXPECT_EQ(state.selectedRow, 0);

  state.modsFocus = true;
  Run(Wheel(2.0f));
  EXPECT_EQ(state.modRow, 10);
  EXPECT_EQ(state.selectedRow, 0);
}

TEST_F(SongSelectInputTest, ClickSelectsThenStarts) {
  const Rectangle third = RowRect(2);  // "Delta" in Title order
  std::vector<SongSelectEffect> effects = Run(ClickAt(Centre(third)));
  EXPECT_EQ(state.selectedRow, 2);
  EXPECT_TRUE(effects.empty());  // selecting plays no click and starts nothing
  effects = Run(ClickAt(Centre(RowRect(2))));
  const std::optional<SongSelectEffect> start = Find(effects, SongSelectEffectKind::StartChart);
  ASSERT_NE(start, std::nullopt);
  EXPECT_EQ(database.songs[static_cast<size_t>(start->value)].title, "Delta");
}

TEST_F(SongSelectInputTest, FirstFrameIgnoresStartKeys) {
  state.justEntered = true;
  EXPECT_EQ(Find(Run(Press(InputAction::MenuSelect)), SongSelectEffectKind::StartChart), std::nullopt);
  EXPECT_FALSE(state.justEntered);
  const std::optional<SongSelectEffect> start =
      Find(Run(Press(InputAction::MenuSelect)), SongSelectEffectKind::StartChart);
  ASSERT_NE(start, std::nullopt);
  EXPECT_EQ(start->value, 0);  // Alpha Easy: the row's own chart

  state.justEntered = true;
  EXPECT_EQ(Find(Run(Press(InputAction::ReplaySelected)), SongSelectEffectKind::StartReplay), std::nullopt);
  EXPECT_NE(Find(Run(Press(InputAction::ReplaySelected)), SongSelectEffectKind::StartReplay), std::nullopt);
  state.justEntered = true;
  EXPECT_EQ(Find(Run(ClickAt(Centre(RowRect(0)))), SongSelectEffectKind::StartChart), std::nullopt);
}

TEST_F(SongSelectInputTest, LeftRightStepDifficultyOrSort) {
  // Alpha has two charts: Right steps to Hard and says so.
  std::vector<SongSelectEffect> effects = Run(Press(InputAction::MenuRight));
  EXPECT_EQ(state.difficulty, 1);
  ASSERT_NE(Find(effects, SongSelectEffectKind::Status), std::nullopt);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::Status)->text, "Difficulty Hard");
  Run(Press(InputAction::MenuRight));
  EXPECT_EQ(state.difficulty, 0);  // wraps

  // Beta has one chart: Left/Right change the order instead and go to the first row.
  Run(Press(InputAction::MenuDown));
  EXPECT_EQ(SelectedTitle(), "Beta");
  Run(Press(InputAction::MenuLeft));
  EXPECT_EQ(state.sort, SongSort::Format);
  EXPECT_EQ(state.selectedRow, 0);
  Run(Press(InputAction::MenuUp));
  EXPECT_EQ(state.selectedRow, 8);
}

TEST_F(SongSelectInputTest, ModsFocusKeysAndCells) {
  Run(Key(77));
  EXPECT_TRUE(state.modsFocus);
  std::vector<SongSelectEffect> effects = Run(Press(InputAction::MenuRight));
  const std::optional<SongSelectEffect> adjust = Find(effects, SongSelectEffectKind::AdjustMod);
  ASSERT_NE(adjust, std::nullopt);
  EXPECT_EQ(adjust->value, 1);
  EXPECT_EQ(adjust->value2, 0);
  EXPECT_EQ(CountOf(effects, SongSelectEffectKind::Click), 0);  // the adjustment clicks itself
  Run(Press(InputAction::MenuUp));
  EXPECT_EQ(state.modRow, 10);
  EXPECT_EQ(Find(Run(Press(InputAction::MenuLeft)), SongSelectEffectKind::AdjustMod)->value, -1);
  // MenuSelect adjusts forwards instead of starting.
  effects = Run(Press(InputAction::MenuSelect));
  EXPECT_EQ(Find(effects, SongSelectEffectKind::StartChart), std::nullopt);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::AdjustMod)->value2, 10);

  // A click on cell 6 focuses it and steps it once.
  state.modsFocus = false;
  state.typing = true;
  const std::vector<UiRect> cells = SongModCellRects(MakeSongSelectLayout(kWidth, kHeight).detail);
  effects = Run(ClickAt(Centre(cells[6].rect)));
  EXPECT_TRUE(state.modsFocus);
  EXPECT_FALSE(state.typing);
  EXPECT_EQ(state.modRow, 6);
  ASSERT_NE(Find(effects, SongSelectEffectKind::AdjustMod), std::nullopt);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::AdjustMod)->value, 1);
}

// The cells are hidden without a selected chart (empty library or no match): a click where they
// would be must not change a setting.
TEST_F(SongSelectInputTest, HiddenModCellsDoNotAnswer) {
  const std::vector<UiRect> cells = SongModCellRects(MakeSongSelectLayout(kWidth, kHeight).detail);
  state.query = "no such song";
  std::vector<SongSelectEffect> effects = Run(ClickAt(Centre(cells[5].rect)));
  EXPECT_EQ(Find(effects, SongSelectEffectKind::AdjustMod), std::nullopt);
  EXPECT_FALSE(state.modsFocus);

  database.songs.clear();
  state.query.clear();
  effects = Run(ClickAt(Centre(cells[0].rect)));
  EXPECT_TRUE(effects.empty());
  EXPECT_EQ(state.modRow, 0);
}

TEST_F(SongSelectInputTest, ChipClicksPickTheDifficulty) {
  const SongSelectLayout tall = MakeSongSelectLayout(kWidth, 900);
  const std::vector<UiRect> chips =
      SongDifficultyHitboxes(database.songs, database.songs[0], cache, tall, true, MonoMeasure);
  ASSERT_EQ(chips.size(), 2u);
  state.modsFocus = true;
  const auto clickOn = [](Rectangle chip) { return test::Frame(kWidth, 900).Click(Centre(chip).x, Centre(chip).y); };
  std::vector<SongSelectEffect> effects = Run(clickOn(chips[1].rect));
  EXPECT_EQ(state.difficulty, 1);
  EXPECT_FALSE(state.modsFocus);
  ASSERT_NE(Find(effects, SongSelectEffectKind::Status), std::nullopt);
  EXPECT_EQ(Find(effects, SongSelectEffectKind::Status)->text, "Difficulty Hard 9");
  EXPECT_EQ(SelectedTitle(), "Alpha");
  EXPECT_EQ(SelectedRecordIndex(state, database.songs, View(), cache), 1);

  // With the chips switched off they are not drawn, and a click there does nothing.
  settings.songSelectDifficultyChips = false;
  EXPECT_TRUE(Run(clickOn(chips[0].rect)).empty());
  EXPECT_EQ(state.difficulty, 1);
}

TEST_F(SongSelectInputTest, EmptyLibraryKeepsRowZero) {
  database.songs.clear();
  state.selectedRow = 5;
  state.difficulty = 3;
  std::vector<SongSelectEffect> effects = Run(Press(InputAction::MenuDown));
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_EQ(state.difficulty, 0);
  EXPECT_EQ(Find(Run(Press(InputAction::MenuSelect)), SongSelectEffectKind::StartChart), std::nullopt);
  EXPECT_EQ(Find(Run(Press(InputAction::ReplaySelected)), SongSelectEffectKind::StartReplay), std::nullopt);
}

TEST_F(SongSelectInputTest, SortLabelClickCyclesTheOrder) {
  const SongSelectLayout layout = MakeSongSelectLayout(kWidth, kHeight);
  state.selectedRow = 3;
  Run(ClickAt({layout.search.x + layout.search.width - 20.0f, layout.search.y + 20.0f}));
  EXPECT_EQ(state.sort, SongSort::Artist);
  EXPECT_EQ(state.selectedRow, 0);
  EXPECT_FALSE(state.typing);
  Run(ClickAt({layout.search.x + 40.0f, layout.search.y + 20.0f}));
  EXPECT_TRUE(state.typing);
}

}  // namespace
}  // namespace clankrow
