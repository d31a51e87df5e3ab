// The two panels over a running match: the pause menu (the Paused scene of a singleplayer run; the
// match and its music stand still under it) and the quit-match confirmation (every other run, which
// cannot pause; the match keeps running under it). Each has a layout from the screen size that
// drawing and hit tests share, an input step over one FrameInput and a drawing step; the shell
// (src/app/GameplayScene.*) applies what the input asks for.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/GameSimulation.h"
#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// The pause rows, by id.
enum class PauseRow : int32_t { Resume = 0, Restart = 1, SongSelect = 2, MainMenu = 3 };
inline constexpr int32_t kPauseRowCount = 4;
// The confirmation's buttons, by id.
enum class QuitConfirmButton : int32_t { QuitMatch = 0, KeepPlaying = 1 };

// With pw = min(W - 80, 440): the panel (W/2 - pw/2, H/2 - 155, pw, 310).
Rectangle PausePanelRect(float screenWidth, float screenHeight);
// Row i: (panel x + 26, panel y + 92 + 48 i, pw - 52, 38), id i.
std::vector<UiRect> PauseHitboxes(float screenWidth, float screenHeight);
// With pw = min(W - 80, 520): the panel (W/2 - pw/2, H/2 - 115, pw, 230).
Rectangle QuitConfirmPanelRect(float screenWidth, float screenHeight);
// Two buttons (pw - 66) / 2 wide and 42 high, 14 px apart, 154 px below the panel top: "Quit Match"
// (id 0) left, "Keep Playing" (id 1) right.
std::vector<UiRect> QuitConfirmHitboxes(float screenWidth, float screenHeight);

// What one frame of pause-menu input asks for.
struct PauseInput {
  int32_t clicks = 0;     // interface clicks for selection moves
  bool activate = false;  // activate the (new) selected row
};
// A left click on a row selects it and activates (between rows: nothing); then the first key that
// matches: MenuBack selects Resume and activates, MenuLeft/MenuUp and MenuRight/MenuDown step with
// wrap-around, else the wheel steps; MenuSelect activates. Clamps `selected` to 0..3 first.
PauseInput HandlePauseInput(int32_t& selected, const FrameInput& input, const std::vector<UiRect>& rows);

// What one frame of confirmation input asks for.
struct QuitConfirmInput {
  int32_t clicks = 0;
  bool cancel = false;    // MenuBack: close the confirmation, nothing activated
  bool activate = false;  // activate the (new) selected button
};
// A left click on a button selects it and counts as an activation; MenuBack cancels (and wins over
// the activation); any of MenuLeft, MenuRight, MenuUp, MenuDown toggles between the two buttons,
// else the wheel steps; MenuSelect activates.
QuitConfirmInput HandleQuitConfirmInput(int32_t& selected, const FrameInput& input,
                                        const std::vector<UiRect>& buttons);

// Both draw over whatever is on screen; the status line shows inside the panel when not empty.
void DrawPauseMenu(const AppSettings& settings, const GameSimulation& match, int32_t selected,
                   const std::string& status);
void DrawQuitConfirm(const AppSettings& settings, const GameSimulation& match, int32_t selected,
                     const std::string& status);

}  // namespace clankrow
