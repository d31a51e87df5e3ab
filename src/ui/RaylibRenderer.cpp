// Sections: Styles and text helpers, Frame, Board frame and HUD panels, Notes and receptors, Junk,
// Hit feedback and judgement HUD, Online avatars, End of round.
#include "ui/RaylibRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <rlgl.h>

#include "records/InputBindings.h"
#include "records/SettingEnums.h"

namespace clankrow {

namespace {

// The lane's enum value as a float, used as its column index counted from the board's left edge.
float Lane(Direction lane) { return static_cast<float>(static_cast<int>(lane)); }
// The lane's column index plus a half, times the lane width: lane 2 on a board at x 100 with 70-px
// lanes centres at 100 + 2.5 x 70 = 275.
float LaneCentre(const BoardLayout& layout, Direction lane) {
  return layout.board.x + (Lane(lane) + 0.5f) * layout.laneWidth;
}

// Font sizes written "n u" in the HUD: n x scale, truncated.
int Scaled(float size, float scale) { return static_cast<int>(size * scale); }

// raylib culls back faces, and a fan's front face runs counter-clockwise on screen. The glyph
// outlines are listed clockwise, so the fill walks the same points backwards from the first one;
// in the listed order the fill would be culled and only the outline would show.
template <std::size_t N>
void FillFan(const std::array<Vector2, N>& points, Color colour) {
  // A copy so the caller's outline order stays as it is for OutlinePolygon, which draws after the
  // fill.
  std::array<Vector2, N> fan{};
  fan[0] = points[0];
  // Point 0 stays the fan's hub and the rest run backwards: for four points the fan is p0, p3, p2,
  // p1.
  for (std::size_t i = 1; i < N; ++i) fan[i] = points[N - i];
  DrawTriangleFan(fan.data(), static_cast<int>(N), colour);
}

// DrawLineEx's own quad (the same four corners, so the same pixels), sent as a textured quad of
// the shapes texture. DrawLineEx sends untextured triangles instead, which ends the batch's current
// draw call twice per line; a glyph outline of seven lines between fills and glows would cost some
// fourteen draw calls on a software renderer instead of none.
void DrawThickLine(Vector2 from, Vector2 to, float thickness, Color colour) {
  const float dx = to.x - from.x;
  const float dy = to.y - from.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  // The negated comparisons also return on a NaN length or thickness, so a zero-length, zero-width
  // or degenerate line draws nothing.
  if (!(length > 0.0f) || !(thickness > 0.0f)) return;
  // (rx, ry) is the direction turned a quarter turn and scaled to half the thickness: from (0,0)
  // to (10,0) at thickness 2, scale is 0.1, rx 0 and ry 1, so the corners are (0,-1), (0,1),
  // (10,1), (10,-1).
  const float scale = thickness / (2.0f * length);
  const float rx = -scale * dy;
  const float ry = scale * dx;
  const Texture2D texture = GetShapesTexture();
  // Without a usable shapes texture the quad cannot be textured, so raylib's own line is drawn, at
  // the cost of the batch break.
  if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) {
    DrawLineEx(from, to, thickness, colour);  // no shapes texture to batch with
    return;
  }
  const Rectangle white = GetShapesTextureRectangle();
  // The centre of the white area in normalised texture coordinates; every corner samples that one
  // white texel, so the vertex colour alone gives the line its colour.
  const float u = (white.x + white.width / 2.0f) / static_cast<float>(texture.width);
  const float v = (white.y + white.height / 2.0f) / static_cast<float>(texture.height);
  // Counter-clockwise on screen, which raylib keeps as the front face.
  const Vector2 corners[4] = {
      {from.x - rx, from.y - ry}, {from.x + rx, from.y + ry}, {to.x + rx, to.y + ry}, {to.x - rx, to.y - ry}};
  // Binding the shapes texture lets the quad join a batch that is already drawing with it instead
  // of starting a new one.
  rlSetTexture(texture.id);
  rlBegin(RL_QUADS);
  rlColor4ub(colour.r, colour.g, colour.b, colour.a);
  for (const Vector2& corner : corners) {
    rlTexCoord2f(u, v);
    rlVertex2f(corner.x, corner.y);
  }
  rlEnd();
  // Goes back to the default texture so the next shapes drawn are not left on this binding.
  rlSetTexture(0);
}

// A scissor to the inside of a board's frame: its rectangle in the whole pixels within it, moved by
// the camera's shake offset as the board is (raylib's scissor takes screen pixels and ignores the
// camera). The frame's outline lies just outside the rectangle, so nothing drawn until
// EndScissorMode covers it or reaches past it.
void BeginBoardClip(Rectangle board, Vector2 shake) {
  // Left and top round up and right and bottom round down, so only pixels wholly inside the frame
  // are kept: board x 100.4, width 300 and shake 2.3 give left 103, right 402 and width 299.
  const float left = std::ceil(board.x + shake.x);
  const float top = std::ceil(board.y + shake.y);
  const float right = std::floor(board.x + board.width + shake.x);
  const float bottom = std::floor(board.y + board.height + shake.y);
  // The max keeps the width and height at zero rather than negative when rounding leaves less than
  // a pixel.
  BeginScissorMode(static_cast<int>(left), static_cast<int>(top), static_cast<int>(std::max(right - left, 0.0f)),
                   static_cast<int>(std::max(bottom - top, 0.0f)));
}

template <std::size_t N>
void OutlinePolygon(const std::array<Vector2, N>& points, float thickness, Color colour) {
  // The modulo closes the loop by joining the last point back to the first, so N points give N
  // lines.
  for (std::size_t i = 0; i < N; ++i) DrawThickLine(points[i], points[(i + 1) % N], thickness, colour);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Styles and text helpers

VisualStyle RaylibRenderer::StyleFor(const AppSettings& settings) {
  // Each theme gives twelve colours in the same field order. Neon, and any value the switch does
  // not list, takes the colours returned after the switch.
  switch (settings.theme) {
    case VisualTheme::Sakura:
      return VisualStyle{{19, 18, 24, 255},    {31, 27, 36, 255},    {45, 36, 50, 255},    {245, 232, 238, 230},
                         {187, 169, 180, 190}, {242, 93, 126, 255},  {106, 211, 198, 255}, {242, 117, 156, 255},
                         {242, 93, 126, 255},  {106, 211, 198, 255}, {180, 135, 255, 255}, {245, 190, 68, 255}};
    case VisualTheme::Voltage:
      return VisualStyle{{15, 18, 14, 255},    {23, 30, 24, 255},   {34, 44, 35, 255},   {235, 240, 221, 230},
                         {171, 184, 158, 190}, {255, 92, 76, 255},  {67, 177, 255, 255}, {221, 240, 77, 255},
                         {255, 92, 76, 255},   {221, 240, 77, 255}, {67, 177, 255, 255}, {237, 124, 255, 255}};
    case VisualTheme::Mono:
      return VisualStyle{{14, 15, 16, 255},    {25, 27, 29, 255},    {39, 42, 45, 255},    {238, 238, 232, 230},
                         {170, 172, 168, 190}, {240, 95, 95, 255},   {130, 205, 255, 255}, {238, 238, 232, 255},
                         {240, 95, 95, 255},   {238, 238, 232, 255}, {130, 205, 255, 255}, {180, 186, 191, 255}};
    case VisualTheme::Neon: break;
  }
  return VisualStyle{{13, 18, 23, 255},    {18, 24, 30, 255},   {24, 31, 39, 255},   {221, 224, 229, 230},
                     {170, 176, 181, 190}, {232, 28, 35, 255},  {34, 98, 242, 255},  {92, 220, 160, 255},
                     {232, 28, 35, 255},   {44, 119, 255, 255}, {92, 220, 160, 255}, {245, 190, 68, 255}};
}

// Draws at the position and size FitCenteredText works out for the rectangle with raylib's
// MeasureText, so the drawn size can differ from the one asked for.
void DrawCenteredText(const char* text, Rectangle rect, int fontSize, Color colour) {
  const CenteredText placed = FitCenteredText(text, rect, fontSize, MeasureText);
  DrawPlainText(text, placed.x, placed.y, placed.size, colour);
}

void DrawCenteredText(const std::string& text, Rectangle rect, int fontSize, Color colour) {
  DrawCenteredText(text.c_str(), rect, fontSize, colour);
}

void DrawCenteredShadowText(const char* text, Rectangle rect, int fontSize, Color colour, float alpha) {
  // The shadow is fitted in its own rectangle, moved 2 px right and down, so it sits at that
  // offset under the text, at 58% of the text's opacity.
  const Rectangle shadow{rect.x + 2.0f, rect.y + 2.0f, rect.width, rect.height};
  const CenteredText placedShadow = FitCenteredText(text, shadow, fontSize, MeasureText);
  DrawTextShadow(text, placedShadow.x, placedShadow.y, placedShadow.size, WithOpacity(BLACK, 0.58f * alpha));
  // Drawn after the shadow so the text lands on top of it.
  DrawCenteredText(text, rect, fontSize, WithOpacity(colour, alpha));
}

void DrawCenteredShadowText(const std::string& text, Rectangle rect, int fontSize, Color colour, float alpha) {
  DrawCenteredShadowText(text.c_str(), rect, fontSize, colour, alpha);
}

// ---------------------------------------------------------------------------------------------
// Frame

namespace {

// Junk section below: the junk on the board itself (queued markers, landed blocks), and the label
// bar under it.
void DrawJunkOnBoard(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                     const VisualStyle& style, double songTime);
void DrawJunkLabelBar(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                      const VisualStyle& style, PlayerSlot slot, bool showKeys);

void DrawBackgroundGrid(const VisualStyle& style, float width, float height) {
  // Vertical lines every 72 px and horizontal ones every 52 px, both nearly transparent: 18
  // vertical and 14 horizontal lines on 1280 x 720.
  const Color vertical = WithAlpha(style.text, 8);
  for (float x = 0.0f; x < width; x += 72.0f) DrawThickLine({x, 0.0f}, {x, height}, 1.0f, vertical);
  const Color horizontal = WithAlpha(style.text, 7);
  for (float y = 0.0f; y < height; y += 52.0f) DrawThickLine({0.0f, y}, {width, y}, 1.0f, horizontal);
}

// The pulse's band; its full-screen wash went into the clear colour (see Draw).
void DrawBeatPulseBand(float beatFraction, const VisualStyle& style, float width, float height) {
  // The band moves down as the beat fraction grows and fades as it does: at 720 px high it starts
  // at y 86.4 at full 10% opacity and reaches about y 633.6 with none.
  const float f = beatFraction;
  DrawRectangleRec({0.0f, f * height * 0.76f + 0.12f * height, width, 2.0f},
                   WithOpacity(style.dance, 0.1f * (1.0f - f)));
}

// One line of the gameplay header, cut to the room the boards and their panels leave it; a line
// that fits is drawn as it is, without a copy.
void DrawHeaderLine(const std::string& text, int x, int y, int size, Color colour, const HeaderObstacles& obstacles,
                    float screenWidth) {
  // The room is worked out for this line's own position and size, so lines at different heights
  // can be cut to different widths.
  const float room = HeaderLineRoom(static_cast<float>(x), static_cast<float>(y), static_cast<float>(size), obstacles,
                                    screenWidth);
  // MeasureText gives whole pixels, so the room is truncated before the comparison; only a line
  // that is too wide goes through FitTextToWidth, which builds a shortened string.
  if (static_cast<float>(MeasureText(text.c_str(), size)) <= std::trunc(room)) {
    DrawPlainText(text, x, y, size, colour);
  } else {
    DrawPlainText(FitTextToWidth(text, size, room), x, y, size, colour);
  }
}

void DrawGameplayHeader(const GameSimulation& sim, const AppSettings& settings, const VisualStyle& style,
                        const std::string& label, float screenWidth, const BoardPlacement& boards) {
  // Obstacles are computed once and shared by the plan and every line it draws, so placement and
  // cutting see the same boards and panels.
  const HeaderObstacles obstacles = GameplayHeaderObstacles(boards, settings);
  const GameplayHeaderPlan header = PlanGameplayHeader(settings, obstacles, screenWidth);
  // Lines the plan hides are skipped, and every shown line uses the plan's x.
  const auto line = [&](const std::string& text, const HeaderLine& at, Color colour) {
    if (at.shown) DrawHeaderLine(text, header.x, at.y, at.size, colour, obstacles, screenWidth);
  };
  // Static, so the hint string is built only once.
  static const std::string kHint = "Use your bindings from Settings. Notes fall from the top into the receptors.";
  line(kGameplayHeaderTitle, header.title, style.text);
  line(kHint, header.hint, WithAlpha(style.text, 165));
  line(sim.chartLabel(), header.chart, WithAlpha(style.text, 198));
  const OpponentMode mode = sim.opponentMode;
  // The bot battle label is dimmed text; every other mode's label takes the dance colour.
  line(ModeText(mode), header.mode, mode == OpponentMode::BotBattle ? WithAlpha(style.text, 173) : style.dance);
  if (header.timer.shown) {
    // Singleplayer shows elapsed time against the chart's end; the battle modes show the round
    // time remaining instead.
    const std::string timer = mode == OpponentMode::Singleplayer
                                  ? fmt::format("{} / {}", TimeText(sim.songTime), TimeText(sim.chartEndTime()))
                                  : fmt::format("Round {} left", TimeText(sim.roundTimeRemaining()));
    line(timer, header.timer, WithAlpha(style.text, 183));
  }
  if (header.mods.shown) {
    const std::string mods = ActiveGameplayModsName(settings, mode == OpponentMode::BotBattle);
    // The mods line is muted only when the name is exactly "No mods"; any active mod shows in the
    // dance colour.
    line(mods, header.mods, mods == "No mods" ? WithAlpha(style.mutedText, 178) : style.dance);
  }
  if (!label.empty()) {
    // The label sits right-aligned 34 px from the screen's right edge: a 100-px label on a 1280-px
    // screen starts at x 1146.
    const int x = static_cast<int>(screenWidth - static_cast<float>(MeasureText(label.c_str(), 18)) - 34.0f);
    DrawPlainText(label.c_str(), x, 32, 18, style.dance);
  }
}

void DrawPlayerMessages(const GameSimulation& sim, const AppSettings& settings, const VisualStyle& style,
                        const BoardPlacement& boards) {
  // One colour for both messages, fading with the message's age.
  const Color colour = WithOpacity(style.text, MessageAlpha(sim.messageAge));
  const float y = PlayerMessageTop(boards.top, boards.height, static_cast<float>(GetScreenHeight()), settings);
  // The opponent's message needs a second board to sit under.
  if (boards.twoBoards) {
    // Each message is centred in a board-wide strip 32 px high, moved by the offsets in settings.
    DrawCenteredText(sim.opponentMessage,
                     {boards.p2.x + settings.botMessageOffsetX, y + settings.botMessageOffsetY, boards.width, 32.0f},
                     20, colour);
  }
  DrawCenteredText(
      sim.playerMessage,
      {boards.p1.x + settings.playerMessageOffsetX, y + settings.playerMessageOffsetY, boards.width, 32.0f}, 20,
      colour);
}

void DrawProgressBar(const GameSimulation& sim, const VisualStyle& style, float width, float height) {
  // The track spans 64% of the screen from 18% in, 28 px from the bottom; the fill is that width
  // times the progress, so at 1280 px and progress 0.5 it runs 409.6 of the 819.2 px.
  const float p = static_cast<float>(sim.songProgress());
  DrawRectangleRounded({0.18f * width, height - 28.0f, 0.64f * width, 7.0f}, 0.6f, 8, WithAlpha(style.track, 209));
  DrawRectangleRounded({0.18f * width, height - 28.0f, 0.64f * width * p, 7.0f}, 0.6f, 8, WithAlpha(style.dance, 234));
}

}  // namespace

//   ClearBackground (with the pulse's wash) ─ BeginMode2D(shake) ─ grid ─ pulse band ─ header
//   ─ board frames and panels (P1, P2) ─ inside each board's frame, under a scissor: notes, junk,
//   receptors, hit effects (P1, then P2) ─ junk label bars ─ messages ─ judgement HUDs
//   ─ BURST READY ─ progress bar ─ EndMode2D ─ end-of-round overlay
void RaylibRenderer::Draw(const GameSimulation& sim, const AppSettings& settings, const std::string& label) {
  // One style for the whole frame, passed to the helpers that take it.
  const VisualStyle style = StyleFor(settings);
  // The beat pulse's wash is one colour over the whole screen, and the only things under it are the
  // cleared background, the grid lines and the pulse's own band (the same colour, so the order of
  // the two does not matter). Clearing with the washed colour gives the same picture, within one
  // level on the faint grid lines and a shake's few-pixel edge strip, without blending every pixel
  // of the screen a second time: on a software renderer that blend alone costs as much as
  // the rest of the background and both boards together.
  const float beatFraction = settings.beatPulse ? BeatFraction(sim.songBeat()) : 0.0f;
  // With the pulse off the plain background is cleared and the beat fraction stays 0, which
  // nothing else reads.
  ClearBackground(settings.beatPulse
                      ? BlendOver(style.background, WithOpacity(style.dance, 0.025f * (1.0f - beatFraction)))
                      : style.background);
  const float width = static_cast<float>(GetScreenWidth());
  const float height = static_cast<float>(GetScreenHeight());

  // Zoom 1 with only the shake as offset, so everything between BeginMode2D and EndMode2D moves by
  // the shake and nothing else.
  Camera2D camera{};
  camera.zoom = 1.0f;
  camera.offset = ShakeOffset(ShakeMagnitude(sim.feedback, settings), sim.songTime);
  BeginMode2D(camera);

  if (settings.backgroundGrid) DrawBackgroundGrid(style, width, height);
  if (settings.beatPulse) DrawBeatPulseBand(beatFraction, style, width, height);
  // Boards are placed before the header because the header is planned around the boards and their
  // panels.
  const BoardPlacement boards = PlaceBoards(width, height, settings, sim.opponentMode);
  if (settings.showGameplayHeader) DrawGameplayHeader(sim, settings, style, label, width, boards);

  // Junk belongs to both battle modes and is drawn in neither on a singleplayer board.
  const bool battle = sim.opponentMode != OpponentMode::Singleplayer;
  const BoardLayout p1Layout = DrawBoardFrame(sim.p1, boards.p1, false, settings, sim.songTime);
  // Left default-constructed with one board; it is only read when there are two, and the judgement
  // HUD gets nullptr then.
  BoardLayout p2Layout;
  if (boards.twoBoards) p2Layout = DrawBoardFrame(sim.p2, boards.p2, true, settings, sim.songTime);
  // What moves on a board is clipped at its frame: a note's glow is 1.44 note sizes across (87 px
  // in a 70-px lane at 1280 x 720), a missed note runs on past the receptors towards the board's
  // end, and a burst's rays reach 78 px from the receptor; outside the frame they would spill onto
  // its outline and beside it. Both frames are drawn first and the junk label bars (under the
  // boards) after, so one frame changes the scissor three times: each change ends raylib's batch,
  // and on a software renderer each of those costs a wait for everything drawn before it.
  auto drawOnBoard = [&](const BattleBoard& board, const BoardLayout& layout, PlayerSlot slot) {
    // The scissor is given the shake offset because raylib's scissor is in screen pixels and
    // ignores the camera.
    BeginBoardClip(layout.board, camera.offset);
    // Notes first, then junk, receptors and hit effects on top, all under this board's scissor.
    DrawNotes(sim, board, layout, settings);
    if (battle) DrawJunkOnBoard(board, layout, settings, style, sim.songTime);
    if (settings.showReceptors) DrawReceptors(layout, settings);
    DrawHitFeedback(sim, slot, layout, settings);
  };
  drawOnBoard(sim.p1, p1Layout, PlayerSlot::P1);
  // The second board's BeginBoardClip replaces the first board's scissor, so a single
  // EndScissorMode follows both.
  if (boards.twoBoards) drawOnBoard(sim.p2, p2Layout, PlayerSlot::P2);
  EndScissorMode();
  if (battle) {
    // The first player's bar always shows its keys; the second board's shows keys only in local
    // multiplayer, where a second player at the keyboard uses them.
    DrawJunkLabelBar(sim.p1, p1Layout, settings, style, PlayerSlot::P1, true);
    if (boards.twoBoards) {
      DrawJunkLabelBar(sim.p2, p2Layout, settings, style, PlayerSlot::P2,
                       sim.opponentMode == OpponentMode::LocalMultiplayer);
    }
  }

  if (settings.showPlayerMessages) DrawPlayerMessages(sim, settings, style, boards);
  // A null second layout makes the judgement HUD draw for the first player only.
  DrawCenterJudgement(sim, settings, p1Layout, boards.twoBoards ? &p2Layout : nullptr);
  // The banner shows from a full burst meter of 100 upwards, and only for the first player's
  // board.
  if (settings.showBurstHud && sim.p1.burst >= 100.0f) {
    DrawCenteredText("BURST READY", BurstReadyRect(p1Layout), 18, style.dance);
  }
  if (settings.showProgressBar) DrawProgressBar(sim, style, width, height);
  // The camera ends before the end-of-round overlay, so the overlay is not shaken.
  EndMode2D();

  DrawEndState(sim);
}

// ---------------------------------------------------------------------------------------------
// Board frame and HUD panels

namespace {

void DrawBurstMeter(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                    const VisualStyle& style) {
  // The track runs from 52 px below the meter's top and is the board's height minus 128, filled
  // from the bottom: a 560-px board gives a 432-px track, and a burst of 50 fills its lower 216
  // px.
  const Rectangle& r = layout.burstRect;
  const float u = settings.gameplayHudScale;
  DrawRoundedBox(r, 0.1f, 16, 3.0f, WithOpacity(style.board, settings.boardOpacity), WithAlpha(style.text, 224));
  DrawCenteredText("Burst", {r.x + 4.0f, r.y + 18.0f, 50.0f, 24.0f}, Scaled(14.0f, u), style.text);
  const float trackHeight = layout.board.height - 56.0f - 72.0f;
  DrawRectangleRounded({r.x + 17.0f, r.y + 52.0f, 24.0f, trackHeight}, 0.2f, 8, WithAlpha(style.track, 209));
  const float fill = board.burst / 100.0f * trackHeight;
  DrawRectangleRounded({r.x + 17.0f, r.y + 52.0f + trackHeight - fill, 24.0f, fill}, 0.18f, 12,
                       WithAlpha(style.dance, 219));
}

void DrawSideStats(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                   const VisualStyle& style, double songTime) {
  const Rectangle& r = layout.sideRect;
  const float u = settings.gameplayHudScale;
  // The side panel takes the board's opacity setting like the burst meter, with the same outline.
  DrawRoundedBox(r, 0.1f, 16, 3.0f, WithOpacity(style.board, settings.boardOpacity), WithAlpha(style.text, 224));
  const float sx = r.x + 8.0f;
  const float sy = r.y + 18.0f;
  // Read once and used for both the text and the meter.
  const double kps = board.keysPerSecond(songTime);
  DrawCenteredText(fmt::format("KPS {:.1f}", kps), {sx, sy + 8.0f, 96.0f, 24.0f}, Scaled(16.0f, u),
                   WithAlpha(style.text, 204));
  if (settings.showKpsMeter) {
    DrawRectangleRounded({sx + 8.0f, sy + 34.0f, 80.0f, 5.0f}, 0.8f, 4, WithAlpha(style.track, 193));
    // 16 keys per second fills the 80-px meter; 8 fills 40 px, and anything faster stays full.
    const float share = std::clamp(static_cast<float>(kps / 16.0), 0.0f, 1.0f);
    DrawRectangleRounded({sx + 8.0f, sy + 34.0f, 80.0f * share, 5.0f}, 0.8f, 4, WithAlpha(style.dance, 219));
  }
  DrawCenteredText(fmt::format("{}x", board.combo), {sx, sy + 44.0f, 96.0f, 28.0f}, Scaled(22.0f, u),
                   ComboColor(board.combo, settings, style));
  DrawCenteredText("WIFE " + WifePercentText(board.wifeScore()), {sx, sy + 82.0f, 96.0f, 24.0f}, Scaled(16.0f, u),
                   WithAlpha(style.text, 204));
  // Every rating but Miss counts as a hit.
  const int hits = board.marvelousCount + board.perfectCount + board.greatCount + board.goodCount + board.badCount;
  DrawCenteredText(fmt::format("Hits {}", hits), {sx, sy + 112.0f, 96.0f, 22.0f}, Scaled(14.0f, u),
                   WithAlpha(style.text, 198));
  struct Count {
    const char* name;
    HitRating rating;
    float dx;
    float dy;
  };
  // Two columns 48 px apart and three rows 24 px apart, the first row 142 px below the stats' top.
  static constexpr std::array<Count, 6> kCounts{{{"MV", HitRating::Marvelous, 0.0f, 142.0f},
                                                 {"PF", HitRating::Perfect, 48.0f, 142.0f},
                                                 {"GR", HitRating::Great, 0.0f, 166.0f},
                                                 {"GD", HitRating::Good, 48.0f, 166.0f},
                                                 {"BD", HitRating::Bad, 0.0f, 190.0f},
                                                 {"MS", HitRating::Miss, 48.0f, 190.0f}}};
  for (const Count& count : kCounts) {
    DrawCenteredText(fmt::format("{} {}", count.name, board.ratingCount(count.rating)),
                     {sx + count.dx, sy + count.dy, 48.0f, 22.0f}, Scaled(13.0f, u),
                     WithAlpha(RatingColor(count.rating), 255));
  }
}

}  // namespace

RaylibRenderer::BoardLayout RaylibRenderer::DrawBoardFrame(const BattleBoard& board, Rectangle rect, bool rightSide,
                                                           const AppSettings& settings, double songTime) {
  // The layout is computed even when every HUD option is off, because the note, junk and judgement
  // passes draw from the returned layout.
  const BoardLayout layout = ComputeBoardLayout(rect, rightSide, settings);
  const VisualStyle style = StyleFor(settings);
  if (settings.showBoardFrame) {
    DrawRoundedBox(rect, 0.08f, 16, 3.0f, WithOpacity(style.board, settings.boardOpacity), WithAlpha(style.text, 224));
  }
  if (settings.showLaneDividers) {
    const Color divider = WithAlpha(style.mutedText, 76);
    // Three dividers between the four lanes, stopping 18 px short of the frame's top and bottom.
    for (int i = 1; i <= 3; ++i) {
      const float x = rect.x + static_cast<float>(i) * layout.laneWidth;
      DrawThickLine({x, rect.y + 18.0f}, {x, rect.y + rect.height - 18.0f}, 1.0f, divider);
    }
  }
  if (settings.showHealthHud) {
    // Health of 36 or more shows in the dance colour, below that in the attack colour.
    DrawHudPanel(layout.healthRect, "Health", board.health, board.health >= 36 ? style.dance : style.attack);
  }
  if (settings.showScoreHud) {
    // The score box uses the theme's board colour at full opacity, not the board opacity setting
    // the other panels take.
    DrawRoundedBox(layout.scoreRect, 0.18f, 16, 3.0f, style.board, style.text);
    DrawCenteredText("Wife " + WifePercentText(board.wifeScore()), layout.scoreRect, 22, style.text);
  }
  if (settings.showBurstHud) DrawBurstMeter(board, layout, settings, style);
  if (settings.showSideHud) DrawSideStats(board, layout, settings, style, songTime);
  return layout;
}

void RaylibRenderer::DrawHudPanel(Rectangle rect, const char* label, int value, Color colour) {
  // Fixed colours, the same as the Neon theme's second and fourth, whatever theme is set.
  DrawRoundedBox(rect, 0.18f, 16, 3.0f, Color{18, 24, 30, 255}, Color{221, 224, 229, 230});
  DrawCenteredText(fmt::format("{} {}", label, value), rect, 22, colour);
  // Only a panel labelled exactly "Health" gets the bar: a value of 60 in a 200-px panel fills 0.6
  // x 176 = 105.6 px, and values outside 0..100 are clamped.
  if (std::string_view(label) == "Health") {
    const float share = std::clamp(static_cast<float>(value) / 100.0f, 0.0f, 1.0f);
    DrawRectangleRounded({rect.x + 12.0f, rect.y + rect.height - 9.0f, (rect.width - 24.0f) * share, 4.0f}, 0.8f, 4,
                         colour);
  }
}

// ---------------------------------------------------------------------------------------------
// Notes and receptors

void RaylibRenderer::DrawNotes(const GameSimulation& sim, const BattleBoard& board, const BoardLayout& layout,
                               const AppSettings& settings) {
  const VisualStyle style = StyleFor(settings);
  // One clock per board, shared by every note ForEachDrawnNote plans with it.
  const ScrollClock clock = ScrollClockOf(sim);
  ForEachDrawnNote(board.notes, clock, layout, settings, style, [&](const Note& note, const NotePlan& plan) {
    // Body and cap go first so the glow and the note's glyph lie on top of them.
    if (plan.hasBody) {
      DrawRectangleRounded(plan.body, 0.45f, 8, WithOpacity(plan.colour, plan.bodyAlpha));
      DrawCircleV(plan.cap, plan.capRadius, WithOpacity(plan.colour, plan.capAlpha));
    }
    if (plan.glowRadius > 0.0f) DrawCircleV(plan.centre, plan.glowRadius, WithOpacity(plan.colour, plan.glowAlpha));
    DrawNoteGlyph(plan.centre, note.lane, plan.size, plan.colour, style.text, plan.alpha, settings.noteShape);
  });
}

void RaylibRenderer::DrawReceptors(const BoardLayout& layout, const AppSettings& settings) {
  const VisualStyle style = StyleFor(settings);
  // The receptor opacity scales every part of the receptors, their labels and the target line.
  const float ra = ReceptorAlpha(settings);
  const float lw = layout.laneWidth;
  const float r = layout.receptorY;
  const bool up = settings.scrollDirection == ScrollDirection::Upscroll;
  for (Direction lane : kDirections) {
    const float x = LaneCentre(layout, lane);
    const Color laneColour = LaneColorFor(lane, NoteKind::Dance, settings, style);
    // A pad 0.92 lane widths wide and 0.72 high, centred on the receptor.
    DrawRectangleRounded({x - 0.46f * lw, r - 0.36f * lw, 0.92f * lw, 0.72f * lw}, 0.18f, 8,
                         WithOpacity(style.track, 0.8f * ra));
    // The glow's radius is capped at 34 px and the glyph at 52: a 70-px lane gives a 47.6-px
    // glyph, a 90-px lane is held at 52.
    if (settings.laneGlow) DrawCircleV({x, r}, std::min(0.45f * lw, 34.0f), WithOpacity(laneColour, 0.13f * ra));
    DrawNoteGlyph({x, r}, lane, std::min(0.68f * lw, 52.0f), style.board, laneColour, 0.92f * ra, settings.noteShape);
    if (settings.showLaneLabels) {
      // Every board shows the first player's dance keys.
      const auto action = static_cast<InputAction>(static_cast<int>(InputAction::P1DanceLeft) + static_cast<int>(lane));
      // The key label goes above the receptor in upscroll and below it otherwise.
      const float ly = up ? r - 0.62f * lw : r + 0.35f * lw;
      DrawCenteredText(KeyDisplayName(settings.Key(action)), {x - 0.46f * lw, ly, 0.92f * lw, 18.0f}, 13,
                       WithOpacity(style.text, 0.7f * ra));
    }
  }
  if (settings.showTargetLine) {
    const Rectangle& b = layout.board;
    // The target line sits 36 px above the receptor centre, inset 12 px from the board's sides.
    DrawThickLine({b.x + 12.0f, r - 36.0f}, {b.x + b.width - 12.0f, r - 36.0f}, 2.0f,
                  WithOpacity(style.text, 0.5f * ra));
  }
}

void RaylibRenderer::DrawNoteGlyph(Vector2 c, Direction lane, float s, Color fill, Color outline, float alpha,
                                   NoteShape shape) {
  // Precomputed for the bars, circles and diamonds; the arrow is given the raw colours and the
  // alpha instead.
  const Color f = WithOpacity(fill, alpha);
  const Color o = WithOpacity(outline, alpha);
  switch (shape) {
    case NoteShape::Arrows: DrawArrow(c, lane, s, fill, outline, alpha); return;
    case NoteShape::Bars: {
      // A bar 1.16 sizes wide and half a size high, centred on the note.
      const Rectangle bar{c.x - 0.58f * s, c.y - 0.25f * s, 1.16f * s, 0.5f * s};
      DrawRectangleRounded(bar, 0.22f, 8, f);
      DrawRectangleRoundedLinesEx(bar, 0.22f, 8, 3.0f, o);
      DrawThickLine({c.x - 0.16f * s, c.y}, {c.x + 0.16f * s, c.y}, 2.0f, WithOpacity(outline, 0.75f * alpha));
      return;
    }
    case NoteShape::Circles:
      DrawCircleV(c, 0.5f * s, f);
      // DrawCircleLines takes a whole-pixel centre, so the outline's centre is truncated while the
      // fill's is not.
      DrawCircleLines(static_cast<int>(c.x), static_cast<int>(c.y), 0.5f * s, o);
      DrawCircleV(c, 0.16f * s, WithOpacity(outline, 0.42f * alpha));
      return;
    // Diamonds leave the switch for the code below, as does any shape the switch does not list.
    case NoteShape::Diamonds: break;
  }
  const std::array<Vector2, 4> diamond = DiamondPoints(c, s);
  FillFan(diamond, f);
  OutlinePolygon(diamond, 3.0f, o);
}

void RaylibRenderer::DrawArrow(Vector2 centre, Direction lane, float size, Color fill, Color outline, float alpha) {
  // Seven points, filled in reversed order by FillFan and outlined in listed order.
  const std::array<Vector2, 7> points = ArrowPoints(centre, lane, size);
  FillFan(points, WithOpacity(fill, alpha));
  OutlinePolygon(points, 3.0f, WithOpacity(outline, alpha));
}

// ---------------------------------------------------------------------------------------------
// Junk

namespace {

void DrawLandedJunk(const BoardLayout& layout, Direction lane, int32_t count, const AppSettings& settings,
                    const VisualStyle& style) {
  // Landed junk takes the lane's defence-note colour.
  const Color c = LaneColorFor(lane, NoteKind::Defense, settings, style);
  const float block = JunkBlockHeight(layout);
  const Rectangle column = JunkColumnRect(layout, lane, count);
  // The column grows more opaque by 0.025 per block from 0.7, held at 0.88: seven blocks give
  // 0.875, eight or more 0.88.
  DrawRectangleRounded(column, 0.18f, 8, WithOpacity(c, std::min(0.7f + 0.025f * static_cast<float>(count), 0.88f)));
  const float bx = column.x;
  const float bw = column.width;
  const Color outline = WithAlpha(MixRgb(style.text, c, 0.28f), 244);
  const Color stripe = WithAlpha(c, 224);
  const Color arrow = WithAlpha(c, 183);
  const Color scratch = WithAlpha(style.text, 132);
  for (int i = 0; i < count; ++i) {
    // Blocks stack down from 42 px below the board's top with 5 px between them: with 20-px blocks
    // the third starts at 92 px.
    const float by = layout.board.y + 42.0f + static_cast<float>(i) * (block + 5.0f);
    const float cy = by + 2.0f + block / 2.0f;
    // A dark shadow 3 px right and 2 px down, 6 px narrower than the face, drawn first so the face
    // covers most of it.
    DrawRectangleRounded({bx + 3.0f, by + 2.0f, bw - 6.0f, block}, 0.34f, 8, Color{0, 0, 0, 209});
    const Rectangle face{bx, by, bw, block};
    // Even and odd blocks alternate between two strengths of the lane colour over the board
    // colour.
    DrawRectangleRounded(face, 0.36f, 8, MixRgb(style.board, c, i % 2 == 0 ? 0.18f : 0.1f));
    DrawRectangleRoundedLinesEx(face, 0.36f, 8, 1.8f, outline);
    // The stripe shortens by 7 px per step in a cycle of three blocks and never drops below 6 px.
    DrawRectangleRounded({bx + 8.0f, cy - 1.2f, std::max(bw - 16.0f - 7.0f * static_cast<float>(i % 3), 6.0f), 2.4f},
                         0.8f, 4, stripe);
    const std::array<Vector2, 3> tip = JunkBlockTriangle(bx, bw, by, block);
    DrawTriangle(tip[0], tip[2], tip[1], arrow);  // counter-clockwise on screen, or raylib culls it
    // Odd blocks move their scratch 5 px right, so neighbouring blocks differ.
    const float shift = 5.0f * static_cast<float>(i % 2);
    DrawThickLine({bx + 12.0f + shift, by + block - 1.0f}, {bx + 22.0f + shift, by + 5.0f}, 1.2f, scratch);
  }
}

void DrawJunkLabel(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                   const VisualStyle& style, PlayerSlot slot, bool showKeys) {
  const JunkLabelPlan plan = PlanJunkLabel(layout, settings, showKeys);
  DrawRoundedBox(plan.bar, 0.42f, 8, 1.0f, WithAlpha(style.board, 183), WithAlpha(style.text, 56));
  DrawCenteredText(JunkLabelText(board.totalJunk(), board.totalQueuedJunk()), plan.textRect, 12,
                   WithAlpha(style.text, 188));
  if (!showKeys) return;
  // Each player's own defence keys, assuming the four defence actions follow the Left one in lane
  // order.
  const InputAction first = slot == PlayerSlot::P2 ? InputAction::P2DefenseLeft : InputAction::P1DefenseLeft;
  for (Direction lane : kDirections) {
    const int landed = board.junk[static_cast<std::size_t>(lane)];
    const auto action = static_cast<InputAction>(static_cast<int>(first) + static_cast<int>(lane));
    const std::string key = KeyDisplayName(settings.Key(action));
    const Rectangle box = JunkKeyBox(plan, lane);
    const Color c = LaneColorFor(lane, NoteKind::Defense, settings, style);
    // Lanes holding landed junk get a stronger fill, outline and text than empty ones.
    const bool loaded = landed > 0;
    DrawRoundedBox(box, 0.38f, 7, 1.0f, WithAlpha(c, loaded ? 45 : 17), WithAlpha(c, loaded ? 117 : 51));
    DrawCenteredText(JunkKeyText(key, landed, box.width, MeasureText), box, 10,
                     WithAlpha(style.text, loaded ? 198 : 102));
  }
}

void DrawJunkOnBoard(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                     const VisualStyle& style, double songTime) {
  // How many queued markers each lane has placed so far, so the next one on that lane is given the
  // next index.
  std::array<int, 4> stacked{};
  for (const IncomingJunk& entry : board.incomingJunk) {
    // The clamp keeps a lane value outside 0..3 from indexing past the array.
    int& k = stacked[static_cast<std::size_t>(std::clamp(static_cast<int>(entry.lane), 0, 3))];
    // The count is passed before it is raised, so a lane's first marker gets index 0.
    const QueuedJunkMarker marker = PlanQueuedJunk(entry, songTime, k, layout, style);
    ++k;
    DrawRectangleRounded(marker.rect, 0.8f, 4, WithOpacity(marker.colour, marker.fillAlpha));
    DrawRectangleRoundedLinesEx(marker.rect, 0.8f, 4, 1.2f, WithOpacity(marker.colour, marker.outlineAlpha));
    DrawCircleV(marker.dot, marker.dotRadius, WithAlpha(marker.colour, 209));
  }
  // Landed junk is drawn after the queued markers, over them where they meet.
  for (Direction lane : kDirections) {
    const int count = board.junk[static_cast<std::size_t>(lane)];
    if (count > 0) DrawLandedJunk(layout, lane, count, settings, style);
  }
}

void DrawJunkLabelBar(const BattleBoard& board, const BoardLayout& layout, const AppSettings& settings,
                      const VisualStyle& style, PlayerSlot slot, bool showKeys) {
  // The bar appears only while some junk has landed or is queued on the board.
  if (settings.showJunkLabels && (board.totalJunk() > 0 || board.totalQueuedJunk() > 0)) {
    DrawJunkLabel(board, layout, settings, style, slot, showKeys);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hit feedback and judgement HUD

void RaylibRenderer::DrawHitFeedback(const GameSimulation& sim, PlayerSlot slot, const BoardLayout& layout,
                                     const AppSettings& settings) {
  // Both the visual feedback switch and the lane flash switch must be on.
  if (!settings.visualFeedback || !settings.showLaneFlash) return;
  const float lw = layout.laneWidth;
  const float r = layout.receptorY;
  const Rectangle& b = layout.board;
  const bool up = settings.scrollDirection == ScrollDirection::Upscroll;
  for (const HitFeedback& popup : sim.feedback) {
    // Every popup is in one list, so each board skips the other player's.
    if (popup.slot != slot) continue;
    // Level and fading add up to 1: as the flash fades, the glyph grows from 0.58 towards 0.94
    // lane widths, capped at 58 px.
    const float level = FeedbackLevel(popup);
    const float fading = 1.0f - level;
    const Color colour = RatingColor(popup.rating);
    const float x = LaneCentre(layout, popup.lane);
    // A flash one lane tall, centred on the receptor and inset 5 px from each side of the lane.
    DrawRectangleRounded({b.x + Lane(popup.lane) * lw + 5.0f, r - 0.5f * lw, lw - 10.0f, lw}, 0.16f, 8,
                         WithOpacity(colour, 0.28f * level));
    DrawNoteGlyph({x, r}, popup.lane, std::min((0.58f + 0.36f * fading) * lw, 58.0f), colour, colour, level,
                  settings.noteShape);
    // A burst throws 12 rays of 44 to 78 px; a plain hit throws 7 of 26 to 46 px, the rays
    // lengthening as the flash fades.
    const int rays = popup.isBurst ? 12 : 7;
    const float length = popup.isBurst ? 44.0f + 34.0f * fading : 26.0f + 20.0f * fading;
    const Color rayColour = WithOpacity(colour, 0.58f * level);
    for (int i = 0; i < rays; ++i) {
      // Rays are spread evenly around the circle, and the whole fan is turned 0.43 rad per lane
      // index: with 7 rays in lane 1 the first is at 0.43 rad and each next one about 0.9 rad on.
      const float angle = 2.0f * static_cast<float>(i) * std::numbers::pi_v<float> / static_cast<float>(rays) +
                          Lane(popup.lane) * 0.43f;
      DrawThickLine({x, r}, {x + std::cos(angle) * length, r + std::sin(angle) * length}, popup.isBurst ? 3.0f : 2.0f,
                    rayColour);
    }
    if (settings.showInputEcho) {
      // The echo dot sits 18 px inside the board's top in upscroll and its bottom otherwise, and
      // grows from 5 to 13 px as it fades.
      DrawCircleV({x, up ? b.y + 18.0f : b.y + b.height - 18.0f}, 5.0f + 8.0f * fading,
                  WithOpacity(colour, 0.72f * level));
    }
  }
}

namespace {

void DrawTimingBar(const GameSimulation& sim, PlayerSlot slot, const HitFeedback& popup, const JudgementHudPlan& hud,
                   const AppSettings& settings, const VisualStyle& style, float a) {
  const float u = hud.u;
  const float t = hud.width;
  const Rectangle bar = PlanJudgementHudParts(hud, settings).timingBar;
  const float by = bar.y;
  const float cx = bar.x + 0.5f * bar.width;
  DrawRectangleRounded(bar, 0.5f, 6, WithOpacity(style.track, 0.48f * a));
  // The centre mark shows zero offset and, like the ticks, is never thinner than 1 px.
  DrawThickLine({cx, by - 3.0f * u}, {cx, by + 5.0f * u + 3.0f * u}, std::max(2.0f * u, 1.0f),
                WithOpacity(style.text, 0.42f * a));
  int ticks = 0;
  // Walks the popups newest first and stops after 18 of this player's ticks, which keeps the
  // newest offsets.
  for (auto it = sim.feedback.rbegin(); it != sim.feedback.rend() && ticks < 18; ++it) {
    // Ratings at or below Miss in the enum's order carry no timing and are skipped.
    if (it->slot != slot || static_cast<int>(it->rating) <= static_cast<int>(HitRating::Miss)) continue;
    ++ticks;
    // A tick fades over 1.2 s of age: at 0.6 s it is at 0.31 of the HUD's opacity, and older ticks
    // are drawn invisible but still count towards the 18.
    const float q = 1.0f - it->age / 1.2f;
    const float alpha = q < 0.0f ? 0.0f : 0.62f * a * std::min(q, 1.0f);
    const float x = TimingBarX(it->offset, cx, t);
    DrawThickLine({x, by - 4.0f * u}, {x, by + 5.0f * u + 4.0f * u}, std::max(1.4f * u, 1.0f),
                  WithOpacity(RatingColor(it->rating), alpha));
  }
  // The current popup's dot marks its own offset, again only for ratings above Miss.
  if (static_cast<int>(popup.rating) > static_cast<int>(HitRating::Miss)) {
    DrawCircleV({TimingBarX(popup.offset, cx, t), by + 2.5f * u}, 5.0f * u, WithOpacity(RatingColor(popup.rating), a));
  }
}

void DrawJudgementHud(const GameSimulation& sim, PlayerSlot slot, const BattleBoard& board, const BoardLayout& layout,
                      const AppSettings& settings, const VisualStyle& style) {
  const HitFeedback* popup = JudgementPopup(sim.feedback, slot);
  // Without a popup for this player no part of the judgement HUD is drawn.
  if (popup == nullptr) return;
  // Every part shares this opacity, taken from the popup's age.
  const float a = JudgementHudAlpha(popup->age);
  const JudgementHudPlan hud = PlanJudgementHud(layout, settings);
  const JudgementHudParts parts = PlanJudgementHudParts(hud, settings);
  const float u = hud.u;
  const Color ratingColour = RatingColor(popup->rating);
  if (settings.showJudgementRating) {
    // The rating's size is 34 times the judgement scale and the HUD scale, truncated.
    DrawCenteredShadowText(std::string(PopupTitle(*popup)), parts.rating,
                           static_cast<int>(34.0f * settings.judgementScale * u), ratingColour, a);
  }
  if (settings.showJudgementCombo) {
    DrawCenteredShadowText(fmt::format("{} COMBO", board.combo), parts.combo, Scaled(20.0f, u),
                           ComboColor(board.combo, settings, style), a);
  }
  if (settings.showJudgementAccuracy) {
    DrawCenteredShadowText(WifePercentText(board.wifeScore()), parts.accuracy, Scaled(20.0f, u), style.text, a);
  }
  if (settings.showJudgementTimingText) {
    const std::string timing = TimingText(*popup);
    // Some popups give no timing text, and then none is drawn.
    if (!timing.empty()) DrawCenteredShadowText(timing, parts.timingText, Scaled(16.0f, u), style.text, a);
  }
  if (settings.showTimingBar) DrawTimingBar(sim, slot, *popup, hud, settings, style, a);
  if (settings.showJudgementCounts) {
    const std::string counts =
        fmt::format("MV {}   PF {}   GR {}   GD {}   BD {}   MS {}", board.marvelousCount, board.perfectCount,
                    board.greatCount, board.goodCount, board.badCount, board.missCount);
    DrawCenteredShadowText(counts, parts.counts, Scaled(13.0f, u), style.mutedText, a);
  }
}

}  // namespace

void RaylibRenderer::DrawCenterJudgement(const GameSimulation& sim, const AppSettings& settings,
                                         const BoardLayout& p1Layout, const BoardLayout* p2Layout) {
  // The HUD needs both the visual feedback and judgement HUD switches on.
  if (!settings.visualFeedback || !settings.showJudgementHud) return;
  const VisualStyle style = StyleFor(settings);
  DrawJudgementHud(sim, PlayerSlot::P1, sim.p1, p1Layout, settings, style);
  // The second player's HUD is drawn only when a second layout is given.
  if (p2Layout != nullptr) DrawJudgementHud(sim, PlayerSlot::P2, sim.p2, *p2Layout, settings, style);
}

// ---------------------------------------------------------------------------------------------
// Online avatars

namespace {

// Width of a name as DrawTextLine draws it: the default font at size 17, spacing 1.
float NameLineWidth(const std::string& text) { return MeasureTextEx(GetFontDefault(), text.c_str(), 17.0f, 1.0f).x; }

}  // namespace

void DrawOnlineGameplayAvatars(const AppSettings& settings, OpponentMode mode, const std::string& p1Name,
                               const std::string& p2Name, const Texture* p1Avatar, const Texture* p2Avatar) {
  // The menu style of the same settings, not the gameplay style, gives these badges their colours.
  const MenuStyle style = StyleFor(settings);
  // The plan lays out both badges and names on the current screen, measuring text with raylib's
  // MeasureText and names with NameLineWidth.
  const OnlineAvatarsPlan plan =
      PlanOnlineAvatars(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()), settings, mode,
                        p1Name, p2Name, MeasureText, NameLineWidth);
  // The first player's badge is edged in the accent colour and the second's in the alternate
  // accent.
  DrawAvatarBadge(style, plan.p1Badge, p1Avatar, p1Name, style.accent);
  DrawAvatarBadge(style, plan.p2Badge, p2Avatar, p2Name, style.accentAlt);
  DrawTextLine(plan.p1Name, plan.p1NameX, plan.nameY, 17.0f, style.text);
  DrawTextLine(plan.p2Name, plan.p2NameX, plan.nameY, 17.0f, style.text);
}

// ---------------------------------------------------------------------------------------------
// End of round

void RaylibRenderer::DrawEndState(const GameSimulation& sim) {
  // No title means no overlay for the match state and mode.
  const std::optional<EndStateTitle> title = EndStateTitleFor(sim.matchState, sim.opponentMode);
  if (!title) return;
  const float width = static_cast<float>(GetScreenWidth());
  const float height = static_cast<float>(GetScreenHeight());
  BeginTextLayer();
  // A fixed dark wash at alpha 198 over the whole screen, whatever the theme.
  DrawRectangleRec({0.0f, 0.0f, width, height}, Color{13, 18, 23, 198});
  // Title centred at 42% of the screen's height, the hint line below it at 52%.
  DrawCenteredText(title->text, {0.0f, 0.42f * height, width, 58.0f}, 54, title->colour);
  DrawCenteredText("Use restart or back from your keybinds", {0.0f, 0.52f * height, width, 34.0f}, 24,
                   Color{221, 224, 229, 230});
}

}  // namespace clankrow
