/*
 * Drives pairs of SRTP transports over in-memory loopback links and compares what one side sends
 * with what the other hands up. The fixture joins two muxed transports and prepares two keys, but
 * leaves keying to each test, so the inactive state can be tested too. Delivery is synchronous,
 * hence the checks follow the sends directly. The parameterized tests run once per crypto suite; a
 * last test takes its keys from an SDES negotiation instead.
 */
#include "pc/srtp_transport.h"

#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_test_util.h"
#include "pc/srtp_transport_test_util.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace webrtc {
namespace {

using cricket::test::MakeRtcpSenderReport;
using cricket::test::MakeRtpPacket;
using cricket::test::TestKey;
using test::LoopbackPacketTransport;
using test::PacketSink;

class SrtpTransportTest : public ::testing::TestWithParam<int> {
 protected:
  // Key and salt are passed as one block, so its length follows the suite: 16 + 14 = 30 bytes for
  // AES-128 counter mode, 32 + 12 = 44 for AES-256 GCM. The seeds make the keys differ from the
  // first byte, 31 against 62.
  SrtpTransportTest() : a_rtp_("a"), b_rtp_("b"), a_(true), b_(true), sink_b_(&b_), sink_a_(&a_) {
    a_rtp_.ConnectTo(&b_rtp_);
    a_.SetRtpPacketTransport(&a_rtp_);
    b_.SetRtpPacketTransport(&b_rtp_);
    int key_len = 0, salt_len = 0;
    rtc::GetSrtpKeyAndSaltLengths(GetParam(), &key_len, &salt_len);
    k1_ = TestKey(key_len + salt_len, 1);
    k2_ = TestKey(key_len + salt_len, 2);
  }
  bool Key(SrtpTransport* t, const std::vector<uint8_t>& send, const std::vector<uint8_t>& recv) {
    return t->SetRtpParams(GetParam(), send.data(), static_cast<int>(send.size()), {}, GetParam(), recv.data(),
                           static_cast<int>(recv.size()), {});
  }
  bool SendRtp(SrtpTransport* t, uint16_t seq) {
    rtc::CopyOnWriteBuffer p = test::ToBuffer(MakeRtpPacket(seq).bytes());
    return t->SendRtpPacket(&p, rtc::PacketOptions(), 0);
  }

  // Declaration order matters: the sinks connect to the transports' signals on construction, and
  // destruction runs in reverse, so the links outlast the transports that use them.
  LoopbackPacketTransport a_rtp_, b_rtp_;
  SrtpTransport a_, b_;
  PacketSink sink_b_, sink_a_;
  std::vector<uint8_t> k1_, k2_;
};

TEST_P(SrtpTransportTest, MediaFlowsBothWaysProtected) {
  // The two calls mirror each other: what one side sends with, the other must receive with.
  ASSERT_TRUE(Key(&a_, k1_, k2_));
  ASSERT_TRUE(Key(&b_, k2_, k1_));
  EXPECT_TRUE(a_.IsSrtpActive());
  int overhead = 0;
  ASSERT_TRUE(a_.GetSrtpOverhead(&overhead));
  for (uint16_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(SendRtp(&a_, seq));
  rtc::CopyOnWriteBuffer sr = test::ToBuffer(MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(a_.SendRtcpPacket(&sr, rtc::PacketOptions(), 0));
  EXPECT_TRUE(SendRtp(&b_, 77));

  ASSERT_EQ(3u, sink_b_.rtp.size());
  EXPECT_EQ(MakeRtpPacket(3).bytes(), sink_b_.rtp[2]);
  ASSERT_EQ(1u, sink_b_.rtcp.size());
  EXPECT_EQ(MakeRtcpSenderReport().bytes(), sink_b_.rtcp[0]);
  ASSERT_EQ(1u, sink_a_.rtp.size());
  EXPECT_EQ(MakeRtpPacket(77).bytes(), sink_a_.rtp[0]);

  // On the wire: longer by the tag, payload encrypted, marked to bypass DTLS.
  const auto& wire = a_rtp_.sent[0];
  EXPECT_EQ(MakeRtpPacket(1).len + overhead, static_cast<int>(wire.data.size()));
  // Byte 20 is payload byte 8, behind the 12-byte header; in the clear it is 8 * 7 + 1 = 57.
  EXPECT_NE(MakeRtpPacket(1).bytes()[20], wire.data[20]);
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, wire.flags & rtc::PF_SRTP_BYPASS);
}

TEST_P(SrtpTransportTest, NothingFlowsWithoutKeys) {
  EXPECT_FALSE(a_.IsSrtpActive());
  EXPECT_FALSE(SendRtp(&a_, 1));
  rtc::CopyOnWriteBuffer sr = test::ToBuffer(MakeRtcpSenderReport().bytes());
  EXPECT_FALSE(a_.SendRtcpPacket(&sr, rtc::PacketOptions(), 0));
  EXPECT_TRUE(a_rtp_.sent.empty()) << "clear media left the transport";
  // Packets arriving before keys are dropped, not passed up in the clear.
  b_rtp_.Deliver(MakeRtpPacket(1).bytes(), 0);
  EXPECT_TRUE(sink_b_.rtp.empty());
  // Keys that do not fit are refused and nothing changes.
  std::vector<uint8_t> short_key(k1_.begin(), k1_.end() - 1);
  // The send key fits and just the receive key is a byte short, which shows that one good half
  // does not activate the transport.
  EXPECT_FALSE(Key(&a_, k1_, short_key));
  EXPECT_FALSE(a_.IsSrtpActive());
}

TEST_P(SrtpTransportTest, ForgedTamperedAndReplayedPacketsAreDropped) {
  ASSERT_TRUE(Key(&a_, k1_, k2_));
  ASSERT_TRUE(Key(&b_, k2_, k1_));
  EXPECT_TRUE(SendRtp(&a_, 1));
  ASSERT_EQ(1u, sink_b_.rtp.size());
  std::vector<uint8_t> wire = a_rtp_.sent[0].data;
  b_rtp_.Deliver(wire, rtc::PF_SRTP_BYPASS);  // replay
  wire[wire.size() - 1] ^= 1;
  b_rtp_.Deliver(wire, rtc::PF_SRTP_BYPASS);  // tampered
  // Sequence number 2 has not been used yet, so this packet cannot be refused as a replay.
  b_rtp_.Deliver(MakeRtpPacket(2).bytes(), 0);  // clear RTP
  EXPECT_EQ(1u, sink_b_.rtp.size());
  // After a rekey the old key no longer opens anything.
  ASSERT_TRUE(Key(&b_, k2_, k2_));
  // Sending still succeeds, since a_ keeps its keys and does not learn that b_ now expects k2_.
  EXPECT_TRUE(SendRtp(&a_, 3));
  EXPECT_EQ(1u, sink_b_.rtp.size());
  b_.ResetParams();
  EXPECT_FALSE(b_.IsSrtpActive());
  EXPECT_FALSE(SendRtp(&b_, 4));
}

TEST_P(SrtpTransportTest, SdesKeysWithoutMuxProtectRtcpOnItsTransport) {
  LoopbackPacketTransport a_rtcp("a-rtcp"), b_rtcp("b-rtcp");
  a_rtcp.ConnectTo(&b_rtcp);
  SrtpTransport a(false), b(false);
  a.SetRtpPacketTransport(&a_rtp_);
  a.SetRtcpPacketTransport(&a_rtcp);
  b.SetRtpPacketTransport(&b_rtp_);
  b.SetRtcpPacketTransport(&b_rtcp);
  PacketSink sink(&b);
  // No SetRtcpParams call follows, so RTCP uses the RTP sessions although it travels over its own
  // link.
  ASSERT_TRUE(Key(&a, k1_, k2_));
  ASSERT_TRUE(Key(&b, k2_, k1_));
  rtc::CopyOnWriteBuffer sr = test::ToBuffer(MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(a.SendRtcpPacket(&sr, rtc::PacketOptions(), 0));
  ASSERT_EQ(1u, a_rtcp.sent.size());
  // 28 is the length of the clear sender report; anything above it is the SRTCP trailer.
  EXPECT_GT(a_rtcp.sent[0].data.size(), 28u);
  ASSERT_EQ(1u, sink.rtcp.size());
  EXPECT_EQ(MakeRtcpSenderReport().bytes(), sink.rtcp[0]);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpTransportTest,
                         ::testing::Values(rtc::kSrtpAes128CmSha1_80, rtc::kSrtpAes128CmSha1_32,
                                           rtc::kSrtpAeadAes128Gcm, rtc::kSrtpAeadAes256Gcm));

// SDES from offer to media: the filter's keys drive two transports.
TEST(SrtpTransportSdesTest, NegotiatedKeysCarryMedia) {
  std::vector<cricket::CryptoParams> offer =
      cricket::CreateSdesOfferCryptos(cricket::GetSupportedSdesCryptoSuiteNames(CryptoOptions()));
  cricket::CryptoParams answer;
  ASSERT_TRUE(cricket::SelectSdesAnswerCrypto(offer, {"AEAD_AES_128_GCM"}, &answer));
  cricket::SrtpFilter fa, fb;
  // Each filter sees the same offer and answer with local and remote swapped, offer first. That
  // makes one side's send key the other's receive key.
  ASSERT_TRUE(fa.SetOffer(offer, cricket::CS_LOCAL));
  ASSERT_TRUE(fb.SetOffer(offer, cricket::CS_REMOTE));
  ASSERT_TRUE(fb.SetAnswer({answer}, cricket::CS_LOCAL));
  ASSERT_TRUE(fa.SetAnswer({answer}, cricket::CS_REMOTE));

  LoopbackPacketTransport ta("a"), tb("b");
  ta.ConnectTo(&tb);
  SrtpTransport a(true), b(true);
  a.SetRtpPacketTransport(&ta);
  b.SetRtpPacketTransport(&tb);
  PacketSink sink(&b);
  for (const auto& pair : {std::make_pair(&a, &fa), std::make_pair(&b, &fb)}) {
    cricket::SrtpFilter& f = *pair.second;
    // The suites are dereferenced, so this has to come after both SetAnswer calls have succeeded.
    ASSERT_TRUE(pair.first->SetRtpParams(*f.send_crypto_suite(), f.send_key().data(),
                                         static_cast<int>(f.send_key().size()), {}, *f.recv_crypto_suite(),
                                         f.recv_key().data(), static_cast<int>(f.recv_key().size()), {}));
  }
  rtc::CopyOnWriteBuffer p = test::ToBuffer(MakeRtpPacket(10).bytes());
  ASSERT_TRUE(a.SendRtpPacket(&p, rtc::PacketOptions(), 0));
  ASSERT_EQ(1u, sink.rtp.size());
  EXPECT_EQ(MakeRtpPacket(10).bytes(), sink.rtp[0]);
}

}  // namespace
}  // namespace webrtc
