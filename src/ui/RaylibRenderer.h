// The gameplay picture: one frame of a running match (background, header, one or two boards with
// their HUD panels, notes, junk, receptors, hit effects, messages, judgement HUD, progress bar and
// the end-of-round overlay). The shell calls Draw once per frame between BeginDrawing and
// EndDrawing from Playing, Paused and the scene behind the online overlay. It keeps nothing between
// frames: every frame comes from the match and the settings alone, so live play, pause and replays
// share it. Main thread only. Geometry, colours and texts are decided in RenderPlan.h.
#pragma once

#include <raylib.h>

#include <string>

#include "engine/BattleBoard.h"
#include "engine/GameSimulation.h"
#include "records/AppSettings.h"
#include "ui/RenderPlan.h"

namespace clankrow {

class RaylibRenderer {
 public:
  using BoardLayout = clankrow::BoardLayout;

  // The colour set of the settings' theme; any theme value other than Sakura, Voltage and Mono gives
  // Neon. (A member, because the menus' StyleFor of the same settings returns their MenuStyle.)
  static VisualStyle StyleFor(const AppSettings& settings);

  // The whole frame. label ("REPLAY  ..." during a replay) shows at the top right with the header.
  static void Draw(const GameSimulation& sim, const AppSettings& settings, const std::string& label);

  // ---- Board frame and HUD panels ----
  // Lays out one board and draws its frame, lane dividers and HUD panels; songTime feeds the
  // keys-per-second reading.
  static BoardLayout DrawBoardFrame(const BattleBoard& board, Rectangle rect, bool rightSide,
                                    const AppSettings& settings, double songTime);
  // A "label value" panel in fixed colours; a "Health" panel also gets a bar of value / 100.
  static void DrawHudPanel(Rectangle rect, const char* label, int value, Color colour);

  // ---- Notes and receptors ----
  static void DrawNotes(const GameSimulation& sim, const BattleBoard& board, const BoardLayout& layout,
                        const AppSettings& settings);
  static void DrawReceptors(const BoardLayout& layout, const AppSettings& settings);
  // The glyph of a note shape (any value outside the enumeration draws a diamond); fill and outline
  // give their RGB only and are drawn at alpha.
  static void DrawNoteGlyph(Vector2 centre, Direction lane, float size, Color fill, Color outline, float alpha,
                            NoteShape shape);
  static void DrawArrow(Vector2 centre, Direction lane, float size, Color fill, Color outline, float alpha);

  // ---- Junk, hit feedback, judgement and end of round ----
  static void DrawHitFeedback(const GameSimulation& sim, PlayerSlot slot, const BoardLayout& layout,
                              const AppSettings& settings);
  // P1's judgement HUD and, when p2Layout is given, P2's.
  static void DrawCenterJudgement(const GameSimulation& sim, const AppSettings& settings, const BoardLayout& p1Layout,
                                  const BoardLayout* p2Layout);
  // The dimmed screen with the round's title once the match is no longer running.
  static void DrawEndState(const GameSimulation& sim);
};

// The avatar badges and names of an online match's two players, drawn after the frame in the menu
// colours where they cover nothing of the frame of that mode (PlanOnlineAvatars); a null (or
// unloaded) texture shows the badge's letter. The textures belong to the caller.
void DrawOnlineGameplayAvatars(const AppSettings& settings, OpponentMode mode, const std::string& p1Name,
                               const std::string& p2Name, const Texture* p1Avatar, const Texture* p2Avatar);

// A text centred in rect with raylib's default font, shrunk (not below 8) to fit the width.
void DrawCenteredText(const char* text, Rectangle rect, int fontSize, Color colour);
void DrawCenteredText(const std::string& text, Rectangle rect, int fontSize, Color colour);
// The same over a black shadow 2 px down and right; both at alpha (the shadow at 0.58 x alpha).
void DrawCenteredShadowText(const char* text, Rectangle rect, int fontSize, Color colour, float alpha);
void DrawCenteredShadowText(const std::string& text, Rectangle rect, int fontSize, Color colour, float alpha);

}  // namespace clankrow
