/*
 * Computes a 64-bit hash of a byte range, choosing a routine by length: up to 16, 17 to 32, 33 to
 * 64, or a loop over 64-byte blocks. Arithmetic is unsigned and wraps. Constants, shift counts and
 * the order of steps all shape the result, so even a small rearrangement can change the hash of
 * existing inputs.
 */
#include "client/config/city_hash.h"

#include <cstring>
#include <utility>

namespace zrtc {
namespace client {
namespace config_manager {

namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t k3 = 0xc949d7c7509e6557ULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// Little-endian loads, independent of the host's byte order.
uint64_t load64(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  uint64_t v = 0;
  // Starts at the highest byte, so b[0] ends up lowest: 01 02 followed by six zero bytes loads as
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

uint32_t load32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Shift 0 is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t rotr(uint64_t v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }

// Only called with 1..63.
uint64_t rotrNonZero(uint64_t v, int shift) { return (v >> shift) | (v << (64 - shift)); }

uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }

// Folds two words into one; swapping lo and hi generally gives another result.
uint64_t mix128(uint64_t lo, uint64_t hi) {
  uint64_t a = (lo ^ hi) * kMul;
  a ^= a >> 47;
  uint64_t b = (hi ^ a) * kMul;
  b ^= b >> 47;
  return b * kMul;
}

uint64_t upTo16(const char* s, size_t len) {
  if (len > 8) {
    uint64_t a = load64(s);
    // The two loads overlap below 16 bytes: at length 9 the second starts at byte 1.
    uint64_t b = load64(s + len - 8);
    // len is 9 to 16 here, within the range rotrNonZero needs.
    return mix128(a, rotrNonZero(b + len, static_cast<int>(len))) ^ b;
  }
  if (len >= 4) {
    // Held in 64 bits, so the shift by 3 loses nothing.
    uint64_t a = load32(s);
    return mix128(len + (a << 3), load32(s + len - 4));
  }
  if (len > 0) {
    uint8_t a = static_cast<uint8_t>(s[0]);
    // Length 1 reads the same byte three times; length 2 reads s[0], then s[1] twice; length 3
    // reads each byte once.
    uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    uint8_t c = static_cast<uint8_t>(s[len - 1]);
    uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return shiftMix(y * k2 ^ z * k3) * k2;
  }
  // Empty input returns a constant without reading s.
  return k2;
}

uint64_t from17To32(const char* s, size_t len) {
  uint64_t a = load64(s) * k1;
  uint64_t b = load64(s + 8);
  // Loads at 0, 8, len - 16 and len - 8 together cover all bytes of 17 to 32, overlapping below
  // 32.
  uint64_t c = load64(s + len - 8) * k2;
  uint64_t d = load64(s + len - 16) * k0;
  return mix128(rotr(a - b, 43) + rotr(c, 30) + d, a + rotr(b ^ k3, 20) - c + len);
}

std::pair<uint64_t, uint64_t> weak32(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = rotr(b + a + z, 21);
  // Keeps a as it was after adding w; the second result needs that value.
  uint64_t c = a;
  a += x;
  a += y;
  b += rotr(a, 44);
  return {a + z, b + c};
}

std::pair<uint64_t, uint64_t> weak32(const char* s, uint64_t a, uint64_t b) {
  return weak32(load64(s), load64(s + 8), load64(s + 16), load64(s + 24), a, b);
}

// Mixes the first 32 bytes into vf and vs and the last 32 into wf and ws. At length 33 the second
// group starts at byte 1, so most bytes count twice.
uint64_t from33To64(const char* s, size_t len) {
  uint64_t z = load64(s + 24);
  uint64_t a = load64(s) + (len + load64(s + len - 16)) * k0;
  uint64_t b = rotr(a + z, 52);
  uint64_t c = rotr(a, 37);
  a += load64(s + 8);
  c += rotr(a, 7);
  a += load64(s + 16);
  uint64_t vf = a + z;
  uint64_t vs = b + rotr(a, 31) + c;
  a = load64(s + 16) + load64(s + len - 32);
  z = load64(s + len - 8);
  b = rotr(a + z, 52);
  c = rotr(a, 37);
  a += load64(s + len - 24);
  c += rotr(a, 7);
  a += load64(s + len - 16);
  uint64_t wf = a + z;
  uint64_t ws = b + rotr(a, 31) + c;
  uint64_t r = shiftMix((vf + ws) * k2 + (wf + vs) * k0);
  return shiftMix(r * k0 + vs) * k2;
}

}  // namespace

uint64_t CityHash64(const char* s, size_t len) {
  if (len <= 16) return upTo16(s, len);
  if (len <= 32) return from17To32(s, len);
  if (len <= 64) return from33To64(s, len);

  // Longer inputs: 64-byte blocks, the last (possibly overlapping) block seeding the state.
  uint64_t x = load64(s);
  uint64_t y = load64(s + len - 16) ^ k1;
  uint64_t z = load64(s + len - 56) ^ k0;
  // The seeds need the full length and the original s, so they are taken before the loop changes
  // both.
  std::pair<uint64_t, uint64_t> v = weak32(s + len - 64, len, y);
  std::pair<uint64_t, uint64_t> w = weak32(s + len - 32, len * k1, k0);
  z += shiftMix(v.second) * k1;
  x = rotr(z + x, 39) * k1;
  y = rotr(y, 33) * k1;

  // Rounds down to a multiple of 64 below len: 65 gives 64, 128 gives 64 and 129 gives 128. The
  // remaining 1 to 64 bytes enter only through the seeds above.
  len = (len - 1) & ~static_cast<size_t>(63);
  do {
    x = rotr(x + y + v.first + load64(s + 16), 37) * k1;
    y = rotr(y + v.second + load64(s + 48), 42) * k1;
    x ^= w.second;
    y ^= v.first;
    z = rotr(z ^ w.first, 33);
    // v is replaced before w, and both use the x, y and z just updated, so these lines cannot be
    // reordered.
    v = weak32(s, v.second * k1, x + w.first);
    w = weak32(s + 32, z + w.second, y);
    std::swap(z, x);
    s += 64;
    // len starts as a non-zero multiple of 64, so it reaches exactly 0.
    len -= 64;
  } while (len != 0);
  return mix128(mix128(v.first, w.first) + shiftMix(y) * k1 + z, mix128(v.second, w.second) + x);
}

}  // namespace config_manager
}  // namespace client
}  // namespace zrtc
