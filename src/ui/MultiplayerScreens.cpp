/*
 * Lays out, reads input for and draws two screens: the Multiplayer menu (an option list beside an
 * account and LAN setup panel) and the Join LAN Practice host entry. Each screen's geometry comes
 * from a pure function (LayoutMultiplayerMenu, NetworkJoinHitboxes), and both the input handler
 * and the drawing use it, so clicks land on what is drawn. The input handlers change only the
 * selection or the host text. They return an action, with its clicks to play, for the caller to
 * carry out. The drawing reads the port from settings.networkPort and the LAN state from
 * LanMultiplayer, and draws DrawHeader first because it clears the screen.
 */
#include "ui/MultiplayerScreens.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/LanMultiplayer.h"
#include "net/OnlineAccount.h"
#include "net/OnlineService.h"
#include "records/AppSettings.h"

// Sections: Multiplayer menu, Network Join.

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// Multiplayer menu

namespace {

// The list and the setup panel both start at this y, so their tops line up.
constexpr float kMultiplayerTop = 156.0f;
constexpr float kMultiplayerRowHeight = 58.0f;

}  // namespace

// The order of the labels is the row index: OptionListRows gives row i the id i, and
// MultiplayerRow values index into these rows. The port row's label shows the port passed in.
std::array<std::string, kMultiplayerRowCount> MultiplayerRowLabels(int32_t port) {
  return {"Online Match (Server)", "Local Multiplayer", "Host LAN Practice", "Join LAN Practice",
          fmt::format("LAN Port: {}", port), "Back"};
}

// At a width of 1280 the list is min(1192, 600) = 600 wide. The setup panel starts at x 702 and is
// 514 wide, ending at 1216. The note panel starts at 726 and is 466 wide, ending at 1192, 24 px
// inside the setup panel on each side.
MultiplayerLayout LayoutMultiplayerMenu(float screenWidth, float screenHeight) {
  MultiplayerLayout layout;
  layout.listWidth = std::min(screenWidth - 88.0f, 600.0f);
  layout.rows = OptionListRows(kMultiplayerRowCount, kMultiplayerTop, layout.listWidth, kMultiplayerRowHeight);
  const float px = 64.0f + layout.listWidth + 38.0f;
  layout.setupPanel = {px, kMultiplayerTop, screenWidth - 64.0f - layout.listWidth - 102.0f, 408.0f};
  layout.notePanel = {px + 24.0f, 452.0f, screenWidth - 64.0f - layout.listWidth - 150.0f, 86.0f};
  return layout;
}

// The sum is taken in 64 bits so that port + step cannot overflow before the clamp. A step past
// either end stops at kLanPortMin or kLanPortMax.
int32_t SteppedLanPort(int32_t port, int32_t step) {
  const int64_t stepped = static_cast<int64_t>(port) + step;
  return static_cast<int32_t>(std::clamp(stepped, int64_t{kLanPortMin}, int64_t{kLanPortMax}));
}

// MenuBack takes the frame's keys, and the selection does not step that frame. StepMenuSelection
// runs without sideways stepping, which leaves MenuLeft and MenuRight free to change the port.
MultiplayerAction HandleMultiplayerInput(int32_t& selectedRow, const FrameInput& input,
                                         const MultiplayerLayout& layout) {
  MultiplayerAction action;
  if (input.Pressed(InputAction::MenuBack)) {
    action.back = true;
    ++action.clicks;
  } else {
    action.clicks += StepMenuSelection(selectedRow, kMultiplayerRowCount, input);
  }
  constexpr auto kPortRow = static_cast<int32_t>(MultiplayerRow::LanPort);
  // Hits are tested against the rows as laid out, not against the drawn rows with the selected
  // row's pulse shift.
  if (input.LeftClicked()) {
    if (const std::optional<int32_t> row = HitTest(layout.rows, input.mouse)) {
      selectedRow = *row;
      if (*row == kPortRow) {
        const Rectangle rect = layout.rows[static_cast<size_t>(kPortRow)].rect;
        // Left of the port row's middle steps down, right of it steps up. With the row at x 64 and
        // 600 wide, a click at x 300 gives -kLanPortStep.
        action.portSteps.push_back(input.mouse.x < rect.x + rect.width * 0.5f ? -kLanPortStep : kLanPortStep);
      } else {
        action.activate = *row;
      }
    }
  }
  // The arrows change the port only while the port row is selected. If both arrows are held,
  // MenuRight wins.
  if (selectedRow == kPortRow) {
    if (input.Pressed(InputAction::MenuRight)) {
      action.portSteps.push_back(kLanPortStep);
    } else if (input.Pressed(InputAction::MenuLeft)) {
      action.portSteps.push_back(-kLanPortStep);
    }
  }
  // Select activates whatever row is selected, the port row included, and overrides a clicked row.
  // The caller decides what activating each row means.
  if (input.Pressed(InputAction::MenuSelect)) action.activate = selectedRow;
  // Each port step clicks once and an activation clicks once, on top of the clicks from Back or
  // stepping.
  action.clicks += static_cast<int32_t>(action.portSteps.size());
  if (action.activate) ++action.clicks;
  return action;
}

// The three values fill the Account, Skill / Elo and Profile Level rows in that order. Logged out,
// the settings' user name is shown and the other two rows read "offline" in the muted colour.
std::array<PanelValue, 3> MultiplayerAccountValues(const AppSettings& settings, const OnlineAccount& account,
                                                   const MenuStyle& style) {
  if (account.loggedIn) {
    return {PanelValue{account.username, style.accentAlt},
            PanelValue{fmt::format("{} / {}", SkillText(account.rating), account.elo), style.accent},
            PanelValue{fmt::format("Lv {} / {} XP", account.level, account.xp), style.accentAlt}};
  }
  return {PanelValue{settings.username, style.text}, PanelValue{"offline", style.mutedText},
          PanelValue{"offline", style.mutedText}};
}

void DrawMultiplayerMenu(const AppSettings& settings, const LanMultiplayer& lan, const OnlineAccount& account,
                         int32_t selected, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const MultiplayerLayout layout =
      LayoutMultiplayerMenu(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
  DrawHeader(settings, "Multiplayer", status);
  const std::array<std::string, kMultiplayerRowCount> labels = MultiplayerRowLabels(settings.networkPort);
  DrawOptionList(settings, labels, selected, kMultiplayerTop, layout.listWidth, kMultiplayerRowHeight);

  const Rectangle panel = layout.setupPanel;
  DrawPanel(panel, WithAlpha(style.panel, 242), WithAlpha(style.text, 63));
  const float lx = panel.x + 24.0f;
  // Values start 190 px right of the labels. At a width of 1280 this leaves 1216 - 24 - 916 = 276
  // px. The 40-px floor keeps a narrow screen from passing FitTextToWidth a width of zero or less.
  const float vx = lx + 190.0f;
  // Values that would run past the panel (a long user name or status) are cut at its edge.
  const float valueWidth = std::max(40.0f, panel.x + panel.width - 24.0f - vx);
  DrawTextLine("Online Setup", lx, 178.0f, 24.0f, style.text);
  const auto row = [&](float y, const char* label, const PanelValue& value) {
    DrawTextLine(label, lx, y, 16.0f, style.mutedText);
    DrawTextLine(FitTextToWidth(value.text, 18, valueWidth), vx, y, 18.0f, value.colour);
  };
  const std::array<PanelValue, 3> accountValues = MultiplayerAccountValues(settings, account, style);
  row(234.0f, "Account", accountValues[0]);
  row(270.0f, "Skill / Elo", accountValues[1]);
  row(306.0f, "Profile Level", accountValues[2]);
  // The LAN row turns to the accentAlt colour once the connection is made.
  row(342.0f, "LAN", {fmt::format("{} / {}", LanStateName(lan.state()), settings.networkPort),
                      lan.connected() ? style.accentAlt : style.text});
  row(378.0f, "Backend", {std::string(kOnlineBackendHost), style.text});
  row(414.0f, "Input Delay", {fmt::format("{}ms server target", settings.onlineInputDelayMs), style.accentAlt});

  const Rectangle note = layout.notePanel;
  DrawPanel(note, WithAlpha(style.panelAlt, 188), WithAlpha(style.accentAlt, 107));
  // Both lines end 18 px before the panel's right edge, as they start 18 px into it.
  const float room = note.width - 36.0f;
  DrawTextLine(FitTextToWidth("Online Match queues through the backend server and assigns match slots there.", 17, room),
               lx + 18.0f, 474.0f, 17.0f, style.text);
  DrawTextLine(FitTextToWidth("LAN host/join is now labeled practice because it is direct peer play.", 17, room),
               lx + 18.0f, 510.0f, 17.0f, style.mutedText);
}

// ---------------------------------------------------------------------------------------------
// Network Join

namespace {

// Centres the 760-px join panel: half the screen width less half the panel.
float JoinPanelX(float screenWidth) { return screenWidth * 0.5f - 380.0f; }

}  // namespace

std::vector<UiRect> NetworkJoinHitboxes(float screenWidth) {
  const float x0 = JoinPanelX(screenWidth);
  // DrawNetworkJoin indexes this vector by NetworkJoinButton values, so each entry must sit at its
  // button's value. Both buttons lie at y 438..482, inside the panel's 170..510.
  return {{{x0 + 28.0f, 438.0f, 188.0f, 44.0f}, static_cast<int32_t>(NetworkJoinButton::Connect)},
          {{x0 + 230.0f, 438.0f, 142.0f, 44.0f}, static_cast<int32_t>(NetworkJoinButton::Back)}};
}

// Only ASCII letters, digits, '-', '.' and '/' are accepted. Blanks, ':' and non-ASCII code points
// are dropped, so each accepted character is one byte.
bool IsHostTextCharacter(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/';
}

NetworkJoinAction HandleNetworkJoinInput(std::string& hostText, const FrameInput& input,
                                         const std::vector<UiRect>& hitboxes) {
  for (const int32_t c : input.typed) {
    if (IsHostTextCharacter(c)) hostText.push_back(static_cast<char>(c));
  }
  // Since every accepted character is one byte, pop_back removes exactly one character.
  if (input.KeyPressed(KEY_BACKSPACE) && !hostText.empty()) hostText.pop_back();
  std::optional<int32_t> button;
  if (input.LeftClicked()) button = HitTest(hitboxes, input.mouse);
  // An empty optional compares unequal to both buttons, so only a real hit counts. Back is tested
  // first and wins when Back and Connect come in the same frame.
  if (button == static_cast<int32_t>(NetworkJoinButton::Back) || input.Pressed(InputAction::MenuBack)) {
    return NetworkJoinAction::Back;
  }
  if (button == static_cast<int32_t>(NetworkJoinButton::Connect) || input.Pressed(InputAction::MenuSelect)) {
    return NetworkJoinAction::Connect;
  }
  return NetworkJoinAction::None;
}

void DrawNetworkJoin(const AppSettings& settings, const LanMultiplayer& lan, const std::string& hostText,
                     const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  const float w = static_cast<float>(GetScreenWidth());
  const float x0 = JoinPanelX(w);
  DrawHeader(settings, "Join LAN Practice", status);
  DrawPanel({x0, 170.0f, 760.0f, 340.0f}, WithAlpha(style.panel, 244), WithAlpha(style.text, 63));
  DrawTextLine("Host Address", x0 + 28.0f, 202.0f, 24.0f, style.text);
  DrawPanel({x0 + 28.0f, 256.0f, 704.0f, 52.0f}, style.panelAlt, style.accentAlt);
  // An empty entry shows kDefaultLanHost in its place. Only the drawing changes; hostText stays
  // empty.
  DrawTextLine(hostText.empty() ? std::string(kDefaultLanHost) : hostText, x0 + 46.0f, 271.0f, 22.0f, style.text);
  DrawTextLine(fmt::format("Port: {}", settings.networkPort), x0 + 28.0f, 334.0f, 20.0f, style.accentAlt);
  DrawTextLine("Type an IP or hostname, then connect.", x0 + 28.0f, 374.0f, 18.0f, style.mutedText);
  DrawTextLine(std::string("Status: ") + LanStateName(lan.state()) + " - " + lan.statusText(), x0 + 28.0f, 406.0f,
               18.0f, lan.connected() ? style.accentAlt : style.accent);
  const std::vector<UiRect> buttons = NetworkJoinHitboxes(w);
  const Rectangle connect = buttons[static_cast<size_t>(NetworkJoinButton::Connect)].rect;
  const Rectangle back = buttons[static_cast<size_t>(NetworkJoinButton::Back)].rect;
  DrawPanel(connect, style.panelAlt, style.accentAlt);
  DrawCenteredLabel("Connect", connect, 18, style.text);
  DrawPanel(back, WithAlpha(style.panelAlt, 173), WithAlpha(style.text, 56));
  DrawCenteredLabel("Back", back, 18, style.text);
}

}  // namespace clankrow
