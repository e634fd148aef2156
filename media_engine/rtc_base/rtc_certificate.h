// A shared, immutable identity: what a peer connection hands to its DTLS transports.
#ifndef RTC_BASE_RTC_CERTIFICATE_H_
#define RTC_BASE_RTC_CERTIFICATE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace rtc {

class SSLCertChain;
class SSLCertificate;
class SSLIdentity;

// The PEM form of an RTCCertificate. The private key text is secret: never log it.
class RTCCertificatePEM {
 public:
  RTCCertificatePEM(const std::string& private_key, const std::string& certificate)
      : private_key_(private_key), certificate_(certificate) {}
  const std::string& private_key() const { return private_key_; }
  const std::string& certificate() const { return certificate_; }

 private:
  std::string private_key_;
  std::string certificate_;
};

class RTCCertificate : public RefCountInterface {
 public:
  // Null for a null identity.
  static scoped_refptr<RTCCertificate> Create(std::unique_ptr<SSLIdentity> identity);
  // Null when the PEM texts do not make an identity.
  static scoped_refptr<RTCCertificate> FromPEM(const RTCCertificatePEM& pem);

  RTCCertificate(const RTCCertificate&) = delete;
  RTCCertificate& operator=(const RTCCertificate&) = delete;

  // notAfter in milliseconds since the Unix epoch; 0 when it cannot be read.
  uint64_t Expires() const;
  // `now` in milliseconds since the Unix epoch.
  bool HasExpired(uint64_t now) const;

  const SSLCertificate& GetSSLCertificate() const;
  const SSLCertChain& GetSSLCertificateChain() const;
  SSLIdentity* identity() const { return identity_.get(); }

  RTCCertificatePEM ToPEM() const;

  bool operator==(const RTCCertificate& certificate) const;
  bool operator!=(const RTCCertificate& certificate) const;

 protected:
  explicit RTCCertificate(SSLIdentity* identity);
  ~RTCCertificate() override;

 private:
  std::unique_ptr<SSLIdentity> identity_;
};

}  // namespace rtc

#endif  // RTC_BASE_RTC_CERTIFICATE_H_
