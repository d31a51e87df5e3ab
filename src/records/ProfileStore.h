// The local player profiles (profiles.tsv): who plays, and what their counted runs add up to. The
// application shell owns one, renames the active profile with the user name and records every
// finished run that is not autoplay; the screens read `profiles` and `activeIndex`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BattleBoard.h"
#include "engine/MatchTypes.h"
#include "records/SongDatabase.h"

namespace clankrow {

// One profile; also the first twelve columns of profiles.tsv, in order (the 13th is the active mark).
struct LocalProfile {
  std::string id;  // "local-" + HashId of the name given at creation; never changes
  std::string displayName;
  std::string createdAt;  // time stamps, "%Y-%m-%d %H:%M:%S"
  std::string updatedAt;
  int32_t totalPlays = 0;  // totals stop at the largest 32-bit value instead of wrapping
  int32_t totalScore = 0;  // sum of the positive scores of counted runs
  int32_t bestScore = 0;
  int32_t bestCombo = 0;
  int32_t bestHealth = 0;
  std::string lastChartId;
  std::string lastChartTitle;
  std::string lastMode;  // LocalProfileModeName text

  bool operator==(const LocalProfile&) const = default;
};

// The mode text of stored records (ModeName): "Singleplayer", "Bot Battle", "Local Multiplayer",
// "Unknown".
const char* LocalProfileModeName(OpponentMode mode);

class ProfileStore {
public:
  std::filesystem::path root;  // the data folder given to Load
  std::filesystem::path file;  // root / "profiles.tsv"
  std::vector<LocalProfile> profiles;  // file order; never empty after Load
  int32_t activeIndex = 0;             // the profile every update goes to; within `profiles` after Load
  // Set by Load when profiles.tsv is there but could not be read (empty otherwise), for the status
  // line. Such a file is set aside before the next save writes the fresh profile.
  std::string loadMessage;

  // Reads profiles.tsv under `dataRoot` (creating the folder), makes sure a profile exists (named
  // after `defaultName`) and clamps the active index. Always true.
  bool Load(const std::filesystem::path& dataRoot, std::string_view defaultName);
  // Writes profiles.tsv whole, or leaves it as it was and returns false; `error` receives the message.
  bool Save(std::string* error = nullptr) const;

  // None of these saves: the shell calls Save after each.
  // Creates the profile named Trim(name) ("player" when blank) when there is none.
  void EnsureDefaultProfile(std::string_view name);
  // Renames the active profile (Trim(name), "player" when blank); its id stays.
  void SetActiveDisplayName(std::string_view name);
  // Adds one counted run to the active profile: plays, positive score to the total, bests, last chart.
  void RecordChartResult(std::string_view chartId, std::string_view chartTitle, OpponentMode mode, int32_t score,
                         int32_t maxCombo, int32_t health);
  // RecordChartResult with the song's id and title and the board's score, max combo and health.
  void RecordSongResult(const SongRecord& song, OpponentMode mode, const BattleBoard& board);

private:
  LocalProfile& Active();

  // Saves are const for their callers, so setting an unreadable table aside updates this.
  mutable std::filesystem::path unreadable_;
};

}  // namespace clankrow
