// A transport that carries whole packets: what ICE offers DTLS, and DTLS offers SRTP and SCTP.
#ifndef P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_
#define P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace rtc {

// Which local and remote network a transport uses now; sent when the selected path changes.
struct NetworkRoute {
  bool connected = false;
  uint16_t local_network_id = 0;
  uint16_t remote_network_id = 0;
  // Last packet id sent on the previous route, for congestion control to tell old from new.
  int last_sent_packet_id = -1;
  int packet_overhead = 0;
};

// Flag on SendPacket/SignalReadPacket: the packet is SRTP that bypassed DTLS.
enum PacketFlags {
  PF_NORMAL = 0x00,
  PF_SRTP_BYPASS = 0x01,
};

class PacketTransportInternal : public sigslot::has_slots<> {
 public:
  PacketTransportInternal(const PacketTransportInternal&) = delete;
  PacketTransportInternal& operator=(const PacketTransportInternal&) = delete;
  ~PacketTransportInternal() override = default;

  virtual const std::string& transport_name() const = 0;
  // Packets can be sent.
  virtual bool writable() const = 0;
  // Packets arrived recently.
  virtual bool receiving() const = 0;
  // Bytes sent, or -1 with the reason in GetError().
  virtual int SendPacket(const char* data, size_t len, const PacketOptions& options, int flags = 0) = 0;
  virtual int SetOption(Socket::Option opt, int value) = 0;
  virtual bool GetOption(Socket::Option /*opt*/, int* /*value*/) { return false; }
  virtual int GetError() = 0;
  virtual std::optional<NetworkRoute> network_route() const { return std::nullopt; }

  sigslot::signal1<PacketTransportInternal*> SignalWritableState;
  sigslot::signal1<PacketTransportInternal*> SignalReadyToSend;
  sigslot::signal1<PacketTransportInternal*> SignalReceivingState;
  // (transport, data, size, arrival time in microseconds of the engine clock, flags).
  sigslot::signal5<PacketTransportInternal*, const char*, size_t, const int64_t&, int> SignalReadPacket;
  sigslot::signal2<PacketTransportInternal*, const SentPacket&> SignalSentPacket;
  sigslot::signal1<std::optional<NetworkRoute>> SignalNetworkRouteChanged;
  sigslot::signal1<PacketTransportInternal*> SignalClosed;

 protected:
  PacketTransportInternal() = default;
};

}  // namespace rtc

#endif  // P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_
