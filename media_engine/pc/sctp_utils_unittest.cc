/*
 * Checks the open and ack messages byte by byte as well as by round trip. Written messages are
 * compared with literal header values before being parsed back, so a mistake shared by writer and
 * parser cannot cancel itself out. Hand-built byte vectors stand for peer messages, both valid and
 * malformed, and the last test covers configurations the writer has to refuse.
 */
#include "pc/sctp_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webrtc {
namespace {

rtc::CopyOnWriteBuffer Bytes(const std::vector<uint8_t>& v) { return rtc::CopyOnWriteBuffer(v.data(), v.size()); }

// The first fields after the name are inputs to the writer; `channel_type` and `reliability` are
// the header values expected from them.
struct RoundTripCase {
  const char* name;
  bool ordered;
  std::optional<int> max_retransmits;
  std::optional<int> max_retransmit_time;
  uint8_t channel_type;
  uint32_t reliability;
};

// Covers the three reliability kinds, each ordered and unordered. The zero-retransmit row makes
// sure that a limit of 0 survives as a limit and does not turn into "none".
TEST(SctpUtilsTest, OpenMessageRoundTripsEveryChannelType) {
  const RoundTripCase cases[] = {
      {"reliable", true, std::nullopt, std::nullopt, 0x00, 0},
      {"reliable unordered", false, std::nullopt, std::nullopt, 0x80, 0},
      {"rexmit", true, 3, std::nullopt, 0x01, 3},
      {"rexmit unordered zero", false, 0, std::nullopt, 0x81, 0},
      {"timed", true, std::nullopt, 1500, 0x02, 1500},
      {"timed unordered", false, std::nullopt, 20, 0x82, 20},
  };
  for (const auto& c : cases) {
    DataChannelInit init;
    init.ordered = c.ordered;
    init.maxRetransmits = c.max_retransmits;
    init.maxRetransmitTime = c.max_retransmit_time;
    init.protocol = "chat";
    rtc::CopyOnWriteBuffer wire;
    ASSERT_TRUE(WriteDataChannelOpenMessage("label x", init, &wire)) << c.name;
    // Fixed header, "label x" and "chat": 23 bytes, with no terminators or padding.
    ASSERT_EQ(12u + 7 + 4, wire.size()) << c.name;
    const uint8_t* p = wire.cdata();
    EXPECT_EQ(0x03, p[0]);
    EXPECT_EQ(c.channel_type, p[1]) << c.name;
    EXPECT_EQ(kDataChannelPriorityNormal, (p[2] << 8) | p[3]);
    // The top byte is widened before its shift so that the whole expression is unsigned, like the
    // expected value.
    EXPECT_EQ(c.reliability, (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7]) << c.name;
    EXPECT_EQ(7, (p[8] << 8) | p[9]);
    EXPECT_EQ(4, (p[10] << 8) | p[11]);
    EXPECT_TRUE(IsOpenMessage(wire));

    std::string label;
    DataChannelInit parsed;
    parsed.maxRetransmits = 99;  // Must be cleared where the message says otherwise.
    uint16_t priority = 0;
    ASSERT_TRUE(ParseDataChannelOpenMessage(wire, &label, &parsed, &priority)) << c.name;
    EXPECT_EQ("label x", label);
    EXPECT_EQ("chat", parsed.protocol);
    EXPECT_EQ(c.ordered, parsed.ordered) << c.name;
    EXPECT_EQ(c.max_retransmits, parsed.maxRetransmits) << c.name;
    EXPECT_EQ(c.max_retransmit_time, parsed.maxRetransmitTime) << c.name;
    EXPECT_EQ(kDataChannelPriorityNormal, priority);
  }
}

TEST(SctpUtilsTest, ParsesAPeerMessageWithEmptyLabelAndHugeLimit) {
  // Timed, priority 512, limit 0xffffffff (clamped), no label, protocol "p".
  auto wire = Bytes({0x03, 0x02, 0x02, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 'p'});
  // Preset so that a zero-length label must overwrite the old text, not merely be skipped.
  std::string label = "old";
  DataChannelInit parsed;
  uint16_t priority = 0;
  ASSERT_TRUE(ParseDataChannelOpenMessage(wire, &label, &parsed, &priority));
  EXPECT_EQ("", label);
  EXPECT_EQ("p", parsed.protocol);
  EXPECT_EQ(512, priority);
  // value_or turns a missing limit into 0, which fails the comparison without reading an empty
  // optional.
  EXPECT_EQ(std::numeric_limits<int>::max(), parsed.maxRetransmitTime.value_or(0));
}

TEST(SctpUtilsTest, RejectsMalformedOpenMessages) {
  // Each row fails on one rule. The row ending in 'a' has 13 bytes but declares 12 + 2 = 14; the
  // last declares 12 + 65535 + 65535 in a 12-byte message.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x03},
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0},                 // 11 bytes.
      {0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},              // Ack type.
      {0x03, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},              // Unknown channel type.
      {0x03, 0x7f, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},              // Unknown channel type.
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 2, 0, 0, 'a'},         // Label longer than the message.
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},  // Lengths far past the end.
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    // Preset values show that a refused message leaves the outputs untouched. The index printed on
    // failure identifies the row.
    std::string label = "keep";
    DataChannelInit parsed;
    parsed.protocol = "keep";
    EXPECT_FALSE(ParseDataChannelOpenMessage(Bytes(bad[i]), &label, &parsed)) << i;
    EXPECT_EQ("keep", label) << i;
    EXPECT_EQ("keep", parsed.protocol) << i;
  }
}

TEST(SctpUtilsTest, AckIsOneByte) {
  rtc::CopyOnWriteBuffer ack;
  WriteDataChannelOpenAckMessage(&ack);
  ASSERT_EQ(1u, ack.size());
  EXPECT_TRUE(ParseDataChannelOpenAckMessage(ack));
  // The ack's type byte is 0x02 and an open message's is 0x03, so the receiver can tell them apart
  // by the first byte.
  EXPECT_FALSE(IsOpenMessage(ack));
  EXPECT_FALSE(ParseDataChannelOpenAckMessage(Bytes({})));
  EXPECT_FALSE(ParseDataChannelOpenAckMessage(Bytes({0x03})));
  // The type is right but the length is not: an ack must be exactly one byte, so trailing data
  // makes it invalid.
  EXPECT_FALSE(ParseDataChannelOpenAckMessage(Bytes({0x02, 0x00})));
}

TEST(SctpUtilsTest, WriteRefusesWhatTheWireCannotCarry) {
  rtc::CopyOnWriteBuffer wire;
  // Either limit would be accepted alone; it is the pair that is refused.
  DataChannelInit both;
  both.maxRetransmits = 1;
  both.maxRetransmitTime = 1;
  EXPECT_FALSE(WriteDataChannelOpenMessage("x", both, &wire));
  EXPECT_FALSE(WriteDataChannelOpenMessage(std::string(70000, 'a'), DataChannelInit(), &wire));
  DataChannelInit long_protocol;
  // One more than a 16-bit length can hold. Cut to 65535 below, the same protocol is accepted,
  // which pins the boundary from both sides.
  long_protocol.protocol.assign(65536, 'p');
  EXPECT_FALSE(WriteDataChannelOpenMessage("x", long_protocol, &wire));
  long_protocol.protocol.resize(65535);
  // An empty label is valid on the writing side too, and adds nothing to the total size.
  EXPECT_TRUE(WriteDataChannelOpenMessage("", long_protocol, &wire));
  EXPECT_EQ(12u + 65535, wire.size());
}

}  // namespace
}  // namespace webrtc
