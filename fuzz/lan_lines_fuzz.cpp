// LAN peer lines: the input is the byte stream a peer sends. It is read once in one piece and once
// cut into small pieces, as TCP may deliver it; both must give the same events and the same
// verdict on the peer's limits. A chart that arrives must survive being sent on again (unless a
// line of it is then longer than a reader takes), and it is stored in the song library as a
// received chart exactly when the store takes it (notes, and a lead-in in kAudioLeadInRange), and
// then must load from there.
#include <cmath>
#include <filesystem>

#include "ChartChecks.h"
#include "net/LanProtocol.h"
#include "records/SongDatabase.h"

using namespace clankrow;

namespace {

bool SameEvent(const NetworkEvent& a, const NetworkEvent& b) {
  return a.type == b.type && a.message == b.message && a.chart == b.chart && a.slot == b.slot &&
         a.direction == b.direction && a.kind == b.kind &&
         (a.songTime == b.songTime || (std::isnan(a.songTime) && std::isnan(b.songTime))) &&
         a.burstSlot == b.burstSlot;
}

bool Read(std::string_view stream, size_t pieceSeed, std::vector<NetworkEvent>& events) {
  LanLineReader reader;
  if (pieceSeed == 0) return reader.Feed(stream, events);
  // Piece lengths 1..16 from a small generator seeded by the input, so every cut is reproducible.
  size_t state = pieceSeed;
  while (!stream.empty()) {
    state = state * 1103515245 + 12345;
    const size_t length = std::min(stream.size(), 1 + (state >> 16) % 16);
    if (!reader.Feed(stream.substr(0, length), events)) return false;
    stream.remove_prefix(length);
  }
  return true;
}

// A received chart sent on with FormatLanChart and read again; nothing when the reader refused it.
// It refuses it exactly when a line of the message is longer than kMaxLanLineBytes, as a long line
// with no event: escaping may lengthen a text that a peer sent unescaped (each '%' or CR becomes
// three bytes), so a META line the reader took may come out longer than it takes.
std::optional<ImportedChart> Resend(const ImportedChart& chart) {
  const std::string message = FormatLanChart(chart);
  bool fits = true;
  for (size_t start = 0; start < message.size();) {
    const size_t end = message.find('\n', start);
    FUZZ_CHECK(end != std::string::npos);  // every line ended by LF
    fits = fits && end - start <= kMaxLanLineBytes;
    start = end + 1;
  }
  LanLineReader reader;
  std::vector<NetworkEvent> events;
  const bool read = reader.Feed(message, events);
  FUZZ_CHECK(read == fits);
  if (!read) {
    FUZZ_CHECK(std::string_view(reader.brokenLimitText()) == kLanLongLineText && events.empty());
    return std::nullopt;
  }
  FUZZ_CHECK(events.size() == 1 && events[0].type == NetworkEventType::ChartReceived);
  return events[0].chart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stream = fuzz::AsText(data, size);
  std::vector<NetworkEvent> whole;
  std::vector<NetworkEvent> pieces;
  const bool wholeOk = Read(stream, 0, whole);
  const bool piecesOk = Read(stream, size + 1, pieces);
  FUZZ_CHECK(wholeOk == piecesOk);
  FUZZ_CHECK(whole.size() == pieces.size());
  for (size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(SameEvent(whole[i], pieces[i]));

  for (const NetworkEvent& event : whole) {
    FUZZ_CHECK(std::isfinite(event.songTime));
    if (event.type != NetworkEventType::ChartReceived) continue;
    const ImportedChart& chart = event.chart;
    FUZZ_CHECK(chart.notes.size() <= kMaxLanChartNotes);
    for (const Note& note : chart.notes) fuzz::CheckNoteValues(note);
    // Sent on twice: the second copy equals the first (the first may differ only where META
    // numbers were rounded to six decimals), and the notes never change. The first copy's texts
    // are the chart's, so a chart whose message fits sends on twice.
    if (const std::optional<ImportedChart> once = Resend(chart)) {
      const std::optional<ImportedChart> twice = Resend(*once);
      FUZZ_CHECK(twice.has_value() && *twice == *once);
      FUZZ_CHECK(once->notes == chart.notes);
    }

    static const std::filesystem::path root = fuzz::ScratchFolder() / "data";
    fuzz::EmptyFolder(root);
    SongDatabase db;
    db.Load(root);
    ImportResult result;
    const std::optional<SongRecord> stored = db.ImportTransferredChart(chart, &result);
    // Refused exactly when the chart has no notes or LeadInRefusal refuses its lead-in (the store's
    // own test, charts/ChartModel.h): the status line says why, and nothing was written.
    const std::string leadInRefusal = LeadInRefusal(chart);
    FUZZ_CHECK(stored.has_value() == (!chart.notes.empty() && leadInRefusal.empty()));
    if (!stored) {
      FUZZ_CHECK(result.skipped == 1 && result.added == 0 && result.updated == 0);
      if (!chart.notes.empty()) FUZZ_CHECK(result.message.find(leadInRefusal) != std::string::npos);
      std::error_code ec;
      FUZZ_CHECK(std::filesystem::is_empty(root, ec) && !ec);
      continue;
    }
    FUZZ_CHECK(stored->music.empty() && stored->banner.empty() && stored->background.empty());
    const std::optional<ImportedChart> loaded = db.LoadChart(*stored);
    FUZZ_CHECK(loaded.has_value());
    // Stored as a snapshot, whose reader takes a subnormal number (which a peer's may send) as 0.
    fuzz::CheckSnapshotNotes(chart.notes, loaded->notes);
  }
  return 0;
}
