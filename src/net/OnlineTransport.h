// One HTTPS transfer through libcurl: the request with a form body that every backend operation
// makes, and the streamed file download. Used by OnlineService (and its tests); the rest of the
// program goes through OnlineService. Every call blocks its thread until the transfer ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/OnlineProtocol.h"

namespace clankrow {

// Form fields in body order: (name, value).
using OnlineFormFields = std::vector<std::pair<std::string, std::string>>;

// Replies whose cap allows more than this many bytes (the match answers, which carry the lobby's
// chart package) get the long time limit.
inline constexpr uint64_t kOnlineShortReplyMaxBytes = uint64_t{16} << 20;

// "https://" host [":" port] path; the port is left out when it is 0 or 443. A path that does not
// begin with '/' gets one, so no path can turn the host into a user name ("h" + "@evil/x").
std::string RequestUrl(std::string_view host, uint16_t port, std::string_view path);

// Percent-encoding: A-Z a-z 0-9 - . _ ~ stay, every other byte is %XX in upper-case hex (blank: %20).
std::string UrlEncode(std::string_view bytes);

// key "=" UrlEncode(value); keys are plain identifiers and stay as they are.
std::string QueryValue(std::string_view key, std::string_view value);

// The form body: UrlEncode(name) "=" UrlEncode(value), joined with '&'; no fields give "".
std::string FormBody(const OnlineFormFields& fields);

// One request without redirects: method "GET" or "POST" (any other text is sent as a custom method
// without a body); `path` carries its query. Connect limit 2.5 s; whole-transfer limit 5 s, or
// 45 s when the form body is above 1 MiB or the reply may be larger than kOnlineShortReplyMaxBytes
// (CurrentOnlineRequestTimeLimits).
// The reply is read line by line as it arrives (OnlineReplyReader): one over `cap` ends the
// transfer at once. Every failure is inside the result:
//   "Could not start HTTPS client."     no libcurl handle
//   "Online HTTPS failed: <libcurl>"    no connection, time limit, TLS failure, ...
//   "Online reply was larger than 64 KiB."  "Online reply had more than 256 lines."  (the cap's
//   numbers; a match answer also "... had more than N events."; of its desync lines only the
//   latest are kept)
//   "Online transfer cancelled."        SetOnlineTransfersCancelled(true) was called, or this
//                                       thread's own cancel flag was set
//   "Online server did not respond."    an empty body, whatever the status
OnlineResult Request(std::string_view host, uint16_t port, std::string_view method, std::string_view path,
                     const OnlineFormFields& fields, const OnlineReplyCap& cap);

// GET of `remotePath` streamed into destination + ".part", renamed over `destination` only after a
// complete 2xx reply; the old destination is untouched by every failure before the rename. Follows
// at most 5 redirects, https only. Gives up on a connect slower than 10 s, on a stall below 1 KiB/s
// for 30 s and on a file larger than `maxBytes`. On success: ok, "Downloaded online file." and the
// one line "path=" + destination.
OnlineResult DownloadToFile(std::string_view host, uint16_t port, std::string_view remotePath,
                            const std::filesystem::path& destination, uint64_t maxBytes);

}  // namespace clankrow
