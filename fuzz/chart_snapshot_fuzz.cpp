// Chart snapshot reader: the input is a snapshot text (.kwc, or a chart a peer sent). A chart it
// reads must also survive being written and read again.
#include "ChartChecks.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::optional<ImportedChart> chart = DeserializeChartSnapshot(fuzz::AsText(data, size), &error);
  FUZZ_CHECK(chart.has_value() == error.empty());
  if (!chart) return 0;
  fuzz::CheckChartNumbers(*chart);
  FUZZ_CHECK(chart->firstNoteTime == chart->notes.front().time);

  const std::optional<ImportedChart> again = DeserializeChartSnapshot(SerializeChartSnapshot(*chart), &error);
  FUZZ_CHECK(again.has_value());
  fuzz::CheckSnapshotRoundTrip(*chart, *again);
  return 0;
}
