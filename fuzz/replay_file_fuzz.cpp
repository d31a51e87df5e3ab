// Replay files: the input is a .kwr file, read as the song browser reads a listed replay and
// imported as a dropped replay file is. A replay that reads must pass its own checks, and what the
// game writes of it must read back to the same replay.
#include <algorithm>
#include <cmath>

#include "FuzzSupport.h"
#include "records/ReplayStore.h"

using namespace clankrow;

namespace {

// What the writer does to a text: a line break cannot be stored inside a row, it becomes a blank.
std::string Stored(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

void CheckWhole(const ReplayRecord& record) {
  FUZZ_CHECK(record.version == 1 || record.version == 2);
  FUZZ_CHECK(record.inputCount == static_cast<int32_t>(record.inputs.size()));
  FUZZ_CHECK(record.inputChecksum == ReplayInputChecksum(record.inputs));
  FUZZ_CHECK(std::isfinite(record.accuracy));
  for (size_t i = 0; i < record.inputs.size(); ++i) {
    const ReplayInput& input = record.inputs[i];
    FUZZ_CHECK(std::isfinite(input.time) && std::fabs(input.time) <= 1e9);
    FUZZ_CHECK(input.slot == PlayerSlot::P1 || input.slot == PlayerSlot::P2);
    FUZZ_CHECK(static_cast<int32_t>(input.lane) >= 0 && static_cast<int32_t>(input.lane) <= 3);
    FUZZ_CHECK(static_cast<int32_t>(input.kind) >= 0 && static_cast<int32_t>(input.kind) <= 2);
    if (i > 0) FUZZ_CHECK(record.inputs[i - 1].time <= input.time);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz::ScratchFolder() / "data";
  static const std::filesystem::path dropped = fuzz::ScratchFolder() / "dropped.kwr";
  fuzz::EmptyFolder(root);
  fuzz::WriteScratchFile(dropped, fuzz::AsText(data, size));
  ReplayStore store;
  store.Load(root);

  ReplayRecord listed;
  listed.file = dropped;
  const std::optional<ReplayRecord> read = store.LoadReplayFile(listed);
  if (read) {
    CheckWhole(*read);
    // Written and read back: the same replay (texts as stored, accuracy to six digits).
    ReplayRecord copy = *read;
    copy.file = root / "copy.kwr";
    FUZZ_CHECK(store.SaveReplayFile(copy));
    const std::optional<ReplayRecord> again = store.LoadReplayFile(copy);
    FUZZ_CHECK(again.has_value());
    CheckWhole(*again);
    FUZZ_CHECK(again->version == 2);
    FUZZ_CHECK(again->inputs == read->inputs);
    FUZZ_CHECK(again->id == Stored(read->id) && again->chartId == Stored(read->chartId));
    FUZZ_CHECK(again->chartTitle == Stored(read->chartTitle) && again->mode == Stored(read->mode));
    FUZZ_CHECK(again->timestamp == Stored(read->timestamp));
    FUZZ_CHECK(again->score == read->score && again->maxCombo == read->maxCombo && again->health == read->health);
    FUZZ_CHECK(std::fabs(again->accuracy - read->accuracy) <= 1e-5 * std::max(1.0, std::fabs(read->accuracy)));
  }

  std::string message;
  const std::optional<ReplayRecord> imported = store.ImportReplayFile(dropped, &message);
  FUZZ_CHECK(imported.has_value() == read.has_value());
  if (imported) {
    FUZZ_CHECK(message == "Replay imported.");
    FUZZ_CHECK(imported->file.parent_path() == store.replaysDir);
    FUZZ_CHECK(imported->inputs == read->inputs);
    FUZZ_CHECK(store.LoadReplayFile(*imported).has_value());
    FUZZ_CHECK(store.replays.size() == 1);
  } else {
    // Refused files beyond what a run writes say why.
    FUZZ_CHECK(message == "Replay file was invalid." || message.rfind("Replay file refused: ", 0) == 0);
  }
  return 0;
}
