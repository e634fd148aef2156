#include "modules/video_coding/timestamp_extrapolator.h"

#include <cmath>

namespace webrtc {
namespace {

// Samples weigh less by this factor per newer sample (a memory of about a thousand frames).
constexpr double kForgettingFactor = 0.999;
// Prior uncertainty of the rate (sender clocks are close to 90 kHz) and of the offset, relative to the
// arrival noise.
constexpr double kRateVariance = 1e-6;
constexpr double kOffsetVariance = 1.0;
// A stream silent this long starts a new fit.
constexpr int64_t kMaxSilenceMs = 10000;

}  // namespace

TimestampExtrapolator::TimestampExtrapolator(int64_t start_ms) { Reset(start_ms); }

void TimestampExtrapolator::Reset(int64_t start_ms) {
  start_ms_ = static_cast<double>(start_ms);
  prev_ms_ = start_ms_;
  w_[0] = 1.0;
  w_[1] = 0.0;
  p_[0][0] = kRateVariance;
  p_[0][1] = p_[1][0] = 0.0;
  p_[1][1] = kOffsetVariance;
  first_unwrapped_timestamp_.reset();
  prev_unwrapped_timestamp_ = 0;
  unwrapper_ = TimestampUnwrapper();
  packet_count_ = 0;
  jumps_ = 0;
}

void TimestampExtrapolator::Update(int64_t t_ms, uint32_t ts90khz) {
  if (packet_count_ > 0 && t_ms - static_cast<int64_t>(prev_ms_) > kMaxSilenceMs) Reset(t_ms);
  const int64_t unwrapped = unwrapper_.Unwrap(ts90khz);
  if (!first_unwrapped_timestamp_) {
    first_unwrapped_timestamp_ = unwrapped;
    start_ms_ = static_cast<double>(t_ms);
  }
  const double x = static_cast<double>(unwrapped - *first_unwrapped_timestamp_) / 90.0;
  const double y = static_cast<double>(t_ms) - start_ms_;
  const double error = y - (w_[0] * x + w_[1]);

  if (packet_count_ > 0 && std::fabs(error) > kJumpThresholdMs) {
    // One late or early frame is noise; several in a row mean the sender's clock jumped.
    if (++jumps_ < kMaxJumps) return;
    Reset(t_ms);
    Update(t_ms, ts90khz);
    return;
  }
  jumps_ = 0;

  // Recursive least squares on (x, 1).
  const double px0 = p_[0][0] * x + p_[0][1];
  const double px1 = p_[1][0] * x + p_[1][1];
  const double denominator = kForgettingFactor + x * px0 + px1;
  const double k0 = px0 / denominator;
  const double k1 = px1 / denominator;
  w_[0] += k0 * error;
  w_[1] += k1 * error;
  const double p00 = (p_[0][0] - k0 * px0) / kForgettingFactor;
  const double p01 = (p_[0][1] - k0 * px1) / kForgettingFactor;
  const double p10 = (p_[1][0] - k1 * px0) / kForgettingFactor;
  const double p11 = (p_[1][1] - k1 * px1) / kForgettingFactor;
  p_[0][0] = p00;
  p_[0][1] = p01;
  p_[1][0] = p10;
  p_[1][1] = p11;

  prev_ms_ = static_cast<double>(t_ms);
  prev_unwrapped_timestamp_ = unwrapped;
  ++packet_count_;
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp90khz) {
  if (!first_unwrapped_timestamp_) return -1;
  const int64_t unwrapped = unwrapper_.UnwrapWithoutUpdate(timestamp90khz);
  const double x = static_cast<double>(unwrapped - *first_unwrapped_timestamp_) / 90.0;
  return static_cast<int64_t>(std::llround(start_ms_ + w_[0] * x + w_[1]));
}

}  // namespace webrtc
