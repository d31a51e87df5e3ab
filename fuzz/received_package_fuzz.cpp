// A chart package received from another player, stored in the song library as the online front end
// stores it: the input is the package text. A package beyond what a song needs, or with a chart
// whose lead-in lies outside kAudioLeadInRange, is refused whole and writes nothing; every other one
// is stored. Whatever it names, nothing may be written outside the received-chart cache, every
// stored song must point only at its own stored files, and each must load again from what was
// stored.
#include <algorithm>

#include "ChartChecks.h"
#include "records/SongDatabase.h"

using namespace clankrow;

namespace {

namespace fs = std::filesystem;

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Whether the store must refuse the package whole, by the bounds records/SongDatabase.h states: more
// charts or files than a song may carry, more file content than the asset budget, or more than
// kMaxReceivedPackageBytes counted as the sender's text would hold it (hex doubles every byte).
bool OverSongBounds(const ChartPackage& package) {
  if (package.charts.size() > static_cast<size_t>(kMaxReceivedPackageCharts)) return true;
  if (package.assets.size() > static_cast<size_t>(kMaxReceivedPackageAssets)) return true;
  uint64_t assetBytes = 0;
  uint64_t textBytes = 0;
  for (const ChartPackageAsset& asset : package.assets) {
    assetBytes += asset.bytes.size();
    textBytes += 2 * static_cast<uint64_t>(asset.bytes.size()) + asset.sourcePath.native().size() +
                 asset.fileName.native().size() + asset.kind.size();
  }
  if (assetBytes > kReceivedPackageAssetBudget) return true;
  for (const ImportedChart& chart : package.charts) textBytes += 2 * SerializeChartSnapshot(chart).size();
  return textBytes > kMaxReceivedPackageBytes;
}

// The first chart's refusal of its lead-in (LeadInRefusal, charts/ChartModel.h); empty when every
// chart's lead-in lies in kAudioLeadInRange.
std::string FirstLeadInRefusal(const ChartPackage& package) {
  for (const ImportedChart& chart : package.charts) {
    if (std::string refusal = LeadInRefusal(chart); !refusal.empty()) return refusal;
  }
  return {};
}

bool IsEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  const bool empty = fs::is_empty(folder, ec);
  return !ec && empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fuzz::ScratchFolder() / "data";
  static const fs::path cache = root / "network_maps";
  fuzz::EmptyFolder(root);

  const std::optional<ChartPackage> package = DeserializeChartPackage(fuzz::AsText(data, size));
  if (!package) return 0;
  SongDatabase db;
  db.Load(root);
  ImportResult result;
  const std::optional<SongRecord> record = db.ImportTransferredPackage(*package, "", &result);
  FUZZ_CHECK(!result.message.empty());

  // Refused whole exactly when the package is beyond a song's bounds or a chart's lead-in is out of
  // range: the status line says so (naming the lead-in when that is the reason), and nothing at all
  // was written, not even the cache folder.
  const bool overBounds = OverSongBounds(*package);
  const std::string leadInRefusal = FirstLeadInRefusal(*package);
  if (overBounds || !leadInRefusal.empty()) {
    FUZZ_CHECK(!record.has_value() && db.songs.empty());
    FUZZ_CHECK(result.message.starts_with("Transferred package refused: "));
    if (!overBounds) FUZZ_CHECK(result.message.find(leadInRefusal) != std::string::npos);
    FUZZ_CHECK(result.skipped == static_cast<int32_t>(package->charts.size()));
    FUZZ_CHECK(result.added == 0 && result.updated == 0);
    FUZZ_CHECK(IsEmptyFolder(root));
    return 0;
  }
  // Every chart of a package that reads has notes, so a stored package adds songs.
  FUZZ_CHECK(record.has_value() && !db.songs.empty());
  FUZZ_CHECK(fs::is_directory(cache));

  // Only the library table and the cache were written.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().native();
    FUZZ_CHECK(name == "maps.tsv" || name == "scores.tsv" || name == "network_maps");
  }
  FUZZ_CHECK(!ec);
  for (auto entry = fs::recursive_directory_iterator(cache, ec); !ec && entry != fs::recursive_directory_iterator();
       entry.increment(ec)) {
    FUZZ_CHECK(!entry->is_symlink());
  }
  FUZZ_CHECK(!ec);
  for (const fs::directory_entry& entry : fs::directory_iterator(fuzz::ScratchFolder(), ec)) {
    FUZZ_CHECK(entry.path() == root);
  }

  for (const SongRecord& song : db.songs) {
    FUZZ_CHECK(Inside(song.source, cache));
    const fs::path packageFolder = song.source.parent_path();
    for (const fs::path& asset : {song.music, song.banner, song.background}) {
      if (!asset.empty()) FUZZ_CHECK(Inside(asset, packageFolder / "assets") && fs::is_regular_file(asset));
    }
    std::string error;
    const std::optional<ImportedChart> chart = db.LoadChart(song, &error);
    FUZZ_CHECK(chart.has_value());
    fuzz::CheckChartNumbers(*chart);
  }
  return 0;
}
