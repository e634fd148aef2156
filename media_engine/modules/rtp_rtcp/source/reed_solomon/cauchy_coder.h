// A maximum-distance-separable erasure code over GF(2^8) (polynomial 0x14D) with normalised Cauchy generator
// rows: K equal-sized source blocks give M recovery blocks, and any K of the K + M rebuild the sources. No
// state per call; the field tables and the choice of SIMD region code are process-wide, built once.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_CAUCHY_CODER_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_CAUCHY_CODER_H_

#include <stddef.h>
#include <stdint.h>

namespace RSFEC {

struct CauchyCoderParams {
  int source_count = 0;    // K
  int recovery_count = 0;  // M
  int block_bytes = 0;
};

struct CauchyBlock {
  uint8_t* data = nullptr;
  // 0..K-1 for a source block, K..K+M-1 for a recovery block (its row).
  uint8_t index = 0;
};

enum CauchyResult : int {
  kCauchyOk = 0,
  kCauchyInvalidParams = -1,   // K, M or the block size not positive
  kCauchyTooManyBlocks = -2,   // K + M above 256
  kCauchyNullInput = -3,       // a null array, or (at initialisation) the self-test failed
  kCauchyDuplicateIndex = -5,  // two entries name the same source (or the same row)
  kCauchyBadVersion = -10,
};

// `version` must be 2. Builds and checks the tables on the first call in the process (thread-safe); later
// calls answer at once with the first call's result.
int CauchyCoderInit(int version);

// `recovery` receives M blocks in row order (row K first), each block_bytes long.
int CauchyEncode(const CauchyCoderParams& params, const CauchyBlock* sources, void* recovery);
// One recovery block of row `row` (K..K+M-1) into `output`.
void CauchyEncodeBlock(const CauchyCoderParams& params, const CauchyBlock* sources, int row, void* output);
// `blocks` holds exactly K entries of one group. On success each recovery entry holds, in place, a missing
// source block and carries its index; the i-th recovery entry (array order) gets the i-th missing index.
int CauchyDecode(const CauchyCoderParams& params, CauchyBlock* blocks);

// Region operations over n bytes, any alignment.
void GfAddRegion(void* dst, const void* src, size_t n);                      // dst ^= src
void GfAdd2Region(void* dst, const void* a, const void* b, size_t n);        // dst ^= a ^ b
void GfAddSetRegion(void* dst, const void* a, const void* b, size_t n);      // dst = a ^ b
void GfMulRegion(void* dst, const void* src, uint8_t c, size_t n);           // dst = c * src (dst may be src)
void GfMulAddRegion(void* dst, const void* src, uint8_t c, size_t n);        // dst ^= c * src

// Field arithmetic (for tests and the header's callers).
uint8_t GfMul(uint8_t x, uint8_t y);
uint8_t GfDiv(uint8_t x, uint8_t y);  // x / y; 0 for y = 0
uint8_t GfInv(uint8_t x);

// The region code: 64-bit words, 128-bit (SSSE3) or 256-bit (AVX2) nibble-table shuffles, or GFNI bit-matrix
// multiplication on 256-bit (AVX2) or 512-bit (AVX-512) vectors, all giving the same bytes. The fastest the
// processor has (the last available in this order) is chosen at initialisation.
enum CauchyPath : int {
  kCauchyPathWords = 0,
  kCauchyPathSsse3 = 1,
  kCauchyPathAvx2 = 2,
  kCauchyPathGfniAvx2 = 3,
  kCauchyPathGfniAvx512 = 4,
};
bool CauchyPathAvailable(CauchyPath path);
CauchyPath CauchyBestPath();
// Tests and benchmarks only (false when the processor lacks the path). Not for use while other threads code.
bool CauchyUsePathForTesting(CauchyPath path);

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_CAUCHY_CODER_H_
