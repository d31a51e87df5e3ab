/*
 * Lays out, labels, edits and draws the seven-row Account Login screen. AccountLoginRows is the
 * one source of row rectangles: HandleAccountLoginInput hit-tests clicks against it and
 * DrawAccountLogin paints the same rectangles, so a click lands on the row drawn under the mouse.
 * The input handler changes the caller's selected row and texts in place and returns an
 * AccountLoginEffects for the shell to act on. Each frame the draw call rebuilds the labels
 * through AccountLoginLabels and changes nothing.
 */
#include "ui/AccountLoginScreen.h"

#include <raylib.h>

#include <algorithm>

#include "net/OnlineAccount.h"
#include "net/OnlineService.h"
#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"

namespace clankrow {

namespace {

constexpr float kRowTop = 150.0f;
constexpr float kRowPitch = 50.0f;
constexpr float kRowHeight = 40.0f;
// The "..." plus the 61-character tail is exactly 64 characters, so a shortened path is as wide as
// the longest path shown whole.
constexpr size_t kAvatarPathShownCharacters = 64;  // a longer path shows "..." and its tail
constexpr size_t kAvatarPathTailCharacters = 61;

// Only ASCII code points pass, so the single-byte cast when the character is appended keeps it
// intact.
bool IsNameCharacter(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Printable ASCII without the space (32), so a password never holds a blank.
bool IsPasswordCharacter(int32_t c) { return c >= 33 && c <= 126; }

// Unlike the password set, this range includes the space, so paths with blanks can be typed;
// anything beyond ASCII is refused.
bool IsPathCharacter(int32_t c) { return c >= 32 && c <= 126; }

// Counts characters, not bytes: a five-character password shows five stars whatever its byte
// length.
size_t CharacterCount(const std::string& text) { return Utf8CharacterStarts(text).size() - 1; }

}  // namespace

std::vector<UiRect> AccountLoginRows(float screenWidth) {
  // For W = 1280 the width is min(1192, 760) = 760 and left is 640 - 380 = 260; for W = 600 the
  // width is 512 and left is 44.
  const float width = std::min(screenWidth - 88.0f, 760.0f);
  const float left = screenWidth / 2.0f - width / 2.0f;
  std::vector<UiRect> rows;
  for (int32_t i = 0; i < kAccountLoginRowCount; ++i) {
    rows.push_back({{left, kRowTop + kRowPitch * static_cast<float>(i), width, kRowHeight}, i});
  }
  return rows;
}

std::string AvatarPathText(const std::string& path) {
  if (path.empty()) return "drop or type png/jpg/gif/bmp";
  const std::vector<size_t> starts = Utf8CharacterStarts(path);
  const size_t characters = starts.size() - 1;
  if (characters <= kAvatarPathShownCharacters) return path;
  // For a 70-character path this cuts at starts[9], the tenth character, which keeps the last 61
  // characters.
  return "..." + path.substr(starts[characters - kAvatarPathTailCharacters]);
}

std::vector<std::string> AccountLoginLabels(const std::string& username, const OnlineAccount& account,
                                            const std::string& password, const std::string& avatarPath,
                                            const std::string& backendHost) {
  // The order must follow AccountLoginRow, because DrawAccountLogin indexes these labels by row
  // id.
  return {
      "Username: " + username,
      "Password: " + std::string(CharacterCount(password), '*'),
      "Avatar image: " + AvatarPathText(avatarPath),
      "Login",
      account.loggedIn ? "Upload Avatar" : "Upload Avatar (login first)",
      "Ping " + backendHost,
      account.loggedIn ? "Back (" + account.username + ")" : "Back",
  };
}

AccountLoginEffects HandleAccountLoginInput(int32_t& selected, std::string& username, std::string& password,
                                            std::string& avatarPath, const FrameInput& input) {
  AccountLoginEffects effects;
  // The clamp keeps a bad value from the shell inside 0..6 before it is cast to AccountLoginRow.
  selected = std::clamp(selected, 0, kAccountLoginRowCount - 1);
  const auto row = [&selected] { return static_cast<AccountLoginRow>(selected); };

  // All of the frame's typing goes to the row that was selected before this frame's click is
  // handled.
  for (const int32_t c : input.typed) {
    if (row() == AccountLoginRow::Username && IsNameCharacter(c)) {
      username += static_cast<char>(c);
      effects.usernameChanged = true;
      effects.saveProfiles = true;
    } else if (row() == AccountLoginRow::Password && IsPasswordCharacter(c)) {
      password += static_cast<char>(c);
    } else if (row() == AccountLoginRow::AvatarPath && IsPathCharacter(c) &&
               CharacterCount(avatarPath) < kAvatarPathMaxCharacters) {
      avatarPath += static_cast<char>(c);
    }
  }
  // Unlike typing into the name, Backspace on the name also asks for a settings save. Password and
  // avatar path edits raise no effect, because the shell keeps those texts.
  if (input.KeyPressed(KEY_BACKSPACE)) {
    if (row() == AccountLoginRow::Username && !username.empty()) {
      DropLastCharacter(username);
      effects.usernameChanged = true;
      effects.saveProfiles = true;
      effects.saveSettings = true;
    } else if (row() == AccountLoginRow::Password) {
      DropLastCharacter(password);
    } else if (row() == AccountLoginRow::AvatarPath) {
      DropLastCharacter(avatarPath);
    }
  }

  bool activate = false;
  if (input.LeftClicked()) {
    // A click outside every row leaves the selection unchanged and activates nothing.
    if (const std::optional<int32_t> hit = HitTest(AccountLoginRows(input.screenWidth), input.mouse)) {
      selected = *hit;
      activate = true;
    }
  }
  // This is checked before StepMenuSelection, so leaving never moves the selection, and it counts
  // one click sound.
  if (input.Pressed(InputAction::MenuBack)) {
    // Leaving ends the frame's input: a click or Menu Select of the same frame does nothing more.
    effects.leave = true;
    effects.saveSettings = true;
    ++effects.clicks;
    return effects;
  }
  effects.clicks += StepMenuSelection(selected, kAccountLoginRowCount, input);
  // Only rows 3 to 6 are buttons: clicking Password sets selected to 1 and activate to true, yet
  // nothing is activated.
  const bool button = selected >= static_cast<int32_t>(AccountLoginRow::Login);
  if ((activate || input.Pressed(InputAction::MenuSelect)) && button) {
    effects.activate = row();
  }
  return effects;
}

void DrawAccountLogin(const AppSettings& settings, const OnlineAccount& account, const std::string& password,
                      const std::string& avatarPath, int32_t selected, const std::string& status) {
  const MenuStyle style = StyleFor(settings);
  DrawHeader(settings, "Account Login", status);
  const std::vector<UiRect> rows = AccountLoginRows(static_cast<float>(GetScreenWidth()));
  const std::vector<std::string> labels =
      AccountLoginLabels(settings.username, account, password, avatarPath, std::string(kOnlineBackendHost));
  for (const UiRect& row : rows) {
    const Rectangle r = row.rect;
    const bool chosen = row.id == selected;
    // An unselected row is drawn at about half alpha (127), and its border is faint.
    DrawPanel(r, chosen ? style.panelAlt : WithAlpha(style.panelAlt, 127),
              chosen ? style.accent : WithAlpha(style.text, 40));
    if (chosen) DrawRectangleRounded({r.x + 8.0f, r.y + 7.0f, 5.0f, 26.0f}, 0.8f, 4, style.accent);
    DrawTextLine(labels[static_cast<size_t>(row.id)], r.x + 22.0f, r.y + 9.0f, 18.0f, style.text);
  }
  // AccountLoginRows always returns seven rows, so front() exists.
  const float left = rows.front().rect.x;
  DrawTextLine(
      "Type while Username, Password, or Avatar image is selected. Drop an image here to set the avatar path.", left,
      522.0f, 18.0f, style.mutedText);
  if (account.loggedIn) {
    DrawTextLine("Logged in. Avatars sync to lobbies and online matches.", left, 556.0f, 18.0f, style.accentAlt);
  } else {
    DrawTextLine("The game only logs into website-created accounts.", left, 556.0f, 18.0f, style.mutedText);
  }
}

}  // namespace clankrow
