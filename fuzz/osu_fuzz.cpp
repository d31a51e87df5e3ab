// osu!mania importer: the input is the text of a .osu beatmap.
#include "ChartChecks.h"
#include "charts/OsuManiaImporter.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by every run, so each input overwrites the same scratch file.
  static const std::filesystem::path path = fuzz::ScratchFolder() / "map.osu";
  fuzz::WriteScratchFile(path, fuzz::AsText(data, size));
  std::string error;
  const std::vector<ImportedChart> charts = LoadOsuManiaCharts(path, &error);
  FUZZ_CHECK(charts.size() <= 1);
  // Exactly one outcome is allowed: charts with no error text, or error text with no charts.
  FUZZ_CHECK(charts.empty() != error.empty());
  for (const ImportedChart& chart : charts) {
    fuzz::CheckImportedChart(chart);
    // Every chart this importer returns is tagged with this format name.
    FUZZ_CHECK(chart.format == "osu!mania");
  }
  return 0;
}
