#include "records/AssetCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "charts/FileBytes.h"
#include "charts/PathText.h"
#include "charts/TextParse.h"
#include "records/IniLines.h"

// Sections:
//   Types and ids
//   Paths inside a pack
//   Manifest
//   Catalog
//   Copying a pack
//   Import and export

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestName = "manifest.ini";
constexpr std::array<AssetPackType, 5> kInstallableTypes{AssetPackType::Theme, AssetPackType::Noteskin,
                                                         AssetPackType::BoardSkin, AssetPackType::Sfx,
                                                         AssetPackType::Music};
// Folders an install or export works in before it swaps them into place (".clankrow-import-<id>-…",
// ".clankrow-replaced-<id>-…"). Load never lists them, so a crash halfway cannot show a pack twice.
constexpr std::string_view kWorkFolderPrefix = ".clankrow-";
constexpr int kWorkFolderAttempts = 100;

std::atomic<unsigned> workFolderCounter{0};

// ---------------------------------------------------------------------------------------------
// Types and ids

// Trimmed, lower-cased, every byte outside a-z, 0-9, "-" and "_" made "-", runs of "-" collapsed
// and "-" dropped at both ends: "My Cool Pack!" gives my-cool-pack. May be empty.
std::string SanitizedId(std::string_view text) {
  const std::string lowered = ToLower(TrimView(text));
  std::string id;
  id.reserve(lowered.size());
  for (char c : lowered) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (kept) {
      id.push_back(c);
    } else if (!id.empty() && id.back() != '-') {
      id.push_back('-');  // never at the start; a run of them becomes one
    }
  }
  if (!id.empty() && id.back() == '-') id.pop_back();
  return id;
}

// ---------------------------------------------------------------------------------------------
// Paths inside a pack

// The components of a path, without the empty name a trailing separator leaves.
std::vector<fs::path> Components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Whether `path` is `folder` itself or lies below it, by components (both lexically normal).
bool IsSameOrInside(const fs::path& path, const fs::path& folder) {
  const std::vector<fs::path> inner = Components(path);
  const std::vector<fs::path> outer = Components(folder);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool IsStrictlyInside(const fs::path& path, const fs::path& folder) {
  return IsSameOrInside(path, folder) && Components(path).size() > Components(folder).size();
}

// Decides whether a manifest value may name a path of the pack. A manifest comes from outside (a
// dropped folder), so a value must be a relative path that stays inside the pack folder: no
// absolute path, no ".." that climbs out, and no link on the way that leads out, dangles or loops.
class PackPaths {
public:
  explicit PackPaths(const fs::path& folder) : folder_(folder.lexically_normal()) {
    std::error_code ec;
    realFolder_ = fs::canonical(folder_, ec);
    if (ec) realFolder_.clear();
  }

  // The lexically normal path for `value`, or nothing when it would leave the pack.
  std::optional<fs::path> Resolve(std::string_view value) const {
    const fs::path relative(value);
    if (!relative.is_relative() || realFolder_.empty()) return std::nullopt;
    const fs::path path = (folder_ / relative).lexically_normal();
    if (!IsStrictlyInside(path, folder_)) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec || !IsStrictlyInside(real, realFolder_)) return std::nullopt;
    // weakly_canonical stops at the first part that does not exist, so a dangling link, which
    // would point anywhere once its target appears, is not resolved by it: refuse those.
    for (fs::path part = path; IsStrictlyInside(part, folder_); part = part.parent_path()) {
      const fs::file_status link = fs::symlink_status(part, ec);
      if (ec) continue;  // not there: nothing to follow
      if (fs::is_symlink(link) && !fs::exists(part, ec)) return std::nullopt;
    }
    return path;
  }

private:
  fs::path folder_;
  fs::path realFolder_;  // empty when the folder cannot be resolved: nothing is accepted
};

// ---------------------------------------------------------------------------------------------
// Manifest

// The manifest's key=value lines, keys trimmed and lower-cased, values trimmed; later lines win.
// Empty when the file is missing, not a regular file (a pipe would block the read) or unreadable.
std::map<std::string, std::string> ReadManifestValues(const fs::path& manifestPath) {
  std::map<std::string, std::string> values;
  std::error_code ec;
  if (!fs::is_regular_file(manifestPath, ec)) return values;
  const std::optional<std::string> text = ReadFileBytes(manifestPath);
  if (!text) return values;
  ForEachIniPair(*text, "#;", [&](std::string_view key, std::string_view value) {
    if (key.empty() || value.empty()) return;
    values[ToLower(key)] = std::string(value);
  });
  return values;
}

const std::string* Find(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------------------------
// Copying a pack

// A fresh, empty folder in `parent` named for `purpose` and `id`, or an error.
std::optional<fs::path> MakeWorkFolder(const fs::path& parent, std::string_view purpose, std::string_view id,
                                       std::error_code& ec) {
  for (int attempt = 0; attempt < kWorkFolderAttempts; ++attempt) {
    const fs::path candidate =
        parent / fmt::format("{}{}-{}-{}-{}", kWorkFolderPrefix, purpose, id, ::getpid(),
                             workFolderCounter.fetch_add(1, std::memory_order_relaxed));
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) return std::nullopt;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// A free name in `parent` for moving a folder aside (nothing is created).
fs::path FreeWorkName(const fs::path& parent, std::string_view purpose, std::string_view id) {
  std::error_code ec;
  fs::path candidate;
  do {
    candidate = parent / fmt::format("{}{}-{}-{}-{}", kWorkFolderPrefix, purpose, id, ::getpid(),
                                     workFolderCounter.fetch_add(1, std::memory_order_relaxed));
  } while (fs::exists(fs::symlink_status(candidate, ec)));
  return candidate;
}

std::error_code ErrnoCode(int code) { return {code, std::generic_category()}; }

// Copies one regular file to a new file (never over an existing one), keeping its permission bits.
// Written out rather than with fs::copy_file, which reports a short write (a full disk, a size
// limit) only as a generic input/output error.
std::error_code CopyRegularFile(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return ErrnoCode(errno);
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = errno != 0 ? errno : EINVAL;
    ::close(in);
    return ErrnoCode(code);
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return ErrnoCode(code);
  }
  int failure = 0;
  char buffer[65536];
  while (failure == 0) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && failure == 0;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) failure = errno;
      if (put == 0) failure = EIO;
      if (put > 0) done += put;
    }
  }
  ::close(in);
  if (::close(out) != 0 && failure == 0) failure = errno;
  return failure == 0 ? std::error_code{} : ErrnoCode(failure);
}

// Copies the regular files and folders below `from` into the existing folder `to`. Links are never
// followed (a link in a pack could lead anywhere, or loop), and links, pipes, sockets and device
// files are left out.
std::error_code CopyPackTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator entries(from, ec);
  if (ec) return ec;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return ec;
    const fs::path source = entries->path();
    const fs::path target = to / source.filename();
    const fs::file_status status = entries->symlink_status(ec);
    if (ec) return ec;
    if (fs::is_directory(status)) {
      if (!fs::create_directory(target, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
      if (ec) return ec;
      if (std::error_code inner = CopyPackTree(source, target)) return inner;
    } else if (fs::is_regular_file(status)) {
      if (std::error_code failed = CopyRegularFile(source, target)) return failed;
    }
  }
  return ec;
}

// Makes `target` a copy of the folder `source`, or leaves it exactly as it was:
//   1. copy into a new work folder beside the target (same parent, so the renames stay on one
//      file system);
//   2. move the old target aside, rename the copy into its place, remove the old one.
// A failure in 1 or 2 removes the copy and puts the old target back. Only a crash between the two
// renames leaves the old folder under its work name (never listed, never deleted by a load).
std::error_code ReplaceFolderWithCopy(const fs::path& source, const fs::path& target, std::string_view id) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return ec;
  const std::optional<fs::path> copy = MakeWorkFolder(parent, "import", id, ec);
  if (!copy) return ec;
  std::error_code ignored;
  if (std::error_code failed = CopyPackTree(source, *copy)) {
    fs::remove_all(*copy, ignored);
    return failed;
  }
  fs::path aside;
  if (fs::exists(fs::symlink_status(target, ignored))) {
    aside = FreeWorkName(parent, "replaced", id);
    fs::rename(target, aside, ec);
    if (ec) {
      fs::remove_all(*copy, ignored);
      return ec;
    }
  }
  fs::rename(*copy, target, ec);
  if (ec) {
    if (!aside.empty()) fs::rename(aside, target, ignored);
    fs::remove_all(*copy, ignored);
    return ec;
  }
  // The new copy is in place; an old folder that cannot be removed only costs disk space.
  if (!aside.empty()) fs::remove_all(aside, ignored);
  return {};
}

AssetImportResult Failure(std::string message) {
  AssetImportResult result;
  result.message = std::move(message);
  return result;
}

AssetImportResult Success(std::string message, AssetPack pack) {
  AssetImportResult result;
  result.ok = true;
  result.message = std::move(message);
  result.pack = std::move(pack);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Types and ids

std::string AssetPackTypeName(AssetPackType type) {
  switch (type) {
    case AssetPackType::Theme: return "Theme";
    case AssetPackType::Noteskin: return "Noteskin";
    case AssetPackType::BoardSkin: return "Board Skin";
    case AssetPackType::Sfx: return "SFX";
    case AssetPackType::Music: return "Music";
    case AssetPackType::Unknown: break;
  }
  return "Unknown";
}

std::string AssetPackTypeFolder(AssetPackType type) {
  switch (type) {
    case AssetPackType::Theme: return "themes";
    case AssetPackType::Noteskin: return "noteskins";
    case AssetPackType::BoardSkin: return "boards";
    case AssetPackType::Sfx: return "sfx";
    case AssetPackType::Music: return "music";
    case AssetPackType::Unknown: break;
  }
  return "unknown";
}

AssetPackType AssetPackTypeFromString(std::string_view text) {
  const std::string value = ToLower(TrimView(text));
  if (value == "theme" || value == "themes") return AssetPackType::Theme;
  if (value == "noteskin" || value == "noteskins" || value == "note-skin" || value == "noteskin pack") {
    return AssetPackType::Noteskin;
  }
  if (value == "board" || value == "boards" || value == "boardskin" || value == "board-skin") {
    return AssetPackType::BoardSkin;
  }
  if (value == "sfx" || value == "sound" || value == "sounds") return AssetPackType::Sfx;
  if (value == "music" || value == "song" || value == "songs") return AssetPackType::Music;
  return AssetPackType::Unknown;
}

// ---------------------------------------------------------------------------------------------
// Manifest

std::optional<AssetPack> AssetCatalog::ReadPackManifest(const fs::path& folder) const {
  const fs::path manifestPath = folder / kManifestName;
  std::error_code ec;
  if (!fs::exists(manifestPath, ec)) return std::nullopt;
  const std::map<std::string, std::string> values = ReadManifestValues(manifestPath);
  const std::string* type = Find(values, "type");
  const std::string* id = Find(values, "id");
  const std::string* name = Find(values, "name");
  if (!type || !id || !name) return std::nullopt;

  AssetPack pack;
  pack.type = AssetPackTypeFromString(*type);
  pack.id = SanitizedId(*id);
  pack.name = *name;
  if (const std::string* author = Find(values, "author")) pack.author = *author;
  pack.folder = folder;
  pack.manifestPath = manifestPath;
  if (pack.type == AssetPackType::Unknown || pack.id.empty() || pack.name.empty()) return std::nullopt;

  const PackPaths paths(folder);
  if (const std::string* preview = Find(values, "preview")) {
    const std::optional<fs::path> path = paths.Resolve(*preview);
    if (path && fs::exists(*path, ec)) pack.previewPath = *path;
  }
  for (const auto& [key, value] : values) {
    if (key == "type" || key == "id" || key == "name" || key == "author" || key == "preview") continue;
    if (std::optional<fs::path> path = paths.Resolve(value)) pack.files.emplace_back(key, std::move(*path));
  }
  return pack;
}

// ---------------------------------------------------------------------------------------------
// Catalog

bool AssetCatalog::Load(const fs::path& dataRoot) {
  root = dataRoot;
  assetsRoot = root / "assets";
  packs.clear();
  std::error_code ec;
  fs::create_directories(assetsRoot, ec);
  for (AssetPackType type : kInstallableTypes) fs::create_directories(assetsRoot / AssetPackTypeFolder(type), ec);

  for (AssetPackType type : kInstallableTypes) {
    const fs::path typeFolder = assetsRoot / AssetPackTypeFolder(type);
    fs::directory_iterator entries(typeFolder, ec);
    if (ec) continue;
    // The walk of a folder ends at its first error; packs found before it stay listed.
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
      if (ec) break;
      if (entries->path().filename().native().starts_with(kWorkFolderPrefix)) continue;
      std::error_code statusError;
      if (!entries->is_directory(statusError)) continue;
      std::optional<AssetPack> pack = ReadPackManifest(entries->path());
      if (pack && pack->type == type) packs.push_back(std::move(*pack));
    }
  }
  std::stable_sort(packs.begin(), packs.end(), [](const AssetPack& a, const AssetPack& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.name < b.name;
  });
  return true;
}

std::optional<AssetPack> AssetCatalog::FindPack(std::string_view id) const {
  const std::string wanted = SanitizedId(id);
  for (const AssetPack& pack : packs) {
    if (pack.id == wanted) return pack;
  }
  return std::nullopt;
}

std::optional<AssetPack> AssetCatalog::FindSfxPack(std::string_view id) const {
  const std::string wanted = SanitizedId(id);
  for (const AssetPack& pack : packs) {
    if (pack.type == AssetPackType::Sfx && pack.id == wanted) return pack;
  }
  return std::nullopt;
}

std::vector<AssetPack> AssetCatalog::PacksByType(AssetPackType type) const {
  std::vector<AssetPack> found;
  for (const AssetPack& pack : packs) {
    if (pack.type == type) found.push_back(pack);
  }
  return found;
}

fs::path AssetCatalog::PackInstallPath(const AssetPack& pack) const {
  return assetsRoot / AssetPackTypeFolder(pack.type) / pack.id;
}

// ---------------------------------------------------------------------------------------------
// Import and export

AssetImportResult AssetCatalog::ImportPack(const fs::path& source) {
  if (assetsRoot.empty()) return Failure("Asset catalog is not loaded.");
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  if (ec) return Failure("Dropped asset path is not a folder.");
  const fs::path folder = WithoutTrailingSeparators(absolute.lexically_normal());
  if (!fs::is_directory(folder, ec)) return Failure("Dropped asset path is not a folder.");

  const std::optional<AssetPack> read = ReadPackManifest(folder);
  if (!read) return Failure("No asset manifest found.");
  const fs::path target = PackInstallPath(*read);

  if (fs::exists(target, ec) && fs::equivalent(folder, target, ec)) {
    Load(root);
    return Success("Asset pack already installed: " + read->name, *read);
  }

  // Replacing a folder with a copy of something inside it, or of something that holds it, would
  // copy a folder into itself or delete the source halfway through.
  const fs::path realSource = fs::canonical(folder, ec);
  if (ec) return Failure("Could not import asset pack: " + ec.message());
  const fs::path realTarget = fs::weakly_canonical(target, ec);
  if (ec) return Failure("Could not import asset pack: " + ec.message());
  if (IsSameOrInside(realSource, realTarget)) {
    return Failure("Could not import asset pack: the dropped folder lies inside the installed pack.");
  }
  if (IsSameOrInside(realTarget, realSource)) {
    return Failure("Could not import asset pack: the dropped folder contains the asset folder.");
  }

  if (std::error_code failed = ReplaceFolderWithCopy(folder, target, read->id)) {
    return Failure("Could not import asset pack: " + failed.message());
  }
  Load(root);
  // Looked up by type and id: the same id may be installed under another type as well.
  AssetPack installed = *read;
  for (const AssetPack& pack : packs) {
    if (pack.type == read->type && pack.id == read->id) {
      installed = pack;
      break;
    }
  }
  return Success("Imported " + AssetPackTypeName(installed.type) + ": " + installed.name, installed);
}

AssetImportResult AssetCatalog::ExportPack(std::string_view id, const fs::path& destination) const {
  const std::optional<AssetPack> pack = FindPack(id);
  if (!pack) return Failure("Asset pack not found.");
  std::error_code ec;
  const fs::path absolute = fs::absolute(destination, ec);
  if (ec) return Failure("Could not resolve export directory.");
  const fs::path exportFolder = absolute.lexically_normal() / pack->id;

  // The export folder is replaced whole, so it must neither be nor hold nor lie in the pack itself.
  const fs::path realPack = fs::canonical(pack->folder, ec);
  if (ec) return Failure("Could not export asset pack: " + ec.message());
  const fs::path realExport = fs::weakly_canonical(exportFolder, ec);
  if (ec) return Failure("Could not export asset pack: " + ec.message());
  if (IsSameOrInside(realExport, realPack) || IsSameOrInside(realPack, realExport)) {
    return Failure("Could not export asset pack: the export folder overlaps the pack's own folder.");
  }

  // Only an earlier export of this same pack is replaced; anything else there is the player's.
  const fs::file_status existing = fs::symlink_status(exportFolder, ec);
  if (fs::exists(existing)) {
    const std::map<std::string, std::string> values = ReadManifestValues(exportFolder / kManifestName);
    const std::string* existingId = Find(values, "id");
    if (!fs::is_directory(existing) || !existingId || SanitizedId(*existingId) != pack->id) {
      return Failure(fmt::format("Could not export asset pack: {} already exists and is not this pack.",
                                 exportFolder.string()));
    }
  }

  if (std::error_code failed = ReplaceFolderWithCopy(pack->folder, exportFolder, pack->id)) {
    return Failure("Could not export asset pack: " + failed.message());
  }

  AssetPack exported = *pack;
  exported.folder = exportFolder;
  exported.manifestPath = exportFolder / kManifestName;
  if (!pack->previewPath.empty()) {
    // The preview may sit in a subfolder of the pack; keep its place relative to the pack.
    const fs::path inPack = pack->previewPath.lexically_relative(pack->folder.lexically_normal());
    exported.previewPath = (exportFolder / inPack).lexically_normal();
  }
  return Success("Exported asset pack to " + exportFolder.string(), std::move(exported));
}

}  // namespace clankrow
