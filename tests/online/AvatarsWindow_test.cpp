// Avatar textures against the HTTPS test backend, with a hidden window for the textures: an
// upload's new image downloaded once for the account and slot 1, failures asked for once per 30 s
// of stepped clock, images too large to decode, long URLs, and a slow old answer after a change.
#include <gtest/gtest.h>
#include <raylib.h>

#include <filesystem>
#include <string>

#include "net/OnlineService.h"
#include "online/Avatars.h"
#include "support/AvatarRecords.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/TempDataDir.h"
#include "support/TestWindow.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::AvatarRecords;
using test::OnlineTestBackend;

class AvatarsWindow : public test::WindowTest {
protected:
  void SetUp() override {
    if (!IsWindowReady()) SetConfigFlags(FLAG_WINDOW_HIDDEN);
    OpenWindow(320, 240);
  }
};

// One frame of the shell's avatar work: the account sync, the task poll, the clock.
void Frame(AvatarRecords& avatars, const OnlineAccount& account, float seconds) {
  SyncAccountAvatar(avatars.Context(), account);
  PollOnlineTasks(avatars.tasks);
  avatars.cache.clock += seconds;
}

OnlineAccount LoggedIn(const std::string& url) {
  OnlineAccount account;
  account.loggedIn = true;
  account.username = "ana";
  account.avatarUrl = url;
  return account;
}

TEST_F(AvatarsWindow, AnUploadIsDownloadedOnceForTheAccountAndSlotOne) {
  OnlineTestBackend backend({"--account", "ana:secret"});
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir data;
  AvatarRecords avatars(data.path(), backend.host(), backend.port());
  const OnlineService service;
  OnlineResult login = service.Login(backend.host(), backend.port(), "ana", "secret", "0.1.7", "", "");
  ASSERT_TRUE(login.ok) << login.message;
  OnlineAccount account = LoggedIn("");
  account.token = login.token;

  Image image = GenImageColor(8, 8, RED);
  const fs::path picture = data.path() / "me.png";
  ASSERT_TRUE(ExportImage(image, picture.c_str()));
  UnloadImage(image);
  std::string status;
  for (int upload = 1; upload <= 2; ++upload) {
    SCOPED_TRACE(upload);
    const OnlineResult uploaded = service.UpdateAvatar(backend.host(), backend.port(), account.token, picture);
    ASSERT_TRUE(uploaded.ok) << uploaded.message;
    ApplyAvatarUpload(status, account, avatars.Context(), uploaded);
    EXPECT_EQ(status, "Avatar updated.");
    for (int frame = 0; frame < 2000 && (avatars.accountAvatar.id == 0 || avatars.match.avatarOne.id == 0 ||
                                         avatars.accountAvatarUrl != account.avatarUrl);
         ++frame) {
      Frame(avatars, account, 1.0f / 60.0f);
      WaitTime(0.005);
    }
    EXPECT_NE(avatars.accountAvatar.id, 0u);
    EXPECT_NE(avatars.match.avatarOne.id, 0u);
    EXPECT_EQ(avatars.match.avatarUrlOne, account.avatarUrl);
    EXPECT_EQ(avatars.accountAvatarFile, avatars.match.avatarPathOne);  // one file for both
    EXPECT_EQ(backend.RequestCount("/avatars/ana.png"), upload);        // fetched once per upload
    EXPECT_FALSE(fs::exists(avatars.accountAvatarFile.string() + ".part"));
  }
  EXPECT_TRUE(avatars.cache.pending.empty());
  UnloadTextureIfReady(avatars.accountAvatar);
  UnloadTextureIfReady(avatars.match.avatarOne);
}

TEST_F(AvatarsWindow, FailuresAreAskedForOncePerThirtySeconds) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  for (const std::string kind : {"missing", "text", "oversize", "huge"}) {
    SCOPED_TRACE(kind);
    test::TempDataDir data;
    AvatarRecords avatars(data.path(), backend.host(), backend.port());
    const std::string route = "/__test/avatar/" + kind + "/a.png";
    const OnlineAccount account = LoggedIn(backend.base() + route);
    for (int frame = 0; frame < 140; ++frame) {  // 70 s of stepped clock, half a second a frame
      SyncAccountAvatar(avatars.Context(), account);
      ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
      avatars.cache.clock += 0.5f;
    }
    EXPECT_EQ(backend.RequestCount(route), 3);  // at 0, 30 and 60 s
    EXPECT_EQ(avatars.accountAvatar.id, 0u);
    const fs::path file = OnlineAvatarCachePath(data.path(), "ana", account.avatarUrl);
    if (kind == "huge") {
      ASSERT_TRUE(fs::exists(file));
      EXPECT_FALSE(AvatarImageLoadable(file));  // its header says 20000 x 20000: never decoded
    }
    if (kind == "oversize") {
      EXPECT_FALSE(fs::exists(file));
    }

    // A changed URL is asked for at once, whatever the hold.
    const OnlineAccount changed = LoggedIn(backend.base() + "/__test/avatar/png/" + kind + ".png");
    SyncAccountAvatar(avatars.Context(), changed);
    ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
    EXPECT_NE(avatars.accountAvatar.id, 0u);
    UnloadTextureIfReady(avatars.accountAvatar);
  }
}

TEST_F(AvatarsWindow, LongUrlsCacheAndASlowOldAnswerIsIgnored) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir data;
  AvatarRecords avatars(data.path(), backend.host(), backend.port());

  const std::string longUrl = backend.base() + "/__test/avatar/png/" + std::string(400, 'x') + ".png";
  const OnlineAccount longOne = LoggedIn(longUrl);
  SyncAccountAvatar(avatars.Context(), longOne);
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
  EXPECT_NE(avatars.accountAvatar.id, 0u);
  EXPECT_TRUE(fs::exists(OnlineAvatarCachePath(data.path(), "ana", longUrl)));

  const OnlineAccount slow = LoggedIn(backend.base() + "/__test/avatar/slow2/old.png");
  const OnlineAccount fresh = LoggedIn(backend.base() + "/__test/avatar/png/new.png");
  SyncAccountAvatar(avatars.Context(), slow);
  EXPECT_EQ(avatars.accountAvatar.id, 0u);  // a changed URL unloads at once
  for (int frame = 0; frame < 2000 && avatars.accountAvatar.id == 0; ++frame) {
    Frame(avatars, fresh, 1.0f / 60.0f);
    WaitTime(0.005);
  }
  ASSERT_NE(avatars.accountAvatar.id, 0u);
  const fs::path freshFile = OnlineAvatarCachePath(data.path(), "ana", fresh.avatarUrl);
  EXPECT_EQ(avatars.accountAvatarFile, freshFile);
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));  // the slow old answer arrives now
  EXPECT_EQ(avatars.accountAvatarFile, freshFile);
  EXPECT_EQ(avatars.accountAvatarUrl, fresh.avatarUrl);
  EXPECT_TRUE(avatars.cache.pending.empty());

  // A match snapshot without a player name caches under the slot number.
  SyncMatchAvatar(avatars.Context(), 2, "", fresh.avatarUrl);
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
  EXPECT_NE(avatars.match.avatarTwo.id, 0u);
  EXPECT_EQ(avatars.match.avatarPathTwo, OnlineAvatarCachePath(data.path(), "2", fresh.avatarUrl));
  UnloadTextureIfReady(avatars.accountAvatar);
  UnloadTextureIfReady(avatars.match.avatarTwo);
}

}  // namespace
}  // namespace clankrow
