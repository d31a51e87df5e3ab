// PNG files built byte by byte for the image tests (avatars, song art): any IHDR, pixel data
// deflated with zlib, and decompression bombs whose data inflates to far more than their header's
// size.
//
//   const std::string png = test::SolidPng(8, 8);                 // 8 x 8 RGBA, decodes
//   const std::string bomb = test::PngBomb(64, 64, 20 << 20);      // 64 x 64 header, 20 MiB of data
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace clankrow::test {

inline void AppendBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

inline std::string PngChunk(std::string_view type, std::string_view data) {
  std::string chunk;
  AppendBig32(chunk, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  chunk += body;
  AppendBig32(chunk, static_cast<uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return chunk;
}

inline std::string PngHeaderChunk(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                  bool interlaced) {
  std::string ihdr;
  AppendBig32(ihdr, width);
  AppendBig32(ihdr, height);
  ihdr += static_cast<char>(bitDepth);
  ihdr += static_cast<char>(colourType);
  ihdr += '\0';  // compression
  ihdr += '\0';  // filter
  ihdr += static_cast<char>(interlaced ? 1 : 0);
  return PngChunk("IHDR", ihdr);
}

// `count` bytes of `fill` deflated as one zlib stream, fed in 1 MiB pieces (a bomb's gigabytes are
// never in memory at once).
inline std::string DeflateRepeated(uint64_t count, char fill, int level = 9) {
  z_stream stream{};
  deflateInit(&stream, level);
  const std::string piece(1 << 20, fill);
  std::string out;
  char buffer[65536];
  uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const uint64_t take = left < piece.size() ? left : piece.size();
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(take);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

inline std::string Deflate(std::string_view raw, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// A PNG of the given header whose IDAT holds `zlibData` as it stands, split into IDAT chunks of at
// most `chunkBytes`.
inline std::string PngWithZlibData(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                                   bool interlaced, std::string_view zlibData, size_t chunkBytes = 1 << 20) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += PngHeaderChunk(width, height, bitDepth, colourType, interlaced);
  for (size_t at = 0; at < zlibData.size(); at += chunkBytes) png += PngChunk("IDAT", zlibData.substr(at, chunkBytes));
  png += PngChunk("IEND", "");
  return png;
}

// A width x height RGBA image of one colour: every row filter 0 and the pixel repeated.
inline std::string SolidPng(uint32_t width, uint32_t height, uint32_t rgba = 0x20C040FF) {
  std::string pixel;
  AppendBig32(pixel, rgba);
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + width * 4));
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) raw += pixel;
  }
  return PngWithZlibData(width, height, 8, 6, false, Deflate(raw));
}

// The header of a width x height RGBA image whose pixel data inflates to `inflated` zero bytes:
// an image of filter-0 black rows as far as its size goes, then more of the same.
inline std::string PngBomb(uint32_t width, uint32_t height, uint64_t inflated) {
  return PngWithZlibData(width, height, 8, 6, false, DeflateRepeated(inflated, '\0'));
}

}  // namespace clankrow::test
