#include "charts/FileBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "charts/OsuManiaImporter.h"
#include "charts/StepmaniaImporter.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ChildEnd;
using test::RunInChild;
using test::TempDataDir;

TEST(FileBytes, ReadsAWholeFileWithRoomToSpare) {
  TempDataDir dir;
  const fs::path file = dir.Write("chart.sm", "#TITLE:x;\n");
  int errorNumber = -1;
  const std::optional<std::string> bytes = ReadFileBytes(file, &errorNumber, 1);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "#TITLE:x;\n");
  EXPECT_GE(bytes->capacity(), bytes->size() + 1);
  EXPECT_EQ(errorNumber, 0);
}

// A reader that may be stopped takes the file in pieces: the pieces make the same bytes, and a stop
// already asked for ends the read with ECANCELED.
TEST(FileBytes, AStoppableReadGivesTheSameBytesOrStops) {
  TempDataDir dir;
  std::string text(9u << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  const fs::path file = dir.Write("long.kwr", text);
  std::atomic<bool> cancel{false};
  int errorNumber = -1;
  const std::optional<std::string> bytes = ReadFileBytes(file, &errorNumber, 1, SIZE_MAX, &cancel);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(*bytes == text);
  EXPECT_GE(bytes->capacity(), bytes->size() + 1);
  EXPECT_EQ(errorNumber, 0);

  cancel = true;
  EXPECT_FALSE(ReadFileBytes(file, &errorNumber, 0, SIZE_MAX, &cancel).has_value());
  EXPECT_EQ(errorNumber, ECANCELED);
}

// A reader that takes a file a piece at a time (a replay file, line by line) gets the same bytes in
// order, and no more than the bound; a stop, from the flag or from the reader, ends it early.
TEST(FileBytes, PiecesGiveTheSameBytesUpToTheBound) {
  TempDataDir dir;
  std::string text(1u << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  const fs::path file = dir.Write("long.kwr", text);
  struct Row {
    const char* name;
    size_t maxBytes;
    bool cancelled;
    size_t stopAfterPieces;  // the reader says stop after this many (0: never)
    bool whole;
    int errorNumber;
    size_t bytesSeen;
  };
  const Row rows[] = {
      {"whole", SIZE_MAX, false, 0, true, 0, text.size()},
      {"exactly at the bound", text.size(), false, 0, true, 0, text.size()},
      {"over the bound: refused by its size", text.size() - 1, false, 0, false, EFBIG, 0},
      {"a stop asked for before", SIZE_MAX, true, 0, false, ECANCELED, 0},
      {"the reader stops", SIZE_MAX, false, 2, false, 0, 2 * 65536},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::atomic<bool> cancel{row.cancelled};
    std::string seen;
    size_t pieces = 0;
    int errorNumber = -1;
    const bool whole = ReadFileInPieces(
        file,
        [&](std::string_view piece) {
          EXPECT_LE(piece.size(), 65536u);
          seen.append(piece);
          return ++pieces != row.stopAfterPieces;
        },
        &errorNumber, row.maxBytes, &cancel, 65536);
    EXPECT_EQ(whole, row.whole);
    EXPECT_EQ(errorNumber, row.errorNumber);
    EXPECT_EQ(seen.size(), row.bytesSeen);
    EXPECT_TRUE(seen == text.substr(0, seen.size()));
  }
}

// A chart, settings or manifest file replaced by a FIFO used to freeze the game in open() until
// something wrote to the FIFO; devices are no files of the game's either. (Sockets: SafeFile_test,
// through the stores' reader, which is this one.)
TEST(FileBytes, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDataDir dir;
  const fs::path fifo = dir / "fifo.sm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  dir.Write("folder.sm/inside", "x");

  struct Row {
    const char* name;
    fs::path path;
    int errorNumber;
  };
  const Row rows[] = {
      {"FIFO", fifo, kNotRegularFileError},
      {"character device", "/dev/null", kNotRegularFileError},
      {"folder", dir / "folder.sm", EISDIR},
      {"missing", dir / "missing.sm", ENOENT},
  };
  // In a child with an alarm: an open that blocks fails the test instead of hanging it. The exit
  // code counts the rows that came out wrong.
  const ChildEnd end = RunInChild([&] {
    ::alarm(10);
    int failures = 0;
    for (const Row& row : rows) {
      int errorNumber = -1;
      if (ReadFileBytes(row.path, &errorNumber).has_value() || errorNumber != row.errorNumber) ++failures;
      errorNumber = -1;
      if (ReadFileInPieces(row.path, [](std::string_view) { return true; }, &errorNumber) ||
          errorNumber != row.errorNumber) {
        ++failures;
      }
    }
    // The importers on a FIFO named like a chart: their own message, at once.
    std::string error;
    if (!LoadStepmaniaCharts(fifo, &error).empty() || error.empty()) ++failures;
    error.clear();
    const fs::path osuFifo = dir / "fifo.osu";
    if (::mkfifo(osuFifo.c_str(), 0644) != 0 || !LoadOsuManiaCharts(osuFifo, &error).empty() || error.empty()) {
      ++failures;
    }
    return failures;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
}

// Media files (music, banners) are opened by raylib by path, so they are only handed over when the
// path leads to a regular file; links are followed, since a chart folder's music may be a link.
TEST(FileBytes, RegularFilesAreToldFromEverythingElseWithoutOpening) {
  TempDataDir dir;
  const fs::path song = dir.Write("song/music.ogg", "OggS");
  const fs::path fifo = dir / "song/fifo.ogg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(song, dir / "song/link.ogg");
  fs::create_symlink(fifo, dir / "song/fifo-link.ogg");
  fs::create_symlink(dir / "song/gone.ogg", dir / "song/dangling.ogg");
  dir.Write("song/folder.ogg/inside", "x");

  struct Row {
    const char* name;
    fs::path path;
    int errorNumber;
    const char* reason;
  };
  const Row rows[] = {
      {"regular file", song, 0, ""},
      {"link to a regular file", dir / "song/link.ogg", 0, ""},
      {"FIFO", fifo, kNotRegularFileError, "fifo.ogg is a FIFO, not a regular file"},
      {"link to a FIFO", dir / "song/fifo-link.ogg", kNotRegularFileError,
       "fifo-link.ogg is a FIFO, not a regular file"},
      {"character device", "/dev/null", kNotRegularFileError, "null is a device, not a regular file"},
      {"folder", dir / "song/folder.ogg", EISDIR, "folder.ogg is a folder, not a regular file"},
      {"missing", dir / "song/missing.ogg", ENOENT, ""},
      {"dangling link", dir / "song/dangling.ogg", ENOENT, ""},
      {"below a file", song / "x", ENOTDIR, ""},
      {"empty path", fs::path(), ENOENT, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int errorNumber = -1;
    EXPECT_EQ(IsRegularFile(row.path, &errorNumber), row.errorNumber == 0);
    EXPECT_EQ(errorNumber, row.errorNumber);
    EXPECT_EQ(NotRegularFileReason(row.path), row.reason);
  }
}

}  // namespace
}  // namespace clankrow
