// X.509 certificates as the DTLS layer sees them: PEM in and out, digests for fingerprints.
#ifndef RTC_BASE_SSL_CERTIFICATE_H_
#define RTC_BASE_SSL_CERTIFICATE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace rtc {

class SSLCertificate {
 public:
  // Parses one PEM "CERTIFICATE" block; null when it does not parse.
  static std::unique_ptr<SSLCertificate> FromPEMString(const std::string& pem_string);
  virtual ~SSLCertificate() = default;

  virtual std::unique_ptr<SSLCertificate> Clone() const = 0;
  virtual std::string ToPEMString() const = 0;
  // DER bytes of the certificate.
  virtual std::string ToDERString() const = 0;
  // The digest algorithm of the certificate's signature ("sha-256" for ours); false when it is none we know.
  virtual bool GetSignatureDigestAlgorithm(std::string* algorithm) const = 0;
  // Digest of the DER form with `algorithm` into `digest` (room `size`); false for an unknown algorithm or too
  // little room.
  virtual bool ComputeDigest(const std::string& algorithm, unsigned char* digest, size_t size,
                             size_t* length) const = 0;
  // notAfter as seconds since the Unix epoch, -1 when it cannot be read.
  virtual int64_t CertificateExpirationTime() const = 0;
};

// A leaf certificate followed by the certificates that vouch for it. Our DTLS peers send one certificate.
class SSLCertChain {
 public:
  explicit SSLCertChain(std::vector<std::unique_ptr<SSLCertificate>> certs);
  explicit SSLCertChain(std::unique_ptr<SSLCertificate> single_cert);
  SSLCertChain(SSLCertChain&&) = default;
  SSLCertChain& operator=(SSLCertChain&&) = default;
  SSLCertChain(const SSLCertChain&) = delete;
  SSLCertChain& operator=(const SSLCertChain&) = delete;

  size_t GetSize() const { return certs_.size(); }
  const SSLCertificate& Get(size_t pos) const { return *certs_[pos]; }
  std::unique_ptr<SSLCertChain> Clone() const;

 private:
  std::vector<std::unique_ptr<SSLCertificate>> certs_;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_CERTIFICATE_H_
