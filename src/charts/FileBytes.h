// Reads a whole file into memory with one sized read: the importers and the stores load every
// chart and table through it (stream iterators cost more than parsing the text).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace clankrow {

// The file's bytes, or nothing when it cannot be opened or a read fails; *errorNumber gets the
// errno of the failure (0 on success). `spareCapacity` bytes are reserved past the end for callers
// that append to the text (a final line feed) without reallocating.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, int* errorNumber = nullptr,
                                         size_t spareCapacity = 0);

// The same for a descriptor the caller opened (and still owns: it is not closed here), read from
// its current position to the end.
std::optional<std::string> ReadDescriptorBytes(int fd, int* errorNumber = nullptr, size_t spareCapacity = 0);

}  // namespace clankrow
