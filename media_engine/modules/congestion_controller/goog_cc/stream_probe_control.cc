/*
 * Turns the stored stream requests into rounds of probes, sent through
 * ProbeController::SetStreamProbeTask. AddStreamProbe opens a round, OnEstimate follows up within
 * it, and Process opens the next one once the interval has passed. All three share the target, the
 * round's start time and the time-out flag; a zero target silences both OnEstimate and Process.
 */
#include "modules/congestion_controller/goog_cc/stream_probe_control.h"

#include <algorithm>

#include "modules/congestion_controller/goog_cc/probe_controller.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr int64_t kFirstProbeBps = 50000;
// Estimates later than this after a round's start are no longer probed until the next round.
constexpr int64_t kRoundTimeoutMs = 3000;
// Shorter asked intervals would probe all the time; they do not shape the interval.
constexpr int64_t kMinIntervalMs = 1000;
// About 49.7 days, so in practice Process starts no further round when no request gives a usable
// interval. It also seeds the minimum taken in AddStreamProbe.
constexpr int64_t kNoIntervalMs = 4294967295;
constexpr float kEstimateShare = 0.8f;
}  // namespace

StreamProbeControl::StreamProbeControl(ProbeController* probe_controller) : probe_controller_(probe_controller) {}

std::vector<ProbeClusterConfig> StreamProbeControl::AddStreamProbe(const StreamProbeRequest& request,
                                                                   int64_t now_ms) {
  // Replaces the stream's earlier request; the sums below are rebuilt from the whole map, so a
  // repeated request is not counted twice.
  requests_[request.stream_id] = request;
  target_bps_ = 0;
  probe_bitrate_bps_ = kFirstProbeBps;
  interval_ms_ = kNoIntervalMs;
  for (const auto& [id, stored] : requests_) {
    target_bps_ += stored.bitrate_bps;
    if (stored.interval_ms >= kMinIntervalMs)
      interval_ms_ = std::min(interval_ms_, stored.interval_ms);
  }
  if (target_bps_ == 0)
    return {};
  // Added only after the zero check: otherwise the estimate alone would keep the target above zero
  // once every stream had withdrawn, and rounds would go on. Requests of 1.5 Mbps with a 300 kbps
  // estimate give 1.8 Mbps.
  target_bps_ += last_estimate_bps_;
  timed_out_ = false;
  start_time_ms_ = now_ms;
  RTC_LOG(LS_INFO) << "Probe Start Target:" << target_bps_;
  return probe_controller_->SetStreamProbeTask(now_ms, kFirstProbeBps);
}

std::vector<ProbeClusterConfig> StreamProbeControl::OnEstimate(int64_t bitrate_bps, int64_t now_ms) {
  last_estimate_bps_ = bitrate_bps;
  // The flag lets this branch run once per round: the first estimate more than 3 s after the start
  // is dropped, and those after it go on to the probe below.
  if (start_time_ms_ != 0 && now_ms > start_time_ms_ + kRoundTimeoutMs && !timed_out_ && target_bps_ != 0) {
    RTC_LOG(LS_INFO) << "Probe TimeOut Target:" << target_bps_ << " bitrate_bps:" << bitrate_bps;
    timed_out_ = true;
    return {};
  }
  if (target_bps_ == 0)
    return {};
  probe_bitrate_bps_ = static_cast<int64_t>(kEstimateShare * static_cast<float>(bitrate_bps));
  RTC_LOG(LS_INFO) << "Probe Target:" << target_bps_ << " bitrate_bps:" << bitrate_bps
                   << " probe:" << probe_bitrate_bps_;
  // Timed at the round's start, as the round's other probes.
  return probe_controller_->SetStreamProbeTask(start_time_ms_, probe_bitrate_bps_);
}

std::vector<ProbeClusterConfig> StreamProbeControl::Process(int64_t now_ms) {
  // The comparison is strict: a round begun at 3000 with an interval of 5000 restarts at 8001, not
  // at 8000.
  if (target_bps_ == 0 || now_ms <= start_time_ms_ + interval_ms_)
    return {};
  start_time_ms_ = now_ms;
  timed_out_ = false;
  probe_bitrate_bps_ = kFirstProbeBps;
  RTC_LOG(LS_INFO) << "Probe Start Target:" << target_bps_ << " probe:" << kFirstProbeBps;
  return probe_controller_->SetStreamProbeTask(now_ms, kFirstProbeBps);
}

}  // namespace webrtc
