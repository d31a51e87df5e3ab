// Hashes of plain bytes that outlive the process: the machine id sent to the backend and the names
// of cache files and unpacked pack folders. Written out here rather than taken from std::hash, whose
// values the standard does not fix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clankrow {

// MurmurHash64A (the 64-bit MurmurHash2) of the bytes.
uint64_t MurmurHash64A(std::string_view bytes, uint64_t seed);

// The seed with which MurmurHash64A gives the values of libstdc++'s std::hash<std::string>.
inline constexpr uint64_t kStdStringHashSeed = 0xc70f6907ULL;

// MurmurHash64A with kStdStringHashSeed as 16 lower-case hexadecimal digits ("{:016x}").
std::string TextHashHex(std::string_view bytes);

}  // namespace clankrow
