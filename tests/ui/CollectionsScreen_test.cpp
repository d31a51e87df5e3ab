// The Song Collections screen without a window: where each pack's ZIP lands, the "Downloaded" test
// that follows the file, and the screen's input over FrameInput.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/FrameInputs.h"
#include "support/TempDataDir.h"
#include "ui/CollectionsScreen.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;

// The ZIP is named by the text after the last slash of urlPath, with only %20 decoded. An empty
// tail, from "" or a trailing slash, falls back to "collection.zip"; a tail of blanks is kept as
// it is.
TEST(CollectionsScreen, DownloadPaths) {
  struct Row {
    const char* name;
    std::string urlPath;
    std::string file;
  };
  const std::vector<Row> rows = {
      {"the first pack", EtternaCollections()[0].urlPath, "2013 Animi Pack II.zip"},
      {"the second pack", EtternaCollections()[1].urlPath, "Ace Megapack.zip"},
      {"the third pack", EtternaCollections()[2].urlPath, "3guys1pack.zip"},
      {"a path ending in a slash", "/ranked/", "collection.zip"},
      {"no slash: the whole text", "pack%20one.zip", "pack one.zip"},
      {"only %20 is decoded", "/a/b%20c%2Fd%2e.zip", "b c%2Fd%2e.zip"},
      {"blanks only", "/%20%20", "  "},
      {"empty", "", "collection.zip"},
  };
  // No folder is created here: the path is only built from data.
  const fs::path data = "/games/data";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SongCollectionEntry entry;
    entry.urlPath = row.urlPath;
    EXPECT_EQ(CollectionDownloadPath(data, entry), data / "downloads" / "collections" / row.file);
  }
}

TEST(CollectionsScreen, TheTable) {
  const std::vector<SongCollectionEntry>& packs = EtternaCollections();
  ASSERT_EQ(packs.size(), 3u);
  // Equal addresses show that every call returns the same vector.
  EXPECT_EQ(&packs, &EtternaCollections());  // one list, built once
  EXPECT_EQ(packs[0].name, "2013 Animi Pack II");
  EXPECT_EQ(packs[1].description, "Ranked keyboard pack with broad chart coverage.");
  EXPECT_EQ(packs[2].source, "EtternaOnline ranked");
  EXPECT_EQ(packs[2].urlPath, "/ranked/3guys1pack.zip");
}

// Two bytes "PK" are enough: the test looks at whether the file is there, not at what it holds.
TEST(CollectionsScreen, DownloadedFollowsTheZip) {
  test::TempDataDir dir;
  const fs::path data = dir / "data";
  const SongCollectionEntry& pack = EtternaCollections()[1];
  EXPECT_FALSE(CollectionDownloaded(data, pack));
  dir.Write("data/downloads/collections/Ace Megapack.zip", "PK");
  EXPECT_TRUE(CollectionDownloaded(data, pack));
  // One pack's file does not mark another pack as downloaded.
  EXPECT_FALSE(CollectionDownloaded(data, EtternaCollections()[0]));
  fs::remove(CollectionDownloadPath(data, pack));
  EXPECT_FALSE(CollectionDownloaded(data, pack));
  // Anything standing there counts, a link that leads nowhere too.
  fs::create_symlink(dir / "nowhere", CollectionDownloadPath(data, pack));
  EXPECT_TRUE(CollectionDownloaded(data, pack));
}

// Pack rows are 74 high, one every 86 px from y 154 (12 px gaps). Back follows as id 3 at y 424,
// 52 high. The source panel ends at 918 + 938 = 1856, 64 px short of 1920.
TEST(CollectionsScreen, Layout) {
  const CollectionsLayout wide = LayoutCollectionsScreen(1920.0f, 1080.0f);
  EXPECT_FLOAT_EQ(wide.listWidth, 820.0f);
  ASSERT_EQ(wide.rows.size(), 4u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wide.rows[static_cast<size_t>(i)].id, i);
    EXPECT_FLOAT_EQ(wide.rows[static_cast<size_t>(i)].rect.y, 154.0f + 86.0f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(wide.rows[static_cast<size_t>(i)].rect.height, 74.0f);
  }
  EXPECT_EQ(wide.rows[3].id, 3);
  EXPECT_FLOAT_EQ(wide.rows[3].rect.y, 424.0f);
  EXPECT_FLOAT_EQ(wide.rows[3].rect.height, 52.0f);
  EXPECT_FLOAT_EQ(wide.sourcePanel.x, 918.0f);
  EXPECT_FLOAT_EQ(wide.sourcePanel.width, 938.0f);
  const CollectionsLayout narrow = LayoutCollectionsScreen(800.0f, 600.0f);
  EXPECT_FLOAT_EQ(narrow.listWidth, 672.0f);
  EXPECT_FLOAT_EQ(narrow.sourcePanel.width, 320.0f);
}

TEST(CollectionsScreen, Input) {
  using test::Frame;
  struct Row {
    const char* name;
    int32_t index;
    Frame frame;
    int32_t indexAfter;
    int32_t clicks;
    bool leave;
    std::optional<int32_t> download;
  };
  // Four rows wrap: up from pack 0 selects Back (3), down from Back selects pack 0. Up and down in
  // one frame land back on 2 but count two clicks. Select on Back and MenuBack both leave.
  const std::vector<Row> rows = {
      {"MenuUp on the first pack selects Back", 0, Frame().Press(InputAction::MenuUp), 3, 1, false, {}},
      {"MenuDown on Back selects the first pack", 3, Frame().Press(InputAction::MenuDown), 0, 1, false, {}},
      {"MenuDown", 1, Frame().Press(InputAction::MenuDown), 2, 1, false, {}},
      {"MenuUp and MenuDown in one frame", 2, Frame().Press(InputAction::MenuUp).Press(InputAction::MenuDown), 2, 2,
       false, {}},
      {"MenuSelect on a pack", 1, Frame().Press(InputAction::MenuSelect), 1, 1, false, 1},
      {"MenuSelect on Back", 3, Frame().Press(InputAction::MenuSelect), 3, 1, true, {}},
      {"MenuBack", 2, Frame().Press(InputAction::MenuBack), 2, 1, true, {}},
      {"a move, then MenuSelect on the new row", 0, Frame().Press(InputAction::MenuDown).Press(InputAction::MenuSelect),
       1, 2, false, 1},
      {"a click on the third pack", 0, Frame().Click(500.0f, 154.0f + 172.0f + 30.0f), 2, 1, false, 2},
      {"a click on Back", 0, Frame().Click(100.0f, 440.0f), 3, 1, true, {}},
      {"a click with MenuSelect is one activation", 1, Frame().Click(100.0f, 170.0f).Press(InputAction::MenuSelect), 0,
       1, false, 0},
      {"a click between two packs", 1, Frame().Click(100.0f, 154.0f + 74.0f + 5.0f), 1, 0, false, {}},
      {"a click on the source panel", 1, Frame().Click(1000.0f, 300.0f), 1, 0, false, {}},
      {"the wheel is not used", 1, Frame().Wheel(1.0f), 1, 0, false, {}},
      {"the mouse over a row without a press", 1, Frame().Mouse(100.0f, 170.0f), 1, 0, false, {}},
  };
  // The same 1920 x 1080 layout as the Layout test, so the click coordinates above follow from its
  // numbers.
  const CollectionsLayout layout = LayoutCollectionsScreen(1920.0f, 1080.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t index = row.index;
    const CollectionsAction action = HandleCollectionsInput(index, row.frame, layout);
    EXPECT_EQ(index, row.indexAfter);
    EXPECT_EQ(action.clicks, row.clicks);
    EXPECT_EQ(action.leave, row.leave);
    EXPECT_EQ(action.download, row.download);
  }
}

}  // namespace
}  // namespace clankrow
