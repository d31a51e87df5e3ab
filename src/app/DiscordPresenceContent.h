// What Discord shows about the game: the two lines per scene, the song and mode texts, the
// timestamps of a running match, the party of an online match and the online overlay's override.
// The frame loop calls UpdateDiscordPresence every frame; it copies what the presence needs out of
// the shell into DiscordPresenceInputs, builds the presence with the pure BuildDiscordPresence and
// hands it to the Discord client, which decides whether anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/MatchTypes.h"
#include "net/DiscordActivity.h"
#include "online/OnlineHub.h"
#include "records/SongDatabase.h"
#include "ui/AppScene.h"

namespace clankrow {

struct ShellState;

// The button under the presence and where it leads: the product's web address.
inline constexpr std::string_view kDiscordButtonLabel = "Play Clankrow";
inline constexpr std::string_view kProductWebAddress = "https://clankrow.net";

// Discord refuses longer texts; DiscordField cuts to this many bytes.
inline constexpr size_t kDiscordFieldMaxBytes = 128;
// Song times and run lengths beyond this many seconds (about 31 years) give no timestamps: a
// received chart can carry huge finite times, and no whole-second value can be made of them.
inline constexpr double kPresenceMaxSeconds = 1e9;

// One frame of the shell as the presence reads it. Views and pointers refer to the shell's own
// records and live only for the call.
struct DiscordPresenceInputs {
  AppScene scene = AppScene::MainMenu;
  bool loggedIn = false;         // the online account
  std::string_view username;
  bool updateAvailable = false;  // a newer client is known
  std::string_view latestVersion;
  // Song Select: the record of the selected row and difficulty, null when nothing is selectable;
  // the number of library records; the mode the next run starts in.
  const SongRecord* selectedSong = nullptr;
  size_t librarySize = 0;
  OpponentMode nextMode = OpponentMode::Singleplayer;
  bool lanPlay = false;
  bool onlinePlay = false;
  // The run: its library record (null when none), the match's mode and clock.
  const SongRecord* runSong = nullptr;
  OpponentMode matchMode = OpponentMode::Singleplayer;
  double songTime = 0.0;        // seconds
  double roundTimeLimit = 0.0;  // seconds, the run length of a battle
  double chartEndTime = 0.0;    // seconds, the run length of a singleplayer run
  std::string_view chartLabel;       // the match's chart label; read in Playing and Paused only
  std::string_view resultsHeadline;  // read in Results only
  // The online match.
  std::string_view matchId;
  std::string_view playerOne;
  std::string_view playerTwo;
  std::string_view lobbyChartTitle;
  bool hubOpen = false;  // the online overlay
  OnlineHubTab hubTab = OnlineHubTab::Friends;
  std::string_view lanStatus;  // the LAN link's status text; read in Network Join only
  int64_t now = 0;             // Unix seconds
};

// The text unchanged when it has at most 128 bytes; otherwise its first 125 bytes, stepped back
// to the start of a UTF-8 character (at most three bytes back), followed by "...".
std::string DiscordField(std::string_view text);

// "Logged in as <name>" while logged in with a name, else "Offline".
std::string DiscordAccountLine(bool loggedIn, std::string_view username);

// details = DiscordField(details); state = DiscordField(state), or of the account line when the
// state text is empty.
void SetPresenceLines(DiscordPresence& presence, std::string_view details, std::string_view state,
                      std::string_view accountLine);

// "<title or Unknown Chart>[ / <artist>][ [<difficulty or Chart>[ <meter>]]]", the bracket only
// with a difficulty or a meter above 0; through DiscordField.
std::string DiscordSongText(const SongRecord& song);

// "Online Multiplayer" when online, else "LAN Multiplayer" when lan, else "Singleplayer",
// "Bot Battle" or "Local Multiplayer" by mode, "Clankrow" for any other value.
std::string DiscordModeText(OpponentMode mode, bool lan, bool online);

// The timestamps of a running match, Unix seconds, 0 = none. start = now - trunc(songTime) when
// the song time is above 0, else now, at least 0; end = start + ceil(runLength) when the run
// lasts more than a second beyond the song time. A song time or run length that is not finite or
// above kPresenceMaxSeconds gives start = now and no end.
struct PresenceTimestamps {
  int64_t start = 0;
  int64_t end = 0;
};
PresenceTimestamps MatchTimestamps(int64_t now, double songTime, double runLength);

// The whole presence of one frame; reads nothing but its input.
DiscordPresence BuildDiscordPresence(const DiscordPresenceInputs& in);

// Every frame: the presence of the shell's current state, handed to its Discord client.
void UpdateDiscordPresence(ShellState& state);

}  // namespace clankrow
