#include "modules/video_coding/utility/frame_dropper.h"

#include <algorithm>

namespace webrtc {

FrameDropper::FrameDropper() { Reset(); }

void FrameDropper::Reset() {
  accumulator_bytes_ = 0.0;
  key_frame_excess_bytes_ = 0.0;
  key_frame_spread_left_ = 0;
}

void FrameDropper::Enable(bool enable) { enabled_ = enable; }

void FrameDropper::SetRates(double bitrate_kbps, double incoming_frame_rate) {
  // A rate cut leaves a bucket sized for the old rate: clamp it to the new allowance at once.
  target_bitrate_kbps_ = std::max(0.0, bitrate_kbps);
  if (incoming_frame_rate > 0) incoming_frame_rate_ = incoming_frame_rate;
  const double max_bytes = kMaxFramesInBucket * target_bitrate_kbps_ * 1000.0 / 8.0 / incoming_frame_rate_;
  accumulator_bytes_ = std::min(accumulator_bytes_, max_bytes);
}

void FrameDropper::Fill(size_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  double bytes = static_cast<double>(frame_size_bytes);
  if (!delta_frame && target_bitrate_kbps_ > 0) {
    // A key frame's excess over an average frame is paid back over several intervals, so the frames just
    // after it are not all dropped.
    const double average = target_bitrate_kbps_ * 1000.0 / 8.0 / incoming_frame_rate_;
    if (bytes > average) {
      key_frame_excess_bytes_ += bytes - average;
      key_frame_spread_left_ = kKeyFrameSpreadFrames;
      bytes = average;
    }
  }
  accumulator_bytes_ += bytes;
}

void FrameDropper::Leak(double input_framerate) {
  if (!enabled_) return;
  if (input_framerate > 0) incoming_frame_rate_ = input_framerate;
  if (key_frame_spread_left_ > 0) {
    const double share = key_frame_excess_bytes_ / key_frame_spread_left_;
    accumulator_bytes_ += share;
    key_frame_excess_bytes_ -= share;
    --key_frame_spread_left_;
  }
  accumulator_bytes_ -= target_bitrate_kbps_ * 1000.0 / 8.0 / incoming_frame_rate_;
  if (accumulator_bytes_ < 0) accumulator_bytes_ = 0;
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (target_bitrate_kbps_ <= 0) return true;
  const double frame_bytes = target_bitrate_kbps_ * 1000.0 / 8.0 / incoming_frame_rate_;
  // Drop while the bucket holds more than its allowance.
  return accumulator_bytes_ > kMaxFramesInBucket * frame_bytes;
}

}  // namespace webrtc
