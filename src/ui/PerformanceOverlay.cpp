/*
 * Records frame times in a fixed ring buffer, sums them up as last, average and worst, and draws a
 * bottom-right panel with FPS, timings, a display line and a bar graph of up to the 60 most recent
 * frames. RecordFrameTime is the only writer. `next` is the slot the next sample goes into, and
 * `count` grows to kFrameTimeSamples and stays there. The stats, the graph and the drawing only
 * read the history.
 */
#include "ui/PerformanceOverlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

void RecordFrameTime(FrameTimeHistory& history, float seconds) {
  float ms = seconds * 1000.0f;
  // NaN becomes 0 and the rest is clamped to 0..250 ms. A 0.5 s hitch is stored as 250.
  ms = std::isnan(ms) ? 0.0f : std::clamp(ms, 0.0f, 250.0f);
  history.samples[static_cast<size_t>(history.next)] = ms;
  history.count = std::min(history.count + 1, kFrameTimeSamples);
  history.next = (history.next + 1) % kFrameTimeSamples;
}

FrameTimeStats ComputeFrameTimeStats(const FrameTimeHistory& history) {
  FrameTimeStats stats;
  // An empty history returns the default stats.
  if (history.count <= 0) return stats;
  // The newest sample sits just before `next`. Adding kFrameTimeSamples keeps the modulo
  // non-negative when `next` is 0.
  stats.last = history.samples[static_cast<size_t>((history.next + kFrameTimeSamples - 1) % kFrameTimeSamples)];
  float sum = 0.0f;
  // Until the buffer wraps, slots 0..count-1 hold exactly the samples; after that they are all of
  // them. Order does not matter for a sum or a maximum.
  for (int32_t i = 0; i < history.count; ++i) {
    const float sample = history.samples[static_cast<size_t>(i)];
    sum += sample;
    stats.worst = std::max(stats.worst, sample);
  }
  stats.average = sum / static_cast<float>(history.count);
  return stats;
}

// A 60 Hz display gives 180; a 144 Hz display gives 144.
int32_t FrameRateTarget(int32_t refreshRate) { return refreshRate > 120 ? refreshRate : 180; }

Color FrameTimeColor(const MenuStyle& style, float milliseconds) {
  if (milliseconds <= 9.2f) return style.accentAlt;
  if (milliseconds <= 16.8f) return style.accent;
  return style.danger;
}

Rectangle PerformancePanelRect(float width, float height) {
  float pw = 228.0f;
  float px = 14.0f;
  // At width 800 the panel is 292 wide at x = 490. At width 200 it stays 228 wide at x = 14.
  if (width - 28.0f > 228.0f) {
    pw = std::min(width - 28.0f, 292.0f);
    px = std::max(width - pw - 18.0f, 14.0f);
  }
  return {px, std::max(height - 144.0f, 14.0f), pw, 126.0f};
}

std::vector<GraphBar> PerformanceGraphBars(const FrameTimeHistory& history, Rectangle panel, const MenuStyle& style) {
  std::vector<GraphBar> bars;
  // The graph needs at least two samples.
  if (history.count <= 1) return bars;
  const float gw = panel.width - 28.0f;
  const int32_t n = std::min(history.count, 60);
  const float step = gw / static_cast<float>(n);
  // Example: a 292 px panel gives a 264 px graph. With 60 samples the step is 4.4 and each bar 3.4
  // wide. Bars never go below 1 px.
  const float bw = step - 1.0f > 1.0f ? step - 1.0f : 1.0f;
  const float top = panel.y + 102.0f;
  for (int32_t i = 0; i < n; ++i) {
    // Walks from the oldest of the last n samples to the newest. With next = 5 and n = 60, it
    // starts 60 slots back and wraps through the buffer's end.
    const float v = history.samples[static_cast<size_t>((i + history.next - n + kFrameTimeSamples) % kFrameTimeSamples)];
    // 33.4 ms fills the 10 px graph height. Below 2 % (about 0.67 ms) a bar becomes a thin line at
    // the bottom; above 100 % it is a full-height danger bar.
    const float q = v / 33.4f;
    const float x = panel.x + 14.0f + static_cast<float>(i) * step;
    if (q < 0.02f) {
      bars.push_back({{x, panel.y + 111.8f, bw, 0.2f}, style.accentAlt});
    } else if (q > 1.0f) {
      bars.push_back({{x, top, bw, 10.0f}, style.danger});
    } else {
      bars.push_back({{x, top + (1.0f - q) * 10.0f, bw, q * 10.0f}, FrameTimeColor(style, v)});
    }
  }
  return bars;
}

// A negative refresh rate is shown as 0.
std::string PerformanceDisplayLine(const PerformanceInfo& info) {
  return fmt::format("{}x{} {}fps on display {}Hz, on {}", static_cast<int32_t>(info.screenWidth),
                     static_cast<int32_t>(info.screenHeight), info.targetFps, std::max(info.refreshRate, 0),
                     info.monitor);
}

void DrawPerformancePanel(const AppSettings& settings, const FrameTimeHistory& history, const PerformanceInfo& info) {
  const MenuStyle style = StyleFor(settings);
  const Rectangle panel = PerformancePanelRect(info.screenWidth, info.screenHeight);
  const float px = panel.x;
  const float py = panel.y;
  const FrameTimeStats stats = ComputeFrameTimeStats(history);
  BeginTextLayer();
  DrawPanel(panel, WithAlpha(style.panel, 234), WithAlpha(style.text, 76));
  DrawTextLine("Performance", px + 14.0f, py + 10.0f, 17.0f, style.text);
  DrawTextLine("F3", px + panel.width - 36.0f, py + 10.0f, 14.0f, style.mutedText);
  // The FPS figure is coloured by the last frame's time, not by the average.
  DrawTextLine(fmt::format("FPS {}", info.fps), px + 14.0f, py + 38.0f, 22.0f, FrameTimeColor(style, stats.last));
  DrawTextLine(fmt::format("frame {:.2f}ms  avg {:.2f}  worst {:.2f}", stats.last, stats.average, stats.worst),
               px + 14.0f, py + 66.0f, 13.0f, style.mutedText);
  DrawTextLine(PerformanceDisplayLine(info), px + 14.0f, py + 86.0f, 13.0f, style.mutedText);
  DrawRectangleRounded({px + 14.0f, py + 102.0f, panel.width - 28.0f, 10.0f}, 0.5f, 4, WithAlpha(style.panelAlt, 183));
  for (const GraphBar& bar : PerformanceGraphBars(history, panel, style)) DrawRectangleRec(bar.rect, bar.colour);
}

}  // namespace clankrow
