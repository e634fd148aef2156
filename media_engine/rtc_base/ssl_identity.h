// A key pair with its self-signed certificate: what one side of a DTLS association presents.
#ifndef RTC_BASE_SSL_IDENTITY_H_
#define RTC_BASE_SSL_IDENTITY_H_

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>

#include "rtc_base/ssl_certificate.h"

namespace rtc {

enum KeyType { KT_RSA, KT_ECDSA, KT_LAST, KT_DEFAULT = KT_ECDSA };

static const int kRsaDefaultModSize = 2048;
static const int kRsaDefaultExponent = 0x10001;  // = 2^16+1 = 65537
static const int kRsaMinModSize = 1024;
static const int kRsaMaxModSize = 8192;

// Certificate validity: 30 days from now, backdated by a day so a peer's slow clock still accepts it.
static const int kDefaultCertificateLifetimeInSeconds = 60 * 60 * 24 * 30;
static const int kCertificateWindowInSeconds = -60 * 60 * 24;

struct RSAParams {
  unsigned int mod_size;
  unsigned int pub_exp;
};

enum ECCurve { EC_NIST_P256, EC_LAST };

class KeyParams {
 public:
  // ECDSA over P-256 unless said otherwise.
  explicit KeyParams(KeyType key_type = KT_DEFAULT);

  static KeyParams RSA(int mod_size = kRsaDefaultModSize, int pub_exp = kRsaDefaultExponent);
  static KeyParams ECDSA(ECCurve curve = EC_NIST_P256);

  // RSA: modulus within [kRsaMinModSize, kRsaMaxModSize] and exponent 65537; ECDSA: a known curve.
  bool IsValid() const;
  RSAParams rsa_params() const;
  ECCurve ec_curve() const;
  KeyType type() const { return type_; }

 private:
  KeyType type_;
  union {
    RSAParams rsa;
    ECCurve curve;
  } params_;
};

// What a generated certificate says; times are seconds since the Unix epoch.
struct SSLIdentityParams {
  std::string common_name;
  time_t not_before;
  time_t not_after;
  KeyParams key_params;
};

class SSLIdentity {
 public:
  // A new key pair and a self-signed certificate for `common_name`, valid from a day ago for
  // `certificate_lifetime` seconds. Null when the parameters are invalid or generation fails.
  static std::unique_ptr<SSLIdentity> Create(const std::string& common_name, const KeyParams& key_param,
                                             time_t certificate_lifetime);
  static std::unique_ptr<SSLIdentity> Create(const std::string& common_name, const KeyParams& key_param);
  static std::unique_ptr<SSLIdentity> Create(const std::string& common_name, KeyType key_type);
  // Explicit validity, for tests of expiry.
  static std::unique_ptr<SSLIdentity> CreateForTest(const SSLIdentityParams& params);
  // From a PEM private key (PKCS#8 or traditional, unencrypted) and a PEM certificate; null when either does
  // not parse or they do not belong together.
  static std::unique_ptr<SSLIdentity> CreateFromPEMStrings(const std::string& private_key,
                                                           const std::string& certificate);

  virtual ~SSLIdentity() = default;

  virtual std::unique_ptr<SSLIdentity> Clone() const = 0;
  virtual const SSLCertificate& certificate() const = 0;
  virtual const SSLCertChain& cert_chain() const = 0;
  // PKCS#8 PEM. The text is secret: never log it.
  virtual std::string PrivateKeyToPEMString() const = 0;
  virtual std::string PublicKeyToPEMString() const = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_IDENTITY_H_
