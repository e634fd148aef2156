// Estimates how much delay received video frames need to absorb network jitter. A two-state Kalman filter
// follows the frame delay as (size-dependent transmission time + queuing offset); the jitter is what the
// size term needs for the largest frames plus a multiple of the remaining noise. Round trips add to the
// estimate once frames start needing NACKs.
#ifndef MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
#define MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_

#include <cstdint>
#include <optional>

namespace webrtc {

class Clock;

class VCMJitterEstimator {
 public:
  explicit VCMJitterEstimator(Clock* clock);
  virtual ~VCMJitterEstimator();
  VCMJitterEstimator(const VCMJitterEstimator&) = delete;
  VCMJitterEstimator& operator=(const VCMJitterEstimator&) = delete;

  void Reset();

  // One frame: its delay relative to the previous one (arrival difference minus send-time difference, ms),
  // its size in bytes, and whether it arrived incomplete.
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame = false);

  // The jitter delay in ms. `rtt_multiplier` weighs the round trip added once NACKs matter;
  // `rtt_mult_add_cap_ms` bounds that addition.
  virtual int GetJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms);

  // A frame needed retransmissions.
  void FrameNacked();
  void UpdateRtt(int64_t rtt_ms);

  // Sizes below this many bytes do not move the size filter while the estimator is warming up.
  static constexpr int kStartupDelaySamples = 30;
  static constexpr int kNackLimit = 3;

 private:
  double EstimateRandomJitter(double d_dT);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_bytes);
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_bytes) const;
  double GetFrameRate() const;
  void PostProcessEstimate();

  Clock* const clock_;

  // Filter state: theta[0] ms per byte, theta[1] ms offset; its covariance; process noise.
  double theta_[2];
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t frame_size_sum_;
  uint32_t frame_size_count_;
  double avg_noise_;
  double var_noise_;
  double alpha_count_;
  int64_t last_update_time_;
  std::optional<int64_t> prev_frame_size_;
  double prev_estimate_;
  int startup_count_;
  int nack_count_;
  int64_t latest_nack_timestamp_;
  double filter_jitter_estimate_;
  // Smoothed RTT (ms).
  double rtt_ms_;
  bool rtt_known_;
  // Running mean of frame intervals (us) for the frame rate.
  double avg_frame_interval_us_;
  int frame_interval_count_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
