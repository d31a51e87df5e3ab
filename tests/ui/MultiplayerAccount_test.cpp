// The Multiplayer screen's account values, logged out and logged in.
#include <gtest/gtest.h>

#include "net/OnlineAccount.h"
#include "records/AppSettings.h"
#include "ui/MenuWidgets.h"
#include "ui/MultiplayerScreens.h"

namespace clankrow {
namespace {

// Compares every channel, alpha included, so a colour that differs from the style's only in
// opacity still fails.
bool SameColour(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Before loggedIn is set, the account's own fields are ignored: the first value is the username
// typed into the settings and both stat values read "offline".
TEST(MultiplayerAccount, ValuesFollowTheLogin) {
  AppSettings settings;
  settings.username = "typed";
  const MenuStyle style = StyleFor(settings);
  OnlineAccount account;
  account.username = "Ana";
  account.rating = 1234;
  account.elo = 1050;
  account.level = 4;
  account.xp = 380;
  const auto out = MultiplayerAccountValues(settings, account, style);
  EXPECT_EQ(out[0].text, "typed");
  EXPECT_EQ(out[1].text, "offline");
  EXPECT_EQ(out[2].text, "offline");
  EXPECT_TRUE(SameColour(out[1].colour, style.mutedText));
  // Only loggedIn changes between the two calls; the rating 1234 then shows as "12.34", that is
  // rating / 100 to two decimals, beside the elo 1050.
  account.loggedIn = true;
  const auto in = MultiplayerAccountValues(settings, account, style);
  EXPECT_EQ(in[0].text, "Ana");
  EXPECT_TRUE(SameColour(in[0].colour, style.accentAlt));
  EXPECT_EQ(in[1].text, "12.34 / 1050");
  EXPECT_TRUE(SameColour(in[1].colour, style.accent));
  EXPECT_EQ(in[2].text, "Lv 4 / 380 XP");
  EXPECT_TRUE(SameColour(in[2].colour, style.accentAlt));
}

}  // namespace
}  // namespace clankrow
