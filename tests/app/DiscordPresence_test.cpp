// The Discord presence as a pure function of one frame's inputs: the lines of every scene, the song
// and mode texts, the match timestamps (also for times no integer can hold), the party of an online
// match, the overlay override and the 128-byte cut on a character boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/DiscordPresenceContent.h"
#include "net/DiscordRpc.h"

namespace clankrow {
namespace {

// Fixed clock for every row, so expected timestamps can be written as offsets from it; a row may
// still replace it, because the loop sets it before the row runs.
constexpr int64_t kNow = 1'700'000'000;

// Builds a library record from its four shown fields. An empty difficulty or a meter of 0 tests
// the formats that leave those parts out.
SongRecord Song(std::string title, std::string artist, std::string difficulty, int32_t meter) {
  SongRecord song;
  song.title = std::move(title);
  song.artist = std::move(artist);
  song.difficulty = std::move(difficulty);
  song.meter = meter;
  return song;
}

// "あ" (U+3042) is three bytes in UTF-8.
std::string ThreeByteTitle(int characters) {
  std::string text;
  // Each character adds three bytes, so N characters make 3N bytes: 200 make 600, and 41 make 123,
  // the most whole characters that fit before the three dots.
  for (int i = 0; i < characters; ++i) text += "\xE3\x81\x82";
  return text;
}

// Checks only the structure: each lead byte must give a length, and that many bytes must follow
// and must all be continuation bytes.
bool ValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The length comes from the top bits of the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx
    // is 3 and 11110xxx is 4. Anything else, such as a bare 10xxxxxx continuation byte, gives 0
    // and fails.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A sequence that would run past the end of the text fails here, before its bytes are read.
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// Each row starts from default inputs with only the clock set, applies its own changes, and then
// must produce exactly the listed presence; the loop also checks the fixed fields and the size and
// UTF-8 limits for every row.
TEST(DiscordPresence, EveryScene) {
  const SongRecord selected = Song("Tune", "Artist", "Hard", 9);
  const SongRecord plain = Song("Tune", "Artist", "", 0);
  const SongRecord named = Song("Tune", "Artist", "Hard", 0);
  const SongRecord untitled = Song("", "", "", 5);
  const SongRecord longTitle = Song(std::string(200, 'x'), "", "", 0);
  const SongRecord wideTitle = Song(ThreeByteTitle(200), "", "", 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // start and end of 0 mean no timestamp, and an empty partyId means no party. partyMax has no
  // column because the loop derives it from partyId.
  struct Row {
    const char* name;
    std::function<void(DiscordPresenceInputs&)> set;
    std::string details;
    std::string state;
    int64_t start = 0;
    int64_t end = 0;
    std::string partyId = "";
    int32_t partySize = 0;
  };
  const std::vector<Row> rows = {
      {"setup", [](auto& in) { in.scene = AppScene::Setup; }, "First-time setup", "Scanning chart libraries"},
      {"main menu offline", [](auto& in) { in.scene = AppScene::MainMenu; }, "Main Menu", "Offline"},
      {"main menu logged in",
       [](auto& in) {
         // The scene is left at its default, which the expected "Main Menu" shows to be the main
         // menu. A login only shows as logged in when a username is also present.
         in.loggedIn = true;
         in.username = "ana";
       },
       "Main Menu", "Logged in as ana"},
      {"logged in without a name counts as offline", [](auto& in) { in.loggedIn = true; }, "Main Menu", "Offline"},
      {"main menu with an update",
       [](auto& in) {
         // The update notice replaces the logged-in line, even with a username set.
         in.loggedIn = true;
         in.username = "ana";
         in.updateAvailable = true;
         in.latestVersion = "0.2.0";
       },
       "Main Menu", "Update 0.2.0 available"},
      {"collections", [](auto& in) { in.scene = AppScene::Collections; }, "Song Collections",
       "Browsing downloadable packs"},
      {"multiplayer logged out", [](auto& in) { in.scene = AppScene::Multiplayer; }, "Multiplayer",
       "Login needed for online play"},
      {"multiplayer logged in",
       [](auto& in) {
         in.scene = AppScene::Multiplayer;
         in.loggedIn = true;
       },
       "Multiplayer", "Online and LAN setup"},
      {"lobby without a match", [](auto& in) { in.scene = AppScene::OnlineLobby; }, "Online Lobby",
       "Choosing a lobby chart"},
      {"lobby, second player still missing",
       [](auto& in) {
         // A lobby chart title, once set, replaces the default state. Party size is 1 here and
         // also with no names at all, and it becomes 2 only when both names are present.
         in.scene = AppScene::OnlineLobby;
         in.matchId = "m-7";
         in.playerOne = "ana";
         in.lobbyChartTitle = "Artist - Tune [Hard] 9";
       },
       "Online Lobby", "Artist - Tune [Hard] 9", 0, 0, "m-7", 1},
      {"lobby with both players",
       [](auto& in) {
         in.scene = AppScene::OnlineLobby;
         in.matchId = "m-7";
         in.playerOne = "ana";
         in.playerTwo = "bo";
       },
       "Online Lobby", "Choosing a lobby chart", 0, 0, "m-7", 2},
      {"lobby with a match but no names yet",
       [](auto& in) {
         in.scene = AppScene::OnlineLobby;
         in.matchId = "m-7";
       },
       "Online Lobby", "Choosing a lobby chart", 0, 0, "m-7", 1},
      {"song select, a bot battle chart",
       [&](auto& in) {
         // Details name the mode chosen for the next run. State joins title and artist, followed
         // by the difficulty and meter in brackets.
         in.scene = AppScene::SongSelect;
         in.selectedSong = &selected;
         in.nextMode = OpponentMode::BotBattle;
       },
       "Selecting Bot Battle", "Tune / Artist [Hard 9]"},
      {"song select during LAN play",
       [&](auto& in) {
         in.scene = AppScene::SongSelect;
         in.selectedSong = &plain;
         in.lanPlay = true;
       },
       "Selecting LAN Multiplayer", "Tune / Artist"},
      {"song select, difficulty without meter",
       [&](auto& in) {
         // A meter of 0 is left out of the brackets, while the difficulty stays.
         in.scene = AppScene::SongSelect;
         in.selectedSong = &named;
       },
       "Selecting Singleplayer", "Tune / Artist [Hard]"},
      {"song select, no title, only a meter",
       [&](auto& in) {
         // An empty title falls back to "Unknown Chart", the empty artist is dropped, and a meter
         // without a difficulty shows as "Chart 5".
         in.scene = AppScene::SongSelect;
         in.selectedSong = &untitled;
       },
       "Selecting Singleplayer", "Unknown Chart [Chart 5]"},
      {"song select, nothing selectable",
       [](auto& in) {
         // With no selected song, the state counts the indexed library instead. A size of 0 gives
         // the "No charts imported yet" line in the next row.
         in.scene = AppScene::SongSelect;
         in.librarySize = 12;
       },
       "Song Select", "12 charts indexed"},
      {"song select, empty library", [](auto& in) { in.scene = AppScene::SongSelect; }, "Song Select",
       "No charts imported yet"},
      {"account logged out", [](auto& in) { in.scene = AppScene::AccountLogin; }, "Account", "Signing in"},
      {"account logged in",
       [](auto& in) {
         in.scene = AppScene::AccountLogin;
         in.loggedIn = true;
         in.username = "ana";
       },
       "Account", "Logged in as ana"},
      {"settings", [](auto& in) { in.scene = AppScene::Settings; }, "Settings", "Tuning gameplay and visuals"},
      {"hud editor", [](auto& in) { in.scene = AppScene::HudEditor; }, "HUD Editor", "Editing the gameplay layout"},
      {"keybinds", [](auto& in) { in.scene = AppScene::Keybinds; }, "Keybinds", "Editing controls"},
      {"network join",
       [](auto& in) {
         in.scene = AppScene::NetworkJoin;
         in.lanStatus = "Connecting to 10.0.0.2:27015";
       },
       "LAN Multiplayer", "Connecting to 10.0.0.2:27015"},
      {"network join without a status", [](auto& in) { in.scene = AppScene::NetworkJoin; }, "LAN Multiplayer",
       "Offline"},
      {"tutorial", [](auto& in) { in.scene = AppScene::Tutorial; }, "Tutorial", "Learning Clankrow"},
      {"playing a singleplayer song, 10 s of 90",
       [&](auto& in) {
         // The elapsed time is whole seconds, so 10.4 gives a start of kNow - 10. The end is that
         // start plus the chart length: kNow - 10 + 90.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.songTime = 10.4;
         in.chartEndTime = 90.0;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", kNow - 10, kNow - 10 + 90},
      {"a battle round ends 120 s after its start",
       [](auto& in) {
         // A round time limit decides the end instead of the chart end time, so 120 wins over 400.
         // With songTime 0, start is kNow.
         in.scene = AppScene::Playing;
         in.matchMode = OpponentMode::BotBattle;
         in.chartLabel = "Procedural battle";
         in.roundTimeLimit = 120.0;
         in.chartEndTime = 400.0;
       },
       "Procedural battle", "Bot Battle", kNow, kNow + 120},
      {"playing near the end: no end time",
       [&](auto& in) {
         // Half a second left still gives start kNow - 89, but the expected end is 0, so no end
         // timestamp is sent.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.songTime = 89.5;
         in.chartEndTime = 90.0;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", kNow - 89, 0},
      {"an online match whose second name is still empty",
       [&](auto& in) {
         // An online match gets a party under its match id. One known name gives size 1, and the
         // loop expects partyMax 2.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.matchMode = OpponentMode::LocalMultiplayer;
         in.onlinePlay = true;
         in.matchId = "m-9";
         in.playerOne = "ana";
         in.roundTimeLimit = 120.0;
       },
       "Tune / Artist [Hard 9]", "Online Multiplayer", kNow, kNow + 120, "m-9", 1},
      {"a LAN match has no party",
       [&](auto& in) {
         // The same match over LAN carries a match id but is expected to have neither a party id
         // nor a size.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.matchMode = OpponentMode::LocalMultiplayer;
         in.lanPlay = true;
         in.matchId = "m-9";
         in.roundTimeLimit = 120.0;
       },
       "Tune / Artist [Hard 9]", "LAN Multiplayer", kNow, kNow + 120},
      // A received chart can carry huge finite times: no conversion to an integer may overflow.
      {"a song time of 1e300",
       [&](auto& in) {
         // When a time cannot become a valid timestamp, both values fall back: start is now, with
         // no elapsed offset, and end is 0.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.songTime = 1e300;
         in.chartEndTime = 2e300;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", kNow, 0},
      {"a run length of 1e300",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.songTime = 5.0;
         // Only the run length is huge here, yet the 5 s elapsed is dropped as well: start stays
         // kNow and not kNow - 5.
         in.chartEndTime = 1e300;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", kNow, 0},
      {"a song time that is not a number",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.songTime = nan;
         in.chartEndTime = 90.0;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", kNow, 0},
      {"an infinite round limit",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.matchMode = OpponentMode::BotBattle;
         in.songTime = 3.0;
         // An infinite limit is treated like the huge finite ones: start is now and there is no
         // end.
         in.roundTimeLimit = inf;
       },
       "Tune / Artist [Hard 9]", "Bot Battle", kNow, 0},
      {"a song time longer than the Unix era",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         // With now at 100, now - 9e8 would be negative, so start clamps to 0. The end then counts
         // from that clamped start: 0 + 9.5e8 = 950,000,000.
         in.songTime = 9e8;
         in.chartEndTime = 9.5e8;
         in.now = 100;
       },
       "Tune / Artist [Hard 9]", "Singleplayer", 0, 950'000'000},
      {"a 200-character title",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         // 200 bytes exceed the 128-byte field, so the title is cut to 125 bytes plus "...",
         // exactly 128.
         in.runSong = &longTitle;
       },
       std::string(125, 'x') + "...", "Singleplayer", kNow, 0},
      {"a title of 3-byte characters is cut between characters",
       [&](auto& in) {
         in.scene = AppScene::Playing;
         // 600 bytes would split a character at byte 125, so the cut backs up to 41 whole
         // characters (123 bytes), giving 126 bytes with the dots.
         in.runSong = &wideTitle;
       },
       ThreeByteTitle(41) + "...", "Singleplayer", kNow, 0},
      {"paused",
       [&](auto& in) {
         // Paused shows the song in the state and has no timestamps, even with song and chart
         // times set.
         in.scene = AppScene::Paused;
         in.runSong = &selected;
         in.songTime = 30.0;
         in.chartEndTime = 90.0;
       },
       "Paused", "Tune / Artist [Hard 9]"},
      {"paused without a library song",
       [](auto& in) {
         in.scene = AppScene::Paused;
         // Without a library song, the chart label stands in as the state text.
         in.chartLabel = "Tune [Hard 9 | 120-120 BPM]";
       },
       "Paused", "Tune [Hard 9 | 120-120 BPM]"},
      {"results",
       [](auto& in) {
         in.scene = AppScene::Results;
         in.resultsHeadline = "Player 1 Wins Set";
       },
       "Results", "Player 1 Wins Set"},
      {"the overlay over an online match keeps timestamps and party",
       [&](auto& in) {
         // The overlay replaces only the two text lines. Timestamps (kNow - 20, then that plus
         // 120) and the two-player party stay as in the match beneath.
         in.scene = AppScene::Playing;
         in.runSong = &selected;
         in.matchMode = OpponentMode::LocalMultiplayer;
         in.onlinePlay = true;
         in.matchId = "m-9";
         in.playerOne = "ana";
         in.playerTwo = "bo";
         in.roundTimeLimit = 120.0;
         in.songTime = 20.0;
         in.hubOpen = true;
         in.hubTab = OnlineHubTab::Chat;
       },
       "Clankrow Online", "Viewing Chat", kNow - 20, kNow - 20 + 120, "m-9", 2},
      {"the overlay over the main menu",
       [](auto& in) {
         in.hubOpen = true;
         in.hubTab = OnlineHubTab::WorldMap;
       },
       "Clankrow Online", "Viewing World Map"},
      {"the overlay with a tab out of range",
       [](auto& in) {
         in.hubOpen = true;
         // A tab value outside the enum falls back to the generic "Viewing Online".
         in.hubTab = static_cast<OnlineHubTab>(9);
       },
       "Clankrow Online", "Viewing Online"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DiscordPresenceInputs in;
    in.now = kNow;
    // Runs after the clock is set, so a row such as the Unix-era one can replace now.
    row.set(in);
    const DiscordPresence presence = BuildDiscordPresence(in);
    EXPECT_EQ(presence.details, row.details);
    EXPECT_EQ(presence.state, row.state);
    EXPECT_EQ(presence.start, row.start);
    EXPECT_EQ(presence.end, row.end);
    EXPECT_EQ(presence.partyId, row.partyId);
    EXPECT_EQ(presence.partySize, row.partySize);
    // A party always has room for two players. Without one, the maximum must stay 0.
    EXPECT_EQ(presence.partyMax, row.partyId.empty() ? 0 : 2);
    EXPECT_EQ(presence.buttonLabel, "Play Clankrow");
    EXPECT_EQ(presence.buttonUrl, std::string(kProductWebAddress));
    EXPECT_TRUE(presence.largeImage.empty() && presence.largeText.empty() && presence.smallImage.empty() &&
                presence.smallText.empty());
    EXPECT_FALSE(presence.instance);
    // These limits are checked for every row, not only for the long-title rows.
    EXPECT_LE(presence.details.size(), kDiscordFieldMaxBytes);
    EXPECT_LE(presence.state.size(), kDiscordFieldMaxBytes);
    EXPECT_TRUE(ValidUtf8(presence.details) && ValidUtf8(presence.state));
  }
}

// Calls the cut directly with hand-built byte strings, so the cut can be traced without the scene
// logic.
TEST(DiscordPresence, FieldCutsOnlyBetweenCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A two-byte character, placed so that it falls across or just before the cut point.
  const std::string e = "\xC3\xA9";          // é, 2 bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, 4 bytes
  // Cuts fall at byte 125 or earlier. With 124 'a', é takes bytes 125 and 126, so it is dropped.
  // With 123 'a', é ends at byte 125 and is kept, so the result is again 128 bytes.
  const std::vector<Row> rows = {
      {"128 bytes stay whole", std::string(128, 'a'), std::string(128, 'a')},
      {"129 bytes: 125 and the dots", std::string(129, 'a'), std::string(125, 'a') + "..."},
      {"a 2-byte character across byte 125", std::string(124, 'a') + e + std::string(10, 'b'),
       std::string(124, 'a') + "..."},
      {"a 2-byte character ending at byte 125", std::string(123, 'a') + e + std::string(10, 'b'),
       std::string(123, 'a') + e + "..."},
      {"a 4-byte character across byte 125", std::string(122, 'a') + clef + std::string(10, 'b'),
       std::string(122, 'a') + "..."},
      // Not UTF-8 at all: no character start within reach, cut where the limit falls.
      {"continuation bytes only", std::string(200, '\x80'), std::string(125, '\x80') + "..."},
      {"empty", "", ""},
  };
  // Each row traces one boundary case, and the empty text must come back empty, without dots.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DiscordField(row.text), row.expected);
  }
}

// The wire form of a cut title carries the characters themselves, not replacement characters for
// a character cut in half.
TEST(DiscordPresence, CutTitleReachesDiscordWhole) {
  // A 600-byte title in the paused scene ends up in the state field, where it must be cut.
  const SongRecord wide = Song(ThreeByteTitle(200), "", "", 0);
  DiscordPresenceInputs in;
  in.scene = AppScene::Paused;
  in.runSong = &wide;
  // Serializes the presence the way the RPC client sends it, so the test covers what reaches
  // Discord and not only the struct.
  const std::string json = DiscordRpcClient::BuildActivityJson(BuildDiscordPresence(in));
  // EF BF BD is U+FFFD in UTF-8. Its absence shows that no half character reached the JSON.
  EXPECT_EQ(json.find("\xEF\xBF\xBD"), std::string::npos);
  // The state must hold the 41 original characters and the dots, byte for byte. The JSON is
  // printed on failure.
  EXPECT_NE(json.find("\"state\":\"" + ThreeByteTitle(41) + "...\""), std::string::npos) << json;
}

}  // namespace
}  // namespace clankrow
