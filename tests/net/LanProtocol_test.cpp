#include "net/LanProtocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace clankrow {
namespace {

const char* SlotText(PlayerSlot slot) { return slot == PlayerSlot::P2 ? "P2" : "P1"; }

std::string DescribeNote(const Note& note) {
  return fmt::format("{}/{}/{}/{}/{}/{}/{}", note.id, DirectionName(note.lane), NoteKindName(note.kind),
                     note.beat, note.time, note.endBeat, note.endTime);
}

// One compact text per event, so that a table row can list what a byte stream must produce.
std::string Describe(const NetworkEvent& event) {
  switch (event.type) {
    case NetworkEventType::RemoteInput:
      EXPECT_EQ(event.message, "Remote input.");
      return fmt::format("input {} {} {} {}", SlotText(event.slot), DirectionName(event.direction),
                         NoteKindName(event.kind), event.songTime);
    case NetworkEventType::RemoteBurst:
      EXPECT_EQ(event.message, "Remote burst.");
      return fmt::format("burst {}", SlotText(event.burstSlot));
    case NetworkEventType::ChartReceived: {
      EXPECT_EQ(event.message, "Chart received.");
      const ImportedChart& c = event.chart;
      std::string notes;
      for (const Note& note : c.notes) notes += (notes.empty() ? "" : " ") + DescribeNote(note);
      return fmt::format("chart {}|{}|{}|{}|{}|{}|{}|meter={} lead={} bpm={}-{} index={} first={} last={} "
                         "banner={} background={} preview={}/{} [{}]",
                         c.format, c.title, c.artist, c.stepType, c.difficulty, c.sourcePath.native(),
                         c.musicPath.native(), c.meter, c.audioLeadIn, c.minBpm, c.maxBpm, c.chartIndex,
                         c.firstNoteTime, c.lastNoteTime, c.bannerPath.native(), c.backgroundPath.native(),
                         c.previewStart, c.previewLength, notes);
    }
    default: return "unexpected event type";
  }
}

struct FeedResult {
  bool ok = true;
  std::vector<std::string> events;
};

FeedResult FeedPieces(const std::vector<std::string_view>& pieces) {
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  FeedResult result;
  for (std::string_view piece : pieces) {
    if (!reader.Feed(piece, events)) {
      result.ok = false;
      break;
    }
  }
  for (const NetworkEvent& event : events) result.events.push_back(Describe(event));
  return result;
}

// The stream fed whole, one byte at a time, and cut in two at every byte must all give the same.
FeedResult FeedEveryWay(std::string_view bytes) {
  const FeedResult whole = FeedPieces({bytes});
  std::vector<std::string_view> singles;
  for (size_t i = 0; i < bytes.size(); ++i) singles.push_back(bytes.substr(i, 1));
  const FeedResult byByte = FeedPieces(singles);
  EXPECT_EQ(byByte.ok, whole.ok) << "byte by byte";
  EXPECT_EQ(byByte.events, whole.events) << "byte by byte";
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    const FeedResult split = FeedPieces({bytes.substr(0, cut), bytes.substr(cut)});
    EXPECT_EQ(split.events, whole.events) << "cut at " << cut;
  }
  return whole;
}

// The description of a chart that arrived without notes and without META lines.
constexpr const char* kEmptyChart =
    "chart LAN|||||||meter=0 lead=2 bpm=0-0 index=0 first=0 last=0 banner= background= preview=0/0 []";

std::string ChartWith(std::string_view lines) { return "CHART_BEGIN\n" + std::string(lines) + "CHART_END\n"; }

TEST(LanLineReader, TurnsLinesIntoEvents) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"an input", "INPUT\t2\t3\t2\t12.25\n", {"input P2 Right Defense 12.25"}},
      {"several lines keep their order",
       "BURST\t1\nINPUT\t1\t0\t0\t1\nBURST\t2\n",
       {"burst P1", "input P1 Left Dance 1", "burst P2"}},
      {"CR LF endings", "BURST\t2\r\nCHART_BEGIN\r\nCHART_END\r\n", {"burst P2", kEmptyChart}},
      // Only one CR is dropped: "CHART_BEGIN\r" is no begin, so the end has no chart.
      {"two CRs before the LF", "CHART_BEGIN\r\r\nCHART_END\n", {}},
      {"a line without its LF waits", "BURST\t1", {}},
      {"empty lines are nothing", "\n\r\n\n", {}},
      {"chart lines out of place",
       "META\ttitle\tx\nNOTE\t1\t0\t0\t0\t1\t0\t0\nCHART_END\n",
       {}},
      {"a begin line with a field is no begin", "CHART_BEGIN\tx\nCHART_END\n", {}},
      {"names are case-sensitive", "burst\t1\nInput\t1\t0\t0\t1\n", {}},
      {"an empty chart", ChartWith(""), {kEmptyChart}},
      {"a second begin discards the pending chart",
       "CHART_BEGIN\nMETA\ttitle\tOld\nNOTE\t1\t0\t0\t0\t1\nCHART_BEGIN\nMETA\ttitle\tNew\nCHART_END\n",
       {"chart LAN|New||||||meter=0 lead=2 bpm=0-0 index=0 first=0 last=0 banner= background= preview=0/0 []"}},
      {"inputs and bursts also arrive inside a chart",
       "CHART_BEGIN\nINPUT\t1\t1\t1\t3\nBURST\t2\nCHART_END\n",
       {"input P1 Down Attack 3", "burst P2", kEmptyChart}},
      // A sender that will not play its chart stops it between lines: nothing of it is handed on, and
      // an end that follows (a reader before the drop line would have needed one) ends nothing.
      {"a dropped chart is no chart",
       "CHART_BEGIN\nMETA\ttitle\tCut\nNOTE\t1\t0\t1\t0\t1\t0\t0\nBURST\t1\nCHART_DROPPED\nCHART_END\n",
       {"burst P1"}},
      {"a drop outside a chart is nothing, and the next chart comes whole",
       "CHART_DROPPED\nCHART_BEGIN\nMETA\ttitle\tNext\nCHART_END\n",
       {"chart LAN|Next||||||meter=0 lead=2 bpm=0-0 index=0 first=0 last=0 banner= background= preview=0/0 []"}},
      {"every META key, format replacing LAN",
       ChartWith("META\ttitle\tT\nMETA\tartist\tA\nMETA\tstepType\tdance-single\nMETA\tdifficulty\tHard\n"
                 "META\tformat\tosu!mania\nMETA\tsourcePath\t/s/x.sm\nMETA\tmusicPath\t/s/x.ogg\n"
                 "META\tmeter\t-3\nMETA\taudioLeadIn\t1.500000\nMETA\tminBpm\t90.000000\n"
                 "META\tmaxBpm\t180.500000\nMETA\tchartIndex\t2\n"),
       {"chart osu!mania|T|A|dance-single|Hard|/s/x.sm|/s/x.ogg|meter=-3 lead=1.5 bpm=90-180.5 index=2 first=0 "
        "last=0 banner= background= preview=0/0 []"}},
      {"keys the link does not carry are ignored",
       ChartWith("META\tbannerPath\tb.png\nMETA\tbackgroundPath\tbg.png\nMETA\tpreviewStart\t9\n"
                 "META\tfirstNoteTime\t9\nMETA\tlastNoteTime\t9\nMETA\tTitle\tX\n"),
       {kEmptyChart}},
      {"escapes in META values",
       ChartWith("META\ttitle\t%41%6a%%41\nMETA\tartist\tab%4\nMETA\tstepType\t%zz\nMETA\tdifficulty\t%0a%09%0D\n"),
       {"chart LAN|Aj%A|ab%4|%zz|\n\t\r|||meter=0 lead=2 bpm=0-0 index=0 first=0 last=0 banner= background= "
        "preview=0/0 []"}},
      {"short META lines are ignored and extra fields dropped",
       ChartWith("META\ttitle\nMETA\tartist\tA\tB\n"),
       {"chart LAN||A|||||meter=0 lead=2 bpm=0-0 index=0 first=0 last=0 banner= background= preview=0/0 []"}},
      // The later line wins, but a later number that does not read keeps the earlier one.
      {"repeated keys and unreadable numbers",
       ChartWith("META\ttitle\tOne\nMETA\ttitle\tTwo\nMETA\tmeter\t7\nMETA\tmeter\tabc\n"
                 "META\tchartIndex\t12abc\nMETA\taudioLeadIn\tnan\nMETA\tminBpm\tinf\nMETA\tmaxBpm\t1e999\n"),
       {"chart LAN|Two||||||meter=7 lead=2 bpm=0-0 index=12 first=0 last=0 banner= background= "
        "preview=0/0 []"}},
      {"notes are clamped and fall back",
       ChartWith("NOTE\t5\t7\t5\t1\t2\t1.5\t2.5\n"    // lane 7 -> Right, kind 5 -> Attack, a hold
                 "NOTE\tx\t-2\tx\t2\t3\n"             // id -> 2 (one note before), lane -> Left, kind -> Dance
                 "NOTE\t12abc\t2.5\t2\t3\t4\t9\n"     // seven fields: a tap, id 12, lane 2
                 "NOTE\t9\t1\t0\t4\n"                 // five fields: ignored
                 "NOTE\t\t \t+2\t 5\t6\t\t\n"),       // blank fields fall back; " 5" and "+2" read
       {"chart LAN|||||||meter=0 lead=2 bpm=0-0 index=0 first=2 last=6 banner= background= preview=0/0 "
        "[5/Right/Attack/1/2/1.5/2.5 2/Left/Dance/2/3/0/0 12/Up/Defense/3/4/0/0 4/Left/Defense/5/6/0/0]"}},
      // firstNoteTime is the first received note, lastNoteTime the greatest end; a note whose end
      // is at most 0.0001 s after its time counts with its time.
      {"notes keep their order and set the time range",
       ChartWith("NOTE\t1\t0\t1\t8\t5\t0\t0\nNOTE\t2\t1\t1\t2\t1\t3\t7.5\nNOTE\t3\t2\t1\t9\t8\t9\t8.00005\n"),
       {"chart LAN|||||||meter=0 lead=2 bpm=0-0 index=0 first=5 last=8 banner= background= preview=0/0 "
        "[1/Left/Attack/8/5/0/0 2/Down/Attack/2/1/3/7.5 3/Up/Attack/9/8/9/8.00005]"}},
      {"a hold sets the last time",
       ChartWith("NOTE\t1\t0\t1\t8\t5\t0\t0\nNOTE\t2\t1\t1\t2\t1\t3\t7.5\n"),
       {"chart LAN|||||||meter=0 lead=2 bpm=0-0 index=0 first=5 last=7.5 banner= background= preview=0/0 "
        "[1/Left/Attack/8/5/0/0 2/Down/Attack/2/1/3/7.5]"}},
      {"input players: only the exact text 2 is P2",
       "INPUT\t1\t0\t1\t0\nINPUT\t0\t0\t1\t0\nINPUT\tP2\t0\t1\t0\nINPUT\t\t0\t1\t0\nINPUT\t 2\t0\t1\t0\n"
       "INPUT\t2\t0\t1\t0\n",
       {"input P1 Left Attack 0", "input P1 Left Attack 0", "input P1 Left Attack 0", "input P1 Left Attack 0",
        "input P1 Left Attack 0", "input P2 Left Attack 0"}},
      {"short input and burst lines are ignored", "INPUT\t1\t0\t1\nBURST\nBURST\t\n", {}},
      {"burst players", "BURST\t2\nBURST\tx\nBURST\t2\textra\n", {"burst P2", "burst P1", "burst P2"}},
      {"input directions and kinds",
       "INPUT\t1\t9\tx\t1\nINPUT\t1\t-1\t0\t1\nINPUT\t1\t2147483648\t2\t1\nINPUT\t1\t-2147483648\t7\t1\n"
       "INPUT\t1\t 3abc\t-1\t1\n",
       {"input P1 Right Attack 1", "input P1 Left Dance 1", "input P1 Left Defense 1", "input P1 Left Attack 1",
        "input P1 Right Attack 1"}},
      // Numbers read like a stream extracts them; anything not finite is unreadable.
      {"input song times",
       "INPUT\t1\t0\t1\tinf\nINPUT\t1\t0\t1\tnan\nINPUT\t1\t0\t1\t1e400\nINPUT\t1\t0\t1\t1e\n"
       "INPUT\t1\t0\t1\t1e+x\nINPUT\t1\t0\t1\t1.5e3x\nINPUT\t1\t0\t1\t +2.5\nINPUT\t1\t0\t1\t0x10\n"
       "INPUT\t1\t0\t1\t.5\nINPUT\t1\t0\t1\t-\nINPUT\t1\t0\t1\t1e-400\nINPUT\t1\t0\t1\t-7.\n",
       {"input P1 Left Attack 0", "input P1 Left Attack 0", "input P1 Left Attack 0", "input P1 Left Attack 0",
        "input P1 Left Attack 0", "input P1 Left Attack 1500", "input P1 Left Attack 2.5",
        "input P1 Left Attack 0", "input P1 Left Attack 0.5", "input P1 Left Attack 0", "input P1 Left Attack 0",
        "input P1 Left Attack -7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FeedResult result = FeedEveryWay(row.bytes);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.events, row.expected);
  }
}

TEST(LanLineReader, LimitsWhatAPeerCanMakeItHold) {
  const std::string longTitle = "META\ttitle\t" + std::string(kMaxLanLineBytes - 11, 'x');
  ASSERT_EQ(longTitle.size(), kMaxLanLineBytes);
  std::string maxNotes = "CHART_BEGIN\n";
  for (size_t i = 0; i < kMaxLanChartNotes; ++i) maxNotes += "NOTE\t1\t0\t1\t0\t1\n";
  struct Row {
    const char* name;
    std::string bytes;
    const char* limit;  // the text the link ends with; nullptr: nothing broken
    size_t events;
  };
  const std::vector<Row> rows = {
      {"a line of the largest length", "CHART_BEGIN\n" + longTitle + "\nCHART_END\n", nullptr, 1},
      {"a line one byte longer", "CHART_BEGIN\n" + longTitle + "x\nCHART_END\n", kLanLongLineText, 0},
      {"an unended text of the largest length", "BURST\t1\n" + longTitle, nullptr, 1},
      // Refused as soon as it is too long, without waiting for an LF that may never come.
      {"an unended text one byte longer", "BURST\t1\n" + longTitle + "x", kLanLongLineText, 1},
      {"events before the long line still count", "BURST\t1\nBURST\t2\n" + longTitle + "xx\nBURST\t1\n",
       kLanLongLineText, 2},
      {"a chart of the most notes", maxNotes + "CHART_END\n", nullptr, 1},
      {"a chart with one more note", maxNotes + "NOTE\t1\t0\t1\t0\t1\nCHART_END\n", kLanLargeChartText, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // As the socket hands them over: blocks of 4096 bytes.
    std::vector<std::string_view> blocks;
    for (size_t at = 0; at < row.bytes.size(); at += 4096)
      blocks.push_back(std::string_view(row.bytes).substr(at, 4096));
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    bool ok = true;
    for (std::string_view block : blocks) {
      ok = reader.Feed(block, events);
      if (!ok) break;
    }
    EXPECT_EQ(ok, row.limit == nullptr);
    if (row.limit != nullptr) EXPECT_STREQ(reader.brokenLimitText(), row.limit);
    EXPECT_EQ(events.size(), row.events);
  }
}

TEST(LanLineReader, DropsAChartThatNeverEnds) {
  const FeedResult result = FeedPieces({"CHART_BEGIN\nMETA\ttitle\tHalf\nNOTE\t1\t0\t1\t0\t1\t0\t0\n"});
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.events.empty());
}

Note MakeNote(int32_t id, Direction lane, NoteKind kind, double beat, double time, double endBeat = 0.0,
              double endTime = 0.0) {
  Note note;
  note.id = id;
  note.lane = lane;
  note.kind = kind;
  note.beat = beat;
  note.time = time;
  note.endBeat = endBeat;
  note.endTime = endTime;
  return note;
}

ImportedChart SampleChart() {
  ImportedChart chart;
  chart.title = "a\tb%c";
  chart.artist = "Line\r\nBreak";
  chart.stepType = "dance-single";
  chart.difficulty = "";  // sent as an empty value, which the reader skips
  chart.format = "osu!mania";
  chart.sourcePath = "/songs/pack/x.sm";
  chart.musicPath = "/songs/pack/x%20.ogg";
  chart.bannerPath = "/songs/pack/banner.png";
  chart.backgroundPath = "/songs/pack/bg.png";
  chart.meter = -3;
  chart.audioLeadIn = 2.0;
  chart.minBpm = -0.5;
  chart.maxBpm = 12.3456789;
  chart.firstNoteTime = 99.0;
  chart.lastNoteTime = 99.0;
  chart.previewStart = 45.5;
  chart.previewLength = 12.0;
  chart.chartIndex = 2;
  chart.notes = {MakeNote(1, Direction::Left, NoteKind::Dance, 1.5, 2.0, 0.25, 0.00001),
                 MakeNote(7, Direction::Right, NoteKind::Defense, -1.0, 0.1 + 0.2)};
  chart.notes[0].judged = true;  // play state does not travel
  return chart;
}

TEST(LanMessages, WritesTheChartLines) {
  const std::string expected =
      "CHART_BEGIN\n"
      "META\ttitle\ta%09b%25c\n"
      "META\tartist\tLine%0D%0ABreak\n"
      "META\tstepType\tdance-single\n"
      "META\tdifficulty\t\n"
      "META\tformat\tosu!mania\n"
      "META\tsourcePath\t/songs/pack/x.sm\n"
      "META\tmusicPath\t/songs/pack/x%2520.ogg\n"
      "META\tmeter\t-3\n"
      "META\taudioLeadIn\t2.000000\n"
      "META\tminBpm\t-0.500000\n"
      "META\tmaxBpm\t12.345679\n"
      "META\tchartIndex\t2\n"
      "META\tnoteCount\t2\n"
      "NOTE\t1\t0\t0\t1.5\t2\t0.25\t1e-05\n"
      "NOTE\t7\t3\t2\t-1\t0.30000000000000004\t0\t0\n"
      "CHART_END\n";
  EXPECT_EQ(FormatLanChart(SampleChart()), expected);
}

TEST(LanMessages, AChartArrivesAsSent) {
  const ImportedChart sent = SampleChart();
  ImportedChart expected = sent;
  expected.maxBpm = 12.345679;  // six decimals travel
  expected.bannerPath.clear();  // not carried
  expected.backgroundPath.clear();
  expected.previewStart = 0.0;
  expected.previewLength = 0.0;
  expected.firstNoteTime = 2.0;  // recomputed from the notes
  expected.lastNoteTime = 2.0;
  expected.notes[0].judged = false;

  const std::string text = FormatLanChart(sent);
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(reader.Feed(std::string_view(text).substr(0, cut), events));
    ASSERT_TRUE(reader.Feed(std::string_view(text).substr(cut), events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, NetworkEventType::ChartReceived);
    EXPECT_EQ(events[0].chart, expected);
  }
}

// A chart is sent only when the peer's reader takes it whole: the sender's check and the reader's
// limits agree at every bound (notes, and each text's escaped line).
TEST(LanMessages, TheSendersCheckIsTheReadersLimit) {
  struct Row {
    const char* name;
    size_t notes;
    std::string title;
    std::string musicPath;
    const char* refusal;  // empty: it travels
  };
  const size_t room = kMaxLanLineBytes - std::string("META\ttitle\t").size();
  const std::vector<Row> rows = {
      {"as many notes as a chart may hold", kMaxLanChartNotes, "t", "", ""},
      {"one note more", kMaxLanChartNotes + 1, "t", "", "it has 100001 notes, more than the 100000 a LAN chart may hold"},
      {"a title that fills its line", 1, std::string(room, 'x'), "", ""},
      {"a byte more", 1, std::string(room + 1, 'x'), "", "its title is longer than a LAN line may be"},
      {"escaped bytes count three times", 1, std::string(room / 3 + 1, '%'), "",
       "its title is longer than a LAN line may be"},
      {"a music path", 1, "t", std::string(kMaxLanLineBytes, 'm'), "its musicPath is longer than a LAN line may be"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImportedChart chart;
    chart.title = row.title;
    chart.musicPath = row.musicPath;
    for (size_t i = 0; i < row.notes; ++i) {
      Note note;
      note.id = static_cast<int32_t>(i + 1);
      note.time = 2.0 + 0.001 * static_cast<double>(i);
      chart.notes.push_back(note);
    }
    EXPECT_EQ(LanChartRefusal(chart), row.refusal);
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    const bool read = reader.Feed(FormatLanChart(chart), events);
    EXPECT_EQ(read, std::string(row.refusal).empty()) << (reader.brokenLimitText() ? reader.brokenLimitText() : "");
  }
}

// A chart on its way tells the reader its title and note count before its notes, so the receiving
// side can say how far it has come; the count is told, never trusted (it only sizes a progress).
TEST(LanMessages, AChartOnItsWayTellsItsProgress) {
  const ImportedChart sent = SampleChart();
  const std::string text = FormatLanChart(sent);
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  EXPECT_FALSE(reader.pendingProgress().has_value());
  const size_t firstNote = text.find("NOTE\t");
  ASSERT_TRUE(reader.Feed(std::string_view(text).substr(0, text.find("NOTE\t", firstNote + 1)), events));
  std::optional<LanChartProgress> progress = reader.pendingProgress();
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->title, sent.title);
  EXPECT_EQ(progress->notes, 1u);
  EXPECT_EQ(progress->expectedNotes, 2u);
  ASSERT_TRUE(reader.Feed(std::string_view(text).substr(text.find("NOTE\t", firstNote + 1)), events));
  EXPECT_FALSE(reader.pendingProgress().has_value());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].chart.notes.size(), 2u);

  // Every line of a chart moves it on, its end or its drop included; lines of other kinds do not.
  LanLineReader moved;
  const auto linesAfter = [&](std::string_view bytes) {
    EXPECT_TRUE(moved.Feed(bytes, events));
    return moved.chartLinesRead();
  };
  EXPECT_EQ(linesAfter("ALIVE\nCHART_DROPPED\nNOTE\t1\t0\t1\t0\t1\t0\t0\n"), 0u);
  EXPECT_EQ(linesAfter("CHART_BEGIN\nMETA\ttitle\tT\nNOTE\t1\t0\t1\t0\t1\t0\t0\n"), 3u);
  EXPECT_EQ(linesAfter("ALIVE\nCLOCK\t1\nINPUT\t1\t0\t1\t0\n"), 3u);
  EXPECT_EQ(linesAfter("CHART_DROPPED\n"), 4u);
  EXPECT_FALSE(moved.pendingProgress().has_value());
  EXPECT_EQ(linesAfter("CHART_END\n"), 4u);

  // What a sender may tell of the count, and what the progress shows of it.
  struct Row {
    const char* value;
    size_t expected;
  };
  const std::vector<Row> rows = {
      {"7", 7}, {"-5", 0}, {"abc", 0}, {"99999999999", 0}, {"100001", kMaxLanChartNotes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    LanLineReader counted;
    ASSERT_TRUE(counted.Feed(fmt::format("CHART_BEGIN\nMETA\tnoteCount\t{}\n", row.value), events));
    ASSERT_TRUE(counted.pendingProgress().has_value());
    EXPECT_EQ(counted.pendingProgress()->expectedNotes, row.expected);
  }
}

// The side that received a chart may refuse it; the refusal names the chart and says why, and a
// reason of any length or bytes travels cut, between characters, with the META escaping.
TEST(LanMessages, AChartRefusalTravels) {
  struct Row {
    const char* name;
    std::string chartId;
    std::string reason;
    std::string wantId;
    std::string wantReason;
  };
  const std::string longReason(300, 'x');
  const std::string umlauts = std::string(199, 'a') + "\xc3\xa4";  // the last character would cross 200 bytes
  const std::vector<Row> rows = {
      {"plain", "778b41897d0b206e", "it is in a round of its own pick", "778b41897d0b206e",
       "it is in a round of its own pick"},
      {"tabs and line ends escaped", "ab", "a\tb\nc%", "ab", "a\tb\nc%"},
      {"a long reason cut", "ab", longReason, "ab", longReason.substr(0, kMaxLanRefusalBytes)},
      {"cut between characters", "ab", umlauts, "ab", std::string(199, 'a')},
      {"a long id cut", std::string(100, 'f'), "r", std::string(kMaxLanChartIdBytes, 'f'), "r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = FormatLanChartRefused(row.chartId, row.reason);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(reader.Feed(line + "\n", events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, NetworkEventType::PeerRefusedChart);
    EXPECT_EQ(events[0].chartId, row.wantId);
    EXPECT_EQ(events[0].message, row.wantReason);
  }
  // A refusal without a reason still names its chart; one without a chart id is no refusal.
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  ASSERT_TRUE(reader.Feed("CHART_REFUSED\tab\nCHART_REFUSED\n", events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].chartId, "ab");
  EXPECT_EQ(events[0].message, "");
}

TEST(LanMessages, InputAndBurstLinesTravel) {
  struct Row {
    PlayerSlot slot;
    Direction direction;
    NoteKind kind;
    double songTime;
    std::string line;
  };
  const std::vector<Row> rows = {
      {PlayerSlot::P1, Direction::Left, NoteKind::Dance, 0.0, "INPUT\t1\t0\t0\t0"},
      {PlayerSlot::P2, Direction::Up, NoteKind::Defense, 0.00001, "INPUT\t2\t2\t2\t1e-05"},
      {PlayerSlot::P1, Direction::Right, NoteKind::Attack, 0.1 + 0.2, "INPUT\t1\t3\t1\t0.30000000000000004"},
      {PlayerSlot::P2, Direction::Down, NoteKind::Attack, -1.5, "INPUT\t2\t1\t1\t-1.5"},
      // Any slot other than P1 is written as player 2.
      {static_cast<PlayerSlot>(7), Direction::Down, NoteKind::Attack, 2.0, "INPUT\t2\t1\t1\t2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string line = FormatLanInput(row.slot, row.direction, row.kind, row.songTime);
    EXPECT_EQ(line, row.line);
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(reader.Feed(line + "\n", events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slot, row.slot == PlayerSlot::P1 ? PlayerSlot::P1 : PlayerSlot::P2);
    EXPECT_EQ(events[0].direction, row.direction);
    EXPECT_EQ(events[0].kind, row.kind);
    EXPECT_EQ(events[0].songTime, row.songTime);  // bit for bit
  }
  EXPECT_EQ(FormatLanBurst(PlayerSlot::P1), "BURST\t1");
  EXPECT_EQ(FormatLanBurst(PlayerSlot::P2), "BURST\t2");
}

// The lines that came later: what a side plays a chart with, and its match clock. A reader holds
// OPTIONS to what a game of today writes (unknown words skipped, too long an id cut, a known word out
// of its range or unreadable refusing the line with the word named) and drops a clock that is not a
// number.
// A picker sends its options right behind its chart; the side that takes a chart answers with its
// own later, never right after a chart's end. The reader marks the first kind (the sender's options
// for its own pick, which may name the very chart this side picked too), refused lines as well.
TEST(LanMessages, OptionsRightAfterAChartAreTheSendersOwn) {
  const std::string options = FormatLanOptions({}, "778b41897d0b206e", 2.0) + "\n";
  const std::string refused = "OPTIONS\tchart=778b41897d0b206e\tlaneMod=77\n";
  const std::string chart = ChartWith("NOTE\t1\t0\t1\t0\t1\t0\t0\n");
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<bool> ofItsOwnPick;  // of each options event, in order
  };
  const std::vector<Row> rows = {
      {"an answer alone", options, {false}},
      {"a pick: its chart, then its options", chart + options, {true}},
      {"a pick, then an answer", chart + options + "ALIVE\n" + options, {true, false}},
      {"refused options of a pick", chart + refused, {true}},
      {"a line between", chart + "ALIVE\n" + options, {false}},
      {"after a chart dropped", "CHART_BEGIN\nCHART_DROPPED\n" + options, {false}},
      {"after an end with no chart", "CHART_END\n" + options, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanLineReader reader;
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(reader.Feed(row.bytes, events));
    std::vector<bool> marks;
    for (const NetworkEvent& event : events) {
      if (event.type == NetworkEventType::PeerOptions || event.type == NetworkEventType::PeerOptionsRefused) {
        marks.push_back(event.ofItsOwnPick);
      }
    }
    EXPECT_EQ(marks, row.ofItsOwnPick);
  }
}

TEST(LanMessages, OptionsAndClockLinesTravel) {
  PlayOptions options;
  options.laneMod = LaneMod::Mirror;
  options.chartOffsetMs = 45.0f;
  options.playbackRate = 1.1f;
  options.noFail = true;
  options.battleJunkEnabled = false;
  options.shuffleSeed = 123456789u;
  const std::string line = FormatLanOptions(options, "778b41897d0b206e", 2.0 + 1.0 / 3.0);
  EXPECT_TRUE(line.starts_with("OPTIONS\tchart=778b41897d0b206e\tleadIn=2.3333333333333335\tlaneMod=1\t")) << line;
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  ASSERT_TRUE(reader.Feed(line + "\n" + FormatLanClock(12.345) + "\r\n" + kLanAliveLine + "\n", events));
  ASSERT_EQ(events.size(), 2u) << "ALIVE makes no event";
  EXPECT_EQ(events[0].type, NetworkEventType::PeerOptions);
  EXPECT_EQ(events[0].options, options);
  EXPECT_EQ(events[0].chartId, "778b41897d0b206e");
  EXPECT_EQ(events[0].leadIn, 2.0 + 1.0 / 3.0);
  EXPECT_EQ(events[1].type, NetworkEventType::PeerClock);
  EXPECT_EQ(events[1].songTime, 12.345);

  struct Row {
    const char* name;
    std::string line;
    size_t events;
    PlayOptions options;     // what a PeerOptions event carries
    const char* refusedFor;  // nullptr: PeerOptions; else PeerOptionsRefused, whose message names this
  };
  PlayOptions extremes;
  extremes.laneMod = LaneMod::SuperShuffle;
  extremes.patternDensity = 0.35f;
  extremes.chartFilter = ChartFilter::Lighten;
  extremes.playbackRate = 2.0f;
  extremes.chartOffsetMs = -250.0f;
  extremes.botSkill = 0.1f;
  extremes.botPersonality = BotPersonality::Chaotic;
  extremes.shuffleSeed = 4294967295u;
  const std::vector<Row> rows = {
      {"every option at the end of its range, lead-ins at both ends",
       "OPTIONS\tchart=a\tleadIn=0\t" + fmt::format("{}", fmt::join(PlayOptionWords(extremes), "\t")), 1, extremes,
       nullptr},
      {"the longest lead-in", "OPTIONS\tchart=a\tleadIn=60", 1, {}, nullptr},
      {"a word of a later game is skipped", "OPTIONS\tchart=a\tcolour=blue\tlaneMod=1", 1,
       PlayOptions{.laneMod = LaneMod::Mirror}, nullptr},
      {"no words", "OPTIONS\t", 1, {}, nullptr},
      // Out of what a game of today sends: the whole line is refused.
      {"a lead-in far below the range", "OPTIONS\tchart=a\tleadIn=-1e308\tplaybackRate=0.5", 1, {},
       "leadIn=-1e308 is outside 0..60"},
      {"a lead-in just above it", "OPTIONS\tchart=a\tleadIn=60.001", 1, {}, "leadIn=60.001 is outside 0..60"},
      {"a lead-in that is no number", "OPTIONS\tchart=a\tleadIn=nan", 1, {}, "leadIn=nan is outside 0..60"},
      {"an offset beyond the setting", "OPTIONS\tchartOffsetMs=-1e9", 1, {}, "chartOffsetMs=-1e9 is outside -250..250"},
      {"a density beyond the setting", "OPTIONS\tpatternDensity=9", 1, {}, "patternDensity=9 is outside 0.35..1.75"},
      {"a lane mod of no kind", "OPTIONS\tlaneMod=77", 1, {}, "laneMod=77 is outside 0..5"},
      // Each enumeration's count itself: the value one past its last.
      {"a lane mod one past the last", "OPTIONS\tlaneMod=6", 1, {}, "laneMod=6 is outside 0..5"},
      {"a chart filter one past the last", "OPTIONS\tchartFilter=4", 1, {}, "chartFilter=4 is outside 0..3"},
      {"a bot style one past the last", "OPTIONS\tbotPersonality=4", 1, {}, "botPersonality=4 is outside 0..3"},
      {"a lane mod below the first", "OPTIONS\tlaneMod=-1", 1, {}, "laneMod=-1 is outside 0..5"},
      {"a skill that is no number", "OPTIONS\tbotSkill=nan", 1, {}, "botSkill=nan is outside 0.1..1"},
      {"a flag that is neither", "OPTIONS\tnoFail=2", 1, {}, "noFail=2 is outside 0..1"},
      {"a rate in words", "OPTIONS\tplaybackRate=fast", 1, {}, "playbackRate=fast is outside 0.5..2"},
      {"a clock that is no number", "CLOCK\tnan", 0, {}, nullptr},
      {"a clock without a value", "CLOCK", 0, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanLineReader rowReader;
    std::vector<NetworkEvent> rowEvents;
    ASSERT_TRUE(rowReader.Feed(row.line + "\n", rowEvents));
    ASSERT_EQ(rowEvents.size(), row.events);
    if (row.events == 0) continue;
    if (row.refusedFor == nullptr) {
      EXPECT_EQ(rowEvents[0].type, NetworkEventType::PeerOptions);
      EXPECT_EQ(rowEvents[0].options, row.options);
    } else {
      EXPECT_EQ(rowEvents[0].type, NetworkEventType::PeerOptionsRefused);
      EXPECT_EQ(rowEvents[0].message, fmt::format("The other player's options were refused ({}): its board is "
                                                  "judged with this side's options.",
                                                  row.refusedFor));
    }
  }
  // An id longer than any fingerprint is cut.
  LanLineReader longReader;
  std::vector<NetworkEvent> longEvents;
  ASSERT_TRUE(longReader.Feed("OPTIONS\tchart=" + std::string(1000, 'f') + "\n", longEvents));
  ASSERT_EQ(longEvents.size(), 1u);
  EXPECT_EQ(longEvents[0].chartId.size(), kMaxLanChartIdBytes);
}

}  // namespace
}  // namespace clankrow
