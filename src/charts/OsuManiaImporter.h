// Reads 4-key osu!mania .osu beatmaps into charts; the song library calls it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

// Exactly one chart on success; an empty list and one message on failure. A lead-in (2 s and the
// file's AudioLeadIn) outside kAudioLeadInRange is held to it; `leadInHeld`, when given, says whether
// it was.
std::vector<ImportedChart> LoadOsuManiaCharts(const std::filesystem::path& path, std::string* error = nullptr,
                                              bool* leadInHeld = nullptr);
std::optional<ImportedChart> LoadOsuManiaChart(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace clankrow
