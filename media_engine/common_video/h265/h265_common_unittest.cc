/*
 * Checks the NAL unit type extraction, the rounded-up logarithm and the key picture test against
 * fixed values.
 */
#include "common_video/h265/h265_common.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace H265 {
namespace {

// The type is the byte shifted right by one and cut to six bits: 0x42 gives 33, kSps.
TEST(H265Common, NaluTypeFromTheFirstHeaderByte) {
  EXPECT_EQ(ParseNaluType(0x40), kVps);
  EXPECT_EQ(ParseNaluType(0x42), kSps);
  EXPECT_EQ(ParseNaluType(0x44), kPps);
  EXPECT_EQ(ParseNaluType(0x26), kIdrWRadl);
  EXPECT_EQ(ParseNaluType(0x2A), kCra);
  EXPECT_EQ(ParseNaluType(0x60), kAp);
  EXPECT_EQ(ParseNaluType(0x62), kFu);
  // F and the high LayerId bit do not count.
  EXPECT_EQ(ParseNaluType(0x80 | 0x02 | 0x01), kTrailR);
}

TEST(H265Common, Log2Ceiling) {
  // 256 and 257 straddle a power of two, where the width grows from 8 to 9.
  const std::pair<uint64_t, uint32_t> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {240, 8}, {256, 8},
                                                 {257, 9}, {0, 0}, {uint64_t{1} << 40, 40}};
  for (const auto& c : cases) EXPECT_EQ(Log2Ceiling(c.first), c.second) << c.first;
}

TEST(H265Common, IdrAndCraAreTheKeyPictures) {
  // Covers the whole range of a six-bit type.
  for (int type = 0; type < 64; ++type) {
    EXPECT_EQ(IsIdrOrCra(static_cast<uint8_t>(type)), type == 19 || type == 20 || type == 21) << type;
  }
}

}  // namespace
}  // namespace H265
}  // namespace webrtc
