// SSLIdentity over OpenSSL: an EVP_PKEY and its certificate.
#ifndef RTC_BASE_OPENSSL_IDENTITY_H_
#define RTC_BASE_OPENSSL_IDENTITY_H_

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "rtc_base/openssl_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

// Owns one reference on an EVP_PKEY. Unlike OpenSSLCertificate, the constructor adopts the
// caller's reference, so the caller must not free it.
class OpenSSLKeyPair final {
 public:
  // Takes ownership of `pkey`.
  explicit OpenSSLKeyPair(EVP_PKEY* pkey);
  ~OpenSSLKeyPair();
  OpenSSLKeyPair(const OpenSSLKeyPair&) = delete;
  OpenSSLKeyPair& operator=(const OpenSSLKeyPair&) = delete;

  static std::unique_ptr<OpenSSLKeyPair> Generate(const KeyParams& key_params);
  // Unencrypted PEM private key; null when it does not parse.
  static std::unique_ptr<OpenSSLKeyPair> FromPrivateKeyPEMString(const std::string& pem_string);
  // A second owner of the same key, not a copy of the key data.
  std::unique_ptr<OpenSSLKeyPair> Clone();

  // Borrowed; the key pair keeps ownership.
  EVP_PKEY* pkey() const { return pkey_; }
  std::string PrivateKeyToPEMString() const;
  std::string PublicKeyToPEMString() const;
  bool operator==(const OpenSSLKeyPair& other) const;

 private:
  EVP_PKEY* pkey_;
};

// Couples a private key with the certificate for its public half. Instances come from the static
// factories, which return null on failure.
class OpenSSLIdentity final : public SSLIdentity {
 public:
  static std::unique_ptr<OpenSSLIdentity> CreateWithExpiration(const std::string& common_name,
                                                               const KeyParams& key_params,
                                                               time_t certificate_lifetime);
  // Takes the validity limits from `params` as given, without the ordering check in
  // CreateWithExpiration().
  static std::unique_ptr<OpenSSLIdentity> CreateForTest(const SSLIdentityParams& params);
  // Null when either string does not parse or the key does not match the certificate.
  static std::unique_ptr<SSLIdentity> CreateFromPEMStrings(const std::string& private_key,
                                                           const std::string& certificate);
  ~OpenSSLIdentity() override;

  std::unique_ptr<SSLIdentity> Clone() const override;
  // The certificate at position 0 of the chain, borrowed from this object.
  const OpenSSLCertificate& certificate() const override;
  const SSLCertChain& cert_chain() const override;
  std::string PrivateKeyToPEMString() const override;
  std::string PublicKeyToPEMString() const override;

  // Installs key and certificate on a context; false (logged) when OpenSSL refuses them.
  bool ConfigureIdentity(SSL_CTX* ctx);

  bool operator==(const OpenSSLIdentity& other) const;

 private:
  // Takes over both arguments without comparing them, so the factories must pass a matching pair.
  OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair, std::unique_ptr<OpenSSLCertificate> certificate);
  static std::unique_ptr<OpenSSLIdentity> CreateInternal(const SSLIdentityParams& params);

  std::unique_ptr<OpenSSLKeyPair> key_pair_;
  // Built from the single certificate given to the constructor; certificate() relies on it being
  // non-empty.
  std::unique_ptr<SSLCertChain> cert_chain_;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_IDENTITY_H_
