/*
 * Builds certificate fingerprints, either by hashing a certificate or by parsing colon-separated
 * hex text, and prints them in that same text form. The factory functions return null on failure,
 * so callers test the pointer before use. Create() does the hashing for both the identity and the
 * certificate variants.
 */
#include "rtc_base/ssl_fingerprint.h"

#include <ctype.h>

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/string_encode.h"

namespace rtc {

std::unique_ptr<SSLFingerprint> SSLFingerprint::Create(const std::string& algorithm, const SSLCertificate& cert) {
  // Sized for the largest digest; ComputeDigest() reports the length in use, and just that many
  // bytes go into the fingerprint.
  uint8_t digest_val[MessageDigest::kMaxSize];
  size_t digest_len = 0;
  if (!cert.ComputeDigest(algorithm, digest_val, sizeof(digest_val), &digest_len)) return nullptr;
  return std::make_unique<SSLFingerprint>(algorithm, digest_val, digest_len);
}

std::unique_ptr<SSLFingerprint> SSLFingerprint::CreateUnique(const std::string& algorithm,
                                                             const SSLIdentity& identity) {
  return Create(algorithm, identity.certificate());
}

std::unique_ptr<SSLFingerprint> SSLFingerprint::CreateUniqueFromRfc4572(const std::string& algorithm,
                                                                        const std::string& fingerprint) {
  if (algorithm.empty() || !IsFips180DigestAlgorithm(algorithm) || fingerprint.empty()) return nullptr;
  std::unique_ptr<MessageDigest> md = MessageDigestFactory::Create(algorithm);
  char bytes[MessageDigest::kMaxSize];
  const size_t len = hex_decode_with_delimiter(bytes, sizeof(bytes), fingerprint, ':');
  // The decoded length must match the algorithm exactly: sha-256 needs 32 bytes, which is 95
  // characters with colons. Testing md first keeps md->Size() from being called on null.
  if (!md || len == 0 || len != md->Size()) {
    RTC_LOG(LS_WARNING) << "Malformed " << algorithm << " fingerprint of " << fingerprint.size() << " characters";
    return nullptr;
  }
  return std::make_unique<SSLFingerprint>(algorithm, reinterpret_cast<const uint8_t*>(bytes), len);
}

// Takes the digest algorithm from the certificate's own signature, so a certificate signed with
// sha-256 gets a sha-256 fingerprint. Both ways of failing are logged and give null.
std::unique_ptr<SSLFingerprint> SSLFingerprint::CreateFromCertificate(const RTCCertificate& cert) {
  std::string digest_alg;
  const SSLCertificate& ssl_cert = cert.GetSSLCertificate();
  if (!ssl_cert.GetSignatureDigestAlgorithm(&digest_alg)) {
    RTC_LOG(LS_ERROR) << "Certificate's signature uses an unknown digest algorithm";
    return nullptr;
  }
  std::unique_ptr<SSLFingerprint> fingerprint = Create(digest_alg, ssl_cert);
  if (!fingerprint) RTC_LOG(LS_ERROR) << "Failed to create fingerprint with " << digest_alg;
  return fingerprint;
}

SSLFingerprint::SSLFingerprint(const std::string& algorithm, const uint8_t* digest_in, size_t digest_len)
    : algorithm(algorithm) {
  digest.SetData(digest_in, digest_len);
}

bool SSLFingerprint::operator==(const SSLFingerprint& other) const {
  // Algorithm names are compared as exact text, so the same digest under a differently spelled
  // name is not equal.
  return algorithm == other.algorithm && digest == other.digest;
}

std::string SSLFingerprint::GetRfc4572Fingerprint() const {
  std::string fingerprint = hex_encode_with_delimiter(digest.cdata<char>(), digest.size(), ':');
  // Bytes 0x0a 0xbc come out as "0A:BC"; digits and colons pass through unchanged. The cast to
  // unsigned char is needed because toupper() is undefined for negative values other than EOF.
  for (char& c : fingerprint) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return fingerprint;
}

std::string SSLFingerprint::ToString() const { return algorithm + " " + GetRfc4572Fingerprint(); }

}  // namespace rtc
