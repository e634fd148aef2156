/*
 * Parks each packet's payload in in_flight_ under a fresh id while the network behavior, told only
 * size, time and id, decides its fate. The three sending entry points share EnqueuePacket();
 * Process() later matches the ids handed back to the parked payloads, updates the counters and
 * passes the packets on. lock_ covers the receiver pointer, the payloads and the counters.
 * process_mutex_ is taken before it and held through delivery, so a receiver must not call
 * Process() from its callback.
 */
#include "call/fake_network_pipe.h"

#include <utility>
#include <vector>

#include "system_wrappers/include/clock.h"

namespace webrtc {

FakeNetworkPipe::FakeNetworkPipe(Clock* clock, std::unique_ptr<NetworkBehaviorInterface> network_behavior,
                                 PacketReceiver* receiver)
    : clock_(clock), network_behavior_(std::move(network_behavior)), receiver_(receiver) {}

FakeNetworkPipe::~FakeNetworkPipe() = default;

void FakeNetworkPipe::SetReceiver(PacketReceiver* receiver) {
  std::lock_guard<std::mutex> lock(lock_);
  receiver_ = receiver;
}

bool FakeNetworkPipe::SendRtp(const uint8_t* packet, size_t length, const PacketOptions& /*options*/) {
  return EnqueuePacket(rtc::CopyOnWriteBuffer(packet, length), MediaType::ANY);
}

bool FakeNetworkPipe::SendRtcp(const uint8_t* packet, size_t length) {
  return EnqueuePacket(rtc::CopyOnWriteBuffer(packet, length), MediaType::ANY);
}

PacketReceiver::DeliveryStatus FakeNetworkPipe::DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                                                              int64_t /*packet_time_us*/) {
  return EnqueuePacket(std::move(packet), media_type) ? DELIVERY_OK : DELIVERY_PACKET_ERROR;
}

bool FakeNetworkPipe::EnqueuePacket(rtc::CopyOnWriteBuffer packet, MediaType media_type) {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t now_us = clock_->TimeInMicroseconds();
  uint64_t id = next_packet_id_++;
  // Counted before the link decides: a refused packet raises both sent and dropped, which keeps
  // the loss at or below 100 percent.
  ++sent_packets_;
  if (!network_behavior_->EnqueuePacket(PacketInFlightInfo(packet.size(), now_us, id))) {
    ++dropped_packets_;
    return false;
  }
  in_flight_.emplace(id, InFlight{std::move(packet), media_type, now_us});
  return true;
}

void FakeNetworkPipe::Process() {
  std::lock_guard<std::mutex> process_lock(process_mutex_);
  std::vector<std::pair<InFlight, int64_t>> arrived;
  PacketReceiver* receiver;
  {
    std::lock_guard<std::mutex> lock(lock_);
    receiver = receiver_;
    for (const PacketDeliveryInfo& info :
         network_behavior_->DequeueDeliverablePackets(clock_->TimeInMicroseconds())) {
      auto it = in_flight_.find(info.packet_id);
      // An id without a parked payload is skipped uncounted, so a repeated id cannot count twice.
      if (it == in_flight_.end()) continue;
      // The link took this packet earlier and then lost it, so its sender was already told true.
      if (info.receive_time_us == PacketDeliveryInfo::kNotReceived) {
        ++dropped_packets_;
      } else {
        ++delivered_packets_;
        // Uses the link's arrival time, not the time of this call: sent at 1000000 and received at
        // 1030000 adds 30000, however late Process() runs.
        total_delay_us_ += info.receive_time_us - it->second.send_time_us;
        arrived.emplace_back(std::move(it->second), info.receive_time_us);
      }
      in_flight_.erase(it);
    }
  }
  // Outside the lock: the receiver may answer through another pipe, or this one.
  if (!receiver) return;
  for (auto& [packet, receive_time_us] : arrived) {
    receiver->DeliverPacket(packet.media_type, std::move(packet.data), receive_time_us);
  }
}

std::optional<int64_t> FakeNetworkPipe::TimeUntilNextProcess() {
  std::optional<int64_t> next_us = network_behavior_->NextDeliveryTimeUs();
  if (!next_us) return std::nullopt;
  int64_t wait_us = *next_us - clock_->TimeInMicroseconds();
  if (wait_us <= 0) return 0;
  // Rounds up so that a caller who waits this long does not wake before the packet is due: 29001
  // us gives 30 ms, 1 us gives 1 ms.
  return (wait_us + 999) / 1000;
}

size_t FakeNetworkPipe::SentPackets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sent_packets_;
}

size_t FakeNetworkPipe::DroppedPackets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_packets_;
}

size_t FakeNetworkPipe::DeliveredPackets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return delivered_packets_;
}

float FakeNetworkPipe::PercentageLoss() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (sent_packets_ == 0) return 0;
  return 100.0f * dropped_packets_ / sent_packets_;
}

int FakeNetworkPipe::AverageDelay() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (delivered_packets_ == 0) return 0;
  return static_cast<int>(total_delay_us_ / delivered_packets_ / 1000);
}

}  // namespace webrtc
