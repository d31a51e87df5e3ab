// The local record tables: the input is written as maps.tsv, scores.tsv, profiles.tsv, replays.tsv
// and match_summaries.tsv of one data folder (one row format, five column sets), which the three
// stores then load. Whatever loads must save, load again with no record lost, and save to the same
// text: the stores rewrite these files on every change, so a writer/reader mismatch would change
// or drop the player's records a little more with each save.
#include <fstream>
#include <string>
#include <iterator>

#include "FuzzSupport.h"
#include "records/ProfileStore.h"
#include "records/ReplayStore.h"
#include "records/SongDatabase.h"

using namespace clankrow;

namespace {

constexpr const char* kTables[] = {"maps.tsv", "scores.tsv", "profiles.tsv", "replays.tsv",
                                   "match_summaries.tsv"};

struct Stores {
  SongDatabase songs;
  ProfileStore profiles;
  ReplayStore replays;

  // The input's tables may hold neither a header nor a row; the stores then keep them aside and say
  // so. What the stores wrote themselves always reads back without a word.
  void Load(const std::filesystem::path& root, bool written) {
    songs.Load(root);
    profiles.Load(root, "player");
    replays.Load(root);
    for (const std::string* message : {&songs.loadMessage, &profiles.loadMessage, &replays.loadMessage}) {
      const bool keptAside = message->find("(no header and no readable row)") != std::string::npos;
      FUZZ_CHECK(message->empty() || (!written && keptAside));
    }
    FUZZ_CHECK(!profiles.profiles.empty());
    FUZZ_CHECK(profiles.activeIndex >= 0 && profiles.activeIndex < static_cast<int32_t>(profiles.profiles.size()));
  }
  void Save() const {
    std::string error;
    FUZZ_CHECK(songs.Save(&error));
    FUZZ_CHECK(profiles.Save(&error));
    FUZZ_CHECK(replays.SaveIndex(&error));
    FUZZ_CHECK(replays.SaveMatchSummaryIndex(&error));
  }
};

std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz::ScratchFolder() / "data";
  fuzz::EmptyFolder(root);
  for (const char* table : kTables) fuzz::WriteScratchFile(root / table, fuzz::AsText(data, size));

  Stores first;
  first.Load(root, false);
  first.Save();
  std::string saved[std::size(kTables)];
  for (size_t i = 0; i < std::size(kTables); ++i) saved[i] = ReadBack(root / kTables[i]);

  Stores second;
  second.Load(root, true);
  FUZZ_CHECK(second.songs.songs.size() == first.songs.songs.size());
  FUZZ_CHECK(second.songs.scores.size() == first.songs.scores.size());
  FUZZ_CHECK(second.profiles.profiles.size() == first.profiles.profiles.size());
  FUZZ_CHECK(second.profiles.activeIndex == first.profiles.activeIndex);
  FUZZ_CHECK(second.replays.replays.size() == first.replays.replays.size());
  FUZZ_CHECK(second.replays.summaries.size() == first.replays.summaries.size());
  second.Save();
  for (size_t i = 0; i < std::size(kTables); ++i) FUZZ_CHECK(ReadBack(root / kTables[i]) == saved[i]);
  return 0;
}
