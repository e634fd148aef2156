// A host (name and/or IP) and a port. An address with a name but no IP is "unresolved".
#ifndef RTC_BASE_SOCKET_ADDRESS_H_
#define RTC_BASE_SOCKET_ADDRESS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "rtc_base/ip_address.h"

namespace rtc {

class SocketAddress {
 public:
  SocketAddress();
  // `hostname` may be an IP literal; then the IP is set too.
  SocketAddress(const std::string& hostname, int port);
  SocketAddress(uint32_t ip_as_host_order_integer, int port);
  SocketAddress(const IPAddress& ip, int port);

  void Clear();
  // No host name, no IP and port 0.
  bool IsNil() const;
  // An IP (not nil) and a port.
  bool IsComplete() const;

  void SetIP(uint32_t ip_as_host_order_integer);
  void SetIP(const IPAddress& ip);
  // An IP literal sets the IP; anything else becomes the host name and clears the IP.
  void SetIP(const std::string& hostname);
  // Keeps the host name and records the IP it resolved to.
  void SetResolvedIP(const IPAddress& ip);
  void SetResolvedIP(uint32_t ip_as_host_order_integer);
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  uint32_t ip() const { return ip_.v4AddressAsHostOrderInteger(); }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  int scope_id() const { return scope_id_; }
  void SetScopeID(int id) { scope_id_ = id; }

  // The host name when there is one and the address was not made from an IP literal; the IP otherwise.
  // IPv6 addresses appear in brackets.
  std::string HostAsURIString() const;
  std::string HostAsSensitiveURIString() const;
  std::string PortAsString() const;
  // "host:port", "1.2.3.4:5", "[::1]:5".
  std::string ToString() const;
  // As ToString(), with the IP's host part hidden.
  std::string ToSensitiveString() const;

  // Parses "host", "host:port", "1.2.3.4:port", "[v6]", "[v6]:port" and a bare v6 literal (port 0).
  // False (and the address cleared) on a bad port, unbalanced brackets or an empty host.
  bool FromString(const std::string& str);

  bool IsAnyIP() const { return IPIsAny(ip_); }
  bool IsLoopbackIP() const;
  bool IsPrivateIP() const { return IPIsPrivate(ip_); }
  // A host name without a resolved IP.
  bool IsUnresolvedIP() const;

  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  bool operator<(const SocketAddress& addr) const;
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }
  size_t Hash() const;

  // v4 only.
  void ToSockAddr(sockaddr_in* saddr) const;
  bool FromSockAddr(const sockaddr_in& saddr);
  // Fills `saddr` for the address's family; returns the length to pass to the system, 0 for no IP.
  size_t ToSockAddrStorage(sockaddr_storage* saddr) const;
  // As above but a v4 address becomes v4-mapped v6, for dual-stack sockets.
  size_t ToDualStackSockAddrStorage(sockaddr_storage* saddr) const;
  // Reads an AF_INET or AF_INET6 address; false for other families.
  bool FromSockAddr(const sockaddr* saddr, socklen_t len);

 private:
  size_t ToSockAddrStorageHelper(sockaddr_storage* saddr, IPAddress ip) const;

  std::string hostname_;
  IPAddress ip_;
  uint16_t port_;
  int scope_id_;
  bool literal_;  // the host name came from an IP literal
};

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out);
SocketAddress EmptySocketAddressWithFamily(int family);

inline std::ostream& operator<<(std::ostream& os, const SocketAddress& addr) { return os << addr.ToString(); }
inline std::ostream& operator<<(std::ostream& os, const IPAddress& ip) { return os << ip.ToString(); }

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_ADDRESS_H_
