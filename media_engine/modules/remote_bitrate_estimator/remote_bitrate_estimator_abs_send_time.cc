/*
 * Estimates the bandwidth of incoming streams from packet timing and reports it through a
 * callback. IncomingPacket unwraps the send time, feeds the delay detector and, when new group
 * deltas exist, updates the rate control; it reports by itself only on a sharp drop. Process sends
 * the other reports, including the first, so it must be called at the pace TimeUntilNextProcess
 * gives. The public methods share one mutex, and those ending in Locked expect it to be held.
 */
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"

#include <utility>

#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kRateWindowMs = 1000;
// The extension counts 2^18 units a second in 24 bits.
constexpr int64_t kAbsSendTimeUnitsPerSecond = 1 << 18;
constexpr uint32_t kAbsSendTimeWrap = 1u << 24;
}  // namespace

RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(Clock* clock, RembSender remb_sender)
    : clock_(clock), remb_sender_(std::move(remb_sender)), incoming_rate_(kRateWindowMs, RateStatistics::kBpsScale) {}

RemoteBitrateEstimatorAbsSendTime::~RemoteBitrateEstimatorAbsSendTime() = default;

void RemoteBitrateEstimatorAbsSendTime::IncomingPacket(int64_t arrival_time_ms, size_t size, uint32_t ssrc,
                                                       uint32_t abs_send_time) {
  abs_send_time &= kAbsSendTimeWrap - 1;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Uses the local clock rather than the arrival time, because the stream timeout is measured
  // against that clock.
  last_packet_ms_[ssrc] = now_ms;
  incoming_rate_.Update(static_cast<int64_t>(size), arrival_time_ms);
  if (last_abs_send_time_) {
    // The shorter way round the 24-bit circle: a packet sent earlier (reordered) goes back.
    int64_t delta = static_cast<int64_t>((abs_send_time - *last_abs_send_time_) & (kAbsSendTimeWrap - 1));
    // From 16777210 to 5 the masked difference is 11, a step forward across the wrap. The reverse
    // gives 16777205, above half the circle, and becomes -11.
    if (delta >= static_cast<int64_t>(kAbsSendTimeWrap / 2)) delta -= kAbsSendTimeWrap;
    unwrapped_send_time_ += delta;
  }
  last_abs_send_time_ = abs_send_time;
  const Timestamp send_time = Timestamp::Micros(unwrapped_send_time_ * 1000000 / kAbsSendTimeUnitsPerSecond);
  const Timestamp arrival_time = Timestamp::Millis(arrival_time_ms);

  TimeDelta send_delta = TimeDelta::Zero();
  TimeDelta arrival_delta = TimeDelta::Zero();
  int size_delta = 0;
  const bool deltas = inter_arrival_.ComputeDeltas(send_time, arrival_time, Timestamp::Millis(now_ms), size,
                                                   &send_delta, &arrival_delta, &size_delta);
  detector_.Update(arrival_delta.ms<double>(), send_delta.ms<double>(), send_time.ms(), arrival_time.ms(), size,
                   deltas);
  // Without new group deltas neither the estimate nor the report changes for this packet.
  if (!deltas) return;

  const std::optional<int64_t> incoming_bps = incoming_rate_.Rate(arrival_time_ms);
  const std::optional<DataRate> incoming =
      incoming_bps ? std::optional<DataRate>(DataRate::BitsPerSec(*incoming_bps)) : std::nullopt;
  const BandwidthUsage state = detector_.State();
  // An overuse lowers the estimate once per response time; otherwise it follows the AIMD rules.
  if (state == BandwidthUsage::kBwOverusing) {
    // With no measured rate, a reduction needs an existing estimate; otherwise the rate control
    // would back off from its initial placeholder throughput.
    const bool reduce = incoming ? rate_control_.TimeToReduceFurther(Timestamp::Millis(now_ms), *incoming)
                                 : rate_control_.InitialTimeToReduceFurther(Timestamp::Millis(now_ms));
    if (!reduce) return;
  }
  rate_control_.Update(state, incoming, Timestamp::Millis(now_ms));
  MaybeSendLocked(now_ms, false);
}

void RemoteBitrateEstimatorAbsSendTime::OnRttUpdate(int64_t rtt_ms) {
  // A non-positive RTT is ignored and the previous one, initially 200 ms, stays in use.
  if (rtt_ms <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  rate_control_.SetRtt(TimeDelta::Millis(rtt_ms));
}

std::optional<int64_t> RemoteBitrateEstimatorAbsSendTime::LatestEstimate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rate_control_.ValidEstimate()) return std::nullopt;
  return rate_control_.LatestEstimate().bps();
}

std::vector<uint32_t> RemoteBitrateEstimatorAbsSendTime::ActiveSsrcsLocked(int64_t now_ms) {
  std::vector<uint32_t> ssrcs;
  for (auto it = last_packet_ms_.begin(); it != last_packet_ms_.end();) {
    // Erasing here also bounds the map; a stream that resumes is added again by its next packet.
    if (now_ms - it->second > kStreamTimeoutMs) {
      it = last_packet_ms_.erase(it);
      continue;
    }
    ssrcs.push_back(it->first);
    ++it;
  }
  return ssrcs;
}

void RemoteBitrateEstimatorAbsSendTime::MaybeSendLocked(int64_t now_ms, bool force) {
  if (!rate_control_.ValidEstimate()) return;
  const int64_t bps = rate_control_.LatestEstimate().bps();
  // Compared with the last value sent, so small drops add up: after 1000000, 980000 waits but
  // 960000 goes out at once.
  const bool dropped = last_sent_bps_ && bps < *last_sent_bps_ * kSendThreshold;
  // Never having sent counts as overdue, so the first valid estimate goes out on the next Process.
  const int64_t since_sent = last_sent_ms_ < 0 ? kMaxSendIntervalMs : now_ms - last_sent_ms_;
  const bool changed = !last_sent_bps_ || bps != *last_sent_bps_;
  // With force, a changed estimate waits 200 ms and an unchanged one is repeated after 1000 ms.
  if (!dropped && !(force && (since_sent >= kMaxSendIntervalMs || (changed && since_sent >= kMinSendIntervalMs))))
    return;
  const std::vector<uint32_t> ssrcs = ActiveSsrcsLocked(now_ms);
  if (ssrcs.empty()) return;
  // The callback runs with the mutex held, so it must not call back into this object. A failed
  // send leaves the sent state as it was, so a later call tries again.
  if (!remb_sender_ || !remb_sender_(bps, ssrcs)) return;
  last_sent_bps_ = bps;
  last_sent_ms_ = now_ms;
}

int64_t RemoteBitrateEstimatorAbsSendTime::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before the first Process the call is due immediately.
  if (last_process_ms_ < 0) return 0;
  return std::max<int64_t>(0, last_process_ms_ + kMinSendIntervalMs - clock_->TimeInMilliseconds());
}

void RemoteBitrateEstimatorAbsSendTime::Process() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Recorded even when nothing is sent, which keeps the calls 200 ms apart.
  last_process_ms_ = now_ms;
  MaybeSendLocked(now_ms, true);
}

}  // namespace webrtc
