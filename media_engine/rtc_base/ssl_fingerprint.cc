#include "rtc_base/ssl_fingerprint.h"

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "AB:CD:EF" -> bytes; false on anything but hex pairs separated by single colons.
bool DecodeColonHex(const std::string& text, std::string* out) {
  out->clear();
  if (text.empty() || (text.size() + 1) % 3 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 3) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 2 < text.size() && text[i + 2] != ':') return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

std::unique_ptr<SSLFingerprint> SSLFingerprint::Create(const std::string& algorithm, const SSLCertificate& cert) {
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
  std::string bytes;
  if (!md || !DecodeColonHex(fingerprint, &bytes) || bytes.size() != md->Size()) {
    RTC_LOG(LS_WARNING) << "Malformed " << algorithm << " fingerprint of " << fingerprint.size() << " characters";
    return nullptr;
  }
  return std::make_unique<SSLFingerprint>(algorithm, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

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
  return algorithm == other.algorithm && digest == other.digest;
}

std::string SSLFingerprint::GetRfc4572Fingerprint() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i) out.push_back(':');
    out.push_back(kHex[digest.cdata()[i] >> 4]);
    out.push_back(kHex[digest.cdata()[i] & 0xF]);
  }
  return out;
}

std::string SSLFingerprint::ToString() const { return algorithm + " " + GetRfc4572Fingerprint(); }

}  // namespace rtc
