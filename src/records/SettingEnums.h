// The settings enumerations, their display names and one-step cycling, and the two summaries of the
// active modifiers. The settings menu and song-select mods panel cycle and name them; the renderer,
// HUD editor, main menu and status line show the summaries.
#pragma once

#include <cstdint>
#include <string>

#include "engine/MatchTypes.h"

namespace clankrow {

struct AppSettings;

// Every enumeration below is stored in settings.ini as its number; the counts bound what a load
// accepts and where a cycle wraps.
enum class ScrollSpeedMode : int32_t { XMod = 0, CMod = 1, MMod = 2 };
inline constexpr int32_t kScrollSpeedModeCount = 3;
enum class ScrollDirection : int32_t { Downscroll = 0, Upscroll = 1 };
inline constexpr int32_t kScrollDirectionCount = 2;
enum class VisualTheme : int32_t { Neon = 0, Sakura = 1, Voltage = 2, Mono = 3 };
inline constexpr int32_t kVisualThemeCount = 4;
enum class NoteShape : int32_t { Arrows = 0, Bars = 1, Diamonds = 2, Circles = 3 };
inline constexpr int32_t kNoteShapeCount = 4;
enum class LanePalette : int32_t { Action = 0, Classic = 1, HighContrast = 2, Soft = 3 };
inline constexpr int32_t kLanePaletteCount = 4;
enum class LaneMod : int32_t { Off = 0, Mirror = 1, Left = 2, Right = 3, Shuffle = 4, SuperShuffle = 5 };
inline constexpr int32_t kLaneModCount = 6;
enum class ChartFilter : int32_t { Off = 0, NoJacks = 1, NoChords = 2, Lighten = 3 };
inline constexpr int32_t kChartFilterCount = 4;
// How gamepad 0 maps onto the first player's actions; Off ignores the gamepad.
enum class ControllerLayout : int32_t { Split = 0, Inverted = 1, DanceOnly = 2, Off = 3 };
inline constexpr int32_t kControllerLayoutCount = 4;
// BotPersonality itself is the match engine's; its names come from BotPersonalityName.
inline constexpr int32_t kBotPersonalityCount = 4;

// Display names; a value outside the enumeration shows the name of its default
// ("CMod", "Downscroll", "Neon", "Arrows", "Action", "Off", "Off", "Split").
std::string ScrollSpeedModeName(ScrollSpeedMode mode);
std::string ScrollDirectionName(ScrollDirection direction);
std::string VisualThemeName(VisualTheme theme);
std::string NoteShapeName(NoteShape shape);
std::string LanePaletteName(LanePalette palette);
std::string LaneModName(LaneMod mod);
std::string ChartFilterName(ChartFilter filter);
std::string ControllerLayoutName(ControllerLayout layout);

// Step one settings field by `delta` (the menus pass +1 or -1), wrapping at both ends, so the
// field always ends up in 0..count-1. They do not save; the caller saves the settings.
void CycleScrollSpeedMode(AppSettings& settings, int32_t delta);
void CycleScrollDirection(AppSettings& settings, int32_t delta);
void CycleVisualTheme(AppSettings& settings, int32_t delta);
void CycleNoteShape(AppSettings& settings, int32_t delta);
void CycleLanePalette(AppSettings& settings, int32_t delta);
void CycleLaneMod(AppSettings& settings, int32_t delta);
void CycleChartFilter(AppSettings& settings, int32_t delta);
void CycleBotPersonality(AppSettings& settings, int32_t delta);
void CycleControllerLayout(AppSettings& settings, int32_t delta);

// The speed modifier in use, by speedMode: "X1.00" (xMod, cut to four characters, not rounded:
// 9.999 shows X9.99, 10 shows X10.0), "C650" or "M650" (cMod or mMod without their fraction).
std::string ActiveSpeedModName(const AppSettings& settings);

// The match's note speed factor for the scroll-speed settings: xMod under XMod, cMod / 650 under
// CMod, mMod / 650 under MMod, clamped to 0.5..5; 1 for a speedMode outside the three. The noteSpeed
// key itself is not involved. Run start and the settings menu both give the match this value.
float EffectiveLegacyNoteSpeed(const AppSettings& settings);

// The active song modifiers joined by " / ", for example "Rate 1.50x / Mirror / No Fail / No Junk";
// "No mods" when none applies. `showBot` (true in bot battles) adds "Bot <personality>" unless the
// bot is Steady.
std::string ActiveGameplayModsName(const AppSettings& settings, bool showBot);

}  // namespace clankrow
