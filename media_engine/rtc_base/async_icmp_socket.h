// ICMP echo over an IPv4 datagram socket of protocol ICMP (no privilege needed where the system's ping group
// range allows it), and the echo messages the ports probe with.
#ifndef RTC_BASE_ASYNC_ICMP_SOCKET_H_
#define RTC_BASE_ASYNC_ICMP_SOCKET_H_

#include <cstddef>
#include <cstdint>

#include "rtc_base/async_udp_socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class PhysicalSocketServer;

// Sends go to (address, port 0) with SendTo; Send is refused (the socket is never connected).
class AsyncICMPSocket : public AsyncUDPSocket {
 public:
  // A socket bound to `bind_address` on `ss`, with a receive time-out of `receive_timeout_s` seconds; null
  // when the system refuses it.
  static AsyncICMPSocket* Create(const SocketAddress& bind_address, PhysicalSocketServer* ss, int receive_timeout_s);

  int Send(const void* pv, size_t cb, const PacketOptions& options) override;
  State GetState() const override { return STATE_BOUND; }

 private:
  explicit AsyncICMPSocket(AsyncSocket* socket) : AsyncUDPSocket(socket) {}
};

// An echo request: type 8, code 0, checksum, identifier, sequence, our monotonic send time in µs (host order).
constexpr size_t kIcmpEchoRequestSize = 16;
void BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence, int64_t send_time_us,
                          uint8_t out[kIcmpEchoRequestSize]);
// Internet checksum (RFC 1071) of `size` bytes.
uint16_t IcmpChecksum(const uint8_t* data, size_t size);

struct IcmpEchoReply {
  uint8_t type = 0;
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  int64_t send_time_us = 0;  // as echoed
};
// Reads an echo message as a socket delivers it: an IPv4 header in front (raw sockets) or none (datagram
// sockets). False when it is too short to hold the header, the ICMP header and the echoed send time.
bool ParseIcmpEcho(const uint8_t* data, size_t size, IcmpEchoReply* out);

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_ICMP_SOCKET_H_
