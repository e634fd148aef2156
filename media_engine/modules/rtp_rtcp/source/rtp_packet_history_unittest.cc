/*
 * Checks the history against a simulated clock, so that age and round-trip limits can be hit to
 * the exact millisecond. Each test starts with an empty store limited to 10 packets, with padding
 * priority on and no round trip set, which makes the minimum keeping time 1000 ms. Results are
 * read mostly through GetPacketState, which changes nothing, whereas a successful
 * GetPacketAndMarkAsPending leaves the packet pending for the steps that follow.
 */
#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x12345678;

// The history itself reads only the number, SSRC, capture time and sizes; payload_size matters for
// the padding order. The packet has no extension map.
std::unique_ptr<RtpPacketToSend> CreatePacket(uint16_t seq, size_t payload_size = 100, int64_t capture_ms = 0) {
  auto packet = std::make_unique<RtpPacketToSend>(nullptr);
  packet->SetSsrc(kSsrc);
  packet->SetSequenceNumber(seq);
  packet->set_capture_time_ms(capture_ms);
  packet->set_packet_type(RtpPacketMediaType::kVideo);
  packet->set_allow_retransmission(true);
  packet->AllocatePayload(payload_size);
  return packet;
}

class RtpPacketHistoryTest : public ::testing::Test {
 protected:
  RtpPacketHistoryTest() : clock_(123456789), history_(&clock_, /*enable_padding_prio=*/true) {
    history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kStoreAndCull, 10);
  }
  SimulatedClock clock_;
  RtpPacketHistory history_;
};

TEST_F(RtpPacketHistoryTest, DisabledStoresNothing) {
  history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kDisabled, 0);
  history_.PutRtpPacket(CreatePacket(1), clock_.TimeInMilliseconds());
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_FALSE(history_.GetPacketAndMarkAsPending(1));
}

TEST_F(RtpPacketHistoryTest, ResendsAreLimitedByPendingStateAndRoundTrip) {
  history_.SetRtt(100);
  history_.PutRtpPacket(CreatePacket(7), clock_.TimeInMilliseconds());
  auto copy = history_.GetPacketAndMarkAsPending(7);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->SequenceNumber(), 7);
  // Already queued once.
  EXPECT_FALSE(history_.GetPacketAndMarkAsPending(7));
  history_.MarkPacketAsSent(7);
  EXPECT_EQ(history_.GetPacketState(7)->times_retransmitted, 1u);
  // Resent less than a round trip ago.
  clock_.AdvanceTimeMilliseconds(99);
  EXPECT_FALSE(history_.GetPacketAndMarkAsPending(7));
  // Now exactly 100 ms have passed since the resend, and the check refuses only what is strictly
  // below the round trip.
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(history_.GetPacketAndMarkAsPending(7));
  // Unknown numbers.
  EXPECT_FALSE(history_.GetPacketAndMarkAsPending(8));
}

TEST_F(RtpPacketHistoryTest, EncapsulatorMayRefuseWithoutMarkingPending) {
  history_.PutRtpPacket(CreatePacket(3), clock_.TimeInMilliseconds());
  EXPECT_FALSE(history_.GetPacketAndMarkAsPending(
      3, [](const RtpPacketToSend&) { return std::unique_ptr<RtpPacketToSend>(); }));
  EXPECT_FALSE(history_.GetPacketState(3)->pending_transmission);
  EXPECT_TRUE(history_.GetPacketAndMarkAsPending(3));
}

TEST_F(RtpPacketHistoryTest, KeepsPacketsAtLeastOneSecondEvenOverTheSizeLimit) {
  for (uint16_t seq = 0; seq < 20; ++seq) history_.PutRtpPacket(CreatePacket(seq), clock_.TimeInMilliseconds());
  // All young: none culled though 10 is the size.
  EXPECT_EQ(history_.size(), 20u);
  clock_.AdvanceTimeMilliseconds(RtpPacketHistory::kMinPacketDurationMs);
  // Before this insert the cull removes 0 to 10, eleven packets, until 9 are left; packet 20 makes
  // it 10. That is why 10 is gone and 11 is still there.
  history_.PutRtpPacket(CreatePacket(20), clock_.TimeInMilliseconds());
  // Old enough and over the limit: culled down to the size.
  EXPECT_EQ(history_.size(), 10u);
  EXPECT_FALSE(history_.GetPacketState(10));
  EXPECT_TRUE(history_.GetPacketState(11));
}

TEST_F(RtpPacketHistoryTest, OldPacketsGoAfterTheCullingDelayWhateverTheSize) {
  history_.PutRtpPacket(CreatePacket(1), clock_.TimeInMilliseconds());
  // One millisecond short of 3000: packet 1 is past the 1000 ms minimum, but the store is below
  // its limit of 10, so it stays.
  clock_.AdvanceTimeMilliseconds(RtpPacketHistory::kMinPacketDurationMs *
                                     RtpPacketHistory::kPacketCullingDelayFactor - 1);
  history_.PutRtpPacket(CreatePacket(2), clock_.TimeInMilliseconds());
  EXPECT_TRUE(history_.GetPacketState(1));
  clock_.AdvanceTimeMilliseconds(1);
  // Packet 1 has now reached 3000 ms and goes, while packet 2 is only 1 ms old. Culling happens
  // inside the insert, so the clock alone would not remove anything.
  history_.PutRtpPacket(CreatePacket(3), clock_.TimeInMilliseconds());
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_TRUE(history_.GetPacketState(2));
}

TEST_F(RtpPacketHistoryTest, PacketsWaitingInThePacerAreNeverCulled) {
  // Without a send time the packet has no age, and the cull stops at it however far the clock
  // moves.
  history_.PutRtpPacket(CreatePacket(1), std::nullopt);
  clock_.AdvanceTimeMilliseconds(10000);
  history_.PutRtpPacket(CreatePacket(2), clock_.TimeInMilliseconds());
  EXPECT_TRUE(history_.GetPacketState(1));
  EXPECT_FALSE(history_.GetPacketState(1)->send_time_ms);
}

TEST_F(RtpPacketHistoryTest, LooksUpAcrossTheSequenceNumberWrap) {
  history_.PutRtpPacket(CreatePacket(65534), clock_.TimeInMilliseconds());
  history_.PutRtpPacket(CreatePacket(65535), clock_.TimeInMilliseconds());
  history_.PutRtpPacket(CreatePacket(0), clock_.TimeInMilliseconds());
  history_.PutRtpPacket(CreatePacket(1), clock_.TimeInMilliseconds());
  // The four numbers unwrap to consecutive keys, so 2 maps to the key after the last one and finds
  // nothing.
  for (uint16_t seq : {65534, 65535, 0, 1}) EXPECT_TRUE(history_.GetPacketState(seq)) << seq;
  EXPECT_FALSE(history_.GetPacketState(2));
}

TEST_F(RtpPacketHistoryTest, AcknowledgedPacketsAreDropped) {
  for (uint16_t seq = 0; seq < 4; ++seq) history_.PutRtpPacket(CreatePacket(seq), clock_.TimeInMilliseconds());
  // 99 was never stored and must be skipped without disturbing the others.
  std::vector<uint16_t> acked = {1, 2, 99};
  history_.CullAcknowledgedPackets(acked);
  EXPECT_TRUE(history_.GetPacketState(0));
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_FALSE(history_.GetPacketState(2));
  EXPECT_TRUE(history_.GetPacketState(3));
}

TEST_F(RtpPacketHistoryTest, PaddingPrefersLargeAndRarelyResentPackets) {
  history_.PutRtpPacket(CreatePacket(1, 300), clock_.TimeInMilliseconds());
  history_.PutRtpPacket(CreatePacket(2, 900), clock_.TimeInMilliseconds());
  history_.PutRtpPacket(CreatePacket(3, 500), clock_.TimeInMilliseconds());
  // Taking padding does not mark the packet pending, which is why the same one can be chosen again
  // below.
  auto first = history_.GetPayloadPaddingPacket();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->SequenceNumber(), 2);
  // Used once, it is still the largest.
  auto second = history_.GetPayloadPaddingPacket();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->SequenceNumber(), 2);
  // Of two equally large, the one resent less often.
  history_.PutRtpPacket(CreatePacket(4, 900), clock_.TimeInMilliseconds());
  // Packet 2 has been used twice by now and packet 4 not at all, so the resend count decides
  // between the two payloads of 900.
  auto third = history_.GetPayloadPaddingPacket();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->SequenceNumber(), 4);
}

TEST_F(RtpPacketHistoryTest, SettingTheSequenceNumberAgainReplacesThePacket) {
  history_.PutRtpPacket(CreatePacket(5, 100), clock_.TimeInMilliseconds());
  // The same number unwraps to the same key, so the first packet is erased rather than kept beside
  // the second.
  history_.PutRtpPacket(CreatePacket(5, 200), clock_.TimeInMilliseconds());
  EXPECT_EQ(history_.size(), 1u);
  EXPECT_EQ(history_.GetPacketAndMarkAsPending(5)->payload_size(), 200u);
}

}  // namespace
}  // namespace webrtc
