// Probe clusters for the pacer: bursts at a target rate, so the receiver's feedback measures the path.
#ifndef MODULES_PACING_BITRATE_PROBER_H_
#define MODULES_PACING_BITRATE_PROBER_H_

#include <cstdint>
#include <deque>
#include <optional>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

struct BitrateProberConfig {
  // Minimum number of probes and duration of a cluster.
  int min_probe_packets_sent = 5;
  TimeDelta min_probe_duration = TimeDelta::Millis(15);
  // A cluster that could not start within this time is dropped.
  TimeDelta max_probe_delay = TimeDelta::Millis(10);
  // A cluster older than this when its turn comes is dropped.
  TimeDelta cluster_timeout = TimeDelta::Seconds(5);
  // Packets smaller than this do not start probing (they would make a poor measurement).
  DataSize min_packet_size = DataSize::Bytes(200);
};

class BitrateProber {
 public:
  BitrateProber();
  explicit BitrateProber(const BitrateProberConfig& config);

  void SetEnabled(bool enable);
  // Whether a cluster is active (a packet large enough arrived while clusters were waiting).
  bool IsProbing() const { return probing_state_ == ProbingState::kActive; }

  // A packet was queued; a large enough one starts the waiting clusters.
  void OnIncomingPacket(DataSize packet_size);

  void CreateProbeCluster(const ProbeClusterConfig& cluster_config);

  // When the next probe should be sent; plus infinity when not probing.
  Timestamp NextProbeTime(Timestamp now) const;
  // The active cluster, if any; a cluster that waited too long is dropped here.
  std::optional<PacedPacketInfo> CurrentCluster(Timestamp now);
  // Bytes the next probe should at least carry (one probe delta at the cluster's rate).
  DataSize RecommendedMinProbeSize() const;
  // Accounts a sent probe.
  void ProbeSent(Timestamp now, DataSize size);

  size_t cluster_count() const { return clusters_.size(); }

 private:
  enum class ProbingState { kDisabled, kInactive, kActive, kSuspended };

  struct ProbeCluster {
    PacedPacketInfo pace_info;
    int sent_probes = 0;
    int sent_bytes = 0;
    Timestamp requested_at = Timestamp::MinusInfinity();
    Timestamp started_at = Timestamp::MinusInfinity();
    int retries = 0;
  };

  Timestamp CalculateNextProbeTime(const ProbeCluster& cluster) const;

  BitrateProberConfig config_;
  ProbingState probing_state_;
  std::deque<ProbeCluster> clusters_;
  Timestamp next_probe_time_ = Timestamp::PlusInfinity();
};

}  // namespace webrtc

#endif  // MODULES_PACING_BITRATE_PROBER_H_
