/*
 * Builds the JSON texts for Discord rich presence. JsonEscape copies well-formed UTF-8 through,
 * using Utf8SequenceLength to find each sequence's extent and write one U+FFFD per ill-formed
 * subpart. BuildActivityJson assembles the activity object member by member, with one shared
 * `first` flag deciding where commas go. The two payload builders wrap an activity, or "null",
 * with the process id and a nonce taken from a counter that each of them increments.
 */
#include "net/DiscordActivity.h"

#include <unistd.h>

#include <fmt/format.h>

#include "net/DiscordRpc.h"

namespace clankrow {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at text[at] (a byte of 0x80 or above), or 0
// when it is ill-formed; `consumed` then holds the length of its maximal ill-formed subpart.
// The second byte's range excludes overlongs (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
size_t Utf8SequenceLength(std::string_view text, size_t at, size_t& consumed) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 fall to the else branch below, since they could only begin overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // For example, in E0 80 80 (an overlong U+0000) the second byte fails the raised low bound, so
    // consumed stays 1 and each 80 that follows is then a stray continuation, giving three U+FFFD
    // in all.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    consumed = 1;  // a stray continuation byte, C0/C1 or F5..FF
    return 0;
  }
  consumed = 1;
  // A lead byte at the very end of the text is a subpart of length 1.
  if (at + 1 >= text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 0;
  consumed = 2;
  // For example, E2 82 followed by 'A' leaves the loop at i = 2 with consumed 2, so both bytes
  // become one U+FFFD and 'A' is read next as ASCII.
  for (size_t i = 2; i < length; ++i) {
    if (at + i >= text.size() || !IsContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
    consumed = i + 1;
  }
  return length;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Only bytes below 0x80 reach the switch, so the escapes there never split a multi-byte
    // sequence.
    if (byte >= 0x80) {
      size_t consumed = 0;
      const size_t length = Utf8SequenceLength(text, at, consumed);
      if (length > 0) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        out.append(kReplacementCharacter);
        // consumed is at least 1 on every ill-formed path, so the loop always advances.
        at += consumed;
      }
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0x0F];
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view name, std::string_view value, bool& first) {
  if (value.empty()) return;
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":\"";
  out += JsonEscape(value);
  out += '"';
}

std::string DiscordHandshakeJson(std::string_view clientId) {
  // In fmt, doubled braces are literal braces; only the escaped id is substituted.
  return fmt::format("{{\"v\":1,\"client_id\":\"{}\"}}", JsonEscape(clientId));
}

std::string DiscordSetActivityJson(int64_t pid, std::string_view activity, std::string_view nonce) {
  // The activity is inserted without escaping, so callers must pass JSON: an object from
  // BuildActivityJson, or the literal null.
  return fmt::format("{{\"cmd\":\"SET_ACTIVITY\",\"args\":{{\"pid\":{},\"activity\":{}}},\"nonce\":\"{}\"}}", pid,
                     activity, JsonEscape(nonce));
}

// The activity's members in order; a member whose condition fails is left out, and so is an
// object whose members all are. `instance` is always written, so the object is never empty.
std::string DiscordRpcClient::BuildActivityJson(const DiscordPresence& presence) {
  std::string out = "{";
  bool first = true;
  // openMember and AppendJsonString share `first`, so a comma precedes every member except the
  // first one written, whichever kinds come before it.
  auto openMember = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };

  AppendJsonString(out, "details", presence.details, first);
  AppendJsonString(out, "state", presence.state, first);

  if (presence.start > 0 || presence.end > 0) {
    openMember("timestamps");
    out += '{';
    if (presence.start > 0) fmt::format_to(std::back_inserter(out), "\"start\":{}", presence.start);
    // A comma is needed only when both timestamps are written.
    if (presence.start > 0 && presence.end > 0) out += ',';
    if (presence.end > 0) fmt::format_to(std::back_inserter(out), "\"end\":{}", presence.end);
    out += '}';
  }

  if (!presence.largeImage.empty() || !presence.largeText.empty() || !presence.smallImage.empty() ||
      !presence.smallText.empty()) {
    openMember("assets");
    out += '{';
    bool firstAsset = true;
    AppendJsonString(out, "large_image", presence.largeImage, firstAsset);
    AppendJsonString(out, "large_text", presence.largeText, firstAsset);
    AppendJsonString(out, "small_image", presence.smallImage, firstAsset);
    AppendJsonString(out, "small_text", presence.smallText, firstAsset);
    out += '}';
  }

  if (!presence.partyId.empty() && presence.partySize > 0 && presence.partyMax > 0) {
    openMember("party");
    // partySize and partyMax are written as bare numbers; only the id is escaped.
    fmt::format_to(std::back_inserter(out), "{{\"id\":\"{}\",\"size\":[{},{}]}}", JsonEscape(presence.partyId),
                   presence.partySize, presence.partyMax);
  }

  if (!presence.buttonLabel.empty() && !presence.buttonUrl.empty()) {
    openMember("buttons");
    fmt::format_to(std::back_inserter(out), "[{{\"label\":\"{}\",\"url\":\"{}\"}}]", JsonEscape(presence.buttonLabel),
                   JsonEscape(presence.buttonUrl));
  }

  // Because `instance` is always appended last, the object is never empty and never ends with a
  // comma.
  openMember("instance");
  out += presence.instance ? "true" : "false";
  out += '}';
  return out;
}

std::string DiscordRpcClient::BuildActivityPayload(const std::string& activity) {
  // The counter is incremented before formatting, so the first nonce is clankrow-1. Clear payloads
  // use the same counter, so no two commands share a number.
  ++nonceCounter_;
  return DiscordSetActivityJson(getpid(), activity, fmt::format("clankrow-{}", nonceCounter_));
}

std::string DiscordRpcClient::BuildClearPayload() {
  ++nonceCounter_;
  return DiscordSetActivityJson(getpid(), "null", fmt::format("clear-{}", nonceCounter_));
}

}  // namespace clankrow
