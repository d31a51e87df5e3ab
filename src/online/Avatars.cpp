/*
 * Turns avatar URLs into textures for the account and the two match slots, and checks an image
 * before it is uploaded. SyncAvatarTexture runs on the main thread and maps a URL to a cache file.
 * It then launches a task whose work, FetchAvatarPixels, downloads the file if it is missing and
 * decodes it into a shared AvatarPixels. Its completion, ApplyAvatarDownload, loads those pixels
 * into every texture still waiting for them. AvatarCacheState links the frames: pending downloads
 * by file, so each file has one writer; per-target holds after a failure; and a bounded list of
 * refused URLs.
 */
#include "online/Avatars.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "charts/FileBytes.h"
#include "charts/PathText.h"
#include "charts/TextHash.h"
#include "net/OnlineService.h"
#include "online/OnlineAccountTasks.h"
#include "online/OnlineMatch.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

namespace fs = std::filesystem;

// Example: "Foo.Bar!" gives "foo_bar"; "!!!" keeps nothing and gives the hash of "!!!".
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
    // Room for '_' and the hash: with a 16-digit hash, 120 - 16 - 1 = 103 bytes of the cleaned
    // text stay.
    out.resize(kSafeCacheSegmentMaxBytes - hash.size() - 1);
    out += '_';
    out += hash;
  }
  return out;
}

std::string OnlineAssetPath(std::string_view url) {
  if (url.empty()) return {};
  std::string_view rest = url;
  // Only the first matching scheme is stripped. Text with neither scheme falls through unchanged
  // and is treated as a path.
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!rest.starts_with(scheme)) continue;
    rest.remove_prefix(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash);
    break;
  }
  // Query and fragment are cut before encoding, so neither reaches the download.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  if (!rest.starts_with('/')) path += '/';
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127) {
      path += fmt::format("%{:02X}", byte);
    } else {
      path += c;
    }
  }
  return path;
}

fs::path OnlineAvatarCachePath(const fs::path& dataDir, std::string_view name, std::string_view url) {
  // The URL's file name decides the extension. The name joins the URL in the key, so two players
  // sharing one URL get separate cache files.
  std::string extension = LowerExtension(fs::path(FileNameFromPath(OnlineAssetPath(url))));
  if (!IsAvatarExtension(extension)) extension = ".png";
  std::string key(name);
  key += '|';
  key += url;
  return dataDir / "cache" / "avatars" / (SafeCacheSegment(key) + extension);
}

// ---------------------------------------------------------------------------------------------
// Decoding (worker threads)

AvatarPixels::~AvatarPixels() {
  // A default Image has null data, so an AvatarPixels that was never filled with a decode frees
  // nothing.
  if (image.data != nullptr) UnloadImage(image);
}

// The avatar bounds are what an upload may send.
static_assert(kAvatarImageBounds.maxFileBytes == kAvatarUploadMaxBytes);

namespace {

constexpr ImageFit kAvatarFit{kAvatarTextureMaxSide, kAvatarTextureMaxSide, false};

// Hands the image out of DecodedPixels, so the caller owns it and must UnloadImage it.
std::optional<Image> Released(std::optional<DecodedPixels> pixels) {
  if (!pixels) return std::nullopt;
  return pixels->Release();
}

}  // namespace

std::optional<Image> DecodeAvatarImage(std::string_view bytes, std::string* error) {
  return Released(DecodeOutsideImage(bytes, kAvatarImageBounds, kAvatarFit, error));
}

std::optional<Image> DecodeAvatarFile(const fs::path& file, std::string* error) {
  return Released(DecodeOutsideImageFile(file, kAvatarImageBounds, kAvatarFit, error));
}

namespace {

struct TargetFields {
  Texture2D& texture;
  std::string& url;
  fs::path& file;
};

TargetFields FieldsOf(const AvatarContext& context, AvatarTarget target) {
  switch (target) {
    case AvatarTarget::Account: return {context.accountAvatar, context.accountAvatarUrl, context.accountAvatarFile};
    case AvatarTarget::SlotTwo: return {context.match.avatarTwo, context.match.avatarUrlTwo, context.match.avatarPathTwo};
    case AvatarTarget::SlotOne: break;
  }
  // SlotOne breaks out of the switch to this return, so any value outside the other two cases also
  // maps to slot one.
  return {context.match.avatarOne, context.match.avatarUrlOne, context.match.avatarPathOne};
}

// The enum values 0 to 2 double as indices into holds and waiting.
size_t IndexOf(AvatarTarget target) { return static_cast<size_t>(target); }

void Hold(const AvatarContext& context, AvatarTarget target, const std::string& url) {
  // Example: at clock 100 s the hold lasts until 130 s, and Held is true for that URL until the
  // clock reaches 130.
  context.cache.holds[IndexOf(target)] = {url, context.cache.clock + kAvatarRetrySeconds};
}

bool Held(const AvatarContext& context, AvatarTarget target, const std::string& url) {
  const AvatarCacheState::Hold& hold = context.cache.holds[IndexOf(target)];
  return hold.url == url && context.cache.clock < hold.until;
}

bool Refused(const AvatarContext& context, const std::string& url) {
  const std::vector<std::string>& refused = context.cache.refusedUrls;
  return std::find(refused.begin(), refused.end(), url) != refused.end();
}

void Refuse(const AvatarContext& context, const std::string& url) {
  std::vector<std::string>& refused = context.cache.refusedUrls;
  if (std::find(refused.begin(), refused.end(), url) != refused.end()) return;
  // Once 64 URLs are kept, the oldest is dropped before the new one is added.
  if (refused.size() >= kAvatarRefusedUrlsKept) refused.erase(refused.begin());
  refused.push_back(url);
}

std::string RefusalText(AvatarTarget target, const std::string& reason) {
  switch (target) {
    case AvatarTarget::Account: return "Your avatar image was refused: " + reason + ".";
    case AvatarTarget::SlotTwo: return "P2's avatar image was refused: " + reason + ".";
    case AvatarTarget::SlotOne: break;
  }
  return "P1's avatar image was refused: " + reason + ".";
}

}  // namespace

void SyncAvatarTexture(const AvatarContext& context, AvatarTarget target, const std::string& cacheName,
                       const std::string& url, const std::string& keyPrefix) {
  const TargetFields fields = FieldsOf(context, target);
  if (url.empty()) {
    fields.url.clear();
    ClearTextureSlot(fields.texture, fields.file);
    return;
  }
  // Already loaded for this URL, so the per-frame call ends here.
  if (url == fields.url && fields.texture.id != 0) return;
  fields.url = url;
  // The URL is recorded and the old texture freed before the checks below. A held or refused URL
  // therefore shows no texture rather than the previous one, and later frames come back through
  // here until the hold ends.
  ClearTextureSlot(fields.texture, fields.file);
  const std::string remotePath = OnlineAssetPath(url);
  // An empty remote path is a URL with a host but no path.
  if (remotePath.empty() || Held(context, target, url) || Refused(context, url)) return;
  const fs::path file = OnlineAvatarCachePath(context.dataDir, cacheName, url);
  for (AvatarCacheState::PendingDownload& pending : context.cache.pending) {
    if (pending.file != file) continue;
    // A download of the same file is already in flight, so this target waits for it instead of
    // starting a second writer of that file.
    pending.waiting[IndexOf(target)] = true;  // that task's completion loads this texture too
    return;
  }
  AvatarCacheState::PendingDownload pending{file, url, {}};
  pending.waiting[IndexOf(target)] = true;
  // Shared by the work, which fills it, and the completion, which reads it. The last owner frees
  // the image through ~AvatarPixels.
  auto pixels = std::make_shared<AvatarPixels>();
  const bool launched = LaunchOnlineTask(
      context.tasks, keyPrefix + SafeCacheSegment(url),
      [host = context.host, port = context.port, remotePath, file, pixels] {
        return FetchAvatarPixels(host, port, remotePath, file, *pixels);
      },
      [context, file, url, pixels](OnlineResult) { ApplyAvatarDownload(context, file, url, *pixels); },
      true);
  // Only a launched task gets a pending entry. Otherwise no completion would ever erase the entry,
  // and the next frame tries again because the texture is still empty.
  if (launched) context.cache.pending.push_back(std::move(pending));
}

void SyncAccountAvatar(const AvatarContext& context, const OnlineAccount& account) {
  // A logged-out account gives an empty URL, which unloads the texture.
  const std::string& url = account.loggedIn ? account.avatarUrl : std::string();
  const std::string name = account.username.empty() ? std::string("account") : account.username;
  SyncAvatarTexture(context, AvatarTarget::Account, name, url, std::string(kAccountAvatarKeyPrefix));
}

void SyncMatchAvatar(const AvatarContext& context, int32_t slot, const std::string& name,
                     const std::string& avatarUrl) {
  const AvatarTarget target = slot == 2 ? AvatarTarget::SlotTwo : AvatarTarget::SlotOne;
  // A nameless player's cache name is the slot number, and the key prefix is then, for example,
  // "avatar-2-".
  const std::string cacheName = name.empty() ? fmt::format("{}", slot) : name;
  SyncAvatarTexture(context, target, cacheName, avatarUrl, fmt::format("avatar-{}-", slot));
}

void ApplyAvatarDownload(const AvatarContext& context, const fs::path& file, const std::string& url,
                         const AvatarPixels& pixels) {
  std::vector<AvatarCacheState::PendingDownload>& pending = context.cache.pending;
  const auto entry = std::find_if(pending.begin(), pending.end(),
                                  [&](const AvatarCacheState::PendingDownload& p) { return p.file == file; });
  // Without a pending entry for this file, waiting stays all false and only the refused list can
  // change.
  std::array<bool, kAvatarTargetCount> waiting{};
  if (entry != pending.end()) {
    waiting = entry->waiting;
    pending.erase(entry);
  }
  // A task that could not run leaves the outcome at DownloadFailed.
  if (pixels.outcome == AvatarPixels::Outcome::Refused) Refuse(context, url);
  // Every waiting target shares one reason, so only the first refused target writes the status
  // line.
  bool told = false;
  for (size_t index = 0; index < kAvatarTargetCount; ++index) {
    if (!waiting[index]) continue;
    const auto target = static_cast<AvatarTarget>(index);
    const TargetFields fields = FieldsOf(context, target);
    if (fields.url != url) continue;  // a newer URL: this answer is not for it
    switch (pixels.outcome) {
      case AvatarPixels::Outcome::Decoded:
        LoadTextureFromPixels(fields.texture, fields.file, file, pixels.image);
        // Pixels that produced no texture (id 0) are held like a failed download, so they are not
        // retried every frame.
        if (fields.texture.id == 0) Hold(context, target, url);
        break;
      case AvatarPixels::Outcome::Refused:
        if (!told) context.statusText = RefusalText(target, pixels.refusal);
        told = true;
        break;
      case AvatarPixels::Outcome::DownloadFailed: Hold(context, target, url); break;
    }
  }
}

OnlineResult RequestAvatarDownload(const std::string& host, uint16_t port, const std::string& remotePath,
                                   const fs::path& file) {
  return OnlineService().DownloadFile(host, port, remotePath, file, OnlineDownloadKind::Avatar);
}

OnlineResult FetchAvatarPixels(const std::string& host, uint16_t port, const std::string& remotePath,
                               const fs::path& file, AvatarPixels& pixels) {
  OnlineResult result;
  // A cached file skips the network but is still decoded, so a cached file that does not decode is
  // refused and deleted like a fresh one.
  if (!IsRegularFile(file)) {
    result = RequestAvatarDownload(host, port, remotePath, file);
    if (!result.ok) {
      pixels.outcome = AvatarPixels::Outcome::DownloadFailed;
      return result;
    }
  }
  std::string reason;
  std::optional<Image> image = DecodeAvatarFile(file, &reason);
  if (!image) {
    std::error_code ec;
    // A removal error is only caught in ec; the refusal stands either way.
    fs::remove(file, ec);
    pixels.outcome = AvatarPixels::Outcome::Refused;
    pixels.refusal = reason;
    result.ok = false;
    result.message = "Avatar image refused: " + reason + ".";
    return result;
  }
  pixels.outcome = AvatarPixels::Outcome::Decoded;
  // The Image's data pointer now belongs to pixels, whose destructor unloads it after the
  // completion has used it.
  pixels.image = *image;
  result.ok = true;
  return result;
}

OnlineResult RequestAvatarUpload(const std::string& host, uint16_t port, const std::string& token,
                                 const std::filesystem::path& imageFile) {
  // Only a file that UpdateAvatar would send is looked at; its own refusal covers the rest.
  std::error_code ec;
  // A missing or non-regular file, or a size error, skips the decode check, and UpdateAvatar
  // refuses it itself.
  const uintmax_t size = IsRegularFile(imageFile) ? fs::file_size(imageFile, ec) : 0;
  if (!ec && size > 0 && size <= kAvatarUploadMaxBytes) {
    std::string reason;
    std::optional<Image> image = DecodeAvatarFile(imageFile, &reason);
    if (!image) {
      OnlineResult refused;
      refused.message = "Avatar image refused: " + reason + ".";
      return refused;
    }
    // Only the verdict is needed here, so the decoded pixels are freed at once.
    UnloadImage(*image);
  }
  return OnlineService().UpdateAvatar(host, port, token, imageFile);
}

void ApplyAvatarUpload(std::string& statusText, OnlineAccount& account, const AvatarContext& avatars,
                       const OnlineResult& result) {
  statusText = result.message;
  if (!result.ok) return;
  // Runs only after a successful answer, so a failed upload leaves the account and the match slots
  // unchanged.
  ApplyOnlineProgress(account, result);
  if (account.username.empty()) return;
  SyncMatchAvatar(avatars, avatars.match.slot == 2 ? 2 : 1, account.username, account.avatarUrl);
}

}  // namespace clankrow
