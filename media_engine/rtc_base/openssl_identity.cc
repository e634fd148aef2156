/*
 * Generates, loads and serialises key pairs, and joins each with its certificate into an identity
 * that can be installed on an SSL_CTX. New identities go through CreateInternal(), which makes the
 * key first because the certificate embeds its public half and is signed with it.
 * CreateFromPEMStrings() parses both parts instead and checks that they belong together. Clones
 * share the underlying OpenSSL objects by reference count.
 */
#include "rtc_base/openssl_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <time.h>

#include "rtc_base/logging.h"
#include "rtc_base/openssl_utility.h"

namespace rtc {

OpenSSLKeyPair::OpenSSLKeyPair(EVP_PKEY* pkey) : pkey_(pkey) {}

OpenSSLKeyPair::~OpenSSLKeyPair() { EVP_PKEY_free(pkey_); }

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::Generate(const KeyParams& key_params) {
  if (!key_params.IsValid()) {
    RTC_LOG(LS_ERROR) << "Invalid key parameters";
    return nullptr;
  }
  EVP_PKEY* pkey = nullptr;
  if (key_params.type() == KT_RSA) {
    // The modulus size in bits is passed as a size_t because EVP_PKEY_Q_keygen() is variadic and
    // reads that type for RSA; a plain int could be misread.
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(key_params.rsa_params().mod_size));
  } else {
    // Key types other than RSA end up here and get a P-256 key.
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  }
  if (!pkey) {
    openssl::LogSSLErrors("Generating key pair");
    return nullptr;
  }
  return std::make_unique<OpenSSLKeyPair>(pkey);
}

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::FromPrivateKeyPEMString(const std::string& pem_string) {
  // An empty passphrase: encrypted keys are refused rather than prompting.
  EVP_PKEY* pkey = openssl::ReadFromPEMString(
      pem_string, [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")); });
  if (!pkey) {
    openssl::LogSSLErrors("Parsing private key");
    return nullptr;
  }
  return std::make_unique<OpenSSLKeyPair>(pkey);
}

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::Clone() {
  // The new object will free its pointer on destruction, so it needs a reference of its own.
  EVP_PKEY_up_ref(pkey_);
  return std::make_unique<OpenSSLKeyPair>(pkey_);
}

std::string OpenSSLKeyPair::PrivateKeyToPEMString() const {
  // The null cipher writes the key unencrypted, so the returned string is secret material.
  return openssl::WriteToPEMString(
      [this](BIO* bio) { return PEM_write_bio_PrivateKey(bio, pkey_, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string OpenSSLKeyPair::PublicKeyToPEMString() const {
  return openssl::WriteToPEMString([this](BIO* bio) { return PEM_write_bio_PUBKEY(bio, pkey_); });
}

bool OpenSSLKeyPair::operator==(const OpenSSLKeyPair& other) const {
  // Compares the public parts. Negative results, such as for differing key types, count as
  // unequal.
  return EVP_PKEY_eq(pkey_, other.pkey_) == 1;
}

OpenSSLIdentity::OpenSSLIdentity(std::unique_ptr<OpenSSLKeyPair> key_pair,
                                 std::unique_ptr<OpenSSLCertificate> certificate)
    : key_pair_(std::move(key_pair)), cert_chain_(std::make_unique<SSLCertChain>(std::move(certificate))) {}

OpenSSLIdentity::~OpenSSLIdentity() = default;

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateInternal(const SSLIdentityParams& params) {
  std::unique_ptr<OpenSSLKeyPair> key_pair = OpenSSLKeyPair::Generate(params.key_params);
  if (!key_pair) return nullptr;
  // The key pair is only lent for signing; ownership moves into the identity below.
  std::unique_ptr<OpenSSLCertificate> certificate = OpenSSLCertificate::Generate(key_pair.get(), params);
  if (!certificate) return nullptr;
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<OpenSSLIdentity>(new OpenSSLIdentity(std::move(key_pair), std::move(certificate)));
}

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateWithExpiration(const std::string& common_name,
                                                                       const KeyParams& key_params,
                                                                       time_t certificate_lifetime) {
  SSLIdentityParams params{common_name, 0, 0, key_params};
  time_t now = time(nullptr);
  // Both limits derive from a single clock reading, so they stay consistent with each other.
  params.not_before = now + kCertificateWindowInSeconds;
  params.not_after = now + certificate_lifetime;
  // Refuses a lifetime that would end before the validity period starts; equal limits pass.
  if (params.not_before > params.not_after) return nullptr;
  return CreateInternal(params);
}

std::unique_ptr<OpenSSLIdentity> OpenSSLIdentity::CreateForTest(const SSLIdentityParams& params) {
  return CreateInternal(params);
}

std::unique_ptr<SSLIdentity> OpenSSLIdentity::CreateFromPEMStrings(const std::string& private_key,
                                                                   const std::string& certificate) {
  std::unique_ptr<OpenSSLCertificate> cert = OpenSSLCertificate::FromPEMString(certificate);
  if (!cert) {
    RTC_LOG(LS_ERROR) << "Failed to create OpenSSLCertificate from PEM string.";
    return nullptr;
  }
  std::unique_ptr<OpenSSLKeyPair> key_pair = OpenSSLKeyPair::FromPrivateKeyPEMString(private_key);
  if (!key_pair) {
    RTC_LOG(LS_ERROR) << "Failed to create key pair from PEM string.";
    return nullptr;
  }
  // Both inputs can parse and still not match; catching that here keeps a mismatched pair from
  // surfacing later in ConfigureIdentity().
  if (X509_check_private_key(cert->x509(), key_pair->pkey()) != 1) {
    // The failed check leaves entries in the thread's OpenSSL error queue, where they could be
    // taken for the failure of a later call.
    ERR_clear_error();
    RTC_LOG(LS_ERROR) << "Private key does not match the certificate.";
    return nullptr;
  }
  return std::unique_ptr<SSLIdentity>(new OpenSSLIdentity(std::move(key_pair), std::move(cert)));
}

std::unique_ptr<SSLIdentity> OpenSSLIdentity::Clone() const {
  // Only the certificate at position 0 is carried over; it is wrapped again around the same X509.
  auto cert = std::make_unique<OpenSSLCertificate>(certificate().x509());
  return std::unique_ptr<SSLIdentity>(new OpenSSLIdentity(key_pair_->Clone(), std::move(cert)));
}

const OpenSSLCertificate& OpenSSLIdentity::certificate() const {
  // The constructor put an OpenSSLCertificate at position 0, which is what makes this unchecked
  // cast valid.
  return static_cast<const OpenSSLCertificate&>(cert_chain_->Get(0));
}

const SSLCertChain& OpenSSLIdentity::cert_chain() const { return *cert_chain_; }

std::string OpenSSLIdentity::PrivateKeyToPEMString() const { return key_pair_->PrivateKeyToPEMString(); }

std::string OpenSSLIdentity::PublicKeyToPEMString() const { return key_pair_->PublicKeyToPEMString(); }

bool OpenSSLIdentity::ConfigureIdentity(SSL_CTX* ctx) {
  // The certificate goes in first, so that OpenSSL can check the key against it. The context takes
  // its own references and may outlive this identity.
  if (SSL_CTX_use_certificate(ctx, certificate().x509()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key_pair_->pkey()) != 1) {
    openssl::LogSSLErrors("Configuring key and certificate");
    return false;
  }
  return true;
}

bool OpenSSLIdentity::operator==(const OpenSSLIdentity& other) const {
  return *key_pair_ == *other.key_pair_ && certificate() == other.certificate();
}

}  // namespace rtc
