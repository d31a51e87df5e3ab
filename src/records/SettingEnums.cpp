/*
 * Implements the names, cycles and summaries declared in SettingEnums.h. Each name function
 * switches over its enumeration and ends in a fallback return, and each cycle function hands its
 * field and count to CycleField. The two summaries read several AppSettings fields directly and
 * format them with fmt.
 */
#include "records/SettingEnums.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "records/AppSettings.h"

namespace clankrow {

namespace {

// One step of a menu cycle, wrapping into 0..count-1. Summed in 64 bits so no delta can overflow,
// and with a non-negative remainder so a field that held a stray value still lands in range.
template <typename Enum>
void CycleField(Enum& field, int32_t delta, int32_t count) {
  const int64_t stepped = static_cast<int64_t>(field) + delta;
  // C++ `%` keeps the sign of the dividend. For example, XMod (0) with delta -1 and count 3 gives
  // -1 % 3 = -1, and the next line lifts that to 2 (MMod).
  int64_t wrapped = stepped % count;
  if (wrapped < 0) wrapped += count;
  field = static_cast<Enum>(wrapped);
}

// The whole-number part of a speed value, as a cast to int would give it, without the cast's
// undefined behaviour for values an int cannot hold. Adding 0.0 turns the -0 of trunc(-0.5) into 0.
double WholePart(float value) { return std::trunc(static_cast<double>(value)) + 0.0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

std::string ScrollSpeedModeName(ScrollSpeedMode mode) {
  switch (mode) {
    case ScrollSpeedMode::XMod: return "XMod";
    case ScrollSpeedMode::CMod: return "CMod";
    case ScrollSpeedMode::MMod: return "MMod";
  }
  // Reached only by a value that no case names, such as a ScrollSpeedMode cast from 7. The switch
  // has no default, so such a value leaves it and lands here.
  return "CMod";
}

std::string ScrollDirectionName(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::Downscroll: return "Downscroll";
    case ScrollDirection::Upscroll: return "Upscroll";
  }
  return "Downscroll";
}

std::string VisualThemeName(VisualTheme theme) {
  switch (theme) {
    case VisualTheme::Neon: return "Neon";
    case VisualTheme::Sakura: return "Sakura";
    case VisualTheme::Voltage: return "Voltage";
    case VisualTheme::Mono: return "Mono";
  }
  return "Neon";
}

std::string NoteShapeName(NoteShape shape) {
  switch (shape) {
    case NoteShape::Arrows: return "Arrows";
    case NoteShape::Bars: return "Bars";
    case NoteShape::Diamonds: return "Diamonds";
    case NoteShape::Circles: return "Circles";
  }
  return "Arrows";
}

std::string LanePaletteName(LanePalette palette) {
  switch (palette) {
    case LanePalette::Action: return "Action";
    case LanePalette::Classic: return "Classic";
    // Display names may differ from the enumerator spelling; menus show this text, while
    // settings.ini stores the number.
    case LanePalette::HighContrast: return "High Contrast";
    case LanePalette::Soft: return "Soft";
  }
  return "Action";
}

std::string LaneModName(LaneMod mod) {
  switch (mod) {
    case LaneMod::Off: return "Off";
    case LaneMod::Mirror: return "Mirror";
    case LaneMod::Left: return "Left";
    case LaneMod::Right: return "Right";
    case LaneMod::Shuffle: return "Shuffle";
    case LaneMod::SuperShuffle: return "Super Shuffle";
  }
  return "Off";
}

std::string ChartFilterName(ChartFilter filter) {
  switch (filter) {
    case ChartFilter::Off: return "Off";
    case ChartFilter::NoJacks: return "No Jacks";
    case ChartFilter::NoChords: return "No Chords";
    case ChartFilter::Lighten: return "Lighten";
  }
  return "Off";
}

std::string ControllerLayoutName(ControllerLayout layout) {
  switch (layout) {
    case ControllerLayout::Split: return "Split";
    case ControllerLayout::Inverted: return "Inverted";
    case ControllerLayout::DanceOnly: return "Dance Only";
    case ControllerLayout::Off: return "Off";
  }
  return "Split";
}

// ---------------------------------------------------------------------------------------------
// Cycles

void CycleScrollSpeedMode(AppSettings& settings, int32_t delta) {
  CycleField(settings.speedMode, delta, kScrollSpeedModeCount);
}
void CycleScrollDirection(AppSettings& settings, int32_t delta) {
  CycleField(settings.scrollDirection, delta, kScrollDirectionCount);
}
void CycleVisualTheme(AppSettings& settings, int32_t delta) { CycleField(settings.theme, delta, kVisualThemeCount); }
void CycleNoteShape(AppSettings& settings, int32_t delta) { CycleField(settings.noteShape, delta, kNoteShapeCount); }
void CycleLanePalette(AppSettings& settings, int32_t delta) {
  CycleField(settings.lanePalette, delta, kLanePaletteCount);
}
void CycleLaneMod(AppSettings& settings, int32_t delta) { CycleField(settings.laneMod, delta, kLaneModCount); }
void CycleChartFilter(AppSettings& settings, int32_t delta) {
  CycleField(settings.chartFilter, delta, kChartFilterCount);
}
void CycleBotPersonality(AppSettings& settings, int32_t delta) {
  CycleField(settings.botPersonality, delta, kBotPersonalityCount);
}
void CycleControllerLayout(AppSettings& settings, int32_t delta) {
  CycleField(settings.controllerLayout, delta, kControllerLayoutCount);
}

// ---------------------------------------------------------------------------------------------
// Summaries

std::string ActiveSpeedModName(const AppSettings& settings) {
  switch (settings.speedMode) {
    case ScrollSpeedMode::XMod: {
      // Six decimals leave at least four characters to cut for any non-negative xMod. For example,
      // 1.5 formats as "1.500000" and the cut gives "X1.50".
      const std::string digits = fmt::format("{:.6f}", static_cast<double>(settings.xMod));
      return fmt::format("X{}", std::string_view(digits).substr(0, 4));
    }
    case ScrollSpeedMode::MMod:
      // Truncating before `{:.0f}` matters because that format rounds on its own. An mMod of 650.7
      // shows "M650" here rather than "M651".
      return fmt::format("M{:.0f}", WholePart(settings.mMod));
    // Covers CMod and any speedMode outside the three, so a stray value is shown as a C value.
    default:
      return fmt::format("C{:.0f}", WholePart(settings.cMod));
  }
}

float EffectiveLegacyNoteSpeed(const AppSettings& settings) {
  float speed = 1.0f;
  switch (settings.speedMode) {
    case ScrollSpeedMode::XMod: speed = settings.xMod; break;
    // For example, a cMod of 650 gives 1.0 and 1300 gives 2.0. A cMod of 200 gives about 0.31,
    // which the clamp below raises to 0.5.
    case ScrollSpeedMode::CMod: speed = settings.cMod / 650.0f; break;
    case ScrollSpeedMode::MMod: speed = settings.mMod / 650.0f; break;
  }
  // The speed stays at 1 before the clamp when speedMode matches no case.
  return std::clamp(speed, 0.5f, 5.0f);
}

std::string ActiveGameplayModsName(const AppSettings& settings, bool showBot) {
  // Thresholds and products in float, as the settings hold them: a rate of 1.0005 is not listed.
  std::vector<std::string> items;
  // For example, a rate of 0.95 differs by 0.05 and is listed as "Rate 0.95x".
  if (std::fabs(settings.playbackRate - 1.0f) > 0.001f) items.push_back(fmt::format("Rate {:.2f}x", settings.playbackRate));
  // The `+` flag signs both directions, so 8 shows "Offset +8ms" and -12.4 shows "Offset -12ms".
  // An offset within 0.1 ms of zero is left out.
  if (std::fabs(settings.chartOffsetMs) > 0.1f) items.push_back(fmt::format("Offset {:+.0f}ms", settings.chartOffsetMs));
  if (settings.laneMod != LaneMod::Off) items.push_back(LaneModName(settings.laneMod));
  if (settings.chartFilter != ChartFilter::Off) items.push_back(ChartFilterName(settings.chartFilter));
  if (std::fabs(settings.patternDensity - 1.0f) > 0.001f) {
    // For example, a density of 1.25 becomes 125 and is listed as "Density 125%".
    const float percent = settings.patternDensity * 100.0f;
    items.push_back(fmt::format("Density {:.0f}%", percent));
  }
  if (settings.autoplay) items.emplace_back("Autoplay");
  if (settings.noFail) items.emplace_back("No Fail");
  // The flag is inverted: junk is on by default, so only turning it off adds an item.
  if (!settings.battleJunkEnabled) items.emplace_back("No Junk");
  // `showBot` alone decides whether the bot appears at all, whatever personality is stored.
  if (showBot && settings.botPersonality != BotPersonality::Steady) {
    items.push_back(std::string("Bot ") + BotPersonalityName(settings.botPersonality));
  }
  if (items.empty()) return "No mods";
  // Joins the items in the order the checks above appended them, with " / " between neighbours and
  // none after the last.
  std::string joined = items.front();
  for (size_t i = 1; i < items.size(); ++i) joined += " / " + items[i];
  return joined;
}

}  // namespace clankrow
