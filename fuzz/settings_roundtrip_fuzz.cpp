// settings.ini round trip: settings are made by loading a file in which the input gives every key
// of the file a value (a flag, an integer, a decimal of at most six significant digits as the
// settings menu makes them, or a text without a line break). Written and read back, they must be
// the same settings, exactly. The same input also checks the number writer of every table and of
// settings.ini against printf's "%.6g", which it replaces.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "ChartGen.h"
#include "FuzzSupport.h"
#include "charts/TextParse.h"
#include "records/AppSettings.h"
#include "records/RecordTable.h"

using namespace clankrow;

namespace {

std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every key settings.ini holds, bindings included, in file order.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    const std::filesystem::path path = fuzz::ScratchFolder() / "defaults.ini";
    FUZZ_CHECK(AppSettings().Save(path));
    std::vector<std::string> found;
    for (const std::string& line : SplitOn(ReadBack(path), '\n')) found.push_back(line.substr(0, line.find('=')));
    return found;
  }();
  return keys;
}

std::string ConsumeValue(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return input.ConsumeBool() ? "1" : "0";
    case 1:
      return std::to_string(input.ConsumeIntegral<int32_t>());
    case 2: {
      // m * 10^e with |m| < 10^6: six significant digits at most.
      const int32_t mantissa = input.ConsumeIntegralInRange<int32_t>(-999999, 999999);
      const int exponent = input.ConsumeIntegralInRange<int>(-12, 6);
      return fmt::format("{}e{}", mantissa, exponent);
    }
    default: {
      // Led by a letter, so that no number key reads it as a number of more digits.
      std::string text = "t" + input.ConsumeRandomLengthString(48);
      std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
      return text;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path = fuzz::ScratchFolder() / "settings.ini";
  FuzzedDataProvider input(data, size);

  const double number = fuzz::ConsumeDouble(input);
  std::array<char, 32> buffer;
  char printed[64];
  std::snprintf(printed, sizeof printed, "%.6g", number);
  FUZZ_CHECK(FormatGeneralReal(number, buffer) == std::string_view(printed));

  std::string file;
  for (const std::string& key : Keys()) {
    if (input.ConsumeBool()) file += key + "=" + ConsumeValue(input) + "\n";
  }
  fuzz::WriteScratchFile(path, file);
  AppSettings settings;
  FUZZ_CHECK(settings.Load(path));

  FUZZ_CHECK(settings.Save(path));
  AppSettings read;
  FUZZ_CHECK(read.Load(path));
  FUZZ_CHECK(read == settings);
  return 0;
}
