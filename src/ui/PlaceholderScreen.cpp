/*
 * Handles and draws the screen of a scene that is not built yet. Input only asks whether MenuBack
 * was pressed, and drawing puts the styled header with the given title and status above one muted
 * line naming the key bound to MenuBack.
 */
#include "ui/PlaceholderScreen.h"

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

bool HandlePlaceholderInput(const FrameInput& input) { return input.Pressed(InputAction::MenuBack); }

void DrawPlaceholderScreen(const AppSettings& settings, const std::string& title, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  DrawHeader(settings, title, status);
  DrawTextLine("This screen is not built yet. Press " + KeyDisplayName(settings.Key(InputAction::MenuBack)) +
                   " to return to the main menu.",
               64.0f, 160.0f, 20.0f, style.mutedText);
}

}  // namespace clankrow
