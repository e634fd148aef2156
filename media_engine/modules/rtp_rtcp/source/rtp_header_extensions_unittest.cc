/*
 * Pins the wire format of each header extension by writing known values, comparing the exact bytes
 * and parsing them back. Comparing bytes matters because a round trip alone would still pass if
 * Write and Parse shared the same wrong layout. The refusal cases cover wrong sizes and
 * out-of-range values. Where a buffer is passed directly, its array length becomes the view's
 * size, so the declared lengths are part of what is tested.
 */
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// The three bytes of 0x123456 all differ, so a swapped byte order would show up.
TEST(RtpHeaderExtensionsTest, AbsoluteSendTime) {
  uint8_t buf[3];
  ASSERT_TRUE(AbsoluteSendTime::Write(buf, 0x123456));
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x12, 0x34, 0x56}));
  uint32_t value = 0;
  ASSERT_TRUE(AbsoluteSendTime::Parse(buf, &value));
  EXPECT_EQ(value, 0x123456u);
  EXPECT_FALSE(AbsoluteSendTime::Write(buf, 0x1000000));
  EXPECT_FALSE(AbsoluteSendTime::Parse(rtc::ArrayView<const uint8_t>(buf, 2), &value));
  // 6.18 fixed point seconds, wrapping every 64 s.
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(1000), 1u << 18);
  // 64000 ms scales to exactly 0x1000000, whose low 24 bits are zero. In the same way 64500 ms
  // gives 0x1020000, which masks to 0x20000, the value for 500 ms.
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(64000), 0u);
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(64500), AbsoluteSendTime::MsTo24Bits(500));
}

TEST(RtpHeaderExtensionsTest, AudioLevel) {
  struct Case {
    bool voice;
    uint8_t level;
    uint8_t byte;
  };
  // The rows cover both flag values and both ends of the level range: 0x12 with the flag set gives
  // 0x80 | 0x12 = 0x92.
  for (const Case& c : {Case{true, 0x12, 0x92}, Case{false, 127, 0x7F}, Case{true, 0, 0x80}}) {
    uint8_t buf[1];
    ASSERT_TRUE(AudioLevel::Write(buf, c.voice, c.level));
    EXPECT_EQ(buf[0], c.byte);
    // Both outputs start from values that differ from the expected ones, so a Parse that returned
    // true without setting them would fail the test.
    bool voice = !c.voice;
    uint8_t level = 0xFF;
    ASSERT_TRUE(AudioLevel::Parse(buf, &voice, &level));
    EXPECT_EQ(voice, c.voice);
    EXPECT_EQ(level, c.level);
  }
  uint8_t buf[2];
  // The view is cut to the correct one byte so that the level of 128 is the only reason for
  // refusal. The Parse below gets the full two-byte array and fails on size.
  EXPECT_FALSE(AudioLevel::Write(rtc::ArrayView<uint8_t>(buf, 1), false, 128));
  bool voice;
  uint8_t level;
  EXPECT_FALSE(AudioLevel::Parse(buf, &voice, &level)) << "two bytes";
}

// The rows include -1 and both limits of the signed 24-bit range; the two writes at the end go one
// step beyond each limit.
TEST(RtpHeaderExtensionsTest, TransmissionOffsetIsSigned24Bits) {
  struct Case {
    int32_t value;
    Bytes bytes;
  };
  const Case kCases[] = {
      {0x56CE, {0x00, 0x56, 0xCE}},
      {-1, {0xFF, 0xFF, 0xFF}},
      {0x7FFFFF, {0x7F, 0xFF, 0xFF}},
      {-0x800000, {0x80, 0x00, 0x00}},
  };
  for (const Case& c : kCases) {
    uint8_t buf[3];
    ASSERT_TRUE(TransmissionOffset::Write(buf, c.value));
    EXPECT_EQ(Bytes(buf, buf + 3), c.bytes);
    // The parsed value is a full 32-bit integer, so the negative rows pass only if the sign is
    // extended from the third byte.
    int32_t parsed = 0;
    ASSERT_TRUE(TransmissionOffset::Parse(buf, &parsed));
    EXPECT_EQ(parsed, c.value);
  }
  uint8_t buf[3];
  EXPECT_FALSE(TransmissionOffset::Write(buf, 0x800000));
  EXPECT_FALSE(TransmissionOffset::Write(buf, -0x800001));
}

// Big-endian order puts 0xAB first; a one-byte view is too short to parse.
TEST(RtpHeaderExtensionsTest, TransportSequenceNumber) {
  uint8_t buf[2];
  ASSERT_TRUE(TransportSequenceNumber::Write(buf, 0xABCD));
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xAB, 0xCD}));
  uint16_t value = 0;
  ASSERT_TRUE(TransportSequenceNumber::Parse(buf, &value));
  EXPECT_EQ(value, 0xABCD);
  EXPECT_FALSE(TransportSequenceNumber::Parse(rtc::ArrayView<const uint8_t>(buf, 1), &value));
}

TEST(RtpHeaderExtensionsTest, VideoOrientation) {
  uint8_t buf[1];
  ASSERT_TRUE(VideoOrientation::Write(buf, 0x0B));  // Back camera, flip, 270 degrees.
  EXPECT_EQ(buf[0], 0x0B);
  uint8_t value = 0;
  ASSERT_TRUE(VideoOrientation::Parse(buf, &value));
  // Only the low two bits count: 0x0B ends in binary 11, which is 3 quarter turns, and the higher
  // bits do not disturb the result.
  EXPECT_EQ(VideoOrientation::RotationDegrees(value), 270);
  EXPECT_EQ(VideoOrientation::CvoByteFromDegrees(90), 1);
  // -90 is the same turn as 270, hence 3, while 360 is a full turn and comes back to 0.
  EXPECT_EQ(VideoOrientation::CvoByteFromDegrees(-90), 3);
  EXPECT_EQ(VideoOrientation::CvoByteFromDegrees(360), 0);
}

// The shared string code is exercised through all three derived classes, which differ only in
// their type and URI.
TEST(RtpHeaderExtensionsTest, StringExtensions) {
  uint8_t buf[16];
  ASSERT_TRUE(RtpMid::Write(rtc::ArrayView<uint8_t>(buf, 4), "mid0"));
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{'m', 'i', 'd', '0'}));
  std::string value;
  ASSERT_TRUE(RtpMid::Parse(rtc::ArrayView<const uint8_t>(buf, 4), &value));
  EXPECT_EQ(value, "mid0");

  const uint8_t padded[] = {'h', 'i', 0, 0};
  ASSERT_TRUE(RtpStreamId::Parse(padded, &value));
  EXPECT_EQ(value, "hi");
  // The value is refused because of its first byte, even though a character follows.
  const uint8_t leading_zero[] = {0, 'x'};
  EXPECT_FALSE(RepairedRtpStreamId::Parse(leading_zero, &value));
  // Text and view are both of length zero here, so the sizes agree and only the rule against empty
  // values can refuse it.
  EXPECT_FALSE(RtpStreamId::Write(rtc::ArrayView<uint8_t>(buf, 0), ""));
  // Seventeen bytes match the 17-character text, which leaves the 16-byte limit as the only reason
  // to refuse.
  uint8_t big[17];
  EXPECT_FALSE(RtpStreamId::Write(big, std::string(17, 'a')));
  EXPECT_FALSE(RtpStreamId::Write(rtc::ArrayView<uint8_t>(buf, 3), "ab")) << "size mismatch";
  EXPECT_EQ(RtpStreamId::ValueSize("abc"), 3u);
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace own_extensions_unittest {

using Bytes = std::vector<uint8_t>;

// Covers the 12-byte layout, the elapsed slots that start as not set, and the rule that an
// all-zero value is reported as absent.
TEST(PtpTimeStampTest, WriteSetsElapsedUnsetAndZerosReadAsAbsent) {
  uint8_t buf[12];
  ASSERT_TRUE(PTPTimeStamp::Write(buf, 0x01020304));
  EXPECT_EQ(Bytes(buf, buf + 12), (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Bytes 4 and 5 are the encode and pacing slots. Overwriting them in place shows that they can
  // be filled after Write without disturbing the time or the later slots.
  buf[4] = 12;
  buf[5] = 254;
  PtpTimeStampValue value;
  ASSERT_TRUE(PTPTimeStamp::Parse(buf, &value));
  EXPECT_EQ(value.ptp_time, 0x01020304u);
  EXPECT_EQ(value.encode_elapsed(), 12);
  EXPECT_EQ(value.pacing_elapsed(), 254);
  EXPECT_EQ(value.elapsed[7], PtpTimeStampValue::kNotSet);

  // The second row has a time of 0 and one non-zero byte at the very end, so the check for zeros
  // has to look at all 12 bytes and not just the time. The 11 and 13 byte rows are non-zero, so
  // only their size can refuse them.
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
  } kCases[] = {
      {"reserved, never filled", Bytes(12, 0), false},
      {"one non-zero byte", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {"11 bytes", Bytes(11, 1), false},
      {"13 bytes", Bytes(13, 1), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PTPTimeStamp::Parse(c.bytes, &value), c.ok);
  }
  EXPECT_FALSE(PTPTimeStamp::Write(rtc::ArrayView<uint8_t>(buf, 11), 1));
}

// 254 is the largest measurement that can be reported: 255 is reduced to it because that byte
// means not set, and a negative duration becomes 0.
TEST(PtpTimeStampTest, ElapsedClampNeverGivesNotSet) {
  const struct {
    int64_t ms;
    uint8_t byte;
  } kCases[] = {{0, 0}, {253, 253}, {254, 254}, {255, 254}, {100000, 254}, {-5, 0}};
  for (const auto& c : kCases) EXPECT_EQ(PTPTimeStamp::ClampElapsedMs(c.ms), c.byte) << c.ms;
}

// The first row packs as 1 0 10 11 00, or 0xAC. The refused rows each push one field just past its
// limit, which for u is 1 and for bs and r is 3.
TEST(VideoLayerIndicatorTest, PacksFieldsAndRefusesOutOfRange) {
  const struct {
    VideoLayerIndication value;
    bool ok;
    uint8_t byte;
  } kCases[] = {
      {{1, 0, 2, 3, 0}, true, 0xAC},
      {{0, 1, 3, 3, 3}, true, 0x7F},
      {{0, 0, 0, 0, 0}, true, 0x00},
      {{0, 0, 4, 0, 0}, false, 0},
      {{2, 0, 0, 0, 0}, false, 0},
      {{0, 0, 0, 0, 4}, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.ToString());
    // The buffer starts non-zero so that the row expecting 0x00 proves the byte was really
    // written.
    uint8_t buf[1] = {0x55};
    ASSERT_EQ(VideoLayerIndicatorExtension::Write(buf, c.value), c.ok);
    // Refused rows have no bytes to compare, so they end here.
    if (!c.ok) continue;
    EXPECT_EQ(buf[0], c.byte);
    VideoLayerIndication parsed;
    ASSERT_TRUE(VideoLayerIndicatorExtension::Parse(buf, &parsed));
    EXPECT_TRUE(parsed == c.value);
  }
  // A longer view is refused as well; this extension needs exactly one byte, unlike the FEC one,
  // which accepts extra room.
  uint8_t two[2] = {};
  VideoLayerIndication parsed;
  EXPECT_FALSE(VideoLayerIndicatorExtension::Parse(two, &parsed));
  EXPECT_FALSE(VideoLayerIndicatorExtension::Write(two, VideoLayerIndication{}));
}

// The first byte is type 1 shifted by five plus version 1, or 0x21; the four 16-bit fields follow
// with their high byte first.
TEST(RtpFecExtensionTest, GoldenBytesAndSizes) {
  RtpFecInfo info;
  info.type = RtpFecInfo::kRq;
  info.version = 1;
  info.group_id = 0x0102;
  info.total_packets = 6;
  info.redundancy_packets = 1;
  info.packet_index = 0;
  uint8_t buf[9];
  ASSERT_TRUE(RtpFecExtension::Write(buf, info));
  EXPECT_EQ(Bytes(buf, buf + 9), (Bytes{0x21, 0x01, 0x02, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00}));
  RtpFecInfo parsed;
  ASSERT_TRUE(RtpFecExtension::Parse(buf, &parsed));
  EXPECT_TRUE(parsed == info);
  EXPECT_NE(parsed.ToString().find("type: Rq (1)"), std::string::npos);

  // Eight bytes is one short of the required nine, which both directions must refuse.
  EXPECT_FALSE(RtpFecExtension::Parse(rtc::ArrayView<const uint8_t>(buf, 8), &parsed));
  EXPECT_FALSE(RtpFecExtension::Write(rtc::ArrayView<uint8_t>(buf, 8), info));
  // 32 needs a sixth bit while the version has five. The buffer is full size again, so the version
  // alone causes the refusal.
  info.version = 32;
  EXPECT_FALSE(RtpFecExtension::Write(buf, info));
}

}  // namespace own_extensions_unittest
}  // namespace webrtc
