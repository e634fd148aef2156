/*
 * Encrypts and decrypts buffers in place with AES-128 through OpenSSL's EVP layer, and keeps a
 * process-wide key and IV pair behind a mutex. Init keys one context per mode and direction, and
 * has to run before any cipher call. The CBC and CTR methods start from the shared block in chain
 * and leave the next start value there, so consecutive calls continue one stream until SetIv moves
 * it. Output is as long as input, because a CBC tail shorter than a block is XORed with a key
 * stream block instead of being padded.
 */
#include "rtc_base/aes128.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtc_base/checks.h"

namespace rtc {
namespace {

// EVP takes int lengths: larger buffers go in steps of whole blocks.
constexpr size_t kMaxStep = size_t{1} << 30;

EVP_CIPHER_CTX* Keyed(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key) {
  static const uint8_t kZeroIv[16] = {};  // What the held IV copies start as.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  RTC_CHECK(ctx);
  RTC_CHECK_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key, kZeroIv, encrypt ? 1 : 0));
  // With padding on, EVP decryption would hold back the last block of each Update.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

void SetCtxIv(EVP_CIPHER_CTX* ctx, const uint8_t* iv) {
  // The null cipher and key keep the existing key schedule, and -1 keeps the direction, so only
  // the IV changes.
  RTC_CHECK_EQ(1, EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1));
}

// Hands `ctx` the chaining block unless `held` (what it holds) equals it already.
void SyncIv(EVP_CIPHER_CTX* ctx, uint8_t held[16], const uint8_t chain[16]) {
  if (std::memcmp(held, chain, 16) == 0) return;
  SetCtxIv(ctx, chain);
  std::memcpy(held, chain, 16);
}

void Update(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t len) {
  while (len > 0) {
    // kMaxStep is a multiple of 16, so splitting a long buffer never cuts a block.
    const size_t step = std::min(len, kMaxStep);
    int written = 0;
    RTC_CHECK_EQ(1, EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(step)));
    in += step;
    out += step;
    len -= step;
  }
}

// Adds to a big-endian 128-bit counter, carrying from the last byte upward and wrapping at the
// top. Adding 2 to a counter ending 00 ff gives 0x101: the last byte becomes 01 and the carry
// makes the end 01 01.
void IncrementCounter(uint8_t counter[16], uint64_t blocks) {
  for (int i = 15; i >= 0 && blocks != 0; --i) {
    const uint64_t sum = counter[i] + (blocks & 0xff);
    counter[i] = static_cast<uint8_t>(sum);
    blocks = (blocks >> 8) + (sum >> 8);
  }
}

// The built-in dump pair (the default of the setting).
constexpr DumpCipherKey kBuiltInDumpKey = {
    {'b', 'r', 'i', 's', 'v', 'e', 'l', '-', 'd', 'u', 'm', 'p', '-', 'k', 'e', 'y'},
    {'b', 'r', 'i', 's', 'v', 'e', 'l', '-', 'd', 'u', 'm', 'p', '-', 'i', 'v', '0'},
};

std::mutex& DumpKeyMutex() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// Callers hold DumpKeyMutex for as long as they use the reference.
DumpCipherKey& DumpKeySlot() {
  static DumpCipherKey* const slot = new DumpCipherKey(kBuiltInDumpKey);
  return *slot;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly 32 hex digits, high digit first: "7f" becomes 7 << 4 | 15 = 127. On a bad digit,
// out may already be partly written.
bool ParseHex16(const char* text, uint8_t out[16]) {
  if (!text || std::strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

Aes128Context::~Aes128Context() { Release(); }

void Aes128Context::Release() {
  for (evp_cipher_ctx_st** ctx : {&cbc_encrypt_, &cbc_decrypt_, &ecb_encrypt_, &ecb_decrypt_, &ctr_}) {
    EVP_CIPHER_CTX_free(*ctx);
    *ctx = nullptr;
  }
}

void Aes128Context::Init(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize]) {
  // Frees the contexts of an earlier Init, which would otherwise leak.
  Release();
  cbc_encrypt_ = Keyed(EVP_aes_128_cbc(), true, key);
  cbc_decrypt_ = Keyed(EVP_aes_128_cbc(), false, key);
  ecb_encrypt_ = Keyed(EVP_aes_128_ecb(), true, key);
  ecb_decrypt_ = Keyed(EVP_aes_128_ecb(), false, key);
  ctr_ = Keyed(EVP_aes_128_ctr(), true, key);
  // Matches the zero IV given by Keyed; SyncIv relies on these copies to decide whether it can
  // skip a reset.
  std::memset(cbc_encrypt_iv_, 0, kBlockSize);
  std::memset(cbc_decrypt_iv_, 0, kBlockSize);
  SetIv(iv);
}

// Touches no context; the next CBC or CTR call picks the value up from chain.
void Aes128Context::SetIv(const uint8_t iv[kBlockSize]) { std::memcpy(chain, iv, kBlockSize); }

void Aes128Context::EncryptBlock(uint8_t block[kBlockSize]) const {
  RTC_CHECK(ecb_encrypt_);
  Update(ecb_encrypt_, block, block, kBlockSize);
}

void Aes128Context::DecryptBlock(uint8_t block[kBlockSize]) const {
  RTC_CHECK(ecb_decrypt_);
  Update(ecb_decrypt_, block, block, kBlockSize);
}

void Aes128Context::CbcEncrypt(uint8_t* buffer, size_t len) {
  RTC_CHECK(cbc_encrypt_);
  if (len == 0) return;
  SyncIv(cbc_encrypt_, cbc_encrypt_iv_, chain);
  const size_t whole = len - len % kBlockSize;
  if (whole > 0) {
    Update(cbc_encrypt_, buffer, buffer, whole);
    std::memcpy(chain, buffer + whole - kBlockSize, kBlockSize);
  }
  if (whole < len) {
    // A zero block through CBC is E(K, chain), and it leaves the context holding that as its IV too.
    uint8_t mask[kBlockSize] = {};
    Update(cbc_encrypt_, mask, mask, kBlockSize);
    std::memcpy(chain, mask, kBlockSize);
    for (size_t i = whole; i < len; ++i) buffer[i] ^= mask[i - whole];
  }
  std::memcpy(cbc_encrypt_iv_, chain, kBlockSize);
}

void Aes128Context::CbcDecrypt(uint8_t* buffer, size_t len) {
  RTC_CHECK(cbc_decrypt_);
  if (len == 0) return;
  const size_t whole = len - len % kBlockSize;
  if (whole > 0) {
    SyncIv(cbc_decrypt_, cbc_decrypt_iv_, chain);
    // Saved before Update, which overwrites this ciphertext in place.
    std::memcpy(chain, buffer + whole - kBlockSize, kBlockSize);
    Update(cbc_decrypt_, buffer, buffer, whole);
    std::memcpy(cbc_decrypt_iv_, chain, kBlockSize);
  }
  if (whole < len) {
    // The tail needs the forward cipher here too, since CbcEncrypt made its mask by encrypting
    // chain. The decrypt context's IV is left alone, so the next SyncIv sees the difference.
    EncryptBlock(chain);
    for (size_t i = whole; i < len; ++i) buffer[i] ^= chain[i - whole];
  }
}

void Aes128Context::CtrCrypt(uint8_t* buffer, size_t len) {
  RTC_CHECK(ctr_);
  if (len == 0) return;
  // The context restarts at the chaining block each call, so a partial block's unused key stream is dropped.
  SetCtxIv(ctr_, chain);
  Update(ctr_, buffer, buffer, len);
  // Rounds up: 20 bytes advance the counter by 2 blocks. Splitting a stream therefore matches a
  // single call only when the cuts fall on multiples of 16.
  IncrementCounter(chain, (len + kBlockSize - 1) / kBlockSize);
}

DumpCipherKey GetDumpCipherKey() {
  std::lock_guard<std::mutex> lock(DumpKeyMutex());
  return DumpKeySlot();
}

void SetDumpCipherKey(const DumpCipherKey& key) {
  std::lock_guard<std::mutex> lock(DumpKeyMutex());
  DumpKeySlot() = key;
}

void ResetDumpCipherKey() { SetDumpCipherKey(kBuiltInDumpKey); }

bool SetDumpCipherKeyHex(const char* key_hex, const char* iv_hex) {
  DumpCipherKey parsed;
  // Parsing into a local means a failure in either string leaves the current pair unchanged.
  if (!ParseHex16(key_hex, parsed.key) || !ParseHex16(iv_hex, parsed.iv)) return false;
  SetDumpCipherKey(parsed);
  return true;
}

}  // namespace rtc
