/*
 * Implements the address value and the free functions that parse, classify, mask and hash it.
 * Addresses are stored in network byte order; IPv4 ranges and masks are worked out on the
 * host-order integer, IPv6 ones on the bytes. The family decides which union member counts, so it
 * is tested before the address is interpreted. An IPv4-mapped IPv6 address is treated as IPv6
 * throughout until the caller converts it with Normalized.
 */
#include "rtc_base/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <functional>

namespace rtc {
namespace {

bool IsV4MappedBytes(const in6_addr& a) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(a.s6_addr, kPrefix, sizeof(kPrefix)) == 0;
}

}  // namespace

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
  // Clears all 16 bytes first, because the IPv4 address fills only four of them.
  u_.ip6 = in6addr_any;
  u_.ip4.s_addr = htonl(ip_in_host_byte_order);
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  if (family_ == AF_INET) return u_.ip4.s_addr == other.u_.ip4.s_addr;
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) == 0;
  return true;  // both nil
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    // Nil sorts before both address families.
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET && other.family_ == AF_INET6) return true;
    return false;
  }
  if (family_ == AF_INET) return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) < 0;
  return false;
}

size_t IPAddress::Size() const {
  switch (family_) {
    case AF_INET:
      return sizeof(in_addr);
    case AF_INET6:
      return sizeof(in6_addr);
  }
  return 0;
}

std::string IPAddress::ToString() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  // This size holds the longest text of either family with its terminator.
  char buf[INET6_ADDRSTRLEN] = {0};
  const void* src = family_ == AF_INET ? static_cast<const void*>(&u_.ip4) : static_cast<const void*>(&u_.ip6);
  if (!inet_ntop(family_, src, buf, sizeof(buf))) return std::string();
  return buf;
}

std::string IPAddress::ToSensitiveString() const {
  if (family_ == AF_INET) {
    std::string s = ToString();
    size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot) + ".x";
  }
  if (family_ == AF_INET6) {
    // The first three groups name the provider and site; the rest identifies the host.
    char buf[64];
    const uint8_t* b = u_.ip6.s6_addr;
    // Zero groups are written out instead of shortened to "::", so ::1 gives "0:0:0:x:x:x:x:x". A
    // mapped address gives the same text, which hides its whole IPv4 part.
    snprintf(buf, sizeof(buf), "%x:%x:%x:x:x:x:x:x", (b[0] << 8) | b[1], (b[2] << 8) | b[3], (b[4] << 8) | b[5]);
    return buf;
  }
  return std::string();
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  return family_ == AF_INET ? ntohl(u_.ip4.s_addr) : 0;
}

IPAddress IPAddress::Normalized() const {
  if (family_ != AF_INET6 || !IsV4MappedBytes(u_.ip6)) return *this;
  in_addr v4;
  // Both sides are in network order, so the four bytes are copied without swapping.
  memcpy(&v4.s_addr, &u_.ip6.s6_addr[12], 4);
  return IPAddress(v4);
}

IPAddress IPAddress::AsIPv6Address() const {
  if (family_ != AF_INET) return *this;
  in6_addr v6 = in6addr_any;
  v6.s6_addr[10] = 0xff;
  v6.s6_addr[11] = 0xff;
  memcpy(&v6.s6_addr[12], &u_.ip4.s_addr, 4);
  return IPAddress(v6);
}

bool IPFromString(const std::string& str, IPAddress* out) {
  if (!out || str.empty() || str.find('\0') != std::string::npos) return false;
  in_addr a4;
  // Parsing goes into a local first, so the output is written only on success. No text fits both
  // families, since IPv6 needs a colon.
  if (inet_pton(AF_INET, str.c_str(), &a4) == 1) {
    *out = IPAddress(a4);
    return true;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, str.c_str(), &a6) == 1) {
    *out = IPAddress(a6);
    return true;
  }
  return false;
}

// Reads only this entry and does not follow the list to the next one. The port and any IPv6 scope
// are dropped.
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out) {
  if (!info || !info->ai_addr || !out) return false;
  if (info->ai_addr->sa_family == AF_INET) {
    *out = IPAddress(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr);
    return true;
  }
  if (info->ai_addr->sa_family == AF_INET6) {
    *out = IPAddress(reinterpret_cast<const sockaddr_in6*>(info->ai_addr)->sin6_addr);
    return true;
  }
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  // The family test matters: the integer is also 0 for nil and IPv6, which would otherwise pass as
  // 0.0.0.0.
  if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == INADDR_ANY;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  if (ip.family() == AF_INET) return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

bool IPIsLinkLocal(const IPAddress& ip) {
  if (ip.family() == AF_INET) return (ip.v4AddressAsHostOrderInteger() >> 16) == ((169u << 8) | 254u);
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
  }
  return false;
}

bool IPIsPrivateNetwork(const IPAddress& ip) {
  if (ip.family() == AF_INET) {
    uint32_t v = ip.v4AddressAsHostOrderInteger();
    // The middle test compares 12 bits: 172.16 to 172.31 all give 0xac1, while 172.32 gives 0xac2.
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
  }
  // Accepts fd only, so fc00::1 is not private here although IPIsULA accepts it.
  if (ip.family() == AF_INET6) return ip.ipv6_address().s6_addr[0] == 0xfd;
  return false;
}

bool IPIsPrivate(const IPAddress& ip) {
  return IPIsPrivateNetwork(ip) || IPIsLoopback(ip) || IPIsLinkLocal(ip);
}

bool IPIsUnspec(const IPAddress& ip) { return ip.family() == AF_UNSPEC; }

bool IPIsV4Mapped(const IPAddress& ip) {
  if (ip.family() != AF_INET6) return false;
  return IsV4MappedBytes(ip.ipv6_address());
}

bool IPIsULA(const IPAddress& ip) {
  // Masking off the lowest bit lets both fc and fd match.
  return ip.family() == AF_INET6 && (ip.ipv6_address().s6_addr[0] & 0xfe) == 0xfc;
}

IPAddress TruncateIP(const IPAddress& ip, int length) {
  if (length < 0) return IPAddress();
  if (ip.family() == AF_INET) {
    if (length >= 32) return ip;
    // Handled apart because shifting a 32-bit value by 32 is undefined.
    if (length == 0) return IPAddress(INADDR_ANY);
    uint32_t mask = 0xffffffffu << (32 - length);
    return IPAddress(ip.v4AddressAsHostOrderInteger() & mask);
  }
  if (ip.family() == AF_INET6) {
    if (length >= 128) return ip;
    in6_addr a = ip.ipv6_address();
    for (int i = 0; i < 16; ++i) {
      // The number of prefix bits left when byte i is reached. With length 36, bytes 0 to 3 stay
      // whole, byte 4 has 4 bits left and is masked with 0xf0, and the rest become 0.
      int keep = length - i * 8;
      if (keep >= 8) continue;
      a.s6_addr[i] = keep <= 0 ? 0 : static_cast<uint8_t>(a.s6_addr[i] & (0xff << (8 - keep)));
    }
    return IPAddress(a);
  }
  return IPAddress();
}

int CountIPMaskBits(const IPAddress& mask) {
  const uint8_t* bytes;
  size_t n;
  // The getters return copies; these locals keep the bytes alive for the pointer used in the loop.
  in_addr a4 = mask.ipv4_address();
  in6_addr a6 = mask.ipv6_address();
  if (mask.family() == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&a4.s_addr);
    n = 4;
  } else if (mask.family() == AF_INET6) {
    bytes = a6.s6_addr;
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  bool ended = false;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      bool one = (bytes[i] >> b) & 1;
      if (one && ended) return -1;
      if (one) ++bits; else ended = true;
    }
  }
  return bits;
}

size_t HashIP(const IPAddress& ip) {
  if (ip.family() == AF_INET) return std::hash<uint32_t>()(ip.v4AddressAsHostOrderInteger());
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    // The explicit length of 16 keeps zero bytes in the hash; a plain C string would end at the
    // first one.
    return std::hash<std::string>()(std::string(reinterpret_cast<const char*>(a.s6_addr), 16));
  }
  return 0;
}

IPAddress GetAnyIP(int family) {
  // The constant is in host order and picks the integer constructor. Families other than the two
  // handled give nil.
  if (family == AF_INET) return IPAddress(INADDR_ANY);
  if (family == AF_INET6) return IPAddress(in6addr_any);
  return IPAddress();
}

IPAddress GetLoopbackIP(int family) {
  if (family == AF_INET) return IPAddress(INADDR_LOOPBACK);
  if (family == AF_INET6) return IPAddress(in6addr_loopback);
  return IPAddress();
}

}  // namespace rtc
