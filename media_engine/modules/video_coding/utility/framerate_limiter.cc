#include "modules/video_coding/utility/framerate_limiter.h"

namespace webrtc {

namespace {
// A frame up to this share of an interval ahead of its slot still takes it.
constexpr int64_t kEarlyShare = 5;  // 1/5
}  // namespace

void FramerateLimiter::SetMaxFramerate(double fps) {
  if (fps == max_fps_) return;
  max_fps_ = fps > 0 ? fps : 0;
  next_us_ = -1;
}

bool FramerateLimiter::ShouldDrop(int64_t time_us) {
  if (max_fps_ <= 0) return false;
  const int64_t interval_us = static_cast<int64_t>(1e6 / max_fps_);
  // Time that went back (another source) starts anew.
  if (next_us_ >= 0 && time_us < next_us_ - 2 * interval_us) next_us_ = -1;
  if (next_us_ >= 0 && time_us < next_us_ - interval_us / kEarlyShare) return true;
  // Slots follow each other so the average holds; after a gap they start anew, without a burst.
  if (next_us_ < 0 || time_us > next_us_ + interval_us) {
    next_us_ = time_us + interval_us;
  } else {
    next_us_ += interval_us;
  }
  return false;
}

}  // namespace webrtc
