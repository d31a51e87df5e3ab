// Reads 4-key osu!mania .osu beatmaps into charts; the song library calls it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

// Exactly one chart on success; an empty list and one message on failure.
std::vector<ImportedChart> LoadOsuManiaCharts(const std::filesystem::path& path, std::string* error = nullptr);
std::optional<ImportedChart> LoadOsuManiaChart(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace clankrow
