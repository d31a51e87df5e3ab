/*
 * Converts PlayOptions to and from "key=value" words and copies the options between AppSettings
 * and PlayOptions. PlayOptionWords writes enums and flags as numbers and reals through RealText.
 * ReadWords reads words back, handing each known key to ReadReal, ReadEnum, ReadFlag or ReadSeed
 * under one WordRule. Clamp backs ParsePlayOptionWords and never refuses; InRange backs
 * ParsePlayOptionWordsInRange and stops at the first word it would have to change, returning
 * Refused's text. Both start from default-constructed options, so an option without a word keeps
 * its default.
 */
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

// to_chars without a format gives the shortest text that reads back as the same float (1.25f gives
// "1.25"), which ReadReal relies on to read the written value exactly.
std::string RealText(float value) {
  char buffer[32];
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// How a word's value is taken: leniently (a file of the player's own: clamped to the range, an
// unreadable value keeps the default) or held to what the writer can make (a peer's).
enum class WordRule { Clamp, InRange };

// A word that is outside what PlayOptionWords writes, for the refusal text; a long one is cut.
std::string Refused(std::string_view key, std::string_view value, std::string_view allowed) {
  // A 30-byte value shows its first 24 bytes followed by "...", so a long value cannot make the
  // refusal text long.
  constexpr size_t kShownValueBytes = 24;
  const std::string shown(value.substr(0, kShownValueBytes));
  return fmt::format("{}={}{} is outside {}", key, shown, value.size() > kShownValueBytes ? "..." : "", allowed);
}

// A finite float of the whole text within the setting's range (clamped to it under WordRule::Clamp);
// `value` keeps its value otherwise. False when the word must refuse the set.
bool ReadReal(std::string_view text, float& value, SettingRange range, WordRule rule) {
  float read = 0.0f;
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
  // The whole text must be consumed and the result finite: "1.5x" is unreadable, and "inf" parses
  // but is rejected by isfinite.
  const bool readable = end.ec == std::errc() && end.ptr == text.data() + text.size() && std::isfinite(read);
  if (rule == WordRule::InRange) {
    if (!readable || read < range.low || read > range.high) return false;
    value = read;
    return true;
  }
  // Under Clamp an unreadable value leaves `value` untouched and still reports success, so a bad
  // word never stops the reading.
  if (readable) value = std::clamp(read, range.low, range.high);
  return true;
}

// A whole-text integer within 0..count-1 (clamped to it under WordRule::Clamp), as an enumeration.
template <typename Enum>
bool ReadEnum(std::string_view text, Enum& value, int32_t count, WordRule rule) {
  // Read into int64_t so a large number still parses and is clamped to count-1; with count 3, "7"
  // gives 2 and "-2" gives 0 under Clamp, and both refuse under InRange.
  int64_t read = 0;
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
  const bool readable = end.ec == std::errc() && end.ptr == text.data() + text.size();
  if (rule == WordRule::InRange && (!readable || read < 0 || read >= count)) return false;
  if (readable) value = static_cast<Enum>(std::clamp<int64_t>(read, 0, count - 1));
  return true;
}

bool ReadFlag(std::string_view text, bool& value, WordRule rule) {
  // Only the exact texts "0" and "1" change the flag; "true" or "01" leave it as it was, and
  // refuse under InRange.
  if (text == "0") value = false;
  if (text == "1") value = true;
  return rule == WordRule::Clamp || text == "0" || text == "1";
}

bool ReadSeed(std::string_view text, std::optional<uint32_t>& value, WordRule rule) {
  uint32_t seed = 0;
  // An unsigned parse rejects "-1", and "4294967296" fails as out of range, so neither is
  // readable; under Clamp the seed then stays as it was, which from the defaults is none.
  const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), seed);
  const bool readable = end.ec == std::errc() && end.ptr == text.data() + text.size();
  if (readable) value = seed;
  return readable || rule == WordRule::Clamp;
}

// Built with RealText so a refusal shows the range in the same form the writer uses for values.
std::string RangeText(SettingRange range) { return RealText(range.low) + ".." + RealText(range.high); }
std::string CountText(int32_t count) { return fmt::format("0..{}", count - 1); }

// Every word read into `options` by `rule`; under WordRule::InRange the first word outside what the
// writer makes stops the reading, and its refusal text is returned. `unknown`, when given, receives
// the words that name no option, as they stand.
std::optional<std::string> ReadWords(const std::vector<std::string_view>& words, PlayOptions& options, WordRule rule,
                                     std::vector<std::string>* unknown) {
  // Words are read in order, so under Clamp a repeated key ends up with its last readable value.
  for (const std::string_view word : words) {
    const size_t equals = word.find('=');
    // A word without "=" names no option and goes to `unknown` as it stands.
    if (equals == std::string_view::npos) {
      if (unknown != nullptr) unknown->emplace_back(word);
      continue;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    bool ok = true;
    std::string allowed;
    if (key == "laneMod") {
      ok = ReadEnum(value, options.laneMod, kLaneModCount, rule);
      allowed = CountText(kLaneModCount);
    } else if (key == "patternDensity") {
      ok = ReadReal(value, options.patternDensity, kPatternDensityRange, rule);
      allowed = RangeText(kPatternDensityRange);
    } else if (key == "chartFilter") {
      ok = ReadEnum(value, options.chartFilter, kChartFilterCount, rule);
      allowed = CountText(kChartFilterCount);
    } else if (key == "playbackRate") {
      ok = ReadReal(value, options.playbackRate, kPlaybackRateRange, rule);
      allowed = RangeText(kPlaybackRateRange);
    } else if (key == "chartOffsetMs") {
      ok = ReadReal(value, options.chartOffsetMs, kChartOffsetMsRange, rule);
      allowed = RangeText(kChartOffsetMsRange);
    } else if (key == "noFail") {
      ok = ReadFlag(value, options.noFail, rule);
      allowed = "0..1";
    } else if (key == "battleJunk") {
      ok = ReadFlag(value, options.battleJunkEnabled, rule);
      allowed = "0..1";
    } else if (key == "botSkill") {
      ok = ReadReal(value, options.botSkill, kBotSkillRange, rule);
      allowed = RangeText(kBotSkillRange);
    } else if (key == "botPersonality") {
      ok = ReadEnum(value, options.botPersonality, kBotPersonalityCount, rule);
      allowed = CountText(kBotPersonalityCount);
    } else if (key == "seed") {
      ok = ReadSeed(value, options.shuffleSeed, rule);
      allowed = "0..4294967295";
    } else if (unknown != nullptr) {
      unknown->emplace_back(word);
    }
    // Returns at once, so words after the refused one are not read.
    if (!ok) return Refused(key, value, allowed);
  }
  return std::nullopt;
}

}  // namespace

// shuffleSeed is not copied and stays empty, so the chart's own seed applies.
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

// Copies every option except shuffleSeed, which the settings do not hold.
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
  // This order is the order of the words in a replay's options line and a LAN OPTIONS line.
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
  // Left out when there is no seed, so reading the words back gives an empty shuffleSeed again.
  if (options.shuffleSeed) words.push_back(fmt::format("seed={}", *options.shuffleSeed));
  return words;
}

PlayOptions ParsePlayOptionWords(const std::vector<std::string_view>& words, std::vector<std::string>* unknown) {
  PlayOptions options;
  // The result is dropped because under Clamp every reader returns true, so ReadWords never
  // returns a refusal here.
  ReadWords(words, options, WordRule::Clamp, unknown);
  return options;
}

std::optional<PlayOptions> ParsePlayOptionWordsInRange(const std::vector<std::string_view>& words,
                                                       std::string* refusal) {
  PlayOptions options;
  // Any refusal discards the partly read options; the refusal text is moved into the caller's
  // string.
  if (std::optional<std::string> why = ReadWords(words, options, WordRule::InRange, nullptr)) {
    if (refusal != nullptr) *refusal = std::move(*why);
    return std::nullopt;
  }
  return options;
}

}  // namespace clankrow
