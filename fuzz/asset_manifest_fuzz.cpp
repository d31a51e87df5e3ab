// Asset pack manifests: the input is the manifest.ini of a pack folder that also holds a few files,
// a link that leads out of the pack and one that dangles. A pack that reads must name only paths
// inside its own folder, also after following links.
#include <unistd.h>

#include "FuzzSupport.h"
#include "records/AssetCatalog.h"

using namespace clankrow;

namespace {

namespace fs = std::filesystem;

const fs::path& PackFolder() {
  static const fs::path folder = [] {
    const fs::path pack = fuzz::ScratchFolder() / "assets" / "sfx" / "pack";
    const fs::path outside = fuzz::ScratchFolder() / "outside";
    fuzz::EmptyFolder(pack / "sounds");
    fuzz::EmptyFolder(outside);
    fuzz::WriteScratchFile(pack / "cover.png", "png");
    fuzz::WriteScratchFile(pack / "sounds" / "hit.wav", "wav");
    fuzz::WriteScratchFile(outside / "secret.wav", "not the pack's");
    FUZZ_CHECK(::symlink(outside.c_str(), (pack / "out").c_str()) == 0);
    FUZZ_CHECK(::symlink("../../outside/secret.wav", (pack / "sounds" / "up.wav").c_str()) == 0);
    FUZZ_CHECK(::symlink("missing/nowhere", (pack / "dangling").c_str()) == 0);
    return pack;
  }();
  return folder;
}

bool StrictlyInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void CheckInside(const fs::path& path, const fs::path& folder, const fs::path& realFolder) {
  FUZZ_CHECK(StrictlyInside(path, folder));
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  FUZZ_CHECK(!ec && StrictlyInside(real, realFolder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& folder = PackFolder();
  static const fs::path realFolder = fs::canonical(folder);
  fuzz::WriteScratchFile(folder / "manifest.ini", fuzz::AsText(data, size));

  AssetCatalog catalog;
  const std::optional<AssetPack> pack = catalog.ReadPackManifest(folder);
  if (!pack) return 0;
  FUZZ_CHECK(pack->type != AssetPackType::Unknown);
  FUZZ_CHECK(!pack->name.empty() && !pack->id.empty());
  for (char c : pack->id) {
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  FUZZ_CHECK(pack->id.front() != '-' && pack->id.back() != '-');
  if (!pack->previewPath.empty()) CheckInside(pack->previewPath, folder, realFolder);
  for (const auto& [key, path] : pack->files) CheckInside(path, folder, realFolder);
  return 0;
}
