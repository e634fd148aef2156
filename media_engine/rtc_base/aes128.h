// AES-128 for the diagnostic dumps: the block cipher, CBC and CTR, and the process-wide dump key and IV.
//
// CBC carries its chaining block from call to call, so consecutive CbcEncrypt calls on one context encipher
// the concatenation of their buffers as one stream. A buffer whose length is not a multiple of 16 ends in a
// partial block; the cipher keeps the output exactly as long as the input and never touches bytes outside
// the buffer, so that tail is not padded but masked: its bytes are XORed with E(K, chaining block), and the
// chaining block becomes that E(K, chaining block) (so two partial tails never share a mask). CbcDecrypt
// undoes the same rule. A stream written only in whole blocks is plain CBC without padding, which
// `openssl enc -d -aes-128-cbc -nopad` reads.
#ifndef RTC_BASE_AES128_H_
#define RTC_BASE_AES128_H_

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace rtc {

// The block work runs on OpenSSL's EVP AES (AES-NI where the CPU has it, and constant-time either way).
class Aes128Context {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 16;

  Aes128Context() = default;
  ~Aes128Context();
  Aes128Context(const Aes128Context&) = delete;
  Aes128Context& operator=(const Aes128Context&) = delete;

  // Keys the cipher with `key` and copies `iv` into the chaining block.
  void Init(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize]);
  void SetIv(const uint8_t iv[kBlockSize]);

  void EncryptBlock(uint8_t block[kBlockSize]) const;
  void DecryptBlock(uint8_t block[kBlockSize]) const;

  // In place; `len` may be anything (see the file comment for a partial last block).
  void CbcEncrypt(uint8_t* buffer, size_t len);
  void CbcDecrypt(uint8_t* buffer, size_t len);
  // The chaining block is the counter block, incremented as one 128-bit big-endian number per block; a
  // partial last block uses the start of its key-stream block and the next call starts at the next counter.
  void CtrCrypt(uint8_t* buffer, size_t len);

  uint8_t chain[kBlockSize] = {};

 private:
  void Release();

  // One keyed context per use. A CBC context is handed the chaining block only when it differs from the IV
  // the context already holds (its own last output, between consecutive calls).
  evp_cipher_ctx_st* cbc_encrypt_ = nullptr;
  evp_cipher_ctx_st* cbc_decrypt_ = nullptr;
  evp_cipher_ctx_st* ecb_encrypt_ = nullptr;
  evp_cipher_ctx_st* ecb_decrypt_ = nullptr;
  evp_cipher_ctx_st* ctr_ = nullptr;
  uint8_t cbc_encrypt_iv_[kBlockSize] = {};
  uint8_t cbc_decrypt_iv_[kBlockSize] = {};
};

// The key and IV every dump writer enciphers with. A setting: the default is the built-in pair; a setter
// replaces it for the writers' files opened from then on.
struct DumpCipherKey {
  uint8_t key[Aes128Context::kKeySize];
  uint8_t iv[Aes128Context::kBlockSize];
};
DumpCipherKey GetDumpCipherKey();
void SetDumpCipherKey(const DumpCipherKey& key);
// Back to the built-in pair.
void ResetDumpCipherKey();
// Parses 32 hex digits each; false (and nothing changed) for any other text.
bool SetDumpCipherKeyHex(const char* key_hex, const char* iv_hex);

}  // namespace rtc

#endif  // RTC_BASE_AES128_H_
