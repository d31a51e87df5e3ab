// The LAN peer's line protocol without sockets: the lines a sender writes and the reader that turns
// received bytes into NetworkEvents. LanMultiplayer feeds it from its worker thread; tests feed it
// directly.
//
// Lines (TAB shown as "\t", each ended by LF; one CR before the LF is dropped on receipt):
//   CHART_BEGIN
//   META\ttitle\tSong%09Name          the snapshot's escaping; twelve keys, see FormatLanChart
//   NOTE\t1\t0\t1\t4\t3.5\t0\t0         id, lane, kind, beat, time, endBeat, endTime
//   CHART_END
//   INPUT\t2\t3\t1\t12.25              player (1 or 2), direction, kind, song time
//   BURST\t1                           player
//   OPTIONS\tchart=778b41897d0b206e\tleadIn=2\tlaneMod=1\t...   what the sender plays a chart with
//   CLOCK\t12.3                        the sender's match clock
//   ALIVE                              nothing else to say: the sender's game is still running
//   CHART_REFUSED\t778b41897d0b206e\tit%20has...   the receiver will not play the chart: why
//   CHART_DROPPED                      the sender stops the chart it has begun: none of it is kept
// OPTIONS and CLOCK came later: a peer that does not know them skips them (as any line whose name
// it does not know), and one that sends none of them is played as before. OPTIONS goes with a
// chart the sender picked (right after its CHART_END: the reader marks that one as the sender's
// options for its own pick) and back from the side that received it (before it starts the chart,
// never right after a chart's end): the chart's fingerprint, the audio lead-in it reshaped the
// chart with, and its options words (records/PlayOptions.h). CLOCK goes a few times a second during
// a round, once more when the round ends, and just before each BURST: every press and burst the
// sender sends after it has a song time at or after it. ALIVE goes whenever a side has sent
// nothing for a second, so that a peer can tell a game that is busy (in a menu, setting up its
// round) from one that has gone silent; it makes no event. A peer that has sent it once is taken to
// send it from then on, in every scene: ten seconds of nothing from it end the link wherever the
// players are.
//
// CHART_REFUSED came later still: the side that received a chart says it will not play it (the
// chart's fingerprint, then the reason with the META escaping), so that the side that picked it stops
// waiting for it. A chart also carries META noteCount, the number of its NOTE lines, so that the
// receiver can show how far it has come; a reader that does not know the key skips it, as any.
//
// CHART_DROPPED came last: a sender that will not play the chart it is sending (both players picked
// at once and the other side's pick is played) stops it at a line boundary, and the line tells the
// reader to drop what it has of it, no event; the options the sender queued behind that chart are
// not sent either (after the drop they would read as an answer). A chart is never ended half-way
// any other way: a CHART_END would hand a reader the chart cut short. A reader that does not know
// the line skips it and keeps that chart as still on its way until the next CHART_BEGIN or the
// link's end; it stores nothing of it. Lines of other kinds may come between a chart's lines, and
// every reader handles them there.
//
// A reader holds OPTIONS to what a game of today writes: a lead-in outside kAudioLeadInRange
// (charts/ChartModel.h: the range every chart's lead-in is held to), or a
// known option word whose value is outside its setting's range, refuses the whole line
// (PeerOptionsRefused, with the word in its message), and the peer is then played as one that told
// no options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "records/PlayOptions.h"

namespace clankrow {

enum class NetworkEventType : int32_t {
  Connected = 0,
  Disconnected = 1,
  Error = 2,
  ChartReceived = 3,
  RemoteInput = 4,
  RemoteBurst = 5,
  PeerOptions = 6,
  PeerClock = 7,
  PeerOptionsRefused = 8,
  PeerRefusedChart = 9,
};

// What the link's worker hands to the main thread. Each type sets only its own fields (chart for
// ChartReceived; slot, direction, kind, songTime for RemoteInput; burstSlot for RemoteBurst;
// options, chartId, leadIn and ofItsOwnPick for PeerOptions; songTime for PeerClock; chartId and
// ofItsOwnPick for PeerOptionsRefused, whose message says why; chartId and message, the peer's
// reason as it sent it, for PeerRefusedChart); the rest keep these defaults.
struct NetworkEvent {
  NetworkEventType type = NetworkEventType::Connected;
  std::string message;  // shown as the status line
  ImportedChart chart;
  PlayerSlot slot = PlayerSlot::P1;
  Direction direction = Direction::Left;
  NoteKind kind = NoteKind::Attack;
  double songTime = 0.0;  // seconds on the sender's match clock
  PlayerSlot burstSlot = PlayerSlot::P1;
  PlayOptions options;     // what the peer plays the chart with ...
  std::string chartId;     // ... the chart's fingerprint, as the peer computed it
  double leadIn = 2.0;     // the chart's audio lead-in as the peer has it (its rate reshape uses it)
  // The OPTIONS line came right after a chart of the sender's: its options for a chart it picked
  // itself, which say nothing of whether it has one of this side's (both sides may pick one chart).
  bool ofItsOwnPick = false;
};

// A peer may not make the reader hold more than this: a longer line, ended or not, or a chart with
// more notes ends the connection.
inline constexpr size_t kMaxLanLineBytes = 64 * 1024;
inline constexpr size_t kMaxLanChartNotes = 100000;
// A chart fingerprint is 16 hex digits; an OPTIONS line's id is cut here.
inline constexpr size_t kMaxLanChartIdBytes = 64;
// What the link's end says when a peer broke one of the reader's limits.
inline constexpr const char* kLanLongLineText = "Disconnected: the other player sent a line of more than 64 KiB.";
inline constexpr const char* kLanLargeChartText =
    "Disconnected: the other player sent a chart of more than 100000 notes.";

// The reason a CHART_REFUSED line carries is cut here (between characters).
inline constexpr size_t kMaxLanRefusalBytes = 200;

// Why a peer's reader would refuse this chart (more than kMaxLanChartNotes notes, or a META line
// longer than kMaxLanLineBytes once escaped), so that it is not sent: the reader would end the link.
// Empty when it travels.
std::string LanChartRefusal(const ImportedChart& chart);

// The whole chart message, every line ended by LF: CHART_BEGIN, the twelve META lines (title,
// artist, stepType, difficulty, format, sourcePath, musicPath, meter, audioLeadIn, minBpm, maxBpm,
// chartIndex), META noteCount, one NOTE line per note in list order, CHART_END.
std::string FormatLanChart(const ImportedChart& chart);
// One line each, without its LF. Any slot other than P1 is written as player "2".
std::string FormatLanInput(PlayerSlot slot, Direction direction, NoteKind kind, double songTime);
std::string FormatLanBurst(PlayerSlot slot);
// "OPTIONS" with chart=<id>, leadIn=<shortest double> and the options words; at most 64 bytes of id.
std::string FormatLanOptions(const PlayOptions& options, std::string_view chartId, double leadIn);
std::string FormatLanClock(double songTime);
// At most 64 bytes of id and kMaxLanRefusalBytes of reason.
std::string FormatLanChartRefused(std::string_view chartId, std::string_view reason);
inline constexpr const char* kLanAliveLine = "ALIVE";
inline constexpr const char* kLanChartDroppedLine = "CHART_DROPPED";

// How far a chart that has begun and not ended has come, as its sender told it.
struct LanChartProgress {
  std::string title;        // as far as it has come (META title), cut to 64 bytes between characters
  size_t notes = 0;         // NOTE lines so far
  size_t expectedNotes = 0;  // META noteCount (at most kMaxLanChartNotes); 0: not told
};

// The receiving half of one connection: keeps the text not yet ended by LF and the chart between
// CHART_BEGIN and CHART_END. Malformed, unknown and out-of-place lines are ignored.
class LanLineReader {
 public:
  // Takes the next received bytes and appends to `out`, in order, one event per complete
  // ChartReceived, INPUT, BURST, OPTIONS and CLOCK line. Returns false when the peer broke a limit
  // (kMaxLanLineBytes, kMaxLanChartNotes): the connection must end, and nothing after the
  // offending line was handled. Events of the lines before it are in `out`.
  bool Feed(std::string_view bytes, std::vector<NetworkEvent>& out);
  // After Feed returned false: the text the link ends with (kLanLongLineText, kLanLargeChartText).
  const char* brokenLimitText() const { return brokenLimit_; }
  // The peer has sent ALIVE: a game that keeps its link alive in every scene, so silence from it
  // means it is gone, wherever the players are.
  bool heardAlive() const { return heardAlive_; }
  // A chart has begun (CHART_BEGIN) and not ended: the link ending now drops it.
  bool chartPending() const { return pending_.has_value(); }
  // That chart's progress; nothing while none is pending.
  std::optional<LanChartProgress> pendingProgress() const;
  // Lines of charts read so far: each CHART_BEGIN, each line of a chart that has begun, and the
  // CHART_END or CHART_DROPPED that ends it. It grows while a chart comes, however slowly.
  uint64_t chartLinesRead() const { return chartLines_; }

 private:
  bool HandleLine(std::string_view line, std::vector<NetworkEvent>& out);

  std::string kept_;  // received text after the last LF
  std::optional<ImportedChart> pending_;
  size_t pendingExpectedNotes_ = 0;  // the pending chart's META noteCount
  uint64_t chartLines_ = 0;
  bool chartJustEnded_ = false;  // the line before was a CHART_END that handed on a chart
  const char* brokenLimit_ = nullptr;
  bool heardAlive_ = false;
};

}  // namespace clankrow
