// What a picture of the real game (1920 x 1080, the default Neon theme) shows, told by a few pixels
// each, for the tests that drive the game and wait for a screen before the next key.
//
//   ASSERT_TRUE(game.WaitForShot(test::ShowsMainMenu));
//   ASSERT_TRUE(test::MenuDownTo(game, 1, test::OnMainMenuRow));
//   ASSERT_TRUE(game.KeyUntilShows("Return", test::ShowsSongSelect));
#pragma once

#include <raylib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "records/AppSettings.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "ui/MenuWidgets.h"
#include "ui/MultiplayerScreens.h"
#include "ui/PauseScreens.h"
#include "ui/ResultsScreen.h"
#include "ui/SongSelectScreen.h"

namespace clankrow::test {

inline const MenuStyle& Neon() {
  static const MenuStyle style = StyleForTheme(VisualTheme::Neon);
  return style;
}

// The Main Menu, whatever row is selected but Quit: its Quit row fills (300, 600) with the panel
// colour.
inline bool ShowsMainMenu(const XwdImage& shot) { return PixelNear(shot.Pixel(300, 600), Neon().panel, 1); }

// Song Select with the first row of its list selected (as it opens): the row's stripe in
// accentAlt.
inline bool ShowsSongSelect(const XwdImage& shot) {
  const Rectangle row = SongListRowRects(MakeSongSelectLayout(1920, 1080), 0, 4).front().rect;
  return PixelNear(shot.Pixel(static_cast<int>(row.x + 3), static_cast<int>(row.y + 28)), Neon().accentAlt);
}

// Results: the selected "Back to Songs" button, filled with panelAlt and outlined in accent along
// its top edge.
inline bool ShowsResults(const XwdImage& shot) {
  const Rectangle button = ResultsHitboxes(1920.0f, 1080.0f).front().rect;
  const int x = static_cast<int>(button.x + button.width / 2.0f);
  const int top = static_cast<int>(button.y);
  const bool outline = PixelNear(shot.Pixel(x, top - 1), Neon().accent) || PixelNear(shot.Pixel(x, top), Neon().accent);
  return outline && PixelNear(shot.Pixel(static_cast<int>(button.x) + 7, top + 19), Neon().panelAlt);
}

// The pause menu with its first row (Resume) selected, filled with panelAlt left of its label.
inline bool ShowsPauseMenu(const XwdImage& shot) {
  const Rectangle row = PauseHitboxes(1920.0f, 1080.0f).front().rect;
  return PixelNear(shot.Pixel(static_cast<int>(row.x) + 9, static_cast<int>(row.y) + 19), Neon().panelAlt);
}

// "Quit match?" with its first button (Quit Match) selected: filled with panelAlt right of its
// label.
inline bool ShowsQuitConfirm(const XwdImage& shot) {
  const Rectangle button = QuitConfirmHitboxes(1920.0f, 1080.0f).front().rect;
  return PixelNear(shot.Pixel(static_cast<int>(button.x + button.width) - 8, static_cast<int>(button.y + button.height / 2)),
                   Neon().panelAlt);
}

// Which row of a menu list (the Main Menu's or the Multiplayer menu's, which share their geometry)
// carries the selection's accent stripe.
inline std::optional<int32_t> StripedRow(const XwdImage& shot) {
  for (int32_t i = 0; i < 7; ++i) {
    const float y = 156.0f + 70.0f * static_cast<float>(i) + 29.0f;
    if (PixelNear(shot.Pixel(80, static_cast<int>(y)), Neon().accent)) return i;
  }
  return std::nullopt;
}

// (1000, 600) lies in the Main Menu's setup panel but below every panel of the Multiplayer menu
// and of Network Join, where the background shows.
inline bool BackgroundBelowPanels(const XwdImage& shot) { return PixelNear(shot.Pixel(1000, 600), Neon().background, 3); }

inline bool OnMainMenuRow(const XwdImage& shot, int32_t row) {
  return StripedRow(shot) == row && !BackgroundBelowPanels(shot);
}
inline bool OnMultiplayerRow(const XwdImage& shot, int32_t row) {
  return StripedRow(shot) == row && BackgroundBelowPanels(shot);
}
inline bool OnNetworkJoin(const XwdImage& shot) {
  const Rectangle connect = NetworkJoinHitboxes(1920)[0].rect;
  return !StripedRow(shot) && PixelNear(shot.Pixel(static_cast<int>(connect.x + 10), static_cast<int>(connect.y + 22)),
                                        Neon().panelAlt);
}

// Steps a menu list (the Main Menu's or the Multiplayer menu's; `onRow` tells which shows a row
// selected) down to `row`, one press at a time, each seen on the screen before the next.
inline bool MenuDownTo(const RunningGame& game, int32_t row, bool (*onRow)(const XwdImage&, int32_t)) {
  for (int32_t next = StripedRow(game.Shot()).value_or(0) + 1; next <= row; ++next) {
    if (!game.KeyUntilShows("Down", [&](const XwdImage& shot) { return onRow(shot, next); })) return false;
  }
  return true;
}

}  // namespace clankrow::test
