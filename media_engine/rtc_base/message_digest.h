// Message digests and HMAC by algorithm name ("sha-256", "md5", ...), the names SDP fingerprints use.
#ifndef RTC_BASE_MESSAGE_DIGEST_H_
#define RTC_BASE_MESSAGE_DIGEST_H_

#include <stddef.h>

#include <memory>
#include <string>

namespace rtc {

extern const char DIGEST_MD5[];
extern const char DIGEST_SHA_1[];
extern const char DIGEST_SHA_224[];
extern const char DIGEST_SHA_256[];
extern const char DIGEST_SHA_384[];
extern const char DIGEST_SHA_512[];

// A running hash. Finish() writes the digest and resets the object for reuse.
class MessageDigest {
 public:
  enum { kMaxSize = 64 };  // The biggest digest we support (SHA-512).
  virtual ~MessageDigest() = default;
  // Digest length in bytes.
  virtual size_t Size() const = 0;
  virtual void Update(const void* buf, size_t len) = 0;
  // Writes the digest into `buf`; returns the number of bytes written, 0 when `len` < Size().
  virtual size_t Finish(void* buf, size_t len) = 0;
};

class MessageDigestFactory {
 public:
  // Null for an unknown algorithm name.
  static std::unique_ptr<MessageDigest> Create(const std::string& alg);
};

// True for the SHA family that RFC 4572 fingerprints may use (sha-1 and sha-2).
bool IsFips180DigestAlgorithm(const std::string& alg);

// Digest of `input` into `output`; returns the digest length, 0 when `out_len` is too small.
size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output, size_t out_len);
// As above by name; 0 also for an unknown algorithm.
size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output, size_t out_len);
// Lower-case hex digest; empty for an unknown algorithm.
std::string ComputeDigest(MessageDigest* digest, const std::string& input);
std::string ComputeDigest(const std::string& alg, const std::string& input);
// Raw digest bytes into `output`; false for an unknown algorithm.
bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output);

// HMAC (RFC 2104) of `input` under `key` into `output`; returns the MAC length, 0 when `out_len` is too small.
size_t ComputeHmac(MessageDigest* digest, const void* key, size_t key_len, const void* input, size_t in_len,
                   void* output, size_t out_len);
// As above by name; 0 also for an unknown algorithm.
size_t ComputeHmac(const std::string& alg, const void* key, size_t key_len, const void* input, size_t in_len,
                   void* output, size_t out_len);
// Lower-case hex MAC; empty for an unknown algorithm.
std::string ComputeHmac(MessageDigest* digest, const std::string& key, const std::string& input);
std::string ComputeHmac(const std::string& alg, const std::string& key, const std::string& input);
// Raw MAC bytes into `output`; false for an unknown algorithm.
bool ComputeHmac(const std::string& alg, const std::string& key, const std::string& input, std::string* output);

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_DIGEST_H_
