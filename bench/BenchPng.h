// PNG files built byte by byte for the image benchmarks: an RGBA image of any side over any zlib
// data, and a zlib stream of zeros of any length (a decompression bomb's data: gigabytes that
// deflate to a few megabytes, made a megabyte at a time), plus the process's peak memory.
#pragma once

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace clankrow::bench {

inline std::string PngBig32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return PngBig32(static_cast<uint32_t>(data.size())) + body +
         PngBig32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// `bytes` zero bytes as one zlib stream at level 9, made a megabyte at a time.
inline std::string DeflatedZeros(uint64_t bytes) {
  z_stream stream{};
  deflateInit(&stream, 9);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (uint64_t left = bytes; left > 0;) {
    const uint64_t take = std::min<uint64_t>(left, zeros.size());
    left -= take;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// A side x side 8-bit RGBA PNG whose one IDAT chunk is `zlibData` as it stands.
inline std::string RgbaPng(uint32_t side, const std::string& zlibData) {
  const std::string header = PngBig32(side) + PngBig32(side) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", zlibData) +
         PngChunk("IEND", "");
}

// The process's peak resident memory so far, in MiB.
inline double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace clankrow::bench
