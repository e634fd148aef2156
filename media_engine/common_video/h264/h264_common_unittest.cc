/*
 * Checks the Annex B helpers against hand-written tables and then against generated bytes. The
 * tables fix the offsets of NAL units and the places where an escape byte goes. The generated
 * round trip ties the functions together: what WriteRbsp appends must show no start code to
 * FindNaluIndices and must come back unchanged from ParseRbsp.
 */
#include "common_video/h264/h264_common.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace H264 {
namespace {

using Bytes = std::vector<uint8_t>;

// A copy of NaluIndex with an equality operator, which the original struct lacks and the vector
// comparison needs.
struct Nalu {
  size_t start, payload, size;
  bool operator==(const Nalu& o) const { return start == o.start && payload == o.payload && size == o.size; }
};

std::vector<Nalu> Find(const Bytes& b) {
  std::vector<Nalu> out;
  for (const NaluIndex& i : FindNaluIndices(b.data(), b.size()))
    out.push_back({i.start_offset, i.payload_start_offset, i.payload_size});
  return out;
}

TEST(H264Common, FindNaluIndices) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<Nalu> expected;
  };
  // In the last case four zeros lie at 5 to 8 and the 01 at 9. The start code takes the three
  // zeros from 6 on, so the zero at 5 counts for the unit before: 6 - 3 = 3 bytes.
  const Case cases[] = {
      {"empty", {}, {}},
      {"too short", {0, 0}, {}},
      {"no start code", {0x65, 0x11, 0x00, 0x02, 0x00}, {}},
      {"4-byte", {0, 0, 0, 1, 0x67, 0xAA}, {{0, 4, 2}}},
      {"3-byte", {0, 0, 1, 0x67, 0xAA}, {{0, 3, 2}}},
      {"mixed, with leading junk", {0x12, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 0xBB, 0xCC},
       {{1, 4, 2}, {6, 10, 1}, {11, 14, 3}}},
      {"start code at the very end", {0, 0, 0, 1, 0x41, 0, 0, 1}, {{0, 4, 1}, {5, 8, 0}}},
      {"back to back", {0, 0, 1, 0, 0, 1, 0x41}, {{0, 3, 0}, {3, 6, 1}}},
      {"escaped zeros are payload", {0, 0, 0, 1, 0x06, 0, 0, 3, 1, 0x80}, {{0, 4, 6}}},
      {"trailing zeros stay with the unit before", {0, 0, 1, 0x41, 0xAA, 0, 0, 0, 0, 1, 0x41},
       {{0, 3, 3}, {6, 10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.buffer), c.expected);
  }
  // A null buffer gives an empty result even with a nonzero size.
  EXPECT_TRUE(FindNaluIndices(nullptr, 10).empty());
}

TEST(H264Common, NaluType) {
  // The upper three bits are dropped: 67 hex and 1F hex give 7.
  EXPECT_EQ(ParseNaluType(0x67), kSps);
  EXPECT_EQ(ParseNaluType(0x68), kPps);
  EXPECT_EQ(ParseNaluType(0x65), kIdr);
  EXPECT_EQ(ParseNaluType(0x41), kSlice);
  EXPECT_EQ(ParseNaluType(0x06), kSei);
}

TEST(H264Common, EscapeTable) {
  struct Case {
    Bytes rbsp;
    Bytes escaped;
  };
  // Rows are used in both directions. Two zeros at the very end get no escape byte, since nothing
  // follows them. The zero count starts again after an inserted 03, so six zeros take two escapes.
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 2}, {0, 0, 3, 2}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0}, {0, 0}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
      {{1, 0, 0, 1, 0, 0, 0, 0x80}, {1, 0, 0, 3, 1, 0, 0, 3, 0, 0x80}},
  };
  for (const Case& c : cases) {
    rtc::Buffer out;
    WriteRbsp(c.rbsp.data(), c.rbsp.size(), &out);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), c.escaped);
    EXPECT_EQ(EscapedSize(c.rbsp.data(), c.rbsp.size()), c.escaped.size());
    EXPECT_EQ(ParseRbsp(c.escaped.data(), c.escaped.size()), c.rbsp);
  }
}

TEST(H264Common, EscapedBytesNeverHoldAStartCodeAndRoundTrip) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes rbsp(1 + random() % 64);
    // Mostly zeros and small values: the bytes that need escaping.
    for (uint8_t& b : rbsp)
      b = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 4);
    // A nonzero last byte, as the stop bit gives a real payload.
    rbsp.push_back(0x80);
    rtc::Buffer escaped;
    const uint8_t header[] = {0, 0, 0, 1, 0x06};
    escaped.AppendData(header, sizeof(header));
    WriteRbsp(rbsp.data(), rbsp.size(), &escaped);
    const auto nalus = FindNaluIndices(escaped.data(), escaped.size());
    // The one unit is the start code put in front; a second one would mean that the escaping let a
    // start code through.
    ASSERT_EQ(nalus.size(), 1u) << round;
    // Skips the 4-byte start code and the NAL header.
    EXPECT_EQ(ParseRbsp(escaped.data() + 5, escaped.size() - 5), rbsp);
  }
}

}  // namespace
}  // namespace H264
}  // namespace webrtc
