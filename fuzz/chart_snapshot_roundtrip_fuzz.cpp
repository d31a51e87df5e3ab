// Chart snapshot round trip: a chart built from the input is written and read back, and must come
// back as the format promises (texts and note numbers exactly, META numbers to six decimals).
#include "ChartChecks.h"
#include "ChartGen.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const ImportedChart chart = fuzz::ConsumeChart(input);
  std::string error;
  const std::optional<ImportedChart> read = DeserializeChartSnapshot(SerializeChartSnapshot(chart), &error);
  if (chart.notes.empty()) {
    FUZZ_CHECK(!read && error == "Chart snapshot had no notes.");
    return 0;
  }
  FUZZ_CHECK(read.has_value());
  fuzz::CheckSnapshotRoundTrip(chart, *read);
  return 0;
}
