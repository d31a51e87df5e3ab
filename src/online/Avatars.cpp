#include "online/Avatars.h"

#include "charts/TextHash.h"
#include "net/OnlineService.h"
#include "online/OnlineAccountTasks.h"
#include "online/OnlineMatch.h"

namespace clankrow {

std::string SafeCacheSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += c;
    } else if (c == '.') {
      out += '_';
    }
  }
  if (out.empty()) return TextHashHex(text);
  if (out.size() > kSafeCacheSegmentMaxBytes) {
    const std::string hash = TextHashHex(text);
    out.resize(kSafeCacheSegmentMaxBytes - hash.size() - 1);
    out += '_';
    out += hash;
  }
  return out;
}

void SyncAccountAvatar(const OnlineAccount& account, Texture2D& avatar, std::string& avatarUrl,
                       std::filesystem::path& avatarFile, const std::filesystem::path& dataDir,
                       std::vector<OnlineTask>& tasks) {}

void SyncMatchAvatar(OnlineMatchState& match, int32_t slot, const std::string& name, const std::string& avatarUrl,
                     const std::filesystem::path& dataDir, std::vector<OnlineTask>& tasks) {}

OnlineResult RequestAvatarUpload(const std::string& host, uint16_t port, const std::string& token,
                                 const std::filesystem::path& imageFile) {
  return OnlineService().UpdateAvatar(host, port, token, imageFile);
}

void ApplyAvatarUpload(std::string& statusText, OnlineAccount& account, const OnlineResult& result) {
  statusText = result.message;
  ApplyOnlineProgress(account, result);
}

}  // namespace clankrow
