// A ZIP archive's own listing, read from its end record and central directory (the ZIP64 forms
// included) without unpacking anything: how many entries it holds and what sizes it gives them.
// The collection import (src/app/PackArchive.*) checks a pack against it before unzip runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace clankrow {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// The central directory is read whole; a real one is a few MiB.
inline constexpr uint64_t kZipMaxListingBytes = 64 * kMiB;

// What an archive's central directory lists. When the directory is not read (too many entries or
// too long), the sizes of entries stay 0.
struct ZipListing {
  uint64_t entries = 0;            // files and folders: the end record's count, or the directory's
                                   // own when it holds more (a count that wrapped at 65,536)
  uint64_t unpackedBytes = 0;      // the listed sizes summed (saturating)
  uint64_t largestEntryBytes = 0;  // the largest listed size
  uint64_t archiveBytes = 0;       // the archive file's own size
  uint64_t listingBytes = 0;       // the central directory's size
  bool read = false;               // the directory was read: within the entry and listing limits
};

// Reads the listing of a ZIP archive from its end record and central directory, the ZIP64 forms
// included. The directory is read only when the end record counts at most maxEntries entries and
// it is at most kZipMaxListingBytes long. Nothing, with `error` set, when the file cannot be read
// or is no ZIP archive this reader understands (split archives included). A FIFO or device in the
// file's place is refused without blocking. Thread-safe.
std::optional<ZipListing> ReadZipListing(const std::filesystem::path& zip, uint64_t maxEntries,
                                         std::string* error = nullptr);

}  // namespace clankrow
