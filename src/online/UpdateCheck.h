// The client update: the version check started at start-up, its completion that offers a newer
// build on the status line, and the download the U key starts into data/updates. Nothing is
// installed or run; the downloaded file is left for the player. The shell owns the UpdateState and
// launches the tasks; the works run on task threads with copies of their arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/OnlineProtocol.h"
#include "net/OnlineService.h"
#include "online/OnlineTasks.h"

namespace clankrow {

// A newer client the update host announced. All empty or false until the version check answers.
struct UpdateState {
  bool available = false;      // a version other than kClientVersion was announced
  std::string latestVersion;   // the announced version text
  std::string downloadPath;    // server path on the update host, beginning with "/"; empty when unusable
};

// The task keys.
inline constexpr std::string_view kVersionCheckKey = "version-check";
inline constexpr std::string_view kClientUpdateDownloadKey = "client-update-download";
// The local name of a download whose own name is unusable.
inline constexpr std::string_view kFallbackUpdateFileName = "clankrow-update";

// Work of "version-check": the update host's /latest.txt.
OnlineResult RequestLatestVersion(const std::string& host, uint16_t port);

// Completion of "version-check". A failed check, or a version that is missing or equals
// kClientVersion, changes nothing. Otherwise the update becomes available (the version cut to
// kOnlineTextMaxBytes): its location is linuxArtifact, else download; a full URL on the update
// host ("https://" + host, with ":port" unless 443) is cut to its path, and only a path beginning
// with "/" and no longer than kOnlineTextMaxBytes is kept. Status
// "Update <v> available. Press U on the main menu to download it.".
void ApplyLatestVersion(UpdateState& update, std::string& statusText, const OnlineResult& result,
                        std::string_view updateHost = kOnlineUpdateHost, uint16_t port = kOnlinePort);

// The local file name of a download path: its last segment (before any "?" or "#"), kept to the
// characters A-Z a-z 0-9 . _ -; kFallbackUpdateFileName when nothing usable is left ("", ".", "..").
std::string UpdateFileName(std::string_view downloadPath);
// dataDir / "updates" / UpdateFileName(downloadPath).
std::filesystem::path UpdateTargetPath(const std::filesystem::path& dataDir, std::string_view downloadPath);

// Work of "client-update-download": the build into `target` through target + ".part" (created
// without execute permission; redirects only to https).
OnlineResult RequestClientUpdateDownload(const std::string& host, uint16_t port, const std::string& downloadPath,
                                         const std::filesystem::path& target);

// What the U key does while an update is known: without a download path, the missing-build status;
// otherwise status "Downloading Clankrow <v>..." and the unique "client-update-download" task (a
// download already running keeps that status and starts nothing).
void StartUpdateDownload(std::vector<OnlineTask>& tasks, const UpdateState& update,
                         const std::filesystem::path& dataDir, std::string& statusText,
                         const std::string& host = std::string(kOnlineUpdateHost), uint16_t port = kOnlinePort);

// Completion of "client-update-download": "Update downloaded: <file>" or the failure's message.
// The update stays available, so U may download again.
void ApplyClientUpdateDownload(std::string& statusText, const OnlineResult& result);

}  // namespace clankrow
