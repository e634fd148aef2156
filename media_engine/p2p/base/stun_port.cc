/*
 * Gathers local and server-reflexive UDP candidates, carries connection traffic, and replaces a
 * socket whose sends keep failing. Once the main socket is bound, the port offers its host
 * candidate, if it gives one, and asks each usable STUN server for its mapped address; completion
 * is signalled when every server has either answered or been counted as failed. Incoming packets
 * are routed by remote address: STUN server, known connection, or the base port. A run of listed
 * send errors opens a second socket beside the first, and SwitchToSecondSocket later makes it the
 * main one. StunPort reuses all of this without the host candidate.
 */
#include "p2p/base/stun_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "p2p/base/connection.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_config.h"

namespace cricket {

namespace {

// The system's "no buffer space" error.
constexpr int kNoBufferSpaceError = ENOBUFS;

// Gives -1 both for a null socket and for a failed query, so callers must treat values that are
// not positive as unknown.
int ReadSocketOption(rtc::AsyncPacketSocket* socket, rtc::Socket::Option opt) {
  int value = -1;
  if (!socket || socket->GetOption(opt, &value) < 0) return -1;
  return value;
}

// A binding request to a STUN server, for our server-reflexive address (RFC 5389 section 7; paced
// retransmissions come from StunRequest).
class StunBindingRequest : public StunRequest {
 public:
  StunBindingRequest(UDPPort* port, const rtc::SocketAddress& server) : port_(port), server_(server) {}
  const rtc::SocketAddress& server() const { return server_; }

 protected:
  // The fingerprint is added last because nothing may follow it in the message.
  void Prepare(StunMessage* request) override {
    request->SetType(STUN_BINDING_REQUEST);
    request->AddFingerprint();
  }
  void OnResponse(StunMessage* response) override {
    // The XOR form is preferred and the plain form is the fallback for servers that send only
    // that. Both fit one pointer because the XOR attribute class derives from the plain one.
    const StunAddressAttribute* addr = response->GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
    if (!addr) addr = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (!addr || addr->GetAddress().IsNil() ||
        (addr->family() != STUN_ADDRESS_IPV4 && addr->family() != STUN_ADDRESS_IPV6)) {
      RTC_LOG(LS_WARNING) << "STUN binding response from " << server_.ToSensitiveString()
                          << " without a usable mapped address";
      // A response without a usable address is reported as a failure; otherwise this server would
      // stay uncounted and the port would never complete.
      port_->OnStunBindingRequestFailed(server_, STUN_ERROR_SERVER_ERROR, "no mapped address");
      return;
    }
    port_->OnStunBindingRequestSucceeded(Elapsed(), server_, addr->GetAddress());
  }
  void OnErrorResponse(StunMessage* response) override {
    const StunErrorCodeAttribute* attr = response->GetErrorCode();
    // An error response may lack ERROR-CODE; it then counts as 600 with an empty reason.
    port_->OnStunBindingRequestFailed(server_, attr ? attr->code() : STUN_ERROR_GLOBAL_FAILURE,
                                      attr ? attr->reason() : std::string());
  }
  void OnTimeout() override {
    RTC_LOG(LS_INFO) << "STUN binding request to " << server_.ToSensitiveString() << " timed out";
    // A silent server ends up here and is counted as failed, so it delays completion only until
    // the request times out.
    port_->OnStunBindingRequestFailed(server_, 701, "timed out");
  }

 private:
  // Not owned. Pending requests call back into the port, which is why the port's destructor clears
  // them.
  UDPPort* const port_;
  const rtc::SocketAddress server_;
};

}  // namespace

// Construction and Init are separate steps so that a failed socket yields null instead of a
// half-built port. The servers must be set before the address is reported ready, since that is
// when they are asked.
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

// The reset and buffer settings are copied from the global config here, so a later config change
// does not affect a port that already exists.
UDPPort::UDPPort(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
                 const rtc::Network* network, uint16_t min_port, uint16_t max_port, const std::string& username,
                 const std::string& password, bool emit_host_candidate)
    : Port(thread, type, factory, network, min_port, max_port, username, password),
      requests_(thread),
      emit_host_candidate_(emit_host_candidate),
      reset_on_failure_(ZRtcGlobalConfig::Instance()->reset_socket_on_failed),
      reset_count_(ZRtcGlobalConfig::Instance()->reset_socket_send_failed_count),
      reset_duration_(ZRtcGlobalConfig::Instance()->reset_socket_send_failed_duration),
      reset_error_nos_(ParseErrorNoSet(ZRtcGlobalConfig::Instance()->reset_socket_on_error_nos)),
      send_buffer_limit_(ZRtcGlobalConfig::Instance()->socket_buffer_up_size_on_full) {}

// Parses a comma-separated list of decimal error numbers. Empty pieces are skipped silently and
// malformed ones with a warning: "55,,x,64" gives {55, 64}. Empty text gives an empty set, which
// turns off the error-driven socket replacement on both send paths.
std::set<int> UDPPort::ParseErrorNoSet(const std::string& text) {
  std::set<int> out;
  size_t start = 0;
  // The comparison is <= so that a trailing comma is handled: for "55," start becomes 3, the
  // text's size, where substr still legally returns an empty piece.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) {
      char* end = nullptr;
      // strtol reports overflow only through errno and does not clear it on success, so it has to
      // be zeroed first.
      errno = 0;
      long v = std::strtol(piece.c_str(), &end, 10);
      // The whole piece must be consumed, so "64a" is rejected. The upper bound is the largest
      // 32-bit int, which keeps the cast below lossless.
      if (end != piece.c_str() && *end == '\0' && errno == 0 && v >= 0 && v <= 0x7FFFFFFF) {
        out.insert(static_cast<int>(v));
      } else {
        RTC_LOG(LS_WARNING) << "reset_socket_on_error_nos: \"" << piece << "\" is not an error number; left out";
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string logged;
  for (int v : out) logged += std::to_string(v) + "|";
  RTC_LOG(LS_INFO) << "ResolverResetSocketErrorNos:" << logged;
  return out;
}

UDPPort::~UDPPort() {
  // Connections and requests go before the socket they send through.
  requests_.Clear();
}

// Port 0 in the bind address leaves the choice to the min_port to max_port range. On false, the
// port has no socket and must not be used, as the other methods dereference socket_ unchecked.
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
  ConnectSocketSignals(socket_.get());
  requests_.SignalSendPacket.connect(this, &UDPPort::OnSendStunBindingPacket);
  return true;
}

// Both sockets share these handlers; OnReadPacket and OnLocalAddressReady tell them apart by the
// socket pointer. A signal connected here must also be disconnected in RetireSocket.
void UDPPort::ConnectSocketSignals(rtc::AsyncPacketSocket* socket) {
  socket->SignalReadPacket.connect(this, &UDPPort::OnReadPacket);
  socket->SignalSentPacket.connect(static_cast<Port*>(this), &Port::OnSocketSentPacket);
  socket->SignalReadyToSend.connect(static_cast<Port*>(this), &Port::OnSocketReadyToSend);
  socket->SignalAddressReady.connect(this, &UDPPort::OnLocalAddressReady);
}

// Takes ownership of a socket that must not be null. Disconnecting comes before Close so that
// closing cannot call back into this port.
void UDPPort::RetireSocket(std::unique_ptr<rtc::AsyncPacketSocket> socket) {
  socket->SignalReadPacket.disconnect(this);
  socket->SignalSentPacket.disconnect(this);
  socket->SignalReadyToSend.disconnect(this);
  socket->SignalAddressReady.disconnect(this);
  // Closed now, deleted on the next turn: this may run inside one of the socket's own signals.
  socket->Close();
  // The closure owns the socket and deletes it when the closure itself is destroyed. A shared_ptr
  // keeps the closure copyable, which a unique_ptr capture would not.
  thread()->PostTask([doomed = std::shared_ptr<rtc::AsyncPacketSocket>(std::move(socket))] {});
}

// There is at most one second socket: the call returns false if one exists already or creation
// fails. It uses the same network address and port range as the main socket.
bool UDPPort::CreateSecondSocket() {
  if (second_socket_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket: UDP socket already has second socket";
    return false;
  }
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket: UDP socket start second port";
  second_socket_.reset(
      socket_factory()->CreateUdpSocket(rtc::SocketAddress(Network()->GetBestIP(), 0), min_port(), max_port()));
  if (!second_socket_) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: UDP socket creation failed";
    return false;
  }
  ConnectSocketSignals(second_socket_.get());
  // Sent only after the socket is stored and wired, so a handler can use it straight away.
  SignalSecondSocketReady(this);
  return true;
}

rtc::SocketAddress UDPPort::GetSecondSocketAddress() const {
  return second_socket_ ? second_socket_->GetLocalAddress() : rtc::SocketAddress();
}

// Without a second socket this returns 0, not a negative value, and leaves error_ alone. A
// negative result means the send itself failed.
int UDPPort::SendToSecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                                const rtc::PacketOptions& options) {
  if (!second_socket_) {
    RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: Not has Second Socket UDP send of " << size << " Failed";
    return 0;
  }
  rtc::PacketOptions modified = options;
  if (Network()) modified.info_signaled_after_sent.network_id = Network()->id();
  int sent = second_socket_->SendTo(data, size, addr, modified);
  if (sent < 0) {
    error_ = second_socket_->GetError();
    RTC_LOG(LS_WARNING) << ToString() << ": Second UDP send of " << size << " bytes failed with error " << error_
                        << " " << std::strerror(error_);
    // Here a single listed error is enough to replace the socket, with no count or duration as on
    // the main one. The failed packet is not sent again; the caller still gets the negative
    // result.
    if (reset_error_nos_.count(error_)) {
      ClearSecondSocket();
      RTC_LOG(LS_INFO) << ToString() << " SendTo Failed With SecondSocket Reset Second Socket";
      CreateSecondSocket();
    }
    return sent;
  }
  failure_log_count_ = 0;
  return sent;
}

void UDPPort::ClearSecondSocket() {
  if (!second_socket_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket: UDPPort UDP second socket is null";
    return;
  }
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket: UDPPort ClearSecondSocket:"
                   << second_socket_->GetLocalAddress().ToSensitiveString();
  // The move leaves second_socket_ null, which is what lets CreateSecondSocket make a new one.
  RetireSocket(std::move(second_socket_));
}

// Promotes the second socket to main and leaves the second slot empty for a later replacement. No
// new candidate is added for the changed local address.
bool UDPPort::SwitchToSecondSocket() {
  if (!second_socket_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket: UDPPort UDP second socket is null";
    return false;
  }
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket Port Socket Change Too Second:"
                   << second_socket_->GetLocalAddress().ToSensitiveString();
  // The old socket must be retired before the assignment below, which would otherwise delete it on
  // the spot, perhaps inside one of its own signals.
  RetireSocket(std::move(socket_));
  socket_ = std::move(second_socket_);
  // The new main socket gets its own one-time failure report.
  send_failure_reported_ = false;
  return true;
}

void UDPPort::OnSendStunBindingPacket(const void* data, size_t size, StunRequest* req) {
  // The cast is unchecked, so requests_ may hold nothing but StunBindingRequest objects.
  auto* binding = static_cast<StunBindingRequest*>(req);
  rtc::PacketOptions options = StunDscpOptions();
  options.info_signaled_after_sent.packet_type = rtc::PacketType::kStunMessage;
  // A failed send is only logged; the request's own response or timeout still decides the outcome
  // for that server.
  if (SendTo(data, size, binding->server(), options, false) < 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": sending a STUN binding request failed, error " << error_;
  }
}

void UDPPort::PrepareAddress() {
  // A socket not yet bound is left to its SignalAddressReady, which reaches the same handler.
  if (socket_->GetState() == rtc::AsyncPacketSocket::STATE_BOUND) OnLocalAddressReady(socket_.get(), GetLocalAddress());
}

void UDPPort::OnLocalAddressReady(rtc::AsyncPacketSocket* socket, const rtc::SocketAddress& address) {
  if (socket && socket == second_socket_.get()) {
    // The second socket gives no candidate.
    RTC_LOG(LS_INFO) << ToString() << " Port Bind Second Socket:" << address.ToSensitiveString();
    return;
  }
  // PrepareAddress and the socket's signal can both lead here; the flag keeps candidates and
  // requests from being issued twice.
  if (ready_) return;
  ready_ = true;
  if (emit_host_candidate_) {
    AddAddress(address, address, rtc::SocketAddress(), UDP_PROTOCOL_NAME, LOCAL_PORT_TYPE,
               ICE_TYPE_PREFERENCE_HOST, "", false);
  }
  SendStunBindingRequests();
  // Needed even right after sending: with no servers, or with all of them skipped, no later
  // callback would complete the port.
  MaybeSetPortCompleteOrError();
}

void UDPPort::SendStunBindingRequests() {
  for (const rtc::SocketAddress& server : server_addresses_) {
    if (server.IsUnresolvedIP() || server.ipaddr().family() != GetLocalAddress().ipaddr().family()) {
      // No resolver on this path: only literal addresses of our family are asked.
      RTC_LOG(LS_INFO) << ToString() << ": skipping STUN server " << server.ToSensitiveString();
      // A skipped server counts as failed, so the total in MaybeSetPortCompleteOrError can still
      // reach the number of servers.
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
  // A repeated success for the same server must not add its candidate again.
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

// Called after each step that may settle a server; it signals once at most. With three servers,
// one skipped, one timed out and one answered, 1 done + 2 failed reaches 3 and the port finishes.
void UDPPort::MaybeSetPortCompleteOrError() {
  if (!ready_ || complete_signalled_) return;
  if (bind_done_.size() + bind_errors_.size() < server_addresses_.size()) return;
  complete_signalled_ = true;
  // One answer is enough for success, and a port with a host candidate succeeds even if every
  // server failed. Without a host candidate and without answers, an empty server list included,
  // the result is an error.
  if (emit_host_candidate_ || !bind_done_.empty())
    SignalPortComplete(this);
  else
    SignalPortError(this);
}

// Returns null if the remote is not UDP, if this port has no candidates yet, or if the two
// addresses cannot be paired.
Connection* UDPPort::CreateConnection(const Candidate& remote, IceCandidatePairOrigin /*origin*/,
                                      uint32_t path_id) {
  if (!SupportsProtocol(remote.protocol()) || Candidates().empty()) return nullptr;
  if (!CanPair(GetLocalAddress(), remote.address())) return nullptr;
  Connection* conn = new ProxyConnection(this, 0, path_id, remote);
  AddOrReplaceConnection(conn);
  return conn;
}

bool UDPPort::SupportsProtocol(const std::string& protocol) const { return protocol == UDP_PROTOCOL_NAME; }

// Sends on the main socket and returns its result unchanged; on a negative one, error_ holds the
// socket's error.
int UDPPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                    const rtc::PacketOptions& options, bool /*payload*/) {
  rtc::PacketOptions modified = options;
  if (Network()) modified.info_signaled_after_sent.network_id = Network()->id();
  int sent = socket_->SendTo(data, size, addr, modified);
  if (sent < 0) {
    OnSendFailed(size, addr, sent);
  } else {
    // Any success ends the failure run, so only unbroken failures count towards opening a second
    // socket.
    failure_log_count_ = 0;
    failure_run_count_ = 0;
    failure_run_start_ = 0;
  }
  return sent;
}

// Handles one failed send on the main socket: reports it, may enlarge the send buffer, tracks the
// run of listed errors, and logs. The packet is not retried.
void UDPPort::OnSendFailed(size_t size, const rtc::SocketAddress& addr, int result) {
  error_ = socket_->GetError();
  if (!send_failure_reported_) {
    // Once per socket: the buffers say whether the system ran out of room.
    send_failure_reported_ = true;
    const int rcv = ReadSocketOption(socket_.get(), rtc::Socket::OPT_RCVBUF);
    const int snd = ReadSocketOption(socket_.get(), rtc::Socket::OPT_SNDBUF);
    ZRtcGlobalEventMonitor::Instance()->reportSocketError(
        error_, ToString() + " sBuffer:" + std::to_string(snd) + " rBuffer:" + std::to_string(rcv) + " OnUDPSocket");
  }
  if (send_buffer_limit_ > 0 && error_ == kNoBufferSpaceError) {
    const int64_t current = ReadSocketOption(socket_.get(), rtc::Socket::OPT_SNDBUF);
    if (current > 0 && current < send_buffer_limit_) {
      // Doubles the buffer up to the limit. With a limit of 1000000, a reading of 400000 asks for
      // 800000, and a reading of 800000 asks for 1000000. An unreadable size is -1 and was
      // excluded above.
      const int64_t grown = std::min(send_buffer_limit_, 2 * current);
      socket_->SetOption(rtc::Socket::OPT_SNDBUF, static_cast<int>(grown));
      RTC_LOG(LS_INFO) << ToString() << " SendBuff Full Set New BufferSize:" << grown
                       << " MaxLimit:" << send_buffer_limit_ << " Ret:" << result;
    }
  }
  const int64_t now = rtc::TimeMillis();
  if (reset_error_nos_.count(error_)) {
    // Holds the count before this failure. With reset_count_ at 3, the first three failures give
    // 0, 1 and 2, and the fourth gives 3 and meets the count condition below.
    const int64_t before = failure_run_count_++;
    // A start of 0 means no run is in progress.
    if (failure_run_start_ == 0) failure_run_start_ = now;
    // Either enough failures or enough time since the first one triggers the reset. An existing
    // second socket blocks it, so continued failures do not open more. The main socket stays in
    // use until SwitchToSecondSocket is called.
    if (reset_on_failure_ && !second_socket_ &&
        (before >= reset_count_ || now > failure_run_start_ + reset_duration_)) {
      RTC_LOG(LS_WARNING) << ToString() << " SendTo Failed With ResetSocket Count:" << failure_run_count_
                          << " Duration:" << (now - failure_run_start_) << "ms";
      CreateSecondSocket();
    }
  } else if (failure_run_start_ != 0) {
    RTC_LOG(LS_INFO) << ToString() << " SendTo Failed With ResetSocket Count:" << failure_run_count_
                     << " Duration:" << (now - failure_run_start_) << "ms But Not Set errno Now";
    // An unlisted error also breaks the run, so a later listed error starts counting from zero.
    failure_run_count_ = 0;
    failure_run_start_ = 0;
  }
  // The reset count doubles as the cap on log lines in a streak of failures; a successful send on
  // either socket starts the allowance afresh.
  if (failure_log_count_ < reset_count_) {
    ++failure_log_count_;
    RTC_LOG(LS_WARNING) << ToString() << ": UDP send of " << size << " bytes failed with error " << error_
                        << " msg:" << std::strerror(error_) << " Count:" << failure_log_count_
                        << " Remote:" << addr.ToSensitiveString();
  }
}

// Applies to whichever socket is the main one at the time of the call.
int UDPPort::SetOption(rtc::Socket::Option opt, int value) { return socket_->SetOption(opt, value); }

int UDPPort::GetOption(rtc::Socket::Option opt, int* value) { return socket_->GetOption(opt, value); }

void UDPPort::OnReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                           const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us) {
  // Servers are checked first, so a packet from a server's address never reaches a connection,
  // even when it matches no pending request.
  if (server_addresses_.count(remote_addr)) {
    if (!requests_.CheckResponse(data, size)) {
      RTC_LOG(LS_VERBOSE) << ToString() << ": unmatched packet from STUN server " << remote_addr.ToSensitiveString();
    }
    return;
  }
  if (Connection* conn = GetConnection(remote_addr)) {
    // The connection is told which socket the packet came in on, so that it can handle traffic on
    // the second one separately.
    if (socket && socket == second_socket_.get())
      conn->OnSecondSocketReadPacket(data, size, packet_time_us);
    else
      conn->OnReadPacket(data, size, packet_time_us);
    return;
  }
  // An unknown sender goes to the base class handler; the qualified name is needed because this
  // class declares its own OnReadPacket.
  Port::OnReadPacket(data, size, remote_addr, PROTO_UDP);
}


std::unique_ptr<StunPort> StunPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                           const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                           const std::string& username, const std::string& password,
                                           const ServerAddresses& servers) {
  std::unique_ptr<StunPort> port(new StunPort(thread, factory, network, min_port, max_port, username, password));
  if (!port->Init()) return nullptr;
  port->set_server_addresses(servers);
  return port;
}

// The final false suppresses the host candidate, so this port completes successfully only if at
// least one STUN server answers.
StunPort::StunPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network,
                   uint16_t min_port, uint16_t max_port, const std::string& username, const std::string& password)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network, min_port, max_port, username, password, false) {}

}  // namespace cricket
