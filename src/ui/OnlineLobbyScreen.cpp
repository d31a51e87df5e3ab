/*
 * Lays out the lobby's four buttons from a screen width, turns one frame of input into an
 * OnlineLobbyCommand, and draws the lobby from an OnlineLobbyDrawing. Input and drawing both build
 * the buttons with OnlineLobbyButtons, so a click is tested against the same rectangles that are
 * drawn, as long as both get the same width. Labels and enabled looks come from
 * OnlineLobbyButtonLooks, indexed in the same order as the OnlineLobbyButton ids. Drawing only
 * reads its argument and the screen size.
 */
#include "ui/OnlineLobbyScreen.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "net/OnlineAccount.h"
#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

namespace {

// Button geometry. DrawOnlineLobby puts the labels at a fixed y of 474, which is kButtonTop + 18,
// so moving the buttons also means changing that number.
constexpr float kButtonLeft = 92.0f;
constexpr float kButtonTop = 456.0f;
constexpr float kButtonHeight = 54.0f;
constexpr float kButtonGap = 10.0f;
constexpr float kButtonMaxWidth = 220.0f;
constexpr float kContentMaxWidth = 1040.0f;

// The content width: the screen less its margins, at most 1040.
float ContentWidth(float screenWidth) { return std::min(screenWidth - 128.0f, kContentMaxWidth); }

}  // namespace

// Four buttons and three 10 px gaps must fit the content width. At W = 1280, cw = 1040 and (1040 -
// 86) x 0.25 = 238.5, which the 220 cap takes over.
float OnlineLobbyButtonWidth(float screenWidth) {
  return std::min(kButtonMaxWidth, (ContentWidth(screenWidth) - 86.0f) * 0.25f);
}

std::vector<UiRect> OnlineLobbyButtons(float screenWidth) {
  const float width = OnlineLobbyButtonWidth(screenWidth);
  std::vector<UiRect> buttons;
  // Ids 0..3 follow OnlineLobbyButton. At W = 800 (width 146.5), the buttons start at x = 92,
  // 248.5, 405 and 561.5.
  for (int32_t i = 0; i < 4; ++i) {
    buttons.push_back({{kButtonLeft + static_cast<float>(i) * (width + kButtonGap), kButtonTop, width, kButtonHeight}, i});
  }
  return buttons;
}

OnlineLobbyCommand HandleOnlineLobbyInput(const OnlineLobbyView& view, const FrameInput& input) {
  std::optional<int32_t> hit;
  // The hit test runs only on a click, so `hit` stays empty on a keyboard-only frame.
  if (input.LeftClicked()) hit = HitTest(OnlineLobbyButtons(input.screenWidth), input.mouse);
  const bool clicked = input.LeftClicked();
  const bool activate = input.Pressed(InputAction::MenuSelect) || clicked;
  const bool leaveHit = hit == static_cast<int32_t>(OnlineLobbyButton::Leave);
  // MenuBack leaves whatever else was pressed. A Leave click leaves too, before any other button
  // is considered.
  if (input.Pressed(InputAction::MenuBack) || (leaveHit && activate)) return OnlineLobbyCommand::Leave;
  // With neither Enter nor a click, only Left or Right does anything, and both toggle the ready
  // flag.
  if (!activate) {
    const bool toggle = input.Pressed(InputAction::MenuLeft) || input.Pressed(InputAction::MenuRight);
    return toggle ? OnlineLobbyCommand::ToggleReady : OnlineLobbyCommand::None;
  }
  // A click decides alone, even when Enter is pressed in the same frame. A click that misses every
  // button returns None.
  if (clicked) {
    if (!hit) return OnlineLobbyCommand::None;
    switch (static_cast<OnlineLobbyButton>(*hit)) {
      case OnlineLobbyButton::Chart: return view.isHost ? OnlineLobbyCommand::PickChart : OnlineLobbyCommand::ViewChart;
      case OnlineLobbyButton::Ready: return OnlineLobbyCommand::ToggleReady;
      case OnlineLobbyButton::Start: return OnlineLobbyCommand::Start;
      case OnlineLobbyButton::Leave: return OnlineLobbyCommand::Leave;
    }
    // Reached only for an id outside the four enum values.
    return OnlineLobbyCommand::None;
  }
  // Enter without a click. The guest always toggles. The host picks a chart first, starts once
  // both are ready, and otherwise toggles. Example: a host with a chart, own ready and the other
  // not, gets ToggleReady, which unreadies them.
  if (!view.isHost) return OnlineLobbyCommand::ToggleReady;
  if (!view.chartPicked) return OnlineLobbyCommand::PickChart;
  if (view.ownReady && view.otherReady) return OnlineLobbyCommand::Start;
  return OnlineLobbyCommand::ToggleReady;
}

// Any ownSlot other than slotShown, including 0 before a slot is known, shows the other player's
// flag.
bool LobbySlotReady(int32_t slotShown, int32_t ownSlot, bool ownReady, bool otherReady) {
  return ownSlot == slotShown ? ownReady : otherReady;
}

std::vector<LobbyButtonLook> OnlineLobbyButtonLooks(bool isHost, bool ownReady, bool otherReady, bool chartPicked) {
  // Chart and Leave are always enabled. Ready is enabled only once a chart is picked. Start is
  // enabled only for a host with a chart and both players ready.
  return {
      {isHost ? "Pick Chart" : "View Chart", true},
      {ownReady ? "Unready" : "Ready", chartPicked},
      {isHost ? "Start" : "Waiting", isHost && chartPicked && ownReady && otherReady},
      {"Leave", true},
  };
}

void DrawOnlineLobby(const OnlineLobbyDrawing& lobby) {
  const MenuStyle s = StyleFor(lobby.settings);
  const float screenWidth = static_cast<float>(GetScreenWidth());
  const float cw = ContentWidth(screenWidth);
  DrawHeader(lobby.settings, "Online Lobby", lobby.status);
  // The main panel is cw wide from x = 64. The two inner panels below take 0.48 and 0.42 of cw.
  DrawPanel({64.0f, 150.0f, cw, 454.0f}, WithAlpha(s.panel, 242), WithAlpha(s.text, 61));

  DrawTextLine("Lobby", 92.0f, 174.0f, 28.0f, s.text);
  // Shows "creating" until the backend gives a match id.
  DrawTextLine(FitTextToWidth(lobby.matchId.empty() ? "creating" : lobby.matchId, 16, cw - 230.0f), 192.0f, 182.0f,
               16.0f, s.mutedText);
  // Any slot other than 2, including 0, is labelled "Slot 1".
  DrawTextLine(lobby.slot == 2 ? "Slot 2" : "Slot 1", cw - 56.0f, 182.0f, 16.0f, s.accentAlt);

  DrawPanel({92.0f, 236.0f, 0.48f * cw, 172.0f}, WithAlpha(s.panelAlt, 183), WithAlpha(s.text, 40));
  DrawPanel({0.52f * cw + 64.0f, 236.0f, 0.42f * cw, 172.0f}, WithAlpha(s.panelAlt, 183), WithAlpha(s.accentAlt, 71));

  DrawTextLine("Players", 112.0f, 254.0f, 22.0f, s.text);
  DrawTextLine("Host", 112.0f, 298.0f, 15.0f, s.mutedText);
  // The host's name falls back to player one, then to "waiting" when both are empty.
  const std::string& hostName = !lobby.host.empty() ? lobby.host : lobby.playerOne;
  DrawTextLine(FitTextToWidth(hostName.empty() ? "waiting" : hostName, 18, 0.48f * cw - 160.0f), 208.0f, 294.0f,
               18.0f, s.accentAlt);

  // Row holds references to the lobby's strings, so each row is valid only within this call.
  struct Row {
    const char* label;
    const std::string& name;
    const Texture2D* avatar;
    Color badge;
    int32_t slot;
  };
  const Row rows[] = {{"P1", lobby.playerOne, lobby.avatarOne, s.accent, 1},
                      {"P2", lobby.playerTwo, lobby.avatarTwo, s.accentAlt, 2}};
  for (const Row& row : rows) {
    // P1 sits at y = 334 and P2 at y = 368, one 34 px step per slot.
    const float y = 334.0f + 34.0f * static_cast<float>(row.slot - 1);
    DrawTextLine(row.label, 112.0f, y, 15.0f, s.mutedText);
    DrawAvatarBadge(s, {148.0f, y - 10.0f, 34.0f, 34.0f}, row.avatar, row.name, row.badge);
    DrawTextLine(FitTextToWidth(row.name.empty() ? "Waiting" : row.name, 18, 0.48f * cw - 250.0f), 198.0f, y - 4.0f,
                 18.0f, row.name.empty() ? s.mutedText : s.text);
    const bool ready = LobbySlotReady(row.slot, lobby.slot, lobby.ownReady, lobby.otherReady);
    DrawTextLine(ready ? "Ready" : "Not ready", 0.48f * cw - 20.0f, y - 4.0f, 16.0f, ready ? s.accentAlt : s.mutedText);
  }

  const float cx = 0.52f * cw + 84.0f;
  DrawTextLine("Chart", cx, 254.0f, 22.0f, s.text);
  if (!lobby.chartTitle.empty()) {
    DrawTextLine(FitTextToWidth(lobby.chartTitle, 24, 0.42f * cw - 44.0f), cx, 300.0f, 24.0f, s.accent);
  } else {
    DrawTextLine("No chart selected", cx, 300.0f, 20.0f, s.mutedText);
  }
  DrawTextLine(lobby.isHost ? "Host controls chart and start." : "Waiting on host controls.", cx, 352.0f, 16.0f,
               s.mutedText);

  const std::vector<UiRect> buttons = OnlineLobbyButtons(screenWidth);
  const std::vector<LobbyButtonLook> looks =
      OnlineLobbyButtonLooks(lobby.isHost, lobby.ownReady, lobby.otherReady, !lobby.chartTitle.empty());
  // One border per button index: Chart, Ready, Start, Leave.
  const Color enabledBorders[] = {WithAlpha(s.text, 91), WithAlpha(s.text, 91), WithAlpha(s.accentAlt, 91),
                                  WithAlpha(s.danger, 140)};
  for (size_t i = 0; i < buttons.size(); ++i) {
    const Rectangle r = buttons[i].rect;
    const LobbyButtonLook& look = looks[i];
    if (look.enabled) {
      DrawPanel(r, WithAlpha(s.panelAlt, 224), enabledBorders[i]);
    } else {
      // A disabled Start button keeps a faint accentAlt border; the other disabled buttons get a
      // faint text border.
      DrawPanel(r, WithAlpha(s.panel, 112), i == 2 ? WithAlpha(s.accentAlt, 30) : WithAlpha(s.text, 30));
    }
    const Color colour = !look.enabled ? s.mutedText : (i == 3 ? s.danger : s.text);
    const int width = MeasureText(look.label.c_str(), 18);
    // Centres the label on the button with the library's width at size 18, truncated to a whole
    // pixel.
    const float x = std::trunc(r.x + r.width / 2.0f - static_cast<float>(width) / 2.0f);
    DrawPlainText(look.label.c_str(), static_cast<int>(x), 474, 18, colour);
  }

  // The unused-options note sits between the buttons and the account line.
  if (!lobby.unusedOptions.empty()) {
    DrawTextLine(FitTextToWidth(lobby.unusedOptions, 15, cw - 56.0f), 92.0f, 526.0f, 15.0f, s.accent);
  }
  if (lobby.account.loggedIn) {
    DrawTextLine(lobby.account.username, 92.0f, 562.0f, 16.0f, s.accentAlt);
  } else {
    DrawTextLine("offline", 92.0f, 562.0f, 16.0f, s.mutedText);
  }
  DrawTextLine(fmt::format("Input delay {}ms", lobby.settings.onlineInputDelayMs), cw - 114.0f, 562.0f, 16.0f,
               s.mutedText);
}

}  // namespace clankrow
