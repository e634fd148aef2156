#include "rtc_base/ssl_identity.h"

#include <time.h>

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/ssl_certificate.h"

namespace rtc {
namespace {

TEST(KeyParamsTest, DefaultsAndValidity) {
  KeyParams def;
  EXPECT_EQ(KT_ECDSA, def.type());
  EXPECT_EQ(EC_NIST_P256, def.ec_curve());
  EXPECT_TRUE(def.IsValid());
  struct {
    KeyParams params;
    bool valid;
  } cases[] = {
      {KeyParams::RSA(), true},          {KeyParams::RSA(1024), true},       {KeyParams::RSA(8192), true},
      {KeyParams::RSA(512), false},      {KeyParams::RSA(16384), false},     {KeyParams::RSA(2048, 3), false},
      {KeyParams::ECDSA(), true},        {KeyParams::ECDSA(EC_LAST), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, c.params.IsValid());
  EXPECT_EQ(nullptr, SSLIdentity::Create("bad", KeyParams::RSA(512)));
}

class SSLIdentityTest : public ::testing::TestWithParam<KeyType> {};

TEST_P(SSLIdentityTest, CreateRoundTripsThroughPem) {
  time_t before = time(nullptr);
  std::unique_ptr<SSLIdentity> id = SSLIdentity::Create("brisvel", GetParam());
  ASSERT_TRUE(id);
  const SSLCertificate& cert = id->certificate();

  std::string alg;
  ASSERT_TRUE(cert.GetSignatureDigestAlgorithm(&alg));
  EXPECT_EQ(DIGEST_SHA_256, alg);
  int64_t expires = cert.CertificateExpirationTime();
  EXPECT_GE(expires, before + kDefaultCertificateLifetimeInSeconds);
  EXPECT_LE(expires, time(nullptr) + kDefaultCertificateLifetimeInSeconds);

  std::string key_pem = id->PrivateKeyToPEMString();
  std::string cert_pem = cert.ToPEMString();
  EXPECT_EQ(0u, key_pem.find("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(0u, cert_pem.find("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(0u, id->PublicKeyToPEMString().find("-----BEGIN PUBLIC KEY-----"));

  std::unique_ptr<SSLIdentity> again = SSLIdentity::CreateFromPEMStrings(key_pem, cert_pem);
  ASSERT_TRUE(again);
  EXPECT_EQ(cert_pem, again->certificate().ToPEMString());
  EXPECT_EQ(id->PublicKeyToPEMString(), again->PublicKeyToPEMString());

  // Same DER, same fingerprint; a second identity differs.
  unsigned char d1[64], d2[64];
  size_t l1 = 0, l2 = 0;
  ASSERT_TRUE(cert.ComputeDigest(DIGEST_SHA_256, d1, sizeof(d1), &l1));
  ASSERT_TRUE(again->certificate().ComputeDigest(DIGEST_SHA_256, d2, sizeof(d2), &l2));
  EXPECT_EQ(32u, l1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d1), l1), std::string(reinterpret_cast<char*>(d2), l2));
  EXPECT_EQ(ComputeDigest(DIGEST_SHA_256, cert.ToDERString()).size(), 64u);
  std::string raw;
  ASSERT_TRUE(ComputeDigest(DIGEST_SHA_256, cert.ToDERString(), &raw));
  EXPECT_EQ(raw, std::string(reinterpret_cast<char*>(d1), l1));

  std::unique_ptr<SSLIdentity> other = SSLIdentity::Create("brisvel", GetParam());
  ASSERT_TRUE(other->certificate().ComputeDigest(DIGEST_SHA_256, d2, sizeof(d2), &l2));
  EXPECT_NE(std::string(reinterpret_cast<char*>(d1), l1), std::string(reinterpret_cast<char*>(d2), l2));

  std::unique_ptr<SSLIdentity> clone = id->Clone();
  EXPECT_EQ(cert_pem, clone->certificate().ToPEMString());
  EXPECT_EQ(1u, clone->cert_chain().GetSize());
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, SSLIdentityTest, ::testing::Values(KT_ECDSA, KT_RSA));

TEST(SSLIdentityTest, DigestRefusesUnknownAlgorithmAndSmallBuffer) {
  std::unique_ptr<SSLIdentity> id = SSLIdentity::Create("x", KT_ECDSA);
  unsigned char d[64];
  size_t len = 0;
  EXPECT_FALSE(id->certificate().ComputeDigest("sha-3", d, sizeof(d), &len));
  EXPECT_FALSE(id->certificate().ComputeDigest(DIGEST_SHA_256, d, 31, &len));
  EXPECT_TRUE(id->certificate().ComputeDigest(DIGEST_SHA_1, d, 20, &len));
  EXPECT_EQ(20u, len);
}

TEST(SSLIdentityTest, CreateForTestSetsExpiration) {
  SSLIdentityParams params{"expiring", 1000000, 2000000000, KeyParams()};
  std::unique_ptr<SSLIdentity> id = SSLIdentity::CreateForTest(params);
  ASSERT_TRUE(id);
  EXPECT_EQ(2000000000, id->certificate().CertificateExpirationTime());
}

TEST(SSLIdentityTest, FromPemRefusesBadInput) {
  std::unique_ptr<SSLIdentity> a = SSLIdentity::Create("a", KT_ECDSA);
  std::unique_ptr<SSLIdentity> b = SSLIdentity::Create("b", KT_ECDSA);
  const std::string key = a->PrivateKeyToPEMString();
  const std::string cert = a->certificate().ToPEMString();
  std::string truncated = cert.substr(0, cert.size() / 2);
  struct {
    std::string key, cert;
  } cases[] = {
      {"", cert},
      {key, ""},
      {key, truncated},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", cert},
      {key, b->certificate().ToPEMString()},  // Key and certificate of different identities.
      {cert, key},
  };
  for (const auto& c : cases) EXPECT_EQ(nullptr, SSLIdentity::CreateFromPEMStrings(c.key, c.cert));
  EXPECT_EQ(nullptr, SSLCertificate::FromPEMString("garbage"));
  EXPECT_NE(nullptr, SSLCertificate::FromPEMString(cert));
}

}  // namespace
}  // namespace rtc
