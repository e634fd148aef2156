#ifndef P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_
#define P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_

#include "api/packet_socket_factory.h"
#include "rtc_base/socket_factory.h"

namespace rtc {

// Packet sockets over a SocketFactory (normally the network thread's PhysicalSocketServer).
class BasicPacketSocketFactory : public PacketSocketFactory {
 public:
  explicit BasicPacketSocketFactory(SocketFactory* socket_factory);
  ~BasicPacketSocketFactory() override;

  AsyncPacketSocket* CreateUdpSocket(const SocketAddress& local_address, uint16_t min_port,
                                     uint16_t max_port) override;
  AsyncSocket* CreateTcpListenSocket(const SocketAddress& local_address, uint16_t min_port,
                                     uint16_t max_port) override;
  AsyncPacketSocket* CreateClientTcpSocket(const SocketAddress& local, const SocketAddress& remote) override;

  // The factory below (for sockets of other kinds, e.g. ICMP, made on the same server).
  SocketFactory* socket_factory() const { return socket_factory_; }

 private:
  // Binds to the first free port of the range; 0 or -1 with the socket's error.
  static int BindSocket(AsyncSocket* socket, const SocketAddress& local_address, uint16_t min_port,
                        uint16_t max_port);

  SocketFactory* socket_factory_;
};

}  // namespace rtc

#endif  // P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_
