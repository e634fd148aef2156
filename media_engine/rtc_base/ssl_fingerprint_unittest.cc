/*
 * Checks certificate fingerprints, and the certificate wrapper around an identity, against key
 * pairs generated on the spot. The first test takes a digest to text and back, then ties it to the
 * certificate's DER bytes; the second hands the parser damaged variants of a good text. The last
 * two cover the algorithm picked from a certificate, and expiry, PEM and equality of
 * RTCCertificate.
 */
#include "rtc_base/ssl_fingerprint.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {
namespace {

TEST(SSLFingerprintTest, Rfc4572FormRoundTrips) {
  std::unique_ptr<SSLIdentity> id = SSLIdentity::Create("fp", KT_ECDSA);
  for (const char* alg : {DIGEST_SHA_1, DIGEST_SHA_256, DIGEST_SHA_384, DIGEST_SHA_512}) {
    SCOPED_TRACE(alg);
    std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::Create(alg, id->certificate());
    ASSERT_TRUE(fp);
    const std::string text = fp->GetRfc4572Fingerprint();
    // "AB:CD:..." upper-case pairs.
    ASSERT_EQ(fp->digest.size() * 3 - 1, text.size());
    // N bytes give 2N digits and N-1 colons, so a 32-byte SHA-256 digest makes 95 characters, with
    // colons at indexes 2, 5, 8 and so on.
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % 3 == 2) {
        EXPECT_EQ(':', text[i]);
      } else {
        EXPECT_TRUE(isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F')) << text;
      }
    }
    EXPECT_EQ(std::string(alg) + " " + text, fp->ToString());
    std::unique_ptr<SSLFingerprint> parsed = SSLFingerprint::CreateUniqueFromRfc4572(alg, text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*fp, *parsed);
    // Lower-case hex is accepted too (peers differ).
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    ASSERT_TRUE(SSLFingerprint::CreateUniqueFromRfc4572(alg, lower));
    EXPECT_EQ(*fp, *SSLFingerprint::CreateUniqueFromRfc4572(alg, lower));
  }
  // The digest is that of the DER certificate.
  std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::Create(DIGEST_SHA_256, id->certificate());
  std::string raw;
  ASSERT_TRUE(ComputeDigest(DIGEST_SHA_256, id->certificate().ToDERString(), &raw));
  // The length is passed explicitly because a digest may contain zero bytes, which would cut a C
  // string short.
  EXPECT_EQ(raw, std::string(fp->digest.cdata<char>(), fp->digest.size()));
  SSLFingerprint copy = *fp;
  EXPECT_EQ(copy, *fp);
}

TEST(SSLFingerprintTest, CreateUniqueFromRfc4572RefusesMalformedText) {
  std::unique_ptr<SSLIdentity> id = SSLIdentity::Create("fp", KT_ECDSA);
  const std::string good = SSLFingerprint::Create(DIGEST_SHA_256, id->certificate())->GetRfc4572Fingerprint();
  // Several rows keep the right length of 95 characters, so a length check alone would let them
  // through: the "G" digit, the "-" separator, the dropped colon made up for at the end, and the
  // run of colons. Cutting three characters leaves 92, the text of 31 bytes.
  struct {
    const char* alg;
    std::string text;
  } cases[] = {
      {DIGEST_SHA_256, ""},
      {"", good},
      {DIGEST_MD5, "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"},  // Not a fingerprint algorithm.
      {"sha-3", good},
      {DIGEST_SHA_1, good},                           // Length of another algorithm.
      {DIGEST_SHA_256, good.substr(0, good.size() - 3)},  // One byte short.
      {DIGEST_SHA_256, good + ":00"},
      {DIGEST_SHA_256, good.substr(0, good.size() - 1) + "G"},
      {DIGEST_SHA_256, "AB-" + good.substr(3)},
      {DIGEST_SHA_256, good.substr(0, 2) + good.substr(3) + ":"},
      {DIGEST_SHA_256, std::string(good.size(), ':')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nullptr, SSLFingerprint::CreateUniqueFromRfc4572(c.alg, c.text)) << c.alg << " " << c.text;
  }
  EXPECT_EQ(nullptr, SSLFingerprint::Create("sha-3", id->certificate()));
}

TEST(SSLFingerprintTest, CreateFromCertificateUsesSignatureDigest) {
  // An ECDSA and an RSA key must both lead to sha-256, whose digest is 32 bytes.
  for (KeyType type : {KT_ECDSA, KT_RSA}) {
    scoped_refptr<RTCCertificate> cert = RTCCertificate::Create(SSLIdentity::Create("c", type));
    ASSERT_TRUE(cert);
    std::unique_ptr<SSLFingerprint> fp = SSLFingerprint::CreateFromCertificate(*cert);
    ASSERT_TRUE(fp);
    EXPECT_EQ(DIGEST_SHA_256, fp->algorithm);
    EXPECT_EQ(32u, fp->digest.size());
  }
}

TEST(RTCCertificateTest, ExpiryAndPemRoundTrip) {
  // Fixed bounds in seconds make the expiry exact: 1700000000 here comes back from Expires() as
  // 1700000000000 milliseconds.
  SSLIdentityParams params{"rtc", 1000, 1700000000, KeyParams()};
  scoped_refptr<RTCCertificate> cert = RTCCertificate::Create(SSLIdentity::CreateForTest(params));
  ASSERT_TRUE(cert);
  EXPECT_EQ(1700000000000u, cert->Expires());
  // The expiry instant itself counts as expired; one millisecond earlier does not.
  EXPECT_FALSE(cert->HasExpired(1699999999999u));
  EXPECT_TRUE(cert->HasExpired(1700000000000u));

  RTCCertificatePEM pem = cert->ToPEM();
  scoped_refptr<RTCCertificate> again = RTCCertificate::FromPEM(pem);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*cert == *again);
  // Same common name but a new key pair, so equality cannot rest on the name.
  scoped_refptr<RTCCertificate> other = RTCCertificate::Create(SSLIdentity::Create("rtc", KT_ECDSA));
  EXPECT_TRUE(*cert != *other);

  EXPECT_EQ(nullptr, RTCCertificate::Create(nullptr));
  EXPECT_EQ(nullptr, RTCCertificate::FromPEM(RTCCertificatePEM("", pem.certificate())));
}

}  // namespace
}  // namespace rtc
