// Avatar images: the account's avatar kept in step with its URL, the two players' avatars of an
// online match, and the upload of a new avatar image from the Account Login screen.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "online/OnlineTasks.h"

namespace clankrow {

// A file-name-safe form of any text, for cache files and unpacked pack folders: ASCII letters
// (lower-cased), digits, '-' and '_' stay, '.' becomes '_', every other byte is dropped. When
// nothing is left, the 16-digit hash of the whole text (TextHashHex). A result over 120 bytes
// becomes its first 103 bytes, '_' and that hash (120 bytes), so every name stays well within
// the file system's 255 and two long texts that differ only at their end keep different names.
std::string SafeCacheSegment(std::string_view text);
inline constexpr size_t kSafeCacheSegmentMaxBytes = 120;

struct OnlineMatchState;

inline constexpr std::string_view kAvatarUploadKey = "avatar-upload";

// Each frame while logged in: brings the account's avatar texture in step with its avatar URL.
// The avatar cache comes with the avatar work; until then the texture stays as it is.
void SyncAccountAvatar(const OnlineAccount& account, Texture2D& avatar, std::string& avatarUrl,
                       std::filesystem::path& avatarFile, const std::filesystem::path& dataDir,
                       std::vector<OnlineTask>& tasks);

// Brings slot `slot`'s (1 or 2) avatar of the online match in step with that player's name and
// avatar URL; called for both slots by every match answer. The avatar work fills it in; until
// then the match shows the players' letters.
void SyncMatchAvatar(OnlineMatchState& match, int32_t slot, const std::string& name, const std::string& avatarUrl,
                     const std::filesystem::path& dataDir, std::vector<OnlineTask>& tasks);

// Work of "avatar-upload": the image file's name and bytes (OnlineService::UpdateAvatar).
OnlineResult RequestAvatarUpload(const std::string& host, uint16_t port, const std::string& token,
                                 const std::filesystem::path& imageFile);
// Completion of "avatar-upload": the answer's message on the status line; a successful answer's
// progress and new avatar URL go into the account, whose avatar the next frame then fetches.
void ApplyAvatarUpload(std::string& statusText, OnlineAccount& account, const OnlineResult& result);

}  // namespace clankrow
