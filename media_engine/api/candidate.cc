/*
 * Builds ICE candidates, ranks them, compares them and turns them into text. GetPriority only
 * computes a number from the candidate's address and component plus the caller's preferences; the
 * candidate carries it once the caller stores it with set_priority. Comparison has two levels,
 * operator== building on IsEquivalent, and both public string forms go through ToStringInternal.
 */
#include "api/candidate.h"

#include <algorithm>
#include <sstream>

#include "rtc_base/helpers.h"

namespace cricket {

const char LOCAL_PORT_TYPE[] = "local";
const char STUN_PORT_TYPE[] = "stun";
const char PRFLX_PORT_TYPE[] = "prflx";
const char RELAY_PORT_TYPE[] = "relay";
const char UDP_PROTOCOL_NAME[] = "udp";
const char TCP_PROTOCOL_NAME[] = "tcp";
const char TCPTYPE_ACTIVE_STR[] = "active";
const char TCPTYPE_PASSIVE_STR[] = "passive";
const char TCPTYPE_SIMOPEN_STR[] = "so";

namespace {

// RFC 6724 section 2.1 precedence of the address's class.
int AddressPrecedence(const rtc::IPAddress& ip) {
  if (ip.family() == AF_INET) return 35;
  if (ip.family() != AF_INET6) return 0;
  if (IPIsLoopback(ip)) return 50;
  if (IPIsV4Mapped(ip)) return 35;
  if (IPIsULA(ip)) return 3;
  return 40;
}

}  // namespace

Candidate::Candidate() : id_(rtc::CreateRandomString(8)) {}

Candidate::Candidate(int component, const std::string& protocol, const rtc::SocketAddress& address,
                     uint32_t priority, const std::string& username, const std::string& password,
                     const std::string& type, uint32_t generation, const std::string& foundation,
                     uint16_t network_id, uint16_t network_cost)
    : id_(rtc::CreateRandomString(8)),
      component_(component),
      protocol_(protocol),
      address_(address),
      priority_(priority),
      username_(username),
      password_(password),
      type_(type),
      generation_(generation),
      foundation_(foundation),
      network_id_(network_id),
      network_cost_(network_cost) {}

uint32_t Candidate::GetPriority(uint32_t type_preference, int network_adapter_preference,
                                int relay_preference) const {
  // Clamping the sum to one byte keeps a large relay preference out of the adapter byte: 35 + 1000
  // becomes 255, and a negative sum becomes 0.
  int addr_pref = std::clamp(AddressPrecedence(address_.ipaddr()) + relay_preference, 0, 0xFF);
  int adapter = std::clamp(network_adapter_preference, 0, 0xFF);
  uint32_t local_pref = (static_cast<uint32_t>(adapter) << 8) | static_cast<uint32_t>(addr_pref);
  // Holding the component to 1..256 keeps 256 - component within 0..255. The default component 0
  // counts as 1; unclamped it would give 256 and reach into the local preference bits.
  uint32_t component = static_cast<uint32_t>(std::clamp(component_, 1, 256));
  return ((type_preference & 0xFF) << 24) | (local_pref << 8) | (256 - component);
}

bool Candidate::IsEquivalent(const Candidate& c) const {
  return component_ == c.component_ && protocol_ == c.protocol_ && address_ == c.address_ &&
         username_ == c.username_ && password_ == c.password_ && type_ == c.type_ &&
         generation_ == c.generation_ && foundation_ == c.foundation_ && related_address_ == c.related_address_ &&
         network_id_ == c.network_id_;
}

bool Candidate::operator==(const Candidate& o) const {
  // Separately constructed candidates normally differ already at the id, since each draws its own
  // random one; a copy keeps the id and compares equal.
  return id_ == o.id_ && priority_ == o.priority_ && IsEquivalent(o) && relay_protocol_ == o.relay_protocol_ &&
         network_name_ == o.network_name_ && network_type_ == o.network_type_ && tcptype_ == o.tcptype_ &&
         transport_name_ == o.transport_name_ && network_cost_ == o.network_cost_ && url_ == o.url_;
}

std::string Candidate::ToStringInternal(bool sensitive) const {
  std::ostringstream ost;
  // The sensitive form alters only the two addresses; the username and the other fields are
  // written the same either way.
  ost << "Cand[" << transport_name_ << ":" << foundation_ << ":" << component_ << ":" << protocol_ << ":"
      << priority_ << ":" << (sensitive ? address_.ToSensitiveString() : address_.ToString()) << ":" << type_
      << ":" << (sensitive ? related_address_.ToSensitiveString() : related_address_.ToString()) << ":"
      << username_ << ":" << generation_ << ":" << network_id_ << ":" << network_cost_ << "]";
  // The password never goes into text meant for logs.
  return ost.str();
}

}  // namespace cricket
