/*
 * Lays out, reads and draws the Main Menu from the window size, and keeps no state of its own
 * beyond constants. LayoutMainMenu turns the width and the dropdown's line count into every
 * rectangle. HandleMainMenuInput tests one frame's keys, wheel and click against those rectangles
 * and edits the caller's selected row, dropdown flag and scroll. DrawMainMenu recomputes the same
 * layout and draws from const state. Because input and drawing share LayoutMainMenu, what is
 * clicked is where it is drawn, as long as the input's layout was built from the same width and
 * line count.
 */
#include "ui/MainMenu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "net/OnlineAccount.h"
#include "net/OnlineService.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "records/ProfileStore.h"
#include "records/SongDatabase.h"
#include "ui/MenuWidgets.h"

// Sections: Layout, Input, Drawing.

namespace clankrow {

namespace {

// Rows start below the header at y 156 and are 58 high; OptionListRows adds its own gap between
// them.
constexpr float kRowsTop = 156.0f;
constexpr float kRowHeight = 58.0f;
// The key layout panel holds the Battle block beside the Dance block from this width on; the rows
// give up width for it down to kNarrowestRows (at 1280 x 720 they are 446 wide).
constexpr float kBattleKeyPanelWidth = 620.0f;
constexpr float kNarrowestRows = 400.0f;
// One label per MainMenuRow, in the enum's order, so row i's label is kRowLabels[i].
constexpr std::array<const char*, kMainMenuRowCount> kRowLabels = {
    "Singleplayer Dance", "Bot Battle", "Multiplayer", "Tutorial", "Song Collections", "Settings", "Quit"};

}  // namespace

// Rows outside 0..6 give an empty label instead of reading past the array.
const char* MainMenuRowLabel(int32_t row) {
  return row >= 0 && row < kMainMenuRowCount ? kRowLabels[static_cast<size_t>(row)] : "";
}

// ---------------------------------------------------------------------------------------------
// Layout

Rectangle AccountButtonRect(float screenWidth) {
  // Right-aligned with a 44 px margin, so at 1280 wide x = 950. The max keeps it at least 44 px
  // from the left on windows narrower than 374.
  return {std::max(44.0f, screenWidth - 286.0f - 44.0f), 24.0f, 286.0f, 58.0f};
}

Rectangle AccountDropdownRect(float screenWidth, int32_t lineCount) {
  // 344 = 286 + 58, so the dropdown starts 58 px left of the button and ends flush with its right
  // edge.
  const Rectangle button = AccountButtonRect(screenWidth);
  // Negative counts act as zero and more than six lines count as six, so the height stops growing
  // where scrolling takes over: 3 lines give 303 px, and 6 or more give 378.
  const int32_t shown = std::min(std::max(lineCount, 0), kDropdownVisibleLines);
  return {button.x - 58.0f, 94.0f, 344.0f, std::max(196.0f, 25.0f * static_cast<float>(shown) + 228.0f)};
}

MainMenuLayout LayoutMainMenu(float screenWidth, float screenHeight, int32_t dropdownLineCount) {
  MainMenuLayout layout;
  const float w = screenWidth;
  // The key panel is W - 214 - listWidth wide.
  layout.listWidth = std::min(w - 88.0f, std::clamp(w - 214.0f - kBattleKeyPanelWidth, kNarrowestRows, 600.0f));
  // Worked widths: at 1280 the list is 446 and the key panel is 1280 - 214 - 446 = 620, just
  // enough for the battle block. At 1200 the list bottoms out at 400, and the 586 px key panel
  // shows the Dance block alone.
  layout.rows = OptionListRows(kMainMenuRowCount, kRowsTop, layout.listWidth, kRowHeight);
  // x0 is 64 + listWidth + 38, which puts the setup panel 38 px past the list's right edge. With
  // the width below, the panel ends 64 px from the window's right edge.
  const float x0 = 64.0f + layout.listWidth + 38.0f;
  const float pw = w - 64.0f - layout.listWidth - 102.0f;
  layout.setupPanel = {x0, 156.0f, pw, 480.0f};
  const float lx = x0 + 24.0f;
  // The key panel sits 24 px inside the setup panel on both sides.
  const float kw = pw - 48.0f;
  layout.keyPanel = {lx, 474.0f, kw, 130.0f};
  layout.hasBattleBlock = kw >= kBattleKeyPanelWidth;
  const float dx = lx + 18.0f;
  // With the battle block, the Dance block leaves it 256 px: an 18 px gap plus 238 px of width.
  // The battle block then ends 18 px inside the key panel, as the Dance block does without it. At
  // 1280 this gives 620 - 36 - 256 = 328.
  const float dw = layout.hasBattleBlock ? kw - 36.0f - 256.0f : kw - 36.0f;
  layout.danceBlock = {dx, 524.0f, dw, 64.0f};
  // Set even when hasBattleBlock is false; only the drawing uses it, and the drawing checks the
  // flag first.
  layout.battleBlock = {dx + dw + 18.0f, 524.0f, 238.0f, 64.0f};
  layout.accountButton = AccountButtonRect(w);
  layout.dropdown = AccountDropdownRect(w, dropdownLineCount);
  // Buttons are 31 high on a 38 px pitch, starting 14 px below the dropdown's top. The fourth ends
  // at 159, clear of the title at 180 and the lines from 208 that DrawDropdown places.
  for (size_t i = 0; i < layout.dropdownButtons.size(); ++i) {
    layout.dropdownButtons[i] = {layout.dropdown.x + 12.0f, layout.dropdown.y + 14.0f + 38.0f * static_cast<float>(i),
                                 layout.dropdown.width - 24.0f, 31.0f};
  }
  return layout;
}

int32_t FirstDropdownLine(int32_t lineCount, int32_t scroll) {
  if (lineCount <= kDropdownVisibleLines) return 0;
  return std::clamp(scroll, 0, lineCount - kDropdownVisibleLines);
}

// ---------------------------------------------------------------------------------------------
// Input

MainMenuAction HandleMainMenuInput(int32_t& selectedRow, bool& dropdownOpen, int32_t& dropdownScroll,
                                   int32_t dropdownLineCount, const FrameInput& input, const MainMenuLayout& layout) {
  MainMenuAction action;
  // Zero when every line fits, so scrolling is then a no-op.
  const int32_t maxScroll = std::max(dropdownLineCount - kDropdownVisibleLines, 0);
  // Over the open dropdown the wheel scrolls its lines instead of stepping the rows.
  const bool overDropdown = dropdownOpen && CheckCollisionPointRec(input.mouse, layout.dropdown);
  // Menu keys still step the rows while the pointer is over the dropdown; only the wheel is taken
  // away from them.
  action.clicks += StepMenuSelection(selectedRow, kMainMenuRowCount, input, {.wheel = !overDropdown});
  if (const int32_t direction = WheelDirection(input.wheel); overDropdown && direction != 0) {
    // A wheel notch moves one line and still counts a click, even when the scroll is already at an
    // end.
    dropdownScroll = std::min(std::max(dropdownScroll + direction, 0), maxScroll);
    ++action.clicks;
  }
  if (input.LeftClicked()) {
    // The account button is tested first, so clicking it while the dropdown is open closes it.
    if (CheckCollisionPointRec(input.mouse, layout.accountButton)) {
      dropdownOpen = !dropdownOpen;
      // Re-clamped on every toggle because the line count may have shrunk since the scroll was
      // last set.
      dropdownScroll = std::clamp(dropdownScroll, 0, maxScroll);
      ++action.clicks;
    } else if (dropdownOpen) {
      // While the dropdown is open it takes every click; the rows under it are not tested.
      for (size_t i = 0; i < layout.dropdownButtons.size(); ++i) {
        if (!CheckCollisionPointRec(input.mouse, layout.dropdownButtons[i])) continue;
        action.button = static_cast<DropdownButton>(i);
        // Only the account button closes the dropdown; the social buttons leave it open.
        if (*action.button == DropdownButton::Account) dropdownOpen = false;
        ++action.clicks;
        break;
      }
      // A click inside the dropdown but on no button keeps it open and does nothing. A click
      // outside closes it and is not passed on to the rows.
      if (!action.button && !CheckCollisionPointRec(input.mouse, layout.dropdown)) dropdownOpen = false;
    } else if (const std::optional<int32_t> row = HitTest(layout.rows, input.mouse)) {
      // A clicked row is both selected and activated in the same frame.
      selectedRow = *row;
      action.activate = *row;
    }
  }
  // MenuSelect activates the current selection, which after a row click is that same row.
  if (input.Pressed(InputAction::MenuSelect)) action.activate = selectedRow;
  // Every activation but Quit closes the dropdown and plays one click. A row click's sound is
  // counted only here, so Quit plays none.
  if (action.activate && *action.activate != static_cast<int32_t>(MainMenuRow::Quit)) {
    dropdownOpen = false;
    ++action.clicks;
  }
  return action;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// A key chip: the key's name centred at size 13, or 11 when that is too wide, cut to the limit.
void DrawKeyChip(const AppSettings& settings, const MenuStyle& style, InputAction action, Rectangle chip, Color fill,
                 Color border, float limit) {
  DrawPanel(chip, fill, border);
  const std::string name = KeyDisplayName(settings.Key(action));
  // The 13-point name is tried against the limit first. If it is wider, size 11 is used, and
  // FitTextToWidth cuts it with an ellipsis if it still does not fit.
  const int size = MeasureText(name.c_str(), 13) <= static_cast<int>(limit) ? 13 : 11;
  DrawCenteredLabel(FitTextToWidth(name, size, limit), chip, size, style.text);
}

InputAction ActionAt(InputAction first, int32_t offset) {
  // Returns the action `offset` places after `first` in InputAction order, so each lane's four
  // actions must follow in the same order as Direction.
  return static_cast<InputAction>(static_cast<int32_t>(first) + offset);
}

void DrawSetupPanel(const AppSettings& settings, const MenuStyle& style, const MainMenuLayout& layout,
                    const SongDatabase& songDatabase, const AssetCatalog& assetCatalog, const LocalProfile& profile) {
  const Rectangle panel = layout.setupPanel;
  DrawPanel(panel, WithAlpha(style.panel, 242), WithAlpha(style.text, 63));
  const float lx = panel.x + 24.0f;
  // Values start 190 px into the panel, labels 24 px in.
  const float vx = panel.x + 190.0f;
  DrawTextLine("Current Setup", lx, 178.0f, 24.0f, style.text);
  const auto row = [&](float y, const char* label, const std::string& value, Color colour) {
    DrawTextLine(label, lx, y, 16.0f, style.mutedText);
    DrawTextLine(value, vx, y, 18.0f, colour);
  };
  row(232.0f, "Theme", VisualThemeName(settings.theme), style.accent);
  row(268.0f, "Speed", ActiveSpeedModName(settings) + " " + ScrollDirectionName(settings.scrollDirection),
      style.accentAlt);
  row(304.0f, "Notes", NoteShapeName(settings.noteShape) + " / " + LanePaletteName(settings.lanePalette), style.text);
  row(340.0f, "Imported Maps", std::to_string(songDatabase.songs.size()), style.text);
  row(376.0f, "Asset Packs", std::to_string(assetCatalog.packs.size()), style.text);
  const std::string profileText = fmt::format("{} / {} plays", profile.displayName, profile.totalPlays);
  // Cut to the space right of the value column less 30 px, and never below 40.
  row(412.0f, "Local Profile", FitTextToWidth(profileText, 18, std::max(40.0f, panel.width - 220.0f)),
      style.accentAlt);
  row(442.0f, "Version", std::string(kClientVersion), style.accent);
}

void DrawKeyLayout(const AppSettings& settings, const MenuStyle& style, const MainMenuLayout& layout) {
  const Rectangle keys = layout.keyPanel;
  DrawPanel(keys, WithAlpha(style.panelAlt, 158), WithAlpha(style.accent, 114));
  DrawTextLine("P1 Key Layout", keys.x + 16.0f, 484.0f, 16.0f, style.text);

  const Rectangle dance = layout.danceBlock;
  DrawTextLine("Dance", dance.x, 508.0f, 13.0f, style.mutedText);
  DrawPanel(dance, WithAlpha(style.panel, 102), WithAlpha(style.text, 40));
  const NoteShape shape = settings.noteShape;
  // Each lane's glyph is lowered by its fraction of 18 px; for example, lane 1 drops 6.48 px.
  constexpr std::array<float, 4> kGlyphDrop = {0.1f, 0.36f, 0.22f, 0.02f};
  const float cw = dance.width / 4.0f;
  for (int32_t i = 0; i < 4; ++i) {
    const auto lane = static_cast<Direction>(i);
    // Outer lanes get a more opaque backdrop, 91 against 66.
    const bool outer = lane == Direction::Left || lane == Direction::Right;
    const Color laneColour = lane == Direction::Left || lane == Direction::Up ? style.accent : style.accentAlt;
    const float cx0 = dance.x + static_cast<float>(i) * cw;
    const float c = cx0 + cw / 2.0f;
    DrawRectangleRounded({cx0 + 6.0f, 531.0f, cw - 12.0f, 50.0f}, 0.06f, 6, WithAlpha(style.panelAlt, outer ? 91 : 66));
    DrawLineEx({c, 539.0f}, {c, 547.0f}, 1.0f, WithAlpha(style.text, 35));
    DrawMiniNoteGlyph({c, 549.0f + 18.0f * kGlyphDrop[static_cast<size_t>(i)]}, lane, 18.0f, laneColour, style.text,
                      1.0f, shape);
    DrawMiniNoteGlyph({c, 583.0f}, lane, 14.0f, style.panel, laneColour, 1.0f, shape);
    // The chip is cw - 28 wide and its text limit 8 px less. At 1280, cw of 82 gives a 54 px chip
    // with a 46 px limit.
    DrawKeyChip(settings, style, ActionAt(InputAction::P1DanceLeft, i), {cx0 + 14.0f, 552.0f, cw - 28.0f, 23.0f},
                WithAlpha(style.panel, 204), WithAlpha(laneColour, 140), std::trunc(cw - 36.0f));
  }

  // Without room, the Battle block and its labels are skipped entirely.
  if (!layout.hasBattleBlock) return;
  const Rectangle battle = layout.battleBlock;
  const float bx = battle.x;
  DrawTextLine("Battle", bx, 508.0f, 13.0f, style.mutedText);
  DrawPanel(battle, WithAlpha(style.panel, 86), WithAlpha(style.text, 35));
  // Both rows of keys inside the block (524 to 588), 4 px from its edges and from each other.
  DrawTextLine("Attack", bx + 2.0f, 535.0f, 13.0f, style.accent);
  DrawTextLine("Defense", bx + 2.0f, 564.0f, 13.0f, style.accentAlt);
  // Four chips share the 164 px left after a 70 px label column and a 4 px right margin. That is
  // 41 px each, drawn 35 wide with a 27 px text limit.
  const float w2 = (238.0f - 74.0f) / 4.0f;
  for (int32_t i = 0; i < 4; ++i) {
    const float x = bx + 70.0f + static_cast<float>(i) * w2 + 3.0f;
    DrawKeyChip(settings, style, ActionAt(InputAction::P1AttackLeft, i), {x, 529.0f, w2 - 6.0f, 25.0f},
                WithAlpha(style.panel, 209), WithAlpha(style.accent, 122), std::trunc(w2 - 14.0f));
    DrawKeyChip(settings, style, ActionAt(InputAction::P1DefenseLeft, i), {x, 558.0f, w2 - 6.0f, 25.0f},
                WithAlpha(style.panel, 209), WithAlpha(style.accentAlt, 122), std::trunc(w2 - 14.0f));
  }
}

void DrawAccountButton(const MenuStyle& style, const MainMenuLayout& layout, const OnlineAccount& account,
                       const Texture2D* avatar, bool dropdownOpen) {
  const Rectangle a = layout.accountButton;
  if (account.loggedIn) {
    DrawPanel(a, WithAlpha(style.panel, 244), WithAlpha(style.accentAlt, 191));
    DrawAvatarBadge(style, {a.x + 12.0f, 34.0f, 38.0f, 38.0f}, avatar, account.username, style.accentAlt);
    // 192 px of text starting at x + 58 stops before the arrow at x + 256.
    DrawTextLine(FitTextToWidth(account.username, 20, 192.0f), a.x + 58.0f, 35.0f, 20.0f, style.accentAlt);
    const std::string progress = fmt::format("Lv {} / Skill {:.2f} / Elo {}", account.level,
                                             static_cast<double>(std::max(0, account.rating)) / 100.0, account.elo);
    DrawTextLine(FitTextToWidth(progress, 15, 192.0f), a.x + 58.0f, 58.0f, 15.0f, style.mutedText);
  } else {
    DrawPanel(a, WithAlpha(style.panel, 244), WithAlpha(style.text, 71));
    DrawTextLine(FitTextToWidth("Login", 20, 232.0f), a.x + 18.0f, 35.0f, 20.0f, style.text);
    DrawTextLine("Account / social", a.x + 18.0f, 58.0f, 15.0f, style.mutedText);
  }
  DrawTextLine(dropdownOpen ? "^" : "v", a.x + 256.0f, 44.0f, 18.0f, style.text);
}

void DrawDropdown(const MenuStyle& style, const MainMenuLayout& layout, bool loggedIn, const std::string& title,
                  const std::vector<std::string>& lines, int32_t scroll) {
  const Rectangle d = layout.dropdown;
  // Starts a new recorder layer, so the dropdown's texts and boxes count as lying above the menu
  // they cover.
  BeginTextLayer();
  DrawPanel(d, WithAlpha(style.panel, 249), WithAlpha(style.accentAlt, 107));
  // Slot 0 is left empty because its label depends on login and is chosen below.
  static constexpr std::array<const char*, 4> kButtons = {"", "Online Players", "Friends", "Rankings"};
  for (size_t i = 0; i < layout.dropdownButtons.size(); ++i) {
    const Rectangle button = layout.dropdownButtons[i];
    DrawPanel(button, WithAlpha(style.panelAlt, 147), WithAlpha(style.text, 35));
    const std::string label = i == 0 ? (loggedIn ? "Account Settings" : "Login") : kButtons[i];
    DrawTextLine(FitTextToWidth(label, 16, d.width - 48.0f), d.x + 24.0f, button.y + 7.0f, 16.0f, style.text);
  }
  // An empty title falls back to "Social".
  DrawTextLine(FitTextToWidth(title.empty() ? std::string("Social") : title, 16, d.width - 36.0f), d.x + 18.0f,
               d.y + 180.0f, 16.0f, style.accentAlt);
  const auto count = static_cast<int32_t>(lines.size());
  // Same clamp as the input step uses, so a stale scroll still shows a full page.
  const int32_t first = FirstDropdownLine(count, scroll);
  for (int32_t j = 0; j < kDropdownVisibleLines && first + j < count; ++j) {
    DrawTextLine(FitTextToWidth(lines[static_cast<size_t>(first + j)], 15, d.width - 36.0f), d.x + 18.0f,
                 d.y + 208.0f + 25.0f * static_cast<float>(j), 15.0f, style.mutedText);
  }
  // The hint appears only when lines are hidden.
  if (count > kDropdownVisibleLines) {
    DrawTextLine("Mouse wheel for more", d.x + 18.0f, d.y + d.height - 22.0f, 13.0f, WithAlpha(style.mutedText, 183));
  }
}

}  // namespace

void DrawMainMenu(const AppSettings& settings, const SongDatabase& songDatabase, const AssetCatalog& assetCatalog,
                  const LocalProfile& profile, const OnlineAccount& account, const Texture2D* avatar,
                  bool dropdownOpen, const std::string& dropdownTitle, const std::vector<std::string>& dropdownLines,
                  int32_t dropdownScroll, int32_t selectedRow, const std::string& status) {
  // std::string copies of the labels, built once, because DrawOptionList takes a span of strings.
  static const std::array<std::string, kMainMenuRowCount> kLabels = {
      kRowLabels[0], kRowLabels[1], kRowLabels[2], kRowLabels[3], kRowLabels[4], kRowLabels[5], kRowLabels[6]};
  const MenuStyle style = StyleFor(settings);
  // Recomputed each frame from the current window size and line count, the same inputs the input
  // step's layout takes.
  const MainMenuLayout layout = LayoutMainMenu(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()),
                                               static_cast<int32_t>(dropdownLines.size()));
  DrawHeader(settings, "4-key chart combat", status);
  DrawOptionList(settings, kLabels, selectedRow, kRowsTop, layout.listWidth, kRowHeight);
  DrawSetupPanel(settings, style, layout, songDatabase, assetCatalog, profile);
  DrawKeyLayout(settings, style, layout);
  // As wide as the key layout panel above it, which ends 24 px inside the setup panel.
  DrawTextLine(FitTextToWidth("Drop charts, song folders, or asset packs anywhere to import.", 16, layout.keyPanel.width),
               layout.keyPanel.x, 606.0f, 16.0f, style.mutedText);
  DrawAccountButton(style, layout, account, avatar, dropdownOpen);
  // Drawn last so it covers the setup panel and key layout beneath it.
  if (dropdownOpen) DrawDropdown(style, layout, account.loggedIn, dropdownTitle, dropdownLines, dropdownScroll);
}

}  // namespace clankrow
