/*
 * Exercises RtpTransport's demux, routing, readiness and failure paths. A table first feeds raw
 * headers to InferRtpPacketType. The fixture then joins two loopback pairs, so what one
 * RtpTransport sends comes out of another, where a PacketSink collects it by type. Assertions
 * directly follow the sends, which relies on the loopback delivering within the call. Readiness
 * changes are recorded in order, so both missing and surplus signals are caught.
 */
#include "pc/rtp_transport.h"

#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_test_util.h"
#include "pc/srtp_transport_test_util.h"

namespace webrtc {
namespace {

using test::LoopbackPacketTransport;
using test::PacketSink;

// Takes ints so that values such as 0x80 can be listed without casts. Padding only grows the
// result: Bytes({0x80, 0xC8}, 28) gives 28 bytes, the last 26 of them zero.
std::vector<uint8_t> Bytes(std::initializer_list<int> b, size_t pad_to = 0) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  if (v.size() < pad_to) v.resize(pad_to, 0);
  return v;
}

// The pairs sit on the edges of the rules. Twelve bytes pass as RTP and eleven do not, while RTCP
// passes at eight and fails at seven. The top two bits are the version: 0x80 >> 6 is 2, 0x40 >> 6
// is 1.
TEST(InferRtpPacketTypeTest, DemuxesByHeader) {
  struct {
    std::vector<uint8_t> packet;
    RtpPacketType type;
  } cases[] = {
      {Bytes({0x80, 0x00}, 12), RtpPacketType::kRtp},      // PCMU
      {Bytes({0x80, 0xE0}, 12), RtpPacketType::kRtp},      // marker, payload type 96
      {Bytes({0x80, 0xBF}, 12), RtpPacketType::kRtp},      // marker, payload type 63
      {Bytes({0x80, 0xE0 - 0x01}, 12), RtpPacketType::kRtcp},  // 223: the top of the RTCP range
      {Bytes({0x80, 0xC8}, 28), RtpPacketType::kRtcp},     // SR
      {Bytes({0x81, 0xC9}, 8), RtpPacketType::kRtcp},      // empty RR
      {Bytes({0x8F, 0xCD}, 12), RtpPacketType::kRtcp},     // transport feedback
      {Bytes({0x80, 0xC0}, 8), RtpPacketType::kRtcp},      // 192: the bottom
      {Bytes({0x80, 0x00}, 11), RtpPacketType::kUnknown},  // too short for RTP
      {Bytes({0x80, 0xC8}, 7), RtpPacketType::kUnknown},
      {Bytes({0x00, 0x01}, 20), RtpPacketType::kUnknown},  // STUN
      {Bytes({0x16, 0xFE}, 20), RtpPacketType::kUnknown},  // DTLS
      {Bytes({0x40, 0x00}, 20), RtpPacketType::kUnknown},  // version 1
      {Bytes({0xC0, 0x00}, 20), RtpPacketType::kUnknown},  // version 3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type, InferRtpPacketType(c.packet.data(), c.packet.size()))
        << int(c.packet[0]) << "/" << int(c.packet[1]) << " len " << c.packet.size();
  }
  // The length claims 100 bytes, so this passes only if the pointer is checked before the header
  // is read.
  EXPECT_EQ(RtpPacketType::kUnknown, InferRtpPacketType(nullptr, 100));
}

// Deriving from has_slots lets the fixture itself be connected to SignalReadyToSend.
class RtpTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  RtpTransportTest() : rtp_("rtp"), rtcp_("rtcp"), peer_rtp_("peer-rtp"), peer_rtcp_("peer-rtcp") {
    rtp_.ConnectTo(&peer_rtp_);
    rtcp_.ConnectTo(&peer_rtcp_);
  }
public:
  // Public because each TEST_F body is in a derived class, where &RtpTransportTest::OnReady would
  // not compile for a protected member.
  void OnReady(bool ready) { ready_events_.push_back(ready); }

 protected:

  // Fixture members outlive the RtpTransport locals of a test body, as their unowned pointers
  // require.
  LoopbackPacketTransport rtp_, rtcp_, peer_rtp_, peer_rtcp_;
  std::vector<bool> ready_events_;
};

TEST_F(RtpTransportTest, MuxedPacketsReachTheirSignals) {
  RtpTransport sender(true), receiver(true);
  sender.SetRtpPacketTransport(&rtp_);
  receiver.SetRtpPacketTransport(&peer_rtp_);
  // Connected before the sends, since a signal fired without a listener is lost.
  PacketSink sink(&receiver);
  rtc::CopyOnWriteBuffer rtp = test::ToBuffer(cricket::test::MakeRtpPacket(1).bytes());
  rtc::CopyOnWriteBuffer rtcp = test::ToBuffer(cricket::test::MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(sender.SendRtpPacket(&rtp, rtc::PacketOptions(), 0));
  EXPECT_TRUE(sender.SendRtcpPacket(&rtcp, rtc::PacketOptions(), 0));
  // Neither STUN nor DTLS is media.
  peer_rtp_.Deliver(Bytes({0x00, 0x01}, 20), 0);
  peer_rtp_.Deliver(Bytes({0x16, 0xFE}, 20), 0);
  // Four datagrams arrived, and only the two media packets were signalled.
  ASSERT_EQ(1u, sink.rtp.size());
  ASSERT_EQ(1u, sink.rtcp.size());
  EXPECT_EQ(cricket::test::MakeRtpPacket(1).bytes(), sink.rtp[0]);
  EXPECT_EQ(cricket::test::MakeRtcpSenderReport().bytes(), sink.rtcp[0]);
  EXPECT_TRUE(rtcp_.sent.empty());
}

TEST_F(RtpTransportTest, WithoutMuxRtcpTakesItsOwnTransport) {
  RtpTransport sender(false), receiver(false);
  sender.SetRtpPacketTransport(&rtp_);
  sender.SetRtcpPacketTransport(&rtcp_);
  receiver.SetRtpPacketTransport(&peer_rtp_);
  receiver.SetRtcpPacketTransport(&peer_rtcp_);
  PacketSink sink(&receiver);
  rtc::CopyOnWriteBuffer rtcp = test::ToBuffer(cricket::test::MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(sender.SendRtcpPacket(&rtcp, rtc::PacketOptions(), 0));
  EXPECT_EQ(1u, rtcp_.sent.size());
  EXPECT_TRUE(rtp_.sent.empty());
  EXPECT_EQ(1u, sink.rtcp.size());
  // Turning mux on moves RTCP to the RTP transport.
  sender.SetRtcpMuxEnabled(true);
  EXPECT_TRUE(sender.SendRtcpPacket(&rtcp, rtc::PacketOptions(), 0));
  EXPECT_EQ(1u, rtp_.sent.size());
  // The receiver never turned mux on, yet it still recognises RTCP arriving on its RTP transport,
  // because the header decides and not the transport.
  EXPECT_EQ(2u, sink.rtcp.size());
}

TEST_F(RtpTransportTest, ReadyToSendNeedsEveryTransportInUse) {
  RtpTransport transport(false);
  transport.SignalReadyToSend.connect(this, &RtpTransportTest::OnReady);
  transport.SetRtpPacketTransport(&rtp_);
  transport.SetRtcpPacketTransport(&rtcp_);
  EXPECT_FALSE(transport.IsReadyToSend());
  rtp_.SetWritable(true);
  EXPECT_FALSE(transport.IsReadyToSend());
  rtcp_.SetWritable(true);
  EXPECT_TRUE(transport.IsReadyToSend());
  rtp_.SetWritable(false);
  EXPECT_FALSE(transport.IsReadyToSend());
  rtp_.SetWritable(true);
  // A blocked send makes it not ready until the transport says so again.
  rtp_.set_block(true);
  rtc::CopyOnWriteBuffer rtp = test::ToBuffer(cricket::test::MakeRtpPacket(1).bytes());
  EXPECT_FALSE(transport.SendRtpPacket(&rtp, rtc::PacketOptions(), 0));
  EXPECT_FALSE(transport.IsReadyToSend());
  rtp_.set_block(false);
  // Unblocking does not announce anything in this test, so the signal is fired by hand.
  rtp_.SignalReadyToSend(&rtp_);
  EXPECT_TRUE(transport.IsReadyToSend());
  // In order: both writable, RTP down, RTP up, blocked send, ready again. RTP becoming writable
  // alone adds no event, because readiness did not change.
  EXPECT_EQ((std::vector<bool>{true, false, true, false, true}), ready_events_);
  // With mux the RTCP transport no longer counts.
  rtcp_.SetWritable(false);
  EXPECT_FALSE(transport.IsReadyToSend());
  transport.SetRtcpMuxEnabled(true);
  EXPECT_TRUE(transport.IsReadyToSend());
}

TEST_F(RtpTransportTest, SendingWithoutTransportFails) {
  RtpTransport transport(true);
  rtc::CopyOnWriteBuffer rtp = test::ToBuffer(cricket::test::MakeRtpPacket(1).bytes());
  EXPECT_FALSE(transport.SendRtpPacket(&rtp, rtc::PacketOptions(), 0));
  EXPECT_FALSE(transport.SendRtpPacket(nullptr, rtc::PacketOptions(), 0));
  transport.SetRtpPacketTransport(&rtp_);
  // Detaching must drop the pointer, so the next send fails and nothing reaches rtp_.
  transport.SetRtpPacketTransport(nullptr);
  EXPECT_FALSE(transport.SendRtpPacket(&rtp, rtc::PacketOptions(), 0));
  EXPECT_TRUE(rtp_.sent.empty());
}

}  // namespace
}  // namespace webrtc
