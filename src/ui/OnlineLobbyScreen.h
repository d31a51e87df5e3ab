// The Online Lobby screen, where the two players of an online match meet before play: the match id
// and own slot, both players with avatar, name and ready state, the host, the locked chart, four
// buttons (chart, ready, start, leave), the account and the input delay. The input step turns one
// frame into a command that the shell's match flow carries out; drawing only reads.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;
struct OnlineAccount;

enum class OnlineLobbyButton : int32_t { Chart = 0, Ready = 1, Start = 2, Leave = 3 };

// The width of a button: 220, or (cw - 86) x 0.25 when that is smaller, cw = min(W - 128, 1040)
// for a screen W wide, so that the four fit a narrow window: 146.5 at 800, 220 from 1168 on.
float OnlineLobbyButtonWidth(float screenWidth);
// Button i at (92 + i x (bw + 10), 456, bw, 54) with id i (OnlineLobbyButton).
std::vector<UiRect> OnlineLobbyButtons(float screenWidth);

// What the player asked for in one frame.
enum class OnlineLobbyCommand {
  None,
  Leave,        // MenuBack, or the Leave button
  ToggleReady,  // the Ready button, Left or Right, or Enter for the guest (or the host at times)
  Start,        // the Start button (anyone; the host rule answers), or Enter for the host when both are ready
  PickChart,    // the host's chart button, or Enter for a host without a chart
  ViewChart,    // the guest's chart button
};

// The lobby as the input step sees it.
struct OnlineLobbyView {
  bool isHost = false;
  bool ownReady = false;
  bool otherReady = false;
  bool chartPicked = false;  // the backend reports a chart title
};

// One frame: MenuBack or a Leave click leaves; without Menu Select or a click, Left or Right
// toggles the ready flag; a click acts on the button it hit (nothing outside them, even with Enter
// in the same frame); Enter alone toggles the guest's flag, and for the host picks a chart when
// none is locked, starts when both players are ready and otherwise toggles.
OnlineLobbyCommand HandleOnlineLobbyInput(const OnlineLobbyView& view, const FrameInput& input);

// Everything the drawing shows. The avatars are null unless their texture is loaded.
struct OnlineLobbyDrawing {
  const AppSettings& settings;
  const OnlineAccount& account;
  const std::string& matchId;
  int32_t slot = 0;
  const std::string& host;
  const std::string& playerOne;
  const std::string& playerTwo;
  const Texture2D* avatarOne = nullptr;
  const Texture2D* avatarTwo = nullptr;
  bool ownReady = false;
  bool otherReady = false;
  bool isHost = false;
  const std::string& chartTitle;
  const std::string& status;
  // The options the player has set that an online round does not use, said under the buttons;
  // empty: nothing is said.
  const std::string& unusedOptions;
};

// Whether the row of `slotShown` (1 or 2) shows "Ready": the own flag when this player has that
// slot, else the other player's flag.
bool LobbySlotReady(int32_t slotShown, int32_t ownSlot, bool ownReady, bool otherReady);

// The button labels and whether each is drawn enabled (the input acts on every one regardless).
struct LobbyButtonLook {
  std::string label;
  bool enabled = false;
};
std::vector<LobbyButtonLook> OnlineLobbyButtonLooks(bool isHost, bool ownReady, bool otherReady, bool chartPicked);

void DrawOnlineLobby(const OnlineLobbyDrawing& lobby);

}  // namespace clankrow
