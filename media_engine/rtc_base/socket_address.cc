/*
 * Holds a host and a port and converts them between text, parsed values and the system's sockaddr
 * structures. Text goes from FromString() through SetIP(), which tries the host as an IP literal
 * and otherwise keeps it as a name until SetResolvedIP() supplies an address. The sockaddr
 * conversions swap ports between host and network byte order. A name counts in equality, ordering
 * and hashing just while the IP is the wildcard or unset, so those three have to change together.
 */
#include "rtc_base/socket_address.h"
#include "rtc_base/hot_path.h"

#include <arpa/inet.h>

#include <cstring>
#include <functional>

namespace rtc {
namespace {

// Strict decimal port: 1 to 5 digits, at most 65535.
bool ParsePort(const std::string& s, int* port) {
  // The length cap keeps v at or below 99999, so it cannot overflow. "65536" gets through here and
  // fails the range check below. *port is written on success alone.
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  *port = v;
  return true;
}

}  // namespace

// port_, scope_id_ and literal_ have no initialisers of their own, so each constructor runs
// Clear() first.
SocketAddress::SocketAddress() { Clear(); }

SocketAddress::SocketAddress(const std::string& hostname, int port) {
  Clear();
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip_as_host_order_integer, int port) {
  Clear();
  SetIP(IPAddress(ip_as_host_order_integer));
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  Clear();
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress();
  port_ = 0;
  scope_id_ = 0;
}

bool SocketAddress::IsNil() const { return hostname_.empty() && IPIsUnspec(ip_) && port_ == 0; }

bool SocketAddress::IsComplete() const { return !IPIsUnspec(ip_) && port_ != 0; }

void SocketAddress::SetIP(uint32_t ip_as_host_order_integer) { SetIP(IPAddress(ip_as_host_order_integer)); }

RTC_HOT_PATH void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

// The text stays in hostname_ even for a literal, and literal_ tells the two cases apart.
// Resetting ip_ after a failed parse drops any address left from earlier use.
void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  literal_ = IPFromString(hostname, &ip_);
  if (!literal_) ip_ = IPAddress();
  scope_id_ = 0;
}

// hostname_ and literal_ stay as they are, so a resolved "host.invalid" still prints by name. The
// scope id went with the previous IP and is reset.
void SocketAddress::SetResolvedIP(const IPAddress& ip) {
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetResolvedIP(uint32_t ip_as_host_order_integer) {
  SetResolvedIP(IPAddress(ip_as_host_order_integer));
}

// Keeps the low 16 bits, so 65541 becomes 5. FromString() has its range checked by ParsePort()
// before it gets here.
RTC_HOT_PATH void SocketAddress::SetPort(int port) { port_ = static_cast<uint16_t>(port); }

bool SocketAddress::IsLoopbackIP() const {
  return IPIsLoopback(ip_) || (IPIsAny(ip_) && hostname_ == "localhost");
}

bool SocketAddress::IsUnresolvedIP() const { return IPIsUnspec(ip_) && !literal_ && !hostname_.empty(); }

std::string SocketAddress::HostAsURIString() const {
  if (!hostname_.empty() && !literal_) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  return ip_.ToString();
}

std::string SocketAddress::HostAsSensitiveURIString() const {
  if (!hostname_.empty() && !literal_) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToSensitiveString() + "]";
  return ip_.ToSensitiveString();
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const { return HostAsURIString() + ":" + PortAsString(); }

std::string SocketAddress::ToSensitiveString() const {
  return HostAsSensitiveURIString() + ":" + PortAsString();
}

// Parses into locals and sets the members last, so a failing return leaves the address as Clear()
// left it.
bool SocketAddress::FromString(const std::string& str) {
  Clear();
  std::string host;
  int port = 0;
  if (!str.empty() && str[0] == '[') {
    size_t close = str.find(']');
    if (close == std::string::npos) return false;
    host = str.substr(1, close - 1);
    std::string rest = str.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || !ParsePort(rest.substr(1), &port)) return false;
    }
    IPAddress ip;
    if (!IPFromString(host, &ip) || ip.family() != AF_INET6) return false;
  } else {
    size_t colon = str.find(':');
    if (colon == std::string::npos) {
      host = str;
    } else if (str.find(':', colon + 1) != std::string::npos) {
      // Several colons without brackets: only a bare IPv6 literal makes sense.
      IPAddress ip;
      if (!IPFromString(str, &ip)) return false;
      host = str;
    } else {
      host = str.substr(0, colon);
      if (!ParsePort(str.substr(colon + 1), &port)) return false;
    }
  }
  if (host.empty()) return false;
  SetIP(host);
  SetPort(port);
  return true;
}

bool SocketAddress::operator==(const SocketAddress& addr) const { return EqualIPs(addr) && EqualPorts(addr); }

// Orders by IP, then name, then port. The IPs are equal once the first test is passed, so looking
// at addr.ip_ covers both sides.
bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  // Only unresolved addresses compare by name.
  if ((IPIsAny(addr.ip_) || IPIsUnspec(addr.ip_)) && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  return ip_ == addr.ip_ && ((!IPIsAny(ip_) && !IPIsUnspec(ip_)) || hostname_ == addr.hostname_);
}

size_t SocketAddress::Hash() const {
  size_t h = HashIP(ip_) ^ (static_cast<size_t>(port_) | (static_cast<size_t>(port_) << 16));
  // Mixes in the name under the same condition as EqualIPs(), so equal addresses hash alike.
  if (IPIsAny(ip_) || IPIsUnspec(ip_)) h ^= std::hash<std::string>()(hostname_);
  return h;
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  memset(saddr, 0, sizeof(*saddr));
  if (ip_.family() != AF_INET) {
    saddr->sin_family = AF_UNSPEC;
    return;
  }
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  saddr->sin_addr = ip_.ipv4_address();
}

RTC_HOT_PATH bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET) return false;
  SetIP(IPAddress(saddr.sin_addr));
  SetPort(ntohs(saddr.sin_port));
  literal_ = false;
  return true;
}

// The IP is a parameter so that the dual-stack variant can pass the mapped form, while port and
// scope id still come from this object.
RTC_HOT_PATH size_t SocketAddress::ToSockAddrStorageHelper(sockaddr_storage* addr, IPAddress ip) const {
  memset(addr, 0, sizeof(sockaddr_storage));
  // The family field sits at the same place in sockaddr_in and sockaddr_in6, so this one store
  // serves both branches.
  addr->ss_family = static_cast<sa_family_t>(ip.family());
  if (ip.family() == AF_INET6) {
    sockaddr_in6* s6 = reinterpret_cast<sockaddr_in6*>(addr);
    s6->sin6_addr = ip.ipv6_address();
    s6->sin6_port = htons(port_);
    s6->sin6_scope_id = static_cast<uint32_t>(scope_id_);
    return sizeof(sockaddr_in6);
  }
  if (ip.family() == AF_INET) {
    sockaddr_in* s4 = reinterpret_cast<sockaddr_in*>(addr);
    s4->sin_addr = ip.ipv4_address();
    s4->sin_port = htons(port_);
    return sizeof(sockaddr_in);
  }
  return 0;
}

RTC_HOT_PATH size_t SocketAddress::ToSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_);
}

RTC_HOT_PATH size_t SocketAddress::ToDualStackSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_.AsIPv6Address());
}

// The length is checked before each cast, so a short buffer is not read past its end. A refused
// input leaves the address unchanged, unlike FromString().
RTC_HOT_PATH bool SocketAddress::FromSockAddr(const sockaddr* saddr, socklen_t len) {
  if (!saddr) return false;
  if (saddr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    return FromSockAddr(*reinterpret_cast<const sockaddr_in*>(saddr));
  }
  if (saddr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(saddr);
    SetIP(IPAddress(s6->sin6_addr));
    SetPort(ntohs(s6->sin6_port));
    // Has to follow SetIP(), which resets the scope id to 0.
    scope_id_ = static_cast<int>(s6->sin6_scope_id);
    return true;
  }
  return false;
}

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out) {
  if (!out) return false;
  // The full storage size satisfies both length checks, so the family alone decides the result.
  return out->FromSockAddr(reinterpret_cast<const sockaddr*>(&saddr), sizeof(saddr));
}

SocketAddress EmptySocketAddressWithFamily(int family) {
  if (family == AF_INET) return SocketAddress(IPAddress(INADDR_ANY), 0);
  if (family == AF_INET6) return SocketAddress(IPAddress(in6addr_any), 0);
  return SocketAddress();
}

}  // namespace rtc
