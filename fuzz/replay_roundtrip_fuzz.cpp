// Replay file round trip: a replay built from the input (any texts, press times and counts) is
// written and read back, and must come back as the player's run: presses in time order to the
// microsecond, texts as stored, the result numbers unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>

#include "ChartGen.h"
#include "FuzzSupport.h"
#include "records/ReplayStore.h"

using namespace clankrow;

namespace {

std::string Stored(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz::ScratchFolder() / "data";
  static ReplayStore store;
  static const bool loaded = store.Load(root);
  (void)loaded;

  FuzzedDataProvider input(data, size);
  ReplayRecord record;
  record.id = fuzz::ConsumeText(input);
  record.chartId = fuzz::ConsumeText(input);
  record.chartTitle = fuzz::ConsumeText(input);
  record.mode = fuzz::ConsumeText(input);
  record.timestamp = fuzz::ConsumeText(input);
  record.score = input.ConsumeIntegral<int32_t>();
  record.maxCombo = input.ConsumeIntegral<int32_t>();
  record.health = input.ConsumeIntegral<int32_t>();
  record.accuracy = input.ConsumeFloatingPointInRange<double>(0.0, 1.0);
  record.inputCount = input.ConsumeIntegral<int32_t>();  // stale values: the writer counts itself
  record.inputChecksum = fuzz::ConsumeText(input);
  const size_t presses = input.ConsumeIntegralInRange<size_t>(0, 256);
  for (size_t i = 0; i < presses && input.remaining_bytes() > 0; ++i) {
    ReplayInput press;
    press.time = fuzz::ConsumeDouble(input);
    press.slot = input.ConsumeBool() ? PlayerSlot::P2 : PlayerSlot::P1;
    press.lane = static_cast<Direction>(input.ConsumeIntegralInRange<int32_t>(0, 3));
    press.kind = static_cast<NoteKind>(input.ConsumeIntegralInRange<int32_t>(0, 2));
    record.inputs.push_back(press);
  }
  record.file = root / "replays" / "run.kwr";
  FUZZ_CHECK(store.SaveReplayFile(record));

  ReplayRecord listed;
  listed.file = record.file;
  const std::optional<ReplayRecord> read = store.LoadReplayFile(listed);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->version == 2);
  FUZZ_CHECK(read->id == Stored(record.id) && read->chartId == Stored(record.chartId));
  FUZZ_CHECK(read->chartTitle == Stored(record.chartTitle) && read->mode == Stored(record.mode));
  FUZZ_CHECK(read->timestamp == Stored(record.timestamp));
  FUZZ_CHECK(read->score == record.score && read->maxCombo == record.maxCombo && read->health == record.health);
  FUZZ_CHECK(std::fabs(read->accuracy - record.accuracy) <= 5e-6);
  FUZZ_CHECK(read->inputCount == static_cast<int32_t>(record.inputs.size()));
  FUZZ_CHECK(read->inputChecksum == ReplayInputChecksum(read->inputs));

  // Each press to the whole microsecond (a time that is not a number at 0), in time order; presses
  // of the same microsecond keep their captured order.
  std::vector<ReplayInput> expected = record.inputs;
  for (ReplayInput& press : expected) press.time = static_cast<double>(ReplayMicroseconds(press.time)) / 1e6;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const ReplayInput& a, const ReplayInput& b) { return a.time < b.time; });
  FUZZ_CHECK(read->inputs == expected);
  return 0;
}
