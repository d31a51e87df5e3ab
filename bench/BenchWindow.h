// A 1920x1080 window for the drawing benchmarks (run them under Xvfb), opened once per program,
// without a frame-rate cap so a frame costs only its own work.
#pragma once

#include <raylib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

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

// CPU time of the whole process, milliseconds: a software renderer draws on threads of its own,
// which the main thread's clock never sees.
inline double ProcessCpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The process's resident memory now, and the most it ever held, megabytes.
inline double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
inline double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A frame that only clears the screen: what every measured frame is compared with.
inline void BareFrame() {
  BeginDrawing();
  ClearBackground(BLACK);
  EndDrawing();
}

}  // namespace clankrow::bench
