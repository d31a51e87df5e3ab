/*
 * Finds the running program's file, opens it at start-up and hashes its bytes with MD5 only when
 * Value() is first called, then builds a machine id by hashing the environment and working
 * directory. ClientHashFile picks the file: /proc/self/exe first, argument 0 as the fallback. The
 * ClientHash constructor holds the open descriptor in a Digest that every copy of the handle
 * shares. Value() reads and hashes that descriptor once under a once_flag, so copies on several
 * threads share one read and one result.
 */
#include "app/ClientIdentity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "charts/FileBytes.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

// Returns an empty path when current_path reports an error, so callers get an empty working
// directory rather than an error.
fs::path WorkingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

}  // namespace

fs::path PlatformExecutablePath() {
  std::array<char, 4096> buffer{};
  // The size passed is one less than the buffer, so the last byte stays zero; the result string is
  // built from the returned length, because readlink does not add a terminator.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::path(std::string(buffer.data(), static_cast<size_t>(length))), ec);
  return ec ? fs::path() : canonical;
}

std::string Md5Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest sets length to the digest size, which is 16 bytes for MD5; a failing call gives "".
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  hex.reserve(length * 2);
  // Each byte becomes two zero-padded lower-case hex digits, so a 16-byte digest gives 32
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

fs::path ClientHashFile(const fs::path& executable, int argc, const char* const* argv) {
  std::error_code ec;
  // An error from exists counts as not existing, so the code falls back to argument 0.
  if (!executable.empty() && fs::exists(executable, ec)) return executable;
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return {};
  fs::path path(argv[0]);
  // For example, argument 0 "bin/game" with working directory /home/u becomes /home/u/bin/game.
  if (!path.has_root_directory()) path = WorkingDirectory() / path;
  ec.clear();
  fs::path canonical = fs::weakly_canonical(path, ec);
  // When canonicalising fails, or the canonical path does not exist, the joined path is returned
  // anyway; opening it may then fail, and Value() gives "".
  if (!ec && fs::exists(canonical, ec) && !ec) return canonical;
  return path;
}

// Shared through shared_ptr by every copy of a ClientHash; hex is written only inside call_once,
// so readers see it complete.
struct ClientHash::Digest {
  int fd = -1;  // the file opened at start-up; closed once hashed
  std::once_flag once;
  std::string hex;

  ~Digest() {
    if (fd >= 0) ::close(fd);
  }
};

ClientHash::ClientHash(const fs::path& file) : digest_(std::make_shared<Digest>()) {
  if (file.empty()) return;
  // O_NONBLOCK: opening a FIFO named on the command line must not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  // Only a regular file is kept; a directory, device or FIFO is closed again, fd stays -1 and
  // Value() returns "".
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    digest_->fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

const std::string& ClientHash::Value() const {
  static const std::string kNone;
  // A default-constructed handle has no Digest, so it returns a static empty string that lives for
  // the whole program.
  if (!digest_) return kNone;
  Digest& digest = *digest_;
  // The descriptor is closed inside the once-block even when reading fails, so a failed read
  // leaves hex "" for every later call.
  std::call_once(digest.once, [&digest] {
    if (digest.fd < 0) return;
    const std::optional<std::string> bytes = ReadDescriptorBytes(digest.fd);
    if (bytes) digest.hex = Md5Hex(*bytes);
    ::close(digest.fd);
    digest.fd = -1;
  });
  return digest.hex;
}

ClientHash LocalClientHash(int argc, const char* const* argv) {
  return ClientHash(ClientHashFile(PlatformExecutablePath(), argc, argv));
}

// The reference from Value() points into the temporary handle's Digest; the return copies it into
// a new string before that temporary is destroyed.
std::string LocalClientMd5Hash(int argc, const char* const* argv) { return LocalClientHash(argc, argv).Value(); }

std::string MachineText(const char* user, const char* username, const char* hostname, const char* computername,
                        std::string_view workingDirectory) {
  // USER and USERNAME are appended with no separator between them, so only one '|' precedes
  // HOSTNAME.
  std::string text = "clankrow|";
  if (user != nullptr) text += user;
  if (username != nullptr) text += username;
  if (hostname != nullptr) {
    text += '|';
    text += hostname;
  }
  if (computername != nullptr) {
    text += '|';
    text += computername;
  }
  text += '|';
  text += workingDirectory;
  return text;
}

std::string MachineIdFromText(std::string_view machineText) {
  return TextHashHex(machineText);
}

// getenv returns null for an unset variable, and MachineText then leaves that field out.
std::string LocalMachineId() {
  return MachineIdFromText(MachineText(std::getenv("USER"), std::getenv("USERNAME"), std::getenv("HOSTNAME"),
                                       std::getenv("COMPUTERNAME"), WorkingDirectory().string()));
}

}  // namespace clankrow
