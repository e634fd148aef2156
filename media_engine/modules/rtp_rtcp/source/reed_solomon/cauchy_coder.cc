/*
 * Erasure coding over GF(2^8): K source blocks are combined into recovery rows, and missing
 * sources are solved back out of K distinct entries, in the buffers the recovery entries arrived
 * in. The arithmetic on whole blocks goes through a RegionOps table, with variants from plain
 * 64-bit words up to GFNI that hand leftovers to narrower code. Tables() has to run before a
 * kernel that multiplies: on first use it builds the field tables, tests the variants and points
 * g_ops at the best one. Decoding picks a plain XOR, one combined sweep or a full elimination,
 * depending on how much is missing.
 */
#include "modules/rtp_rtcp/source/reed_solomon/cauchy_coder.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined for x86 targets only. Elsewhere `#if` reads the undefined name as 0, and the word
// kernels are the only ones compiled.
#define RSFEC_HAVE_SSSE3_CODE 1
#endif

namespace RSFEC {
namespace {

// Tables, encoder and decoder all follow from this value, so both ends of a transmission must use
// the same one.
constexpr unsigned kPolynomial = 0x14D;  // x^8 + x^6 + x^3 + x^2 + 1
// The largest sum of two real logarithms is 254 + 254 = 508. With a zero factor the sum lies
// between 512 and 512 + 512 = 1024, the last index of the table, and so reads a zero.
constexpr int kLogOfZero = 512;          // indexes the zero tail of the exponent table

// Filled once by BuildTables and only read afterwards. The constant factor selects the row in mul,
// lo, hi and affine, so multiplying a region fetches one row and then indexes it with data bytes
// alone.
struct GfTables {
  uint16_t log[256];
  // 2^i for i < 510 (two periods, so log a + log b indexes directly), then zeros for a logarithm of 0.
  uint8_t exp[2 * kLogOfZero + 1];
  uint8_t mul[256][256];  // mul[y][x] = x * y
  // The divisor comes first, unlike the order in which a quotient is written: 8 / 4 is div[4][8]
  // and gives 2.
  uint8_t div[256][256];  // div[y][x] = x / y
  uint8_t inv[256];
  uint8_t sqr[256];
  // y * b = lo[y][b & 15] ^ hi[y][b >> 4]
  alignas(16) uint8_t lo[256][16];
  // The kernels read both nibble tables with _mm_load_si128, which requires a 16-byte boundary.
  // Rows of 16 bytes keep each following row on one.
  alignas(16) uint8_t hi[256][16];
  // y * b as the 8x8 bit matrix gf2p8affineqb takes: byte 7 - i holds the bits of b that make bit i.
  uint64_t affine[256];
};

// Set once under g_once and kept for the life of the process. The multiplying kernels read it
// directly instead of taking a parameter, so it must be set before one of them runs.
GfTables* g_tables = nullptr;
int g_init_result = kCauchyOk;
std::once_flag g_once;

// One complete set of kernels. Lengths may be any number of bytes, 0 included, and data pointers
// need no alignment, because the kernels load and store through memcpy or unaligned instructions.
struct RegionOps {
  void (*add)(uint8_t* dst, const uint8_t* src, size_t n);
  void (*add2)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n);
  void (*add_set)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n);
  // dst may equal src, which CauchyDecode uses to scale a block in place. Mul and MulAdd deal with
  // the constants 0 and 1 before they get here.
  void (*mul)(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n);  // c >= 2
  void (*mul_add)(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n);  // c >= 2
  // Bytes [begin, end) of up to kDotRows outputs in one sweep over the inputs, each input byte loaded once:
  // outs[r] = (accumulate ? outs[r] : 0) ^ sum over j of coeffs[r * count + j] * srcs[j]. Any coefficient.
  // Every stretch of the inputs is read before the outputs' same stretch is written, so an output may be
  // one of the inputs (decoding in place).
  void (*dot)(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count, const uint8_t* coeffs,
              bool accumulate, size_t begin, size_t end);
};

// Also the largest number of missing sources that SolveInOneSweep takes. The switches over `rows`
// run four rows in their default case, so a larger value needs further cases there.
constexpr int kDotRows = 4;

// The row loops of the vector kernels unrolled, so that their accumulators stay in registers.
#define RSFEC_EACH_ROW _Pragma("GCC unroll 4")

// ---- 64-bit words ----

inline uint64_t Load64(const uint8_t* p) {
  // Going through memcpy keeps the read well defined at an address that is not a multiple of 8; a
  // plain pointer cast would not.
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Takes 8-byte words, then at most one 4-byte word, then up to three bytes: n = 15 goes as 8 + 4 +
// 3. The vector kernels send their tails here, so short lengths and 0 are ordinary input.
void AddWords(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(dst + i) ^ Load64(src + i));
  if (i + 4 <= n) {
    Store32(dst + i, Load32(dst + i) ^ Load32(src + i));
    i += 4;
  }
  for (; i < n; ++i) dst[i] ^= src[i];
}

// Folding two sources in one pass reads and writes dst once where two calls of AddWords would do
// it twice.
void Add2Words(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(dst + i) ^ Load64(a + i) ^ Load64(b + i));
  if (i + 4 <= n) {
    Store32(dst + i, Load32(dst + i) ^ Load32(a + i) ^ Load32(b + i));
    i += 4;
  }
  for (; i < n; ++i) dst[i] ^= a[i] ^ b[i];
}

// Overwrites dst, so the buffer needs no clearing first. CauchyEncodeBlock opens its XOR row with
// this operation.
void AddSetWords(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(a + i) ^ Load64(b + i));
  if (i + 4 <= n) {
    Store32(dst + i, Load32(a + i) ^ Load32(b + i));
    i += 4;
  }
  for (; i < n; ++i) dst[i] = a[i] ^ b[i];
}

// Each product returns to the bit position its factor was taken from, so the result does not
// depend on the byte order of the machine.
inline uint64_t MulWord(const uint8_t* row, uint64_t w) {
  uint64_t out = 0;
  for (int k = 0; k < 64; k += 8) out |= static_cast<uint64_t>(row[(w >> k) & 0xFF]) << k;
  return out;
}

void MulWords(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  // The row for c holds c times each byte value, so the constant costs one lookup here and the
  // loops below index by data alone.
  const uint8_t* row = g_tables->mul[c];
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, MulWord(row, Load64(src + i)));
  for (; i < n; ++i) dst[i] = row[src[i]];
}

void MulAddWords(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  const uint8_t* row = g_tables->mul[c];
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(dst + i) ^ MulWord(row, Load64(src + i)));
  for (; i < n; ++i) dst[i] ^= row[src[i]];
}

void DotWords(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count, const uint8_t* coeffs,
              bool accumulate, size_t begin, size_t end) {
  // A stretch at a time through a scratch row, so that an output may also be one of the inputs.
  constexpr size_t kStretch = 256;
  // All rows of a stretch are finished here before the first output is written. Storing row 0
  // straight away would spoil an input that row 1 still has to read.
  uint8_t scratch[kDotRows][kStretch];
  for (size_t at = begin; at < end; at += kStretch) {
    // The last stretch is whatever remains: 600 bytes are handled as 256, 256 and 88.
    const size_t n = end - at < kStretch ? end - at : kStretch;
    for (int r = 0; r < rows; ++r) {
      uint8_t* out = scratch[r];
      if (accumulate) {
        memcpy(out, outs[r] + at, n);
      } else {
        memset(out, 0, n);
      }
      for (int j = 0; j < count; ++j) {
        const uint8_t c = coeffs[r * count + j];
        if (c == 1) {
          AddWords(out, srcs[j] + at, n);
        } else if (c != 0) {
          MulAddWords(out, srcs[j] + at, c, n);
        }
      }
    }
    for (int r = 0; r < rows; ++r) memcpy(outs[r] + at, scratch[r], n);
  }
}

// The initialisers go by position. add2 and add_set share a type, as do mul and mul_add, so a
// swapped pair would still compile and be left for SelfTest to catch.
const RegionOps kWordOps = {AddWords, Add2Words, AddSetWords, MulWords, MulAddWords, DotWords};

// ---- 128-bit SIMD (SSSE3 byte shuffles) ----

#if RSFEC_HAVE_SSSE3_CODE
#define RSFEC_SSSE3 __attribute__((target("ssse3")))

RSFEC_SSSE3 inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
RSFEC_SSSE3 inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The 64-byte steps; what is left goes the 64-bit way (8-, 4- and 1-byte tails).
RSFEC_SSSE3 void AddSimd(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 64; k += 16) StoreU(dst + i + k, _mm_xor_si128(LoadU(dst + i + k), LoadU(src + i + k)));
  }
  AddWords(dst + i, src + i, n - i);
}

RSFEC_SSSE3 void Add2Simd(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 64; k += 16) {
      StoreU(dst + i + k,
             _mm_xor_si128(LoadU(dst + i + k), _mm_xor_si128(LoadU(a + i + k), LoadU(b + i + k))));
    }
  }
  Add2Words(dst + i, a + i, b + i, n - i);
}

RSFEC_SSSE3 void AddSetSimd(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 64; k += 16) StoreU(dst + i + k, _mm_xor_si128(LoadU(a + i + k), LoadU(b + i + k)));
  }
  AddSetWords(dst + i, a + i, b + i, n - i);
}

// Splits each byte into nibbles, as y * b = y * (b & 15) ^ y * (b & 0xF0), and looks both halves
// up with a shuffle. For b = 0xA7 that is lo[7] ^ hi[10]. The shift works on 64-bit lanes and
// drags in bits of the neighbouring byte, so the mask has to come after it.
RSFEC_SSSE3 inline __m128i MulVector(__m128i lo, __m128i hi, __m128i mask, __m128i v) {
  const __m128i l = _mm_shuffle_epi8(lo, _mm_and_si128(v, mask));
  const __m128i h = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(v, 4), mask));
  return _mm_xor_si128(l, h);
}

RSFEC_SSSE3 void MulSimd(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->lo[c]));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->hi[c]));
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) StoreU(dst + i, MulVector(lo, hi, mask, LoadU(src + i)));
  // At most 15 bytes are left, and they go through the full product table.
  MulWords(dst + i, src + i, c, n - i);
}

RSFEC_SSSE3 void MulAddSimd(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->lo[c]));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->hi[c]));
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = 0;
  // Four independent lookups a pass keep the shuffle unit busy.
  for (; i + 64 <= n; i += 64) {
    const __m128i p0 = MulVector(lo, hi, mask, LoadU(src + i));
    const __m128i p1 = MulVector(lo, hi, mask, LoadU(src + i + 16));
    const __m128i p2 = MulVector(lo, hi, mask, LoadU(src + i + 32));
    const __m128i p3 = MulVector(lo, hi, mask, LoadU(src + i + 48));
    StoreU(dst + i, _mm_xor_si128(LoadU(dst + i), p0));
    StoreU(dst + i + 16, _mm_xor_si128(LoadU(dst + i + 16), p1));
    StoreU(dst + i + 32, _mm_xor_si128(LoadU(dst + i + 32), p2));
    StoreU(dst + i + 48, _mm_xor_si128(LoadU(dst + i + 48), p3));
  }
  for (; i + 16 <= n; i += 16) {
    StoreU(dst + i, _mm_xor_si128(LoadU(dst + i), MulVector(lo, hi, mask, LoadU(src + i))));
  }
  MulAddWords(dst + i, src + i, c, n - i);
}

// Up to kDotRows outputs, 32 bytes a pass (then one of 16): each source vector is split into nibbles once for all rows.
template <int R>
RSFEC_SSSE3 void DotSimdRows(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint8_t* coeffs,
                             bool accumulate, size_t begin, size_t end) {
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    // Two 16-byte accumulators a row. With `accumulate` they start from the old output, otherwise
    // from zero, so that the outputs may then hold anything.
    __m128i acc0[R], acc1[R];
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      acc0[r] = accumulate ? LoadU(outs[r] + i) : _mm_setzero_si128();
      acc1[r] = accumulate ? LoadU(outs[r] + i + 16) : _mm_setzero_si128();
    }
    for (int j = 0; j < count; ++j) {
      const __m128i v0 = LoadU(srcs[j] + i);
      const __m128i v1 = LoadU(srcs[j] + i + 16);
      const __m128i l0 = _mm_and_si128(v0, mask), h0 = _mm_and_si128(_mm_srli_epi64(v0, 4), mask);
      const __m128i l1 = _mm_and_si128(v1, mask), h1 = _mm_and_si128(_mm_srli_epi64(v1, 4), mask);
      RSFEC_EACH_ROW
      for (int r = 0; r < R; ++r) {
        // The coefficients 0 and 1 need no branch: the tables of 0 hold only zeros, and those of 1
        // put the two nibbles of the byte back together.
        const uint8_t c = coeffs[r * count + j];
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->lo[c]));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->hi[c]));
        acc0[r] = _mm_xor_si128(acc0[r], _mm_xor_si128(_mm_shuffle_epi8(lo, l0), _mm_shuffle_epi8(hi, h0)));
        acc1[r] = _mm_xor_si128(acc1[r], _mm_xor_si128(_mm_shuffle_epi8(lo, l1), _mm_shuffle_epi8(hi, h1)));
      }
    }
    // The outputs are written only now, after the last input has been loaded. A store inside the
    // loop over j would overwrite a source that SolveInOneSweep also passes as an output.
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      StoreU(outs[r] + i, acc0[r]);
      StoreU(outs[r] + i + 16, acc1[r]);
    }
  }
  // At most 31 bytes are left, so a single 16-byte step is enough: 27 bytes go as 16 here and 11
  // in DotWords.
  if (i + 16 <= end) {
    __m128i acc[R];
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) acc[r] = accumulate ? LoadU(outs[r] + i) : _mm_setzero_si128();
    for (int j = 0; j < count; ++j) {
      const __m128i v = LoadU(srcs[j] + i);
      const __m128i l = _mm_and_si128(v, mask), h = _mm_and_si128(_mm_srli_epi64(v, 4), mask);
      RSFEC_EACH_ROW
      for (int r = 0; r < R; ++r) {
        const uint8_t c = coeffs[r * count + j];
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->lo[c]));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables->hi[c]));
        acc[r] = _mm_xor_si128(acc[r], _mm_xor_si128(_mm_shuffle_epi8(lo, l), _mm_shuffle_epi8(hi, h)));
      }
    }
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) StoreU(outs[r] + i, acc[r]);
    i += 16;
  }
  DotWords(outs, R, srcs, count, coeffs, accumulate, i, end);
}

RSFEC_SSSE3 void DotSimd(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count,
                         const uint8_t* coeffs, bool accumulate, size_t begin, size_t end) {
  // Turns the run-time row count into a template argument, which gives the inner loops a fixed
  // length to unroll. `rows` must be from 1 to kDotRows.
  switch (rows) {
    case 1: return DotSimdRows<1>(outs, srcs, count, coeffs, accumulate, begin, end);
    case 2: return DotSimdRows<2>(outs, srcs, count, coeffs, accumulate, begin, end);
    case 3: return DotSimdRows<3>(outs, srcs, count, coeffs, accumulate, begin, end);
    default: return DotSimdRows<4>(outs, srcs, count, coeffs, accumulate, begin, end);
  }
}

const RegionOps kSimdOps = {AddSimd, Add2Simd, AddSetSimd, MulSimd, MulAddSimd, DotSimd};

// ---- 256-bit SIMD (AVX2 byte shuffles, the 16-byte tables in both lanes) ----

#define RSFEC_AVX2 __attribute__((target("avx2")))

RSFEC_AVX2 inline __m256i LoadU256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RSFEC_AVX2 inline void StoreU256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// The 256-bit shuffle looks up within each 128-bit lane and cannot reach across, so each lane
// needs its own copy of the table.
RSFEC_AVX2 inline __m256i Table256(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

RSFEC_AVX2 void AddAvx2(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    StoreU256(dst + i, _mm256_xor_si256(LoadU256(dst + i), LoadU256(src + i)));
    StoreU256(dst + i + 32, _mm256_xor_si256(LoadU256(dst + i + 32), LoadU256(src + i + 32)));
  }
  AddWords(dst + i, src + i, n - i);
}

RSFEC_AVX2 void Add2Avx2(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    StoreU256(dst + i, _mm256_xor_si256(LoadU256(dst + i), _mm256_xor_si256(LoadU256(a + i), LoadU256(b + i))));
  }
  Add2Words(dst + i, a + i, b + i, n - i);
}

RSFEC_AVX2 void AddSetAvx2(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) StoreU256(dst + i, _mm256_xor_si256(LoadU256(a + i), LoadU256(b + i)));
  AddSetWords(dst + i, a + i, b + i, n - i);
}

// The same nibble split as MulVector. Since both lanes hold the same table, the 32 products come
// out in the order of the bytes of v.
RSFEC_AVX2 inline __m256i MulVector256(__m256i lo, __m256i hi, __m256i mask, __m256i v) {
  const __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, mask));
  const __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(v, 4), mask));
  return _mm256_xor_si256(l, h);
}

RSFEC_AVX2 void MulAvx2(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  const __m256i lo = Table256(g_tables->lo[c]);
  const __m256i hi = Table256(g_tables->hi[c]);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) StoreU256(dst + i, MulVector256(lo, hi, mask, LoadU256(src + i)));
  MulWords(dst + i, src + i, c, n - i);
}

RSFEC_AVX2 void MulAddAvx2(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  const __m256i lo = Table256(g_tables->lo[c]);
  const __m256i hi = Table256(g_tables->hi[c]);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  // The steps get narrower towards the end: 100 bytes take one pass of 64, one of 32, and 4 bytes
  // in MulAddWords.
  for (; i + 64 <= n; i += 64) {
    const __m256i p0 = MulVector256(lo, hi, mask, LoadU256(src + i));
    const __m256i p1 = MulVector256(lo, hi, mask, LoadU256(src + i + 32));
    StoreU256(dst + i, _mm256_xor_si256(LoadU256(dst + i), p0));
    StoreU256(dst + i + 32, _mm256_xor_si256(LoadU256(dst + i + 32), p1));
  }
  for (; i + 32 <= n; i += 32) {
    StoreU256(dst + i, _mm256_xor_si256(LoadU256(dst + i), MulVector256(lo, hi, mask, LoadU256(src + i))));
  }
  MulAddWords(dst + i, src + i, c, n - i);
}

// As DotSimdRows, 64 bytes a pass (two vectors a row: 8 accumulators, 4 nibble vectors, 2 tables, the mask).
template <int R>
RSFEC_AVX2 void DotAvx2Rows(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint8_t* coeffs,
                            bool accumulate, size_t begin, size_t end) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  // `i` is an offset into the whole buffers and not relative to `begin`, so the narrower kernel
  // called at the end simply continues from it.
  size_t i = begin;
  for (; i + 64 <= end; i += 64) {
    __m256i acc0[R], acc1[R];
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      acc0[r] = accumulate ? LoadU256(outs[r] + i) : _mm256_setzero_si256();
      acc1[r] = accumulate ? LoadU256(outs[r] + i + 32) : _mm256_setzero_si256();
    }
    for (int j = 0; j < count; ++j) {
      const __m256i v0 = LoadU256(srcs[j] + i);
      const __m256i v1 = LoadU256(srcs[j] + i + 32);
      const __m256i l0 = _mm256_and_si256(v0, mask), h0 = _mm256_and_si256(_mm256_srli_epi64(v0, 4), mask);
      const __m256i l1 = _mm256_and_si256(v1, mask), h1 = _mm256_and_si256(_mm256_srli_epi64(v1, 4), mask);
      RSFEC_EACH_ROW
      for (int r = 0; r < R; ++r) {
        const uint8_t c = coeffs[r * count + j];
        const __m256i lo = Table256(g_tables->lo[c]);
        const __m256i hi = Table256(g_tables->hi[c]);
        acc0[r] = _mm256_xor_si256(acc0[r], _mm256_xor_si256(_mm256_shuffle_epi8(lo, l0), _mm256_shuffle_epi8(hi, h0)));
        acc1[r] = _mm256_xor_si256(acc1[r], _mm256_xor_si256(_mm256_shuffle_epi8(lo, l1), _mm256_shuffle_epi8(hi, h1)));
      }
    }
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      StoreU256(outs[r] + i, acc0[r]);
      StoreU256(outs[r] + i + 32, acc1[r]);
    }
  }
  // A 32-byte tail goes the 128-bit way, the rest the 64-bit way.
  DotSimdRows<R>(outs, srcs, count, coeffs, accumulate, i, end);
}

RSFEC_AVX2 void DotAvx2(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count,
                        const uint8_t* coeffs, bool accumulate, size_t begin, size_t end) {
  switch (rows) {
    case 1: return DotAvx2Rows<1>(outs, srcs, count, coeffs, accumulate, begin, end);
    case 2: return DotAvx2Rows<2>(outs, srcs, count, coeffs, accumulate, begin, end);
    case 3: return DotAvx2Rows<3>(outs, srcs, count, coeffs, accumulate, begin, end);
    default: return DotAvx2Rows<4>(outs, srcs, count, coeffs, accumulate, begin, end);
  }
}

const RegionOps kAvx2Ops = {AddAvx2, Add2Avx2, AddSetAvx2, MulAvx2, MulAddAvx2, DotAvx2};

// ---- GFNI: gf2p8affineqb multiplies every byte by a constant through its bit matrix, one instruction a
// vector in place of two shuffles, two masks and a shift. The XOR forms are the AVX2 ones. ----

#define RSFEC_GFNI256 __attribute__((target("gfni,avx2")))
#define RSFEC_GFNI512 __attribute__((target("gfni,avx2,avx512f,avx512bw")))

// The coefficients' bit matrices, row-major as the coefficients.
struct AffineRows {
  // n is rows * count, and it must fit the 4 * 256 = 1024 entries of `mats`. Looking the matrices
  // up once here spares the passes a detour through the coefficients for each stretch of data.
  AffineRows(const uint8_t* coeffs, int n) {
    for (int e = 0; e < n; ++e) mats[e] = g_tables->affine[coeffs[e]];
  }
  uint64_t mats[kDotRows * 256];
};

// One pass of W 32-byte vectors a row from byte i: each input vector is loaded once for all R rows.
template <int R, int W>
RSFEC_GFNI256 void PassGfni256(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint64_t* mats,
                               bool accumulate, size_t i) {
  // At most 4 * 2 = 8 accumulators, filled from the old outputs or with zeros and stored only
  // after the last input.
  __m256i acc[R][W];
  RSFEC_EACH_ROW
  for (int r = 0; r < R; ++r) {
    for (int w = 0; w < W; ++w) acc[r][w] = accumulate ? LoadU256(outs[r] + i + 32 * w) : _mm256_setzero_si256();
  }
  for (int j = 0; j < count; ++j) {
    __m256i v[W];
    for (int w = 0; w < W; ++w) v[w] = LoadU256(srcs[j] + i + 32 * w);
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      // The instruction applies the matrix in each 64-bit lane to the eight bytes of that lane, so
      // the one matrix is repeated in all four. The final argument 0 means that no constant is
      // XORed into the products.
      const __m256i a = _mm256_set1_epi64x(static_cast<long long>(mats[r * count + j]));
      for (int w = 0; w < W; ++w) acc[r][w] = _mm256_xor_si256(acc[r][w], _mm256_gf2p8affine_epi64_epi8(v[w], a, 0));
    }
  }
  RSFEC_EACH_ROW
  for (int r = 0; r < R; ++r) {
    for (int w = 0; w < W; ++w) StoreU256(outs[r] + i + 32 * w, acc[r][w]);
  }
}

// 64 bytes a pass, then one of 32; fewer than 32 bytes left (packets have any length) are copied into whole
// vectors and back, since the arithmetic is byte by byte and the padding only reaches padding.
template <int R>
RSFEC_GFNI256 void DotGfni256Rows(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint64_t* mats,
                                  bool accumulate, size_t begin, size_t end) {
  // 100 bytes take one pass of 64, one of 32, and the last 4 through the copies below.
  size_t i = begin;
  for (; i + 64 <= end; i += 64) PassGfni256<R, 2>(outs, srcs, count, mats, accumulate, i);
  if (i + 32 <= end) {
    PassGfni256<R, 1>(outs, srcs, count, mats, accumulate, i);
    i += 32;
  }
  if (i == end) return;
  const size_t left = end - i;
  // 256 rows cover the largest `count`, because CheckParams limits sources and recovery rows
  // together to 256.
  alignas(32) uint8_t in[256][32];
  alignas(32) uint8_t out[R][32];
  const uint8_t* in_rows[256];
  uint8_t* out_rows[R];
  for (int j = 0; j < count; ++j) {
    memcpy(in[j], srcs[j] + i, left);
    memset(in[j] + left, 0, 32 - left);
    in_rows[j] = in[j];
  }
  for (int r = 0; r < R; ++r) {
    if (accumulate) memcpy(out[r], outs[r] + i, left);
    out_rows[r] = out[r];
  }
  // Offset 0, because the copies begin at the stretch itself. Inputs have all been copied by now,
  // so writing the outputs back afterwards cannot disturb one that shares its buffer.
  PassGfni256<R, 1>(out_rows, in_rows, count, mats, accumulate, 0);
  for (int r = 0; r < R; ++r) memcpy(outs[r] + i, out[r], left);
}

RSFEC_GFNI256 void DotGfni256(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count,
                              const uint8_t* coeffs, bool accumulate, size_t begin, size_t end) {
  // Leaves before the coefficient matrices are looked up when there is nothing to do.
  if (begin >= end) return;
  const AffineRows a(coeffs, rows * count);
  switch (rows) {
    case 1: return DotGfni256Rows<1>(outs, srcs, count, a.mats, accumulate, begin, end);
    case 2: return DotGfni256Rows<2>(outs, srcs, count, a.mats, accumulate, begin, end);
    case 3: return DotGfni256Rows<3>(outs, srcs, count, a.mats, accumulate, begin, end);
    default: return DotGfni256Rows<4>(outs, srcs, count, a.mats, accumulate, begin, end);
  }
}

// As PassGfni256 with 64-byte vectors, the last of the W under the byte mask `keep` (nothing read or written
// past it).
template <int R, int W>
RSFEC_GFNI512 void PassGfni512(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint64_t* mats,
                               bool accumulate, size_t i, __mmask64 keep) {
  // Only the last vector of a pass may be partial; with W = 2 the first one is taken whole.
  __mmask64 keeps[W];
  for (int w = 0; w < W; ++w) keeps[w] = w == W - 1 ? keep : ~__mmask64{0};
  __m512i acc[R][W];
  RSFEC_EACH_ROW
  for (int r = 0; r < R; ++r) {
    for (int w = 0; w < W; ++w) {
      // A masked load gives zero in the bytes left out and raises no fault for them, so a buffer
      // may end anywhere inside the vector.
      acc[r][w] = accumulate ? _mm512_maskz_loadu_epi8(keeps[w], outs[r] + i + 64 * w) : _mm512_setzero_si512();
    }
  }
  for (int j = 0; j < count; ++j) {
    __m512i v[W];
    for (int w = 0; w < W; ++w) v[w] = _mm512_maskz_loadu_epi8(keeps[w], srcs[j] + i + 64 * w);
    RSFEC_EACH_ROW
    for (int r = 0; r < R; ++r) {
      const __m512i a = _mm512_set1_epi64(static_cast<long long>(mats[r * count + j]));
      for (int w = 0; w < W; ++w) acc[r][w] = _mm512_xor_si512(acc[r][w], _mm512_gf2p8affine_epi64_epi8(v[w], a, 0));
    }
  }
  RSFEC_EACH_ROW
  for (int r = 0; r < R; ++r) {
    for (int w = 0; w < W; ++w) _mm512_mask_storeu_epi8(outs[r] + i + 64 * w, keeps[w], acc[r][w]);
  }
}

// 128 bytes a pass, then 64 at a time, the last under a mask.
template <int R>
RSFEC_GFNI512 void DotGfni512Rows(uint8_t* const* outs, const uint8_t* const* srcs, int count, const uint64_t* mats,
                                  bool accumulate, size_t begin, size_t end) {
  size_t i = begin;
  for (; i + 128 <= end; i += 128) PassGfni512<R, 2>(outs, srcs, count, mats, accumulate, i, ~__mmask64{0});
  // After the wide passes at most 127 bytes are left, which is up to two rounds: a whole vector,
  // then one of up to 63 bytes. `i` may step past `end`, which just ends the loop.
  for (; i < end; i += 64) {
    const size_t left = end - i;
    // The low `left` bits select the first `left` bytes: 5 gives (1 << 5) - 1 = 0x1F. A full
    // vector needs its own case, since shifting a 64-bit value by 64 is undefined.
    const __mmask64 keep = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    PassGfni512<R, 1>(outs, srcs, count, mats, accumulate, i, keep);
  }
}

RSFEC_GFNI512 void DotGfni512(uint8_t* const* outs, int rows, const uint8_t* const* srcs, int count,
                              const uint8_t* coeffs, bool accumulate, size_t begin, size_t end) {
  if (begin >= end) return;
  const AffineRows a(coeffs, rows * count);
  switch (rows) {
    case 1: return DotGfni512Rows<1>(outs, srcs, count, a.mats, accumulate, begin, end);
    case 2: return DotGfni512Rows<2>(outs, srcs, count, a.mats, accumulate, begin, end);
    case 3: return DotGfni512Rows<3>(outs, srcs, count, a.mats, accumulate, begin, end);
    default: return DotGfni512Rows<4>(outs, srcs, count, a.mats, accumulate, begin, end);
  }
}

// A multiplication is a one-row, one-input dot (dst may be src: each stretch is read before it is written).
template <void (*Dot)(uint8_t* const*, int, const uint8_t* const*, int, const uint8_t*, bool, size_t, size_t)>
void MulByDot(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  // The addresses of the parameters serve as lists of one output and one input, and &c as a
  // coefficient matrix of one entry.
  Dot(&dst, 1, &src, 1, &c, false, 0, n);
}
template <void (*Dot)(uint8_t* const*, int, const uint8_t* const*, int, const uint8_t*, bool, size_t, size_t)>
void MulAddByDot(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  // Passing true for `accumulate` keeps the old dst in the sum, which is the whole difference from
  // MulByDot.
  Dot(&dst, 1, &src, 1, &c, true, 0, n);
}

const RegionOps kGfni256Ops = {AddAvx2, Add2Avx2, AddSetAvx2, MulByDot<DotGfni256>, MulAddByDot<DotGfni256>,
                               DotGfni256};
const RegionOps kGfni512Ops = {AddAvx2, Add2Avx2, AddSetAvx2, MulByDot<DotGfni512>, MulAddByDot<DotGfni512>,
                               DotGfni512};

// __builtin_cpu_init has to come before __builtin_cpu_supports when this is reached from a static
// constructor. Repeating the call does no harm.
bool ProcessorHasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool ProcessorHasGfni() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("gfni");
}
// Both features are needed: the 512-bit vectors belong to avx512f, the byte-wise masked loads and
// stores to avx512bw.
bool ProcessorHasAvx512Bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

// Relies on kCauchyPathGfniAvx512 having the highest value of the paths; a path numbered above it
// would fall outside the array below.
constexpr int kPathCount = kCauchyPathGfniAvx512 + 1;
// The initialiser sets entry 0 alone, which must therefore be the word path. The other entries
// stay false until Initialise has tested them.
bool g_path_available[kPathCount] = {true};
CauchyPath g_best_path = kCauchyPathWords;
// Starts at the word kernels, so the pointer is valid from the beginning. Changing the path
// replaces this one pointer, while the tables of functions stay constant.
std::atomic<const RegionOps*> g_ops{&kWordOps};

// Relaxed order is enough, because the pointer leads to constant data and the variants are meant
// to produce the same bytes. Visibility of the field tables comes from the call_once in Tables().
const RegionOps& Ops() { return *g_ops.load(std::memory_order_relaxed); }

// Without the vector code each path maps to the word kernels; CauchyPathAvailable is what turns
// the other paths down there.
const RegionOps* OpsOf(CauchyPath path) {
#if RSFEC_HAVE_SSSE3_CODE
  switch (path) {
    case kCauchyPathSsse3: return &kSimdOps;
    case kCauchyPathAvx2: return &kAvx2Ops;
    case kCauchyPathGfniAvx2: return &kGfni256Ops;
    case kCauchyPathGfniAvx512: return &kGfni512Ops;
    case kCauchyPathWords: break;
  }
#endif
  (void)path;
  return &kWordOps;
}

// The first loop walks the powers of 2. Under this polynomial, 255 doublings pass through each
// non-zero byte once, so log gets an entry for all of 1 to 255, and the other tables are then
// derived from log and exp.
void BuildTables(GfTables* t) {
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    t->exp[i] = static_cast<uint8_t>(x);
    t->exp[i + 255] = static_cast<uint8_t>(x);
    t->log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    // Brings x back below 256: 0x80 doubled is 0x100, and 0x100 ^ 0x14D = 0x4D, which is therefore
    // 2^8.
    if (x & 0x100) x ^= kPolynomial;
  }
  // log[0] is kLogOfZero, so a product with a zero factor reads from this part and comes out as 0
  // without a test.
  memset(t->exp + 510, 0, sizeof(t->exp) - 510);
  t->log[0] = kLogOfZero;
  for (int y = 0; y < 256; ++y) {
    for (int v = 0; v < 256; ++v) {
      // For 2 * 0x80 the logarithms are 1 and 7, and exp[8] is 0x4D.
      t->mul[y][v] = t->exp[t->log[y] + t->log[v]];
      // v / y = 2^(log v - log y); division by 0 gives 0.
      t->div[y][v] = (y == 0 || v == 0) ? 0 : t->exp[t->log[v] + 255 - t->log[y]];
    }
    // y = 1 reads exp[255], the start of the second period, and gives 1. Zero has no inverse and
    // is stored as 0.
    t->inv[y] = y == 0 ? 0 : t->exp[255 - t->log[y]];
    t->sqr[y] = t->mul[y][y];
    for (int i = 0; i < 16; ++i) {
      t->lo[y][i] = t->mul[y][i];
      t->hi[y][i] = t->mul[y][i << 4];
    }
    // Bit i of y * b is the parity of b's bits j whose y * 2^j has bit i.
    uint64_t matrix = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned bits = 0;
      // For y = 1 the row of bit i contains bit i alone, which makes the whole matrix
      // 0x0102040810204080.
      for (int j = 0; j < 8; ++j) bits |= ((t->mul[y][1 << j] >> i) & 1u) << j;
      matrix |= static_cast<uint64_t>(bits) << (8 * (7 - i));
    }
    t->affine[y] = matrix;
  }
}

// Checks the field tables and the region operations of `ops` against the field on fixed patterns.
bool SelfTest(const GfTables& t, const RegionOps& ops) {
  for (int x = 0; x < 256; ++x) {
    if (t.mul[x][0] != 0 || t.mul[0][x] != 0 || t.mul[1][x] != x) return false;
    for (int y = 1; y < 256; ++y) {
      const uint8_t p = t.mul[y][x];
      // The product p must divide back to either factor; x = 0 is left out as a divisor. Passing
      // for all x also shows that no row of mul for a non-zero y contains a value twice.
      if (x != 0 && (t.div[x][p] != y || t.div[y][p] != x)) return false;
    }
  }
  // 63 bytes exercise the narrower steps and tails: DotAvx2, for one, passes them on as 32, 16 and
  // 15 bytes.
  constexpr size_t kLen = 63;
  const uint8_t fills[] = {0x1F, 0xF7, 0x71, 0x55, 0xAA, 0x6C, 0xFF};
  for (uint8_t a : fills) {
    for (uint8_t b : fills) {
      uint8_t pa[kLen], pb[kLen], out[kLen];
      memset(pa, a, kLen);
      memset(pb, b, kLen);
      memset(out, b, kLen);
      ops.add(out, pa, kLen);
      for (uint8_t v : out) if (v != (a ^ b)) return false;
      memset(out, 0x33, kLen);
      ops.add2(out, pa, pb, kLen);
      for (uint8_t v : out) if (v != (0x33 ^ a ^ b)) return false;
      ops.add_set(out, pa, pb, kLen);
      for (uint8_t v : out) if (v != (a ^ b)) return false;
      // mul and mul_add are only defined for constants from 2 upwards.
      if (b < 2) continue;
      ops.mul(out, pa, b, kLen);
      for (uint8_t v : out) if (v != t.mul[b][a]) return false;
      memset(out, 0x5A, kLen);
      ops.mul_add(out, pa, b, kLen);
      for (uint8_t v : out) if (v != (0x5A ^ t.mul[b][a])) return false;
      // Two rows over two inputs: a * pa + b * pb and b * pa + pb.
      const uint8_t* srcs[2] = {pa, pb};
      uint8_t out2[kLen];
      uint8_t* outs[2] = {out, out2};
      const uint8_t coeffs[4] = {a, b, b, 1};
      ops.dot(outs, 2, srcs, 2, coeffs, false, 0, kLen);
      const uint8_t want = t.mul[a][a] ^ t.mul[b][b];
      const uint8_t want2 = t.mul[b][a] ^ b;
      for (size_t i = 0; i < kLen; ++i) if (out[i] != want || out2[i] != want2) return false;
    }
  }
  return true;
}

void Initialise() {
  // g_tables must be set before the tests below, since the kernels under test read the global and
  // not the reference given to SelfTest.
  g_tables = new GfTables;
  BuildTables(g_tables);
  bool ok = SelfTest(*g_tables, kWordOps);
#if RSFEC_HAVE_SSSE3_CODE
  // The order of the operands matters: && stops at the processor check, so the kernels are not run
  // on a processor that lacks their instructions. A variant that fails its test is merely left
  // unavailable.
  g_path_available[kCauchyPathSsse3] = ProcessorHasSsse3() && SelfTest(*g_tables, kSimdOps);
  // The 256-bit path's tails run the 128-bit code.
  g_path_available[kCauchyPathAvx2] =
      g_path_available[kCauchyPathSsse3] && ProcessorHasAvx2() && SelfTest(*g_tables, kAvx2Ops);
  // The GFNI paths take the AVX2 XOR forms.
  const bool gfni = g_path_available[kCauchyPathAvx2] && ProcessorHasGfni();
  g_path_available[kCauchyPathGfniAvx2] = gfni && SelfTest(*g_tables, kGfni256Ops);
  g_path_available[kCauchyPathGfniAvx512] = gfni && ProcessorHasAvx512Bw() && SelfTest(*g_tables, kGfni512Ops);
  // Searches from the highest value down, so the order of the enum is the order of preference. If
  // no vector path passed, g_best_path keeps its initial word path.
  for (int path = kPathCount - 1; path > kCauchyPathWords; --path) {
    if (g_path_available[path]) {
      g_best_path = static_cast<CauchyPath>(path);
      break;
    }
  }
  g_ops.store(OpsOf(g_best_path));
#endif
  g_init_result = ok ? kCauchyOk : kCauchyNullInput;
}

// The one place that triggers the set-up. Concurrent first callers wait in call_once until the
// tables are built and g_ops is chosen, so whatever multiplies through Ops() must have come
// through here earlier.
const GfTables& Tables() {
  std::call_once(g_once, Initialise);
  return *g_tables;
}

// Sources are numbered 0 to K - 1 and recovery rows from K on, all within one byte, so together
// they may not exceed 256. The fixed arrays of 256 entries in the coder rest on the same limit.
int CheckParams(const CauchyCoderParams& p) {
  if (p.source_count <= 0 || p.recovery_count <= 0 || p.block_bytes <= 0) return kCauchyInvalidParams;
  if (p.source_count + p.recovery_count > 256) return kCauchyTooManyBlocks;
  return kCauchyOk;
}

// Coefficient of source j in the recovery row x: (K ^ j) / (x ^ j).
inline uint8_t Coefficient(const GfTables& t, int k, int x, int j) { return t.div[x ^ j][k ^ j]; }

// Keeps the constants 0 and 1 away from mul_add, which does not cover them, and turns them into no
// work and a plain XOR.
void MulAdd(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  if (c == 0) return;
  if (c == 1) {
    Ops().add(dst, src, n);
  } else {
    Ops().mul_add(dst, src, c, n);
  }
}

void Mul(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
  if (c == 0) {
    memset(dst, 0, n);
  } else if (c == 1) {
    // Scaling a block in place by 1 needs no work at all. memmove, unlike memcpy, also permits
    // regions that overlap.
    if (dst != src) memmove(dst, src, n);
  } else {
    Ops().mul(dst, src, c, n);
  }
}

// outs[r] (^)= sum over j of coefficient(rows[r], srcs[j].index) * srcs[j], kDotRows rows a sweep.
void DotRows(const GfTables& t, int k, uint8_t* const* outs, const int* rows, int row_count,
             const CauchyBlock* const* srcs, int src_count, bool accumulate, size_t n) {
  // The arrays hold 256 sources; CheckParams keeps src_count below that.
  const uint8_t* src_data[256];
  for (int j = 0; j < src_count; ++j) src_data[j] = srcs[j]->data;
  uint8_t coeffs[kDotRows * 256];
  for (int first = 0; first < row_count; first += kDotRows) {
    // Ten rows run as sweeps of 4, 4 and 2.
    const int rows_now = row_count - first < kDotRows ? row_count - first : kDotRows;
    for (int r = 0; r < rows_now; ++r) {
      for (int j = 0; j < src_count; ++j) {
        coeffs[r * src_count + j] = Coefficient(t, k, rows[first + r], srcs[j]->index);
      }
    }
    // Each sweep writes its outputs before the next one reads the sources again, so with more than
    // kDotRows rows no output may share a buffer with a source.
    Ops().dot(outs + first, rows_now, src_data, src_count, coeffs, accumulate, 0, n);
  }
}

// Few missing sources: with R the recovery entries and H[i][r] = E(x_i, s_r) over the received sources s,
// missing = G^-1 R ^ (G^-1 H) received. One inversion of G, then one sweep over all K entries writes every
// missing source in place of its recovery entry.
int SolveInOneSweep(const GfTables& t, int k, CauchyBlock* const* recovery, const uint8_t* missing, int count,
                    CauchyBlock* const* received, int received_count, size_t n) {
  // `g` receives G and `inv` starts as the identity. The row operations that reduce `g` to the
  // identity turn `inv` into G^-1.
  uint8_t g[kDotRows][kDotRows];
  uint8_t inv[kDotRows][kDotRows] = {};
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) g[i][j] = Coefficient(t, k, recovery[i]->index, missing[j]);
    inv[i][i] = 1;
  }
  // Gauss-Jordan, the pivots on the diagonal.
  for (int c = 0; c < count; ++c) {
    // The multiplication row of 1 / pivot, which turns the pivot into 1. The pivot is non-zero for
    // the reason given in CauchyDecode, so no rows have to be exchanged.
    const uint8_t* scale = t.mul[t.inv[g[c][c]]];
    for (int j = 0; j < count; ++j) {
      g[c][j] = scale[g[c][j]];
      inv[c][j] = scale[inv[c][j]];
    }
    for (int i = 0; i < count; ++i) {
      if (i == c || g[i][c] == 0) continue;
      // Points into the multiplication table and is chosen before the loop, so clearing g[i][c] on
      // the way does not change the factor for the remaining columns.
      const uint8_t* f = t.mul[g[i][c]];
      for (int j = 0; j < count; ++j) {
        g[i][j] ^= f[g[c][j]];
        inv[i][j] ^= f[inv[c][j]];
      }
    }
  }
  // Inputs: the recovery entries, then the received sources.
  const uint8_t* srcs[256];
  uint8_t* outs[kDotRows];
  uint8_t coeffs[kDotRows * 256];
  for (int i = 0; i < count; ++i) {
    // Entry i is both input i and output i. The in-place rule of `dot` allows this because a
    // single sweep covers all outputs, which is why count may not exceed kDotRows.
    srcs[i] = outs[i] = recovery[i]->data;
    // A row has k coefficients because count + received_count is k: each entry is either a
    // recovery row or a received source.
    uint8_t* row = coeffs + i * k;
    for (int j = 0; j < count; ++j) row[j] = inv[i][j];
    for (int r = 0; r < received_count; ++r) {
      uint8_t c = 0;
      for (int l = 0; l < count; ++l) {
        // One entry of G^-1 H, built from row i of the inverse and the column of H for this
        // source. No minus sign appears, as subtraction is XOR too.
        c ^= t.mul[inv[i][l]][Coefficient(t, k, recovery[l]->index, received[r]->index)];
      }
      row[count + r] = c;
    }
  }
  for (int r = 0; r < received_count; ++r) srcs[count + r] = received[r]->data;
  Ops().dot(outs, count, srcs, k, coeffs, false, 0, n);
  // The new indices may be set only now, since the coefficients above were computed from the
  // recovery row numbers stored in the same field.
  for (int i = 0; i < count; ++i) recovery[i]->index = missing[i];
  return kCauchyOk;
}

}  // namespace

// Brings the set-up forward and reports its result. The other entry points call Tables()
// themselves where they need it, so they also work without this call.
int CauchyCoderInit(int version) {
  if (version != 2) return kCauchyBadVersion;
  Tables();
  return g_init_result;
}

// Produces a single recovery block. `row` counts from source_count upwards, not from 0, and the
// parameters and pointers must already satisfy what CauchyEncode checks.
void CauchyEncodeBlock(const CauchyCoderParams& params, const CauchyBlock* sources, int row, void* output) {
  const GfTables& t = Tables();
  const int k = params.source_count;
  const size_t n = static_cast<size_t>(params.block_bytes);
  uint8_t* out = static_cast<uint8_t*>(output);
  if (k == 1) {
    memcpy(out, sources[0].data, n);
    return;
  }
  if (row == k) {  // The first row is all ones: the XOR of the sources, folded in pairs.
    // K is at least 2 here, so sources[1] exists. With K = 5 the pairs are 0 with 1 and 2 with 3,
    // and source 4 is added alone.
    Ops().add_set(out, sources[0].data, sources[1].data, n);
    int j = 2;
    for (; j + 1 < k; j += 2) Ops().add2(out, sources[j].data, sources[j + 1].data, n);
    if (j < k) Ops().add(out, sources[j].data, n);
    return;
  }
  // The first source overwrites the output, which therefore needs no clearing; the others are
  // added to it.
  Mul(out, sources[0].data, Coefficient(t, k, row, 0), n);
  for (int j = 1; j < k; ++j) MulAdd(out, sources[j].data, Coefficient(t, k, row, j), n);
}

// `recovery` must have room for recovery_count blocks back to back: row K + r starts at byte r *
// block_bytes. The arguments are checked before anything is written.
int CauchyEncode(const CauchyCoderParams& params, const CauchyBlock* sources, void* recovery) {
  const int check = CheckParams(params);
  if (check != kCauchyOk) return check;
  if (!sources || !recovery) return kCauchyNullInput;
  for (int j = 0; j < params.source_count; ++j) {
    if (!sources[j].data) return kCauchyNullInput;
  }
  uint8_t* out = static_cast<uint8_t*>(recovery);
  const size_t n = static_cast<size_t>(params.block_bytes);
  const int k = params.source_count;
  const int m = params.recovery_count;
  if (k == 1) {
    // r is widened before the multiplication, so that the offset is not computed in int.
    for (int r = 0; r < m; ++r) memcpy(out + static_cast<size_t>(r) * n, sources[0].data, n);
    return kCauchyOk;
  }
  // Every parity row in one sweep over the sources.
  uint8_t* outs[256];
  int rows[256];
  const CauchyBlock* srcs[256];
  for (int r = 0; r < m; ++r) {
    outs[r] = out + static_cast<size_t>(r) * n;
    rows[r] = k + r;
  }
  // DotRows takes the coefficient from the index field, so sources[j].index must be j here.
  // CauchyEncodeBlock goes by the position in the array instead.
  for (int j = 0; j < k; ++j) srcs[j] = &sources[j];
  DotRows(Tables(), k, outs, rows, m, srcs, k, false, n);
  return kCauchyOk;
}

// `blocks` holds K entries in any order, sources with an index below K and recovery rows with K or
// more. On success each recovery entry has become a missing source, with its bytes in the same
// buffer and its index set to match. The array is not sorted, so the caller must go by the index.
int CauchyDecode(const CauchyCoderParams& params, CauchyBlock* blocks) {
  const int check = CheckParams(params);
  if (check != kCauchyOk) return check;
  if (!blocks) return kCauchyNullInput;
  const GfTables& t = Tables();
  const int k = params.source_count;
  const size_t n = static_cast<size_t>(params.block_bytes);
  for (int i = 0; i < k; ++i) {
    if (!blocks[i].data) return kCauchyNullInput;
  }
  if (k == 1) {  // Every row of a one-block group is the block itself.
    blocks[0].index = 0;
    return kCauchyOk;
  }

  bool have_source[256] = {};
  bool have_row[256] = {};
  // These point into the caller's array, so an index changed through them is changed in `blocks`.
  CauchyBlock* received[256];
  CauchyBlock* recovery[256];
  int received_count = 0;
  int recovery_count = 0;
  for (int i = 0; i < k; ++i) {
    const int index = blocks[i].index;
    if (index < k) {
      if (have_source[index]) return kCauchyDuplicateIndex;
      have_source[index] = true;
      received[received_count++] = &blocks[i];
    } else {
      // Two equal rows would leave the system unsolvable.
      if (have_row[index]) return kCauchyDuplicateIndex;
      have_row[index] = true;
      recovery[recovery_count++] = &blocks[i];
    }
  }
  // All K sources arrived, and their data and indices are already right.
  if (recovery_count == 0) return kCauchyOk;
  uint8_t missing[256];
  int missing_count = 0;
  // The missing sources are listed in ascending order. Entry i of this list is the source that
  // recovery entry i will become.
  for (int j = 0; j < k; ++j) {
    if (!have_source[j]) missing[missing_count++] = static_cast<uint8_t>(j);
  }
  // K entries and distinct sources: as many recovery entries as missing sources.
  const int count = recovery_count;

  // The only row is then K, whose coefficients are all 1. With K = 3 and sources 0 and 2 received,
  // the recovery block XORed with both leaves source 1.
  if (params.recovery_count == 1) {
    uint8_t* out = recovery[0]->data;
    for (int i = 0; i < received_count; ++i) Ops().add(out, received[i]->data, n);
    recovery[0]->index = missing[0];
    return kCauchyOk;
  }

  // G[i][j] = E(x_i, y_j) is a Cauchy matrix scaled by columns: every square submatrix, so every leading
  // minor, is non-zero, and eliminations need no pivoting.
  if (count <= kDotRows) return SolveInOneSweep(t, k, recovery, missing, count, received, received_count, n);

  // Take the received sources out of every recovery entry (all of them in one sweep over the sources):
  // what stays is G * missing.
  {
    uint8_t* outs[256];
    int rows[256];
    for (int i = 0; i < count; ++i) {
      outs[i] = recovery[i]->data;
      rows[i] = recovery[i]->index;
    }
    DotRows(t, k, outs, rows, count, received, received_count, true, n);
  }

  // An elimination factors G = L D U, applied to the blocks as it goes.
  constexpr int kStackScratch = 2048;
  uint8_t stack_scratch[kStackScratch];
  std::unique_ptr<uint8_t[]> heap_scratch;
  uint8_t* g = stack_scratch;
  // The stack buffer covers up to 45 missing sources (45 * 45 = 2025); with 46 the matrix takes
  // 2116 bytes and moves to the heap.
  if (count * count > kStackScratch) {
    heap_scratch.reset(new (std::nothrow) uint8_t[static_cast<size_t>(count) * count]);
    if (!heap_scratch) return kCauchyNullInput;
    g = heap_scratch.get();
  }
  for (int i = 0; i < count; ++i) {
    // Rows follow the recovery entries and columns the missing sources. This must be done while
    // the entries still carry their row numbers.
    for (int j = 0; j < count; ++j) g[i * count + j] = Coefficient(t, k, recovery[i]->index, missing[j]);
  }
  // Lower triangle, column by column.
  for (int j = 0; j < count; ++j) {
    const uint8_t pivot = g[j * count + j];
    const uint8_t* pivot_row = g + j * count;
    for (int i = j + 1; i < count; ++i) {
      uint8_t* row = g + i * count;
      // f = row[j] / pivot, chosen so that row[j] ^ f * pivot is 0.
      const uint8_t f = t.div[pivot][row[j]];
      if (f == 0) continue;
      const uint8_t* mul_f = t.mul[f];
      // Starts at column j because the columns to its left are already zero in both rows.
      for (int c = j; c < count; ++c) row[c] ^= mul_f[pivot_row[c]];
      // The blocks go through the same row operation as the matrix, which keeps each equation
      // true. The pivot block has already had all earlier columns removed.
      MulAdd(recovery[i]->data, recovery[j]->data, f, n);
    }
  }
  // Diagonal, then the upper triangle from the last column back.
  for (int j = count - 1; j >= 0; --j) {
    // On reaching j, the later sources have been taken out of this entry, so only pivot * source
    // remains and one division finishes it. The block must be scaled before the loop below uses
    // it.
    Mul(recovery[j]->data, recovery[j]->data, t.inv[g[j * count + j]], n);
    recovery[j]->index = missing[j];
    // Takes the finished source j out of the entries above. The matrix itself needs no update,
    // since column j is not read again.
    for (int i = 0; i < j; ++i) MulAdd(recovery[i]->data, recovery[j]->data, g[i * count + j], n);
  }
  return kCauchyOk;
}

void GfAddRegion(void* dst, const void* src, size_t n) {
  // Not needed for the XOR itself, but makes sure that the best kernels have been chosen.
  Tables();
  Ops().add(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n);
}

void GfAdd2Region(void* dst, const void* a, const void* b, size_t n) {
  Tables();
  Ops().add2(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), n);
}

void GfAddSetRegion(void* dst, const void* a, const void* b, size_t n) {
  Tables();
  Ops().add_set(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), n);
}

void GfMulRegion(void* dst, const void* src, uint8_t c, size_t n) {
  Tables();
  // Goes through Mul and not straight to the kernel, so c may be any value: 0 clears dst and 1
  // copies.
  Mul(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), c, n);
}

void GfMulAddRegion(void* dst, const void* src, uint8_t c, size_t n) {
  Tables();
  MulAdd(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), c, n);
}

uint8_t GfMul(uint8_t x, uint8_t y) { return Tables().mul[y][x]; }
// The table takes the divisor first, hence the swapped indices. Dividing by 0 gives 0, as does
// GfInv(0).
uint8_t GfDiv(uint8_t x, uint8_t y) { return Tables().div[y][x]; }
uint8_t GfInv(uint8_t x) { return Tables().inv[x]; }

bool CauchyPathAvailable(CauchyPath path) {
  // g_path_available is filled during the set-up, so it may only be read after this call.
  Tables();
  return path >= kCauchyPathWords && path < kPathCount && g_path_available[path];
}

CauchyPath CauchyBestPath() {
  Tables();
  return g_best_path;
}

bool CauchyUsePathForTesting(CauchyPath path) {
  if (!CauchyPathAvailable(path)) return false;
  // Takes effect for the whole process, from the next Ops() call in any thread. Passing
  // CauchyBestPath() restores the normal choice.
  g_ops.store(OpsOf(path));
  return true;
}

}  // namespace RSFEC
