/*
 * Checks the product's CityHash64 against an independent rendering kept in this test, plus one
 * fixed value and two inequality checks. A fixed-seed generator fills a buffer, and both
 * implementations then hash the same stretches of it. The data is the same on each run, so a
 * mismatch at a printed length can be reproduced from that length alone.
 */
#include "client/config/city_hash.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zrtc::client::config_manager::CityHash64;

// A second, deliberately plain rendering of the release 1.0 algorithm (byte-wise loads, no helpers
// shared with the product code), so a slip in either shows as a mismatch.
struct Reference {
  static constexpr uint64_t K0 = 0xc3a5c85c97cb3127ULL, K1 = 0xb492b66fbe98f273ULL, K2 = 0x9ae16a3b2f90404fULL,
                            K3 = 0xc949d7c7509e6557ULL;
  const unsigned char* p;
  // Builds the value lowest byte first, so the bytes 01 02 with n = 2 give 0x0201 on any host and
  // at any alignment. n may be at most 8, or the shift would reach the width of the type.
  static uint64_t rd(const unsigned char* q, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(q[i]) << (8 * i);
    return v;
  }
  // A rotation by 0 is answered apart because v << 64 is undefined; s must stay below 64.
  static uint64_t ror(uint64_t v, unsigned s) { return s ? (v >> s) | (v << (64 - s)) : v; }
  static uint64_t h16(uint64_t u, uint64_t v) {
    const uint64_t m = 0x9ddfea08eb382d69ULL;
    uint64_t a = (u ^ v) * m;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * m;
    b ^= b >> 47;
    return b * m;
  }
  static uint64_t sm(uint64_t v) { return v ^ (v >> 47); }
  // Mixes 32 bytes with two seeds into two words. The seeds arrive by value and the outputs are
  // written last, so a caller may use the same variables for both, as the block loop does.
  static void weak(const unsigned char* q, uint64_t a, uint64_t b, uint64_t* f, uint64_t* s) {
    uint64_t w = rd(q, 8), x = rd(q + 8, 8), y = rd(q + 16, 8), z = rd(q + 24, 8);
    a += w;
    b = ror(b + a + z, 21);
    uint64_t c = a;
    a += x + y;
    b += ror(a, 44);
    *f = a + z;
    *s = b + c;
  }
  static uint64_t hash(const std::string& str) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(str.data());
    uint64_t n = str.size();
    if (n == 0) return K2;
    // First, middle and last byte cover each input of 1 to 3 bytes: n = 2 reads indexes 0, 1, 1
    // and n = 3 reads 0, 1, 2.
    if (n < 4) {
      uint32_t y = s[0] + (static_cast<uint32_t>(s[n / 2]) << 8);
      uint32_t z = static_cast<uint32_t>(n) + (static_cast<uint32_t>(s[n - 1]) << 2);
      return sm(y * K2 ^ z * K3) * K2;
    }
    // The two 4-byte loads overlap below 8 bytes, which avoids reading past the end: n = 5 reads
    // bytes 0-3 and 1-4.
    if (n <= 8) return h16(n + (rd(s, 4) << 3), rd(s + n - 4, 4));
    if (n <= 16) {
      uint64_t b = rd(s + n - 8, 8);
      return h16(rd(s, 8), ror(b + n, static_cast<unsigned>(n))) ^ b;
    }
    // For 17 to 32 bytes the first 16 and the last 16 are loaded; at n = 17 the loads start at 0,
    // 8, 9 and 1.
    if (n <= 32) {
      uint64_t a = rd(s, 8) * K1, b = rd(s + 8, 8), c = rd(s + n - 8, 8) * K2, d = rd(s + n - 16, 8) * K0;
      return h16(ror(a - b, 43) + ror(c, 30) + d, a + ror(b ^ K3, 20) - c + n);
    }
    if (n <= 64) {
      auto half = [&](uint64_t a, uint64_t z, const unsigned char* m1, const unsigned char* m2, uint64_t* f,
                      uint64_t* sec) {
        uint64_t b = ror(a + z, 52), c = ror(a, 37);
        a += rd(m1, 8);
        c += ror(a, 7);
        a += rd(m2, 8);
        *f = a + z;
        *sec = b + ror(a, 31) + c;
      };
      uint64_t vf, vs, wf, ws;
      half(rd(s, 8) + (n + rd(s + n - 16, 8)) * K0, rd(s + 24, 8), s + 8, s + 16, &vf, &vs);
      half(rd(s + 16, 8) + rd(s + n - 32, 8), rd(s + n - 8, 8), s + n - 24, s + n - 16, &wf, &ws);
      uint64_t r = sm((vf + ws) * K2 + (wf + vs) * K0);
      return sm(r * K0 + vs) * K2;
    }
    // The state is seeded from the last 64 bytes before the loop moves s, so a tail that fills no
    // whole block still counts.
    uint64_t x = rd(s, 8), y = rd(s + n - 16, 8) ^ K1, z = rd(s + n - 56, 8) ^ K0;
    uint64_t v1, v2, w1, w2;
    weak(s + n - 64, n, y, &v1, &v2);
    weak(s + n - 32, n * K1, K0, &w1, &w2);
    z += sm(v2) * K1;
    x = ror(z + x, 39) * K1;
    y = ror(y, 33) * K1;
    // Rounds n - 1 down to a multiple of 64: n = 128 gives 64, so one block is looped over and the
    // rest is covered by the seeding, while n = 129 gives two blocks.
    uint64_t left = (n - 1) & ~63ULL;
    for (; left; left -= 64, s += 64) {
      x = ror(x + y + v1 + rd(s + 16, 8), 37) * K1;
      y = ror(y + v2 + rd(s + 48, 8), 42) * K1;
      x ^= w2;
      y ^= v1;
      z = ror(z ^ w1, 33);
      weak(s, v2 * K1, x + w1, &v1, &v2);
      weak(s + 32, z + w2, y, &w1, &w2);
      uint64_t t = z;
      z = x;
      x = t;
    }
    return h16(h16(v1, w1) + sm(y) * K1 + z, h16(v2, w2) + x);
  }
};

TEST(CityHash64, EmptyInputIsTheThirdConstant) {
  // The published value of the empty input (0x9ae16a3b2f90404f = 11160318154034397263).
  EXPECT_EQ(CityHash64("", 0), 11160318154034397263ULL);
}

TEST(CityHash64, AgreesWithReferenceOnEveryLengthBranch) {
  std::string data;
  uint64_t seed = 88172645463325252ULL;
  for (int i = 0; i < 1100; ++i) {
    // This xorshift step needs a non-zero seed, since zero would stay zero and fill the buffer
    // with equal bytes.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    data.push_back(static_cast<char>(seed & 0xff));
  }
  // Lengths 0 to 300 cross the limits at 4, 8, 16, 32 and 64 and reach four turns of the block
  // loop.
  for (size_t len = 0; len <= 300; ++len)
    EXPECT_EQ(CityHash64(data.data(), len), Reference::hash(data.substr(0, len))) << len;
  // 511 and 512 both take seven blocks and 513 takes eight, so these lengths sit on both sides of
  // a block edge.
  for (size_t len : {511u, 512u, 513u, 1024u, 1100u})
    EXPECT_EQ(CityHash64(data.data(), len), Reference::hash(data.substr(0, len))) << len;
  // Unaligned starts read the same bytes.
  for (size_t off = 1; off < 8; ++off)
    EXPECT_EQ(CityHash64(data.data() + off, 100), Reference::hash(data.substr(off, 100)));
}

// Shows only that these pairs differ; a 64-bit hash cannot promise that for all inputs.
TEST(CityHash64, DistinguishesNearInputs) {
  EXPECT_NE(CityHash64("d12.0", 5), CityHash64("d12.1", 5));
  EXPECT_NE(CityHash64("a", 1), CityHash64("b", 1));
}

}  // namespace
