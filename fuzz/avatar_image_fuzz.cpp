// Image bytes as a backend, another player or a pack serves them: the check before decoding reads
// nothing outside the input, refuses with a reason or accepts a header in range (of the avatar
// bounds and of the song art bounds, which hold everything an avatar may be), and a PNG it
// accepts inflates to exactly what its header needs (counted again here with zlib's one-shot
// inflate into a buffer of that size, which fails on a stream that needs more room).
#include <zlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "net/ImageGuard.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::string artError;
  const std::optional<ImageHeader> art = CheckImage(bytes, kSongArtImageBounds, &artError);
  if (art) {
    FUZZ_CHECK(art->width >= 1 && art->width <= kSongArtImageBounds.maxSide);
    FUZZ_CHECK(art->height >= 1 && art->height <= kSongArtImageBounds.maxSide);
    FUZZ_CHECK(int64_t{art->width} * art->height <= kSongArtImageBounds.maxPixels);
  } else {
    FUZZ_CHECK(!artError.empty());
  }
  const std::optional<ImageHeader> header = CheckAvatarImage(bytes, &error);
  FUZZ_CHECK(!header || art);  // the avatar bounds lie within the song art bounds
  if (!header) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(header->width >= 1 && header->width <= kAvatarMaxSide);
  FUZZ_CHECK(header->height >= 1 && header->height <= kAvatarMaxSide);
  const std::optional<ImageHeader> plain = ReadImageHeader(bytes);
  FUZZ_CHECK(plain && plain->format == header->format && plain->width == header->width &&
             plain->height == header->height);
  if (header->format != ImageFormat::Png) return 0;
  // Accepted PNG: its IDAT bytes, concatenated up to IEND, inflate to exactly the expected size.
  const auto big32 = [&](size_t at) {
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
  };
  const uint64_t expected =
      PngInflatedSize(big32(16), big32(20), data[24], data[25], data[28] == 1);
  std::string idat;
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t length = big32(at);
    if (length > size - at - 12) break;
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IEND") break;
    if (type == "IDAT") idat.append(bytes.substr(at + 8, length));
    at += 12 + length;
  }
  std::vector<Bytef> out(expected + 1);
  uLongf produced = static_cast<uLongf>(out.size());
  uLong consumed = static_cast<uLong>(idat.size());
  const int result = uncompress2(out.data(), &produced, reinterpret_cast<const Bytef*>(idat.data()), &consumed);
  FUZZ_CHECK(result == Z_OK);
  FUZZ_CHECK(produced == expected);
  return 0;
}
