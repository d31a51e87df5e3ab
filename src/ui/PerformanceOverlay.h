// The frame-time history every drawn frame records, and the small performance panel (F3) drawn in
// the bottom-right corner at the end of a frame. The shell owns the history and calls these from
// its end of frame.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace clankrow {

struct AppSettings;
struct MenuStyle;

inline constexpr int32_t kFrameTimeSamples = 1000;

// Frame durations in milliseconds as a ring. Until it is full the valid samples are the first
// `count`; afterwards all are valid and `next` is the oldest.
struct FrameTimeHistory {
  std::array<float, kFrameTimeSamples> samples{};
  int32_t count = 0;  // valid samples, 0..1000
  int32_t next = 0;   // written next, 0..999
};

// Records one frame of `seconds`, as milliseconds clamped to 0..250.
void RecordFrameTime(FrameTimeHistory& history, float seconds);

struct FrameTimeStats {
  float last = 0.0f;   // the newest sample
  float average = 0.0f;
  float worst = 0.0f;  // at least 0
};
FrameTimeStats ComputeFrameTimeStats(const FrameTimeHistory& history);

// The frame rate start-up asks for: the monitor's refresh rate when above 120 Hz, else 180 (a
// monitor that reports 0 Hz included).
int32_t FrameRateTarget(int32_t refreshRate);

// The colour of a frame time: accentAlt up to 9.2 ms, accent up to 16.8 ms, danger beyond.
Color FrameTimeColor(const MenuStyle& style, float milliseconds);

// The panel's rectangle (126 px high) on a screen of width x height.
Rectangle PerformancePanelRect(float width, float height);

struct GraphBar {
  Rectangle rect;
  Color colour;
};
// The graph's bars for the newest min(count, 60) samples, oldest first; none for fewer than two.
std::vector<GraphBar> PerformanceGraphBars(const FrameTimeHistory& history, Rectangle panel, const MenuStyle& style);

// What the panel reports besides the history.
struct PerformanceInfo {
  int32_t fps = 0;              // raylib GetFPS
  int32_t targetFps = 180;      // the rate start-up set
  int32_t refreshRate = 0;      // of the current monitor, Hz (0 when unknown)
  int32_t monitor = 0;          // the current monitor's number
  float screenWidth = 0.0f;
  float screenHeight = 0.0f;
};
// "{W}x{H} {target}fps on display {refresh}Hz, on {monitor}".
std::string PerformanceDisplayLine(const PerformanceInfo& info);

// Draws the panel (settings give the colours).
void DrawPerformancePanel(const AppSettings& settings, const FrameTimeHistory& history, const PerformanceInfo& info);

}  // namespace clankrow
