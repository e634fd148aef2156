/*
 * Checks that integers written to raw bytes in either byte order have the expected layout and read
 * back unchanged, including negative values narrower than their type.
 */
#include "modules/rtp_rtcp/source/byte_io.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(ByteIoTest, BigAndLittleEndianRoundTrip) {
  uint8_t buf[8];
  ByteWriter<uint32_t, 3>::WriteBigEndian(buf, 0x123456);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ((ByteReader<uint32_t, 3>::ReadBigEndian(buf)), 0x123456u);

  // 1001 is 0x03E9, so the low byte E9 comes first.
  ByteWriter<uint32_t>::WriteLittleEndian(buf, 1001);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0xE9, 0x03, 0x00, 0x00}));
  EXPECT_EQ(ByteReader<uint32_t>::ReadLittleEndian(buf), 1001u);

  ByteWriter<uint64_t>::WriteBigEndian(buf, 0x0102030405060708ull);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[7], 0x08);
  EXPECT_EQ(ByteReader<uint64_t>::ReadBigEndian(buf), 0x0102030405060708ull);
}

TEST(ByteIoTest, SignedValuesOfFewerBytesAreSignExtended) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
  };
  // The boundary is bit 23: 0x800000 has it set and reads as the lowest 24-bit value, while
  // 0x7FFFFF does not and stays positive. Writing drops the top byte, which returns the same three
  // bytes.
  const Case kCases[] = {
      {{0xFF, 0xFF, 0xFF}, -1},
      {{0x80, 0x00, 0x00}, -0x800000},
      {{0x7F, 0xFF, 0xFF}, 0x7FFFFF},
      {{0x00, 0x00, 0x01}, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ((ByteReader<int32_t, 3>::ReadBigEndian(c.bytes.data())), c.value);
    uint8_t out[3];
    ByteWriter<int32_t, 3>::WriteBigEndian(out, c.value);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), c.bytes);
  }
  const uint8_t minus_two[] = {0xFF, 0xFE};
  EXPECT_EQ(ByteReader<int16_t>::ReadBigEndian(minus_two), -2);
}

}  // namespace
}  // namespace webrtc
