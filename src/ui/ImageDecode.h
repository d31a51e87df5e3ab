// Outside images (avatars, song banners and backgrounds) turned into pixels off the main thread:
// the image guard (net/ImageGuard) first, then raylib decodes, then the pixels are scaled to what
// is drawn, so the main thread only ever uploads a small texture. One decode runs at a time in the
// whole program (avatars and song art alike), so at most one image's full-size pixels exist at once.
// ImageDecodeWorker runs the song art's decodes on a thread of its own, newest request first.
//
//   main thread                                 art worker
//   Request(banner A)  ── ticket 1 ──────────►  guard, decode, scale A
//   Request(banner B)  ── ticket 2 (A is superseded: not decoded if not yet begun, dropped after)
//   Take() each frame  ◄── outcome of ticket 2   guard, decode, scale B
//   upload to the GPU (LoadTextureFromPixels)
#pragma once

#include <raylib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>

#include "net/ImageGuard.h"

namespace clankrow {

// Where decoded pixels go: an area of width x height pixels (0 for either: kept at full size).
struct ImageFit {
  int32_t width = 0;
  int32_t height = 0;
  // false: scaled down, aspect kept, to fit within the area (an avatar badge);
  // true: scaled down, aspect kept, until it just covers the area, then its centre cut to the part
  // that is drawn (DrawTextureCover's source), so no pixel is kept that is never shown (song art).
  bool cover = false;
};

// What fitting does to a width x height image: first scaled to scaledWidth x scaledHeight (the same
// size when it already fits: never scaled up), then cut to `crop`, a part of the scaled image (the
// whole of it for a contain fit).
struct ImageFitPlan {
  int32_t scaledWidth = 0;
  int32_t scaledHeight = 0;
  Rectangle crop{};  // whole pixels
};
ImageFitPlan PlanImageFit(int32_t width, int32_t height, ImageFit fit);

// Pixels that belong to their holder and are freed with it (move-only). Made on a worker, uploaded
// and dropped on the main thread.
class DecodedPixels {
public:
  DecodedPixels() = default;
  explicit DecodedPixels(Image image) : image_(image) {}
  DecodedPixels(DecodedPixels&& other) noexcept;
  DecodedPixels& operator=(DecodedPixels&& other) noexcept;
  DecodedPixels(const DecodedPixels&) = delete;
  DecodedPixels& operator=(const DecodedPixels&) = delete;
  ~DecodedPixels();
  const Image& image() const { return image_; }
  bool empty() const { return image_.data == nullptr; }
  // Hands the pixels over to the caller (UnloadImage is then theirs); leaves this empty.
  Image Release();

private:
  Image image_{};
};

// Asked between the steps of a decode; false stops it (a newer request has taken its place).
using StillWanted = std::function<bool()>;

// The guard against `bounds` (CheckImage), then raylib decodes (one decode at a time in the
// program), then PlanImageFit scales and cuts. Nothing, with the reason in *error, for an image to
// refuse ("it could not be decoded" when raylib fails or decodes another size than the header
// said), and nothing with an empty *error when `stillWanted` said no. Any thread; no window needed.
std::optional<DecodedPixels> DecodeOutsideImage(std::string_view bytes, const ImageBounds& bounds, ImageFit fit,
                                                std::string* error = nullptr, const StillWanted& stillWanted = {});
// The same for a file: only a regular file of 1 byte to bounds.maxFileBytes is read (a FIFO is
// never opened), else refused with ImageFileSizeRefusal's text.
std::optional<DecodedPixels> DecodeOutsideImageFile(const std::filesystem::path& file, const ImageBounds& bounds,
                                                    ImageFit fit, std::string* error = nullptr,
                                                    const StillWanted& stillWanted = {});

// What became of one request.
struct ImageDecodeOutcome {
  uint64_t ticket = 0;
  std::filesystem::path file;
  DecodedPixels pixels;  // empty when refused
  std::string refusal;   // why, for the status line (ImageGuard's and DecodeOutsideImageFile's texts)
};

// One thread that decodes the newest requested file (DecodeOutsideImageFile); the main thread asks
// and, once per frame, takes the outcome. A new request supersedes the one before: a request not yet
// begun is never decoded, one being decoded stops at its next step and its pixels are dropped, so
// only the newest request's outcome is ever handed out, and at most one request's pixels exist
// beside the one decode running. The thread starts with the first request; the destructor stops it
// (waiting for a raylib decode that has begun, which cannot be interrupted).
class ImageDecodeWorker {
public:
  // What the thread runs for one request: DecodeOutsideImageFile, or a stand-in in tests.
  using Decode = std::function<std::optional<DecodedPixels>(const std::filesystem::path&, const ImageBounds&,
                                                            ImageFit, std::string*, const StillWanted&)>;
  explicit ImageDecodeWorker(Decode decode = DecodeOutsideImageFile) : decode_(std::move(decode)) {}
  ~ImageDecodeWorker();
  ImageDecodeWorker(const ImageDecodeWorker&) = delete;
  ImageDecodeWorker& operator=(const ImageDecodeWorker&) = delete;

  // Main thread; no file is touched here. Returns the request's ticket (1, 2, ...).
  uint64_t Request(const std::filesystem::path& file, const ImageBounds& bounds, ImageFit fit);
  // Forgets the current request and any outcome not taken yet.
  void Cancel();
  // The outcome of the newest request once it is there, once; nothing before, after, or after Cancel.
  std::optional<ImageDecodeOutcome> Take();
  // Whether the newest request is still waiting or being decoded.
  bool Pending() const;

private:
  struct Job {
    uint64_t ticket = 0;
    std::filesystem::path file;
    ImageBounds bounds;
    ImageFit fit;
  };
  void Run(std::stop_token stop);
  bool Wanted(uint64_t ticket) const;

  const Decode decode_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  uint64_t lastTicket_ = 0;
  uint64_t wantedTicket_ = 0;  // 0: none
  std::optional<Job> waiting_;
  std::optional<ImageDecodeOutcome> done_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace clankrow
