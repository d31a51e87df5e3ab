// The Account Login screen's input and labels through hand-built frames: what each text row takes,
// the avatar path's cap and shown tail, Backspace on whole characters, the stars of the password,
// moving and activating rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/OnlineAccount.h"
#include "support/FrameInputs.h"
#include "ui/AccountLoginScreen.h"

namespace clankrow {
namespace {

using test::Frame;

// Typed wraps text in a frame that carries only that text, so each case exercises text entry
// without keys, clicks or actions.
Frame Typed(const std::u32string& text) { return Frame().Type(text); }

// Fields holds the four values HandleAccountLoginInput edits; the test reads them back after each
// call. The user name starts at "pl", so any other value afterwards shows that the input reached
// the name.
struct Fields {
  int32_t row = 0;
  std::string username = "pl";
  std::string password;
  std::string avatarPath;

  AccountLoginEffects Handle(const FrameInput& input) {
    return HandleAccountLoginInput(row, username, password, avatarPath, input);
  }
};

TEST(AccountLoginScreen, EachTextRowTakesItsCharacters) {
  struct Row {
    const char* name;
    AccountLoginRow row;
    std::u32string typed;
    std::string username, password, avatarPath;
  };
  // Each row types one string while one row is selected. The expected strings show which
  // characters survive, e.g. "Z9_-!.@é" on the user name keeps only "Z9_-", giving "plZ9_-".
  const Row rows[] = {
      {"user name: no blank", AccountLoginRow::Username, U"a b", "plab", "", ""},
      {"user name: letters, digits, _ and - only", AccountLoginRow::Username, U"Z9_-!.@\u00e9", "plZ9_-", "", ""},
      {"password: no blank", AccountLoginRow::Password, U"a b", "pl", "ab", ""},
      {"password: 33..126", AccountLoginRow::Password, U"!~\u007f\u00e9x", "pl", "!~x", ""},
      {"avatar path: blanks too", AccountLoginRow::AvatarPath, U"/a b.png", "pl", "", "/a b.png"},
      {"avatar path: 32..126 only", AccountLoginRow::AvatarPath, U"\u00e9/x", "pl", "", "/x"},
      {"a button row takes nothing", AccountLoginRow::Login, U"abc", "pl", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields fields;
    fields.row = static_cast<int32_t>(row.row);
    // Only the selected row may change; the other two fields must keep their starting values.
    const AccountLoginEffects effects = fields.Handle(Typed(row.typed));
    EXPECT_EQ(fields.username, row.username);
    EXPECT_EQ(fields.password, row.password);
    EXPECT_EQ(fields.avatarPath, row.avatarPath);
    // The name effects are expected exactly when the name moved off its starting "pl", so rows
    // that edit the password or path must raise neither.
    const bool nameTyped = row.username != "pl";
    EXPECT_EQ(effects.usernameChanged, nameTyped);
    EXPECT_EQ(effects.saveProfiles, nameTyped);
    EXPECT_FALSE(effects.saveSettings);  // typing writes profiles.tsv only
  }
}

// With 1020 characters already stored, typing eight more keeps only "abcd": the path holds at most
// 1024 characters and drops the rest of the frame's text.
TEST(AccountLoginScreen, AvatarPathStopsAt1024Characters) {
  Fields fields;
  fields.row = static_cast<int32_t>(AccountLoginRow::AvatarPath);
  fields.avatarPath = std::string(1020, 'p');
  fields.Handle(Typed(U"abcdefgh"));
  EXPECT_EQ(fields.avatarPath, std::string(1020, 'p') + "abcd");
  // Characters, not bytes: a dropped path with two-byte letters takes as many characters.
  std::string wide;
  // Each "é" is two UTF-8 bytes, so this path is 2040 bytes but 1020 characters; it still takes
  // exactly four more.
  for (int i = 0; i < 1020; ++i) wide += "\u00e9";
  fields.avatarPath = wide;
  fields.Handle(Typed(U"abcdefgh"));
  EXPECT_EQ(fields.avatarPath, wide + "abcd");
}

TEST(AccountLoginScreen, BackspaceRemovesWholeCharacters) {
  struct Row {
    const char* name;
    AccountLoginRow row;
    std::string username, password, avatarPath;
    // expected
    std::string wantUsername, wantPassword, wantPath;
    bool nameEffects;
  };
  // Backspace on an empty name changes nothing and raises no effects; on the password, the path or
  // a button row it raises none of the name effects either.
  const Row rows[] = {
      {"user name", AccountLoginRow::Username, "ana", "pw", "/a.png", "an", "pw", "/a.png", true},
      {"empty user name", AccountLoginRow::Username, "", "pw", "/a.png", "", "pw", "/a.png", false},
      {"a hand-edited name loses its last letter whole", AccountLoginRow::Username, "Jos\u00e9", "", "", "Jos", "", "",
       true},
      {"password", AccountLoginRow::Password, "ana", "pw", "/a.png", "ana", "p", "/a.png", false},
      {"avatar path: a two-byte letter", AccountLoginRow::AvatarPath, "ana", "", "/b\u00e9", "ana", "", "/b", false},
      {"avatar path: a four-byte letter", AccountLoginRow::AvatarPath, "ana", "", "/\U0001F600", "ana", "", "/", false},
      {"a button row", AccountLoginRow::Ping, "ana", "pw", "/a", "ana", "pw", "/a", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Aggregate order is row, username, password, avatarPath, matching the declaration of Fields.
    Fields fields{static_cast<int32_t>(row.row), row.username, row.password, row.avatarPath};
    const AccountLoginEffects effects = fields.Handle(Frame().Key(KEY_BACKSPACE));
    EXPECT_EQ(fields.username, row.wantUsername);
    EXPECT_EQ(fields.password, row.wantPassword);
    EXPECT_EQ(fields.avatarPath, row.wantPath);
    EXPECT_EQ(effects.usernameChanged, row.nameEffects);
    EXPECT_EQ(effects.saveProfiles, row.nameEffects);
    EXPECT_EQ(effects.saveSettings, row.nameEffects);  // Backspace in the name writes settings.ini
  }
}

// Paths up to 64 characters show whole; longer ones show "..." plus their last 61 characters. For
// 100 characters, substr(39) leaves 61; for 65, substr(4) leaves 61.
TEST(AccountLoginScreen, AvatarPathTail) {
  EXPECT_EQ(AvatarPathText(""), "drop or type png/jpg/gif/bmp");
  const std::string exact(64, 'a');
  EXPECT_EQ(AvatarPathText(exact), exact);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  EXPECT_EQ(AvatarPathText(hundred), "..." + hundred.substr(39));
  EXPECT_EQ(AvatarPathText(exact + "b"), "..." + (exact + "b").substr(4));
  // 64 two-byte letters are 64 characters: shown whole; 70 show their last 61 letters whole.
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\u00e9";
  EXPECT_EQ(AvatarPathText(wide), wide);
  std::string tail;
  for (int i = 0; i < 61; ++i) tail += "\u00e9";
  // 70 two-byte letters are 140 bytes, yet the tail is cut by characters: 61 whole letters after
  // "...".
  EXPECT_EQ(AvatarPathText(wide + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), "..." + tail);
}

TEST(AccountLoginScreen, Labels) {
  OnlineAccount account;
  account.username = "Ana";
  // The password shows one star per character, six for "s3cr3t". While logged out, Upload Avatar
  // carries "(login first)" and Back carries no name.
  const std::vector<std::string> out = AccountLoginLabels("ana", account, "s3cr3t", "", "online.clankrow.net");
  EXPECT_EQ(out, (std::vector<std::string>{"Username: ana", "Password: ******",
                                           "Avatar image: drop or type png/jpg/gif/bmp", "Login",
                                           "Upload Avatar (login first)", "Ping online.clankrow.net", "Back"}));
  account.loggedIn = true;
  const std::vector<std::string> in = AccountLoginLabels("ana", account, "", "/me.png", "online.clankrow.net");
  // An empty password leaves nothing after the label.
  EXPECT_EQ(in[1], "Password: ");
  EXPECT_EQ(in[2], "Avatar image: /me.png");
  EXPECT_EQ(in[4], "Upload Avatar");
  // Back shows the account's own name "Ana", not the typed user name "ana".
  EXPECT_EQ(in[6], "Back (Ana)");
}

TEST(AccountLoginScreen, RowsMovesAndActivations) {
  // At 1920 the rows are 760 wide and centred, (1920 - 760) / 2 = 580. At 800 they span the width
  // less 44 on each side, 800 - 88 = 712.
  const std::vector<UiRect> wide = AccountLoginRows(1920.0f);
  ASSERT_EQ(wide.size(), 7u);
  EXPECT_FLOAT_EQ(wide[0].rect.x, 580.0f);
  EXPECT_FLOAT_EQ(wide[0].rect.width, 760.0f);
  EXPECT_FLOAT_EQ(wide[6].rect.y, 450.0f);
  const std::vector<UiRect> narrow = AccountLoginRows(800.0f);
  EXPECT_FLOAT_EQ(narrow[0].rect.x, 44.0f);
  EXPECT_FLOAT_EQ(narrow[0].rect.width, 712.0f);

  struct Row {
    const char* name;
    int32_t start;
    Frame frame;
    int32_t row;
    std::optional<AccountLoginRow> activate;
    int32_t clicks;
    bool leave;
  };
  // Seven rows wrap, so up from 0 gives 6 and down from 6 gives 0. A positive wheel moves up one
  // row and a negative one down, whatever its size. Moves count a click; activations do not. The
  // clicks at y 255 and 355 land on rows 2 and 4.
  const Row rows[] = {
      {"click on Upload Avatar selects and activates it", 0, Frame().Click(600, 355), 4, AccountLoginRow::UploadAvatar,
       0, false},
      {"click on a text row only selects it", 5, Frame().Click(600, 255), 2, std::nullopt, 0, false},
      {"click outside", 3, Frame().Click(10, 10), 3, std::nullopt, 0, false},
      {"Menu Up wraps", 0, Frame().Press(InputAction::MenuUp), 6, std::nullopt, 1, false},
      {"Menu Down wraps", 6, Frame().Press(InputAction::MenuDown), 0, std::nullopt, 1, false},
      {"wheel up", 3, Frame().Wheel(1.0f), 2, std::nullopt, 1, false},
      {"wheel down", 3, Frame().Wheel(-0.5f), 4, std::nullopt, 1, false},
      {"Menu Select on Login", 3, Frame().Press(InputAction::MenuSelect), 3, AccountLoginRow::Login, 0, false},
      {"Menu Select on the user name", 0, Frame().Press(InputAction::MenuSelect), 0, std::nullopt, 0, false},
      {"Menu Back leaves and ends the frame", 3,
       Frame().Press(InputAction::MenuBack).Press(InputAction::MenuSelect), 3, std::nullopt, 1, true},
      {"Menu Down then Select acts on the new row", 4,
       Frame().Press(InputAction::MenuDown).Press(InputAction::MenuSelect), 5, AccountLoginRow::Ping, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields fields;
    fields.row = row.start;
    const AccountLoginEffects effects = fields.Handle(row.frame);
    EXPECT_EQ(fields.row, row.row);
    EXPECT_EQ(effects.activate, row.activate);
    EXPECT_EQ(effects.clicks, row.clicks);
    EXPECT_EQ(effects.leave, row.leave);
    // Settings are expected to be written only when the screen is left.
    EXPECT_EQ(effects.saveSettings, row.leave);
  }
}

}  // namespace
}  // namespace clankrow
