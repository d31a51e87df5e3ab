/*
 * Holds the helpers every menu scene shares: theme palettes, the header and footer frame, panels,
 * option lists, UTF-8-aware text fitting and wrapping, avatar badges, cover-cropped textures,
 * small note glyphs, selection stepping and number parsing. DrawTextLine, DrawPlainText and
 * DrawRoundedBox also report each text and box to the current TextRecorder, if any. A TextRecorder
 * becomes current when built and restores the previous one when destroyed, so recorders nest and
 * must end in reverse order. Without one, the helpers only draw.
 */
#include "ui/MenuWidgets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "records/AppSettings.h"

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr Color Rgb(unsigned char r, unsigned char g, unsigned char b) { return Color{r, g, b, 255}; }

// Clamps a 0..1 fraction and truncates: 0.5 gives 127, and anything above 1 gives 255.
unsigned char AlphaByte(float fraction) {
  if (fraction < 0.0f) return 0;
  if (fraction > 1.0f) return 255;
  return static_cast<unsigned char>(fraction * 255.0f);
}

// The recorder texts go to while a layout test draws; null in the game.
TextRecorder* gTextRecorder = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Style

MenuStyle StyleForTheme(VisualTheme theme) {
  // Each list is positional and fills MenuStyle's eight colours in declaration order. Any theme
  // value not listed falls through to Neon.
  switch (theme) {
    case VisualTheme::Sakura:
      return {Rgb(19, 18, 24),    Rgb(31, 27, 36),    Rgb(45, 36, 50),    Rgb(245, 232, 238),
              Rgb(187, 169, 180), Rgb(242, 117, 156), Rgb(106, 211, 198), Rgb(239, 74, 80)};
    case VisualTheme::Voltage:
      return {Rgb(15, 18, 14),    Rgb(23, 30, 24),    Rgb(34, 44, 35),   Rgb(235, 240, 221),
              Rgb(171, 184, 158), Rgb(221, 240, 77), Rgb(67, 177, 255), Rgb(255, 92, 76)};
    case VisualTheme::Mono:
      return {Rgb(14, 15, 16),    Rgb(25, 27, 29),    Rgb(39, 42, 45),    Rgb(238, 238, 232),
              Rgb(170, 172, 168), Rgb(238, 238, 232), Rgb(130, 205, 255), Rgb(240, 95, 95)};
    case VisualTheme::Neon:
    default:
      return {Rgb(13, 17, 20),    Rgb(18, 23, 28),   Rgb(28, 36, 45),   Rgb(246, 247, 238),
              Rgb(170, 176, 181), Rgb(239, 74, 80), Rgb(44, 119, 255), Rgb(239, 74, 80)};
  }
}

MenuStyle StyleFor(const AppSettings& settings) { return StyleForTheme(settings.theme); }

// Out-of-range alphas are clamped rather than wrapped in the byte; for example, 300 becomes 255.
Color WithAlpha(Color colour, int alpha) {
  colour.a = static_cast<unsigned char>(std::clamp(alpha, 0, 255));
  return colour;
}

Color MixColor(Color from, Color to, float t) {
  // t is clamped to 0..1, and each channel, alpha included, is interpolated and truncated: halfway
  // from 0 to 255 gives 127.
  t = std::clamp(t, 0.0f, 1.0f);
  const auto mix = [t](unsigned char a, unsigned char b) {
    return static_cast<unsigned char>(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t);
  };
  return Color{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

// ---------------------------------------------------------------------------------------------
// Frame and panels

HeaderGrid HeaderGridLines(float width, float height) {
  // Returns the positions DrawHeader's grid loops draw at: columns every 80 px from 0, and rows
  // every 56 px from 120 until the footer bar.
  HeaderGrid grid;
  for (float x = 0.0f; x < width; x += 80.0f) grid.columns.push_back(x);
  for (float y = 120.0f; y < height - kFooterBarHeight; y += 56.0f) grid.rows.push_back(y);
  return grid;
}

void DrawHeader(const AppSettings& settings, const std::string& title, const std::string& footer) {
  const MenuStyle style = StyleFor(settings);
  const float w = static_cast<float>(GetScreenWidth());
  const float h = static_cast<float>(GetScreenHeight());
  // Clears the whole frame, so a scene must call this before anything else it draws.
  ClearBackground(style.background);
  DrawRectangleRec({0.0f, 0.0f, w, kHeaderBandHeight}, WithAlpha(style.panelAlt, 137));
  DrawRectangleRec({0.0f, h - kFooterBarHeight, w, kFooterBarHeight}, WithAlpha(style.panel, 183));
  if (settings.backgroundGrid) {
    // Lines are drawn straight from the loops so an idle frame allocates nothing for them.
    const Color column = WithAlpha(style.text, 11);
    for (float x = 0.0f; x < w; x += 80.0f) {
      DrawLineEx({x, kHeaderBandHeight}, {x, h - kFooterBarHeight}, 1.0f, column);
    }
    const Color row = WithAlpha(style.text, 10);
    for (float y = 120.0f; y < h - kFooterBarHeight; y += 56.0f) DrawLineEx({0.0f, y}, {w, y}, 1.0f, row);
  }
  // The accent rule under the header band is drawn after the grid so no grid line crosses it.
  DrawRectangleRec({0.0f, kHeaderBandHeight, w, 3.0f}, WithAlpha(style.accent, 204));
  DrawTextLine("Clankrow", 44.0f, 26.0f, 36.0f, style.text);
  DrawTextLine(title, 46.0f, 70.0f, 20.0f, style.accentAlt);
  // An empty footer draws no status line at all.
  if (!footer.empty()) DrawStatusLine(footer, h - 46.0f, StatusLineWidth(w), style.text);
}

// Leaves kStatusLineX of margin on each side and never goes below zero on tiny windows.
float StatusLineWidth(float screenWidth) { return std::max(0.0f, screenWidth - 2.0f * kStatusLineX); }

void DrawStatusLine(const std::string& text, float y, float maxWidth, Color colour) {
  // A negative maxWidth counts as 0 room.
  const float room = std::max(0.0f, maxWidth);
  constexpr auto kSize = static_cast<float>(kStatusLineSize);
  // A status that fits is drawn as it is, without a copy: an idle frame allocates nothing for it.
  if (MeasureText(text.c_str(), kStatusLineSize) <= static_cast<int64_t>(room)) {
    DrawTextLine(text, kStatusLineX, y, kSize, colour);
  } else {
    DrawTextLine(FitTextToWidth(text, kStatusLineSize, room), kStatusLineX, y, kSize, colour);
  }
}

// All panels share roundness 0.08, 8 segments and a 2 px border.
void DrawPanel(Rectangle rect, Color fill, Color border) { DrawRoundedBox(rect, 0.08f, 8, 2.0f, fill, border); }

void DrawRoundedBox(Rectangle rect, float roundness, int segments, float lineThick, Color fill, Color border) {
  // Recorded before drawing, so a recorder sees each box whatever is later drawn inside it.
  RecordTextBox(rect);
  DrawRectangleRounded(rect, roundness, segments, fill);
  DrawRectangleRoundedLinesEx(rect, roundness, segments, lineThick, border);
}

// Centres a measured text in rect and truncates to whole pixels. For example, a 40 px text in a
// rect at x 100 that is 80 wide lands at x 120.
Vector2 CenteredLabelPosition(int textWidth, Rectangle rect, int size) {
  const float x = rect.x + rect.width * 0.5f - 0.5f * static_cast<float>(textWidth);
  const float y = rect.y + rect.height * 0.5f - static_cast<float>(size) * 0.5f;
  return {std::trunc(x), std::trunc(y)};
}

void DrawCenteredLabel(const std::string& text, Rectangle rect, int size, Color colour) {
  const Vector2 at = CenteredLabelPosition(MeasureText(text.c_str(), size), rect, size);
  DrawPlainText(text.c_str(), static_cast<int>(at.x), static_cast<int>(at.y), size, colour);
}

void DrawCenteredLabel(const std::string& text, Rectangle rect, Color colour) {
  DrawCenteredLabel(text, rect, 18, colour);
}

void DrawTextLine(const std::string& text, float x, float y, float size, Color colour) {
  // The size doubles as the height in the record; the width is measured with the same font and
  // spacing of 1 used to draw.
  DrawTextEx(GetFontDefault(), text.c_str(), {x, y}, size, 1.0f, colour);
  if (gTextRecorder != nullptr) {
    const Vector2 measured = MeasureTextEx(GetFontDefault(), text.c_str(), size, 1.0f);
    gTextRecorder->Add(text, {x, y, measured.x, size});
  }
}

// ---------------------------------------------------------------------------------------------
// Text drawing and its record

TextRecorder::TextRecorder() : previous_(gTextRecorder) { gTextRecorder = this; }

// Hands "current" back to the recorder that was active when this one was made.
TextRecorder::~TextRecorder() { gTextRecorder = previous_; }

void TextRecorder::Clear() {
  texts_.clear();
  boxes_.clear();
  // Layers restart at 0 along with the record.
  layer_ = 0;
}

void TextRecorder::Add(std::string_view text, Rectangle rect) {
  // Blanks cover nothing; a text of spaces alone is no text.
  if (text.find_first_not_of(' ') == std::string_view::npos) return;
  texts_.push_back({std::string(text), rect, layer_});
}

// A picture is an entry with empty text and the picture flag set, on the current layer.
void TextRecorder::AddPicture(Rectangle rect) { texts_.push_back({std::string(), rect, layer_, true}); }

void TextRecorder::AddBox(Rectangle rect) { boxes_.push_back({rect, layer_}); }

void BeginTextLayer() {
  // Later texts, pictures and boxes carry the next layer number; nothing happens without a
  // recorder.
  if (gTextRecorder != nullptr) gTextRecorder->NextLayer();
}

void RecordTextBox(Rectangle rect) {
  if (gTextRecorder != nullptr) gTextRecorder->AddBox(rect);
}

void RecordPicture(Rectangle rect) {
  if (gTextRecorder != nullptr) gTextRecorder->AddPicture(rect);
}

void DrawPlainText(const char* text, int x, int y, int size, Color colour) {
  DrawText(text, x, y, size, colour);
  if (gTextRecorder != nullptr) {
    // DrawText raises a size below 10 to 10, and MeasureText measures it so.
    const float height = static_cast<float>(std::max(size, 10));
    // The width is measured at the requested size, the height at the raised one.
    gTextRecorder->Add(text, {static_cast<float>(x), static_cast<float>(y),
                              static_cast<float>(MeasureText(text, size)), height});
  }
}

void DrawPlainText(const std::string& text, int x, int y, int size, Color colour) {
  DrawPlainText(text.c_str(), x, y, size, colour);
}

// Draws like DrawText but reports nothing to the recorder, so a letter inside a recorded picture
// is not counted as text.
void DrawTextShadow(const char* text, int x, int y, int size, Color colour) { DrawText(text, x, y, size, colour); }

// ---------------------------------------------------------------------------------------------
// Option list

std::vector<UiRect> OptionListRows(int32_t count, float top, float width, float rowHeight) {
  // Row i sits rowHeight + kOptionRowGap below row i - 1 at x kOptionListX and keeps i as its id.
  // These are the unshifted rectangles that the input side hit-tests.
  std::vector<UiRect> rows;
  for (int32_t i = 0; i < count; ++i) {
    rows.push_back({{kOptionListX, top + static_cast<float>(i) * (rowHeight + kOptionRowGap), width, rowHeight}, i});
  }
  return rows;
}

float OptionListPulse(double seconds) {
  // Swings between 0 and 1 about every 1.2 s (2π / 5.2).
  return std::sin(static_cast<float>(seconds) * 5.2f) * 0.5f + 0.5f;
}

std::vector<UiRect> OptionListDrawnRows(int32_t count, int32_t selected, float top, float width, float rowHeight,
                                        float pulse) {
  std::vector<UiRect> rows = OptionListRows(count, top, width, rowHeight);
  // A selection outside 0..count-1 leaves every row in place.
  if (selected >= 0 && selected < count) {
    Rectangle& rect = rows[static_cast<size_t>(selected)].rect;
    // The selected row moves right 5 to 7 px and loses 5 px of width, so its right edge moves
    // right by 0 to 2 px.
    rect.x += 5.0f + 2.0f * pulse;
    rect.width -= 5.0f;
  }
  return rows;
}

std::vector<UiRect> DrawOptionList(const AppSettings& settings, std::span<const std::string> labels,
                                   int32_t selected, float top, float width, float rowHeight) {
  const MenuStyle style = StyleFor(settings);
  const float pulse = OptionListPulse(GetTime());
  std::vector<UiRect> rows =
      OptionListDrawnRows(static_cast<int32_t>(labels.size()), selected, top, width, rowHeight, pulse);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Rectangle rect = rows[i].rect;
    const bool isSelected = static_cast<int32_t>(i) == selected;
    if (isSelected) {
      // The selected fill mixes in 8 to 14% accent, and the border alpha runs from 209 to 255 with
      // the pulse.
      DrawPanel(rect, MixColor(style.panelAlt, style.accent, 0.08f + 0.06f * pulse),
                WithAlpha(style.accent, AlphaByte(0.82f + 0.18f * pulse)));
      DrawRectangleRounded({rect.x + 8.0f, rect.y + 8.0f, 5.0f, rowHeight - 16.0f}, 0.8f, 4, style.accent);
    } else {
      DrawPanel(rect, style.panel, WithAlpha(style.text, 63));
    }
    // 22 px labels are placed 12 px above the row's middle.
    DrawTextLine(labels[i], rect.x + 22.0f, rect.y + rowHeight * 0.5f - 12.0f, 22.0f, style.text);
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Text fitting

// A byte that cannot start a character (a stray continuation byte) counts as a character of its
// own, so broken text is still cut somewhere, and never inside a well-formed character.
std::vector<size_t> Utf8CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (at < text.size()) {
    starts.push_back(at);
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    // Lead bytes F0..F4 start 4 bytes, E0..EF start 3, and C2..DF start 2. Everything else,
    // including F5..FF and C0..C1, is a single byte.
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
      length = 2;
    }
    // Continuation bytes are taken only while they look like one, so a cut-short sequence ends
    // early and the next byte starts a new character.
    size_t end = at + 1;
    while (end < at + length && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    at = end;
  }
  // The end offset is appended as a sentinel, so there is one more entry than characters: "aé"
  // gives {0, 1, 3}.
  starts.push_back(text.size());
  return starts;
}

void DropLastCharacter(std::string& text) {
  if (text.empty()) return;
  const std::vector<size_t> starts = Utf8CharacterStarts(text);
  // The next-to-last entry is where the final character begins, so "aé" becomes "a".
  text.resize(starts[starts.size() - 2]);
}

namespace {

// Words (split at blanks) gathered into lines no wider than maxWidth by `width`; a word wider than
// that stands alone on its line.
template <typename Width>
std::vector<std::string> WrapWords(std::string_view text, float maxWidth, Width width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    // Words are split at single spaces, so two spaces in a row yield an empty word.
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
    const float measured = width(longer);
    // A word that overflows an empty line is still kept on it, which is how an over-wide word ends
    // up standing alone.
    if (!line.empty() && measured > maxWidth) {
      lines.push_back(line);
      line = std::string(word);
    } else {
      line = std::move(longer);
    }
    // Skips the space. After the last word, start passes the end and the loop stops.
    start = end + 1;
  }
  // Empty text gives no lines.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> WrapTextToWidth(std::string_view text, int size, float maxWidth) {
  // Measures with the default font at spacing 1, the same way DrawTextLine draws.
  return WrapWords(text, maxWidth, [size](const std::string& line) {
    return MeasureTextEx(GetFontDefault(), line.c_str(), static_cast<float>(size), 1.0f).x;
  });
}

std::vector<std::string> WrapTextToWidth(std::string_view text, int size, float maxWidth, TextMeasure measure) {
  // The same wrapping with an injected integer measure, so it can run without a window.
  return WrapWords(text, maxWidth,
                   [size, measure](const std::string& line) { return static_cast<float>(measure(line.c_str(), size)); });
}

std::string FitTextToWidth(const std::string& text, int size, float maxWidth) {
  // Measures with raylib's MeasureText, the same as DrawPlainText.
  return FitTextToWidth(text, size, maxWidth, &MeasureText);
}

std::string FitTextToWidth(const std::string& text, int size, float maxWidth, TextMeasure measure) {
  const auto limit = static_cast<int64_t>(maxWidth);
  // Text that fits comes back unchanged, with no ellipsis.
  if (measure(text.c_str(), size) <= limit) return text;
  // A longer leading part never measures narrower, so the longest part that fits is found by
  // halving instead of dropping one character at a time (a long path would take hundreds of
  // measures per frame otherwise).
  const std::vector<size_t> starts = Utf8CharacterStarts(text);
  std::string candidate;
  const auto fits = [&](size_t characters) {
    candidate.assign(text, 0, starts[characters]);
    candidate += "...";
    return measure(candidate.c_str(), size) <= limit;
  };
  size_t low = 0;                   // characters known to fit (0 always "fits": "..." alone)
  size_t high = starts.size() - 1;  // characters of the whole text, known not to fit
  // Invariant: low characters plus "..." fit and high do not, so the loop ends with low as the
  // most that fit. For 10 characters it probes 5, then 2 or 7, and so on: about four measures
  // instead of ten.
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  // If not even "..." alone fits, low stays 0 and "..." is returned anyway. The cut always falls
  // at a character start.
  return text.substr(0, starts[low]) + "...";
}

// ---------------------------------------------------------------------------------------------
// Avatar badge

std::string AvatarBadgeLetter(std::string_view name) {
  // Empty names show "?".
  if (name.empty()) return "?";
  // Only the first four bytes are scanned, which is enough for any one character; starts[1] is the
  // end of the first character.
  const std::vector<size_t> starts =
      Utf8CharacterStarts(std::string(name.substr(0, std::min<size_t>(name.size(), 4))));
  std::string letter(name.substr(0, starts.size() > 1 ? starts[1] : name.size()));
  // A lone ASCII lowercase letter is capitalised, so "bob" gives "B". Any other character is kept
  // as it is.
  if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
  return letter;
}

int32_t AvatarBadgeLetterSize(float height) {
  // 42% of the badge height, never below 18: the 38 px account badge gives 15, which is raised to
  // 18.
  const auto size = static_cast<int32_t>(height * 0.42f);
  return size <= 18 ? 18 : size;
}

Rectangle AvatarBadgeImageRect(Rectangle rect) {
  return {rect.x + 3.0f, rect.y + 3.0f, rect.width - 6.0f, rect.height - 6.0f};
}

void DrawAvatarBadge(const MenuStyle& style, Rectangle rect, const Texture2D* texture, std::string_view name,
                     Color colour) {
  // The whole badge is recorded as a picture, and the panel then records its box.
  if (gTextRecorder != nullptr) gTextRecorder->AddPicture(rect);
  DrawPanel(rect, WithAlpha(style.panelAlt, 219), WithAlpha(colour, 122));
  // A texture with id 0 counts as not loaded, and the letter is drawn instead.
  if (texture != nullptr && texture->id != 0) {
    const Rectangle inset = AvatarBadgeImageRect(rect);
    DrawTextureCover(*texture, inset, WHITE);
    DrawRectangleLinesEx(inset, 1.0f, WithAlpha(style.background, 140));
    return;
  }
  // Part of the picture recorded above, so not a text of its own.
  const std::string letter = AvatarBadgeLetter(name);
  const int32_t size = AvatarBadgeLetterSize(rect.height);
  const Vector2 at = CenteredLabelPosition(MeasureText(letter.c_str(), size), rect, size);
  DrawTextShadow(letter.c_str(), static_cast<int>(at.x), static_cast<int>(at.y), size, colour);
}

// ---------------------------------------------------------------------------------------------
// Textures

std::optional<Rectangle> TextureCoverSource(int32_t texWidth, int32_t texHeight, Rectangle dest) {
  // Rejects empty textures and destinations; the negated comparisons also reject NaN sizes.
  if (texWidth <= 0 || texHeight <= 0 || !(dest.width > 0.0f) || !(dest.height > 0.0f)) return std::nullopt;
  const float a = dest.width / dest.height;
  const float tw = static_cast<float>(texWidth);
  const float th = static_cast<float>(texHeight);
  const float b = tw / th;
  // A texture wider than the destination's shape is cropped at both sides, and a taller one at top
  // and bottom, always centred. For example, 200 x 100 into 50 x 50 uses the middle 100 x 100,
  // starting at x 50.
  if (b > a) return Rectangle{(tw - a * th) * 0.5f, 0.0f, a * th, th};
  return Rectangle{0.0f, (th - tw / a) * 0.5f, tw, tw / a};
}

void DrawTextureCover(const Texture2D& texture, Rectangle dest, Color tint) {
  if (texture.id == 0) return;
  const std::optional<Rectangle> source = TextureCoverSource(texture.width, texture.height, dest);
  if (!source) return;
  DrawTexturePro(texture, *source, dest, {0.0f, 0.0f}, 0.0f, tint);
}

void LoadTextureFromPixels(Texture2D& texture, fs::path& remembered, const fs::path& source, const Image& image) {
  // The slot is emptied first, so after any failure below it holds no texture and no path.
  ClearTextureSlot(texture, remembered);
  // Loading needs a ready window; without one, the slot stays empty.
  if (image.data == nullptr || image.width <= 0 || image.height <= 0 || !IsWindowReady()) return;
  Texture2D loaded = LoadTextureFromImage(image);
  if (loaded.id == 0) return;
  texture = loaded;
  // The path is remembered only once a texture has been created.
  remembered = source;
}

void ClearTextureSlot(Texture2D& texture, fs::path& remembered) {
  UnloadTextureIfReady(texture);
  remembered.clear();
}

void UnloadTextureIfReady(Texture2D& texture) {
  if (texture.id == 0) return;
  UnloadTexture(texture);
  // Reset to an empty texture so a second unload does nothing.
  texture = Texture2D{};
}

// ---------------------------------------------------------------------------------------------
// Mini note glyph

namespace {

Color Faded(Color colour, unsigned char alpha) {
  // Replaces the alpha rather than scaling it.
  colour.a = alpha;
  return colour;
}

// raylib fills only triangles wound counter-clockwise on screen (the others are culled), and the
// glyph outlines come in either winding depending on the lane, so the fan is turned round when it
// runs clockwise. The first point stays the fan's centre.
void FillFan(std::span<const Vector2> points, Color colour) {
  if (points.size() < 3) return;
  // Shoelace sum: with y growing downward, a negative total means the points run counter-clockwise
  // on screen and can be drawn as they are.
  float twiceArea = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    const Vector2 a = points[i];
    const Vector2 b = points[(i + 1) % points.size()];
    twiceArea += a.x * b.y - b.x * a.y;
  }
  if (twiceArea < 0.0f) {
    DrawTriangleFan(points.data(), static_cast<int>(points.size()), colour);
    return;
  }
  // Room for eight points; the glyphs here pass four or seven.
  std::array<Vector2, 8> reversed{};
  const size_t n = std::min(points.size(), reversed.size());
  reversed[0] = points[0];
  // Point 0 stays first and the rest run backwards: p0, p(n-1), ..., p1.
  for (size_t i = 1; i < n; ++i) reversed[i] = points[n - i];
  DrawTriangleFan(reversed.data(), static_cast<int>(n), colour);
}

void OutlineClosed(std::span<const Vector2> points, Color colour) {
  // The last point joins back to the first, with 2 px lines.
  for (size_t i = 0; i < points.size(); ++i) DrawLineEx(points[i], points[(i + 1) % points.size()], 2.0f, colour);
}

}  // namespace

std::array<Vector2, 7> MiniArrowPoints(Direction lane) {
  // An upward arrow in units of size, with its tip at y -0.54 because y grows downward.
  constexpr std::array<Vector2, 7> kUp = {{{0.0f, -0.54f},
                                          {0.46f, -0.12f},
                                          {0.24f, -0.12f},
                                          {0.24f, 0.46f},
                                          {-0.24f, 0.46f},
                                          {-0.24f, -0.12f},
                                          {-0.46f, -0.12f}}};
  std::array<Vector2, 7> points = kUp;
  for (Vector2& p : points) {
    switch (lane) {
      case Direction::Down: p = {p.x, -p.y}; break;
      // Down and Left are mirror images and reverse the winding, while Right is a turn and keeps
      // it; FillFan evens this out. Left maps the tip to (-0.54, 0).
      case Direction::Left: p = {p.y, p.x}; break;
      case Direction::Right: p = {-p.y, p.x}; break;  // x and y of the Down points, swapped
      case Direction::Up:
      default: break;
    }
  }
  return points;
}

void DrawMiniNoteGlyph(Vector2 centre, Direction lane, float size, Color fill, Color outline, float alpha,
                       NoteShape shape) {
  // alpha (0..1) replaces both colours' own alpha.
  const unsigned char a = AlphaByte(alpha);
  const Color fillColour = Faded(fill, a);
  const Color outlineColour = Faded(outline, a);
  const float s = size;
  switch (shape) {
    case NoteShape::Bars: {
      // Bars are 1.2 size wide and 0.5 size tall, centred on the centre point.
      const Rectangle rect{centre.x - 0.6f * s, centre.y - 0.25f * s, 1.2f * s, 0.5f * s};
      DrawRectangleRounded(rect, 0.22f, 8, fillColour);
      DrawRectangleRoundedLinesEx(rect, 0.22f, 8, 2.0f, outlineColour);
      break;
    }
    case NoteShape::Diamonds: {
      // Diamond corners sit 0.56 size from the centre.
      const float d = 0.56f * s;
      const std::array<Vector2, 4> points = {
          {{centre.x, centre.y - d}, {centre.x + d, centre.y}, {centre.x, centre.y + d}, {centre.x - d, centre.y}}};
      FillFan(points, fillColour);
      OutlineClosed(points, outlineColour);
      break;
    }
    case NoteShape::Circles: {
      DrawCircleV(centre, 0.5f * s, fillColour);
      DrawCircleLines(static_cast<int>(centre.x), static_cast<int>(centre.y), 0.5f * s, outlineColour);
      // The inner dot takes 42% of alpha, so at alpha 1 it is 107 of 255.
      const float highlight = alpha < 0.0f ? 0.0f : std::min(alpha * 0.42f, 1.0f);
      DrawCircleV(centre, 0.16f * s, Faded(outline, static_cast<unsigned char>(highlight * 255.0f)));
      break;
    }
    case NoteShape::Arrows:
    default: {
      std::array<Vector2, 7> points = MiniArrowPoints(lane);
      // Scales the unit outline by size and moves it to the centre.
      for (Vector2& p : points) p = {centre.x + p.x * s, centre.y + p.y * s};
      FillFan(points, fillColour);
      OutlineClosed(points, outlineColour);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Menu numbers and the wheel

int32_t StepMenuSelection(int32_t& selection, int32_t count, const FrameInput& input, MenuStepping stepping) {
  if (count <= 0) return 0;
  // MenuLeft and MenuRight step the selection only when stepping.sideways is set.
  const bool back = input.Pressed(InputAction::MenuUp) || (stepping.sideways && input.Pressed(InputAction::MenuLeft));
  const bool on = input.Pressed(InputAction::MenuDown) || (stepping.sideways && input.Pressed(InputAction::MenuRight));
  if (back || on) {
    // Both directions in one frame cancel to 0 but still return 2 clicks.
    const int32_t step = (on ? 1 : 0) - (back ? 1 : 0);
    // Wraps both ways: with 7 rows, selection 0 and MenuUp give 6.
    selection = ((selection + step) % count + count) % count;
    return (back ? 1 : 0) + (on ? 1 : 0);
  }
  // The wheel is read only on a frame where no key stepped.
  if (stepping.wheel && SelectWithWheel(selection, count, WheelDirection(input.wheel))) return 1;
  return 0;
}

bool SelectWithWheel(int32_t& selection, int32_t count, int32_t direction) {
  // Moves one row per frame whatever the wheel's magnitude. A negative direction goes back, so 0
  // moves to count - 1.
  if (count <= 0 || direction == 0) return false;
  if (direction < 0) {
    selection = ((selection + count - 1) % count + count) % count;
  } else {
    selection = ((selection + 1) % count + count) % count;
  }
  return true;
}

std::optional<float> ParseMenuFloat(std::string_view text) {
  const std::string buffer(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  // Rejects empty input, out-of-range values, any trailing character (a trailing space included),
  // and infinities or NaN: "1.5" parses, "1.5x" does not. Leading blanks are skipped by strtof.
  if (end == begin || errno == ERANGE || end != begin + buffer.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

int32_t ParseMenuIntOr(std::string_view text, int32_t fallback) {
  // Using INT32_MAX + 1 as the fallback makes a failed parse land outside int32 and take
  // `fallback` below. "3000000000" parses as int64 and also falls back.
  const int64_t value = ParseMenuInt64Or(text, int64_t{std::numeric_limits<int32_t>::max()} + 1);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(value);
}

int64_t ParseMenuInt64Or(std::string_view text, int64_t fallback) {
  const std::string buffer(text);
  const char* begin = buffer.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // Only a missing number or an overflow fails. Text after the digits is ignored, so "12abc" gives
  // 12.
  if (end == begin || errno == ERANGE) return fallback;
  return static_cast<int64_t>(value);
}

}  // namespace clankrow
