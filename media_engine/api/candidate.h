// An ICE candidate: a transport address one side can be reached at, with what ICE needs to rank and pair it.
#ifndef API_CANDIDATE_H_
#define API_CANDIDATE_H_

#include <cstdint>
#include <string>

#include "rtc_base/network_constants.h"
#include "rtc_base/socket_address.h"

namespace cricket {

extern const char LOCAL_PORT_TYPE[];  // host
extern const char STUN_PORT_TYPE[];   // server reflexive
extern const char PRFLX_PORT_TYPE[];  // peer reflexive
extern const char RELAY_PORT_TYPE[];
extern const char UDP_PROTOCOL_NAME[];
extern const char TCP_PROTOCOL_NAME[];
// RFC 6544 tcptype values.
extern const char TCPTYPE_ACTIVE_STR[];
extern const char TCPTYPE_PASSIVE_STR[];
extern const char TCPTYPE_SIMOPEN_STR[];

// Type preferences of RFC 8445 section 5.1.2.2.
enum IcePriorityValue {
  ICE_TYPE_PREFERENCE_RELAY_UDP = 2,
  // Host candidates over TCP rank below every UDP candidate but relays (RFC 6544 section 4.2).
  ICE_TYPE_PREFERENCE_HOST_TCP = 90,
  ICE_TYPE_PREFERENCE_SRFLX = 100,
  ICE_TYPE_PREFERENCE_PRFLX = 110,
  ICE_TYPE_PREFERENCE_HOST = 126,
};

class Candidate {
 public:
  Candidate();
  Candidate(int component, const std::string& protocol, const rtc::SocketAddress& address, uint32_t priority,
            const std::string& username, const std::string& password, const std::string& type,
            uint32_t generation, const std::string& foundation, uint16_t network_id = 0,
            uint16_t network_cost = 0);

  const std::string& id() const { return id_; }
  void set_id(const std::string& id) { id_ = id; }
  int component() const { return component_; }
  void set_component(int component) { component_ = component; }
  const std::string& protocol() const { return protocol_; }
  void set_protocol(const std::string& protocol) { protocol_ = protocol; }
  const std::string& relay_protocol() const { return relay_protocol_; }
  void set_relay_protocol(const std::string& p) { relay_protocol_ = p; }
  const rtc::SocketAddress& address() const { return address_; }
  void set_address(const rtc::SocketAddress& address) { address_ = address; }
  uint32_t priority() const { return priority_; }
  void set_priority(uint32_t priority) { priority_ = priority; }
  const std::string& username() const { return username_; }
  void set_username(const std::string& username) { username_ = username; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  const std::string& type() const { return type_; }
  void set_type(const std::string& type) { type_ = type; }
  const std::string& network_name() const { return network_name_; }
  void set_network_name(const std::string& name) { network_name_ = name; }
  rtc::AdapterType network_type() const { return network_type_; }
  void set_network_type(rtc::AdapterType type) { network_type_ = type; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  const std::string& foundation() const { return foundation_; }
  void set_foundation(const std::string& foundation) { foundation_ = foundation; }
  const rtc::SocketAddress& related_address() const { return related_address_; }
  void set_related_address(const rtc::SocketAddress& a) { related_address_ = a; }
  const std::string& tcptype() const { return tcptype_; }
  void set_tcptype(const std::string& tcptype) { tcptype_ = tcptype; }
  const std::string& transport_name() const { return transport_name_; }
  void set_transport_name(const std::string& name) { transport_name_ = name; }
  uint16_t network_id() const { return network_id_; }
  void set_network_id(uint16_t id) { network_id_ = id; }
  uint16_t network_cost() const { return network_cost_; }
  void set_network_cost(uint16_t cost) { network_cost_ = cost; }
  const std::string& url() const { return url_; }
  void set_url(const std::string& url) { url_ = url; }

  // RFC 8445 section 5.1.2.1: type preference in the top 8 bits, a local preference made of the adapter
  // preference and the address precedence (RFC 6724) plus relay preference in the next 16, 256 - component.
  uint32_t GetPriority(uint32_t type_preference, int network_adapter_preference, int relay_preference) const;

  // Same candidate, ignoring the id and priority (which change with re-gathering and ranking).
  bool IsEquivalent(const Candidate& c) const;
  bool operator==(const Candidate& o) const;
  bool operator!=(const Candidate& o) const { return !(*this == o); }

  std::string ToString() const { return ToStringInternal(false); }
  // With the address's host part hidden, for logs.
  std::string ToSensitiveString() const { return ToStringInternal(true); }

 private:
  std::string ToStringInternal(bool sensitive) const;

  std::string id_;
  int component_ = 0;
  std::string protocol_;
  std::string relay_protocol_;
  rtc::SocketAddress address_;
  uint32_t priority_ = 0;
  std::string username_;
  std::string password_;
  std::string type_;
  std::string network_name_;
  rtc::AdapterType network_type_ = rtc::ADAPTER_TYPE_UNKNOWN;
  uint32_t generation_ = 0;
  std::string foundation_;
  rtc::SocketAddress related_address_;
  std::string tcptype_;
  std::string transport_name_;
  uint16_t network_id_ = 0;
  uint16_t network_cost_ = 0;
  std::string url_;
};

}  // namespace cricket

#endif  // API_CANDIDATE_H_
