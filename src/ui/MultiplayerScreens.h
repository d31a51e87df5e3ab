// The two screens every two-player mode starts from: the Multiplayer menu (online match, local
// battle, hosting or joining a LAN match, the LAN port, back) with its setup panel, and Network
// Join, where the joining player types the host's address. Layout from the screen size, input from
// one FrameInput, drawing from const state; the shell (src/app/MultiplayerScenes.*) applies what the
// input steps return.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

struct AppSettings;
class LanMultiplayer;
struct OnlineAccount;

// ---------------------------------------------------------------------------------------------
// Multiplayer menu

enum class MultiplayerRow : int32_t {
  OnlineMatch = 0,
  LocalMultiplayer = 1,
  HostLan = 2,
  JoinLan = 3,
  LanPort = 4,
  Back = 5,
};
inline constexpr int32_t kMultiplayerRowCount = 6;
// One port step of the LAN Port row (a key or a click), and the port's range.
inline constexpr int32_t kLanPortStep = 5;
inline constexpr int32_t kLanPortMin = 1024;
inline constexpr int32_t kLanPortMax = 65535;

// "Online Match (Server)", "Local Multiplayer", "Host LAN Practice", "Join LAN Practice",
// "LAN Port: <port>", "Back".
std::array<std::string, kMultiplayerRowCount> MultiplayerRowLabels(int32_t port);

struct MultiplayerLayout {
  float listWidth = 0.0f;    // min(W - 88, 600)
  std::vector<UiRect> rows;  // as hit-tested (no selection shift): (64, 156 + 70 i, listWidth, 58), id = row
  Rectangle setupPanel{};    // "Online Setup": (64 + listWidth + 38, 156, W - 64 - listWidth - 102, 408)
  Rectangle notePanel{};     // (setupPanel.x + 24, 452, W - 64 - listWidth - 150, 86)
};
MultiplayerLayout LayoutMultiplayerMenu(float screenWidth, float screenHeight);

// What one frame of Multiplayer input asks the shell to do.
struct MultiplayerAction {
  int32_t clicks = 0;                // interface clicks: back, each move, each port step, the activation
  bool back = false;                 // MenuBack: to the Main Menu
  std::vector<int32_t> portSteps;    // -5 / +5 each, in order: a click on the port row, then Left/Right
  std::optional<int32_t> activate;   // MultiplayerRow to activate (a row click or MenuSelect)
};

// In this order: MenuBack (the rest of the frame's input is still read), else MenuUp / MenuDown;
// the wheel; a left click (selects the row; the port row steps the port by its half, the others
// activate); Left / Right on the port row (Right wins); MenuSelect.
MultiplayerAction HandleMultiplayerInput(int32_t& selectedRow, const FrameInput& input,
                                         const MultiplayerLayout& layout);

// The port after one step, kept within 1024..65535.
int32_t SteppedLanPort(int32_t port, int32_t step);

// One value of the setup panel with its colour.
struct PanelValue {
  std::string text;
  Color colour{};
};
// The Account, Skill / Elo and Profile Level values of the setup panel. Logged in: the account's
// name in accentAlt, "<skill> / <elo>" in accent, "Lv <level> / <xp> XP" in accentAlt. Logged
// out: the `username` setting in text, then "offline" twice in mutedText.
std::array<PanelValue, 3> MultiplayerAccountValues(const AppSettings& settings, const OnlineAccount& account,
                                                   const MenuStyle& style);

void DrawMultiplayerMenu(const AppSettings& settings, const LanMultiplayer& lan, const OnlineAccount& account,
                         int32_t selected, const std::string& status);

// ---------------------------------------------------------------------------------------------
// Network Join

enum class NetworkJoinButton : int32_t { Connect = 0, Back = 1 };
// With x0 = W x 0.5 - 380: Connect (x0 + 28, 438, 188, 44) and Back (x0 + 230, 438, 142, 44).
std::vector<UiRect> NetworkJoinHitboxes(float screenWidth);

// What the host text becomes when nothing is typed.
inline constexpr const char* kDefaultLanHost = "127.0.0.1";

// Whether a typed character may go into a host address: A-Z, a-z, 0-9, '-', '.', '/'.
bool IsHostTextCharacter(int32_t codepoint);

enum class NetworkJoinAction : int32_t { None = 0, Connect = 1, Back = 2 };
// Appends the typed characters that fit a host address (no length limit), removes the last one on
// Backspace, then Back (the button or MenuBack) wins over Connect (the button or MenuSelect).
NetworkJoinAction HandleNetworkJoinInput(std::string& hostText, const FrameInput& input,
                                         const std::vector<UiRect>& hitboxes);

void DrawNetworkJoin(const AppSettings& settings, const LanMultiplayer& lan, const std::string& hostText,
                     const std::string& status);

}  // namespace clankrow
