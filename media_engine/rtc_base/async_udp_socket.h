// UDP as a packet socket: each readable event delivers the waiting datagrams through SignalReadPacket.
#ifndef RTC_BASE_ASYNC_UDP_SOCKET_H_
#define RTC_BASE_ASYNC_UDP_SOCKET_H_

#include <memory>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/socket_factory.h"

namespace rtc {

class AsyncUDPSocket : public AsyncPacketSocket, public sigslot::has_slots<> {
 public:
  // Binds `socket` (taking ownership) to `bind_address`; null, with the socket deleted, when that fails.
  static AsyncUDPSocket* Create(AsyncSocket* socket, const SocketAddress& bind_address);
  // Makes a datagram socket of the address's family and binds it; null on failure.
  static AsyncUDPSocket* Create(SocketFactory* factory, const SocketAddress& bind_address);

  explicit AsyncUDPSocket(AsyncSocket* socket);
  ~AsyncUDPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Send(const void* pv, size_t cb, const PacketOptions& options) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr, const PacketOptions& options) override;
  // Sends the datagrams to `addr` in one system call where the socket can; they share `options` (each one
  // that left is reported sent with them). Returns how many left, or -1 when none did (GetError()).
  int SendToMany(const Socket::OutgoingDatagram* datagrams, int count, const SocketAddress& addr,
                 const PacketOptions& options);
  int Close() override;
  State GetState() const override;
  int GetOption(Socket::Option opt, int* value) override;
  int SetOption(Socket::Option opt, int value) override;
  int GetError() const override;
  void SetError(int error) override;

  // Largest datagram delivered; larger ones are dropped with a log line.
  static constexpr size_t kMaxPacketSize = 64 * 1024;

 private:
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void ApplyDscp(DiffServCodePoint dscp);
  void ReportSent(int sent, const PacketOptions& options, size_t cb, int64_t send_time_ms);
  int LocalFamily();

  std::unique_ptr<AsyncSocket> socket_;
  // A read into buf_, for events dispatched while this thread's batch buffers are taken.
  std::unique_ptr<char[]> buf_;
  Socket::Datagram single_;
  DiffServCodePoint dscp_ = DSCP_NO_CHANGE;
  // A socket's family never changes: learned from its local address once that can be read.
  int local_family_ = AF_UNSPEC;
  bool closed_ = false;
  bool* destroyed_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_UDP_SOCKET_H_
