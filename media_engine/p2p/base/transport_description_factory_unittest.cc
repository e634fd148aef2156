/*
 * Exercises offers and answers between two factories that have DTLS enabled and different
 * certificates. f1_ makes the offers and f2_ the answers in most tests, with extra factories for
 * the cases without DTLS or without a certificate. The tests cover the reuse of credentials, the
 * choice of setup role, the security policies and the renomination option. Offers are fed directly
 * to CreateAnswer as structs, so no SDP text is involved.
 */
#include "p2p/base/transport_description_factory.h"

#include <memory>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace cricket {
namespace {

// Each test gets a new fixture, so a policy changed in one does not reach another. The distinct
// certificates let a test tell whose fingerprint a description carries.
class TransportDescriptionFactoryTest : public ::testing::Test {
 protected:
  TransportDescriptionFactoryTest()
      : cert_a_(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("a", rtc::KT_ECDSA))),
        cert_b_(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("b", rtc::KT_ECDSA))) {
    f1_.set_secure(SEC_ENABLED);
    f1_.set_certificate(cert_a_);
    f2_.set_secure(SEC_ENABLED);
    f2_.set_certificate(cert_b_);
  }
  rtc::scoped_refptr<rtc::RTCCertificate> cert_a_, cert_b_;
  TransportDescriptionFactory f1_, f2_;
};

TEST_F(TransportDescriptionFactoryTest, OfferHasFreshValidCredentialsFingerprintAndActpass) {
  std::set<std::string> ufrags;
  for (int i = 0; i < 20; ++i) {
    // A null current description forces a new draw of credentials on each pass.
    auto offer = f1_.CreateOffer(TransportOptions(), nullptr);
    ASSERT_TRUE(offer);
    EXPECT_TRUE(IceCredentialsValid(offer->ice_ufrag, offer->ice_pwd));
    ufrags.insert(offer->ice_ufrag);
    ASSERT_TRUE(offer->identity_fingerprint);
    // Compares the fingerprint values, not the pointers, because each call to
    // CreateFromCertificate builds its own object.
    EXPECT_EQ(*rtc::SSLFingerprint::CreateFromCertificate(*cert_a_), *offer->identity_fingerprint);
    EXPECT_EQ(CONNECTIONROLE_ACTPASS, offer->connection_role);
    EXPECT_TRUE(offer->HasOption(ICE_OPTION_TRICKLE));
  }
  // 24 bits of ufrag: twenty draws practically never collide.
  EXPECT_GE(ufrags.size(), 19u);
}

// Reuse depends on the description passed in, not on the factory, which remembers no credentials.
TEST_F(TransportDescriptionFactoryTest, CredentialsKeptUnlessIceRestart) {
  auto first = f1_.CreateOffer(TransportOptions(), nullptr);
  ASSERT_TRUE(first);
  auto again = f1_.CreateOffer(TransportOptions(), first.get());
  EXPECT_EQ(first->ice_ufrag, again->ice_ufrag);
  EXPECT_EQ(first->ice_pwd, again->ice_pwd);

  TransportOptions restart;
  restart.ice_restart = true;
  // `first` is still passed as the current description, so the restart flag alone causes the new
  // credentials.
  auto restarted = f1_.CreateOffer(restart, first.get());
  EXPECT_NE(first->ice_ufrag, restarted->ice_ufrag);
  EXPECT_NE(first->ice_pwd, restarted->ice_pwd);

  auto answer = f2_.CreateAnswer(first.get(), TransportOptions(), true, nullptr);
  // The answerer passes its own earlier answer as the current description. Passing the offer there
  // would make it reuse the other side's credentials.
  auto answer_again = f2_.CreateAnswer(first.get(), TransportOptions(), true, answer.get());
  EXPECT_EQ(answer->ice_ufrag, answer_again->ice_ufrag);
  auto answer_restart = f2_.CreateAnswer(first.get(), restart, true, answer.get());
  EXPECT_NE(answer->ice_pwd, answer_restart->ice_pwd);
}

// Each row gives the offered setup, the passive preference, whether an answer is expected, and its
// role. The ACTIVE and PASSIVE rows with the preference set show that it has no effect outside
// actpass.
TEST_F(TransportDescriptionFactoryTest, AnswerSetupTable) {
  const struct {
    ConnectionRole offered;
    bool prefer_passive;
    bool ok;
    ConnectionRole answered;
  } kCases[] = {
      {CONNECTIONROLE_ACTPASS, false, true, CONNECTIONROLE_ACTIVE},
      {CONNECTIONROLE_ACTPASS, true, true, CONNECTIONROLE_PASSIVE},
      {CONNECTIONROLE_ACTIVE, false, true, CONNECTIONROLE_PASSIVE},
      {CONNECTIONROLE_ACTIVE, true, true, CONNECTIONROLE_PASSIVE},
      {CONNECTIONROLE_PASSIVE, true, true, CONNECTIONROLE_ACTIVE},
      {CONNECTIONROLE_NONE, false, true, CONNECTIONROLE_ACTIVE},
      {CONNECTIONROLE_HOLDCONN, false, false, CONNECTIONROLE_NONE},
  };
  for (const auto& c : kCases) {
    // Adds the offered role's enum value to failure messages, for example 3 for actpass. Both
    // actpass rows print 3, so the trace alone doesn't tell them apart.
    SCOPED_TRACE(static_cast<int>(c.offered));
    auto offer = f1_.CreateOffer(TransportOptions(), nullptr);
    // CreateOffer sets actpass here, so the role under test is written over it. The fingerprint
    // stays, which keeps CreateAnswer on its DTLS path.
    offer->connection_role = c.offered;
    TransportOptions options;
    options.prefer_passive_role = c.prefer_passive;
    auto answer = f2_.CreateAnswer(offer.get(), options, true, nullptr);
    ASSERT_EQ(c.ok, answer != nullptr);
    // The holdconn row ends here; its `answered` value is never compared.
    if (!answer) continue;
    EXPECT_EQ(c.answered, answer->connection_role);
    ASSERT_TRUE(answer->identity_fingerprint);
    EXPECT_EQ(*rtc::SSLFingerprint::CreateFromCertificate(*cert_b_), *answer->identity_fingerprint);
  }
}

TEST_F(TransportDescriptionFactoryTest, SecurityPolicies) {
  TransportDescriptionFactory plain;  // SEC_DISABLED: SDES or no encryption
  auto plain_offer = plain.CreateOffer(TransportOptions(), nullptr);
  ASSERT_TRUE(plain_offer);
  EXPECT_FALSE(plain_offer->identity_fingerprint);
  EXPECT_EQ(CONNECTIONROLE_NONE, plain_offer->connection_role);

  // Enabled: a fingerprint-less offer is answered without DTLS. Required: refused.
  auto answer = f2_.CreateAnswer(plain_offer.get(), TransportOptions(), true, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->identity_fingerprint);
  // Same offer and same factory as before, so the stricter policy alone turns the answer into a
  // refusal.
  f2_.set_secure(SEC_REQUIRED);
  EXPECT_FALSE(f2_.CreateAnswer(plain_offer.get(), TransportOptions(), true, nullptr));

  // A DTLS offer to a side without DTLS is answered without a fingerprint.
  auto dtls_offer = f1_.CreateOffer(TransportOptions(), nullptr);
  auto plain_answer = plain.CreateAnswer(dtls_offer.get(), TransportOptions(), true, nullptr);
  ASSERT_TRUE(plain_answer);
  EXPECT_FALSE(plain_answer->identity_fingerprint);

  // DTLS without a certificate cannot be described; nor can an answer without an offer.
  TransportDescriptionFactory no_cert;
  no_cert.set_secure(SEC_ENABLED);
  EXPECT_FALSE(no_cert.CreateOffer(TransportOptions(), nullptr));
  // The offer must carry a fingerprint to reach the certificate check. With `plain_offer`,
  // SEC_ENABLED would give an answer without DTLS instead of null.
  EXPECT_FALSE(no_cert.CreateAnswer(dtls_offer.get(), TransportOptions(), true, nullptr));
  // f1_ has a certificate, so only the missing offer can cause the null.
  EXPECT_FALSE(f1_.CreateAnswer(nullptr, TransportOptions(), true, nullptr));
}

// The answer doesn't echo the offered option: each side announces renomination from its own
// TransportOptions, and GetIceParameters derives the flag from the option list.
TEST_F(TransportDescriptionFactoryTest, RenominationOption) {
  TransportOptions options;
  options.enable_ice_renomination = true;
  auto offer = f1_.CreateOffer(options, nullptr);
  EXPECT_TRUE(offer->GetIceParameters().renomination);
  auto answer = f2_.CreateAnswer(offer.get(), TransportOptions(), true, nullptr);
  EXPECT_FALSE(answer->GetIceParameters().renomination);
}

}  // namespace
}  // namespace cricket
