/*
 * Holds the decision arithmetic of the adaptive subscription: which layer to move to, what bitrate
 * a layer is expected to need, how views are capped or muted, and which strategy a pass should
 * follow. These are free functions that depend on their arguments alone. Three small classes carry
 * state between passes: one counts over a loss window, one spaces decisions apart, and one
 * lengthens the wait before an upgrade when upgrades are soon followed by downgrades. Times are in
 * milliseconds and are passed in by the caller, apart from the loss window's own length.
 */
#include "video/mas_engine_rules.h"

#include <algorithm>
#include <limits>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {

bool IsDegrade(MasDecision d) { return d == MasDecision::kUnsubscribe || d == MasDecision::kDonwgradeLayer; }
bool IsUpgrade(MasDecision d) { return d == MasDecision::kResubscribe || d == MasDecision::kUpgradeLayer; }

// Binary search needs the layers in ascending order, as ParseMasValidLayers leaves them.
bool IsValid(const MasValidLayers& valid, int32_t layer) {
  return std::binary_search(valid.layers.begin(), valid.layers.end(), layer);
}

// The highest valid layer strictly between `low` and `high`, or `low`.
int32_t HighestValidBetween(const MasValidLayers& valid, int32_t low, int32_t high) {
  for (auto it = valid.layers.rbegin(); it != valid.layers.rend(); ++it) {
    if (*it < high && *it > low) return *it;
  }
  return low;
}

// Converting a double outside the target's range is undefined, so both ends are handled first.
// Writing the test as !(value > 0) sends NaN to 0 too.
uint32_t ToUint32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

}  // namespace

// An upgrade goes to the next valid layer above bwe, but ends at user even when user is not in the
// valid list. With valid layers 0, 1, 3, going up from 1 with user 3 skips 2 and gives 3.
// Decisions other than the three handled here keep the current layer.
int32_t MasNextLayer(MasDecision decision, int32_t bwe, int32_t user, const MasValidLayers& valid,
                     int32_t max_down) {
  switch (decision) {
    case MasDecision::kBackUp:
      return user;
    case MasDecision::kUpgradeLayer: {
      for (int32_t layer = bwe + 1; layer < user; ++layer) {
        if (IsValid(valid, layer)) return layer;
      }
      return user;
    }
    case MasDecision::kDonwgradeLayer:
      // The floor is the lowest valid layer or max_down below the user's layer, whichever is
      // higher. It is itself the result when nothing valid lies strictly above it, so check
      // MasLayerStepDownAllowed first: that guarantees the floor does not exceed the next valid
      // layer down.
      return HighestValidBetween(valid, std::max(valid.lowest, user - max_down), bwe);
    default:
      return bwe;
  }
}

// Finds the next valid layer below bwe and accepts it if it is at most max_down below the user's
// layer. With layers 0, 1, 3 and both bwe and user at 3, the next one is 1: max_down 2 allows it
// since 1 + 2 >= 3, and max_down 1 does not.
bool MasLayerStepDownAllowed(int32_t bwe, int32_t user, const MasValidLayers& valid, int32_t max_down) {
  if (bwe <= valid.lowest) return false;
  return HighestValidBetween(valid, valid.lowest, bwe) + max_down >= user;
}

// Scales the received rate up to what was sent, using the larger of the measured redundancy and
// the redundancy that would just offset the loss. At 20 percent loss the latter is 100 / 80 - 1 =
// 0.25, so 1000000 bit/s with a red_ratio of 0.1 gives 1250000. Capping loss at 85 keeps the
// divisor at 15 or more.
uint32_t MasSourceBitrate(uint32_t received_bps, double red_ratio, double loss_percent) {
  const double loss = std::clamp(loss_percent, 0.0, 85.0);
  const double supposed_red_ratio = 100.0 / (100.0 - loss) - 1.0;
  return ToUint32((std::max(red_ratio, supposed_red_ratio) + 1.0) * received_bps);
}

// Assumes the rate grows linearly with the layer's position above the lowest. For 900000 bit/s at
// current layer 2 and lowest 0, layer 1 gets 900000 * 2 / 3 = 600000. A current layer below the
// lowest gives 0, which also avoids dividing by zero.
uint32_t MasScaledSourceBitrate(uint32_t source_bps, int32_t layer, int32_t current_layer, int32_t lowest) {
  const int32_t divisor = current_layer - lowest + 1;
  if (divisor <= 0) return 0;
  return ToUint32(static_cast<double>(source_bps) * (layer - lowest + 1) / divisor);
}

// Undoes the loss, given in 255ths, and adds a fifth on top. With 800000 bit/s and a fraction of
// 51, the received share is 204, so the result is 1000000 * 6 / 5 = 1200000. A fraction of 255
// would leave a share of 0, so 1 is used as the divisor.
uint32_t MasReportedLayerBitrate(uint32_t reported_bps, uint8_t fraction_loss) {
  const uint64_t received_share = fraction_loss == 255 ? 1 : 255 - fraction_loss;
  const uint64_t value = (static_cast<uint64_t>(reported_bps) * 255 / received_share) * 6 / 5;
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

uint32_t MasNominalBitrate(const std::vector<uint32_t>& profile, int32_t layer) {
  if (profile.empty()) return 0;
  // Negative layers must be caught before the cast to size_t, which would turn them into huge
  // indexes and select the last entry.
  if (layer < 0) return profile.front();
  return profile[std::min<size_t>(static_cast<size_t>(layer), profile.size() - 1)];
}

// Takes the largest of the three estimates but at most six times the nominal rate, so one inflated
// measurement has a bounded effect. With a nominal 100000, an estimate of 900000 is cut to 600000.
// A nominal of 0 makes the result 0.
uint32_t MasLayerBitrate(uint32_t source_bps, uint32_t reported_bps, uint32_t lower_bps, uint32_t nominal_bps) {
  const uint64_t ceiling = 6ull * nominal_bps;
  const uint64_t value = std::max({source_bps, reported_bps, lower_bps});
  return static_cast<uint32_t>(std::min({value, ceiling, uint64_t{std::numeric_limits<uint32_t>::max()}}));
}

// Grosses the received rate up for loss: 40000 bit/s at 20 percent becomes 50000. The cap of 80
// percent limits the increase to five times.
uint32_t MasAudioUnavoidableBitrate(uint32_t max_received_bps, double safe_loss_percent) {
  const double loss = std::clamp(safe_loss_percent, 0.0, 80.0);
  return ToUint32(max_received_bps / ((100.0 - loss) / 100.0));
}

// A send-side estimate at or below the minimum is replaced by 80000 before the comparison, so it
// can still lose to the receive-side sum. With 30000 against a minimum of 50000, a sum of 200000
// and a scale of 0.5, the result is 100000.
uint32_t MasFinalBandwidthEstimate(uint32_t max_send_side_bps, uint64_t sum_receive_side_bps,
                                   uint32_t min_valid_send_side_bps, float scale) {
  const uint64_t send_side = max_send_side_bps <= min_valid_send_side_bps ? 80000 : max_send_side_bps;
  return ToUint32(static_cast<double>(std::max(send_side, sum_receive_side_bps)) * scale);
}

// The checks run in order: a screen stays a screen view even when it is the sole stream, and a
// single stream is the main view whatever its priority. With first and last priorities of 1 and 3,
// priority 2 is a side view and 3 is a main view.
MasViewType MasComputeViewType(bool is_screen, size_t stream_count, int32_t first_view_priority,
                               int32_t last_view_priority, int32_t view_priority) {
  if (is_screen) return MasViewType::kScreenView;
  if (stream_count < 2) return MasViewType::kMainView;
  if (last_view_priority == first_view_priority) return MasViewType::kEqualView;
  return view_priority < last_view_priority ? MasViewType::kSideView : MasViewType::kMainView;
}

bool MasPerfProfileInForce(bool enabled, int level, int activate_level) {
  return enabled && level >= activate_level;
}

// A screen view gets the default pair because the profile has no layer caps for screens, only a
// mute.
MasLayerPair MasPerfPreferLayer(const MasPerfProfile& profile, bool in_force, int level, MasViewType view) {
  if (!in_force || view == MasViewType::kScreenView) return {};
  const MasPerfProfileEntry& e = profile[ClampMasPerfLevel(level)];
  switch (view) {
    case MasViewType::kEqualView:
      return {e.equal_spatial, e.equal_temporal};
    case MasViewType::kSideView:
      return {e.side_spatial, e.side_temporal};
    default:
      return {e.main_spatial, e.main_temporal};
  }
}

bool MasPerfMuted(const MasPerfProfile& profile, bool in_force, int level, MasViewType view) {
  if (!in_force) return false;
  const MasPerfProfileEntry& e = profile[ClampMasPerfLevel(level)];
  switch (view) {
    case MasViewType::kScreenView:
      return e.screen_mute;
    case MasViewType::kEqualView:
      return e.equal_mute;
    case MasViewType::kSideView:
      return e.side_mute;
    default:
      return e.main_mute;
  }
}

// The order of the branches sets the precedence: damaged audio or screen outranks everything, and
// from there the outcome is a backoff or a hold. Being fully idealized comes before active
// recovery, so no candidate is walked when nothing is left to gain. Both thresholds must be
// exceeded, so an overusing_threshold of 3 needs 4 passes. Where no walk is assigned, the choice
// keeps its default one.
MasStrategyChoice MasChooseStrategy(const MasPassFindings& findings, uint16_t overusing_threshold,
                                    uint32_t confidence_threshold) {
  MasStrategyChoice choice;
  choice.truly_overusing = findings.overusing_passes > overusing_threshold;
  if (findings.audio_damaged || findings.screen_damaged) {
    if (choice.truly_overusing) {
      choice.strategy = MasStrategy::kBackoff;
      choice.walk = MasCandidateWalk::kDegrade;
    } else {
      choice.strategy = MasStrategy::kHold;
    }
  } else if (findings.all_idealized) {
    choice.strategy = MasStrategy::kInactive;
  } else if (findings.confident_passes > confidence_threshold) {
    choice.strategy = MasStrategy::kActiveRecover;
    choice.walk = MasCandidateWalk::kActiveRecover;
  } else if (!findings.overusing) {
    choice.strategy = MasStrategy::kRecover;
    choice.walk = MasCandidateWalk::kRecover;
  } else {
    choice.strategy = MasStrategy::kHold;
  }
  return choice;
}

// The block ratio is already a percentage, while the three expand rates are fractions and are
// multiplied by 100 first: 0.05 is compared as 5. One value above its threshold is enough.
bool MasAudioDamaged(double block_ratio_percent, double speech_expand_rate, double expand_rate,
                     double preemptive_expand_rate, float block_threshold, float expand_threshold) {
  return block_ratio_percent > block_threshold || speech_expand_rate * 100 > expand_threshold ||
         expand_rate * 100 > expand_threshold || preemptive_expand_rate * 100 > expand_threshold;
}

// An RTT of 0 never counts as confident, though it would pass the upper limit. Values equal to a
// threshold are accepted.
bool MasRecoveryConfident(uint32_t rtt_ms, double loss_percent, uint32_t rtt_threshold, float loss_threshold) {
  return rtt_ms != 0 && loss_percent <= loss_threshold && rtt_ms <= rtt_threshold;
}

// Restarts the pass count once the window has lasted 5000 ms, and returns whether it did.
bool MasLossWindow::ReadRestarts() {
  if (window_ms() < 5000) return false;
  passes_ = 0;
  return true;
}

// The upgrade spacing is an eighth of the configured interval, so 8000 ms spaces upgrades by 1000
// ms; the downgrade interval is used whole.
MasDecisionSpacing::MasDecisionSpacing(int64_t upgrade_min_interval_ms, int64_t downgrade_min_interval_ms)
    : upgrade_spacing_ms_(upgrade_min_interval_ms / 8), downgrade_spacing_ms_(downgrade_min_interval_ms) {}

// Resubscribing shares a clock with upgrading, and unsubscribing with downgrading. Other decisions
// pass at once and touch neither clock. A refused decision leaves its timestamp alone, so repeated
// attempts do not prolong the wait.
bool MasDecisionSpacing::Admit(MasDecision decision, int64_t now_ms) {
  int64_t* last = nullptr;
  int64_t spacing = 0;
  if (IsUpgrade(decision)) {
    last = &last_upgrade_ms_;
    spacing = upgrade_spacing_ms_;
  } else if (IsDegrade(decision)) {
    last = &last_downgrade_ms_;
    spacing = downgrade_spacing_ms_;
  } else {
    return true;
  }
  // Unsigned, as the clock only moves forward.
  if (static_cast<uint64_t>(now_ms - *last) <= static_cast<uint64_t>(spacing)) return false;
  *last = now_ms;
  return true;
}

MasOscillationTracker::MasOscillationTracker(int64_t min_interval_ms, int64_t max_interval_ms,
                                             float growth_factor)
    : min_interval_ms_(min_interval_ms),
      max_interval_ms_(max_interval_ms),
      growth_factor_(growth_factor),
      interval_ms_(min_interval_ms) {}

// A degrade that follows an upgrade within the grown interval counts as oscillation. With a growth
// factor of 1.5 and an interval of 10000 ms, a degrade 12000 ms after the upgrade is inside 15000,
// so the interval becomes 15000, or the maximum if that is lower.
void MasOscillationTracker::OnDecision(MasDecision decision, int64_t now_ms) {
  if (IsDegrade(decision) && last_upgrade_ms_) {
    const double grown = static_cast<double>(growth_factor_) * interval_ms_;
    if (grown > static_cast<double>(now_ms - *last_upgrade_ms_)) {
      oscillating_ = true;
      interval_ms_ = std::min<int64_t>(max_interval_ms_, static_cast<int64_t>(grown));
      RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Oscillation detected, increased reupgrade interval to: "
                          << interval_ms_ << "ms";
    }
  }
  if (!oscillating_ || !(IsDegrade(decision) || IsUpgrade(decision))) stable_since_ms_ = now_ms;
  if (IsUpgrade(decision)) last_upgrade_ms_ = now_ms;
  if (IsDegrade(decision)) last_degrade_ms_ = now_ms;
}

// Before the first degrade there is nothing to wait for. Afterwards the interval applies even
// without oscillation, when it equals the configured minimum.
bool MasOscillationTracker::UpgradeAllowed(int64_t now_ms) const {
  if (!last_degrade_ms_ || now_ms - *last_degrade_ms_ >= interval_ms_) return true;
  const int64_t elapsed = now_ms - *last_degrade_ms_;
  RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION][MAS_DEBUG][MAS_MAIN][MAS_OPERATE] Upgrade blocked by oscillation "
                         "avoidance, time since last degrade: "
                      << elapsed << "ms, need to wait: " << interval_ms_ - elapsed << "ms";
  return false;
}

// Halves the interval after a wait of twice its length, and restarts that wait each time so a
// single long gap gives one step per call. With a minimum of 10000, an interval of 30000 drops to
// 15000 after 60000 ms; the next half, 7500, is below the minimum, so the interval returns to
// 10000 and the oscillation state ends.
void MasOscillationTracker::Decay(int64_t now_ms) {
  if (!oscillating_ || now_ms - stable_since_ms_ < 2 * interval_ms_) return;
  stable_since_ms_ = now_ms;
  const int64_t half = interval_ms_ / 2;
  interval_ms_ = std::max(min_interval_ms_, half);
  if (min_interval_ms_ >= half) {
    oscillating_ = false;
    RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Oscillation state cleared, interval restored to minimum: "
                        << interval_ms_ << "ms";
  } else {
    RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Stable period decay, reupgrade interval reduced to: "
                        << interval_ms_ << "ms";
  }
}

}  // namespace webrtc
