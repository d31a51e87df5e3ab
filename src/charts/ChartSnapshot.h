// The chart snapshot (.kwc) and chart package texts that move charts between players and into the
// received-chart cache, and the value rules (escaping, hex, tab fields) the LAN messages share.
#pragma once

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

}  // namespace clankrow
