/*
 * Decodes outside images into small, already-fitted pixels that the main thread can upload as
 * textures. PlanImageFit works out the scale and crop for an image. DecodeOutsideImage checks the
 * image, decodes it under a program-wide mutex, then resizes and crops it. It asks stillWanted
 * before and after the decode. DecodeOutsideImageFile checks the file's size and reads it before
 * decoding. ImageDecodeWorker keeps the newest request in waiting_ and its result in done_, both
 * guarded by mutex_; Request wakes its thread, and Take hands out the result once.
 */
#include "ui/ImageDecode.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "charts/FileBytes.h"

//   Fitting
//   Decoding
//   Worker

namespace clankrow {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Fitting

ImageFitPlan PlanImageFit(int32_t width, int32_t height, ImageFit fit) {
  ImageFitPlan plan{width, height, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)}};
  // An empty image or an area with a zero side keeps the full size, cropped to the whole image.
  if (width <= 0 || height <= 0 || fit.width <= 0 || fit.height <= 0) return plan;
  const auto whole = [](double value) { return std::max(1, static_cast<int32_t>(std::lround(value))); };
  if (!fit.cover) {
    // Example: 1000x500 into 200x200 gives a scale of min(0.2, 0.4) = 0.2, so 200x100. A scale of
    // 1 or more leaves the size unchanged.
    const double scale = std::min(static_cast<double>(fit.width) / width, static_cast<double>(fit.height) / height);
    if (scale < 1.0) {
      // Truncated, as the avatar textures always were.
      plan.scaledWidth = std::max(1, static_cast<int32_t>(width * scale));
      plan.scaledHeight = std::max(1, static_cast<int32_t>(height * scale));
    }
    plan.crop = {0.0f, 0.0f, static_cast<float>(plan.scaledWidth), static_cast<float>(plan.scaledHeight)};
    return plan;
  }
  // Cover: the side that needs the larger scale decides; the other side is at least the area's.
  const bool widthDecides = int64_t{fit.width} * height >= int64_t{fit.height} * width;
  // Example: 1600x900 into 400x300 makes the height decide: 900 > 300, so 300 high and max(400,
  // round(1600*300/900)) = 533 wide.
  if (widthDecides && width > fit.width) {
    plan.scaledWidth = fit.width;
    plan.scaledHeight = std::max(fit.height, whole(static_cast<double>(height) * fit.width / width));
  } else if (!widthDecides && height > fit.height) {
    plan.scaledHeight = fit.height;
    plan.scaledWidth = std::max(fit.width, whole(static_cast<double>(width) * fit.height / height));
  }
  // The centred part with the area's aspect: what DrawTextureCover would take of the scaled image.
  const int64_t w = plan.scaledWidth;
  const int64_t h = plan.scaledHeight;
  // Continuing the example: 533*300 > 400*300, so the crop is round(300*400/300) = 400 wide at x =
  // (533-400)/2 = 66, giving {66, 0, 400, 300}.
  if (w * fit.height > int64_t{fit.width} * h) {
    const int32_t cropWidth =
        std::min<int32_t>(plan.scaledWidth, whole(static_cast<double>(h) * fit.width / fit.height));
    plan.crop = {static_cast<float>((plan.scaledWidth - cropWidth) / 2), 0.0f, static_cast<float>(cropWidth),
                 static_cast<float>(h)};
  } else {
    const int32_t cropHeight =
        std::min<int32_t>(plan.scaledHeight, whole(static_cast<double>(w) * fit.height / fit.width));
    plan.crop = {0.0f, static_cast<float>((plan.scaledHeight - cropHeight) / 2), static_cast<float>(w),
                 static_cast<float>(cropHeight)};
  }
  return plan;
}

// ---------------------------------------------------------------------------------------------
// Decoding

DecodedPixels::DecodedPixels(DecodedPixels&& other) noexcept : image_(std::exchange(other.image_, Image{})) {}

DecodedPixels& DecodedPixels::operator=(DecodedPixels&& other) noexcept {
  if (this != &other) {
    // The pixels already held are freed before they are overwritten.
    if (image_.data != nullptr) UnloadImage(image_);
    image_ = std::exchange(other.image_, Image{});
  }
  return *this;
}

// After this, the destructor sees a null data pointer and frees nothing.
Image DecodedPixels::Release() { return std::exchange(image_, Image{}); }

DecodedPixels::~DecodedPixels() {
  if (image_.data != nullptr) UnloadImage(image_);
}

namespace {

bool Superseded(const StillWanted& stillWanted, std::string* error) {
  // An empty *error is how callers tell a superseded decode from a refused image.
  if (!stillWanted || stillWanted()) return false;
  if (error) error->clear();
  return true;
}

}  // namespace

std::optional<DecodedPixels> DecodeOutsideImage(std::string_view bytes, const ImageBounds& bounds, ImageFit fit,
                                                std::string* error, const StillWanted& stillWanted) {
  const std::optional<ImageHeader> header = CheckImage(bytes, bounds, error);
  if (!header) return std::nullopt;
  // One at a time in the program: avatars and song art arriving together build one image's
  // full-size pixels after another. The fitting stays inside, so the full size is gone before the
  // next decode begins.
  static std::mutex decoding;
  const std::lock_guard<std::mutex> lock(decoding);
  // This is checked again after taking the lock, since the wait for another decode may have been
  // long.
  if (Superseded(stillWanted, error)) return std::nullopt;
  Image image = LoadImageFromMemory(ImageFileType(header->format), reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
  // A size other than the header's means the guard's bounds may not hold for these pixels, so they
  // are refused.
  if (image.data == nullptr || image.width != header->width || image.height != header->height) {
    if (image.data != nullptr) UnloadImage(image);
    if (error) *error = "it could not be decoded";
    return std::nullopt;
  }
  // This is the last chance to stop before the resize, which is the costly step after the decode.
  if (Superseded(stillWanted, error)) {
    UnloadImage(image);
    return std::nullopt;
  }
  // ImageResize and ImageCrop replace the pixels in place.
  const ImageFitPlan plan = PlanImageFit(image.width, image.height, fit);
  // The resize and crop are skipped when the plan leaves the size whole, so no pixels are copied
  // needlessly.
  if (plan.scaledWidth != image.width || plan.scaledHeight != image.height) {
    ImageResize(&image, plan.scaledWidth, plan.scaledHeight);
  }
  if (plan.crop.width != static_cast<float>(image.width) || plan.crop.height != static_cast<float>(image.height)) {
    ImageCrop(&image, plan.crop);
  }
  return DecodedPixels(image);
}

std::optional<DecodedPixels> DecodeOutsideImageFile(const fs::path& file, const ImageBounds& bounds, ImageFit fit,
                                                    std::string* error, const StillWanted& stillWanted) {
  std::error_code ec;
  // The file is checked to be a regular file before its size is asked, so a FIFO is never opened.
  // A failed size query becomes 0, which the size check refuses.
  const uintmax_t size = IsRegularFile(file) ? fs::file_size(file, ec) : 0;
  const std::string sizeRefusal = ImageFileSizeRefusal(ec ? 0 : size, bounds);
  if (!sizeRefusal.empty()) {
    if (error) *error = sizeRefusal;
    return std::nullopt;
  }
  const std::optional<std::string> bytes = ReadFileBytes(file);
  // This is checked again after reading, since the file can change between the size query and the
  // read.
  if (!bytes || bytes->empty() || bytes->size() > bounds.maxFileBytes) {
    if (error) *error = "it could not be read";
    return std::nullopt;
  }
  return DecodeOutsideImage(*bytes, bounds, fit, error, stillWanted);
}

// ---------------------------------------------------------------------------------------------
// Worker

ImageDecodeWorker::~ImageDecodeWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // With wantedTicket_ at 0, Wanted returns false for every ticket, so the decode's stillWanted
    // checks stop it.
    wantedTicket_ = 0;  // a decode in progress stops at its next step
    waiting_.reset();
  }
  thread_.request_stop();
  // thread_ joins as it goes, before the members it uses.
}

uint64_t ImageDecodeWorker::Request(const fs::path& file, const ImageBounds& bounds, ImageFit fit) {
  // dropped is declared before the lock, so an untaken outcome's pixels are freed after the mutex
  // is released.
  std::optional<ImageDecodeOutcome> dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t ticket = ++lastTicket_;
  wantedTicket_ = ticket;
  waiting_ = Job{ticket, file, bounds, fit};
  dropped = std::move(done_);
  done_.reset();
  // The thread is started by the first request, not by the constructor.
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
  wake_.notify_one();
  return ticket;
}

void ImageDecodeWorker::Cancel() {
  std::optional<ImageDecodeOutcome> dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  wantedTicket_ = 0;
  waiting_.reset();
  dropped = std::move(done_);
  done_.reset();
}

std::optional<ImageDecodeOutcome> ImageDecodeWorker::Take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!done_) return std::nullopt;
  std::optional<ImageDecodeOutcome> outcome = std::move(done_);
  done_.reset();
  // Clearing the wanted ticket makes Pending false until the next Request.
  wantedTicket_ = 0;
  return outcome;
}

bool ImageDecodeWorker::Pending() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return wantedTicket_ != 0 && !done_;
}

bool ImageDecodeWorker::Wanted(uint64_t ticket) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return wantedTicket_ == ticket;
}

void ImageDecodeWorker::Run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // This returns false only when a stop is requested with no job waiting; the destructor
      // clears waiting_ first, so the thread exits.
      if (!wake_.wait(lock, stop, [this] { return waiting_.has_value(); })) return;
      job = std::move(*waiting_);
      waiting_.reset();
    }
    std::string refusal;
    std::optional<DecodedPixels> pixels =
        decode_(job.file, job.bounds, job.fit, &refusal, [this, ticket = job.ticket] { return Wanted(ticket); });
    const std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released before pixels is destroyed, so unwanted pixels are freed outside the
    // mutex.
    if (wantedTicket_ != job.ticket) continue;  // superseded or cancelled: the pixels go with `pixels`
    ImageDecodeOutcome outcome;
    outcome.ticket = job.ticket;
    outcome.file = std::move(job.file);
    if (pixels) {
      outcome.pixels = std::move(*pixels);
    } else {
      // A decode that returns nothing with an empty refusal still gets a status text.
      outcome.refusal = refusal.empty() ? std::string("it could not be decoded") : refusal;
    }
    done_ = std::move(outcome);
  }
}

}  // namespace clankrow
