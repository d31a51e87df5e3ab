/*
 * Tests the free functions over AppSettings' enumerations. Each *Name function maps values to
 * display texts, with a fallback for values outside the enumeration. Each Cycle* function moves a
 * field by a signed step and wraps it around its value count. ActiveSpeedModName and
 * EffectiveLegacyNoteSpeed read the speed mod of the chosen mode, and ActiveGameplayModsName joins
 * the active mods with " / ". Every test runs a table of rows, with SCOPED_TRACE naming the row
 * that fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/AppSettings.h"
#include "records/SettingEnums.h"

namespace clankrow {
namespace {

// Casts any int to the enum, including values no enumerator has, so rows can use -1 and 7.
template <typename Enum>
Enum E(int value) {
  return static_cast<Enum>(value);
}

TEST(SettingEnums, Names) {
  struct Row {
    const char* name;
    std::function<std::string(int)> nameOf;
    std::vector<std::string> names;  // values 0, 1, ...
    // The fallback is not always value 0's name: scroll speed mode falls back to CMod, value 1.
    std::string otherValue;         // what -1 and values past the last show
  };
  const std::vector<Row> rows = {
      {"scroll speed mode", [](int v) { return ScrollSpeedModeName(E<ScrollSpeedMode>(v)); },
       {"XMod", "CMod", "MMod"}, "CMod"},
      {"scroll direction", [](int v) { return ScrollDirectionName(E<ScrollDirection>(v)); },
       {"Downscroll", "Upscroll"}, "Downscroll"},
      {"visual theme", [](int v) { return VisualThemeName(E<VisualTheme>(v)); },
       {"Neon", "Sakura", "Voltage", "Mono"}, "Neon"},
      {"note shape", [](int v) { return NoteShapeName(E<NoteShape>(v)); },
       {"Arrows", "Bars", "Diamonds", "Circles"}, "Arrows"},
      {"lane palette", [](int v) { return LanePaletteName(E<LanePalette>(v)); },
       {"Action", "Classic", "High Contrast", "Soft"}, "Action"},
      {"lane mod", [](int v) { return LaneModName(E<LaneMod>(v)); },
       {"Off", "Mirror", "Left", "Right", "Shuffle", "Super Shuffle"}, "Off"},
      {"chart filter", [](int v) { return ChartFilterName(E<ChartFilter>(v)); },
       {"Off", "No Jacks", "No Chords", "Lighten"}, "Off"},
      {"controller layout", [](int v) { return ControllerLayoutName(E<ControllerLayout>(v)); },
       {"Split", "Inverted", "Dance Only", "Off"}, "Split"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every listed value is checked, then -1, the first value past the last one, and 7.
    for (size_t value = 0; value < row.names.size(); ++value) {
      EXPECT_EQ(row.nameOf(static_cast<int>(value)), row.names[value]);
    }
    EXPECT_EQ(row.nameOf(-1), row.otherValue);
    EXPECT_EQ(row.nameOf(static_cast<int>(row.names.size())), row.otherValue);
    EXPECT_EQ(row.nameOf(7), row.otherValue);
  }
}

// One cycled field: how to read and write it as a number.
struct CycleRow {
  const char* name;
  // The Cycle* function under test; get and set pass the field through int32_t so that one loop
  // serves every enum type.
  void (*cycle)(AppSettings&, int32_t);
  int32_t (*get)(const AppSettings&);
  void (*set)(AppSettings&, int32_t);
  // How many values the enum has; this is the modulus the cycle wraps by.
  int32_t count;
};

// Member is a pointer to an AppSettings field, and Enum is that field's type with the reference
// removed. The lambdas capture nothing because Member is a template argument, so they convert to
// the plain function pointers.
template <auto Member>
CycleRow Cycled(const char* name, void (*cycle)(AppSettings&, int32_t), int32_t count) {
  using Enum = std::remove_reference_t<decltype(std::declval<AppSettings&>().*Member)>;
  return {name, cycle, [](const AppSettings& s) { return static_cast<int32_t>(s.*Member); },
          [](AppSettings& s, int32_t value) { s.*Member = static_cast<Enum>(value); }, count};
}

// Traced with count 3: from 0, three steps of +1 give 1, 2, 0, and one step of -1 gives 2. A stray
// stored -10 stepped by -1 must give ((-11 % 3) + 3) % 3 = 1, a true modulus of value plus step.
TEST(SettingEnums, CyclesWrapAtBothEnds) {
  const std::vector<CycleRow> rows = {
      Cycled<&AppSettings::speedMode>("speed mode", CycleScrollSpeedMode, 3),
      Cycled<&AppSettings::scrollDirection>("scroll direction", CycleScrollDirection, 2),
      Cycled<&AppSettings::theme>("theme", CycleVisualTheme, 4),
      Cycled<&AppSettings::noteShape>("note shape", CycleNoteShape, 4),
      Cycled<&AppSettings::lanePalette>("lane palette", CycleLanePalette, 4),
      Cycled<&AppSettings::laneMod>("lane mod", CycleLaneMod, 6),
      Cycled<&AppSettings::chartFilter>("chart filter", CycleChartFilter, 4),
      Cycled<&AppSettings::botPersonality>("bot personality", CycleBotPersonality, 4),
      Cycled<&AppSettings::controllerLayout>("controller layout", CycleControllerLayout, 4),
  };
  for (const CycleRow& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    row.set(settings, 0);
    // Forwards through every value and back to 0, then backwards from 0 to the last value.
    for (int32_t step = 1; step <= row.count; ++step) {
      row.cycle(settings, 1);
      EXPECT_EQ(row.get(settings), step % row.count);
    }
    row.cycle(settings, -1);
    EXPECT_EQ(row.get(settings), row.count - 1);
    // A stray value and a huge step still land in range.
    row.set(settings, -10);
    row.cycle(settings, -1);
    EXPECT_EQ(row.get(settings), ((-11 % row.count) + row.count) % row.count);
    // Only checked to land in [0, count); the exact value is not asserted.
    row.cycle(settings, 2147483647);
    EXPECT_GE(row.get(settings), 0);
    EXPECT_LT(row.get(settings), row.count);
  }

  // Checks the lane mod wrap by name in both directions, between SuperShuffle and Off.
  AppSettings settings;
  settings.laneMod = LaneMod::SuperShuffle;
  CycleLaneMod(settings, 1);
  EXPECT_EQ(settings.laneMod, LaneMod::Off);
  CycleLaneMod(settings, -1);
  EXPECT_EQ(settings.laneMod, LaneMod::SuperShuffle);
}

TEST(SettingEnums, ActiveSpeedModName) {
  struct Row {
    ScrollSpeedMode mode;
    float xMod, cMod, mMod;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {ScrollSpeedMode::CMod, 1.0f, 650.0f, 650.0f, "C650"},
      {ScrollSpeedMode::CMod, 1.0f, 650.7f, 300.0f, "C650"},
      {ScrollSpeedMode::MMod, 1.0f, 650.0f, 999.9f, "M999"},
      {ScrollSpeedMode::XMod, 1.0f, 650.0f, 650.0f, "X1.00"},
      {ScrollSpeedMode::XMod, 0.25f, 650.0f, 650.0f, "X0.25"},
      {ScrollSpeedMode::XMod, 2.5f, 650.0f, 650.0f, "X2.50"},
      {ScrollSpeedMode::XMod, 10.0f, 650.0f, 650.0f, "X10.0"},
      {ScrollSpeedMode::XMod, 1.234f, 650.0f, 650.0f, "X1.23"},
      {ScrollSpeedMode::XMod, 9.999f, 650.0f, 650.0f, "X9.99"},
      {static_cast<ScrollSpeedMode>(7), 1.0f, 420.0f, 650.0f, "C420"},
      {ScrollSpeedMode::CMod, 1.0f, -0.5f, 650.0f, "C0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    AppSettings settings;
    settings.speedMode = row.mode;
    settings.xMod = row.xMod;
    settings.cMod = row.cMod;
    settings.mMod = row.mMod;
    EXPECT_EQ(ActiveSpeedModName(settings), row.expected);
  }
}

// CMod and MMod divide by 650: 1300 gives 2.0 and 975 gives 1.5, while 100 gives 0.154 and is
// raised to 0.5. XMod is used as it is and held to the range 0.5 to 5. Mode 7 gives 1.0.
TEST(SettingEnums, EffectiveLegacyNoteSpeed) {
  struct Row {
    const char* name;
    ScrollSpeedMode mode;
    float xMod, cMod, mMod;
    float expected;
  };
  const std::vector<Row> rows = {
      {"defaults: C650", ScrollSpeedMode::CMod, 1.0f, 650.0f, 650.0f, 1.0f},
      {"CMod 1300", ScrollSpeedMode::CMod, 3.0f, 1300.0f, 100.0f, 2.0f},
      {"CMod 100 stops at 0.5", ScrollSpeedMode::CMod, 3.0f, 100.0f, 650.0f, 0.5f},
      {"MMod 975", ScrollSpeedMode::MMod, 3.0f, 650.0f, 975.0f, 1.5f},
      {"XMod 2.25", ScrollSpeedMode::XMod, 2.25f, 650.0f, 650.0f, 2.25f},
      {"XMod 10 stops at 5", ScrollSpeedMode::XMod, 10.0f, 650.0f, 650.0f, 5.0f},
      {"XMod 0.25 stops at 0.5", ScrollSpeedMode::XMod, 0.25f, 650.0f, 650.0f, 0.5f},
      {"no such mode", static_cast<ScrollSpeedMode>(7), 3.0f, 1300.0f, 1300.0f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.speedMode = row.mode;
    settings.xMod = row.xMod;
    settings.cMod = row.cMod;
    settings.mMod = row.mMod;
    settings.noteSpeed = 4.0f;  // the key itself plays no part
    EXPECT_FLOAT_EQ(EffectiveLegacyNoteSpeed(settings), row.expected);
  }
}

// The mods are joined in a fixed order: rate, offset, lane mod, filter, density, autoplay, no
// fail, no junk, bot. A rate of 1.0005 counts as no rate. An offset of 0.3 still shows, rounded to
// "+0ms", while 0.1 shows nothing. The bot shows only when showBot is true, and an unknown
// personality shows "Steady".
TEST(SettingEnums, ActiveGameplayModsName) {
  struct Row {
    const char* expected;
    std::function<void(AppSettings&)> change;
    bool showBot = false;
  };
  const std::vector<Row> rows = {
      {"No mods", [](AppSettings&) {}},
      {"No mods", [](AppSettings&) {}, true},
      {"Rate 1.50x / Mirror / No Fail / No Junk",
       [](AppSettings& s) {
         s.playbackRate = 1.5f;
         s.laneMod = LaneMod::Mirror;
         s.noFail = true;
         s.battleJunkEnabled = false;
       }},
      {"Rate 1.25x", [](AppSettings& s) { s.playbackRate = 1.25f; }},
      {"No mods", [](AppSettings& s) { s.playbackRate = 1.0005f; }},
      {"Offset +0ms", [](AppSettings& s) { s.chartOffsetMs = 0.3f; }},
      {"Offset +20ms", [](AppSettings& s) { s.chartOffsetMs = 20.0f; }},
      {"Offset -15ms", [](AppSettings& s) { s.chartOffsetMs = -15.0f; }},
      {"No mods", [](AppSettings& s) { s.chartOffsetMs = 0.1f; }},
      {"No Jacks / Density 75%",
       [](AppSettings& s) {
         s.chartFilter = ChartFilter::NoJacks;
         s.patternDensity = 0.75f;
       }},
      {"Autoplay", [](AppSettings& s) { s.autoplay = true; }},
      {"No mods", [](AppSettings& s) { s.botPersonality = BotPersonality::Defensive; }},
      {"Bot Defensive", [](AppSettings& s) { s.botPersonality = BotPersonality::Defensive; }, true},
      {"Bot Chaotic", [](AppSettings& s) { s.botPersonality = BotPersonality::Chaotic; }, true},
      {"Bot Steady", [](AppSettings& s) { s.botPersonality = static_cast<BotPersonality>(9); }, true},
      {"Rate 0.75x / Offset -3ms / Super Shuffle / Lighten / Density 150% / Autoplay / No Fail / No Junk / "
       "Bot Aggressive",
       [](AppSettings& s) {
         s.playbackRate = 0.75f;
         s.chartOffsetMs = -3.0f;
         s.laneMod = LaneMod::SuperShuffle;
         s.chartFilter = ChartFilter::Lighten;
         s.patternDensity = 1.5f;
         s.autoplay = true;
         s.noFail = true;
         s.battleJunkEnabled = false;
         s.botPersonality = BotPersonality::Aggressive;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    AppSettings settings;
    // Each row starts from default AppSettings, and change sets only the fields under test.
    row.change(settings);
    EXPECT_EQ(ActiveGameplayModsName(settings, row.showBot), row.expected);
  }
}

}  // namespace
}  // namespace clankrow
