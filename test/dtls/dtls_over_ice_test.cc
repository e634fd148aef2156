// DtlsTransport over our own P2PTransportChannel: two endpoints on 127.0.0.1 with real sockets, on fake time.
// ICE connects, DTLS completes in every combination of ICE and DTLS roles, both sides export the same keys,
// and application data and SRTP cross in both directions; a wrong fingerprint fails only the DTLS layer.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace cricket {
namespace {

// One packet as DtlsTransport delivered it; the flags tell bypassed SRTP from decrypted
// application data.
struct Received {
  std::string data;
  int flags;
};

// One side of the connection, with its own allocator, ICE channel, DTLS transport and certificate.
// The initialisers depend on the order of the fields: ice uses allocator, dtls wraps ice, and
// fingerprint is computed from certificate.
struct Endpoint : public sigslot::has_slots<> {
  Endpoint(rtc::PacketSocketFactory* factory, const std::string& name, IceRole ice_role, uint64_t tiebreaker)
      : allocator(&network_manager, factory),
        ice(std::make_unique<P2PTransportChannel>("0", 1, &allocator)),
        dtls(std::make_unique<DtlsTransport>(ice.get())),
        params(name + "ufrag", name + "-password-0123456789", false),
        certificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA))),
        fingerprint(rtc::SSLFingerprint::CreateFromCertificate(*certificate)) {
    ice->SetIceRole(ice_role);
    ice->SetIceTiebreaker(tiebreaker);
    ice->SetIceParameters(params);
    ice->SignalCandidateGathered.connect(this, &Endpoint::OnCandidate);
    dtls->SignalReadPacket.connect(this, &Endpoint::OnRead);
  }
  // dtls holds a raw pointer to ice, so it goes first. Both are gone while the allocator and the
  // received list still exist.
  ~Endpoint() override {
    dtls.reset();
    ice.reset();
  }
  // Stands in for signalling: each candidate goes straight to the other endpoint as soon as it is
  // gathered. Before Make has linked the two, candidates would be dropped.
  void OnCandidate(IceTransportInternal*, const Candidate& c) {
    if (peer) peer->ice->AddRemoteCandidate(c);
  }
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int flags) {
    received.push_back({std::string(data, size), flags});
  }
  bool connected() const { return dtls->dtls_state() == DTLS_TRANSPORT_CONNECTED && dtls->writable(); }
  // Lets a wait stop as soon as a handshake fails, instead of running to its timeout.
  bool ended() const {
    return dtls->dtls_state() == DTLS_TRANSPORT_FAILED || dtls->dtls_state() == DTLS_TRANSPORT_CLOSED;
  }

  test::LoopbackNetworkManager network_manager;
  BasicPortAllocator allocator;
  std::unique_ptr<P2PTransportChannel> ice;
  std::unique_ptr<DtlsTransport> dtls;
  IceParameters params;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  // Not owned; Make points the two endpoints at each other.
  Endpoint* peer = nullptr;
  std::vector<Received> received;
};

// Gives the roles of endpoint a only; b takes the opposite of both.
struct RoleCase {
  IceRole a_ice;
  rtc::SSLRole a_dtls;
};

class DtlsOverIceTest : public ::testing::TestWithParam<RoleCase>, public test::NetworkThreadFixture {
 protected:
  // The tiebreakers differ, so a role conflict could be resolved. Credentials are exchanged here,
  // before Start, because gathered candidates reach the other channel immediately.
  void Make(IceRole a_ice) {
    a_ = std::make_unique<Endpoint>(&factory_, "a", a_ice, 111);
    b_ = std::make_unique<Endpoint>(&factory_, "b", a_ice == ICEROLE_CONTROLLING ? ICEROLE_CONTROLLED : ICEROLE_CONTROLLING,
                                    222);
    a_->peer = b_.get();
    b_->peer = a_.get();
    a_->ice->SetRemoteIceParameters(b_->params);
    b_->ice->SetRemoteIceParameters(a_->params);
  }
  // Must run after Make and before Start. Endpoint a expects b's true fingerprint in every case;
  // only what b expects can be spoiled.
  void ConfigureDtls(rtc::SSLRole a_dtls, bool b_expects_right = true) {
    ASSERT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
    ASSERT_TRUE(b_->dtls->SetLocalCertificate(b_->certificate));
    ASSERT_TRUE(a_->dtls->SetDtlsRole(a_dtls));
    ASSERT_TRUE(b_->dtls->SetDtlsRole(a_dtls == rtc::SSL_CLIENT ? rtc::SSL_SERVER : rtc::SSL_CLIENT));
    const rtc::SSLFingerprint& fa = *b_->fingerprint;
    ASSERT_TRUE(a_->dtls->SetRemoteFingerprint(fa.algorithm, fa.digest.cdata(), fa.digest.size()));
    rtc::SSLFingerprint fb = *a_->fingerprint;
    // Flips a single bit in a copy, for example 0x50 becomes 0x58. Algorithm and length stay
    // valid, so the setter accepts the value and the mismatch shows only when the certificate
    // arrives.
    if (!b_expects_right) fb.digest.MutableData()[3] ^= 0x08;
    ASSERT_TRUE(b_->dtls->SetRemoteFingerprint(fb.algorithm, fb.digest.cdata(), fb.digest.size()));
  }
  void Start() {
    a_->ice->MaybeStartGathering();
    b_->ice->MaybeStartGathering();
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<Endpoint> a_, b_;
};

TEST_P(DtlsOverIceTest, ConnectsAndCarriesDataAndSrtp) {
  const RoleCase c = GetParam();
  Make(c.a_ice);
  ConfigureDtls(c.a_dtls);
  Start();
  // The condition also ends on a failure, so the next assertion is what proves that both sides
  // connected.
  ASSERT_TRUE(AdvanceUntil(&clock_, [&] { return (a_->connected() && b_->connected()) || a_->ended() || b_->ended(); },
                           10000));
  ASSERT_TRUE(a_->connected() && b_->connected());
  int suite_a = 0, suite_b = 0;
  ASSERT_TRUE(a_->dtls->GetSrtpCryptoSuite(&suite_a));
  ASSERT_TRUE(b_->dtls->GetSrtpCryptoSuite(&suite_b));
  EXPECT_EQ(rtc::kSrtpAeadAes256Gcm, suite_a);
  EXPECT_EQ(suite_a, suite_b);
  // AES-256-GCM needs 2 * (32 + 12) = 88 bytes: a 32-byte key and a 12-byte salt for each
  // direction.
  std::vector<uint8_t> ka(88), kb(88);
  ASSERT_TRUE(a_->dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, ka.data(), ka.size()));
  ASSERT_TRUE(b_->dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, kb.data(), kb.size()));
  EXPECT_EQ(ka, kb);

  std::string rtp(300, '\x42');
  // 0x80 is RTP version 2 with no padding, extension or CSRCs, and 111 is a payload type without
  // the marker bit. The packet has to look like RTP to travel beside DTLS. The transport does not
  // encrypt it, so the rest can be filler.
  rtp[0] = static_cast<char>(0x80);
  rtp[1] = 111;
  const std::string data = "application datagram";
  ASSERT_EQ(static_cast<int>(rtp.size()), a_->dtls->SendPacket(rtp.data(), rtp.size(), rtc::PacketOptions(),
                                                                rtc::PF_SRTP_BYPASS));
  ASSERT_EQ(static_cast<int>(data.size()), a_->dtls->SendPacket(data.data(), data.size(), rtc::PacketOptions(), 0));
  ASSERT_EQ(static_cast<int>(data.size()), b_->dtls->SendPacket(data.data(), data.size(), rtc::PacketOptions(), 0));
  // The sizes are compared exactly, and the checks below rely on arrival in sending order: the RTP
  // packet first, then the datagram.
  ASSERT_TRUE(AdvanceUntil(&clock_, [&] { return b_->received.size() == 2 && a_->received.size() == 1; }, 1000));
  EXPECT_EQ(rtp, b_->received[0].data);
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, b_->received[0].flags);
  EXPECT_EQ(data, b_->received[1].data);
  EXPECT_EQ(0, b_->received[1].flags);
  EXPECT_EQ(data, a_->received[0].data);
}

// Crosses both ICE roles with both DTLS roles, since who nominates the path and who sends the
// ClientHello are independent choices. Each test here runs four times.
INSTANTIATE_TEST_SUITE_P(Roles, DtlsOverIceTest,
                         ::testing::Values(RoleCase{ICEROLE_CONTROLLING, rtc::SSL_CLIENT},
                                           RoleCase{ICEROLE_CONTROLLING, rtc::SSL_SERVER},
                                           RoleCase{ICEROLE_CONTROLLED, rtc::SSL_CLIENT},
                                           RoleCase{ICEROLE_CONTROLLED, rtc::SSL_SERVER}));

TEST_P(DtlsOverIceTest, WrongFingerprintFailsDtlsButNotIce) {
  const RoleCase c = GetParam();
  Make(c.a_ice);
  ConfigureDtls(c.a_dtls, /*b_expects_right=*/false);
  Start();
  // Waits on b alone, because b holds the altered fingerprint and is the side that must reject the
  // certificate.
  ASSERT_TRUE(AdvanceUntil(&clock_, [&] { return b_->ended(); }, 10000));
  EXPECT_EQ(DTLS_TRANSPORT_FAILED, b_->dtls->dtls_state());
  EXPECT_FALSE(b_->dtls->writable());
  EXPECT_FALSE(a_->connected());
  // ICE never looks at the fingerprint, so the path below stays usable although DTLS has failed.
  EXPECT_TRUE(b_->ice->writable());
}

}  // namespace
}  // namespace cricket
