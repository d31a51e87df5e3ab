// Avatar images: the account's avatar kept in step with its URL, and the two players' avatars of an
// online match, downloaded into the avatar cache.
#pragma once

#include <raylib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "online/OnlineTasks.h"

namespace clankrow {

// A file-name-safe form of any text, for cache files and unpacked pack folders: ASCII letters
// (lower-cased), digits, '-' and '_' stay, '.' becomes '_', every other byte is dropped. When
// nothing is left, the 16-digit hash of the whole text (TextHashHex). A result over 120 bytes
// becomes its first 103 bytes, '_' and that hash (120 bytes), so every name stays well within
// the file system's 255 and two long texts that differ only at their end keep different names.
std::string SafeCacheSegment(std::string_view text);
inline constexpr size_t kSafeCacheSegmentMaxBytes = 120;

// Each frame while logged in: brings the account's avatar texture in step with its avatar URL.
// The avatar cache comes with the online account's work; until then the texture stays as it is.
void SyncAccountAvatar(const OnlineAccount& account, Texture2D& avatar, std::string& avatarUrl,
                       std::filesystem::path& avatarFile, const std::filesystem::path& dataDir,
                       std::vector<OnlineTask>& tasks);

}  // namespace clankrow
