// The LAN versus link: hosts or joins one TCP peer, sends charts, presses and bursts, and queues
// what the peer sends as NetworkEvents. The application shell owns one for the program's lifetime,
// calls everything on the main thread and drains the events once per frame.
//
// Threads: each StartHost/StartClient runs one worker thread that does every blocking step: it
// receives, and it writes what the main thread's sends queued (the outbox), as fast as the peer
// takes it, so that no send holds a frame however slow the link. Both meet only under `mutex`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "charts/ChartModel.h"
#include "engine/MatchTypes.h"
#include "net/LanProtocol.h"

namespace clankrow {

// Events wait here until the main thread drains them; a peer that sends faster than that is cut off
// at this many (the closing Disconnected fits inside the cap), with kLanQueueFloodText.
inline constexpr size_t kMaxQueuedEvents = 4096;
inline constexpr const char* kLanQueueFloodText =
    "Disconnected: the other player sent more than 4096 events before this game could take them.";
// How long joining waits for the host to answer before "Could not connect.".
inline constexpr int kLanConnectTimeoutMs = 5000;
// A side that has sent nothing for this long sends ALIVE (KeepAlive).
inline constexpr double kLanKeepAliveSeconds = 1.0;
// A player picks a chart, plays or leaves it and picks another: seconds apart. A peer that sends
// more charts than this within kLanChartWindowSeconds is flooding the received-chart cache; its
// connection ends with kLanChartFloodText (the chart over the limit is not handed on).
inline constexpr size_t kMaxLanChartsPerWindow = 5;
inline constexpr int kLanChartWindowSeconds = 10;
inline constexpr const char* kLanChartFloodText =
    "Disconnected: the other player sent more than 5 charts within 10 seconds.";
// A player presses a few keys a second, a few dozen at the most. A peer that sends more presses
// than this within kLanPressWindowSeconds makes the main thread judge them all in one frame; its
// connection ends with kLanPressFloodText (the press over the limit is not handed on).
inline constexpr size_t kMaxLanPressesPerWindow = 400;
inline constexpr int kLanPressWindowSeconds = 1;
inline constexpr const char* kLanPressFloodText =
    "Disconnected: the other player sent more than 400 presses within 1 second.";
// Added to the text a connection ends with when it ends with a chart half received: nothing of that
// chart is kept.
inline constexpr const char* kLanChartDroppedNote = " The chart it was sending was dropped.";

// How many messages of one kind a peer may send within a sliding window of time: at most `limit`
// within any `window` (one exactly `window` old no longer counts). The receive loop keeps one for
// charts and one for presses.
class LanRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  LanRateLimit(size_t limit, Clock::duration window) : limit_(limit), window_(window) {}
  // Counts one more message at `now` (not earlier than the last); false, counting nothing, when it
  // would be one over the limit.
  bool Admit(Clock::time_point now);

 private:
  size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> times_;  // of the messages within the window, oldest first
};

class LanMultiplayer {
 public:
  enum class Role : int32_t { Offline = 0, Host = 1, Client = 2 };
  enum class State : int32_t { Idle = 0, Listening = 1, Connecting = 2, Connected = 3, Error = 4 };

  LanMultiplayer();
  ~LanMultiplayer();
  LanMultiplayer(const LanMultiplayer&) = delete;
  LanMultiplayer& operator=(const LanMultiplayer&) = delete;

  // Both stop whatever runs first and always return true; how the attempt goes arrives later as
  // state, status text and events.
  bool StartHost(uint16_t port);
  bool StartClient(const std::string& host, uint16_t port);
  // Ends the attempt or connection, waits for the worker and returns to Offline / Idle / "Offline".
  // A stopped attempt queues no further events.
  void Stop();

  Role role() const;
  State state() const;
  bool connected() const;
  std::string statusText() const;

  // Every queued event, oldest first; the queue is empty afterwards.
  std::vector<NetworkEvent> DrainEvents();

  // Every send queues its bytes behind what was queued before and returns at once: true when they
  // are queued for the peer, false (nothing queued) unless connected. The worker writes them as the
  // peer takes them; queuedBytes and deliveredBytes tell how far that has come.
  bool SendChart(const ImportedChart& chart);
  // This side's pick: the chart and, right behind it, this side's options for it (the OPTIONS line
  // of SendOptions), queued as one, so that StopSendingPick can take back both.
  bool SendPick(const ImportedChart& chart, const PlayOptions& options, std::string_view chartId, double leadIn);
  // This side will not play the chart it queued last (SendPick or SendChart: both players picked at
  // once and the peer's pick is the one played): what of it has not gone to the socket yet is
  // dropped, with the options queued with it, so that neither its bytes nor anything queued behind
  // them waits on it, and no options of it tell the peer that this side has a chart. The cut falls
  // at a line boundary; when some of the chart has gone, a CHART_DROPPED line takes the place of the
  // rest (a reader of today drops the chart, an earlier one keeps it as on its way), and when none
  // has, the peer never hears of it. What was queued after the pick still goes, and queuedBytes no
  // longer counts what was dropped. False, changing nothing, when not connected, when no chart was
  // queued on this connection, or when what is left of it is only its last line: the chart and its
  // options then arrive whole (a reader of today knows those options for the sender's own).
  bool StopSendingPick();
  bool SendInput(PlayerSlot slot, Direction direction, NoteKind kind, double songTime);
  bool SendBurst(PlayerSlot slot);
  // What this side plays a chart with (its fingerprint, lead-in and options), and its match clock:
  // lines a peer that does not know them skips (net/LanProtocol.h).
  bool SendOptions(const PlayOptions& options, std::string_view chartId, double leadIn);
  bool SendClock(double songTime);
  // This side will not play the chart of that fingerprint the peer sent, for `reason`.
  bool SendChartRefused(std::string_view chartId, std::string_view reason);
  // While connected: an ALIVE line when nothing was sent to the peer for kLanKeepAliveSeconds and
  // nothing is waiting to be written (the peer is hearing those bytes). The frame loop calls it every
  // frame, whatever the scene, so a peer hears from this game at least that often while it runs (a
  // round sends its clock far more often).
  void KeepAlive();
  // Bytes of this connection: all that sends queued, and how many of them the peer's system has
  // taken (acknowledged). Less delivered than queued: bytes are on their way; if delivered stops
  // growing, the peer has stopped taking them (or the link no longer carries them).
  uint64_t queuedBytes() const;
  uint64_t deliveredBytes() const;
  // The chart the peer is sending now, as far as it has come; nothing while none is on its way.
  std::optional<LanChartProgress> incomingChart() const;
  // When a line of a chart the peer sends last came (its begin, a line of it, its end or its drop):
  // a peer still busy sending its own chart is not silent about this side's, only queued behind it.
  // The connection's start when none has come.
  std::chrono::steady_clock::time_point incomingChartMovedAt() const;
  // When bytes last came from the peer (or the connection began): the steady clock's time.
  std::chrono::steady_clock::time_point lastHeard() const;
  // When the connection on now began (the steady clock's time; meaningless while not connected).
  std::chrono::steady_clock::time_point connectedAt() const;
  // The peer of the connection on now has sent ALIVE at least once: a game that sends it whenever it
  // has nothing else to say, in every scene, so a long silence from it means it is gone.
  bool peerHasSentAlive() const;
  // Ends the connection from this side, for `reason`: the peer sees it closed, and the link ends as
  // when the peer closes it (state Idle, one Disconnected event), with `reason` as its text (and
  // kLanChartDroppedNote when a chart was half received). It ends at once: the event is queued and
  // nothing the peer sent after it is.
  void Disconnect(std::string reason);

 private:
  // Descriptor fields hold this when they hold no socket (descriptor 0 is a real socket when
  // standard input is closed).
  static constexpr int64_t kNoSocket = -1;

  // These return false, changing nothing, once the attempt is no longer wanted (Stop has begun).
  bool SetStatus(State state, std::string text);
  bool PushEvent(NetworkEvent event);
  // State Error, the text as status and one Error event with it.
  void Fail(const std::string& text);

  // Takes both descriptors out of their fields and shuts them down; the caller releases them
  // after the worker has ended, so the worker never touches a released descriptor.
  std::array<int64_t, 2> CloseSockets();
  void HostWorker(uint16_t port);
  void ClientWorker(std::string host, uint16_t port);
  // Stores the connected socket in `peerSocket` (or releases it when Stop has begun), announces
  // the connection with `text` and serves it until it ends.
  void RunConnection(int socket, const char* text);
  // The connection's loop: receives and hands on what the peer sent, and writes the outbox, until
  // the connection ends or Stop wakes it.
  void ServeConnection(int64_t socket);
  // Writes what the socket takes of the outbox now; false when the connection has failed.
  bool WriteOutbox(int socket);
  bool SendLine(std::string line);
  // Queues the bytes in the outbox and wakes the worker to write them; `chartBytes` > 0: they are a
  // pick, a whole chart message of that many bytes and what goes with it, the one StopSendingPick
  // stops.
  bool SendBytes(std::string_view bytes, size_t chartBytes = 0);
  // The worker's only way to block: poll on `socket` for `wanted` together with Stop's wake-up.
  // Returns the socket's revents (> 0), 0 when `timeoutMs` passed (negative: no limit), or -1 when
  // Stop asked the worker to end.
  int WaitFor(int64_t socket, short wanted, int timeoutMs);

  std::thread worker;
  mutable std::mutex mutex;
  std::deque<NetworkEvent> events;
  Role currentRole = Role::Offline;
  State currentState = State::Idle;
  std::string status = "Offline";
  bool running = false;
  int64_t peerSocket = kNoSocket;
  int64_t listenSocket = kNoSocket;
  // An eventfd that Stop signals so the worker leaves its poll; read empty after each join.
  int64_t wakeDescriptor = kNoSocket;
  // An eventfd that a send signals so the worker writes what it queued; the worker reads it empty.
  int64_t sendDescriptor = kNoSocket;
  // Under `mutex`: when the connection began and the peer was last heard from, whether it has sent
  // ALIVE and the chart it has half sent (as of the last block received), and the text the
  // connection ended with when this side ended it (Disconnect; empty otherwise).
  std::chrono::steady_clock::time_point connectedAt_{};
  std::chrono::steady_clock::time_point heardAt_{};
  bool peerHasSentAlive_ = false;
  std::optional<LanChartProgress> incoming_;
  std::chrono::steady_clock::time_point incomingMovedAt_{};
  std::string endReason_;
  // Under `mutex`: the bytes queued and not yet written (from outboxTaken_ on), and the counts of
  // this connection's bytes queued and written. Byte positions below count the connection's queued
  // bytes from its start: outbox_[i] is the byte at writtenBytes_ - outboxTaken_ + i.
  std::string outbox_;
  size_t outboxTaken_ = 0;
  uint64_t queuedBytes_ = 0;
  uint64_t writtenBytes_ = 0;
  // The worker's write in progress: this many bytes from outboxTaken_ on are being handed to the
  // socket outside the lock, so nothing may change them; and whether the last byte written ended a
  // line (the bytes written may have left the outbox).
  size_t writing_ = 0;
  bool writtenEndsLine_ = true;
  // The pick queued last: its chart [pickFrom_, pickChartEnd_) and its options up to pickTo_ (all
  // three equal when none is left to stop).
  uint64_t pickFrom_ = 0;
  uint64_t pickChartEnd_ = 0;
  uint64_t pickTo_ = 0;
  // Main thread only: when the last line went to the peer.
  std::chrono::steady_clock::time_point sentAt_{};
};

const char* LanRoleName(LanMultiplayer::Role role);
const char* LanStateName(LanMultiplayer::State state);

}  // namespace clankrow
