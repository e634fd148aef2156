/*
 * Checks the tags the sender writes, the result codes of the coder wrappers and the life of
 * receiver groups. Sender tests pass frames with a reserved fec-info through AddRtpPackets and
 * read the tags back from the same packets. Receiver tests feed tagged packets one at a time and
 * look at group state and counts, under a fake clock they move by hand. As no decode succeeds, the
 * groups here end by holding all their media packets or by age.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rq/rqfec_coder_wrappers.h"
#include "modules/rtp_rtcp/source/rqfec_receiver.h"
#include "modules/rtp_rtcp/source/rqfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"

namespace webrtc {
namespace rqfec_unittest {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;
constexpr int kFecInfoId = 7;

// SetExtension works only for registered extensions, so packets built without this map could not
// carry fec-info. The sender's config uses the same id.
RtpHeaderExtensionMap Map() {
  RtpHeaderExtensionMap map;
  map.Register<RtpFecExtension>(kFecInfoId);
  map.Register<TransportSequenceNumber>(3);
  return map;
}

FecProtectionParams Rate(int rate) {
  FecProtectionParams params;
  params.fec_rate = rate;
  return params;
}

class RqfecSenderTest : public ::testing::Test {
 protected:
  // The simulated clock takes microseconds, so it starts at 1000 ms, the same number
  // LargeFrameIsAGroupOfItsOwn expects as start_timestamp.
  RqfecSenderTest() : clock_(1000000) {
    FecRtpStream::Config config;
    config.payload_type = 111;
    config.ssrc = kFecSsrc;
    config.protected_media_ssrc = kMediaSsrc;
    config.extensions = {RtpExtension(RtpFecExtension::kUri, kFecInfoId)};
    config.clock = &clock_;
    sender_ = std::make_unique<RqfecSender>(config);
  }
  // A frame whose packets carry the zeroed fec-info the video sender reserves.
  std::vector<std::unique_ptr<RtpPacketToSend>> Frame(size_t count, size_t payload = 300) {
    const RtpHeaderExtensionMap map = Map();
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    for (size_t i = 0; i < count; ++i) {
      auto packet = std::make_unique<RtpPacketToSend>(&map);
      packet->SetSsrc(kMediaSsrc);
      packet->SetSequenceNumber(seq_++);
      // Has to come before the payload: a new extension cannot be added once a payload is set.
      // Tagging later only rewrites these reserved bytes.
      EXPECT_TRUE(packet->SetExtension<RtpFecExtension>(RtpFecInfo()));
      packet->AllocatePayload(payload);
      packets.push_back(std::move(packet));
    }
    return packets;
  }
  // {group, total, redundancy, index} of each packet (all zero: untagged).
  static std::vector<std::vector<int>> Tags(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets) {
    std::vector<std::vector<int>> tags;
    for (const auto& packet : packets) {
      RtpFecInfo info;
      EXPECT_TRUE(packet->GetExtension<RtpFecExtension>(&info));
      // Type 0 is what Frame reserved, so the sender has not written to this packet.
      if (info.type == 0) {
        tags.push_back({0, 0, 0, 0});
        continue;
      }
      EXPECT_EQ(info.type, RtpFecInfo::kRq);
      EXPECT_EQ(info.version, 1);
      tags.push_back({info.group_id, info.total_packets, info.redundancy_packets, info.packet_index});
    }
    return tags;
  }
  // Declared before sender_, which is given its address, so that it is destroyed after the sender.
  SimulatedClock clock_;
  std::unique_ptr<RqfecSender> sender_;
  uint16_t seq_ = 0;
};

using Tagged = std::vector<std::vector<int>>;

// The delta rate 51 gives one repair packet for five media packets, hence total 6. Two frames of
// two bring the queue to exactly four, which still counts as small, so their indexes run on from 0
// to 3.
TEST_F(RqfecSenderTest, SmallFramesShareAGroupOfFive) {
  auto f1 = Frame(2), f2 = Frame(2), f3 = Frame(2), f4 = Frame(2);
  EXPECT_TRUE(sender_->AddRtpPackets(f1, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f1), (Tagged{{0, 6, 1, 0}, {0, 6, 1, 1}}));
  EXPECT_TRUE(sender_->AddRtpPackets(f2, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f2), (Tagged{{0, 6, 1, 2}, {0, 6, 1, 3}}));
  // Four queued + two: the four are staged, the encode fails, the frame stays untagged.
  EXPECT_FALSE(sender_->AddRtpPackets(f3, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f3), (Tagged{{0, 0, 0, 0}, {0, 0, 0, 0}}));
  // The flush emptied the queue, so this frame opens the next group and its indexes start at 0
  // again.
  EXPECT_TRUE(sender_->AddRtpPackets(f4, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f4), (Tagged{{1, 6, 1, 0}, {1, 6, 1, 1}}));
  EXPECT_TRUE(sender_->GetFecPackets().empty());
}

// Three queued packets plus three new ones exceed four, so the group is closed. The second frame
// fills indexes 3 and 4, and its last packet finds no place left.
TEST_F(RqfecSenderTest, ThreePacketFramesFillTheFifthSlot) {
  auto f1 = Frame(3), f2 = Frame(3);
  EXPECT_TRUE(sender_->AddRtpPackets(f1, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f1), (Tagged{{0, 6, 1, 0}, {0, 6, 1, 1}, {0, 6, 1, 2}}));
  EXPECT_FALSE(sender_->AddRtpPackets(f2, Rate(102), Rate(51), false));
  EXPECT_EQ(Tags(f2), (Tagged{{0, 6, 1, 3}, {0, 6, 1, 4}, {0, 0, 0, 0}}));
}

// Twelve packets at the delta rate 85 get four repair packets, hence total 16. The tags stay in
// the packets although the call returns false.
TEST_F(RqfecSenderTest, LargeFrameIsAGroupOfItsOwn) {
  auto frame = Frame(12);
  EXPECT_FALSE(sender_->AddRtpPackets(frame, Rate(170), Rate(85), false));
  const Tagged tags = Tags(frame);
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i], (std::vector<int>{0, 16, 4, static_cast<int>(i)}));
  EXPECT_EQ(sender_->GetRtpState().start_timestamp, 1000u);
}

TEST_F(RqfecSenderTest, RateZeroAndOversizedPackets) {
  auto frame = Frame(2);
  EXPECT_TRUE(sender_->AddRtpPackets(frame, Rate(0), Rate(0), false));
  EXPECT_EQ(Tags(frame), (Tagged{{0, 0, 0, 0}, {0, 0, 0, 0}}));
  // A packet of 1399 bytes does not fit a 1400-byte slot behind its length.
  auto big = Frame(5, 1399 - 12 - 4 - 12);
  // The payload is 1371 bytes; with 12 of RTP header, 4 of extension header and 12 of extension
  // data that makes 1399. The two length bytes bring it to 1401, one more than the slot holds.
  ASSERT_EQ(big[2]->size(), 1399u);
  EXPECT_FALSE(sender_->AddRtpPackets(big, Rate(102), Rate(51), false));
}

TEST(RqfecDecoderWrapperTest, ReturnCodes) {
  // One byte longer than a slot, so the oversized case still points at memory that really exists.
  std::vector<uint8_t> bytes(1401, 7);
  // Each packet is given as index, size and data. With total 8 and repair 3 the media indexes are
  // 0 to 4, so index 6 stands for a repair packet. The list goes from malformed input to a
  // well-formed set, which gets past the checks and ends in kNotEnabled.
  struct Case {
    int total, repair;
    std::vector<RqfecDecoderWrapper::Packet> packets;
    int result;
  } cases[] = {
      {8, 3, {}, RqfecDecoderWrapper::kEmptyPacketList},
      {8, 3, {{6, 1401, bytes.data()}}, RqfecDecoderWrapper::kInvalidPacketSize},
      {8, 3, {{6, 0, bytes.data()}}, RqfecDecoderWrapper::kInvalidPacketSize},
      {3, 5, {{0, 100, bytes.data()}}, RqfecDecoderWrapper::kInvalidParameters},
      {8, 3, {{0, 200, bytes.data()}, {6, 100, bytes.data()}}, RqfecDecoderWrapper::kSizeMismatch},
      // A media packet filling a slot leaves no room for its length.
      {8, 0, {{0, 1400, bytes.data()}}, RqfecDecoderWrapper::kSizeMismatch},
      {8, 3, {{0, 100, bytes.data()}, {1, 100, bytes.data()}, {6, 100, bytes.data()}},
       RqfecDecoderWrapper::kNotEnabled},
  };
  for (const Case& c : cases) {
    // A fresh decoder for each case keeps one result from affecting the next.
    RqfecDecoderWrapper decoder;
    std::vector<std::vector<uint8_t>> restored;
    EXPECT_EQ(decoder.Decode(c.packets, c.total, c.repair, &restored), c.result) << c.total << "/" << c.repair;
    EXPECT_TRUE(restored.empty());
  }
  RqfecEncoderWrapper encoder;
  EXPECT_EQ(encoder.CalculateFecPackets(5, 51), 1);
  EXPECT_EQ(encoder.CalculateFecPackets(0, 51), 0);
  EXPECT_EQ(encoder.CalculateFecPackets(12, 85), 4);
  // A refused count comes back as -1, and OpenGroup tests for a negative value.
  EXPECT_EQ(encoder.CalculateFecPackets(65000, 255), -1);
  // 1401 exceeds the 1400-byte slot and is refused as a bad argument, while 300 is acceptable and
  // shows the missing code instead.
  EXPECT_EQ(encoder.Encode(5, 1, 1401, 0), -1);
  EXPECT_EQ(encoder.Encode(5, 1, 300, 0), RqfecEncoderWrapper::kNotSupported);
  // Slots run up to 254. Stage relies on the null beyond that to stop a group that is too large.
  EXPECT_EQ(encoder.GetBuffer(255), nullptr);
  EXPECT_NE(encoder.GetBuffer(254), nullptr);
}

class RqFecReceiverTest : public ::testing::Test {
 protected:
  // No recovered receiver is needed, as nothing is restored in these tests.
  RqFecReceiverTest() : receiver_(kFecSsrc, kMediaSsrc, nullptr) {
    clock_.AdvanceTimeMs(100000);
    // The limit is static and outlasts a fixture, so a line logged by an earlier test could
    // otherwise suppress the first one counted here.
    RqFecReceiver::ResetLogRateLimitForTesting();
  }
  void Receive(uint32_t ssrc, uint16_t group, uint16_t total, uint16_t redundancy, uint16_t index, uint8_t type = 1,
               int recovery_type = -1) {
    const RtpHeaderExtensionMap map = Map();
    RtpPacketReceived packet(&map);
    packet.SetSsrc(ssrc);
    packet.SetSequenceNumber(seq_++);
    RtpFecInfo info;
    info.type = type;
    info.version = 1;
    info.group_id = group;
    info.total_packets = total;
    info.redundancy_packets = redundancy;
    info.packet_index = index;
    // A failed assertion leaves this helper only, so the packet is not fed but the calling test
    // goes on.
    ASSERT_TRUE(packet.SetExtension<RtpFecExtension>(info));
    // A repair payload is as large as the largest staged media packet.
    packet.AllocatePayload(ssrc == kFecSsrc ? 200 : 100);
    // -1 keeps the recovery type a new packet has by default.
    if (recovery_type >= 0) packet.set_recovery_type(recovery_type);
    receiver_.OnRtpPacket(packet);
  }
  // Declared before receiver_ so that the faked time covers the receiver's whole life.
  rtc::ScopedFakeClock clock_;
  RqFecReceiver receiver_;
  uint16_t seq_ = 0;
};

TEST_F(RqFecReceiverTest, GroupsWaitAndExpire) {
  // T 6, R 2: a decode is first tried at the fourth packet.
  Receive(kMediaSsrc, 1, 6, 2, 0);
  Receive(kFecSsrc, 1, 6, 2, 4);
  Receive(kMediaSsrc, 1, 6, 2, 1);
  EXPECT_EQ(receiver_.GroupState(1), 0);
  // Two media and two repair packets make four, the number of media packets in the group (6 - 2),
  // so a decode is tried and finds no code.
  Receive(kFecSsrc, 1, 6, 2, 5);
  EXPECT_EQ(receiver_.GroupState(1), 3);  // no RQ code: wait for a new packet
  Receive(kFecSsrc, 1, 6, 2, 5);          // a duplicate index: stays
  EXPECT_EQ(receiver_.GroupState(1), 3);
  Receive(kMediaSsrc, 1, 6, 2, 2);  // a new one: collecting again, tried again, waiting again
  EXPECT_EQ(receiver_.GroupState(1), 3);
  EXPECT_EQ(receiver_.StoredPackets(1), 5u);
  Receive(kMediaSsrc, 1, 6, 2, 3);  // all four media: done
  EXPECT_EQ(receiver_.GroupState(1), -1);

  // Four media packets of T 6: removed without a decode.
  for (uint16_t i = 0; i < 4; ++i) Receive(kMediaSsrc, 2, 6, 2, i);
  // The fourth media packet leaves nothing to restore, so the group is dropped and its state reads
  // -1.
  EXPECT_EQ(receiver_.GroupState(2), -1);

  // A full group rejects more.
  Receive(kFecSsrc, 3, 2, 1, 1);
  // Index 0 comes from the FEC SSRC on purpose: a media packet would complete this group of one
  // media packet and remove it. The two stored packets reach the total of 2, so the third is
  // refused.
  Receive(kFecSsrc, 3, 2, 1, 0);
  Receive(kFecSsrc, 3, 2, 1, 2);
  EXPECT_EQ(receiver_.StoredPackets(3), 2u);

  // Created 10001 ms before a packet of another stream: removed by its cleanup.
  clock_.AdvanceTimeMs(10001);
  // The foreign packet opens no group itself, but it still triggers the sweep. Group 3 is 1 ms
  // past its 10000 ms lifetime.
  Receive(0x9999, 4, 6, 2, 0);
  EXPECT_EQ(receiver_.group_count(), 0u);
}

TEST_F(RqFecReceiverTest, PacketsThatAreNotUsed) {
  {
    // Another FEC type: one line at most every 10 s.
    test::LogCapture log(rtc::LS_WARNING);
    Receive(kMediaSsrc, 1, 6, 2, 0, /*type=*/2);
    clock_.AdvanceTimeMs(9999);
    Receive(kMediaSsrc, 1, 6, 2, 1, /*type=*/2);
    EXPECT_EQ(log.Count("[RQFEC] Unsupported FEC type: 2"), 1u);
    // Exactly 10000 ms after the first line the limit lets the next one through; at 9999 ms it did
    // not.
    clock_.AdvanceTimeMs(1);
    Receive(kMediaSsrc, 1, 6, 2, 2, /*type=*/2);
    EXPECT_EQ(log.Count("[RQFEC] Unsupported FEC type: 2"), 2u);
  }
  Receive(kMediaSsrc, 1, 6, 2, 0, 1, /*recovery_type=*/1);
  Receive(0x9999, 1, 6, 2, 0);
  EXPECT_EQ(receiver_.group_count(), 0u);
  // A packet without fec-info.
  RtpPacketReceived plain;
  plain.SetSsrc(kMediaSsrc);
  receiver_.OnRtpPacket(plain);
  EXPECT_EQ(receiver_.group_count(), 0u);
  EXPECT_EQ(RqFecReceiver::ResultText(-2), "RQ decode algorithm failed");
  // A code without a text of its own is reported with its number.
  EXPECT_EQ(RqFecReceiver::ResultText(-99), "Unknown error (code=-99)");
}

}  // namespace
}  // namespace rqfec_unittest
}  // namespace webrtc
