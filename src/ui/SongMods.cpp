/*
 * Lays out and draws the Song Select mods panel, steps its modifiers through the settings menu's
 * own rows and pushes each change into the match and the audio, and keeps the preview music and
 * art on the selected record. SongModCellRects builds on SongModsPanelRect and serves both drawing
 * and click targets, while SettingsRowOf maps each mod row to its settings row for both stepping
 * and labels. UpdateSongPreview runs every frame. On a new selection it resolves media with
 * ResolveSongPreviewMedia, clears the old art and requests a decode. On later frames it takes the
 * decode outcome and either uploads the pixels or reports the refusal through PreviewMediaRefusal.
 */
#include "ui/SongMods.h"

#include "charts/FileBytes.h"
#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "records/AssetCatalog.h"
#include "ui/AudioManager.h"
#include "ui/MenuWidgets.h"
#include "ui/SettingsOptions.h"
#include "ui/SongBrowser.h"

//   Mods panel
//   Preview

namespace clankrow {

namespace {

// The cell grid has four cells per line, 8 px apart and 32 px tall, with lines starting 40 px
// apart, which leaves 8 px between lines.
constexpr int32_t kCellsPerLine = 4;
constexpr float kCellGap = 8.0f;
constexpr float kCellHeight = 32.0f;
constexpr float kCellLineStep = 40.0f;

SettingsOption SettingsRowOf(int32_t modRow) {
  // Mod row k maps to settings row kSongModFirstSettingsRow + k, so PlaybackRate (row 0) is
  // settings row 9 and row 10 is settings row 19. There is no range check here; the callers in
  // this file pass only 0..10.
  return static_cast<SettingsOption>(kSongModFirstSettingsRow + modRow);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mods panel

Rectangle SongModsPanelRect(Rectangle detail) {
  return {detail.x + 30.0f, detail.y + 184.0f, detail.width - 60.0f, 152.0f};
}

std::vector<UiRect> SongModCellRects(Rectangle detail) {
  const Rectangle panel = SongModsPanelRect(detail);
  // The 24 px taken off the panel width is the three 8 px gaps between four cells, so the cells
  // fill the panel exactly. For example, a 600 px panel gives cells (600 - 24) / 4 = 144 px wide.
  const float cellWidth = (panel.width - 24.0f) / static_cast<float>(kCellsPerLine);
  std::vector<UiRect> cells;
  cells.reserve(kSongModCount);
  for (int32_t k = 0; k < kSongModCount; ++k) {
    const auto column = static_cast<float>(k % kCellsPerLine);
    const auto line = static_cast<float>(k / kCellsPerLine);
    cells.push_back({{panel.x + column * (cellWidth + kCellGap), panel.y + 32.0f + kCellLineStep * line, cellWidth,
                      kCellHeight},
                     k});
  }
  return cells;
}

void AdjustSongMod(AppSettings& settings, GameSimulation& simulation, AudioManager& audio, SongModOption option,
                   int32_t direction) {
  // The mods rows never reach the sound-pack row, which is the only one that reads the catalog.
  static const AssetCatalog kNoPacks;
  const auto row = static_cast<int32_t>(option);
  // An option value outside 0..10 does nothing, so a cast from an unchecked integer cannot step
  // some other settings row.
  if (row < 0 || row >= kSongModCount) return;
  // Only -1 steps back; any other direction, 0 included, steps forward.
  const SettingFollowUp followUp =
      StepSettingsOption(settings, SettingsRowOf(row), direction == -1 ? -1 : 1, kNoPacks);
  // The follow-up tells which match state the step changed, and it is applied with the
  // simulation's current opponent mode.
  ApplySettingFollowUpToMatch(simulation, settings, followUp, simulation.opponentMode);
  // Only a playback-rate change reaches the audio, using the rate the step has just stored in the
  // settings.
  if (followUp == SettingFollowUp::PlaybackRate) audio.SetPlaybackRate(settings.playbackRate);
}

void DrawSongModsPanel(const AppSettings& settings, const MenuStyle& style, const SongAccents& accents,
                       Rectangle detail, int32_t modRow, bool modsFocus) {
  const Rectangle panel = SongModsPanelRect(detail);
  if (modsFocus) {
    DrawPanel(panel, WithAlpha(style.panel, 214), WithAlpha(style.accentAlt, 183));
  } else {
    DrawPanel(panel, WithAlpha(style.panel, 147), WithAlpha(accents.accent2, 76));
  }
  DrawPlainText("Mods", static_cast<int>(panel.x + 12.0f), static_cast<int>(panel.y + 8.0f), 16,
           modsFocus ? style.accentAlt : style.text);
  DrawPlainText("M focuses / left-right adjusts", static_cast<int>(panel.x + panel.width - 238.0f),
           static_cast<int>(panel.y + 8.0f), 14, style.mutedText);
  for (const UiRect& cell : SongModCellRects(detail)) {
    const Rectangle r = cell.rect;
    // Only a focused panel highlights a cell, so modRow has no effect while modsFocus is false.
    const bool focused = modsFocus && cell.id == modRow;
    if (focused) {
      DrawPanel(r, WithAlpha(style.panelAlt, 249), style.accent);
      DrawRectangleRounded({r.x + 5.0f, r.y + 6.0f, 4.0f, 20.0f}, 0.8f, 4, style.accent);
    } else {
      DrawPanel(r, WithAlpha(style.panelAlt, 137), WithAlpha(style.text, 35));
    }
    const std::string label =
        FitTextToWidth(SettingsOptionLabel(settings, SettingsRowOf(cell.id)), 14, r.width - 22.0f);
    DrawPlainText(label.c_str(), static_cast<int>(r.x + 13.0f), static_cast<int>(r.y + 8.0f), 14,
             focused ? style.text : WithAlpha(style.text, 209));
  }
}

// ---------------------------------------------------------------------------------------------
// Preview

SongPreviewMedia ResolveSongPreviewMedia(const SongRecord& record, const SongChartReader& readChart) {
  SongPreviewMedia media{record.id, record.music, record.banner.empty() ? record.background : record.banner,
                         record.previewStart, record.previewLength};
  // The window counts as missing only when both start and length are 0 or less.
  const bool noWindow = media.previewStart <= 0.0 && media.previewLength <= 0.0;
  // The chart is read only when the art or the window is missing and a reader is given. A record
  // with art and a window is returned as is, even when its music path is empty.
  if (!(media.art.empty() || noWindow) || !readChart) return media;
  const std::optional<ImportedChart> chart = readChart(record);
  if (!chart) return media;
  if (media.music.empty()) media.music = chart->musicPath;
  if (media.art.empty()) media.art = chart->bannerPath.empty() ? chart->backgroundPath : chart->bannerPath;
  // Start and length are filled separately, each only when the record's value is 0 or less and the
  // chart's is positive.
  if (media.previewStart <= 0.0 && chart->previewStart > 0.0) media.previewStart = chart->previewStart;
  if (media.previewLength <= 0.0 && chart->previewLength > 0.0) media.previewLength = chart->previewLength;
  return media;
}

std::string PreviewMediaRefusal(const std::string& musicRefusal, const std::string& artRefusal) {
  std::string text;
  if (!musicRefusal.empty()) text = "Preview music not played: " + musicRefusal + ".";
  // The two reasons are joined by one space. Both set gives "Preview music not played: a. Song art
  // not shown: b.", only the art reason gives just the second sentence, and neither gives an empty
  // string.
  if (!artRefusal.empty()) text += (text.empty() ? "" : " ") + std::string("Song art not shown: ") + artRefusal + ".";
  return text;
}

void ClearSongArt(const SongArtSlot& art) {
  art.decoder.Cancel();
  UnloadTextureIfReady(art.texture);
  art.path.clear();
}

namespace {

// "banner.png was refused (its pixel data unpacks to more than its 4096 x 4096 pixels need)"
std::string ArtRefusal(const std::filesystem::path& file, const std::string& reason) {
  return file.filename().string() + " was refused (" + reason + ")";
}

}  // namespace

bool UpdateSongPreview(std::string& previewSongId, const SongArtSlot& art, const std::vector<SongRecord>& songs,
                       int32_t selectedRecord, AudioManager& audio, const SongChartReader& readChart,
                       std::string* status) {
  // An index out of range, such as -1 for no selection, stops the preview and forgets the id, so
  // selecting any record afterwards loads its media.
  if (selectedRecord < 0 || static_cast<size_t>(selectedRecord) >= songs.size()) {
    previewSongId.clear();
    audio.StopPreview();
    ClearSongArt(art);
    return false;
  }
  const SongRecord& record = songs[static_cast<size_t>(selectedRecord)];
  bool loaded = false;
  // Media are resolved and loaded only when the selected id differs from the remembered one.
  if (record.id != previewSongId) {
    const SongPreviewMedia media = ResolveSongPreviewMedia(record, readChart);
    // Remembered before loading: media that fail to load are not tried again every frame.
    previewSongId = record.id;
    ClearSongArt(art);
    const std::string artRefusal = NotRegularFileReason(media.art);
    // A decode is requested only when the art path brings no refusal and names a regular file.
    // Otherwise the slot stays cleared.
    if (artRefusal.empty() && IsRegularFile(media.art)) art.decoder.Request(media.art, kSongArtImageBounds, art.fit);
    audio.LoadPreview(media.music, media.previewStart, media.previewLength);
    loaded = true;
    // The music refusal is read after LoadPreview so it reflects this load.
    const std::string refusal = PreviewMediaRefusal(audio.previewRefusal, artRefusal);
    if (status && !refusal.empty()) *status = refusal;
  } else if (std::optional<ImageDecodeOutcome> outcome = art.decoder.Take()) {
    if (!outcome->pixels.empty()) {
      LoadTextureFromPixels(art.texture, art.path, outcome->file, outcome->pixels.image());
    } else if (status) {
      *status = PreviewMediaRefusal(audio.previewRefusal, ArtRefusal(outcome->file, outcome->refusal));
    }
  }
  // The preview audio is updated in every call that has a selection, whichever branch ran.
  audio.UpdatePreview();
  return loaded;
}

}  // namespace clankrow
