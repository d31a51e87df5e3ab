// settings.ini: the input is a hand-edited settings file. Load must take any file, and what it
// loads must be written and read back unchanged: the game writes the file back at every start, so
// a value that changed on each write-and-read would drift from start to start.
#include <fstream>
#include <iterator>

#include "FuzzSupport.h"
#include "charts/TextParse.h"
#include "records/AppSettings.h"

using namespace clankrow;

namespace {

std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path = fuzz::ScratchFolder() / "settings.ini";
  fuzz::WriteScratchFile(path, fuzz::AsText(data, size));

  AppSettings loaded;
  FUZZ_CHECK(loaded.Load(path));
  std::string error;
  FUZZ_CHECK(loaded.Save(path, &error));
  const std::string written = ReadBack(path);

  // 109 settings and 31 bindings, each "key=value" on a line of its own.
  size_t lines = 0;
  for (const std::string& line : SplitOn(written, '\n')) {
    ++lines;
    const size_t equals = line.find('=');
    FUZZ_CHECK(equals != std::string::npos && equals > 0);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
  }
  FUZZ_CHECK(lines == 140);

  // What the game wrote reads back to the same settings and is written again to the same text.
  // (The first write may change what the hand-edited file held: numbers to six digits, line
  // breaks out of texts.)
  AppSettings again;
  FUZZ_CHECK(again.Load(path));
  FUZZ_CHECK(again.Save(path, &error));
  FUZZ_CHECK(ReadBack(path) == written);
  AppSettings third;
  FUZZ_CHECK(third.Load(path));
  FUZZ_CHECK(third == again);
  return 0;
}
