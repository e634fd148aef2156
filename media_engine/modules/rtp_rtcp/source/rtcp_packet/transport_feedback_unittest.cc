#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

#include <memory>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace {

using ::testing::ElementsAreArray;

constexpr int64_t kTick = TransportFeedback::kDeltaScaleFactor;
constexpr int64_t kBase = TransportFeedback::kBaseScaleFactor;

std::unique_ptr<TransportFeedback> RoundTrip(const TransportFeedback& feedback) {
  rtc::Buffer bytes = feedback.Build();
  return TransportFeedback::ParseFrom(bytes.data(), bytes.size());
}

TEST(RtcpTransportFeedbackTest, GoldenBytesBothWays) {
  TransportFeedback feedback;
  feedback.SetSenderSsrc(0x12345678);
  feedback.SetMediaSsrc(0x23456789);
  feedback.SetBase(10, kBase + 100);  // Reference time 1 unit of 64 ms.
  feedback.SetFeedbackSequenceNumber(5);
  ASSERT_TRUE(feedback.AddReceivedPacket(10, kBase + 1 * kTick));
  // 11 is lost; 12 arrives 300 ticks later, too late for an 8-bit delta.
  ASSERT_TRUE(feedback.AddReceivedPacket(12, kBase + 301 * kTick));
  // clang-format off
  const std::vector<uint8_t> expected = {
      0xAF, 0xCD, 0x00, 0x06,  // Padding bit, FMT 15, PT 205.
      0x12, 0x34, 0x56, 0x78,
      0x23, 0x45, 0x67, 0x89,
      0x00, 0x0A, 0x00, 0x03,  // Base sequence 10, three packets.
      0x00, 0x00, 0x01, 0x05,  // Reference time 1, feedback sequence 5.
      0xD2, 0x00,              // Two-bit vector: small, not received, large.
      0x01,                    // Delta of 1 tick.
      0x01, 0x2C,              // Delta of 300 ticks.
      0x00, 0x00, 0x03};       // Padding.
  // clang-format on
  EXPECT_THAT(BuildBytes(feedback), ElementsAreArray(expected));
  EXPECT_TRUE(feedback.IsConsistent());

  auto parsed = TransportFeedback::ParseFrom(expected.data(), expected.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sender_ssrc(), 0x12345678u);
  EXPECT_EQ(parsed->media_ssrc(), 0x23456789u);
  EXPECT_EQ(parsed->GetBaseSequence(), 10);
  EXPECT_EQ(parsed->GetPacketStatusCount(), 3u);
  EXPECT_EQ(parsed->GetFeedbackSequenceNumber(), 5);
  EXPECT_EQ(parsed->GetBaseTimeUs(), kBase);
  ASSERT_EQ(parsed->GetReceivedPackets().size(), 2u);
  EXPECT_EQ(parsed->GetReceivedPackets()[0].sequence_number(), 10);
  EXPECT_EQ(parsed->GetReceivedPackets()[0].delta_us(), 250);
  EXPECT_EQ(parsed->GetReceivedPackets()[1].sequence_number(), 12);
  EXPECT_EQ(parsed->GetReceivedPackets()[1].delta_ticks(), 300);
  EXPECT_TRUE(parsed->IsConsistent());
}

TEST(RtcpTransportFeedbackTest, ChunkKinds) {
  {
    // Twenty small deltas: one run-length chunk.
    TransportFeedback feedback;
    feedback.SetBase(0, 0);
    for (uint16_t i = 0; i < 20; ++i)
      ASSERT_TRUE(feedback.AddReceivedPacket(i, i * kTick));
    std::vector<uint8_t> bytes = BuildBytes(feedback);
    EXPECT_EQ(bytes[20], 0x20);
    EXPECT_EQ(bytes[21], 0x14);
    EXPECT_EQ(bytes.size(), 44u);  // 20 + 2 + 20 deltas, padded.
  }
  {
    // Every other packet lost, no large delta: a one-bit vector.
    TransportFeedback feedback;
    feedback.SetBase(0, 0);
    for (uint16_t i = 0; i < 13; i += 2)
      ASSERT_TRUE(feedback.AddReceivedPacket(i, i * kTick));
    std::vector<uint8_t> bytes = BuildBytes(feedback);
    EXPECT_EQ(bytes[20], 0xAA);
    EXPECT_EQ(bytes[21], 0xAA);
    auto parsed = RoundTrip(feedback);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetPacketStatusCount(), 13u);
    EXPECT_EQ(parsed->GetReceivedPackets().size(), 7u);
  }
  {
    // A negative delta (reordered arrival) is a large one.
    TransportFeedback feedback;
    feedback.SetBase(0, 10 * kBase);
    ASSERT_TRUE(feedback.AddReceivedPacket(0, 10 * kBase + 100 * kTick));
    ASSERT_TRUE(feedback.AddReceivedPacket(1, 10 * kBase + 40 * kTick));
    auto parsed = RoundTrip(feedback);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetReceivedPackets()[1].delta_ticks(), -60);
  }
}

TEST(RtcpTransportFeedbackTest, RandomPatternsRoundTrip) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    TransportFeedback feedback;
    const uint16_t base = static_cast<uint16_t>(rng());  // Wraps within the feedback now and then.
    const int64_t start_us = static_cast<int64_t>(rng() % 1000000) * 1000;
    feedback.SetBase(base, start_us);
    int64_t now = start_us;
    uint16_t seq = base;
    std::vector<std::pair<uint16_t, int64_t>> added;
    const int count = 1 + rng() % 300;
    for (int i = 0; i < count; ++i) {
      seq += static_cast<uint16_t>(1 + (rng() % 4 == 0 ? rng() % 30 : 0));
      switch (rng() % 5) {
        case 0:
          now += (rng() % 2000) * kTick;  // Large.
          break;
        case 1:
          now -= (rng() % 50) * kTick;  // Reordered.
          break;
        default:
          now += (rng() % 256) * kTick;
      }
      if (feedback.AddReceivedPacket(seq, now))
        added.emplace_back(seq, now);
    }
    ASSERT_TRUE(feedback.IsConsistent()) << round;
    auto parsed = RoundTrip(feedback);
    ASSERT_TRUE(parsed) << round;
    ASSERT_TRUE(parsed->IsConsistent()) << round;
    EXPECT_EQ(parsed->GetPacketStatusCount(), feedback.GetPacketStatusCount());
    ASSERT_EQ(parsed->GetReceivedPackets().size(), added.size());
    // Arrival times rebuilt from the deltas stay within half a tick of the truth.
    int64_t time_us = parsed->GetBaseTimeUs() + (start_us - start_us % kBase) - parsed->GetBaseTimeUs();
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(parsed->GetReceivedPackets()[i].sequence_number(), added[i].first);
      time_us += parsed->GetReceivedPackets()[i].delta_us();
      EXPECT_NEAR(time_us, added[i].second, kTick / 2) << round << " " << i;
    }
    EXPECT_EQ(BuildBytes(*parsed), BuildBytes(feedback)) << round;
  }
}

TEST(RtcpTransportFeedbackTest, RefusesPacketsItCannotDescribe) {
  TransportFeedback feedback;
  feedback.SetBase(100, 0);
  EXPECT_FALSE(feedback.AddReceivedPacket(99, 0)) << "before the base";
  ASSERT_TRUE(feedback.AddReceivedPacket(101, 0));
  EXPECT_FALSE(feedback.AddReceivedPacket(101, 0)) << "repeat";
  EXPECT_FALSE(feedback.AddReceivedPacket(100, 0)) << "older";
  EXPECT_FALSE(feedback.AddReceivedPacket(102, 32768 * kTick)) << "delta past 16 bits";
  EXPECT_FALSE(feedback.AddReceivedPacket(102, -32769 * kTick));
  ASSERT_TRUE(feedback.AddReceivedPacket(102, 32767 * kTick));
  EXPECT_EQ(feedback.GetPacketStatusCount(), 3u);
  EXPECT_TRUE(feedback.IsConsistent());
}

TEST(RtcpTransportFeedbackTest, BaseTimeWraps) {
  TransportFeedback feedback;
  feedback.SetBase(0, TransportFeedback::kTimeWrapPeriodUs + 3 * kBase);
  EXPECT_EQ(feedback.GetBaseTimeUs(), 3 * kBase);
  // The previous feedback was just before the wrap: the step is 5 units, not minus a whole period.
  EXPECT_EQ(feedback.GetBaseDeltaUs(TransportFeedback::kTimeWrapPeriodUs - 2 * kBase), 5 * kBase);
  EXPECT_EQ(feedback.GetBaseDeltaUs(kBase), 2 * kBase);
  // Arrivals are still measured from the unwrapped reference.
  ASSERT_TRUE(feedback.AddReceivedPacket(0, TransportFeedback::kTimeWrapPeriodUs + 3 * kBase + 4 * kTick));
  EXPECT_EQ(feedback.GetReceivedPackets()[0].delta_ticks(), 4);
}

// Another sender may write a delta of 0..255 in two bytes. What we parse rebuilds to the length it claims,
// with that delta in one byte, and the packet list stays the same.
TEST(RtcpTransportFeedbackTest, TwoByteSmallDeltaRebuildsToItsClaimedLength) {
  // Header (20), one two-bit chunk [large, large], deltas 0x0010 and 0x0100: 26 bytes, padded to 28.
  const std::vector<uint8_t> bytes = {0xA0 | 0x0F, 205, 0, 6,   0, 0, 0, 1,    0, 0, 0, 2,    0, 7, 0, 2,
                                      0,          0,   1, 3,   0xE8, 0, 0x00, 0x10, 0x01, 0x00, 0, 2};
  std::unique_ptr<TransportFeedback> parsed = TransportFeedback::ParseFrom(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->GetReceivedPackets().size(), 2u);
  EXPECT_EQ(parsed->GetReceivedPackets()[0].delta_ticks(), 0x10);
  EXPECT_EQ(parsed->GetReceivedPackets()[1].delta_ticks(), 0x100);
  EXPECT_TRUE(parsed->IsConsistent());
  rtc::Buffer rebuilt = parsed->Build();
  EXPECT_EQ(rebuilt.size(), parsed->BlockLength());
  EXPECT_EQ(rebuilt.size(), 28u);  // 20 + chunk + 1 + 2 bytes of deltas, padded.
  std::unique_ptr<TransportFeedback> again = TransportFeedback::ParseFrom(rebuilt.data(), rebuilt.size());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetReceivedPackets()[0].delta_ticks(), 0x10);
  EXPECT_EQ(again->GetReceivedPackets()[1].delta_ticks(), 0x100);
}

TEST(RtcpTransportFeedbackTest, RejectsMalformed) {
  TransportFeedback feedback;
  feedback.SetBase(10, 0);
  ASSERT_TRUE(feedback.AddReceivedPacket(10, 300 * kTick));
  const std::vector<uint8_t> good = BuildBytes(feedback);  // 20 + chunk + 2-byte delta, no padding.
  ASSERT_EQ(good.size(), 24u);
  ASSERT_TRUE(TransportFeedback::ParseFrom(good.data(), good.size()));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto modified = [&](size_t index, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[index] = value;
    return b;
  };
  auto shortened = [&](uint8_t words) {
    std::vector<uint8_t> b(good.begin(), good.begin() + 4 + 4 * words);
    b[3] = words;
    return b;
  };
  const Case kCases[] = {
      {"no packets", modified(15, 0)},
      {"more packets than chunks", modified(15, 200)},  // Still one chunk: runs out of chunks.
      {"reserved symbol in a run", modified(20, 0x60)},
      {"fixed part cut short", shortened(3)},
      {"chunks cut short", shortened(4)},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(TransportFeedback::ParseFrom(c.bytes.data(), c.bytes.size())) << c.what;
  }
  std::vector<uint8_t> zero_run = good;
  zero_run[20] = 0x20;  // Run of small deltas...
  zero_run[21] = 0x00;  // ...of length zero.
  EXPECT_FALSE(TransportFeedback::ParseFrom(zero_run.data(), zero_run.size()));
  std::vector<uint8_t> reserved_vector = good;
  reserved_vector[20] = 0xF0;  // Two-bit vector starting with the reserved symbol.
  EXPECT_FALSE(TransportFeedback::ParseFrom(reserved_vector.data(), reserved_vector.size()));
  // Wrong packet kind.
  std::vector<uint8_t> nack_type = modified(0, 0x81);
  EXPECT_FALSE(TransportFeedback::ParseFrom(nack_type.data(), nack_type.size()));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
