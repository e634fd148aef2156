#include "modules/congestion_controller/goog_cc/bitrate_estimator.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {
// Variance added per update: the path may change between samples.
constexpr float kProcessNoise = 5.0f;
}  // namespace

BitrateEstimator::BitrateEstimator() = default;
BitrateEstimator::~BitrateEstimator() = default;

void BitrateEstimator::Update(Timestamp at_time, DataSize amount, bool in_alr) {
  // The first estimate uses a longer window, as the first packets often come in a burst.
  const int rate_window_ms = bitrate_estimate_kbps_ < 0.f ? initial_window_ms_ : noninitial_window_ms_;
  bool is_small_sample = false;
  const float bitrate_sample_kbps =
      UpdateWindow(at_time.ms(), static_cast<int>(amount.bytes()), rate_window_ms, &is_small_sample);
  if (bitrate_sample_kbps < 0.0f)
    return;
  if (bitrate_estimate_kbps_ < 0.0f) {
    bitrate_estimate_kbps_ = bitrate_sample_kbps;
    return;
  }
  // The further a sample lies from the estimate, the less it is trusted.
  const double scale = (is_small_sample && bitrate_sample_kbps < bitrate_estimate_kbps_)
                           ? small_sample_uncertainty_scale_
                           : (in_alr && bitrate_sample_kbps < bitrate_estimate_kbps_ ? uncertainty_scale_in_alr_
                                                                                       : uncertainty_scale_);
  const float sample_uncertainty =
      static_cast<float>(scale * std::abs(bitrate_estimate_kbps_ - bitrate_sample_kbps) /
                         (bitrate_estimate_kbps_ +
                          std::min(bitrate_sample_kbps, static_cast<float>(uncertainty_symmetry_cap_))));
  const float sample_var = sample_uncertainty * sample_uncertainty;
  const float pred_bitrate_estimate_var = bitrate_estimate_var_ + kProcessNoise;
  bitrate_estimate_kbps_ = (sample_var * bitrate_estimate_kbps_ + pred_bitrate_estimate_var * bitrate_sample_kbps) /
                           (sample_var + pred_bitrate_estimate_var);
  bitrate_estimate_kbps_ = std::max(bitrate_estimate_kbps_, static_cast<float>(estimate_floor_));
  bitrate_estimate_var_ = sample_var * pred_bitrate_estimate_var / (sample_var + pred_bitrate_estimate_var);
}

float BitrateEstimator::UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms, bool* is_small_sample) {
  if (now_ms < prev_time_ms_) {
    // Time went back: start over.
    prev_time_ms_ = -1;
    sum_ = 0;
    current_window_ms_ = 0;
  }
  if (prev_time_ms_ >= 0) {
    current_window_ms_ += now_ms - prev_time_ms_;
    // A gap longer than a window: the bytes before it belong to no window.
    if (now_ms - prev_time_ms_ > rate_window_ms) {
      sum_ = 0;
      current_window_ms_ %= rate_window_ms;
    }
  }
  prev_time_ms_ = now_ms;
  float bitrate_sample = -1.0f;
  if (current_window_ms_ >= rate_window_ms) {
    *is_small_sample = sum_ < small_sample_threshold_;
    bitrate_sample = 8.0f * sum_ / static_cast<float>(rate_window_ms);
    current_window_ms_ -= rate_window_ms;
    sum_ = 0;
  }
  sum_ += bytes;
  return bitrate_sample;
}

std::optional<DataRate> BitrateEstimator::bitrate() const {
  if (bitrate_estimate_kbps_ < 0.f)
    return std::nullopt;
  return DataRate::KilobitsPerSec(bitrate_estimate_kbps_);
}

std::optional<DataRate> BitrateEstimator::PeekRate() const {
  if (current_window_ms_ > 0)
    return DataSize::Bytes(sum_) / TimeDelta::Millis(current_window_ms_);
  return std::nullopt;
}

void BitrateEstimator::ExpectFastRateChange() {
  // Certainty was built on application-limited samples: allow big moves again.
  bitrate_estimate_var_ += 200;
}

}  // namespace webrtc
