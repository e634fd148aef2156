#include "p2p/base/connection.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/time_utils.h"

namespace cricket {

namespace {

// Connections made by one process are numbered for logs.
uint32_t NextConnectionId() {
  static std::atomic<uint32_t> next{1};
  return next++;
}

const char* WriteStateName(Connection::WriteState s) {
  switch (s) {
    case Connection::STATE_WRITABLE:
      return "W";
    case Connection::STATE_WRITE_UNRELIABLE:
      return "w";
    case Connection::STATE_WRITE_INIT:
      return "-";
    case Connection::STATE_WRITE_TIMEOUT:
      return "x";
  }
  return "?";
}

// Answered checks before a connection's pings may be spread out.
constexpr int kMinRttSamplesForStable = 3;

}  // namespace

// ---- ConnectionRequest ----

ConnectionRequest::ConnectionRequest(Connection* connection)
    : StunRequest(new IceMessage()), connection_(connection) {
  mutable_msg()->SetTransactionID(rtc::CreateRandomString(kStunTransactionIdLength));
}

void ConnectionRequest::Prepare(StunMessage* request) {
  Port* port = connection_->port();
  request->SetType(STUN_BINDING_REQUEST);
  // RFC 8445 section 7.2.2: "<remote ufrag>:<local ufrag>".
  request->AddAttribute(std::make_unique<StunByteStringAttribute>(
      STUN_ATTR_USERNAME, connection_->remote_candidate().username() + ":" + port->username_fragment()));
  uint32_t network_info = (static_cast<uint32_t>(connection_->local_candidate().network_id()) << 16) |
                          connection_->local_candidate().network_cost();
  request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NETWORK_INFO, network_info));
  sent_role_ = port->GetIceRole();
  if (sent_role_ == ICEROLE_CONTROLLING) {
    request->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, port->IceTiebreaker()));
    if (connection_->use_candidate_attr())
      request->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE, 0));
    if (connection_->nomination() != 0 && connection_->nomination() != connection_->acked_nomination())
      request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NOMINATION, connection_->nomination()));
  } else if (sent_role_ == ICEROLE_CONTROLLED) {
    request->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLED, port->IceTiebreaker()));
  }
  // The priority a peer-reflexive candidate learnt from this check would get (RFC 8445 section 7.1.1).
  uint32_t prflx_priority = (static_cast<uint32_t>(ICE_TYPE_PREFERENCE_PRFLX) << 24) |
                            (connection_->local_candidate().priority() & 0x00FFFFFF);
  request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, prflx_priority));
  AddExtraAttributes(request);
  request->AddMessageIntegrity(connection_->remote_candidate().password());
  request->AddFingerprint();
}

void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(this, response);
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnConnectionRequestErrorResponse(this, response);
}

void ConnectionRequest::OnTimeout() { connection_->OnConnectionRequestTimeout(this); }

void ConnectionRequest::OnSent() {
  connection_->OnConnectionRequestSent(this);
  // Each check is sent once: a lost one is replaced by the next ping, not retransmitted.
  count_ += 1;
  set_timed_out();
}

int ConnectionRequest::resend_delay() { return CONNECTION_RESPONSE_TIMEOUT; }

// ---- Connection ----

Connection::Connection(Port* port, size_t index, const Candidate& remote_candidate)
    : port_(port),
      local_candidate_index_(index),
      remote_candidate_(remote_candidate),
      requests_(port->thread()),
      id_(NextConnectionId()),
      time_created_ms_(rtc::TimeMillis()) {
  requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
  RTC_LOG(LS_INFO) << ToString() << ": connection created";
}

Connection::~Connection() = default;

const Candidate& Connection::local_candidate() const {
  RTC_DCHECK(local_candidate_index_ < port_->Candidates().size());
  return port_->Candidates()[local_candidate_index_];
}

uint64_t Connection::priority() const {
  // RFC 8445 section 6.1.2.3, G the controlling agent's candidate priority, D the controlled's.
  IceRole role = port_->GetIceRole();
  uint64_t g = 0;
  uint64_t d = 0;
  if (role == ICEROLE_CONTROLLED) {
    g = remote_candidate_.priority();
    d = local_candidate().priority();
  } else {
    g = local_candidate().priority();
    d = remote_candidate_.priority();
  }
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

bool Connection::dead(int64_t now) const {
  if (last_received() > 0) return now > last_received() + DEAD_CONNECTION_RECEIVE_TIMEOUT;
  if (active()) return false;
  // Never heard from: kept a while after it timed out, in case the remote side's checks still arrive.
  return now > time_created_ms_ + MIN_CONNECTION_LIFETIME;
}

bool Connection::stable(int64_t now) const {
  if (rtt_samples_ < kMinRttSamplesForStable) return false;
  if (pings_since_last_response_.empty()) return true;
  return now - pings_since_last_response_.front().sent_time <= std::max(2 * rtt_, MINIMUM_RTT);
}

int64_t Connection::last_received() const {
  return std::max(last_data_received_, std::max(last_ping_received_, last_ping_response_received_));
}

void Connection::MaybeSetRemoteIceParameters(const IceParameters& params, uint32_t generation) {
  if (remote_candidate_.username().empty()) remote_candidate_.set_username(params.ufrag);
  if (remote_candidate_.username() == params.ufrag && remote_candidate_.password().empty()) {
    remote_candidate_.set_password(params.pwd);
    remote_candidate_.set_generation(generation);
  }
}

bool Connection::MaybeUpdatePeerReflexiveCandidate(const Candidate& signalled) {
  if (remote_candidate_.type() != PRFLX_PORT_TYPE || signalled.type() == PRFLX_PORT_TYPE ||
      remote_candidate_.address() != signalled.address() || remote_candidate_.protocol() != signalled.protocol() ||
      remote_candidate_.username() != signalled.username())
    return false;
  const std::string password = remote_candidate_.password();
  remote_candidate_ = signalled;
  if (remote_candidate_.password().empty()) remote_candidate_.set_password(password);
  return true;
}

void Connection::Ping(int64_t now) {
  last_ping_sent_ = now;
  auto* req = new ConnectionRequest(this);
  pings_since_last_response_.emplace_back(req->id(), now, nomination_);
  req->Construct();
  RTC_LOG(LS_VERBOSE) << ToString() << ": sending STUN ping, id=" << rtc::hex_encode(req->id())
                      << (use_candidate_attr_ ? " with USE-CANDIDATE" : "");
  requests_.Send(req);
  set_state(IceCandidatePairState::IN_PROGRESS);
  ++num_pings_sent_;
  ++stats_.sent_ping_requests_total;
}

void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest* /*req*/) {
  rtc::PacketOptions options = port_->StunDscpOptions();
  options.info_signaled_after_sent.packet_type = rtc::PacketType::kIceConnectivityCheck;
  if (port_->SendTo(data, size, remote_candidate_.address(), options, false) < 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": failed to send a STUN ping, error " << port_->GetError();
  }
}

void Connection::ReceivedPing(const std::optional<std::string>& /*request_id*/) {
  last_ping_received_ = rtc::TimeMillis();
  UpdateReceiving(last_ping_received_);
}

void Connection::ReceivedPingResponse(int rtt, const std::string& /*request_id*/,
                                      const std::optional<uint32_t>& nomination) {
  RTC_DCHECK_GE(rtt, 0);
  // Any answer proves the pair works now; older unanswered checks no longer count against it.
  pings_since_last_response_.clear();
  last_ping_response_received_ = rtc::TimeMillis();
  if (nomination && *nomination > acked_nomination_) acked_nomination_ = *nomination;
  if (rtt_samples_ == 0)
    rtt_ = rtt;
  else
    rtt_ = (3 * rtt_ + rtt) / 4;
  ++rtt_samples_;
  ++stats_.recv_ping_responses;
  UpdateReceiving(last_ping_response_received_);
  set_state(IceCandidatePairState::SUCCEEDED);
  set_write_state(STATE_WRITABLE);
}

void Connection::OnReadPacket(const char* data, size_t size, int64_t packet_time_us) {
  std::unique_ptr<IceMessage> msg;
  std::string remote_ufrag;
  const rtc::SocketAddress& addr = remote_candidate_.address();
  if (!port_->GetStunMessage(data, size, addr, &msg, &remote_ufrag)) {
    // Application data.
    last_data_received_ = rtc::TimeMillis();
    stats_.recv_total_bytes += size;
    UpdateReceiving(last_data_received_);
    SignalReadPacket(this, data, size, packet_time_us);
    return;
  }
  if (!msg) return;  // rejected by the port (and answered when the RFC asks for it)

  switch (msg->type()) {
    case STUN_BINDING_REQUEST:
      if (remote_ufrag == remote_candidate_.username()) {
        HandleStunBindingRequest(msg.get());
      } else {
        RTC_LOG(LS_WARNING) << ToString() << ": check with a remote ufrag that is not the candidate's; 401";
        port_->SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED);
      }
      break;
    case STUN_BINDING_RESPONSE:
    case STUN_BINDING_ERROR_RESPONSE:
      // RFC 5389 section 10.1.3: a response without the right MESSAGE-INTEGRITY is discarded.
      if (remote_candidate_.password().empty() ||
          !StunMessage::ValidateMessageIntegrity(data, size, remote_candidate_.password())) {
        RTC_LOG(LS_WARNING) << ToString() << ": dropped a STUN response with a bad MESSAGE-INTEGRITY";
        return;
      }
      requests_.CheckResponse(msg.get());
      break;
    case STUN_BINDING_INDICATION:
      ReceivedPing();
      break;
    default:
      break;
  }
}

void Connection::HandleStunBindingRequest(IceMessage* msg) {
  const rtc::SocketAddress& addr = remote_candidate_.address();
  if (!port_->MaybeIceRoleConflict(addr, msg, remote_candidate_.username())) return;
  ++stats_.recv_ping_requests;
  port_->SendBindingResponse(msg, addr);
  ++stats_.sent_ping_responses;
  ReceivedPing(msg->transaction_id());

  if (port_->GetIceMode() == ICEMODE_LITE) {
    // A lite agent sends no checks: an authenticated check is all it learns of the pair.
    set_state(IceCandidatePairState::SUCCEEDED);
    set_write_state(STATE_WRITABLE);
  }

  if (port_->GetIceRole() == ICEROLE_CONTROLLED) {
    bool nominated = false;
    if (const StunUInt32Attribute* n = msg->GetUInt32(STUN_ATTR_NOMINATION)) {
      if (n->value() > remote_nomination_) {
        remote_nomination_ = n->value();
        nominated = true;
      }
    } else if (msg->GetByteString(STUN_ATTR_USE_CANDIDATE) && remote_nomination_ == 0) {
      remote_nomination_ = 1;
      nominated = true;
    }
    if (nominated) {
      RTC_LOG(LS_INFO) << ToString() << ": nominated by the remote side (" << remote_nomination_ << ")";
      SignalNominated(this);
    }
  }
}

void Connection::OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response) {
  int rtt = request->Elapsed();
  std::optional<uint32_t> nomination;
  for (const SentPing& p : pings_since_last_response_) {
    if (p.id == request->id()) {
      if (p.nomination > 0) nomination = p.nomination;
      break;
    }
  }
  if (!nomination && request->msg()->GetByteString(STUN_ATTR_USE_CANDIDATE)) nomination = 1;
  RTC_LOG(LS_VERBOSE) << ToString() << ": received STUN ping response, id=" << rtc::hex_encode(request->id())
                      << ", rtt=" << rtt;
  MaybeUpdateLocalCandidate(request, response);
  ReceivedPingResponse(rtt, request->id(), nomination);
}

void Connection::OnConnectionRequestErrorResponse(ConnectionRequest* request, StunMessage* response) {
  int code = response->GetErrorCodeValue();
  switch (code) {
    case STUN_ERROR_UNAUTHORIZED:
    case STUN_ERROR_UNKNOWN_ATTRIBUTE:
    case STUN_ERROR_STALE_CREDENTIALS:
    case STUN_ERROR_SERVER_ERROR:
      // Transient or fixable by the next check: keep pinging.
      RTC_LOG(LS_INFO) << ToString() << ": check answered " << code << "; pinging on";
      break;
    case STUN_ERROR_ROLE_CONFLICT:
      // RFC 8445 section 7.2.5.1. A 487 to a check sent in a role we have since left is stale.
      if (request->sent_role() == port_->GetIceRole()) {
        RTC_LOG(LS_INFO) << ToString() << ": check answered 487; switching role";
        port_->SignalRoleConflict(port_);
      }
      break;
    default:
      RTC_LOG(LS_WARNING) << ToString() << ": check answered " << code << "; giving the pair up";
      FailAndDestroy();
      break;
  }
}

void Connection::OnConnectionRequestTimeout(ConnectionRequest* request) {
  RTC_LOG(LS_VERBOSE) << ToString() << ": check " << rtc::hex_encode(request->id()) << " timed out";
}

void Connection::OnConnectionRequestSent(ConnectionRequest* /*request*/) {}

bool Connection::TooManyUnansweredPings(int min_checks, int64_t timeout, int64_t now) const {
  if (pings_since_last_response_.size() < static_cast<size_t>(std::max(min_checks, 1))) return false;
  return now > pings_since_last_response_.front().sent_time + timeout;
}

bool Connection::TooLongWithoutResponse(int64_t timeout, int64_t now) const {
  if (pings_since_last_response_.empty()) return false;
  return now > pings_since_last_response_.front().sent_time + timeout;
}

void Connection::UpdateState(int64_t now) {
  if (write_state_ == STATE_WRITABLE && TooManyUnansweredPings(unwritable_min_checks(), unwritable_timeout(), now)) {
    RTC_LOG(LS_INFO) << ToString() << ": Unwritable after " << unwritable_min_checks() << " pings and "
                     << (now - pings_since_last_response_.front().sent_time) << " ms";
    set_write_state(STATE_WRITE_UNRELIABLE);
  }
  if ((write_state_ == STATE_WRITE_UNRELIABLE || write_state_ == STATE_WRITE_INIT) &&
      TooLongWithoutResponse(inactive_timeout(), now)) {
    RTC_LOG(LS_INFO) << ToString() << ": Timed out after " << (now - pings_since_last_response_.front().sent_time)
                     << " ms without a response";
    set_write_state(STATE_WRITE_TIMEOUT);
  }
  UpdateReceiving(now);
  if (dead(now)) {
    RTC_LOG(LS_INFO) << ToString() << ": dead; destroying";
    Destroy();
  }
}

void Connection::UpdateReceiving(int64_t now) {
  bool receiving = last_received() > 0 && now <= last_received() + receiving_timeout();
  if (receiving == receiving_) return;
  set_receiving(receiving);
}

void Connection::set_write_state(WriteState value) {
  if (value == write_state_) return;
  RTC_LOG(LS_VERBOSE) << ToString() << ": write state " << WriteStateName(write_state_) << " -> "
                      << WriteStateName(value);
  write_state_ = value;
  SignalStateChange(this);
}

void Connection::set_receiving(bool value) {
  if (value == receiving_) return;
  receiving_ = value;
  receiving_unchanged_since_ = rtc::TimeMillis();
  SignalStateChange(this);
}

void Connection::set_state(IceCandidatePairState state) { state_ = state; }

void Connection::set_connected(bool value) {
  if (value == connected_) return;
  connected_ = value;
  SignalStateChange(this);
}

void Connection::MaybeUpdateLocalCandidate(ConnectionRequest* /*request*/, StunMessage* response) {
  const StunXorAddressAttribute* mapped = response->GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  if (!mapped) return;
  const rtc::SocketAddress& addr = mapped->GetAddress();
  if (addr.IsNil() || addr == local_candidate().address()) return;
  if (addr.family() != local_candidate().address().family()) return;
  size_t index = port_->AddPrflxCandidate(addr);
  if (index == local_candidate_index_) return;
  local_candidate_index_ = index;
  RTC_LOG(LS_INFO) << ToString() << ": local candidate is now " << local_candidate().ToSensitiveString();
  SignalStateChange(this);
}

void Connection::Prune() {
  if (pruned_ && !active()) return;
  RTC_LOG(LS_INFO) << ToString() << ": Connection pruned";
  pruned_ = true;
  requests_.Clear();
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::Destroy() {
  RTC_LOG(LS_VERBOSE) << ToString() << ": destroying";
  port_->thread()->Post(RTC_FROM_HERE, this, MSG_DELETE);
}

void Connection::FailAndDestroy() {
  set_state(IceCandidatePairState::FAILED);
  Destroy();
}

void Connection::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id != MSG_DELETE) return;
  RTC_LOG(LS_INFO) << ToString() << ": Connection deleted with number of pings sent: " << num_pings_sent_;
  // Later delete messages (Destroy called twice) must not reach a freed object.
  port_->thread()->Clear(this);
  SignalDestroyed(this);
  delete this;
}

ConnectionInfo Connection::stats() {
  stats_.writable = writable();
  stats_.receiving = receiving();
  stats_.timeout = write_state_ == STATE_WRITE_TIMEOUT;
  stats_.rtt = static_cast<size_t>(rtt_);
  stats_.best_connection = selected_;
  stats_.local_candidate = local_candidate();
  stats_.remote_candidate = remote_candidate_;
  stats_.priority = priority();
  stats_.nominations = acked_nomination_;
  return stats_;
}

std::string Connection::ToString() const {
  std::ostringstream ss;
  const Candidate& local = local_candidate();
  ss << "Conn[" << id_ << ":" << port_->content_name() << ":" << local.id() << ":" << local.component() << ":"
     << local.generation() << ":" << local.type() << ":" << local.protocol() << ":"
     << local.address().ToSensitiveString() << "->" << remote_candidate_.id() << ":" << remote_candidate_.type()
     << ":" << remote_candidate_.protocol() << ":" << remote_candidate_.address().ToSensitiveString() << "|"
     << (connected_ ? "C" : "-") << (receiving_ ? "R" : "-") << WriteStateName(write_state_)
     << (pruned_ ? "P" : "-") << "|" << remote_nomination_ << "|" << nomination_ << "|" << rtt_ << "]";
  return ss.str();
}

std::string Connection::ToSensitiveString() const { return ToString(); }

// ---- ProxyConnection ----

ProxyConnection::ProxyConnection(Port* port, size_t index, const Candidate& remote_candidate)
    : Connection(port, index, remote_candidate) {}

int ProxyConnection::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  ++stats_.sent_total_packets;
  int sent = port_->SendTo(data, size, remote_candidate_.address(), options, true);
  if (sent <= 0) {
    error_ = port_->GetError();
    ++stats_.sent_discarded_packets;
  } else {
    stats_.sent_total_bytes += static_cast<size_t>(sent);
  }
  return sent;
}

}  // namespace cricket
