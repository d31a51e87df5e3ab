// The chart package text: several charts as hex-encoded snapshots plus the music, banner and
// background files they use. The online front end writes one to share a song and reads what a
// peer sent; the song library stores the result.
//
// Sample (TAB shown as "\t", hex shortened):
//   CLANKROW_PACKAGE\t1
//   CHART\t434c414e4b524f575f4348415254...
//   ASSET\tmusic\t/home/me/Songs/Pack/Song/song.ogg\tsong.ogg\t4f676753...
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "charts/ChartSnapshot.h"
#include "charts/LineFields.h"
#include "charts/TextParse.h"

namespace clankrow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageHeader = "CLANKROW_PACKAGE";
constexpr std::string_view kSnapshotHeader = "CLANKROW_CHART";
// File content per package, over all assets together.
constexpr uint64_t kAssetBudget = 67'108'864;  // bytes (64 MiB)

// Only media files are ever sent: a chart's asset path may come from a downloaded chart file or a
// peer, and must not turn the package into a way to read other files of this machine.
constexpr std::array<std::string_view, 12> kAssetExtensions{
    ".ogg", ".mp3", ".wav",  ".flac", ".opus", ".m4a",
    ".png", ".jpg", ".jpeg", ".bmp",  ".gif",  ".webp",
};

bool HasAssetExtension(const fs::path& path) {
  const std::string extension = ToLower(path.extension().native());
  for (std::string_view allowed : kAssetExtensions) {
    if (extension == allowed) return true;
  }
  return false;
}

// The asset file to read for a chart, or empty when it may not be sent: it must be a regular file
// with a media extension directly in the chart's own folder or directly in the pack folder above
// it, judged after links and ".." are resolved. Subfolders are refused: a chart kept directly in a
// home folder would otherwise offer every picture below it.
fs::path VetAssetFile(const fs::path& key, const fs::path& chartSource) {
  if (chartSource.empty() || !HasAssetExtension(key)) return {};
  std::error_code ec;
  const fs::path source = fs::absolute(chartSource, ec);
  if (ec) return {};
  const fs::path chartFolder = fs::weakly_canonical(source.lexically_normal().parent_path(), ec);
  if (ec || chartFolder.empty()) return {};
  const fs::path packFolder = chartFolder.parent_path();
  const fs::path resolved = fs::weakly_canonical(key, ec);
  if (ec || !HasAssetExtension(resolved)) return {};
  if (resolved.parent_path() != chartFolder && resolved.parent_path() != packFolder) return {};
  if (!fs::is_regular_file(resolved, ec)) return {};
  return resolved;
}

// Appends at most one ASSET line for the chart's asset `path` and charges its size to `budget`.
// A refused file is not remembered, so a later chart naming it tries again.
void AddPackageAsset(std::string& output, std::set<fs::path>& written, std::string_view kind,
                     const fs::path& path, const fs::path& chartSource, uint64_t& budget) {
  if (path.empty()) return;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  key = ec ? path : key.lexically_normal();
  if (key.empty() || written.count(key) > 0) return;

  const fs::path file = VetAssetFile(key, chartSource);
  if (file.empty()) return;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0 || size > budget) return;

  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<uintmax_t>(in.gcount()) != size) return;

  written.insert(key);
  budget -= size;
  output += "ASSET\t";
  output += Escape(kind);
  output += '\t';
  output += Escape(key.native());
  output += '\t';
  output += Escape(key.filename().native());
  output += '\t';
  output += EncodeHex(bytes);
  output += '\n';
}

}  // namespace

std::string SerializeChartPackage(const std::vector<ImportedChart>& charts) {
  std::string out;
  out += kPackageHeader;
  out += "\t1\n";
  for (const ImportedChart& chart : charts) {
    out += "CHART\t";
    out += EncodeHex(SerializeChartSnapshot(chart));
    out += '\n';
  }
  std::set<fs::path> written;
  uint64_t budget = kAssetBudget;
  for (const ImportedChart& chart : charts) {
    AddPackageAsset(out, written, "music", chart.musicPath, chart.sourcePath, budget);
    AddPackageAsset(out, written, "banner", chart.bannerPath, chart.sourcePath, budget);
    AddPackageAsset(out, written, "background", chart.backgroundPath, chart.sourcePath, budget);
  }
  return out;
}

std::optional<ChartPackage> DeserializeChartPackage(std::string_view text, std::string* error) {
  if (text.substr(0, kSnapshotHeader.size()) == kSnapshotHeader) {
    std::optional<ImportedChart> chart = DeserializeChartSnapshot(text, error);
    if (!chart) return std::nullopt;
    ChartPackage package;
    package.charts.push_back(std::move(*chart));
    return package;
  }

  ChartPackage package;
  bool header = false;
  std::string failure;  // set when a CHART line ends the read
  bool failed = false;
  ForEachLine(text, [&](std::string_view line) {
    std::array<std::string_view, 5> fields;
    const size_t count = SplitFields(line, '\t', fields);
    if (count == 0) return true;
    if (fields[0] == kPackageHeader) {
      header = true;
    } else if (fields[0] == "CHART" && count >= 2) {
      std::optional<std::string> snapshot = DecodeHex(fields[1]);
      if (!snapshot) {
        failure = "Package chart payload was not readable.";
        failed = true;
        return false;
      }
      std::optional<ImportedChart> chart = DeserializeChartSnapshot(*snapshot, &failure);
      if (!chart) {
        failed = true;
        return false;
      }
      package.charts.push_back(std::move(*chart));
    } else if (fields[0] == "ASSET" && count >= 5) {
      std::optional<std::string> bytes = DecodeHex(fields[4]);
      if (!bytes) return true;
      ChartPackageAsset asset;
      asset.kind = Unescape(fields[1]);
      asset.sourcePath = fs::path(Unescape(fields[2]));
      asset.fileName = fs::path(Unescape(fields[3]));
      asset.bytes = std::move(*bytes);
      package.assets.push_back(std::move(asset));
    }
    return true;
  });

  if (failed) {
    if (error) *error = failure;
    return std::nullopt;
  }
  if (!header) {
    if (error) *error = "Chart package header missing.";
    return std::nullopt;
  }
  if (package.charts.empty()) {
    if (error) *error = "Chart package had no charts.";
    return std::nullopt;
  }
  return package;
}

}  // namespace clankrow
