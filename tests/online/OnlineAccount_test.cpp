// The online account without a network: how answers update its progress, the skill text and the
// summary line, the login's completion on a real profile store in a temporary folder, the
// heartbeat, the ping and the avatar upload's completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/AccountDropdown.h"
#include "online/Avatars.h"
#include "online/OnlineAccountTasks.h"
#include "records/ProfileStore.h"
#include "support/AvatarRecords.h"
#include "support/TempDataDir.h"

namespace clankrow {
namespace {

// Only ok and message are set; every other field keeps its default, so each test sets just the
// fields it checks.
OnlineResult Answer(bool ok, std::string message = "Logged in.") {
  OnlineResult result;
  result.ok = ok;
  result.message = std::move(message);
  return result;
}

// Rows traced: negative numbers clamp to 0 and level to at least 1. An Elo of 0 or below keeps the
// account's Elo, which is 1000 on a fresh account, rather than clamping it. Progress is capped at
// 100. An empty avatar URL keeps the old one.
TEST(OnlineAccount, ProgressIsClampedAndOnlySuccessCounts) {
  struct Row {
    const char* name;
    int32_t rating, elo, xp, level, levelProgress, nextLevelXp, achievementCount;
    std::string avatarUrl;
    // expected
    int32_t wantRating, wantElo, wantXp, wantLevel, wantProgress, wantNext, wantCount;
    std::string wantUrl;
  };
  const Row rows[] = {
      {"in range", 1234, 1050, 500, 4, 40, 600, 3, "https://a/x.png", 1234, 1050, 500, 4, 40, 600, 3,
       "https://a/x.png"},
      {"negative numbers become 0 and level 1", -5, -3, -1, 0, -3, -8, -2, "", 0, 1000, 0, 1, 0, 0, 0, "old"},
      {"elo 0 keeps the old Elo, progress 150 is 100", 7, 0, 1, 2, 150, 120, 0, "", 7, 1000, 1, 2, 100, 120, 0, "old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OnlineAccount account;
    // Set beforehand so that rows with an empty answered URL can show the old URL survives.
    account.avatarUrl = "old";
    OnlineResult result = Answer(true);
    result.rating = row.rating;
    result.elo = row.elo;
    result.xp = row.xp;
    // The weighted XP and achievement points get the same inputs as xp and the count, so one
    // wanted column checks both pairs.
    result.weightedPlayXp = row.xp;
    result.level = row.level;
    result.levelProgress = row.levelProgress;
    result.nextLevelXp = row.nextLevelXp;
    result.achievementCount = row.achievementCount;
    result.achievementPoints = row.achievementCount;
    result.avatarUrl = row.avatarUrl;
    ApplyOnlineProgress(account, result);
    EXPECT_EQ(account.rating, row.wantRating);
    EXPECT_EQ(account.elo, row.wantElo);
    EXPECT_EQ(account.xp, row.wantXp);
    EXPECT_EQ(account.weightedPlayXp, row.wantXp);
    EXPECT_EQ(account.level, row.wantLevel);
    EXPECT_EQ(account.levelProgress, row.wantProgress);
    EXPECT_EQ(account.nextLevelXp, row.wantNext);
    EXPECT_EQ(account.achievementCount, row.wantCount);
    EXPECT_EQ(account.achievementPoints, row.wantCount);
    EXPECT_EQ(account.avatarUrl, row.wantUrl);
    EXPECT_FALSE(account.loggedIn);  // never touched by progress
  }

  // A failed answer applies no progress at all: the 5 it carries never replaces 99.
  OnlineAccount account;
  account.rating = 99;
  OnlineResult failed = Answer(false, "Busy");
  failed.rating = 5;
  ApplyOnlineProgress(account, failed);
  EXPECT_EQ(account.rating, 99);
}

// The rating is held in hundredths and shown with two decimals: 1234 gives "12.34" and 7 gives
// "0.07". Negative ratings show as "0.00".
TEST(OnlineAccount, SkillTextAndSummaryLine) {
  const std::pair<int32_t, const char*> skills[] = {{1234, "12.34"}, {-5, "0.00"}, {7, "0.07"}, {0, "0.00"},
                                                    {100000, "1000.00"}};
  for (const auto& [rating, text] : skills) EXPECT_EQ(SkillText(rating), text) << rating;
  OnlineAccount account;
  account.username = "Ana";
  account.level = 4;
  account.rating = 1234;
  account.elo = 1050;
  // The fields are joined by two blanks: the name, "Lv" and level, "Skill" and the skill text,
  // then "Elo" and the Elo.
  EXPECT_EQ(AccountSummaryLine(account), "Ana  Lv 4  Skill 12.34  Elo 1050");
}

// A logged-out shell's records for the login completion, on a real profile store.
struct LoginFixture {
  test::TempDataDir dir;
  ProfileStore profiles;
  OnlineAccount account;
  AccountDropdownState dropdown;
  std::string status = "before";
  std::string password = "secret";

  // The store is loaded from the empty temporary folder and saved at once, so profiles.tsv exists
  // before any login. The refused row shows its active profile is named "typed".
  LoginFixture() {
    profiles.Load(dir.path(), "typed");
    profiles.Save();
    account.username = "typed";
  }
  // The completion gets references to the fixture's own fields, so the test reads back whatever it
  // wrote.
  AccountLoginTargets Targets() { return {status, account, profiles, dropdown, password}; }
  // A fresh store is loaded from disk, so this sees only what was saved. No row ever expects
  // "none", because a saved profile already exists to be loaded.
  std::string SavedName() const {
    ProfileStore saved;
    saved.Load(dir.path(), "none");
    return saved.profiles[static_cast<size_t>(saved.activeIndex)].displayName;
  }
};

// A refusal sets only the status: the typed name, the password, the default Elo and the "Social"
// title all stay. A success takes the answered name, or the typed one if that is empty, and clears
// the password. It renames and saves the profile, stores even an empty token, and shows one
// summary line under "Account".
TEST(OnlineAccount, LoginOutcomes) {
  struct Row {
    const char* name;
    bool ok;
    std::string username, token;
    int32_t elo;
    // expected
    bool loggedIn;
    std::string wantName, wantPassword, wantProfile;
    int32_t wantElo;
  };
  const Row rows[] = {
      {"refused: nothing but the status", false, "Ana", "t", 1100, false, "typed", "secret", "typed", 1000},
      {"answered name wins", true, "Ana", "t1", 1050, true, "Ana", "", "Ana", 1050},
      {"empty answered name keeps the typed one", true, "", "t2", 0, true, "typed", "", "typed", 1000},
      {"an empty token still logs in", true, "Bo", "", 900, true, "Bo", "", "Bo", 900},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoginFixture f;
    OnlineResult result = Answer(row.ok, row.ok ? "Logged in." : "Invalid username or password.");
    result.username = row.username;
    result.token = row.token;
    result.elo = row.elo;
    // Fixed level and rating, so each dropdown line reads "Lv 4  Skill 12.34" whatever the row.
    result.level = 4;
    result.rating = 1234;
    // "typed" is the name entered at login and the fallback when the answer gives none.
    ApplyAccountLogin(f.Targets(), "typed", result);
    EXPECT_EQ(f.status, result.message);
    EXPECT_EQ(f.account.loggedIn, row.loggedIn);
    EXPECT_EQ(f.account.username, row.wantName);
    EXPECT_EQ(f.account.elo, row.wantElo);
    EXPECT_EQ(f.password, row.wantPassword);
    EXPECT_EQ(f.SavedName(), row.wantProfile);  // profiles.tsv was written at once
    if (row.ok) {
      EXPECT_EQ(f.account.token, row.token);
      EXPECT_EQ(f.dropdown.title, "Account");
      EXPECT_EQ(f.dropdown.lines, std::vector<std::string>{row.wantName + "  Lv 4  Skill 12.34  Elo " +
                                                            std::to_string(row.wantElo)});
    } else {
      EXPECT_EQ(f.dropdown.title, "Social");
      EXPECT_TRUE(f.account.token.empty());
    }
  }
}

// A second successful login whose answer has no avatar URL keeps the first one's. The open
// dropdown stays open, but its scroll is reset to 0.
TEST(OnlineAccount, SecondLoginKeepsAnAvatarItsAnswerLacks) {
  LoginFixture f;
  f.dropdown.open = true;
  f.dropdown.scroll = 3;
  OnlineResult first = Answer(true);
  first.username = "Ana";
  first.token = "t1";
  first.avatarUrl = "https://h/avatars/ana.png";
  ApplyAccountLogin(f.Targets(), "typed", first);
  OnlineResult second = Answer(true);
  second.username = "Bo";
  second.token = "t2";
  // "bo" is typed, but the answered "Bo" wins.
  ApplyAccountLogin(f.Targets(), "bo", second);
  EXPECT_EQ(f.account.username, "Bo");
  EXPECT_EQ(f.account.token, "t2");
  EXPECT_EQ(f.account.avatarUrl, "https://h/avatars/ana.png");
  EXPECT_TRUE(f.dropdown.open);
  EXPECT_EQ(f.dropdown.scroll, 0);
}

// A failed heartbeat leaves XP at 50, while a successful one takes the answer's 60. A ping shows
// its message whether it failed or not. A refused upload sets the status but not the URL it
// carries; an accepted one sets both.
TEST(OnlineAccount, HeartbeatPingAndAvatarUploadCompletions) {
  OnlineAccount account;
  account.loggedIn = true;
  account.xp = 50;
  OnlineResult failed = Answer(false, "Login required.");
  ApplyPresenceHeartbeat(account, failed);
  EXPECT_EQ(account.xp, 50);
  OnlineResult beat = Answer(true, "Presence updated.");
  beat.xp = 60;
  ApplyPresenceHeartbeat(account, beat);
  EXPECT_EQ(account.xp, 60);

  std::string status;
  ApplyAccountPing(status, Answer(false, "Online HTTPS failed: Couldn't connect to server"));
  EXPECT_EQ(status, "Online HTTPS failed: Couldn't connect to server");
  ApplyAccountPing(status, Answer(true, "Online backend is healthy."));
  EXPECT_EQ(status, "Online backend is healthy.");

  OnlineResult refused = Answer(false, "Avatar file was missing or larger than 2 MB.");
  refused.avatarUrl = "https://h/avatars/x.png";
  test::AvatarRecords avatars;
  ApplyAvatarUpload(status, account, avatars.Context(), refused);
  EXPECT_EQ(status, "Avatar file was missing or larger than 2 MB.");
  EXPECT_EQ(account.avatarUrl, "");
  OnlineResult uploaded = Answer(true, "Avatar updated.");
  uploaded.avatarUrl = "https://h/avatars/ana.png";
  ApplyAvatarUpload(status, account, avatars.Context(), uploaded);
  EXPECT_EQ(status, "Avatar updated.");
  EXPECT_EQ(account.avatarUrl, "https://h/avatars/ana.png");
}

}  // namespace
}  // namespace clankrow
