/*
 * Checks the settings file format of AppSettings. Save writes every setting as one "key=value"
 * line, and the defaults produce exactly a fixture file. Load reads lines over the current values:
 * it clamps numbers into their ranges, keeps the current value for unreadable input and first
 * restores the default key bindings. Most checks load a text, save it again and compare a single
 * line picked out by LineOf, each step in its own temporary folder. The FIFO and file-size cases
 * run in child processes, so a hang or a resource limit stays out of the test runner.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "records/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/TempDataDir.h"
#include "support/Waiting.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDataDir;

// The golden text of a default save. Tests that change one value derive their expectation by
// editing this text.
std::string DefaultFileText() { return ReadFileText(fs::path(CLANKROW_FIXTURES) / "settings-default.ini"); }

// The file Save writes for `settings`.
std::string SavedText(const AppSettings& settings) {
  // A fresh temporary folder for each call, so the text returned is only what this Save wrote.
  TempDataDir dir;
  EXPECT_TRUE(settings.Save(dir / "settings.ini"));
  return ReadFileText(dir / "settings.ini");
}

// The settings that loading `fileText` over the defaults gives.
AppSettings Loaded(std::string_view fileText) {
  // A refused or missing file fails the calling test through EXPECT_TRUE, but the settings are
  // still returned so the test can go on.
  TempDataDir dir;
  AppSettings settings;
  EXPECT_TRUE(settings.Load(dir.Write("settings.ini", fileText)));
  return settings;
}

// The "key=value" line that Save writes for `key`, or "" when there is none.
std::string LineOf(const std::string& text, std::string_view key) {
  // The prefix includes '=', so a key that merely begins with the same letters does not match.
  // Only the first matching line is returned, and a last line without a line feed is still read.
  const std::string prefix = std::string(key) + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) return line;
    start = end + 1;
  }
  return "";
}

// Counts line feeds, so a last line without one is not counted. 140 is the number of lines every
// Save below is expected to write.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(AppSettings, DefaultFileIsTheGoldenText) {
  EXPECT_EQ(SavedText(AppSettings{}), DefaultFileText());
}

// 7 lies above the note speed range and loads as 5. The expected text swaps the first line of the
// default text, which Save writes as the noteSpeed line, and the count shows Save still writes all
// 140 lines for a one-key file.
TEST(AppSettings, FileWithOneKeyLoadsClampedAndSavesEveryLine) {
  TempDataDir dir;
  const fs::path path = dir.Write("settings.ini", "noteSpeed=7\n");
  AppSettings settings;
  ASSERT_TRUE(settings.Load(path));
  EXPECT_EQ(settings.noteSpeed, 5.0f);
  ASSERT_TRUE(settings.Save(path));
  std::string expected = DefaultFileText();
  expected.replace(0, std::string_view("noteSpeed=1").size(), "noteSpeed=5");
  EXPECT_EQ(ReadFileText(path), expected);
  EXPECT_EQ(LineCount(ReadFileText(path)), 140u);
}

// The default text names every key, so loading it over changed values resets all of them, the
// binding changed with SetKey included.
TEST(AppSettings, DefaultFileLoadsBackToTheDefaults) {
  AppSettings changed;
  changed.noteSpeed = 3.0f;
  changed.username = "someone";
  changed.SetKey(InputAction::P1Burst, 0);
  TempDataDir dir;
  ASSERT_TRUE(changed.Load(dir.Write("settings.ini", DefaultFileText())));
  EXPECT_EQ(SavedText(changed), DefaultFileText());
}

// A FIFO in the settings file's place used to hang start-up in open() until something wrote to it.
// Load refuses it at once and keeps the current values; Save then replaces it with a real file.
TEST(AppSettings, FifoInPlaceOfTheFileDoesNotBlockStartUp) {
  TempDataDir dir;
  const fs::path path = dir / "settings.ini";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // In a child with an alarm, so that a blocking open fails the test instead of hanging it.
  const test::ChildEnd end = test::RunInChild([&] {
    ::alarm(10);
    AppSettings settings;
    settings.noteSpeed = 3.0f;
    // Distinct exit codes tell the Load that wrongly succeeded (1) from the Load that changed a
    // value (2) and the failed Save (3).
    if (settings.Load(path)) return 1;
    if (settings.noteSpeed != 3.0f) return 2;
    // The save syncs to disk, which a busy machine may hold for far longer than an open.
    ::alarm(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(test::kDiskSyncLimit).count()));
    return settings.Save(path) ? 0 : 3;
  });
  ASSERT_TRUE(end.exited) << "blocked or crashed: signal " << end.signal;
  EXPECT_EQ(end.exitCode, 0);
  // The save took the FIFO's place with a regular file holding the value kept through the refused
  // load.
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(LineOf(ReadFileText(path), "noteSpeed"), "noteSpeed=3");
}

// Each row loads `file` over the defaults and looks at the line Save then writes for `key`.
struct ParseRow {
  const char* name;
  const char* file;
  const char* key;
  const char* expectedLine;
};

// Worked cases from the rows: "1.5x" reads 1.5 and "0x1p1" reads 2. NaN, infinities and values
// outside the float range keep the current value, while range clamps apply to readable ones.
// Integers stop at the first other character ("2.9" gives 2) but a leading '+' is refused. Reals
// are saved with six significant digits, so 1234.5678 is written as 1234.57.
TEST(AppSettings, ParsesValuesLeniently) {
  const std::vector<ParseRow> rows = {
      {"real below its range takes the lower bound", "noteSpeed=0.1", "noteSpeed", "noteSpeed=0.5"},
      {"real above its range takes the upper bound", "noteSpeed=7", "noteSpeed", "noteSpeed=5"},
      {"real followed by text", "xMod=1.5x", "xMod", "xMod=1.5"},
      {"hexadecimal real", "xMod=0x1p1", "xMod", "xMod=2"},
      {"blank before the number after trimming", "xMod=\t 2.5", "xMod", "xMod=2.5"},
      {"unreadable real keeps the current value", "playbackRate=1.25\nplaybackRate=abc", "playbackRate",
       "playbackRate=1.25"},
      {"underflowing real keeps the current value", "cMod=700\ncMod=1e-50", "cMod", "cMod=700"},
      {"real beyond the float range keeps the current value", "cMod=700\ncMod=1e39", "cMod", "cMod=700"},
      {"not-a-number keeps the current value", "cMod=700\ncMod=nan", "cMod", "cMod=700"},
      {"infinity keeps the current value", "cMod=700\ncMod=inf", "cMod", "cMod=700"},
      {"negative infinity keeps the current value", "chartOffsetMs=12\nchartOffsetMs=-infinity", "chartOffsetMs",
       "chartOffsetMs=12"},
      {"HUD offset clamped low", "notefieldOffsetX=-5000", "notefieldOffsetX", "notefieldOffsetX=-2400"},
      {"HUD offset clamped high", "junkLabelOffsetY=2400.5", "junkLabelOffsetY", "junkLabelOffsetY=2400"},
      {"HUD offset NaN keeps the current value", "sideHudOffsetX=12\nsideHudOffsetX=nan", "sideHudOffsetX",
       "sideHudOffsetX=12"},
      {"integer read up to the first other character", "speedMode=2.9", "speedMode", "speedMode=2"},
      {"enumeration below its range", "speedMode=-4", "speedMode", "speedMode=0"},
      {"enumeration above its range", "laneMod=9", "laneMod", "laneMod=5"},
      {"leading plus keeps the current value", "speedMode=0\nspeedMode=+1", "speedMode", "speedMode=0"},
      {"port below its range", "networkPort=80", "networkPort", "networkPort=1024"},
      {"port above its range", "networkPort=70000", "networkPort", "networkPort=65535"},
      {"port beyond 32 bits keeps the current value", "networkPort=30000\nnetworkPort=99999999999", "networkPort",
       "networkPort=30000"},
      {"delay below its range", "onlineInputDelayMs=-3", "onlineInputDelayMs", "onlineInputDelayMs=0"},
      {"flag with blanks around it", "autoplay= TRUE ", "autoplay", "autoplay=1"},
      {"flag word false", "battleJunkEnabled=false", "battleJunkEnabled", "battleJunkEnabled=0"},
      {"flag True keeps the current value", "noFail=1\nnoFail=True", "noFail", "noFail=1"},
      {"flag yes keeps the current value", "autoplay=yes", "autoplay", "autoplay=0"},
      {"empty username keeps the current name", "username=bob\nusername=", "username", "username=bob"},
      {"empty host keeps the current host", "networkHost=", "networkHost", "networkHost=127.0.0.1"},
      {"empty pack id clears the pack", "activeSfxPack=crisp\nactiveSfxPack=", "activeSfxPack", "activeSfxPack="},
      {"text keeps further equals signs", "username=a=b", "username", "username=a=b"},
      {"text keeps inner blanks", "username=  dj  kid  ", "username", "username=dj  kid"},
      {"comment line", "   # noteSpeed=3", "noteSpeed", "noteSpeed=1"},
      {"line without equals sign", "noteSpeed", "noteSpeed", "noteSpeed=1"},
      {"empty key", "=5", "noteSpeed", "noteSpeed=1"},
      {"keys are case-sensitive", "NoteSpeed=3", "noteSpeed", "noteSpeed=1"},
      {"blanks around key and value", "  noteSpeed  =  2  ", "noteSpeed", "noteSpeed=2"},
      {"carriage return before the line feed", "noteSpeed=2\r\nspeedMode=0\r\n", "speedMode", "speedMode=0"},
      {"later line wins", "noteSpeed=2\nnoteSpeed=3\n", "noteSpeed", "noteSpeed=3"},
      {"six significant digits", "cMod=1234.5678", "cMod", "cMod=1234.57"},
      {"seven digits round to six", "botSkill=0.123456789", "botSkill", "botSkill=0.123457"},
  };
  // Each row loads over fresh defaults, so an earlier row's values never reach it.
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LineOf(SavedText(Loaded(row.file)), row.key), row.expectedLine);
  }
}

TEST(AppSettings, CarriageReturnLinesReadLikeLineFeedLines) {
  const std::string unix = "noteSpeed=2\nusername=dj\nkey.p1_burst=70\nshowJudgementRating=0\n";
  std::string windows;
  // Puts a carriage return before every line feed, giving the same lines with Windows endings.
  for (char c : unix) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  EXPECT_EQ(SavedText(Loaded(windows)), SavedText(Loaded(unix)));
}

// The sum is compared to itself rather than to 0.3f, so the test demands that whatever float it
// gives is read back bit for bit.
TEST(AppSettings, SavedRealsReadBackAsTheSameFloat) {
  AppSettings settings;
  settings.musicVolume = 0.3f;
  settings.botSkill = 0.1f + 0.2f;
  settings.gameplayHeaderOffsetX = -2400.0f;
  const AppSettings reread = Loaded(SavedText(settings));
  EXPECT_EQ(reread.musicVolume, 0.3f);
  EXPECT_EQ(reread.botSkill, settings.botSkill);
  EXPECT_EQ(reread.gameplayHeaderOffsetX, -2400.0f);
}

TEST(AppSettings, JudgementCountsNeedOneOfTheFourJudgementKeys) {
  // A file from before the four judgement keys existed hides the counts and the timing text.
  const AppSettings old = Loaded("showJudgementCounts=1\n");
  EXPECT_FALSE(old.showJudgementCounts);
  EXPECT_FALSE(old.showJudgementTimingText);

  const AppSettings current = Loaded("showJudgementCounts=1\nshowJudgementRating=1\n");
  EXPECT_TRUE(current.showJudgementCounts);

  // An unreadable value still marks the file as knowing the keys.
  const AppSettings unreadable = Loaded("showJudgementCounts=1\nshowJudgementTimingText=maybe\n");
  EXPECT_TRUE(unreadable.showJudgementCounts);
}

// Rows whose line is ignored expect 32, the default code for P1Burst. The P2Burst check (344)
// shows that a row never touches another binding.
TEST(AppSettings, BindingLines) {
  struct Row {
    const char* name;
    const char* file;
    int32_t expectedBurst;
  };
  const std::vector<Row> rows = {
      {"zero unbinds", "key.p1_burst=0", 0},
      {"negative code is kept", "key.p1_burst=-3", -3},
      {"code of no key is kept", "key.p1_burst=99999", 99999},
      {"unreadable code keeps the current one", "key.p1_burst=70\nkey.p1_burst=abc", 70},
      {"config names are case-sensitive", "key.P1_BURST=5", 32},
      {"unknown action", "key.p3_burst=5", 32},
      {"blanks around the binding", "  key.p1_burst = 71 ", 71},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AppSettings settings = Loaded(row.file);
    EXPECT_EQ(settings.Key(InputAction::P1Burst), row.expectedBurst);
    EXPECT_EQ(LineOf(SavedText(settings), "key.p1_burst"), "key.p1_burst=" + std::to_string(row.expectedBurst));
    EXPECT_EQ(settings.Key(InputAction::P2Burst), 344);
  }
}

// Load starts by restoring the default bindings, so even a missing file, which returns false,
// resets them while every other field stays as it was.
TEST(AppSettings, LoadingRestoresDefaultBindingsFirst) {
  TempDataDir dir;
  AppSettings settings;
  settings.SetKey(InputAction::P1Burst, 0);
  settings.SetKey(InputAction::Restart, 5);
  settings.noteSpeed = 3.0f;
  // A missing file: false, bindings back at their defaults, every other field as it was.
  EXPECT_FALSE(settings.Load(dir / "missing.ini"));
  EXPECT_EQ(settings.Key(InputAction::P1Burst), 32);
  EXPECT_EQ(settings.Key(InputAction::Restart), 82);
  EXPECT_EQ(settings.noteSpeed, 3.0f);

  // A file without binding lines leaves every binding at its default.
  settings.SetKey(InputAction::Restart, 5);
  ASSERT_TRUE(settings.Load(dir.Write("settings.ini", "noteSpeed=2\n")));
  EXPECT_EQ(settings.Key(InputAction::Restart), 82);
}

// Save strips line breaks from texts, so an embedded "noteSpeed=5" stays part of the username. The
// count of 140 lines and the reread default speed of 1 confirm that no setting was added.
TEST(AppSettings, LineBreaksInTextsCannotAddSettings) {
  AppSettings settings;
  settings.username = "bob\nnoteSpeed=5\r";
  settings.songLibraryPaths = "/charts/a\r\n/charts/b";
  const std::string text = SavedText(settings);
  EXPECT_EQ(LineCount(text), 140u);
  EXPECT_EQ(LineOf(text, "username"), "username=bobnoteSpeed=5");
  EXPECT_EQ(LineOf(text, "songLibraryPaths"), "songLibraryPaths=/charts/a/charts/b");
  const AppSettings reread = Loaded(text);
  EXPECT_EQ(reread.noteSpeed, 1.0f);
  EXPECT_EQ(reread.username, "bobnoteSpeed=5");
}

// Save creates the missing parent folders before writing.
TEST(AppSettings, SaveCreatesTheFolder) {
  TempDataDir dir;
  const fs::path path = dir / "nested" / "data" / "settings.ini";
  ASSERT_TRUE(AppSettings{}.Save(path));
  EXPECT_EQ(ReadFileText(path), DefaultFileText());
}

// A directory in the file's place makes Save fail and fill the error text it was given.
TEST(AppSettings, FailedSaveReportsAndKeepsTheOldFile) {
  TempDataDir dir;
  // A folder where the file should be: nothing can be written there.
  fs::create_directories(dir / "settings.ini");
  std::string error;
  EXPECT_FALSE(AppSettings{}.Save(dir / "settings.ini", &error));
  EXPECT_FALSE(error.empty());

  // A file that may not grow past 100 bytes: the save fails halfway and the old file stays whole.
  const fs::path path = dir.Write("data/settings.ini", "noteSpeed=2\nusername=keeper\n");
  const pid_t pid = fork();
  if (pid == 0) {
    // SIGXFSZ is ignored so that passing the 100-byte limit fails the write instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(AppSettings{}.Save(path) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save should have reported the failed write";
  // The old text is still whole. The single entry left in the folder shows the failed save left no
  // temporary file next to it.
  EXPECT_EQ(ReadFileText(path), "noteSpeed=2\nusername=keeper\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace clankrow
