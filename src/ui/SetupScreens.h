// The two simple full-screen menus: First Setup (the chart library folders found, scan them all,
// switch known-folder detection, continue to the Main Menu or the Settings) and the Tutorial (a few
// lines, the P1 keys, start a singleplayer run or go back). Layout, input and drawing as pure
// pieces; the shell applies the activations.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

struct AppSettings;

// ---------------------------------------------------------------------------------------------
// First Setup

enum class SetupRow : int32_t { Scan = 0, DetectKnownPaths = 1, Continue = 2, OpenSettings = 3 };
inline constexpr int32_t kSetupRowCount = 4;
// At most this many library folders are listed; the rest is counted in one more line.
inline constexpr int32_t kSetupListedFolders = 8;

// "Scan Etterna / osu! Libraries", "Detect Known Paths: On"/"Off", "Continue", "Open Settings".
std::array<std::string, kSetupRowCount> SetupRowLabels(bool autoScanLibraries);

struct SetupLayout {
  float listWidth = 0.0f;     // min(W - 128, 560)
  std::vector<UiRect> rows;   // as hit-tested: (64, 154 + 66 i, listWidth, 54), id = row
  Rectangle scannerPanel{};   // the "Library Scanner" panel
  Rectangle infoBox{};
};
SetupLayout LayoutSetupScreen(float screenWidth, float screenHeight);

// The scanner panel's folder lines: the first eight folders fitted to `maxWidth` at size 16, then
// "+<n> more" when there are more; with room for fewer than nine lines (a short window, where the
// info box comes up under the list) as many folders as leave a line for "+<n> more".
std::vector<std::string> SetupFolderLines(const std::vector<std::filesystem::path>& libraries, float maxWidth,
                                          TextMeasure measure, size_t maxLines = kSetupListedFolders + 1);
// How many lines of 30 px at size 16 fit from y 252 down to 4 px above the info box.
size_t SetupFolderLineRoom(const SetupLayout& layout);

struct SetupAction {
  int32_t clicks = 0;
  std::optional<int32_t> activate;  // SetupRow to apply
};
// MenuUp / MenuDown (both in one frame cancel out), the wheel, a row click (selects and
// activates) and MenuSelect. MenuBack does nothing here.
SetupAction HandleSetupInput(int32_t& setupIndex, const FrameInput& input, const SetupLayout& layout);

void DrawSetupScreen(const AppSettings& settings, const std::vector<std::filesystem::path>& libraries,
                     int32_t selected, const std::string& status);

// ---------------------------------------------------------------------------------------------
// Tutorial

enum class TutorialButton : int32_t { StartSingleplayer = 0, Back = 1 };
// (98, H - 172, 220, 44) "Start Singleplayer" and (332, H - 172, 140, 44) "Back".
std::vector<UiRect> TutorialHitboxes(float screenHeight);

// The explanation lines with the bound P1 keys, top to bottom.
std::array<std::string, 7> TutorialLines(const AppSettings& settings);

enum class TutorialAction : int32_t { None = 0, StartSingleplayer = 1, Back = 2 };
// Back (the button or MenuBack) wins over Start Singleplayer (the button or MenuSelect).
TutorialAction HandleTutorialInput(const FrameInput& input, const std::vector<UiRect>& hitboxes);

void DrawTutorial(const AppSettings& settings, const std::string& status);

}  // namespace clankrow
