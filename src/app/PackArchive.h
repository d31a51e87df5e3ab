// Pack archives (ZIP) before and while they are unpacked: the archive's own listing (its central
// directory, ZIP64 included), the bounds a pack must keep, the unzip run that unpacks it, bounded
// while it runs, and the clean-up of what it unpacked. The collection import (Collections.cpp)
// calls these on its worker thread; nothing here touches the shell's state.
//
//   ReadZipListing     entries, listed sizes, folders  (records/ZipListing.h)
//   RefusedPackReason  too many entries or folders, folders too deep, too large, a bomb, not
//                      enough disk space
//   UnzipCollection    unzip -oq '<zip>' -d '<folder>', each file bounded (RLIMIT_FSIZE) and the
//                      folder watched: it stops once the folder outgrows the listing (bytes,
//                      folders or entries), the disk runs low or the import is cancelled
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/ZipListing.h"

namespace clankrow {

// A real pack holds a few thousand files; a listing beyond this is an attack on the file system.
inline constexpr uint64_t kPackMaxEntries = 100'000;
// A real ranked pack holds a few hundred song folders, each one level below the pack's own folder
// (sometimes two: a group folder between them), so its names make at most a few thousand folders
// about 3 levels deep. A folder lists no size but takes an inode and a block (4 KiB on ext4): a
// listing that makes far more folders, or nests them far deeper, fills the disk with them (100,000
// entries, each at the end of a chain of six new folders, unpack to 2.4 GB of folders).
inline constexpr uint64_t kPackMaxFolders = 20'000;
inline constexpr uint64_t kPackMaxFolderDepth = 16;
// A pack larger than this unpacked is refused whatever the disk holds.
inline constexpr uint64_t kPackMaxUnpackedBytes = 16 * kGiB;
// Music and pictures barely compress and chart text about tenfold: a pack that unpacks to more
// than this many times its archive (and to more than kPackExpansionFloorBytes) is a ZIP bomb.
inline constexpr uint64_t kPackMaxExpansion = 100;
inline constexpr uint64_t kPackExpansionFloorBytes = 256 * kMiB;
// Free space that must be left after the pack is unpacked, for everything else on the disk.
inline constexpr uint64_t kPackDiskReserveBytes = 512 * kMiB;
// While unzip runs it stops once the disk has less than this free.
inline constexpr uint64_t kPackDiskFloorBytes = 128 * kMiB;
// How far one unpacked file may exceed the largest size the listing gives (unzip's own files).
inline constexpr uint64_t kPackEntrySlackBytes = 1 * kMiB;
// How far the unpacked folder may outgrow the listing's total before unzip is stopped.
inline constexpr uint64_t kPackOverrunSlackBytes = 64 * kMiB;
// How many folders, and entries of any kind, the unpacked folder may hold beyond what the listing
// makes before unzip is stopped. unzip makes exactly the listing's folders and files; the margin
// only spares a reader that counts a name a little differently.
inline constexpr uint64_t kPackOverrunSlackEntries = 256;

// The bounds of one unpacking. The defaults are the constants above; tests lower them, and give
// freeBytes a figure of their own.
struct PackLimits {
  uint64_t maxEntries = kPackMaxEntries;
  uint64_t maxFolders = kPackMaxFolders;
  uint64_t maxFolderDepth = kPackMaxFolderDepth;
  uint64_t maxUnpackedBytes = kPackMaxUnpackedBytes;
  uint64_t maxExpansion = kPackMaxExpansion;
  uint64_t expansionFloorBytes = kPackExpansionFloorBytes;
  uint64_t diskReserveBytes = kPackDiskReserveBytes;
  uint64_t diskFloorBytes = kPackDiskFloorBytes;
  uint64_t entrySlackBytes = kPackEntrySlackBytes;
  uint64_t overrunSlackBytes = kPackOverrunSlackBytes;
  uint64_t overrunSlackEntries = kPackOverrunSlackEntries;
  // Bytes free to this process on the file system that holds the path; nothing when unknown.
  // Called on the import worker, so it must be thread-safe. Empty: statvfs (DiskFreeBytes).
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeBytes{};
};

// statvfs: the blocks available to unprivileged users, in bytes.
std::optional<uint64_t> DiskFreeBytes(const std::filesystem::path& path);

// Why a pack with this listing may not be unpacked where `freeBytes` bytes are free (nothing:
// unknown), as the end of "..., but import failed: <reason>."; empty when it may. Checked in this
// order: entry count, listing size, folder count, folder depth, total size, expansion, disk space.
// The disk-space reason begins with "not enough disk space".
std::string RefusedPackReason(const ZipListing& listing, const PackLimits& limits, std::optional<uint64_t> freeBytes);

enum class UnzipOutcome {
  Unpacked,   // exit status 0
  Failed,     // any other exit, a signal, no shell, no unzip
  DiskFull,   // unzip's "disk full" status (50), or the disk fell below the floor while it ran
  Overran,    // a file or the folder grew beyond what the listing allows (bytes, folders, entries)
  Cancelled,  // `cancel` was set
};

// Runs "unzip -oq '<zip>' -d '<folder>'" through /bin/sh and waits for it on the calling thread.
// unzip runs in a process group of its own, without a controlling terminal, reading /dev/null, so an
// archive that asks for a password fails instead of waiting on the player's terminal. Each file it
// writes is bounded (RLIMIT_FSIZE) to the listing's largest entry plus entrySlackBytes, and every
// few milliseconds the folder's size, its folders and entries, and the disk's free space are
// checked; unzip and its shell are killed when the folder outgrows the listing by
// overrunSlackBytes, holds more than the listing's folders, or its entries and folders together,
// by overrunSlackEntries, when the disk falls below diskFloorBytes, or when `cancel` is set.
// `unpackedBytes` (may be null) follows the folder's size.
UnzipOutcome UnzipCollection(const std::filesystem::path& zipPath, const std::filesystem::path& folder,
                             const ZipListing& listing, const PackLimits& limits,
                             std::atomic<uint64_t>* unpackedBytes = nullptr,
                             const std::atomic<bool>* cancel = nullptr);

// Chart files above this size are removed from an unpacked pack before the import, which reads
// every chart file whole; they count as skipped.
inline constexpr uint64_t kCollectionChartMaxBytes = uint64_t{64} << 20;

// Walks an unpacked folder without following links and removes every symbolic link, every entry
// that is neither a regular file nor a folder, and every chart file above
// kCollectionChartMaxBytes. unzip recreates links stored in an archive (absolute ones and ones
// leading up and out too), and the import would follow links to files. Returns the number of
// chart files removed for their size, or nothing when the folder could not be walked or an entry
// not removed.
std::optional<int32_t> RemoveUnsafeUnpackedEntries(const std::filesystem::path& folder);

// Moves everything below `from` into `to` (created when missing), each file replacing the entry of
// its name there, as unzip -o over `to` would have; a folder that `to` lacks moves whole, so the
// move makes no new folders. Links in `to` are replaced, never followed. `from` is removed at the
// end. False when something could not be moved: then every step already taken is undone, so `to`
// holds what it held before (what was moved goes back into `from`, what was replaced comes back).
bool MergeUnpackedFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// The regular files' sizes below a folder, summed; links not followed.
uint64_t FolderBytes(const std::filesystem::path& folder);

// The path's text as one POSIX shell word: in single quotes, each "'" written as '\'' (close,
// escaped quote, reopen).
std::string ShellSingleQuote(const std::filesystem::path& path);

// 4.2 MB, 16.0 GB: a size for the status line (binary units).
std::string SizeText(uint64_t bytes);

}  // namespace clankrow
