// Pack collections: the shell quoting of paths (checked by /bin/sh itself), the clean-up of an
// unpacked folder, and whole downloads from a pack site on loopback HTTPS, unpacked by the real
// unzip (or a stand-in first on PATH) and imported into a shell's library: good packs, refused
// second starts, HTTP and ZIP failures, links and "../" names, encrypted entries with a terminal
// at hand, odd working folders, and a download that finishes during a run.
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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Collections.h"
#include "app/Startup.h"
#include "records/SongLibraryFiles.h"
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
};

bool MakeZip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  std::string listing = "[";
  for (const ZipEntry& entry : entries) {
    if (listing.size() > 1) listing += ',';
    listing += "{\"name\":" + JsonText(entry.name);
    if (!entry.link.empty()) {
      listing += ",\"link\":" + JsonText(entry.link);
    } else {
      listing += ",\"text\":" + JsonText(entry.text);
    }
    if (!entry.password.empty()) listing += ",\"password\":" + JsonText(entry.password);
    listing += '}';
  }
  listing += ']';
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

TEST(CollectionImport, NoImportFolder) {
  test::TempDataDir dir;
  dir.Write("data/downloads/collections/imported", "a file where the folder goes");
  SongDatabase songs;
  songs.Load(dir / "data");
  SongViewCache view;
  std::string status;
  OnlineResult ok;
  ok.ok = true;
  const SongCollectionEntry& pack = EtternaCollections()[0];
  ImportDownloadedCollection(pack, CollectionDownloadPath(dir / "data", pack), dir / "data", status, songs, view, ok);
  EXPECT_EQ(status, "Downloaded 2013 Animi Pack II, but import failed: could not create import folder.");
  EXPECT_TRUE(songs.songs.empty());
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
  // Polls the tasks until every completion ran; the final status line.
  std::string Finish() {
    EXPECT_TRUE(test::PollUntilEmpty(state_->onlineTasks));
    return state_->statusText;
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
  EXPECT_TRUE(state_->songView.libraryDirty);
  EXPECT_TRUE(state_->songView.viewDirty);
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
  state_->scene = AppScene::Playing;  // the download waits, so the child does the unpacking
  Choose(0);
  Finish();
  ASSERT_EQ(state_->collectionImports.size(), 1u);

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
    state_->scene = AppScene::Results;
    RunWaitingCollectionImports(*state_);
    _exit(state_->statusText == "Downloaded 2013 Animi Pack II, but import failed: ZIP extraction failed." ? 0 : 1);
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
  }
  EXPECT_EQ(test::ReadFileText(argsLog),
            "-oq\n" + CollectionDownloadPath(Data(), Pack(0)).string() + "\n-d\n" + Folder(0).string() + "\n");
  EXPECT_TRUE(state_->songDatabase.songs.empty());
}

TEST_F(CollectionDownloads, AWorkingFolderWithAQuoteAndABlank) {
  Start({}, "it's a 'game' folder");
  Serve(2, {{"3guys1pack/x/x.ssc", Chart("X")}});
  Choose(2);
  EXPECT_EQ(Finish(), "Imported 3guys1pack: 1 new, 0 updated, 0 skipped.");
  EXPECT_TRUE(fs::is_regular_file(working_ / "data/downloads/collections/imported/3guys1pack/3guys1pack/x/x.ssc"));
}

// Unpacking holds the frame, which would jump a running match: a download that finishes during a
// run waits for the first frame outside Playing and Paused, and counts as running until then.
TEST_F(CollectionDownloads, ADownloadFinishingDuringARunImportsOnceResultsShows) {
  Start();
  Serve(0, {{"Pack/a.sm", Chart("A")}});
  state_->scene = AppScene::Playing;
  Choose(0);
  EXPECT_EQ(Finish(), "Downloading 2013 Animi Pack II...");
  EXPECT_EQ(state_->collectionImports.size(), 1u);
  EXPECT_TRUE(state_->songDatabase.songs.empty());
  EXPECT_FALSE(fs::exists(Folder(0)));

  EXPECT_EQ(Choose(0), "That collection download is already running.");
  EXPECT_TRUE(state_->onlineTasks.empty());
  RunWaitingCollectionImports(*state_);
  state_->scene = AppScene::Paused;
  RunWaitingCollectionImports(*state_);
  EXPECT_EQ(state_->collectionImports.size(), 1u);
  EXPECT_TRUE(state_->songDatabase.songs.empty());

  state_->scene = AppScene::Results;
  RunWaitingCollectionImports(*state_);
  EXPECT_EQ(state_->statusText, "Imported 2013 Animi Pack II: 1 new, 0 updated, 0 skipped.");
  EXPECT_TRUE(state_->collectionImports.empty());
  EXPECT_EQ(state_->songDatabase.songs.size(), 1u);
  EXPECT_EQ(Choose(0), "Downloading 2013 Animi Pack II...");
  Finish();
  EXPECT_EQ(PackRequests(0), 2u);
}

}  // namespace
}  // namespace clankrow
