/*
 * Holds the fixed pack list, turns each entry into a local ZIP path, and builds the Song
 * Collections screen from that list. LayoutCollectionsScreen is the one source of row rectangles:
 * HandleCollectionsInput hit-tests them and DrawCollectionsScreen paints them, so both use the
 * same geometry for a given window size. The caller owns the selected index. It passes it by
 * reference to the input step and by value to drawing. Pack rows come first and Back takes the
 * index after the last pack. Drawing checks the filesystem for each pack on every frame.
 */
#include "ui/CollectionsScreen.h"

#include <algorithm>
#include <system_error>

#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

// Sections: Packs, Screen.

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Packs

const std::vector<SongCollectionEntry>& EtternaCollections() {
  // A function-local static is built on the first call, so every caller gets the same vector and
  // its construction order against other globals does not matter. The order of the rows here is
  // the order of the screen rows and of the indexes in CollectionsAction::download.
  static const std::vector<SongCollectionEntry> kPacks = {
      {"2013 Animi Pack II", "Smaller ranked starter pack from EtternaOnline.", "EtternaOnline ranked",
       "/ranked/2013%20Animi%20Pack%20II.zip"},
      {"Ace Megapack", "Ranked keyboard pack with broad chart coverage.", "EtternaOnline ranked",
       "/ranked/Ace%20Megapack.zip"},
      {"3guys1pack", "Current ranked community pack from EtternaOnline.", "EtternaOnline ranked",
       "/ranked/3guys1pack.zip"},
  };
  return kPacks;
}

fs::path CollectionDownloadPath(const fs::path& dataDir, const SongCollectionEntry& entry) {
  constexpr std::string_view kBlank = "%20";
  // Only the last path segment names the file, so "/ranked/Ace%20Megapack.zip" yields
  // "Ace%20Megapack.zip". With no slash, the whole urlPath is used.
  const size_t slash = entry.urlPath.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(entry.urlPath) : std::string_view(entry.urlPath).substr(slash + 1);
  std::string name;
  // Scans left to right, replacing each whole "%20" with a blank and copying every other byte as
  // it is. "Ace%20Megapack.zip" becomes "Ace Megapack.zip", and a trailing "%2" is copied
  // literally because the three-byte compare fails.
  for (size_t at = 0; at < last.size();) {
    if (last.substr(at, kBlank.size()) == kBlank) {
      name += ' ';
      at += kBlank.size();
    } else {
      name += last[at++];
    }
  }
  // An empty urlPath, or one ending in '/', leaves no name. The fallback keeps the result from
  // pointing at the collections folder itself.
  if (name.empty()) name = "collection.zip";
  return dataDir / "downloads" / "collections" / name;
}

bool CollectionDownloaded(const fs::path& dataDir, const SongCollectionEntry& entry) {
  std::error_code ec;
  // symlink_status examines the link itself rather than its target, and the error-code overload
  // does not throw, so any status error counts as not downloaded.
  return fs::exists(fs::symlink_status(CollectionDownloadPath(dataDir, entry), ec));
}

// ---------------------------------------------------------------------------------------------
// Screen

namespace {

constexpr float kListX = 64.0f;
constexpr float kListTop = 154.0f;
constexpr float kPackStep = 86.0f;
constexpr float kPackHeight = 74.0f;
constexpr float kBackGap = 12.0f;
constexpr float kBackHeight = 52.0f;

}  // namespace

CollectionsLayout LayoutCollectionsScreen(float screenWidth, float screenHeight) {
  CollectionsLayout layout;
  const auto count = static_cast<int32_t>(EtternaCollections().size());
  // The list is 128 px narrower than the window, up to 820 px. A 1280 px window gives lw =
  // min(1152, 820) = 820.
  const float lw = std::min(screenWidth - 128.0f, 820.0f);
  layout.listWidth = lw;
  for (int32_t i = 0; i < count; ++i) {
    layout.rows.push_back({{kListX, kListTop + kPackStep * static_cast<float>(i), lw, kPackHeight}, i});
  }
  // Back sits one extra 12 px gap below the last pack and takes id n. With three packs its top is
  // 154 + 3 x 86 + 12 = 424.
  layout.rows.push_back({{kListX, kListTop + kPackStep * static_cast<float>(count) + kBackGap, lw, kBackHeight}, count});
  // The source panel starts 34 px right of the list's right edge (64 + lw + 34) and is at least
  // 320 px wide. At 1280 px, 1280 - 162 - 820 = 298, so the floor of 320 applies and the panel
  // ends at x = 1238.
  layout.sourcePanel = {98.0f + lw, kListTop, std::max(screenWidth - 162.0f - lw, 320.0f), 332.0f};
  return layout;
}

CollectionsAction HandleCollectionsInput(int32_t& collectionsIndex, const FrameInput& input,
                                         const CollectionsLayout& layout) {
  CollectionsAction action;
  const auto packs = static_cast<int32_t>(EtternaCollections().size());
  // Back counts as a row, so stepping wraps over packs + 1 entries.
  const int32_t count = packs + 1;
  if (input.Pressed(InputAction::MenuBack)) {
    action.leave = true;
    ++action.clicks;
  }
  // Keyboard stepping runs before the click test, so a click in the same frame decides the final
  // index.
  action.clicks += StepMenuSelection(collectionsIndex, count, input, {.wheel = false});
  std::optional<int32_t> activated;
  if (input.LeftClicked()) {
    // A click outside every row changes nothing; a hit both selects and activates that row.
    if (const std::optional<int32_t> row = HitTest(layout.rows, input.mouse)) {
      collectionsIndex = *row;
      activated = *row;
    }
  }
  // MenuSelect activates whatever index is current after stepping and clicking, which is the
  // clicked row when both happen in one frame.
  if (input.Pressed(InputAction::MenuSelect)) activated = collectionsIndex;
  if (activated) {
    ++action.clicks;
    // Back's id equals the pack count. A negative index still counts a click but triggers nothing
    // else.
    if (*activated >= packs) {
      action.leave = true;
    } else if (*activated >= 0) {
      action.download = *activated;
    }
  }
  return action;
}

void DrawCollectionsScreen(const AppSettings& settings, const fs::path& dataDir, int32_t selected,
                           const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const CollectionsLayout layout =
      LayoutCollectionsScreen(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
  const std::vector<SongCollectionEntry>& packs = EtternaCollections();
  const auto count = static_cast<int32_t>(packs.size());
  const float lw = layout.listWidth;
  DrawHeader(settings, "Song Collections", status);

  for (int32_t i = 0; i < count; ++i) {
    const SongCollectionEntry& entry = packs[static_cast<size_t>(i)];
    // Rectangles come from the same layout the input step hit-tests, so pack i must be rows[i].
    const Rectangle row = layout.rows[static_cast<size_t>(i)].rect;
    const float y = row.y;
    if (i == selected) {
      DrawPanel(row, MixColor(style.panelAlt, style.accent, 0.08f), style.accent);
      // The accent bar sits 8 px inside the row's left edge and 10 px below its top, and is 54 of
      // the row's 74 px tall.
      DrawRectangleRounded({72.0f, y + 10.0f, 5.0f, 54.0f}, 0.8f, 4, style.accent);
    } else {
      DrawPanel(row, WithAlpha(style.panelAlt, 178), WithAlpha(style.text, 45));
    }
    DrawTextLine(entry.name, 88.0f, y + 12.0f, 22.0f, style.text);
    DrawTextLine(entry.description, 88.0f, y + 42.0f, 15.0f, style.mutedText);
    // This is checked on every frame, so a finished download shows as Downloaded without any
    // refresh step.
    const bool downloaded = CollectionDownloaded(dataDir, entry);
    DrawTextLine(downloaded ? "Downloaded" : "Download + Import", kListX + lw - 176.0f, y + 24.0f, 17.0f,
                 downloaded ? style.accentAlt : style.accent);
  }

  // Back is the last layout row, after all packs.
  const Rectangle back = layout.rows.back().rect;
  if (selected == count) {
    DrawPanel(back, style.panelAlt, style.accent);
  } else {
    DrawPanel(back, WithAlpha(style.panelAlt, 140), WithAlpha(style.text, 40));
  }
  DrawCenteredLabel("Back", back, 20, style.text);

  const Rectangle source = layout.sourcePanel;
  const float sx = source.x;
  const float tx = sx + 22.0f;
  DrawPanel(source, WithAlpha(style.panel, 239), WithAlpha(style.accentAlt, 71));
  DrawTextLine("EtternaOnline Source", tx, 176.0f, 23.0f, style.text);
  // The lines end 22 px before the panel's right edge, as they start 22 px into it.
  const float room = source.width - 44.0f;
  // Every info line is cut to the panel's inner width at 16 px before drawing.
  const auto line = [&](const char* text, float y, Color colour) {
    DrawTextLine(FitTextToWidth(text, 16, room), tx, y, 16.0f, colour);
  };
  line("Packs are downloaded from live EtternaOnline ranked ZIP links.", 226.0f, style.mutedText);
  line("ZIPs land in data/downloads/collections.", 260.0f, style.mutedText);
  line("After download, Clankrow extracts the pack and imports charts automatically.", 294.0f, style.mutedText);
  line("The extracted folders are kept under imported/ for rescans.", 328.0f, style.accentAlt);
  // The address on a line of its own under its label, fitted like the lines above: beside the label
  // it ran past the panel's right edge once the panel is at its narrowest (1280 px windows).
  DrawTextLine("Source", tx, 372.0f, 15.0f, style.mutedText);
  DrawTextLine(FitTextToWidth(std::string(kPackSiteAddress), 17, room), tx, 394.0f, 17.0f, style.accent);
}

}  // namespace clankrow
