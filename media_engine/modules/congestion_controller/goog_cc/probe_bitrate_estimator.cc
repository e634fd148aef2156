#include "modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
// Some probe packets may be lost or late: 80% of the cluster is enough to measure.
constexpr double kMinReceivedProbesRatio = .80;
constexpr double kMinReceivedBytesRatio = .80;
// A send rate this much above the receive rate means the measurement is unusable (a burst, not a probe).
constexpr float kMaxValidRatio = 2.0f;
// Below this receive/send ratio the path limited the probe: the receive rate is the capacity.
constexpr float kMinRatioForUnsaturatedLink = 0.9f;
// Estimate a bit below the measured capacity, so the queue can drain.
constexpr float kTargetUtilizationFraction = 0.95f;
constexpr TimeDelta kMaxClusterHistory = TimeDelta::Seconds(1);
constexpr TimeDelta kMaxProbeInterval = TimeDelta::Seconds(1);
}  // namespace

ProbeBitrateEstimator::ProbeBitrateEstimator() = default;
ProbeBitrateEstimator::~ProbeBitrateEstimator() = default;

std::optional<DataRate> ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(const PacketResult& packet_feedback) {
  const int cluster_id = packet_feedback.sent_packet.pacing_info.probe_cluster_id;
  if (cluster_id == PacedPacketInfo::kNotAProbe || !packet_feedback.IsReceived())
    return std::nullopt;

  EraseOldClusters(packet_feedback.receive_time);

  AggregatedCluster* cluster = &clusters_[cluster_id];
  const Timestamp send_time = packet_feedback.sent_packet.send_time;
  const DataSize size = packet_feedback.sent_packet.size;
  const PacedPacketInfo& info = packet_feedback.sent_packet.pacing_info;
  // Every stream probe has the same id: a packet of another rate, or sent too long after the first one, is
  // the next stream probe's, and measuring both as one would never give a rate.
  if (cluster_id == kStreamProbeClusterId && cluster->num_probes > 0 &&
      (info.send_bitrate_bps != cluster->send_bitrate_bps || send_time - cluster->first_send > kMaxProbeInterval))
    *cluster = AggregatedCluster();
  cluster->send_bitrate_bps = info.send_bitrate_bps;
  if (send_time < cluster->first_send)
    cluster->first_send = send_time;
  if (send_time > cluster->last_send) {
    cluster->last_send = send_time;
    cluster->size_last_send = size;
  }
  if (packet_feedback.receive_time < cluster->first_receive) {
    cluster->first_receive = packet_feedback.receive_time;
    cluster->size_first_receive = size;
  }
  if (packet_feedback.receive_time > cluster->last_receive)
    cluster->last_receive = packet_feedback.receive_time;
  cluster->size_total += size;
  cluster->num_probes += 1;

  const int min_probes = static_cast<int>(info.probe_cluster_min_probes * kMinReceivedProbesRatio);
  const DataSize min_size = DataSize::Bytes(info.probe_cluster_min_bytes * kMinReceivedBytesRatio);
  if (cluster->num_probes < min_probes || cluster->size_total < min_size)
    return std::nullopt;

  const TimeDelta send_interval = cluster->last_send - cluster->first_send;
  const TimeDelta receive_interval = cluster->last_receive - cluster->first_receive;
  if (send_interval <= TimeDelta::Zero() || send_interval > kMaxProbeInterval ||
      receive_interval <= TimeDelta::Zero() || receive_interval > kMaxProbeInterval) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, invalid send/receive interval [cluster id: " << cluster_id
                     << "] [send interval: " << send_interval.ms() << " ms] [receive interval: "
                     << receive_interval.ms() << " ms]";
    return std::nullopt;
  }
  // The last sent packet's bytes left after the send interval ended; the first received ones arrived
  // before the receive interval began.
  const DataRate send_rate = (cluster->size_total - cluster->size_last_send) / send_interval;
  const DataRate receive_rate = (cluster->size_total - cluster->size_first_receive) / receive_interval;

  const double ratio = receive_rate.bps<double>() > 0 ? send_rate.bps<double>() / receive_rate.bps<double>() : 0;
  if (receive_rate.IsZero() || ratio > kMaxValidRatio) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, receive/send ratio too low [cluster id: " << cluster_id
                     << "] [send: " << send_rate.bps() << " bps] [receive: " << receive_rate.bps() << " bps]";
    return std::nullopt;
  }
  DataRate res = std::min(send_rate, receive_rate);
  if (receive_rate < kMinRatioForUnsaturatedLink * send_rate)
    res = kTargetUtilizationFraction * receive_rate;
  RTC_LOG(LS_INFO) << "Probing successful [cluster id: " << cluster_id << "] [send: " << send_rate.bps()
                   << " bps] [receive: " << receive_rate.bps() << " bps] [estimate: " << res.bps() << " bps]";
  estimated_data_rate_ = res;
  return estimated_data_rate_;
}

std::optional<DataRate> ProbeBitrateEstimator::FetchAndResetLastEstimatedBitrate() {
  std::optional<DataRate> estimated = estimated_data_rate_;
  estimated_data_rate_.reset();
  return estimated;
}

void ProbeBitrateEstimator::EraseOldClusters(Timestamp timestamp) {
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    if (it->second.last_receive.IsFinite() && it->second.last_receive + kMaxClusterHistory < timestamp)
      it = clusters_.erase(it);
    else
      ++it;
  }
}

}  // namespace webrtc
