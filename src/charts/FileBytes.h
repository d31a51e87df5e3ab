// Reads a whole file into memory with one sized read: the importers, the settings and the stores
// load every chart, table and file through it (stream iterators cost more than parsing the text).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace clankrow {

// The errno ReadFileBytes reports for a path that names a FIFO, a socket or a device: something a
// plain open could block on, or that is not a file of the game's. (ENODEV is what open itself gives
// for a device without a driver, the one other way to get it here.)
inline constexpr int kNotRegularFileError = ENODEV;

// The file's bytes, or nothing when it cannot be opened or a read fails; *errorNumber gets the
// errno of the failure (0 on success): ENOENT or ENOTDIR mean there is no such file. The open never
// blocks: a FIFO or other special file is refused with kNotRegularFileError, a folder with EISDIR
// (a chart or settings file replaced by a FIFO would otherwise freeze the game until something
// writes to it). `spareCapacity` bytes are reserved past the end for callers that append to the
// text (a final line feed) without reallocating. A file of more than `maxBytes` is refused with
// EFBIG, before anything is read when its size says so, else once the read passes the bound.
// `cancel`, when given, is looked at between reads of a few MiB: once it is set the read stops and
// reports ECANCELED (a worker reading a file of tens of MiB must not hold the game's exit).
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, int* errorNumber = nullptr,
                                         size_t spareCapacity = 0, size_t maxBytes = SIZE_MAX,
                                         const std::atomic<bool>* cancel = nullptr);

// The same file read a piece at a time, for a reader that takes it line by line and must not hold
// it whole (a replay file of tens of MiB): `onPiece` gets the bytes in order, at most `pieceBytes`
// at a time, the same buffer each time. The open, the refusals and the bound are ReadFileBytes's;
// `cancel` is looked at before every piece (ECANCELED). True once the whole file was handed over;
// false when the open or a read failed, when the file outgrew `maxBytes` (EFBIG), or when onPiece
// returned false (the read then stops there and *errorNumber is 0).
inline constexpr size_t kFilePieceBytes = size_t{256} << 10;
bool ReadFileInPieces(const std::filesystem::path& path, const std::function<bool(std::string_view)>& onPiece,
                      int* errorNumber = nullptr, size_t maxBytes = SIZE_MAX,
                      const std::atomic<bool>* cancel = nullptr, size_t pieceBytes = kFilePieceBytes);

// Whether `path` names a regular file, symbolic links followed (a chart folder's music may well be a
// link to a file elsewhere), found out by looking the path up without opening it: opening a FIFO
// waits for a writer, and a media loader that only takes a path (raylib's) would freeze the game on
// one for good. *errorNumber as for ReadFileBytes: 0 for a regular file, ENOENT or ENOTDIR when
// nothing is there, EISDIR for a folder, kNotRegularFileError for a FIFO, socket or device.
// Something swapped in between this look and the loader's own open is not covered.
bool IsRegularFile(const std::filesystem::path& path, int* errorNumber = nullptr);

// For the status line, why a media file that is there is not used: "<file name> is a FIFO, not a
// regular file" (a socket, a device, a folder). Empty for a regular file and when nothing is there
// (a missing file is left out silently, as before).
std::string NotRegularFileReason(const std::filesystem::path& path);

// The same for a descriptor the caller opened (and still owns: it is not closed here), read from
// its current position to the end.
std::optional<std::string> ReadDescriptorBytes(int fd, int* errorNumber = nullptr, size_t spareCapacity = 0,
                                               size_t maxBytes = SIZE_MAX, const std::atomic<bool>* cancel = nullptr);

}  // namespace clankrow
