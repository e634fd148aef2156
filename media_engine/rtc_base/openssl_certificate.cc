/*
 * Creates, parses, serialises and hashes X.509 certificates held as a reference-counted OpenSSL
 * X509. Generate() and FromPEMString() each obtain a raw X509, wrap it in an object that takes a
 * reference of its own, and then drop theirs. The remaining methods work on that shared X509, and
 * digest names are translated by OpenSSLDigest. Failures come back as null, false, an empty string
 * or -1.
 */
#include "rtc_base/openssl_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <time.h>

#include "rtc_base/logging.h"
#include "rtc_base/openssl_digest.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/openssl_utility.h"

namespace rtc {

namespace {

// Works on a 64-bit big-endian number, so the masks act on its top byte: a random 0x80 there
// becomes 0x00 and then 0x01.
bool AddRandomSerial(X509* x509) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
  bytes[0] &= 0x7F;  // A positive serial.
  bytes[0] |= 0x01;  // Never zero.
  BIGNUM* bn = BN_bin2bn(bytes, sizeof(bytes), nullptr);
  if (!bn) return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x509)) != nullptr;
  BN_free(bn);
  return ok;
}

}  // namespace

// `x509` must not be null; the caller keeps its own reference and still has to free it.
OpenSSLCertificate::OpenSSLCertificate(X509* x509) : x509_(x509) { X509_up_ref(x509_); }

OpenSSLCertificate::~OpenSSLCertificate() { X509_free(x509_); }

std::unique_ptr<OpenSSLCertificate> OpenSSLCertificate::Generate(OpenSSLKeyPair* key_pair,
                                                                 const SSLIdentityParams& params) {
  X509* x509 = X509_new();
  X509_NAME* name = nullptr;
  // Version numbers are stored from zero, so 2 means v3.
  bool ok = x509 && X509_set_version(x509, 2) == 1 && X509_set_pubkey(x509, key_pair->pkey()) == 1 &&
            AddRandomSerial(x509);
  if (ok) {
    name = X509_NAME_new();
    // Subject and issuer get the same name, as befits a self-signed certificate. Signing comes
    // last because the signature covers the fields set before it.
    ok = name &&
         X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(params.common_name.c_str()), -1, -1,
                                    0) == 1 &&
         X509_set_subject_name(x509, name) == 1 && X509_set_issuer_name(x509, name) == 1 &&
         ASN1_TIME_set(X509_getm_notBefore(x509), params.not_before) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(x509), params.not_after) != nullptr &&
         X509_sign(x509, key_pair->pkey(), EVP_sha256()) > 0;
  }
  // The setters copied the name, so it is freed on success and failure alike; null is accepted.
  X509_NAME_free(name);
  if (!ok) {
    openssl::LogSSLErrors("Generating certificate");
    X509_free(x509);
    return nullptr;
  }
  auto cert = std::make_unique<OpenSSLCertificate>(x509);
  // The wrapper holds its own reference, so this drops the creating one; without it the X509 would
  // leak.
  X509_free(x509);
  return cert;
}

std::unique_ptr<OpenSSLCertificate> OpenSSLCertificate::FromPEMString(const std::string& pem_string) {
  X509* x509 = openssl::ReadFromPEMString(
      pem_string, [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>("")); });
  if (!x509) {
    openssl::LogSSLErrors("Parsing certificate");
    return nullptr;
  }
  auto cert = std::make_unique<OpenSSLCertificate>(x509);
  X509_free(x509);
  return cert;
}

std::unique_ptr<SSLCertificate> OpenSSLCertificate::Clone() const {
  // Shares the same X509 by reference count instead of copying it.
  return std::make_unique<OpenSSLCertificate>(x509_);
}

std::string OpenSSLCertificate::ToPEMString() const {
  return openssl::WriteToPEMString([this](BIO* bio) { return PEM_write_bio_X509(bio, x509_); });
}

std::string OpenSSLCertificate::ToDERString() const {
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer itself, hence the OPENSSL_free() after the
  // copy.
  int len = i2d_X509(x509_, &der);
  if (len <= 0) return std::string();
  std::string result(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return result;
}

bool OpenSSLCertificate::operator==(const OpenSSLCertificate& other) const {
  return X509_cmp(x509_, other.x509_) == 0;
}

bool OpenSSLCertificate::ComputeDigest(const std::string& algorithm, unsigned char* digest, size_t size,
                                       size_t* length) const {
  return ComputeDigest(x509_, algorithm, digest, size, length);
}

bool OpenSSLCertificate::ComputeDigest(const X509* x509, const std::string& algorithm, unsigned char* digest,
                                       size_t size, size_t* length) {
  const EVP_MD* md = nullptr;
  if (!OpenSSLDigest::GetDigestEVP(algorithm, &md)) return false;
  // X509_digest() is not told the buffer size, so a short buffer has to be refused first.
  if (size < static_cast<size_t>(EVP_MD_get_size(md))) return false;
  unsigned int n = 0;
  if (X509_digest(x509, md, digest, &n) != 1) return false;
  *length = n;
  return true;
}

bool OpenSSLCertificate::GetSignatureDigestAlgorithm(std::string* algorithm) const {
  int md_nid = NID_undef, pkey_nid = NID_undef;
  // Splits the signature algorithm into digest and key type; a signature scheme without a separate
  // digest ends in a null `md`, which GetDigestName() refuses.
  if (!OBJ_find_sigid_algs(X509_get_signature_nid(x509_), &md_nid, &pkey_nid)) return false;
  const EVP_MD* md = EVP_get_digestbynid(md_nid);
  return OpenSSLDigest::GetDigestName(md, algorithm);
}

int64_t OpenSSLCertificate::CertificateExpirationTime() const {
  struct tm tm = {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x509_), &tm) != 1) return -1;
  // The broken-down time is UTC, so timegm() is needed; mktime() would apply the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace rtc
