#include "rtc_base/aes128.h"

#include <cstring>
#include <mutex>

namespace rtc {
namespace {

uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}

uint32_t Rotr8(uint32_t w) { return (w >> 8) | (w << 24); }

// S-boxes and round tables, computed once from the field arithmetic rather than typed in.
struct Tables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  Tables() {
    // Walk the field with generator 3 to get inverses: p = 3^i, q = 3^-i.
    uint8_t p = 1, q = 1;
    do {
      p = static_cast<uint8_t>(p ^ XTime(p));  // p * 3
      q ^= static_cast<uint8_t>(q << 1);       // q / 3
      q ^= static_cast<uint8_t>(q << 2);
      q ^= static_cast<uint8_t>(q << 4);
      if (q & 0x80) q ^= 0x09;
      uint8_t x = static_cast<uint8_t>(q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^
                                       ((q << 3) | (q >> 5)) ^ ((q << 4) | (q >> 4)));
      sbox[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inv_sbox[sbox[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
      uint8_t s = sbox[i];
      te[0][i] = Word(GfMul(s, 2), s, s, GfMul(s, 3));
      uint8_t v = inv_sbox[i];
      td[0][i] = Word(GfMul(v, 14), GfMul(v, 9), GfMul(v, 13), GfMul(v, 11));
      for (int t = 1; t < 4; ++t) {
        te[t][i] = Rotr8(te[t - 1][i]);
        td[t][i] = Rotr8(td[t - 1][i]);
      }
    }
  }
};

const Tables& T() {
  static const Tables* const tables = new Tables();
  return *tables;
}

uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

void Store(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

uint32_t SubWord(const Tables& t, uint32_t w) {
  return Word(t.sbox[w >> 24], t.sbox[(w >> 16) & 0xff], t.sbox[(w >> 8) & 0xff], t.sbox[w & 0xff]);
}

void XorBlock(uint8_t* dst, const uint8_t* src) {
  for (size_t i = 0; i < Aes128Context::kBlockSize; ++i) dst[i] ^= src[i];
}

void IncrementCounter(uint8_t counter[16]) {
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

// The built-in dump pair (the default of the setting).
constexpr DumpCipherKey kBuiltInDumpKey = {
    {'b', 'r', 'i', 's', 'v', 'e', 'l', '-', 'd', 'u', 'm', 'p', '-', 'k', 'e', 'y'},
    {'b', 'r', 'i', 's', 'v', 'e', 'l', '-', 'd', 'u', 'm', 'p', '-', 'i', 'v', '0'},
};

std::mutex& DumpKeyMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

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

void Aes128Context::Init(const uint8_t key[kKeySize], const uint8_t iv[kBlockSize]) {
  const Tables& t = T();
  for (int i = 0; i < 4; ++i) enc_keys[i] = Load(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t w = enc_keys[i - 1];
    if (i % 4 == 0) {
      w = SubWord(t, (w << 8) | (w >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = XTime(rcon);
    }
    enc_keys[i] = enc_keys[i - 4] ^ w;
  }
  // Inverse cipher keys: the rounds in reverse, with InvMixColumns on the middle ones.
  for (int r = 0; r <= 10; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint32_t w = enc_keys[4 * (10 - r) + c];
      if (r != 0 && r != 10) {
        w = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xff]] ^ t.td[2][t.sbox[(w >> 8) & 0xff]] ^
            t.td[3][t.sbox[w & 0xff]];
      }
      dec_keys[4 * r + c] = w;
    }
  }
  SetIv(iv);
}

void Aes128Context::SetIv(const uint8_t iv[kBlockSize]) { std::memcpy(chain, iv, kBlockSize); }

void Aes128Context::EncryptBlock(uint8_t block[kBlockSize]) const {
  const Tables& t = T();
  const uint32_t* rk = enc_keys;
  uint32_t s0 = Load(block) ^ rk[0], s1 = Load(block + 4) ^ rk[1], s2 = Load(block + 8) ^ rk[2],
           s3 = Load(block + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xff] ^ t.te[2][(s2 >> 8) & 0xff] ^ t.te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xff] ^ t.te[2][(s3 >> 8) & 0xff] ^ t.te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xff] ^ t.te[2][(s0 >> 8) & 0xff] ^ t.te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xff] ^ t.te[2][(s1 >> 8) & 0xff] ^ t.te[3][s2 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* S = t.sbox;
  Store(block, Word(S[s0 >> 24], S[(s1 >> 16) & 0xff], S[(s2 >> 8) & 0xff], S[s3 & 0xff]) ^ rk[0]);
  Store(block + 4, Word(S[s1 >> 24], S[(s2 >> 16) & 0xff], S[(s3 >> 8) & 0xff], S[s0 & 0xff]) ^ rk[1]);
  Store(block + 8, Word(S[s2 >> 24], S[(s3 >> 16) & 0xff], S[(s0 >> 8) & 0xff], S[s1 & 0xff]) ^ rk[2]);
  Store(block + 12, Word(S[s3 >> 24], S[(s0 >> 16) & 0xff], S[(s1 >> 8) & 0xff], S[s2 & 0xff]) ^ rk[3]);
}

void Aes128Context::DecryptBlock(uint8_t block[kBlockSize]) const {
  const Tables& t = T();
  const uint32_t* rk = dec_keys;
  uint32_t s0 = Load(block) ^ rk[0], s1 = Load(block + 4) ^ rk[1], s2 = Load(block + 8) ^ rk[2],
           s3 = Load(block + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xff] ^ t.td[2][(s2 >> 8) & 0xff] ^ t.td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xff] ^ t.td[2][(s3 >> 8) & 0xff] ^ t.td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xff] ^ t.td[2][(s0 >> 8) & 0xff] ^ t.td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xff] ^ t.td[2][(s1 >> 8) & 0xff] ^ t.td[3][s0 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* S = t.inv_sbox;
  Store(block, Word(S[s0 >> 24], S[(s3 >> 16) & 0xff], S[(s2 >> 8) & 0xff], S[s1 & 0xff]) ^ rk[0]);
  Store(block + 4, Word(S[s1 >> 24], S[(s0 >> 16) & 0xff], S[(s3 >> 8) & 0xff], S[s2 & 0xff]) ^ rk[1]);
  Store(block + 8, Word(S[s2 >> 24], S[(s1 >> 16) & 0xff], S[(s0 >> 8) & 0xff], S[s3 & 0xff]) ^ rk[2]);
  Store(block + 12, Word(S[s3 >> 24], S[(s2 >> 16) & 0xff], S[(s1 >> 8) & 0xff], S[s0 & 0xff]) ^ rk[3]);
}

void Aes128Context::CbcEncrypt(uint8_t* buffer, size_t len) {
  size_t whole = len - len % kBlockSize;
  for (size_t off = 0; off < whole; off += kBlockSize) {
    XorBlock(buffer + off, chain);
    EncryptBlock(buffer + off);
    std::memcpy(chain, buffer + off, kBlockSize);
  }
  if (whole < len) {
    EncryptBlock(chain);
    for (size_t i = whole; i < len; ++i) buffer[i] ^= chain[i - whole];
  }
}

void Aes128Context::CbcDecrypt(uint8_t* buffer, size_t len) {
  size_t whole = len - len % kBlockSize;
  uint8_t cipher[kBlockSize];
  for (size_t off = 0; off < whole; off += kBlockSize) {
    std::memcpy(cipher, buffer + off, kBlockSize);
    DecryptBlock(buffer + off);
    XorBlock(buffer + off, chain);
    std::memcpy(chain, cipher, kBlockSize);
  }
  if (whole < len) {
    EncryptBlock(chain);
    for (size_t i = whole; i < len; ++i) buffer[i] ^= chain[i - whole];
  }
}

void Aes128Context::CtrCrypt(uint8_t* buffer, size_t len) {
  uint8_t stream[kBlockSize];
  for (size_t off = 0; off < len; off += kBlockSize) {
    std::memcpy(stream, chain, kBlockSize);
    EncryptBlock(stream);
    IncrementCounter(chain);
    size_t n = len - off < kBlockSize ? len - off : kBlockSize;
    for (size_t i = 0; i < n; ++i) buffer[off + i] ^= stream[i];
  }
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
  if (!ParseHex16(key_hex, parsed.key) || !ParseHex16(iv_hex, parsed.iv)) return false;
  SetDumpCipherKey(parsed);
  return true;
}

}  // namespace rtc
