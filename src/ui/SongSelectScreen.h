// Song Select: browsing the library, the search and sort, a song set's difficulties, the mods panel
// and the detail sections, and starting a run or a replay. The shell keeps one SongSelectState for
// the program's lifetime and runs the scene's frame as: HandleSongSelectInput (which changes only
// this state and returns what the shell must do), the shell's effects in order, the preview
// update, then DrawSongSelect. Layout is one function of the screen size, shared by drawing and
// hit tests.
//
// Sections of SongSelectScreen.cpp: Layout, Texts, Input, Drawing.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/MatchTypes.h"
#include "net/LanMultiplayer.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/ImageDecode.h"
#include "ui/MenuWidgets.h"
#include "ui/SongBrowser.h"

namespace clankrow {

struct AppSettings;

struct SongSelectState {
  std::string query;               // search text
  SongSort sort = SongSort::Title;
  int32_t selectedRow = 0;         // row of the current song view
  int32_t difficulty = 0;          // position within the selected row's difficulty group
  bool typing = false;             // the search field has the keyboard
  bool modsFocus = false;          // the keyboard steers the mods panel
  int32_t modRow = 0;              // focused mods row, 0..10
  // Set by whoever switches to Song Select from another scene (and when Song Select returns to
  // the online lobby); its next frame ignores MenuSelect, ReplaySelected and a click on the
  // selected row, so the press that opened the screen does not also start a chart.
  bool justEntered = false;
  std::string previewSongId;       // song whose preview is loaded; cleared outside Song Select
  Texture2D artTexture{};          // preview art (banner or background), id 0 when none
  std::filesystem::path artPath;   // the file artTexture was decoded from
  ImageDecodeWorker artDecoder;    // decodes the selected chart's art off the main thread
};

// ---------------------------------------------------------------------------------------------
// Layout

// With e = 0.34 W within 390..560 and c = max(H - 210, 420):
//   detail (44, 124, W - e - 112, c)   the selected chart, on the left
//   list   (W - 44 - e, 124, e, c)      the rows, on the right
//   search (W - 44 - e, 124, e, 44)     the search strip on top of the list
//   footer (44, H - 68, W - 88, 48)     key hints and the status line
struct SongSelectLayout {
  Rectangle detail;
  Rectangle list;
  Rectangle search;
  Rectangle footer;
};
SongSelectLayout MakeSongSelectLayout(float width, float height);
SongSelectLayout MakeSongSelectLayout();  // the current screen size

// The banner area at the top of the detail panel, where the art is drawn to cover it:
// (detail.x, detail.y, detail.w, min(0.34 detail.h, 190)).
Rectangle SongArtArea(const SongSelectLayout& layout);
// The art's decode fit: that area in whole pixels, covered (ImageFit::cover).
ImageFit SongArtFit(const SongSelectLayout& layout);

// Rows the list shows at most: max(1, trunc((list.h - 78) / 66)).
int32_t SongListVisibleRows(const SongSelectLayout& layout);
// The first shown row keeps the selection in the middle where it can.
int32_t SongListFirstRow(int32_t selectedRow, int32_t rowCount, int32_t visibleRows);
// The shown rows, id = view row; the selected one sticks out 18 px to the left.
std::vector<UiRect> SongListRowRects(const SongSelectLayout& layout, int32_t selectedRow, int32_t rowCount);
// The sort label's part of the search strip: clicks right of search.x + search.w - 170.
bool InSortLabel(const SongSelectLayout& layout, Vector2 point);

// The difficulty chips of the record's set, id = position in its group, from (detail.x + 30,
// detail.y + 380), 34 px high, wrapping onto a second line 40 px lower and stopping at the bottom
// limit: detail.y + 454, or 8 px above the mini map's strip when `miniMap` is on and that is higher
// (one line at 1280 x 720), or 8 px above the panel's bottom.
std::vector<UiRect> SongDifficultyHitboxes(const std::vector<SongRecord>& songs, const SongRecord& record,
                                           const SongViewCache& cache, const SongSelectLayout& layout, bool miniMap,
                                           TextMeasure measure);
// A chip's label: difficulty + " " + meter, fitted to 130 px at size 15.
std::string DifficultyChipLabel(const SongRecord& record, TextMeasure measure);

// Left-to-right boxes for texts (info pills, footer hints): each as wide as its text plus
// `padding`, `gap` apart from x; the first that would end past `right` and all after it are left
// out.
struct TextBox {
  Rectangle rect;
  std::string text;
};
std::vector<TextBox> LayoutTextBoxes(const std::vector<std::string>& texts, float x, float y, float height,
                                     float right, int fontSize, float padding, float gap, TextMeasure measure);

// A text cut to the room it has (FitTextToWidth), with where it is drawn.
struct PlacedText {
  std::string text;
  float x = 0;
  float y = 0;
  int size = 0;
};

// The selected chart's title and format on the detail panel's top line. The format sits at
// (detail.x + detail.w - 190, detail.y + 34), size 17, fitted to 170 px; the title at (detail.x + 30,
// detail.y + 28), size 36, fitted to end 16 px before the format (to detail.w - 60 when the chart
// has no format text), so a long title never runs under the format.
struct SongHeadline {
  PlacedText title;
  PlacedText format;
};
SongHeadline LayoutSongHeadline(const SongSelectLayout& layout, const SongRecord& record, TextMeasure measure);

// The count line over the rows ("{} songs / {} charts" of the view's rows and the library's
// charts), size 14 at (list.x + 4, list.y + 48): in the 22 px between the search strip (ending at
// list.y + 44) and the first row (list.y + 66), clear of both.
PlacedText LayoutSongCountLine(const SongSelectLayout& layout, size_t rows, size_t charts);

// The LAN line under the list ("LAN: " + state + " - " + status), size 17, from list.x + 4 fitted to
// the list's width, at list bottom + 8 but never lower than its bottom 2 px above the footer: a long
// status ends at the screen's margin, and the footer drawn after it never covers it.
PlacedText LayoutLanLine(const SongSelectLayout& layout, const std::string& text, TextMeasure measure);

// The footer's status line, size 17 at footer.y + 16: from footer.x + 0.56 footer.w, or 16 px after
// the last key hint when the hints reach further (a narrow window), fitted to 0.42 footer.w and to
// the room left before footer.x + footer.w - 18. hintsEnd is the right edge of the last hint drawn.
PlacedText LayoutFooterStatus(const SongSelectLayout& layout, float hintsEnd, const std::string& status,
                              TextMeasure measure);
// The footer's status as drawn: LayoutFooterStatus when the status fits it whole; a longer one (the
// reason a replay is refused names the options it was checked under) is wrapped into two lines of
// size 16 at footer.y + 5 and + 25, from 16 px after the last hint to 18 px before the footer's
// right end, the second fitted with "..." only when the status is longer still.
std::vector<PlacedText> LayoutFooterStatusLines(const SongSelectLayout& layout, float hintsEnd,
                                                const std::string& status, TextMeasure measure);

// ---------------------------------------------------------------------------------------------
// Texts

// "Song Select - " + the mode label, after "LAN Host - " or "LAN Client - " while a LAN role is set.
std::string SongSelectTitle(OpponentMode mode, LanMultiplayer::Role lanRole);
// "150 BPM" when the range is under 0.5 wide (the maximum), else "120-180 BPM".
std::string SongBpmText(const SongRecord& record);
// The info pills: difficulty, "Level {}", the BPM text, the mode label.
std::vector<std::string> SongInfoPillTexts(const SongRecord& record, OpponentMode mode);
// The footer's key hints with the bound keys' names.
std::vector<std::string> SongSelectFooterHints(const AppSettings& settings, bool modsFocus);
// accentAlt up to meter 10, accent for 11..15, danger from 16.
Color MeterColor(const MenuStyle& style, int32_t meter);
// "1 difficulty" or "{} difficulties".
std::string DifficultyCountText(size_t count);

// ---------------------------------------------------------------------------------------------
// Input

// What the shell applies after the screen's input, in this order. The screen itself changes only
// its state; everything touching the settings, the stores, the audio or the scene is an effect.
enum class SongSelectEffectKind : int32_t {
  Click,            // the interface click
  Status,           // the status line becomes `text`
  AdjustMod,        // one step of mods row `value2` in direction `value`: step, save, status, click
  StartChart,       // start the chart of library record `value` (LAN, lobby pick or a run)
  StartReplay,      // start the newest replay of library record `value`
  BackToLobby,      // "Returned to online lobby.", scene OnlineLobby, justEntered set
  BackToMainMenu,   // leave the online match, scene MainMenu; `value` 1: stop the LAN link first
};
struct SongSelectEffect {
  SongSelectEffectKind kind = SongSelectEffectKind::Click;
  int32_t value = 0;
  int32_t value2 = 0;
  std::string text;
};

// What the input reads besides the frame's input and the state.
struct SongSelectContext {
  const SongDatabase& database;
  SongViewCache& cache;
  const AppSettings& settings;
  bool lobbyHeld = false;   // an online match id is held and no online match is being played
  bool lanActive = false;   // the LAN link has a role (host or client)
  TextMeasure measure = nullptr;
};

// One frame of input: preparation, typing, the slash and M keys, the wheel, at most one keyboard
// action, then one click. Stops after an effect that leaves the screen or starts something.
std::vector<SongSelectEffect> HandleSongSelectInput(SongSelectState& state, const SongSelectContext& context,
                                                    const FrameInput& input);

// The selected row kept inside the view and the difficulty inside its group.
void ClampSongSelection(SongSelectState& state, const std::vector<SongRecord>& songs,
                        const std::vector<int32_t>& view, const SongViewCache& cache);
// difficulty = the selected row's own chart in its group (0 for an empty view).
int32_t CurrentDifficultyIndex(SongSelectState& state, const std::vector<SongRecord>& songs,
                               const std::vector<int32_t>& view, const SongViewCache& cache);
// The library record of the selected row and difficulty, or -1.
int32_t SelectedRecordIndex(const SongSelectState& state, const std::vector<SongRecord>& songs,
                            const std::vector<int32_t>& view, const SongViewCache& cache);

// ---------------------------------------------------------------------------------------------
// Drawing

// What DrawSongSelect reads; it changes nothing.
struct SongSelectDrawData {
  const AppSettings& settings;
  const SongDatabase& database;
  const ReplayStore& replays;
  const SongSelectState& state;
  OpponentMode opponentMode = OpponentMode::Singleplayer;
  const std::string& statusText;
  const std::vector<int32_t>& view;
  const SongViewCache& cache;
  const Texture2D* art = nullptr;  // only when loaded
  LanMultiplayer::Role lanRole = LanMultiplayer::Role::Offline;
  LanMultiplayer::State lanState = LanMultiplayer::State::Idle;
  std::string lanStatus;
  const std::vector<std::string>& leaderboard;  // the selected song's online lines
  std::string replayRefusal;  // why the selected song's newest replay is not played back; empty: it is
};
void DrawSongSelect(const SongSelectDrawData& data);

}  // namespace clankrow
