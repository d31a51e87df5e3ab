// Pack collections: the shell quoting of paths (checked by /bin/sh itself), the clean-up of an
// unpacked folder, ZIP listings and the bounds a pack must keep, and whole downloads from a pack
// site on loopback HTTPS, unpacked by the real unzip (or a stand-in first on PATH) on the import
// worker and imported into a shell's library: good packs, refused second starts, HTTP and ZIP
// failures, links and "../" names, encrypted entries with a terminal at hand, odd working folders,
// bombs, too many entries, too little disk space, an unzip that never ends, and a download that
// finishes during a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>

#include "app/Collections.h"
#include "app/Startup.h"
#include "records/SongLibraryFiles.h"
#include "support/ChildProcess.h"
#include "support/ImportJobPolling.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// A small chart file with its own title, so that each file gives its own library record.
std::string Chart(const std::string& title) {
  return "#TITLE:" + title +
         ";\n#ARTIST:Pack Tests;\n#OFFSET:0;\n#BPMS:0=120;\n#NOTES:\n     dance-single:\n     :\n     Hard:\n"
         "     5:\n     0,0,0,0,0:\n1000\n0100\n0010\n0001\n;\n";
}

bool WriteFileText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One archive entry for tests/support/make_test_zip.py.
struct ZipEntry {
  std::string name;
  std::string text{};
  std::string link{};      // not empty: a symbolic link to this
  std::string password{};  // not empty: encrypted
  uint64_t zeros = 0;      // > 0: that many zero bytes, deflated
  uint64_t claim = 0;      // > 0: what the headers say the entry holds
  uint64_t many = 0;       // > 0: that many empty files, numbered after the name
  uint64_t chain = 0;      // with many: each file at the end of its own chain of this many new folders
};

// Archive-wide options of make_test_zip.py.
struct ZipOptions {
  bool zip64End = false;  // ZIP64 end records whatever the size
  std::string prefix{};   // bytes before the archive
};

bool MakeZip(const fs::path& zip, const std::vector<ZipEntry>& entries, const ZipOptions& options = {}) {
  std::string listing = "{\"entries\":[";
  bool first = true;
  for (const ZipEntry& entry : entries) {
    if (!first) listing += ',';
    first = false;
    listing += "{\"name\":" + JsonText(entry.name);
    if (!entry.link.empty()) {
      listing += ",\"link\":" + JsonText(entry.link);
    } else if (entry.zeros > 0) {
      listing += ",\"zeros\":" + std::to_string(entry.zeros);
      if (entry.claim > 0) listing += ",\"claim\":" + std::to_string(entry.claim);
    } else if (entry.many > 0) {
      listing += ",\"many\":" + std::to_string(entry.many);
      if (entry.chain > 0) listing += ",\"chain\":" + std::to_string(entry.chain);
    } else {
      listing += ",\"text\":" + JsonText(entry.text);
    }
    if (!entry.password.empty()) listing += ",\"password\":" + JsonText(entry.password);
    listing += '}';
  }
  listing += "]";
  // Without options the archive is written by python's zipfile, as real packs are.
  if (options.zip64End || !options.prefix.empty()) {
    listing += ",\"zip64_end\":" + std::string(options.zip64End ? "true" : "false");
    listing += ",\"prefix\":" + JsonText(options.prefix);
  }
  listing += "}";
  std::error_code ec;
  fs::create_directories(zip.parent_path(), ec);
  const fs::path listingFile = zip.string() + ".json";
  if (!WriteFileText(listingFile, listing)) return false;
  const int status = test::detail::RunQuietly(
      {"python3", std::string(CLANKROW_SOURCE_DIR) + "/tests/support/make_test_zip.py", zip.string(), listingFile.string()});
  fs::remove(listingFile, ec);
  return status == 0;
}

// Every symbolic link below a folder, found without following any.
std::vector<fs::path> LinksBelow(const fs::path& folder) {
  std::vector<fs::path> links;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec)) links.push_back(it->path());
  }
  return links;
}

// What a folder holds: each entry's path below it with a file's text, a link's target or "folder";
// links not followed. Empty for a missing folder.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    std::error_code entryError;
    if (it->is_symlink(entryError)) {
      tree[relative] = "link to " + fs::read_symlink(it->path(), entryError).string();
    } else if (it->is_directory(entryError)) {
      tree[relative] = "folder";
    } else {
      tree[relative] = test::ReadFileText(it->path());
    }
  }
  return tree;
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------------
// Quoting and clean-up

// What /bin/sh makes of a word: its number of words and the first one.
std::string ShellWords(const std::string& word) {
  const std::string command = "set -- " + word + "; printf '%s:%s' \"$#\" \"$1\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

TEST(CollectionQuoting, OneUnchangedWordForTheShell) {
  struct Row {
    const char* name;
    std::string path;
    std::string quoted;  // empty: only the shell's reading is checked
  };
  const std::vector<Row> rows = {
      {"plain", "/data/downloads/collections/pack.zip", "'/data/downloads/collections/pack.zip'"},
      {"blanks stay one word", "/data/2013 Animi Pack II.zip", "'/data/2013 Animi Pack II.zip'"},
      {"a quote: closed, escaped, reopened", "/games/it's", "'/games/it'\\''s'"},
      {"quotes in a row", "a''b", "'a'\\'''\\''b'"},
      {"a leading and a trailing quote", "'x'", "''\\''x'\\'''"},
      {"empty", "", "''"},
      {"shell characters", "/d/$HOME `id` $(id) ;&|<>*?[a] \\ \"q\" ~ #c", ""},
      {"a line feed and a tab", "/d/two\nlines\tand tab", ""},
      {"a leading dash", "-rf /", ""},
      {"bytes above 127", "/d/\xC3\xA9t\xC3\xA9", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string quoted = ShellSingleQuote(row.path);
    if (!row.quoted.empty()) {
      EXPECT_EQ(quoted, row.quoted);
    }
    EXPECT_EQ(ShellWords(quoted), "1:" + row.path);
  }
}

TEST(CollectionCleanUp, RemovesLinksSpecialFilesAndHugeCharts) {
  test::TempDataDir dir;
  const fs::path folder = dir / "unpacked";
  dir.Write("unpacked/Pack/song.sm", Chart("Song"));
  dir.Write("unpacked/Pack/readme.txt", "read me");
  dir.Write("outside/secret.sm", Chart("Secret"));
  // Sparse files: the size counts, not the bytes written.
  const fs::path huge = dir.Write("unpacked/Pack/huge.SSC", "");
  fs::resize_file(huge, kCollectionChartMaxBytes + 1);
  const fs::path limit = dir.Write("unpacked/Pack/limit.osu", "");
  fs::resize_file(limit, kCollectionChartMaxBytes);
  const fs::path video = dir.Write("unpacked/Pack/video.mp4", "");
  fs::resize_file(video, kCollectionChartMaxBytes * 2);
  fs::create_symlink(dir / "outside/secret.sm", folder / "Pack/link.sm");
  fs::create_symlink("../../outside", folder / "Pack/up");
  fs::create_symlink(dir / "nowhere", folder / "dangling.sm");
  fs::create_directories(folder / "Deep/Er");
  fs::create_symlink(dir / "outside", folder / "Deep/Er/folder-link");
  ASSERT_EQ(mkfifo((folder / "Pack/pipe.sm").c_str(), 0600), 0);

  EXPECT_EQ(RemoveUnsafeUnpackedEntries(folder), std::optional<int32_t>(1));
  EXPECT_TRUE(LinksBelow(folder).empty());
  for (const char* gone : {"Pack/huge.SSC", "Pack/link.sm", "Pack/up", "dangling.sm", "Deep/Er/folder-link", "Pack/pipe.sm"}) {
    SCOPED_TRACE(gone);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / gone, ec)));
  }
  for (const char* kept : {"Pack/song.sm", "Pack/readme.txt", "Pack/limit.osu", "Pack/video.mp4", "Deep/Er"}) {
    SCOPED_TRACE(kept);
    EXPECT_TRUE(fs::exists(folder / kept));
  }
  EXPECT_TRUE(fs::exists(dir / "outside/secret.sm"));  // a link's target is never touched

  EXPECT_EQ(RemoveUnsafeUnpackedEntries(dir / "missing"), std::nullopt);
}

// A later unpacking of a pack lands in the same import folder as the earlier ones did: same names
// replaced, other files kept, links there replaced rather than followed.
TEST(CollectionCleanUp, UnpackedFilesJoinTheImportFolder) {
  test::TempDataDir dir;
  dir.Write("imported/Pack/old.sm", Chart("Old"));
  dir.Write("imported/Pack/same.sm", Chart("Same Before"));
  dir.Write("imported/Pack/Folder", "a file where the new pack has a folder");
  dir.Write("outside/target.sm", Chart("Outside"));
  fs::create_symlink(dir / "outside", dir / "imported/Pack/Linked");
  fs::create_symlink(dir / "outside/target.sm", dir / "imported/Pack/linked.sm");
  dir.Write("unpacking/Pack/same.sm", Chart("Same After"));
  dir.Write("unpacking/Pack/Folder/new.sm", Chart("New"));
  dir.Write("unpacking/Pack/Linked/in.sm", Chart("In"));
  dir.Write("unpacking/Pack/linked.sm", Chart("Linked After"));

  ASSERT_TRUE(MergeUnpackedFolder(dir / "unpacking", dir / "imported"));
  EXPECT_FALSE(fs::exists(dir / "unpacking"));
  EXPECT_EQ(test::ReadFileText(dir / "imported/Pack/old.sm"), Chart("Old"));
  EXPECT_EQ(test::ReadFileText(dir / "imported/Pack/same.sm"), Chart("Same After"));
  EXPECT_EQ(test::ReadFileText(dir / "imported/Pack/Folder/new.sm"), Chart("New"));
  EXPECT_EQ(test::ReadFileText(dir / "imported/Pack/Linked/in.sm"), Chart("In"));
  EXPECT_EQ(test::ReadFileText(dir / "imported/Pack/linked.sm"), Chart("Linked After"));
  EXPECT_TRUE(LinksBelow(dir / "imported").empty());
  EXPECT_EQ(test::ReadFileText(dir / "outside/target.sm"), Chart("Outside"));
  EXPECT_FALSE(fs::exists(dir / "outside/in.sm"));

  // A first unpacking simply becomes the import folder.
  dir.Write("fresh/Pack/a.sm", Chart("A"));
  ASSERT_TRUE(MergeUnpackedFolder(dir / "fresh", dir / "imported2/pack"));
  EXPECT_EQ(test::ReadFileText(dir / "imported2/pack/Pack/a.sm"), Chart("A"));
  EXPECT_FALSE(fs::exists(dir / "fresh"));
}

// ---------------------------------------------------------------------------------------------
// ZIP listings and bounds

TEST(ZipListings, WhatTheCentralDirectorySays) {
  test::TempDataDir dir;
  struct Row {
    const char* name;
    std::vector<ZipEntry> entries;
    ZipOptions options;
    uint64_t maxEntries;
    ZipListing expected;  // archiveBytes and listingBytes are not compared
  };
  const uint64_t maxFolders = 100;
  const uint64_t fiveGigabytes = 5'000'000'000;
  const std::vector<Row> rows = {
      {"written by zipfile: files, a folder-less name, a link",
       {{"Pack/a.sm", std::string(1000, 'a')}, {"Pack/b.sm", "bb"}, {"Pack/link", "", "/etc/passwd"}},
       {},
       100,
       {3, 1000 + 2 + 11, 1000, 0, 0, true, 1, 1}},
      {"a size above 4 GiB in a ZIP64 extra field, ZIP64 end records, bytes before the archive",
       {{"Pack/a.sm", "hello"}, {"Pack/bomb.bin", "", "", "", 1 << 20, fiveGigabytes}},
       {true, "#!/bin/sh\nexit 0\n"},
       100,
       {2, fiveGigabytes + 5, fiveGigabytes, 0, 0, true, 1, 1}},
      {"more than 65,535 entries: the end record's count saturates, ZIP64 holds it",
       {{"e/", "", "", "", 0, 0, 70'000}},
       {},
       100'000,
       {70'000, 0, 0, 0, 0, true, 1, 1}},
      {"more entries than allowed: counted, not read", {{"e/", "", "", "", 0, 0, 300}}, {}, 299,
       {300, 0, 0, 0, 0, false, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path zip = dir / "listing.zip";
    ASSERT_TRUE(MakeZip(zip, row.entries, row.options));
    std::string error;
    const std::optional<ZipListing> listing = ReadZipListing(zip, row.maxEntries, maxFolders, &error);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(listing->entries, row.expected.entries);
    EXPECT_EQ(listing->unpackedBytes, row.expected.unpackedBytes);
    EXPECT_EQ(listing->largestEntryBytes, row.expected.largestEntryBytes);
    EXPECT_EQ(listing->archiveBytes, fs::file_size(zip));
    EXPECT_GT(listing->listingBytes, 0u);
    EXPECT_EQ(listing->read, row.expected.read);
    EXPECT_EQ(listing->folders, row.expected.folders);
    EXPECT_EQ(listing->folderDepth, row.expected.folderDepth);
  }
}

// The folders below a folder and the deepest of them, links not followed.
std::pair<uint64_t, uint64_t> FoldersBelow(const fs::path& folder) {
  uint64_t count = 0;
  uint64_t depth = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    ++count;
    depth = std::max<uint64_t>(depth, static_cast<uint64_t>(it.depth()) + 1);
  }
  return {count, depth};
}

// The folders a listing counts are the ones unzip makes: each parent once however many entries it
// holds, a name ending in "/" a folder itself, empty, "." and ".." parts dropped.
TEST(ZipListings, FoldersAsUnzipMakesThem) {
  test::TempDataDir dir;
  struct Row {
    const char* name;
    std::vector<ZipEntry> entries;
    uint64_t maxFolders;
    uint64_t folders;  // counted by the listing
    uint64_t depth;
    bool unzipAgrees;  // the real unzip makes exactly these folders
  };
  const std::vector<Row> rows = {
      {"a pack: song folders one level below the pack's",
       {{"Pack/Song A/a.sm", "a"}, {"Pack/Song A/a.ogg", "o"}, {"Pack/Song B/b.sm", "b"}, {"readme.txt", "r"}},
       100, 3, 2, true},
      {"folder entries, and files within them",
       {{"Pack/", ""}, {"Pack/Empty/", ""}, {"Pack/Group/Song/", ""}, {"Pack/Group/Song/s.sm", "s"}},
       100, 4, 3, true},
      {"empty, \".\" and \"..\" parts make no folder",
       {{"./Pack//a.sm", "a"}, {"Pack/./Song/b.sm", "b"}, {"Pack/x/../Song/c.sm", "c"}},
       100, 4, 3, true},
      {"a backslash counts as a separator (unzip's reading of MS-DOS names)",
       {{"Pack\\Song\\a.sm", "a"}}, 100, 2, 2, false},
      {"six new folders for each file", {{"c", "", "", "", 0, 0, 3, 6}}, 100, 18, 6, true},
      {"counting stops just past the bound", {{"f", "", "", "", 0, 0, 30, 1}}, 10, 11, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path zip = dir / "folders.zip";
    ASSERT_TRUE(MakeZip(zip, row.entries));
    std::string error;
    const std::optional<ZipListing> listing = ReadZipListing(zip, 100, row.maxFolders, &error);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(listing->folders, row.folders);
    EXPECT_EQ(listing->folderDepth, row.depth);
    if (!row.unzipAgrees) continue;
    const fs::path out = dir / "out";
    fs::remove_all(out);
    ASSERT_EQ(test::detail::RunQuietly({"unzip", "-oq", zip.string(), "-d", out.string()}), 0);
    EXPECT_EQ(FoldersBelow(out), std::make_pair(row.folders, row.depth));
  }
}

// The archive with its end record's directory size made far too large.
std::string LongDirectory(std::string zip) {
  zip[zip.size() - 22 + 12] = '\xff';
  zip[zip.size() - 22 + 13] = '\xff';
  zip[zip.size() - 22 + 14] = '\xff';
  return zip;
}

TEST(ZipListings, UnreadableArchives) {
  test::TempDataDir dir;
  ASSERT_TRUE(MakeZip(dir / "good.zip", {{"Pack/a.sm", "hello"}, {"Pack/b.sm", "world"}}));
  const std::string good = test::ReadFileText(dir / "good.zip");
  const size_t directory = good.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  std::string damaged = good;
  damaged[directory + 3] = 'X';  // the first entry's signature
  std::string split = good;
  split[split.size() - 22 + 4] = 1;  // the end record's disk number
  ASSERT_EQ(mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  struct Row {
    const char* name;  // what is wrong
    std::string bytes;
    fs::path path;     // when not empty: read this instead of the bytes
  };
  const std::vector<Row> rows = {
      {"a web page, no archive", "<html>not a zip</html>", {}},
      {"empty", "", {}},
      {"cut before its end record", good.substr(0, good.size() - 10), {}},
      {"a directory longer than what lies before the end record", LongDirectory(good), {}},
      {"an entry's signature damaged", damaged, {}},
      {"split over several files", split, {}},
      {"a FIFO in the archive's place (must not block)", "", dir / "pipe.zip"},
      {"missing", "", dir / "missing.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path zip = row.path;
    if (zip.empty()) {
      zip = dir / "bad.zip";
      ASSERT_TRUE(WriteFileText(zip, row.bytes));
    }
    std::string error;
    EXPECT_EQ(ReadZipListing(zip, 100, 100, &error), std::nullopt);
    EXPECT_FALSE(error.empty());
  }
}

TEST(PackBounds, WhatIsRefusedAndWhy) {
  const PackLimits limits;  // the game's own bounds
  const uint64_t MiB = kMiB;
  struct Row {
    const char* name;
    ZipListing listing;
    std::optional<uint64_t> free;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"a real pack", {3'000, 900 * MiB, 12 * MiB, 850 * MiB, 400'000, true, 400, 2}, 20 * kGiB, ""},
      {"exactly the entry limit", {100'000, 10 * MiB, 1, 5 * MiB, 9 * MiB, true, 1, 1}, 20 * kGiB, ""},
      {"one entry more", {100'001, 0, 0, 5 * MiB, 0, false, 0, 0}, 20 * kGiB,
       "the archive lists 100,001 files, more than 100,000"},
      {"a file list beyond what is read", {10, 0, 0, 100 * MiB, 65 * MiB, false, 0, 0}, 20 * kGiB,
       "the archive's file list takes 65.0 MB, more than 64.0 MB"},
      {"exactly the folder limit", {30'000, 10 * MiB, 1, 5 * MiB, 2 * MiB, true, 20'000, 16}, 20 * kGiB, ""},
      // Each file at the end of its own chain of six new folders: counting stopped at the bound + 1.
      {"one folder more", {100'000, 110, 1, 12 * MiB, 8 * MiB, true, 20'001, 6}, 20 * kGiB,
       "the archive would make more than 20,000 folders"},
      {"one level deeper", {10, 10 * MiB, 1, 5 * MiB, 1000, true, 17, 17}, 20 * kGiB,
       "the archive nests folders 17 deep, more than 16"},
      {"beyond the size cap", {10, 16 * kGiB + 1, 16 * kGiB, 16 * kGiB, 1000, true, 1, 1}, 100 * kGiB,
       "it would unpack to 16.0 GB, more than 16.0 GB"},
      {"a bomb: 4 GiB from 4 MiB", {1, 4 * kGiB, 4 * kGiB, 4 * MiB + 300 * 1024, 100, true, 1, 1}, 100 * kGiB,
       "it would unpack 4.3 MB into 4.0 GB, more than 100 times its size"},
      {"highly compressed but small: below the floor", {1, 256 * MiB, 256 * MiB, 1024, 100, true, 1, 1}, 100 * kGiB,
       ""},
      {"not enough room with the reserve", {10, 600 * MiB, 100 * MiB, 590 * MiB, 1000, true, 1, 1}, 1100 * MiB,
       "not enough disk space (it unpacks to 600.0 MB, 1.1 GB free)"},
      {"just enough room", {10, 600 * MiB, 100 * MiB, 590 * MiB, 1000, true, 1, 1}, 1112 * MiB, ""},
      {"free space unknown", {10, 600 * MiB, 100 * MiB, 590 * MiB, 1000, true, 1, 1}, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RefusedPackReason(row.listing, limits, row.free), row.reason);
  }
}

TEST(CollectionImport, NoImportFolder) {
  SetTraceLogLevel(LOG_ERROR);
  test::TempDataDir dir;
  dir.Write("data/downloads/collections/imported", "a file where the folder goes");
  auto state = std::make_unique<ShellState>();
  state->songDatabase.Load(dir / "data");
  const SongCollectionEntry& pack = EtternaCollections()[0];
  ImportProgress progress;
  CollectionImport import =
      UnpackAndScanCollection(pack, CollectionDownloadPath(dir / "data", pack), dir / "data", PackLimits{}, progress);
  ApplyCollectionImport(pack, std::move(import), *state);
  EXPECT_EQ(state->statusText, "Downloaded 2013 Animi Pack II, but import failed: could not create import folder.");
  EXPECT_TRUE(state->songDatabase.songs.empty());
  EXPECT_TRUE(state->importJobs.Idle());
}

// A move into the import folder that fails half-way is undone: what it moved in and what it
// replaced go back, and the import folder holds what the earlier import left. The import runs as
// the unprivileged user "nobody", for whom a folder of the earlier import that only root may write
// to stops the move after a new folder and a replaced file have gone in (the move goes in name
// order).
TEST(CollectionImport, AFailedMoveLeavesTheImportFolderAsItWas) {
  test::TempDataDir dir;
  const SongCollectionEntry& pack = EtternaCollections()[0];
  const fs::path data = dir / "data";
  const fs::path folder = CollectionImportFolder(data, pack);
  ASSERT_TRUE(WriteFileText(folder / "Pack/b-same.sm", Chart("Same Before")));
  ASSERT_TRUE(WriteFileText(folder / "Pack/old.sm", Chart("Old")));
  ASSERT_TRUE(WriteFileText(folder / "Pack/c-locked/x.sm", Chart("X")));
  const fs::path zip = CollectionDownloadPath(data, pack);
  ASSERT_TRUE(MakeZip(zip, {{"Pack/a-new/n.sm", Chart("New")},
                            {"Pack/b-same.sm", Chart("Same After")},
                            {"Pack/c-locked/y.sm", Chart("Y")}}));
  const fs::path locked = folder / "Pack/c-locked";
  if (geteuid() == 0) {
    std::error_code ec;
    ASSERT_EQ(lchown(dir.path().c_str(), 65534, 65534), 0);
    for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path() == locked || it->path().parent_path() == locked) continue;
      ASSERT_EQ(lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
    }
  }
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::map<std::string, std::string> before = TreeOf(folder);

  const test::ChildEnd end = test::RunInChild(
      [&] {
        ImportProgress progress;
        const CollectionImport import = UnpackAndScanCollection(pack, zip, data, PackLimits{}, progress);
        return import.failure == "could not move the unpacked files into the import folder" ? 0 : 1;
      },
      {.asNobody = true});
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(TreeOf(folder), before);
  EXPECT_FALSE(fs::exists(folder.parent_path() / (".unpacking-" + folder.filename().string())));
}

// ---------------------------------------------------------------------------------------------
// Downloads over HTTPS

class CollectionDownloads : public ::testing::Test {
protected:
  // A pack site on loopback and a started shell whose working folder is dir_ / `working`.
  void Start(std::vector<std::string> backendArgs = {}, const std::string& working = "game") {
    SetTraceLogLevel(LOG_ERROR);
    site_ = std::make_unique<test::OnlineTestBackend>(std::move(backendArgs));
    ASSERT_TRUE(site_->started()) << site_->error();
    working_ = dir_ / working;
    fs::create_directories(working_);
    state_ = std::make_unique<ShellState>();
    state_->endpoints = {"127.0.0.1", 9, "127.0.0.1", 9, {site_->host(), site_->port()}};
    StartupOptions options;
    options.workingDirectory = working_;
    StartShell(*state_, options);
    test::PollUntilEmpty(state_->onlineTasks);
    state_->statusText.clear();
  }

  static const SongCollectionEntry& Pack(int i) { return EtternaCollections()[static_cast<size_t>(i)]; }

  // The pack site serves this archive at the pack's urlPath.
  void Serve(int pack, const std::vector<ZipEntry>& entries) {
    ASSERT_TRUE(MakeZip(ServedPath(pack), entries));
  }
  fs::path ServedPath(int pack) const {
    return site_->filesDir() / "ranked" / CollectionDownloadPath("", Pack(pack)).filename();
  }

  std::string Choose(int pack) {
    StartCollectionDownload(*state_, Pack(pack));
    return state_->statusText;
  }
  // Polls the tasks until every completion ran and the imports they queued were applied; the
  // final status line.
  std::string Finish() {
    EXPECT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
    EXPECT_TRUE(test::FinishImports(*state_));
    return state_->statusText;
  }
  // The download only: its import job may be queued or running.
  void Download() { EXPECT_TRUE(test::PollUntilEmpty(state_->onlineTasks)); }
  // Polls the imports until the status line starts with `prefix`.
  bool PollUntilStatus(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_->statusText.rfind(prefix, 0) != 0 && std::chrono::steady_clock::now() < deadline) {
      state_->importJobs.Poll(*state_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return state_->statusText.rfind(prefix, 0) == 0;
  }
  fs::path Unpacking(int pack) const { return Folder(pack).parent_path() / (".unpacking-" + Folder(pack).filename().string()); }
  // An unzip stand-in first on PATH for the rest of the test, running this shell script.
  void StandInUnzip(const std::string& script) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(WriteFileText(bin / "unzip", "#!/bin/sh\n" + script));
    fs::permissions(bin / "unzip", fs::perms::owner_all);
    path_.reset();  // a second stand-in: the PATH before the first one is the one to extend
    path_ = std::make_unique<ScopedVariable>("PATH", bin.string() + ":" + std::getenv("PATH"));
  }

  fs::path Data() const { return state_->dataDir; }
  fs::path Folder(int pack) const { return CollectionImportFolder(Data(), Pack(pack)); }
  size_t PackRequests(int pack) const {
    size_t count = 0;
    for (const test::LoggedRequest& request : site_->Requests()) count += request.path == Pack(pack).urlPath;
    return count;
  }

  test::TempDataDir dir_;
  fs::path working_;
  std::unique_ptr<test::OnlineTestBackend> site_;
  std::unique_ptr<ScopedVariable> path_;
  std::unique_ptr<ShellState> state_;  // destroyed first: it waits for its tasks
};

TEST_F(CollectionDownloads, AGoodPackImports) {
  Start();
  Serve(0, {{"Pack/Alpha/alpha.sm", Chart("Alpha")}, {"Pack/Beta/beta.sm", Chart("Beta")}, {"Pack/readme.txt", "hi"}});
  state_->songView.libraryDirty = false;
  state_->songView.viewDirty = false;

  EXPECT_EQ(Choose(0), "Downloading 2013 Animi Pack II...");
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 2 new, 0 updated, 0 skipped.");
  EXPECT_EQ(PackRequests(0), 1u);
  EXPECT_TRUE(fs::is_regular_file(Data() / "downloads/collections/2013 Animi Pack II.zip"));
  EXPECT_EQ(Folder(0), Data() / "downloads/collections/imported/2013animipackii");
  EXPECT_TRUE(fs::is_regular_file(Folder(0) / "Pack/Alpha/alpha.sm"));
  ASSERT_EQ(state_->songDatabase.songs.size(), 2u);
  EXPECT_EQ(state_->songDatabase.songs[0].title, "Alpha");
  // The song browser's cache and view follow the library, changed in the same frame with it.
  EXPECT_FALSE(state_->songView.libraryDirty);
  EXPECT_EQ(state_->songView.librarySongCount, 2u);
  EXPECT_EQ(state_->songView.view.size(), 2u);
  SongDatabase saved;
  saved.Load(Data());
  EXPECT_EQ(saved.songs.size(), 2u);  // maps.tsv was written

  // Chosen again, it is downloaded again and its charts are updated in place.
  EXPECT_EQ(Choose(0), "Downloading 2013 Animi Pack II...");
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 0 new, 2 updated, 0 skipped.");
  EXPECT_EQ(PackRequests(0), 2u);
  EXPECT_EQ(state_->songDatabase.songs.size(), 2u);
}

TEST_F(CollectionDownloads, ASecondChoiceDuringASlowDownloadIsRefused) {
  Start({"--pack-delay", "1.5"});
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  EXPECT_EQ(Choose(0), "Downloading 2013 Animi Pack II...");
  EXPECT_EQ(Choose(0), "That collection download is already running.");
  EXPECT_EQ(state_->onlineTasks.size(), 1u);
  EXPECT_EQ(Choose(1), "Downloading Ace Megapack...");  // another pack runs beside it
  EXPECT_EQ(state_->onlineTasks.size(), 2u);
  Finish();
  EXPECT_EQ(PackRequests(0), 1u);
  EXPECT_EQ(state_->songDatabase.songs.size(), 1u);
}

TEST_F(CollectionDownloads, FailedDownloadsAndArchives) {
  Start();
  ASSERT_TRUE(WriteFileText(ServedPath(2), "<html>not a zip</html>"));
  EXPECT_EQ(Choose(1), "Downloading Ace Megapack...");
  EXPECT_EQ(Finish(), "Collection download failed: Online file request failed (HTTP 404).");
  std::error_code ec;
  EXPECT_FALSE(fs::exists(CollectionDownloadPath(Data(), Pack(1)), ec));

  Choose(2);
  EXPECT_EQ(Finish(), "Downloaded 3guys1pack, but import failed: ZIP extraction failed.");
  EXPECT_TRUE(fs::exists(CollectionDownloadPath(Data(), Pack(2))));
  EXPECT_TRUE(state_->songDatabase.songs.empty());
}

TEST_F(CollectionDownloads, LinksAndUpwardNamesLeaveNothingOutside) {
  Start();
  const fs::path outside = dir_ / "outside";
  WriteFileText(dir_ / "outside/outside.sm", Chart("Outside"));
  fs::create_directories(outside / "Songs");
  WriteFileText(outside / "Songs/linked.sm", Chart("Linked Folder"));
  const std::string climb = "../../../../../../../../../../../../../../../..";
  // Only links: unzip succeeds and recreates them.
  Serve(0, {{"Pack/good.sm", Chart("Good")},
            {"Pack/absolute.sm", "", (outside / "outside.sm").string()},
            {"Pack/climbing.sm", "", climb + (outside / "outside.sm").string()},
            {"Pack/folder", "", outside.string()},
            {"Pack/Songs", "", climb + (outside / "Songs").string()}});
  Choose(0);
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 1 new, 0 updated, 0 skipped.");
  EXPECT_TRUE(LinksBelow(Folder(0)).empty());
  const fs::path inside = AbsolutePath(Folder(0));
  ASSERT_EQ(state_->songDatabase.songs.size(), 1u);
  for (const SongRecord& song : state_->songDatabase.songs) {
    SCOPED_TRACE(song.title);
    EXPECT_TRUE(IsInside(song.source, inside)) << song.source;
  }

  // "../" and absolute names: unzip strips them with a warning (exit 1), which fails the
  // extraction, and the links it made on the way are gone all the same.
  Serve(1, {{"../escape.sm", Chart("Escape")},
            {"/absolute/abs.sm", Chart("Absolute")},
            {"Pack/link.sm", "", (outside / "outside.sm").string()}});
  Choose(1);
  EXPECT_EQ(Finish(), "Downloaded Ace Megapack, but import failed: ZIP extraction failed.");
  EXPECT_TRUE(LinksBelow(Folder(1)).empty());
  EXPECT_EQ(state_->songDatabase.songs.size(), 1u);
  std::error_code ec;
  for (const fs::path& escaped : {Folder(1).parent_path() / "escape.sm", Data() / "downloads/collections/escape.sm",
                                  fs::path("/absolute/abs.sm")}) {
    SCOPED_TRACE(escaped.string());
    EXPECT_FALSE(fs::exists(escaped, ec));
  }
  EXPECT_EQ(test::ReadFileText(outside / "outside.sm"), Chart("Outside"));
}

// The child holds a pseudo-terminal as its controlling terminal, as a player who started the game
// from a terminal does. unzip asks for a password on /dev/tty, not on standard input: with the
// terminal at hand it would wait there for good.
TEST_F(CollectionDownloads, AnEncryptedEntryFailsInsteadOfAskingTheTerminal) {
  Start();
  Serve(0, {{"Pack/secret.sm", Chart("Secret"), "", "pw"}});
  Choose(0);
  Download();  // the child does the unpacking

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (setsid() < 0) _exit(10);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(11);
    const char* name = ptsname(master);
    const int terminal = name != nullptr ? open(name, O_RDWR) : -1;  // becomes the controlling terminal
    if (terminal < 0 || open("/dev/tty", O_RDWR) < 0) _exit(12);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    ImportProgress progress;
    const CollectionImport import =
        UnpackAndScanCollection(Pack(0), CollectionDownloadPath(Data(), Pack(0)), Data(), PackLimits{}, progress);
    _exit(import.failure == "ZIP extraction failed" ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    kill(-child, SIGKILL);  // the child and the unzip it waits for (its own session)
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the import waited for a password";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The shell's own job fails the same way.
  EXPECT_EQ(Finish(), "Downloaded 2013 Animi Pack II, but import failed: ZIP extraction failed.");
}

TEST_F(CollectionDownloads, StandInUnzipPrograms) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  const fs::path bin = dir_ / "bin";
  const fs::path argsLog = dir_ / "unzip-args";
  fs::create_directories(bin);
  struct Row {
    const char* name;
    std::string script;  // empty: no unzip on PATH at all
    std::string status;
  };
  const std::string failed = "Downloaded 2013 Animi Pack II, but import failed: ZIP extraction failed.";
  const std::vector<Row> rows = {
      {"exits 1 (warnings)", "exit 1\n", failed},
      {"dies by a signal", "kill -KILL $$\n", failed},
      {"missing", "", failed},
      {"disk full (50)", "mkdir -p \"$4/Pack\"; echo partial > \"$4/Pack/part.sm\"; exit 50\n",
       "Downloaded 2013 Animi Pack II, but import failed: not enough disk space (the disk filled up while unpacking)."},
      {"records its arguments", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsLog.string() + "'\n",
       "Imported 2013 Animi Pack II: 0 new, 0 updated, 0 skipped."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(bin / "unzip", ec);
    if (!row.script.empty()) {
      ASSERT_TRUE(WriteFileText(bin / "unzip", "#!/bin/sh\n" + row.script));
      fs::permissions(bin / "unzip", fs::perms::owner_all);
    }
    ScopedVariable path("PATH", bin.string());
    Choose(0);
    EXPECT_EQ(Finish(), row.status);
    EXPECT_FALSE(fs::exists(Unpacking(0)));  // what a failed unzip left is gone
    EXPECT_TRUE(fs::is_empty(Folder(0)));
  }
  // unzip unpacks into a work folder beside the import folder.
  EXPECT_EQ(test::ReadFileText(argsLog),
            "-oq\n" + CollectionDownloadPath(Data(), Pack(0)).string() + "\n-d\n" + Unpacking(0).string() + "\n");
  EXPECT_TRUE(state_->songDatabase.songs.empty());
}

TEST_F(CollectionDownloads, AWorkingFolderWithAQuoteAndABlank) {
  Start({}, "it's a 'game' folder");
  Serve(2, {{"3guys1pack/x/x.ssc", Chart("X")}});
  Choose(2);
  EXPECT_EQ(Finish(), "Imported 3guys1pack: 1 new, 0 updated, 0 skipped.");
  EXPECT_TRUE(fs::is_regular_file(working_ / "data/downloads/collections/imported/3guys1pack/3guys1pack/x/x.ssc"));
}

// A run's frames must not wait: a download that finishes during a run is not unpacked before the
// run has ended, and counts as running until its import is done.
TEST_F(CollectionDownloads, ADownloadFinishingDuringARunImportsOnceResultsShows) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  state_->scene = AppScene::Playing;
  Choose(0);
  Download();
  for (int i = 0; i < 20; ++i) state_->importJobs.Poll(*state_);
  EXPECT_EQ(state_->statusText, "Downloading 2013 Animi Pack II...");
  EXPECT_FALSE(state_->importJobs.Idle());
  EXPECT_TRUE(state_->songDatabase.songs.empty());
  EXPECT_FALSE(fs::exists(Unpacking(0)));

  EXPECT_EQ(Choose(0), "That collection download is already running.");
  EXPECT_TRUE(state_->onlineTasks.empty());
  state_->scene = AppScene::Paused;
  state_->importJobs.Poll(*state_);
  EXPECT_TRUE(state_->songDatabase.songs.empty());

  state_->scene = AppScene::Results;
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 1 new, 0 updated, 0 skipped.");
  EXPECT_EQ(state_->songDatabase.songs.size(), 1u);
  EXPECT_EQ(Choose(0), "Downloading 2013 Animi Pack II...");
  Finish();
  EXPECT_EQ(PackRequests(0), 2u);
}

// The frame goes on while unzip works: the stand-in waits until the test lets it go, and meanwhile
// the frame's poll returns, shows the unpacking on the status line and keeps the pack busy. A job
// that ends during a run is applied only after it.
TEST_F(CollectionDownloads, FramesRunWhileUnzipWorks) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  const fs::path release = dir_ / "release";
  StandInUnzip("for i in $(seq 400); do [ -e '" + release.string() +
               "' ] && break; sleep 0.05; done\n"
               "mkdir -p \"$4/Pack\" && printf '%s' '" + Chart("A") + "' > \"$4/Pack/a.sm\"\n");
  Choose(0);
  Download();
  ASSERT_TRUE(PollUntilStatus("Unpacking 2013 Animi Pack II: ")) << state_->statusText;
  EXPECT_EQ(state_->statusText, "Unpacking 2013 Animi Pack II: 0.0 / 0.0 MB...");
  EXPECT_EQ(Choose(0), "That collection download is already running.");
  state_->scene = AppScene::Playing;
  ASSERT_TRUE(WriteFileText(release, "go"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!state_->importJobs.ResultWaiting() && std::chrono::steady_clock::now() < deadline) {
    state_->importJobs.Poll(*state_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(state_->importJobs.ResultWaiting());
  state_->importJobs.Poll(*state_);
  EXPECT_TRUE(state_->songDatabase.songs.empty());  // not during the run
  state_->scene = AppScene::Results;
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 1 new, 0 updated, 0 skipped.");
}

// Quitting during an unpacking kills unzip instead of waiting for it; nothing is applied.
TEST_F(CollectionDownloads, ShutdownCancelsARunningUnzip) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  const fs::path pidFile = dir_ / "unzip.pid";
  const fs::path finished = dir_ / "finished";
  StandInUnzip("echo $$ > '" + pidFile.string() + "'\nsleep 120\ntouch '" + finished.string() + "'\n");
  Choose(0);
  Download();
  ASSERT_TRUE(PollUntilStatus("Unpacking ")) << state_->statusText;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::ReadFileText(pidFile).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t unzip = std::atoi(test::ReadFileText(pidFile).c_str());
  ASSERT_GT(unzip, 0);
  ShutdownShell(*state_);
  SetOnlineTransfersCancelled(false);  // for the tests after this one in the same process
  EXPECT_TRUE(state_->importJobs.Idle());
  EXPECT_TRUE(state_->songDatabase.songs.empty());
  EXPECT_EQ(state_->statusText.rfind("Unpacking ", 0), 0u);
  // Killed (a zombie at most, until its parent's parent collects it).
  const std::string stat = test::ReadFileText("/proc/" + std::to_string(unzip) + "/stat");
  const size_t close = stat.rfind(')');
  EXPECT_TRUE(close == std::string::npos || stat.substr(close + 2, 1) == "Z") << stat;
  EXPECT_FALSE(fs::exists(finished));
}

// A lying archive: its one entry says 1,000 bytes and inflates to 64 MiB. unzip writes what it
// inflates, so the file-size bound stops it; nothing it wrote stays, and the pack's earlier import
// is untouched.
TEST_F(CollectionDownloads, AnEntryLargerThanItsListingIsStopped) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  Choose(0);
  EXPECT_EQ(Finish(), "Imported 2013 Animi Pack II: 1 new, 0 updated, 0 skipped.");
  Serve(0, {{"Pack/b.sm", Chart("B")}, {"Pack/bomb.bin", "", "", "", 64 * kMiB, 1000}});
  Choose(0);
  EXPECT_EQ(Finish(), "Downloaded 2013 Animi Pack II, but import failed: the archive unpacked to more than its file "
                      "list says.");
  EXPECT_FALSE(fs::exists(Unpacking(0)));
  EXPECT_EQ(FolderBytes(Folder(0)), Chart("A").size());
  ASSERT_EQ(state_->songDatabase.songs.size(), 1u);
  EXPECT_TRUE(state_->songDatabase.LoadChart(state_->songDatabase.songs[0]));
}

// Entries that each stay within the file-size bound but together outgrow the listing: the watch
// over the folder stops unzip (here a stand-in that would write 1 MiB files for a minute). The
// same stand-in is stopped when the disk runs low.
TEST_F(CollectionDownloads, AFolderOutgrowingItsListingOrTheDiskIsStopped) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  const fs::path finished = dir_ / "finished";
  StandInUnzip("mkdir -p \"$4/Pack\"\nfor i in $(seq 6000); do head -c 1048576 /dev/zero > \"$4/Pack/f$i\"; "
               "sleep 0.01; done\ntouch '" + finished.string() + "'\n");
  state_->packLimits.overrunSlackBytes = 8 * kMiB;
  Choose(0);
  EXPECT_EQ(Finish(), "Downloaded 2013 Animi Pack II, but import failed: the archive unpacked to more than its file "
                      "list says.");
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_FALSE(fs::exists(Unpacking(0)));

  // The disk as the limits see it: plenty until the work folder holds 4 MiB, then nothing.
  state_->packLimits.overrunSlackBytes = kPackOverrunSlackBytes;
  state_->packLimits.freeBytes = [](const fs::path& path) -> std::optional<uint64_t> {
    return FolderBytes(path) >= 4 * kMiB ? 0 : 100 * kGiB;
  };
  Choose(0);
  EXPECT_EQ(Finish(), "Downloaded 2013 Animi Pack II, but import failed: not enough disk space (the disk filled up "
                      "while unpacking).");
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_FALSE(fs::exists(Unpacking(0)));
  EXPECT_TRUE(state_->songDatabase.songs.empty());
}

// Bounds read from the listing, before anything is unpacked.
TEST_F(CollectionDownloads, ArchivesRefusedByTheirListing) {
  Start();
  struct Row {
    const char* name;
    std::vector<ZipEntry> entries;
    std::optional<uint64_t> free;  // the disk's free space as the limits see it; nothing: statvfs
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"too many entries", {{"Pack/", "", "", "", 0, 0, kPackMaxEntries + 1}}, std::nullopt,
       "the archive lists 100,001 files, more than 100,000"},
      {"a bomb that says what it is", {{"Pack/bomb.bin", "", "", "", 300 * kMiB}}, std::nullopt,
       "it would unpack 299.4 KB into 300.0 MB, more than 100 times its size"},
      {"no room on the disk", {{"Pack/a.sm", Chart("A")}}, 500 * kMiB,
       "not enough disk space (it unpacks to " + SizeText(Chart("A").size()) + ", 500.0 MB free)"},
  };
  const fs::path unzipRan = dir_ / "unzip-ran";
  StandInUnzip("touch '" + unzipRan.string() + "'\nexit 1\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(0, row.entries);
    if (row.free) {
      state_->packLimits.freeBytes = [free = *row.free](const fs::path&) -> std::optional<uint64_t> { return free; };
    } else {
      state_->packLimits.freeBytes = nullptr;
    }
    Choose(0);
    const std::string status = Finish();
    if (std::string(row.name) == "a bomb that says what it is") {
      // The archive's exact size depends on the deflater.
      EXPECT_EQ(status.rfind("Downloaded 2013 Animi Pack II, but import failed: it would unpack ", 0), 0u) << status;
      EXPECT_NE(status.find(" into 300.0 MB, more than 100 times its size."), std::string::npos) << status;
    } else {
      EXPECT_EQ(status, "Downloaded 2013 Animi Pack II, but import failed: " + row.reason + ".");
    }
    EXPECT_FALSE(fs::exists(unzipRan));
    EXPECT_FALSE(fs::exists(Unpacking(0)));
  }
}

// The folders a listing makes are bounded before anything is unpacked, their count and their
// depth: just within and just beyond bounds lowered for the test, and a pack of 100,000 files each
// at the end of its own chain of six new folders (2.4 GB of folders on ext4) against the game's
// own bounds. A refused pack leaves the import folder as it was.
TEST_F(CollectionDownloads, ListingsThatMakeTooManyOrTooDeepFolders) {
  Start();
  struct Row {
    const char* name;
    std::vector<ZipEntry> entries;
    uint64_t maxFolders;
    uint64_t maxDepth;
    std::string failure;   // empty: imported
    std::string imported{};  // the counts of an import; the rows share one import folder
  };
  const std::vector<Row> rows = {
      {"as many folders as allowed",
       {{"Pack/A/a.sm", Chart("A")}, {"Pack/B/b.sm", Chart("B")}, {"Pack/C/"}},
       4,
       16,
       "",
       "2 new, 0 updated"},
      {"one folder more",
       {{"Pack/A/a.sm", Chart("A")}, {"Pack/B/b.sm", Chart("B")}, {"Pack/C/"}, {"Pack/D/"}},
       4,
       16,
       "the archive would make more than 4 folders"},
      {"as deep as allowed", {{"Pack/Group/Song/s.sm", Chart("S")}}, 20, 3, "", "1 new, 2 updated"},
      {"one level deeper", {{"Pack/Group/Song/Extra/t.sm", Chart("T")}}, 20, 3,
       "the archive nests folders 4 deep, more than 3"},
      {"100,000 files, each in a chain of six new folders",
       {{"c", "", "", "", 0, 0, 100'000, 6}},
       kPackMaxFolders,
       kPackMaxFolderDepth,
       "the archive would make more than 20,000 folders"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(0, row.entries);
    state_->packLimits.maxFolders = row.maxFolders;
    state_->packLimits.maxFolderDepth = row.maxDepth;
    const std::map<std::string, std::string> before = TreeOf(Folder(0));
    Choose(0);
    const std::string status = Finish();
    if (row.failure.empty()) {
      EXPECT_EQ(status, "Imported 2013 Animi Pack II: " + row.imported + ", 0 skipped.");
    } else {
      EXPECT_EQ(status, "Downloaded 2013 Animi Pack II, but import failed: " + row.failure + ".");
      EXPECT_EQ(TreeOf(Folder(0)), before);
    }
    EXPECT_FALSE(fs::exists(Unpacking(0)));
  }
}

// unzip makes the listing's folders and files and nothing more. One that makes more (a stand-in
// that would make 100,000 folders or files where the listing makes one of each) is stopped by the
// watch over the work folder, and nothing it made stays.
TEST_F(CollectionDownloads, AWorkFolderFillingWithFoldersOrFilesIsStopped) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  state_->packLimits.overrunSlackEntries = 16;
  const fs::path finished = dir_ / "finished";
  struct Row {
    const char* name;
    std::string make;  // shell command that makes entry $i in "$4/Pack"
  };
  const std::vector<Row> rows = {
      {"folders", "mkdir \"$4/Pack/d$i\""},
      {"files", ": > \"$4/Pack/f$i\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInUnzip("mkdir -p \"$4/Pack\"\ni=0\nwhile [ $i -lt 100000 ]; do " + row.make +
                 "; i=$((i + 1)); done\ntouch '" + finished.string() + "'\n");
    Choose(0);
    EXPECT_EQ(Finish(), "Downloaded 2013 Animi Pack II, but import failed: the archive unpacked to more than its file "
                        "list says.");
    EXPECT_FALSE(fs::exists(finished));
    EXPECT_FALSE(fs::exists(Unpacking(0)));
    EXPECT_TRUE(fs::is_empty(Folder(0)));
  }
}

// A real disk that fills up: a 1 MiB tmpfs mounted in a user and mount namespace of a child of
// its own (skipped where the system allows no such namespace). The limits are told the disk is
// large, so unzip itself runs into ENOSPC.
TEST_F(CollectionDownloads, ADiskThatFillsUpSaysSo) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}, {"Pack/big.bin", "", "", "", 8 * kMiB}});
  Choose(0);
  state_->scene = AppScene::Playing;  // the download only; the child unpacks
  Download();
  const fs::path mount = dir_ / "tiny";
  fs::create_directories(mount);
  const fs::path zip = CollectionDownloadPath(Data(), Pack(0));
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    const auto write = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      _exit(77);
    }
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) _exit(77);
    PackLimits limits;
    limits.freeBytes = [](const fs::path&) -> std::optional<uint64_t> { return 100 * kGiB; };
    ImportProgress progress;
    const CollectionImport import = UnpackAndScanCollection(Pack(0), zip, mount / "data", limits, progress);
    if (import.failure != "not enough disk space (the disk filled up while unpacking)") _exit(1);
    // Nothing of the unpacking is left on the small disk.
    if (fs::exists(mount / "data/downloads/collections/imported/.unpacking-2013animipackii")) _exit(2);
    if (FolderBytes(mount) != 0) _exit(3);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace clankrow
