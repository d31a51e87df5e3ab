// Song Select's two companions: the song preview (music and art of the selected chart, loaded when
// the selection moves to another chart) and the song mods panel (eleven run modifiers edited in
// place, each change saved at once and pushed into the match and the audio). The Song Select frame
// calls them; the mods rows step through the settings menu's own rows 9 to 19, so a modifier reads
// and steps the same in both places.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "charts/ChartModel.h"
#include "records/SongDatabase.h"
#include "ui/FrameInput.h"
#include "ui/ImageDecode.h"

namespace clankrow {

struct AppSettings;
struct MenuStyle;
struct SongAccents;
class AudioManager;
class GameSimulation;

// ---------------------------------------------------------------------------------------------
// Mods panel

// The eleven rows of the mods panel; row k is settings menu row 9 + k.
enum class SongModOption : int32_t {
  PlaybackRate = 0,
  ChartOffsetMs = 1,
  LaneMod = 2,
  ChartFilter = 3,
  PatternDensity = 4,
  Autoplay = 5,
  NoFail = 6,
  BattleJunkEnabled = 7,
  BotSkill = 8,
  BotPersonality = 9,
  ControllerLayout = 10,
};
inline constexpr int32_t kSongModCount = 11;
inline constexpr int32_t kSongModFirstSettingsRow = 9;

// The panel inside the detail rectangle: (d.x + 30, d.y + 184, d.w - 60, 152).
Rectangle SongModsPanelRect(Rectangle detail);
// The eleven cells, four per line, ids 0..10; drawn cells and click targets alike.
std::vector<UiRect> SongModCellRects(Rectangle detail);

// One step of one row, with direction -1, or +1 for any other value (toggles ignore it), through
// the settings menu's own row; then pushed into the match (autoplay never in LocalMultiplayer, no
// fail, junk, bot skill and personality) and the audio (the playback rate). Does not save.
void AdjustSongMod(AppSettings& settings, GameSimulation& simulation, AudioManager& audio, SongModOption option,
                   int32_t direction);

// Draws the panel: focus colours, the "Mods" title and hint, and each cell's settings label.
void DrawSongModsPanel(const AppSettings& settings, const MenuStyle& style, const SongAccents& accents,
                       Rectangle detail, int32_t modRow, bool modsFocus);

// ---------------------------------------------------------------------------------------------
// Preview

// What the preview plays and shows for one record.
struct SongPreviewMedia {
  std::string songId;
  std::filesystem::path music;
  std::filesystem::path art;  // banner, else background
  double previewStart = 0.0;   // seconds of the music file
  double previewLength = 0.0;  // seconds
};

// Reads a record's chart for what the library record lacks; empty when it cannot be read.
using SongChartReader = std::function<std::optional<ImportedChart>(const SongRecord&)>;

// The record's media; the chart is read (once) only when the record has no art or no preview
// window, and then fills an empty music path, an empty art and a window of 0 or less.
SongPreviewMedia ResolveSongPreviewMedia(const SongRecord& record, const SongChartReader& readChart);

// Song Select's art slot: the texture shown, the file it was decoded from, and the worker that
// decodes the next one (SongSelectState::artTexture, artPath, artDecoder), with the fit of the
// banner area as it is drawn (SongArtFit).
struct SongArtSlot {
  Texture2D& texture;
  std::filesystem::path& path;
  ImageDecodeWorker& decoder;
  ImageFit fit;
};

// Unloads the art, forgets its file and drops a decode asked for and not yet shown.
void ClearSongArt(const SongArtSlot& art);

// Keeps the preview music and art on the selected chart, once in every Song Select frame after
// input: media are loaded only when the selected record's id differs from `previewSongId` (so a
// chart whose music cannot be loaded is tried once per selection, not every frame); no chart
// selected stops the preview, forgets the id and clears the art. True when media were loaded in
// this call. `readChart` reads a record's chart when its media need it (the library's LoadChart).
// The art is never decoded here: a new selection clears the old art and asks the art worker for the
// new file (ImageGuard's song art bounds, scaled to the slot's fit); a later frame takes the
// outcome and uploads the pixels, the one step on the main thread. Music or art that names a FIFO,
// socket, device or folder is not opened (the chart is shown without it) and `status`, when given,
// says which and why; so does an art file the worker refuses ("Song art not shown: banner.png was
// refused (...)"), once, in the frame its outcome is taken.
bool UpdateSongPreview(std::string& previewSongId, const SongArtSlot& art, const std::vector<SongRecord>& songs,
                       int32_t selectedRecord, AudioManager& audio, const SongChartReader& readChart,
                       std::string* status = nullptr);

// The status text for preview media that were not opened ("Preview music not played: x.ogg is a
// FIFO, not a regular file."), empty when there is nothing to tell.
std::string PreviewMediaRefusal(const std::string& musicRefusal, const std::string& artRefusal);

}  // namespace clankrow
