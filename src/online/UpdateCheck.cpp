#include "online/UpdateCheck.h"

#include <fmt/format.h>

#include "charts/PathText.h"

namespace clankrow {

namespace fs = std::filesystem;

OnlineResult RequestLatestVersion(const std::string& host, uint16_t port) {
  return OnlineService().FetchLatestVersion(host, port);
}

void ApplyLatestVersion(UpdateState& update, std::string& statusText, const OnlineResult& result,
                        std::string_view updateHost, uint16_t port) {
  if (!result.ok) return;
  // The version is shown on the status line: cut like every text of a reply.
  const std::string version = OnlineTextValue(result, "version");
  // Any other text counts, an older one too: versions are not ordered.
  if (version.empty() || version == kClientVersion) return;
  update.latestVersion = version;
  std::string location = OnlineValue(result, "linuxArtifact");
  if (location.empty()) location = OnlineValue(result, "download");
  // A location is a path to fetch, so it is never cut (a cut one would name another file); one
  // longer than any text a reply may keep is not used.
  if (location.size() > kOnlineTextMaxBytes) location.clear();
  const std::string prefix = port == 443 || port == 0 ? fmt::format("https://{}", updateHost)
                                                      : fmt::format("https://{}:{}", updateHost, port);
  if (location.starts_with(prefix)) location.erase(0, prefix.size());
  // What is left must be a path on the update host: a location elsewhere ("https://other/...",
  // or a longer host name that merely starts like ours) or a relative one is not used.
  update.downloadPath = !location.empty() && location.front() == '/' ? location : std::string();
  update.available = true;
  statusText = fmt::format("Update {} available. Press U on the main menu to download it.", version);
}

std::string UpdateFileName(std::string_view downloadPath) {
  const size_t query = downloadPath.find_first_of("?#");
  const std::string last = FileNameFromPath(downloadPath.substr(0, query));
  std::string name;
  for (const char c : last) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (kept) name += c;
  }
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackUpdateFileName);
  return name;
}

fs::path UpdateTargetPath(const fs::path& dataDir, std::string_view downloadPath) {
  return dataDir / "updates" / UpdateFileName(downloadPath);
}

OnlineResult RequestClientUpdateDownload(const std::string& host, uint16_t port, const std::string& downloadPath,
                                         const fs::path& target) {
  return OnlineService().DownloadFile(host, port, downloadPath, target, OnlineDownloadKind::ClientUpdate);
}

void StartUpdateDownload(std::vector<OnlineTask>& tasks, const UpdateState& update, const fs::path& dataDir,
                         std::string& statusText, const std::string& host, uint16_t port) {
  if (update.downloadPath.empty()) {
    statusText = "Update is available, but the download manifest is missing this platform build.";
    return;
  }
  const fs::path target = UpdateTargetPath(dataDir, update.downloadPath);
  statusText = fmt::format("Downloading Clankrow {}...", update.latestVersion);
  LaunchOnlineTask(
      tasks, std::string(kClientUpdateDownloadKey),
      [host, port, path = update.downloadPath, target] { return RequestClientUpdateDownload(host, port, path, target); },
      [&statusText](OnlineResult result) { ApplyClientUpdateDownload(statusText, result); }, true);
}

void ApplyClientUpdateDownload(std::string& statusText, const OnlineResult& result) {
  statusText = result.ok ? "Update downloaded: " + OnlineValue(result, "path") : result.message;
}

}  // namespace clankrow
