/*
 * Tests the asset catalog in two layers. Fixed tables check how pack types map to display names
 * and folder names, and how loosely type text is parsed. Manifests written into temporary folders
 * then check which ones ReadPackManifest turns into a pack, and how it cleans ids. They also check
 * how it resolves preview and file entries while keeping them inside the pack. The last tests run
 * Load over a whole data folder and check listing order, lookups by id and type, folder creation
 * and that each load rebuilds the list. Every test makes its own TempDataDir, so no files carry
 * over between tests.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/AssetCatalog.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::TempDataDir;
using testing::ElementsAre;
using testing::Pair;

using FileList = std::vector<std::pair<std::string, fs::path>>;

// Reduces packs to their ids in catalog order, so ElementsAre can check ordering without comparing
// whole packs.
std::vector<std::string> Ids(const std::vector<AssetPack>& packs) {
  std::vector<std::string> ids;
  for (const AssetPack& pack : packs) ids.push_back(pack.id);
  return ids;
}

TEST(AssetCatalog, TypeNamesFoldersAndTexts) {
  struct Row {
    AssetPackType type;
    const char* name;
    const char* folder;
  };
  // The cast of -2 gives a value outside every enumerator; it must still map to "Unknown" for both
  // the name and the folder.
  const std::vector<Row> rows = {
      {AssetPackType::Theme, "Theme", "themes"},        {AssetPackType::Noteskin, "Noteskin", "noteskins"},
      {AssetPackType::BoardSkin, "Board Skin", "boards"}, {AssetPackType::Sfx, "SFX", "sfx"},
      {AssetPackType::Music, "Music", "music"},         {AssetPackType::Unknown, "Unknown", "unknown"},
      {static_cast<AssetPackType>(-2), "Unknown", "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AssetPackTypeName(row.type), row.name);
    EXPECT_EQ(AssetPackTypeFolder(row.type), row.folder);
  }

  // Case and surrounding spaces are ignored, and plural, hyphenated and "Pack"-suffixed spellings
  // are accepted. A bare "skin", an inner space as in "note skin", and the empty string all give
  // Unknown.
  const std::vector<std::pair<const char*, AssetPackType>> texts = {
      {"theme", AssetPackType::Theme},        {" Themes ", AssetPackType::Theme},
      {"noteskin", AssetPackType::Noteskin},  {"NOTESKINS", AssetPackType::Noteskin},
      {"note-skin", AssetPackType::Noteskin}, {"Noteskin Pack", AssetPackType::Noteskin},
      {"board", AssetPackType::BoardSkin},    {"boards", AssetPackType::BoardSkin},
      {"boardskin", AssetPackType::BoardSkin}, {"board-skin", AssetPackType::BoardSkin},
      {"SFX", AssetPackType::Sfx},            {"sound", AssetPackType::Sfx},
      {"sounds", AssetPackType::Sfx},         {"music", AssetPackType::Music},
      {"song", AssetPackType::Music},         {"Songs", AssetPackType::Music},
      {"skin", AssetPackType::Unknown},       {"note skin", AssetPackType::Unknown},
      {"", AssetPackType::Unknown},           {"unknown", AssetPackType::Unknown},
  };
  for (const auto& [text, type] : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(AssetPackTypeFromString(text), type);
  }
}

TEST(AssetCatalog, ReadsAManifest) {
  TempDataDir dir;
  const fs::path folder = dir / "crisp";
  // Lines starting with # or ; are skipped. Keys and values are trimmed and keys match in any
  // case. A later name replaces an earlier one. Lines with no '=', an empty key or an empty value
  // are dropped. A value keeps everything after the first '=', so "odd" gets "a=b.wav".
  dir.Write("crisp/manifest.ini",
            "# a comment\n"
            "; another comment\n"
            "  Type = SFX  \n"
            "ID = Crisp Hits!\n"
            "name = Old Name\n"
            "name = Crisp\n"
            "HIT = sounds/hit.wav\n"
            "miss=sounds/./Miss.WAV\n"
            "no equals sign here\n"
            "empty=\n"
            "=no key\n"
            "odd=a=b.wav");
  const std::optional<AssetPack> pack = AssetCatalog{}.ReadPackManifest(folder);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->type, AssetPackType::Sfx);
  // "Crisp Hits!" is lower-cased, its space becomes a dash and the trailing "!" is dropped, giving
  // "crisp-hits".
  EXPECT_EQ(pack->id, "crisp-hits");
  EXPECT_EQ(pack->name, "Crisp");
  // No author key leaves the author empty rather than failing the manifest.
  EXPECT_EQ(pack->author, "");
  EXPECT_EQ(pack->folder, folder);
  EXPECT_EQ(pack->manifestPath, folder / "manifest.ini");
  // With no preview key the preview path stays empty.
  EXPECT_EQ(pack->previewPath, fs::path());
  // Missing files stay listed; keys are lower-cased and sorted, values keep their case.
  EXPECT_THAT(pack->files, ElementsAre(Pair("hit", folder / "sounds/hit.wav"), Pair("miss", folder / "sounds/Miss.WAV"),
                                       Pair("odd", folder / "a=b.wav")));
}

TEST(AssetCatalog, ManifestsThatGiveNoPack) {
  struct Row {
    const char* name;
    const char* manifest;
  };
  // Each row lacks one required piece: a known type, a non-empty name, or an id that keeps at
  // least one character after cleaning.
  const std::vector<Row> rows = {
      {"unknown type", "type=skin\nid=a\nname=A\n"},
      {"no name line", "type=sfx\nid=a\n"},
      {"empty name", "type=sfx\nid=a\nname=\n"},
      {"id without usable characters", "type=sfx\nid=!!!\nname=A\n"},
      {"no type", "id=a\nname=A\n"},
      {"empty file", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder per row keeps one row's manifest from being read by the next.
    TempDataDir dir;
    dir.Write("pack/manifest.ini", row.manifest);
    EXPECT_FALSE(AssetCatalog{}.ReadPackManifest(dir / "pack"));
  }

  TempDataDir dir;
  fs::create_directories(dir / "none");
  EXPECT_FALSE(AssetCatalog{}.ReadPackManifest(dir / "none")) << "no manifest.ini";
  // A folder named manifest.ini must be rejected like a missing manifest.
  fs::create_directories(dir / "folder/manifest.ini");
  EXPECT_FALSE(AssetCatalog{}.ReadPackManifest(dir / "folder")) << "manifest.ini is a folder";
  // A pipe would block a read until someone writes to it.
  fs::create_directories(dir / "pipe");
  ASSERT_EQ(mkfifo((dir / "pipe/manifest.ini").c_str(), 0600), 0);
  // No writer ever opens the pipe, so this only returns if ReadPackManifest rejects the pipe
  // without a blocking read.
  EXPECT_FALSE(AssetCatalog{}.ReadPackManifest(dir / "pipe")) << "manifest.ini is a pipe";
}

TEST(AssetCatalog, SanitisesIds) {
  // Ids are lower-cased and each run of other characters becomes one dash, with leading and
  // trailing dashes dropped; underscores are kept. For example "--a--b--" gives "a-b" and "A.B/C"
  // gives "a-b-c". "-" cleans to nothing.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"My Cool Pack!", "my-cool-pack"}, {"__x__", "__x__"},       {"--a--b--", "a-b"},
      {"  Crisp Hits!  ", "crisp-hits"}, {"caf\xc3\xa9 2", "caf-2"}, {"A.B/C", "a-b-c"},
      {"-", ""},
  };
  for (const auto& [text, id] : rows) {
    SCOPED_TRACE(text);
    TempDataDir dir;
    dir.Write("pack/manifest.ini", std::string("type=theme\nname=N\nid=") + text + "\n");
    const std::optional<AssetPack> pack = AssetCatalog{}.ReadPackManifest(dir / "pack");
    // An empty expected id marks rows whose manifest must be refused.
    if (std::string_view(id).empty()) {
      EXPECT_FALSE(pack);
    } else {
      ASSERT_TRUE(pack);
      EXPECT_EQ(pack->id, id);
    }
  }
}

TEST(AssetCatalog, PreviewOnlyWhenSomethingIsThere) {
  TempDataDir dir;
  dir.Write("pack/img/cover.png", "png");
  // "img/../img/./cover.png" normalises to img/cover.png, which exists, so the preview is kept.
  dir.Write("pack/manifest.ini", "type=theme\nid=t\nname=T\npreview=img/../img/./cover.png\n");
  const std::optional<AssetPack> pack = AssetCatalog{}.ReadPackManifest(dir / "pack");
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->previewPath, dir / "pack/img/cover.png");
  // The preview key is not also listed as a file entry.
  EXPECT_TRUE(pack->files.empty());

  // Unlike file entries, which stay listed when missing, a preview that does not exist leaves
  // previewPath empty.
  dir.Write("other/manifest.ini", "type=theme\nid=t\nname=T\npreview=cover.png\n");
  const std::optional<AssetPack> missing = AssetCatalog{}.ReadPackManifest(dir / "other");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->previewPath, fs::path());
}

// A manifest comes from whoever made the pack: its entries may only name paths inside the pack.
TEST(AssetCatalog, EntriesStayInsideThePack) {
  TempDataDir dir;
  const fs::path folder = dir / "pack";
  dir.Write("outside.wav", "secret");
  dir.Write("outside/cover.png", "png");
  dir.Write("pack/sounds/hit.wav", "wav");
  // Sets up a folder link and a file link leading out of the pack, a two-link loop, a dangling
  // link pointing outside, and a relative link that stays inside.
  fs::create_directory_symlink(dir / "outside", folder / "outlink");
  fs::create_symlink(dir / "outside.wav", folder / "outfile.wav");
  fs::create_symlink(folder / "loop-a", folder / "loop-b");
  fs::create_symlink(folder / "loop-b", folder / "loop-a");
  fs::create_symlink(dir / "not-there-yet.wav", folder / "dangling.wav");
  fs::create_symlink("sounds/hit.wav", folder / "inside-link.wav");
  dir.Write("pack/manifest.ini",
            "type=sfx\nid=p\nname=P\n"
            "preview=outlink/cover.png\n"
            "a_plain=sounds/hit.wav\n"
            "b_missing=sounds/none.wav\n"
            "c_dotdot_inside=sounds/../sounds/hit.wav\n"
            "d_parent=../outside.wav\n"
            "e_climbs_out=sounds/../../outside.wav\n"
            "f_absolute=" + (dir / "outside.wav").string() + "\n"
            "g_link_out=outfile.wav\n"
            "h_through_folder_link=outlink/cover.png\n"
            "i_loop=loop-a\n"
            "j_below_loop=loop-a/x.wav\n"
            "k_dangling=dangling.wav\n"
            "l_inside_link=inside-link.wav\n"
            "m_folder_itself=.\n"
            "n_back_to_folder=sounds/..\n"
            // Even into the pack itself: an installed copy would still point at the dropped folder.
            "o_absolute_inside=" + (folder / "sounds/hit.wav").string() + "\n");
  const std::optional<AssetPack> pack = AssetCatalog{}.ReadPackManifest(folder);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->previewPath, fs::path()) << "the preview lies outside through a link";
  // Only entries that resolve inside the pack survive. That includes a ".." that returns inside, a
  // missing plain file, and a relative link whose target is inside, which keeps the link's own
  // path. Parents, absolute paths, links out, loops, dangling links and the pack folder itself are
  // all dropped. Keys are listed in sorted order.
  EXPECT_THAT(pack->files, ElementsAre(Pair("a_plain", folder / "sounds/hit.wav"),
                                       Pair("b_missing", folder / "sounds/none.wav"),
                                       Pair("c_dotdot_inside", folder / "sounds/hit.wav"),
                                       Pair("l_inside_link", folder / "inside-link.wav")));

  // Climbing out with ".." alone, with no link involved, also loses the preview.
  dir.Write("pack2/manifest.ini", "type=sfx\nid=p\nname=P\npreview=../outside/cover.png\n");
  const std::optional<AssetPack> climbing = AssetCatalog{}.ReadPackManifest(dir / "pack2");
  ASSERT_TRUE(climbing);
  EXPECT_EQ(climbing->previewPath, fs::path()) << "the preview climbs out with ..";
}

TEST(AssetCatalog, LoadListsPacksByTypeFolderAndName) {
  TempDataDir dir;
  const fs::path assets = dir / "assets";
  dir.Write("assets/music/m/manifest.ini", "type=music\nid=m\nname=A music pack\n");
  dir.Write("assets/sfx/zeta/manifest.ini", "type=sfx\nid=zeta\nname=Zeta\n");
  // Type "sound" counts as SFX, so alpha lists among the sound packs.
  dir.Write("assets/sfx/alpha/manifest.ini", "type=sound\nid=alpha\nname=alpha\n");
  dir.Write("assets/sfx/crisp/manifest.ini", "Type = SFX\nID = Crisp Hits!\nname = Crisp\nHIT = sounds/hit.wav\n");
  // This sfx manifest sits in the themes folder and is not listed there; "misfiled" appears once,
  // from the sfx folder.
  dir.Write("assets/themes/misfiled/manifest.ini", "type=sfx\nid=misfiled\nname=Misfiled\n");
  dir.Write("assets/themes/neon/manifest.ini", "type=theme\nid=neon\nname=Neon\n");
  dir.Write("assets/themes/empty/readme.txt", "no manifest");
  // A plain file in a type folder is ignored even if it reads like a manifest.
  dir.Write("assets/themes/plain-file", "type=theme\nid=x\nname=X\n");
  // No name line, so this noteskin is skipped and the noteskin list stays empty.
  dir.Write("assets/noteskins/broken/manifest.ini", "type=noteskin\nid=broken\n");
  dir.Write("assets/sfx/misfiled/manifest.ini", "type=sfx\nid=misfiled\nname=Misfiled\n");
  // A pack folder may be a link to a folder elsewhere.
  dir.Write("linked-board/manifest.ini", "type=board\nid=linked\nname=Linked\n");
  fs::create_directories(assets / "boards");
  fs::create_directory_symlink(dir / "linked-board", assets / "boards/linked");

  AssetCatalog catalog;
  // Load returns true here, sets root, and puts assetsRoot at root/assets.
  ASSERT_TRUE(catalog.Load(dir.path()));
  EXPECT_EQ(catalog.root, dir.path());
  EXPECT_EQ(catalog.assetsRoot, assets);
  // Types in order; within a type by name byte by byte ("Crisp" < "Misfiled" < "Zeta" < "alpha").
  EXPECT_THAT(Ids(catalog.packs), ElementsAre("neon", "linked", "crisp-hits", "misfiled", "zeta", "alpha", "m"));
  EXPECT_THAT(Ids(catalog.PacksByType(AssetPackType::Sfx)), ElementsAre("crisp-hits", "misfiled", "zeta", "alpha"));
  EXPECT_TRUE(catalog.PacksByType(AssetPackType::Noteskin).empty());
  // Load creates every type folder except the one for Unknown.
  for (const char* folder : {"themes", "noteskins", "boards", "sfx", "music"}) {
    EXPECT_TRUE(fs::is_directory(assets / folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(assets / "unknown"));

  // FindPack cleans its query the same way as manifest ids, so "  Crisp Hits! " finds
  // "crisp-hits".
  const std::optional<AssetPack> crisp = catalog.FindPack("  Crisp Hits! ");
  ASSERT_TRUE(crisp);
  EXPECT_EQ(crisp->name, "Crisp");
  // The pack's folder is where it was found ("crisp"), not a path built from its id.
  EXPECT_EQ(crisp->folder, assets / "sfx/crisp");
  EXPECT_THAT(crisp->files, ElementsAre(Pair("hit", assets / "sfx/crisp/sounds/hit.wav")));
  EXPECT_FALSE(catalog.FindPack("nothing"));
  // PackInstallPath is built from the id, so it differs from the found folder: sfx/crisp-hits
  // versus sfx/crisp.
  EXPECT_EQ(catalog.PackInstallPath(*crisp), assets / "sfx/crisp-hits");

  // A load starts over: a removed pack is gone from the list.
  fs::remove_all(assets / "sfx/zeta");
  // The return value is ignored; only the rebuilt list matters here.
  catalog.Load(dir.path());
  EXPECT_THAT(Ids(catalog.PacksByType(AssetPackType::Sfx)), ElementsAre("crisp-hits", "misfiled", "alpha"));
}

// Themes list before sound packs, so a theme with the active sound pack's id is what FindPack
// gives; the sound pack lookup must pass it over.
TEST(AssetCatalog, FindSfxPackPassesOverOtherTypesWithTheSameId) {
  TempDataDir dir;
  dir.Write("assets/themes/shared/manifest.ini", "type=theme\nid=shared\nname=Shared theme\n");
  dir.Write("assets/sfx/shared/manifest.ini", "type=sfx\nid=shared\nname=Shared sounds\n");
  dir.Write("assets/themes/only-theme/manifest.ini", "type=theme\nid=only-theme\nname=Only theme\n");
  AssetCatalog catalog;
  ASSERT_TRUE(catalog.Load(dir.path()));

  ASSERT_TRUE(catalog.FindPack("shared"));
  EXPECT_EQ(catalog.FindPack("shared")->type, AssetPackType::Theme);
  // The query " Shared " is cleaned to "shared", and the theme with that id is skipped in favour
  // of the SFX pack.
  const std::optional<AssetPack> sounds = catalog.FindSfxPack(" Shared ");
  ASSERT_TRUE(sounds);
  EXPECT_EQ(sounds->type, AssetPackType::Sfx);
  EXPECT_EQ(sounds->name, "Shared sounds");
  // A matching id on a non-SFX pack alone gives nothing.
  EXPECT_FALSE(catalog.FindSfxPack("only-theme"));
  EXPECT_FALSE(catalog.FindSfxPack(""));
}

TEST(AssetCatalog, LoadCreatesTheFoldersInANewDataFolder) {
  TempDataDir dir;
  AssetCatalog catalog;
  // A data folder that does not exist yet, even several levels deep, is created, and Load still
  // succeeds with an empty list.
  EXPECT_TRUE(catalog.Load(dir / "new/data"));
  EXPECT_TRUE(catalog.packs.empty());
  EXPECT_TRUE(fs::is_directory(dir / "new/data/assets/music"));
}

}  // namespace
}  // namespace clankrow
