// Network congestion-burst detector: follows the 95th-percentile network jitter of each receive window as a
// smoothed target delay, marks jitter spikes, and once spikes repeat holds a raised peak delay for about the
// spacing of the spikes, so a stream that sees periodic bursts keeps enough buffer between them. No lock of
// its own: the frame buffer calls it under its lock.
#ifndef MODULES_VIDEO_CODING_NCB_DETECTOR_H_
#define MODULES_VIDEO_CODING_NCB_DETECTOR_H_

#include <cstdint>
#include <deque>

#include "modules/video_coding/network_jitter_stats.h"

namespace webrtc {

class NcbDetector {
 public:
  struct Config {
    // What the configuration delivers when no document sets the keys.
    float elevated_scale_factor = 1.0f;
    float depressed_scale_factor = 0.1f;
    int64_t max_reference_duration_ms = 45000;
    int32_t max_target_delay_ms = 3500;
    bool peak_maintain_enabled = true;
    int64_t activate_segs_threshold = 2;
    int32_t max_peak_maintain_ms = 15000;
    float peak_delay_ratio = 0.35f;
    float peak_maintain_ratio = 0.2f;
    int32_t spike_absolute_jump_ms = 700;
    float spike_historical_ratio = 6.5f;
    float spike_adjacent_growth = 5.5f;

    // From the tuning configuration.
    static Config FromTuning();
  };

  struct Sample {
    int16_t jitter95;
    int64_t arrival_time_ms;
    bool spike;
  };

  static constexpr int64_t kMaxSampleCount = 30;
  // Below this jitter nothing counts as a spike.
  static constexpr int16_t kMinSpikeJitterMs = 350;
  static constexpr int32_t kMinBaselineMs = 150;

  explicit NcbDetector(const Config& config);

  // One record per receive window. A jitter95 of 0 or below (an invalid window) is ignored.
  void Update(const NetworkJitterStats& stats, int64_t now_ms);
  int32_t GetTargetDelay(int64_t now_ms) const;
  void Reset();

 private:
  void Detect(int64_t now_ms);
  bool IsSpike(int16_t curr, int16_t prev) const;
  void UpdatePeakMaintainDuration();

  const float elevated_scale_factor_;
  const float depressed_scale_factor_;
  const int64_t max_sample_count_ = kMaxSampleCount;
  const int64_t max_reference_duration_ms_;
  const int32_t max_target_delay_ms_;
  const bool peak_maintain_enabled_;
  const int64_t activate_segs_threshold_;
  const int32_t max_peak_maintain_ms_;
  const int32_t spike_absolute_jump_ms_;
  const float spike_historical_ratio_;
  const float spike_adjacent_growth_;
  // Whole numbers: a configured 0.35 acts as 0.
  const float peak_delay_ratio_;
  const float peak_maintain_ratio_;

  std::deque<Sample> window_;
  int32_t current_ncb_target_delay_ = 0;
  bool ncb_detected_ = false;
  int64_t last_spike_time_ms_ = 0;
  int32_t baseline_ = 0;
  int64_t peak_maintain_duration_ms_ = 0;
  int32_t peak_target_delay_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_NCB_DETECTOR_H_
