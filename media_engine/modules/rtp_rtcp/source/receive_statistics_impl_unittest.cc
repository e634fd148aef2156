/*
 * Tests the receive statistics through their public interface, with made-up packets and a
 * simulated clock that moves when a test advances it. Receive feeds one packet in, and the report
 * blocks, counters and rates are then compared with values worked out by hand. Drawing a report
 * block closes the loss interval, so the order of Receive and report calls is part of each test.
 */
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc1 = 101;
constexpr uint32_t kSsrc2 = 202;
constexpr int kVideoFrequency = 90000;

// Without extensions the header is 12 bytes, so a default packet is 112 bytes, the size the
// bitrate tests count with. The clock rate has to be set, or jitter and retransmission detection
// would skip the packet.
RtpPacketReceived MakePacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0, size_t payload = 100) {
  RtpPacketReceived packet;
  packet.SetSsrc(ssrc);
  packet.SetSequenceNumber(seq);
  packet.SetTimestamp(timestamp);
  packet.set_payload_type_frequency(kVideoFrequency);
  packet.AllocatePayload(payload);
  return packet;
}

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  // The clock takes microseconds, so tests start at one second.
  ReceiveStatisticsTest() : clock_(1000000), statistics_(ReceiveStatistics::Create(&clock_)) {}

  void Receive(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0) {
    statistics_->OnRtpPacket(MakePacket(ssrc, seq, timestamp));
  }
  rtcp::ReportBlock OnlyBlock() {
    std::vector<rtcp::ReportBlock> blocks = statistics_->RtcpReportBlocks(1);
    EXPECT_EQ(blocks.size(), 1u);
    // EXPECT_EQ lets the test run on after a failure, so an empty list must not be indexed.
    return blocks.empty() ? rtcp::ReportBlock() : blocks[0];
  }

  SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> statistics_;
};

TEST_F(ReceiveStatisticsTest, LossFractionAndCumulativeLossPerInterval) {
  struct Step {
    std::vector<uint16_t> received;
    uint8_t fraction_lost;
    int32_t cumulative_lost;
    uint32_t extended_max;
  } steps[] = {
      // Interval 1: 1..10 with 3 and 7 missing -> 2/10 lost, 51/256.
      {{1, 2, 4, 5, 6, 8, 9, 10}, 51, 2, 10},
      // Interval 2: the two late ones arrive; nothing new was expected.
      {{3, 7}, 0, 0, 10},
      // Interval 3: one of four lost.
      {{11, 12, 14}, 64, 1, 14},
  };
  // The steps share one stream and build on each other. In the last, the maximum goes from 10 to
  // 14 with three received, so 1 of 4 is lost: 256 / 4 = 64.
  for (const Step& step : steps) {
    for (uint16_t seq : step.received) Receive(kSsrc1, seq);
    rtcp::ReportBlock block = OnlyBlock();
    EXPECT_EQ(block.source_ssrc(), kSsrc1);
    EXPECT_EQ(block.fraction_lost(), step.fraction_lost);
    EXPECT_EQ(block.cumulative_lost_signed(), step.cumulative_lost);
    EXPECT_EQ(block.extended_high_seq_num(), step.extended_max);
  }
}

// The numbers unwrap to 65534 through 65537, so four are expected and four received.
TEST_F(ReceiveStatisticsTest, ExtendedHighestSequenceNumberCountsWraps) {
  Receive(kSsrc1, 65534);
  Receive(kSsrc1, 65535);
  Receive(kSsrc1, 0);
  Receive(kSsrc1, 1);
  rtcp::ReportBlock block = OnlyBlock();
  EXPECT_EQ(block.extended_high_seq_num(), 65536u + 1);
  EXPECT_EQ(block.cumulative_lost_signed(), 0);
}

TEST_F(ReceiveStatisticsTest, FarJumpCountsOnlyWhenTheNextPacketConfirmsIt) {
  Receive(kSsrc1, 100);
  Receive(kSsrc1, 101);
  // One stray packet far ahead: ignored, the stream goes on.
  Receive(kSsrc1, 30000);
  // 102 is not 30001, so the jump is dropped and the stray packet stays out of the received count.
  Receive(kSsrc1, 102);
  rtcp::ReportBlock block = OnlyBlock();
  EXPECT_EQ(block.extended_high_seq_num(), 102u);
  EXPECT_EQ(block.cumulative_lost_signed(), 0);
  // A restart: two packets in a row at a new place; no loss invented for the jump.
  Receive(kSsrc1, 40000);
  // Confirms the restart: the old run's 3 expected packets are kept and 40000 and 40001 make 5,
  // all received. 40003 then raises expected to 7 against 6 received.
  Receive(kSsrc1, 40001);
  Receive(kSsrc1, 40003);
  block = OnlyBlock();
  EXPECT_EQ(block.cumulative_lost_signed(), 1);
  // Masked to the sequence number itself, leaving the wrap count after a restart open.
  EXPECT_EQ(block.extended_high_seq_num() & 0xFFFF, 40003u);
}

TEST_F(ReceiveStatisticsTest, JitterOfEvenlySpacedStreamIsZeroAndGrowsWithVariation) {
  // 30 fps, each frame exactly on time.
  uint32_t ts = 0;
  for (uint16_t seq = 0; seq < 50; ++seq) {
    Receive(kSsrc1, seq, ts);
    ts += 3000;
    // Gaps of 33, 33 and 34 ms add up to 100 ms, exactly three frames of 3000 ticks. Single steps
    // are off by 30 or 60 ticks, hence the bound of 100 below.
    clock_.AdvanceTimeMilliseconds(33 + (seq % 3 == 2 ? 1 : 0));
  }
  EXPECT_LT(OnlyBlock().jitter(), 100u);
  // Arrivals 13 and 53 ms apart: |D| is about 1800 ticks each frame; the estimate approaches that.
  for (uint16_t seq = 50; seq < 250; ++seq) {
    Receive(kSsrc1, seq, ts);
    ts += 3000;
    // 13 ms is 1170 ticks and 53 ms is 4770, which differ from 3000 by 1830 and 1770. With a gain
    // of 1/16, 200 frames are ample for the estimate to settle near 1800.
    clock_.AdvanceTimeMilliseconds(seq % 2 ? 13 : 53);
  }
  uint32_t jitter = OnlyBlock().jitter();
  EXPECT_GT(jitter, 1500u);
  EXPECT_LT(jitter, 2100u);
}

TEST_F(ReceiveStatisticsTest, ReportBlocksTakeTurnsAndSkipSilentStreams) {
  constexpr uint32_t kSsrc3 = 303;
  for (uint32_t ssrc : {kSsrc1, kSsrc2, kSsrc3}) Receive(ssrc, 1);
  std::vector<rtcp::ReportBlock> first = statistics_->RtcpReportBlocks(2);
  // Goes on after 202, takes 303 and wraps round to 101, which is still active although it
  // received nothing new.
  std::vector<rtcp::ReportBlock> second = statistics_->RtcpReportBlocks(2);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0].source_ssrc(), kSsrc1);
  EXPECT_EQ(first[1].source_ssrc(), kSsrc2);
  EXPECT_EQ(second[0].source_ssrc(), kSsrc3);
  EXPECT_EQ(second[1].source_ssrc(), kSsrc1);
  // After 8 s of silence the streams are left out.
  clock_.AdvanceTimeMilliseconds(StreamStatisticianImpl::kStatisticsTimeoutMs);
  // The silence limit is inclusive, so at exactly 8000 ms the other two are already out; this
  // packet brings 202 back.
  Receive(kSsrc2, 2);
  std::vector<rtcp::ReportBlock> later = statistics_->RtcpReportBlocks(5);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].source_ssrc(), kSsrc2);
}

TEST_F(ReceiveStatisticsTest, CountersAndBitrate) {
  // Looking up an unknown SSRC returns null and does not create an entry.
  EXPECT_EQ(statistics_->GetStatistician(kSsrc1), nullptr);
  for (uint16_t seq = 0; seq < 100; ++seq) {
    Receive(kSsrc1, seq);
    clock_.AdvanceTimeMilliseconds(10);
  }
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc1);
  ASSERT_NE(statistician, nullptr);
  StreamDataCounters counters = statistician->GetReceiveStreamDataCounters();
  EXPECT_EQ(counters.transmitted.packets, 100u);
  EXPECT_EQ(counters.transmitted.payload_bytes, 100u * 100);
  EXPECT_EQ(counters.transmitted.header_bytes, 100u * 12);
  // 112 bytes each 10 ms.
  EXPECT_NEAR(statistician->BitrateReceived(), 112 * 8 * 100, 2000);
  EXPECT_EQ(statistician->GetStats().packets_lost, 0);
  EXPECT_EQ(statistician->GetFractionLostInPercent(), 0);
}

TEST_F(ReceiveStatisticsTest, RecentBitrateOfWholeSeconds) {
  // 10, 20, 40 and 5 packets of 112 bytes in four whole seconds; then the next second starts.
  const int packets_per_second[] = {10, 20, 40, 5};
  uint16_t seq = 0;
  for (int n : packets_per_second) {
    for (int i = 0; i < n; ++i) {
      Receive(kSsrc1, seq++);
      // Each count divides 1000 evenly, so every group of packets fills exactly one second and the
      // next begins on the boundary.
      clock_.AdvanceTimeMilliseconds(1000 / n);
    }
  }
  const StreamStatistician* statistician = statistics_->GetStatistician(kSsrc1);
  ASSERT_NE(statistician, nullptr);
  constexpr uint32_t kPacketBits = 112 * 8;
  // Windows are cut to whole seconds: 999 ms holds none and gives 0. The three-second average is
  // 65 * 896 / 3 = 19413 after truncation, the four-second one 75 * 896 / 4 = 16800.
  struct Case {
    int window_ms;
    bool max;
    uint32_t bps;
  } cases[] = {
      {999, true, 0},
      {999, false, 0},
      {1000, true, 5 * kPacketBits},
      {3000, true, 40 * kPacketBits},
      {3000, false, (20 + 40 + 5) * kPacketBits / 3},
      {3999, false, (20 + 40 + 5) * kPacketBits / 3},  // whole seconds only
      {4000, false, (10 + 20 + 40 + 5) * kPacketBits / 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statistician->GetRecentBitrate(c.window_ms, c.max), c.bps) << c.window_ms << " " << c.max;
  }
  // More than the history: the current rate.
  EXPECT_EQ(statistician->GetRecentBitrate(5000, true), statistician->BitrateReceived());
  // Seconds without packets count as nothing.
  clock_.AdvanceTimeMilliseconds(2000);
  // The two newest seconds are empty. A three-second window reaches back to the one with 5
  // packets: 4480 / 3 = 1493.
  EXPECT_EQ(statistician->GetRecentBitrate(2000, true), 0u);
  EXPECT_EQ(statistician->GetRecentBitrate(3000, false), 5 * kPacketBits / 3);
}

TEST_F(ReceiveStatisticsTest, LateRetransmissionsAreCountedWhenDetectionIsOn) {
  // Called before any packet, which creates the stream's entry with detection already on.
  statistics_->EnableRetransmitDetection(kSsrc1, true);
  uint32_t ts = 0;
  for (uint16_t seq = 0; seq < 10; ++seq) {
    // Number 5 is held back while timestamp and clock move on, leaving a gap in the stream.
    if (seq != 5) Receive(kSsrc1, seq, ts);
    ts += 3000;
    clock_.AdvanceTimeMilliseconds(33);
  }
  // 5 arrives 150 ms after its successors: a retransmission, not reordering.
  clock_.AdvanceTimeMilliseconds(150);
  // Arrives 183 ms after number 9, while its media is 12000 ticks or 133 ms older. The 50 ms
  // difference exceeds the 1 ms allowed at this low jitter.
  Receive(kSsrc1, 5, 5 * 3000);
  StreamDataCounters counters = statistics_->GetStatistician(kSsrc1)->GetReceiveStreamDataCounters();
  EXPECT_EQ(counters.retransmitted.packets, 1u);
  // The late packet also fills its gap: ten expected, ten received.
  EXPECT_EQ(statistics_->GetStatistician(kSsrc1)->GetStats().packets_lost, 0);
}

}  // namespace
}  // namespace webrtc
