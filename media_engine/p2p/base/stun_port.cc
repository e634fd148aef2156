#include "p2p/base/stun_port.h"

#include "p2p/base/connection.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace cricket {

namespace {

// Failed sends logged in a row before the port goes quiet until the next success.
constexpr int kMaxSendErrorLogs = 5;

// A binding request to a STUN server, for our server-reflexive address (RFC 5389 section 7; paced
// retransmissions come from StunRequest).
class StunBindingRequest : public StunRequest {
 public:
  StunBindingRequest(UDPPort* port, const rtc::SocketAddress& server) : port_(port), server_(server) {}
  const rtc::SocketAddress& server() const { return server_; }

 protected:
  void Prepare(StunMessage* request) override {
    request->SetType(STUN_BINDING_REQUEST);
    request->AddFingerprint();
  }
  void OnResponse(StunMessage* response) override {
    const StunAddressAttribute* addr = response->GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
    if (!addr) addr = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (!addr || addr->GetAddress().IsNil() ||
        (addr->family() != STUN_ADDRESS_IPV4 && addr->family() != STUN_ADDRESS_IPV6)) {
      RTC_LOG(LS_WARNING) << "STUN binding response from " << server_.ToSensitiveString()
                          << " without a usable mapped address";
      port_->OnStunBindingRequestFailed(server_, STUN_ERROR_SERVER_ERROR, "no mapped address");
      return;
    }
    port_->OnStunBindingRequestSucceeded(Elapsed(), server_, addr->GetAddress());
  }
  void OnErrorResponse(StunMessage* response) override {
    const StunErrorCodeAttribute* attr = response->GetErrorCode();
    port_->OnStunBindingRequestFailed(server_, attr ? attr->code() : STUN_ERROR_GLOBAL_FAILURE,
                                      attr ? attr->reason() : std::string());
  }
  void OnTimeout() override {
    RTC_LOG(LS_INFO) << "STUN binding request to " << server_.ToSensitiveString() << " timed out";
    port_->OnStunBindingRequestFailed(server_, 701, "timed out");
  }

 private:
  UDPPort* const port_;
  const rtc::SocketAddress server_;
};

}  // namespace

std::unique_ptr<UDPPort> UDPPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                         const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                         const std::string& username, const std::string& password,
                                         const ServerAddresses& stun_servers) {
  std::unique_ptr<UDPPort> port(
      new UDPPort(thread, LOCAL_PORT_TYPE, factory, network, min_port, max_port, username, password, true));
  if (!port->Init()) return nullptr;
  port->set_server_addresses(stun_servers);
  return port;
}

UDPPort::UDPPort(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
                 const rtc::Network* network, uint16_t min_port, uint16_t max_port, const std::string& username,
                 const std::string& password, bool emit_host_candidate)
    : Port(thread, type, factory, network, min_port, max_port, username, password),
      requests_(thread),
      emit_host_candidate_(emit_host_candidate) {}

UDPPort::~UDPPort() {
  // Connections and requests go before the socket they send through.
  requests_.Clear();
}

bool UDPPort::Init() {
  if (!Network()) return false;
  rtc::IPAddress ip = Network()->GetBestIP();
  if (ip.IsNil()) {
    RTC_LOG(LS_WARNING) << ToString() << ": network has no address";
    return false;
  }
  socket_.reset(socket_factory()->CreateUdpSocket(rtc::SocketAddress(ip, 0), min_port(), max_port()));
  if (!socket_) {
    RTC_LOG(LS_WARNING) << ToString() << ": UDP socket creation failed";
    return false;
  }
  socket_->SignalReadPacket.connect(this, &UDPPort::OnReadPacket);
  socket_->SignalSentPacket.connect(this, &UDPPort::OnSentPacket);
  socket_->SignalReadyToSend.connect(this, &UDPPort::OnReadyToSend);
  socket_->SignalAddressReady.connect(this, &UDPPort::OnLocalAddressReady);
  requests_.SignalSendPacket.connect(this, &UDPPort::OnSendStunBindingPacket);
  return true;
}

void UDPPort::OnSendStunBindingPacket(const void* data, size_t size, StunRequest* req) {
  auto* binding = static_cast<StunBindingRequest*>(req);
  rtc::PacketOptions options = StunDscpOptions();
  options.info_signaled_after_sent.packet_type = rtc::PacketType::kStunMessage;
  if (SendTo(data, size, binding->server(), options, false) < 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": sending a STUN binding request failed, error " << error_;
  }
}

void UDPPort::PrepareAddress() {
  if (socket_->GetState() == rtc::AsyncPacketSocket::STATE_BOUND) OnLocalAddressReady(socket_.get(), GetLocalAddress());
}

void UDPPort::OnLocalAddressReady(rtc::AsyncPacketSocket* /*socket*/, const rtc::SocketAddress& address) {
  if (ready_) return;
  ready_ = true;
  if (emit_host_candidate_) {
    AddAddress(address, address, rtc::SocketAddress(), UDP_PROTOCOL_NAME, LOCAL_PORT_TYPE,
               ICE_TYPE_PREFERENCE_HOST, "", false);
  }
  SendStunBindingRequests();
  MaybeSetPortCompleteOrError();
}

void UDPPort::SendStunBindingRequests() {
  for (const rtc::SocketAddress& server : server_addresses_) {
    if (server.IsUnresolvedIP() || server.ipaddr().family() != GetLocalAddress().ipaddr().family()) {
      // No resolver on this path: only literal addresses of our family are asked.
      RTC_LOG(LS_INFO) << ToString() << ": skipping STUN server " << server.ToSensitiveString();
      bind_errors_.insert(server);
      continue;
    }
    auto* req = new StunBindingRequest(this, server);
    req->Construct();
    requests_.Send(req);
  }
}

void UDPPort::OnStunBindingRequestSucceeded(int rtt_ms, const rtc::SocketAddress& server,
                                            const rtc::SocketAddress& reflected) {
  if (bind_done_.count(server)) return;
  bind_done_.insert(server);
  RTC_LOG(LS_INFO) << ToString() << ": STUN server " << server.ToSensitiveString() << " mapped us to "
                   << reflected.ToSensitiveString() << " in " << rtt_ms << " ms";
  // Same address as the base: redundant with the host candidate (RFC 8445 section 5.1.3).
  if (!(emit_host_candidate_ && reflected == GetLocalAddress())) {
    AddAddress(reflected, GetLocalAddress(), GetLocalAddress(), UDP_PROTOCOL_NAME, STUN_PORT_TYPE,
               ICE_TYPE_PREFERENCE_SRFLX, "stun:" + server.ToString(), false);
  }
  MaybeSetPortCompleteOrError();
}

void UDPPort::OnStunBindingRequestFailed(const rtc::SocketAddress& server, int error_code,
                                         const std::string& reason) {
  RTC_LOG(LS_INFO) << ToString() << ": STUN binding with " << server.ToSensitiveString() << " failed: "
                   << error_code << " " << reason;
  bind_errors_.insert(server);
  MaybeSetPortCompleteOrError();
}

void UDPPort::MaybeSetPortCompleteOrError() {
  if (!ready_ || complete_signalled_) return;
  if (bind_done_.size() + bind_errors_.size() < server_addresses_.size()) return;
  complete_signalled_ = true;
  if (emit_host_candidate_ || !bind_done_.empty())
    SignalPortComplete(this);
  else
    SignalPortError(this);
}

Connection* UDPPort::CreateConnection(const Candidate& remote, IceCandidatePairOrigin /*origin*/,
                                      uint32_t path_id) {
  if (!SupportsProtocol(remote.protocol()) || Candidates().empty()) return nullptr;
  const rtc::SocketAddress& raddr = remote.address();
  if (!raddr.IsComplete() || raddr.IsAnyIP() || raddr.port() == 0) return nullptr;
  const rtc::SocketAddress& laddr = Candidates()[0].address();
  if (raddr.family() != laddr.family()) return nullptr;
  // A loopback address reaches only loopback addresses, and the other way round.
  if (raddr.IsLoopbackIP() != GetLocalAddress().IsLoopbackIP()) return nullptr;
  Connection* conn = new ProxyConnection(this, 0, path_id, remote);
  AddOrReplaceConnection(conn);
  return conn;
}

bool UDPPort::SupportsProtocol(const std::string& protocol) const { return protocol == UDP_PROTOCOL_NAME; }

int UDPPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                    const rtc::PacketOptions& options, bool /*payload*/) {
  rtc::PacketOptions modified = options;
  if (Network()) modified.info_signaled_after_sent.network_id = Network()->id();
  int sent = socket_->SendTo(data, size, addr, modified);
  if (sent < 0) {
    error_ = socket_->GetError();
    if (send_error_count_ < kMaxSendErrorLogs) {
      ++send_error_count_;
      RTC_LOG(LS_WARNING) << ToString() << ": UDP send of " << size << " bytes to " << addr.ToSensitiveString()
                          << " failed with error " << error_;
    }
  } else {
    send_error_count_ = 0;
  }
  return sent;
}

int UDPPort::SetOption(rtc::Socket::Option opt, int value) { return socket_->SetOption(opt, value); }

int UDPPort::GetOption(rtc::Socket::Option opt, int* value) { return socket_->GetOption(opt, value); }

void UDPPort::OnReadPacket(rtc::AsyncPacketSocket* /*socket*/, const char* data, size_t size,
                           const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us) {
  if (server_addresses_.count(remote_addr)) {
    if (!requests_.CheckResponse(data, size)) {
      RTC_LOG(LS_VERBOSE) << ToString() << ": unmatched packet from STUN server " << remote_addr.ToSensitiveString();
    }
    return;
  }
  if (Connection* conn = GetConnection(remote_addr)) {
    conn->OnReadPacket(data, size, packet_time_us);
    return;
  }
  Port::OnReadPacket(data, size, remote_addr, PROTO_UDP);
}

void UDPPort::OnSentPacket(rtc::AsyncPacketSocket* /*socket*/, const rtc::SentPacket& sent_packet) {
  SignalSentPacket(sent_packet);
}

void UDPPort::OnReadyToSend(rtc::AsyncPacketSocket* /*socket*/) { SignalReadyToSend(this); }

std::unique_ptr<StunPort> StunPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                           const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                           const std::string& username, const std::string& password,
                                           const ServerAddresses& servers) {
  std::unique_ptr<StunPort> port(new StunPort(thread, factory, network, min_port, max_port, username, password));
  if (!port->Init()) return nullptr;
  port->set_server_addresses(servers);
  return port;
}

StunPort::StunPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network,
                   uint16_t min_port, uint16_t max_port, const std::string& username, const std::string& password)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network, min_port, max_port, username, password, false) {}

}  // namespace cricket
