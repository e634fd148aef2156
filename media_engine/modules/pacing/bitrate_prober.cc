#include "modules/pacing/bitrate_prober.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
// Probes go out at least this far apart, so each one carries rate * delta bytes.
constexpr TimeDelta kMinProbeDelta = TimeDelta::Millis(2);
}  // namespace

BitrateProber::BitrateProber() : BitrateProber(BitrateProberConfig()) {}

BitrateProber::BitrateProber(const BitrateProberConfig& config)
    : config_(config), probing_state_(ProbingState::kInactive) {}

void BitrateProber::SetEnabled(bool enable) {
  if (enable) {
    if (probing_state_ == ProbingState::kDisabled)
      probing_state_ = ProbingState::kInactive;
  } else {
    probing_state_ = ProbingState::kDisabled;
  }
}

void BitrateProber::OnIncomingPacket(DataSize packet_size) {
  // A tiny packet (audio) would make a poor start: the cluster waits for media or padding.
  if (probing_state_ == ProbingState::kInactive && !clusters_.empty() &&
      packet_size >= std::min(RecommendedMinProbeSize(), config_.min_packet_size)) {
    next_probe_time_ = Timestamp::MinusInfinity();
    probing_state_ = ProbingState::kActive;
  }
}

void BitrateProber::CreateProbeCluster(const ProbeClusterConfig& cluster_config) {
  if (cluster_config.target_data_rate <= DataRate::Zero() || cluster_config.target_probe_count <= 0) {
    RTC_LOG(LS_WARNING) << "Probe cluster " << cluster_config.id << " ignored: no rate or probes";
    return;
  }
  while (!clusters_.empty() && cluster_config.at_time - clusters_.front().requested_at > config_.cluster_timeout)
    clusters_.pop_front();

  ProbeCluster cluster;
  cluster.requested_at = cluster_config.at_time;
  cluster.pace_info.probe_cluster_min_probes = cluster_config.target_probe_count;
  cluster.pace_info.probe_cluster_min_bytes =
      static_cast<int>((cluster_config.target_data_rate * cluster_config.target_duration).bytes());
  cluster.pace_info.send_bitrate_bps = static_cast<int>(cluster_config.target_data_rate.bps());
  cluster.pace_info.probe_cluster_id = cluster_config.id;
  clusters_.push_back(cluster);
  RTC_LOG(LS_INFO) << "Probe cluster " << cluster_config.id << " (bitrate:min bytes:min packets): ("
                   << cluster.pace_info.send_bitrate_bps << ":" << cluster.pace_info.probe_cluster_min_bytes << ":"
                   << cluster.pace_info.probe_cluster_min_probes << ")";
  if (probing_state_ != ProbingState::kActive && probing_state_ != ProbingState::kDisabled)
    probing_state_ = ProbingState::kInactive;
  // A stream probe is asked for because no media flows: waiting for a media packet would never start it.
  if (cluster_config.id == kStreamProbeClusterId && probing_state_ == ProbingState::kInactive) {
    next_probe_time_ = Timestamp::MinusInfinity();
    probing_state_ = ProbingState::kActive;
  }
}

Timestamp BitrateProber::NextProbeTime(Timestamp /*now*/) const {
  if (probing_state_ != ProbingState::kActive || clusters_.empty())
    return Timestamp::PlusInfinity();
  return next_probe_time_;
}

std::optional<PacedPacketInfo> BitrateProber::CurrentCluster(Timestamp now) {
  if (clusters_.empty() || probing_state_ != ProbingState::kActive)
    return std::nullopt;
  if (next_probe_time_.IsFinite() && now - next_probe_time_ > config_.max_probe_delay) {
    // Sending now would burst the whole backlog: the measurement would be worthless.
    RTC_LOG(LS_WARNING) << "Probe cluster " << clusters_.front().pace_info.probe_cluster_id
                        << " dropped: probe delayed too long";
    clusters_.pop_front();
    if (clusters_.empty())
      probing_state_ = ProbingState::kInactive;
    next_probe_time_ = Timestamp::MinusInfinity();
    return std::nullopt;
  }
  PacedPacketInfo info = clusters_.front().pace_info;
  info.probe_cluster_bytes_sent = clusters_.front().sent_bytes;
  return info;
}

DataSize BitrateProber::RecommendedMinProbeSize() const {
  if (clusters_.empty())
    return DataSize::Zero();
  return DataRate::BitsPerSec(clusters_.front().pace_info.send_bitrate_bps) * kMinProbeDelta;
}

void BitrateProber::ProbeSent(Timestamp now, DataSize size) {
  if (clusters_.empty() || probing_state_ != ProbingState::kActive)
    return;
  ProbeCluster& cluster = clusters_.front();
  if (cluster.sent_probes == 0)
    cluster.started_at = now;
  cluster.sent_bytes += static_cast<int>(size.bytes());
  cluster.sent_probes += 1;
  next_probe_time_ = CalculateNextProbeTime(cluster);
  if (cluster.sent_bytes >= cluster.pace_info.probe_cluster_min_bytes &&
      cluster.sent_probes >= cluster.pace_info.probe_cluster_min_probes) {
    clusters_.pop_front();
    // The next cluster starts with the next large enough packet, not back to back with this one.
    probing_state_ = ProbingState::kInactive;
    if (!clusters_.empty())
      probing_state_ = ProbingState::kActive;
    next_probe_time_ = clusters_.empty() ? Timestamp::PlusInfinity() : now;
  }
}

Timestamp BitrateProber::CalculateNextProbeTime(const ProbeCluster& cluster) const {
  // Time at which the bytes sent so far would have gone out at the cluster's rate.
  const DataSize sent = DataSize::Bytes(cluster.sent_bytes);
  return cluster.started_at + sent / DataRate::BitsPerSec(cluster.pace_info.send_bitrate_bps);
}

}  // namespace webrtc
