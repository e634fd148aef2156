#include "modules/rtp_rtcp/source/rsfec_sender.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_header.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace rsfec_sender_unittest {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;

FecProtectionParams Rate(int rate, int burst = 0, float loss = 0) {
  FecProtectionParams params;
  params.fec_rate = rate;
  params.burst_loss_length = burst;
  params.loss_fraction = loss;
  return params;
}

class SenderFixture {
 public:
  SenderFixture(int mode, int level, std::map<std::string, std::string> extra = {})
      : tuning_(Keys(mode, level, std::move(extra))), clock_(1000000) {
    FecRtpStream::Config config;
    config.payload_type = 110;
    config.ssrc = kFecSsrc;
    config.protected_media_ssrc = kMediaSsrc;
    config.mid = "1";
    config.extensions = {RtpExtension(TransportSequenceNumber::kUri, 3), RtpExtension(RtpMid::kUri, 4),
                         RtpExtension(AbsoluteSendTime::kUri, 5),
                         RtpExtension("urn:3gpp:video-orientation", 6)};
    config.clock = &clock_;
    sender_ = std::make_unique<RSfecSender>(config);
    type_ = mode > 0 ? 1 : 0;
  }

  // A frame of `count` packets numbered on from the last one, all with one timestamp.
  std::vector<std::unique_ptr<RtpPacketToSend>> Frame(size_t count) {
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    for (size_t i = 0; i < count; ++i) {
      auto packet = std::make_unique<RtpPacketToSend>(nullptr);
      packet->SetPayloadType(96);
      packet->SetSsrc(kMediaSsrc);
      packet->SetSequenceNumber(next_seq_++);
      packet->SetTimestamp(3000 * frames_);
      packet->AllocatePayload(200)[0] = static_cast<uint8_t>(i);
      packets.push_back(std::move(packet));
    }
    ++frames_;
    return packets;
  }

  // Sends one frame; returns {K, M, BaseSeq} of each group coded for it.
  struct Coded {
    int k, m;
    uint16_t base;
    bool operator==(const Coded& o) const { return k == o.k && m == o.m && base == o.base; }
  };
  std::vector<Coded> Send(size_t count, FecProtectionParams key, FecProtectionParams delta, bool is_key = false) {
    EXPECT_TRUE(sender_->AddRtpPackets(Frame(count), key, delta, is_key));
    std::vector<Coded> coded;
    for (const auto& packet : sender_->GetFecPackets()) {
      auto header = RSFEC::ParseRSFecHeader(type_, packet->payload().data(), packet->payload_size());
      EXPECT_TRUE(header);
      if (!header) continue;
      EXPECT_EQ(sender_->FecHeaderSize(*packet), header->HeaderLength());
      if (!coded.empty() && coded.back().base == header->base_seq && coded.back().k == header->k) continue;
      coded.push_back({header->k, header->m, header->base_seq});
    }
    return coded;
  }

  RSfecSender& sender() { return *sender_; }
  SimulatedClock& clock() { return clock_; }

 private:
  static std::map<std::string, std::string> Keys(int mode, int level, std::map<std::string, std::string> extra) {
    extra["enable_smart_fec"] = std::to_string(mode);
    extra["enable_video_fec_optimize"] = std::to_string(level);
    return extra;
  }
  rtc::ScopedTuningForTesting tuning_;
  SimulatedClock clock_;
  std::unique_ptr<RSfecSender> sender_;
  int type_ = 0;
  uint16_t next_seq_ = 0;
  uint32_t frames_ = 0;
};

using Coded = SenderFixture::Coded;

TEST(RSfecSenderTest, RepairCounts) {
  struct Case {
    size_t k;
    int rate;
    int m;
  } cases[] = {{36, 51, 8}, {10, 51, 2}, {1, 1, 1}, {5, 0, 0}, {40, 31, 5},
               // Past the code's 255 blocks the repair rows that fit, not none.
               {200, 80, 55}, {254, 255, 1}, {255, 10, 0}};
  for (const Case& c : cases) EXPECT_EQ(RSfecSender::RepairCount(c.k, c.rate), c.m) << c.k << "/" << c.rate;
}

TEST(RSfecSenderTest, LevelZeroWaitsFor36Packets) {
  SenderFixture f(0, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.Send(6, Rate(102), Rate(51)).empty()) << i;
  EXPECT_EQ(f.Send(6, Rate(102), Rate(51)), (std::vector<Coded>{{36, 8, 0}}));
  // 60 queued at once: one group of 50, ten wait.
  EXPECT_EQ(f.Send(60, Rate(102), Rate(51)), (std::vector<Coded>{{50, 10, 36}}));
}

TEST(RSfecSenderTest, GroupSizesByOptimizeLevel) {
  {
    SenderFixture f(0, 1);
    EXPECT_EQ(f.Send(12, Rate(102), Rate(51)), (std::vector<Coded>{{10, 2, 0}}));
    EXPECT_EQ(f.Send(3, Rate(102), Rate(51)), (std::vector<Coded>{{5, 1, 10}}));
  }
  {
    // Level 2, no bursts: at least five packets, up to the end of the fifth one's frame.
    SenderFixture f(0, 2);
    EXPECT_TRUE(f.Send(3, Rate(102), Rate(51)).empty());
    EXPECT_EQ(f.Send(3, Rate(102), Rate(51)), (std::vector<Coded>{{6, 2, 0}}));
    // Bursts of 8: groups start at eight packets.
    EXPECT_TRUE(f.Send(7, Rate(102, 8), Rate(51, 8)).empty());
    EXPECT_EQ(f.Send(3, Rate(102, 8), Rate(51, 8)), (std::vector<Coded>{{10, 2, 6}}));
  }
}

TEST(RSfecSenderTest, KeyFramePacketsUseTheKeyRate) {
  SenderFixture f(0, 1);
  EXPECT_EQ(f.Send(5, Rate(255), Rate(51), /*is_key=*/true), (std::vector<Coded>{{5, 5, 0}}));
  EXPECT_EQ(f.Send(5, Rate(255), Rate(51)), (std::vector<Coded>{{5, 1, 5}}));
}

TEST(RSfecSenderTest, RateZeroConsumesGroupsWithoutFec) {
  SenderFixture f(0, 1);
  EXPECT_TRUE(f.Send(10, Rate(0), Rate(0)).empty());
  // The ten were consumed: the next group starts behind them.
  EXPECT_EQ(f.Send(5, Rate(102), Rate(51)), (std::vector<Coded>{{5, 1, 10}}));
}

TEST(RSfecSenderTest, SlidingGroupsUnderBursts) {
  // Mode 1, level 1, delta bursts of 4 and no tolerance: M = 2 does not cover them, so the group of ten is
  // coded, eight leave the queue and the delta rate drops to 40 (M stays 2).
  SenderFixture f(1, 1);
  EXPECT_EQ(f.Send(10, Rate(102, 4), Rate(51, 4)), (std::vector<Coded>{{10, 2, 0}}));
  // Two wait (8 and 9); with three more the same ten-packet window would end at 12: a new group from 8.
  EXPECT_EQ(f.Send(3, Rate(102, 4), Rate(51, 4)), (std::vector<Coded>{{5, 1, 8}}));
}

TEST(RSfecSenderTest, OverlapMarkerStopsTheSameGroupTwice) {
  SenderFixture f(1, 1);
  // Rate 255 with bursts of 12: never covered; each group slides by trunc((1 - 0.5 x) K) with x = 1.2 (the
  // single-precision factor makes it just under 0.4 K) and its delta rate drops to 255 n / K.
  // {0..9} slides by 3 (rate 76, M 3); {3..9} would end where it ended: not formed.
  EXPECT_EQ(f.Send(10, Rate(255, 12), Rate(255, 12)), (std::vector<Coded>{{10, 3, 0}}));
  // One more: {3..10} is new (slides by 3, rate 95, M 3); {6..10} ends at 10 again: not formed.
  EXPECT_EQ(f.Send(1, Rate(255, 12), Rate(255, 12)), (std::vector<Coded>{{8, 3, 3}}));
  EXPECT_EQ(f.Send(1, Rate(255, 12), Rate(255, 12)), (std::vector<Coded>{{6, 2, 6}}));
}

TEST(RSfecSenderTest, FrameGroupsInModeTwo) {
  SenderFixture f(2, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.Send(10, Rate(256), Rate(128)).empty());
  // Four frames of ten at 128: one frame leaves, delta 31 → M = 5 over all forty.
  EXPECT_EQ(f.Send(10, Rate(256), Rate(128)), (std::vector<Coded>{{40, 5, 0}}));
  // The other three come again with the next frame.
  EXPECT_EQ(f.Send(10, Rate(256), Rate(128)), (std::vector<Coded>{{40, 5, 10}}));
}

TEST(RSfecSenderTest, ModeTwoAtRateZeroDropsTheOldestFrame) {
  SenderFixture f(2, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.Send(3, Rate(0), Rate(0)).empty());
  // Frame 0 was dropped: the group starts at frame 1.
  // Frames 1..4 at rate 51 (r = 0.2): three frames leave, t = 1, delta 21, M = 1.
  EXPECT_EQ(f.Send(3, Rate(102), Rate(51)), (std::vector<Coded>{{12, 1, 3}}));
}

TEST(RSfecSenderTest, ModeTwoGroupPastTheCodeGetsWhatFits) {
  // Twice the redundancy at rate 255: every frame leaves and the delta rate ends far above 255.
  SenderFixture f(2, 0, {{"smart_fec_redundancy_factor", "2"}});
  EXPECT_TRUE(f.Send(3, Rate(510), Rate(255)).empty());
  EXPECT_TRUE(f.Send(197, Rate(510), Rate(255)).empty());
  EXPECT_TRUE(f.Send(10, Rate(510), Rate(255)).empty());
  // Frames 3 + 197 form the group (the walk stops before the third); 255 - 200 repair rows.
  const std::vector<Coded> coded = f.Send(10, Rate(510), Rate(255));
  ASSERT_EQ(coded.size(), 1u);
  EXPECT_EQ(coded[0].k, 200);
  EXPECT_EQ(coded[0].m, 55);
}

TEST(RSfecSenderTest, FecPacketsOfTheStream) {
  SenderFixture f(0, 1);
  f.clock().AdvanceTimeMilliseconds(0);
  const int64_t now = f.clock().TimeInMilliseconds();
  ASSERT_TRUE(f.sender().AddRtpPackets(f.Frame(5), Rate(102), Rate(51), false));
  auto packets = f.sender().GetFecPackets();
  ASSERT_EQ(packets.size(), 1u);
  const RtpPacketToSend& packet = *packets[0];
  EXPECT_EQ(packet.Ssrc(), kFecSsrc);
  EXPECT_EQ(packet.SequenceNumber(), 0);
  EXPECT_EQ(packet.Timestamp(), static_cast<uint32_t>(1000 + 90 * now));
  EXPECT_EQ(packet.PayloadType(), 110);
  EXPECT_FALSE(packet.Marker());
  EXPECT_EQ(packet.packet_type(), RtpPacketMediaType::kForwardErrorCorrection);
  EXPECT_TRUE(packet.HasExtension<TransportSequenceNumber>());
  EXPECT_TRUE(packet.HasExtension<AbsoluteSendTime>());
  EXPECT_EQ(packet.GetExtension<RtpMid>(), "1");
  EXPECT_FALSE(packet.HasExtension<VideoOrientation>());
  EXPECT_TRUE(f.sender().GetFecPackets().empty());
  EXPECT_EQ(f.sender().GetRtpState().sequence_number, 1);
  EXPECT_EQ(f.sender().GetRtpState().start_timestamp, 1000u);
  EXPECT_EQ(f.sender().FecHeaderSize(*f.Frame(1)[0]), 0u);
  EXPECT_EQ(f.sender().MaxPacketOverhead(), 38u);  // no extension sizes given
}

}  // namespace
}  // namespace rsfec_sender_unittest
}  // namespace webrtc
