/*
 * Reads and writes settings.ini for AppSettings. One template, VisitSettingKeys, names every key
 * with its field and range. Load walks it once per key=value pair with a LineReader that applies
 * only the matching key; Save walks it with a LineWriter that appends one line per key in the same
 * order. A loaded key that no table entry matches but that starts with "key." goes to the
 * input-binding table instead. Load restores the default bindings before reading and applies the
 * rule for files without the four judgement keys after the last line.
 */
#include "records/AppSettings.h"

#include <array>
#include <string_view>

#include "charts/FileBytes.h"
#include "charts/TextParse.h"
#include "records/IniLines.h"
#include "records/RecordTable.h"

// Sections:
//   Value rules
//   Key table
//   Load
//   Save

namespace clankrow {

namespace {

// ---------------------------------------------------------------------------------------------
// Value rules

constexpr float kHudOffsetLimit = 2400.0f;  // pixels either way

// strtof's reading of the leading number ("1.5x" is 1.5); the fallback when nothing converts, on a
// range error (1e39, 1e-50) and for "nan" and "inf", which no range check below could catch.
float ParseFloatOr(std::string_view text, float fallback) { return ReadLeadingFloat(text).value_or(fallback); }

// An optional '-' and decimal digits ("2.9" is 2, "12px" 12); no '+', no leading blank; the
// fallback outside the 32-bit range.
int32_t ParseIntOr(std::string_view text, int32_t fallback) { return IntOr(text, fallback); }

// Exactly 1/true/TRUE or 0/false/FALSE after trimming; anything else ("True", "yes", "") falls back.
bool ParseBoolOr(std::string_view text, bool fallback) {
  const std::string_view value = TrimView(text);
  if (value == "1" || value == "true" || value == "TRUE") return true;
  if (value == "0" || value == "false" || value == "FALSE") return false;
  return fallback;
}

// Bounds are inclusive: ClampFloat(7, 0.5, 5) gives 5, and a value equal to low or high is kept as
// it is.
float ClampFloat(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// The fallback is clamped too, so "3000" gives 2400, "-5000" gives -2400, and "abc" keeps the
// current offset, pulled into -2400..2400.
float ParseHudOffsetOr(std::string_view text, float fallback) {
  return ClampFloat(ParseFloatOr(text, fallback), -kHudOffsetLimit, kHudOffsetLimit);
}

// Which rule an empty text value follows.
enum class EmptyText { Stored, Ignored };

// ---------------------------------------------------------------------------------------------
// Key table

// Calls the visitor once per settings.ini key, in file order, with the key, the field and its
// range. Load and Save both walk this one list, so the file order and the fields cannot drift
// apart. `Settings` is AppSettings or const AppSettings.
template <typename Settings, typename Visitor>
void VisitSettingKeys(Settings& s, Visitor& v) {
  // The order here is only the order Save writes lines in; Load matches each line by key, so a
  // file's lines may come in any order. Renaming a key here leaves the old name's lines in
  // existing files unmatched, and that field then keeps its current value.
  v.Real("noteSpeed", s.noteSpeed, 0.5f, 5.0f);
  // An Enum's range is 0..count-1: with a count of 3, "7" is read as 2 and "-1" as 0.
  v.Enum("speedMode", s.speedMode, kScrollSpeedModeCount);
  v.Real("xMod", s.xMod, 0.25f, 10.0f);
  v.Real("cMod", s.cMod, 100.0f, 1400.0f);
  v.Real("mMod", s.mMod, 100.0f, 1400.0f);
  v.Enum("scrollDirection", s.scrollDirection, kScrollDirectionCount);
  v.Real("mini", s.mini, 0.0f, 1.0f);
  v.Real("hidden", s.hidden, 0.0f, 1.0f);
  v.Real("sudden", s.sudden, 0.0f, 1.0f);
  v.Real("dark", s.dark, 0.0f, 1.0f);
  v.Real("playbackRate", s.playbackRate, kPlaybackRateRange.low, kPlaybackRateRange.high);
  v.Real("chartOffsetMs", s.chartOffsetMs, kChartOffsetMsRange.low, kChartOffsetMsRange.high);
  v.Enum("laneMod", s.laneMod, kLaneModCount);
  v.Enum("chartFilter", s.chartFilter, kChartFilterCount);
  v.Real("patternDensity", s.patternDensity, kPatternDensityRange.low, kPatternDensityRange.high);
  v.Flag("autoplay", s.autoplay);
  v.Flag("noFail", s.noFail);
  v.Flag("battleJunkEnabled", s.battleJunkEnabled);
  v.Real("botSkill", s.botSkill, kBotSkillRange.low, kBotSkillRange.high);
  v.Enum("botPersonality", s.botPersonality, kBotPersonalityCount);
  v.Enum("controllerLayout", s.controllerLayout, kControllerLayoutCount);
  v.Flag("visualFeedback", s.visualFeedback);
  v.Enum("theme", s.theme, kVisualThemeCount);
  v.Enum("noteShape", s.noteShape, kNoteShapeCount);
  v.Enum("lanePalette", s.lanePalette, kLanePaletteCount);
  v.Flag("laneGlow", s.laneGlow);
  v.Flag("backgroundGrid", s.backgroundGrid);
  v.Flag("beatPulse", s.beatPulse);
  v.Flag("showProgressBar", s.showProgressBar);
  v.Flag("showSongTimer", s.showSongTimer);
  v.Flag("showModBadges", s.showModBadges);
  v.Flag("showLaneLabels", s.showLaneLabels);
  v.Flag("showTargetLine", s.showTargetLine);
  v.Flag("comboColors", s.comboColors);
  v.Flag("showKpsMeter", s.showKpsMeter);
  v.Flag("showInputEcho", s.showInputEcho);
  v.Flag("showPerformanceOverlay", s.showPerformanceOverlay);
  v.Flag("songSelectMiniMap", s.songSelectMiniMap);
  v.Flag("songSelectDifficultyChips", s.songSelectDifficultyChips);
  v.Flag("songSelectLeaderboard", s.songSelectLeaderboard);
  v.Flag("songSelectReplayPanel", s.songSelectReplayPanel);
  v.Real("boardOpacity", s.boardOpacity, 0.35f, 1.0f);
  v.Real("judgementScale", s.judgementScale, 0.65f, 1.6f);
  v.Real("gameplayHudScale", s.gameplayHudScale, 0.65f, 1.6f);
  v.HudOffset("gameplayHeaderOffsetX", s.gameplayHeaderOffsetX);
  v.HudOffset("gameplayHeaderOffsetY", s.gameplayHeaderOffsetY);
  v.HudOffset("notefieldOffsetX", s.notefieldOffsetX);
  v.HudOffset("notefieldOffsetY", s.notefieldOffsetY);
  v.HudOffset("healthHudOffsetX", s.healthHudOffsetX);
  v.HudOffset("healthHudOffsetY", s.healthHudOffsetY);
  v.HudOffset("scoreHudOffsetX", s.scoreHudOffsetX);
  v.HudOffset("scoreHudOffsetY", s.scoreHudOffsetY);
  v.HudOffset("sideHudOffsetX", s.sideHudOffsetX);
  v.HudOffset("sideHudOffsetY", s.sideHudOffsetY);
  v.HudOffset("burstHudOffsetX", s.burstHudOffsetX);
  v.HudOffset("burstHudOffsetY", s.burstHudOffsetY);
  v.HudOffset("judgementHudOffsetX", s.judgementHudOffsetX);
  v.HudOffset("judgementHudOffsetY", s.judgementHudOffsetY);
  v.HudOffset("judgementRatingOffsetX", s.judgementRatingOffsetX);
  v.HudOffset("judgementRatingOffsetY", s.judgementRatingOffsetY);
  v.HudOffset("judgementComboOffsetX", s.judgementComboOffsetX);
  v.HudOffset("judgementComboOffsetY", s.judgementComboOffsetY);
  v.HudOffset("judgementAccuracyOffsetX", s.judgementAccuracyOffsetX);
  v.HudOffset("judgementAccuracyOffsetY", s.judgementAccuracyOffsetY);
  v.HudOffset("judgementTimingTextOffsetX", s.judgementTimingTextOffsetX);
  v.HudOffset("judgementTimingTextOffsetY", s.judgementTimingTextOffsetY);
  v.HudOffset("judgementTimingBarOffsetX", s.judgementTimingBarOffsetX);
  v.HudOffset("judgementTimingBarOffsetY", s.judgementTimingBarOffsetY);
  v.HudOffset("judgementCountsOffsetX", s.judgementCountsOffsetX);
  v.HudOffset("judgementCountsOffsetY", s.judgementCountsOffsetY);
  v.HudOffset("playerMessageOffsetX", s.playerMessageOffsetX);
  v.HudOffset("playerMessageOffsetY", s.playerMessageOffsetY);
  v.HudOffset("botMessageOffsetX", s.botMessageOffsetX);
  v.HudOffset("botMessageOffsetY", s.botMessageOffsetY);
  v.HudOffset("junkLabelOffsetX", s.junkLabelOffsetX);
  v.HudOffset("junkLabelOffsetY", s.junkLabelOffsetY);
  v.Flag("showHealthHud", s.showHealthHud);
  v.Flag("showScoreHud", s.showScoreHud);
  v.Flag("showSideHud", s.showSideHud);
  v.Flag("showBurstHud", s.showBurstHud);
  v.Flag("showJudgementHud", s.showJudgementHud);
  // Only these four keys use JudgementFlag, so only they decide the rule for old files;
  // showTimingBar and showJudgementCounts are plain flags and do not count.
  v.JudgementFlag("showJudgementRating", s.showJudgementRating);
  v.JudgementFlag("showJudgementCombo", s.showJudgementCombo);
  v.JudgementFlag("showJudgementAccuracy", s.showJudgementAccuracy);
  v.JudgementFlag("showJudgementTimingText", s.showJudgementTimingText);
  v.Flag("showTimingBar", s.showTimingBar);
  v.Flag("showJudgementCounts", s.showJudgementCounts);
  v.Flag("showLaneFlash", s.showLaneFlash);
  v.Flag("showGameplayHeader", s.showGameplayHeader);
  v.Flag("showBoardFrame", s.showBoardFrame);
  v.Flag("showLaneDividers", s.showLaneDividers);
  v.Flag("showReceptors", s.showReceptors);
  v.Flag("showPlayerMessages", s.showPlayerMessages);
  v.Flag("showJunkLabels", s.showJunkLabels);
  v.Flag("setupComplete", s.setupComplete);
  v.Flag("autoScanLibraries", s.autoScanLibraries);
  // Stored: an empty value clears the field, e.g. no library folders. Ignored: an empty value
  // keeps the current one, so "username=" leaves "player".
  v.Text("songLibraryPaths", s.songLibraryPaths, EmptyText::Stored);
  v.Text("activeSfxPack", s.activeSfxPack, EmptyText::Stored);
  v.Text("username", s.username, EmptyText::Ignored);
  v.Text("networkHost", s.networkHost, EmptyText::Ignored);
  // "80" is read as 1024, "70000" as 65535, and a value with no leading number keeps the current
  // port.
  v.Int("networkPort", s.networkPort, 1024, 65535);
  v.Int("onlineInputDelayMs", s.onlineInputDelayMs, 0, 250);
  v.Flag("metronomeEnabled", s.metronomeEnabled);
  v.Flag("muteMusic", s.muteMusic);
  v.Flag("muteSfx", s.muteSfx);
  v.Flag("muteJudgement", s.muteJudgement);
  v.Real("musicVolume", s.musicVolume, 0.0f, 1.0f);
  v.Real("sfxVolume", s.sfxVolume, 0.0f, 1.0f);
  v.Real("judgementVolume", s.judgementVolume, 0.0f, 1.0f);
}

// The rest of a binding key after this prefix is compared with each action's configName.
constexpr std::string_view kBindingPrefix = "key.";

// ---------------------------------------------------------------------------------------------
// Load

// Applies one key=value line to the field whose key matches, if any.
struct LineReader {
  // Views into the file text, used only while the ForEachIniPair callback for this pair runs.
  std::string_view key;
  std::string_view value;
  // Set by the first matching key; Load then reads it to decide whether the line may be a binding.
  bool matched = false;
  // Set by any of the four judgement keys, read or not; see AppSettings::showJudgementRating.
  bool* judgementKeysSeen = nullptr;

  // Once a key has matched, every later call returns false, so at most one field takes the line.
  bool Is(std::string_view name) {
    if (matched || key != name) return false;
    matched = true;
    return true;
  }
  // The current value is the fallback, then the clamp applies: noteSpeed "9" becomes 5, "x" keeps
  // the value.
  void Real(std::string_view name, float& field, float low, float high) {
    if (Is(name)) field = ClampFloat(ParseFloatOr(value, field), low, high);
  }
  void HudOffset(std::string_view name, float& field) {
    if (Is(name)) field = ParseHudOffsetOr(value, field);
  }
  // onlineInputDelayMs "300" becomes 250 and "-5" becomes 0.
  void Int(std::string_view name, int32_t& field, int32_t low, int32_t high) {
    if (!Is(name)) return;
    int32_t read = ParseIntOr(value, field);
    if (read > high) read = high;
    if (read < low) read = low;
    field = read;
  }
  // The number goes through Int on an int copy, so an out-of-range number is clamped to a valid
  // enumerator before the cast. The field is assigned even for another key, but then it gets its
  // own value back.
  template <typename E>
  void Enum(std::string_view name, E& field, int32_t count) {
    int32_t number = static_cast<int32_t>(field);
    Int(name, number, 0, count - 1);
    field = static_cast<E>(number);
  }
  void Flag(std::string_view name, bool& field) {
    if (Is(name)) field = ParseBoolOr(value, field);
  }
  // judgementKeysSeen must point somewhere; Load passes its local flag with every reader.
  void JudgementFlag(std::string_view name, bool& field) {
    if (!Is(name)) return;
    field = ParseBoolOr(value, field);
    *judgementKeysSeen = true;
  }
  // The assignment copies the text, since the view into the file text ends with the callback.
  void Text(std::string_view name, std::string& field, EmptyText empty) {
    if (!Is(name)) return;
    if (!value.empty() || empty == EmptyText::Stored) field.assign(value);
  }
};

// The first action whose configName matches takes the line; an unknown action name is dropped. An
// unreadable code keeps the current binding, which is the default because Load resets the bindings
// first.
void ApplyBindingLine(AppSettings& settings, std::string_view configName, std::string_view value) {
  for (const InputActionInfo& info : InputActions()) {
    if (configName != info.configName) continue;
    // No range check: any code, negative ones included, is kept and written back as it is.
    settings.SetKey(info.action, ParseIntOr(value, settings.Key(info.action)));
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Save

// Appends "key=value\n" for every field.
struct LineWriter {
  // Save's buffer; the writer only appends to it.
  std::string& out;

  void Line(std::string_view key, std::string_view value) {
    out.append(key).push_back('=');
    out.append(value).push_back('\n');
  }
  // The range is not applied on save: a float is written as it is, in the same format as a HUD
  // offset.
  void Real(std::string_view key, float field, float, float) { HudOffset(key, field); }
  void HudOffset(std::string_view key, float field) {
    std::array<char, 32> buffer;
    Line(key, FormatGeneralReal(static_cast<double>(field), buffer));
  }
  void Int(std::string_view key, int32_t field, int32_t, int32_t) { Line(key, std::to_string(field)); }
  template <typename E>
  void Enum(std::string_view key, E field, int32_t) {
    Line(key, std::to_string(static_cast<int32_t>(field)));
  }
  // Written as 1 or 0, which ParseBoolOr reads back.
  void Flag(std::string_view key, bool field) { Line(key, field ? "1" : "0"); }
  void JudgementFlag(std::string_view key, bool field) { Flag(key, field); }
  // "a\r\nb" is written as "ab".
  void Text(std::string_view key, const std::string& field, EmptyText) {
    // A line break inside a value would end the line there and start a setting of its own.
    std::string kept;
    kept.reserve(field.size());
    for (char c : field) {
      if (c != '\r' && c != '\n') kept.push_back(c);
    }
    Line(key, kept);
  }
};

}  // namespace

bool AppSettings::Load(const std::filesystem::path& path) {
  // Bindings are reset before the file is read, so an action with no key. line in the file gets
  // its default, not the binding the object held before.
  ResetKeybinds();
  const std::optional<std::string> text = ReadFileBytes(path);
  // An unreadable file returns false here, after the reset but before any other field changes.
  if (!text) return false;

  bool judgementKeysSeen = false;
  // "#" starts a comment. Each pair gets a fresh reader, but all of them share one
  // judgementKeysSeen.
  ForEachIniPair(*text, "#", [&](std::string_view key, std::string_view value) {
    LineReader reader{key, value, false, &judgementKeysSeen};
    VisitSettingKeys(*this, reader);
    // Only a line that no setting key took can be a binding.
    if (!reader.matched && key.starts_with(kBindingPrefix)) {
      ApplyBindingLine(*this, key.substr(kBindingPrefix.size()), value);
    }
  });
  // A file with none of the four judgement keys hides the timing text and the counts even when it
  // sets them, since showJudgementCounts=1 alone does not count as one of the four.
  if (!judgementKeysSeen) {
    showJudgementTimingText = false;
    showJudgementCounts = false;
  }
  return true;
}

bool AppSettings::Save(const std::filesystem::path& path, std::string* error) const {
  std::string text;
  // Only a starting capacity; longer text still grows the string.
  text.reserve(4096);
  LineWriter writer{text};
  VisitSettingKeys(*this, writer);
  // Bindings follow the settings, one line per action in InputActions order, with codes written
  // unclamped, negative ones included.
  for (const InputActionInfo& info : InputActions()) {
    text.append(kBindingPrefix).append(info.configName).push_back('=');
    text.append(std::to_string(Key(info.action))).push_back('\n');
  }
  // The whole text is written in this one call; its result is Save's result, with the error text
  // passed on.
  return WriteTableFile(path, text, error);
}

}  // namespace clankrow
