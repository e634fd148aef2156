#include "modules/video_coding/jitter_estimator.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Start: a link of about 512 kbit/s (64 bytes per ms), no queuing offset.
constexpr double kInitialSlope = 1.0 / 64.0;
constexpr double kInitialSlopeVariance = 1e-4;
constexpr double kInitialOffsetVariance = 1e2;
// How much the link's rate and the queue may change from one frame to the next.
constexpr double kSlopeProcessNoise = 1e-9;
constexpr double kOffsetProcessNoise = 1e-2;
// The noise statistics average over at most this many frames.
constexpr double kMaxNoiseCount = 400.0;
// Deviations beyond this many standard deviations count as outliers.
constexpr double kOutlierStdDevs = 3.5;
// The jitter covers this quantile of the noise (normal distribution: 99 %).
constexpr double kNoiseStdDevs = 2.33;
constexpr double kMinNoiseVariance = 1.0;
constexpr double kMaxEstimateMs = 10000.0;
// Frame sizes average with this weight on the past; the largest size fades by this factor per frame.
constexpr double kFrameSizeWeight = 0.97;
constexpr double kMaxFrameSizeDecay = 0.9999;
// A frame this much above the average (key frames) moves the average only slowly.
constexpr double kLargeFrameStdDevs = 2.0;
constexpr double kRttFilterWeight = 0.9;
constexpr int64_t kNackCountTimeoutUs = 60 * 1000 * 1000;
constexpr double kMaxFrameRate = 200.0;

}  // namespace

VCMJitterEstimator::VCMJitterEstimator(Clock* clock) : clock_(clock) { Reset(); }

VCMJitterEstimator::~VCMJitterEstimator() = default;

void VCMJitterEstimator::Reset() {
  theta_[0] = kInitialSlope;
  theta_[1] = 0.0;
  theta_cov_[0][0] = kInitialSlopeVariance;
  theta_cov_[0][1] = theta_cov_[1][0] = 0.0;
  theta_cov_[1][1] = kInitialOffsetVariance;
  q_cov_[0][0] = kSlopeProcessNoise;
  q_cov_[0][1] = q_cov_[1][0] = 0.0;
  q_cov_[1][1] = kOffsetProcessNoise;
  avg_frame_size_ = 500.0;
  var_frame_size_ = 100.0;
  max_frame_size_ = 500.0;
  frame_size_sum_ = 0;
  frame_size_count_ = 0;
  avg_noise_ = 0.0;
  var_noise_ = 4.0;
  alpha_count_ = 1.0;
  last_update_time_ = -1;
  prev_frame_size_.reset();
  prev_estimate_ = -1.0;
  startup_count_ = 0;
  nack_count_ = 0;
  latest_nack_timestamp_ = 0;
  filter_jitter_estimate_ = 0.0;
  rtt_ms_ = 0.0;
  rtt_known_ = false;
  avg_frame_interval_us_ = 0.0;
  frame_interval_count_ = 0;
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame) {
  if (frame_size_bytes == 0) return;
  const int64_t now_us = clock_->TimeInMicroseconds();
  if (last_update_time_ >= 0) {
    const double interval = static_cast<double>(now_us - last_update_time_);
    if (interval > 0) {
      ++frame_interval_count_;
      const double weight = 1.0 / std::min<double>(frame_interval_count_, 30.0);
      avg_frame_interval_us_ = (1.0 - weight) * avg_frame_interval_us_ + weight * interval;
    }
  }
  last_update_time_ = now_us;

  const int32_t delta_frame_bytes =
      prev_frame_size_ ? static_cast<int32_t>(frame_size_bytes) - static_cast<int32_t>(*prev_frame_size_) : 0;
  prev_frame_size_ = frame_size_bytes;

  // Frame size statistics: the average follows ordinary frames; key frames only push the maximum.
  if (frame_size_count_ < static_cast<uint32_t>(kStartupDelaySamples)) {
    frame_size_sum_ += frame_size_bytes;
    ++frame_size_count_;
    avg_frame_size_ = static_cast<double>(frame_size_sum_) / frame_size_count_;
  }
  const double size = static_cast<double>(frame_size_bytes);
  const double size_std = std::sqrt(var_frame_size_);
  if (size < avg_frame_size_ + kLargeFrameStdDevs * size_std) {
    avg_frame_size_ = kFrameSizeWeight * avg_frame_size_ + (1 - kFrameSizeWeight) * size;
  }
  var_frame_size_ = std::max(kFrameSizeWeight * var_frame_size_ +
                                 (1 - kFrameSizeWeight) * (size - avg_frame_size_) * (size - avg_frame_size_),
                             1.0);
  max_frame_size_ = std::max(kMaxFrameSizeDecay * max_frame_size_, size);

  if (!incomplete_frame) {
    const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_frame_bytes);
    const double std_dev = std::sqrt(var_noise_);
    if (std::fabs(deviation) < kOutlierStdDevs * std_dev ||
        size > avg_frame_size_ + kLargeFrameStdDevs * std::sqrt(var_frame_size_)) {
      // Ordinary frames and large ones (which carry the slope's information) update the filter.
      EstimateRandomJitter(deviation);
      if (delta_frame_bytes != 0 || startup_count_ >= kStartupDelaySamples) {
        KalmanEstimateChannel(frame_delay_ms, delta_frame_bytes);
      }
    } else {
      // An outlier counts at the edge of the accepted band, so one burst does not blow the noise up.
      EstimateRandomJitter((deviation >= 0 ? 1 : -1) * kOutlierStdDevs * std_dev);
    }
  }
  if (startup_count_ < kStartupDelaySamples) ++startup_count_;
  prev_estimate_ = CalculateEstimate();
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_bytes) const {
  return static_cast<double>(frame_delay_ms) - (theta_[0] * delta_frame_bytes + theta_[1]);
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_bytes) {
  // Predict.
  double p[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) p[i][j] = theta_cov_[i][j] + q_cov_[i][j];
  // Update with the observation h = (delta bytes, 1).
  const double h0 = delta_frame_bytes;
  const double ph0 = p[0][0] * h0 + p[0][1];
  const double ph1 = p[1][0] * h0 + p[1][1];
  const double measurement_noise = std::max(var_noise_, kMinNoiseVariance);
  const double innovation_var = h0 * ph0 + ph1 + measurement_noise;
  if (innovation_var <= 0) return;
  const double k0 = ph0 / innovation_var;
  const double k1 = ph1 / innovation_var;
  const double residual = DeviationFromExpectedDelay(frame_delay_ms, delta_frame_bytes);
  theta_[0] += k0 * residual;
  theta_[1] += k1 * residual;
  // The link has a finite rate: the slope stays positive.
  theta_[0] = std::max(theta_[0], 1e-6);
  theta_cov_[0][0] = p[0][0] - k0 * ph0;
  theta_cov_[0][1] = p[0][1] - k0 * ph1;
  theta_cov_[1][0] = p[1][0] - k1 * ph0;
  theta_cov_[1][1] = p[1][1] - k1 * ph1;
  // Keep the covariance a covariance despite rounding.
  theta_cov_[0][0] = std::max(theta_cov_[0][0], 1e-12);
  theta_cov_[1][1] = std::max(theta_cov_[1][1], 1e-9);
}

double VCMJitterEstimator::EstimateRandomJitter(double d_dT) {
  alpha_count_ = std::min(alpha_count_ + 1.0, kMaxNoiseCount);
  const double alpha = (alpha_count_ - 1.0) / alpha_count_;
  avg_noise_ = alpha * avg_noise_ + (1.0 - alpha) * d_dT;
  var_noise_ = std::max(alpha * var_noise_ + (1.0 - alpha) * (d_dT - avg_noise_) * (d_dT - avg_noise_),
                        kMinNoiseVariance);
  return var_noise_;
}

double VCMJitterEstimator::NoiseThreshold() const { return std::max(kNoiseStdDevs * std::sqrt(var_noise_), 1.0); }

double VCMJitterEstimator::CalculateEstimate() {
  double estimate = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  estimate = std::clamp(estimate, 1.0, kMaxEstimateMs);
  filter_jitter_estimate_ = estimate;
  return estimate;
}

double VCMJitterEstimator::GetFrameRate() const {
  if (frame_interval_count_ == 0 || avg_frame_interval_us_ <= 0) return 0.0;
  return std::min(1e6 / avg_frame_interval_us_, kMaxFrameRate);
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < kNackLimit) ++nack_count_;
  latest_nack_timestamp_ = clock_->TimeInMicroseconds();
}

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) {
  if (rtt_ms < 0) return;
  if (!rtt_known_) {
    rtt_ms_ = static_cast<double>(rtt_ms);
    rtt_known_ = true;
  } else {
    rtt_ms_ = kRttFilterWeight * rtt_ms_ + (1 - kRttFilterWeight) * rtt_ms;
  }
}

void VCMJitterEstimator::PostProcessEstimate() {}

int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms) {
  double jitter = filter_jitter_estimate_ > 0 ? filter_jitter_estimate_ : CalculateEstimate();
  const int64_t now_us = clock_->TimeInMicroseconds();
  // Retransmissions stop counting once none was needed for a minute.
  if (nack_count_ > 0 && now_us - latest_nack_timestamp_ > kNackCountTimeoutUs) nack_count_ = 0;
  if (nack_count_ >= kNackLimit && rtt_known_) {
    double addition = rtt_ms_ * rtt_multiplier;
    if (rtt_mult_add_cap_ms) addition = std::min(addition, *rtt_mult_add_cap_ms);
    jitter += std::max(addition, 0.0);
  }
  // At very low frame rates the frames themselves are far apart; extra delay would only add latency.
  const double fps = GetFrameRate();
  if (fps > 0 && fps < 5.0) jitter *= fps / 5.0;
  return static_cast<int>(std::clamp(jitter, 0.0, kMaxEstimateMs) + 0.5);
}

}  // namespace webrtc
