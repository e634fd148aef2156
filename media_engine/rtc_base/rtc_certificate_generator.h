// Makes the DTLS certificate of a peer connection; the default one makes a self-signed ECDSA P-256 identity.
#ifndef RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
#define RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_

#include <cstdint>
#include <optional>

#include "api/scoped_refptr.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class RTCCertificateGeneratorInterface {
 public:
  virtual ~RTCCertificateGeneratorInterface() = default;
  // Null when the identity cannot be made. `expires_ms`: lifetime from now; unset keeps the default.
  virtual scoped_refptr<RTCCertificate> GenerateCertificate(const KeyParams& key_params,
                                                            const std::optional<uint64_t>& expires_ms) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
