// A 1920x1080 window for the drawing benchmarks (run them under Xvfb), opened once per program,
// without a frame-rate cap so a frame costs only its own work.
#pragma once

#include <raylib.h>

#include <chrono>
#include <cstdlib>

namespace clankrow::bench {

using Clock = std::chrono::steady_clock;

// False when there is no display.
inline bool OpenWindow() {
  if (IsWindowReady()) return true;
  if (std::getenv("DISPLAY") == nullptr) return false;
  SetTraceLogLevel(LOG_WARNING);
  InitWindow(1920, 1080, "clankrow bench");
  SetTargetFPS(0);
  return IsWindowReady();
}

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A frame that only clears the screen: what every measured frame is compared with.
inline void BareFrame() {
  BeginDrawing();
  ClearBackground(BLACK);
  EndDrawing();
}

}  // namespace clankrow::bench
