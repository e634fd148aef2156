/*
 * Checks the erasure coder by encoding seeded random blocks, dropping some, decoding from the
 * survivors and comparing bytes, next to fixed products, reference vectors and return codes. Group
 * holds one encoded group and does the lose-and-rebuild check for the loss-pattern tests. The
 * parameterised suites repeat their bodies for each region path, and the second suite compares a
 * vector path with the 64-bit words. The path in use is a process-wide setting, so these tests
 * select it after CauchyCoderInit and put the best one back when done.
 */
#include "modules/rtp_rtcp/source/reed_solomon/cauchy_coder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace RSFEC {
namespace cauchy_coder_unittest {
namespace {

// A group's blocks: K sources then M recovery blocks, all `bytes` long.
struct Group {
  // The sources lie at the front of `data` and CauchyEncode writes the recovery blocks right
  // behind them, with the path selected at that moment. The same seed gives the same sources
  // again.
  Group(int k, int m, int bytes, uint32_t seed) : k(k), m(m), bytes(bytes), data(static_cast<size_t>(k + m) * bytes) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < static_cast<size_t>(k) * bytes; ++i) data[i] = static_cast<uint8_t>(rng());
    std::vector<CauchyBlock> sources(k);
    for (int j = 0; j < k; ++j) sources[j] = {Block(j), static_cast<uint8_t>(j)};
    EXPECT_EQ(CauchyEncode(Params(), sources.data(), Block(k)), kCauchyOk);
  }
  CauchyCoderParams Params() const { return {k, m, bytes}; }
  uint8_t* Block(int i) { return data.data() + static_cast<size_t>(i) * bytes; }

  // Decodes with the blocks of `lost` missing, using the survivors from `first_recovery` on; checks every
  // source comes back byte for byte.
  void ExpectRecovers(const std::vector<bool>& lost, int first_recovery = 0) {
    // Decoding overwrites recovery entries in place, so they are copied here; the group stays
    // intact and can serve the next loss pattern.
    std::vector<std::vector<uint8_t>> copies;
    std::vector<CauchyBlock> entries;
    for (int j = 0; j < k; ++j) {
      if (!lost[j]) entries.push_back({Block(j), static_cast<uint8_t>(j)});
    }
    std::vector<int> rows;
    for (int r = 0; r < m; ++r) {
      if (!lost[k + r]) rows.push_back(k + r);
    }
    // The start row varies which survivors are used when there are more than needed: with 3 rows
    // left and first_recovery 5, 5 % 3 = 2 puts the third row first. The empty test avoids a
    // modulo by zero.
    std::rotate(rows.begin(), rows.begin() + (rows.empty() ? 0 : first_recovery % rows.size()), rows.end());
    copies.reserve(k);
    // The decoder takes exactly K entries, so recovery rows are added just until the lost sources
    // are made up for.
    for (size_t i = 0; entries.size() < static_cast<size_t>(k) && i < rows.size(); ++i) {
      copies.emplace_back(Block(rows[i]), Block(rows[i]) + bytes);
      entries.push_back({copies.back().data(), static_cast<uint8_t>(rows[i])});
    }
    ASSERT_EQ(entries.size(), static_cast<size_t>(k));
    ASSERT_EQ(CauchyDecode(Params(), entries.data()), kCauchyOk);
    // A surviving source is compared with itself here, so the bytes that count are those of the
    // rebuilt entries, which now carry a source index below K.
    for (const CauchyBlock& entry : entries) {
      ASSERT_LT(entry.index, k);
      ASSERT_EQ(memcmp(entry.data, Block(entry.index), bytes), 0) << "source " << int{entry.index};
    }
  }

  int k, m, bytes;
  std::vector<uint8_t> data;
};

// The result also becomes part of the test names, where gtest accepts letters, digits and
// underscores; "?" is left for values outside the enum.
const char* PathName(CauchyPath path) {
  switch (path) {
    case kCauchyPathWords: return "Words";
    case kCauchyPathSsse3: return "Ssse3";
    case kCauchyPathAvx2: return "Avx2";
    case kCauchyPathGfniAvx2: return "GfniAvx2";
    case kCauchyPathGfniAvx512: return "GfniAvx512";
  }
  return "?";
}

// Whether the processor has what the path needs; the coder then offers the path unless its self-test failed.
bool ProcessorHas(CauchyPath path) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // Each vector path's condition includes that of the one before it, so a processor with GFNI but
  // no AVX2 counts as having neither GFNI path.
  const bool avx2 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2");
  const bool gfni = avx2 && __builtin_cpu_supports("gfni");
  switch (path) {
    case kCauchyPathWords: return true;
    case kCauchyPathSsse3: return __builtin_cpu_supports("ssse3");
    case kCauchyPathAvx2: return avx2;
    case kCauchyPathGfniAvx2: return gfni;
    case kCauchyPathGfniAvx512: return gfni && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
#endif
  return path == kCauchyPathWords;
}

// Skips a path the processor lacks (failing instead under CI=true for SSSE3 and AVX2, which every x86-64 CI
// machine has; GFNI and AVX-512 are newer than some of them); fails a path the processor has but the coder
// refused (its self-test failed).
void RequirePath(CauchyPath path) {
  // FAIL, GTEST_SKIP and ASSERT_TRUE return from this function alone, so a caller has to look at
  // IsSkipped() and HasFatalFailure() before it goes on.
  if (!ProcessorHas(path)) {
#if defined(__x86_64__)
    const char* ci = getenv("CI");
    const bool ci_has_it = path == kCauchyPathSsse3 || path == kCauchyPathAvx2;
    if (ci_has_it && ci && strcmp(ci, "true") == 0) FAIL() << PathName(path) << " missing on the CI machine";
#endif
    GTEST_SKIP() << "this processor lacks " << PathName(path)
                 << " (the GFNI paths need GFNI and AVX2, the 512-bit one also AVX-512F/BW)";
  }
  ASSERT_TRUE(CauchyPathAvailable(path)) << PathName(path) << " failed its self-test";
}

// Runs the test body once with each region path the processor has.
class CauchyCoderTest : public ::testing::TestWithParam<CauchyPath> {
 protected:
  void SetUp() override {
    ASSERT_EQ(CauchyCoderInit(2), kCauchyOk);
    RequirePath(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(CauchyUsePathForTesting(GetParam()));
  }
  // Runs after a skipped or failed SetUp too, so the next test does not inherit this one's path.
  void TearDown() override { CauchyUsePathForTesting(CauchyBestPath()); }
};

TEST(CauchyFieldTest, KnownProductsAndQuotients) {
  // Worked by hand: 2 * 0x80 = 0x100, reduced by 0x14D to 0x4D; 3 * 7 is (x + 1)(x^2 + x + 1) =
  // x^3 + 1 = 9. The inverse of 2 below is 0xA6, as 2 * 0xA6 = 0x14C and 0x14C ^ 0x14D = 1.
  struct Case {
    uint8_t x, y, product;
  } cases[] = {{2, 0x80, 0x4D}, {3, 7, 0x09}, {1, 0xAB, 0xAB}, {0, 0x55, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GfMul(c.x, c.y), c.product);
    EXPECT_EQ(GfMul(c.y, c.x), c.product);
  }
  EXPECT_EQ(GfInv(2), 0xA6);
  EXPECT_EQ(GfDiv(1, 2), 0xA6);
  EXPECT_EQ(GfDiv(5, 0), 0);
  for (int x = 1; x < 256; ++x) EXPECT_EQ(GfMul(static_cast<uint8_t>(x), GfInv(static_cast<uint8_t>(x))), 1);
}

// A refused version must not spoil a later call with the right one, and a repeated call must
// answer the same.
TEST(CauchyFieldTest, InitialisationVersions) {
  EXPECT_EQ(CauchyCoderInit(1), kCauchyBadVersion);
  EXPECT_EQ(CauchyCoderInit(3), kCauchyBadVersion);
  EXPECT_EQ(CauchyCoderInit(2), kCauchyOk);
  EXPECT_EQ(CauchyCoderInit(2), kCauchyOk);
}

TEST_P(CauchyCoderTest, ReferenceVectors) {
  // The first recovery row is the plain XOR of the sources: 0x10 ^ 0x20 ^ 0x30 = 0x00 and 0x01 ^
  // 0x02 = 0x03. The second row shows the other coefficients.
  struct Case {
    std::vector<uint8_t> sources;
    std::vector<uint8_t> rows;  // rows K, K+1, ...
  } cases[] = {
      {{0x10, 0x20, 0x30}, {0x00, 0x96}},
      {{0x01, 0x02}, {0x03, 0xC6}},
      {{0x7E}, {0x7E, 0x7E, 0x7E}},  // one source: every row is a copy
  };
  for (const Case& c : cases) {
    const int k = static_cast<int>(c.sources.size());
    const int m = static_cast<int>(c.rows.size());
    std::vector<uint8_t> sources = c.sources;
    std::vector<CauchyBlock> blocks;
    for (int j = 0; j < k; ++j) blocks.push_back({&sources[j], static_cast<uint8_t>(j)});
    // The 0xEE fill makes an unwritten byte visible; a zeroed buffer would already match the
    // expected 0x00 of the first case.
    std::vector<uint8_t> out(m, 0xEE);
    ASSERT_EQ(CauchyEncode({k, m, 1}, blocks.data(), out.data()), kCauchyOk);
    EXPECT_EQ(out, c.rows) << "K=" << k;
  }
}

TEST_P(CauchyCoderTest, ReturnCodes) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, out[16];
  CauchyBlock two[2] = {{a, 0}, {b, 1}};
  struct Case {
    CauchyCoderParams params;
    int encode, decode;
  } cases[] = {
      {{0, 1, 4}, kCauchyInvalidParams, kCauchyInvalidParams},
      {{2, 0, 4}, kCauchyInvalidParams, kCauchyInvalidParams},
      {{2, 1, 0}, kCauchyInvalidParams, kCauchyInvalidParams},
      {{2, 255, 4}, kCauchyTooManyBlocks, kCauchyTooManyBlocks},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CauchyEncode(c.params, two, out), c.encode);
    EXPECT_EQ(CauchyDecode(c.params, two), c.decode);
  }
  EXPECT_EQ(CauchyEncode({2, 2, 4}, nullptr, out), kCauchyNullInput);
  EXPECT_EQ(CauchyEncode({2, 2, 4}, two, nullptr), kCauchyNullInput);
  EXPECT_EQ(CauchyDecode({2, 2, 4}, nullptr), kCauchyNullInput);

  // K + M = 256 is the largest group.
  std::vector<uint8_t> one_source(4, 9), recovery(255 * 4);
  // Here the highest row index is 255, the last a uint8_t can hold; with M = 256 the sum is 257
  // and the group is refused.
  CauchyBlock single{one_source.data(), 0};
  EXPECT_EQ(CauchyEncode({1, 255, 4}, &single, recovery.data()), kCauchyOk);
  EXPECT_EQ(CauchyEncode({1, 256, 4}, &single, recovery.data()), kCauchyTooManyBlocks);
}

TEST_P(CauchyCoderTest, DuplicatesAndNothingMissing) {
  Group group(6, 3, 32, 7);
  // Two entries claiming source 4.
  std::vector<uint8_t> copy(group.Block(4), group.Block(4) + 32);
  std::vector<CauchyBlock> entries;
  for (int j = 0; j < 5; ++j) entries.push_back({group.Block(j), static_cast<uint8_t>(j)});
  entries.push_back({copy.data(), 4});
  EXPECT_EQ(CauchyDecode(group.Params(), entries.data()), kCauchyDuplicateIndex);
  // One recovery row twice: no solution, refused rather than garbage.
  std::vector<uint8_t> row_a(group.Block(7), group.Block(7) + 32), row_b = row_a;
  // Sources 0 to 3 stay and row 7 comes twice, which makes the K = 6 entries. Both are copies, so
  // the group's own row is untouched for the last check.
  entries.resize(4);
  entries.push_back({row_a.data(), 7});
  entries.push_back({row_b.data(), 7});
  EXPECT_EQ(CauchyDecode(group.Params(), entries.data()), kCauchyDuplicateIndex);

  // All K sources: nothing changes.
  const std::vector<uint8_t> before = group.data;
  entries.clear();
  for (int j = 0; j < 6; ++j) entries.push_back({group.Block(j), static_cast<uint8_t>(j)});
  EXPECT_EQ(CauchyDecode(group.Params(), entries.data()), kCauchyOk);
  EXPECT_EQ(group.data, before);
}

// A set bit in the mask is a lost block, and masks with more than M bits are passed over as fewer
// than K blocks would survive. The 13-byte blocks take one 64-bit word and 5 bytes more.
TEST_P(CauchyCoderTest, EveryLossPatternOfSmallGroups) {
  for (int k = 1; k <= 11; ++k) {
    for (int m = 1; k + m <= 12; ++m) {
      Group group(k, m, 13, static_cast<uint32_t>(k * 100 + m));
      const int total = k + m;
      for (uint32_t mask = 0; mask < (1u << total); ++mask) {
        if (__builtin_popcount(mask) > m) continue;
        std::vector<bool> lost(total);
        for (int i = 0; i < total; ++i) lost[i] = (mask >> i) & 1;
        group.ExpectRecovers(lost, static_cast<int>(mask));
        // A fatal failure inside ExpectRecovers ends just that method, so the loop stops here and
        // names the pattern that failed.
        if (HasFatalFailure()) {
          ADD_FAILURE() << "K=" << k << " M=" << m << " lost mask " << mask;
          return;
        }
      }
    }
  }
}

TEST_P(CauchyCoderTest, RandomLossPatternsUpTo256Blocks) {
  struct Case {
    int k, m, bytes;
  } cases[] = {{200, 56, 37}, {128, 128, 64}, {1, 255, 9}, {255, 1, 17}, {100, 60, 1200}, {30, 20, 65536}};
  std::mt19937 rng(42);
  for (const Case& c : cases) {
    Group group(c.k, c.m, c.bytes, static_cast<uint32_t>(c.k));
    const int total = c.k + c.m;
    for (int round = 0; round < 3; ++round) {
      std::vector<int> order(total);
      for (int i = 0; i < total; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      // As many lost as can be recovered, most of them sources (46 or more recovery entries: heap scratch).
      std::vector<bool> lost(total);
      int dropped = 0;
      // Sources are dropped as they come up and recovery blocks one time in four, until M are
      // gone. For K = 1, M = 255 that loses the single source and about a quarter of the rows.
      for (int i : order) {
        if (dropped == c.m) break;
        if (i < c.k || rng() % 4 == 0) {
          lost[i] = true;
          ++dropped;
        }
      }
      group.ExpectRecovers(lost, round);
      ASSERT_FALSE(HasFatalFailure()) << "K=" << c.k << " M=" << c.m;
    }
  }
}

// Paths the processor lacks are listed as well; RequirePath decides at run time whether to skip
// them.
INSTANTIATE_TEST_SUITE_P(Paths, CauchyCoderTest,
                         ::testing::Values(kCauchyPathWords, kCauchyPathSsse3, kCauchyPathAvx2, kCauchyPathGfniAvx2,
                                           kCauchyPathGfniAvx512),
                         [](const ::testing::TestParamInfo<CauchyPath>& info) { return PathName(info.param); });

// The vector paths and the 64-bit path must write the same bytes: region by region at odd offsets and
// lengths, and for whole encodes and decodes (every parity row at once, and the multi-row decode sweep).
class CauchySameBytesTest : public ::testing::TestWithParam<CauchyPath> {};

TEST_P(CauchySameBytesTest, SameBytesAsTheWordPath) {
  const CauchyPath path = GetParam();
  ASSERT_EQ(CauchyCoderInit(2), kCauchyOk);
  RequirePath(path);
  if (IsSkipped() || HasFatalFailure()) return;
  std::mt19937 rng(5);
  std::vector<uint8_t> a(4200), b(4200);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  // Chains the five region operations on one buffer, with source and destination at different
  // offsets and one multiplication in place. The whole 4200 bytes are returned, so a write outside
  // the n bytes shows up too. The farthest access ends at 4009, for n = 4000.
  auto run = [&](CauchyPath p, size_t offset, size_t n, uint8_t c) {
    CauchyUsePathForTesting(p);
    std::vector<uint8_t> out(b.begin(), b.end());
    GfMulAddRegion(out.data() + offset, a.data() + offset + 1, c, n);
    GfAdd2Region(out.data() + offset, a.data() + 3, b.data() + 5, n);
    GfMulRegion(out.data() + 2, out.data() + 2, c, n);
    GfAddRegion(out.data(), a.data() + 7, n);
    // Source and destination overlap here, the source 8 bytes ahead, so a pass from low to high
    // addresses reads bytes before it overwrites them.
    GfAddSetRegion(out.data() + 1, out.data() + 9, a.data(), n);
    return out;
  };
  for (size_t n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 127, 1200, 4000}) {
    for (size_t offset : {0, 1, 5}) {
      // Setting bit 1 keeps the factor at 2 or more, so it is never 0 or 1, whose products need no
      // real multiplication.
      const uint8_t c = static_cast<uint8_t>(rng() | 2);
      EXPECT_EQ(run(path, offset, n, c), run(kCauchyPathWords, offset, n, c)) << "n=" << n << " offset=" << offset;
    }
  }
  struct Shape {
    int k, m, bytes;
  } shapes[] = {{20, 10, 1},  {20, 10, 31}, {20, 10, 1200}, {20, 10, 1203}, {10, 4, 65536 + 47},
                {9, 4, 1203}, {5, 2, 33},   {3, 7, 95},     {2, 1, 64}};
  for (const Shape& shape : shapes) {
    std::vector<uint8_t> parity[2], decoded[2];
    const CauchyPath paths[2] = {kCauchyPathWords, path};
    for (int p = 0; p < 2; ++p) {
      CauchyUsePathForTesting(paths[p]);
      Group group(shape.k, shape.m, shape.bytes, 99);
      // Saved before decoding, which writes the rebuilt sources over these same recovery blocks.
      parity[p].assign(group.Block(shape.k), group.Block(shape.k + shape.m));
      // The first min(K, M) sources lost; the recovery blocks in their place are rebuilt in place.
      const int lost = std::min(shape.k, shape.m);
      std::vector<CauchyBlock> entries;
      // Sources 0 to lost - 1 are missing and the r-th recovery entry gets the r-th of them. For K
      // = 20, M = 10, blocks 20 to 29 turn into sources 0 to 9 in order, so one memcmp covers
      // them.
      for (int r = 0; r < lost; ++r) entries.push_back({group.Block(shape.k + r), static_cast<uint8_t>(shape.k + r)});
      for (int j = lost; j < shape.k; ++j) entries.push_back({group.Block(j), static_cast<uint8_t>(j)});
      ASSERT_EQ(CauchyDecode(group.Params(), entries.data()), kCauchyOk);
      decoded[p].assign(group.Block(shape.k), group.Block(shape.k + lost));
      EXPECT_EQ(memcmp(decoded[p].data(), group.Block(0), decoded[p].size()), 0) << shape.k << " " << shape.bytes;
    }
    EXPECT_EQ(parity[0], parity[1]) << "K=" << shape.k << " M=" << shape.m << " bytes=" << shape.bytes;
    EXPECT_EQ(decoded[0], decoded[1]) << "K=" << shape.k << " M=" << shape.m << " bytes=" << shape.bytes;
  }
  CauchyUsePathForTesting(CauchyBestPath());
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, CauchySameBytesTest,
                         ::testing::Values(kCauchyPathSsse3, kCauchyPathAvx2, kCauchyPathGfniAvx2,
                                           kCauchyPathGfniAvx512),
                         [](const ::testing::TestParamInfo<CauchyPath>& info) { return PathName(info.param); });

TEST(CauchyPathTest, WidestAvailablePathIsChosen) {
  ASSERT_EQ(CauchyCoderInit(2), kCauchyOk);
  EXPECT_TRUE(CauchyPathAvailable(kCauchyPathWords));
  EXPECT_FALSE(CauchyPathAvailable(static_cast<CauchyPath>(-1)));
  EXPECT_FALSE(CauchyPathAvailable(static_cast<CauchyPath>(kCauchyPathGfniAvx512 + 1)));
  CauchyPath best = kCauchyPathWords;
  // Listed from slowest to fastest, so the last available one is what the coder should have
  // chosen.
  for (CauchyPath path : {kCauchyPathSsse3, kCauchyPathAvx2, kCauchyPathGfniAvx2, kCauchyPathGfniAvx512}) {
    if (CauchyPathAvailable(path)) best = path;
  }
  EXPECT_EQ(CauchyBestPath(), best);
}

}  // namespace
}  // namespace cauchy_coder_unittest
}  // namespace RSFEC
