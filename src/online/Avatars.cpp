#include "online/Avatars.h"

namespace clankrow {

void SyncAccountAvatar(const OnlineAccount& account, Texture2D& avatar, std::string& avatarUrl,
                       std::filesystem::path& avatarFile, const std::filesystem::path& dataDir,
                       std::vector<OnlineTask>& tasks) {}

}  // namespace clankrow
