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

  bool CreateSecondSocket() override;
  int SendToSecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                         const rtc::PacketOptions& options) override;
  void ClearSecondSocket() override;
  bool SwitchToSecondSocket() override;
  bool has_second_socket() const { return second_socket_ != nullptr; }
  rtc::SocketAddress GetSecondSocketAddress() const;

  // The configured error numbers that count towards the reset rule: decimal numbers separated by commas;
  // a piece that is not one is left out.
  static std::set<int> ParseErrorNoSet(const std::string& text);
  const std::set<int>& reset_error_nos() const { return reset_error_nos_; }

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
  void SendStunBindingRequests();
  void OnSendStunBindingPacket(const void* data, size_t size, StunRequest* req);
  void MaybeSetPortCompleteOrError();
  void ConnectSocketSignals(rtc::AsyncPacketSocket* socket);
  void RetireSocket(std::unique_ptr<rtc::AsyncPacketSocket> socket);
  void OnSendFailed(size_t size, const rtc::SocketAddress& addr, int result);

  std::unique_ptr<rtc::AsyncPacketSocket> socket_;
  std::unique_ptr<rtc::AsyncPacketSocket> second_socket_;
  StunRequestManager requests_;
  ServerAddresses server_addresses_;
  std::set<rtc::SocketAddress> bind_done_;
  std::set<rtc::SocketAddress> bind_errors_;
  const bool emit_host_candidate_;
  bool ready_ = false;
  bool complete_signalled_ = false;
  int error_ = 0;
  // Send failures of the port's socket.
  bool send_failure_reported_ = false;
  int failure_run_count_ = 0;
  int64_t failure_run_start_ = 0;
  int failure_log_count_ = 0;
  const bool reset_on_failure_;
  const int64_t reset_count_;
  const int64_t reset_duration_;
  const std::set<int> reset_error_nos_;
  const int64_t send_buffer_limit_;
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
