// What a packet socket reports about each datagram it handed to the system.
#ifndef RTC_BASE_NETWORK_SENT_PACKET_H_
#define RTC_BASE_NETWORK_SENT_PACKET_H_

#include <cstddef>
#include <cstdint>

namespace rtc {

enum class PacketType {
  kUnknown,
  kData,
  kIceConnectivityCheck,
  kIceConnectivityCheckResponse,
  kStunMessage,
  kTurnMessage,
};

enum class PacketInfoProtocolType { kUnknown, kUdp, kTcp, kSsltcp, kTls };

struct PacketInfo {
  bool included_in_feedback = false;
  bool included_in_allocation = false;
  PacketType packet_type = PacketType::kUnknown;
  PacketInfoProtocolType protocol = PacketInfoProtocolType::kUnknown;
  // The local network's id (rtc::Network::id()), 0 when unknown.
  uint16_t network_id = 0;
  size_t packet_size_bytes = 0;
  size_t turn_overhead_bytes = 0;
  size_t ip_overhead_bytes = 0;
};

struct SentPacket {
  SentPacket() = default;
  SentPacket(int64_t packet_id, int64_t send_time_ms) : packet_id(packet_id), send_time_ms(send_time_ms) {}
  SentPacket(int64_t packet_id, int64_t send_time_ms, const PacketInfo& info)
      : packet_id(packet_id), send_time_ms(send_time_ms), info(info) {}

  int64_t packet_id = -1;
  int64_t send_time_ms = -1;
  PacketInfo info;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_SENT_PACKET_H_
