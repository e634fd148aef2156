/*
 * Checks how candidates are ranked, compared and printed. Each test builds its candidates through
 * one helper that fixes every constructor argument except the IP address and component.
 * Differences in a result therefore come from those two, from the random id or from what the test
 * sets afterwards.
 */
#include "api/candidate.h"

#include <gtest/gtest.h>

namespace cricket {
namespace {

Candidate Host(const std::string& ip, int component = 1) {
  return Candidate(component, UDP_PROTOCOL_NAME, rtc::SocketAddress(ip, 5000), 0, "ufrag", "secret-password",
                   LOCAL_PORT_TYPE, 0, "1");
}

TEST(CandidateTest, PriorityFollowsTypeAddressAndComponent) {
  struct Case {
    const char* ip;
    int component;
    uint32_t type_pref;
    int adapter_pref;
    int relay_pref;
    uint32_t expected;
  } cases[] = {
      {"127.0.0.1", 1, ICE_TYPE_PREFERENCE_HOST, 0, 0, (126u << 24) | (35u << 8) | 255},
      {"127.0.0.1", 2, ICE_TYPE_PREFERENCE_HOST, 0, 0, (126u << 24) | (35u << 8) | 254},
      {"::1", 1, ICE_TYPE_PREFERENCE_HOST, 0, 0, (126u << 24) | (50u << 8) | 255},
      {"fd00::1", 1, ICE_TYPE_PREFERENCE_PRFLX, 0, 0, (110u << 24) | (3u << 8) | 255},
      {"2001:db8::1", 1, ICE_TYPE_PREFERENCE_SRFLX, 2, 1, (100u << 24) | (((2u << 8) | 41u) << 8) | 255},
      // Out-of-range preferences are clamped, not spilled into the type bits.
      {"127.0.0.1", 1, ICE_TYPE_PREFERENCE_HOST, 1000, 1000, (126u << 24) | (0xFFFFu << 8) | 255},
  };
  // For 2001:db8::1 the address byte is 40 + 1 = 41 and the adapter byte 2, so the local
  // preference is 0x0229 and the whole priority 0x640229FF.
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Host(c.ip, c.component).GetPriority(c.type_pref, c.adapter_pref, c.relay_pref)) << c.ip;
  }
  // Host over prflx over srflx, whatever the address.
  EXPECT_GT(Host("fd00::1").GetPriority(ICE_TYPE_PREFERENCE_HOST, 0, 0),
            Host("::1").GetPriority(ICE_TYPE_PREFERENCE_PRFLX, 255, 0));
}

TEST(CandidateTest, EquivalenceIgnoresIdAndPriority) {
  Candidate a = Host("127.0.0.1");
  Candidate b = Host("127.0.0.1");
  b.set_priority(7);
  EXPECT_NE(a.id(), b.id());
  EXPECT_TRUE(a.IsEquivalent(b));
  // Id and priority both differ at this point; aligning the two below is enough to make the
  // candidates equal.
  EXPECT_FALSE(a == b);
  b.set_id(a.id());
  b.set_priority(a.priority());
  EXPECT_TRUE(a == b);
  b.set_generation(1);
  EXPECT_FALSE(a.IsEquivalent(b));
}

TEST(CandidateTest, TextNeverCarriesThePassword) {
  Candidate a = Host("127.0.0.1");
  // Finding the address first shows that the text is really filled in, so the password checks
  // below cannot pass on an empty string.
  EXPECT_NE(std::string::npos, a.ToString().find("127.0.0.1:5000"));
  EXPECT_EQ(std::string::npos, a.ToString().find("secret-password"));
  EXPECT_EQ(std::string::npos, a.ToSensitiveString().find("secret-password"));
}

}  // namespace
}  // namespace cricket
