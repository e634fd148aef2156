/*
 * Computes digests and HMACs, either by algorithm name or with a MessageDigest the caller
 * supplies. The by-name overloads create an OpenSSLDigest through the factory and hand it to the
 * pointer overloads, which do the hashing; the string overloads return raw bytes or lower-case
 * hex. Failure shows as length 0, false or an empty string. A supplied digest must be new or just
 * finished, since bytes left from an earlier Update() would be hashed as well.
 */
#include "rtc_base/message_digest.h"

#include <string.h>

#include <openssl/crypto.h>

#include <vector>

#include "rtc_base/openssl_digest.h"

namespace rtc {

const char DIGEST_MD5[] = "md5";
const char DIGEST_SHA_1[] = "sha-1";
const char DIGEST_SHA_224[] = "sha-224";
const char DIGEST_SHA_256[] = "sha-256";
const char DIGEST_SHA_384[] = "sha-384";
const char DIGEST_SHA_512[] = "sha-512";

namespace {

std::string ToLowerHex(const unsigned char* data, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // High half first: 0xba gives 'b' (11), then 'a' (10).
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

// RFC 2104 block size: 64 bytes up to SHA-256, 128 for SHA-384 and SHA-512.
size_t BlockSizeFor(const MessageDigest* digest) { return digest->Size() > 32 ? 128 : 64; }

}  // namespace

std::unique_ptr<MessageDigest> MessageDigestFactory::Create(const std::string& alg) {
  auto digest = std::make_unique<OpenSSLDigest>(alg);
  // A size of zero marks a name that OpenSSLDigest did not accept; returning null lets callers
  // test the pointer alone.
  if (digest->Size() == 0) return nullptr;
  return digest;
}

bool IsFips180DigestAlgorithm(const std::string& alg) {
  return alg == DIGEST_SHA_1 || alg == DIGEST_SHA_224 || alg == DIGEST_SHA_256 || alg == DIGEST_SHA_384 ||
         alg == DIGEST_SHA_512;
}

size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output, size_t out_len) {
  // Tested before Update(), so a short buffer leaves no half-fed input in the digest for its next
  // use.
  if (out_len < digest->Size()) return 0;
  digest->Update(input, in_len);
  return digest->Finish(output, out_len);
}

size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output, size_t out_len) {
  std::unique_ptr<MessageDigest> digest = MessageDigestFactory::Create(alg);
  return digest ? ComputeDigest(digest.get(), input, in_len, output, out_len) : 0;
}

std::string ComputeDigest(MessageDigest* digest, const std::string& input) {
  // kMaxSize fits SHA-512, the largest digest, so the length check passes for each supported
  // algorithm.
  unsigned char out[MessageDigest::kMaxSize];
  size_t len = ComputeDigest(digest, input.data(), input.size(), out, sizeof(out));
  return ToLowerHex(out, len);
}

std::string ComputeDigest(const std::string& alg, const std::string& input) {
  std::string output;
  if (!ComputeDigest(alg, input, &output)) return std::string();
  return ToLowerHex(reinterpret_cast<const unsigned char*>(output.data()), output.size());
}

bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output) {
  std::unique_ptr<MessageDigest> digest = MessageDigestFactory::Create(alg);
  if (!digest) return false;
  unsigned char out[MessageDigest::kMaxSize];
  size_t len = ComputeDigest(digest.get(), input.data(), input.size(), out, sizeof(out));
  // The length is passed explicitly because raw digest bytes may include zeros.
  output->assign(reinterpret_cast<const char*>(out), len);
  return true;
}

size_t ComputeHmac(MessageDigest* digest, const void* key, size_t key_len, const void* input, size_t in_len,
                   void* output, size_t out_len) {
  // SHA-256 has size 32, which is not above 32, and gets 64; SHA-384 has size 48 and gets 128.
  const size_t block_len = BlockSizeFor(digest);
  if (digest->Size() == 0 || out_len < digest->Size()) return 0;
  // Keys longer than a block are hashed first; shorter ones are zero-padded.
  std::vector<unsigned char> new_key(block_len, 0);
  // The comparison is strict: under SHA-256 a 64-byte key is copied as it is, while a 65-byte key
  // becomes its 32-byte digest followed by 32 zeros.
  if (key_len > block_len) {
    ComputeDigest(digest, key, key_len, new_key.data(), new_key.size());
  } else if (key_len > 0) {
    // Not reached for an empty key, whose pointer may be null; memcpy does not allow null even for
    // zero bytes.
    memcpy(new_key.data(), key, key_len);
  }
  std::vector<unsigned char> o_pad(block_len), i_pad(block_len);
  for (size_t i = 0; i < block_len; ++i) {
    // Two constants make the inner and outer passes start from different blocks: key byte 0x0b
    // gives 0x57 here and 0x3d in i_pad.
    o_pad[i] = 0x5c ^ new_key[i];
    i_pad[i] = 0x36 ^ new_key[i];
  }
  unsigned char inner[MessageDigest::kMaxSize];
  digest->Update(i_pad.data(), block_len);
  digest->Update(input, in_len);
  // Finish() also resets the digest, which the outer pass relies on as it reuses the same object.
  size_t inner_len = digest->Finish(inner, sizeof(inner));
  digest->Update(o_pad.data(), block_len);
  digest->Update(inner, inner_len);
  size_t len = digest->Finish(output, out_len);
  // A plain memset on buffers about to be freed could be optimized away. The pads are wiped too,
  // because XOR with the constant gives the key back.
  OPENSSL_cleanse(new_key.data(), new_key.size());
  OPENSSL_cleanse(o_pad.data(), o_pad.size());
  OPENSSL_cleanse(i_pad.data(), i_pad.size());
  return len;
}

size_t ComputeHmac(const std::string& alg, const void* key, size_t key_len, const void* input, size_t in_len,
                   void* output, size_t out_len) {
  std::unique_ptr<MessageDigest> digest = MessageDigestFactory::Create(alg);
  return digest ? ComputeHmac(digest.get(), key, key_len, input, in_len, output, out_len) : 0;
}

std::string ComputeHmac(MessageDigest* digest, const std::string& key, const std::string& input) {
  unsigned char out[MessageDigest::kMaxSize];
  size_t len = ComputeHmac(digest, key.data(), key.size(), input.data(), input.size(), out, sizeof(out));
  return ToLowerHex(out, len);
}

std::string ComputeHmac(const std::string& alg, const std::string& key, const std::string& input) {
  std::string output;
  if (!ComputeHmac(alg, key, input, &output)) return std::string();
  return ToLowerHex(reinterpret_cast<const unsigned char*>(output.data()), output.size());
}

bool ComputeHmac(const std::string& alg, const std::string& key, const std::string& input, std::string* output) {
  std::unique_ptr<MessageDigest> digest = MessageDigestFactory::Create(alg);
  // Returning here leaves *output as the caller had it.
  if (!digest) return false;
  unsigned char out[MessageDigest::kMaxSize];
  size_t len = ComputeHmac(digest.get(), key.data(), key.size(), input.data(), input.size(), out, sizeof(out));
  output->assign(reinterpret_cast<const char*>(out), len);
  return true;
}

}  // namespace rtc
