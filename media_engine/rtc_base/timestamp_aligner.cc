#include "rtc_base/timestamp_aligner.h"

#include <cstdlib>

namespace rtc {

TimestampAligner::TimestampAligner()
    : frames_seen_(0), offset_us_(0), clip_bias_us_(0), prev_translated_time_us_(0), has_prev_translated_(false) {}

TimestampAligner::~TimestampAligner() = default;

int64_t TimestampAligner::TranslateTimestamp(int64_t capturer_time_us, int64_t system_time_us) {
  const int64_t offset = UpdateOffset(capturer_time_us, system_time_us);
  return ClipTimestamp(capturer_time_us + offset - clip_bias_us_, system_time_us);
}

int64_t TimestampAligner::TranslateTimestamp(int64_t capturer_time_us) const {
  if (frames_seen_ == 0)
    return capturer_time_us;
  return capturer_time_us + offset_us_ - clip_bias_us_;
}

int64_t TimestampAligner::UpdateOffset(int64_t capturer_time_us, int64_t system_time_us) {
  const int64_t diff = system_time_us - capturer_time_us;
  // Arrival jitter moves `diff` by milliseconds; a much larger change means the capturer clock (or the
  // system clock) jumped, and the old estimate is worthless.
  if (frames_seen_ == 0 || std::llabs(diff - offset_us_) > kResetThresholdUs) {
    frames_seen_ = 0;
    offset_us_ = diff;
    clip_bias_us_ = 0;
  }
  // A cumulative average that turns into an exponential one over kWindowFrames: quick to settle at the
  // start, then slow enough to average jitter away while still following clock drift.
  if (frames_seen_ < kWindowFrames)
    ++frames_seen_;
  offset_us_ += (diff - offset_us_) / frames_seen_;
  return offset_us_;
}

int64_t TimestampAligner::ClipTimestamp(int64_t filtered_time_us, int64_t system_time_us) {
  int64_t time_us = filtered_time_us;
  if (time_us > system_time_us) {
    // The estimate ran ahead of the arrival: remember by how much so later frames start lower.
    clip_bias_us_ += time_us - system_time_us;
    time_us = system_time_us;
  } else if (clip_bias_us_ > 0) {
    // Let the bias go slowly, so a burst of early arrivals does not pull the output down for good.
    clip_bias_us_ -= (clip_bias_us_ + kWindowFrames - 1) / kWindowFrames;
  }
  if (has_prev_translated_ && time_us < prev_translated_time_us_ + kMinFrameIntervalUs)
    time_us = prev_translated_time_us_ + kMinFrameIntervalUs;
  prev_translated_time_us_ = time_us;
  has_prev_translated_ = true;
  return time_us;
}

}  // namespace rtc

