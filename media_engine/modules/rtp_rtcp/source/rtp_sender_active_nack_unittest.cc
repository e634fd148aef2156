// Proactive audio resends: the level from the reported loss and round trip, the history's choice of the
// packets one, two and three intervals back, the resends behind each new packet, and the loss measured over
// at least ten packets of report blocks.
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/report_block_loss_window.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_egress.h"
#include "modules/rtp_rtcp/test/rtcp_packet_parser.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace active_nack_unittest {
namespace {

constexpr uint32_t kSsrc = 0x3000;
constexpr int kAudioPayloadType = 111;
constexpr int64_t kPacketIntervalMs = 20;

std::unique_ptr<RtpPacketToSend> HistoryPacket(uint16_t seq) {
  auto packet = std::make_unique<RtpPacketToSend>(nullptr);
  packet->SetSsrc(kSsrc);
  packet->SetSequenceNumber(seq);
  packet->set_packet_type(RtpPacketMediaType::kAudio);
  packet->set_allow_retransmission(true);
  packet->AllocatePayload(40);
  return packet;
}

class ActiveNackHistoryTest : public ::testing::Test {
 protected:
  ActiveNackHistoryTest() : clock_(1000000), history_(&clock_, false) {
    history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kStoreAndCull, 600);
  }
  // `count` packets from `first`, one every 20 ms; returns the newest sequence number.
  uint16_t Fill(uint16_t first, int count) {
    uint16_t seq = first;
    for (int i = 0; i < count; ++i) {
      seq = static_cast<uint16_t>(first + i);
      history_.PutRtpPacket(HistoryPacket(seq), clock_.TimeInMilliseconds());
      if (i + 1 < count) clock_.AdvanceTimeMilliseconds(kPacketIntervalMs);
    }
    return seq;
  }
  SimulatedClock clock_;
  RtpPacketHistory history_;
};

TEST_F(ActiveNackHistoryTest, TheIntervalIsOneAndAHalfRoundTripsWithinItsBounds) {
  const std::vector<std::pair<int64_t, int>> cases = {{-1, 50}, {20, 50}, {40, 60}, {100, 150}, {133, 199}, {400, 200}};
  const uint16_t newest = Fill(65500, 60);  // Across the wrap.
  for (const auto& [rtt, interval] : cases) {
    SCOPED_TRACE(rtt);
    history_.ResetActiveNackIntervals();
    if (rtt >= 0) history_.SetRtt(rtt);
    const std::optional<uint16_t> one = history_.GetPacketSeqForActiveNack(1, newest);
    ASSERT_TRUE(one);
    EXPECT_EQ(interval, history_.ActiveNackIntervalMs());
    // The newest packet sent at or before one interval back: packets go every 20 ms.
    EXPECT_EQ(static_cast<uint16_t>(newest - (interval + kPacketIntervalMs - 1) / kPacketIntervalMs), *one);
  }
}

TEST_F(ActiveNackHistoryTest, LevelsPickPacketsWholeIntervalsBackAndKeepTheDistances) {
  history_.SetRtt(100);  // 150 ms.
  uint16_t newest = Fill(1000, 40);
  // T - 150 lies between two packets: the one before it; T - 300 and T - 450 fall on packets.
  EXPECT_EQ(static_cast<uint16_t>(newest - 8), history_.GetPacketSeqForActiveNack(1, newest));
  EXPECT_EQ(static_cast<uint16_t>(newest - 15), history_.GetPacketSeqForActiveNack(2, newest));
  EXPECT_EQ(static_cast<uint16_t>(newest - 23), history_.GetPacketSeqForActiveNack(3, newest));
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(0, newest));
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(4, newest));

  // A new round trip does not move the distances until they are reset.
  history_.SetRtt(20);
  clock_.AdvanceTimeMilliseconds(kPacketIntervalMs);
  newest = Fill(static_cast<uint16_t>(newest + 1), 1);
  EXPECT_EQ(static_cast<uint16_t>(newest - 8), history_.GetPacketSeqForActiveNack(1, newest));
  EXPECT_EQ(150, history_.ActiveNackIntervalMs());
  history_.ResetActiveNackIntervals();
  EXPECT_EQ(static_cast<uint16_t>(newest - 3), history_.GetPacketSeqForActiveNack(1, newest));
  EXPECT_EQ(50, history_.ActiveNackIntervalMs());
}

TEST_F(ActiveNackHistoryTest, NothingWithoutPacketsOldEnoughOrASendTime) {
  history_.SetRtt(100);
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(1, 7));  // Empty.
  const uint16_t newest = Fill(1, 5);                        // 80 ms of packets, 150 ms wanted.
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(1, newest));
  // A newest packet still waiting in the pacer has no send time to count back from.
  clock_.AdvanceTimeMilliseconds(200);
  history_.PutRtpPacket(HistoryPacket(static_cast<uint16_t>(newest + 1)), std::nullopt);
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(1, static_cast<uint16_t>(newest + 1)));
}

TEST(ActiveNackLevelTest, LossAndRoundTripGiveTheLevel) {
  struct Case {
    float loss;
    int rtt;
    int level;
  };
  const Case cases[] = {{0, 0, 0},     {10, 150, 0},  {10, 151, 1},   {8, 200, 1},  {10.1f, 100, 1}, {25, 100, 1},
                        {25, 200, 2},  {30, 100, 2},  {40, 100, 2},   {40, 151, 3}, {40.1f, 0, 3},   {50, 0, 3},
                        {100, 1000, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, RTPSender::ActiveNackLevelFor(c.loss, c.rtt)) << c.loss << "% " << c.rtt << " ms";
  }
}

uint8_t Fraction(float percent) { return static_cast<uint8_t>(percent * 255.0f / 100.0f + 0.5f); }

class RecordingObserver : public RtpSenderObserver {
 public:
  void SetGain(int count) override { levels.push_back(count); }
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override {
    quality.emplace_back(rtt_ms, fraction_lost);
  }
  std::vector<int> levels;
  std::vector<std::pair<int64_t, uint8_t>> quality;
};

// An audio (or video) RTP sender over its own history and egress, sending without a pacer.
class ActiveNackSenderTest : public ::testing::Test {
 protected:
  explicit ActiveNackSenderTest(std::map<std::string, std::string> tuning = {})
      : tuning_(std::move(tuning)), clock_(5000000), limiter_(&clock_, 1000), second_limiter_(&clock_, 1000),
        history_(&clock_, false) {}

  void Build(bool audio = true) {
    config_.clock = &clock_;
    config_.audio = audio;
    config_.outgoing_transport = &transport_;
    config_.local_media_ssrc = kSsrc;
    config_.retransmission_rate_limiter = &limiter_;
    config_.second_retransmission_rate_limiter = &second_limiter_;
    history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kStoreAndCull, 600);
    egress_ = std::make_unique<RtpSenderEgress>(config_, &history_);
    sender_ = std::make_unique<RTPSender>(config_, &history_, nullptr, egress_.get());
    if (audio) egress_->SetAudioMediaStoredObserver(sender_.get());
    sender_->SetSequenceNumber(2000);
  }

  uint16_t SendAudio() {
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kAudioPayloadType);
    packet->SetTimestamp(960);
    packet->AllocatePayload(60);
    packet->set_packet_type(RtpPacketMediaType::kAudio);
    packet->set_allow_retransmission(true);
    EXPECT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    const uint16_t seq = packet->SequenceNumber();
    EXPECT_TRUE(sender_->SendToNetwork(std::move(packet)));
    return seq;
  }

  // Sends `count` packets 20 ms apart; the sequence numbers of the copies that went out, in order.
  std::vector<uint16_t> SendAndCollectResends(int count) {
    std::vector<uint16_t> resent;
    for (int i = 0; i < count; ++i) {
      const size_t before = transport_.rtp.size();
      const uint16_t seq = SendAudio();
      for (size_t p = before; p < transport_.rtp.size(); ++p) {
        RtpPacketReceived packet;
        EXPECT_TRUE(packet.Parse(transport_.rtp[p].data(), transport_.rtp[p].size()));
        if (packet.SequenceNumber() != seq) resent.push_back(packet.SequenceNumber());
      }
      clock_.AdvanceTimeMilliseconds(kPacketIntervalMs);
    }
    return resent;
  }

  rtc::ScopedTuningForTesting tuning_;
  SimulatedClock clock_;
  test::CapturingTransport transport_;
  RateLimiter limiter_;
  RetransmissionRateLimiter second_limiter_;
  RtpPacketHistory history_;
  RtpRtcp::Configuration config_;
  std::unique_ptr<RtpSenderEgress> egress_;
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(ActiveNackSenderTest, TheLevelRisesAtOnceAndFallsOnlyAfterTenSeconds) {
  Build();
  EXPECT_EQ(0, sender_->ActiveNackLevel());
  sender_->UpdateActiveNackLevel(Fraction(30), 100);
  EXPECT_EQ(2, sender_->ActiveNackLevel());
  clock_.AdvanceTimeMilliseconds(4000);
  sender_->UpdateActiveNackLevel(Fraction(5), 80);
  EXPECT_EQ(2, sender_->ActiveNackLevel());
  sender_->UpdateActiveNackLevel(Fraction(50), 80);  // Higher: at once, and the hold starts again.
  EXPECT_EQ(3, sender_->ActiveNackLevel());
  clock_.AdvanceTimeMilliseconds(10000);
  sender_->UpdateActiveNackLevel(Fraction(5), 80);
  EXPECT_EQ(3, sender_->ActiveNackLevel());
  clock_.AdvanceTimeMilliseconds(1);
  sender_->UpdateActiveNackLevel(Fraction(20), 80);
  EXPECT_EQ(1, sender_->ActiveNackLevel());
}

TEST_F(ActiveNackSenderTest, FallingToZeroMeasuresTheIntervalAfreshAtTheNextRise) {
  Build();
  history_.SetRtt(100);
  sender_->UpdateActiveNackLevel(Fraction(30), 100);
  SendAndCollectResends(30);
  EXPECT_EQ(150, history_.ActiveNackIntervalMs());
  clock_.AdvanceTimeMilliseconds(11000);
  history_.SetRtt(20);
  sender_->UpdateActiveNackLevel(Fraction(5), 80);
  EXPECT_EQ(0, sender_->ActiveNackLevel());
  sender_->UpdateActiveNackLevel(Fraction(30), 20);
  SendAndCollectResends(1);
  EXPECT_EQ(50, history_.ActiveNackIntervalMs());
}

TEST_F(ActiveNackSenderTest, EachNewPacketBringsTheOnesOneAndTwoIntervalsBackAgain) {
  Build();
  history_.SetRtt(100);  // 150 ms: 8 and 15 packets back at 20 ms.
  sender_->UpdateActiveNackLevel(Fraction(30), 100);
  ASSERT_EQ(2, sender_->ActiveNackLevel());
  const uint16_t first = static_cast<uint16_t>(sender_->SequenceNumber());
  const std::vector<uint16_t> resent = SendAndCollectResends(20);
  // Packet k (from 0) sends k - 8 once it exists, and k - 15 once that exists.
  std::vector<uint16_t> expected;
  for (int k = 0; k < 20; ++k) {
    if (k >= 8) expected.push_back(static_cast<uint16_t>(first + k - 8));
    if (k >= 15) expected.push_back(static_cast<uint16_t>(first + k - 15));
  }
  EXPECT_EQ(expected, resent);
}

TEST_F(ActiveNackSenderTest, StaleReportsMeanThreeResendsAndLevelZeroNone) {
  Build();
  history_.SetRtt(20);  // 50 ms: 3, 5 and 8 packets back.
  sender_->UpdateActiveNackLevel(Fraction(0), 20);
  // Up to 10 s after the report.
  EXPECT_TRUE(SendAndCollectResends(501).empty());
  const std::vector<uint16_t> resent = SendAndCollectResends(1);
  const uint16_t newest = static_cast<uint16_t>(sender_->SequenceNumber() - 1);
  EXPECT_EQ((std::vector<uint16_t>{static_cast<uint16_t>(newest - 3), static_cast<uint16_t>(newest - 5),
                                   static_cast<uint16_t>(newest - 8)}),
            resent);
}

TEST_F(ActiveNackSenderTest, TheSecondLimiterRefusesAfterTheFirstAccepted) {
  Build();
  history_.SetRtt(20);
  sender_->UpdateActiveNackLevel(Fraction(50), 20);
  second_limiter_.SetMaxRate(0);
  EXPECT_TRUE(SendAndCollectResends(20).empty());
  EXPECT_TRUE(second_limiter_.RefusedRate());
  EXPECT_TRUE(limiter_.AcceptedRate());
  // A refused resend does not end the loop: all three were tried for every packet with older ones stored.
  second_limiter_.SetMaxRate(std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(3u, SendAndCollectResends(1).size());
}

TEST_F(ActiveNackSenderTest, AVideoSenderNeverMovesItsLevelAndMakesNoResends) {
  Build(/*audio=*/false);
  sender_->UpdateActiveNackLevel(Fraction(50), 300);
  EXPECT_EQ(0, sender_->ActiveNackLevel());
}

TEST_F(ActiveNackSenderTest, AnAttachedObserverTakesTheLevelsAndTheSendingPathResendsNothing) {
  Build();
  history_.SetRtt(20);
  RecordingObserver observer;
  sender_->SetRtpSenderObserver(&observer);
  sender_->OnReceivedReportBlock(20, Fraction(50));
  sender_->UpdateActiveNackLevel(Fraction(50), 20);
  EXPECT_EQ(std::vector<int>{3}, observer.levels);
  EXPECT_EQ(1u, observer.quality.size());  // Once a report, not again for the level.
  EXPECT_TRUE(SendAndCollectResends(20).empty());
  sender_->SetRtpSenderObserver(nullptr);
  EXPECT_EQ(3u, SendAndCollectResends(1).size());
}

// The observer is called with none of the sender's locks held: another thread may use the sender meanwhile.
class ReenteringObserver : public RtpSenderObserver {
 public:
  explicit ReenteringObserver(RTPSender* sender) : sender_(sender) {}
  void SetGain(int) override { Probe(); }
  void OnNetWorkQuality(int64_t, uint8_t) override { Probe(); }
  std::vector<bool> reached;

 private:
  void Probe() {
    // Kept: a future of std::async waits for its thread when it goes, which must not happen in here.
    probes_.push_back(std::async(std::launch::async, [this] { return sender_->ActiveNackLevel(); }));
    reached.push_back(probes_.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  }
  RTPSender* const sender_;
  std::vector<std::future<int>> probes_;
};

TEST_F(ActiveNackSenderTest, TheObserverIsCalledOutsideTheSendersLock) {
  Build();
  ReenteringObserver observer(sender_.get());
  sender_->SetRtpSenderObserver(&observer);
  sender_->OnReceivedReportBlock(20, Fraction(50));
  sender_->UpdateActiveNackLevel(Fraction(50), 20);
  sender_->SetRtpSenderObserver(nullptr);
  EXPECT_EQ((std::vector<bool>{true, true}), observer.reached) << "the quality report, then the level";
}

class ActiveNackOffTest : public ActiveNackSenderTest {
 protected:
  ActiveNackOffTest() : ActiveNackSenderTest({{"audio_active_nack", "false"}}) {}
};

TEST_F(ActiveNackOffTest, OffStaysOffUntilAnObserverTakesOver) {
  Build();
  history_.SetRtt(20);
  EXPECT_EQ(-1, sender_->ActiveNackLevel());
  sender_->UpdateActiveNackLevel(Fraction(50), 300);
  EXPECT_EQ(-1, sender_->ActiveNackLevel());
  EXPECT_TRUE(SendAndCollectResends(20).empty());
  RecordingObserver observer;
  sender_->SetRtpSenderObserver(&observer);
  EXPECT_EQ(0, sender_->ActiveNackLevel());
  EXPECT_EQ(std::vector<int>{0}, observer.levels);
  sender_->UpdateActiveNackLevel(Fraction(30), 100);
  EXPECT_EQ((std::vector<int>{0, 2}), observer.levels);
}

RTCPReportBlock Block(uint32_t reporter, uint32_t highest, int32_t lost) {
  RTCPReportBlock block;
  block.sender_ssrc = reporter;
  block.source_ssrc = kSsrc;
  block.extended_highest_sequence_number = highest;
  block.packets_lost = lost;
  return block;
}

TEST(ReportBlockLossWindowTest, MeasuresOverAtLeastTenPacketsAndClampsLyingCounts) {
  struct Step {
    uint32_t reporter;
    uint32_t highest;
    int32_t lost;
    std::optional<uint8_t> fraction;
  };
  const Step steps[] = {
      {1, 100, 5, std::nullopt},         // The start.
      {1, 104, 6, std::nullopt},         // 4 packets.
      {1, 110, 8, uint8_t{76}},          // 10 packets, 3 lost.
      {1, 130, 8, uint8_t{0}},           //
      {1, 150, 100, uint8_t{255}},       // More lost than expected.
      {1, 170, 90, uint8_t{0}},          // Duplicates: the count fell.
      {1, 160, 90, std::nullopt},        // The reporter went back: a new start.
      {1, 180, 95, uint8_t{63}},         //
      {2, 500, 0, std::nullopt},         // Another reporter: a new start.
      {2, 520, 0x00FFFFFF, uint8_t{0}},  // -1 in 24 bits.
  };
  ReportBlockLossWindow window;
  int i = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(step.fraction, window.OnReportBlock(Block(step.reporter, step.highest, step.lost))) << i++;
  }
}

}  // namespace
}  // namespace active_nack_unittest
}  // namespace webrtc
