// A datagram (or framed stream) socket as the transport layers see it: whole packets in, whole packets out,
// with per-packet options and a report of every packet that left.
#ifndef RTC_BASE_ASYNC_PACKET_SOCKET_H_
#define RTC_BASE_ASYNC_PACKET_SOCKET_H_

#include <cstdint>
#include <vector>

#include "rtc_base/dscp.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

// What the sender may have to patch into an RTP packet right before it leaves (abs-send-time, SRTP auth).
struct PacketTimeUpdateParams {
  int rtp_sendtime_extension_id = -1;
  std::vector<char> srtp_auth_key;
  int srtp_auth_tag_len = -1;
  int64_t srtp_packet_index = -1;
};

struct PacketOptions {
  PacketOptions() = default;
  explicit PacketOptions(DiffServCodePoint dscp) : dscp(dscp) {}

  // Applied to the socket before this packet when it differs from the socket's current one.
  DiffServCodePoint dscp = DSCP_NO_CHANGE;
  // Echoed in SentPacket::packet_id (-1: none).
  int packet_id = -1;
  PacketTimeUpdateParams packet_time_params;
  // Copied into the SentPacket reported for this packet.
  PacketInfo info_signaled_after_sent;
  // The traffic counters' packet type (rtc::TrafficStatistics::PacketType) of the packet; -1: not set.
  int traffic_type = -1;
};

class AsyncPacketSocket {
 public:
  enum State {
    STATE_CLOSED,
    STATE_BINDING,
    STATE_BOUND,
    STATE_CONNECTING,
    STATE_CONNECTED,
  };

  AsyncPacketSocket() = default;
  virtual ~AsyncPacketSocket() = default;
  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  // Bytes sent, or -1 with the reason in GetError().
  virtual int Send(const void* pv, size_t cb, const PacketOptions& options) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr, const PacketOptions& options) = 0;
  virtual int Close() = 0;
  virtual State GetState() const = 0;
  virtual int GetOption(Socket::Option opt, int* value) = 0;
  virtual int SetOption(Socket::Option opt, int value) = 0;
  // errno of the last failed operation.
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;

  // (socket, data, size, remote address, arrival time in microseconds of the engine clock).
  sigslot::signal5<AsyncPacketSocket*, const char*, size_t, const SocketAddress&, const int64_t&> SignalReadPacket;
  // One per packet the system accepted.
  sigslot::signal2<AsyncPacketSocket*, const SentPacket&> SignalSentPacket;
  // Sending is possible again after a blocking error.
  sigslot::signal1<AsyncPacketSocket*> SignalReadyToSend;
  // The local address is known (immediately for UDP).
  sigslot::signal2<AsyncPacketSocket*, const SocketAddress&> SignalAddressReady;
  sigslot::signal1<AsyncPacketSocket*> SignalConnect;
  sigslot::signal2<AsyncPacketSocket*, int> SignalClose;
};

// Fills the socket-dependent part of `info` for a packet of `packet_size_bytes`.
void CopySocketInformationToPacketInfo(size_t packet_size_bytes, const AsyncPacketSocket& socket_from,
                                       bool is_connectionless, PacketInfo* info);
// The same for a socket whose local address family is already known.
void CopySocketInformationToPacketInfo(size_t packet_size_bytes, int local_family, bool is_connectionless,
                                       PacketInfo* info);

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_PACKET_SOCKET_H_
