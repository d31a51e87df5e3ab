// The chart snapshot (.kwc) and chart package texts that move charts between players and into the
// received-chart cache, and the value rules (escaping, hex, tab fields) the LAN messages share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

std::string SerializeChartSnapshot(const ImportedChart& chart);
std::optional<ImportedChart> DeserializeChartSnapshot(std::string_view text, std::string* error = nullptr);

std::string SerializeChartPackage(const std::vector<ImportedChart>& charts);
std::optional<ChartPackage> DeserializeChartPackage(std::string_view text, std::string* error = nullptr);

std::string EncodeHex(std::string_view bytes);
std::optional<std::string> DecodeHex(std::string_view text);

// Shared with the LAN chart messages.
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);
std::vector<std::string> SplitTab(std::string_view line);
// printf's "%f" text of a META number: exactly six decimals, no exponent (2.0 is "2.000000").
std::string FixedSix(double value);
// The shortest text that reads back to exactly the same double ("1.5", "2", "1e-05").
void AppendShortest(std::string& out, double value);
// How a reader turns a META number text into a value, the fallback when it does not read. The
// snapshot and the LAN link read numbers differently.
using MetaIntReader = int32_t (*)(std::string_view text, int32_t fallback);
using MetaDoubleReader = double (*)(std::string_view text, double fallback);
// Sets the chart field that an (unescaped) META value names: texts as they are, paths from their
// text, numbers through the readers, whose fallback is the field's current value. A key that is
// none of the eighteen snapshot keys changes nothing.
void ApplyChartMeta(ImportedChart& chart, std::string_view key, std::string value, MetaIntReader readInt,
                    MetaDoubleReader readDouble);
// "META", key, escaped value, LF.
void AppendMetaLine(std::string& out, std::string_view key, std::string_view value);
// "NOTE", id, lane, kind, then beat, time, endBeat, endTime as the shortest exact doubles, LF.
void AppendNoteLine(std::string& out, const Note& note);

}  // namespace clankrow
