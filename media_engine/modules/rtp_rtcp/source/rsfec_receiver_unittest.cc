/*
 * Checks which restored packets reach the engine, using a group whose second packet is lost. The
 * FEC packet goes in first, then packets outside the group, then packet 10; packet 11 comes back
 * only if 10 was really fed. The tuning has to be in place before the receiver is built, because
 * its constructor reads the settings.
 */
#include "modules/rtp_rtcp/source/rsfec_receiver.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_test_packets.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace rsfec_receiver_unittest {
namespace {

using RSFEC::test::Encode;
using RSFEC::test::kFecSsrc;
using RSFEC::test::kMediaSsrc;
using RSFEC::test::Media;

// Keeps the sequence numbers of restored video packets, so a test can compare the exact list.
class Recovered : public RecoveredPacketReceiver {
 public:
  void OnRecoveredVideoPacket(const uint8_t* packet, size_t length) override {
    RtpPacketReceived parsed;
    ASSERT_TRUE(parsed.Parse(packet, length));
    video.push_back(parsed.SequenceNumber());
  }
  void OnRecoveredAudioPacket(const uint8_t*, size_t) override { ++audio; }
  std::vector<uint16_t> video;
  int audio = 0;
};

// Type 1 marks a packet as restored by FEC; type 0 stands for a retransmission in the cases below.
RtpPacketReceived Restored(uint16_t seq, int type) {
  RtpPacketReceived packet = Media(seq);
  packet.set_recovered(true);
  packet.set_recovery_type(type);
  return packet;
}

// A receiver waiting for one packet of the group {10, 11}: 10 arrives after `before` other packets, 11 is
// lost; whether 11 comes back tells whether 10 reached the engine.
struct Case {
  const char* name;
  bool smart;
  std::vector<int> before;  // recovery type of each packet before 10 (-1: from the network)
  int type_of_10;
  bool restores;
};

class RSfecReceiverLimitTest : public ::testing::TestWithParam<Case> {};

// With the limit at 5, four restored packets raise the count to 4 and packet 10 is still fed as
// the fifth. After five of them it is the sixth and is dropped, so 11 stays lost.
TEST_P(RSfecReceiverLimitTest, FeedsRestoredPacketsUpToTheLimit) {
  const Case& c = GetParam();
  rtc::ScopedTuningForTesting tuning({{"enable_smart_fec", c.smart ? "1" : "0"},
                                      {"audio_fec_decode_fec_recover_count", "5"}});
  Recovered recovered;
  RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &recovered);
  // One repair packet for two media packets: either media packet together with it gives the other.
  receiver.OnRtpPacket(Encode(c.smart ? 1 : 0, {10, 11}, 1)[0]);
  // Sequence numbers from 100 lie outside the group, so these packets change the count but cannot
  // help to restore 11.
  uint16_t seq = 100;
  for (int type : c.before) receiver.OnRtpPacket(type < 0 ? Media(seq++) : Restored(seq++, type));
  receiver.OnRtpPacket(c.type_of_10 < 0 ? Media(10) : Restored(10, c.type_of_10));
  EXPECT_EQ(recovered.video, c.restores ? std::vector<uint16_t>{11} : std::vector<uint16_t>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RSfecReceiverLimitTest,
    ::testing::Values(Case{"FifthRestoredIsFed", true, {1, 1, 1, 1}, 1, true},
                      Case{"SixthRestoredIsDropped", true, {1, 1, 1, 1, 1}, 1, false},
                      Case{"NetworkPacketResetsTheCount", true, {1, 1, 1, 1, 1, -1}, 1, true},
                      Case{"RetransmissionResetsTheCount", true, {1, 1, 1, 1, 1, 0}, 1, true},
                      Case{"SmartOffIgnoresRestored", false, {}, 1, false},
                      Case{"SmartOffTakesNetworkPackets", false, {1, 1, 1, 1, 1, 1}, -1, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Eleven restored packets in a row go through, since the repost path does not use the counter. The
// AutoThread gives Post a current thread; without one the packets would be dropped.
TEST(RSfecReceiverTest, RepostFeedsRestoredPacketsFromTheQueueWithoutLimit) {
  rtc::ScopedTuningForTesting tuning({{"enable_smart_fec", "1"}, {"audio_fec_decode_repost_it_ex", "true"}});
  rtc::AutoThread thread;
  Recovered recovered;
  RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &recovered);
  receiver.OnRtpPacket(Encode(1, {10, 11}, 1)[0]);
  for (uint16_t seq = 100; seq < 110; ++seq) receiver.OnRtpPacket(Restored(seq, 1));
  // Posted last, so it is the eleventh message and needs the eleventh pass below.
  receiver.OnRtpPacket(Restored(10, 1));
  EXPECT_TRUE(recovered.video.empty()) << "not fed before its message runs";
  // One message a pass.
  for (int i = 0; i < 11; ++i) thread.ProcessMessages(0);
  EXPECT_EQ(recovered.video, std::vector<uint16_t>{11});
}

TEST(RSfecReceiverTest, PendingRepostsDieWithTheReceiver) {
  rtc::ScopedTuningForTesting tuning({{"enable_smart_fec", "1"}, {"audio_fec_decode_repost_it_ex", "true"}});
  rtc::AutoThread thread;
  Recovered recovered;
  {
    RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &recovered);
    receiver.OnRtpPacket(Encode(1, {10, 11}, 1)[0]);
    receiver.OnRtpPacket(Restored(10, 1));
  }
  // The receiver is gone by now. Its destructor took the posted message out of the queue, so these
  // passes find nothing to deliver to it.
  for (int i = 0; i < 2; ++i) thread.ProcessMessages(0);
  EXPECT_TRUE(recovered.video.empty());
}

}  // namespace
}  // namespace rsfec_receiver_unittest
}  // namespace webrtc
