/*
 * Connects the abstract certificate interface to its OpenSSL implementation and lets a chain own
 * its certificates.
 */
#include "rtc_base/ssl_certificate.h"

#include "rtc_base/openssl_certificate.h"

namespace rtc {

std::unique_ptr<SSLCertificate> SSLCertificate::FromPEMString(const std::string& pem_string) {
  return OpenSSLCertificate::FromPEMString(pem_string);
}

SSLCertChain::SSLCertChain(std::vector<std::unique_ptr<SSLCertificate>> certs) : certs_(std::move(certs)) {}

SSLCertChain::SSLCertChain(std::unique_ptr<SSLCertificate> single_cert) {
  certs_.push_back(std::move(single_cert));
}

std::unique_ptr<SSLCertChain> SSLCertChain::Clone() const {
  std::vector<std::unique_ptr<SSLCertificate>> copies;
  copies.reserve(certs_.size());
  // The chain holds unique_ptrs, so a copy needs a new object for each certificate. The order is
  // kept, which leaves the leaf first.
  for (const auto& cert : certs_) copies.push_back(cert->Clone());
  return std::make_unique<SSLCertChain>(std::move(copies));
}

}  // namespace rtc
