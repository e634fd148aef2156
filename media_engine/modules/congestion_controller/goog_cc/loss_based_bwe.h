// A loss-driven send-rate limit for GoogCC. It samples the loss of acknowledged packets (over a delayed
// window) with the acknowledged rate, classifies the trend of the last samples as Stable, Limited or
// Unstable, and moves its target up while Stable, down while Limited and not at all while Unstable.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_BASED_BWE_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_BASED_BWE_H_

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "api/transport/network_types.h"
#include "modules/congestion_controller/goog_cc/loss_rate_window.h"

namespace webrtc {

enum LossTrendState : int32_t { kLossTrendStable = 0, kLossTrendLimited = 1, kLossTrendUnstable = 2 };
const char* LossTrendStateName(int32_t state);

// The last samples of (loss, acknowledged rate) and their statistics.
class LossTrendWindow {
 public:
  static constexpr size_t kMinSamples = 20;
  static constexpr int64_t kMinSpanMs = 5000;

  // time_mode: keep at least kMinSpanMs of samples instead of exactly kMinSamples.
  explicit LossTrendWindow(bool time_mode) : time_mode_(time_mode) {}

  // Returns whether the statistics are valid.
  bool Add(float loss, int64_t ack_bps, int64_t now_ms);
  void Clear();

  struct Sample {
    float loss;
    int64_t ack_bps;
    int64_t time_ms;
  };
  const std::deque<Sample>& samples() const { return samples_; }
  float mean_loss() const { return mean_loss_; }
  float min_loss() const { return min_loss_; }
  double mean_ack() const { return mean_ack_; }
  int64_t max_ack() const { return max_ack_; }
  double variance() const { return variance_; }
  int high_count() const { return high_count_; }
  int low_count() const { return low_count_; }
  double gradient() const { return gradient_; }

 private:
  void ComputeStatistics();

  const bool time_mode_;
  std::deque<Sample> samples_;
  float loss_sum_ = 0;
  int64_t ack_sum_ = 0;
  float mean_loss_ = 0;
  float min_loss_ = 1.0f;
  double mean_ack_ = 0;
  int64_t max_ack_ = 0;
  double variance_ = 0;
  int high_count_ = 0;
  int low_count_ = 0;
  double gradient_ = 0;
};

class LossBasedBwe {
 public:
  static constexpr int64_t kInfinite = std::numeric_limits<int64_t>::max();

  struct Result {
    bool changed = false;
    float loss = 0;
    int64_t target_bps = 0;
    int32_t trend_state = kLossTrendStable;
  };

  LossBasedBwe();
  ~LossBasedBwe();

  void SetMinBitrate(int64_t bps);
  void SetMaxBitrate(int64_t bps);
  void OnSentPacket(const SentPacket& sent_packet);
  // min_rtt_us: the smallest propagation round trip of the feedback's packets (0 when unknown).
  Result Update(const TransportPacketsFeedback& feedback, int64_t min_rtt_us,
                std::optional<DataRate> acknowledged_rate, std::optional<DataRate> probe_rate);
  // reason non-zero: a change from outside (a new route).
  void Reset(int64_t reason);

  int64_t target_bps() const { return target_bps_; }
  int64_t min_bps() const { return min_bps_; }
  int64_t max_bps() const { return max_bps_; }
  int32_t trend_state() const { return last_state_; }
  float stable_loss() const { return stable_loss_; }
  double last_increase_factor() const { return last_increase_factor_; }
  double last_decrease_factor() const { return last_decrease_factor_; }
  const LossTrendWindow& trend() const { return trend_; }

 private:
  int32_t Classify() const;
  void Increase(int64_t elapsed_us, std::optional<int64_t> ack_bps, int64_t rtt_us);
  void Decrease(int64_t elapsed_us, int64_t rtt_us);
  int64_t Clamp(int64_t bps) const;
  std::string Describe() const;

  const int32_t mode_;
  const bool base_ack_;
  const bool sample_cycle_;
  int64_t min_bps_ = 30000;
  int64_t max_bps_ = 6000000;
  int64_t target_bps_ = 6000000;
  double last_increase_factor_ = 1.0;
  double last_decrease_factor_ = 1.0;
  LossTrendWindow trend_;
  int32_t last_state_ = kLossTrendStable;
  int64_t regime_duration_us_ = 0;
  bool limited_seen_ = false;
  float stable_loss_ = 0;
  int64_t stable_send_bps_ = kInfinite;
  LossRateWindow loss_window_;
  int64_t last_reported_target_bps_ = kInfinite;
  int32_t last_reported_loss_percent_ = 0;
  int64_t last_sample_time_us_ = 0;
  int64_t ack_limited_events_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_BASED_BWE_H_
