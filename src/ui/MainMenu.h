// The Main Menu: the seven destinations on the left, the current setup and the first player's key
// layout on the right, and the account button with its dropdown (the social panel) top right.
// Layout from the screen size, input from one FrameInput, drawing from const state; the shell
// applies what the input step returns.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;
class AssetCatalog;
class SongDatabase;
struct LocalProfile;
struct OnlineAccount;

enum class MainMenuRow : int32_t {
  SingleplayerDance = 0,
  BotBattle = 1,
  Multiplayer = 2,
  Tutorial = 3,
  SongCollections = 4,
  Settings = 5,
  Quit = 6,
};
inline constexpr int32_t kMainMenuRowCount = 7;
inline constexpr int32_t kDropdownVisibleLines = 6;
const char* MainMenuRowLabel(int32_t row);

// Top right: x = max(44, width - 286 - 44), y 24, 286 x 58.
Rectangle AccountButtonRect(float screenWidth);
// Below the account button: 344 wide, max(196, 25 x min(lines, 6) + 228) high.
Rectangle AccountDropdownRect(float screenWidth, int32_t lineCount);

struct MainMenuLayout {
  float listWidth = 0.0f;          // min(W - 88, W - 834 within 400..600): 446 at 1280, 600 from 1434
  std::vector<UiRect> rows;        // as hit-tested: (64, 156 + 70 i, listWidth, 58), id = row
  Rectangle setupPanel{};          // "Current Setup"
  Rectangle keyPanel{};            // "P1 Key Layout"
  Rectangle danceBlock{};
  bool hasBattleBlock = false;     // only when the key panel is at least 620 wide
  Rectangle battleBlock{};
  Rectangle accountButton{};
  Rectangle dropdown{};                    // for the current number of lines
  std::array<Rectangle, 4> dropdownButtons{};  // Login/Account Settings, Online Players, Friends, Rankings
};
MainMenuLayout LayoutMainMenu(float screenWidth, float screenHeight, int32_t dropdownLineCount);

// The dropdown's four buttons.
enum class DropdownButton : int32_t { Account = 0, OnlinePlayers = 1, Friends = 2, Rankings = 3 };

// What one frame of Main Menu input asks the shell to do.
struct MainMenuAction {
  int32_t clicks = 0;                    // interface clicks to play
  std::optional<int32_t> activate;       // row to activate (MainMenuRow)
  std::optional<DropdownButton> button;  // a dropdown button was clicked
};

// Reads MenuUp/MenuDown, the wheel (dropdown scroll over an open dropdown, else the rows), a left
// click (account button, then the open dropdown's buttons, else the rows) and MenuSelect. Changes
// the selected row and the dropdown's open flag and scroll; everything else is the shell's.
MainMenuAction HandleMainMenuInput(int32_t& selectedRow, bool& dropdownOpen, int32_t& dropdownScroll,
                                   int32_t dropdownLineCount, const FrameInput& input, const MainMenuLayout& layout);

// The first dropdown line shown: 0 up to six lines, else the scroll clamped to 0..n - 6.
int32_t FirstDropdownLine(int32_t lineCount, int32_t scroll);

// Draws the whole screen. `avatar` is the account's texture when loaded, else null.
void DrawMainMenu(const AppSettings& settings, const SongDatabase& songDatabase, const AssetCatalog& assetCatalog,
                  const LocalProfile& profile, const OnlineAccount& account, const Texture2D* avatar,
                  bool dropdownOpen, const std::string& dropdownTitle, const std::vector<std::string>& dropdownLines,
                  int32_t dropdownScroll, int32_t selectedRow, const std::string& status);

}  // namespace clankrow
