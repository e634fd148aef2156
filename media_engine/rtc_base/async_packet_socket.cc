/*
 * Fills a packet's size, header overhead and protocol for the sent-packet report, from the
 * socket's address family and whether it is connectionless.
 */
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/hot_path.h"

namespace rtc {

void CopySocketInformationToPacketInfo(size_t packet_size_bytes, const AsyncPacketSocket& socket_from,
                                       bool is_connectionless, PacketInfo* info) {
  CopySocketInformationToPacketInfo(packet_size_bytes, socket_from.GetLocalAddress().family(), is_connectionless,
                                    info);
}

RTC_HOT_PATH void CopySocketInformationToPacketInfo(size_t packet_size_bytes, int local_family, bool is_connectionless,
                                                    PacketInfo* info) {
  info->packet_size_bytes = packet_size_bytes;
  // IP header (20 for v4, 40 for v6) plus the UDP header (8) or a TCP header (20).
  size_t ip = local_family == AF_INET6 ? 40 : 20;
  // UDP over IPv4 gives 20 + 8 = 28 bytes, TCP over IPv6 40 + 20 = 60; IP or TCP options are not
  // counted.
  info->ip_overhead_bytes = ip + (is_connectionless ? 8 : 20);
  // A protocol the caller has already set is kept.
  if (info->protocol == PacketInfoProtocolType::kUnknown) {
    info->protocol = is_connectionless ? PacketInfoProtocolType::kUdp : PacketInfoProtocolType::kTcp;
  }
}

}  // namespace rtc
