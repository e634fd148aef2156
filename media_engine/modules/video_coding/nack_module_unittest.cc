#include "modules/video_coding/nack_module.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NackModuleTest : public ::testing::Test, public NackSender, public KeyFrameRequestSender {
 protected:
  NackModuleTest() : clock_(1000000), nack_module_(&clock_, this, this) {}

  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool /*buffering_allowed*/) override {
    sent_nacks_.insert(sent_nacks_.end(), sequence_numbers.begin(), sequence_numbers.end());
    ++nack_batches_;
  }
  void RequestKeyFrame() override { ++keyframes_requested_; }

  // Runs the periodic pass as a process thread would, for `ms` of fake time.
  void RunFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += NackModule::kProcessIntervalMs) {
      clock_.AdvanceTimeMilliseconds(NackModule::kProcessIntervalMs);
      nack_module_.Process();
    }
  }

  SimulatedClock clock_;
  NackModule nack_module_;
  std::vector<uint16_t> sent_nacks_;
  int nack_batches_ = 0;
  int keyframes_requested_ = 0;
};

TEST_F(NackModuleTest, GapIsNackedAtOnceAcrossTheWrap) {
  nack_module_.OnReceivedPacket(65533, true);
  nack_module_.OnReceivedPacket(2, false);
  EXPECT_THAT(sent_nacks_, ElementsAre(65534, 65535, 0, 1));
  EXPECT_EQ(nack_batches_, 1);
}

TEST_F(NackModuleTest, InOrderAndDuplicatePacketsAskForNothing) {
  for (uint16_t seq = 100; seq < 110; ++seq) nack_module_.OnReceivedPacket(seq, false);
  nack_module_.OnReceivedPacket(109, false);
  nack_module_.OnReceivedPacket(105, false);
  RunFor(500);
  EXPECT_THAT(sent_nacks_, IsEmpty());
}

TEST_F(NackModuleTest, RepeatsOncePerRoundTripUntilTheRetryLimit) {
  nack_module_.UpdateRtt(100);
  nack_module_.OnReceivedPacket(0, true);
  nack_module_.OnReceivedPacket(2, false);
  ASSERT_THAT(sent_nacks_, ElementsAre(1));
  sent_nacks_.clear();
  // Within the round trip: no repeat.
  RunFor(80);
  EXPECT_THAT(sent_nacks_, IsEmpty());
  RunFor(40);
  EXPECT_THAT(sent_nacks_, ElementsAre(1));
  // Far beyond: the limit of retries holds and the entry goes.
  RunFor(5000);
  EXPECT_EQ(sent_nacks_.size() + 1, static_cast<size_t>(NackModule::kMaxNackRetries));
  EXPECT_THAT(nack_module_.NackList(), IsEmpty());
}

TEST_F(NackModuleTest, ArrivalStopsTheRequestsAndReportsHowManyWereSent) {
  nack_module_.UpdateRtt(50);
  nack_module_.OnReceivedPacket(10, true);
  nack_module_.OnReceivedPacket(13, false);  // 11 and 12 missing, NACKed once.
  RunFor(60);                                // Second NACK of both.
  EXPECT_EQ(nack_module_.OnReceivedPacket(11, false), 2);
  EXPECT_EQ(nack_module_.OnReceivedPacket(11, false), 0);  // Duplicate of a repaired packet.
  sent_nacks_.clear();
  RunFor(60);
  EXPECT_THAT(sent_nacks_, ElementsAre(12));
}

TEST_F(NackModuleTest, RecoveredPacketsAreNotAskedFor) {
  nack_module_.OnReceivedPacket(1, true);
  nack_module_.OnReceivedPacket(3, false, /*is_recovered=*/true);
  nack_module_.OnReceivedPacket(4, false);
  // 2 is missing, 3 came from FEC.
  EXPECT_THAT(sent_nacks_, ElementsAre(2));
}

TEST_F(NackModuleTest, TooLargeAGapDropsToTheLastKeyFrameOrAsksForOne) {
  nack_module_.OnReceivedPacket(0, true);
  nack_module_.OnReceivedPacket(500, false);  // 499 missing.
  nack_module_.OnReceivedPacket(600, true);   // Key frame: 99 more missing.
  EXPECT_EQ(nack_module_.NackList().size(), 499u + 99u);
  // Another 500 missing overflows the list: what precedes the key frame at 600 is given up.
  nack_module_.OnReceivedPacket(1101, false);
  EXPECT_EQ(keyframes_requested_, 0);
  std::vector<uint16_t> missing = nack_module_.NackList();
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(missing.front(), 601);
  EXPECT_EQ(missing.size(), 500u);
  // No key frame to fall back on: the list is cleared and a key frame requested.
  nack_module_.OnReceivedPacket(2200, false);
  EXPECT_EQ(keyframes_requested_, 1);
  EXPECT_THAT(nack_module_.NackList(), IsEmpty());
}

TEST_F(NackModuleTest, ClearUpToForgetsOlderEntries) {
  nack_module_.OnReceivedPacket(0, true);
  nack_module_.OnReceivedPacket(10, false);
  nack_module_.ClearUpTo(5);
  EXPECT_THAT(nack_module_.NackList(), ElementsAre(5, 6, 7, 8, 9));
}

}  // namespace
}  // namespace webrtc
