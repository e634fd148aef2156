#include "media/base/video_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "rtc_base/logging.h"

namespace cricket {

namespace {

struct Fraction {
  int numerator;
  int denominator;
};

// Frames larger than this on a side are refused (no buffer of the engine can hold them).
constexpr int kMaxInputDimension = 65536;

int64_t ScaledPixels(int width, int height, const Fraction& f) {
  return (static_cast<int64_t>(width) * f.numerator / f.denominator) *
         (static_cast<int64_t>(height) * f.numerator / f.denominator);
}

// Steps of 3/4 and 2/3 in turn (1, 3/4, 1/2, 3/8, 1/4, ...): each halves the area roughly every two steps and
// divides common sizes evenly. `exact`, when given, is one more candidate (the scale that meets a requested
// output width). The candidate closest to the target area that stays within the maximum wins; none when even
// the smallest step (1/256 of the side) exceeds the maximum.
std::optional<Fraction> FindScale(int width, int height, int target_pixels, int max_pixels,
                                  std::optional<Fraction> exact) {
  if (max_pixels <= 0) return std::nullopt;
  Fraction current{1, 1};
  std::optional<Fraction> best;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  if (exact && exact->numerator > 0 && exact->numerator <= exact->denominator) {
    const int64_t pixels = ScaledPixels(width, height, *exact);
    if (pixels > 0 && pixels <= max_pixels) {
      best = exact;
      best_distance = std::llabs(pixels - target_pixels);
    }
  }
  bool three_quarters = true;
  while (current.denominator <= 256 * 3) {
    const int64_t pixels = ScaledPixels(width, height, current);
    if (pixels <= max_pixels) {
      const int64_t distance = std::llabs(pixels - target_pixels);
      if (distance < best_distance && pixels > 0) {
        best_distance = distance;
        best = current;
      }
      // Further steps only move away from the target.
      if (pixels <= target_pixels) break;
    }
    if (pixels == 0) break;
    if (three_quarters) {
      current.numerator *= 3;
      current.denominator *= 4;
    } else {
      current.numerator /= 3;
      current.denominator /= 2;
    }
    three_quarters = !three_quarters;
  }
  return best;
}

int RoundDownToMultiple(int value, int multiple) {
  return value - value % multiple;
}

}  // namespace

VideoAdapter::VideoAdapter() : VideoAdapter(1) {}

VideoAdapter::VideoAdapter(int source_resolution_alignment)
    : source_resolution_alignment_(std::max(1, source_resolution_alignment)),
      resolution_alignment_(source_resolution_alignment_),
      resolution_request_target_pixel_count_(std::numeric_limits<int>::max()),
      resolution_request_max_pixel_count_(std::numeric_limits<int>::max()),
      max_framerate_request_(std::numeric_limits<int>::max()) {}

VideoAdapter::~VideoAdapter() = default;

bool VideoAdapter::KeepFrame(int64_t in_timestamp_ns) {
  const int max_fps = std::min(max_framerate_request_, max_fps_.value_or(std::numeric_limits<int>::max()));
  if (max_fps <= 0) return false;
  if (max_fps == std::numeric_limits<int>::max()) return true;
  const int64_t interval_ns = 1000000000 / max_fps;
  if (interval_ns <= 0) return true;
  if (next_frame_timestamp_ns_) {
    // Half an interval of slack absorbs capture jitter.
    const int64_t time_until_next = *next_frame_timestamp_ns_ - in_timestamp_ns;
    if (time_until_next > interval_ns / 2) return false;
    // A long gap (or a clock jump back) restarts the schedule instead of letting a burst through.
    if (std::llabs(time_until_next) < 2 * interval_ns) {
      *next_frame_timestamp_ns_ += interval_ns;
      return true;
    }
  }
  next_frame_timestamp_ns_ = in_timestamp_ns + interval_ns;
  return true;
}

bool VideoAdapter::AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns, int* cropped_width,
                                        int* cropped_height, int* out_width, int* out_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++frames_in_;
  if (in_width <= 0 || in_height <= 0 || in_width > kMaxInputDimension || in_height > kMaxInputDimension)
    return false;

  // The request for the frame's orientation.
  std::optional<std::pair<int, int>> aspect_ratio;
  std::optional<int> format_max_pixels;
  if (in_width >= in_height) {
    aspect_ratio = target_landscape_aspect_ratio_;
    format_max_pixels = max_landscape_pixel_count_;
  } else {
    aspect_ratio = target_portrait_aspect_ratio_;
    format_max_pixels = max_portrait_pixel_count_;
  }

  int max_pixel_count = resolution_request_max_pixel_count_;
  if (format_max_pixels) max_pixel_count = std::min(max_pixel_count, *format_max_pixels);
  int target_pixel_count = std::min(resolution_request_target_pixel_count_, max_pixel_count);

  if (max_pixel_count <= 0 || !KeepFrame(in_timestamp_ns)) {
    // Keep the schedule: a dropped frame does not move the next due time.
    return false;
  }

  // Centre crop to the requested aspect ratio.
  *cropped_width = in_width;
  *cropped_height = in_height;
  if (aspect_ratio && aspect_ratio->first > 0 && aspect_ratio->second > 0) {
    const int64_t aw = aspect_ratio->first;
    const int64_t ah = aspect_ratio->second;
    if (static_cast<int64_t>(in_width) * ah > static_cast<int64_t>(in_height) * aw) {
      *cropped_width = static_cast<int>(std::max<int64_t>(1, in_height * aw / ah));
    } else {
      *cropped_height = static_cast<int>(std::max<int64_t>(1, in_width * ah / aw));
    }
  }

  std::optional<Fraction> exact;
  if (aspect_ratio && aspect_ratio->first > 0 && aspect_ratio->first < *cropped_width)
    exact = Fraction{aspect_ratio->first, *cropped_width};
  std::optional<Fraction> scale =
      FindScale(*cropped_width, *cropped_height, target_pixel_count, max_pixel_count, exact);
  if (!scale) {
    RTC_LOG(LS_INFO) << "VideoAdapter: no scale fits " << *cropped_width << "x" << *cropped_height
                     << " into " << max_pixel_count << " pixels; dropping";
    return false;
  }

  // The crop is trimmed so that scaling gives whole multiples of the alignment.
  const int align = resolution_alignment_;
  auto fit = [&](int cropped) -> int {
    int64_t scaled = static_cast<int64_t>(cropped) * scale->numerator / scale->denominator;
    return RoundDownToMultiple(static_cast<int>(scaled), align);
  };
  *out_width = fit(*cropped_width);
  *out_height = fit(*cropped_height);
  if (*out_width <= 0 || *out_height <= 0) return false;
  // Crop back to the exact source area of the output, so scaling keeps the aspect ratio.
  *cropped_width = std::min(*cropped_width,
                            static_cast<int>(static_cast<int64_t>(*out_width) * scale->denominator / scale->numerator));
  *cropped_height = std::min(
      *cropped_height, static_cast<int>(static_cast<int64_t>(*out_height) * scale->denominator / scale->numerator));

  ++frames_out_;
  if (scale->numerator != scale->denominator) ++frames_scaled_;
  if (previous_width_ && (previous_width_ != *out_width || previous_height_ != *out_height)) {
    ++adaption_changes_;
    RTC_LOG(LS_INFO) << "Frame size changed: scaled " << frames_scaled_ << " / out " << frames_out_ << " / in "
                     << frames_in_ << " Changes: " << adaption_changes_ << " Input: " << in_width << "x"
                     << in_height << " Scale: " << scale->numerator << "/" << scale->denominator
                     << " Output: " << *out_width << "x" << *out_height;
  }
  previous_width_ = *out_width;
  previous_height_ = *out_height;
  return true;
}

void VideoAdapter::OnOutputFormatRequest(const std::optional<VideoFormat>& format) {
  std::optional<std::pair<int, int>> target_aspect_ratio;
  std::optional<int> max_pixel_count;
  std::optional<int> max_fps;
  if (format) {
    target_aspect_ratio = std::make_pair(format->width, format->height);
    const int64_t pixels = static_cast<int64_t>(format->width) * format->height;
    max_pixel_count = static_cast<int>(std::min<int64_t>(std::max<int64_t>(pixels, 0), std::numeric_limits<int>::max()));
    if (format->interval > 0)
      max_fps = static_cast<int>(std::max<int64_t>(1, 1000000000 / format->interval));
  }
  OnOutputFormatRequest(target_aspect_ratio, max_pixel_count, max_fps);
}

void VideoAdapter::OnOutputFormatRequest(const std::optional<std::pair<int, int>>& target_aspect_ratio,
                                         const std::optional<int>& max_pixel_count,
                                         const std::optional<int>& max_fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0×0 means "no frames"; a ratio with one zero side has no meaning and is ignored.
  std::optional<std::pair<int, int>> landscape;
  std::optional<std::pair<int, int>> portrait;
  if (target_aspect_ratio && target_aspect_ratio->first > 0 && target_aspect_ratio->second > 0) {
    const int a = std::max(target_aspect_ratio->first, target_aspect_ratio->second);
    const int b = std::min(target_aspect_ratio->first, target_aspect_ratio->second);
    landscape = std::make_pair(a, b);
    portrait = std::make_pair(b, a);
  }
  target_landscape_aspect_ratio_ = landscape;
  target_portrait_aspect_ratio_ = portrait;
  max_landscape_pixel_count_ = max_pixel_count;
  max_portrait_pixel_count_ = max_pixel_count;
  max_fps_ = max_fps;
  next_frame_timestamp_ns_.reset();
}

void VideoAdapter::OnSinkWants(const rtc::VideoSinkWants& sink_wants) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolution_request_max_pixel_count_ = sink_wants.max_pixel_count;
  resolution_request_target_pixel_count_ = sink_wants.target_pixel_count.value_or(resolution_request_max_pixel_count_);
  max_framerate_request_ = sink_wants.max_framerate_fps;
  const int sink_alignment = std::max(1, sink_wants.resolution_alignment);
  // Both the source's and the sinks' alignment must hold.
  int a = source_resolution_alignment_, b = sink_alignment;
  while (b) {
    int t = a % b;
    a = b;
    b = t;
  }
  resolution_alignment_ = source_resolution_alignment_ / a * sink_alignment;
}

void VideoAdapter::OnResolutionFramerateRequest(const std::optional<int>& target_pixel_count, int max_pixel_count,
                                                int max_framerate_fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolution_request_max_pixel_count_ = max_pixel_count;
  resolution_request_target_pixel_count_ = target_pixel_count.value_or(resolution_request_max_pixel_count_);
  max_framerate_request_ = max_framerate_fps;
}

int VideoAdapter::GetTargetFramerate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::min(max_framerate_request_, max_fps_.value_or(std::numeric_limits<int>::max()));
}

}  // namespace cricket
