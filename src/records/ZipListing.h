// A ZIP archive's own listing, read from its end record and central directory (the ZIP64 forms
// included) without unpacking anything: how many entries it holds, what sizes it gives them and
// which folders their names make.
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
// too long), the sizes of entries and the folders stay 0.
struct ZipListing {
  uint64_t entries = 0;            // files and folders: the end record's count, or the directory's
                                   // own when it holds more (a count that wrapped at 65,536)
  uint64_t unpackedBytes = 0;      // the listed sizes summed (saturating)
  uint64_t largestEntryBytes = 0;  // the largest listed size
  uint64_t archiveBytes = 0;       // the archive file's own size
  uint64_t listingBytes = 0;       // the central directory's size
  bool read = false;               // the directory was read: within the entry and listing limits
  uint64_t folders = 0;            // distinct folders the names make as unzip unpacks them (every
                                   // parent of an entry, and entries whose name ends in a separator),
                                   // counted up to maxFolders + 1
  uint64_t folderDepth = 0;        // folder levels of the deepest entry: "Pack/Song/a.sm" is 2
};

// Reads the listing of a ZIP archive from its end record and central directory, the ZIP64 forms
// included. The directory is read only when the end record counts at most maxEntries entries and
// it is at most kZipMaxListingBytes long. Folders are told apart as unzip names them: empty, "."
// and ".." parts are dropped, and "\" separates like "/" (unzip turns it into "/" in archives made
// on MS-DOS; elsewhere this can only count more). Counting stops past maxFolders, which bounds the
// memory the count takes. Nothing, with `error` set, when the file cannot be read or is no ZIP
// archive this reader understands (split archives included). A FIFO or device in the file's place
// is refused without blocking. Thread-safe.
std::optional<ZipListing> ReadZipListing(const std::filesystem::path& zip, uint64_t maxEntries, uint64_t maxFolders,
                                         std::string* error = nullptr);

}  // namespace clankrow
