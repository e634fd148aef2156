#include "p2p/base/port.h"

#include <algorithm>
#include <sstream>

#include "p2p/base/connection.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace cricket {

namespace {

const char* const kProtoNames[] = {"udp", "tcp"};

// Reads the raw header of a message whose attributes could not be parsed, so a 400 can still be sent.
bool ReadRawHeader(const char* data, size_t size, int* type, std::string* transaction_id) {
  if (size < kStunHeaderSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  *type = (p[0] << 8) | p[1];
  transaction_id->assign(data + 8, kStunTransactionIdLength);
  return true;
}

}  // namespace

const char* ProtoToString(ProtocolType proto) { return kProtoNames[proto]; }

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
      network_cost_(network ? network->GetCost() : 0) {
  RTC_DCHECK(thread_);
}

Port::~Port() {
  // The connections go with the port; their holders hear of it through SignalDestroyed first.
  std::map<rtc::SocketAddress, Connection*> conns;
  conns.swap(connections_);
  for (auto& kv : conns) {
    kv.second->SignalDestroyed.disconnect(this);
    kv.second->SignalDestroyed(kv.second);
    delete kv.second;
  }
  SignalDestroyed(this);
}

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

Connection* Port::GetConnection(const rtc::SocketAddress& remote_addr) {
  auto it = connections_.find(remote_addr);
  return it == connections_.end() ? nullptr : it->second;
}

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

void Port::AddAddress(const rtc::SocketAddress& address, const rtc::SocketAddress& base_address,
                      const rtc::SocketAddress& related_address, const std::string& protocol,
                      const std::string& type, uint32_t type_preference, const std::string& url, bool is_final) {
  Candidate c;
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
  c.set_foundation(ComputeFoundation(type, protocol, "", base_address));
  c.set_priority(c.GetPriority(type_preference, NetworkPreference(), 0));
  for (const Candidate& existing : candidates_) {
    if (existing.address() == c.address() && existing.type() == c.type()) return;  // gathered twice
  }
  candidates_.push_back(c);
  SignalCandidateReady(this, c);
  if (is_final) SignalPortComplete(this);
}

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

void Port::AddOrReplaceConnection(Connection* conn) {
  auto it = connections_.find(conn->remote_candidate().address());
  if (it != connections_.end() && it->second != conn) {
    RTC_LOG(LS_WARNING) << ToString() << ": replacing the connection to "
                        << conn->remote_candidate().address().ToSensitiveString();
    Connection* old = it->second;
    connections_.erase(it);
    old->SignalDestroyed.disconnect(this);
    old->Destroy();
  }
  connections_[conn->remote_candidate().address()] = conn;
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
}

void Port::OnConnectionDestroyed(Connection* conn) {
  auto it = connections_.find(conn->remote_candidate().address());
  if (it != connections_.end() && it->second == conn) connections_.erase(it);
}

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

bool Port::GetStunMessage(const char* data, size_t size, const rtc::SocketAddress& addr,
                          std::unique_ptr<IceMessage>* out_msg, std::string* out_username) {
  out_msg->reset();
  out_username->clear();
  if (!StunMessage::IsStunMessage(data, size)) return false;

  // ICE checks always carry FINGERPRINT; without a good one the bytes are not trusted as STUN at all.
  if (!StunMessage::ValidateFingerprint(data, size)) {
    RTC_LOG(LS_INFO) << ToString() << ": dropped a STUN message without a valid FINGERPRINT from "
                     << addr.ToSensitiveString();
    return true;
  }

  auto msg = std::make_unique<IceMessage>();
  rtc::ByteBufferReader buf(data, size);
  if (!msg->Read(&buf)) {
    int type = 0;
    std::string id;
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

bool Port::MaybeIceRoleConflict(const rtc::SocketAddress& addr, IceMessage* stun_msg,
                                const std::string& remote_ufrag) {
  (void)remote_ufrag;
  const StunUInt64Attribute* controlling = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLING);
  const StunUInt64Attribute* controlled = stun_msg->GetUInt64(STUN_ATTR_ICE_CONTROLLED);
  switch (ice_role_) {
    case ICEROLE_CONTROLLING:
      if (controlling) {
        if (tiebreaker_ >= controlling->value()) {
          RTC_LOG(LS_INFO) << ToString() << ": role conflict, we stay controlling; answered 487";
          SendBindingErrorResponse(stun_msg, addr, STUN_ERROR_ROLE_CONFLICT, STUN_ERROR_REASON_ROLE_CONFLICT);
          return false;
        }
        RTC_LOG(LS_INFO) << ToString() << ": role conflict, we become controlled";
        SignalRoleConflict(this);
      }
      break;
    case ICEROLE_CONTROLLED:
      if (controlled) {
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

bool Port::CreateSecondSocket() {
  RTC_LOG(LS_WARNING) << ToString() << " SecondSocket: not supported by this port";
  return false;
}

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

void Port::SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr) {
  IceMessage response;
  response.SetType(GetStunSuccessResponseType(request->type()));
  response.SetTransactionID(request->transaction_id());
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, addr));
  response.AddMessageIntegrity(password_);
  response.AddFingerprint();
  SendStun(response, addr);
}

void Port::SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr, int error_code,
                                    const std::string& reason) {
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
    if (pruned_) {
      RTC_LOG(LS_INFO) << ToString() << ": pruned port ignores a check from " << addr.ToSensitiveString();
      return;
    }
    if (!MaybeIceRoleConflict(addr, msg.get(), remote_username)) return;
    SignalUnknownAddress(this, addr, proto, msg.get(), remote_username, false);
  } else {
    RTC_LOG(LS_VERBOSE) << ToString() << ": dropped STUN type " << msg->type() << " from unknown address "
                        << addr.ToSensitiveString();
  }
}

void Port::OnMessage(rtc::Message* /*pmsg*/) {}

std::string Port::ToString() const {
  std::ostringstream ss;
  ss << "Port[" << static_cast<const void*>(this) << ":" << content_name_ << ":" << component_ << ":" << type_
     << ":" << (network_ ? network_->ToString() : std::string("-")) << "]";
  return ss.str();
}

}  // namespace cricket
