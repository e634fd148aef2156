/*
 * Computes message digests through OpenSSL and maps algorithm names to EVP_MD and back. The
 * constructor looks the name up and starts a context, Update() feeds it, and Finish() writes the
 * result and starts afresh. One table, kDigests, serves the lookups in both directions.
 */
#include "rtc_base/openssl_digest.h"

#include "rtc_base/checks.h"

namespace rtc {

OpenSSLDigest::OpenSSLDigest(const std::string& algorithm) {
  if (!GetDigestEVP(algorithm, &md_)) {
    // A null md_ marks the unknown algorithm; the other methods test it before touching ctx_,
    // which stays null too.
    md_ = nullptr;
    return;
  }
  ctx_ = EVP_MD_CTX_new();
  RTC_CHECK(ctx_);
  RTC_CHECK(EVP_DigestInit_ex(ctx_, md_, nullptr) == 1);
}

OpenSSLDigest::~OpenSSLDigest() { EVP_MD_CTX_free(ctx_); }

size_t OpenSSLDigest::Size() const { return md_ ? static_cast<size_t>(EVP_MD_get_size(md_)) : 0; }

void OpenSSLDigest::Update(const void* buf, size_t len) {
  if (!md_ || len == 0) return;
  EVP_DigestUpdate(ctx_, buf, len);
}

size_t OpenSSLDigest::Finish(void* buf, size_t len) {
  // A buffer that is too small leaves the running digest untouched, so the caller can retry.
  if (!md_ || len < Size()) return 0;
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(ctx_, static_cast<unsigned char*>(buf), &md_len);
  // A finished context takes no more input, so it is restarted for the next message.
  EVP_DigestInit_ex(ctx_, md_, nullptr);
  return md_len;
}

namespace {
struct DigestEntry {
  const char* name;
  const EVP_MD* (*md)();
};
const DigestEntry kDigests[] = {
    {DIGEST_MD5, EVP_md5},         {DIGEST_SHA_1, EVP_sha1},     {DIGEST_SHA_224, EVP_sha224},
    {DIGEST_SHA_256, EVP_sha256},  {DIGEST_SHA_384, EVP_sha384}, {DIGEST_SHA_512, EVP_sha512},
};
}  // namespace

bool OpenSSLDigest::GetDigestEVP(const std::string& algorithm, const EVP_MD** mdp) {
  for (const auto& d : kDigests) {
    if (algorithm == d.name) {
      *mdp = d.md();
      return *mdp != nullptr;
    }
  }
  return false;
}

bool OpenSSLDigest::GetDigestName(const EVP_MD* md, std::string* algorithm) {
  if (!md) return false;
  int type = EVP_MD_get_type(md);
  for (const auto& d : kDigests) {
    // Compares type numbers, not pointers, since OpenSSL can have several EVP_MD objects for one
    // algorithm.
    if (EVP_MD_get_type(d.md()) == type) {
      *algorithm = d.name;
      return true;
    }
  }
  return false;
}

bool OpenSSLDigest::GetDigestSize(const std::string& algorithm, size_t* length) {
  const EVP_MD* md = nullptr;
  if (!GetDigestEVP(algorithm, &md)) return false;
  *length = static_cast<size_t>(EVP_MD_get_size(md));
  return true;
}

}  // namespace rtc
