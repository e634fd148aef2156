// UDP ports: UDPPort gathers the host candidate of its socket and, when STUN servers are given, the
// server-reflexive candidates of the same socket; StunPort gathers only the server-reflexive ones.
#ifndef P2P_BASE_STUN_PORT_H_
#define P2P_BASE_STUN_PORT_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "p2p/base/port.h"
#include "p2p/base/stun_request.h"
#include "rtc_base/async_packet_socket.h"

namespace cricket {

class UDPPort : public Port {
 public:
  // Null when no socket could be bound on the network's address in [min_port, max_port].
  static std::unique_ptr<UDPPort> Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                         const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                         const std::string& username, const std::string& password,
                                         const ServerAddresses& stun_servers = ServerAddresses());
  ~UDPPort() override;

  rtc::SocketAddress GetLocalAddress() const { return socket_->GetLocalAddress(); }
  const ServerAddresses& server_addresses() const { return server_addresses_; }
  void set_server_addresses(const ServerAddresses& addresses) { server_addresses_ = addresses; }

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, IceCandidatePairOrigin origin, uint32_t path_id) override;
  bool SupportsProtocol(const std::string& protocol) const override;
  ProtocolType GetProtocol() const override { return PROTO_UDP; }

  int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr, const rtc::PacketOptions& options,
             bool payload) override;
  int SetOption(rtc::Socket::Option opt, int value) override;
  int GetOption(rtc::Socket::Option opt, int* value) override;
  int GetError() override { return error_; }

  // STUN-server bindings that answered and that failed (for tests and stats).
  size_t bind_successes() const { return bind_done_.size(); }
  size_t bind_errors() const { return bind_errors_.size(); }

  // Called by the STUN-server binding requests.
  void OnStunBindingRequestSucceeded(int rtt_ms, const rtc::SocketAddress& server,
                                     const rtc::SocketAddress& reflected);
  void OnStunBindingRequestFailed(const rtc::SocketAddress& server, int error_code, const std::string& reason);

 protected:
  UDPPort(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
          const rtc::Network* network, uint16_t min_port, uint16_t max_port, const std::string& username,
          const std::string& password, bool emit_host_candidate);
  bool Init();

  void OnLocalAddressReady(rtc::AsyncPacketSocket* socket, const rtc::SocketAddress& address);
  void OnReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                    const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us);
  void OnSentPacket(rtc::AsyncPacketSocket* socket, const rtc::SentPacket& sent_packet);
  void OnReadyToSend(rtc::AsyncPacketSocket* socket);
  void SendStunBindingRequests();
  void OnSendStunBindingPacket(const void* data, size_t size, StunRequest* req);
  void MaybeSetPortCompleteOrError();

  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  StunRequestManager requests_;
  ServerAddresses server_addresses_;
  std::set<rtc::SocketAddress> bind_done_;
  std::set<rtc::SocketAddress> bind_errors_;
  const bool emit_host_candidate_;
  bool ready_ = false;
  bool complete_signalled_ = false;
  int error_ = 0;
  int send_error_count_ = 0;
};

// Server-reflexive candidates only; connections run over the port's own socket.
class StunPort : public UDPPort {
 public:
  static std::unique_ptr<StunPort> Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                          const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                          const std::string& username, const std::string& password,
                                          const ServerAddresses& servers);

 private:
  StunPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network, uint16_t min_port,
           uint16_t max_port, const std::string& username, const std::string& password);
};

}  // namespace cricket

#endif  // P2P_BASE_STUN_PORT_H_
