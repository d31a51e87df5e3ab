// Avatar images: the account's avatar kept in step with its URL, the two players' avatars of an
// online match, and the upload of a new avatar image from the Account Login screen.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ImageGuard.h"
#include "net/OnlineAccount.h"
#include "net/OnlineProtocol.h"
#include "online/OnlineTasks.h"
#include "ui/ImageDecode.h"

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
inline constexpr std::string_view kAccountAvatarKeyPrefix = "avatar-account-";
// Seconds a texture leaves its URL alone after a download failed: a missing avatar is asked for
// again twice a minute, not every frame. An image that was refused is not asked for again.
inline constexpr float kAvatarRetrySeconds = 30.0f;
// Avatars are drawn at a few dozen pixels: a larger image is scaled down on the worker to at most
// this many pixels a side, so the main thread only ever uploads a small texture.
inline constexpr int32_t kAvatarTextureMaxSide = 256;
// Refused avatar URLs remembered (so never fetched again while the game runs), oldest dropped.
inline constexpr size_t kAvatarRefusedUrlsKept = 64;

// The server path of an avatar URL: an http(s) URL loses scheme and host (only the host part: no
// path gives ""), any other text is taken as a path and gets a leading '/'; the path ends before
// its first '?' or '#'. Bytes that cannot stand in a URL (controls, blanks, above 126) are
// percent-encoded, because the download sends the path as it is.
std::string OnlineAssetPath(std::string_view url);

// data directory / "cache" / "avatars" / SafeCacheSegment(name + "|" + url) + the lower-cased
// extension of the URL's file name, ".png" when that is not an avatar image extension.
std::filesystem::path OnlineAvatarCachePath(const std::filesystem::path& dataDir, std::string_view name,
                                            std::string_view url);

// Avatar decoding, on a worker thread (never the main thread: a large image takes a while):
// DecodeOutsideImage with the avatar bounds (format, sides of at most kAvatarMaxSide, a PNG whose
// data inflates to no more than its own pixels need), an image larger than kAvatarTextureMaxSide a
// side scaled down. One decode runs at a time in the program, so at most one image's pixels are
// being built at once. Nothing, with the reason in *error, for an image to refuse; the image
// returned is the caller's (UnloadImage).
std::optional<Image> DecodeAvatarImage(std::string_view bytes, std::string* error = nullptr);
// The same for a file: a regular file of 1 byte to 2 MiB (kAvatarUploadMaxBytes), else refused.
std::optional<Image> DecodeAvatarFile(const std::filesystem::path& file, std::string* error = nullptr);

// What an avatar work hands to its completion besides the result: the decoded pixels, or why there
// are none. The work fills it before it returns and the completion reads it afterwards (the task's
// future orders the two); it frees the pixels itself.
struct AvatarPixels {
  enum class Outcome : int32_t {
    DownloadFailed = 0,  // no file: tried again after kAvatarRetrySeconds
    Decoded = 1,         // `image` holds the pixels
    Refused = 2,         // the file is no image the game shows: deleted, the URL not asked for again
  };
  AvatarPixels() = default;
  AvatarPixels(const AvatarPixels&) = delete;
  AvatarPixels& operator=(const AvatarPixels&) = delete;
  ~AvatarPixels();
  Outcome outcome = Outcome::DownloadFailed;
  Image image{};
  std::string refusal;  // for the status line, when refused
};

// The three avatar textures: the account's and the two match slots'.
enum class AvatarTarget : int32_t { Account = 0, SlotOne = 1, SlotTwo = 2 };
inline constexpr size_t kAvatarTargetCount = 3;

// What the avatar syncs keep between frames: the clock of summed frame time, the downloads in
// flight by cache file (so that one file is never written by two downloads; the textures waiting
// for it are loaded by its completion) and, per texture, the URL it leaves alone until a time.
struct AvatarCacheState {
  struct PendingDownload {
    std::filesystem::path file;
    std::string url;
    std::array<bool, kAvatarTargetCount> waiting{};  // by AvatarTarget
  };
  struct Hold {
    std::string url;
    float until = 0.0f;
  };
  float clock = 0.0f;  // seconds; the frame loop adds every frame's time
  std::vector<PendingDownload> pending;
  std::array<Hold, kAvatarTargetCount> holds{};
  std::vector<std::string> refusedUrls;  // at most kAvatarRefusedUrlsKept, oldest first
};

// The records the avatar syncs and their completions work on. The references are the shell's;
// completions keep a copy, so they must outlive the task list (the shell's do).
struct AvatarContext {
  Texture2D& accountAvatar;
  std::string& accountAvatarUrl;
  std::filesystem::path& accountAvatarFile;
  OnlineMatchState& match;
  AvatarCacheState& cache;
  std::vector<OnlineTask>& tasks;
  std::string& statusText;  // says when an avatar image was refused
  std::filesystem::path dataDir;
  std::string host;  // the backend: only the URL's path is used, never its host
  uint16_t port = 443;
};

// Each frame while logged in: brings the account's avatar texture in step with its avatar URL (a
// cached file, else one download of it; see SyncAvatarTexture).
void SyncAccountAvatar(const AvatarContext& context, const OnlineAccount& account);

// Brings slot `slot`'s avatar (2: slot two, any other number: slot one) in step with that player's
// name and avatar URL; called for both slots by every match answer and after an avatar upload.
void SyncMatchAvatar(const AvatarContext& context, int32_t slot, const std::string& name,
                     const std::string& avatarUrl);

// The common step: an empty URL unloads; a loaded texture of the same URL stays; otherwise one task
// fetches the cached file of `cacheName` and the URL (FetchAvatarPixels: the file when it is there,
// else a download of it, decoded on the task's thread), unless a task for that file is in flight
// (the texture then waits for it), the URL is held after a failed download, or it was refused.
// Launches "<keyPrefix><SafeCacheSegment(url)>", unique. Never reads or decodes a file itself.
void SyncAvatarTexture(const AvatarContext& context, AvatarTarget target, const std::string& cacheName,
                       const std::string& url, const std::string& keyPrefix);

// Completion of a fetch of `file` for `url`: every texture that waits for that file and still shows
// that URL gets the decoded pixels (the upload to the GPU, the only part on the main thread); after a
// failed download those textures hold the URL for kAvatarRetrySeconds; a refused image puts the URL
// among the refused ones and its reason on the status line. A texture whose URL changed meanwhile is
// left alone.
void ApplyAvatarDownload(const AvatarContext& context, const std::filesystem::path& file, const std::string& url,
                         const AvatarPixels& pixels);

// Work of an avatar download: the server path into the cache file, at most 2 MiB.
OnlineResult RequestAvatarDownload(const std::string& host, uint16_t port, const std::string& remotePath,
                                   const std::filesystem::path& file);
// Work of an avatar texture: the cache file when it is a regular file, else RequestAvatarDownload
// into it; then DecodeAvatarFile into `pixels`. A file that is refused is deleted, so a bad image
// does not stay in the cache.
OnlineResult FetchAvatarPixels(const std::string& host, uint16_t port, const std::string& remotePath,
                               const std::filesystem::path& file, AvatarPixels& pixels);

// Work of "avatar-upload": the image file's name and bytes (OnlineService::UpdateAvatar). An image
// the game could not show (DecodeAvatarFile refuses it) is refused without a request: "Avatar image
// refused: <reason>.". A missing, empty or too large file gets UpdateAvatar's own refusal.
OnlineResult RequestAvatarUpload(const std::string& host, uint16_t port, const std::string& token,
                                 const std::filesystem::path& imageFile);
// Completion of "avatar-upload": the answer's message on the status line; a successful answer's
// progress and new avatar URL go into the account, whose avatar the next frame then fetches, and
// the player's own match slot (2 in slot two, else 1, also outside a match) takes the new image.
void ApplyAvatarUpload(std::string& statusText, OnlineAccount& account, const AvatarContext& avatars,
                       const OnlineResult& result);

}  // namespace clankrow
