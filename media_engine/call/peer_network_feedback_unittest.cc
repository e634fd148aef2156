/*
 * Feeds built reports into PeerNetworkFeedback and reads them back through GetConsumerInfos, on a
 * simulated clock that moves only when a test advances it. The cases cover which entries are
 * accepted, how loss is smoothed, when entries expire and in which order they are listed.
 */
#include "call/peer_network_feedback.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/clock.h"
#include "test/peer_feedback_report.h"

namespace webrtc {
namespace peer_network_feedback_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;

using test::Consumer;
using test::Report;

class PeerNetworkFeedbackTest : public ::testing::Test {
 protected:
  PeerNetworkFeedbackTest() : clock_(100000), feedback_(&clock_) {}
  // Made-up addresses serve as stream keys; the class only compares and stores them, so nothing is
  // dereferenced.
  BitrateAllocatorObserver* Stream(uintptr_t n) { return reinterpret_cast<BitrateAllocatorObserver*>(n); }
  std::vector<uint32_t> PeersOf(BitrateAllocatorObserver* key) {
    std::vector<uint32_t> out;
    for (const PeerFeedbackEntry& entry : feedback_.GetConsumerInfos(key)) out.push_back(uint32_t{entry.info.peerId});
    return out;
  }
  SimulatedClock clock_;
  PeerNetworkFeedback feedback_;
};

TEST_F(PeerNetworkFeedbackTest, ReadsEntriesThatFitAndSkipsRttZero) {
  const Bytes one = Report({{7}});
  // 2 bytes of total, 2 of entry head and 23 of record.
  ASSERT_EQ(one.size(), 27u);
  ASSERT_EQ(one[1], 27) << "total 27, one 25-byte entry";
  Bytes padded = one;
  padded.insert(padded.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  Bytes past_end = Report({{1}, {2}});
  // 47 bytes leave 18 after the second entry's head, fewer than the 23 a record needs.
  past_end.resize(2 + 25 + 20);  // the second entry ends beyond the payload
  // The last value is the entry's length field: 22 is one below kMinEntryLength.
  Bytes short_length = Report({{1}, {2, 50, 1, 0, 800000, 22}});
  Bytes total_beyond = Report({{1}});
  total_beyond[0] = 0x40;  // total 16 K: read only what is there
  const struct {
    const char* name;
    Bytes payload;
    std::vector<uint32_t> peers;
  } kCases[] = {
      {"one entry", one, {7}},
      {"zero bytes beyond total are ignored", padded, {7}},
      {"rtt 0 is no report", Report({{7, 0}}), {}},
      {"longer entries are stepped over", Report({{1, 50, 1, 0, 800000, 30}, {2}}), {1, 2}},
      {"an entry past the end ends the read", past_end, {1}},
      {"an entry shorter than the record ends the read", short_length, {1}},
      {"total beyond the payload", total_beyond, {1}},
      {"24 bytes: too short", Bytes(one.begin(), one.begin() + 24), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new object per case, so peers accepted in one case cannot show up in the next.
    PeerNetworkFeedback feedback(&clock_);
    feedback.OnReliableRTCP(Stream(1), 2, 1, c.payload);
    std::vector<uint32_t> peers;
    for (const PeerFeedbackEntry& entry : feedback.GetConsumerInfos(nullptr)) peers.push_back(uint32_t{entry.info.peerId});
    EXPECT_EQ(peers, c.peers);
  }
  feedback_.OnReliableRTCP(Stream(1), 2, 1, one);
  const PeerFeedbackEntry entry = feedback_.GetConsumerInfos(Stream(1)).at(0);
  EXPECT_EQ(entry.observer, Stream(1));
  EXPECT_EQ(uint32_t{entry.info.bitrate}, 800000u);
  EXPECT_EQ(uint16_t{entry.info.jitter}, 7);
  EXPECT_EQ(uint16_t{entry.info.fec_expect_ratio}, 25);
  EXPECT_EQ(uint16_t{entry.info.maxDowngradeLayer}, 3);
  EXPECT_EQ(entry.update_time_ms, clock_.TimeInMilliseconds());
}

TEST_F(PeerNetworkFeedbackTest, LossIsSmoothedRisingFasterThanFalling) {
  const struct {
    uint8_t reported;
    uint8_t stored;
  } kSteps[] = {{40, 40}, {80, 55}, {0, 48}, {48, 48}};
  for (const auto& step : kSteps) {
    feedback_.OnReliableRTCP(Stream(1), 2, 1, Report({{9, 50, 1, step.reported}}));
    EXPECT_EQ(feedback_.GetConsumerInfos(Stream(1)).at(0).info.loss_255, step.stored) << int{step.reported};
    // The short step keeps the entry alive; an expired one would be dropped and the next loss
    // stored unsmoothed.
    clock_.AdvanceTimeMilliseconds(100);
  }
}

TEST_F(PeerNetworkFeedbackTest, EntriesLiveFiveSecondsAfterTheirLastReport) {
  feedback_.OnReliableRTCP(Stream(1), 2, 1, Report({{1}, {2}}));
  clock_.AdvanceTimeMilliseconds(3000);
  feedback_.OnReliableRTCP(Stream(1), 2, 1, Report({{2}}));
  // Peer 1 is now 5000 ms old and peer 2, reported again in between, 2000 ms.
  clock_.AdvanceTimeMilliseconds(2000);
  EXPECT_THAT(PeersOf(Stream(1)), ElementsAre(1u, 2u)) << "5000 ms: still listed";
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_THAT(PeersOf(Stream(1)), ElementsAre(2u));
  // Brings peer 2 to 2000 + 1 + 3000 = 5001 ms, just past its lifetime.
  clock_.AdvanceTimeMilliseconds(3000);
  EXPECT_THAT(PeersOf(nullptr), IsEmpty());
}

TEST_F(PeerNetworkFeedbackTest, ListedByStreamThenPriorityThenPeer) {
  // Stream 2 reports first but is listed last, which shows that key order decides and not arrival.
  feedback_.OnReliableRTCP(Stream(2), 2, 0, Report({{30, 50, 1}}));
  feedback_.OnReliableRTCP(Stream(1), 2, 1, Report({{12, 50, 1}, {11, 50, 1}, {10, 50, 3}}));
  EXPECT_THAT(PeersOf(Stream(1)), ElementsAre(10u, 11u, 12u));
  EXPECT_THAT(PeersOf(nullptr), ElementsAre(10u, 11u, 12u, 30u));
  // A consumer whose priority changed is listed once, under the new one.
  feedback_.OnReliableRTCP(Stream(1), 2, 1, Report({{12, 50, 5}}));
  EXPECT_THAT(PeersOf(Stream(1)), ElementsAre(12u, 10u, 11u));
}

}  // namespace
}  // namespace peer_network_feedback_unittest
}  // namespace webrtc
