#include "records/PlayOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "records/AppSettings.h"

namespace clankrow {

namespace {

std::string RealText(float value) {
  char buffer[32];
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// A finite float of the whole text, clamped to the setting's range; `value` keeps its value otherwise.
void ReadReal(std::string_view text, float& value, SettingRange range) {
  float read = 0.0f;
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
  if (end.ec != std::errc() || end.ptr != text.data() + text.size() || !std::isfinite(read)) return;
  value = std::clamp(read, range.low, range.high);
}

// A whole-text integer within 0..count-1 (a larger one is clamped), as an enumeration.
template <typename Enum>
void ReadEnum(std::string_view text, Enum& value, int32_t count) {
  int64_t read = 0;
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
  if (end.ec != std::errc() || end.ptr != text.data() + text.size()) return;
  value = static_cast<Enum>(std::clamp<int64_t>(read, 0, count - 1));
}

void ReadFlag(std::string_view text, bool& value) {
  if (text == "0") value = false;
  if (text == "1") value = true;
}

}  // namespace

PlayOptions PlayOptionsOf(const AppSettings& settings) {
  PlayOptions options;
  options.laneMod = settings.laneMod;
  options.patternDensity = settings.patternDensity;
  options.chartFilter = settings.chartFilter;
  options.playbackRate = settings.playbackRate;
  options.chartOffsetMs = settings.chartOffsetMs;
  options.noFail = settings.noFail;
  options.battleJunkEnabled = settings.battleJunkEnabled;
  options.botSkill = settings.botSkill;
  options.botPersonality = settings.botPersonality;
  return options;
}

void ApplyPlayOptions(AppSettings& settings, const PlayOptions& options) {
  settings.laneMod = options.laneMod;
  settings.patternDensity = options.patternDensity;
  settings.chartFilter = options.chartFilter;
  settings.playbackRate = options.playbackRate;
  settings.chartOffsetMs = options.chartOffsetMs;
  settings.noFail = options.noFail;
  settings.battleJunkEnabled = options.battleJunkEnabled;
  settings.botSkill = options.botSkill;
  settings.botPersonality = options.botPersonality;
}

std::vector<std::string> PlayOptionWords(const PlayOptions& options) {
  std::vector<std::string> words = {
      fmt::format("laneMod={}", static_cast<int32_t>(options.laneMod)),
      "patternDensity=" + RealText(options.patternDensity),
      fmt::format("chartFilter={}", static_cast<int32_t>(options.chartFilter)),
      "playbackRate=" + RealText(options.playbackRate),
      "chartOffsetMs=" + RealText(options.chartOffsetMs),
      fmt::format("noFail={}", options.noFail ? 1 : 0),
      fmt::format("battleJunk={}", options.battleJunkEnabled ? 1 : 0),
      "botSkill=" + RealText(options.botSkill),
      fmt::format("botPersonality={}", static_cast<int32_t>(options.botPersonality)),
  };
  if (options.shuffleSeed) words.push_back(fmt::format("seed={}", *options.shuffleSeed));
  return words;
}

PlayOptions ParsePlayOptionWords(const std::vector<std::string_view>& words, std::vector<std::string>* unknown) {
  PlayOptions options;
  for (const std::string_view word : words) {
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      if (unknown != nullptr) unknown->emplace_back(word);
      continue;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    if (key == "laneMod") {
      ReadEnum(value, options.laneMod, kLaneModCount);
    } else if (key == "patternDensity") {
      ReadReal(value, options.patternDensity, kPatternDensityRange);
    } else if (key == "chartFilter") {
      ReadEnum(value, options.chartFilter, kChartFilterCount);
    } else if (key == "playbackRate") {
      ReadReal(value, options.playbackRate, kPlaybackRateRange);
    } else if (key == "chartOffsetMs") {
      ReadReal(value, options.chartOffsetMs, kChartOffsetMsRange);
    } else if (key == "noFail") {
      ReadFlag(value, options.noFail);
    } else if (key == "battleJunk") {
      ReadFlag(value, options.battleJunkEnabled);
    } else if (key == "botSkill") {
      ReadReal(value, options.botSkill, kBotSkillRange);
    } else if (key == "botPersonality") {
      ReadEnum(value, options.botPersonality, kBotPersonalityCount);
    } else if (key == "seed") {
      uint32_t seed = 0;
      const std::from_chars_result end = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (end.ec == std::errc() && end.ptr == value.data() + value.size()) options.shuffleSeed = seed;
    } else if (unknown != nullptr) {
      unknown->emplace_back(word);
    }
  }
  return options;
}

}  // namespace clankrow
