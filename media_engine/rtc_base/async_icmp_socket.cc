/*
 * Opens an ICMP datagram socket, wraps it for the socket server, and builds and reads the 16-byte
 * echo messages sent through it. Create goes through open, time-out, wrap and bind, and gives null
 * as soon as opening, wrapping or binding fails. The message functions keep no state: the send
 * time travels inside the request and comes back in the echo, so a sender can work out the round
 * trip without a table.
 */
#include "rtc_base/async_icmp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"

namespace rtc {

AsyncICMPSocket* AsyncICMPSocket::Create(const SocketAddress& bind_address, PhysicalSocketServer* ss,
                                         int receive_timeout_s) {
  if (!ss) return nullptr;
  int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd < 0) {
    RTC_LOG(LS_WARNING) << "icmp socket failed: " << errno << " " << std::strerror(errno);
    return nullptr;
  }
  timeval tv{};
  tv.tv_sec = receive_timeout_s;
  tv.tv_usec = 0;
  // A time-out of 0 seconds means that a blocking receive waits without limit.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::unique_ptr<AsyncSocket> wrapped(ss->WrapSocket(fd));
  if (!wrapped) {
    RTC_LOG(LS_WARNING) << "Icmp WrapSocket failed: " << errno;
    ::close(fd);
    return nullptr;
  }
  if (wrapped->Bind(bind_address) < 0) {
    RTC_LOG(LS_WARNING) << "Icmp bind failed: " << wrapped->GetError()
                        << " BindAddress: " << bind_address.ToSensitiveString();
    return nullptr;
  }
  return new AsyncICMPSocket(wrapped.release());
}

int AsyncICMPSocket::Send(const void* /*pv*/, size_t /*cb*/, const PacketOptions& /*options*/) { return -1; }

uint16_t IcmpChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // For type 8, identifier 1, sequence 1 and time 0 the words add up to 0x0802, so the result is
  // 0xF7FD.
  return static_cast<uint16_t>(~sum);
}

void BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence, int64_t send_time_us,
                          uint8_t out[kIcmpEchoRequestSize]) {
  out[0] = 8;
  out[1] = 0;
  // The checksum covers its own field, which must be zero while the sum is taken.
  out[2] = out[3] = 0;
  out[4] = static_cast<uint8_t>(identifier >> 8);
  out[5] = static_cast<uint8_t>(identifier);
  out[6] = static_cast<uint8_t>(sequence >> 8);
  out[7] = static_cast<uint8_t>(sequence);
  std::memcpy(out + 8, &send_time_us, sizeof(send_time_us));
  const uint16_t sum = IcmpChecksum(out, kIcmpEchoRequestSize);
  out[2] = static_cast<uint8_t>(sum >> 8);
  out[3] = static_cast<uint8_t>(sum);
}

bool ParseIcmpEcho(const uint8_t* data, size_t size, IcmpEchoReply* out) {
  if (!data) return false;
  size_t offset = 0;
  // An ICMP message starts with its type (0 for a reply, 8 for a request); an IPv4 header with version 4.
  if (size > 0 && (data[0] >> 4) == 4) {
    // The low four bits give the header length in 32-bit words: 5 means 20 bytes, the smallest
    // valid header, so less is refused.
    offset = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (offset < 20) return false;
  }
  // Behind a 20-byte IP header at least 36 bytes are needed; on failure `out` stays untouched.
  if (size < offset + kIcmpEchoRequestSize) return false;
  const uint8_t* m = data + offset;
  // The type is handed on as read, so the caller tells a reply from a request.
  out->type = m[0];
  out->identifier = static_cast<uint16_t>(m[4] << 8 | m[5]);
  out->sequence = static_cast<uint16_t>(m[6] << 8 | m[7]);
  std::memcpy(&out->send_time_us, m + 8, sizeof(out->send_time_us));
  return true;
}

}  // namespace rtc
