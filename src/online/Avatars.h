// Avatar images: the account's avatar kept in step with its URL, and the two players' avatars of an
// online match, downloaded into the avatar cache.
#pragma once

#include <raylib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/OnlineAccount.h"
#include "online/OnlineTasks.h"

namespace clankrow {

// Each frame while logged in: brings the account's avatar texture in step with its avatar URL.
// The avatar cache comes with the online account's work; until then the texture stays as it is.
void SyncAccountAvatar(const OnlineAccount& account, Texture2D& avatar, std::string& avatarUrl,
                       std::filesystem::path& avatarFile, const std::filesystem::path& dataDir,
                       std::vector<OnlineTask>& tasks);

}  // namespace clankrow
