// The JSON texts of Discord rich presence: what the shell says the player is doing
// (`DiscordPresence`), the string escaping, and the handshake and SET_ACTIVITY command texts that
// `DiscordRpcClient` (DiscordRpc.h) writes to the local Discord client.
//
// Every text is compact JSON (no white space, members in a fixed order), for example:
//   {"v":1,"client_id":"1290417735561216000"}
//   {"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":{"details":"Main Menu","instance":false}},"nonce":"clankrow-1"}
//   {"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":null},"nonce":"clear-2"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clankrow {

// One frame's description of the player's activity; the shell fills it fresh every frame. Empty
// texts and numbers of 0 or below are left out of the activity (see DiscordRpcClient::BuildActivityJson).
struct DiscordPresence {
  std::string details;     // first line under the game's name
  std::string state;       // second line
  std::string largeImage;  // asset keys and hover texts of the application's images
  std::string largeText;
  std::string smallImage;
  std::string smallText;
  std::string buttonLabel;  // a button is shown only with both label and URL
  std::string buttonUrl;
  int64_t start = 0;  // Unix seconds; elapsed time counts from here
  int64_t end = 0;    // Unix seconds; remaining time counts down to here
  std::string partyId;
  int32_t partySize = 0;  // written only with a party id and both numbers above 0
  int32_t partyMax = 0;
  bool instance = false;
};

// The text as the inside of a JSON string (no surrounding quotation marks), valid JSON for any
// bytes: '"' and '\' get a backslash; BS, FF, LF, CR and TAB become \b \f \n \r \t; other bytes
// below 0x20 become \u00xx (lower-case hex). Well-formed UTF-8, DEL and '/' pass unchanged. Bytes
// that are not well-formed UTF-8 (stray continuation bytes, truncated or overlong sequences,
// surrogates, code points above U+10FFFF) become U+FFFD, one per maximal ill-formed subpart, so a
// text cut in the middle of a character still gives a string Discord accepts.
std::string JsonEscape(std::string_view text);

// Appends `,"name":"escaped value"` to `out` (no comma while `first` is set, and clears it).
// An empty value writes nothing and leaves `first` alone.
void AppendJsonString(std::string& out, std::string_view name, std::string_view value, bool& first);

// The handshake payload: `v` 1, then the escaped application id.
std::string DiscordHandshakeJson(std::string_view clientId);

// The SET_ACTIVITY command: `cmd`, `args` holding `pid` and `activity` (inserted unchanged: an
// activity object, or "null" to withdraw it), then the escaped `nonce`.
std::string DiscordSetActivityJson(int64_t pid, std::string_view activity, std::string_view nonce);

}  // namespace clankrow
