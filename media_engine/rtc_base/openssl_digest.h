// MessageDigest over OpenSSL's EVP interface.
#ifndef RTC_BASE_OPENSSL_DIGEST_H_
#define RTC_BASE_OPENSSL_DIGEST_H_

#include <openssl/evp.h>

#include <string>

#include "rtc_base/message_digest.h"

namespace rtc {

class OpenSSLDigest : public MessageDigest {
 public:
  // An unknown name gives a digest of Size() 0 that ignores input.
  explicit OpenSSLDigest(const std::string& algorithm);
  ~OpenSSLDigest() override;
  OpenSSLDigest(const OpenSSLDigest&) = delete;
  OpenSSLDigest& operator=(const OpenSSLDigest&) = delete;

  size_t Size() const override;
  void Update(const void* buf, size_t len) override;
  size_t Finish(void* buf, size_t len) override;

  // Maps an algorithm name to its EVP_MD; false when unknown.
  static bool GetDigestEVP(const std::string& algorithm, const EVP_MD** md);
  // Maps an EVP_MD back to its algorithm name; false when it is none of ours.
  static bool GetDigestName(const EVP_MD* md, std::string* algorithm);
  // Digest length for a name; false when unknown.
  static bool GetDigestSize(const std::string& algorithm, size_t* len);

 private:
  EVP_MD_CTX* ctx_ = nullptr;
  const EVP_MD* md_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_DIGEST_H_
