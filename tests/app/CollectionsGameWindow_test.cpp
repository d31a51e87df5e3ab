// The real game on an X server of its own, with a Discord stand-in on a Unix socket under its
// XDG_RUNTIME_DIR and one pack's ZIP already on disk: Main Menu row 4 (Down x4, Enter) opens Song
// Collections, whose rows read "Downloaded" only for that pack, and Discord is told about the Main
// Menu and then the Song Collections scene.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/DiscordRpc.h"
#include "support/FakeDiscordIpc.h"
#include "support/GameScreens.h"
#include "support/RunningGame.h"
#include "support/Screenshot.h"
#include "support/TempDataDir.h"
#include "ui/CollectionsScreen.h"
#include "ui/MenuWidgets.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the suite's one run of the game showed and how it ended.
struct CollectionsRun {
  bool windowSeen = false;
  bool aliveBeforeClose = false;
  std::optional<int> exitCode;
  test::XwdImage shot;  // Song Collections
  std::string errorText;
};

class CollectionsGame : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!test::GameToolsAvailable()) return;
    dir_ = new test::TempDataDir();
    dir_->Write("data/settings.ini", "setupComplete=1\n");
    dir_->Write("data/downloads/collections/Ace Megapack.zip", "PK");
    fs::create_directories(*dir_ / "run");
    discord_ = new test::FakeDiscordIpc(*dir_ / "run/discord-ipc-0", *dir_ / "discord.log");
    run_ = new CollectionsRun();
    test::RunningGame game(dir_->path(), {}, {.environment = {"XDG_RUNTIME_DIR=" + (*dir_ / "run").string()}});
    run_->windowSeen = game.windowSeen();
    // The first pack's row selected: its accent bar (where the Main Menu's first row has none
    // once the fourth is selected).
    const auto firstPackSelected = [](const test::XwdImage& shot) {
      return test::PixelNear(shot.Pixel(74, 154 + 37), test::Neon().accent);
    };
    if (game.WaitForShot(test::ShowsMainMenu) && test::MenuDownTo(game, 4, test::OnMainMenuRow) &&
        game.KeyUntilShows("Return", firstPackSelected, 3)) {
      run_->shot = game.Shot();
    }
    run_->aliveBeforeClose = game.Alive();
    run_->exitCode = game.Close();
    run_->errorText = game.errorText();
  }
  static void TearDownTestSuite() {
    delete run_;
    delete discord_;
    delete dir_;
    run_ = nullptr;
    discord_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (run_ == nullptr) GTEST_SKIP() << test::kGameToolsMissing;
    ASSERT_TRUE(discord_->ready());
    ASSERT_TRUE(run_->windowSeen) << run_->errorText;
    EXPECT_TRUE(run_->aliveBeforeClose);
    EXPECT_EQ(run_->exitCode, 0) << run_->errorText;
  }

  // Pixels of a colour in the status label of pack row i ("Downloaded" / "Download + Import").
  static int LabelPixels(int row, Color colour) {
    const CollectionsLayout layout = LayoutCollectionsScreen(1920.0f, 1080.0f);
    const int x0 = static_cast<int>(64.0f + layout.listWidth - 176.0f);
    const int y0 = static_cast<int>(layout.rows[static_cast<size_t>(row)].rect.y + 24.0f);
    int count = 0;
    for (int y = y0; y < y0 + 20; ++y) {
      for (int x = x0; x < x0 + 170; ++x) count += test::PixelNear(run_->shot.Pixel(x, y), colour);
    }
    return count;
  }

  static test::TempDataDir* dir_;
  static test::FakeDiscordIpc* discord_;
  static CollectionsRun* run_;
};

test::TempDataDir* CollectionsGame::dir_ = nullptr;
test::FakeDiscordIpc* CollectionsGame::discord_ = nullptr;
CollectionsRun* CollectionsGame::run_ = nullptr;

TEST_F(CollectionsGame, RowFourOpensCollectionsAndTheZipMarksItsPack) {
  ASSERT_FALSE(run_->shot.empty());
  const MenuStyle& neon = test::Neon();
  // The first pack is selected (its accent bar) and not downloaded; the second one is.
  EXPECT_TRUE(test::PixelNear(run_->shot.Pixel(74, 154 + 37), neon.accent));
  EXPECT_GT(LabelPixels(0, neon.accent), 20);
  EXPECT_EQ(LabelPixels(0, neon.accentAlt), 0);
  EXPECT_GT(LabelPixels(1, neon.accentAlt), 20);
  EXPECT_EQ(LabelPixels(1, neon.accent), 0);
  EXPECT_GT(LabelPixels(2, neon.accent), 20);
}

TEST_F(CollectionsGame, DiscordHearsMainMenuThenCollections) {
  test::FakeDiscordLog log;
  const auto activities = [](const test::FakeDiscordLog& read) {
    std::vector<std::string> payloads;
    for (const auto& frame : read.frames) {
      if (frame.opcode == kDiscordOpFrame && frame.payload.find("\"cmd\":\"SET_ACTIVITY\"") != std::string::npos) {
        payloads.push_back(frame.payload);
      }
    }
    return payloads;
  };
  discord_->WaitUntil([&](const test::FakeDiscordLog& read) { return activities(read).size() >= 2; }, &log);
  ASSERT_FALSE(log.frames.empty());
  EXPECT_EQ(log.frames[0].opcode, kDiscordOpHandshake);
  EXPECT_NE(log.frames[0].payload.find(std::string(kDiscordApplicationId)), std::string::npos);
  const std::vector<std::string> sent = activities(log);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[0].find("\"details\":\"Main Menu\",\"state\":\"Offline\""), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("\"buttons\":[{\"label\":\"Play Clankrow\",\"url\":\"https://clankrow.net\"}]"),
            std::string::npos)
      << sent[0];
  EXPECT_NE(sent[1].find("\"details\":\"Song Collections\",\"state\":\"Browsing downloadable packs\""),
            std::string::npos)
      << sent[1];
  for (const auto& frame : log.frames) EXPECT_TRUE(frame.json) << frame.payload;
}

}  // namespace
}  // namespace clankrow
