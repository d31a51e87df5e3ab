// The menu colour set of each visual theme and the immediate-mode kit every menu screen, the online
// overlay and the panels over gameplay draw with: the screen frame, panels, labels, text lines, the
// option list, the avatar badge, text fitting, textures and texture slots, the mini note glyph, the
// wheel step and the menu number parsers. Stateless; the drawing functions run on the main thread
// between BeginDrawing and EndDrawing. The geometry behind each drawing is a pure function beside
// it, so screens hit-test and tests check the same numbers without a window.
//
// Sections of MenuWidgets.cpp: Style, Frame and panels, Text drawing and its record, Option list,
// Text fitting, Avatar badge, Textures, Mini note glyph, Menu numbers.
#pragma once

#include <raylib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charts/ChartModel.h"
#include "records/SettingEnums.h"
#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;

// ---------------------------------------------------------------------------------------------
// Style

// The eight menu colours of one visual theme. Computed on demand; nothing stores it.
struct MenuStyle {
  Color background;
  Color panel;
  Color panelAlt;
  Color text;
  Color mutedText;
  Color accent;
  Color accentAlt;
  Color danger;
};

// The colours of the settings' theme; a theme value outside Sakura, Voltage and Mono gives Neon.
MenuStyle StyleFor(const AppSettings& settings);
MenuStyle StyleForTheme(VisualTheme theme);
// A colour's RGB with another alpha (0..255, clamped): "panel at alpha 183".
Color WithAlpha(Color colour, int alpha);
// Each channel from + (to - from) x t, t clamped to 0..1, truncated.
Color MixColor(Color from, Color to, float t);

// ---------------------------------------------------------------------------------------------
// Frame and panels

inline constexpr float kHeaderBandHeight = 104.0f;  // top band; the accent line sits below it
inline constexpr float kFooterBarHeight = 72.0f;    // bottom bar holding the footer (status) text

// The background grid of DrawHeader for a screen of width x height: vertical lines at x = 0, 80, ...
// (x < width) and horizontal lines at y = 120, 176, ... (y < height - 72).
struct HeaderGrid {
  std::vector<float> columns;
  std::vector<float> rows;
};
HeaderGrid HeaderGridLines(float width, float height);

// Clears the screen and draws the frame of a menu screen: band, bottom bar, optional grid, accent
// line, "Clankrow", the title and (when not empty) the footer, the status line (DrawStatusLine).
// Every menu screen draws it first.
void DrawHeader(const AppSettings& settings, const std::string& title, const std::string& footer);
// The status line at (44, y), size 18, fitted (FitTextToWidth) to `maxWidth` pixels, so a long
// status never runs off the screen or under what stands beside it; drawn as it is when it fits.
// The menu frame gives it the screen width less 44 px on either side (StatusLineWidth).
inline constexpr float kStatusLineX = 44.0f;
inline constexpr int kStatusLineSize = 18;
float StatusLineWidth(float screenWidth);
void DrawStatusLine(const std::string& text, float y, float maxWidth, Color colour);
// A rounded panel (roundness 0.08, 8 segments) with a 2-px rounded outline.
void DrawPanel(Rectangle rect, Color fill, Color border);
// Any rounded box with an outline `lineThick` px thick: the fill, then the outline, recorded as a box
// texts are drawn in (RecordTextBox). DrawPanel is the menus' one.
void DrawRoundedBox(Rectangle rect, float roundness, int segments, float lineThick, Color fill, Color border);
// Where DrawCenteredLabel puts a text `textWidth` pixels wide at `size`: whole pixels.
Vector2 CenteredLabelPosition(int textWidth, Rectangle rect, int size);
void DrawCenteredLabel(const std::string& text, Rectangle rect, int size, Color colour);
void DrawCenteredLabel(const std::string& text, Rectangle rect, Color colour);  // size 18
// The default font at (x, y), letter spacing 1.
void DrawTextLine(const std::string& text, float x, float y, float size, Color colour);

// ---------------------------------------------------------------------------------------------
// Text drawing and its record
//
// Every text of the game goes through DrawTextLine or DrawPlainText (raylib's DrawText: the
// default font, letter spacing size / 10, sizes below 10 drawn at 10). While a TextRecorder exists
// each text appends the rectangle it covers, so a layout test can check that no two texts of one
// layer overlap and none leaves the window. Avatar badges and the mini map's dots are recorded too,
// as pictures: no text of their layer may run under them. Panels and the other boxes texts are drawn
// in (DrawPanel, RecordTextBox) are recorded as boxes, so the test can also check that a text that
// meets a box lies wholly inside it: a text drawn in a panel does not run out of it, and none runs
// into a panel from outside. Without a recorder a text or box costs one pointer test more.

struct RecordedText {
  std::string text;    // empty for a picture
  Rectangle rect{};    // x and y as drawn, the measured width, the height of the size as drawn
  int32_t layer = 0;   // 0 for the screen; each BeginTextLayer raises it for what is drawn over it
  bool picture = false;  // an image (an avatar badge, the mini map's dots), not a text
};

// A panel, frame or outline that texts are drawn in or beside.
struct RecordedBox {
  Rectangle rect{};
  int32_t layer = 0;
};

// Records the texts drawn while it exists (main thread; one at a time, the newest wins and the
// one before comes back when it goes).
class TextRecorder {
 public:
  TextRecorder();
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  const std::vector<RecordedText>& texts() const { return texts_; }
  const std::vector<RecordedBox>& boxes() const { return boxes_; }
  // Forgets the texts and boxes and returns to layer 0 (a new frame).
  void Clear();
  void Add(std::string_view text, Rectangle rect);
  void AddPicture(Rectangle rect);
  void AddBox(Rectangle rect);
  void NextLayer() { ++layer_; }

 private:
  std::vector<RecordedText> texts_;
  std::vector<RecordedBox> boxes_;
  int32_t layer_ = 0;
  TextRecorder* previous_ = nullptr;
};

// What is drawn from now on lies over the picture so far (a menu over the scene behind it, the
// online overlay, a dropdown): its texts may cover texts below it. Only the record sees layers.
void BeginTextLayer();
// Records a box drawn with raylib's own calls (a frame, an outline, a strip) as one that texts are
// drawn in or beside; draws nothing. DrawPanel records its own.
void RecordTextBox(Rectangle rect);
// Records a picture that is not a text (the dots of a map); draws nothing.
void RecordPicture(Rectangle rect);
// raylib's DrawText at whole pixels, recorded.
void DrawPlainText(const char* text, int x, int y, int size, Color colour);
void DrawPlainText(const std::string& text, int x, int y, int size, Color colour);
// The same, not recorded: a shadow under a text that is recorded itself, or an avatar badge's letter
// (recorded as part of the badge's picture).
void DrawTextShadow(const char* text, int x, int y, int size, Color colour);

// ---------------------------------------------------------------------------------------------
// Option list

inline constexpr float kOptionListX = 64.0f;    // left edge of every option row
inline constexpr float kOptionRowGap = 12.0f;   // between two rows

// The rows of an option list as hit tests see them: (64, top + i x (rowHeight + 12), width,
// rowHeight) with id i.
std::vector<UiRect> OptionListRows(int32_t count, float top, float width, float rowHeight);
// The pulse of the selected row at a run time in seconds: sin(t x 5.2) x 0.5 + 0.5, 0..1.
float OptionListPulse(double seconds);
// The rows as drawn: the selected one shifted right by 5 + 2 x pulse and 5 narrower.
std::vector<UiRect> OptionListDrawnRows(int32_t count, int32_t selected, float top, float width, float rowHeight,
                                        float pulse);
// Draws the rows with their labels (not shortened) and returns the rectangles as drawn.
std::vector<UiRect> DrawOptionList(const AppSettings& settings, std::span<const std::string> labels,
                                   int32_t selected, float top, float width, float rowHeight);

// ---------------------------------------------------------------------------------------------
// Text fitting

// A text measure: width in pixels of a NUL-terminated UTF-8 text at a font size. raylib's
// MeasureText is one; tests pass their own (it reads 0 before a window exists).
using TextMeasure = int (*)(const char* text, int size);

// The text unchanged when it measures within trunc(maxWidth) at `size`; otherwise the longest
// leading part that, followed by "...", fits, plus "..." ("..." alone when no part fits). The text
// is only cut between UTF-8 characters, never inside one.
std::string FitTextToWidth(const std::string& text, int size, float maxWidth);
// The text broken at blanks into lines that measure at most maxWidth at `size` as DrawTextLine draws
// them (letter spacing 1); a word wider than that stands alone on its line. For help texts whose
// every word matters, where FitTextToWidth would cut them off.
std::vector<std::string> WrapTextToWidth(std::string_view text, int size, float maxWidth);
// The byte offsets at which the text's UTF-8 characters start, then the text's size.
std::vector<size_t> Utf8CharacterStarts(const std::string& text);
// Removes the last character, all of its bytes; an empty text stays empty.
void DropLastCharacter(std::string& text);
std::string FitTextToWidth(const std::string& text, int size, float maxWidth, TextMeasure measure);
// WrapTextToWidth by `measure` (as DrawPlainText draws), for texts that must be read whole (a reason
// a replay is refused) where a line would cut them.
std::vector<std::string> WrapTextToWidth(std::string_view text, int size, float maxWidth, TextMeasure measure);

// ---------------------------------------------------------------------------------------------
// Avatar badge

// The letter a badge shows without an image: the name's first character, upper-cased when it is
// a-z; "?" for an empty name.
std::string AvatarBadgeLetter(std::string_view name);
// Its size: trunc(height x 0.42), at least 18.
int32_t AvatarBadgeLetterSize(float height);
// Where the image goes: the rectangle inset by 3 px on each side.
Rectangle AvatarBadgeImageRect(Rectangle rect);
// A badge panel with the texture cut to cover it (when given and loaded) or the name's letter. The
// record (TextRecorder) takes the whole badge as one picture, its letter included.
void DrawAvatarBadge(const MenuStyle& style, Rectangle rect, const Texture2D* texture, std::string_view name,
                     Color colour);

// ---------------------------------------------------------------------------------------------
// Textures

// The part of a texWidth x texHeight texture that covers `dest` with the same aspect, centred;
// nothing when either size is not positive.
std::optional<Rectangle> TextureCoverSource(int32_t texWidth, int32_t texHeight, Rectangle dest);
// Draws that part scaled into `dest`; nothing for an unloaded texture (id 0).
void DrawTextureCover(const Texture2D& texture, Rectangle dest, Color tint);

// A texture slot: `texture` with the file its pixels were decoded from. Only pixels come in, decoded
// off the main thread behind the image guard (ImageDecode): no slot ever hands raylib a file.
// Filled: the old texture is unloaded, `image` uploaded and `source` remembered; an empty image, or
// no window (no GPU to upload to), leaves the slot empty. The image stays the caller's. Main thread
// only: this is the upload to the GPU.
void LoadTextureFromPixels(Texture2D& texture, std::filesystem::path& remembered, const std::filesystem::path& source,
                           const Image& image);
// Emptied: the texture unloaded and its file forgotten.
void ClearTextureSlot(Texture2D& texture, std::filesystem::path& remembered);
// Unloads a loaded texture (id not 0) and zeroes the record.
void UnloadTextureIfReady(Texture2D& texture);

// ---------------------------------------------------------------------------------------------
// Mini note glyph

// The seven arrow points of a lane as multiples of the size from the centre, in outline order.
std::array<Vector2, 7> MiniArrowPoints(Direction lane);
// The small note glyph of the key panels and previews; alpha 0..1 scales both colours.
void DrawMiniNoteGlyph(Vector2 centre, Direction lane, float size, Color fill, Color outline, float alpha,
                       NoteShape shape);

// ---------------------------------------------------------------------------------------------
// Menu numbers and the wheel

// Which inputs step a list besides MenuUp and MenuDown.
struct MenuStepping {
  bool sideways = false;  // a row of buttons: MenuLeft steps back and MenuRight on, like Up and Down
  bool wheel = true;      // the mouse wheel steps too (off where the screen gives it no use)
};
// The one rule by which every menu steps its selection through `count` rows, wrapping round:
//   back keys (MenuUp; MenuLeft when sideways) go one row back, on keys (MenuDown; MenuRight) one
//   row on; a back and an on key in the same frame cancel out, each still clicking (every key
//   read is heard);
//   in a frame without a step key, a wheel movement of at least 0.01 steps one row (up = back).
// Returns the clicks to play: one per direction pressed, one for a wheel step. A count of 0 or
// less changes nothing.
int32_t StepMenuSelection(int32_t& selection, int32_t count, const FrameInput& input, MenuStepping stepping = {});
// Moves a selection of `count` rows one step in `direction` (-1 up, +1 down), wrapping; false and
// no change when count <= 0 or direction is 0. The caller plays the click.
bool SelectWithWheel(int32_t& selection, int32_t count, int32_t direction);
// A decimal number that fills the whole text (leading blanks allowed), finite; else nothing.
std::optional<float> ParseMenuFloat(std::string_view text);
// The leading base-10 integer (blanks and a sign allowed, the rest ignored); `fallback` when there
// is none or it does not fit 32 bits.
int32_t ParseMenuIntOr(std::string_view text, int32_t fallback);
// The same for the 64-bit range (ids that count past 2^31).
int64_t ParseMenuInt64Or(std::string_view text, int64_t fallback);

}  // namespace clankrow
