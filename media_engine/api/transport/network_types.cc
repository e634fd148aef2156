/*
 * Selects and orders packet feedback, and turns pacer windows into rates. The feedback methods
 * return copies, so a caller may change the result without touching packet_feedbacks.
 */
#include "api/transport/network_types.h"

#include <algorithm>

namespace webrtc {

bool PacketResult::ReceiveTimeOrder::operator()(const PacketResult& lhs, const PacketResult& rhs) const {
  if (lhs.receive_time != rhs.receive_time)
    return lhs.receive_time < rhs.receive_time;
  // Packets that arrive at the same time fall back to send order, and then to sequence number, so
  // packets with distinct numbers never compare equal.
  if (lhs.sent_packet.send_time != rhs.sent_packet.send_time)
    return lhs.sent_packet.send_time < rhs.sent_packet.send_time;
  return lhs.sent_packet.sequence_number < rhs.sent_packet.sequence_number;
}

std::vector<PacketResult> TransportPacketsFeedback::ReceivedWithSendInfo() const {
  std::vector<PacketResult> res;
  for (const PacketResult& fb : packet_feedbacks) {
    if (fb.IsReceived())
      res.push_back(fb);
  }
  return res;
}

std::vector<PacketResult> TransportPacketsFeedback::LostWithSendInfo() const {
  std::vector<PacketResult> res;
  for (const PacketResult& fb : packet_feedbacks) {
    if (!fb.IsReceived())
      res.push_back(fb);
  }
  return res;
}

std::vector<PacketResult> TransportPacketsFeedback::PacketsWithFeedback() const { return packet_feedbacks; }

std::vector<PacketResult> TransportPacketsFeedback::SortedByReceiveTime() const {
  // Lost packets are left out first; their infinite receive time would otherwise put them at the
  // end.
  std::vector<PacketResult> res = ReceivedWithSendInfo();
  std::sort(res.begin(), res.end(), PacketResult::ReceiveTimeOrder());
  return res;
}

// For example, 5000 bytes per 40 ms is 1000000 bps. The default windows give an infinite data rate
// and a zero pad rate.
DataRate PacerConfig::data_rate() const { return data_window / time_window; }
DataRate PacerConfig::pad_rate() const { return pad_window / time_window; }

NetworkControlUpdate::NetworkControlUpdate() = default;
NetworkControlUpdate::NetworkControlUpdate(const NetworkControlUpdate&) = default;
NetworkControlUpdate::~NetworkControlUpdate() = default;

}  // namespace webrtc
