// The match engine's random draws, written out from raw Mersenne Twister outputs so that a match
// plays the same on every machine and standard library (std distributions differ between them).
// The number and order of outputs each draw takes is part of every algorithm that uses it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "charts/ChartModel.h"

namespace clankrow {

using MatchRng = std::mt19937;  // 32-bit Mersenne Twister

// One output: its top two bits.
inline Direction DrawLane(MatchRng& rng) { return static_cast<Direction>(static_cast<uint32_t>(rng()) >> 30); }

// Two outputs a, then b: (a + b * 2^32) / 2^64, kept below 1.
inline double DrawUniform(MatchRng& rng) {
  const uint64_t a = static_cast<uint32_t>(rng());
  const uint64_t b = static_cast<uint32_t>(rng());
  double u = static_cast<double>(a + (b << 32)) / 18446744073709551616.0;
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  return u;
}

// Polar method: x then y from two uniforms each (four outputs per attempt), retried while the point
// is outside the unit circle or at its centre; returns y's value and throws x's away.
inline double DrawStandardNormal(MatchRng& rng) {
  for (;;) {
    const double x = 2.0 * DrawUniform(rng) - 1.0;
    const double y = 2.0 * DrawUniform(rng) - 1.0;
    const double r2 = x * x + y * y;
    if (r2 > 1.0 || r2 == 0.0) continue;
    return y * std::sqrt(-2.0 * std::log(r2) / r2);
  }
}

}  // namespace clankrow
