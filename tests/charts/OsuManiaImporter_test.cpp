/*
 * Tests LoadOsuManiaCharts and LoadOsuManiaChart by writing .osu text into a TempDataDir, loading
 * it back and checking the returned ImportedChart fields, its notes and the error text. OsuText
 * assembles a beatmap from default section strings, and each test overrides only the section it is
 * about. LoadText writes that text under a "song" subfolder and expects exactly one chart back.
 * Most tests are tables of rows run in a loop under SCOPED_TRACE, so a failing row names itself.
 * Note times are seconds including the lead-in, while beats count from 0 ms of the music.
 */
#include "charts/OsuManiaImporter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDataDir.h"

namespace clankrow {
namespace {

using test::TempDataDir;
namespace fs = std::filesystem;

// A small beatmap built section by section; each test changes only what it is about.
struct OsuText {
  // Mode 3 is the mode the importer accepts; Mode 0 or no Mode key is refused in
  // RefusedFilesAndMaps. AudioFilename resolves against the map's folder, so it becomes
  // dir/song/song.ogg.
  std::string general = "AudioFilename: song.ogg\nMode: 3\n";
  std::string metadata = "Title:Test\nArtist:Someone\nVersion:Easy\n";
  // CircleSize must round to 4 or the map is refused. OverallDifficulty becomes the chart's meter.
  std::string difficulty = "CircleSize:4\nOverallDifficulty:5\n";
  std::string events;
  std::string timing;
  // One circle (type 1) at x 64, which is lane Left, at 1000 ms, so the default map is playable.
  std::string hitObjects = "64,192,1000,1,0,0:0:0:0:\n";

  // Each section string must end in its own newline; otherwise its last line would run into the
  // next section header. An empty section still gets its header.
  std::string Text() const {
    return "osu file format v14\n\n[General]\n" + general + "\n[Metadata]\n" + metadata +
           "\n[Difficulty]\n" + difficulty + "\n[Events]\n" + events + "\n[TimingPoints]\n" +
           timing + "\n[HitObjects]\n" + hitObjects;
  }
};

// The default name puts the map in a "song" subfolder, so expected paths are dir/song/... EXPECT
// is used instead of ASSERT because ASSERT cannot return a value from this function.
ImportedChart LoadText(const TempDataDir& dir, const std::string& text,
                       const fs::path& name = "song/map.osu") {
  std::string error;
  std::vector<ImportedChart> charts = LoadOsuManiaCharts(dir.Write(name, text), &error);
  EXPECT_EQ(charts.size(), 1u) << error;
  // On failure a default chart is returned, so the caller's later checks fail instead of reading
  // front() of an empty vector.
  return charts.empty() ? ImportedChart{} : charts.front();
}

TEST(OsuManiaImporter, LoadsFixtureBeatmap) {
  TempDataDir dir;
  // The fixture is copied into Pack/Song, and the audio and background names inside it resolve
  // against that folder.
  const fs::path file = dir.CopyFixture("osu-basic-4k.osu", "Pack/Song/map.osu");
  // A preset value shows that a successful load leaves the error text unwritten.
  std::string error = "untouched";
  std::vector<ImportedChart> charts = LoadOsuManiaCharts(file, &error);
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(error, "untouched");
  const ImportedChart& chart = charts.front();

  EXPECT_EQ(chart.title, "Fixture Song");
  EXPECT_EQ(chart.artist, "Fixture Artist");
  EXPECT_EQ(chart.stepType, "mania-single");
  EXPECT_EQ(chart.difficulty, "Hard 4K");
  EXPECT_EQ(chart.meter, 8);                 // OverallDifficulty 7.5 rounds away from zero
  EXPECT_DOUBLE_EQ(chart.audioLeadIn, 2.5);  // AudioLeadIn 500 ms + 2 s
  // Points at 0 ms (500 ms/beat) and 1000 ms (250 ms/beat), given out of order; the inherited
  // point (negative beat length) is not a tempo.
  EXPECT_DOUBLE_EQ(chart.minBpm, 120.0);
  EXPECT_DOUBLE_EQ(chart.maxBpm, 240.0);
  EXPECT_EQ(chart.sourcePath, file);
  EXPECT_EQ(chart.musicPath, file.parent_path() / "audio.mp3");
  EXPECT_EQ(chart.backgroundPath, file.parent_path() / "bg image.jpg");
  // The banner reuses the background image.
  EXPECT_EQ(chart.bannerPath, chart.backgroundPath);
  EXPECT_DOUBLE_EQ(chart.previewStart, 45.0);
  // 12 s is also the preview length when PreviewTime is -1 (see MetadataFields), so it does not
  // come from the file.
  EXPECT_DOUBLE_EQ(chart.previewLength, 12.0);
  EXPECT_EQ(chart.chartIndex, 0);
  EXPECT_EQ(chart.format, "osu!mania");

  // The slider (type 2) and the spinner (type 12) give no notes; the type-5 circle is a tap.
  struct Expected {
    int id;
    Direction lane;
    double beat, time, endBeat, endTime;
  };
  // With a 2.5 s lead-in and 500 ms/beat from 0 ms, 1000 ms is 3.5 s and beat 2. The hold ends at
  // 4.0 s (1500 ms), which is beat 2 + 500/250 = 4. The note at 1250 ms is beat 3, and the note at
  // 2000 ms is beat 2 + 1000/250 = 6. The first two notes share 3.5 s and are ordered by lane,
  // Left before Down.
  const Expected expected[] = {
      {1, Direction::Left, 2.0, 3.5, 0.0, 0.0},
      {2, Direction::Down, 2.0, 3.5, 4.0, 4.0},
      {3, Direction::Up, 3.0, 3.75, 0.0, 0.0},
      {4, Direction::Right, 6.0, 4.5, 0.0, 0.0},
  };
  ASSERT_EQ(chart.notes.size(), std::size(expected));
  for (size_t i = 0; i < chart.notes.size(); ++i) {
    SCOPED_TRACE(i);
    const Note& note = chart.notes[i];
    EXPECT_EQ(note.id, expected[i].id);
    EXPECT_EQ(note.lane, expected[i].lane);
    EXPECT_EQ(note.kind, NoteKind::Dance);
    EXPECT_DOUBLE_EQ(note.beat, expected[i].beat);
    EXPECT_DOUBLE_EQ(note.time, expected[i].time);
    EXPECT_DOUBLE_EQ(note.endBeat, expected[i].endBeat);
    EXPECT_DOUBLE_EQ(note.endTime, expected[i].endTime);
    EXPECT_FALSE(note.judged || note.holding || note.holdDone);
  }
  // lastNoteTime is the latest note end: the hold ends at 4.0 s, but the last tap is later at 4.5
  // s.
  EXPECT_DOUBLE_EQ(chart.firstNoteTime, 3.5);
  EXPECT_DOUBLE_EQ(chart.lastNoteTime, 4.5);

  // The single-chart loader gives the same chart as the first entry of the list.
  std::optional<ImportedChart> single = LoadOsuManiaChart(file);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(*single, chart);
}

TEST(OsuManiaImporter, RefusedFilesAndMaps) {
  TempDataDir dir;
  OsuText sevenKeys;
  // Seven columns fails the 4K check.
  sevenKeys.difficulty = "CircleSize:7\n";
  OsuText noCircleSize;
  // Without a CircleSize key the column count is unknown, and the map is refused the same way.
  noCircleSize.difficulty = "OverallDifficulty:5\n";
  OsuText standardMode;
  standardMode.general = "Mode: 0\n";
  OsuText noMode;
  noMode.general = "AudioFilename: a.ogg\n";
  OsuText justAboveFour;
  // 4.5 rounds away from zero to 5, not down to 4.
  justAboveFour.difficulty = "CircleSize:4.5\n";
  OsuText noHitObjects;
  noHitObjects.hitObjects = "";
  OsuText onlySliders;
  // The slider (type 2) and the spinner (type 12) parse, but neither becomes a note.
  onlySliders.hitObjects = "64,192,1000,2,0,B|64:100,1,70\n192,192,1200,12,0,2000\n";
  OsuText shortObjects;
  // Only four comma pieces; AcceptedVariants and LanesFromX show that five pieces are enough.
  shortObjects.hitObjects = "64,192,1000,1\n";

  // Writing a file inside it creates a folder whose name ends in .osu.
  dir.Write("folder.osu/inside.txt", "x");
  // This is a valid map, but the .txt extension is refused before the text is read.
  dir.Write("notes.txt", OsuText().Text());
  dir.Write("empty.osu", "");
  struct Row {
    const char* name;
    fs::path path;
    std::string text;  // written to `path` unless empty
    const char* message;
  };
  const Row rows[] = {
      // A folder is never searched, even one whose name ends in .osu.
      {"folder", dir / "folder.osu", "", "No .osu file found."},
      {"other extension", dir / "notes.txt", "", "No .osu file found."},
      {"missing file", dir / "missing.osu", "", "No .osu file found."},
      {"empty file", dir / "empty.osu", "", "osu!mania file is empty or could not be read."},
      {"seven columns", dir / "7k.osu", sevenKeys.Text(),
       "Only 4K osu!mania maps are supported right now."},
      {"no CircleSize", dir / "nocs.osu", noCircleSize.Text(),
       "Only 4K osu!mania maps are supported right now."},
      {"osu! standard map", dir / "std.osu", standardMode.Text(),
       "Only 4K osu!mania maps are supported right now."},
      {"no Mode", dir / "nomode.osu", noMode.Text(),
       "Only 4K osu!mania maps are supported right now."},
      {"CircleSize 4.5 rounds to 5", dir / "cs45.osu", justAboveFour.Text(),
       "Only 4K osu!mania maps are supported right now."},
      {"no hit objects", dir / "none.osu", noHitObjects.Text(),
       "No playable osu!mania notes found."},
      {"only sliders and spinners", dir / "sliders.osu", onlySliders.Text(),
       "No playable osu!mania notes found."},
      {"hit objects of four pieces", dir / "short.osu", shortObjects.Text(),
       "No playable osu!mania notes found."},
  };
  // Each row is checked three ways: the list loader with an error string, the single loader with
  // one, and the list loader with no error argument.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows with text are written to the temp root under the row's file name, which is where
    // row.path points.
    if (!row.text.empty()) dir.Write(row.path.filename(), row.text);
    std::string error;
    EXPECT_TRUE(LoadOsuManiaCharts(row.path, &error).empty());
    EXPECT_EQ(error, row.message);
    // Clearing the error shows that the single loader writes the message itself, rather than the
    // earlier call's text being left in place.
    error.clear();
    EXPECT_FALSE(LoadOsuManiaChart(row.path, &error).has_value());
    EXPECT_EQ(error, row.message);
    EXPECT_TRUE(LoadOsuManiaCharts(row.path).empty());  // no error text wanted
  }
}

TEST(OsuManiaImporter, AcceptedVariants) {
  TempDataDir dir;
  OsuText csLow;
  csLow.difficulty = "CircleSize:3.5\n";
  OsuText csHigh;
  csHigh.difficulty = "CircleSize:4.49\n";
  struct Row {
    const char* name;
    fs::path file;
    std::string text;
  };
  const Row rows[] = {
      {"capital extension", "MAP.OSU", OsuText().Text()},
      {"CircleSize 3.5 rounds to 4", "a.osu", csLow.Text()},
      {"CircleSize 4.49 rounds to 4", "b.osu", csHigh.Text()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    // The importer's error text is printed when a row fails to load.
    EXPECT_EQ(LoadOsuManiaCharts(dir.Write(row.file, row.text), &error).size(), 1u) << error;
  }
}

TEST(OsuManiaImporter, CrLfReadsLikeLf) {
  TempDataDir dir;
  OsuText map;
  // Point at 0 ms with 500 ms per beat; the seventh piece, 1, marks it as uninherited, so it
  // counts as a tempo.
  map.timing = "0,500,4,2,0,100,1,0\n";
  map.events = "0,0,\"bg.png\",0,0\n";
  // A hold (type 128) from 1000 to 2000 ms: its end is 2.0 s plus the 2 s lead-in, which is 4.0 s.
  map.hitObjects = "64,192,1000,1,0,0:0:0:0:\n192,192,1500,128,0,2000:0:0:0:0:\n";
  const std::string lf = map.Text();
  std::string crlf;
  // Puts a carriage return before every newline.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  ImportedChart fromLf = LoadText(dir, lf, "song/map.osu");
  // Both loads use the same name, so the second write replaces the first file. Even sourcePath can
  // be compared between the two charts.
  ImportedChart fromCrLf = LoadText(dir, crlf, "song/map.osu");
  EXPECT_EQ(fromCrLf, fromLf);
  EXPECT_EQ(fromCrLf.title, "Test");
  EXPECT_EQ(fromCrLf.musicPath, dir / "song/song.ogg");
  EXPECT_EQ(fromCrLf.backgroundPath, dir / "song/bg.png");
  ASSERT_EQ(fromCrLf.notes.size(), 2u);
  EXPECT_DOUBLE_EQ(fromCrLf.notes[1].endTime, 4.0);
}

// Lanes go 0..3 across x from 0 to 512, 128 units each: 127 is Left, 128 Down, 383 Up, 384 Right.
// Values past either edge, negative x and unreadable text all stay inside Left..Right.
TEST(OsuManiaImporter, LanesFromX) {
  struct Row {
    const char* x;
    Direction lane;
  };
  const Row rows[] = {
      {"64", Direction::Left},
      {"192", Direction::Down},
      {"320", Direction::Up},
      {"448", Direction::Right},
      {"600", Direction::Right},
      {"0", Direction::Left},
      {"127", Direction::Left},
      {"128", Direction::Down},
      {"383", Direction::Up},
      {"384", Direction::Right},
      {"-5", Direction::Left},
      {"abc", Direction::Left},
      // x * 4 overflows a 32-bit int from here on: wrapped, a large x would turn negative (lane 0)
      // and a very negative x positive (lane 3). g++ folds a plain x * 4 / 512 into x / 128, which
      // hides the overflow; these rows catch a 32-bit product that is kept as such.
      {"536870912", Direction::Right},
      {"2147483647", Direction::Right},
      {"-536870913", Direction::Left},
      {"-2147483648", Direction::Left},
  };
  TempDataDir dir;
  OsuText map;
  map.hitObjects.clear();
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Each row gets its own time, 1000·(i+1) ms, so notes come back in row order whatever their
    // lanes.
    map.hitObjects += std::string(rows[i].x) + ",192," + std::to_string(1000 * (i + 1)) + ",1,0\n";
  }
  ImportedChart chart = LoadText(dir, map.Text());
  ASSERT_EQ(chart.notes.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].x);
    EXPECT_EQ(chart.notes[i].lane, rows[i].lane);
  }
}

TEST(OsuManiaImporter, HitObjectKinds) {
  // Lead-in 2 s; no timing points, so 120 BPM: 1000 ms is beat 2.
  struct Row {
    const char* name;
    const char* line;
    bool note;
    // The end beat is the beat of the hold's end: 1500 ms at 120 BPM is beat 3.
    double endTime;  // 0 for a tap
    double endBeat;
  };
  const Row rows[] = {
      {"circle", "64,192,1000,1,0,0:0:0:0:", true, 0.0, 0.0},
      {"circle with new combo (type 5)", "64,192,1000,5,0,0:0:0:0:", true, 0.0, 0.0},
      {"hold to 1500 ms", "64,192,1000,128,0,1500:0:0:0:0:", true, 3.5, 3.0},
      {"hold ending at its start is a tap", "64,192,1000,128,0,1000:0:0:0:0:", true, 0.0, 0.0},
      {"hold ending before its start is a tap", "64,192,1000,128,0,900:0:0:0:0:", true, 0.0, 0.0},
      {"hold without a sixth piece is a tap", "64,192,1000,128,0", true, 0.0, 0.0},
      {"hold with an empty end is a tap", "64,192,1000,128,0,:0:0:0:0:", true, 0.0, 0.0},
      {"hold with a blank-padded end", "64,192,1000,128,0, 2000 :0:0", true, 4.0, 4.0},
      {"slider", "64,192,1000,2,0,B|64:100,1,70", false, 0.0, 0.0},
      {"spinner", "64,192,1000,8,0,2000", false, 0.0, 0.0},
  };
  TempDataDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OsuText map;
    // A circle at 5000 ms keeps every map playable; the row's object is the first note.
    map.hitObjects = std::string(row.line) + "\n448,192,5000,1,0\n";
    ImportedChart chart = LoadText(dir, map.Text());
    // Rows that are not notes leave only the 5000 ms circle.
    ASSERT_EQ(chart.notes.size(), row.note ? 2u : 1u);
    if (!row.note) continue;
    const Note& note = chart.notes.front();
    // 1000 ms plus the 2 s lead-in.
    EXPECT_DOUBLE_EQ(note.time, 3.0);
    EXPECT_DOUBLE_EQ(note.beat, 2.0);
    EXPECT_DOUBLE_EQ(note.endTime, row.endTime);
    EXPECT_DOUBLE_EQ(note.endBeat, row.endBeat);
  }
}

TEST(OsuManiaImporter, TimingPointsGiveBeatsAndTempo) {
  struct Row {
    const char* name;
    std::string timing;
    std::vector<int> notesMs;
    std::vector<double> beats;
    double minBpm, maxBpm;
  };
  // Before the first point, the first point's beat length extends backwards: with 250 ms/beat at
  // 500 ms, 0 ms is (0−500)/250 = −2. The several-points row gives 500 ms → 1, 1500 → 2 + 500/250
  // = 4, 2000 → 6, and 3000 → 6 + 1000/1000 = 7. Tempo is 60000 divided by the beat length, so 250
  // ms is 240 BPM.
  const Row rows[] = {
      {"no points: fixed 120 BPM", "", {1000}, {2.0}, 120.0, 120.0},
      {"one point; notes after and before it",
       "500,250,4,2,0,100,1,0\n",
       {0, 1000},
       {-2.0, 2.0},
       240.0,
       240.0},
      {"a point at exactly the note's time starts its own segment",
       "0,500,4,2,0,100,1,0\n1000,250,4,2,0,100,1,0\n",
       {1000, 2000},
       {2.0, 6.0},
       120.0,
       240.0},
      {"points out of file order are sorted",
       "1000,250,4,2,0,100,1,0\n0,500,4,2,0,100,1,0\n",
       {2000},
       {6.0},
       120.0,
       240.0},
      {"inherited point (negative beat length) ignored",
       "0,500,4,2,0,100,1,0\n500,-50,4,2,0,100,0,0\n",
       {1000},
       {2.0},
       120.0,
       120.0},
      {"uninherited flag 0 ignores even a positive beat length",
       "0,500,4,2,0,100,1,0\n500,100,4,2,0,100,0,0\n",
       {1000},
       {2.0},
       120.0,
       120.0},
      {"notes between, on and after several points",
       "2000,1000\n0,500\n1000,250\n",
       {500, 1500, 2000, 3000},
       {1.0, 4.0, 6.0, 7.0},
       60.0,
       240.0},
      {"two pieces count", "0,250\n", {1000}, {4.0}, 240.0, 240.0},
      {"an unreadable flag counts as 1", "0,250,4,2,0,100,x,0\n", {1000}, {4.0}, 240.0, 240.0},
      {"one piece ignored", "0\n", {1000}, {2.0}, 120.0, 120.0},
      // Not-a-number and infinite beat lengths are unreadable (0) and so never a tempo; a beat
      // length so small that its tempo is infinite is refused as well.
      {"nan, inf and tiny beat lengths ignored",
       "0,NaN,4,2,0,100,1,0\n0,inf\n0,1e-310\n0,1e-306\n",
       {1000},
       {2.0},
       120.0,
       120.0},
  };
  TempDataDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OsuText map;
    map.timing = row.timing;
    map.hitObjects.clear();
    // Every note is a Left-lane circle at the row's millisecond time.
    for (int ms : row.notesMs) map.hitObjects += "64,192," + std::to_string(ms) + ",1,0\n";
    ImportedChart chart = LoadText(dir, map.Text());
    ASSERT_EQ(chart.notes.size(), row.beats.size());
    for (size_t i = 0; i < row.beats.size(); ++i)
      EXPECT_DOUBLE_EQ(chart.notes[i].beat, row.beats[i]);
    EXPECT_DOUBLE_EQ(chart.minBpm, row.minBpm);
    EXPECT_DOUBLE_EQ(chart.maxBpm, row.maxBpm);
  }
}

// The lead-in is 2 s and the file's AudioLeadIn, held to 0..60 s before the notes are placed (a
// lead-in far outside would move every note of a rate-changed run out of the round, and a LAN peer
// refuses options beyond the range); the notes keep their distance to the music's start.
TEST(OsuManiaImporter, LeadInMovesNoteTimes) {
  // AudioLeadIn is in milliseconds and is added to the fixed 2 s. The sum is clamped to 0..60 s,
  // so −2000 and 58000 hit the ends exactly without counting as held. Unreadable values and a
  // missing key leave 2 s.
  struct Row {
    const char* line;  // "" for no AudioLeadIn key
    double leadIn;
    bool held;
  };
  const Row rows[] = {
      {"AudioLeadIn: 1500", 3.5, false},
      {"AudioLeadIn: -500", 1.5, false},
      {"AudioLeadIn: -2000", 0.0, false},  // the range's low end
      {"AudioLeadIn: 58000", 60.0, false},  // and its high end
      {"AudioLeadIn: -2001", 0.0, true},
      {"AudioLeadIn: -5000", 0.0, true},
      {"AudioLeadIn: 58001", 60.0, true},
      {"AudioLeadIn: 90000", 60.0, true},
      {"AudioLeadIn: 2147483647", 60.0, true},
      {"AudioLeadIn: abc", 2.0, false},
      {"AudioLeadIn: nan", 2.0, false},
      {"", 2.0, false},
  };
  TempDataDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    OsuText map;
    // AudioFilename is dropped here, and the AudioLeadIn line follows Mode.
    map.general = std::string("Mode: 3\n") + row.line + "\n";
    // `held` starts at the opposite of the expected value, so each row shows that the loader
    // writes it both ways.
    bool held = !row.held;
    std::string error;
    std::vector<ImportedChart> charts = LoadOsuManiaCharts(dir.Write("song/map.osu", map.Text()), &error, &held);
    ASSERT_EQ(charts.size(), 1u) << error;
    const ImportedChart& chart = charts.front();
    EXPECT_EQ(held, row.held);
    EXPECT_DOUBLE_EQ(chart.audioLeadIn, row.leadIn);
    ASSERT_EQ(chart.notes.size(), 1u);
    // The default circle at 1000 ms, shifted by the clamped lead-in.
    EXPECT_DOUBLE_EQ(chart.notes[0].time, 1.0 + row.leadIn);
    EXPECT_DOUBLE_EQ(chart.firstNoteTime, 1.0 + row.leadIn);
  }
}

// A quoted name is taken on any event line. An unquoted third field is taken, trimmed, only on
// type-0 lines. With empty quotes the raw field `""` itself becomes the name. Lines starting with
// // are skipped, and the first name found wins.
TEST(OsuManiaImporter, BackgroundFromEvents) {
  struct Row {
    const char* name;
    std::string events;
    std::string background;  // relative to the map's folder; "" for none
  };
  const Row rows[] = {
      {"quoted background", "0,0,\"bg.jpg\",0,0\n", "bg.jpg"},
      {"unquoted background", "0,0, plain.png ,0,0\n", "plain.png"},
      {"unquoted event of another type", "1,0,video.avi\n", ""},
      {"quoted name of any event type", "Video,0,\"clip.mp4\"\n", "clip.mp4"},
      {"empty quotes fall back to the fields", "0,0,\"\",0,0\n", "\"\""},
      {"first name wins", "2,100,200\n0,0,\"first.png\"\n0,0,\"second.png\"\n", "first.png"},
      {"comments skipped", "//0,0,\"commented.png\"\n0,0,\"real.png\"\n", "real.png"},
  };
  TempDataDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OsuText map;
    map.events = row.events;
    ImportedChart chart = LoadText(dir, map.Text());
    // Expected paths are relative to dir/song, the folder LoadText writes into.
    const fs::path expected = row.background.empty() ? fs::path() : dir / "song" / row.background;
    EXPECT_EQ(chart.backgroundPath, expected);
    EXPECT_EQ(chart.bannerPath, expected);
  }
}

TEST(OsuManiaImporter, MetadataFields) {
  TempDataDir dir;
  {
    // An empty Title falls back to the file name without its extension. A missing Version gives
    // "4K", a missing OverallDifficulty gives meter 0, a missing AudioFilename gives an empty
    // path, and a negative PreviewTime gives 0.
    SCOPED_TRACE("empty title, no version, no difficulty keys but CircleSize");
    OsuText map;
    map.metadata = "Title:\n";
    map.difficulty = "CircleSize:4\n";
    map.general = "Mode: 3\nPreviewTime: -1\n";
    ImportedChart chart = LoadText(dir, map.Text(), "song/My Map [Hard].osu");
    EXPECT_EQ(chart.title, "My Map [Hard]");
    EXPECT_EQ(chart.artist, "");
    EXPECT_EQ(chart.difficulty, "4K");
    EXPECT_EQ(chart.meter, 0);
    EXPECT_EQ(chart.musicPath, fs::path());
    EXPECT_EQ(chart.backgroundPath, fs::path());
    EXPECT_DOUBLE_EQ(chart.previewStart, 0.0);
    EXPECT_DOUBLE_EQ(chart.previewLength, 12.0);
  }
  {
    // Keys and values are trimmed. A Version that is present but empty stays empty. An absolute
    // audio path is not joined to the map's folder. An out-of-range meter clamps to the largest
    // 32-bit int.
    SCOPED_TRACE("empty version kept; rooted audio kept; huge meter clamped");
    OsuText map;
    map.metadata = "Title : Spaced Title \nVersion:\n";
    map.general = "AudioFilename: /music/abs.ogg\nMode: 3\nPreviewTime: 45000\n";
    map.difficulty = "CircleSize:4\nOverallDifficulty:1e300\n";
    ImportedChart chart = LoadText(dir, map.Text());
    EXPECT_EQ(chart.title, "Spaced Title");
    EXPECT_EQ(chart.difficulty, "");
    EXPECT_EQ(chart.musicPath, fs::path("/music/abs.ogg"));
    EXPECT_EQ(chart.meter, 2147483647);
    EXPECT_DOUBLE_EQ(chart.previewStart, 45.0);
  }
  {
    // A repeated key takes its last value. Lowercase "title" is a different key and is ignored.
    // −2.5 rounds away from zero to −3.
    SCOPED_TRACE("later key wins; keys are case-sensitive");
    OsuText map;
    map.metadata = "Title:First\nTitle:Second\ntitle:lower\n";
    map.difficulty = "CircleSize:4\nOverallDifficulty:-2.5\n";
    ImportedChart chart = LoadText(dir, map.Text());
    EXPECT_EQ(chart.title, "Second");
    EXPECT_EQ(chart.meter, -3);
  }
}

TEST(OsuManiaImporter, SectionsAndLinesOutsideThemAreIgnored) {
  TempDataDir dir;
  // Keys before any section, in an unknown section, and under "[]" (no section header) count for
  // nothing; "[]" leaves the current section as it was.
  const std::string text =
      "Mode: 0\n[General]\nMode: 3\n[Colours]\nCircleSize:7\n[Difficulty]\nCircleSize:4\n[]\n"
      "[HitObjects]\n64,192,1000,1,0\n[]\n192,192,2000,1,0\n";
  // Mode 0 before any section and CircleSize:7 under [Colours] are dropped. Both circles count
  // because the "[]" after the first one keeps [HitObjects] current.
  ImportedChart chart = LoadText(dir, text);
  EXPECT_EQ(chart.notes.size(), 2u);
}

}  // namespace
}  // namespace clankrow
