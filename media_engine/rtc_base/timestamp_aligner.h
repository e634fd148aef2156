// rtc::TimestampAligner maps frame capture times from a capturer's own clock onto the engine clock
// (rtc::TimeMicros). Capture times are precise but on an unrelated clock; the system time at which a
// frame arrives is on the right clock but jittery (scheduling, buffering). The aligner estimates the
// offset between the two clocks with a running average over recent frames, restarts the estimate when
// the capturer clock jumps, and then clips the result so that
//   - it is never later than the frame's arrival time (a frame cannot be captured after it arrived),
//     except where the next rule needs it to be;
//   - it strictly increases: each result is at least kMinFrameIntervalUs after the previous one.
// When clipping to the arrival time is needed, the excess is kept as a bias that is taken off later
// frames (and slowly released), so the output follows the earliest arrivals rather than being clipped
// frame after frame; the drift from the capturer's own frame spacing stays bounded.
// Not thread-safe: call from the capture thread.
#ifndef RTC_BASE_TIMESTAMP_ALIGNER_H_
#define RTC_BASE_TIMESTAMP_ALIGNER_H_

#include <cstdint>

namespace rtc {

class TimestampAligner {
 public:
  // A capturer clock step larger than this restarts the offset estimate.
  static constexpr int64_t kResetThresholdUs = 300000;
  // Smallest spacing of two translated timestamps.
  static constexpr int64_t kMinFrameIntervalUs = 1000;
  // Frames in the running average once it is full.
  static constexpr int kWindowFrames = 100;

  TimestampAligner();
  ~TimestampAligner();
  TimestampAligner(const TimestampAligner&) = delete;
  TimestampAligner& operator=(const TimestampAligner&) = delete;

  // Translates a frame's capturer time, given the system time (rtc::TimeMicros) at which it arrived,
  // and updates the estimate. Returns the capture time on the system clock.
  int64_t TranslateTimestamp(int64_t capturer_time_us, int64_t system_time_us);

  // Translates another capturer time with the current estimate, without updating or clipping (for
  // events on the capturer clock other than frames). Before the first frame returns the input.
  int64_t TranslateTimestamp(int64_t capturer_time_us) const;

 protected:
  // Feeds one (capturer, system) pair into the offset estimate; returns the estimated offset.
  int64_t UpdateOffset(int64_t capturer_time_us, int64_t system_time_us);
  // Applies the clipping rules above to a filtered timestamp.
  int64_t ClipTimestamp(int64_t filtered_time_us, int64_t system_time_us);

 private:
  int frames_seen_;
  int64_t offset_us_;  // estimated system time minus capturer time
  int64_t clip_bias_us_;
  int64_t prev_translated_time_us_;
  bool has_prev_translated_;
};

}  // namespace rtc

#endif  // RTC_BASE_TIMESTAMP_ALIGNER_H_
