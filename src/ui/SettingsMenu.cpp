/*
 * Runs the two-level Settings menu, a list of categories and then the option rows of the one
 * opened, covering layout, input and drawing. The caller keeps category, row and inCategory;
 * HandleSettingsMenuInput edits them and the settings, and returns effects (save, leave, status,
 * follow-up, clicks) for the shell to apply. Input hit-tests against LayoutSettingsMenu at the
 * input's screen size, and DrawSettings builds the same layout from the current screen size. The
 * two agree on what a click hits as long as the sizes match. Long option lists scroll so the
 * selected row stays near the middle of the visible window.
 */
#include "ui/SettingsMenu.h"

#include <algorithm>
#include <cmath>

#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

namespace {

// Category rows are 54 px tall every 64 px from y 140; option rows are 28 px tall every 36 px from
// y 216.
constexpr float kPanelTop = 122.0f;
constexpr float kCategoryTop = 140.0f;
constexpr float kCategoryPitch = 64.0f;
constexpr float kCategoryHeight = 54.0f;
constexpr float kRowTop = 216.0f;
constexpr float kRowPitch = 36.0f;
constexpr float kRowHeight = 28.0f;

constexpr const char* kHudEditorStatus = "Drag HUD elements onto the gameplay preview.";

// Any out-of-range index is pinned to the first or last category.
SettingsCategory CategoryOf(int32_t category) {
  return static_cast<SettingsCategory>(std::clamp(category, 0, kSettingsCategoryCount - 1));
}

int32_t Count(std::span<const SettingsOption> list) { return static_cast<int32_t>(list.size()); }

}  // namespace

// Escape also backs out, but only when MenuBack has no key bound inside 1..kKeyCodeLimit - 1, so
// an unbound action never strands the user.
bool MenuBackPressed(const AppSettings& settings, const FrameInput& input) {
  if (input.Pressed(InputAction::MenuBack)) return true;
  const int32_t key = settings.Key(InputAction::MenuBack);
  const bool hasKey = key > 0 && key < kKeyCodeLimit;
  return !hasKey && input.KeyPressed(KEY_ESCAPE);
}

// ---------------------------------------------------------------------------------------------
// Layout

int32_t SettingsVisibleRowCount(float height) {
  // Derived from the panel height, height - 230, less fixed margins. At height 720, (720 - 348) /
  // 36 = 10.33 gives 10 rows. Very short windows still get one row.
  return std::max(1, static_cast<int32_t>(std::trunc((height - 230.0f - 104.0f - 14.0f) / kRowPitch)));
}

int32_t SettingsFirstVisibleRow(int32_t row, int32_t count, float height) {
  const int32_t visible = SettingsVisibleRowCount(height);
  // Centres the selected row in the window, clamped to the list: with 20 rows and 10 visible, row
  // 7 starts at 2 and row 18 at 10. A list shorter than the window starts at 0.
  return std::clamp(row - visible / 2, 0, std::max(0, count - visible));
}

SettingsMenuLayout LayoutSettingsMenu(const SettingsMenuState& state, float width, float height) {
  SettingsMenuLayout layout;
  layout.panelWidth = std::min(width - 88.0f, 920.0f);
  layout.panelX = width / 2.0f - layout.panelWidth / 2.0f;
  layout.panel = {layout.panelX, kPanelTop, layout.panelWidth, height - 230.0f};
  if (!state.inCategory) {
    // The category view shows every category without scrolling and leaves firstRow at its default.
    for (int32_t i = 0; i < kSettingsCategoryCount; ++i) {
      const float y = kCategoryTop + kCategoryPitch * static_cast<float>(i);
      layout.rows.push_back({{layout.panelX + 18.0f, y, layout.panelWidth - 36.0f, kCategoryHeight}, i});
    }
    return layout;
  }
  const int32_t count = Count(SettingsOptionsForCategory(CategoryOf(state.category)));
  const int32_t visible = SettingsVisibleRowCount(height);
  layout.firstRow = SettingsFirstVisibleRow(state.row, count, height);
  // Ids are option indices rather than screen slots, so hit-testing and drawing index the option
  // list directly.
  for (int32_t j = 0; j < visible && layout.firstRow + j < count; ++j) {
    const float y = kRowTop + kRowPitch * static_cast<float>(j);
    layout.rows.push_back({{layout.panelX + 22.0f, y, layout.panelWidth - 44.0f, kRowHeight}, layout.firstRow + j});
  }
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Input

SettingsMenuEffects HandleSettingsMenuInput(SettingsMenuState& state, AppSettings& settings,
                                            const AssetCatalog& catalog, const FrameInput& input) {
  SettingsMenuEffects effects;
  const auto list = [&state] { return SettingsOptionsForCategory(CategoryOf(state.category)); };
  // Keeps the row inside the current category's list, with 0 as the floor.
  const auto clampRow = [&] { state.row = std::clamp(state.row, 0, std::max(Count(list()) - 1, 0)); };
  clampRow();

  // A click selects what it hits. On a category it opens it (row 0 is not activated); on an action
  // row it activates the row; on any other row it is an edit towards the half it landed in.
  int32_t clickDirection = 0;
  bool clickActivated = false;
  // The layout comes from the state before the click, so the click lands on what was drawn.
  if (input.LeftClicked()) {
    const SettingsMenuLayout layout = LayoutSettingsMenu(state, input.screenWidth, input.screenHeight);
    for (const UiRect& hit : layout.rows) {
      if (!CheckCollisionPointRec(input.mouse, hit.rect)) continue;
      if (!state.inCategory) {
        state.inCategory = true;
        state.row = 0;
        state.category = hit.id;
        effects.status = SettingsCategoryName(CategoryOf(hit.id));
        ++effects.clicks;
      } else {
        state.row = hit.id;
        // Action rows activate rather than edit; the activation is handled below together with
        // MenuSelect.
        if (IsSettingsActionRow(list()[static_cast<size_t>(hit.id)])) {
          clickActivated = true;
        } else {
          // A click on the left half steps down and one on the right half steps up.
          clickDirection = input.mouse.x < hit.rect.x + hit.rect.width / 2.0f ? -1 : 1;
        }
      }
      // Only the first row under the mouse is used.
      break;
    }
  }

  // Taken after the click, which may have opened another category.
  const int32_t count = Count(list());
  if (MenuBackPressed(settings, input)) {
    ++effects.clicks;
    // MenuBack inside a category only returns to the list, keeping the menu open and the row as it
    // was.
    if (state.inCategory) {
      state.inCategory = false;
    } else {
      // Leaving ends the frame's input: nothing else of this frame acts on a screen no longer shown.
      effects.save = true;
      effects.leave = SettingsMenuLeave::MainMenu;
      return effects;
    }
  } else if (state.inCategory) {
    effects.clicks += StepMenuSelection(state.row, count, input);
  } else {
    const int32_t category = state.category;
    effects.clicks += StepMenuSelection(state.category, kSettingsCategoryCount, input);
    // A new category starts at its first row.
    if (state.category != category) state.row = 0;
  }

  // Clamped again because a click or a step may have changed the category or the row.
  clampRow();
  const SettingsOption option = list()[static_cast<size_t>(state.row)];

  const bool left = input.Pressed(InputAction::MenuLeft);
  const bool right = input.Pressed(InputAction::MenuRight);
  if (state.inCategory && (clickDirection != 0 || left || right)) {
    // A click direction beats the keys, and when both left and right are pressed, right wins.
    const int32_t d = clickDirection != 0 ? clickDirection : (right ? 1 : -1);
    const SettingFollowUp followUp = StepSettingsOption(settings, option, d, catalog);
    // Only a follow-up other than None is stored, so it never clears one already set.
    if (followUp != SettingFollowUp::None) effects.followUp = followUp;
    effects.save = true;
    ++effects.clicks;
  }

  // Only a click on an action row or MenuSelect goes past this point.
  if (!clickActivated && !input.Pressed(InputAction::MenuSelect)) return effects;
  // On the category list, Enter opens the selected category and reports its name as the status.
  if (!state.inCategory) {
    state.inCategory = true;
    state.row = 0;
    effects.status = SettingsCategoryName(CategoryOf(state.category));
    ++effects.clicks;
    return effects;
  }
  switch (SettingsOptionEnterAction(option)) {
    case SettingsEnterAction::None:
      break;  // a number row: Enter does nothing, not even the click
    case SettingsEnterAction::Step: {
      const SettingFollowUp followUp = StepSettingsOption(settings, option, 1, catalog);
      if (followUp != SettingFollowUp::None) effects.followUp = followUp;
      // After cycling the sound pack, the status shows the pack chosen.
      if (option == SettingsOption::ActiveSfxPack) effects.status = SfxPackStatus(settings);
      effects.save = true;
      ++effects.clicks;
      break;
    }
    case SettingsEnterAction::OpenHudEditor:
      effects.leave = SettingsMenuLeave::HudEditor;
      effects.status = kHudEditorStatus;
      ++effects.clicks;
      break;
    case SettingsEnterAction::OpenKeybinds:
      effects.leave = SettingsMenuLeave::Keybinds;
      ++effects.clicks;
      break;
    case SettingsEnterAction::ResetKeybinds:
      settings.ResetKeybinds();
      effects.save = true;
      effects.status = "Keybinds reset.";
      ++effects.clicks;
      break;
    // Unlike MenuBack inside a category, the Back row saves, closes the category and leaves the
    // menu altogether.
    case SettingsEnterAction::Back:
      effects.save = true;
      state.inCategory = false;
      effects.leave = SettingsMenuLeave::MainMenu;
      ++effects.clicks;
      break;
  }
  return effects;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void DrawSettings(const AppSettings& settings, int32_t category, int32_t row, bool inCategory,
                  const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const auto width = static_cast<float>(GetScreenWidth());
  const auto height = static_cast<float>(GetScreenHeight());
  const SettingsCategory shown = CategoryOf(category);
  DrawHeader(settings, inCategory ? "Settings / " + SettingsCategoryName(shown) : "Settings", status);

  // Rebuilt from the arguments so drawing uses the same layout function as input.
  const SettingsMenuState state{category, row, inCategory};
  const SettingsMenuLayout layout = LayoutSettingsMenu(state, width, height);
  const float x0 = layout.panelX;
  DrawPanel(layout.panel, WithAlpha(style.panel, 244), WithAlpha(style.text, 61));

  // Draws one row; a selected row also gets an accent bar. Callers pick the bar's inset and height
  // to centre it: 8 and 38 in a 54 px category row, 6 and 16 in a 28 px option row.
  const auto drawRow = [&style](Rectangle rect, bool selected, float barInset, float barHeight) {
    if (selected) {
      DrawPanel(rect, style.panelAlt, style.accent);
      DrawRectangleRounded({rect.x + 8.0f, rect.y + barInset, 5.0f, barHeight}, 0.8f, 4, style.accent);
    } else {
      DrawPanel(rect, WithAlpha(style.panelAlt, 122), WithAlpha(style.text, 40));
    }
  };

  const char* hint = nullptr;
  if (!inCategory) {
    for (const UiRect& entry : layout.rows) {
      const Rectangle rect = entry.rect;
      drawRow(rect, entry.id == category, 8.0f, 38.0f);
      const auto shownCategory = static_cast<SettingsCategory>(entry.id);
      DrawTextLine(SettingsCategoryName(shownCategory), x0 + 42.0f, rect.y + 8.0f, 20.0f, style.text);
      // Under the name and 7 px above the row's bottom edge (rows are 54 px).
      DrawTextLine(SettingsCategorySummary(shownCategory), x0 + 42.0f, rect.y + 32.0f, 15.0f, style.mutedText);
    }
    hint = "Choose a submenu. Click or Enter opens it.";
  } else {
    DrawTextLine(SettingsCategoryName(shown), x0 + 20.0f, 140.0f, 24.0f, style.text);
    DrawTextLine(SettingsCategorySummary(shown), x0 + 20.0f, 171.0f, 16.0f, style.mutedText);
    const auto list = SettingsOptionsForCategory(shown);
    for (const UiRect& entry : layout.rows) {
      const Rectangle rect = entry.rect;
      drawRow(rect, entry.id == row, 6.0f, 16.0f);
      // entry.id is an option index, so it indexes the category's list directly.
      DrawTextLine(SettingsOptionLabel(settings, list[static_cast<size_t>(entry.id)]), x0 + 44.0f, rect.y + 5.0f,
                   18.0f, style.text);
    }
    hint = "Click a row to adjust. Left/right also works. Esc returns to categories.";
  }
  // The hint sits 82 px above the bottom edge, below the panel, which ends at height - 108.
  DrawTextLine(hint, x0, height - 82.0f, 18.0f, style.mutedText);
}

}  // namespace clankrow
