// ICE over TCP (RFC 6544) with RFC 4571 framing: a TCPPort listens for the remote side's active connections
// (our passive candidate) and connects to the remote side's passive candidates itself; without a listening
// socket its candidate is an active one (discard port 9). Every pair is a TCPConnection on a stream of its own.
#ifndef P2P_BASE_TCP_PORT_H_
#define P2P_BASE_TCP_PORT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/port.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"

namespace cricket {

class TCPConnection;

class TCPPort : public Port {
 public:
  // Null when the network has no address, or `allow_listen` is set and nothing could listen in
  // [min_port, max_port].
  static std::unique_ptr<TCPPort> Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                         const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                         const std::string& username, const std::string& password,
                                         bool allow_listen);
  ~TCPPort() override;

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, IceCandidatePairOrigin origin, uint32_t path_id) override;
  bool SupportsProtocol(const std::string& protocol) const override;
  ProtocolType GetProtocol() const override { return PROTO_TCP; }

  // Sends over the stream of the connection to `addr`, or over an accepted stream from `addr` that has no
  // connection yet (answers to its first checks).
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr, const rtc::PacketOptions& options,
             bool payload) override;
  // Options apply to every stream of the port, also to those made later.
  int SetOption(rtc::Socket::Option opt, int value) override;
  int GetOption(rtc::Socket::Option opt, int* value) override;
  int GetError() override { return error_; }

  bool listening() const { return listen_socket_ != nullptr; }
  rtc::SocketAddress listen_address() const;
  // Accepted streams still waiting for a check that makes their connection.
  size_t incoming_count() const { return incoming_.size(); }
  // Accepted streams kept at most; the oldest goes when another arrives.
  static constexpr size_t kMaxIncoming = 16;

  // A stream of the port delivered a packet (from its connection or from an accepted stream).
  void OnReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                    const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  // Applies the port's options to a new stream and connects the port's handlers.
  void AdoptSocket(rtc::AsyncPacketSocket* socket);

 private:
  TCPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network, uint16_t min_port,
          uint16_t max_port, const std::string& username, const std::string& password);
  void OnAccept(rtc::AsyncSocket* listener);
  void OnIncomingClose(rtc::AsyncPacketSocket* socket, int error);
  std::unique_ptr<rtc::AsyncPacketSocket> TakeIncoming(const rtc::SocketAddress& remote);

  std::unique_ptr<rtc::AsyncSocket> listen_socket_;
  std::vector<std::unique_ptr<rtc::AsyncPacketSocket>> incoming_;
  std::map<rtc::Socket::Option, int> options_;
  int error_ = 0;
};

// A pair over one stream: ours when we connected to the remote passive candidate, or the one the remote side
// connected to our listening socket. A stream that closes fails the pair; a stream that never comes up leaves
// it unwritable until the channel gives it up. Sends go through the port, which finds the pair's stream.
class TCPConnection : public ProxyConnection {
 public:
  TCPConnection(TCPPort* port, uint32_t path_id, const Candidate& remote_candidate,
                std::unique_ptr<rtc::AsyncPacketSocket> socket, bool outgoing);
  ~TCPConnection() override;

  rtc::AsyncPacketSocket* socket() const { return socket_.get(); }
  bool outgoing() const { return outgoing_; }

 private:
  void OnConnect(rtc::AsyncPacketSocket* socket);
  void OnClose(rtc::AsyncPacketSocket* socket, int error);
  void OnSocketReadyToSend(rtc::AsyncPacketSocket* socket);

  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  const bool outgoing_;
};

}  // namespace cricket

#endif  // P2P_BASE_TCP_PORT_H_
