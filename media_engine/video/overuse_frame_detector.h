// Whether encoding keeps the CPU too busy: the share of each frame interval the encoder spends on a frame
// (encode usage, smoothed), judged every few seconds. Overuse at two checks in a row asks for a step down;
// underuse, once the last step down is old enough, for a step up. The clock is the caller's, so it runs in
// fake time.
#ifndef VIDEO_OVERUSE_FRAME_DETECTOR_H_
#define VIDEO_OVERUSE_FRAME_DETECTOR_H_

#include <cstdint>
#include <optional>

namespace webrtc {

class OveruseFrameDetector {
 public:
  struct Options {
    int low_encode_usage_threshold_percent = 42;
    int high_encode_usage_threshold_percent = 85;
    int64_t check_interval_ms = 5000;
    // Checks in a row over the high threshold before a step down.
    int high_threshold_consecutive_count = 2;
    // Frames measured before any judgement.
    int min_frame_samples = 30;
    // Time after a step down before underuse may step up.
    int64_t rampup_delay_ms = 10000;
  };
  enum class Action { kNone, kAdaptDown, kAdaptUp };

  OveruseFrameDetector() : OveruseFrameDetector(Options()) {}
  explicit OveruseFrameDetector(const Options& options) : options_(options) {}

  // A frame captured at `capture_time_us` took `encode_time_us` to encode.
  void FrameEncoded(int64_t capture_time_us, int64_t encode_time_us);
  // At most once per check interval: what the usage asks for. Steps up only follow a step down of its own.
  Action Check(int64_t now_ms);
  // Unset until enough frames were measured.
  std::optional<int> EncodeUsagePercent() const;
  // The input changed (size, pause): the measurement starts over.
  void Reset();

 private:
  const Options options_;
  std::optional<int64_t> last_capture_us_;
  double filtered_encode_us_ = 0;
  double filtered_interval_us_ = 0;
  int samples_ = 0;
  std::optional<int64_t> last_check_ms_;
  int overuse_checks_ = 0;
  int steps_down_ = 0;
  int64_t last_step_down_ms_ = 0;
};

}  // namespace webrtc

#endif  // VIDEO_OVERUSE_FRAME_DETECTOR_H_
