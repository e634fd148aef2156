/*
 * Turns packet arrival times into a target buffer delay. Update feeds each arrival into a decaying
 * histogram of relative delays in 10 ms buckets, and UpdateTarget reads the current quantile from
 * it, adds a packet and clamps the sum to the limits. The setters and AdaptQuantile change an
 * input of that calculation and run UpdateTarget again, so target_ms_ stays in step.
 */
#include "modules/audio_coding/neteq/delay_manager.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {
constexpr int kWindowMs = 2000;
constexpr double kMinQuantile = 0.90;
constexpr double kMaxQuantile = 0.99;
constexpr double kConcealedShareToRise = 0.02;
constexpr double kForgetFactor = 0.983;
}  // namespace

DelayManager::DelayManager(int min_delay_ms, int max_delay_ms)
    : min_delay_ms_(std::max(0, min_delay_ms)), max_delay_ms_(std::max(kBucketMs, max_delay_ms)) {
  Reset();
}

// The adapted quantile, packet length and peak count survive a reset. With 20 ms packets the start
// guess lands in bucket (80 - 20) / 10 = 6, which UpdateTarget turns into 70 + 20 = 90 ms.
void DelayManager::Reset() {
  histogram_.assign(static_cast<size_t>(max_delay_ms_ / kBucketMs + 1), 0.0);
  // Start from a safe guess; it fades as real arrivals come in.
  histogram_[std::min(histogram_.size() - 1, static_cast<size_t>((kStartDelayMs - packet_ms_) / kBucketMs))] = 1.0;
  updates_ = 0;
  window_.clear();
  last_timestamp_.reset();
  UpdateTarget();
}

int DelayManager::Update(uint32_t timestamp, int sample_rate_hz, int64_t arrival_time_ms) {
  if (sample_rate_hz <= 0) return 0;
  if (last_timestamp_) {
    // The signed 32-bit difference copes with wrap-around and reordering: a step from 4294967200
    // to 864 adds 960.
    unwrapped_timestamp_ += static_cast<int32_t>(timestamp - *last_timestamp_);
  } else {
    unwrapped_timestamp_ = 0;
  }
  last_timestamp_ = timestamp;
  const double media_ms = static_cast<double>(unwrapped_timestamp_) * 1000.0 / sample_rate_hz;
  window_.push_back({arrival_time_ms, static_cast<double>(arrival_time_ms) - media_ms});
  while (!window_.empty() && window_.front().arrival_ms < arrival_time_ms - kWindowMs) window_.pop_front();
  double earliest = window_.back().lateness_ms;
  for (const auto& a : window_) earliest = std::min(earliest, a.lateness_ms);
  const double relative = std::max(0.0, window_.back().lateness_ms - earliest);

  // Forget slowly once settled; at first, average so the start guess goes quickly.
  ++updates_;
  // Scaling by `forget` and adding 1 - forget keeps a histogram sum of 1 at 1. The first update
  // uses 0.5, the second 0.667, and from the 58th on 0.983 applies.
  const double forget = std::min(kForgetFactor, 1.0 - 1.0 / (updates_ + 1.0));
  for (double& h : histogram_) h *= forget;
  const size_t bucket = std::min(histogram_.size() - 1, static_cast<size_t>(relative / kBucketMs));
  histogram_[bucket] += 1.0 - forget;
  if (relative > std::max(2.0 * target_ms_, 100.0)) ++jitter_peaks_;
  UpdateTarget();
  return static_cast<int>(std::lround(relative));
}

void DelayManager::UpdateTarget() {
  double total = 0;
  for (double h : histogram_) total += h;
  double sum = 0;
  size_t k = 0;
  for (; k < histogram_.size(); ++k) {
    sum += histogram_[k];
    // Measured against the actual total, since SetMaximumDelay may have cut off buckets and left
    // the sum below 1.
    if (sum >= quantile_ * total) break;
  }
  const int quantile_ms = static_cast<int>(k + 1) * kBucketMs;
  target_ms_ = std::clamp(quantile_ms + packet_ms_, std::max(min_delay_ms_, packet_ms_), max_delay_ms_);
}

void DelayManager::SetPacketAudioLengthMs(int ms) {
  if (ms > 0 && ms != packet_ms_) {
    packet_ms_ = ms;
    UpdateTarget();
  }
}

void DelayManager::AdaptQuantile(double concealed_share) {
  const double before = quantile_;
  if (concealed_share > kConcealedShareToRise) {
    quantile_ = std::min(kMaxQuantile, quantile_ + 0.01);
  } else if (concealed_share <= 0) {
    quantile_ = std::max(kMinQuantile, quantile_ - 0.005);
  }
  if (quantile_ != before) UpdateTarget();
}

bool DelayManager::SetMinimumDelay(int ms) {
  if (ms < 0 || ms > max_delay_ms_) return false;
  min_delay_ms_ = ms;
  UpdateTarget();
  return true;
}

bool DelayManager::SetMaximumDelay(int ms) {
  if (ms < std::max(min_delay_ms_, kBucketMs)) return false;
  max_delay_ms_ = ms;
  histogram_.resize(static_cast<size_t>(max_delay_ms_ / kBucketMs + 1), 0.0);
  UpdateTarget();
  return true;
}

}  // namespace webrtc
