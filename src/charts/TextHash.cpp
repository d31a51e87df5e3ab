/*
 * Computes the 64-bit MurmurHash2 of raw bytes, and formats it with the fixed std::string seed as
 * sixteen hexadecimal digits.
 */
#include "charts/TextHash.h"

#include <fmt/format.h>

namespace clankrow {

uint64_t MurmurHash64A(std::string_view bytes, uint64_t seed) {
  constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  const size_t length = bytes.size();
  uint64_t h = seed ^ (static_cast<uint64_t>(length) * m);
  const size_t blocks = length / 8;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k = 0;
    // Each block is assembled from its bytes as a little-endian word, so the hash is the same
    // whatever the host's byte order.
    for (int b = 7; b >= 0; --b) k = (k << 8) | static_cast<unsigned char>(bytes[i * 8 + static_cast<size_t>(b)]);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  const size_t tail = length & 7;
  if (tail != 0) {
    uint64_t k = 0;
    for (size_t b = tail; b-- > 0;) k = (k << 8) | static_cast<unsigned char>(bytes[blocks * 8 + b]);
    h ^= k;
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

std::string TextHashHex(std::string_view bytes) {
  return fmt::format("{:016x}", MurmurHash64A(bytes, kStdStringHashSeed));
}

}  // namespace clankrow
