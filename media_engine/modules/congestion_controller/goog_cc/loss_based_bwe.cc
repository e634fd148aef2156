/*
 * Turns packet feedback into a target bitrate that follows the loss trend. Update() is the entry:
 * a probe result sets the target at once, while other feedback goes through the loss window,
 * becomes a sample in the trend window and, once that holds enough samples, is classified and
 * passed to Increase() or Decrease(). The configured mode picks between classic rules, built on
 * fixed loss deviations, and optimized ones driven by slope and round trip. Stable periods store a
 * loss level against which later losses are measured.
 */
#include "modules/congestion_controller/goog_cc/loss_based_bwe.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
constexpr int64_t kClassicSampleIntervalMs = 300;
// Serves two comparisons: distance from the window mean in ComputeStatistics() and rise over the
// stable loss in Classify().
constexpr float kDeviation = 0.1f;
constexpr float kClassicLimitedLoss = 0.7f;
constexpr int kClassicLimitedSamples = 12;
constexpr int64_t kNotStableLogUs = 60000000;

// llround() has no defined result outside the int64_t range, so the ends saturate and NaN becomes
// 0. Callers may therefore divide by a zero delivery share: infinity comes out as kInfinite.
int64_t SaturatingRound(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= 9.2e18)
    return LossBasedBwe::kInfinite;
  if (value <= -9.2e18)
    return std::numeric_limits<int64_t>::min();
  return std::llround(value);
}

int64_t PrintedRate(int64_t bps) { return bps == LossBasedBwe::kInfinite ? -1 : bps; }
}  // namespace

const char* LossTrendStateName(int32_t state) {
  switch (state) {
    case kLossTrendStable:
      return "Stable";
    case kLossTrendLimited:
      return "Limited";
    case kLossTrendUnstable:
      return "Unstable";
  }
  return "Unknown";
}

bool LossTrendWindow::Add(float loss, int64_t ack_bps, int64_t now_ms) {
  samples_.push_back({loss, ack_bps, now_ms});
  loss_sum_ += loss;
  ack_sum_ = (ack_sum_ > LossBasedBwe::kInfinite - ack_bps) ? LossBasedBwe::kInfinite : ack_sum_ + ack_bps;
  if (samples_.size() < kMinSamples)
    return false;
  auto drop_oldest = [this] {
    loss_sum_ -= samples_.front().loss;
    // A saturated sum has lost its true value, so subtracting from it would give a wrong one; it
    // stays at kInfinite until Clear().
    if (ack_sum_ != LossBasedBwe::kInfinite)
      ack_sum_ -= samples_.front().ack_bps;
    samples_.pop_front();
  };
  // At one sample per 100 ms the 51st is the first to span 5000 ms and yield statistics. At most
  // one sample leaves per call, so the window does not shrink between calls.
  if (time_mode_) {
    const int64_t age = now_ms - samples_.front().time_ms;
    if (age < kMinSpanMs)
      return false;
    if (samples_.size() > kMinSamples && age > kMinSpanMs)
      drop_oldest();
  } else if (samples_.size() > kMinSamples) {
    drop_oldest();
  }
  // Float sums drift; a sum of non-negative values is never below zero.
  loss_sum_ = std::max(loss_sum_, 0.0f);
  ack_sum_ = std::max<int64_t>(ack_sum_, 0);
  ComputeStatistics();
  return true;
}

// Needs a non-empty window; Add() calls it with at least kMinSamples. Means come from the running
// sums, the rest is recomputed from the samples.
void LossTrendWindow::ComputeStatistics() {
  const size_t n = samples_.size();
  mean_loss_ = loss_sum_ / static_cast<float>(n);
  mean_ack_ = static_cast<double>(ack_sum_ / static_cast<int64_t>(n));
  min_loss_ = 1.0f;
  max_ack_ = 0;
  high_count_ = 0;
  low_count_ = 0;
  double squares = 0;
  double mean_t = 0;
  const int64_t oldest = samples_.front().time_ms;
  for (const Sample& s : samples_) {
    const double d = static_cast<double>(s.loss) - mean_loss_;
    squares += d * d;
    if (d > kDeviation)
      ++high_count_;
    else if (d < -kDeviation)
      ++low_count_;
    min_loss_ = std::min(min_loss_, s.loss);
    max_ack_ = std::max(max_ack_, s.ack_bps);
    mean_t += (s.time_ms - oldest) / 1000.0;
  }
  variance_ = squares / static_cast<double>(n);
  mean_t /= static_cast<double>(n);
  double numerator = 0;
  double denominator = 0;
  // Least-squares slope in loss per second. The loss needs no centring because the dt values sum
  // to zero. Loss rising 0.01 every 300 ms gives about 0.033.
  for (const Sample& s : samples_) {
    const double dt = (s.time_ms - oldest) / 1000.0 - mean_t;
    numerator += dt * s.loss;
    denominator += dt * dt;
  }
  // Samples that all share one timestamp have no slope; the previous gradient then stays.
  if (denominator != 0) {
    gradient_ = numerator / denominator;
    // A steep slope comes from a few outliers, not a trend.
    if (std::fabs(gradient_) > 0.25)
      gradient_ = 0;
  }
}

void LossTrendWindow::Clear() {
  samples_.clear();
  loss_sum_ = 0;
  ack_sum_ = 0;
  mean_loss_ = 0;
  min_loss_ = 1.0f;
  mean_ack_ = 0;
  max_ack_ = 0;
  variance_ = 0;
  high_count_ = 0;
  low_count_ = 0;
  gradient_ = 0;
}

// The settings are read once, so later configuration changes do not reach this object.
// sample_cycle_ must stay declared before trend_, which is initialized from it.
LossBasedBwe::LossBasedBwe()
    : mode_(ZRtcGlobalConfig::Instance()->optimize_loss_base_bwe),
      base_ack_(ZRtcGlobalConfig::Instance()->optimize_loss_base_bwe_base_ack),
      sample_cycle_(ZRtcGlobalConfig::Instance()->optimize_loss_base_bwe_sample_cycle),
      trend_(sample_cycle_) {
  RTC_LOG(LS_INFO) << "[" << this << "]: created " << mode_ << " " << (base_ack_ ? "true" : "false") << " "
                   << (sample_cycle_ ? "true" : "false");
}

LossBasedBwe::~LossBasedBwe() = default;

// The minimum wins when the limits cross: with max 2000000 and min 3000000 the result is 3000000.
int64_t LossBasedBwe::Clamp(int64_t bps) const { return std::max(min_bps_, std::min(bps, max_bps_)); }

void LossBasedBwe::SetMinBitrate(int64_t bps) {
  if (bps == min_bps_)
    return;
  min_bps_ = bps;
  target_bps_ = Clamp(target_bps_);
  RTC_LOG(LS_INFO) << "[" << this << "]: Update min bitrate: " << PrintedRate(bps);
}

// Lowering the max cuts the target at once; raising it leaves the target to grow through
// Increase() or a probe.
void LossBasedBwe::SetMaxBitrate(int64_t bps) {
  if (bps == max_bps_)
    return;
  max_bps_ = bps;
  target_bps_ = Clamp(target_bps_);
  RTC_LOG(LS_INFO) << "[" << this << "]: Update max bitrate: " << PrintedRate(bps);
}

void LossBasedBwe::OnSentPacket(const SentPacket& sent_packet) { loss_window_.MarkSent(sent_packet.sequence_number); }

// Callers must check changed first: an unchanged Result carries target 0, not the current target.
LossBasedBwe::Result LossBasedBwe::Update(const TransportPacketsFeedback& feedback, int64_t min_rtt_us,
                                          std::optional<DataRate> acknowledged_rate,
                                          std::optional<DataRate> probe_rate) {
  Result result;
  // A probe bypasses the trend: this feedback's packets are not recorded and no sample is taken.
  // An infinite probe rate ends at the max.
  if (probe_rate) {
    target_bps_ = Clamp(probe_rate->bps_or(kInfinite));
    result.changed = true;
    result.loss = last_reported_loss_percent_ / 100.0f;
    result.target_bps = target_bps_;
    result.trend_state = last_state_;
    last_reported_target_bps_ = target_bps_;
    RTC_LOG(LS_INFO) << "[" << this << "]: set probe bitrate " << target_bps_;
    return result;
  }
  const std::vector<PacketResult> packets = feedback.PacketsWithFeedback();
  if (packets.empty() || !feedback.feedback_time.IsFinite())
    return result;
  const int64_t now_us = feedback.feedback_time.us();
  const int64_t now_ms = feedback.feedback_time.ms();
  bool has_new_data = false;
  // Every packet must be recorded, even if no sample follows, so the loop does not stop at the
  // first new one.
  for (const PacketResult& packet : packets) {
    if (loss_window_.Record(packet.sent_packet.sequence_number, !packet.IsReceived(), now_ms))
      has_new_data = true;
  }
  // The first value is the whole clock reading, but it moves no rate because Add() wants 20
  // samples first.
  const int64_t elapsed_us = now_us - last_sample_time_us_;
  const bool optimized = mode_ != 0;
  if (optimized && sample_cycle_) {
    if (!has_new_data)
      return result;
  } else if (std::llround(elapsed_us / 1000.0) < kClassicSampleIntervalMs) {
    return result;
  }
  const std::optional<float> loss_rate = loss_window_.LossRate(now_ms);
  // Classic mode counts a missing loss rate as 0. Optimized mode waits, and since the sample time
  // is not advanced, the wait is part of the next elapsed time.
  if (optimized && !loss_rate)
    return result;
  last_sample_time_us_ = now_us;
  const float loss = loss_rate.value_or(0.0f);
  // An unknown rate enters the trend as 0 but stays empty for Increase(), which then skips the
  // acknowledged limit.
  std::optional<int64_t> ack_bps;
  if (acknowledged_rate && acknowledged_rate->IsFinite())
    ack_bps = acknowledged_rate->bps();
  if (!trend_.Add(loss, ack_bps.value_or(0), now_ms))
    return result;

  const int32_t state = Classify();
  // Only a switch between Stable and Limited restarts the duration; Limited, Unstable, Limited
  // counts as one run.
  if ((limited_seen_ && state == kLossTrendStable) || (!limited_seen_ && state == kLossTrendLimited))
    regime_duration_us_ = 0;
  regime_duration_us_ += elapsed_us;
  if (state != last_state_) {
    RTC_LOG(LS_INFO) << "[" << this << "]: trend changed: " << LossTrendStateName(state) << ", " << Describe()
                     << ", continue " << regime_duration_us_ / 1000 << " ms";
  }
  if (state == kLossTrendLimited) {
    Decrease(elapsed_us, min_rtt_us);
    if (regime_duration_us_ > kNotStableLogUs) {
      RTC_LOG(LS_WARNING) << "[" << this << "]: not stable for " << regime_duration_us_ / 1000 << " ms, "
                          << Describe();
      regime_duration_us_ = 0;
    }
    limited_seen_ = true;
  } else if (state == kLossTrendStable) {
    // Must precede Increase(), which reads the new stable loss.
    stable_loss_ = trend_.mean_loss();
    stable_send_bps_ = static_cast<int64_t>(trend_.mean_ack());
    Increase(elapsed_us, ack_bps, min_rtt_us);
    limited_seen_ = false;
  }
  last_state_ = state;
  // Loss is compared in whole percent: a move from 2.1 % to 2.9 % with the same target is not
  // reported, nor is a change of state alone.
  const int32_t loss_percent = static_cast<int32_t>(trend_.mean_loss() * 100);
  if (target_bps_ == last_reported_target_bps_ && loss_percent == last_reported_loss_percent_)
    return result;
  result.changed = true;
  result.loss = trend_.mean_loss();
  result.target_bps = target_bps_;
  result.trend_state = state;
  last_reported_target_bps_ = target_bps_;
  last_reported_loss_percent_ = loss_percent;
  return result;
}

int32_t LossBasedBwe::Classify() const {
  if (mode_ != 0) {
    // Slopes are per second. A slope that ComputeStatistics() zeroed as an outlier is still caught
    // by the variance: ten samples of 0 and ten of 1 give 0.25, so Unstable.
    if (trend_.gradient() > 0.015)
      return kLossTrendLimited;
    if (trend_.gradient() > 0.00001 || trend_.variance() > 0.005)
      return kLossTrendUnstable;
    return kLossTrendStable;
  }
  const float mean = trend_.mean_loss();
  // Steady loss is Stable at any level below 0.7, since only the spread around the mean counts.
  if (trend_.high_count() == 0 && trend_.low_count() == 0 && mean < kClassicLimitedLoss)
    return kLossTrendStable;
  if (mean > kClassicLimitedLoss)
    return kLossTrendLimited;
  int above = 0;
  // With a stable loss of 0.05, samples above 0.15 count; eleven of them still leave the trend
  // Unstable.
  for (const LossTrendWindow::Sample& sample : trend_.samples()) {
    if (sample.loss - stable_loss_ > kDeviation && ++above == kClassicLimitedSamples)
      return kLossTrendLimited;
  }
  return kLossTrendUnstable;
}

void LossBasedBwe::Increase(int64_t elapsed_us, std::optional<int64_t> ack_bps, int64_t rtt_us) {
  const bool optimized = mode_ != 0;
  if (!optimized && ack_bps) {
    // Estimates the sent rate from the delivered one. Ack 5000000 at stable loss 0.02 gives
    // 5102041 and a limit of 7653062. A target above the limit is held, not lowered.
    const double send = static_cast<double>(SaturatingRound(*ack_bps / std::max(1.0 - stable_loss_, 0.1)));
    const int64_t limit = SaturatingRound(send * 1.5);
    if (limit < target_bps_) {
      if (ack_limited_events_++ % 500 == 0) {
        RTC_LOG(LS_INFO) << "[" << this << "]: limited by ack bitrate " << *ack_bps << ", max to " << limit
                         << ", stableLoss " << stable_loss_;
      }
      return;
    }
  }
  if (target_bps_ >= max_bps_)
    return;
  // 300 ms gives 1.1^0.3, about 1.029. Optimized mode with a 100 ms round trip divides by the 500
  // ms floor instead: 1.1^0.6, about 1.059.
  double exponent = std::min(elapsed_us / 1e6, 1.0);
  if (optimized && rtt_us > 0)
    exponent = static_cast<float>(elapsed_us) / static_cast<float>(std::max<int64_t>(2 * rtt_us, 500000));
  last_increase_factor_ = std::pow(1.1, exponent);
  int64_t next = SaturatingRound(last_increase_factor_ * static_cast<double>(target_bps_));
  // This cap can also pull the target down: a peak of 1000000 without loss limits it to 3000000. A
  // peak of 0 means no known rate and sets no cap.
  if (optimized && base_ack_ && trend_.max_ack() != 0) {
    const double base = static_cast<double>(SaturatingRound(3.0 * static_cast<double>(trend_.max_ack())));
    next = std::min(next, SaturatingRound(base / (1.0 - trend_.min_loss())));
  }
  target_bps_ = Clamp(next);
}

void LossBasedBwe::Decrease(int64_t elapsed_us, int64_t rtt_us) {
  if (min_bps_ >= target_bps_)
    return;
  const float latest = trend_.samples().back().loss;
  // Only the loss above the stable level counts: latest 0.3 over stable 0.1 gives 0.95. At or
  // below that level the whole latest loss is used.
  const double base = latest > stable_loss_ ? 1.0 - 0.25 * (latest - stable_loss_) : 1.0 - 0.25 * latest;
  const double seconds = std::min(elapsed_us / 1e6, 1.0);
  const bool optimized = mode_ != 0;
  // Classic: base 0.8 over 300 ms gives about 0.935. Optimized: 300 ms at a 100 ms round trip
  // gives 0.9^3 = 0.729, and the 0.5 bound takes over from seven round trips.
  if (!optimized)
    last_decrease_factor_ = std::pow(base, seconds);
  else if (rtt_us > 0)
    last_decrease_factor_ = std::max(0.5, std::pow(0.9, static_cast<double>(elapsed_us) / rtt_us));
  else
    last_decrease_factor_ = std::max(0.5, std::pow(base, seconds));
  int64_t next = SaturatingRound(last_decrease_factor_ * static_cast<double>(target_bps_));
  if (optimized) {
    const float floor = std::roundf(static_cast<float>(trend_.mean_ack()) / (1.0f - trend_.min_loss()));
    next = std::max(next, SaturatingRound(floor));
  }
  target_bps_ = Clamp(next);
}

// The target, limits and stable loss survive, so the old rate holds until the emptied trend window
// fills again or a probe arrives.
void LossBasedBwe::Reset(int64_t reason) {
  trend_.Clear();
  last_state_ = kLossTrendStable;
  regime_duration_us_ = 0;
  limited_seen_ = false;
  loss_window_.Clear();
  target_bps_ = Clamp(target_bps_);
  RTC_LOG(LS_INFO) << "[" << this << "]: RESET by " << (reason != 0 ? "outside" : "inside");
}

std::string LossBasedBwe::Describe() const {
  std::ostringstream text;
  text << "target:" << target_bps_ << ", max:" << PrintedRate(max_bps_)
       << ", stableSend:" << PrintedRate(stable_send_bps_) << ", stableLoss:" << stable_loss_;
  // back() on an empty deque is undefined, so the latest sample is printed only if there is one.
  if (!trend_.samples().empty())
    text << ", send:" << trend_.samples().back().ack_bps << ", loss:" << trend_.samples().back().loss;
  return text.str();
}

}  // namespace webrtc
