// The installed asset packs (themes, noteskins, board skins, sound-effect and music packs) under
// data/assets, their manifest.ini files, and installing a dropped pack folder or copying a pack out.
// The shell owns one catalog; the settings menu lists packs by type, the audio manager applies the
// active sound-effect pack, the main menu counts them.
//
// Layout: assets/<type folder>/<pack folder>/manifest.ini, for example
//   assets/sfx/crisp-hits/manifest.ini
//     type=sfx
//     id=Crisp Hits!
//     name=Crisp
//     author=Someone
//     preview=cover.png
//     hit=sounds/hit.wav
// Keys are case-insensitive; "#" and ";" start comments. Every key besides type, id, name, author
// and preview names one file of the pack, given relative to the pack folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clankrow {

enum class AssetPackType : int32_t { Theme = 0, Noteskin = 1, BoardSkin = 2, Sfx = 3, Music = 4, Unknown = 5 };

// "Theme", "Noteskin", "Board Skin", "SFX", "Music"; "Unknown" for anything else.
std::string AssetPackTypeName(AssetPackType type);
// "themes", "noteskins", "boards", "sfx", "music"; "unknown" for anything else.
std::string AssetPackTypeFolder(AssetPackType type);
// The manifest's "type" value, trimmed and case-insensitive: "theme"/"themes"; "noteskin",
// "noteskins", "note-skin", "noteskin pack"; "board", "boards", "boardskin", "board-skin"; "sfx",
// "sound", "sounds"; "music", "song", "songs". Anything else is Unknown.
AssetPackType AssetPackTypeFromString(std::string_view text);

struct AssetPack {
  AssetPackType type = AssetPackType::Unknown;
  std::string id;  // sanitised: a-z, 0-9, "-" and "_" only
  std::string name;
  std::string author;  // empty when the manifest has none
  std::filesystem::path folder;
  std::filesystem::path manifestPath;
  std::filesystem::path previewPath;  // empty when the pack has no usable preview
  // Manifest key and file path, ascending by key. Every path lies inside `folder`; a file that is
  // missing stays listed, the user of the pack type decides what that means.
  std::vector<std::pair<std::string, std::filesystem::path>> files;
};

// What ImportPack and ExportPack report: ok, the status line, and the pack (only on success).
struct AssetImportResult {
  bool ok = false;
  std::string message;
  std::optional<AssetPack> pack;
};

class AssetCatalog {
public:
  std::filesystem::path root;        // the data folder
  std::filesystem::path assetsRoot;  // root / "assets"; empty until the first Load
  std::vector<AssetPack> packs;      // by type, then by name byte by byte

  // Creates the asset folders when missing and lists every pack found in them; always true. A pack
  // is listed only under the folder of its own type. Also how the list is refreshed.
  bool Load(const std::filesystem::path& dataRoot);

  // The pack that folder/manifest.ini describes, or nothing when the file is missing or not a
  // regular file, or lacks a usable type, id or name. File and preview entries are kept only when
  // they are relative paths that stay inside the folder, also after following links; the preview
  // only when something is there.
  std::optional<AssetPack> ReadPackManifest(const std::filesystem::path& folder) const;

  // The first listed pack (of any type) whose id equals the sanitised `id` ("  Crisp Hits! "
  // finds crisp-hits).
  std::optional<AssetPack> FindPack(std::string_view id) const;
  // The first listed sound-effect pack whose id equals the sanitised `id`: what activeSfxPack names.
  // Packs of other types are passed over, so a theme that shares the id cannot stand in for it.
  std::optional<AssetPack> FindSfxPack(std::string_view id) const;
  std::vector<AssetPack> PacksByType(AssetPackType type) const;
  // assetsRoot / type folder / id: where ImportPack installs the pack.
  std::filesystem::path PackInstallPath(const AssetPack& pack) const;

  // Installs a dropped pack folder: copies it (regular files and folders only; links and other
  // special files are left out) into a temporary folder beside the install folder, then swaps it
  // in by rename, and reloads the catalog. A failed copy leaves the installed pack as it was. A
  // folder that lies inside the install folder, or contains it, is refused.
  AssetImportResult ImportPack(const std::filesystem::path& source);

  // Copies an installed pack to destination/<id> the same way. An existing destination/<id> is
  // replaced only when it holds a manifest.ini with this pack's id; a destination that overlaps the
  // pack's own folder is refused. The catalog is not changed.
  AssetImportResult ExportPack(std::string_view id, const std::filesystem::path& destination) const;
};

}  // namespace clankrow
