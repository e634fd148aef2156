// The behaviour of a simulated network link: packets go in with their send time and come out, some time
// later or never, with their receive time.
#ifndef API_TEST_SIMULATED_NETWORK_H_
#define API_TEST_SIMULATED_NETWORK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc {

struct PacketInFlightInfo {
  PacketInFlightInfo(size_t size, int64_t send_time_us, uint64_t packet_id)
      : size(size), send_time_us(send_time_us), packet_id(packet_id) {}

  size_t size;
  int64_t send_time_us;
  // Chosen by the caller, handed back on delivery.
  uint64_t packet_id;
};

struct PacketDeliveryInfo {
  static constexpr int64_t kNotReceived = -1;
  PacketDeliveryInfo(PacketInFlightInfo source, int64_t receive_time_us)
      : receive_time_us(receive_time_us), packet_id(source.packet_id) {}

  // kNotReceived for a lost packet.
  int64_t receive_time_us;
  uint64_t packet_id;
};

// The link model of the built-in behaviour.
struct BuiltInNetworkBehaviorConfig {
  // Queue length in packets; 0 is unlimited. A packet that finds the queue full is dropped.
  size_t queue_length_packets = 0;
  // One-way propagation delay added after the bottleneck.
  int queue_delay_ms = 0;
  // Standard deviation of the extra delay (jitter).
  int delay_standard_deviation_ms = 0;
  // Bottleneck rate; 0 is unlimited.
  int link_capacity_kbps = 0;
  // Random loss in percent.
  int loss_percent = 0;
  // Whether jitter may deliver packets out of order.
  bool allow_reordering = false;
  // Mean length of a loss burst in packets (-1: independent losses).
  int avg_burst_loss_length = -1;
  // Bytes added to each packet for the rate limit (lower-layer headers).
  int packet_overhead = 0;
};

class NetworkBehaviorInterface {
 public:
  virtual ~NetworkBehaviorInterface() = default;
  // False when the packet is dropped at once (queue full).
  virtual bool EnqueuePacket(PacketInFlightInfo packet_info) = 0;
  // Packets whose fate is decided by `receive_time_us` (lost ones included, as kNotReceived).
  virtual std::vector<PacketDeliveryInfo> DequeueDeliverablePackets(int64_t receive_time_us) = 0;
  // When the next packet could come out, or none while nothing is in flight.
  virtual std::optional<int64_t> NextDeliveryTimeUs() const = 0;
};

class SimulatedNetworkInterface : public NetworkBehaviorInterface {
 public:
  // Applies to packets that enter the bottleneck from now on.
  virtual void SetConfig(const BuiltInNetworkBehaviorConfig& config) = 0;
  // Nothing leaves the bottleneck before `until_us` (a stalled link).
  virtual void PauseTransmissionUntil(int64_t until_us) = 0;
};

}  // namespace webrtc

#endif  // API_TEST_SIMULATED_NETWORK_H_
