#include "ui/HudEditor.h"

#include <algorithm>
#include <cmath>

#include "records/AppSettings.h"
#include "records/SettingEnums.h"
#include "ui/MenuWidgets.h"
#include "ui/RenderPlan.h"
#include "ui/SettingsMenu.h"

// Sections: Elements, Preview layout, Element tags, Input, Drawing.

namespace clankrow {

namespace {

using S = AppSettings;
using E = HudEditorElement;

// The offset pair of each element, in element order.
struct OffsetKeys {
  float S::* x;
  float S::* y;
};
constexpr std::array<OffsetKeys, kHudElementCount> kOffsetKeys = {{
    {&S::notefieldOffsetX, &S::notefieldOffsetY},
    {&S::gameplayHeaderOffsetX, &S::gameplayHeaderOffsetY},
    {&S::healthHudOffsetX, &S::healthHudOffsetY},
    {&S::scoreHudOffsetX, &S::scoreHudOffsetY},
    {&S::sideHudOffsetX, &S::sideHudOffsetY},
    {&S::burstHudOffsetX, &S::burstHudOffsetY},
    {&S::judgementHudOffsetX, &S::judgementHudOffsetY},
    {&S::judgementRatingOffsetX, &S::judgementRatingOffsetY},
    {&S::judgementComboOffsetX, &S::judgementComboOffsetY},
    {&S::judgementAccuracyOffsetX, &S::judgementAccuracyOffsetY},
    {&S::judgementTimingTextOffsetX, &S::judgementTimingTextOffsetY},
    {&S::judgementTimingBarOffsetX, &S::judgementTimingBarOffsetY},
    {&S::judgementCountsOffsetX, &S::judgementCountsOffsetY},
    {&S::playerMessageOffsetX, &S::playerMessageOffsetY},
    {&S::botMessageOffsetX, &S::botMessageOffsetY},
    {&S::junkLabelOffsetX, &S::junkLabelOffsetY},
}};

// The element's own show flag; null for the notefield (always shown).
constexpr std::array<bool S::*, kHudElementCount> kShowFlags = {
    nullptr,
    &S::showGameplayHeader,
    &S::showHealthHud,
    &S::showScoreHud,
    &S::showSideHud,
    &S::showBurstHud,
    &S::showJudgementHud,
    &S::showJudgementRating,
    &S::showJudgementCombo,
    &S::showJudgementAccuracy,
    &S::showJudgementTimingText,
    &S::showTimingBar,
    &S::showJudgementCounts,
    &S::showPlayerMessages,
    &S::showPlayerMessages,
    &S::showJunkLabels,
};

// The palette panel stands from W - 306; preview elements keep 12 px clear of it.
constexpr float kPaletteFromRight = 306.0f;
constexpr float kPaletteGap = 12.0f;
// A box the room beside it would make narrower stays this wide, so it can still be grabbed.
constexpr float kMinimumBoxWidth = 160.0f;

bool IsElement(HudEditorElement element) {
  const auto index = static_cast<int32_t>(element);
  return index >= 0 && index < kHudElementCount;
}

size_t Index(HudEditorElement element) { return static_cast<size_t>(element); }

bool IsJudgementPart(HudEditorElement element) {
  return static_cast<int32_t>(element) >= static_cast<int32_t>(E::JudgeText) &&
         static_cast<int32_t>(element) <= static_cast<int32_t>(E::JudgeCounts);
}

// The editor's single board is placed and laid out by the gameplay renderer's own plans, so an
// element sits in the editor where it will sit in play: the board as in a solo run, its health,
// score, side and burst panels, the judgement block and its parts and the junk label. The header and
// the messages are offset from the same anchors as the renderer draws them. Where play leaves an
// element's extent open, its box is kept off its neighbours, so that no outline crosses another:
// the header's box reaches only as far right as its lines may in play (12 px before the board and its
// panels), and the opponent's message (which play draws on the second board) stands right of the
// board, as wide as the room left of the palette allows.
HudPreviewLayout LayoutFor(const AppSettings& settings, float width, float height) {
  const BoardPlacement boards = PlaceBoards(width, height, settings, OpponentMode::Singleplayer);
  const Rectangle board = boards.p1;
  const BoardLayout boardLayout = ComputeBoardLayout(board, false, settings);
  const JudgementHudPlan judgement = PlanJudgementHud(boardLayout, settings);
  const JudgementHudParts parts = PlanJudgementHudParts(judgement, settings);
  const float s = judgement.u;
  const float bx = board.x;
  const float by = board.y;
  const float bw = board.width;
  const float bh = board.height;
  const float previewRight = width - kPaletteFromRight - kPaletteGap;  // 12 px clear of the palette

  HudPreviewLayout layout;
  const auto own = [&settings](E element) {
    return Vector2{settings.*kOffsetKeys[Index(element)].x, settings.*kOffsetKeys[Index(element)].y};
  };
  const auto at = [&](E element, float x, float y, float w, float h) {
    const Vector2 offset = own(element);
    layout.rects[Index(element)] = {x + offset.x, y + offset.y, w, h};
  };
  layout.rects[Index(E::Notefield)] = board;
  const Vector2 header{34.0f + own(E::GameplayHeader).x, 24.0f + own(E::GameplayHeader).y};
  const HeaderObstacles panels = GameplayHeaderObstacles(boards, settings);
  const float headerRoom = std::min(HeaderLineRoom(header.x, header.y, 112.0f, panels, width), previewRight - header.x);
  layout.rects[Index(E::GameplayHeader)] = {header.x, header.y, std::clamp(headerRoom, kMinimumBoxWidth, 650.0f),
                                            112.0f};
  layout.rects[Index(E::Health)] = boardLayout.healthRect;
  layout.rects[Index(E::Score)] = boardLayout.scoreRect;
  layout.rects[Index(E::SideStats)] = boardLayout.sideRect;
  layout.rects[Index(E::Burst)] = boardLayout.burstRect;
  layout.rects[Index(E::Judgement)] = {judgement.baseX, judgement.baseY, judgement.width, 120.0f * s};
  layout.rects[Index(E::JudgeText)] = parts.rating;
  layout.rects[Index(E::ComboText)] = parts.combo;
  layout.rects[Index(E::AccuracyText)] = parts.accuracy;
  layout.rects[Index(E::TimingText)] = parts.timingText;
  layout.rects[Index(E::TimingBar)] = parts.timingBar;
  layout.rects[Index(E::JudgeCounts)] = parts.counts;
  const float messageY = PlayerMessageTop(by, bh, height, settings);
  at(E::PlayerMessage, bx, messageY, bw, 32.0f);
  // 94 px right of the board where the window has the room, else 12 px right of it (1280 px).
  const float opponentX = std::max(bx + bw + 12.0f, std::min(bx + bw + 94.0f, previewRight - bw));
  const float opponentWidth = std::max(std::min(previewRight - opponentX, bw), kMinimumBoxWidth);
  at(E::OpponentMessage, opponentX, messageY, opponentWidth, 32.0f);
  layout.rects[Index(E::JunkLabel)] = PlanJunkLabel(boardLayout, settings, false).bar;
  return layout;
}

float ScreenWidth() { return static_cast<float>(GetScreenWidth()); }
float ScreenHeight() { return static_cast<float>(GetScreenHeight()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Elements

std::string HudElementName(HudEditorElement element) {
  switch (element) {
    case E::Notefield: return "Notefield";
    case E::GameplayHeader: return "Gameplay Header";
    case E::Health: return "Health";
    case E::Score: return "Score";
    case E::SideStats: return "Side Stats";
    case E::Burst: return "Burst";
    case E::Judgement: return "Judgement";
    case E::JudgeText: return "Judge Text";
    case E::ComboText: return "Combo Text";
    case E::AccuracyText: return "Accuracy Text";
    case E::TimingText: return "Timing Text";
    case E::TimingBar: return "Timing Bar";
    case E::JudgeCounts: return "Judge Counts";
    case E::PlayerMessage: return "Player Message";
    case E::OpponentMessage: return "Opponent Message";
    case E::JunkLabel: return "Junk Label";
  }
  return "HUD";
}

bool HudElementVisible(const AppSettings& settings, HudEditorElement element) {
  if (!IsElement(element)) return true;
  bool S::*flag = kShowFlags[Index(element)];
  if (flag == nullptr) return true;
  if (IsJudgementPart(element) && !settings.showJudgementHud) return false;
  return settings.*flag;
}

void SetHudElementVisible(AppSettings& settings, HudEditorElement element, bool visible) {
  if (!IsElement(element)) return;
  bool S::*flag = kShowFlags[Index(element)];
  if (flag == nullptr) return;
  settings.*flag = visible;
  if (visible && IsJudgementPart(element)) settings.showJudgementHud = true;
}

void SetHudElementOffset(AppSettings& settings, HudEditorElement element, float x, float y) {
  if (!IsElement(element)) return;
  const auto limit = [](float value) { return std::clamp(value, -kHudOffsetLimit, kHudOffsetLimit); };
  settings.*kOffsetKeys[Index(element)].x = limit(x);
  settings.*kOffsetKeys[Index(element)].y = limit(y);
}

void SetHudElementOffset(AppSettings& settings, HudEditorElement element) {
  SetHudElementOffset(settings, element, 0.0f, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Preview layout

HudPreviewLayout BuildHudPreviewLayout(const AppSettings& settings, float width, float height) {
  return LayoutFor(settings, width, height);
}

HudPreviewLayout BuildHudPreviewLayout(const AppSettings& settings) {
  return BuildHudPreviewLayout(settings, ScreenWidth(), ScreenHeight());
}

Rectangle HudElementRect(const HudPreviewLayout& layout, HudEditorElement element) {
  if (!IsElement(element)) return Rectangle{0.0f, 0.0f, 0.0f, 0.0f};
  return layout.rects[Index(element)];
}

HudEditorRects BuildHudEditorRects(const AppSettings& settings, float width, float height) {
  const HudPreviewLayout now = LayoutFor(settings, width, height);
  // One copy of the settings per build; each element's pair is zeroed in it for its base
  // rectangle and put back, the other elements keeping their offsets.
  AppSettings zeroed = settings;
  HudEditorRects rects;
  for (size_t e = 0; e < rects.size(); ++e) {
    const auto element = static_cast<E>(e);
    float& x = zeroed.*kOffsetKeys[e].x;
    float& y = zeroed.*kOffsetKeys[e].y;
    x = 0.0f;
    y = 0.0f;
    rects[e] = {element, now.rects[e], LayoutFor(zeroed, width, height).rects[e], HudElementVisible(settings, element)};
    x = settings.*kOffsetKeys[e].x;
    y = settings.*kOffsetKeys[e].y;
  }
  return rects;
}

HudEditorRects BuildHudEditorRects(const AppSettings& settings) {
  return BuildHudEditorRects(settings, ScreenWidth(), ScreenHeight());
}

const HudEditorRect& HudEditorRectFor(const HudEditorRects& rects, HudEditorElement element) {
  for (const HudEditorRect& entry : rects) {
    if (entry.element == element) return entry;
  }
  return rects.front();
}

std::array<UiRect, kHudElementCount> HudPaletteRows(float width, float height) {
  // The last row ends 4 px above the panel's end (H - 88): 174 + 15 p + 26 <= H - 92.
  const float pitch = std::min(32.0f, (height - 292.0f) / 15.0f);
  std::array<UiRect, kHudElementCount> rows;
  for (int32_t i = 0; i < kHudElementCount; ++i) {
    rows[static_cast<size_t>(i)] = {{width - 292.0f, 174.0f + pitch * static_cast<float>(i), 234.0f, 26.0f}, i};
  }
  return rows;
}

BoardSamples PlanBoardSamples(Rectangle board, const AppSettings& settings) {
  const float lw = board.width * 0.25f;
  const bool upscroll = settings.scrollDirection == ScrollDirection::Upscroll;
  const float ry = upscroll ? board.y + 58.0f : board.y + board.height - 58.0f;
  const float sy = upscroll ? board.y + board.height - 42.0f : board.y + 42.0f;
  constexpr std::array<float, 8> kProgress = {0.08f, 0.2f, 0.34f, 0.48f, 0.62f, 0.76f, 0.88f, 0.96f};
  BoardSamples out;
  for (size_t i = 0; i < kProgress.size(); ++i) {
    const float lane = static_cast<float>(i % 4);
    out.notes[i] = {{board.x + (lane + 0.5f) * lw, sy + (ry - sy) * kProgress[i]}, static_cast<Direction>(i % 4),
                    std::min(0.62f * lw, 42.0f)};
  }
  for (size_t j = 0; j < 4; ++j) {
    const float cx = board.x + (static_cast<float>(j) + 0.5f) * lw;
    out.receptors[j] = {{cx, ry}, static_cast<Direction>(j), std::min(0.54f * lw, 38.0f)};
    out.receptorPanels[j] = {cx - 0.38f * lw, ry - 0.26f * lw, 0.76f * lw, 0.52f * lw};
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Element tags

namespace {

constexpr float kTagGap = 2.0f;        // between a tag and the outline it names
constexpr float kTagTextX = 18.0f;     // the name's start in the tag, after the mark
constexpr float kTagTextRight = 6.0f;  // room after the name
constexpr int kTagTextSize = 13;

bool Overlaps(const Rectangle& a, const Rectangle& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Holds(const Rectangle& outer, const Rectangle& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// What a tag must not cover on the board: each sample note's and receptor's square (0.6 of its size
// each way from its centre covers every note shape), and the receptors' panels.
struct BoardObstacles {
  std::array<Rectangle, 16> rects{};
  size_t count = 0;
};

BoardObstacles BoardObstaclesFor(const AppSettings& settings, Rectangle board) {
  BoardObstacles out;
  const BoardSamples samples = PlanBoardSamples(board, settings);
  const auto glyph = [&out](const BoardGlyph& g) {
    out.rects[out.count++] = {g.centre.x - 0.6f * g.size, g.centre.y - 0.6f * g.size, 1.2f * g.size, 1.2f * g.size};
  };
  for (const BoardGlyph& note : samples.notes) glyph(note);
  if (settings.showReceptors) {
    for (size_t j = 0; j < samples.receptors.size(); ++j) {
      glyph(samples.receptors[j]);
      out.rects[out.count++] = samples.receptorPanels[j];
    }
  }
  return out;
}

// A place to try: the tag's row and the edge it grows from (rightwards from x, or leftwards to x).
struct TagPlace {
  float x;
  float y;
  bool growsLeft;
};

class TagPlacer {
 public:
  TagPlacer(const HudEditorRects& rects, const HudElementTags& placed, const BoardObstacles& board, Rectangle preview,
            Rectangle reserved)
      : rects_(rects), placed_(placed), board_(board), preview_(preview), reserved_(reserved) {}

  Rectangle At(const TagPlace& place, float width) const {
    return {place.growsLeft ? place.x - width : place.x, place.y, width, kHudTagHeight};
  }

  // Free for the tag of element `own`: see PlaceHudElementTags.
  bool Free(size_t own, const Rectangle& tag) const {
    if (!Holds(preview_, tag) || Overlaps(tag, reserved_)) return false;
    for (const HudElementTag& other : placed_) {
      if (other.shown && Overlaps(tag, other.rect)) return false;
    }
    for (size_t i = 0; i < board_.count; ++i) {
      if (Overlaps(tag, board_.rects[i])) return false;
    }
    const Rectangle ownRect = rects_[own].rect;
    for (size_t f = 0; f < rects_.size(); ++f) {
      if (!rects_[f].visible || !Overlaps(tag, rects_[f].rect)) continue;
      const bool holdsOwn = f != own && Holds(rects_[f].rect, ownRect);
      if (!holdsOwn || !Holds(rects_[f].rect, tag)) return false;
    }
    return true;
  }

  // The widest free tag at the place, between `least` and `most` wide; 0 when not even `least` is.
  // A narrower tag at the same place covers a part of the wider one, so freedom only grows as the
  // width shrinks and halving finds the edge.
  float WidestFree(size_t own, const TagPlace& place, float least, float most) const {
    if (Free(own, At(place, most))) return most;
    if (!Free(own, At(place, least))) return 0.0f;
    float low = least;
    float high = most;
    for (int i = 0; i < 10; ++i) {
      const float middle = 0.5f * (low + high);
      (Free(own, At(place, middle)) ? low : high) = middle;
    }
    return low;
  }

 private:
  const HudEditorRects& rects_;
  const HudElementTags& placed_;
  const BoardObstacles& board_;
  Rectangle preview_;
  Rectangle reserved_;
};

// The visible elements that hold element `own` (its block, the board), the smallest first.
std::vector<size_t> HoldersNearestFirst(const HudEditorRects& rects, size_t own) {
  std::vector<size_t> holders;
  for (size_t f = 0; f < rects.size(); ++f) {
    if (f != own && rects[f].visible && Holds(rects[f].rect, rects[own].rect)) holders.push_back(f);
  }
  const auto area = [&rects](size_t f) { return rects[f].rect.width * rects[f].rect.height; };
  std::sort(holders.begin(), holders.end(), [&](size_t a, size_t b) { return area(a) < area(b); });
  return holders;
}

}  // namespace

HudElementTags PlaceHudElementTags(const AppSettings& settings, const HudEditorRects& rects, float width, float height,
                                   Rectangle reserved, TextMeasure measure) {
  HudElementTags tags;
  const Rectangle preview{0.0f, 0.0f, std::max(width - kPaletteFromRight - kPaletteGap, 0.0f), height};
  const BoardObstacles board = BoardObstaclesFor(settings, HudEditorRectFor(rects, E::Notefield).rect);
  const TagPlacer placer(rects, tags, board, preview, reserved);
  const float h = kHudTagHeight;
  const float g = kTagGap;
  for (size_t e = 0; e < rects.size(); ++e) {
    if (!rects[e].visible) continue;
    const Rectangle r = rects[e].rect;
    const std::string name = HudElementName(rects[e].element);
    const auto tagWidth = [measure](const std::string& text) {
      return kTagTextX + static_cast<float>(measure(text.c_str(), kTagTextSize)) + kTagTextRight;
    };
    const float whole = tagWidth(name);
    const float least = tagWidth(name.substr(0, Utf8CharacterStarts(name)[1]) + "...");
    // Beside its own outline first; then, for a part packed into its block, beside the block's (and
    // then the board's) outline on the rows next to its own.
    std::vector<TagPlace> places = {
        {r.x, r.y - h - g, false},
        {r.x + r.width, r.y - h - g, true},
        {r.x, r.y + r.height + g, false},
        {r.x + r.width, r.y + r.height + g, true},
        {r.x - g, r.y, true},
        {r.x + r.width + g, r.y, false},
        {r.x - g, r.y + r.height - h, true},
        {r.x + r.width + g, r.y + r.height - h, false},
    };
    for (const size_t holder : HoldersNearestFirst(rects, e)) {
      const Rectangle outer = rects[holder].rect;
      for (const float row : {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f}) {
        const float y = r.y + row * (h + g);
        places.push_back({outer.x + outer.width + g, y, false});
        places.push_back({outer.x - g, y, true});
      }
    }
    const TagPlace* best = nullptr;
    float bestWidth = 0.0f;
    for (const TagPlace& place : places) {
      const float free = placer.WidestFree(e, place, std::min(least, whole), whole);
      if (free > bestWidth) {
        best = &place;
        bestWidth = free;
      }
      if (free >= whole) break;
    }
    if (best == nullptr) continue;
    HudElementTag& tag = tags[e];
    tag.shown = true;
    tag.text = bestWidth >= whole ? name : FitTextToWidth(name, kTagTextSize, bestWidth - kTagTextX - kTagTextRight,
                                                          measure);
    tag.rect = placer.At(*best, std::min(tagWidth(tag.text), bestWidth));
  }
  return tags;
}

// ---------------------------------------------------------------------------------------------
// Input

HudEditorEffects HandleHudEditorInput(HudEditorState& state, AppSettings& settings, const FrameInput& input,
                                      HudEditorRects& rects) {
  HudEditorEffects effects;
  const float width = input.screenWidth;
  const float height = input.screenHeight;
  const auto rebuild = [&] { rects = BuildHudEditorRects(settings, width, height); };
  const bool down = input.mouseDown[static_cast<size_t>(MouseButtonIndex::Left)];
  const bool released = input.mouseReleased[static_cast<size_t>(MouseButtonIndex::Left)];

  // A drag lives only while the editor sees its button held: a release it never saw (the online
  // overlay was open) drops the drag where it is, and the offset reached so far is written.
  if (state.dragElement >= 0 && !down && !released) {
    state.dragElement = -1;
    state.dragFromPalette = false;
    effects.save = true;
  }

  if (MenuBackPressed(settings, input)) {
    // Leaving ends the frame's input: no R reset and no new drag on a screen no longer shown.
    effects.save = true;
    state.dragElement = -1;
    state.dragFromPalette = false;
    effects.leave = true;
    ++effects.clicks;
    return effects;
  }

  state.selected = std::clamp(state.selected, 0, kHudElementCount - 1);
  if (const int32_t clicks = StepMenuSelection(state.selected, kHudElementCount, input); clicks > 0) {
    effects.clicks += clicks;
  } else if (input.Pressed(InputAction::MenuSelect) && state.selected != static_cast<int32_t>(E::Notefield)) {
    const auto element = static_cast<E>(state.selected);
    SetHudElementVisible(settings, element, !HudElementVisible(settings, element));
    effects.save = true;
    ++effects.clicks;
    rebuild();
  }

  if (input.KeyPressed(KEY_R)) {
    if (input.KeyDown(KEY_LEFT_SHIFT) || input.KeyDown(KEY_RIGHT_SHIFT)) {
      for (int32_t e = 0; e < kHudElementCount; ++e) SetHudElementOffset(settings, static_cast<E>(e));
      effects.status = "HUD layout reset.";
    } else {
      const auto element = static_cast<E>(state.selected);
      SetHudElementOffset(settings, element);
      effects.status = HudElementName(element) + " reset.";
    }
    effects.save = true;
    ++effects.clicks;
    rebuild();
  }

  const Vector2 mouse = input.mouse;
  if (input.LeftClicked()) {
    state.dragElement = -1;
    state.pressPoint = mouse;
    for (const UiRect& row : HudPaletteRows(width, height)) {
      if (!CheckCollisionPointRec(mouse, row.rect)) continue;
      state.dragFromPalette = true;
      state.selected = state.dragElement = row.id;
      state.grabOffset = {row.rect.width * 0.5f, row.rect.height * 0.5f};
      ++effects.clicks;
      break;
    }
    if (state.dragElement < 0) {
      // The topmost drawn element wins: the last in element order.
      for (auto entry = rects.rbegin(); entry != rects.rend(); ++entry) {
        if (!entry->visible || !CheckCollisionPointRec(mouse, entry->rect)) continue;
        state.dragFromPalette = false;
        state.selected = state.dragElement = static_cast<int32_t>(entry->element);
        state.grabOffset = {mouse.x - entry->rect.x, mouse.y - entry->rect.y};
        ++effects.clicks;
        break;
      }
    }
    state.dragMoved = false;
  }

  if (state.dragElement < 0) return effects;
  const auto element = static_cast<E>(state.dragElement);
  if (down || released) {
    const float dx = mouse.x - state.pressPoint.x;
    const float dy = mouse.y - state.pressPoint.y;
    if (std::sqrt(dx * dx + dy * dy) > 4.0f) state.dragMoved = true;
  }
  if (down && !state.dragFromPalette) {
    const Rectangle base = HudEditorRectFor(rects, element).baseRect;
    SetHudElementOffset(settings, element, mouse.x - state.grabOffset.x - base.x, mouse.y - state.grabOffset.y - base.y);
    rebuild();
  }
  if (released) {
    if (state.dragFromPalette) {
      if (state.dragMoved) {
        SetHudElementVisible(settings, element, true);
        const HudEditorRect& entry = HudEditorRectFor(rects, element);
        SetHudElementOffset(settings, element, mouse.x - entry.rect.width * 0.5f - entry.baseRect.x,
                            mouse.y - entry.rect.height * 0.5f - entry.baseRect.y);
      } else if (element != E::Notefield) {
        SetHudElementVisible(settings, element, !HudElementVisible(settings, element));
      }
      rebuild();
    }
    effects.save = true;
    state.dragFromPalette = false;
    state.dragElement = -1;
    ++effects.clicks;
  }
  return effects;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// A sample HUD panel: title centred near the top, an optional value centred in the middle.
void DrawHudEditorPanel(Rectangle r, const char* title, const char* value, Color fill, Color border, Color textColour) {
  DrawPanel(r, fill, border);
  const float measured = static_cast<float>(MeasureText(title, 18));
  DrawPlainText(title, static_cast<int>(std::trunc(r.x + 8.0f + (r.width - 16.0f) * 0.5f - measured * 0.5f)),
           static_cast<int>(std::trunc(r.y + 11.0f)), 18, textColour);
  if (value[0] != '\0') {
    DrawCenteredLabel(value, {r.x + 8.0f, r.y + r.height * 0.5f - 10.0f, r.width - 16.0f, 24.0f}, 15,
                      WithAlpha(textColour, 198));
  }
}

int Size(float size) { return static_cast<int>(size); }

void DrawSamples(const AppSettings& settings, const MenuStyle& style, const HudEditorRects& rects) {
  const auto rect = [&rects](E element) { return rects[Index(element)].rect; };
  const Color panel = WithAlpha(style.panel, 244);
  const float s = settings.gameplayHudScale;

  if (settings.showGameplayHeader) {
    // Cut to the box as play cuts the header's lines to their room.
    const Rectangle r = rect(E::GameplayHeader);
    const auto line = [&r](const std::string& text, float dy, float size, Color colour) {
      DrawTextLine(FitTextToWidth(text, static_cast<int>(size), r.width), r.x, r.y + dy, size, colour);
    };
    line("CLANKROW", 0.0f, 28.0f, style.text);
    line("Sample chart / Dance single", 38.0f, 18.0f, WithAlpha(style.text, 178));
    line(ActiveSpeedModName(settings) + " " + ScrollDirectionName(settings.scrollDirection), 64.0f, 18.0f,
         style.accentAlt);
  }
  if (settings.showHealthHud) {
    const Rectangle r = rect(E::Health);
    DrawHudEditorPanel(r, "Health 84", "", panel, style.text, style.accentAlt);
    DrawRectangleRounded({r.x + 12.0f, r.y + r.height - 9.0f, (r.width - 24.0f) * 0.84f, 4.0f}, 0.8f, 4,
                         style.accentAlt);
  }
  if (settings.showScoreHud) DrawHudEditorPanel(rect(E::Score), "Wife 99.26%", "", panel, style.text, style.text);
  if (settings.showSideHud) {
    const Rectangle r = rect(E::SideStats);
    // The combo and the wife score take a line each: together they are wider than the 96 px the
    // panel gives a text.
    DrawHudEditorPanel(r, "KPS 8.4", "256x", panel, style.text, style.text);
    DrawCenteredLabel("WIFE 98.12%", {r.x + 8.0f, r.y + r.height * 0.5f + 14.0f, r.width - 16.0f, 24.0f}, 14,
                      WithAlpha(style.text, 198));
    DrawCenteredLabel("MV 180  PF 52", {r.x + 8.0f, r.y + 112.0f, r.width - 16.0f, 22.0f}, 12, style.accentAlt);
    DrawCenteredLabel("GR 12  BD 1", {r.x + 8.0f, r.y + 136.0f, r.width - 16.0f, 22.0f}, 12, style.accent);
  }
  if (settings.showBurstHud) {
    const Rectangle r = rect(E::Burst);
    DrawHudEditorPanel(r, "Burst", "", panel, style.text, style.text);
    const float k = r.height - 74.0f;
    const float x = r.x + r.width * 0.5f - 8.0f;
    DrawRectangleRounded({x, r.y + 54.0f, 16.0f, k}, 0.25f, 8, WithAlpha(style.panelAlt, 209));
    DrawRectangleRounded({x, r.y + 54.0f + 0.28f * k, 16.0f, 0.72f * k}, 0.25f, 8, style.accentAlt);
  }
  if (settings.showJudgementHud) {
    if (settings.showJudgementRating) {
      DrawCenteredLabel("Marvelous", rect(E::JudgeText), Size(32.0f * settings.judgementScale * s), style.accentAlt);
    }
    if (settings.showJudgementCombo) DrawCenteredLabel("256 COMBO", rect(E::ComboText), Size(18.0f * s), style.text);
    if (settings.showJudgementAccuracy) DrawCenteredLabel("98.12%", rect(E::AccuracyText), Size(18.0f * s), style.text);
    if (settings.showJudgementTimingText) {
      DrawCenteredLabel("3ms Early", rect(E::TimingText), Size(15.0f * s), WithAlpha(style.text, 198));
    }
    if (settings.showTimingBar) {
      const Rectangle r = rect(E::TimingBar);
      DrawRectangleRounded(r, 0.5f, 6, WithAlpha(style.panelAlt, 183));
      DrawCircleV({r.x + 0.53f * r.width, r.y + 0.5f * r.height}, 5.0f * s, style.accentAlt);
    }
    if (settings.showJudgementCounts) {
      DrawCenteredLabel("MV 180   PF 52   GR 12   GD 2   BD 1   MS 0", rect(E::JudgeCounts), Size(12.0f * s),
                        style.mutedText);
    }
  }
  if (settings.showPlayerMessages) {
    DrawCenteredLabel("Nice timing", rect(E::PlayerMessage), 20, style.text);
    DrawCenteredLabel("Opponent ready", rect(E::OpponentMessage), 18, WithAlpha(style.text, 168));
  }
  if (settings.showJunkLabels) {
    const Rectangle r = rect(E::JunkLabel);
    DrawRoundedBox(r, 0.42f, 8, 1.0f, WithAlpha(style.panel, 183), WithAlpha(style.text, 56));
    DrawCenteredLabel("junk 4  inc 1   Left 2   Down 1   Up   Right 1", r, 11, WithAlpha(style.text, 183));
  }
}

void DrawBoard(const AppSettings& settings, const MenuStyle& style, Rectangle board) {
  const float lw = board.width * 0.25f;
  if (settings.showBoardFrame) {
    const float opacity = settings.boardOpacity;
    const int alpha = opacity < 0.0f ? 0 : opacity > 1.0f ? 255 : static_cast<int>(opacity * 255.0f);
    DrawPanel(board, WithAlpha(style.panel, alpha), WithAlpha(style.text, 193));
  }
  if (settings.showLaneDividers) {
    for (int i = 1; i <= 3; ++i) {
      const float x = board.x + static_cast<float>(i) * lw;
      DrawLineEx({x, board.y + 18.0f}, {x, board.y + board.height - 18.0f}, 1.0f, WithAlpha(style.mutedText, 81));
    }
  }
  const BoardSamples samples = PlanBoardSamples(board, settings);
  const std::array<Color, 3> fills = {style.accent, style.accentAlt, style.danger};
  for (size_t i = 0; i < samples.notes.size(); ++i) {
    const BoardGlyph& note = samples.notes[i];
    DrawMiniNoteGlyph(note.centre, note.lane, note.size, fills[i % 3], style.text, 0.88f, settings.noteShape);
  }
  if (settings.showReceptors) {
    for (size_t j = 0; j < samples.receptors.size(); ++j) {
      const BoardGlyph& receptor = samples.receptors[j];
      DrawPanel(samples.receptorPanels[j], WithAlpha(style.panelAlt, 209), WithAlpha(style.text, 51));
      DrawMiniNoteGlyph(receptor.centre, receptor.lane, receptor.size, style.panel, style.accentAlt, 0.92f,
                        settings.noteShape);
    }
  }
}

// Each visible element's outline in the colour of its state (dragged, selected, other), with its
// mark in the corner and its name on a tag beside it (PlaceHudElementTags).
void DrawOutlines(const HudEditorState& state, const MenuStyle& style, const HudEditorRects& rects,
                  const HudElementTags& tags) {
  for (size_t e = 0; e < rects.size(); ++e) {
    const HudEditorRect& entry = rects[e];
    if (!entry.visible) continue;
    const auto id = static_cast<int32_t>(entry.element);
    Color colour = WithAlpha(style.text, 91);
    float thickness = 1.5f;
    if (id == state.dragElement && !state.dragFromPalette) {
      colour = style.accentAlt;
      thickness = 3.0f;
    } else if (id == state.selected) {
      colour = style.accent;
      thickness = 3.0f;
    }
    const Rectangle r = entry.rect;
    DrawRectangleRoundedLinesEx(r, 0.08f, 8, thickness, colour);
    RecordTextBox(r);
    DrawRectangleRounded({r.x + 5.0f, r.y + 5.0f, 8.0f, 8.0f}, 0.6f, 4, colour);
    const HudElementTag& tag = tags[e];
    if (!tag.shown) continue;
    const Rectangle t = tag.rect;
    DrawRectangleRounded(t, 0.4f, 6, WithAlpha(style.panel, 235));
    RecordTextBox(t);
    DrawRectangleRounded({t.x + 5.0f, t.y + 5.0f, 8.0f, 8.0f}, 0.6f, 4, colour);
    DrawPlainText(tag.text, static_cast<int>(t.x + kTagTextX), static_cast<int>(t.y + 3.0f), kTagTextSize, colour);
  }
}

void DrawPalette(const AppSettings& settings, const HudEditorState& state, const MenuStyle& style, float width,
                 float height) {
  DrawPanel({width - kPaletteFromRight, 116.0f, 262.0f, height - 204.0f}, WithAlpha(style.panel, 249),
            WithAlpha(style.accentAlt, 107));
  DrawTextLine("HUD Layout", width - 288.0f, 134.0f, 24.0f, style.text);
  // Between the title (ending at 158) and the first row (from 174).
  DrawTextLine("Drag rows onto the play screen.", width - 288.0f, 158.0f, 14.0f, style.mutedText);
  for (const UiRect& row : HudPaletteRows(width, height)) {
    const auto element = static_cast<E>(row.id);
    const Rectangle r = row.rect;
    if (row.id == state.selected) {
      DrawPanel(r, style.panelAlt, style.accent);
    } else {
      DrawPanel(r, WithAlpha(style.panelAlt, 147), WithAlpha(style.text, 40));
    }
    DrawTextLine(FitTextToWidth(HudElementName(element), 15, r.width - 88.0f), r.x + 12.0f, r.y + 5.0f, 15.0f,
                 style.text);
    const bool visible = HudElementVisible(settings, element);
    const char* word = element == E::Notefield ? "Move" : visible ? "On" : "Off";
    DrawTextLine(word, r.x + r.width - 58.0f, r.y + 6.0f, 13.0f, visible ? style.accentAlt : style.mutedText);
  }
  // The help, wrapped to the palette's width, in the strip under the panel (from 4 px below its end
  // at H - 88): one line (262 px at size 14) holds a third of the first hint.
  float y = height - 84.0f;
  for (const char* hint : {"Click a row to show/hide. Drag it into place. R resets selected, Shift+R resets all.",
                           "Esc returns to Settings."}) {
    for (const std::string& line : WrapTextToWidth(hint, 14, 262.0f)) {
      DrawTextLine(line, width - kPaletteFromRight, y, 14.0f, style.mutedText);
      y += 18.0f;
    }
  }
}

}  // namespace

void DrawHudEditor(const AppSettings& settings, const HudEditorState& state, const HudEditorRects& rects,
                   Vector2 mouse, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const float width = ScreenWidth();
  const float height = ScreenHeight();
  ClearBackground(style.background);
  if (settings.backgroundGrid) {
    for (float x = 0.0f; x < width; x += 72.0f) DrawLineEx({x, 0.0f}, {x, height}, 1.0f, WithAlpha(style.text, 8));
    for (float y = 0.0f; y < height; y += 52.0f) DrawLineEx({0.0f, y}, {width, y}, 1.0f, WithAlpha(style.text, 7));
  }
  // The status stops 16 px short of the palette's help lines at the right; no tag covers it.
  const float statusRoom = width - kPaletteFromRight - 16.0f - kStatusLineX;
  Rectangle statusRect{};
  if (!status.empty()) {
    const auto statusWidth = static_cast<float>(MeasureText(status.c_str(), kStatusLineSize));
    statusRect = {kStatusLineX, height - 44.0f, std::min(statusWidth, statusRoom), static_cast<float>(kStatusLineSize)};
  }
  DrawBoard(settings, style, rects[Index(E::Notefield)].rect);
  DrawSamples(settings, style, rects);
  DrawOutlines(state, style, rects, PlaceHudElementTags(settings, rects, width, height, statusRect, MeasureText));
  DrawPalette(settings, state, style, width, height);
  if (!status.empty()) DrawStatusLine(status, height - 44.0f, statusRoom, style.text);
  if (state.dragElement >= 0 && state.dragFromPalette) {
    BeginTextLayer();
    DrawPanel({mouse.x - 80.0f, mouse.y - 18.0f, 160.0f, 36.0f}, WithAlpha(style.panelAlt, 209), style.accentAlt);
    const std::string name = HudElementName(static_cast<E>(state.dragElement));
    const float measured = static_cast<float>(MeasureText(name.c_str(), 16));
    DrawPlainText(name.c_str(), static_cast<int>(std::trunc(mouse.x - measured * 0.5f)),
             static_cast<int>(std::trunc(mouse.y - 8.0f)), 16, style.text);
  }
}

void DrawHudEditor(const AppSettings& settings, int32_t selected, int32_t dragElement, bool dragFromPalette,
                   const std::string& status) {
  HudEditorState state;
  state.selected = selected;
  state.dragElement = dragElement;
  state.dragFromPalette = dragFromPalette;
  DrawHudEditor(settings, state, BuildHudEditorRects(settings), GetMousePosition(), status);
}

}  // namespace clankrow
