// StepMania/Etterna importer: the input is the text of a chart file, loaded once as chart.sm and
// once as chart.ssc (the extension picks how chart blocks are found).
#include "ChartChecks.h"
#include "charts/StepmaniaImporter.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path sm = fuzz::ScratchFolder() / "chart.sm";
  static const std::filesystem::path ssc = fuzz::ScratchFolder() / "chart.ssc";
  const std::string_view text = fuzz::AsText(data, size);
  for (const std::filesystem::path& path : {sm, ssc}) {
    fuzz::WriteScratchFile(path, text);
    std::string error;
    const std::vector<ImportedChart> charts = LoadStepmaniaCharts(path, &error);
    FUZZ_CHECK(charts.empty() != error.empty());
    int32_t lastIndex = -1;
    for (const ImportedChart& chart : charts) {
      fuzz::CheckImportedChart(chart);
      FUZZ_CHECK(chart.sourcePath == path);
      FUZZ_CHECK(chart.chartIndex > lastIndex);
      lastIndex = chart.chartIndex;
    }
  }
  return 0;
}
