/*
 * Opens UDP and TCP sockets on a SocketFactory and binds them to a port within a range. The UDP
 * and listening paths create a socket, pass it to BindSocket and hand it over once that succeeds;
 * until then a unique_ptr closes it on an early return. Client TCP goes straight to
 * AsyncTCPSocket.
 */
#include "p2p/base/basic_packet_socket_factory.h"

#include <memory>

#include "rtc_base/async_tcp_socket.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/logging.h"

namespace rtc {

// The factory is borrowed, not owned: it has to outlive this object.
BasicPacketSocketFactory::BasicPacketSocketFactory(SocketFactory* socket_factory)
    : socket_factory_(socket_factory) {}

BasicPacketSocketFactory::~BasicPacketSocketFactory() = default;

AsyncPacketSocket* BasicPacketSocketFactory::CreateUdpSocket(const SocketAddress& address, uint16_t min_port,
                                                             uint16_t max_port) {
  if (!socket_factory_) return nullptr;
  if (min_port > max_port) {
    RTC_LOG(LS_ERROR) << "CreateUdpSocket: empty port range " << min_port << "-" << max_port;
    return nullptr;
  }
  std::unique_ptr<AsyncSocket> socket(socket_factory_->CreateAsyncSocket(address.family(), SOCK_DGRAM));
  if (!socket) {
    RTC_LOG(LS_ERROR) << "CreateUdpSocket: socket creation failed with error " << errno;
    return nullptr;
  }
  if (BindSocket(socket.get(), address, min_port, max_port) < 0) {
    RTC_LOG(LS_ERROR) << "CreateUdpSocket: bind to " << address.ipaddr().ToSensitiveString() << " ports "
                      << min_port << "-" << max_port << " failed with error " << socket->GetError();
    return nullptr;
  }
  // The socket passes to the packet socket, and the caller owns the result.
  return new AsyncUDPSocket(socket.release());
}

AsyncSocket* BasicPacketSocketFactory::CreateTcpListenSocket(const SocketAddress& address, uint16_t min_port,
                                                           uint16_t max_port) {
  if (!socket_factory_ || min_port > max_port) return nullptr;
  std::unique_ptr<AsyncSocket> socket(socket_factory_->CreateAsyncSocket(address.family(), SOCK_STREAM));
  if (!socket) return nullptr;
  if (BindSocket(socket.get(), address, min_port, max_port) < 0 || socket->Listen(32) != 0) {
    RTC_LOG(LS_WARNING) << "CreateTcpListenSocket: listening on " << address.ipaddr().ToSensitiveString()
                        << " failed with error " << socket->GetError();
    return nullptr;
  }
  return socket.release();
}

AsyncPacketSocket* BasicPacketSocketFactory::CreateClientTcpSocket(const SocketAddress& local,
                                                                   const SocketAddress& remote) {
  return AsyncTCPSocket::Connect(socket_factory_, local, remote);
}

int BasicPacketSocketFactory::BindSocket(AsyncSocket* socket, const SocketAddress& local_address,
                                         uint16_t min_port, uint16_t max_port) {
  // Port 0 lets the system pick a free port.
  if (min_port == 0 && max_port == 0) {
    return socket->Bind(SocketAddress(local_address.ipaddr(), 0));
  }
  int ret = -1;
  // The counter is wider than the ports: with max_port 65535 a uint16_t would wrap to 0 and the
  // loop would not end.
  for (uint32_t port = min_port; port <= max_port; ++port) {
    ret = socket->Bind(SocketAddress(local_address.ipaddr(), static_cast<int>(port)));
    if (ret >= 0) break;
    // A port in use or not permitted is worth another try. For 5000-5002 with 5000 taken, the loop
    // goes on to 5001; another error, such as a bad address, ends it at once.
    if (socket->GetError() != EADDRINUSE && socket->GetError() != EACCES) break;
  }
  return ret;
}

}  // namespace rtc
