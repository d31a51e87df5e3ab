// The update check: what the version file offers, where a download goes, and one real download of
// a client build from the test backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "online/UpdateCheck.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

// Sets only ok and the "key=value" lines, the two parts of a result that ApplyLatestVersion reads,
// so each row controls just whether the check succeeded and what the file said.
OnlineResult VersionFile(std::vector<std::string> lines, bool ok = true) {
  OnlineResult result;
  result.ok = ok;
  result.lines = std::move(lines);
  return result;
}

// Each row passes one version file to ApplyLatestVersion on a fresh UpdateState. The expectations:
// any version other than the running one is offered, an older one included. The download path is
// kept only when it is an absolute path, or a full URL whose host is exactly the update host, and
// no longer than 512 bytes. Every other location leaves the path empty while the update still
// counts as available.
TEST(UpdateCheck, WhatTheVersionFileOffers) {
  struct Row {
    const char* name;
    OnlineResult result;
    bool available;
    std::string downloadPath;
  };
  // The full-URL rows are built on this text. The rows that append a further domain, or a user
  // part with '@', check that the host is compared whole rather than as a string prefix.
  const std::string host = "https://updates.clankrow.net";
  const std::vector<Row> rows = {
      {"own version", VersionFile({"version=0.1.7", "download=/b/x.tar.gz"}), false, ""},
      {"failed check", VersionFile({"version=0.2.0"}, false), false, ""},
      {"no version", VersionFile({"download=/b/x.tar.gz"}), false, ""},
      {"older version still counts", VersionFile({"version=0.1.5", "download=/b/old.tar.gz"}), true, "/b/old.tar.gz"},
      {"linux artifact preferred", VersionFile({"version=0.2.0", "download=/b/any.zip", "linuxArtifact=/b/linux.tar.gz"}),
       true, "/b/linux.tar.gz"},
      {"empty artifact falls back", VersionFile({"version=0.2.0", "linuxArtifact=", "download=/b/any.zip"}), true,
       "/b/any.zip"},
      {"full URL on the update host", VersionFile({"version=0.2.0", "download=" + host + "/b/x.tar.gz"}), true,
       "/b/x.tar.gz"},
      {"full URL elsewhere", VersionFile({"version=0.2.0", "download=https://evil.example/x.tar.gz"}), true, ""},
      {"host that only starts like ours", VersionFile({"version=0.2.0", "download=" + host + ".evil.example/x"}),
       true, ""},
      {"user part after our host", VersionFile({"version=0.2.0", "download=" + host + "@evil.example/x"}), true, ""},
      {"relative location", VersionFile({"version=0.2.0", "download=b/x.tar.gz"}), true, ""},
      {"no location", VersionFile({"version=0.2.0"}), true, ""},
      // a path is never cut (it would name another file): one longer than a reply's texts is unused
      {"location of 512 bytes", VersionFile({"version=0.2.0", "download=/" + std::string(511, 'b')}), true,
       "/" + std::string(511, 'b')},
      {"location of 513 bytes", VersionFile({"version=0.2.0", "download=/" + std::string(512, 'b')}), true, ""},
  };
  // Each row gets its own UpdateState and status, so nothing one row sets can leak into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateState update;
    // Starts as a marker so that a row offering nothing can prove the status was left untouched
    // rather than overwritten.
    std::string status = "before";
    ApplyLatestVersion(update, status, row.result);
    EXPECT_EQ(update.available, row.available);
    EXPECT_EQ(update.downloadPath, row.downloadPath);
    // Available rows expect the status line to carry the stored latestVersion. The others expect
    // latestVersion never to be set.
    if (row.available) {
      EXPECT_EQ(status, "Update " + update.latestVersion + " available. Press U on the main menu to download it.");
    } else {
      EXPECT_EQ(status, "before");
      EXPECT_TRUE(update.latestVersion.empty());
    }
  }
}

// An update host that announces a version of megabytes: the version, and the status line that
// shows it, keep 512 bytes of it (whole UTF-8 characters), so no frame draws or fits more.
TEST(UpdateCheck, ALongVersionTextIsCut) {
  // Built from five-byte units until it passes 4 MiB, far beyond any limit the parser could keep.
  std::string version;
  while (version.size() < 4 * 1024 * 1024) version += "0.\xE2\x82\xAC";  // "0.€", five bytes
  // Worked cut: 3 bytes of prefix plus 101 whole five-byte units is 508 bytes, and the next "0."
  // makes 510. The following three-byte character would end at byte 513, past the 512-byte limit,
  // so the cut falls at 510.
  version = "123" + version;  // so that the byte limit falls inside a "€"
  UpdateState update;
  std::string status;
  ApplyLatestVersion(update, status, VersionFile({"version=" + version, "download=/b/x.tar.gz"}));
  EXPECT_TRUE(update.available);
  EXPECT_EQ(update.latestVersion, version.substr(0, 510));  // "123", 101 whole "0.€" and "0."
  EXPECT_EQ(status, "Update " + update.latestVersion + " available. Press U on the main menu to download it.");
  EXPECT_EQ(update.downloadPath, "/b/x.tar.gz");
}

// Each row shows how UpdateFileName derives a local name. Only the last path segment is kept, and
// a query or fragment is dropped. Characters such as spaces, ';', '~', '%' and bytes of multibyte
// characters are removed without decoding. Whatever remains is replaced by a fixed fallback name
// when it is empty, "." or "..".
TEST(UpdateCheck, LocalFileNames) {
  struct Row {
    const char* downloadPath;
    const char* name;
  };
  const std::vector<Row> rows = {
      {"/builds/linux/clankrow-0.2.0.tar.gz", "clankrow-0.2.0.tar.gz"},
      {"/builds/clankrow 0.2.0;rm -rf ~.sh", "clankrow0.2.0rm-rf.sh"},
      {"/builds/x.tar.gz?sig=abc/def", "x.tar.gz"},
      {"/builds/x.tar.gz#frag", "x.tar.gz"},
      {"/builds/", "clankrow-update"},
      {"/builds/..", "clankrow-update"},
      {"/builds/.", "clankrow-update"},
      {"/%2e%2e", "2e2e"},
      {"/\xC3\xA9t\xC3\xA9", "t"},
      {"/\xC3\xA9", "clankrow-update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.downloadPath);
    EXPECT_EQ(UpdateFileName(row.downloadPath), row.name);
  }
  // The target always sits in the data folder's updates subfolder under the sanitized name, so the
  // ".." segments of the download path cannot climb out: only "x.zip" survives.
  EXPECT_EQ(UpdateTargetPath("/data", "/b/../../x.zip"), std::filesystem::path("/data/updates/x.zip"));
}

// An update marked available but with no download path: the start refuses with a status line and
// queues no task.
TEST(UpdateCheck, MissingBuildStartsNothing) {
  std::vector<OnlineTask> tasks;
  UpdateState update{true, "0.2.0", ""};
  std::string status;
  StartUpdateDownload(tasks, update, "/nonexistent", status);
  EXPECT_EQ(status, "Update is available, but the download manifest is missing this platform build.");
  EXPECT_TRUE(tasks.empty());
}

// The backend announces a newer version and a linuxArtifact path. The check runs as a unique task,
// and its completion applies the result with the backend's host and port, so the announced path is
// accepted as on the update host.
TEST(UpdateCheck, VersionCheckAndDownloadFromTheBackend) {
  test::OnlineTestBackend backend({"--latest", "version=0.2.0", "--latest", "linuxArtifact=/files/clankrow-0.2.0.run"});
  ASSERT_TRUE(backend.started()) << backend.error();
  backend.dir().Write("files/clankrow-0.2.0.run", "#!/bin/sh\necho new build\n");
  test::TempDataDir data;

  std::vector<OnlineTask> tasks;
  UpdateState update;
  std::string status;
  LaunchOnlineTask(
      tasks, std::string(kVersionCheckKey), [&backend] { return RequestLatestVersion(backend.host(), backend.port()); },
      [&](OnlineResult result) { ApplyLatestVersion(update, status, result, backend.host(), backend.port()); }, true);
  ASSERT_TRUE(test::PollUntilEmpty(tasks));
  ASSERT_TRUE(update.available) << status;
  EXPECT_EQ(update.downloadPath, "/files/clankrow-0.2.0.run");

  // Two presses while the first download runs start one download; both show the status.
  StartUpdateDownload(tasks, update, data.path(), status, backend.host(), backend.port());
  EXPECT_EQ(status, "Downloading Clankrow 0.2.0...");
  // The second start finds the unique download task still pending: it adds nothing but repeats the
  // same status.
  StartUpdateDownload(tasks, update, data.path(), status, backend.host(), backend.port());
  EXPECT_EQ(status, "Downloading Clankrow 0.2.0...");
  EXPECT_EQ(tasks.size(), 1u);
  ASSERT_TRUE(test::PollUntilEmpty(tasks));
  const std::filesystem::path target = data / "updates" / "clankrow-0.2.0.run";
  EXPECT_EQ(status, "Update downloaded: " + target.string());
  EXPECT_EQ(test::ReadFileText(target), "#!/bin/sh\necho new build\n");
  // The build's permission bits are read back: none of the three execute bits (mask 0111) may be
  // set.
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "a downloaded build is never made executable";
  // A finished download leaves the update available, so another press starts a new download.
  EXPECT_TRUE(update.available);  // U may download again

  // A failed download shows the transport's message.
  update.downloadPath = "/files/missing.run";
  // The same task list is reused once it has emptied. The missing file's HTTP failure message
  // becomes the status line as it is.
  StartUpdateDownload(tasks, update, data.path(), status, backend.host(), backend.port());
  ASSERT_TRUE(test::PollUntilEmpty(tasks));
  EXPECT_EQ(status, "Online file request failed (HTTP 404).");
}

// One redirect hop to a plain-HTTP URL: the download must fail and leave neither the target nor
// its ".part" temporary file behind.
TEST(UpdateCheck, RedirectToPlainHttpIsRefused) {
  test::OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir data;
  const OnlineResult result = RequestClientUpdateDownload(
      backend.host(), backend.port(), "/__test/redirect?hops=1&final=http://127.0.0.1:1/x.run", data / "x.run");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(std::filesystem::exists(data / "x.run"));
  EXPECT_FALSE(std::filesystem::exists(data / "x.run.part"));
}

}  // namespace
}  // namespace clankrow
