// Carries packets over a simulated link (a NetworkBehaviorInterface) to a PacketReceiver, in the time of a
// webrtc::Clock. Process() delivers what has arrived; TimeUntilNextProcess() tells when to call it again.
#ifndef CALL_FAKE_NETWORK_PIPE_H_
#define CALL_FAKE_NETWORK_PIPE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "api/call/transport.h"
#include "api/test/simulated_network.h"
#include "call/packet_receiver.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace webrtc {

class Clock;

class FakeNetworkPipe : public Transport, public PacketReceiver {
 public:
  FakeNetworkPipe(Clock* clock, std::unique_ptr<NetworkBehaviorInterface> network_behavior,
                  PacketReceiver* receiver = nullptr);
  ~FakeNetworkPipe() override;

  // Packets already in flight go to the new receiver; with none they are discarded on arrival.
  void SetReceiver(PacketReceiver* receiver);

  // Transport: what a sending module hands over. False when the link dropped the packet at once (queue
  // full).
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;
  // A packet from a sender that already knows its kind; the time given is ignored (the link sets it).
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override;

  // Delivers every packet that has arrived by now.
  void Process();
  // Milliseconds until the next packet arrives (0 when due), none while the link is empty.
  std::optional<int64_t> TimeUntilNextProcess();

  // Counters over the pipe's life.
  size_t SentPackets() const;      // Handed to the link.
  size_t DroppedPackets() const;   // Queue overflow or loss.
  size_t DeliveredPackets() const;
  float PercentageLoss() const;    // Dropped over sent, in percent.
  int AverageDelay() const;        // Mean link time of delivered packets, ms.

 private:
  struct InFlight {
    rtc::CopyOnWriteBuffer data;
    MediaType media_type;
    int64_t send_time_us;
  };

  bool EnqueuePacket(rtc::CopyOnWriteBuffer packet, MediaType media_type);

  Clock* const clock_;
  const std::unique_ptr<NetworkBehaviorInterface> network_behavior_;
  // Serialises Process() so packets are delivered in order, outside lock_.
  std::mutex process_mutex_;
  mutable std::mutex lock_;
  PacketReceiver* receiver_;
  std::map<uint64_t, InFlight> in_flight_;
  uint64_t next_packet_id_ = 0;
  size_t sent_packets_ = 0;
  size_t dropped_packets_ = 0;
  size_t delivered_packets_ = 0;
  int64_t total_delay_us_ = 0;
};

}  // namespace webrtc

#endif  // CALL_FAKE_NETWORK_PIPE_H_
