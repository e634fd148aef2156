/*
 * Common ground of an ICE port: it gathers candidates, screens STUN checks from addresses that
 * have no connection yet, owns the connections keyed by remote address, and measures round trip
 * and loss with ICMP echo. Incoming bytes go from OnReadPacket through GetStunMessage, which
 * authenticates them and answers errors itself, then through MaybeIceRoleConflict, and reach
 * listeners by SignalUnknownAddress. Candidates and STUN replies use the same ICE credentials, so
 * a change of credentials must reach both. The gateway and remote probes share one ICMP socket,
 * run as self-reposting messages on thread_, and have their replies told apart by source address.
 */
#include "p2p/base/port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sstream>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/connection.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_config.h"

namespace cricket {

namespace {

// Indexed by ProtocolType: the order must follow the enum, and PROTO_LAST must be the index of the
// last name, because neither lookup below checks the array's bounds.
const char* const kProtoNames[] = {"udp", "tcp"};

// Reads the raw header of a message whose attributes could not be parsed, so a 400 can still be sent.
bool ReadRawHeader(const char* data, size_t size, int* type, std::string* transaction_id) {
  // Anything shorter than a header is refused before the fixed offsets below are read.
  if (size < kStunHeaderSize) return false;
  // The unsigned view matters: a plain char of 0x80 or more could be negative and spoil the shift
  // and OR that build the big-endian type. Bytes 00 01 give type 1, a binding request.
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  *type = (p[0] << 8) | p[1];
  // The transaction id starts at offset 8, after the type (2 bytes), the length (2) and the magic
  // cookie (4).
  transaction_id->assign(data + 8, kStunTransactionIdLength);
  return true;
}

// A gateway that has not answered once in this long stops being probed.
constexpr int kGatewayFirstReplyTimeoutMs = 10000;
// Replies with an echoed send time further back than this (or in the future) are not ours.
constexpr float kMaxIcmpRttMs = 60000.0f;
// Sequence numbers the loss window spans.
constexpr int64_t kIcmpLossWindow = 101;
// Sends without an ICMP socket are logged once every this many.
constexpr int kIcmpNullSocketLogEvery = 300;
// Used in place of a configured interval that is zero or negative.
constexpr int kDefaultIcmpIntervalMs = 1000;

// A configured probe interval; 0 or below would repost at once, without end.
int ProbeInterval(int64_t configured) {
  // Both probes repost themselves after this delay, so the result must stay above zero. A
  // configured 0 gives 1000, and 250 stays 250.
  if (configured <= 0) return kDefaultIcmpIntervalMs;
  // Capped at one day, 86400000 ms, while still 64 bits wide, so the cast to int cannot overflow.
  return static_cast<int>(std::min<int64_t>(configured, 24 * 3600 * 1000));
}

}  // namespace

// No range check: proto must be a valid enumerator.
const char* ProtoToString(ProtocolType proto) { return kProtoNames[proto]; }

// Exact, case-sensitive match; on failure *proto keeps its old value.
bool StringToProto(const std::string& value, ProtocolType* proto) {
  for (int i = 0; i <= PROTO_LAST; ++i) {
    if (value == kProtoNames[i]) {
      *proto = static_cast<ProtocolType>(i);
      return true;
    }
  }
  return false;
}

std::string ComputeFoundation(const std::string& type, const std::string& protocol,
                              const std::string& relay_protocol, const rtc::SocketAddress& base_address) {
  std::string key = type + "|" + base_address.ipaddr().ToString() + "|" + protocol + "|" + relay_protocol;
  return std::to_string(ComputeStunCrc32(key.data(), key.size()));
}

// A null network is accepted: the cost is then 0, and the later uses of network_ check for it. The
// probe intervals are read from the global configuration once, here, so a later change there does
// not reach an existing port.
Port::Port(rtc::Thread* thread, const std::string& type, rtc::PacketSocketFactory* factory,
           const rtc::Network* network, uint16_t min_port, uint16_t max_port, const std::string& username_fragment,
           const std::string& password)
    : thread_(thread),
      factory_(factory),
      type_(type),
      network_(network),
      min_port_(min_port),
      max_port_(max_port),
      ice_username_fragment_(username_fragment),
      password_(password),
      network_cost_(network ? network->GetCost() : 0),
      gateway_interval_ms_(ProbeInterval(ZRtcGlobalConfig::Instance()->icmp_2_gateway_interval_ms)),
      remote_interval_ms_(ProbeInterval(ZRtcGlobalConfig::Instance()->icmp_2_remote_interval_ms)) {
  RTC_DCHECK(thread_);
}

// Teardown order matters. Queued messages go first so that no tick is delivered to a dead object,
// then the connections, and the port's own SignalDestroyed comes last.
Port::~Port() {
  thread_->Clear(this);
  // The connections go with the port; their holders hear of it through SignalDestroyed first.
  std::map<rtc::SocketAddress, Connection*> conns;
  // Emptying the member first means that a listener who calls GetConnection during the loop finds
  // nothing, rather than a connection about to be deleted, and that the map being walked cannot
  // change under the loop.
  conns.swap(connections_);
  for (auto& kv : conns) {
    // The port drops its own slot before the signal, as OnConnectionDestroyed has nothing left to
    // remove. Other listeners are told while the object is still alive.
    kv.second->SignalDestroyed.disconnect(this);
    kv.second->SignalDestroyed(kv.second);
    delete kv.second;
  }
  SignalDestroyed(this);
}

// Also rewrites the candidates gathered so far, so they carry the credentials that GetStunMessage
// now checks against. They are not signalled again: whoever took a copy from SignalCandidateReady
// keeps the old values.
void Port::SetIceParameters(int component, const std::string& username_fragment, const std::string& password) {
  component_ = component;
  ice_username_fragment_ = username_fragment;
  password_ = password;
  for (Candidate& c : candidates_) {
    c.set_component(component);
    c.set_username(username_fragment);
    c.set_password(password);
  }
}

bool Port::CanPair(const rtc::SocketAddress& local, const rtc::SocketAddress& remote) {
  if (!remote.IsComplete() || remote.IsAnyIP() || remote.port() == 0) return false;
  return remote.family() == local.family() && remote.IsLoopbackIP() == local.IsLoopbackIP();
}

// Returns null when no connection to that exact address and port is registered; the port keeps
// ownership.
Connection* Port::GetConnection(const rtc::SocketAddress& remote_addr) {
  auto it = connections_.find(remote_addr);
  return it == connections_.end() ? nullptr : it->second;
}

// Feeds the local preference part of a candidate's priority: a higher number makes the candidate
// win over one of the same type on another network. An adapter of unknown type ranks with Wi-Fi,
// and a port without a network gets 0.
int Port::NetworkPreference() const {
  if (!network_) return 0;
  switch (network_->type()) {
    case rtc::ADAPTER_TYPE_ETHERNET:
    case rtc::ADAPTER_TYPE_LOOPBACK:
      return 4;
    case rtc::ADAPTER_TYPE_WIFI:
      return 3;
    case rtc::ADAPTER_TYPE_CELLULAR:
      return 2;
    case rtc::ADAPTER_TYPE_VPN:
      return 1;
    default:
      return 3;
  }
}

// Builds a complete candidate from the port's current state, so the component, credentials,
// generation and content name should be set before this runs.
void Port::AddAddress(const rtc::SocketAddress& address, const rtc::SocketAddress& base_address,
                      const rtc::SocketAddress& related_address, const std::string& protocol,
                      const std::string& type, uint32_t type_preference, const std::string& url, bool is_final,
                      const std::string& tcptype) {
  Candidate c;
  c.set_tcptype(tcptype);
  c.set_component(component_);
  c.set_protocol(protocol);
  c.set_address(address);
  c.set_username(ice_username_fragment_);
  c.set_password(password_);
  c.set_type(type);
  c.set_generation(generation_);
  c.set_related_address(related_address);
  c.set_url(url);
  c.set_transport_name(content_name_);
  if (network_) {
    c.set_network_name(network_->name());
    c.set_network_type(network_->type());
    c.set_network_id(network_->id());
  }
  c.set_network_cost(network_cost_);
  // The foundation comes from the base address and not from the candidate's own, so
  // server-reflexive addresses mapped from one local IP share it.
  c.set_foundation(ComputeFoundation(type, protocol, "", base_address));
  c.set_priority(c.GetPriority(type_preference, NetworkPreference(), 0));
  // Address and type together decide what counts as a duplicate; the same address may still appear
  // once as another type.
  for (const Candidate& existing : candidates_) {
    if (existing.address() == c.address() && existing.type() == c.type()) return;  // gathered twice
  }
  // Stored before it is signalled, so a listener that looks into the port's candidates already
  // finds it there.
  candidates_.push_back(c);
  SignalCandidateReady(this, c);
  if (is_final) SignalPortComplete(this);
}

// Returns the index in candidates_ for an address, adding a peer-reflexive candidate if the
// address is new. A known address is reused whatever its type, so repeated calls do not grow the
// list. Unlike AddAddress, this raises no signal.
size_t Port::AddPrflxCandidate(const rtc::SocketAddress& address) {
  for (size_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].address() == address) return i;
  }
  Candidate c;
  c.set_component(component_);
  c.set_protocol(ProtoToString(GetProtocol()));
  c.set_address(address);
  c.set_username(ice_username_fragment_);
  c.set_password(password_);
  c.set_type(PRFLX_PORT_TYPE);
  c.set_generation(generation_);
  c.set_transport_name(content_name_);
  // The first gathered candidate stands in as the base, both for the related address and for the
  // foundation below. With no candidate yet, the related address stays unset and the foundation
  // uses the new address itself.
  if (!candidates_.empty()) c.set_related_address(candidates_[0].address());
  if (network_) {
    c.set_network_name(network_->name());
    c.set_network_type(network_->type());
    c.set_network_id(network_->id());
  }
  c.set_network_cost(network_cost_);
  c.set_foundation(ComputeFoundation(PRFLX_PORT_TYPE, c.protocol(), "",
                                     candidates_.empty() ? address : candidates_[0].address()));
  c.set_priority(c.GetPriority(ICE_TYPE_PREFERENCE_PRFLX, NetworkPreference(), 0));
  candidates_.push_back(c);
  return candidates_.size() - 1;
}

// Keeps one connection for each remote address. From here on the port deletes conn in its
// destructor, unless conn signals its destruction earlier.
void Port::AddOrReplaceConnection(Connection* conn) {
  auto it = connections_.find(conn->remote_candidate().address());
  if (it != connections_.end() && it->second != conn) {
    RTC_LOG(LS_WARNING) << ToString() << ": replacing the connection to "
                        << conn->remote_candidate().address().ToSensitiveString();
    // The old entry is erased and the slot disconnected before Destroy, so its destruction cannot
    // call back into OnConnectionDestroyed while the map is being changed.
    Connection* old = it->second;
    connections_.erase(it);
    old->SignalDestroyed.disconnect(this);
    old->Destroy();
  }
  connections_[conn->remote_candidate().address()] = conn;
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
}

// Only unregisters; it does not delete. The pointer comparison protects a newer connection that
// has taken over the same address.
void Port::OnConnectionDestroyed(Connection* conn) {
  auto it = connections_.find(conn->remote_candidate().address());
  if (it != connections_.end() && it->second == conn) connections_.erase(it);
}

// Splits USERNAME at the first colon. In a request the receiver's fragment comes first, so
// "abcd:wxyz" gives local "abcd" and remote "wxyz". Both outputs are empty after a failure; an
// empty half is not a failure here, so the caller has to check for it.
bool Port::ParseStunUsername(const StunMessage* stun_msg, std::string* local_ufrag,
                             std::string* remote_ufrag) const {
  local_ufrag->clear();
  remote_ufrag->clear();
  const StunByteStringAttribute* username = stun_msg->GetByteString(STUN_ATTR_USERNAME);
  if (!username) return false;
  const std::string value = username->GetString();
  size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  *local_ufrag = value.substr(0, colon);
  *remote_ufrag = value.substr(colon + 1);
  return true;
}

// There are three outcomes. False means the bytes are not STUN. True with an empty out_msg means
// they were STUN but were dropped or answered with an error here, and the caller must stop. True
// with a message means it passed the checks for its type. out_username is filled for binding
// requests alone.
bool Port::GetStunMessage(const char* data, size_t size, const rtc::SocketAddress& addr,
                          std::unique_ptr<IceMessage>* out_msg, std::string* out_username) {
  out_msg->reset();
  out_username->clear();
  if (!StunMessage::IsStunMessage(data, size)) return false;

  // ICE checks always carry FINGERPRINT; without a good one the bytes are not trusted as STUN at all.
  if (!StunMessage::ValidateFingerprint(data, size)) {
    // Dropped without an answer, yet reported as true so that the caller does not take the bytes
    // for data.
    RTC_LOG(LS_INFO) << ToString() << ": dropped a STUN message without a valid FINGERPRINT from "
                     << addr.ToSensitiveString();
    return true;
  }

  auto msg = std::make_unique<IceMessage>();
  rtc::ByteBufferReader buf(data, size);
  if (!msg->Read(&buf)) {
    int type = 0;
    std::string id;
    // Only requests earn a 400; an error sent in reply to a malformed response or indication would
    // break the protocol. The header is read raw because the type and transaction id are needed
    // for the answer.
    if (ReadRawHeader(data, size, &type, &id) && IsStunRequestType(type)) {
      StunMessage request;
      request.SetType(type);
      request.SetTransactionID(id);
      RTC_LOG(LS_WARNING) << ToString() << ": malformed STUN request from " << addr.ToSensitiveString()
                          << "; answered 400";
      SendBindingErrorResponse(&request, addr, STUN_ERROR_BAD_REQUEST, STUN_ERROR_REASON_BAD_REQUEST);
    } else {
      RTC_LOG(LS_WARNING) << ToString() << ": dropped a malformed STUN message from " << addr.ToSensitiveString();
    }
    return true;
  }

  // The checks run from cheap to costly: presence of the attributes, then our fragment, then the
  // HMAC. Unknown attributes are looked at last, so the 420 answer, which is signed with our
  // password, goes only to a peer that has proved it knows that password.
  if (msg->type() == STUN_BINDING_REQUEST) {
    // RFC 5389 section 10.1.2: both USERNAME and MESSAGE-INTEGRITY, else 400; wrong ones, 401.
    if (!msg->GetByteString(STUN_ATTR_USERNAME) || !msg->GetByteString(STUN_ATTR_MESSAGE_INTEGRITY)) {
      RTC_LOG(LS_WARNING) << ToString() << ": binding request without USERNAME or MESSAGE-INTEGRITY from "
                          << addr.ToSensitiveString();
      SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_BAD_REQUEST, STUN_ERROR_REASON_BAD_REQUEST);
      return true;
    }
    std::string local_ufrag;
    std::string remote_ufrag;
    if (!ParseStunUsername(msg.get(), &local_ufrag, &remote_ufrag) || local_ufrag != username_fragment() ||
        remote_ufrag.empty()) {
      RTC_LOG(LS_WARNING) << ToString() << ": binding request with a wrong USERNAME from "
                          << addr.ToSensitiveString();
      SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED);
      return true;
    }
    // Computed over the raw bytes, not the parsed message, since the HMAC covers the exact
    // encoding. The key is our own password: in ICE a request is signed with the receiver's.
    if (!StunMessage::ValidateMessageIntegrity(data, size, password_)) {
      RTC_LOG(LS_WARNING) << ToString() << ": binding request with a wrong MESSAGE-INTEGRITY from "
                          << addr.ToSensitiveString();
      SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED);
      return true;
    }
    if (!msg->unknown_comprehension_required().empty()) {
      SendUnknownAttributesErrorResponse(msg.get(), addr, msg->unknown_comprehension_required());
      return true;
    }
    *out_username = remote_ufrag;
  } else if (msg->type() == STUN_BINDING_RESPONSE || msg->type() == STUN_BINDING_ERROR_RESPONSE ||
             msg->type() == STUN_BINDING_INDICATION) {
    // Responses are authenticated by the connection that knows the remote password.
    if (!msg->unknown_comprehension_required().empty()) {
      RTC_LOG(LS_WARNING) << ToString() << ": dropped a STUN message with unknown required attributes from "
                          << addr.ToSensitiveString();
      return true;
    }
    // The parsed message passed on is thus sure to have an error code whenever it is an error
    // response.
    if (msg->type() == STUN_BINDING_ERROR_RESPONSE && !msg->GetErrorCode()) {
      RTC_LOG(LS_WARNING) << ToString() << ": dropped an error response without ERROR-CODE from "
                          << addr.ToSensitiveString();
      return true;
    }
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": dropped a STUN message of unhandled type " << msg->type() << " from "
                     << addr.ToSensitiveString();
    if (IsStunRequestType(msg->type()))
      SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_BAD_REQUEST, STUN_ERROR_REASON_BAD_REQUEST);
    return true;
  }
  *out_msg = std::move(msg);
  return true;
}

// Returns true when the request should be processed further, and false when it has been answered
// with 487 and must be dropped. The larger tiebreaker ends up controlling. With ours at 7 while
// controlling, a controlling peer with 5 gets 487; a peer with 9 makes us signal a role change and
// carry on.
bool Port::MaybeIceRoleConflict(const rtc::SocketAddress& addr, IceMessage* stun_msg,
                                const std::string& remote_ufrag) {
  (void)remote_ufrag;
  const StunUInt64Attribute* controlling = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLING);
  const StunUInt64Attribute* controlled = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLED);
  switch (ice_role_) {
    case ICEROLE_CONTROLLING:
      if (controlling) {
        // On equal tiebreakers the controlling side keeps its role.
        if (tiebreaker_ >= controlling->value()) {
          RTC_LOG(LS_INFO) << ToString() << ": role conflict, we stay controlling; answered 487";
          SendBindingErrorResponse(stun_msg, addr, STUN_ERROR_ROLE_CONFLICT, STUN_ERROR_REASON_ROLE_CONFLICT);
          return false;
        }
        RTC_LOG(LS_INFO) << ToString() << ": role conflict, we become controlled";
        // ice_role_ is not changed here; the switch is left to the listeners of this signal.
        SignalRoleConflict(this);
      }
      break;
    case ICEROLE_CONTROLLED:
      if (controlled) {
        // The mirror case: the smaller tiebreaker stays controlled and tells the peer to switch.
        // Equality falls through to becoming controlling, consistent with the comparison above.
        if (tiebreaker_ < controlled->value()) {
          RTC_LOG(LS_INFO) << ToString() << ": role conflict, we stay controlled; answered 487";
          SendBindingErrorResponse(stun_msg, addr, STUN_ERROR_ROLE_CONFLICT, STUN_ERROR_REASON_ROLE_CONFLICT);
          return false;
        }
        RTC_LOG(LS_INFO) << ToString() << ": role conflict, we become controlling";
        SignalRoleConflict(this);
      }
      break;
    default:
      break;
  }
  return true;
}

rtc::PacketOptions Port::StunDscpOptions() const { return rtc::PacketOptions(); }

// This and the other second-socket methods below are plain refusals, for a port that has a single
// socket.
bool Port::CreateSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: not supported by this port";
  return false;
}

// Sends nothing and reports 0 bytes, not a negative error.
int Port::SendToSecondSocket(const void* /*data*/, size_t size, const rtc::SocketAddress& /*addr*/,
                             const rtc::PacketOptions& /*options*/) {
  RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: Not has Second Socket UDP send of " << size << " Failed";
  return 0;
}

void Port::ClearSecondSocket() { RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: not supported by this port"; }

bool Port::SwitchToSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: not supported by this port";
  return false;
}

// Fire and forget: a failed send is logged and not retried. Over UDP a STUN requester repeats a
// request that gets no answer.
void Port::SendStun(const StunMessage& msg, const rtc::SocketAddress& addr) {
  rtc::ByteBufferWriter buf;
  if (!msg.Write(&buf)) return;
  rtc::PacketOptions options = StunDscpOptions();
  options.info_signaled_after_sent.packet_type = rtc::PacketType::kIceConnectivityCheckResponse;
  if (SendTo(buf.Data(), buf.Length(), addr, options, false) < 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": failed to send a STUN response to " << addr.ToSensitiveString()
                        << ", error " << GetError();
  }
}

// Tells the peer the address its request came from, which is how it can learn of a NAT mapping.
// The request must already be authenticated.
void Port::SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr) {
  IceMessage response;
  response.SetType(GetStunSuccessResponseType(request->type()));
  response.SetTransactionID(request->transaction_id());
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, addr));
  // The order is fixed: MESSAGE-INTEGRITY covers what precedes it, and FINGERPRINT must be the
  // last attribute. The key is the same password that signed the request.
  response.AddMessageIntegrity(password_);
  response.AddFingerprint();
  SendStun(response, addr);
}

void Port::SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr, int error_code,
                                    const std::string& reason) {
  // Taken from the request's own method, so error replies also fit request types other than
  // binding.
  int type = GetStunErrorResponseType(request->type());
  if (type < 0) return;  // never answer a response or an indication
  IceMessage response;
  response.SetType(type);
  response.SetTransactionID(request->transaction_id());
  response.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, error_code, reason));
  // A request we could not authenticate gets no MESSAGE-INTEGRITY (RFC 5389 section 10.1.2).
  if (error_code != STUN_ERROR_BAD_REQUEST && error_code != STUN_ERROR_UNAUTHORIZED)
    response.AddMessageIntegrity(password_);
  response.AddFingerprint();
  SendStun(response, addr);
}

// Signed, unlike a 400 or 401, so it is meant for requests that have passed the integrity check.
// The list names each attribute type that was not understood.
void Port::SendUnknownAttributesErrorResponse(StunMessage* request, const rtc::SocketAddress& addr,
                                              const std::vector<uint16_t>& unknown_types) {
  IceMessage response;
  response.SetType(GetStunErrorResponseType(request->type()));
  response.SetTransactionID(request->transaction_id());
  response.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, STUN_ERROR_UNKNOWN_ATTRIBUTE,
                                                                 STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE));
  auto list = StunAttribute::CreateUnknownAttributes();
  for (uint16_t t : unknown_types) list->AddType(t);
  response.AddAttribute(std::move(list));
  response.AddMessageIntegrity(password_);
  response.AddFingerprint();
  SendStun(response, addr);
}

void Port::OnSocketSentPacket(rtc::AsyncPacketSocket* /*socket*/, const rtc::SentPacket& sent_packet) {
  SignalSentPacket(sent_packet);
}

void Port::OnSocketReadyToSend(rtc::AsyncPacketSocket* /*socket*/) { SignalReadyToSend(this); }

// Handles packets from addresses without a connection, where only a valid binding request leads
// anywhere. Data and other STUN types are logged and dropped.
void Port::OnReadPacket(const char* data, size_t size, const rtc::SocketAddress& addr, ProtocolType proto) {
  std::unique_ptr<IceMessage> msg;
  std::string remote_username;
  if (!GetStunMessage(data, size, addr, &msg, &remote_username)) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": dropped " << size << " bytes of data from unknown address "
                        << addr.ToSensitiveString();
    return;
  }
  if (!msg) return;  // rejected (and answered when the RFC says so)
  if (msg->type() == STUN_BINDING_REQUEST) {
    // A pruned port stays silent, so no new connection grows from the check.
    if (pruned_) {
      RTC_LOG(LS_INFO) << ToString() << ": pruned port ignores a check from " << addr.ToSensitiveString();
      return;
    }
    if (!MaybeIceRoleConflict(addr, msg.get(), remote_username)) return;
    // No success response is sent here. The message belongs to this call and is freed when it
    // returns, so a listener must not keep the pointer.
    SignalUnknownAddress(this, addr, proto, msg.get(), remote_username, false);
  } else {
    RTC_LOG(LS_VERBOSE) << ToString() << ": dropped STUN type " << msg->type() << " from unknown address "
                        << addr.ToSensitiveString();
  }
}

// Runs the probe timers. A tick sends one echo request and posts the next tick, so each probe is a
// chain with a single pending message that ends when the message is cleared.
void Port::OnMessage(rtc::Message* pmsg) {
  switch (pmsg->message_id) {
    case MSG_GATEWAY_TICK:
      SendICMPToRemote(gateway_sequence_++, gateway_address_);
      if (gateway_probing_started_) thread_->PostDelayed(RTC_FROM_HERE, gateway_interval_ms_, this, MSG_GATEWAY_TICK);
      break;
    // Reached only if no gateway reply cancelled it. Clearing the started flag lets a later
    // PingGateWay begin again with the address already worked out.
    case MSG_GATEWAY_TIMEOUT:
      RTC_LOG(LS_INFO) << ToString() << ": Ping gateway " << gateway_address_.ToSensitiveString() << " timeout";
      waiting_first_gateway_reply_ = false;
      gateway_probing_started_ = false;
      thread_->Clear(this, MSG_GATEWAY_TICK);
      thread_->Clear(this, MSG_GATEWAY_TIMEOUT);
      break;
    case MSG_REMOTE_TICK:
      SendICMPToRemote(remote_sequence_++, remote_probe_address_);
      thread_->PostDelayed(RTC_FROM_HERE, remote_interval_ms_, this, MSG_REMOTE_TICK);
      break;
    default:
      break;
  }
}

// The low 16 bits of the object's address: constant for the port's life, so requests and replies
// can be compared without storing an id. It is not guaranteed to be unique among ports.
uint16_t Port::icmp_identifier() const { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(this)); }

// Safe to call repeatedly, as an existing socket is kept. The casts find the socket server beneath
// the factory; with a different kind of factory, or none, the port simply has no ICMP probing.
void Port::MaybeCreateIcmpSocket() {
  if (icmp_socket_ || !network_) return;
  auto* basic = dynamic_cast<rtc::BasicPacketSocketFactory*>(factory_);
  auto* ss = basic ? dynamic_cast<rtc::PhysicalSocketServer*>(basic->socket_factory()) : nullptr;
  if (!ss) return;  // sockets of this port do not come from a socket server of ours
  icmp_socket_.reset(rtc::AsyncICMPSocket::Create(rtc::SocketAddress(network_->GetBestIP(), 0), ss,
                                                  static_cast<int>(ZRtcGlobalConfig::Instance()->ping_remote_timeout)));
  if (!icmp_socket_) {
    RTC_LOG(LS_WARNING) << "Port::PingGateWay() failed to create icmp socket :" << network_->ToString()
                        << " error:" << errno;
    return;
  }
  icmp_socket_->SignalReadPacket.connect(this, &Port::OnICMPReadPacket);
}

void Port::SendICMPToRemote(uint16_t sequence, const rtc::IPAddress& address) {
  if (!icmp_socket_) {
    // The counter is shared by every port, which may run on different threads, hence the atomic.
    // The 1st, 301st, 601st and so on are logged.
    static std::atomic<int> null_sends{0};
    if (null_sends++ % kIcmpNullSocketLogEvery == 0)
      RTC_LOG(LS_WARNING) << "Port::SendICMPToRemote() icmp_socket_ is null :" << ToString();
    return;
  }
  uint8_t packet[rtc::kIcmpEchoRequestSize];
  // The send time travels inside the packet and comes back in the echo, so the round trip can be
  // computed without a table of outstanding requests.
  rtc::BuildIcmpEchoRequest(icmp_identifier(), sequence, rtc::TimeMicros(), packet);
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kIcmp;
  if (icmp_socket_->SendTo(packet, sizeof(packet), rtc::SocketAddress(address, 0), options) < 0) {
    RTC_LOG(LS_WARNING) << "Port::SendICMPToRemote() failed to send icmp packet :" << ToString() << " to "
                        << address.ToSensitiveString() << " error " << icmp_socket_->GetError();
    return;
  }
  // Counted after the send succeeded, so failed probes do not appear in the traffic figures.
  rtc::TrafficStatistics::Instance()->addSendPacket(rtc::TrafficStatistics::kIcmp, sizeof(packet));
}

// Takes the first address of the local subnet as the gateway, and only on a private network. The
// result is a guess from the prefix, not read from a routing table, which is why a first reply is
// awaited with a time limit.
void Port::PingGateWay() {
  if (gateway_address_.IsNil() && network_ && rtc::IPIsPrivateNetwork(network_->GetBestIP())) {
    const int prefix = network_->prefix_length();
    const rtc::IPAddress net = rtc::TruncateIP(network_->prefix(), prefix);
    if (net.family() == AF_INET && prefix != 0 && prefix != 32) {
      gateway_address_ = rtc::IPAddress(net.v4AddressAsHostOrderInteger() + 1);
    } else if (net.family() == AF_INET6) {
      // Unreachable through the IPv4 socket: its sends fail and are logged.
      in6_addr a = net.ipv6_address();
      // Adds one to a 128-bit big-endian number: a byte that wraps from ff to 00 carries into the
      // one before it, and the loop ends at the first byte that does not wrap.
      for (int i = 15; i >= 0 && ++a.s6_addr[i] == 0; --i) {
      }
      gateway_address_ = rtc::IPAddress(a);
    }
    MaybeCreateIcmpSocket();
  }
  if (!gateway_probing_started_) {
    if (!icmp_socket_ || gateway_address_.IsNil()) {
      RTC_LOG(LS_INFO) << "Port::PingGateWay() Start Failed:" << gateway_interval_ms_ << " "
                       << (network_ ? network_->ToString() : std::string("-")) << " "
                       << gateway_address_.ToSensitiveString() << " IcmpSocket:" << (icmp_socket_ ? "Created" : "Null");
    } else {
      waiting_first_gateway_reply_ = true;
      // Leftovers of an earlier run are cleared first; a second tick chain would double the probe
      // rate, and an old timeout would cut the new run short.
      thread_->Clear(this, MSG_GATEWAY_TICK);
      thread_->Clear(this, MSG_GATEWAY_TIMEOUT);
      thread_->Post(RTC_FROM_HERE, this, MSG_GATEWAY_TICK);
      thread_->PostDelayed(RTC_FROM_HERE, kGatewayFirstReplyTimeoutMs, this, MSG_GATEWAY_TIMEOUT);
      RTC_LOG(LS_INFO) << "Port::PingGateWay() Start :" << gateway_interval_ms_ << " " << network_->ToString() << " "
                       << gateway_address_.ToSensitiveString();
    }
  }
  gateway_probing_started_ = true;
}

// May be called again to change the target: the old tick is cleared before a new one is posted, so
// one chain remains. The first probe goes out without waiting for the interval.
void Port::StartDetectRemoteOnWeak(const rtc::IPAddress& address) {
  MaybeCreateIcmpSocket();
  remote_probe_address_ = address;
  if (icmp_socket_ && !address.IsNil()) {
    thread_->Clear(this, MSG_REMOTE_TICK);
    thread_->Post(RTC_FROM_HERE, this, MSG_REMOTE_TICK);
  }
  RTC_LOG(LS_INFO) << "Port::StartDetectRemoteOnWeak() Start :" << remote_interval_ms_ << " "
                   << (network_ ? network_->ToString() : std::string("-")) << " " << address.ToSensitiveString();
}

// Forgetting the address as well as the tick means late replies no longer count for the remote
// probe.
void Port::StopDetectRemoteOnWeak() {
  RTC_LOG(LS_INFO) << "Port::StopDetectRemoteOnWeak() Stop :" << (network_ ? network_->ToString() : std::string("-"))
                   << " " << remote_probe_address_.ToSensitiveString();
  remote_probe_address_ = rtc::IPAddress();
  thread_->Clear(this, MSG_REMOTE_TICK);
}

// Records a reply and returns the loss in percent over the recent window. Replies 10, 11 and 13
// span 4 numbers with 3 received, so the loss is 25. Probes lost after the highest reply are not
// seen until a later reply arrives.
float Port::IcmpReplyWindow::Add(uint16_t sequence) {
  // The 64-bit number nearest the last one with these lower 16 bits.
  int64_t s = sequence;
  if (last >= 0) {
    // Starts in the same 65536 block as last, then moves one block if that is nearer. With last at
    // 65534, sequence 3 first gives 3, which is 65531 behind, so it becomes 65539.
    s = (last & ~int64_t{0xFFFF}) | sequence;
    if (s - last > 0x8000) s -= 0x10000;
    else if (last - s > 0x8000) s += 0x10000;
  }
  // A late reply does not move last back, and the set counts a duplicate once.
  last = std::max(last, s);
  received.insert(s);
  while (!received.empty() && *received.rbegin() - *received.begin() >= kIcmpLossWindow) received.erase(received.begin());
  // Trimming stops at a single element at the latest, so the set is never empty here and the span
  // is at least 1.
  const int64_t span = *received.rbegin() - *received.begin() + 1;
  const float ratio = static_cast<float>(received.size()) * 100.0f / static_cast<float>(span);
  return 100.0f - std::min(100.0f, ratio);
}

// Filters in turn by format, type, identifier, echoed time and source; a packet that fails one
// step only raises icmp_dropped_. The traffic counter comes before the filters, so it includes
// those packets too.
void Port::OnICMPReadPacket(rtc::AsyncPacketSocket* /*socket*/, const char* data, size_t size,
                            const rtc::SocketAddress& from, const int64_t& /*packet_time_us*/) {
  rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kIcmp, size);
  rtc::IcmpEchoReply reply;
  if (!rtc::ParseIcmpEcho(reinterpret_cast<const uint8_t*>(data), size, &reply)) {
    ++icmp_dropped_;
    RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() received ping packet of size " << size << " too short";
    return;
  }
  // Type 0 is the ICMPv4 echo reply.
  if (reply.type != 0) {
    ++icmp_dropped_;
    RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() received ping non-echo reply";
    return;
  }
  // A datagram socket writes its own port as the identifier.
  const uint16_t socket_id = icmp_socket_ ? icmp_socket_->GetLocalAddress().port() : 0;
  if (reply.identifier != icmp_identifier() && (socket_id == 0 || reply.identifier != socket_id)) {
    ++icmp_dropped_;
    RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() incorrect id " << reply.identifier;
    return;
  }
  // Microseconds to milliseconds: an echo sent 25000 us ago gives 25.0. The range check below then
  // rejects times that are negative or too old.
  const float rtt = static_cast<float>(rtc::TimeMicros() - reply.send_time_us) / 1000.0f;
  if (!(rtt >= 0.0f && rtt <= kMaxIcmpRttMs)) {
    ++icmp_dropped_;
    RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() incorrect timestamp";
    return;
  }
  const rtc::IPAddress& source = from.ipaddr();
  IcmpReplyWindow* window = nullptr;
  bool from_gateway = false;
  // The remote target is tested first, so when it is also the gateway, the reply counts for the
  // remote window.
  if (!remote_probe_address_.IsNil() && source == remote_probe_address_) {
    window = &remote_replies_;
  } else if (!gateway_address_.IsNil() && source == gateway_address_) {
    window = &gateway_replies_;
    from_gateway = true;
    // Only the first reply has a deadline; once it arrives, gateway probing goes on without a
    // timeout.
    if (waiting_first_gateway_reply_) {
      waiting_first_gateway_reply_ = false;
      thread_->Clear(this, MSG_GATEWAY_TIMEOUT);
    }
  } else {
    ++icmp_dropped_;
    RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() received ping packet from unknow address "
                        << from.ToSensitiveString() << " GateWay:" << gateway_address_.ToSensitiveString()
                        << " Remote:" << remote_probe_address_.ToSensitiveString();
    return;
  }
  const float loss = window->Add(reply.sequence);
  RTC_LOG(LS_VERBOSE) << "Port::OnICMPReadPacket() received ping From:" << from.ToSensitiveString()
                      << " seq:" << reply.sequence << " id:" << reply.identifier << " rtt:" << rtt << " loss:" << loss
                      << " size:" << size;
  SignalIcmpPingResult(this, from_gateway, from, rtt, loss);
}

// Prefix for log lines; the pointer tells apart ports that agree in content name, component and
// type.
std::string Port::ToString() const {
  std::ostringstream ss;
  ss << "Port[" << static_cast<const void*>(this) << ":" << content_name_ << ":" << component_ << ":" << type_
     << ":" << (network_ ? network_->ToString() : std::string("-")) << "]";
  return ss.str();
}

}  // namespace cricket
