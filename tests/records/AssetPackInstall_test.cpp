/*
 * Tests installing and exporting asset packs through AssetCatalog. ImportPack copies a dropped
 * folder into the type folder named by its cleaned id and relists it. ExportPack copies an
 * installed pack into a chosen folder. InstallFixture gives each test a temporary data folder
 * whose catalog is loaded before any import, plus a drops folder for test packs; ExportFixture
 * adds one installed pack and an output folder. The checks compare the AssetImportResult fields
 * and use Tree to confirm exactly what lands on disk. They cover links, pipes, overlapping
 * folders, and failed copies that must leave the old install in place.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records/AssetCatalog.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDataDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::StartsWith;

// Every path below `folder`, relative to it, with "@" after links; sorted.
std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> names;
  // The default iterator does not descend into folder links, so a link shows once with "@" and its
  // contents never appear. The constructor throws if `folder` is missing.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    names.push_back(it->path().lexically_relative(folder).string() + (it->is_symlink() ? "@" : ""));
  }
  // Sorting makes the result independent of the order the file system returns entries.
  std::sort(names.begin(), names.end());
  return names;
}

// A data folder with a loaded catalog and a place for dropped folders.
struct InstallFixture {
  TempDataDir dir;
  // Nothing exists at `data` until the constructor's Load creates it.
  fs::path data = dir / "data";
  fs::path drops = dir / "drops";
  AssetCatalog catalog;

  // Load must come first, because an unloaded catalog refuses every import.
  InstallFixture() { catalog.Load(data); }

  fs::path Pack(const std::string& name, const std::string& manifest) const {
    // Write returns the manifest's path, so its parent is the pack folder to drop.
    return dir.Write("drops/" + name + "/manifest.ini", manifest).parent_path();
  }
  fs::path Installed(const std::string& typeFolder, const std::string& id) const {
    // Where an imported pack is expected to land: the type folder joined with the cleaned id.
    return data / "assets" / typeFolder / id;
  }
};

// The id "Crisp" cleans to "crisp". The referenced sound and cover files are not written here, so
// each test adds the files it needs.
constexpr const char* kCrispManifest = "type=sfx\nid=Crisp\nname=Crisp\nhit=sounds/hit.wav\npreview=art/cover.png\n";

TEST(AssetPackInstall, RefusesWhatIsNoPack) {
  TempDataDir dir;
  AssetCatalog unloaded;
  dir.Write("pack/manifest.ini", kCrispManifest);
  // An import on a catalog that never loaded fails before looking at the folder.
  AssetImportResult result = unloaded.ImportPack(dir / "pack");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Asset catalog is not loaded.");
  EXPECT_FALSE(result.pack);

  InstallFixture f;
  struct Row {
    const char* name;
    fs::path source;
    const char* message;
  };
  const fs::path file = f.dir.Write("drops/hit.wav", "wav");
  // A manifest without a name is reported the same way as no manifest at all.
  const fs::path nameless = f.Pack("nameless", "type=sfx\nid=x\n");
  const std::vector<Row> rows = {
      {"a single file", file, "Dropped asset path is not a folder."},
      {"a missing path", f.drops / "missing", "Dropped asset path is not a folder."},
      {"a manifest without a name", nameless, "No asset manifest found."},
      {"a folder without a manifest", f.drops, "No asset manifest found."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    result = f.catalog.ImportPack(row.source);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, row.message);
    EXPECT_FALSE(result.pack);
  }
  // None of the refused imports adds a pack.
  EXPECT_TRUE(f.catalog.packs.empty());
}

TEST(AssetPackInstall, ImportsAPackAndListsIt) {
  InstallFixture f;
  const fs::path source = f.Pack("My Crisp Folder", kCrispManifest);
  f.dir.Write("drops/My Crisp Folder/sounds/hit.wav", "wav");
  f.dir.Write("drops/My Crisp Folder/art/cover.png", "png");

  // A relative path is taken against the working directory; a trailing separator is fine.
  const fs::path cwd = fs::current_path();
  // Changing into drops makes "My Crisp Folder/" resolve there; the old directory is restored
  // right after.
  fs::current_path(f.drops);
  const AssetImportResult result = f.catalog.ImportPack("My Crisp Folder/");
  fs::current_path(cwd);

  EXPECT_TRUE(result.ok);
  // The message is "Imported", the type's display name, then the pack name.
  EXPECT_EQ(result.message, "Imported SFX: Crisp");
  const fs::path installed = f.Installed("sfx", "crisp");
  ASSERT_TRUE(result.pack);
  EXPECT_EQ(result.pack->type, AssetPackType::Sfx);
  EXPECT_EQ(result.pack->id, "crisp");
  // The returned pack describes the installed copy, not the dropped source.
  EXPECT_EQ(result.pack->folder, installed);
  EXPECT_EQ(result.pack->previewPath, installed / "art/cover.png");
  EXPECT_THAT(result.pack->files, ElementsAre(Pair("hit", installed / "sounds/hit.wav")));
  EXPECT_EQ(ReadFileText(installed / "sounds/hit.wav"), "wav");
  ASSERT_EQ(f.catalog.PacksByType(AssetPackType::Sfx).size(), 1u);
  EXPECT_EQ(f.catalog.PacksByType(AssetPackType::Sfx)[0].name, "Crisp");
  // Nothing but the pack is left in its type folder.
  EXPECT_THAT(Tree(f.data / "assets/sfx"), ElementsAre("crisp", "crisp/art", "crisp/art/cover.png",
                                                       "crisp/manifest.ini", "crisp/sounds", "crisp/sounds/hit.wav"));
}

TEST(AssetPackInstall, DroppingTheInstalledFolderCopiesNothing) {
  InstallFixture f;
  f.Pack("crisp", kCrispManifest);
  ASSERT_TRUE(f.catalog.ImportPack(f.drops / "crisp").ok);
  const fs::path installed = f.Installed("sfx", "crisp");
  // The folder's inode is recorded so that replacing it, even with identical content, would show
  // up.
  struct stat before {};
  ASSERT_EQ(stat(installed.c_str(), &before), 0);

  // Dropping the installed folder itself is reported as already installed, and the pack is
  // returned without copying.
  const AssetImportResult again = f.catalog.ImportPack(installed);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.message, "Asset pack already installed: Crisp");
  ASSERT_TRUE(again.pack);
  EXPECT_EQ(again.pack->id, "crisp");
  struct stat after {};
  ASSERT_EQ(stat(installed.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the installed folder was replaced";
  EXPECT_EQ(f.catalog.packs.size(), 1u);
}

TEST(AssetPackInstall, NewVersionReplacesTheInstalledFolderWhole) {
  InstallFixture f;
  f.Pack("v1", "type=sfx\nid=crisp\nname=Crisp 1\n");
  f.dir.Write("drops/v1/old-only.wav", "old");
  f.dir.Write("drops/v1/shared.wav", "old");
  ASSERT_TRUE(f.catalog.ImportPack(f.drops / "v1").ok);
  f.Pack("v2", "type=sfx\nid=crisp\nname=Crisp 2\n");
  f.dir.Write("drops/v2/shared.wav", "new");

  const AssetImportResult result = f.catalog.ImportPack(f.drops / "v2");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Imported SFX: Crisp 2");
  // v2 has no old-only.wav and it is gone, so an update replaces the folder rather than merging
  // into it; no work folder is left beside it.
  EXPECT_THAT(Tree(f.data / "assets/sfx"), ElementsAre("crisp", "crisp/manifest.ini", "crisp/shared.wav"));
  EXPECT_EQ(ReadFileText(f.Installed("sfx", "crisp") / "shared.wav"), "new");
  ASSERT_EQ(f.catalog.packs.size(), 1u);
  EXPECT_EQ(f.catalog.packs[0].name, "Crisp 2");
}

TEST(AssetPackInstall, SameIdUnderAnotherTypeReturnsTheImportedPack) {
  InstallFixture f;
  f.Pack("theme", "type=theme\nid=shared\nname=Shared Theme\n");
  f.Pack("sfx", "type=sfx\nid=shared\nname=Shared Sounds\n");
  ASSERT_TRUE(f.catalog.ImportPack(f.drops / "theme").ok);

  // Same id under another type installs to sfx/shared, and the theme's folder stays.
  const AssetImportResult result = f.catalog.ImportPack(f.drops / "sfx");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Imported SFX: Shared Sounds");
  ASSERT_TRUE(result.pack);
  // The theme comes first in the catalog; the result must still be the pack just installed.
  EXPECT_EQ(result.pack->type, AssetPackType::Sfx);
  EXPECT_EQ(result.pack->name, "Shared Sounds");
  EXPECT_EQ(result.pack->folder, f.Installed("sfx", "shared"));
  EXPECT_EQ(f.catalog.packs.size(), 2u);
  EXPECT_TRUE(fs::exists(f.Installed("themes", "shared") / "manifest.ini"));
}

// Links in a dropped folder are never followed or copied: a link loop cannot stall the copy and a
// link to a private file cannot smuggle it into the data folder.
TEST(AssetPackInstall, CopiesOnlyRegularFilesAndFolders) {
  InstallFixture f;
  const fs::path source = f.Pack("linky", "type=noteskin\nid=linky\nname=Linky\narrow=arrow.png\n");
  f.dir.Write("drops/linky/arrow.png", "png");
  f.dir.Write("drops/linky/deep/er/note.png", "png");
  f.dir.Write("secret/key.txt", "secret");
  // Adds a file link and a folder link to files outside, a folder link looping back to the source,
  // a two-link ring, a relative link to a file inside, and a pipe.
  fs::create_symlink(f.dir / "secret/key.txt", source / "stolen.txt");
  fs::create_directory_symlink(f.dir / "secret", source / "secret-folder");
  fs::create_directory_symlink(source, source / "deep/loop");
  fs::create_symlink(source / "ring-b", source / "ring-a");
  fs::create_symlink(source / "ring-a", source / "ring-b");
  fs::create_symlink("arrow.png", source / "inside-link.png");
  ASSERT_EQ(mkfifo((source / "pipe").c_str(), 0600), 0);

  const AssetImportResult result = f.catalog.ImportPack(source);
  EXPECT_TRUE(result.ok) << result.message;
  // Only regular files and real folders arrive. Even inside-link.png is left out although its
  // target is in the pack, and the import still succeeds.
  EXPECT_THAT(Tree(f.Installed("noteskins", "linky")),
              ElementsAre("arrow.png", "deep", "deep/er", "deep/er/note.png", "manifest.ini"));
}

TEST(AssetPackInstall, RefusesFoldersThatOverlapTheInstallFolder) {
  InstallFixture f;
  f.Pack("crisp", kCrispManifest);
  f.dir.Write("drops/crisp/sounds/hit.wav", "wav");
  ASSERT_TRUE(f.catalog.ImportPack(f.drops / "crisp").ok);
  const fs::path installed = f.Installed("sfx", "crisp");
  const std::vector<std::string> before = Tree(installed);

  // A folder inside the installed pack that describes the same pack.
  f.dir.Write("data/assets/sfx/crisp/nested/manifest.ini", "type=sfx\nid=crisp\nname=Nested\n");
  // The source lies inside the folder an import would replace; it is refused and both old and
  // nested files remain.
  AssetImportResult result = f.catalog.ImportPack(installed / "nested");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Could not import asset pack: the dropped folder lies inside the installed pack.");
  EXPECT_TRUE(fs::exists(installed / "sounds/hit.wav"));
  EXPECT_TRUE(fs::exists(installed / "nested/manifest.ini"));

  // The data folder itself, holding a manifest: the install folder lies inside it.
  f.dir.Write("data/manifest.ini", "type=sfx\nid=crisp\nname=Everything\n");
  // The data folder holds the whole install tree, so copying it in is refused.
  result = f.catalog.ImportPack(f.data);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Could not import asset pack: the dropped folder contains the asset folder.");
  EXPECT_TRUE(fs::exists(installed / "sounds/hit.wav"));
  ASSERT_EQ(f.catalog.packs.size(), 1u);
  EXPECT_EQ(f.catalog.packs[0].name, "Crisp");
}

TEST(AssetPackInstall, FailedCopyLeavesTheOldPackInstalled) {
  InstallFixture f;
  f.Pack("v1", "type=sfx\nid=crisp\nname=Crisp 1\n");
  f.dir.Write("drops/v1/hit.wav", "old sound");
  ASSERT_TRUE(f.catalog.ImportPack(f.drops / "v1").ok);
  f.Pack("v2", "type=sfx\nid=crisp\nname=Crisp 2\n");
  f.dir.Write("drops/v2/a-small.wav", "fits");
  // At 64 KiB this file is four times the child's 16 KiB limit, while the two small files fit.
  f.dir.Write("drops/v2/big.wav", std::string(64 * 1024, 'x'));
  f.dir.Write("drops/v2/z-small.wav", "fits");

  // The copy runs in a child whose files may not grow past 16 KiB: big.wav fails halfway.
  const pid_t pid = fork();
  if (pid == 0) {
    // Ignoring SIGXFSZ makes an oversized write fail with EFBIG, whose text is "File too large",
    // instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    const AssetImportResult result = f.catalog.ImportPack(f.drops / "v2");
    const bool reported = !result.ok && result.message == "Could not import asset pack: File too large" &&
                          !result.pack;
    // The exit code carries the verdict because EXPECT failures in the child never reach the
    // parent; _exit skips the child's exit-time handlers.
    _exit(reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the import should have failed with the write error";

  // The old install is intact and no work folder from the failed copy remains.
  EXPECT_THAT(Tree(f.data / "assets/sfx"), ElementsAre("crisp", "crisp/hit.wav", "crisp/manifest.ini"));
  EXPECT_EQ(ReadFileText(f.Installed("sfx", "crisp") / "hit.wav"), "old sound");
  // The parent's catalog never saw the child's attempt, so reloading shows what is actually on
  // disk.
  f.catalog.Load(f.data);
  ASSERT_EQ(f.catalog.packs.size(), 1u);
  EXPECT_EQ(f.catalog.packs[0].name, "Crisp 1");
}

TEST(AssetPackInstall, LeftoverWorkFoldersAreNeverListed) {
  InstallFixture f;
  // What a crash between the two renames of an install leaves behind.
  f.dir.Write("data/assets/sfx/.clankrow-replaced-crisp-1-0/manifest.ini", "type=sfx\nid=crisp\nname=Old\n");
  f.dir.Write("data/assets/sfx/.clankrow-import-crisp-1-1/manifest.ini", "type=sfx\nid=crisp\nname=New\n");
  f.dir.Write("data/assets/sfx/.hidden/manifest.ini", "type=sfx\nid=hidden\nname=Hidden\n");
  f.catalog.Load(f.data);
  ASSERT_EQ(f.catalog.packs.size(), 1u);
  EXPECT_EQ(f.catalog.packs[0].id, "hidden");
}

// ---------------------------------------------------------------------------------------------
// Export

struct ExportFixture : InstallFixture {
  // The output folder is not created beforehand.
  fs::path out = dir / "out";
  ExportFixture() {
    Pack("crisp", kCrispManifest);
    dir.Write("drops/crisp/sounds/hit.wav", "wav");
    dir.Write("drops/crisp/art/cover.png", "png");
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a constructor.
    EXPECT_TRUE(catalog.ImportPack(drops / "crisp").ok);
  }
};

TEST(AssetPackInstall, ExportsAPack) {
  ExportFixture f;
  // An unknown id fails before anything is written.
  AssetImportResult result = f.catalog.ExportPack("nothing", f.out);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Asset pack not found.");

  // The id " CRISP " cleans to "crisp", and "out/new/.." resolves to out even though "new" does
  // not exist; the copy goes to out/<id>.
  result = f.catalog.ExportPack(" CRISP ", f.out / "new" / "..");
  EXPECT_TRUE(result.ok);
  const fs::path exported = f.out / "crisp";
  EXPECT_EQ(result.message, "Exported asset pack to " + exported.string());
  ASSERT_TRUE(result.pack);
  EXPECT_EQ(result.pack->folder, exported);
  EXPECT_EQ(result.pack->manifestPath, exported / "manifest.ini");
  // The preview keeps its place in the pack's subfolder.
  EXPECT_EQ(result.pack->previewPath, exported / "art/cover.png");
  EXPECT_TRUE(fs::exists(result.pack->previewPath));
  EXPECT_THAT(Tree(exported),
              ElementsAre("art", "art/cover.png", "manifest.ini", "sounds", "sounds/hit.wav"));
  // The catalog is unchanged.
  ASSERT_EQ(f.catalog.packs.size(), 1u);
  // Export leaves the catalog entry pointing at the installed folder.
  EXPECT_EQ(f.catalog.packs[0].folder, f.Installed("sfx", "crisp"));
}

TEST(AssetPackInstall, ExportReplacesOnlyAnEarlierExportOfThePack) {
  ExportFixture f;
  // An earlier export of the same pack is replaced whole.
  f.dir.Write("out/crisp/manifest.ini", "type=sfx\nid=Crisp\nname=Older\n");
  f.dir.Write("out/crisp/stale.wav", "stale");
  AssetImportResult result = f.catalog.ExportPack("crisp", f.out);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_FALSE(fs::exists(f.out / "crisp/stale.wav"));
  EXPECT_TRUE(fs::exists(f.out / "crisp/sounds/hit.wav"));

  struct Row {
    const char* name;
    std::function<void(const TempDataDir&)> prepare;
  };
  // Each row puts something at the target that is not an earlier export of this pack: no manifest,
  // a different id, a plain file, or a link even to a matching copy.
  const std::vector<Row> rows = {
      {"a folder of the player's own",
       [](const TempDataDir& dir) { dir.Write("elsewhere/crisp/thesis.txt", "years of work"); }},
      {"another pack's export",
       [](const TempDataDir& dir) {
         dir.Write("elsewhere/crisp/manifest.ini", "type=sfx\nid=other\nname=Other\n");
       }},
      {"a file", [](const TempDataDir& dir) { dir.Write("elsewhere/crisp", "a file"); }},
      {"a link to a copy of the pack",
       [](const TempDataDir& dir) {
         dir.Write("copy/manifest.ini", "type=sfx\nid=crisp\nname=Crisp\n");
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "copy", dir / "elsewhere/crisp");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's setup so each row starts from only its own files.
    fs::remove_all(f.dir / "elsewhere");
    fs::remove_all(f.dir / "copy");
    row.prepare(f.dir);
    const std::vector<std::string> before = Tree(f.dir / "elsewhere");
    result = f.catalog.ExportPack("crisp", f.dir / "elsewhere");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Could not export asset pack: " + (f.dir / "elsewhere/crisp").string() +
                                  " already exists and is not this pack.");
    // A refused export must leave every file and link at the target untouched.
    EXPECT_EQ(Tree(f.dir / "elsewhere"), before);
  }
}

TEST(AssetPackInstall, ExportRefusesThePacksOwnFolder) {
  ExportFixture f;
  const fs::path installed = f.Installed("sfx", "crisp");
  const std::vector<std::string> before = Tree(installed);
  // Each destination would place the export on or inside the installed folder: the type folder
  // (which gives sfx/crisp), the pack folder, a subfolder of it, and the type folder spelled with
  // "./".
  for (const fs::path& destination : {f.data / "assets/sfx", installed, installed / "sounds", f.data / "assets/sfx/./"}) {
    SCOPED_TRACE(destination.string());
    const AssetImportResult result = f.catalog.ExportPack("crisp", destination);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Could not export asset pack: the export folder overlaps the pack's own folder.");
    EXPECT_EQ(Tree(installed), before);
  }
}

}  // namespace
}  // namespace clankrow
