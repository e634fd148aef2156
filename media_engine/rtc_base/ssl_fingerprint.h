// A certificate fingerprint as SDP carries it (RFC 4572): "sha-256 AB:CD:...".
#ifndef RTC_BASE_SSL_FINGERPRINT_H_
#define RTC_BASE_SSL_FINGERPRINT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "rtc_base/copy_on_write_buffer.h"

namespace rtc {

class RTCCertificate;
class SSLCertificate;
class SSLIdentity;

struct SSLFingerprint {
  // Digest of the certificate with `algorithm`; null for an unknown algorithm.
  static std::unique_ptr<SSLFingerprint> Create(const std::string& algorithm, const SSLCertificate& cert);
  static std::unique_ptr<SSLFingerprint> CreateUnique(const std::string& algorithm, const SSLIdentity& identity);
  // From the hex text of an SDP "fingerprint" attribute ("AB:CD:..."); null when the algorithm is unknown, the
  // text is not colon-separated hex or its length does not match the algorithm.
  static std::unique_ptr<SSLFingerprint> CreateUniqueFromRfc4572(const std::string& algorithm,
                                                                 const std::string& fingerprint);
  // The fingerprint a certificate announces: its signature's digest algorithm (sha-256 for ours).
  static std::unique_ptr<SSLFingerprint> CreateFromCertificate(const RTCCertificate& cert);

  SSLFingerprint(const std::string& algorithm, const uint8_t* digest_in, size_t digest_len);
  SSLFingerprint(const SSLFingerprint& from) = default;
  SSLFingerprint& operator=(const SSLFingerprint& from) = default;

  bool operator==(const SSLFingerprint& other) const;
  bool operator!=(const SSLFingerprint& other) const { return !(*this == other); }

  // Upper-case hex pairs joined by ':'.
  std::string GetRfc4572Fingerprint() const;
  // algorithm + " " + GetRfc4572Fingerprint(), as in the SDP attribute.
  std::string ToString() const;

  std::string algorithm;
  CopyOnWriteBuffer digest;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_FINGERPRINT_H_
