/*
 * Keeps the local player profiles in a tab-separated table. Load reads every row into `profiles`,
 * takes the active one from the last row marked active, and makes sure at least one profile
 * exists. Save writes the whole list back with a single "1" mark. Renames and finished runs change
 * only the in-memory active profile, so the caller must Save afterwards to keep them. A table that
 * is there but cannot be read is noted in `unreadable_`, and the next Save sets it aside instead
 * of overwriting it.
 */
#include "records/ProfileStore.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "charts/TextParse.h"
#include "records/RecordTable.h"
#include "records/SafeFile.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

// The column order must match both the RowReader calls in Load and the RowWriter chain in Save.
// CheckTableHadContent compares the first two words, "id" and "displayName", with a file's first
// line.
constexpr std::string_view kProfilesHeader =
    "id\tdisplayName\tcreatedAt\tupdatedAt\ttotalPlays\ttotalScore\tbestScore\tbestCombo\tbestHealth\t"
    "lastChartId\tlastChartTitle\tlastMode\tactive\n";
constexpr std::string_view kDefaultName = "player";

std::string ProfileName(std::string_view name) {
  std::string trimmed = Trim(name);
  return trimmed.empty() ? std::string(kDefaultName) : trimmed;
}

// Only these three spellings count. "True", "yes" or a missing column leave the row unmarked.
bool IsActiveMark(std::string_view mark) { return mark == "1" || mark == "true" || mark == "TRUE"; }

}  // namespace

const char* LocalProfileModeName(OpponentMode mode) { return ModeName(mode); }

bool ProfileStore::Load(const fs::path& dataRoot, std::string_view defaultName) {
  root = dataRoot;
  file = root / "profiles.tsv";
  // These resets let a second Load start fresh instead of appending to the earlier list.
  profiles.clear();
  activeIndex = 0;
  loadMessage.clear();
  std::error_code ec;
  fs::create_directories(root, ec);
  RemoveStaleTemporaries(root);

  if (std::optional<std::string> text =
          ReadTableFile(file, "A new profile is used", unreadable_, loadMessage)) {
    ForEachTableRow(*text, [this](std::string_view line) {
      LocalProfile profile;
      std::string active;
      RowReader row(line);
      row.Text(profile.id);
      row.Text(profile.displayName);
      row.Text(profile.createdAt);
      row.Text(profile.updatedAt);
      row.Int(profile.totalPlays);
      row.Int(profile.totalScore);
      row.Int(profile.bestScore);
      row.Int(profile.bestCombo);
      row.Int(profile.bestHealth);
      row.Text(profile.lastChartId);
      row.Text(profile.lastChartTitle);
      row.Text(profile.lastMode);
      row.Text(active);
      // A row whose reader failed early keeps defaults for the later fields. For example, a row
      // holding only an id and a name loads with zero totals and no active mark. A row without an
      // id or a name is dropped.
      if (profile.id.empty() || profile.displayName.empty()) return;
      // The last marked row wins; an unmarked one leaves the choice as it was.
      if (IsActiveMark(active)) activeIndex = static_cast<int32_t>(profiles.size());
      profiles.push_back(std::move(profile));
    });
    // When no row was kept and the first line is not the header, the file is marked unreadable, so
    // the next Save moves it aside.
    CheckTableHadContent(file, *text, profiles.size(), kProfilesHeader, "A new profile is used", unreadable_,
                         loadMessage);
  }
  EnsureDefaultProfile(defaultName);
  // EnsureDefaultProfile has made the list non-empty, so the upper bound is at least 0. With three
  // profiles and no mark, the index stays 0.
  activeIndex = std::clamp(activeIndex, 0, static_cast<int32_t>(profiles.size()) - 1);
  return true;
}

bool ProfileStore::Save(std::string* error) const {
  std::string text(kProfilesHeader);
  for (size_t i = 0; i < profiles.size(); ++i) {
    const LocalProfile& profile = profiles[i];
    RowWriter(text)
        .Text(profile.id)
        .Text(profile.displayName)
        .Text(profile.createdAt)
        .Text(profile.updatedAt)
        .Int(profile.totalPlays)
        .Int(profile.totalScore)
        .Int(profile.bestScore)
        .Int(profile.bestCombo)
        .Int(profile.bestHealth)
        .Text(profile.lastChartId)
        .Text(profile.lastChartTitle)
        .Text(profile.lastMode)
        .Text(static_cast<int32_t>(i) == activeIndex ? "1" : "0")
        .EndRow();
  }
  return SaveTableFile(file, text, unreadable_, error);
}

void ProfileStore::EnsureDefaultProfile(std::string_view name) {
  if (!profiles.empty()) return;
  LocalProfile profile;
  profile.displayName = ProfileName(name);
  // The id comes from the name at creation and survives renames, so two stores created with the
  // same name get the same id.
  profile.id = "local-" + HashId(profile.displayName);
  profile.createdAt = TimestampNow();
  profile.updatedAt = profile.createdAt;
  profiles.push_back(std::move(profile));
  activeIndex = 0;
}

LocalProfile& ProfileStore::Active() {
  // Load keeps the index within the list; a store used before Load, or whose fields were changed
  // from outside, still gets a profile rather than an access out of bounds.
  activeIndex = std::clamp(activeIndex, 0, static_cast<int32_t>(profiles.size()) - 1);
  return profiles[static_cast<size_t>(activeIndex)];
}

void ProfileStore::SetActiveDisplayName(std::string_view name) {
  // This call is needed because Active() indexes the list and the list must not be empty.
  EnsureDefaultProfile(name);
  LocalProfile& profile = Active();
  profile.displayName = ProfileName(name);
  profile.updatedAt = TimestampNow();
}

void ProfileStore::RecordChartResult(std::string_view chartId, std::string_view chartTitle, OpponentMode mode,
                                     int32_t score, int32_t maxCombo, int32_t health) {
  EnsureDefaultProfile(kDefaultName);
  LocalProfile& profile = Active();
  profile.updatedAt = TimestampNow();
  profile.totalPlays = SaturatingAdd(profile.totalPlays, 1);
  // A negative score never lowers the total. With a total of 100 and a score of -5, the total
  // stays 100. Every best only rises through max.
  if (score > 0) profile.totalScore = SaturatingAdd(profile.totalScore, score);
  profile.bestScore = std::max(profile.bestScore, score);
  profile.bestCombo = std::max(profile.bestCombo, maxCombo);
  profile.bestHealth = std::max(profile.bestHealth, health);
  profile.lastChartId = chartId;
  profile.lastChartTitle = chartTitle;
  profile.lastMode = LocalProfileModeName(mode);
}

void ProfileStore::RecordSongResult(const SongRecord& song, OpponentMode mode, const BattleBoard& board) {
  RecordChartResult(song.id, song.title, mode, board.score, board.maxCombo, board.health);
}

}  // namespace clankrow
