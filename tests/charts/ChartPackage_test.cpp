/*
 * Tests that SerializeChartPackage and DeserializeChartPackage carry charts and their media files
 * between machines. Each test builds charts whose media paths point into a temporary data folder,
 * serializes them, and then either deserializes the text or scans its ASSET lines directly with
 * AssetLines. Together they cover the round trip, one asset line per file, which files may be sent
 * at all, a 64 MiB byte budget per package, and which malformed texts are tolerated or rejected
 * with which error message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "charts/ChartSnapshot.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::TempDataDir;
namespace fs = std::filesystem;

// Sizes in the budget test are whole mebibytes, so a file of 60 * kMiB bytes has exactly 2 * 60 *
// kMiB hex digits.
constexpr uint64_t kMiB = 1024 * 1024;

// The single note matters: a snapshot without notes fails to read with "Chart snapshot had no
// notes.", so every chart built here would otherwise be unreadable.
ImportedChart ChartAt(const fs::path& source, const char* title = "Song") {
  ImportedChart chart;
  chart.title = title;
  chart.sourcePath = source;
  Note note;
  note.id = 1;
  note.time = 3.0;
  chart.notes.push_back(note);
  return chart;
}

// One ASSET line of a package text, without decoding its (possibly huge) hex field.
struct AssetLine {
  std::string kind;
  std::string key;
  std::string fileName;
  size_t hexLength = 0;
};

// Assumes each ASSET line has at least four tabs: ASSET, kind, key and file name, then the hex
// payload. Lines of any other type are skipped.
std::vector<AssetLine> AssetLines(std::string_view text) {
  std::vector<AssetLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Only lines that begin with the literal "ASSET\t" count, so CHART lines and the header are
    // passed over without being split.
    if (line.substr(0, 6) != "ASSET\t") continue;
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    // Kind, key and file name are unescaped, which turns "%09" back into a tab. hexLength is
    // whatever follows the fourth tab, so it counts hex digits (two per byte), not bytes.
    lines.push_back(
        {Unescape(fields[1]), Unescape(fields[2]), Unescape(fields[3]), line.size() - at});
  }
  return lines;
}

// A file of `size` zero bytes that takes no disk space.
fs::path SparseFile(const TempDataDir& dir, const fs::path& rel, uint64_t size) {
  // Writing an empty file and then resizing it fills it with zero bytes. Its size, and so its
  // share of the budget, is exactly `size`.
  fs::path path = dir.Write(rel, "");
  fs::resize_file(path, size);
  return path;
}

TEST(ChartPackage, RoundTripsChartsAndAssets) {
  TempDataDir dir;
  // The explicit length of 9 keeps the embedded NUL. The NUL, 0xff, tab and newline bytes would
  // break the line format if they were not hex-encoded.
  const fs::path music = dir.Write("Pack/Song/music.ogg", std::string("OggS\0\x01\xff\t\n", 9));
  const fs::path banner = dir.Write("Pack/Song/banner.png", "PNG banner");
  const fs::path background = dir.Write("Pack/Song/bg.jpg", "JPEG");
  // A tab in the title checks that the snapshot keeps it inside the package's tab-separated lines.
  ImportedChart chart = ChartAt(dir / "Pack/Song/chart.sm", "Title\twith tab");
  chart.musicPath = music;
  chart.bannerPath = banner;
  chart.backgroundPath = background;
  // A lead-in with many digits and a hold at 0.1 + 0.2 check that doubles come back bit-exact; the
  // snapshot comparison below uses ==.
  chart.audioLeadIn = 2.1234567;
  Note hold;
  hold.id = 2;
  hold.lane = Direction::Up;
  hold.time = 0.1 + 0.2;
  hold.endTime = 7.5;
  chart.notes.push_back(hold);

  // On success the error string must be left alone, so a preset value shows whether the reader
  // wrote to it.
  std::string error = "untouched";
  std::optional<ChartPackage> package =
      DeserializeChartPackage(SerializeChartPackage({chart}), &error);
  ASSERT_TRUE(package.has_value()) << error;
  EXPECT_EQ(error, "untouched");
  ASSERT_EQ(package->charts.size(), 1u);
  // The package's chart is compared with a snapshot round trip of the chart, not with the chart
  // itself, so only what the snapshot keeps must match.
  EXPECT_EQ(package->charts[0], *DeserializeChartSnapshot(SerializeChartSnapshot(chart)));

  // Assets come back in the order music, banner, background. Each carries the path as the chart
  // named it plus the bare file name.
  const std::vector<ChartPackageAsset> expected = {
      {"music", music, "music.ogg", std::string("OggS\0\x01\xff\t\n", 9)},
      {"banner", banner, "banner.png", "PNG banner"},
      {"background", background, "bg.jpg", "JPEG"},
  };
  EXPECT_EQ(package->assets, expected);
}

TEST(ChartPackage, WritesEachFileOnce) {
  TempDataDir dir;
  const fs::path music = dir.Write("Pack/Song/music.ogg", "music");
  dir.Write("Pack/Song/bg.png", "bg");
  ImportedChart easy = ChartAt(dir / "Pack/Song/easy.sm", "Easy");
  easy.musicPath = music;
  ImportedChart hard = ChartAt(dir / "Pack/Song/hard.sm", "Hard");
  // The same file spelled differently has the same (normal) key.
  hard.musicPath = dir / "Pack/Song/./sub/../music.ogg";
  hard.backgroundPath = dir / "Pack/Song/bg.png";
  // Banner and background name one file, so only the banner line, which is written first, carries
  // it.
  hard.bannerPath = dir / "Pack/Song/bg.png";

  const std::string text = SerializeChartPackage({easy, hard});
  std::vector<AssetLine> assets = AssetLines(text);
  // Two lines: the music is shared by both charts under two spellings, and bg.png is named twice
  // by one chart.
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].kind, "music");
  EXPECT_EQ(assets[0].key, music.native());
  // The banner and the background are one file: the banner line (written first) carries it.
  EXPECT_EQ(assets[1].kind, "banner");
  EXPECT_EQ(assets[1].fileName, "bg.png");

  std::optional<ChartPackage> package = DeserializeChartPackage(text);
  ASSERT_TRUE(package.has_value());
  ASSERT_EQ(package->charts.size(), 2u);
  EXPECT_EQ(package->charts[0].title, "Easy");
  EXPECT_EQ(package->charts[1].title, "Hard");
}

// Asset paths come from chart files and peers: only media files directly in the chart's own folder,
// or directly in the pack folder above it, may leave this machine.
TEST(ChartPackage, SendsOnlyMediaFromTheChartsFolders) {
  TempDataDir dir;
  dir.Write("Pack/Song/music.ogg", "music");
  dir.Write("Pack/Song/COVER.PNG", "cover");
  dir.Write("Pack/Song/sub/bg.png", "deep bg");
  dir.Write("home/Pictures/private/passport.png", "passport");
  dir.Write("home/song.ogg", "home song");
  dir.Write("Pack/pack-banner.png", "pack banner");
  dir.Write("Pack/Song/notes.txt", "notes");
  dir.Write("Pack/Other/other.ogg", "a sibling song's music");
  dir.Write("outside/secret.ogg", "secret");
  dir.Write("Pack/Song/empty.ogg", "");
  // A directory whose name has a media extension, to check that only regular files are taken.
  fs::create_directories(dir / "Pack/Song/folder.ogg");
  // Four links follow. Two lead outside the folder and one leads from a media name to a text file;
  // these must be refused. The alias to music.ogg stays inside and is taken. The last link reaches
  // the whole pack through a linked folder.
  fs::create_symlink(dir / "outside/secret.ogg", dir / "Pack/Song/link-out.ogg");
  fs::create_symlink(dir / "outside", dir / "Pack/Song/linked-dir");
  fs::create_symlink("notes.txt", dir / "Pack/Song/fake.ogg");
  fs::create_symlink("music.ogg", dir / "Pack/Song/alias.ogg");
  fs::create_directory_symlink(dir / "Pack", dir / "pack-link");

  const fs::path songChart = dir / "Pack/Song/chart.sm";
  struct Row {
    const char* name;
    fs::path source;    // the chart's sourcePath
    fs::path music;     // the path the chart names as music
    const char* bytes;  // nullptr: left out
  };
  const Row rows[] = {
      {"the chart's own music", songChart, dir / "Pack/Song/music.ogg", "music"},
      {"upper-case extension", songChart, dir / "Pack/Song/COVER.PNG", "cover"},
      {"a subfolder of the chart's folder", songChart, dir / "Pack/Song/sub/bg.png", nullptr},
      {"a chart kept directly in a home folder, a picture deep below it", dir / "home/chart.sm",
       dir / "home/Pictures/private/passport.png", nullptr},
      {"a chart kept directly in a home folder, its own music", dir / "home/chart.sm",
       dir / "home/song.ogg", "home song"},
      {"directly in the pack folder", songChart, dir / "Pack/pack-banner.png", "pack banner"},
      {"a link inside the folder to its music", songChart, dir / "Pack/Song/alias.ogg", "music"},
      {"chart folder reached through a linked pack", dir / "pack-link/Song/chart.sm",
       dir / "pack-link/Song/music.ogg", "music"},
      {"a path outside", songChart, dir / "outside/secret.ogg", nullptr},
      {"a .. escape", songChart, dir / "Pack/Song/../../outside/secret.ogg", nullptr},
      {"another song of the pack", songChart, dir / "Pack/Song/../Other/other.ogg", nullptr},
      {"a link to a file outside", songChart, dir / "Pack/Song/link-out.ogg", nullptr},
      {"a file under a linked folder outside", songChart, dir / "Pack/Song/linked-dir/secret.ogg",
       nullptr},
      {"wrong extension", songChart, dir / "Pack/Song/notes.txt", nullptr},
      {"media name linked to another file", songChart, dir / "Pack/Song/fake.ogg", nullptr},
      {"a folder with a media name", songChart, dir / "Pack/Song/folder.ogg", nullptr},
      {"a missing file", songChart, dir / "Pack/Song/missing.ogg", nullptr},
      {"an empty file", songChart, dir / "Pack/Song/empty.ogg", nullptr},
      {"a chart without a source path", fs::path(), dir / "Pack/Song/music.ogg", nullptr},
      {"a system file", songChart, "/etc/passwd", nullptr},
  };
  // Each row serializes a package holding one chart and reads it back. A nullptr in bytes means
  // the package must hold no asset at all.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportedChart chart = ChartAt(row.source);
    chart.musicPath = row.music;
    std::optional<ChartPackage> package = DeserializeChartPackage(SerializeChartPackage({chart}));
    ASSERT_TRUE(package.has_value());
    if (!row.bytes) {
      EXPECT_TRUE(package->assets.empty());
      continue;
    }
    ASSERT_EQ(package->assets.size(), 1u);
    EXPECT_EQ(package->assets[0].bytes, row.bytes);
    // The key is the path as the chart names it, made normal, not the resolved file.
    EXPECT_EQ(package->assets[0].sourcePath, row.music.lexically_normal());
    EXPECT_EQ(package->assets[0].fileName, row.music.filename());
  }
}

// A file refused for one chart is not remembered as refused. When a later chart's own folder holds
// it, the file is sent once, keyed by the path as named.
TEST(ChartPackage, RefusedFileIsTriedAgainForALaterChart) {
  TempDataDir dir;
  const fs::path music = dir.Write("Pack/Other/other.ogg", "other");
  ImportedChart first = ChartAt(dir / "Pack/Song/chart.sm");  // not its folder: refused
  first.musicPath = music;
  ImportedChart second = ChartAt(dir / "Pack/Other/chart.sm");  // its own folder: taken
  second.musicPath = music;
  std::vector<AssetLine> assets = AssetLines(SerializeChartPackage({first, second}));
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].key, music.native());
}

// The budget is counted in file bytes across the whole package, in the order the charts name their
// files.
TEST(ChartPackage, AssetBudgetOf64MiB) {
  TempDataDir dir;
  SparseFile(dir, "Pack/Song/music.ogg", 60 * kMiB);
  SparseFile(dir, "Pack/Song/bg5.png", 5 * kMiB);
  SparseFile(dir, "Pack/Song/bg4.png", 4 * kMiB);
  dir.Write("Pack/Song/tiny.png", "x");
  dir.Write("Pack/Song/zero.ogg", "");
  const fs::path source = dir / "Pack/Song/chart.sm";

  // 60 MiB of music leaves 4 MiB: the 5 MiB background is left out, the 4 MiB one exactly fits,
  // and then not even one byte is left. A file of 0 bytes is never taken.
  ImportedChart first = ChartAt(source);
  first.musicPath = dir / "Pack/Song/music.ogg";
  first.backgroundPath = dir / "Pack/Song/bg5.png";
  ImportedChart second = ChartAt(source);
  second.musicPath = dir / "Pack/Song/zero.ogg";
  second.backgroundPath = dir / "Pack/Song/bg4.png";
  ImportedChart third = ChartAt(source);
  third.bannerPath = dir / "Pack/Song/tiny.png";

  // third's one-byte banner is also left out, because the budget is already spent by then.
  std::vector<AssetLine> assets = AssetLines(SerializeChartPackage({first, second, third}));
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].fileName, "music.ogg");
  // hexLength is two hex digits per byte, so these checks confirm each file was sent whole.
  EXPECT_EQ(assets[0].hexLength, 2 * 60 * kMiB);
  EXPECT_EQ(assets[1].fileName, "bg4.png");
  EXPECT_EQ(assets[1].hexLength, 2 * 4 * kMiB);

  // A fresh package has its own budget: the 5 MiB file goes when nothing came before it.
  ImportedChart alone = ChartAt(source);
  alone.backgroundPath = dir / "Pack/Song/bg5.png";
  assets = AssetLines(SerializeChartPackage({alone}));
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].hexLength, 2 * 5 * kMiB);
}

// The header line alone has version 1. Such a text is written without complaint but is refused on
// reading, because it holds no chart.
TEST(ChartPackage, EmptyListWritesTheHeaderOnly) {
  const std::string text = SerializeChartPackage({});
  EXPECT_EQ(text, "CLANKROW_PACKAGE\t1\n");
  std::string error;
  EXPECT_FALSE(DeserializeChartPackage(text, &error).has_value());
  EXPECT_EQ(error, "Chart package had no charts.");
}

// Builds one CHART line: the tag, a tab, and the snapshot bytes as hex.
std::string ChartLine(const ImportedChart& chart) {
  return "CHART\t" + EncodeHex(SerializeChartSnapshot(chart)) + "\n";
}

TEST(ChartPackage, ReadingRules) {
  const ImportedChart one = ChartAt("/songs/one.sm", "One");
  const ImportedChart two = ChartAt("/songs/two.sm", "Two");
  // "%09" is an escaped tab in both key and file name. The hex payload decodes to the three bytes
  // that the check at the end of this test expects.
  const std::string goodAsset = "ASSET\tmusic\t/s/a%09b.ogg\ta%09b.ogg\t4f6767\n";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> titles;
    size_t assets;
  };
  // The readers accept a bare snapshot as a one-chart package. They also accept a header at the
  // end with any version number, CR LF line ends and blank lines. Malformed or short ASSET lines
  // and short CHART lines are dropped without failing, while assets of unknown kinds are kept.
  const Row rows[] = {
      {"bare snapshot", SerializeChartSnapshot(one), {"One"}, 0},
      {"header last, CR LF, blank lines",
       ChartLine(one) + "\r\n" + goodAsset + "CLANKROW_PACKAGE\t9\r\n",
       {"One"},
       1},
      {"bad ASSET hex dropped",
       "CLANKROW_PACKAGE\t1\n" + ChartLine(one) + ChartLine(two) +
           "ASSET\tmusic\t/a.ogg\ta.ogg\t4f6\n" + "ASSET\tmusic\t/b.ogg\tb.ogg\tzz\n" + goodAsset,
       {"One", "Two"},
       1},
      {"short ASSET and CHART lines ignored",
       "CLANKROW_PACKAGE\t1\nCHART\n" + ChartLine(one) + "ASSET\tmusic\t/a.ogg\ta.ogg\n",
       {"One"},
       0},
      {"unknown kinds kept",
       "CLANKROW_PACKAGE\t1\n" + ChartLine(one) + "ASSET\tvideo\t/v\tv\t00\n",
       {"One"},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error = "untouched";
    std::optional<ChartPackage> package = DeserializeChartPackage(row.text, &error);
    ASSERT_TRUE(package.has_value()) << error;
    EXPECT_EQ(error, "untouched");
    std::vector<std::string> titles;
    for (const ImportedChart& chart : package->charts) titles.push_back(chart.title);
    EXPECT_EQ(titles, row.titles);
    EXPECT_EQ(package->assets.size(), row.assets);
  }

  // Reads the good asset back alone to check that the tabs are unescaped in both key and file name
  // and that the hex is decoded to bytes.
  std::optional<ChartPackage> package =
      DeserializeChartPackage("CLANKROW_PACKAGE\t1\n" + ChartLine(one) + goodAsset);
  ASSERT_TRUE(package.has_value());
  ASSERT_EQ(package->assets.size(), 1u);
  const ChartPackageAsset expected{"music", "/s/a\tb.ogg", "a\tb.ogg", "Ogg"};
  EXPECT_EQ(package->assets[0], expected);
}

TEST(ChartPackage, BadTextsFail) {
  const ImportedChart one = ChartAt("/songs/one.sm", "One");
  ImportedChart noNotes = one;
  noNotes.notes.clear();
  // hexOne is a readable chart, reused so that each row fails for one reason only.
  const std::string hexOne = EncodeHex(SerializeChartSnapshot(one));
  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  const Row rows[] = {
      // The empty text has no header.
      {"empty text", "", "Chart package header missing."},
      // Fine charts, but no header line.
      {"no header", "CHART\t" + hexOne + "\n", "Chart package header missing."},
      // A header and nothing else.
      {"no charts", "CLANKROW_PACKAGE\t1\n", "Chart package had no charts."},
      // Assets alone are no package.
      {"assets only", "CLANKROW_PACKAGE\t1\nASSET\tmusic\t/a\ta\t00\n",
       "Chart package had no charts."},
      // The second chart's hex has an odd number of digits; the first was fine.
      {"odd hex in second chart",
       "CLANKROW_PACKAGE\t1\nCHART\t" + hexOne + "\nCHART\t" + hexOne + "0\n",
       "Package chart payload was not readable."},
      // Not hex at all.
      {"non-hex chart", "CLANKROW_PACKAGE\t1\nCHART\tzz\n",
       "Package chart payload was not readable."},
      // Valid hex, but the bytes are no snapshot.
      {"chart without header", "CLANKROW_PACKAGE\t1\nCHART\t" + EncodeHex("hello") + "\n",
       "Chart snapshot header missing."},
      // A snapshot without notes.
      {"chart without notes",
       "CLANKROW_PACKAGE\t1\nCHART\t" + EncodeHex(SerializeChartSnapshot(noNotes)) + "\n",
       "Chart snapshot had no notes."},
      // An empty payload decodes to an empty snapshot.
      {"empty chart payload", "CLANKROW_PACKAGE\t1\nCHART\t\t\n", "Chart snapshot header missing."},
      // Begins like a snapshot, so it is read as one.
      {"bare snapshot without notes", SerializeChartSnapshot(noNotes),
       "Chart snapshot had no notes."},
  };
  // Each bad text must fail with its exact message. It must also fail when no error pointer is
  // passed, so the reader must work without one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(DeserializeChartPackage(row.text, &error).has_value());
    EXPECT_EQ(error, row.message);
    EXPECT_FALSE(DeserializeChartPackage(row.text).has_value());
  }
}

}  // namespace
}  // namespace clankrow
