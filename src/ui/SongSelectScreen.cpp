/*
 * Computes the song select screen's geometry, turns one frame of input into state changes plus a
 * list of effects, and paints the screen. Input and drawing call the same layout helpers
 * (MakeSongSelectLayout, SongListRowRects, SongDifficultyHitboxes), so a click lands on the
 * rectangle that was drawn. SongSelectState ties the halves together: selectedRow indexes the
 * cached view, each view entry is an index into the database's songs, and difficulty is a position
 * inside the selected song's difficulty group. HandleSongSelectInput refreshes the view, clamps
 * the selection, then runs typing, slash, mods key, wheel, keyboard and mouse in that order,
 * returning effects for the shell to apply. DrawSongSelect reads the same state, view and cache.
 */
#include "ui/SongSelectScreen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "records/AppSettings.h"
#include "ui/ResultsScreen.h"
#include "ui/SongMods.h"
#include "ui/SongSelectDetails.h"

//   Layout
//   Texts
//   Input
//   Drawing

namespace clankrow {

namespace {

constexpr float kMargin = 44.0f;
constexpr float kPanelTop = 124.0f;
constexpr float kRowPitch = 66.0f;   // one list row and its gap
constexpr float kRowHeight = 56.0f;
// Negative, so the selected row starts 18 px left of the list and is 18 px wider. Every row keeps
// the same right edge, because x moves by the inset and the width shrinks by it.
constexpr float kSelectedRowInset = -18.0f;
constexpr float kRowInset = 24.0f;
// The rightmost 170 px of the search strip count as the sort label for clicks; the label text is
// drawn 150 px from the right, inside that zone.
constexpr float kSortLabelWidth = 170.0f;
constexpr int kKeySlash = 47;      // raylib KEY_SLASH
constexpr int kKeyM = 77;          // raylib KEY_M
constexpr int kKeyBackspace = 259;  // raylib KEY_BACKSPACE

// Converts the view size to the signed type that row indices use.
int32_t RowCount(const std::vector<int32_t>& view) { return static_cast<int32_t>(view.size()); }

// A modulo that stays in 0..count-1 for negative values too. For Wrap(-1, 5): -1 % 5 is -1, plus 5
// is 4, and 4 % 5 is 4. A count of zero or less gives 0 and never divides.
int32_t Wrap(int32_t value, int32_t count) {
  if (count <= 0) return 0;
  return ((value % count) + count) % count;
}

// Returns an empty group when the row is outside the view or its view entry is outside songs;
// otherwise returns the group of the song the row points at.
std::vector<int32_t> GroupOfRow(const std::vector<SongRecord>& songs, const std::vector<int32_t>& view, int32_t row,
                                const SongViewCache& cache) {
  if (row < 0 || row >= RowCount(view)) return {};
  const int32_t index = view[static_cast<size_t>(row)];
  if (index < 0 || static_cast<size_t>(index) >= songs.size()) return {};
  return SongDifficultyGroup(songs, songs[static_cast<size_t>(index)], cache);
}

// The cast truncates coordinates toward zero before drawing.
void Text(const std::string& text, float x, float y, int size, Color colour) {
  DrawPlainText(text.c_str(), static_cast<int>(x), static_cast<int>(y), size, colour);
}

// A box's text centred across it at `textY`, both truncated to whole pixels.
void DrawBoxText(const TextBox& box, int size, float textY, Color colour) {
  const float width = static_cast<float>(MeasureText(box.text.c_str(), size));
  Text(box.text, std::trunc(box.rect.x + box.rect.width / 2.0f - width / 2.0f), std::trunc(textY), size, colour);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout

SongSelectLayout MakeSongSelectLayout(float width, float height) {
  // e is the list column width: 34% of the screen, clamped to 390..560. c is the height shared by
  // both panels, never under 420. At 1280x720, e is 435.2, c is 510, the detail panel runs from 44
  // to 776.8 and the list starts at 800.8, which leaves a 24 px gap.
  const float e = std::clamp(0.34f * width, 390.0f, 560.0f);
  const float c = std::max(height - 210.0f, 420.0f);
  SongSelectLayout layout;
  layout.detail = {kMargin, kPanelTop, width - e - 112.0f, c};
  layout.list = {width - kMargin - e, kPanelTop, e, c};
  // The search strip shares the list column's x and width and covers the list's top; rows begin
  // one kRowPitch below the list top, under the strip.
  layout.search = {width - kMargin - e, kPanelTop, e, 44.0f};
  layout.footer = {kMargin, height - 68.0f, width - 2.0f * kMargin, 48.0f};
  return layout;
}

// Uses the current window size; the input path passes the frame's own width and height instead.
SongSelectLayout MakeSongSelectLayout() {
  return MakeSongSelectLayout(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
}

Rectangle SongArtArea(const SongSelectLayout& layout) {
  const Rectangle d = layout.detail;
  // The art band is the top of the detail panel: 34% of its height, at most 190 px (173.4 px for a
  // 510 px panel).
  return {d.x, d.y, d.width, std::min(0.34f * d.height, 190.0f)};
}

ImageFit SongArtFit(const SongSelectLayout& layout) {
  const Rectangle area = SongArtArea(layout);
  // Rounds up so the fitted image is at least as large as the band.
  return {static_cast<int32_t>(std::ceil(area.width)), static_cast<int32_t>(std::ceil(area.height)), true};
}

int32_t SongListVisibleRows(const SongSelectLayout& layout) {
  // The list loses 78 px to the strip and count line, and the rest is divided into 66 px rows,
  // with at least one. A 510 px list gives 432 / 66, truncated to 6.
  return std::max(1, static_cast<int32_t>((layout.list.height - 78.0f) / kRowPitch));
}

int32_t SongListFirstRow(int32_t selectedRow, int32_t rowCount, int32_t visibleRows) {
  // Centres the selection where it can, clamped to the start and end of the list. Selected 10 of
  // 20 with 6 visible gives 7; selected 18 gives 15, capped at 14; with only 4 rows the first row
  // is 0.
  return std::min(std::max(selectedRow - visibleRows / 2, 0), std::max(rowCount - visibleRows, 0));
}

// The k-th visible row sits 66 * (k + 1) px below the list top. Its id is the absolute row in the
// view, not k. Mouse hit-testing and DrawRows both use this result.
std::vector<UiRect> SongListRowRects(const SongSelectLayout& layout, int32_t selectedRow, int32_t rowCount) {
  const int32_t visible = SongListVisibleRows(layout);
  const int32_t first = SongListFirstRow(selectedRow, rowCount, visible);
  std::vector<UiRect> rows;
  for (int32_t k = 0; k < visible && first + k < rowCount; ++k) {
    const int32_t row = first + k;
    const float inset = row == selectedRow ? kSelectedRowInset : kRowInset;
    rows.push_back({{layout.list.x + inset, layout.list.y + kRowPitch + kRowPitch * static_cast<float>(k),
                     layout.list.width - inset, kRowHeight},
                    row});
  }
  return rows;
}

bool InSortLabel(const SongSelectLayout& layout, Vector2 point) {
  // Checks only x, so callers must first confirm the point is inside the search strip.
  return point.x > layout.search.x + layout.search.width - kSortLabelWidth;
}

std::string DifficultyChipLabel(const SongRecord& record, TextMeasure measure) {
  // The label is "difficulty meter" at size 15, cut to 130 px. The same text sizes the hitbox and
  // is drawn on the chip.
  return FitTextToWidth(fmt::format("{} {}", record.difficulty, record.meter), 15, 130.0f, measure);
}

// Chips flow left to right from 30 px into the detail panel at y + 380, and wrap 40 px lower when
// a chip would cross the right edge. Layout stops at the first chip whose bottom passes min(y +
// 454, mini map top - 8), so at most two lines fit (380 and 420). Each chip is its text width plus
// 24, clamped to 82..154. A chip's id is its position in the group, and chips past the cut-off get
// no hitbox.
std::vector<UiRect> SongDifficultyHitboxes(const std::vector<SongRecord>& songs, const SongRecord& record,
                                           const SongViewCache& cache, const SongSelectLayout& layout, bool miniMap,
                                           TextMeasure measure) {
  const Rectangle d = layout.detail;
  const float startX = d.x + 30.0f;
  const float right = d.x + d.width - 28.0f;
  const float below = miniMap ? MiniMapStrip(d).y : d.y + d.height;
  const float bottom = std::min(d.y + 454.0f, below - 8.0f);
  float x = startX;
  float top = d.y + 380.0f;
  std::vector<UiRect> chips;
  const std::vector<int32_t> group = SongDifficultyGroup(songs, record, cache);
  for (size_t i = 0; i < group.size(); ++i) {
    const SongRecord& chart = songs[static_cast<size_t>(group[i])];
    const std::string label = DifficultyChipLabel(chart, measure);
    const float width = std::clamp(static_cast<float>(measure(label.c_str(), 15)) + 24.0f, 82.0f, 154.0f);
    if (x + width > right) {
      top += 40.0f;
      x = startX;
    }
    if (top + 34.0f > bottom) break;
    chips.push_back({{x, top, width, 34.0f}, static_cast<int32_t>(i)});
    x += width + 10.0f;
  }
  return chips;
}

// Lays the texts out in one row, each box text width plus padding, with gap between boxes. Layout
// stops at the first box that would cross right, so later texts are dropped even when they are
// shorter.
std::vector<TextBox> LayoutTextBoxes(const std::vector<std::string>& texts, float x, float y, float height,
                                     float right, int fontSize, float padding, float gap, TextMeasure measure) {
  std::vector<TextBox> boxes;
  for (const std::string& text : texts) {
    const float width = static_cast<float>(measure(text.c_str(), fontSize)) + padding;
    if (x + width > right) break;
    boxes.push_back({{x, y, width, height}, text});
    x += width + gap;
  }
  return boxes;
}

SongHeadline LayoutSongHeadline(const SongSelectLayout& layout, const SongRecord& record, TextMeasure measure) {
  constexpr float kFormatRoom = 170.0f;
  constexpr float kFormatFromRight = 190.0f;
  constexpr float kTitleGap = 16.0f;  // between the title's end and the format
  const Rectangle d = layout.detail;
  SongHeadline headline;
  // The format is placed 190 px from the panel's right edge and cut to 170 px, even when it is
  // empty.
  headline.format = {FitTextToWidth(record.format, 17, kFormatRoom, measure), d.x + d.width - kFormatFromRight,
                     d.y + 34.0f, 17};
  const float titleX = d.x + 30.0f;
  // The title ends 16 px before the format; with no format it runs to 30 px from the panel edge.
  // Room is clamped at zero so a narrow panel cannot pass a negative width.
  const float titleEnd = record.format.empty() ? d.x + d.width - 30.0f : headline.format.x - kTitleGap;
  headline.title = {FitTextToWidth(record.title, 36, std::max(titleEnd - titleX, 0.0f), measure), titleX,
                    d.y + 28.0f, 36};
  return headline;
}

PlacedText LayoutSongCountLine(const SongSelectLayout& layout, size_t rows, size_t charts) {
  const Rectangle list = layout.list;
  // rows is the number of view rows and charts the whole library's record count; the line sits
  // just under the search strip.
  return {fmt::format("{} songs / {} charts", rows, charts), list.x + 4.0f, list.y + 48.0f, 14};
}

PlacedText LayoutLanLine(const SongSelectLayout& layout, const std::string& text, TextMeasure measure) {
  constexpr int kSize = 17;
  const Rectangle list = layout.list;
  const float x = list.x + 4.0f;
  // Placed 8 px under the list panel, but pulled up so the line ends at least 2 px above the
  // footer.
  const float y = std::min(list.y + list.height + 8.0f, layout.footer.y - static_cast<float>(kSize) - 2.0f);
  return {FitTextToWidth(text, kSize, list.x + list.width - x, measure), x, y, kSize};
}

PlacedText LayoutFooterStatus(const SongSelectLayout& layout, float hintsEnd, const std::string& status,
                              TextMeasure measure) {
  constexpr int kSize = 17;
  const Rectangle r = layout.footer;
  // The status starts at 56% of the footer width, or 16 px past the last hint if that is further
  // right.
  const float x = std::max(r.x + 0.56f * r.width, hintsEnd + 16.0f);
  // Room is the smaller of 42% of the footer and the space left before an 18 px right margin; it
  // is clamped at zero below.
  const float room = std::min(0.42f * r.width, r.x + r.width - 18.0f - x);
  return {FitTextToWidth(status, kSize, std::max(room, 0.0f), measure), x, r.y + 16.0f, kSize};
}

std::vector<PlacedText> LayoutFooterStatusLines(const SongSelectLayout& layout, float hintsEnd,
                                                const std::string& status, TextMeasure measure) {
  PlacedText one = LayoutFooterStatus(layout, hintsEnd, status, measure);
  // If FitTextToWidth returned the status unchanged, it fit on one line and is drawn that way.
  if (one.text == status) return {std::move(one)};
  constexpr int kSize = 16;
  constexpr float kLineTops[] = {5.0f, 25.0f};
  const Rectangle r = layout.footer;
  const float x = std::max(hintsEnd + 16.0f, r.x + 18.0f);
  const float room = std::max(r.x + r.width - 18.0f - x, 0.0f);
  // In the two-line case the text is 16 px, starts right after the hints and wraps across the full
  // remaining width.
  std::vector<std::string> words = WrapTextToWidth(status, kSize, room, measure);
  std::vector<PlacedText> lines;
  // At most two lines, tops 5 and 25 px into the footer; extra wrapped pieces are folded into the
  // last line.
  for (size_t i = 0; i < words.size() && i < std::size(kLineTops); ++i) {
    std::string text = words[i];
    // The last line that has room takes what is left of the status, cut to fit.
    for (size_t rest = i + 1; i + 1 == std::size(kLineTops) && rest < words.size(); ++rest) text += " " + words[rest];
    lines.push_back({FitTextToWidth(text, kSize, room, measure), x, r.y + kLineTops[i], kSize});
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string SongSelectTitle(OpponentMode mode, LanMultiplayer::Role lanRole) {
  // LAN host or client adds its tag before the mode label; any other role adds nothing.
  std::string title = "Song Select - ";
  if (lanRole == LanMultiplayer::Role::Host) title += "LAN Host - ";
  if (lanRole == LanMultiplayer::Role::Client) title += "LAN Client - ";
  return title + ModeLabel(mode);
}

std::string SongBpmText(const SongRecord& record) {
  // Min and max within half a beat show one value: 119.8 and 120.2 give "120 BPM", and 100 and 180
  // give "100-180 BPM".
  if (std::abs(record.minBpm - record.maxBpm) < 0.5) return fmt::format("{:.0f} BPM", record.maxBpm);
  return fmt::format("{:.0f}-{:.0f} BPM", record.minBpm, record.maxBpm);
}

std::vector<std::string> SongInfoPillTexts(const SongRecord& record, OpponentMode mode) {
  // The pills, in drawn order, are difficulty name, level, BPM and mode; LayoutTextBoxes drops
  // them from the end when room runs out.
  return {record.difficulty, fmt::format("Level {}", record.meter), SongBpmText(record), ModeLabel(mode)};
}

// Play, Replay and Back show the user's bound keys. "M" and "/" are literal because the input code
// reads those raw key codes rather than settings.
std::vector<std::string> SongSelectFooterHints(const AppSettings& settings, bool modsFocus) {
  return {KeyDisplayName(settings.Key(InputAction::MenuSelect)) + " Play",
          KeyDisplayName(settings.Key(InputAction::ReplaySelected)) + " Replay",
          "M Mods",
          "/ Search",
          modsFocus ? "< > Adjust Mod" : "< > Difficulty",
          KeyDisplayName(settings.Key(InputAction::MenuBack)) + " Back"};
}

// Meters up to 10 take accentAlt, 11 to 15 take accent, and anything higher takes danger. Rows,
// badges and chips share these bands.
Color MeterColor(const MenuStyle& style, int32_t meter) {
  if (meter <= 10) return style.accentAlt;
  if (meter <= 15) return style.accent;
  return style.danger;
}

std::string DifficultyCountText(size_t count) {
  return count == 1 ? "1 difficulty" : fmt::format("{} difficulties", count);
}

// ---------------------------------------------------------------------------------------------
// Input
//
// One frame, in order (a later step sees what an earlier one changed):
//   prepare    justEntered -> frame guard; view; clamp row and difficulty
//   typing     typed characters 32..126 and Backspace edit the query (only while typing)
//   slash      toggles typing (a slash typed while typing is in the query already)
//   not typing M toggles the mods focus; the wheel steps the mods row or the song row
//   keyboard   at most one action: Back, mods keys, difficulty/sort, rows, replay, select
//   mouse      one left click: search strip, chip, mods cell, row

void ClampSongSelection(SongSelectState& state, const std::vector<SongRecord>& songs,
                        const std::vector<int32_t>& view, const SongViewCache& cache) {
  // Runs each frame after the view refresh, since the view may have shrunk. An empty view leaves
  // row 0, which points at nothing.
  state.selectedRow = std::clamp(state.selectedRow, 0, std::max(RowCount(view) - 1, 0));
  if (view.empty()) {
    state.difficulty = 0;
    return;
  }
  // Keeps the player's chosen difficulty if it is still inside the group, unlike
  // CurrentDifficultyIndex, which resets it.
  const auto groupSize = static_cast<int32_t>(GroupOfRow(songs, view, state.selectedRow, cache).size());
  state.difficulty = std::clamp(state.difficulty, 0, std::max(groupSize - 1, 0));
}

// Resets difficulty to the position of the row's own record within its group; an empty view or an
// out-of-range row gives 0. Row moves and view rebuilds call it.
int32_t CurrentDifficultyIndex(SongSelectState& state, const std::vector<SongRecord>& songs,
                               const std::vector<int32_t>& view, const SongViewCache& cache) {
  if (view.empty() || state.selectedRow < 0 || state.selectedRow >= RowCount(view)) {
    state.difficulty = 0;
  } else {
    state.difficulty = DifficultyIndexForSongIndex(songs, view[static_cast<size_t>(state.selectedRow)], cache);
  }
  return state.difficulty;
}

int32_t SelectedRecordIndex(const SongSelectState& state, const std::vector<SongRecord>& songs,
                            const std::vector<int32_t>& view, const SongViewCache& cache) {
  // Callers treat a negative result as no chart selected.
  return SelectedSongRecordIndex(songs, view, state.selectedRow, state.difficulty, cache);
}

namespace {

// The input of one frame over the state; effects are appended in the order the shell applies them.
class SongSelectInput {
public:
  // Keeps references only. songs_ refers to the database's songs, and the object lives for a
  // single Run.
  SongSelectInput(SongSelectState& state, const SongSelectContext& context, const FrameInput& input)
      : state_(state), context_(context), input_(input), songs_(context.database.songs) {}

  std::vector<SongSelectEffect> Run() {
    // The guard is read before justEntered is cleared, so only the first frame after entering
    // blocks starts. Navigation and Back still work on that frame.
    const bool guard = state_.justEntered;
    state_.justEntered = false;
    // The view is refreshed before clamping so the clamp sees this frame's rows.
    Refresh();
    ClampSongSelection(state_, songs_, View(), context_.cache);
    Typing();
    Slash();
    if (!state_.typing) {
      ModsKey();
      Wheel();
    }
    // The mouse is handled only when the keyboard did not use up the frame by leaving or starting.
    if (!Keyboard(guard)) Mouse(guard);
    // Moves the effects out, so Run is meant to be called once per object.
    return std::move(effects_);
  }

private:
  const std::vector<int32_t>& View() const { return context_.cache.view; }
  void Refresh() { CurrentSongView(context_.database, context_.cache, state_.query, state_.sort); }
  void Click() { effects_.push_back({SongSelectEffectKind::Click, 0, 0, {}}); }
  void Status(std::string text) { effects_.push_back({SongSelectEffectKind::Status, 0, 0, std::move(text)}); }
  // The effect carries the step direction and the mod row it applies to.
  void Adjust(int32_t direction) {
    effects_.push_back({SongSelectEffectKind::AdjustMod, direction, state_.modRow, {}});
  }
  void Difficulty() { CurrentDifficultyIndex(state_, songs_, View(), context_.cache); }

  // The query or the sort changed: first row, view rebuilt, the row's own chart.
  void ViewChanged() {
    state_.selectedRow = 0;
    // The flag is set before the Refresh that reads the cache, with the new query or sort already
    // in state.
    context_.cache.viewDirty = true;
    Refresh();
    Difficulty();
  }

  int32_t SelectedRecord() const { return SelectedRecordIndex(state_, songs_, View(), context_.cache); }

  void Typing() {
    if (!state_.typing) return;
    for (const int32_t code : input_.typed) {
      // Only printable ASCII is accepted. Each character rebuilds the view and resets to row 0, so
      // three typed characters refresh three times.
      if (code < 32 || code > 126) continue;
      state_.query.push_back(static_cast<char>(code));
      ViewChanged();
    }
    // Backspace on an empty query does nothing and leaves the view alone.
    if (input_.KeyPressed(kKeyBackspace) && !state_.query.empty()) {
      state_.query.pop_back();
      ViewChanged();
    }
  }

  void Slash() {
    // On the frame a slash turns typing on, Typing has already run with typing off, so that slash
    // is not added to the query.
    if (!input_.KeyPressed(kKeySlash)) return;
    state_.typing = !state_.typing;
    if (state_.typing) state_.modsFocus = false;
    Click();
  }

  void ModsKey() {
    // Runs only while not typing (Run gates it), so an M typed into the query does not toggle mods
    // focus.
    if (!input_.KeyPressed(kKeyM)) return;
    state_.modsFocus = !state_.modsFocus;
    Click();
  }

  void Wheel() {
    const int32_t direction = WheelDirection(input_.wheel);
    if (direction == 0) return;
    // With mods focus the wheel moves the mod row; otherwise it moves the song row. Difficulty is
    // re-derived only when the row actually changed.
    if (state_.modsFocus) {
      SelectWithWheel(state_.modRow, kSongModCount, direction);
    } else if (!View().empty()) {
      const int32_t before = state_.selectedRow;
      SelectWithWheel(state_.selectedRow, RowCount(View()), direction);
      if (state_.selectedRow != before) Difficulty();
    }
    // A Click effect is queued for any nonzero wheel step, even when nothing moved.
    Click();
  }

  // True when the frame is used up (the screen is left or a start was asked for). At most one
  // action is handled: the first that applies.
  bool Keyboard(bool guard) {
    // Back is checked before the typing gate, so it still works while typing; every other key is
    // ignored then.
    if (input_.Pressed(InputAction::MenuBack)) return Back();
    if (state_.typing) return false;
    if (state_.modsFocus) {
      if (input_.Pressed(InputAction::MenuLeft)) {
        Adjust(-1);
        return false;
      }
      if (input_.Pressed(InputAction::MenuRight)) {
        Adjust(1);
        return false;
      }
      if (input_.Pressed(InputAction::MenuUp) || input_.Pressed(InputAction::MenuDown)) {
        // With both Up and Down pressed in one frame, Up wins; the same holds for Left over Right
        // below.
        MoveModRow(input_.Pressed(InputAction::MenuUp) ? -1 : 1);
        return false;
      }
    } else {
      if (input_.Pressed(InputAction::MenuLeft) || input_.Pressed(InputAction::MenuRight)) {
        SideStep(input_.Pressed(InputAction::MenuLeft) ? -1 : 1);
        return false;
      }
      if (input_.Pressed(InputAction::MenuUp) || input_.Pressed(InputAction::MenuDown)) {
        MoveRow(input_.Pressed(InputAction::MenuUp) ? -1 : 1);
        return false;
      }
    }
    // The entering frame allows navigation but not Replay or Select.
    if (guard) return false;
    // Replay needs a non-empty view, and Start then needs a selected record; without one the frame
    // is not used up.
    if (input_.Pressed(InputAction::ReplaySelected) && !View().empty()) return Start(SongSelectEffectKind::StartReplay);
    if (!input_.Pressed(InputAction::MenuSelect)) return false;
    // With mods focus, Select steps the focused mod forward instead of starting a chart.
    if (state_.modsFocus) {
      Adjust(1);
      return false;
    }
    return !View().empty() && Start(SongSelectEffectKind::StartChart);
  }

  bool Back() {
    // Each Back press removes one layer: typing, then mods focus, then the query, and only then
    // leaves. With typing on and query "abc", the first press stops typing, the second clears the
    // query and the third leaves.
    if (state_.typing) {
      state_.typing = false;
      Click();
      return false;
    }
    if (state_.modsFocus) {
      state_.modsFocus = false;
      Click();
      return false;
    }
    if (!state_.query.empty()) {
      state_.query.clear();
      ViewChanged();
      Click();
      return false;
    }
    // The click first: the shell applies nothing after the effect that leaves the scene.
    Click();
    if (context_.lobbyHeld) {
      effects_.push_back({SongSelectEffectKind::BackToLobby, 0, 0, {}});
    } else {
      // The second field is 1 when LAN is active and 0 otherwise.
      effects_.push_back({SongSelectEffectKind::BackToMainMenu, context_.lanActive ? 1 : 0, 0, {}});
    }
    return true;
  }

  void MoveModRow(int32_t direction) {
    // Wraps, so Up from mod row 0 goes to the last mod.
    state_.modRow = Wrap(state_.modRow + direction, kSongModCount);
    Click();
  }

  void SideStep(int32_t direction) {
    const int32_t record = SelectedRecord();
    const std::vector<int32_t> group = GroupOfRow(songs_, View(), state_.selectedRow, context_.cache);
    // With a selected chart in a group of two or more, Left and Right cycle difficulty; a group of
    // 3 at difficulty 2 stepping right gives Wrap(3, 3), which is 0. A single chart or no
    // selection makes them cycle the sort instead.
    if (record >= 0 && group.size() >= 2) {
      state_.difficulty = Wrap(state_.difficulty + direction, static_cast<int32_t>(group.size()));
      const SongRecord& chart = songs_[static_cast<size_t>(group[static_cast<size_t>(state_.difficulty)])];
      Status("Difficulty " + chart.difficulty);
    } else {
      state_.sort = CycleSongSort(state_.sort, direction);
      ViewChanged();
    }
    Click();
  }

  void MoveRow(int32_t direction) {
    // Wraps at both ends, so Up from row 0 goes to the last row; difficulty then resets to that
    // row's own chart.
    state_.selectedRow = View().empty() ? 0 : Wrap(state_.selectedRow + direction, RowCount(View()));
    Difficulty();
    Click();
  }

  bool Start(SongSelectEffectKind kind) {
    const int32_t record = SelectedRecord();
    // Returns false and adds no effect when nothing is selected.
    if (record < 0) return false;
    effects_.push_back({kind, record, 0, {}});
    return true;
  }

  void Mouse(bool guard) {
    if (!input_.LeftClicked()) return;
    const Vector2 p = input_.mouse;
    // Built from the frame's screen size so the hit areas match the layout drawn for the same
    // window.
    const SongSelectLayout layout = MakeSongSelectLayout(input_.screenWidth, input_.screenHeight);
    // The search strip overlaps the top of the list and is tested first. Its sort zone cycles the
    // sort forward; anywhere else starts typing.
    if (CheckCollisionPointRec(p, layout.search)) {
      if (InSortLabel(layout, p)) {
        state_.sort = CycleSongSort(state_.sort, 1);
        ViewChanged();
      } else {
        state_.typing = true;
        state_.modsFocus = false;
      }
      Click();
      return;
    }
    // Chips and mods cells answer only while a chart is selected, that is while they are drawn:
    // a click on a place that shows something else must not change the selection or a setting.
    const int32_t record = SelectedRecord();
    // Chips are tested only under the same setting that draws them, and only if a measure function
    // exists to size them.
    if (record >= 0 && context_.settings.songSelectDifficultyChips && context_.measure != nullptr) {
      const std::vector<UiRect> chips =
          SongDifficultyHitboxes(songs_, songs_[static_cast<size_t>(record)], context_.cache, layout,
                                 context_.settings.songSelectMiniMap, context_.measure);
      if (const std::optional<int32_t> chip = HitTest(chips, p)) {
        const std::vector<int32_t> group = GroupOfRow(songs_, View(), state_.selectedRow, context_.cache);
        // A chip's id is its position in the group; it is clamped to the group's size before use.
        state_.difficulty = std::clamp(*chip, 0, std::max(static_cast<int32_t>(group.size()) - 1, 0));
        state_.modsFocus = false;
        state_.typing = false;
        if (!group.empty()) {
          const SongRecord& chart = songs_[static_cast<size_t>(group[static_cast<size_t>(state_.difficulty)])];
          Status(fmt::format("Difficulty {} {}", chart.difficulty, chart.meter));
        }
        Click();
        return;
      }
    }
    if (record >= 0) {
      // A mod cell click focuses the mods, selects that row and steps the mod forward at once.
      if (const std::optional<int32_t> cell = HitTest(SongModCellRects(layout.detail), p)) {
        state_.modsFocus = true;
        state_.typing = false;
        state_.modRow = *cell;
        Adjust(1);
        return;
      }
    }
    // Row rectangles come from the selection before the click, matching the frame the player saw.
    const std::vector<UiRect> rows = SongListRowRects(layout, state_.selectedRow, RowCount(View()));
    if (const std::optional<int32_t> row = HitTest(rows, p)) {
      state_.modsFocus = false;
      // A click on another row selects it. A click on the already selected row starts the chart,
      // unless guarded, the view is empty, or typing is on. Mods focus is dropped in both cases.
      if (*row != state_.selectedRow) {
        state_.selectedRow = *row;
        Difficulty();
      } else if (!guard && !View().empty() && !state_.typing) {
        Start(SongSelectEffectKind::StartChart);
      }
    }
  }

  SongSelectState& state_;
  const SongSelectContext& context_;
  const FrameInput& input_;
  // Refers to the database's songs vector, so indices from the view and groups index it directly.
  const std::vector<SongRecord>& songs_;
  std::vector<SongSelectEffect> effects_;
};

}  // namespace

std::vector<SongSelectEffect> HandleSongSelectInput(SongSelectState& state, const SongSelectContext& context,
                                                    const FrameInput& input) {
  // Builds a one-shot handler, so no input state lasts between frames except what is in state and
  // the cache.
  return SongSelectInput(state, context, input).Run();
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// One draw call's shared values, so every helper uses the same layout, style, selected record and
// accents.
struct DrawFrame {
  const SongSelectDrawData& data;
  const MenuStyle style;
  const SongSelectLayout layout;
  const float width;
  const float height;
  const int32_t record;  // selected library record or -1
  // Accents come from the selected record, or a fallback when there is none.
  const SongAccents accents;
};

void DrawBackdrop(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  // The backdrop fills everything below the 104 px header, from an accent-tinted top to the plain
  // background.
  DrawRectangleGradientV(0, 104, static_cast<int>(f.width), static_cast<int>(f.height - 104.0f),
                         WithAlpha(MixColor(s.background, f.accents.accent1, 0.18f), 242), s.background);
  if (f.data.settings.backgroundGrid) {
    const HeaderGrid grid = HeaderGridLines(f.width, f.height);
    for (float x : grid.columns) DrawLineEx({x, 104.0f}, {x, f.height - 72.0f}, 1.0f, WithAlpha(s.text, 8));
    for (float y : grid.rows) DrawLineEx({0.0f, y}, {f.width, y}, 1.0f, WithAlpha(s.text, 8));
  }
  // A 3 px accent rule marks the header's lower edge and is drawn after the grid so it stays on
  // top.
  DrawRectangleRec({0.0f, 104.0f, f.width, 3.0f}, WithAlpha(s.accent, 204));
}

void DrawBanner(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  const Rectangle d = f.layout.detail;
  const Rectangle area = SongArtArea(f.layout);
  const float b = area.height;
  // Art is drawn only for a loaded texture (nonzero id), then darkened by a gradient and tinted.
  // Without art the band is an accent gradient.
  if (f.data.art != nullptr && f.data.art->id != 0) {
    DrawTextureCover(*f.data.art, area, WHITE);
    DrawRectangleGradientV(static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
                           static_cast<int>(area.height), WithAlpha(s.background, 51), WithAlpha(s.background, 173));
    DrawRectangleRec(area, WithAlpha(f.accents.accent1, 35));
  } else {
    DrawRectangleGradientH(static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
                           static_cast<int>(area.height), WithAlpha(f.accents.accent1, 107),
                           WithAlpha(f.accents.accent2, 40));
  }
  DrawRectangleRec({d.x, d.y + b - 4.0f, d.width, 4.0f}, WithAlpha(f.accents.accent2, 188));
  DrawRectangleLinesEx(d, 2.0f, WithAlpha(s.text, 61));
  RecordTextBox(d);
  // Seven faint diagonals spaced a sixth of the panel apart, each slanting 112 px left from the
  // panel top to the banner's bottom.
  for (int i = 0; i <= 6; ++i) {
    const float x = d.x + 34.0f + static_cast<float>(i) * d.width / 6.0f;
    DrawLineEx({x, d.y + 10.0f}, {x - 112.0f, d.y + b - 8.0f}, 1.0f, WithAlpha(s.text, 15));
  }
}

void DrawSearchStrip(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  const Rectangle r = f.layout.search;
  const bool typing = f.data.state.typing;
  if (typing) {
    DrawPanel(r, WithAlpha(s.panelAlt, 249), s.accent);
  } else {
    DrawPanel(r, WithAlpha(s.panel, 239), WithAlpha(s.text, 51));
  }
  Text("Search", r.x + 16.0f, r.y + 6.0f, 14, typing ? s.accent : s.mutedText);
  const std::string& query = f.data.state.query;
  // The query is cut to leave about 210 px at the right for the sort label.
  Text(FitTextToWidth(query.empty() ? "All beatmaps" : query, 18, r.width - 210.0f), r.x + 16.0f, r.y + 23.0f, 18,
       s.text);
  Text(std::string("Sort ") + SongSortName(f.data.state.sort), r.x + r.width - 150.0f, r.y + 17.0f, 17, s.accentAlt);
}

void DrawRows(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  const Rectangle d = f.layout.detail;
  const std::vector<SongRecord>& songs = f.data.database.songs;
  const std::vector<int32_t>& view = f.data.view;
  // The placeholder lines stay inside the detail panel, 30 px from either side.
  const float room = d.width - 60.0f;
  // There are three cases: an empty library shows import help, an empty view shows no-match help,
  // and otherwise the list is drawn.
  if (songs.empty()) {
    Text("No imported maps yet.", d.x + 30.0f, d.y + 42.0f, 32, s.text);
    Text(FitTextToWidth("Drop Etterna, StepMania, or 4K osu!mania charts anywhere on this window.", 20, room),
         d.x + 30.0f, d.y + 94.0f, 20, s.mutedText);
    Text("The local index will build itself after import.", d.x + 30.0f, d.y + 128.0f, 18, s.accentAlt);
    return;
  }
  if (view.empty()) {
    Text("No matches.", d.x + 30.0f, d.y + 42.0f, 32, s.text);
    Text(FitTextToWidth("Clear the filter or search for another title, artist, difficulty, or format.", 20, room),
         d.x + 30.0f, d.y + 94.0f, 20, s.mutedText);
    return;
  }
  const PlacedText count = LayoutSongCountLine(f.layout, view.size(), songs.size());
  Text(count.text, count.x, count.y, count.size, s.mutedText);
  // Uses the same rectangles as Mouse, so a drawn row and its click area match; row.id indexes the
  // view.
  for (const UiRect& row : SongListRowRects(f.layout, f.data.state.selectedRow, RowCount(view))) {
    const int32_t index = view[static_cast<size_t>(row.id)];
    if (index < 0 || static_cast<size_t>(index) >= songs.size()) continue;
    const SongRecord& record = songs[static_cast<size_t>(index)];
    const std::vector<int32_t> group = SongDifficultyGroup(songs, record, f.data.cache);
    const bool selected = row.id == f.data.state.selectedRow;
    const Color meter = MeterColor(s, record.meter);
    const Rectangle r = row.rect;
    DrawPanel(r, selected ? WithAlpha(s.panelAlt, 249) : WithAlpha(s.panel, 209),
              selected ? meter : WithAlpha(s.text, 40));
    DrawRectangleRounded({r.x, r.y, 7.0f, kRowHeight}, 0.6f, 4, selected ? meter : WithAlpha(meter, 114));
    const int titleSize = selected ? 20 : 18;
    Text(FitTextToWidth(record.title, titleSize, r.width - 112.0f), r.x + 18.0f, r.y + 8.0f, titleSize,
         selected ? s.text : WithAlpha(s.text, 209));
    const std::string artist = record.artist.empty() ? "Unknown artist" : record.artist;
    Text(FitTextToWidth(artist + " / " + DifficultyCountText(group.size()), 14, r.width - 112.0f), r.x + 18.0f,
         r.y + 34.0f, 14, selected ? s.mutedText : WithAlpha(s.mutedText, 183));
    const Rectangle badge{r.x + r.width - 78.0f, r.y + 12.0f, 50.0f, 32.0f};
    DrawPanel(badge, WithAlpha(meter, selected ? 56 : 30), WithAlpha(meter, selected ? 209 : 81));
    const std::string range = MeterRangeText(songs, group);
    // The badge is 50 px wide, so a meter range over 42 px at size 18 drops to size 14.
    const int size = MeasureText(range.c_str(), 18) > 42 ? 14 : 18;
    DrawCenteredLabel(range, badge, size, selected ? s.text : WithAlpha(s.text, 178));
  }
}

void DrawChips(const DrawFrame& f, const SongRecord& record) {
  const MenuStyle& s = f.style;
  const Rectangle d = f.layout.detail;
  const std::vector<SongRecord>& songs = f.data.database.songs;
  const std::vector<int32_t> group = SongDifficultyGroup(songs, record, f.data.cache);
  // Sized with MeasureText here; input uses the context's measure function, and both pass the same
  // layout and mini map flag.
  const std::vector<UiRect> chips =
      SongDifficultyHitboxes(songs, record, f.data.cache, f.layout, f.data.settings.songSelectMiniMap, MeasureText);
  // A window too short for even one line of chips shows no heading over nothing.
  if (chips.empty()) return;
  Text("Difficulties", d.x + 30.0f, d.y + 352.0f, 18, s.text);
  // Clamped so a stale difficulty still lights a chip that exists.
  const int32_t active = std::clamp(f.data.state.difficulty, 0, std::max(static_cast<int32_t>(group.size()) - 1, 0));
  for (const UiRect& chip : chips) {
    const SongRecord& chart = songs[static_cast<size_t>(group[static_cast<size_t>(chip.id)])];
    const Color colour = MeterColor(s, chart.meter);
    const bool on = chip.id == active;
    DrawPanel(chip.rect, on ? WithAlpha(colour, 61) : WithAlpha(s.panel, 163), on ? colour : WithAlpha(s.text, 51));
    DrawCenteredLabel(DifficultyChipLabel(chart, MeasureText), chip.rect, 15, on ? s.text : s.mutedText);
  }
  // A "+" shows when the two chip lines could not hold the whole group.
  if (chips.size() < group.size()) Text("+", d.x + d.width - 42.0f, d.y + 396.0f, 18, s.mutedText);
}

// Requires f.record to be a valid song index; DrawSongSelect calls this only when it is
// non-negative.
void DrawSelectedChart(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  const Rectangle d = f.layout.detail;
  const SongRecord& record = f.data.database.songs[static_cast<size_t>(f.record)];
  const SongHeadline headline = LayoutSongHeadline(f.layout, record, MeasureText);
  Text(headline.title.text, headline.title.x, headline.title.y, headline.title.size, s.text);
  Text(FitTextToWidth(record.artist.empty() ? "Unknown artist" : record.artist, 20, d.width - 60.0f), d.x + 32.0f,
       d.y + 78.0f, 20, s.mutedText);
  Text(headline.format.text, headline.format.x, headline.format.y, headline.format.size, s.accentAlt);
  // Pills are laid out at 17 px text with 26 px padding and 10 px gaps; those past the right edge
  // are not drawn.
  for (const TextBox& pill : LayoutTextBoxes(SongInfoPillTexts(record, f.data.opponentMode), d.x + 30.0f, d.y + 128.0f,
                                             32.0f, d.x + d.width - 26.0f, 17, 26.0f, 10.0f, MeasureText)) {
    DrawPanel(pill.rect, WithAlpha(s.panel, 183), WithAlpha(f.accents.accent2, 107));
    DrawBoxText(pill, 17, pill.rect.y + 7.5f, s.text);
  }
  DrawSongModsPanel(f.data.settings, s, f.accents, d, f.data.state.modRow, f.data.state.modsFocus);
  if (f.data.settings.songSelectDifficultyChips) DrawChips(f, record);
  DrawSongSelectDetails(f.data.settings, s, f.accents, d, record, f.data.database, f.data.replays,
                        f.data.leaderboard, f.data.replayRefusal);
}

void DrawFooter(const DrawFrame& f) {
  const MenuStyle& s = f.style;
  const Rectangle r = f.layout.footer;
  DrawPanel(r, WithAlpha(s.panel, 239), WithAlpha(f.accents.accent1, 81));
  // Tracks the right edge of the last hint drawn; if none fit, it stays at the footer's left edge.
  // The status layout starts after it.
  float hintsEnd = r.x;
  for (const TextBox& hint : LayoutTextBoxes(SongSelectFooterHints(f.data.settings, f.data.state.modsFocus),
                                             r.x + 18.0f, r.y + 10.0f, 28.0f, r.x + r.width - 18.0f, 16, 26.0f, 10.0f,
                                             MeasureText)) {
    DrawPanel(hint.rect, WithAlpha(s.panelAlt, 147), WithAlpha(s.text, 40));
    DrawBoxText(hint, 16, r.y + 16.0f, s.text);
    hintsEnd = hint.rect.x + hint.rect.width;
  }
  if (!f.data.statusText.empty()) {
    // Status lines are drawn only for non-empty text, on one or two lines as
    // LayoutFooterStatusLines decides.
    for (const PlacedText& line : LayoutFooterStatusLines(f.layout, hintsEnd, f.data.statusText, MeasureText)) {
      Text(line.text, line.x, line.y, line.size, s.mutedText);
    }
  }
}

}  // namespace

void DrawSongSelect(const SongSelectDrawData& data) {
  const auto width = static_cast<float>(GetScreenWidth());
  const auto height = static_cast<float>(GetScreenHeight());
  const std::vector<SongRecord>& songs = data.database.songs;
  // Uses the view handed in with the draw data, the same one input clamped the selection against.
  const int32_t record = SelectedRecordIndex(data.state, songs, data.view, data.cache);
  const MenuStyle style = StyleFor(data.settings);
  const DrawFrame frame{data,   style,  MakeSongSelectLayout(width, height),
                        width,  height, record,
                        SongAccentsFor(style, record >= 0 ? &songs[static_cast<size_t>(record)] : nullptr)};

  // Later calls paint over earlier ones. The backdrop starts at y 104, below the header.
  DrawHeader(data.settings, SongSelectTitle(data.opponentMode, data.lanRole), "");
  DrawBackdrop(frame);
  DrawBanner(frame);
  DrawSearchStrip(frame);
  DrawRows(frame);
  if (record >= 0) DrawSelectedChart(frame);
  // The LAN line shows only outside offline play, in accentAlt when connected and accent
  // otherwise.
  if (data.lanRole != LanMultiplayer::Role::Offline) {
    const PlacedText line = LayoutLanLine(
        frame.layout, std::string("LAN: ") + LanStateName(data.lanState) + " - " + data.lanStatus, MeasureText);
    Text(line.text, line.x, line.y, line.size,
         data.lanState == LanMultiplayer::State::Connected ? style.accentAlt : style.accent);
  }
  DrawFooter(frame);
}

}  // namespace clankrow
