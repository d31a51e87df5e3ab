// What the client tells the online backend about itself besides its version (kClientVersion): the
// MD5 of the running executable (clientHash) and a machine id (hwid). Start-up fixes both once;
// online task works get copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "charts/TextHash.h"

namespace clankrow {

// The running executable, read from /proc/self/exe and made weakly canonical; empty when unknown.
std::filesystem::path PlatformExecutablePath();

// The MD5 digest of the bytes as 32 lower-case hex digits (RFC 1321).
std::string Md5Hex(std::string_view bytes);

// The file LocalClientMd5Hash reads: `executable` when it is not empty and exists; else argument 0
// of the command line (joined onto the working directory when relative, made weakly canonical when
// that works and exists); else the empty path.
std::filesystem::path ClientHashFile(const std::filesystem::path& executable, int argc, const char* const* argv);

// The MD5 of one file, opened when the handle is made and read and hashed the first time Value()
// is asked for, once for every copy of the handle. Start-up makes it and online task works take
// copies: the executable (over 100 MB for a sanitizer-built test program) is read on the thread of
// the first task that sends the hash, never on the main thread, and not at all in a run that never
// sends it. Opening at once keeps the bytes of the file chosen at start-up, whatever later moves or
// replaces it.
class ClientHash {
public:
  ClientHash() = default;  // no file: Value() is ""
  // Opens `file` for reading (without blocking: a FIFO or other special file is refused, and then
  // the hash is ""); an empty path has no file.
  explicit ClientHash(const std::filesystem::path& file);

  // Md5Hex of the file's bytes; "" when it could not be opened or read to its end. The first call
  // reads and hashes; calls on other threads meanwhile wait for it. Not for the main thread.
  const std::string& Value() const;

private:
  struct Digest;
  std::shared_ptr<Digest> digest_;
};

// The client hash of this process: the file ClientHashFile chooses for /proc/self/exe and the
// command line, opened now and hashed on first use.
ClientHash LocalClientHash(int argc, const char* const* argv);

// Md5Hex of the whole executable file; "" when no file could be chosen or read to its end. Reads
// and hashes at once (LocalClientHash(...).Value()).
std::string LocalClientMd5Hash(int argc, const char* const* argv);

// "clankrow|" USER USERNAME "|" HOSTNAME "|" COMPUTERNAME "|" working directory, each variable only
// when set (a null pointer is unset; set to "" still counts, adding nothing but its "|").
std::string MachineText(const char* user, const char* username, const char* hostname, const char* computername,
                        std::string_view workingDirectory);

// The machine id of a machine text: MurmurHash64A with seed 0xc70f6907 as 16 lower-case hex digits.
std::string MachineIdFromText(std::string_view machineText);

// The machine id of this process: its environment and working directory (empty when unknown).
std::string LocalMachineId();

}  // namespace clankrow
