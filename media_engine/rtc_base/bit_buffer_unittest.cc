/*
 * Checks the bit reader and writer against hand-written bit strings and against each other.
 * FromBits turns a string of 0s and 1s into input for a reader, and ToBits turns a writer's output
 * back into a string, so the tables show the coded bits directly. Many tests also compare
 * RemainingBitCount, to show that a success moved by the exact code length or that a failure left
 * the position alone.
 */
#include "rtc_base/bit_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// "0101 1" -> bytes, padded with `pad` bits up to a whole byte. Spaces are ignored.
std::vector<uint8_t> FromBits(const std::string& bits, bool pad = false) {
  std::vector<uint8_t> out;
  size_t n = 0;
  for (char c : bits) {
    if (c == ' ')
      continue;
    // With pad, a new byte starts as 0xff and the 0 characters clear their bits, so the unused
    // tail stays ones: "010" gives 0x5f. Without pad it gives 0x40.
    if (n % 8 == 0)
      out.push_back(pad ? 0xff : 0);
    if (c == '1')
      out.back() |= 0x80 >> (n % 8);
    else if (pad)
      out.back() &= ~(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::string ToBits(const uint8_t* bytes, size_t bit_count) {
  std::string s;
  for (size_t i = 0; i < bit_count; ++i)
    s += (bytes[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return s;
}

const std::string kZeros31(31, '0');
const std::string kOnes31(31, '1');

TEST(BitBufferTest, ExpGolombKnownCodes) {
  struct Case {
    std::string bits;
    uint32_t value;
  } cases[] = {
      {"1", 0},
      {"010", 1},
      {"011", 2},
      {"00100", 3},
      {"00101", 4},
      {"00111", 6},
      {"0001000", 7},
      {"000011110", 29},
      {"00000000100000000", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Trying zeros and then ones after the code shows that the value and the length read do not
    // depend on the bits that follow.
    for (bool pad : {false, true}) {
      std::vector<uint8_t> bytes = FromBits(c.bits, pad);
      BitBuffer reader(bytes.data(), bytes.size());
      uint32_t v = 12345;
      ASSERT_TRUE(reader.ReadExponentialGolomb(&v));
      EXPECT_EQ(c.value, v);
      EXPECT_EQ(bytes.size() * 8 - c.bits.size(), reader.RemainingBitCount());
    }
    uint8_t out[8] = {0};
    BitBufferWriter writer(out, sizeof(out));
    ASSERT_TRUE(writer.WriteExponentialGolomb(c.value));
    EXPECT_EQ(c.bits, ToBits(out, c.bits.size()));
    EXPECT_EQ(sizeof(out) * 8 - c.bits.size(), writer.RemainingBitCount());
  }
}

TEST(BitBufferTest, ExpGolombLimits) {
  // The largest code: 31 zeros, then 32 bits 1 + 31 ones -> 2^32 - 2.
  std::vector<uint8_t> max = FromBits(kZeros31 + "1" + kOnes31);
  BitBuffer r(max.data(), max.size());
  uint32_t v;
  ASSERT_TRUE(r.ReadExponentialGolomb(&v));
  EXPECT_EQ(0xfffffffeu, v);

  // 32 leading zeros would not fit 32 bits: fail without moving.
  std::vector<uint8_t> over = FromBits(kZeros31 + "0" + "1" + kOnes31 + "1");
  // The string has 65 bits and fills 9 bytes, so the failure comes from the limit on zeros, not
  // from running out of input.
  BitBuffer r2(over.data(), over.size());
  EXPECT_FALSE(r2.ReadExponentialGolomb(&v));
  EXPECT_EQ(over.size() * 8, r2.RemainingBitCount());

  uint8_t out[16] = {0};
  BitBufferWriter w(out, sizeof(out));
  EXPECT_FALSE(w.WriteExponentialGolomb(0xffffffffu));
  // 0xfffffffe + 1 has 32 bits, so the code takes 31 + 32 = 63 bits. The refused call before it
  // must leave the position at 0, or the string compared below would be shifted.
  ASSERT_TRUE(w.WriteExponentialGolomb(0xfffffffeu));
  EXPECT_EQ(kZeros31 + "1" + kOnes31, ToBits(out, 63));
}

TEST(BitBufferTest, TruncatedExpGolombFailsWithoutMoving) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t start_bit;
  } cases[] = {
      {{}, 0},
      {{0x01}, 0},              // seven zeros, the one, then seven bits missing
      {{0x00, 0x00, 0x00}, 0},  // no terminating one at all
      {{0xff, 0xf0}, 12},       // four zeros at the end
      {{0x00, 0x00, 0x00, 0x00, 0x00}, 3},
      {{0x10}, 4},              // "0000" after the one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    BitBuffer r(c.bytes.data(), c.bytes.size());
    // Moves to the tail under test: at bit 4, 0x10 has just 0000 left. The five zero bytes leave
    // 37 zeros after bit 3, so that case fails on the limit of 31 zeros, not at the end.
    ASSERT_TRUE(r.ConsumeBits(c.start_bit));
    const uint64_t remaining = r.RemainingBitCount();
    uint32_t v;
    int32_t sv;
    EXPECT_FALSE(r.ReadExponentialGolomb(&v));
    EXPECT_FALSE(r.ReadSignedExponentialGolomb(&sv));
    EXPECT_EQ(remaining, r.RemainingBitCount());
  }
}

TEST(BitBufferTest, SignedExpGolomb) {
  struct Case {
    std::string bits;
    int32_t value;
  } cases[] = {{"1", 0}, {"010", 1}, {"011", -1}, {"00100", 2}, {"00101", -2}, {"00110", 3}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = FromBits(c.bits);
    BitBuffer r(bytes.data(), bytes.size());
    int32_t v;
    ASSERT_TRUE(r.ReadSignedExponentialGolomb(&v));
    EXPECT_EQ(c.value, v) << c.bits;
    uint8_t out[4] = {0};
    BitBufferWriter w(out, sizeof(out));
    ASSERT_TRUE(w.WriteSignedExponentialGolomb(c.value));
    EXPECT_EQ(c.bits, ToBits(out, c.bits.size()));
  }
  // The extremes that fit, and INT32_MIN which does not.
  for (int32_t v : {INT32_MAX, -INT32_MAX}) {
    // INT32_MAX maps to code number 2^32 - 3 and -INT32_MAX to 2^32 - 2, the largest the unsigned
    // code holds; both take 63 of these 64 bits.
    uint8_t out[8] = {0};
    BitBufferWriter w(out, sizeof(out));
    ASSERT_TRUE(w.WriteSignedExponentialGolomb(v));
    BitBuffer r(out, sizeof(out));
    int32_t back;
    ASSERT_TRUE(r.ReadSignedExponentialGolomb(&back));
    EXPECT_EQ(v, back);
  }
  uint8_t out[8] = {0};
  BitBufferWriter w(out, sizeof(out));
  EXPECT_FALSE(w.WriteSignedExponentialGolomb(INT32_MIN));
}

TEST(BitBufferTest, ReadAndPeekAcrossBytes) {
  const uint8_t bytes[] = {0xa5, 0x3c, 0xff, 0x01};  // 1010 0101 0011 1100 1111 1111 0000 0001
  BitBuffer r(bytes, sizeof(bytes));
  uint32_t v;
  ASSERT_TRUE(r.PeekBits(&v, 3));
  EXPECT_EQ(5u, v);
  EXPECT_EQ(32u, r.RemainingBitCount());
  ASSERT_TRUE(r.ReadBits(&v, 3));
  EXPECT_EQ(5u, v);
  // Takes the last 5 bits of the first byte and the first 5 of the second, moving from bit 3 to
  // bit 13, which is byte 1, bit 5.
  ASSERT_TRUE(r.ReadBits(&v, 10));  // 0 0101 0011 1 -> 0b0010100111
  EXPECT_EQ(0xa7u, v);
  size_t byte, bit;
  r.GetCurrentOffset(&byte, &bit);
  EXPECT_EQ(1u, byte);
  EXPECT_EQ(5u, bit);
  ASSERT_TRUE(r.ReadBits(&v, 0));
  EXPECT_EQ(0u, v);
  EXPECT_FALSE(r.ReadBits(&v, 20));  // only 19 left
  EXPECT_EQ(19u, r.RemainingBitCount());
  EXPECT_FALSE(r.ReadBits(&v, 33));  // wider than the output
  ASSERT_TRUE(r.Seek(0, 0));
  ASSERT_TRUE(r.ReadUInt32(&v));
  EXPECT_EQ(0xa53cff01u, v);
  EXPECT_FALSE(r.ReadBits(&v, 1));
  uint64_t v64;
  ASSERT_TRUE(r.Seek(0, 4));
  ASSERT_TRUE(r.ReadBits(&v64, 28));
  EXPECT_EQ(0x53cff01u, v64);
}

TEST(BitBufferTest, TypedReadsAndConsume) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  BitBuffer r(bytes, sizeof(bytes));
  uint8_t u8;
  uint16_t u16;
  ASSERT_TRUE(r.ReadUInt8(&u8));
  EXPECT_EQ(0x12, u8);
  ASSERT_TRUE(r.ReadUInt16(&u16));
  EXPECT_EQ(0x3456, u16);
  EXPECT_FALSE(r.ReadUInt8(&u8));
  ASSERT_TRUE(r.Seek(1, 0));
  EXPECT_FALSE(r.ConsumeBytes(3));
  EXPECT_FALSE(r.ConsumeBits(17));
  ASSERT_TRUE(r.ConsumeBits(9));
  // Bit 9 of the remaining 16 lies inside a byte, yet this succeeds: ConsumeBytes moves by
  // multiples of 8 bits and needs no alignment.
  ASSERT_TRUE(r.ConsumeBytes(0));
  EXPECT_EQ(7u, r.RemainingBitCount());
}

TEST(BitBufferTest, SeekBounds) {
  const uint8_t bytes[2] = {0, 0};
  BitBuffer r(bytes, sizeof(bytes));
  struct Case {
    size_t byte, bit;
    bool ok;
  } cases[] = {{0, 0, true}, {1, 7, true}, {2, 0, true}, {2, 1, false}, {0, 8, false}, {3, 0, false}};
  // Two bytes make 2.0 the end position, which is allowed, while 2.1 lies past it. A bit offset of
  // 8 is refused rather than carried into the next byte.
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, r.Seek(c.byte, c.bit)) << c.byte << "." << c.bit;
  EXPECT_EQ(0u, BitBuffer(nullptr, 10).RemainingBitCount());
}

TEST(BitBufferTest, NonSymmetric) {
  // n = 5: values 0..2 take 2 bits, 3 and 4 take 3 bits.
  struct Case {
    uint32_t value, num_values;
    std::string bits;
  } cases[] = {{0, 5, "00"}, {2, 5, "10"}, {3, 5, "110"}, {4, 5, "111"}, {0, 1, ""},
               {3, 4, "11"}, {6, 7, "111"}, {0, 7, "00"}};
  // For 7 values m is 8 - 7 = 1, so 0 alone has a 2-bit code and 6 is sent as 6 + 1 = 7, or 111.
  // For 4 values m is 0 and the codes are plain 2-bit numbers.
  for (const Case& c : cases) {
    uint8_t out[4] = {0};
    BitBufferWriter w(out, sizeof(out));
    ASSERT_TRUE(w.WriteNonSymmetric(c.value, c.num_values));
    EXPECT_EQ(c.bits, ToBits(out, c.bits.size())) << c.value << "/" << c.num_values;
    EXPECT_EQ(32 - c.bits.size(), w.RemainingBitCount());
    BitBuffer r(out, sizeof(out));
    uint32_t v;
    ASSERT_TRUE(r.ReadNonSymmetric(&v, c.num_values));
    EXPECT_EQ(c.value, v);
  }
  // Every value of several ranges round-trips.
  for (uint32_t n : {2u, 3u, 9u, 100u, 1u << 20}) {
    uint8_t out[8] = {0};
    // The array is not cleared between values, so a write must also clear bits left by the one
    // before.
    for (uint32_t val : {0u, n / 2, n - 1}) {
      BitBufferWriter w(out, sizeof(out));
      ASSERT_TRUE(w.WriteNonSymmetric(val, n));
      BitBuffer r(out, sizeof(out));
      uint32_t back;
      ASSERT_TRUE(r.ReadNonSymmetric(&back, n));
      EXPECT_EQ(val, back);
    }
  }
  uint8_t out[1] = {0xff};
  BitBufferWriter w(out, 1);
  EXPECT_FALSE(w.WriteNonSymmetric(5, 5));
  EXPECT_FALSE(w.WriteNonSymmetric(0, 0));
  uint32_t v;
  EXPECT_FALSE(w.ReadNonSymmetric(&v, 0));
  BitBuffer r(out, 1);
  // 1000 values give w = 10, so the first read asks for 9 bits where 8 are left.
  EXPECT_FALSE(r.ReadNonSymmetric(&v, 1000));  // needs more than 8 bits
  EXPECT_EQ(8u, r.RemainingBitCount());
}

TEST(BitBufferWriterTest, KeepsSurroundingBits) {
  uint8_t bytes[3] = {0xff, 0xff, 0xff};
  BitBufferWriter w(bytes, sizeof(bytes));
  ASSERT_TRUE(w.Seek(0, 3));
  ASSERT_TRUE(w.WriteBits(0, 10));  // clears bits 3..12
  EXPECT_EQ("111" + std::string(10, '0') + "11111111111", ToBits(bytes, 24));
  EXPECT_FALSE(w.WriteBits(0, 12));  // 11 left
  EXPECT_EQ(11u, w.RemainingBitCount());
  ASSERT_TRUE(w.WriteBits(0x2, 3));
  EXPECT_EQ("111" + std::string(10, '0') + "010" + "11111111", ToBits(bytes, 24));
  uint8_t big[9] = {0};
  BitBufferWriter w64(big, sizeof(big));
  ASSERT_TRUE(w64.WriteBits(1, 4));
  // Starting at bit 4, the 64 bits touch nine bytes, as 4 + 7 * 8 + 4, which tests partial chunks
  // at both ends.
  ASSERT_TRUE(w64.WriteBits(0xfedcba9876543210ull, 64));
  BitBuffer r(big, sizeof(big));
  uint64_t v;
  ASSERT_TRUE(r.ConsumeBits(4));
  ASSERT_TRUE(r.ReadBits(&v, 64));
  EXPECT_EQ(0xfedcba9876543210ull, v);
  // Going back to the start makes the typed writes replace old contents; 1 + 2 + 4 bytes put the
  // last one, 0x67, at index 6.
  ASSERT_TRUE(w64.Seek(0, 0));
  ASSERT_TRUE(w64.WriteUInt8(0xab));
  ASSERT_TRUE(w64.WriteUInt16(0xcdef));
  ASSERT_TRUE(w64.WriteUInt32(0x01234567));
  EXPECT_EQ(0xab, big[0]);
  EXPECT_EQ(0x67, big[6]);
}

}  // namespace
}  // namespace rtc
