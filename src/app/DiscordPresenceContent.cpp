/*
 * Builds what Discord shows for the current frame: two text lines, optional match timestamps, an
 * optional party and a fixed button. UpdateDiscordPresence copies the shell's state into a
 * DiscordPresenceInputs. It works out the scene-only parts (the selected song record, the chart
 * end time and label, the results headline, the LAN status) only in the scenes that read them.
 * BuildDiscordPresence then chooses texts by scene, lets the open online overlay replace both
 * lines last, and hands the result to state.discord.Update. The inputs hold views and pointers
 * into the shell and into locals of UpdateDiscordPresence, so they are used up before that call
 * returns.
 */
#include "app/DiscordPresenceContent.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/ShellState.h"
#include "charts/TextParse.h"
#include "online/OnlineHubOverlay.h"
#include "ui/MenuWidgets.h"
#include "ui/ResultsScreen.h"
#include "ui/SongBrowser.h"

// Sections: Texts, Timestamps, Presence, Shell.

namespace clankrow {

// ---------------------------------------------------------------------------------------------
// Texts

std::string DiscordField(std::string_view text) {
  // The ellipsis's three bytes come out of the budget, so a cut text plus "..." is exactly
  // kDiscordFieldMaxBytes. A 200-byte ASCII title becomes its first 125 bytes plus "...", 128
  // bytes in all.
  constexpr std::string_view kEllipsis = "...";
  // Exactly 128 bytes still passes unchanged; 129 is the first length that gets cut.
  if (text.size() <= kDiscordFieldMaxBytes) return std::string(text);
  // A text that is not UTF-8 is cut where it falls (the JSON escaping replaces its stray bytes).
  std::string out = CutToCharacterBoundary(text, kDiscordFieldMaxBytes - kEllipsis.size());
  out += kEllipsis;
  return out;
}

std::string DiscordAccountLine(bool loggedIn, std::string_view username) {
  // A logged-in account with an empty username also reads "Offline".
  if (!loggedIn || username.empty()) return "Offline";
  std::string line = "Logged in as ";
  line += username;
  return line;
}

void SetPresenceLines(DiscordPresence& presence, std::string_view details, std::string_view state,
                      std::string_view accountLine) {
  presence.details = DiscordField(details);
  // An empty state text falls back to the account line, so the second line is never blank unless
  // the account line is.
  presence.state = DiscordField(state.empty() ? accountLine : state);
}

std::string DiscordSongText(const SongRecord& song) {
  // Title "Song", artist "Band", no difficulty, meter 12 gives "Song / Band [Chart 12]"; with
  // meter 0 and no difficulty the bracket is left out.
  std::string text = song.title.empty() ? std::string("Unknown Chart") : song.title;
  if (!song.artist.empty()) {
    text += " / ";
    text += song.artist;
  }
  if (!song.difficulty.empty() || song.meter > 0) {
    text += " [";
    text += song.difficulty.empty() ? std::string("Chart") : song.difficulty;
    // Appends the meter in place instead of building a second string.
    if (song.meter > 0) fmt::format_to(std::back_inserter(text), " {}", song.meter);
    text += ']';
  }
  // The cut applies to the whole composed text, so a long title can push the artist or bracket
  // past the limit.
  return DiscordField(text);
}

std::string DiscordModeText(OpponentMode mode, bool lan, bool online) {
  // Online is checked before LAN, so a run flagged as both reads "Online Multiplayer".
  if (online) return "Online Multiplayer";
  if (lan) return "LAN Multiplayer";
  switch (mode) {
    case OpponentMode::Singleplayer: return "Singleplayer";
    case OpponentMode::BotBattle: return "Bot Battle";
    case OpponentMode::LocalMultiplayer: return "Local Multiplayer";
  }
  // Reached only for an OpponentMode value outside the three cases above.
  return "Clankrow";
}

// ---------------------------------------------------------------------------------------------
// Timestamps

PresenceTimestamps MatchTimestamps(int64_t now, double songTime, double runLength) {
  // The defaults are start = now and end = 0 (no end), which is also what unusable times return.
  PresenceTimestamps stamps{now, 0};
  // Only values within (0, 1e9] are ever converted to integers below.
  const auto usable = [](double seconds) { return std::isfinite(seconds) && seconds <= kPresenceMaxSeconds; };
  // A NaN, an infinity or a time above 1e9 seconds skips both integer conversions below.
  if (!usable(songTime) || !usable(runLength)) return stamps;
  // now = 1000, songTime = 30.7 and runLength = 120 give start = 1000 - 30 = 970.
  if (songTime > 0.0) stamps.start = now - static_cast<int64_t>(std::trunc(songTime));
  // Keeps start from going below the epoch when the song time is larger than now.
  stamps.start = std::max<int64_t>(stamps.start, 0);
  // With the numbers above, 120 > 31.7, so end = 970 + 120 = 1090. A run within a second of its
  // end gets no end time.
  if (runLength > songTime + 1.0) stamps.end = stamps.start + static_cast<int64_t>(std::ceil(runLength));
  return stamps;
}

// ---------------------------------------------------------------------------------------------
// Presence

namespace {

void SetParty(DiscordPresence& presence, const DiscordPresenceInputs& in) {
  presence.partyId = std::string(in.matchId);
  // A match has two seats.
  presence.partyMax = 2;
  // Counts the non-empty player names, but never reports fewer than 1: two empty names still give
  // a party of 1.
  presence.partySize = std::max(1, static_cast<int32_t>(!in.playerOne.empty()) + static_cast<int32_t>(!in.playerTwo.empty()));
}

// The song of the run, or the match's chart label when the run has no library record.
std::string RunSongText(const DiscordPresenceInputs& in) {
  // Runs with no library record fall back to the match's chart label, which is also cut to
  // Discord's limit.
  return in.runSong != nullptr ? DiscordSongText(*in.runSong) : DiscordField(in.chartLabel);
}

}  // namespace

DiscordPresence BuildDiscordPresence(const DiscordPresenceInputs& in) {
  DiscordPresence presence;
  presence.buttonLabel = kDiscordButtonLabel;
  presence.buttonUrl = kProductWebAddress;
  // Computed once and used both as a line and as the fallback for empty state texts.
  const std::string account = DiscordAccountLine(in.loggedIn, in.username);
  const auto lines = [&](std::string_view details, std::string_view state) {
    SetPresenceLines(presence, details, state, account);
  };
  switch (in.scene) {
    case AppScene::Setup: lines("First-time setup", "Scanning chart libraries"); break;
    case AppScene::MainMenu:
      // With no update, the account line itself becomes the state.
      lines("Main Menu", in.updateAvailable ? fmt::format("Update {} available", in.latestVersion) : account);
      break;
    case AppScene::Collections: lines("Song Collections", "Browsing downloadable packs"); break;
    case AppScene::Multiplayer:
      lines("Multiplayer", in.loggedIn ? "Online and LAN setup" : "Login needed for online play");
      break;
    case AppScene::OnlineLobby:
      // Sets the details directly, so the account-line fallback does not apply in the lobby.
      presence.details = "Online Lobby";
      presence.state = DiscordField(in.lobbyChartTitle.empty() ? "Choosing a lobby chart" : in.lobbyChartTitle);
      // A party appears only once a match id exists.
      if (!in.matchId.empty()) SetParty(presence, in);
      break;
    case AppScene::SongSelect:
      if (in.selectedSong != nullptr) {
        // Gives, for example, details "Selecting Bot Battle" with the selected song as the state.
        lines("Selecting " + DiscordModeText(in.nextMode, in.lanPlay, in.onlinePlay), DiscordSongText(*in.selectedSong));
      } else {
        lines("Song Select",
              in.librarySize > 0 ? fmt::format("{} charts indexed", in.librarySize) : "No charts imported yet");
      }
      break;
    case AppScene::AccountLogin: lines("Account", in.loggedIn ? account : "Signing in"); break;
    case AppScene::Settings: lines("Settings", "Tuning gameplay and visuals"); break;
    case AppScene::HudEditor: lines("HUD Editor", "Editing the gameplay layout"); break;
    case AppScene::Keybinds: lines("Keybinds", "Editing controls"); break;
    // An empty LAN status falls back to the account line.
    case AppScene::NetworkJoin: lines("LAN Multiplayer", in.lanStatus); break;
    case AppScene::Tutorial: lines("Tutorial", "Learning Clankrow"); break;
    case AppScene::Playing: {
      presence.details = RunSongText(in);
      presence.state = DiscordField(DiscordModeText(in.matchMode, in.lanPlay, in.onlinePlay));
      // Battles measure the run by the round time limit, and a singleplayer run by the chart's end
      // time.
      const double runLength = in.matchMode != OpponentMode::Singleplayer ? in.roundTimeLimit : in.chartEndTime;
      const PresenceTimestamps stamps = MatchTimestamps(in.now, in.songTime, runLength);
      presence.start = stamps.start;
      presence.end = stamps.end;
      // A party is shown only for online play with a match id.
      if (in.onlinePlay && !in.matchId.empty()) SetParty(presence, in);
      break;
    }
    // No timestamps are set here, unlike in Playing.
    case AppScene::Paused:
      presence.details = "Paused";
      presence.state = RunSongText(in);
      break;
    case AppScene::Results:
      presence.details = "Results";
      presence.state = DiscordField(in.resultsHeadline);
      break;
  }
  // Applied after the switch in every scene. It replaces only the two lines; the timestamps and
  // party set by the scene stay.
  if (in.hubOpen) {
    presence.details = "Clankrow Online";
    presence.state = DiscordField("Viewing " + OnlineHubTabName(in.hubTab));
  }
  return presence;
}

// ---------------------------------------------------------------------------------------------
// Shell

void UpdateDiscordPresence(ShellState& state) {
  DiscordPresenceInputs in;
  in.scene = state.scene;
  in.loggedIn = state.account.loggedIn;
  in.username = state.account.username;
  in.updateAvailable = state.update.available;
  in.latestVersion = state.update.latestVersion;
  in.librarySize = state.songDatabase.songs.size();
  in.nextMode = state.opponentMode;
  in.lanPlay = LanPlay(state.run);
  in.onlinePlay = OnlinePlay(state.run);
  // Points at the value inside the run's optional song, or null when the run has none.
  in.runSong = state.run.song ? &*state.run.song : nullptr;
  in.matchMode = state.simulation.opponentMode;
  in.songTime = state.simulation.songTime;
  in.roundTimeLimit = state.simulation.roundTimeLimit;
  in.matchId = state.onlineMatch.matchId;
  in.playerOne = state.onlineMatch.playerOne;
  in.playerTwo = state.onlineMatch.playerTwo;
  in.lobbyChartTitle = state.onlineMatch.chartTitle;
  in.hubOpen = state.hub.open;
  in.hubTab = state.hub.tab;
  // Unix seconds from the system clock, the unit MatchTimestamps works in.
  in.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  // What only some scenes read is only computed for them.
  std::string chartLabel;
  // These locals live until the end of the function, so the views that `in` takes of them stay
  // valid through BuildDiscordPresence and Update.
  std::string headline;
  std::string lanStatus;
  switch (state.scene) {
    case AppScene::SongSelect: {
      // The same row list, query and sort that Song Select uses, so the record matches the
      // highlighted row.
      const std::vector<int32_t>& rows =
          CurrentSongView(state.songDatabase, state.songView, state.songSelect.query, state.songSelect.sort);
      const int32_t record = SelectedSongRecordIndex(state.songDatabase.songs, rows, state.songSelect.selectedRow,
                                                     state.songSelect.difficulty, state.songView);
      // A negative index leaves selectedSong null, which gives the "Song Select" line with the
      // library count.
      if (record >= 0) in.selectedSong = &state.songDatabase.songs[static_cast<size_t>(record)];
      break;
    }
    case AppScene::Playing:
    case AppScene::Paused:
      in.chartEndTime = state.simulation.chartEndTime();
      // A label is made only when there is no library record, the only case in which RunSongText
      // reads it.
      if (!state.run.song) chartLabel = state.simulation.chartLabel();
      break;
    case AppScene::Results: headline = ResultsHeadline(state.simulation); break;
    case AppScene::NetworkJoin: lanStatus = state.lan.statusText(); break;
    default: break;
  }
  in.chartLabel = chartLabel;
  in.resultsHeadline = headline;
  in.lanStatus = lanStatus;
  state.discord.Update(BuildDiscordPresence(in));
}

}  // namespace clankrow
