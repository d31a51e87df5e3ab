// A chart package received from another player, stored in the song library as the online front end
// stores it: the input is the package text. Whatever it names, nothing may be written outside the
// received-chart cache, every stored song must point only at its own stored files, and each must
// load again from what was stored.
#include "ChartChecks.h"
#include "records/SongDatabase.h"

using namespace clankrow;

namespace {

namespace fs = std::filesystem;

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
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
  db.ImportTransferredPackage(*package, "", &result);
  FUZZ_CHECK(!result.message.empty());

  // Only the library table and the cache were written.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().native();
    FUZZ_CHECK(name == "maps.tsv" || name == "scores.tsv" || name == "network_maps");
  }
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
