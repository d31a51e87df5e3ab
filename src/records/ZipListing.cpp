#include "records/ZipListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/RecordTable.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

// The end of an archive, as the reader looks for it (all numbers little-endian):
//
//   ... central directory: one 46-byte record + name + extra + comment per entry ...
//   [ZIP64 end record 0x06064b50, 56 bytes]  [ZIP64 locator 0x07064b50, 20 bytes]
//   end record 0x06054b50, 22 bytes + comment (up to 65,535 bytes)
//
// A field of the end record or of an entry that reads 0xFFFF / 0xFFFFFFFF has its real value in
// the ZIP64 record or in the entry's ZIP64 extra field (id 0x0001).

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kEntryBytes = 46;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const unsigned char* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

// An open archive file, read with pread; a FIFO or device in its place is refused before any read.
class ArchiveFile {
public:
  explicit ArchiveFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) Close();
    if (fd_ >= 0) size_ = static_cast<uint64_t>(info.st_size);
  }
  ~ArchiveFile() { Close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  bool Read(uint64_t offset, size_t count, std::vector<unsigned char>& out) const {
    out.resize(count);
    if (offset > size_ || count > size_ - offset) return false;
    size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  uint64_t size_ = 0;
};

std::optional<ZipListing> Unreadable(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

// The folders that entry names make, kept as a tree of (parent folder, part) pairs so that each
// folder is stored once, however long its path and however many entries lie in it. The parts are
// views into the directory's bytes, which outlive the counter.
class FolderCounter {
public:
  explicit FolderCounter(uint64_t maxFolders) : maxFolders_(maxFolders) {}

  // Adds the folders of one entry's name; returns how many folder levels it lies in.
  uint64_t Add(std::string_view name) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // A name that ends in a separator is a folder itself; otherwise its last part is the file.
    size_t foldersEnd = name.size();
    if (!name.empty() && !separator(name.back())) {
      foldersEnd = 0;
      for (size_t i = name.size(); i-- > 0;) {
        if (separator(name[i])) {
          foldersEnd = i;
          break;
        }
      }
    }
    uint64_t depth = 0;
    uint64_t parent = 0;  // the archive's root; folders are numbered from 1
    size_t start = 0;
    while (start < foldersEnd) {
      size_t end = start;
      while (end < foldersEnd && !separator(name[end])) ++end;
      const std::string_view part = name.substr(start, end - start);
      start = end + 1;
      // unzip drops these parts, so they make no folder.
      if (part.empty() || part == "." || part == "..") continue;
      ++depth;
      if (ids_.size() <= maxFolders_) {
        const auto [it, added] = ids_.try_emplace(Part{parent, part}, ids_.size() + 1);
        parent = it->second;
      }
    }
    return depth;
  }

  // Distinct folders seen, up to maxFolders + 1.
  uint64_t count() const { return ids_.size(); }

private:
  struct Part {
    uint64_t parent;
    std::string_view name;
    bool operator==(const Part& other) const { return parent == other.parent && name == other.name; }
  };
  struct PartHash {
    size_t operator()(const Part& part) const {
      return std::hash<std::string_view>{}(part.name) ^ static_cast<size_t>(part.parent * 0x9E3779B97F4A7C15ull);
    }
  };
  uint64_t maxFolders_;
  std::unordered_map<Part, uint64_t, PartHash> ids_;
};

// Reads the entries of a central directory: their count, sizes and folders.
bool ReadEntries(const std::vector<unsigned char>& directory, uint64_t maxFolders, ZipListing& listing,
                 std::string* error) {
  FolderCounter folders(maxFolders);
  uint64_t count = 0;
  size_t at = 0;
  while (at < directory.size()) {
    if (directory.size() - at < kEntryBytes || Le32(&directory[at]) != kEntrySignature) {
      if (error != nullptr) *error = "the archive's file list is damaged";
      return false;
    }
    const unsigned char* entry = &directory[at];
    uint64_t packed = Le32(entry + 20);
    uint64_t unpacked = Le32(entry + 24);
    const size_t nameBytes = Le16(entry + 28);
    const size_t extraBytes = Le16(entry + 30);
    const size_t commentBytes = Le16(entry + 32);
    const size_t length = kEntryBytes + nameBytes + extraBytes + commentBytes;
    if (directory.size() - at < length) {
      if (error != nullptr) *error = "the archive's file list is damaged";
      return false;
    }
    // The ZIP64 extra field holds, in this order, only the values whose own field is saturated.
    size_t extra = at + kEntryBytes + nameBytes;
    const size_t extraEnd = extra + extraBytes;
    while (extraEnd - extra >= 4) {
      const uint16_t id = Le16(&directory[extra]);
      const size_t size = Le16(&directory[extra + 2]);
      if (size > extraEnd - extra - 4) break;
      if (id == 0x0001) {
        size_t field = extra + 4;
        const size_t fieldEnd = field + size;
        if (unpacked == 0xFFFFFFFFu && fieldEnd - field >= 8) {
          unpacked = Le64(&directory[field]);
          field += 8;
        }
        if (packed == 0xFFFFFFFFu && fieldEnd - field >= 8) {
          packed = Le64(&directory[field]);
          field += 8;
        }
        break;
      }
      extra += 4 + size;
    }
    listing.unpackedBytes = SaturatingAdd(listing.unpackedBytes, unpacked);
    listing.largestEntryBytes = std::max(listing.largestEntryBytes, unpacked);
    const std::string_view name(reinterpret_cast<const char*>(entry + kEntryBytes), nameBytes);
    listing.folderDepth = std::max(listing.folderDepth, folders.Add(name));
    ++count;
    at += length;
  }
  listing.folders = folders.count();
  // Writers that know no ZIP64 let the end record's count wrap at 65,536: the entries read count.
  listing.entries = std::max(listing.entries, count);
  return true;
}

}  // namespace

std::optional<ZipListing> ReadZipListing(const fs::path& zip, uint64_t maxEntries, uint64_t maxFolders,
                                         std::string* error) {
  const ArchiveFile file(zip);
  if (!file.open()) return Unreadable(error, "the archive could not be opened");
  ZipListing listing;
  listing.archiveBytes = file.size();

  // The end record lies within the last 22 + 65,535 bytes; the last one whose comment fits wins.
  const uint64_t tailBytes = std::min<uint64_t>(file.size(), kEndBytes + 0xFFFF);
  const uint64_t tailStart = file.size() - tailBytes;
  std::vector<unsigned char> tail;
  if (tailBytes < kEndBytes || !file.Read(tailStart, static_cast<size_t>(tailBytes), tail)) {
    return Unreadable(error, "the archive has no end record");
  }
  std::optional<size_t> end;
  for (size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
    if (Le32(&tail[i]) == kEndSignature && i + kEndBytes + Le16(&tail[i + 20]) <= tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) return Unreadable(error, "the archive has no end record");
  const unsigned char* record = &tail[*end];
  const uint64_t endAt = tailStart + *end;
  uint32_t disk = Le16(record + 4);
  uint32_t directoryDisk = Le16(record + 6);
  uint64_t entries = Le16(record + 10);
  uint64_t directoryBytes = Le32(record + 12);
  uint64_t directoryAt = Le32(record + 16);
  uint64_t directoryEnd = endAt;

  // ZIP64: the locator just before the end record points to the ZIP64 end record.
  std::vector<unsigned char> block;
  if (endAt >= kZip64LocatorBytes && file.Read(endAt - kZip64LocatorBytes, kZip64LocatorBytes, block) &&
      Le32(block.data()) == kZip64LocatorSignature) {
    const uint64_t locatorAt = endAt - kZip64LocatorBytes;
    const uint64_t stated = Le64(block.data() + 8);
    uint64_t recordAt = stated;
    // An archive with bytes put before it (a self-extractor) states offsets from its own start.
    if (!(file.Read(recordAt, kZip64EndBytes, block) && Le32(block.data()) == kZip64EndSignature)) {
      recordAt = locatorAt >= kZip64EndBytes ? locatorAt - kZip64EndBytes : 0;
      if (!(file.Read(recordAt, kZip64EndBytes, block) && Le32(block.data()) == kZip64EndSignature)) {
        return Unreadable(error, "the archive's ZIP64 end record is missing");
      }
    }
    disk = Le32(block.data() + 16);
    directoryDisk = Le32(block.data() + 20);
    entries = Le64(block.data() + 32);
    directoryBytes = Le64(block.data() + 40);
    directoryAt = Le64(block.data() + 48);
    directoryEnd = recordAt;
  }
  if (disk != 0 || directoryDisk != 0) return Unreadable(error, "the archive is split over several files");
  listing.entries = entries;
  listing.listingBytes = directoryBytes;
  if (entries > maxEntries || directoryBytes > kZipMaxListingBytes) return listing;
  if (directoryBytes > directoryEnd) return Unreadable(error, "the archive's file list is damaged");
  // Bytes put before the archive shift every offset by the same amount.
  if (directoryAt + directoryBytes != directoryEnd) directoryAt = directoryEnd - directoryBytes;
  std::vector<unsigned char> directory;
  if (!file.Read(directoryAt, static_cast<size_t>(directoryBytes), directory)) {
    return Unreadable(error, "the archive's file list could not be read");
  }
  listing.entries = 0;
  if (!ReadEntries(directory, maxFolders, listing, error)) return std::nullopt;
  listing.entries = std::max(listing.entries, entries);
  listing.read = true;
  return listing;
}

}  // namespace clankrow
