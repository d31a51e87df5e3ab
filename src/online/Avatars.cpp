#include "online/Avatars.h"

#include "net/OnlineService.h"
#include "online/OnlineAccountTasks.h"
#include "online/OnlineMatch.h"

namespace clankrow {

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
