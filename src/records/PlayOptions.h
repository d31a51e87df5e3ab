// The options a run is set up with: the song mods that reshape the chart (lane mod, pattern
// density, chart filter, playback rate, chart offset, and the seed the shuffles drew from) and the
// match options (no fail, battle junk, bot skill and personality). AppSettings holds the player's
// choice; a run start takes its PlayOptions from it. A replay file keeps the PlayOptions of its run, so
// its playback is set up the same way whatever the player has chosen since, and a LAN side sends
// its own to the peer, which then judges that side's board on the chart as it was reshaped there.
//
// As text, one word per option, in this order (a replay file's "options" line, a LAN OPTIONS line):
//   laneMod=4 patternDensity=1.25 chartFilter=0 playbackRate=1.5 chartOffsetMs=-12.5 noFail=0
//   battleJunk=1 botSkill=0.76 botPersonality=0 seed=2166136261
// Enumerations as their numbers, reals as the shortest text that reads back as the same float,
// flags as 0 or 1; "seed" is left out when the chart's own seed applies. Reading is lenient like
// settings.ini: unknown words are skipped, numbers clamped to the settings' ranges, a value that
// cannot be read keeps its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MatchTypes.h"
#include "records/SettingEnums.h"

namespace clankrow {

struct AppSettings;

struct PlayOptions {
  LaneMod laneMod = LaneMod::Off;
  float patternDensity = 1.0f;  // 0.35..1.75
  ChartFilter chartFilter = ChartFilter::Off;
  float playbackRate = 1.0f;   // 0.5..2
  float chartOffsetMs = 0.0f;  // -250..250
  bool noFail = false;
  bool battleJunkEnabled = true;
  float botSkill = 0.76f;  // 0.1..1
  BotPersonality botPersonality = BotPersonality::Steady;
  // The seed of Shuffle and Super Shuffle; none: the chart's own (its title, artist, difficulty and
  // meter), which is what every run start uses.
  std::optional<uint32_t> shuffleSeed;

  bool operator==(const PlayOptions&) const = default;
};

// The options of the settings as they are now (no seed).
PlayOptions PlayOptionsOf(const AppSettings& settings);
// The settings with the run's options in place of the player's: for what is drawn during a
// playback (the mods line of the gameplay header), never saved.
void ApplyPlayOptions(AppSettings& settings, const PlayOptions& options);

// The words above, in their order.
std::vector<std::string> PlayOptionWords(const PlayOptions& options);
// Reads words as PlayOptionWords writes them, from the defaults. `unknown`, when given, receives the
// words read as none of the options (a later version's, or no "key=value"), as they stand.
PlayOptions ParsePlayOptionWords(const std::vector<std::string_view>& words,
                                 std::vector<std::string>* unknown = nullptr);
// The same, held to what PlayOptionWords can write: a known word whose value does not read, or lies
// outside its setting's range, refuses the whole set (a peer's options: it would reshape the chart
// its board is judged on). Nothing then, and `refusal` receives the word and what it may hold
// ("chartOffsetMs=-1e9 is outside -250..250"). Unknown words are skipped, as above.
std::optional<PlayOptions> ParsePlayOptionWordsInRange(const std::vector<std::string_view>& words,
                                                       std::string* refusal = nullptr);

}  // namespace clankrow
