// Avatar textures against the HTTPS test backend, with a hidden window for the textures: an
// upload's new image downloaded once for the account and slot 1, failed downloads asked for once
// per 30 s of stepped clock, images that cannot be shown (not an image, WebP, too large, a
// decompression bomb) refused once, cached files decoded off the main thread, long URLs, and a
// slow old answer after a change.
#include <gtest/gtest.h>
#include <raylib.h>

#include <filesystem>
#include <string>

#include "net/OnlineService.h"
#include "online/Avatars.h"
#include "support/AvatarRecords.h"
#include "support/OnlineTaskPolling.h"
#include "support/OnlineTestBackend.h"
#include "support/PngBytes.h"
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

  // An image the game could not show is refused before anything is sent.
  const fs::path webp = data.Write("webp-named.png", std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0", 20));
  const OnlineResult refused = RequestAvatarUpload(backend.host(), backend.port(), account.token, webp);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Avatar image refused: not a PNG, JPEG, GIF or BMP image.");
  EXPECT_EQ(backend.RequestCount("/account/avatar"), 0);

  Image image = GenImageColor(8, 8, RED);
  const fs::path picture = data.path() / "me.png";
  ASSERT_TRUE(ExportImage(image, picture.c_str()));
  UnloadImage(image);
  std::string status;
  for (int upload = 1; upload <= 2; ++upload) {
    SCOPED_TRACE(upload);
    const OnlineResult uploaded = RequestAvatarUpload(backend.host(), backend.port(), account.token, picture);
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

TEST_F(AvatarsWindow, FailedDownloadsAreAskedForOncePerThirtySeconds) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  for (const std::string kind : {"missing", "oversize"}) {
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
    EXPECT_FALSE(fs::exists(OnlineAvatarCachePath(data.path(), "ana", account.avatarUrl)));
    EXPECT_TRUE(avatars.statusText.empty());  // a failed download is silent

    // A changed URL is asked for at once, whatever the hold.
    const OnlineAccount changed = LoggedIn(backend.base() + "/__test/avatar/png/" + kind + ".png");
    SyncAccountAvatar(avatars.Context(), changed);
    ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
    EXPECT_NE(avatars.accountAvatar.id, 0u);
    UnloadTextureIfReady(avatars.accountAvatar);
  }
}

// An image that arrives but cannot be shown is refused once: deleted from the cache, never asked
// for again while the game runs, and the status line says why. The bomb's data would inflate to
// 128 MiB behind a 2048 x 2048 header; it used to freeze the game while decoding on the main
// thread, and again at every login from the cache.
TEST_F(AvatarsWindow, ImagesThatCannotBeShownAreRefusedOnce) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  struct Row {
    const char* kind;
    const char* status;
  };
  const Row rows[] = {
      {"text", "Your avatar image was refused: not a PNG, JPEG, GIF or BMP image."},
      {"webp", "Your avatar image was refused: not a PNG, JPEG, GIF or BMP image."},
      {"huge", "Your avatar image was refused: 20000 x 20000 pixels is more than 2048 x 2048."},
      {"bomb", "Your avatar image was refused: its pixel data unpacks to more than its 2048 x 2048 pixels need."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    test::TempDataDir data;
    AvatarRecords avatars(data.path(), backend.host(), backend.port());
    const std::string route = std::string("/__test/avatar/") + row.kind + "/a.png";
    const OnlineAccount account = LoggedIn(backend.base() + route);
    for (int frame = 0; frame < 140; ++frame) {  // 70 s of stepped clock
      SyncAccountAvatar(avatars.Context(), account);
      ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
      avatars.cache.clock += 0.5f;
    }
    EXPECT_EQ(backend.RequestCount(route), 1);
    EXPECT_EQ(avatars.accountAvatar.id, 0u);
    EXPECT_FALSE(fs::exists(OnlineAvatarCachePath(data.path(), "ana", account.avatarUrl)));
    EXPECT_EQ(avatars.statusText, row.status);

    // The same image for a match slot: refused without a request, by its URL.
    avatars.statusText.clear();
    SyncMatchAvatar(avatars.Context(), 2, "bo", account.avatarUrl);
    EXPECT_TRUE(avatars.tasks.empty());
    EXPECT_EQ(backend.RequestCount(route), 1);
  }

  // A match slot's refusal names the slot.
  test::TempDataDir data;
  AvatarRecords avatars(data.path(), backend.host(), backend.port());
  SyncMatchAvatar(avatars.Context(), 2, "bo", backend.base() + "/__test/avatar/webp/b.webp");
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
  EXPECT_EQ(avatars.statusText, "P2's avatar image was refused: not a PNG, JPEG, GIF or BMP image.");
}

// What is in the cache is decoded on the task's thread, never in the frame that asks for it: a
// cached bomb is refused and deleted without a request; a good cached image loads without one, as
// a texture of at most 256 pixels a side.
TEST_F(AvatarsWindow, CachedFilesAreDecodedOffTheMainThread) {
  OnlineTestBackend backend;
  ASSERT_TRUE(backend.started()) << backend.error();
  test::TempDataDir data;
  AvatarRecords avatars(data.path(), backend.host(), backend.port());
  const OnlineAccount bomb = LoggedIn(backend.base() + "/__test/avatar/png/bomb.png");
  const fs::path bombFile = OnlineAvatarCachePath(data.path(), "ana", bomb.avatarUrl);
  data.Write(fs::relative(bombFile, data.path()), test::PngBomb(1024, 1024, uint64_t{64} << 20));
  SyncAccountAvatar(avatars.Context(), bomb);
  EXPECT_EQ(avatars.accountAvatar.id, 0u);  // nothing decoded in this frame: a task does it
  EXPECT_EQ(avatars.tasks.size(), 1u);
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
  EXPECT_EQ(avatars.accountAvatar.id, 0u);
  EXPECT_FALSE(fs::exists(bombFile));
  EXPECT_EQ(avatars.statusText,
            "Your avatar image was refused: its pixel data unpacks to more than its 1024 x 1024 pixels need.");
  EXPECT_EQ(backend.RequestCount("/__test/avatar/png/bomb.png"), 0);

  const OnlineAccount good = LoggedIn(backend.base() + "/__test/avatar/png/good.png");
  const fs::path goodFile = OnlineAvatarCachePath(data.path(), "ana", good.avatarUrl);
  data.Write(fs::relative(goodFile, data.path()), test::SolidPng(1200, 600));
  SyncAccountAvatar(avatars.Context(), good);
  EXPECT_EQ(avatars.accountAvatar.id, 0u);
  ASSERT_TRUE(test::PollUntilEmpty(avatars.tasks));
  ASSERT_NE(avatars.accountAvatar.id, 0u);
  EXPECT_EQ(avatars.accountAvatar.width, 256);
  EXPECT_EQ(avatars.accountAvatar.height, 128);
  EXPECT_EQ(avatars.accountAvatarFile, goodFile);
  EXPECT_EQ(backend.RequestCount("/__test/avatar/png/good.png"), 0);
  UnloadTextureIfReady(avatars.accountAvatar);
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
