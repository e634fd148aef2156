// Messages between the transport and a network controller: what the transport observed (sent packets,
// feedback, reports, constraints) and what the controller decides (target rate, pacing, probes, window).
#ifndef API_TRANSPORT_NETWORK_TYPES_H_
#define API_TRANSPORT_NETWORK_TYPES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

// Stream-derived configuration.
struct StreamsConfig {
  Timestamp at_time = Timestamp::PlusInfinity();
  std::optional<bool> requests_alr_probing;
  std::optional<double> pacing_factor;
  std::optional<DataRate> min_total_allocated_bitrate;
  std::optional<DataRate> max_padding_rate;
  std::optional<DataRate> max_total_allocated_bitrate;
};

struct TargetRateConstraints {
  Timestamp at_time = Timestamp::PlusInfinity();
  std::optional<DataRate> min_data_rate;
  std::optional<DataRate> max_data_rate;
  // Used as the initial estimate when no estimate exists yet.
  std::optional<DataRate> starting_rate;
};

struct NetworkAvailability {
  Timestamp at_time = Timestamp::PlusInfinity();
  bool network_available = false;
};

struct NetworkRouteChange {
  Timestamp at_time = Timestamp::PlusInfinity();
  // The rate constraints of the new route; the starting rate restarts the estimate.
  TargetRateConstraints constraints;
};

struct PacedPacketInfo {
  static constexpr int kNotAProbe = -1;

  PacedPacketInfo() = default;
  PacedPacketInfo(int probe_cluster_id, int probe_cluster_min_probes, int probe_cluster_min_bytes)
      : probe_cluster_id(probe_cluster_id),
        probe_cluster_min_probes(probe_cluster_min_probes),
        probe_cluster_min_bytes(probe_cluster_min_bytes) {}

  bool operator==(const PacedPacketInfo& rhs) const {
    return send_bitrate_bps == rhs.send_bitrate_bps && probe_cluster_id == rhs.probe_cluster_id &&
           probe_cluster_min_probes == rhs.probe_cluster_min_probes &&
           probe_cluster_min_bytes == rhs.probe_cluster_min_bytes;
  }

  int send_bitrate_bps = -1;
  int probe_cluster_id = kNotAProbe;
  int probe_cluster_min_probes = -1;
  int probe_cluster_min_bytes = -1;
  int probe_cluster_bytes_sent = 0;
};

struct SentPacket {
  Timestamp send_time = Timestamp::PlusInfinity();
  // Size including transport overhead.
  DataSize size = DataSize::Zero();
  // Data sent before this packet that is not yet acknowledged.
  DataSize prior_unacked_data = DataSize::Zero();
  PacedPacketInfo pacing_info;
  bool audio = false;
  // Transport-wide sequence number, unwrapped.
  int64_t sequence_number = 0;
  // The RTP SSRC it left with, when the sender told it.
  std::optional<uint32_t> ssrc;
  // Data in flight, this packet included.
  DataSize data_in_flight = DataSize::Zero();
};

struct ReceivedPacket {
  Timestamp send_time = Timestamp::MinusInfinity();
  Timestamp receive_time = Timestamp::PlusInfinity();
  DataSize size = DataSize::Zero();
};

// Transport level feedback.
struct RemoteBitrateReport {
  Timestamp receive_time = Timestamp::PlusInfinity();
  DataRate bandwidth = DataRate::Infinity();
};

struct RoundTripTimeUpdate {
  Timestamp receive_time = Timestamp::PlusInfinity();
  TimeDelta round_trip_time = TimeDelta::PlusInfinity();
  bool smoothed = false;
};

struct TransportLossReport {
  Timestamp receive_time = Timestamp::PlusInfinity();
  Timestamp start_time = Timestamp::PlusInfinity();
  Timestamp end_time = Timestamp::PlusInfinity();
  uint64_t packets_lost_delta = 0;
  uint64_t packets_received_delta = 0;
};

// Packet level feedback.
struct PacketResult {
  // Orders by receive time, then by sequence number (a stable order for equal arrivals).
  struct ReceiveTimeOrder {
    bool operator()(const PacketResult& lhs, const PacketResult& rhs) const;
  };

  bool IsReceived() const { return !receive_time.IsPlusInfinity(); }

  SentPacket sent_packet;
  // Plus infinity for a packet the feedback reports lost.
  Timestamp receive_time = Timestamp::PlusInfinity();
};

struct TransportPacketsFeedback {
  std::vector<PacketResult> ReceivedWithSendInfo() const;
  std::vector<PacketResult> LostWithSendInfo() const;
  std::vector<PacketResult> PacketsWithFeedback() const;
  std::vector<PacketResult> SortedByReceiveTime() const;

  Timestamp feedback_time = Timestamp::PlusInfinity();
  Timestamp first_unacked_send_time = Timestamp::PlusInfinity();
  DataSize data_in_flight = DataSize::Zero();
  DataSize prior_in_flight = DataSize::Zero();
  std::vector<PacketResult> packet_feedbacks;
  // Arrival times of packets the feedback reported but whose send information was missing.
  std::vector<Timestamp> sendless_arrival_times;
};

// Network estimation.
struct NetworkEstimate {
  Timestamp at_time = Timestamp::PlusInfinity();
  DataRate bandwidth = DataRate::Infinity();
  TimeDelta round_trip_time = TimeDelta::PlusInfinity();
  TimeDelta bwe_period = TimeDelta::PlusInfinity();
  float loss_rate_ratio = 0;
  // The loss-based estimator's view of the loss: 0 stable, 1 limited, 2 unstable; absent without one.
  std::optional<int32_t> loss_trend_state;
};

// Network control.
struct PacerConfig {
  DataRate data_rate() const;
  DataRate pad_rate() const;

  Timestamp at_time = Timestamp::PlusInfinity();
  // The pacer may send data_window bytes per time_window.
  DataSize data_window = DataSize::Infinity();
  TimeDelta time_window = TimeDelta::PlusInfinity();
  // Padding fills up to pad_window per time_window when there is too little media.
  DataSize pad_window = DataSize::Zero();
};

struct ProbeClusterConfig {
  Timestamp at_time = Timestamp::PlusInfinity();
  DataRate target_data_rate = DataRate::Zero();
  TimeDelta target_duration = TimeDelta::Zero();
  int32_t target_probe_count = 0;
  int32_t id = 0;
};

// The id of every stream probe cluster; the others are numbered from 1.
constexpr int32_t kStreamProbeClusterId = 0;

// A paused video send stream's ask for recurring probes; bitrate 0 withdraws it.
struct StreamProbeRequest {
  uint64_t stream_id = 0;
  int64_t bitrate_bps = 0;
  int64_t interval_ms = 0;
  // Filled by the transport controller when it hands the request on.
  Timestamp at_time = Timestamp::PlusInfinity();
};

struct TargetTransferRate {
  Timestamp at_time = Timestamp::PlusInfinity();
  // The estimate the target was derived from.
  NetworkEstimate network_estimate;
  DataRate target_rate = DataRate::Zero();
  DataRate stable_target_rate = DataRate::Zero();
  double cwnd_reduce_ratio = 0;
};

// Everything a controller may decide on one event; unset fields leave the previous decision in force.
struct NetworkControlUpdate {
  NetworkControlUpdate();
  NetworkControlUpdate(const NetworkControlUpdate&);
  ~NetworkControlUpdate();

  std::optional<DataSize> congestion_window;
  std::optional<PacerConfig> pacer_config;
  std::vector<ProbeClusterConfig> probe_cluster_configs;
  std::optional<TargetTransferRate> target_rate;
};

// Periodic tick.
struct ProcessInterval {
  Timestamp at_time = Timestamp::PlusInfinity();
  std::optional<DataSize> pacer_queue;
};

}  // namespace webrtc

#endif  // API_TRANSPORT_NETWORK_TYPES_H_
