// SSLCertificate over an OpenSSL X509.
#ifndef RTC_BASE_OPENSSL_CERTIFICATE_H_
#define RTC_BASE_OPENSSL_CERTIFICATE_H_

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class OpenSSLKeyPair;

// Holds one reference on an X509 that clones and OpenSSL contexts may share, so the certificate
// should be treated as read-only.
class OpenSSLCertificate final : public SSLCertificate {
 public:
  // Takes a reference of its own on `x509`.
  explicit OpenSSLCertificate(X509* x509);
  ~OpenSSLCertificate() override;
  // A member-wise copy would release the same reference twice; Clone() takes a new one.
  OpenSSLCertificate(const OpenSSLCertificate&) = delete;
  OpenSSLCertificate& operator=(const OpenSSLCertificate&) = delete;

  // A self-signed certificate (X.509 v3, random serial, SHA-256 signature) for `key_pair`.
  static std::unique_ptr<OpenSSLCertificate> Generate(OpenSSLKeyPair* key_pair, const SSLIdentityParams& params);
  // Null, with the OpenSSL errors logged, when no certificate can be parsed.
  static std::unique_ptr<OpenSSLCertificate> FromPEMString(const std::string& pem_string);

  std::unique_ptr<SSLCertificate> Clone() const override;
  // Borrowed: valid while this object lives unless the caller takes a reference.
  X509* x509() const { return x509_; }

  std::string ToPEMString() const override;
  std::string ToDERString() const override;
  bool operator==(const OpenSSLCertificate& other) const;
  bool operator!=(const OpenSSLCertificate& other) const { return !(*this == other); }

  // Fails when `size` is less than the digest length; `length` is written on success only.
  bool ComputeDigest(const std::string& algorithm, unsigned char* digest, size_t size,
                     size_t* length) const override;
  static bool ComputeDigest(const X509* x509, const std::string& algorithm, unsigned char* digest, size_t size,
                            size_t* length);
  bool GetSignatureDigestAlgorithm(std::string* algorithm) const override;
  // Seconds since the Unix epoch, or -1 when the date cannot be converted.
  int64_t CertificateExpirationTime() const override;

 private:
  // One counted reference, released by the destructor.
  X509* x509_;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_CERTIFICATE_H_
