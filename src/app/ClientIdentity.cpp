#include "app/ClientIdentity.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "charts/FileBytes.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

fs::path WorkingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

}  // namespace

fs::path PlatformExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::path(std::string(buffer.data(), static_cast<size_t>(length))), ec);
  return ec ? fs::path() : canonical;
}

std::string Md5Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

fs::path ClientHashFile(const fs::path& executable, int argc, const char* const* argv) {
  std::error_code ec;
  if (!executable.empty() && fs::exists(executable, ec)) return executable;
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return {};
  fs::path path(argv[0]);
  if (!path.has_root_directory()) path = WorkingDirectory() / path;
  ec.clear();
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (!ec && fs::exists(canonical, ec) && !ec) return canonical;
  return path;
}

std::string LocalClientMd5Hash(int argc, const char* const* argv) {
  const fs::path file = ClientHashFile(PlatformExecutablePath(), argc, argv);
  if (file.empty()) return {};
  const std::optional<std::string> bytes = ReadFileBytes(file);
  if (!bytes) return {};
  return Md5Hex(*bytes);
}

std::string MachineText(const char* user, const char* username, const char* hostname, const char* computername,
                        std::string_view workingDirectory) {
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

std::string LocalMachineId() {
  return MachineIdFromText(MachineText(std::getenv("USER"), std::getenv("USERNAME"), std::getenv("HOSTNAME"),
                                       std::getenv("COMPUTERNAME"), WorkingDirectory().string()));
}

}  // namespace clankrow
