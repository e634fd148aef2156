// Address text from peers (candidates, server answers): parsing never crashes, and what parses prints back
// to text that parses to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc_base/ip_address.h"
#include "rtc_base/socket_address.h"

// Tries the same text first as a bare IP address and then as a socket address. Each form that
// parses is printed and parsed again, and a mismatch aborts; the socket address also goes through
// its sockaddr form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  rtc::IPAddress ip;
  if (rtc::IPFromString(text, &ip)) {
    rtc::IPAddress again;
    if (!rtc::IPFromString(ip.ToString(), &again) || again != ip) abort();
    // IPv4 text starting with '1' (49) asks for 49 bits, more than the 32 it has, so overlong
    // prefixes are tried too.
    int bits = size > 0 ? data[0] % 140 : 0;
    rtc::IPAddress truncated = rtc::TruncateIP(ip, bits);
    if (truncated.family() != ip.family()) abort();
    (void)ip.ToSensitiveString();
    (void)rtc::IPIsPrivate(ip);
  }

  rtc::SocketAddress addr;
  if (addr.FromString(text)) {
    rtc::SocketAddress again;
    if (!again.FromString(addr.ToString()) || again.port() != addr.port()) abort();
    // An unresolved host name has no IP to compare, so only its port is checked.
    if (!addr.IsUnresolvedIP() && again.ipaddr() != addr.ipaddr()) abort();
    sockaddr_storage storage;
    size_t len = addr.ToSockAddrStorage(&storage);
    if (len > 0) {
      rtc::SocketAddress back;
      if (!back.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)) || back.ipaddr() != addr.ipaddr() ||
          back.port() != addr.port()) {
        abort();
      }
    }
    (void)addr.ToSensitiveString();
  }
  return 0;
}
