// Chart package reader: the input is a package text as another player's game sends it.
#include "ChartChecks.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::optional<ChartPackage> package = DeserializeChartPackage(fuzz::AsText(data, size), &error);
  FUZZ_CHECK(package.has_value() == error.empty());
  if (!package) return 0;
  FUZZ_CHECK(!package->charts.empty());
  for (const ImportedChart& chart : package->charts) {
    fuzz::CheckChartNumbers(chart);
    const std::optional<ImportedChart> again = DeserializeChartSnapshot(SerializeChartSnapshot(chart));
    FUZZ_CHECK(again.has_value());
    fuzz::CheckSnapshotRoundTrip(chart, *again);
  }
  return 0;
}
