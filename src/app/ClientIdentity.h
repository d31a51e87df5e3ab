// What the client tells the online backend about itself besides its version (kClientVersion): the
// MD5 of the running executable (clientHash) and a machine id (hwid). Start-up computes both once;
// online task works get copies.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Md5Hex of the whole executable file; "" when no file could be chosen or read to its end.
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
