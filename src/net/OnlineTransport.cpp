#include "net/OnlineTransport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "net/OnlineService.h"

// Sections:
//   Process-wide transfer settings
//   URLs and form bodies
//   Transfers
//   Request
//   Download

namespace clankrow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserAgent = "Clankrow Early Alpha";
constexpr size_t kShortBodyMaxBytes = 1048576;
constexpr long kDownloadConnectMs = 10000;
constexpr long kDownloadLowSpeedBytes = 1024;  // per second ...
constexpr long kDownloadLowSpeedSeconds = 30;  // ... for this long ends a download
constexpr long kDownloadMaxRedirects = 5;

constexpr std::string_view kNoClient = "Could not start HTTPS client.";
constexpr std::string_view kCancelled = kOnlineCancelledMessage;

// ---------------------------------------------------------------------------------------------
// Process-wide transfer settings

std::atomic<bool> transfersCancelled{false};
// The calling thread's own switch (SetThreadOnlineCancelFlag); libcurl's callbacks run on the
// thread that performs the transfer, so they see it too.
thread_local const std::atomic<bool>* threadCancelFlag = nullptr;

// The whole-transfer limits of Request (OnlineRequestTimeLimits), in milliseconds.
std::atomic<int64_t> requestShortLimitMs{OnlineRequestTimeLimits{}.shortLimit.count()};
std::atomic<int64_t> requestLongLimitMs{OnlineRequestTimeLimits{}.longLimit.count()};
std::atomic<int64_t> requestConnectLimitMs{OnlineRequestTimeLimits{}.connectLimit.count()};

std::mutex caFileMutex;
std::string caFile;  // guarded by caFileMutex; empty: the system's trust store

std::string CurrentCaFile() {
  std::lock_guard lock(caFileMutex);
  return caFile;
}

// libcurl's global initialisation, once per process and before the first transfer of any kind; it
// is undone at exit. A function-local static is initialised exactly once even when the first
// request and the first download start together on two threads.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

void EnsureCurlGlobal() { static CurlGlobal global; }

// The request handles kept between requests. A handle keeps the connections it opened, so a request
// that finds one open to its host sends at once: no new TCP connection and TLS handshake, three
// round trips fewer on a real link. A handle serves one request at a time; requests that overlap
// take handles of their own (at most kIdleHandles wait between requests). A connection a handle
// opens resumes a TLS session that another handle negotiated (the share), which saves a round trip
// more. The share holds only TLS sessions and name lookups: libcurl's shared connection cache is
// not safe between threads.
class RequestHandles {
public:
  RequestHandles() {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &RequestHandles::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &RequestHandles::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~RequestHandles() {
    for (CURL* curl : idle_) curl_easy_cleanup(curl);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;

  // A handle with every option at its default (its connections kept), or nullptr.
  CURL* Take() {
    CURL* curl = nullptr;
    {
      std::lock_guard lock(idleMutex_);
      if (!idle_.empty()) {
        curl = idle_.back();
        idle_.pop_back();
      }
    }
    if (curl != nullptr) {
      curl_easy_reset(curl);
    } else {
      curl = curl_easy_init();
    }
    if (curl != nullptr && share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    return curl;
  }

  void Give(CURL* curl) {
    {
      std::lock_guard lock(idleMutex_);
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(curl);
        return;
      }
    }
    curl_easy_cleanup(curl);
  }

private:
  static constexpr size_t kIdleHandles = 8;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<RequestHandles*>(self)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<RequestHandles*>(self)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    const auto index = static_cast<size_t>(data);
    return index < kLockCount ? index : 0;
  }

  static constexpr size_t kLockCount = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLockCount> locks_;
  std::mutex idleMutex_;
  std::vector<CURL*> idle_;
};

// Made after libcurl's global state, so it is cleaned up before it at exit.
RequestHandles& Handles() {
  EnsureCurlGlobal();
  static RequestHandles handles;
  return handles;
}

OnlineResult Failure(std::string message) {
  OnlineResult result;
  result.message = std::move(message);
  return result;
}

}  // namespace

void SetOnlineCaFile(const std::string& path) {
  std::lock_guard lock(caFileMutex);
  caFile = path;
}

OnlineRequestTimeLimits CurrentOnlineRequestTimeLimits() {
  return {std::chrono::milliseconds(requestShortLimitMs.load()), std::chrono::milliseconds(requestLongLimitMs.load()),
          std::chrono::milliseconds(requestConnectLimitMs.load())};
}

void SetOnlineRequestTimeLimits(const OnlineRequestTimeLimits& limits) {
  requestShortLimitMs.store(limits.shortLimit.count());
  requestLongLimitMs.store(limits.longLimit.count());
  requestConnectLimitMs.store(limits.connectLimit.count());
}

void SetOnlineTransfersCancelled(bool cancelled) { transfersCancelled.store(cancelled); }

void SetThreadOnlineCancelFlag(const std::atomic<bool>* flag) { threadCancelFlag = flag; }

bool OnlineTransfersCancelled() {
  return transfersCancelled.load() || (threadCancelFlag != nullptr && threadCancelFlag->load());
}

// ---------------------------------------------------------------------------------------------
// URLs and form bodies

std::string RequestUrl(std::string_view host, uint16_t port, std::string_view path) {
  std::string url = "https://";
  url += host;
  if (port != 0 && port != 443) url += fmt::format(":{}", port);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

std::string UrlEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string QueryValue(std::string_view key, std::string_view value) {
  std::string piece(key);
  piece += '=';
  piece += UrlEncode(value);
  return piece;
}

std::string FormBody(const OnlineFormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += UrlEncode(name);
    body += '=';
    body += UrlEncode(value);
  }
  return body;
}

// ---------------------------------------------------------------------------------------------
// Transfers

namespace {

// A request's reply is read as it arrives; a reader that refuses it (over its cap, or cancelled)
// ends the transfer with a write error, and its failure is the message.
size_t WriteBody(char* data, size_t size, size_t count, void* target) {
  auto& reader = *static_cast<OnlineReplyReader*>(target);
  const size_t bytes = size * count;
  return reader.Feed(std::string_view(data, bytes)) ? bytes : 0;
}

struct FileSink {
  std::FILE* file = nullptr;
  uint64_t written = 0;
  uint64_t maxBytes = 0;
  bool overLimit = false;
  bool failed = false;
};

size_t WriteFile(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<FileSink*>(target);
  const size_t bytes = size * count;
  if (sink.written + bytes > sink.maxBytes) {
    sink.overLimit = true;
    return 0;
  }
  if (std::fwrite(data, 1, bytes, sink.file) != bytes || std::ferror(sink.file)) {
    sink.failed = true;
    return 0;
  }
  sink.written += bytes;
  return bytes;
}

// Called by libcurl many times a second while data moves and about once a second while a transfer
// stalls; a non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int CancelCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return OnlineTransfersCancelled() ? 1 : 0;
}

// What every transfer sets: https only, verified against the test certificate when one is set
// (libcurl's default verification of peer and host name stays on), no signals (worker threads),
// and the cancel check.
void SetCommonOptions(CURL* curl, const std::string& url, uint64_t maxBytes) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  if (maxBytes <= static_cast<uint64_t>(INT64_MAX)) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CancelCheck);
  const std::string ca = CurrentCaFile();
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
}

// The message of a failed transfer. libcurl's own texts name no URL, so no token can leak here.
std::string TransferFailure(CURLcode code, bool overLimit, std::string_view tooLarge) {
  if (code == CURLE_ABORTED_BY_CALLBACK && OnlineTransfersCancelled()) return std::string(kCancelled);
  if (overLimit || code == CURLE_FILESIZE_EXCEEDED) return std::string(tooLarge);
  return fmt::format("Online HTTPS failed: {}", curl_easy_strerror(code));
}

// fsync, where "this file system cannot sync" is no failure of the data.
bool SyncFile(std::FILE* file) {
  if (::fsync(::fileno(file)) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request

OnlineResult Request(std::string_view host, uint16_t port, std::string_view method, std::string_view path,
                     const OnlineFormFields& fields, const OnlineReplyCap& cap) {
  if (OnlineTransfersCancelled()) return Failure(std::string(kCancelled));
  RequestHandles& handles = Handles();
  const std::string body = FormBody(fields);
  CURL* curl = handles.Take();
  if (curl == nullptr) return Failure(std::string(kNoClient));

  OnlineReplyReader reader(cap, OnlineTransfersCancelled);
  const std::string url = RequestUrl(host, port, path);
  SetCommonOptions(curl, url, cap.maxBytes);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  const OnlineRequestTimeLimits limits = CurrentOnlineRequestTimeLimits();
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectLimit.count()));
  const bool longTransfer = body.size() > kShortBodyMaxBytes || cap.maxBytes > kOnlineShortReplyMaxBytes;
  const std::chrono::milliseconds limit = longTransfer ? limits.longLimit : limits.shortLimit;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);

  curl_slist* headers = nullptr;
  if (method == "POST") {
    headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size first: an empty body is then posted as zero bytes instead of being read from stdin.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this request may outlive it in the handle: the reader, the body and the headers go.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  handles.Give(curl);

  if (code != CURLE_OK) {
    if (reader.failed()) return Failure(reader.failure());
    return Failure(TransferFailure(code, false, OnlineReplyTooLargeMessage(cap.maxBytes)));
  }
  return reader.Finish(status);
}

// ---------------------------------------------------------------------------------------------
// Download

OnlineResult DownloadToFile(std::string_view host, uint16_t port, std::string_view remotePath,
                            const fs::path& destination, uint64_t maxBytes) {
  if (OnlineTransfersCancelled()) return Failure(std::string(kCancelled));
  std::error_code ec;
  const fs::path folder = destination.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return Failure("Could not create online cache.");
  }
  const fs::path part = destination.native() + ".part";
  fs::remove(part, ec);
  FileSink sink;
  sink.maxBytes = maxBytes;
  sink.file = std::fopen(part.c_str(), "wbe");
  if (sink.file == nullptr) return Failure("Could not write online cache.");

  EnsureCurlGlobal();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    std::fclose(sink.file);
    return Failure(std::string(kNoClient));
  }
  const std::string url = RequestUrl(host, port, remotePath);
  SetCommonOptions(curl, url, maxBytes);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kDownloadMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kDownloadConnectMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kDownloadLowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kDownloadLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The data must be on disk before the rename, or a crash could leave a short file under the
  // destination's name.
  if (std::fflush(sink.file) != 0 || !SyncFile(sink.file)) sink.failed = true;
  if (std::fclose(sink.file) != 0) sink.failed = true;

  std::string failure;
  if (code != CURLE_OK) {
    failure = TransferFailure(code, sink.overLimit,
                              fmt::format("Online file was larger than {} MiB.", maxBytes >> 20));
  } else if (status < 200 || status > 299) {
    failure = fmt::format("Online file request failed (HTTP {}).", status);
  } else if (sink.failed) {
    failure = "Could not finish online cache write.";
  } else {
    fs::rename(part, destination, ec);
    if (ec) {
      fs::remove(destination, ec);
      fs::rename(part, destination, ec);
      if (ec) failure = "Could not finish online cache write.";
    }
  }
  if (!failure.empty()) {
    fs::remove(part, ec);
    return Failure(std::move(failure));
  }
  OnlineResult result;
  result.ok = true;
  result.message = "Downloaded online file.";
  result.lines.push_back("path=" + destination.string());
  return result;
}

}  // namespace clankrow
