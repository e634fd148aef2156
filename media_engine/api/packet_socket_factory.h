// Makes the packet sockets that ports send and receive through.
#ifndef API_PACKET_SOCKET_FACTORY_H_
#define API_PACKET_SOCKET_FACTORY_H_

#include <cstdint>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class PacketSocketFactory {
 public:
  PacketSocketFactory() = default;
  virtual ~PacketSocketFactory() = default;
  PacketSocketFactory(const PacketSocketFactory&) = delete;
  PacketSocketFactory& operator=(const PacketSocketFactory&) = delete;

  // A UDP socket bound to `address`'s IP and the first free port in [min_port, max_port]; both 0 lets the
  // system choose. Null when nothing could be bound.
  virtual AsyncPacketSocket* CreateUdpSocket(const SocketAddress& address, uint16_t min_port,
                                             uint16_t max_port) = 0;
  // A stream socket listening on `address`'s IP and the first free port in [min_port, max_port]; its read
  // event announces a connection to accept. Null when nothing could be bound (or the factory has no streams).
  virtual AsyncSocket* CreateTcpListenSocket(const SocketAddress& /*address*/, uint16_t /*min_port*/,
                                             uint16_t /*max_port*/) {
    return nullptr;
  }
  // A framed stream socket from `local`'s IP to `remote`, connecting (SignalConnect follows). Null on failure.
  virtual AsyncPacketSocket* CreateClientTcpSocket(const SocketAddress& /*local*/, const SocketAddress& /*remote*/) {
    return nullptr;
  }
};

}  // namespace rtc

#endif  // API_PACKET_SOCKET_FACTORY_H_
