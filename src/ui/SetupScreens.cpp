/*
 * The First Setup and Tutorial screens are each built from a layout or hitbox function, an input
 * handler and a draw function. Both the handler and the drawing take their geometry from the same
 * function of the window size, so a click lands on whatever is drawn there. First Setup pairs a
 * four-row option list with a library scanner panel whose folder lines are trimmed by
 * SetupFolderLines to the count SetupFolderLineRoom allows. The Tutorial draws seven lines built
 * from the current key bindings, wrapped to the panel, above two buttons. The handlers only report
 * which row or button fired and how many clicks to play.
 */
#include "ui/SetupScreens.h"

#include <algorithm>

#include <fmt/format.h>

#include "records/AppSettings.h"

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// First Setup

namespace {

// The layout's hit rows and the drawn option list both use these values, so they line up.
constexpr float kSetupTop = 154.0f;
constexpr float kSetupRowHeight = 54.0f;

}  // namespace

// Only the second label depends on state: the autoScanLibraries flag shown as On or Off.
std::array<std::string, kSetupRowCount> SetupRowLabels(bool autoScanLibraries) {
  return {"Scan Etterna / osu! Libraries", std::string("Detect Known Paths: ") + (autoScanLibraries ? "On" : "Off"),
          "Continue", "Open Settings"};
}

// At 1280 x 720: listWidth = min(1152, 560) = 560, px = 662, pw = 1280 - 64 - 560 - 102 = 554, and
// ph = min(446, 500) = 446. The panel's right edge is always W - 64, because px + pw simplifies to
// that.
SetupLayout LayoutSetupScreen(float screenWidth, float screenHeight) {
  SetupLayout layout;
  layout.listWidth = std::min(screenWidth - 128.0f, 560.0f);
  layout.rows = OptionListRows(kSetupRowCount, kSetupTop, layout.listWidth, kSetupRowHeight);
  const float px = 64.0f + layout.listWidth + 38.0f;
  const float pw = screenWidth - 64.0f - layout.listWidth - 102.0f;
  const float ph = std::min(screenHeight - 274.0f, 500.0f);
  layout.scannerPanel = {px, kSetupTop, pw, ph};
  // The info box is inset 24 px on each side and is 70 px tall with its top 104 px above the
  // panel's bottom, leaving a 34 px gap below it; at 720 its top is y 496.
  layout.infoBox = {px + 24.0f, kSetupTop + ph - 104.0f, pw - 48.0f, 70.0f};
  return layout;
}

// Lists at most kSetupListedFolders folders and at most maxLines lines. When folders remain and a
// "+N more" line would not fit, one folder line is dropped to make room. With 3 folders and
// maxLines 2 (the cap being at least 3), shown goes 2 → 1, giving one folder and "+2 more".
std::vector<std::string> SetupFolderLines(const std::vector<fs::path>& libraries, float maxWidth, TextMeasure measure,
                                          size_t maxLines) {
  std::vector<std::string> lines;
  size_t shown = std::min(libraries.size(), static_cast<size_t>(kSetupListedFolders));
  if (shown > maxLines) shown = maxLines;
  if (libraries.size() > shown && shown + 1 > maxLines) shown = maxLines > 0 ? maxLines - 1 : 0;
  // Each path is cut to maxWidth at size 16, the size DrawSetupScreen draws it at.
  for (size_t j = 0; j < shown; ++j) lines.push_back(FitTextToWidth(libraries[j].string(), 16, maxWidth, measure));
  if (libraries.size() > shown) lines.push_back(fmt::format("+{} more", libraries.size() - shown));
  return lines;
}

// Folder lines start at y 252 and sit 30 px apart at 16 px tall, ending 4 px above the info box.
// At 720, room = 496 - 4 - 252 - 16 = 224, so 224 / 30 truncates to 7, plus 1 for the first line,
// gives 8 lines.
size_t SetupFolderLineRoom(const SetupLayout& layout) {
  const float room = layout.infoBox.y - 4.0f - 252.0f - 16.0f;
  return room < 0.0f ? 0 : static_cast<size_t>(room / 30.0f) + 1;
}

// Arrow movement adds its own clicks. A click selects and activates the row under the mouse, and
// MenuSelect activates the selection, which a click in the same frame has already moved.
SetupAction HandleSetupInput(int32_t& setupIndex, const FrameInput& input, const SetupLayout& layout) {
  SetupAction action;
  action.clicks += StepMenuSelection(setupIndex, kSetupRowCount, input);
  if (input.LeftClicked()) {
    if (const std::optional<int32_t> row = HitTest(layout.rows, input.mouse)) {
      setupIndex = *row;
      action.activate = *row;
    }
  }
  if (input.Pressed(InputAction::MenuSelect)) action.activate = setupIndex;
  // Activating a row adds one click on top of any clicks from moving the selection.
  if (action.activate) ++action.clicks;
  return action;
}

// Recomputes the layout from the current window size, so the drawing matches what HandleSetupInput
// tests against that frame.
void DrawSetupScreen(const AppSettings& settings, const std::vector<fs::path>& libraries, int32_t selected,
                     const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const SetupLayout layout =
      LayoutSetupScreen(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
  DrawHeader(settings, "First Setup", status);
  const std::array<std::string, kSetupRowCount> labels = SetupRowLabels(settings.autoScanLibraries);
  DrawOptionList(settings, labels, selected, kSetupTop, layout.listWidth, kSetupRowHeight);

  const Rectangle panel = layout.scannerPanel;
  const float x = panel.x + 24.0f;
  DrawPanel(panel, WithAlpha(style.panel, 244), WithAlpha(style.text, 61));
  DrawTextLine("Library Scanner", x, 176.0f, 25.0f, style.text);
  DrawTextLine("Detected folders", x, 218.0f, 16.0f, style.mutedText);
  if (libraries.empty()) {
    DrawTextLine("No existing Etterna, StepMania, or osu! song folders were found.", x, 252.0f, 17.0f, style.text);
    DrawTextLine("You can still drop song folders onto the window after setup.", x, 286.0f, 17.0f, style.mutedText);
  } else {
    // Uses raylib's MeasureText for widths and limits the lines to the rows that fit above the
    // info box.
    const std::vector<std::string> lines =
        SetupFolderLines(libraries, panel.width - 48.0f, &MeasureText, SetupFolderLineRoom(layout));
    for (size_t j = 0; j < lines.size(); ++j) {
      // The last line counts the folders not listed, when there are any.
      const bool more = j + 1 == lines.size() && j < libraries.size() &&
                        lines[j] == fmt::format("+{} more", libraries.size() - j);
      // The "+N more" line is muted, the first folder uses accentAlt, and the rest use the normal
      // text colour.
      const Color colour = more ? style.mutedText : (j == 0 ? style.accentAlt : style.text);
      DrawTextLine(lines[j], x, 252.0f + 30.0f * static_cast<float>(j), 16.0f, colour);
    }
  }
  const Rectangle box = layout.infoBox;
  DrawPanel(box, WithAlpha(style.panelAlt, 183), WithAlpha(style.accentAlt, 86));
  // Both lines stop 16 px before the box's right edge, as they start 16 px into it.
  const float boxRoom = box.x + box.width - 16.0f - (panel.x + 40.0f);
  DrawTextLine(FitTextToWidth("Clankrow imports .sm, .ssc, .osu, and transferred .kwc charts.", 16, boxRoom),
               panel.x + 40.0f, box.y + 14.0f, 16.0f, style.text);
  DrawTextLine(FitTextToWidth("Custom SFX packs can be dropped as manifest.ini folders under assets.", 16, boxRoom),
               panel.x + 40.0f, box.y + 40.0f, 16.0f, style.mutedText);
}

// ---------------------------------------------------------------------------------------------
// Tutorial

std::vector<UiRect> TutorialHitboxes(float screenHeight) {
  // Both buttons sit 172 px above the bottom edge, y 548 at 720. Their ids are TutorialButton
  // values, so a HitTest result compares directly with the enum.
  return {{{98.0f, screenHeight - 172.0f, 220.0f, 44.0f}, static_cast<int32_t>(TutorialButton::StartSingleplayer)},
          {{332.0f, screenHeight - 172.0f, 140.0f, 44.0f}, static_cast<int32_t>(TutorialButton::Back)}};
}

std::array<std::string, 7> TutorialLines(const AppSettings& settings) {
  // Names the four bound keys at `first`, first + 1, first + 2 and first + 3, separated by spaces.
  const auto keys = [&settings](InputAction first) {
    const auto name = [&](int32_t offset) {
      return KeyDisplayName(settings.Key(static_cast<InputAction>(static_cast<int32_t>(first) + offset)));
    };
    return fmt::format("{} {} {} {}", name(0), name(1), name(2), name(3));
  };
  return {"Read the stream into the receptors. Hit each note as it lands.",
          "Singleplayer dance keys: " + keys(InputAction::P1DanceLeft),
          "Battle modes let each row use attack or defense inputs. Attacks send junk; defense clears pressure from "
          "your board.",
          "P1 attack: " + keys(InputAction::P1AttackLeft),
          "P1 defense: " + keys(InputAction::P1DefenseLeft),
          "Burst fills from accurate hits. Spend a full Burst meter to clear some junk and pressure the opponent.",
          "Import Etterna/StepMania .sm/.ssc or 4K osu!mania .osu files, then pick a difficulty from the library."};
}

// Back is tested first, so a frame with both a Back and a Select input returns Back.
TutorialAction HandleTutorialInput(const FrameInput& input, const std::vector<UiRect>& hitboxes) {
  std::optional<int32_t> button;
  if (input.LeftClicked()) button = HitTest(hitboxes, input.mouse);
  if (button == static_cast<int32_t>(TutorialButton::Back) || input.Pressed(InputAction::MenuBack)) {
    return TutorialAction::Back;
  }
  if (button == static_cast<int32_t>(TutorialButton::StartSingleplayer) || input.Pressed(InputAction::MenuSelect)) {
    return TutorialAction::StartSingleplayer;
  }
  return TutorialAction::None;
}

// Draws the header, a panel 64 px in from each side and 132 px from the top, the seven lines with
// their own sizes and colours, and the two buttons.
void DrawTutorial(const AppSettings& settings, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const float w = static_cast<float>(GetScreenWidth());
  const float h = static_cast<float>(GetScreenHeight());
  DrawHeader(settings, "Tutorial", status);
  DrawPanel({64.0f, 132.0f, w - 128.0f, h - 230.0f}, WithAlpha(style.panel, 244), WithAlpha(style.text, 63));
  struct LineStyle {
    float y;
    float size;
    Color colour;
  };
  const std::array<LineStyle, 7> lineStyles = {{{166.0f, 22.0f, style.text},
                                                {218.0f, 20.0f, style.accentAlt},
                                                {266.0f, 20.0f, style.text},
                                                {310.0f, 18.0f, style.accent},
                                                {344.0f, 18.0f, style.accentAlt},
                                                {392.0f, 20.0f, style.text},
                                                {436.0f, 20.0f, style.text}}};
  // A line wider than the panel (34 px in from either side) goes on below itself, and the lines
  // after it move down by what it added, so the gaps between lines stay as they are. The buttons
  // sit 100 px or more below the last line at 1280 x 720, room for a few wrapped lines.
  const std::array<std::string, 7> lines = TutorialLines(settings);
  // The panel width, w - 128, minus 34 px on each side; at 1280 this is 1084 px.
  const float room = w - 128.0f - 68.0f;
  float added = 0.0f;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineStyle& line = lineStyles[i];
    float y = line.y + added;
    const std::vector<std::string> parts = WrapTextToWidth(lines[i], static_cast<int>(line.size), room);
    for (const std::string& part : parts) {
      DrawTextLine(part, 98.0f, y, line.size, line.colour);
      y += line.size + 2.0f;
    }
    // Every extra wrapped part pushes all later lines down by one line step; a size-20 line split
    // into 3 parts adds 2 × 22 = 44 px.
    if (parts.size() > 1) added += static_cast<float>(parts.size() - 1) * (line.size + 2.0f);
  }
  // The same rectangles that HandleTutorialInput tests, so the buttons are drawn where clicks
  // register.
  const std::vector<UiRect> buttons = TutorialHitboxes(h);
  DrawPanel(buttons[0].rect, style.panelAlt, style.accentAlt);
  DrawCenteredLabel("Start Singleplayer", buttons[0].rect, style.text);
  DrawPanel(buttons[1].rect, WithAlpha(style.panelAlt, 173), WithAlpha(style.text, 56));
  DrawCenteredLabel("Back", buttons[1].rect, style.text);
}

}  // namespace clankrow
