// IPv4 and IPv6 addresses as plain values. A default-constructed address is "nil" (AF_UNSPEC).
#ifndef RTC_BASE_IP_ADDRESS_H_
#define RTC_BASE_IP_ADDRESS_H_

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace rtc {

class IPAddress {
 public:
  IPAddress() : family_(AF_UNSPEC) { u_.ip6 = in6addr_any; }
  explicit IPAddress(const in_addr& ip4) : family_(AF_INET) {
    u_.ip6 = in6addr_any;
    u_.ip4 = ip4;
  }
  explicit IPAddress(const in6_addr& ip6) : family_(AF_INET6) { u_.ip6 = ip6; }
  // Host byte order, as in INADDR_LOOPBACK.
  explicit IPAddress(uint32_t ip_in_host_byte_order);

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  // Orders by family (v4 before v6), then by address bytes; makes addresses usable as map keys.
  bool operator<(const IPAddress& other) const;
  bool operator>(const IPAddress& other) const { return other < *this; }

  int family() const { return family_; }
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }
  // 4, 16 or 0 for nil.
  size_t Size() const;

  // "1.2.3.4", "::1"; empty for nil.
  std::string ToString() const;
  // For logs: hides the host part (v4 last octet as "x", v6 after the first three groups).
  std::string ToSensitiveString() const;

  // The v4 address in host byte order (0 for others).
  uint32_t v4AddressAsHostOrderInteger() const;
  // An IPv4-mapped IPv6 address as IPv4; anything else unchanged.
  IPAddress Normalized() const;
  // The IPv4-mapped IPv6 form of a v4 address; anything else unchanged.
  IPAddress AsIPv6Address() const;

  bool IsNil() const { return family_ == AF_UNSPEC; }

 private:
  int family_;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_;
};

// Parses dotted v4 or textual v6 (no brackets, no scope). False on anything else; `out` is untouched then.
bool IPFromString(const std::string& str, IPAddress* out);
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out);

bool IPIsAny(const IPAddress& ip);       // 0.0.0.0 or ::
bool IPIsLoopback(const IPAddress& ip);  // 127/8, ::1
// Exactly the private ranges: 10/8, 172.16/12, 192.168/16, fd00::/8.
bool IPIsPrivateNetwork(const IPAddress& ip);
// Not reachable from the internet: a private range, loopback or link-local.
bool IPIsPrivate(const IPAddress& ip);
bool IPIsLinkLocal(const IPAddress& ip);  // 169.254/16, fe80::/10
bool IPIsUnspec(const IPAddress& ip);
bool IPIsV4Mapped(const IPAddress& ip);
bool IPIsULA(const IPAddress& ip);  // fc00::/7
// Keeps the first `length` bits and clears the rest; a length beyond the family's width keeps everything,
// a negative one gives nil.
IPAddress TruncateIP(const IPAddress& ip, int length);
// Number of leading one bits of a netmask, or -1 when the mask is not contiguous or not an address.
int CountIPMaskBits(const IPAddress& mask);
size_t HashIP(const IPAddress& ip);
IPAddress GetAnyIP(int family);
IPAddress GetLoopbackIP(int family);

}  // namespace rtc

#endif  // RTC_BASE_IP_ADDRESS_H_
