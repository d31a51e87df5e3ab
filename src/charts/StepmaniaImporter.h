// Reads StepMania and Etterna .sm/.ssc files into charts; the song library and the match call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"

namespace clankrow {

// Every playable chart of the file; an empty list and one message on failure.
std::vector<ImportedChart> LoadStepmaniaCharts(const std::filesystem::path& path, std::string* error = nullptr);
// The first chart of LoadStepmaniaCharts.
std::optional<ImportedChart> LoadStepmaniaChart(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace clankrow
