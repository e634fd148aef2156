/*
 * Tests RTP demultiplexing by SSRC, MID, RID and payload type, and the controller that ties a
 * registration to an object's lifetime. Typically a test registers sinks, feeds in packets built
 * by the fixture and compares the SSRCs each sink recorded. The order of calls within a test
 * matters, because a packet resolved by MID, RID or payload type binds its SSRC, and a later
 * packet may be routed by that binding alone.
 */
#include "call/rtp_demuxer.h"

#include <memory>
#include <string>
#include <vector>

#include "call/rtp_packet_sink_interface.h"
#include "call/rtp_stream_receiver_controller.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

namespace webrtc {
namespace {

// Keeps the SSRCs in arrival order, so a test sees which sink was picked, how often and in what
// sequence.
class CountingSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { ssrcs.push_back(packet.Ssrc()); }
  std::vector<uint32_t> ssrcs;
};

class RtpDemuxerTest : public ::testing::Test {
 protected:
  RtpDemuxerTest() {
    // An extension needs an id in this map before it can be written, so without these lines the
    // SetExtension calls in Packet() would fail.
    extensions_.Register<RtpMid>(1);
    extensions_.Register<RtpStreamId>(2);
    extensions_.Register<RepairedRtpStreamId>(3);
  }

  // A packet with the given SSRC and payload type and, when not empty, MID, RID and repaired RID.
  RtpPacketReceived Packet(uint32_t ssrc, uint8_t pt = 96, const std::string& mid = "",
                           const std::string& rsid = "", const std::string& rrsid = "") {
    RtpPacketReceived packet(&extensions_);
    packet.SetSsrc(ssrc);
    packet.SetPayloadType(pt);
    packet.SetSequenceNumber(seq_++);
    // An empty string leaves the extension out of the packet altogether; it does not write an
    // empty value.
    if (!mid.empty()) {
      // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
      // void.
      EXPECT_TRUE(packet.SetExtension<RtpMid>(mid));
    }
    if (!rsid.empty()) {
      EXPECT_TRUE(packet.SetExtension<RtpStreamId>(rsid));
    }
    if (!rrsid.empty()) {
      EXPECT_TRUE(packet.SetExtension<RepairedRtpStreamId>(rrsid));
    }
    // The payload comes last because header extensions cannot be added once the packet has one.
    packet.AllocatePayload(10);
    return packet;
  }

  RtpHeaderExtensionMap extensions_;
  RtpDemuxer demuxer_;
  uint16_t seq_ = 1;
};

TEST_F(RtpDemuxerTest, RoutesBySsrcAndRejectsUnknownStreams) {
  CountingSink a, b;
  ASSERT_TRUE(demuxer_.AddSink(111u, &a));
  ASSERT_TRUE(demuxer_.AddSink(222u, &b));
  EXPECT_FALSE(demuxer_.AddSink(111u, &b));  // Taken.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(111)));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(222)));
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(333)));
  EXPECT_EQ(a.ssrcs, std::vector<uint32_t>{111});
  EXPECT_EQ(b.ssrcs, std::vector<uint32_t>{222});
  // Removal frees the SSRC too: a second removal finds nothing, and 111 becomes as unknown as 333.
  EXPECT_TRUE(demuxer_.RemoveSink(&a));
  EXPECT_FALSE(demuxer_.RemoveSink(&a));
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(111)));
}

TEST_F(RtpDemuxerTest, MidBindsTheSsrcSoLaterPacketsNeedNoMid) {
  CountingSink audio, video;
  RtpDemuxerCriteria audio_criteria;
  audio_criteria.mid = "0";
  RtpDemuxerCriteria video_criteria;
  video_criteria.mid = "1";
  ASSERT_TRUE(demuxer_.AddSink(audio_criteria, &audio));
  ASSERT_TRUE(demuxer_.AddSink(video_criteria, &video));
  EXPECT_FALSE(demuxer_.AddSink(video_criteria, &audio));
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(5)));  // Not yet bound.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(5, 96, "1")));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(5)));
  // Payload type 111 is registered nowhere; the MID alone picks the sink.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(7, 111, "0")));
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(8, 96, "unknown")));
  // The first 5 arrived by its MID, the second through the binding which that packet left behind.
  EXPECT_EQ(video.ssrcs, (std::vector<uint32_t>{5, 5}));
  EXPECT_EQ(audio.ssrcs, (std::vector<uint32_t>{7}));
  // A new MID moves a learnt SSRC.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(5, 96, "0")));
  EXPECT_EQ(audio.ssrcs.back(), 5u);
}

TEST_F(RtpDemuxerTest, MidWithRidAndRepairedRidPickTheLayer) {
  CountingSink low, high;
  RtpDemuxerCriteria low_criteria;
  low_criteria.mid = "v";
  low_criteria.rsid = "lo";
  // Copies the MID, so the two sinks differ only in RID. Sharing a MID is allowed as long as each
  // MID and RID pair is unique.
  RtpDemuxerCriteria high_criteria = low_criteria;
  high_criteria.rsid = "hi";
  ASSERT_TRUE(demuxer_.AddSink(low_criteria, &low));
  ASSERT_TRUE(demuxer_.AddSink(high_criteria, &high));
  RtpDemuxerCriteria mid_only;
  mid_only.mid = "v";
  CountingSink other;
  EXPECT_FALSE(demuxer_.AddSink(mid_only, &other));  // The MID already routes by RID.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(10, 96, "v", "lo")));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(20, 96, "v", "hi")));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(21, 97, "v", "", "hi")));  // RTX of the high layer.
  // Here "mid" is a RID value. The MID "v" is known, but no sink has this RID under it, so the
  // packet is refused.
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(30, 96, "v", "mid")));
  EXPECT_EQ(low.ssrcs, std::vector<uint32_t>{10});
  EXPECT_EQ(high.ssrcs, (std::vector<uint32_t>{20, 21}));
}

TEST_F(RtpDemuxerTest, RidAloneAndUniquePayloadTypeResolve) {
  CountingSink by_rid, by_pt, shared1, shared2;
  ASSERT_TRUE(demuxer_.AddSink(std::string("r0"), &by_rid));
  EXPECT_FALSE(demuxer_.AddSink(std::string("r0"), &by_pt));
  RtpDemuxerCriteria pt;
  pt.payload_types = {100};
  ASSERT_TRUE(demuxer_.AddSink(pt, &by_pt));
  RtpDemuxerCriteria shared;
  shared.payload_types = {101};
  ASSERT_TRUE(demuxer_.AddSink(shared, &shared1));
  // Sharing a payload type is accepted at registration; it only shows when a packet has nothing
  // else to resolve by.
  ASSERT_TRUE(demuxer_.AddSink(shared, &shared2));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(1, 96, "", "r0")));
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(2, 100)));
  // No sink registered payload type 55, so only the SSRC binding can deliver this packet.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(2, 55)));  // Bound by its first packet.
  EXPECT_FALSE(demuxer_.OnRtpPacket(Packet(3, 101)));  // Ambiguous.
  EXPECT_EQ(by_rid.ssrcs, std::vector<uint32_t>{1});
  EXPECT_EQ(by_pt.ssrcs, (std::vector<uint32_t>{2, 2}));
  EXPECT_TRUE(shared1.ssrcs.empty());
  EXPECT_TRUE(shared2.ssrcs.empty());
}

TEST_F(RtpDemuxerTest, ConfiguredSsrcCannotBeTakenOverByAMid) {
  CountingSink configured, by_mid;
  ASSERT_TRUE(demuxer_.AddSink(42u, &configured));
  RtpDemuxerCriteria criteria;
  criteria.mid = "m";
  ASSERT_TRUE(demuxer_.AddSink(criteria, &by_mid));
  // SSRC 42 and MID "m" point to different sinks. The SSRC set by the application wins, whereas a
  // learnt binding gives way to a new MID.
  EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(42, 96, "m")));
  EXPECT_EQ(configured.ssrcs, std::vector<uint32_t>{42});
  EXPECT_TRUE(by_mid.ssrcs.empty());
}

TEST_F(RtpDemuxerTest, EmptyCriteriaAndNullSinkAreRefused) {
  CountingSink sink;
  EXPECT_FALSE(demuxer_.AddSink(RtpDemuxerCriteria(), &sink));
  // The SSRC is valid and free, so the null sink is the only ground for refusal.
  EXPECT_FALSE(demuxer_.AddSink(1u, nullptr));
}

TEST_F(RtpDemuxerTest, LearntBindingsAreCapped) {
  CountingSink sink;
  RtpDemuxerCriteria criteria;
  criteria.mid = "m";
  ASSERT_TRUE(demuxer_.AddSink(criteria, &sink));
  // Sends 1050 distinct SSRCs: 1000 get a binding, and the last 50 are routed by their MID alone.
  for (uint32_t ssrc = 1; ssrc <= RtpDemuxer::kMaxSsrcBindings + 50; ++ssrc) {
    EXPECT_TRUE(demuxer_.OnRtpPacket(Packet(ssrc, 96, "m")));
  }
  EXPECT_EQ(demuxer_.ssrc_binding_count(), RtpDemuxer::kMaxSsrcBindings);
  // Packets carrying the MID still arrive; only the shortcut is missing.
  EXPECT_EQ(sink.ssrcs.size(), RtpDemuxer::kMaxSsrcBindings + 50);
  // Removing the sink drops its learnt bindings as well, which brings the count back to zero.
  EXPECT_TRUE(demuxer_.RemoveSink(&sink));
  EXPECT_EQ(demuxer_.ssrc_binding_count(), 0u);
}

TEST(RtpStreamReceiverControllerTest, RegistrationLastsAsLongAsTheReceiver) {
  RtpStreamReceiverController controller;
  CountingSink first, second;
  RtpPacketReceived packet;
  packet.SetSsrc(9);
  auto receiver = controller.CreateReceiver(9, &first);
  ASSERT_TRUE(receiver);
  {
    // A second registration for the same SSRC is inert, and dropping it keeps the first.
    auto duplicate = controller.CreateReceiver(9, &second);
    // The object exists even though its registration failed. The inner scope destroys it before
    // the packets below are sent.
    ASSERT_TRUE(duplicate);
  }
  EXPECT_TRUE(controller.OnRtpPacket(packet));
  controller.OnRecoveredPacket(packet);
  // OnRecoveredPacket returns nothing, so the count of two is what proves that it delivered.
  EXPECT_EQ(first.ssrcs.size(), 2u);
  EXPECT_TRUE(second.ssrcs.empty());
  receiver.reset();
  EXPECT_FALSE(controller.OnRtpPacket(packet));
}

}  // namespace
}  // namespace webrtc
