// Estimates how much delay received video frames need to absorb network jitter. Two modes:
// - histogram (the default): a high quantile of a decaying histogram of inter-frame delays, mapped through a
//   configurable gain map; the samples are inflated by a margin ratio that rises while rendering stalls;
// - Kalman: a two-state filter follows the frame delay as (size-dependent transmission time + queuing
//   offset); the jitter is what the size term needs for the largest frames plus a multiple of the remaining
//   noise, round trips add once frames need NACKs, and a floor follows the recent inter-frame delays.
// No lock of its own: the frame buffer calls it under its lock. The gain map is process-wide.
#ifndef MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
#define MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace webrtc {

class Clock;
class Histogram;

class VCMJitterEstimator {
 public:
  // Reads the tuning configuration.
  explicit VCMJitterEstimator(Clock* clock);
  virtual ~VCMJitterEstimator();
  VCMJitterEstimator(const VCMJitterEstimator&) = delete;
  VCMJitterEstimator& operator=(const VCMJitterEstimator&) = delete;

  // Starts the Kalman filter and the inter-frame delay ring again; the histogram, margin ratio, loss and
  // RTT survive.
  void Reset();

  // One frame: its delay relative to the previous one (arrival difference minus send-time difference, ms),
  // its size in bytes, and whether it arrived incomplete.
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame = false);

  // The jitter delay in ms. `rtt_multiplier` weighs the round trip added once NACKs matter;
  // `rtt_mult_add_cap_ms` bounds that addition (Kalman mode).
  virtual int GetJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms);

  // A frame needed retransmissions.
  void FrameNacked();
  void UpdateRtt(int64_t rtt_ms);

  // One inter-frame delay (ms) per superframe handed to decoding.
  void AddFrameDelaySample(int64_t delay_ms);
  // Fraction 0..1; other values are ignored.
  void SetLossRate(float fraction);
  // The render block ratio 0..1: stalls raise the margin ratio, a stall-free period lowers it.
  void UpdateBlockRatio(float ratio);
  // Histogram mode: the mapped quantile. Kalman mode: the mean of the last 100 inter-frame delays (0 until
  // 100 were seen).
  int64_t GetHistogramJitter();

  // Parses "key-value,key-value,..." (whole int32 numbers) into the process-wide gain map. Returns false,
  // leaving the map as it was, when an item does not parse; a repeated key takes the last value.
  static bool UpdateGainParam(const std::string& text);
  static std::map<int32_t, int32_t> GainMapForTesting();
  static void ResetGainMapForTesting();

  float margin_ratio() const { return margin_ratio_; }
  int32_t quantile_q30() const { return quantile_q30_; }
  int32_t forget_factor_q15() const { return forget_factor_q15_; }

  // Sizes below this many bytes do not move the size filter while the estimator is warming up.
  static constexpr int kStartupDelaySamples = 30;
  static constexpr int kNackLimit = 3;
  static constexpr int kHistogramBuckets = 3000;
  static constexpr int kFrameDelayRingSize = 100;
  // 0.97 in Q30 and 0.995 in Q15: the quantile and forget factor unless configured.
  static constexpr int32_t kDefaultQuantileQ30 = 1041529569;
  static constexpr int32_t kDefaultForgetFactorQ15 = 32604;

 private:
  double EstimateRandomJitter(double d_dT);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_bytes);
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_bytes) const;
  double GetFrameRate() const;
  // The histogram quantile through the gain map.
  int64_t MappedHistogramQuantile() const;
  int KalmanJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms);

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

  // Added to the filter's state; Reset leaves all but the ring alone.
  const bool histogram_mode_;
  const bool quantile_adaption_;
  std::shared_ptr<Histogram> histogram_;
  int32_t quantile_q30_ = kDefaultQuantileQ30;
  int32_t forget_factor_q15_ = kDefaultForgetFactorQ15;
  float margin_ratio_;
  float min_margin_ratio_;
  float max_margin_ratio_;
  float margin_ratio_step_;
  float block_threshold_;
  float last_block_ratio_ = 0;
  int32_t prev_frame_delay_ms_ = 0;
  int64_t frame_delays_[kFrameDelayRingSize] = {};
  int32_t frame_delay_count_ = 0;
  bool frame_delay_ring_full_ = false;
  int64_t prev_frame_jitter_adjust_ms_ = 0;
  float loss_fraction_ = 0;
  int64_t last_rtt_ms_ = 0;
  int64_t last_rtt_time_us_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
