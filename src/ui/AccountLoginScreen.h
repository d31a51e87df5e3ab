// The Account Login screen: a column of seven rows edited in place, the user name, the password
// and the avatar image path typed into their rows, then Login, Upload Avatar, Ping and Back. The
// shell keeps the selected row, the password and the avatar path (the user name is the setting);
// HandleAccountLoginInput edits them and says what the shell does (saves, the activated row, the
// sounds); DrawAccountLogin only reads.
//
// Typing, per frame, goes to the selected row:
//   row 0 user name   A-Z a-z 0-9 _ -      (the setting itself; the profile follows)
//   row 1 password    33..126, no blank     (shown as one "*" per character)
//   row 2 avatar path 32..126 up to 1024 characters
//   Backspace removes the last character (a whole UTF-8 character) of the selected text row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/FrameInput.h"

namespace clankrow {

struct AppSettings;
struct OnlineAccount;

enum class AccountLoginRow : int32_t {
  Username = 0,
  Password = 1,
  AvatarPath = 2,
  Login = 3,
  UploadAvatar = 4,
  Ping = 5,
  Back = 6,
};
inline constexpr int32_t kAccountLoginRowCount = 7;
// The avatar path stops growing at this many characters.
inline constexpr size_t kAvatarPathMaxCharacters = 1024;

// Row i at (x0, 150 + 50 i, pw, 40) with pw = min(W - 88, 760) and x0 = W / 2 - pw / 2; id i.
std::vector<UiRect> AccountLoginRows(float screenWidth);

// The avatar row's value: the path, "drop or type png/jpg/gif/bmp" while empty, and for a path
// of more than 64 characters "..." and its last 61 characters (UTF-8 characters, never bytes).
std::string AvatarPathText(const std::string& path);

// The labels of the seven rows. `backendHost` is the host the online requests go to.
std::vector<std::string> AccountLoginLabels(const std::string& username, const OnlineAccount& account,
                                            const std::string& password, const std::string& avatarPath,
                                            const std::string& backendHost);

// What one frame of the screen's input asks the shell to do, besides the texts it edited itself.
struct AccountLoginEffects {
  int32_t clicks = 0;
  bool usernameChanged = false;  // the active profile (and, logged out, the account) follows it
  bool saveProfiles = false;
  bool saveSettings = false;
  bool leave = false;            // back to the Main Menu (settings saved)
  std::optional<AccountLoginRow> activate;  // Login, Upload Avatar, Ping or Back to be carried out
};

// One frame: typing and Backspace into the selected text row, a click on a row (selects and
// activates it), then MenuBack (leave), MenuUp, MenuDown or the wheel, then the activation by
// MenuSelect or the click. `username` is the setting, edited in place.
AccountLoginEffects HandleAccountLoginInput(int32_t& selected, std::string& username, std::string& password,
                                            std::string& avatarPath, const FrameInput& input);

// The screen: header with the status, the seven rows (the selected one highlighted), the typing
// hint and the login note.
void DrawAccountLogin(const AppSettings& settings, const OnlineAccount& account, const std::string& password,
                      const std::string& avatarPath, int32_t selected, const std::string& status);

}  // namespace clankrow
