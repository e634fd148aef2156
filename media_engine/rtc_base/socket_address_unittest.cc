/*
 * Checks address parsing, comparison, masked printing and conversion to and from sockaddr
 * structures. The parsing tests run over tables and append the input to each failure message, so a
 * broken row can be told from the others. Names end in ".invalid" and are not looked up; the one
 * resolved address is set by hand.
 */
#include "rtc_base/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rtc {
namespace {

TEST(SocketAddressTest, FromStringForms) {
  struct Case {
    const char* in;
    const char* host;   // hostname() as kept
    const char* ip;     // ipaddr().ToString()
    int port;
    const char* out;    // ToString()
  } cases[] = {
      {"1.2.3.4:5678", "1.2.3.4", "1.2.3.4", 5678, "1.2.3.4:5678"},
      {"1.2.3.4", "1.2.3.4", "1.2.3.4", 0, "1.2.3.4:0"},
      {"[::1]:443", "::1", "::1", 443, "[::1]:443"},
      {"[2001:db8::1]", "2001:db8::1", "2001:db8::1", 0, "[2001:db8::1]:0"},
      {"2001:db8::1", "2001:db8::1", "2001:db8::1", 0, "[2001:db8::1]:0"},
      {"example.invalid:80", "example.invalid", "", 80, "example.invalid:80"},
      {"example.invalid", "example.invalid", "", 0, "example.invalid:0"},
      {"127.0.0.1:65535", "127.0.0.1", "127.0.0.1", 65535, "127.0.0.1:65535"},
      {"127.0.0.1:0", "127.0.0.1", "127.0.0.1", 0, "127.0.0.1:0"},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    // ASSERT ends the test here, as the checks below mean nothing after a failed parse.
    ASSERT_TRUE(a.FromString(c.in)) << c.in;
    EXPECT_EQ(c.host, a.hostname()) << c.in;
    EXPECT_EQ(c.ip, a.ipaddr().ToString()) << c.in;
    EXPECT_EQ(c.port, a.port()) << c.in;
    EXPECT_EQ(c.out, a.ToString()) << c.in;
  }
}

TEST(SocketAddressTest, FromStringRejectsBadInputAndClears) {
  // The port cases fail at different steps: "65536" on range, "123456" on length, "8a" and "-1" on
  // a non-digit. "host:1:2" has two colons, so it would have to be a bare IPv6 literal.
  const char* bad[] = {"",           ":80",           "1.2.3.4:",      "1.2.3.4:65536", "1.2.3.4:-1",
                       "1.2.3.4:8a", "1.2.3.4:123456", "[::1",          "[::1]80",       "[::1]:",
                       "[1.2.3.4]:5", "[]:5",          "[zz::1]:5",     "1::2::3",       "host:1:2"};
  for (const char* s : bad) {
    // Starts from a filled address; with a nil one the IsNil() check would pass even if
    // FromString() cleared nothing.
    SocketAddress a("10.0.0.1", 99);
    EXPECT_FALSE(a.FromString(s)) << s;
    EXPECT_TRUE(a.IsNil()) << s;
  }
}

TEST(SocketAddressTest, StatesAndComparisons) {
  SocketAddress nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil.IsComplete());
  SocketAddress unresolved("host.invalid", 1);
  EXPECT_TRUE(unresolved.IsUnresolvedIP());
  EXPECT_FALSE(unresolved.IsComplete());
  unresolved.SetResolvedIP(IPAddress(INADDR_LOOPBACK));
  EXPECT_TRUE(unresolved.IsComplete());
  // Resolving fills in the IP but keeps the name, which ToString() goes on printing.
  EXPECT_EQ("host.invalid", unresolved.hostname());
  EXPECT_EQ("host.invalid:1", unresolved.ToString());
  EXPECT_TRUE(unresolved.IsLoopbackIP());

  EXPECT_EQ(SocketAddress("127.0.0.1", 5), SocketAddress(INADDR_LOOPBACK, 5));
  EXPECT_NE(SocketAddress("127.0.0.1", 5), SocketAddress("127.0.0.1", 6));
  EXPECT_NE(SocketAddress("a.invalid", 5), SocketAddress("b.invalid", 5));
  EXPECT_EQ(SocketAddress("127.0.0.1", 5).Hash(), SocketAddress(INADDR_LOOPBACK, 5).Hash());
  EXPECT_LT(SocketAddress("127.0.0.1", 5), SocketAddress("127.0.0.1", 6));
  EXPECT_LT(SocketAddress("127.0.0.1", 9), SocketAddress("127.0.0.2", 1));
}

TEST(SocketAddressTest, SensitiveStrings) {
  EXPECT_EQ("192.168.3.x:40", SocketAddress("192.168.3.4", 40).ToSensitiveString());
  // The first three groups stay and the other five are masked, with "::" written out to make
  // eight.
  EXPECT_EQ("[2001:db8:1:x:x:x:x:x]:40", SocketAddress("2001:db8:1::9", 40).ToSensitiveString());
  EXPECT_EQ("name.invalid:40", SocketAddress("name.invalid", 40).ToSensitiveString());
}

TEST(SocketAddressTest, SockAddrRoundTrip) {
  const char* addrs[] = {"10.1.2.3:4567", "[2001:db8::7]:9", "[::1]:65535"};
  for (const char* s : addrs) {
    SocketAddress a;
    ASSERT_TRUE(a.FromString(s));
    sockaddr_storage storage;
    size_t len = a.ToSockAddrStorage(&storage);
    EXPECT_EQ(a.family() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), len);
    SocketAddress back;
    ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)));
    // The address read back has no hostname while the original has one, so this also shows that
    // names are ignored for real IPs.
    EXPECT_EQ(a, back) << s;
    SocketAddress back2;
    ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &back2));
    EXPECT_EQ(a, back2) << s;
  }
  // A v4 address for a dual-stack socket is v4-mapped.
  sockaddr_storage storage;
  EXPECT_EQ(sizeof(sockaddr_in6), SocketAddress("1.2.3.4", 5).ToDualStackSockAddrStorage(&storage));
  SocketAddress mapped;
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &mapped));
  // Reading the storage back keeps the mapped IPv6 form and does not turn it into IPv4 again.
  EXPECT_EQ("::ffff:1.2.3.4", mapped.ipaddr().ToString());
  EXPECT_EQ(5, mapped.port());
  // Nothing to fill for an unresolved name; unknown families and short lengths are refused.
  EXPECT_EQ(0u, SocketAddress("x.invalid", 5).ToSockAddrStorage(&storage));
  sockaddr_storage other;
  memset(&other, 0, sizeof(other));
  other.ss_family = AF_UNIX;
  SocketAddress out;
  EXPECT_FALSE(SocketAddressFromSockAddrStorage(other, &out));
  sockaddr_in6 s6;
  memset(&s6, 0, sizeof(s6));
  s6.sin6_family = AF_INET6;
  // The family is right, but the length is that of the smaller sockaddr_in, so the length check
  // has to refuse it.
  EXPECT_FALSE(out.FromSockAddr(reinterpret_cast<sockaddr*>(&s6), sizeof(sockaddr_in)));
}

}  // namespace
}  // namespace rtc
