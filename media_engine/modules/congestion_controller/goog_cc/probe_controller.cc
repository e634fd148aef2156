/*
 * Turns bandwidth events into probe cluster configs that are returned to the caller; nothing is
 * sent here. The probes this class builds itself go through InitiateProbing, which caps the rates,
 * assigns ids and sets the state. The state is kWaitingForProbingResult while a good result may
 * lead to a higher probe, and SetEstimatedBitrate delivers that result. Process has to be called
 * regularly, because it ends a wait that got no answer and starts the periodic probes.
 */
#include "modules/congestion_controller/goog_cc/probe_controller.h"

#include <algorithm>

#include "modules/congestion_controller/goog_cc/stream_probe_control.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
// Without a result within this time the probing round is over.
constexpr int64_t kMaxWaitingTimeForProbingResultMs = 1000;
// A drop to below this share of the estimate counts as large.
constexpr double kBitrateDropThreshold = 0.66;
// The recovery probe goes to this share of the rate before the drop...
constexpr double kProbeFractionAfterDrop = 0.85;
// ...when the estimate is below this share of that probe...
constexpr double kProbeUncertainty = 0.05;
// ...the drop is recent and the last recovery probe long enough ago.
constexpr int64_t kAlrEndedTimeoutMs = 3000;
constexpr int64_t kBitrateDropTimeoutMs = 5000;
// Spaces only the recovery probes of RequestProbe; the periodic ALR probes use
// config_.alr_probing_interval_ms.
constexpr int64_t kMinTimeBetweenAlrProbesMs = 5000;
// Without a configured max, probes stop here.
constexpr int64_t kDefaultMaxProbingBitrateBps = 5000000;
}  // namespace

ProbeController::ProbeController() : ProbeController(ProbeControllerConfig()) {}

// Both tuning values are read once here, so changing them later does not affect an existing
// controller.
ProbeController::ProbeController(const ProbeControllerConfig& config)
    : config_(config), probe_request_gate_(ZRtcGlobalConfig::Instance()->positive_probe > 0) {
  if (ZRtcGlobalConfig::Instance()->enable_stream_pause_probe)
    stream_probe_control_ = std::make_unique<StreamProbeControl>(this);
  Reset(0);
}

// Defined here because the header only forward-declares StreamProbeControl, and unique_ptr needs
// the complete type to delete it.
ProbeController::~ProbeController() = default;

std::vector<ProbeClusterConfig> ProbeController::SetBitrates(int64_t min_bitrate_bps, int64_t start_bitrate_bps,
                                                             int64_t max_bitrate_bps, int64_t at_time_ms) {
  // A positive start rate also replaces the current estimate. Without one, an earlier start rate
  // is kept, and the minimum serves only if there was none.
  if (start_bitrate_bps > 0) {
    start_bitrate_bps_ = start_bitrate_bps;
    estimated_bitrate_bps_ = start_bitrate_bps;
  } else if (start_bitrate_bps_ == 0) {
    start_bitrate_bps_ = min_bitrate_bps;
  }
  const int64_t old_max_bitrate_bps = max_bitrate_bps_;
  max_bitrate_bps_ = max_bitrate_bps;

  switch (state_) {
    case State::kInit:
      if (network_available_)
        return InitiateExponentialProbing(at_time_ms);
      break;
    case State::kWaitingForProbingResult:
      break;
    case State::kProbingComplete:
      // A raised max while the estimate sits at the old one: probe the new max at once.
      if (estimated_bitrate_bps_ != 0 && old_max_bitrate_bps < max_bitrate_bps_ &&
          estimated_bitrate_bps_ < max_bitrate_bps_ && estimated_bitrate_bps_ >= old_max_bitrate_bps) {
        // For example, with the old max and the estimate both at 1000000 and a new max of 2000000,
        // one probe goes out at 2000000. max_bitrate_bps_ is already updated by now, so
        // InitiateProbing caps at the new value and not the old one.
        return InitiateProbing(at_time_ms, {max_bitrate_bps_}, false);
      }
      break;
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnMaxTotalAllocatedBitrate(int64_t max_total_allocated_bitrate,
                                                                            int64_t at_time_ms) {
  const bool in_alr = alr_start_time_ms_.has_value();
  const bool allow_allocation_probe = in_alr;
  // Probes only when the total changed, lies above the estimate, and the sender is application
  // limited with no round running. In other cases the new total is just stored.
  if (state_ == State::kProbingComplete && max_total_allocated_bitrate != max_total_allocated_bitrate_ &&
      estimated_bitrate_bps_ != 0 && (max_bitrate_bps_ <= 0 || estimated_bitrate_bps_ < max_bitrate_bps_) &&
      estimated_bitrate_bps_ < max_total_allocated_bitrate && allow_allocation_probe) {
    // Stored before probing because InitiateProbing may cap at twice this value. With the default
    // scales, a total of 1000000 asks for probes at 1000000 and 2000000.
    max_total_allocated_bitrate_ = max_total_allocated_bitrate;
    if (!config_.first_allocation_probe_scale)
      return {};
    std::vector<int64_t> probes = {
        static_cast<int64_t>(*config_.first_allocation_probe_scale * max_total_allocated_bitrate)};
    if (config_.second_allocation_probe_scale) {
      probes.push_back(static_cast<int64_t>(*config_.second_allocation_probe_scale * max_total_allocated_bitrate));
    }
    return InitiateProbing(at_time_ms, probes, config_.allocation_allow_further_probing);
  }
  max_total_allocated_bitrate_ = max_total_allocated_bitrate;
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnNetworkAvailability(NetworkAvailability msg) {
  network_available_ = msg.network_available;
  // Losing the network ends the wait, since its result would no longer justify a further probe.
  if (!network_available_ && state_ == State::kWaitingForProbingResult) {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = -1;
  }
  // Starts the initial probing that SetBitrates held back while the network was down; it needs a
  // start rate to scale from.
  if (network_available_ && state_ == State::kInit && start_bitrate_bps_ > 0)
    return InitiateExponentialProbing(msg.at_time.ms());
  return {};
}

// With the default scales, a start rate of 300000 gives probes at 900000 and 1800000. A later
// estimate above about 1260000, 0.7 of the second probe, leads to the next one at twice that
// estimate.
std::vector<ProbeClusterConfig> ProbeController::InitiateExponentialProbing(int64_t at_time_ms) {
  std::vector<int64_t> probes = {static_cast<int64_t>(config_.first_exponential_probe_scale * start_bitrate_bps_)};
  if (config_.second_exponential_probe_scale && *config_.second_exponential_probe_scale > 0) {
    probes.push_back(static_cast<int64_t>(*config_.second_exponential_probe_scale * start_bitrate_bps_));
  }
  return InitiateProbing(at_time_ms, probes, true);
}

std::vector<ProbeClusterConfig> ProbeController::SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms) {
  std::vector<ProbeClusterConfig> pending_probes;
  // The stream probe control sees an estimate only when no probing result is awaited; during a
  // wait the estimate is judged as that result instead.
  if (state_ != State::kWaitingForProbingResult) {
    if (stream_probe_control_)
      pending_probes = stream_probe_control_->OnEstimate(bitrate_bps, at_time_ms);
  } else {
    RTC_LOG(LS_INFO) << "Measured bitrate: " << bitrate_bps
                     << " Minimum to probe further: " << min_bitrate_to_probe_further_bps_;
    // -1 means that no further probe is wanted, whatever the estimate.
    if (min_bitrate_to_probe_further_bps_ != -1 && bitrate_bps > min_bitrate_to_probe_further_bps_) {
      pending_probes = InitiateProbing(
          at_time_ms, {static_cast<int64_t>(config_.further_exponential_probe_scale * bitrate_bps)}, true);
    }
  }
  // Has to run before estimated_bitrate_bps_ is overwritten, as it compares with the previous
  // estimate. A fall from 1000000 to 600000 is below 660000, so 1000000 is remembered as the rate
  // to recover.
  if (bitrate_bps < kBitrateDropThreshold * estimated_bitrate_bps_) {
    time_of_last_large_drop_ms_ = at_time_ms;
    bitrate_before_last_large_drop_bps_ = estimated_bitrate_bps_;
  }
  estimated_bitrate_bps_ = bitrate_bps;
  return pending_probes;
}

void ProbeController::EnablePeriodicAlrProbing(bool enable) { enable_periodic_alr_probing_ = enable; }

void ProbeController::SetAlrStartTimeMs(std::optional<int64_t> alr_start_time_ms) {
  // An empty value means not application limited, which blocks the allocation probes and the
  // periodic ALR probes.
  alr_start_time_ms_ = alr_start_time_ms;
}

void ProbeController::SetAlrEndedTimeMs(int64_t alr_end_time_ms) { alr_end_time_ms_ = alr_end_time_ms; }

std::vector<ProbeClusterConfig> ProbeController::RequestProbe(int64_t at_time_ms,
                                                              uint32_t expected_probe_bitrate_bps) {
  // A drop during ALR may come from a short queue spike rather than the path: check with a probe.
  const bool in_alr = alr_start_time_ms_.has_value();
  const bool alr_ended_recently =
      alr_end_time_ms_.has_value() && at_time_ms - *alr_end_time_ms_ < kAlrEndedTimeoutMs;
  // A request during a running round or before the first one is dropped, not queued, so the caller
  // has to ask again.
  if (!(in_alr || alr_ended_recently || probe_request_gate_) || state_ != State::kProbingComplete)
    return {};
  if (expected_probe_bitrate_bps > 0) {
    if (estimated_bitrate_bps_ >= static_cast<int64_t>(expected_probe_bitrate_bps))
      return {};
    RTC_LOG(LS_INFO) << "[gcc] RequestProbe, expect_probe_bitrate:" << expected_probe_bitrate_bps;
    // A probe at an explicit rate also restarts the minimum gap before the next recovery probe.
    last_bwe_drop_probing_time_ms_ = at_time_ms;
    return InitiateProbing(at_time_ms, {static_cast<int64_t>(expected_probe_bitrate_bps)}, false);
  }
  // If the rate before the drop was 1000000, the probe goes to 850000, but only while the estimate
  // is below 807500. With no large drop since Reset, the remembered rate is 0 and the comparison
  // below fails.
  const int64_t suggested_probe_bps =
      static_cast<int64_t>(kProbeFractionAfterDrop * bitrate_before_last_large_drop_bps_);
  const int64_t min_expected_probe_result_bps = static_cast<int64_t>((1 - kProbeUncertainty) * suggested_probe_bps);
  const int64_t time_since_drop_ms = at_time_ms - time_of_last_large_drop_ms_;
  const int64_t time_since_probe_ms = at_time_ms - last_bwe_drop_probing_time_ms_;
  if (min_expected_probe_result_bps > estimated_bitrate_bps_ && time_since_drop_ms < kBitrateDropTimeoutMs &&
      time_since_probe_ms > kMinTimeBetweenAlrProbesMs) {
    RTC_LOG(LS_INFO) << "Detected big bandwidth drop, start probing.";
    last_bwe_drop_probing_time_ms_ = at_time_ms;
    return InitiateProbing(at_time_ms, {suggested_probe_bps}, false);
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::AddStreamProbe(const StreamProbeRequest& request,
                                                                int64_t at_time_ms) {
  if (!stream_probe_control_)
    return {};
  return stream_probe_control_->AddStreamProbe(request, at_time_ms);
}

std::vector<ProbeClusterConfig> ProbeController::SetStreamProbeTask(int64_t at_time_ms, int64_t bitrate_bps) {
  // Probing now would overwrite the state and the threshold of the running round, and its result
  // would no longer lead to a further probe.
  if (state_ == State::kWaitingForProbingResult) {
    RTC_LOG(LS_INFO) << "SetStreamProbeTask: current:" << static_cast<int>(state_);
    return {};
  }
  return InitiateProbing(at_time_ms, {bitrate_bps}, false, true);
}

// Starts no probe, unlike a raised max in SetBitrates; the value takes effect as the cap of later
// probes.
void ProbeController::SetMaxBitrate(int64_t max_bitrate_bps) { max_bitrate_bps_ = max_bitrate_bps; }

// Returns to kInit with all rates at zero, so the initial probing waits for SetBitrates to supply
// a rate. next_probe_cluster_id_ keeps running, so new clusters do not reuse the ids of those sent
// before the reset.
void ProbeController::Reset(int64_t at_time_ms) {
  network_available_ = true;
  state_ = State::kInit;
  min_bitrate_to_probe_further_bps_ = -1;
  time_last_probing_initiated_ms_ = 0;
  estimated_bitrate_bps_ = 0;
  start_bitrate_bps_ = 0;
  max_bitrate_bps_ = 0;
  const int64_t now_ms = at_time_ms;
  last_bwe_drop_probing_time_ms_ = now_ms;
  alr_end_time_ms_.reset();
  time_of_last_large_drop_ms_ = now_ms;
  bitrate_before_last_large_drop_bps_ = 0;
  max_total_allocated_bitrate_ = 0;
}

std::vector<ProbeClusterConfig> ProbeController::Process(int64_t at_time_ms) {
  // The timeout is checked first so that a round that has just expired no longer blocks the probes
  // below. A round begun at 5000 ends at the first call after 6000.
  if (at_time_ms - time_last_probing_initiated_ms_ > kMaxWaitingTimeForProbingResultMs) {
    if (state_ == State::kWaitingForProbingResult) {
      RTC_LOG(LS_INFO) << "kWaitingForProbingResult: timeout";
      state_ = State::kProbingComplete;
      min_bitrate_to_probe_further_bps_ = -1;
    }
  }
  if (stream_probe_control_) {
    auto stream_probes = stream_probe_control_->Process(at_time_ms);
    // Stream probes take precedence; a periodic ALR probe that is also due waits for a later call.
    if (!stream_probes.empty())
      return stream_probes;
  }
  if (enable_periodic_alr_probing_ && state_ == State::kProbingComplete && alr_start_time_ms_ &&
      estimated_bitrate_bps_ > 0) {
    // Counts from the later of the ALR start and the last probing of any kind. With ALR since
    // 10000, a probe at 12000 and the default interval, the next is due at 17000.
    const int64_t next_probe_time_ms =
        std::max(*alr_start_time_ms_, time_last_probing_initiated_ms_) + config_.alr_probing_interval_ms;
    if (at_time_ms >= next_probe_time_ms) {
      return InitiateProbing(at_time_ms, {static_cast<int64_t>(estimated_bitrate_bps_ * config_.alr_probe_scale)},
                             true);
    }
  }
  return {};
}

// Builds one cluster per positive rate, then sets the state for the whole round. Callers must
// store a new max or allocation beforehand, since the cap is read from the members.
std::vector<ProbeClusterConfig> ProbeController::InitiateProbing(int64_t now_ms,
                                                                 std::vector<int64_t> bitrates_to_probe,
                                                                 bool probe_further, bool stream_probe) {
  int64_t max_probe_bitrate_bps = max_bitrate_bps_ > 0 ? max_bitrate_bps_ : kDefaultMaxProbingBitrateBps;
  if (config_.limit_probes_with_allocateable_rate && max_total_allocated_bitrate_ > 0) {
    // A probe far above what the streams can use measures nothing useful.
    max_probe_bitrate_bps = std::min(max_probe_bitrate_bps, max_total_allocated_bitrate_ * 2);
  }
  std::vector<ProbeClusterConfig> pending_probes;
  for (int64_t bitrate : bitrates_to_probe) {
    if (bitrate <= 0)
      continue;
    if (bitrate > max_probe_bitrate_bps) {
      bitrate = max_probe_bitrate_bps;
      // A capped rate has reached the limit, so a good result should not lead to a still higher
      // probe.
      probe_further = false;
    }
    ProbeClusterConfig config;
    config.at_time = Timestamp::Millis(now_ms);
    config.target_data_rate = DataRate::BitsPerSec(bitrate);
    config.target_duration = TimeDelta::Millis(config_.min_probe_duration_ms);
    config.target_probe_count = config_.min_probe_packets_sent;
    // Stream probes share id 0 and leave the numbering of the others alone.
    config.id = stream_probe ? kStreamProbeClusterId : next_probe_cluster_id_++;
    RTC_LOG(LS_INFO) << "[gcc] InitiateProbing, bitrate:" << bitrate;
    pending_probes.push_back(config);
  }
  // Shared by the result timeout and the ALR interval, and set for stream probes too, so those
  // also push back the next periodic probe.
  time_last_probing_initiated_ms_ = now_ms;
  if (probe_further && !bitrates_to_probe.empty()) {
    state_ = State::kWaitingForProbingResult;
    // Capping any rate clears probe_further, so the last requested rate is known to be uncut here
    // and can serve as the base of the threshold.
    min_bitrate_to_probe_further_bps_ =
        static_cast<int64_t>(bitrates_to_probe.back() * config_.further_probe_threshold);
  } else {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = -1;
  }
  return pending_probes;
}

}  // namespace webrtc
