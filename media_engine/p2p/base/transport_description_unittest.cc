/*
 * These tests fix the contract of the transport description helpers: the text form of connection
 * roles, the limits on ICE credentials, and what copying a description does to its fingerprint.
 * The first two run tables of inputs through the conversion and validation functions. The third
 * builds a description around a freshly generated certificate and changes one copy while watching
 * the others.
 */
#include "p2p/base/transport_description.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace cricket {
namespace {

TEST(ConnectionRoleTest, TextRoundTripsAndRejectsUnknown) {
  // Matching ignores case, as "ACTPASS" shows, but is otherwise exact: a missing letter or a
  // trailing space is refused.
  const struct {
    const char* text;
    bool ok;
    ConnectionRole role;
  } kCases[] = {
      {"active", true, CONNECTIONROLE_ACTIVE},     {"passive", true, CONNECTIONROLE_PASSIVE},
      {"actpass", true, CONNECTIONROLE_ACTPASS},   {"holdconn", true, CONNECTIONROLE_HOLDCONN},
      {"ACTPASS", true, CONNECTIONROLE_ACTPASS},   {"", false, CONNECTIONROLE_NONE},
      {"actpas", false, CONNECTIONROLE_NONE},      {"active ", false, CONNECTIONROLE_NONE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ConnectionRole role = CONNECTIONROLE_NONE;
    ASSERT_EQ(c.ok, StringToConnectionRole(c.text, &role));
    // Rejected text expects NONE, the value role starts with, so a parser that stored another role
    // before failing would be caught.
    EXPECT_EQ(c.role, role);
    if (c.ok) {
      std::string back;
      ASSERT_TRUE(ConnectionRoleToString(role, &back));
      StringToConnectionRole(back, &role);
      EXPECT_EQ(c.role, role);
    }
  }
  std::string out = "unchanged";
  EXPECT_FALSE(ConnectionRoleToString(CONNECTIONROLE_NONE, &out));
  EXPECT_EQ("unchanged", out);
}

// The rows probe the edges: a ufrag of 4 characters passes while 3 and 257 fail, and a password
// passes at 22 and 256 but fails at 21.
TEST(IceCredentialsTest, LengthAndCharacterRules) {
  const std::string pwd22(22, 'p');
  const struct {
    std::string ufrag, pwd;
    bool ok;
  } kCases[] = {
      {"abcd", pwd22, true},
      {"abc", pwd22, false},                        // ufrag too short
      {"abcd", std::string(21, 'p'), false},        // pwd too short
      {std::string(257, 'u'), pwd22, false},        // ufrag too long
      {"ab+/", std::string(256, 'p'), true},
      {"ab:d", pwd22, false},                       // ':' would split the STUN username
      {"abcd", std::string(21, 'p') + " ", false},  // space
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ufrag.substr(0, 8) + "/" + c.pwd.substr(0, 8));
    std::string error;
    EXPECT_EQ(c.ok, IceCredentialsValid(c.ufrag, c.pwd, &error));
    EXPECT_EQ(c.ok, error.empty());
  }
}

TEST(TransportDescriptionTest, CopiesOwnTheirFingerprint) {
  auto cert = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("td", rtc::KT_ECDSA));
  auto fp = rtc::SSLFingerprint::CreateFromCertificate(*cert);
  TransportDescription a({"trickle"}, "ufrag", "pwdpwdpwdpwdpwdpwdpwdpwd", ICEMODE_LITE, CONNECTIONROLE_ACTPASS,
                         fp.get());
  TransportDescription b(a);
  TransportDescription c;
  c = a;
  // Dropping the fingerprint of a must leave b, made by copy construction, and c, made by
  // assignment, untouched.
  a.identity_fingerprint.reset();
  ASSERT_TRUE(b.identity_fingerprint);
  ASSERT_TRUE(c.identity_fingerprint);
  EXPECT_EQ(*fp, *b.identity_fingerprint);
  EXPECT_EQ(*fp, *c.identity_fingerprint);
  EXPECT_TRUE(b.secure());
  EXPECT_FALSE(a.secure());
  EXPECT_TRUE(c.HasOption("trickle"));
  EXPECT_EQ(ICEMODE_LITE, c.ice_mode);
  // An assignment that cleared its own fingerprint before reading the source would have nothing
  // left to copy here.
  const TransportDescription& same = c;
  c = same;  // self-assignment keeps the fingerprint
  EXPECT_TRUE(c.identity_fingerprint);
  EXPECT_FALSE(c.GetIceParameters().renomination);
  c.AddOption(ICE_OPTION_RENOMINATION);
  EXPECT_TRUE(c.GetIceParameters().renomination);
}

}  // namespace
}  // namespace cricket
