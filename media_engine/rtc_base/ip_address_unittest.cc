/*
 * Checks parsing, printing, classification, masking and ordering, mostly through tables of address
 * texts run in a loop, with the input added to the failure message. Rows sit on both sides of
 * range edges, so a mask that is off by one bit shows up. Nil is tested apart from the tables,
 * since no text parses to it.
 */
#include "rtc_base/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace rtc {
namespace {

// A text that does not parse records a failure and yields nil, so the calling test goes on instead
// of stopping.
IPAddress Ip(const std::string& s) {
  IPAddress ip;
  EXPECT_TRUE(IPFromString(s, &ip)) << s;
  return ip;
}

TEST(IPAddressTest, ParsesAndPrintsBothFamilies) {
  // Input and output differ where printing picks the standard form: "2001:DB8::0:1" comes back in
  // lower case with its zero groups merged.
  struct Case {
    const char* in;
    int family;
    const char* out;
  } cases[] = {
      {"1.2.3.4", AF_INET, "1.2.3.4"},
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"255.255.255.255", AF_INET, "255.255.255.255"},
      {"::1", AF_INET6, "::1"},
      {"2001:DB8::0:1", AF_INET6, "2001:db8::1"},
      {"::ffff:1.2.3.4", AF_INET6, "::ffff:1.2.3.4"},
  };
  for (const Case& c : cases) {
    IPAddress ip;
    ASSERT_TRUE(IPFromString(c.in, &ip)) << c.in;
    EXPECT_EQ(c.family, ip.family()) << c.in;
    EXPECT_EQ(c.out, ip.ToString()) << c.in;
    EXPECT_EQ(c.family == AF_INET ? 4u : 16u, ip.Size());
  }
}

TEST(IPAddressTest, RejectsMalformedTextAndLeavesOutputUntouched) {
  // Besides wrong numbers and group counts, the list has forms that are common elsewhere but
  // refused here: surrounding spaces, brackets, a scope suffix and a host name.
  const char* bad[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "[::1]", "::1%eth0",
                       "gggg::1", "1:2:3:4:5:6:7:8:9", "localhost", "1.2.3.-4"};
  for (const char* s : bad) {
    // Starts from a known address, so a failed parse that wrote to the output would show.
    IPAddress ip(INADDR_LOOPBACK);
    EXPECT_FALSE(IPFromString(s, &ip)) << s;
    EXPECT_EQ("127.0.0.1", ip.ToString()) << s;
  }
  IPAddress ip;
  // The explicit length keeps the zero byte as an eighth character; built from the literal alone,
  // the string would end before it and parse.
  EXPECT_FALSE(IPFromString(std::string("1.2.3.4\0", 8), &ip));
  EXPECT_FALSE(IPFromString("1.2.3.4", nullptr));
}

TEST(IPAddressTest, Classification) {
  struct Case {
    const char* ip;
    // The priv column is true exactly where loopback, private_net or link_local is. 172.15 and
    // 172.32 lie just outside 172.16/12, and febf and fec0 are on either side of the link-local
    // edge.
    bool any, loopback, private_net, priv, link_local;
  } cases[] = {
      {"0.0.0.0", true, false, false, false, false},
      {"::", true, false, false, false, false},
      {"127.0.0.1", false, true, false, true, false},
      {"127.255.0.9", false, true, false, true, false},
      {"::1", false, true, false, true, false},
      {"10.1.2.3", false, false, true, true, false},
      {"172.16.0.1", false, false, true, true, false},
      {"172.31.255.255", false, false, true, true, false},
      {"172.32.0.1", false, false, false, false, false},
      {"172.15.0.1", false, false, false, false, false},
      {"192.168.1.1", false, false, true, true, false},
      {"192.169.1.1", false, false, false, false, false},
      {"169.254.3.4", false, false, false, true, true},
      {"fe80::1", false, false, false, true, true},
      {"febf::1", false, false, false, true, true},
      {"fec0::1", false, false, false, false, false},
      {"fd12::1", false, false, true, true, false},
      {"fc00::1", false, false, false, false, false},
      {"8.8.8.8", false, false, false, false, false},
      {"2001:db8::1", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    IPAddress ip = Ip(c.ip);
    EXPECT_EQ(c.any, IPIsAny(ip)) << c.ip;
    EXPECT_EQ(c.loopback, IPIsLoopback(ip)) << c.ip;
    EXPECT_EQ(c.private_net, IPIsPrivateNetwork(ip)) << c.ip;
    EXPECT_EQ(c.priv, IPIsPrivate(ip)) << c.ip;
    EXPECT_EQ(c.link_local, IPIsLinkLocal(ip)) << c.ip;
  }
  IPAddress nil;
  EXPECT_TRUE(IPIsUnspec(nil));
  EXPECT_FALSE(IPIsAny(nil) || IPIsLoopback(nil) || IPIsPrivate(nil));
  // The table expects the same address not to be in a private network: the ULA test covers the
  // wider range.
  EXPECT_TRUE(IPIsULA(Ip("fc00::1")));
  EXPECT_TRUE(IPIsV4Mapped(Ip("::ffff:10.0.0.1")));
}

TEST(IPAddressTest, TruncateKeepsPrefixBits) {
  // The lengths cover byte boundaries, a cut inside a byte (9 and 36), zero, the full width and,
  // with 40 for IPv4, more than the full width.
  struct Case {
    const char* ip;
    int length;
    const char* out;
  } cases[] = {
      {"192.168.1.77", 24, "192.168.1.0"}, {"192.168.1.77", 32, "192.168.1.77"}, {"192.168.1.77", 40, "192.168.1.77"},
      {"192.168.1.77", 0, "0.0.0.0"},      {"10.255.255.255", 9, "10.128.0.0"},  {"2001:db8:1:2::5", 64, "2001:db8:1:2::"},
      {"2001:db8:ffff::", 36, "2001:db8:f000::"}, {"2001:db8::5", 128, "2001:db8::5"}, {"ff::", 0, "::"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, TruncateIP(Ip(c.ip), c.length).ToString()) << c.ip << "/" << c.length;
  }
  // A negative length gives nil, unlike length 0, which gives the family's any address.
  EXPECT_TRUE(TruncateIP(Ip("1.2.3.4"), -1).IsNil());
  EXPECT_TRUE(TruncateIP(IPAddress(), 8).IsNil());
}

TEST(IPAddressTest, MaskBits) {
  EXPECT_EQ(24, CountIPMaskBits(Ip("255.255.255.0")));
  // An all-zero mask is valid and counts 0 bits; -1 is kept for broken masks and for nil.
  EXPECT_EQ(0, CountIPMaskBits(Ip("0.0.0.0")));
  EXPECT_EQ(32, CountIPMaskBits(Ip("255.255.255.255")));
  EXPECT_EQ(-1, CountIPMaskBits(Ip("255.0.255.0")));
  EXPECT_EQ(64, CountIPMaskBits(Ip("ffff:ffff:ffff:ffff::")));
  EXPECT_EQ(-1, CountIPMaskBits(IPAddress()));
}

TEST(IPAddressTest, SensitiveStringHidesHostPart) {
  EXPECT_EQ("192.168.1.x", Ip("192.168.1.77").ToSensitiveString());
  EXPECT_EQ("2001:db8:1:x:x:x:x:x", Ip("2001:db8:1:2:3:4:5:6").ToSensitiveString());
  EXPECT_EQ("", IPAddress().ToSensitiveString());
}

TEST(IPAddressTest, OrderingAndMapping) {
  // Both sides hold zero bytes, so the family alone decides this order.
  EXPECT_LT(IPAddress(), Ip("0.0.0.0"));
  // Fails if the octets are not compared from the first one on.
  EXPECT_LT(Ip("9.255.255.255"), Ip("10.0.0.0"));
  // The highest IPv4 address still sorts before the lowest IPv6 one.
  EXPECT_LT(Ip("255.255.255.255"), Ip("::"));
  // The two forms of one host are unequal until one is converted, in either direction, as the next
  // two checks do.
  EXPECT_NE(Ip("1.2.3.4"), Ip("::ffff:1.2.3.4"));
  EXPECT_EQ(Ip("1.2.3.4"), Ip("::ffff:1.2.3.4").Normalized());
  EXPECT_EQ(Ip("::ffff:1.2.3.4"), Ip("1.2.3.4").AsIPv6Address());
  EXPECT_EQ(Ip("::1"), Ip("::1").Normalized());
  EXPECT_EQ(0x01020304u, Ip("1.2.3.4").v4AddressAsHostOrderInteger());
  // Two spellings of one address parse to the same bytes and so must hash alike, as a hash table
  // key needs.
  EXPECT_EQ(HashIP(Ip("::1")), HashIP(Ip("0::1")));
}

}  // namespace
}  // namespace rtc
