// The records the avatar syncs work on, owned by a test: the account's texture, URL and file, an
// online match, the cache state and a task list, with the backend's address.
//
//   test::AvatarRecords avatars(dataDir, backend.host(), backend.port());
//   SyncAccountAvatar(avatars.Context(), account);
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "online/Avatars.h"
#include "online/OnlineMatch.h"
#include "online/OnlineTasks.h"

namespace clankrow::test {

struct AvatarRecords {
  explicit AvatarRecords(std::filesystem::path dir = {}, std::string backendHost = "127.0.0.1",
                         uint16_t backendPort = 443)
      : dataDir(std::move(dir)), host(std::move(backendHost)), port(backendPort) {}
  ~AvatarRecords() { tasks.clear(); }  // no completion may outlive the records it refers to
  AvatarRecords(const AvatarRecords&) = delete;
  AvatarRecords& operator=(const AvatarRecords&) = delete;

  AvatarContext Context() {
    return {accountAvatar, accountAvatarUrl, accountAvatarFile, match, cache, tasks, statusText, dataDir, host, port};
  }

  std::filesystem::path dataDir;
  std::string host;
  uint16_t port;
  Texture2D accountAvatar{};
  std::string accountAvatarUrl;
  std::filesystem::path accountAvatarFile;
  OnlineMatchState match;
  AvatarCacheState cache;
  std::vector<OnlineTask> tasks;
  std::string statusText;
};

}  // namespace clankrow::test
