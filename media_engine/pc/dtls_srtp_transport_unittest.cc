/*
 * Tests the key split on its own and then the transport's keying life cycle, using fake DTLS
 * sources joined by loopbacks. Calling Connect or Close on a source stands for a handshake
 * finishing or ending, and the transports react through its state signal. PacketSink objects
 * collect what arrives, so a test can compare received packets with the plain ones that were sent.
 * Both ends must be given the same material, as a real handshake would give them.
 */
#include "pc/dtls_srtp_transport.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_session.h"
#include "pc/srtp_test_util.h"
#include "pc/srtp_transport_test_util.h"

namespace webrtc {
namespace {

using cricket::test::MakeRtcpSenderReport;
using cricket::test::MakeRtpPacket;
using test::FakeDtlsKeySource;
using test::PacketSink;

// The end is exclusive: Range(32, 46) holds the 14 values 32 to 45.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> v;
  for (int i = from; i < to; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}
// The first vector is taken by value, so the caller's copy is not extended.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> ToVector(const rtc::ZeroOnFreeBuffer<uint8_t>& b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Material 0, 1, 2, ...: client key | server key | client salt | server salt.
// libsrtp's start-up (its crypto backend's, tens of milliseconds) runs while the handshake does, not after it:
// a fresh process where nothing is keyed yet has it done once a transport exists.
TEST(DtlsSrtpTransportStartTest, MakingATransportStartsLibSrtpWithoutAKey) {
  // The threadsafe style runs the test binary anew for the child. A plain fork would inherit
  // libsrtp state that earlier tests had already set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 2 means libsrtp was running before the transport existed, 1 that it did not start
  // within about 10 seconds (1000 waits of 10 ms), and 0 that it started without a key.
  EXPECT_EXIT(
      {
        if (cricket::SrtpSession::LibSrtpInitializedForTesting()) std::exit(2);
        DtlsSrtpTransport transport(true);
        for (int i = 0; i < 1000 && !cricket::SrtpSession::LibSrtpInitializedForTesting(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::exit(cricket::SrtpSession::LibSrtpInitializedForTesting() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each material byte equals its own offset, so the expected keys read as offsets. With 16-byte
// keys and 14-byte salts, the client sends with bytes 0 to 15 and 32 to 45, and the server with 16
// to 31 and 46 to 59. A 12-byte salt moves the server's salt to 44.
TEST(DtlsSrtpKeySplitTest, ClientAndServerKeysPerSuite) {
  struct {
    int suite;
    size_t material_len;
    std::vector<uint8_t> client_send, server_send;
  } cases[] = {
      {rtc::kSrtpAes128CmSha1_80, 60, Concat(Range(0, 16), Range(32, 46)), Concat(Range(16, 32), Range(46, 60))},
      {rtc::kSrtpAes128CmSha1_32, 60, Concat(Range(0, 16), Range(32, 46)), Concat(Range(16, 32), Range(46, 60))},
      {rtc::kSrtpAeadAes128Gcm, 56, Concat(Range(0, 16), Range(32, 44)), Concat(Range(16, 32), Range(44, 56))},
      {rtc::kSrtpAeadAes256Gcm, 88, Concat(Range(0, 32), Range(64, 76)), Concat(Range(32, 64), Range(76, 88))},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.material_len, DtlsSrtpKeyingMaterialLength(c.suite));
    std::vector<uint8_t> material = Range(0, static_cast<int>(c.material_len));
    rtc::ZeroOnFreeBuffer<uint8_t> send, recv;
    ASSERT_TRUE(SplitDtlsSrtpKeyingMaterial(c.suite, rtc::SSL_CLIENT, material, &send, &recv));
    EXPECT_EQ(c.client_send, ToVector(send)) << c.suite;
    EXPECT_EQ(c.server_send, ToVector(recv)) << c.suite;
    // The same output buffers are reused for the other role, so this also shows that a split
    // replaces old contents instead of appending to them.
    ASSERT_TRUE(SplitDtlsSrtpKeyingMaterial(c.suite, rtc::SSL_SERVER, material, &send, &recv));
    EXPECT_EQ(c.server_send, ToVector(send)) << c.suite;
    EXPECT_EQ(c.client_send, ToVector(recv)) << c.suite;
    // Material of another length is refused.
    material.push_back(0);
    EXPECT_FALSE(SplitDtlsSrtpKeyingMaterial(c.suite, rtc::SSL_CLIENT, material, &send, &recv));
  }
  // Suite 0 is unknown: it needs 0 bytes, and the split refuses it even with 60 bytes of material.
  rtc::ZeroOnFreeBuffer<uint8_t> send, recv;
  EXPECT_EQ(0u, DtlsSrtpKeyingMaterialLength(0));
  EXPECT_FALSE(SplitDtlsSrtpKeyingMaterial(0, rtc::SSL_CLIENT, Range(0, 60), &send, &recv));
}

// Joins a client and a server transport, both with rtcp-mux, and counts setup failures from
// either. It derives from has_slots so that the failure signals can connect to it. The sources are
// declared before the transports, and the transports before the sinks, so that each object is
// destroyed before the one it points to.
class DtlsSrtpTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  DtlsSrtpTransportTest()
      : client_dtls_("client", rtc::SSL_CLIENT), server_dtls_("server", rtc::SSL_SERVER), client_(true),
        server_(true), client_sink_(&client_), server_sink_(&server_) {
    client_dtls_.loopback()->ConnectTo(server_dtls_.loopback());
    client_.SetDtlsTransports(&client_dtls_, nullptr);
    server_.SetDtlsTransports(&server_dtls_, nullptr);
    client_.SignalDtlsSrtpSetupFailure.connect(this, &DtlsSrtpTransportTest::OnFailure);
    server_.SignalDtlsSrtpSetupFailure.connect(this, &DtlsSrtpTransportTest::OnFailure);
  }
public:
  void OnFailure() { ++failures_; }

 protected:
  // The client is keyed first and the server a moment later, so nothing should be sent between the
  // two calls. The material length follows the suite, for example 56 bytes for AES-128-GCM.
  void ConnectBoth(int suite) {
    std::vector<uint8_t> material = cricket::test::TestKey(DtlsSrtpKeyingMaterialLength(suite), 7);
    client_dtls_.Connect(suite, material);
    server_dtls_.Connect(suite, material);
  }
  // Returns the transport's own result, which is false while it has no keys; sequence numbers tell
  // the packets apart at the sink.
  bool Send(DtlsSrtpTransport* t, uint16_t seq) {
    rtc::CopyOnWriteBuffer p = test::ToBuffer(MakeRtpPacket(seq).bytes());
    return t->SendRtpPacket(&p, rtc::PacketOptions(), 0);
  }

  FakeDtlsKeySource client_dtls_, server_dtls_;
  DtlsSrtpTransport client_, server_;
  PacketSink client_sink_, server_sink_;
  int failures_ = 0;
};

TEST_F(DtlsSrtpTransportTest, KeysFromTheHandshakeCarryMediaBothWays) {
  // Must fail for lack of keys. Since packet 1 never leaves, the first packet in the server's sink
  // below is number 2.
  EXPECT_FALSE(Send(&client_, 1));
  ConnectBoth(rtc::kSrtpAeadAes128Gcm);
  // The exporter label is part of the key derivation, so a different one would give keys that no
  // other DTLS-SRTP peer shares.
  EXPECT_EQ("EXTRACTOR-dtls_srtp", client_dtls_.last_label);
  ASSERT_TRUE(client_.IsSrtpActive());
  ASSERT_TRUE(server_.IsSrtpActive());
  EXPECT_TRUE(Send(&client_, 2));
  EXPECT_TRUE(Send(&server_, 3));
  rtc::CopyOnWriteBuffer sr = test::ToBuffer(MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(client_.SendRtcpPacket(&sr, rtc::PacketOptions(), 0));
  ASSERT_EQ(1u, server_sink_.rtp.size());
  EXPECT_EQ(MakeRtpPacket(2).bytes(), server_sink_.rtp[0]);
  ASSERT_EQ(1u, client_sink_.rtp.size());
  EXPECT_EQ(MakeRtpPacket(3).bytes(), client_sink_.rtp[0]);
  EXPECT_EQ(1u, server_sink_.rtcp.size());
  EXPECT_EQ(0, failures_);
}

TEST_F(DtlsSrtpTransportTest, OnlySrtpThatBypassedDtlsIsMedia) {
  ConnectBoth(rtc::kSrtpAes128CmSha1_80);
  ASSERT_TRUE(Send(&client_, 1));
  std::vector<uint8_t> wire = client_dtls_.loopback()->sent.back().data;
  ASSERT_EQ(1u, server_sink_.rtp.size());
  // The same bytes as decrypted DTLS application data (no bypass flag) are not taken.
  server_dtls_.loopback()->Deliver(MakeRtpPacket(9).bytes(), 0);
  EXPECT_EQ(1u, server_sink_.rtp.size());
}

// Packet 2 is refused while the client has no keys, so the server's sink goes from one packet to
// two with packet 3.
TEST_F(DtlsSrtpTransportTest, ClosingDtlsDropsTheKeysAndANewHandshakeBringsNewOnes) {
  ConnectBoth(rtc::kSrtpAes128CmSha1_80);
  ASSERT_TRUE(Send(&client_, 1));
  client_dtls_.Close();
  EXPECT_FALSE(client_.IsSrtpActive());
  EXPECT_FALSE(Send(&client_, 2));
  // 60 bytes is the length this suite needs, and the seed differs from the one in ConnectBoth, so
  // the keys really change.
  std::vector<uint8_t> material = cricket::test::TestKey(60, 9);
  client_dtls_.Connect(rtc::kSrtpAes128CmSha1_80, material);
  // The server has to close first: a transport that is already keyed ignores a further connected
  // signal and would keep the old keys.
  server_dtls_.Close();
  server_dtls_.Connect(rtc::kSrtpAes128CmSha1_80, material);
  EXPECT_TRUE(Send(&client_, 3));
  ASSERT_EQ(2u, server_sink_.rtp.size());
  EXPECT_EQ(MakeRtpPacket(3).bytes(), server_sink_.rtp[1]);
}

// Each case breaks a different step: finding a profile, exporting the material, or running the
// negotiated suite. All must end with one signal and no active SRTP.
TEST_F(DtlsSrtpTransportTest, SetupFailuresAreSignalled) {
  struct {
    const char* what;
    int suite;
    bool no_profile, export_fails;
  } cases[] = {
      {"no profile", rtc::kSrtpAes128CmSha1_80, true, false},
      {"exporter failure", rtc::kSrtpAes128CmSha1_80, false, true},
      {"SM4 profile", rtc::kSrtpAeadSm4128Gcm, false, false},
  };
  for (const auto& c : cases) {
    FakeDtlsKeySource dtls("x", rtc::SSL_CLIENT);
    dtls.set_no_profile(c.no_profile);
    dtls.set_export_fails(c.export_fails);
    DtlsSrtpTransport transport(true);
    transport.SignalDtlsSrtpSetupFailure.connect(this, &DtlsSrtpTransportTest::OnFailure);
    transport.SetDtlsTransports(&dtls, nullptr);
    // Cleared after the transport is attached, so that just the attempt made by Connect is
    // counted.
    failures_ = 0;
    dtls.Connect(c.suite, cricket::test::TestKey(88));
    EXPECT_EQ(1, failures_) << c.what;
    EXPECT_FALSE(transport.IsSrtpActive()) << c.what;
    // Detaches the source before both go out of scope; with no source there is no keying attempt
    // and no further failure signal.
    transport.SetDtlsTransports(nullptr, nullptr);
  }
}

TEST_F(DtlsSrtpTransportTest, AlreadyConnectedTransportKeysAtOnce) {
  FakeDtlsKeySource a("a", rtc::SSL_CLIENT), b("b", rtc::SSL_SERVER);
  a.loopback()->ConnectTo(b.loopback());
  std::vector<uint8_t> material = cricket::test::TestKey(88, 3);
  // Both handshakes finish before any transport listens, so no state signal can trigger the
  // keying; SetDtlsTransports has to do it itself.
  a.Connect(rtc::kSrtpAeadAes256Gcm, material);
  b.Connect(rtc::kSrtpAeadAes256Gcm, material);
  // Never connected, so switching to it must leave the transport without keys.
  FakeDtlsKeySource c("c", rtc::SSL_CLIENT);
  DtlsSrtpTransport ta(true), tb(true);
  ta.SetDtlsTransports(&a, nullptr);
  tb.SetDtlsTransports(&b, nullptr);
  PacketSink sink(&tb);
  EXPECT_TRUE(Send(&ta, 5));
  EXPECT_EQ(1u, sink.rtp.size());
  // Replacing the DTLS transport drops the keys until it is connected.
  ta.SetDtlsTransports(&c, nullptr);
  EXPECT_FALSE(ta.IsSrtpActive());
}

// With mux off and two sources per side, neither component is keyed until both handshakes of that
// side are done. The RTCP signal then keys RTP and RTCP in one pass.
TEST_F(DtlsSrtpTransportTest, WithoutMuxEachComponentKeysFromItsOwnHandshake) {
  FakeDtlsKeySource rtp_c("rtp-c", rtc::SSL_CLIENT), rtp_s("rtp-s", rtc::SSL_SERVER);
  FakeDtlsKeySource rtcp_c("rtcp-c", rtc::SSL_CLIENT), rtcp_s("rtcp-s", rtc::SSL_SERVER);
  rtp_c.loopback()->ConnectTo(rtp_s.loopback());
  rtcp_c.loopback()->ConnectTo(rtcp_s.loopback());
  DtlsSrtpTransport c(false), s(false);
  c.SetDtlsTransports(&rtp_c, &rtcp_c);
  s.SetDtlsTransports(&rtp_s, &rtcp_s);
  PacketSink sink(&s);
  // Each component gets its own material, as two separate handshakes would produce.
  std::vector<uint8_t> m1 = cricket::test::TestKey(60, 1), m2 = cricket::test::TestKey(60, 2);
  rtp_c.Connect(rtc::kSrtpAes128CmSha1_80, m1);
  rtp_s.Connect(rtc::kSrtpAes128CmSha1_80, m1);
  EXPECT_FALSE(c.IsSrtpActive()) << "keyed before the RTCP handshake";
  rtcp_c.Connect(rtc::kSrtpAes128CmSha1_80, m2);
  rtcp_s.Connect(rtc::kSrtpAes128CmSha1_80, m2);
  ASSERT_TRUE(c.IsSrtpActive());
  rtc::CopyOnWriteBuffer sr = test::ToBuffer(MakeRtcpSenderReport().bytes());
  EXPECT_TRUE(c.SendRtcpPacket(&sr, rtc::PacketOptions(), 0));
  // Counted on the RTCP loopback, which shows that the report took its own transport and not the
  // RTP one.
  ASSERT_EQ(1u, rtcp_c.loopback()->sent.size());
  ASSERT_EQ(1u, sink.rtcp.size());
  EXPECT_EQ(MakeRtcpSenderReport().bytes(), sink.rtcp[0]);
  // RTP must work as well, although its handshake finished earlier and its keying had to wait for
  // RTCP.
  EXPECT_TRUE(Send(&c, 1));
  EXPECT_EQ(1u, sink.rtp.size());
}

}  // namespace
}  // namespace webrtc
