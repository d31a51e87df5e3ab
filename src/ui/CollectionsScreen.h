// The Song Collections screen: the three ranked packs of the EtternaOnline pack site, where each
// one's ZIP lands under the data directory, and the screen's layout, input and drawing. The shell
// (src/app/Collections.h) launches the downloads and unpacks and imports what arrives.
#pragma once

#include <raylib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// ---------------------------------------------------------------------------------------------
// Packs

struct SongCollectionEntry {
  std::string name;
  std::string description;
  std::string source;   // the source label
  std::string urlPath;  // the archive's path on the pack site, percent-encoded
};

// The three packs, built once on first use and kept until exit.
const std::vector<SongCollectionEntry>& EtternaCollections();

// The pack site's address as the screen's Source line shows it.
inline constexpr std::string_view kPackSiteAddress = "https://etternaonline.com";

// dataDir / "downloads" / "collections" / the part of urlPath after its last '/' (all of it
// without a '/'), every "%20" a blank (nothing else is decoded); "collection.zip" when that is
// empty.
std::filesystem::path CollectionDownloadPath(const std::filesystem::path& dataDir, const SongCollectionEntry& entry);

// Whether anything (a dangling link too) stands at the pack's ZIP path: the screen then reads
// "Downloaded".
bool CollectionDownloaded(const std::filesystem::path& dataDir, const SongCollectionEntry& entry);

// ---------------------------------------------------------------------------------------------
// Screen

struct CollectionsLayout {
  float listWidth = 0.0f;   // lw = min(W - 128, 820)
  // As hit-tested, in this order: pack i at (64, 154 + 86 i, lw, 74) with id i, then Back at
  // (64, 154 + 86 n + 12, lw, 52) with id n.
  std::vector<UiRect> rows;
  Rectangle sourcePanel{};  // (98 + lw, 154, max(W - 162 - lw, 320), 332)
};
CollectionsLayout LayoutCollectionsScreen(float screenWidth, float screenHeight);

struct CollectionsAction {
  int32_t clicks = 0;
  bool leave = false;               // to the Main Menu (MenuBack or Back)
  std::optional<int32_t> download;  // the pack to download
};
// One frame: MenuBack leaves; MenuUp, then MenuDown, each one row with wrap-around over the packs
// and Back; a left-button press on a row selects and activates it; MenuSelect activates the
// selected row. Activating Back leaves, activating a pack asks for its download. Every key and
// activation is one click; the wheel is not used.
CollectionsAction HandleCollectionsInput(int32_t& collectionsIndex, const FrameInput& input,
                                         const CollectionsLayout& layout);

// `selected`: 0..n-1 a pack, n Back.
void DrawCollectionsScreen(const AppSettings& settings, const std::filesystem::path& dataDir, int32_t selected,
                           const std::string& status);

}  // namespace clankrow
