// The collector over the statistics of two real JSEP transports (ICE + DTLS-SRTP on loopback UDP, fake time).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/jsep.h"
#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/jsep_transport.h"
#include "pc/rtc_stats_collector.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace webrtc {
namespace {

using cricket::ICEROLE_CONTROLLED;
using cricket::ICEROLE_CONTROLLING;

// One end of the connection: a JsepTransport with its own network, allocator and certificate.
// Candidates go straight to the other end through `peer`, so no signalling channel is needed.
// Members are destroyed in reverse order, which lets `transport` go before the allocator and
// network manager it depends on.
struct Peer : public sigslot::has_slots<> {
  Peer(const std::string& mid, rtc::PacketSocketFactory* factory, cricket::IceRole role)
      : allocator(&network_manager, factory),
        certificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(mid, rtc::KT_ECDSA))) {
    auto ice = std::make_unique<cricket::P2PTransportChannel>(mid, cricket::ICE_CANDIDATE_COMPONENT_RTP, &allocator);
    ice->SetIceRole(role);
    ice->SetIceTiebreaker(role == ICEROLE_CONTROLLING ? 2 : 1);
    // Connected before gathering starts, since a candidate signalled earlier would never reach the
    // other end.
    ice->SignalCandidateGathered.connect(this, &Peer::OnCandidate);
    // The DTLS layer takes a raw pointer, so it is built before `ice` is moved from. The move
    // below changes only the owner, and the pointer stays valid.
    auto dtls = std::make_unique<cricket::DtlsTransport>(ice.get());
    dtls->SetInitialRetransmissionTimeoutForTesting(100);
    transport = std::make_unique<cricket::JsepTransport>(mid, certificate, std::move(ice), nullptr, nullptr, nullptr,
                                                         std::make_unique<DtlsSrtpTransport>(true), std::move(dtls),
                                                         nullptr);
  }

  // The credentials derive from the mid, so both ends differ: "audio" gives the ufrag "ufaud" and
  // a 29-character password. ICE requires at least 4 and 22 characters, so a mid needs two or more
  // characters here.
  cricket::JsepTransportDescription Description(cricket::ConnectionRole role) const {
    std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate);
    cricket::JsepTransportDescription desc;
    desc.transport_desc = cricket::TransportDescription({}, "uf" + transport->mid().substr(0, 3),
                                                        "password0123456789abcdef" + transport->mid(),
                                                        cricket::ICEMODE_FULL, role, fp.get());
    return desc;
  }
  // Drops the candidate while `peer` is null, so the two ends must be linked before either
  // gathers.
  void OnCandidate(cricket::IceTransportInternal*, const cricket::Candidate& c) {
    if (peer) peer->transport->AddRemoteCandidates({c});
  }
  bool SendRtp(uint16_t seq) {
    auto p = cricket::test::MakeRtpPacket(seq);
    // The capacity beyond the packet's length leaves room for SRTP to append its authentication
    // tag in place.
    rtc::CopyOnWriteBuffer buffer(p.data(), p.len, p.room());
    return transport->rtp_transport()->SendRtpPacket(&buffer, rtc::PacketOptions(), 0);
  }
  // Fills in the transport alone, so reports built from it have no RTP streams or data channels.
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
  RTCStatsSnapshot Snapshot() {
    RTCStatsSnapshot snapshot;
    snapshot.transports.emplace_back();
    EXPECT_TRUE(transport->GetStats(&snapshot.transports.back()));
    return snapshot;
  }
  std::string Fingerprint() const { return rtc::SSLFingerprint::CreateFromCertificate(*certificate)->GetRfc4572Fingerprint(); }

  cricket::test::LoopbackNetworkManager network_manager;
  cricket::BasicPortAllocator allocator;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  std::unique_ptr<cricket::JsepTransport> transport;
  // Not owned; SetUp points it at the other end.
  Peer* peer = nullptr;
};

class RTCStatsCollectorTransportTest : public ::testing::Test, public cricket::test::NetworkThreadFixture {
 protected:
  void SetUp() override {
    offerer_ = std::make_unique<Peer>("audio", &factory_, ICEROLE_CONTROLLING);
    answerer_ = std::make_unique<Peer>("video", &factory_, ICEROLE_CONTROLLED);
    offerer_->peer = answerer_.get();
    answerer_->peer = offerer_.get();
    // The offer leaves the DTLS role open and the answer picks active, making the answerer the
    // DTLS client and the offerer the server.
    const auto offer = offerer_->Description(cricket::CONNECTIONROLE_ACTPASS);
    const auto answer = answerer_->Description(cricket::CONNECTIONROLE_ACTIVE);
    ASSERT_TRUE(offerer_->transport->SetLocalJsepTransportDescription(offer, SdpType::kOffer).ok());
    ASSERT_TRUE(answerer_->transport->SetRemoteJsepTransportDescription(offer, SdpType::kOffer).ok());
    ASSERT_TRUE(answerer_->transport->SetLocalJsepTransportDescription(answer, SdpType::kAnswer).ok());
    ASSERT_TRUE(offerer_->transport->SetRemoteJsepTransportDescription(answer, SdpType::kAnswer).ok());
    // Gathering waits until both descriptions are applied, so each side already has its own and
    // the remote ICE credentials when candidates start to arrive.
    offerer_->transport->ice_transport()->MaybeStartGathering();
    answerer_->transport->ice_transport()->MaybeStartGathering();
    // Waits up to 10 seconds of fake time. Both directions must be ready, because the tests send
    // from each end at once.
    ASSERT_TRUE(AdvanceUntil(&clock_, [&] {
      return offerer_->transport->rtp_transport()->IsReadyToSend() &&
             answerer_->transport->rtp_transport()->IsReadyToSend();
    }, 10000));
  }
  void TearDown() override {
    offerer_.reset();
    answerer_.reset();
  }
  // `seq_` carries on across calls, since SRTP replay protection would reject a repeated sequence
  // number. Both ends can use the same number because each direction is a separate stream. The
  // final 20 ms of fake time lets the packets arrive, and counts towards any rate interval.
  void SendBothWays(int packets) {
    for (int i = 0; i < packets; ++i) {
      ASSERT_TRUE(offerer_->SendRtp(static_cast<uint16_t>(seq_)));
      ASSERT_TRUE(answerer_->SendRtp(static_cast<uint16_t>(seq_)));
      ++seq_;
    }
    Advance(&clock_, 20);
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<Peer> offerer_;
  std::unique_ptr<Peer> answerer_;
  int seq_ = 1;
};

TEST_F(RTCStatsCollectorTransportTest, ConnectedTransportHasPlausibleFigures) {
  SendBothWays(10);
  // Let a few connectivity checks complete so the round-trip time is measured.
  Advance(&clock_, 3000);
  RTCStatsCollector collector([this] { return offerer_->Snapshot(); });
  rtc::scoped_refptr<const RTCStatsReport> report = collector.GetStatsReport();

  // The id holds the offerer's mid, "audio", and component 1, which is RTP.
  const auto* transport = report->GetAs<RTCTransportStats>("Taudio1");
  ASSERT_NE(nullptr, transport);
  EXPECT_EQ("connected", *transport->dtls_state);
  // FEFD is the wire version of DTLS 1.2.
  EXPECT_EQ("FEFD", *transport->tls_version);
  ASSERT_TRUE(transport->dtls_cipher.is_defined());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, transport->dtls_cipher->rfind("TLS_", 0)) << *transport->dtls_cipher;
  ASSERT_TRUE(transport->srtp_cipher.is_defined());
  EXPECT_TRUE(*transport->srtp_cipher == "AEAD_AES_256_GCM" || *transport->srtp_cipher == "AEAD_AES_128_GCM" ||
              *transport->srtp_cipher == "AES_CM_128_HMAC_SHA1_80")
      << *transport->srtp_cipher;
  EXPECT_GT(*transport->bytes_sent, 0u);
  EXPECT_GT(*transport->bytes_received, 0u);
  EXPECT_GT(*transport->packets_sent, 0u);
  EXPECT_GE(*transport->selected_candidate_pair_changes, 1u);
  EXPECT_TRUE(transport->round_trip_time.is_defined());

  // The selected pair: the controlling side nominated it, checks both ways, bytes match the transport's.
  ASSERT_TRUE(transport->selected_candidate_pair_id.is_defined());
  const auto* pair = report->GetAs<RTCIceCandidatePairStats>(*transport->selected_candidate_pair_id);
  ASSERT_NE(nullptr, pair);
  EXPECT_EQ("succeeded", *pair->state);
  EXPECT_TRUE(*pair->nominated);
  EXPECT_TRUE(*pair->writable);
  EXPECT_GT(*pair->bytes_sent, 0u);
  EXPECT_GT(*pair->bytes_received, 0u);
  // An upper bound, not equality, as the transport's total may include bytes sent on other pairs.
  EXPECT_LE(*pair->bytes_sent, *transport->bytes_sent);
  EXPECT_GT(*pair->requests_sent, 0u);
  EXPECT_GT(*pair->responses_received, 0u);
  ASSERT_TRUE(pair->current_round_trip_time.is_defined());
  // Zero is allowed: under the fake clock a loopback reply can arrive without time advancing.
  EXPECT_GE(*pair->current_round_trip_time, 0.0);
  EXPECT_LT(*pair->current_round_trip_time, 1.0);
  const auto* local = report->GetAs<RTCLocalIceCandidateStats>(*pair->local_candidate_id);
  const auto* remote = report->GetAs<RTCRemoteIceCandidateStats>(*pair->remote_candidate_id);
  ASSERT_NE(nullptr, local);
  ASSERT_NE(nullptr, remote);
  EXPECT_EQ("127.0.0.1", *local->ip);
  EXPECT_EQ("udp", *local->protocol);
  EXPECT_GT(*local->port, 0);
  EXPECT_EQ("127.0.0.1", *remote->ip);

  // Both certificates, by the fingerprints the two sides announce.
  const auto* local_cert = report->GetAs<RTCCertificateStats>(*transport->local_certificate_id);
  const auto* remote_cert = report->GetAs<RTCCertificateStats>(*transport->remote_certificate_id);
  ASSERT_NE(nullptr, local_cert);
  ASSERT_NE(nullptr, remote_cert);
  EXPECT_EQ(offerer_->Fingerprint(), *local_cert->fingerprint);
  EXPECT_EQ(answerer_->Fingerprint(), *remote_cert->fingerprint);

  // The JSON form parses and carries the same entries.
  const nlohmann::json json = nlohmann::json::parse(report->ToJson());
  size_t transports = 0, pairs = 0;
  for (const auto& entry : json) {
    // `entry` is const, so operator[] cannot add a missing key; every entry must have a "type".
    if (entry["type"] == "transport") ++transports;
    if (entry["type"] == "candidate-pair") ++pairs;
  }
  EXPECT_EQ(1u, transports);
  EXPECT_GE(pairs, 1u);
}

TEST_F(RTCStatsCollectorTransportTest, TransportRatesFollowTraffic) {
  RTCStatsCollector collector([this] { return offerer_->Snapshot(); });
  // The result is dropped on purpose: this call records the byte counts that the second report's
  // rates are measured against.
  collector.GetStatsReport();
  SendBothWays(50);
  // With the 20 ms spent in SendBothWays this makes 120 ms, past the collector's 50 ms cache
  // lifetime. Within that lifetime the second call would return the first report again, without
  // rates.
  Advance(&clock_, 100);
  rtc::scoped_refptr<const RTCStatsReport> report = collector.GetStatsReport();
  const auto* transport = report->GetAs<RTCTransportStats>("Taudio1");
  ASSERT_NE(nullptr, transport);
  ASSERT_TRUE(transport->transport_send_bps.is_defined());
  ASSERT_TRUE(transport->transport_recv_bps.is_defined());
  // 50 protected packets of at least 12 bytes each way in 120 ms.
  EXPECT_GT(*transport->transport_send_bps, 50u * 12 * 1000 / 120 / 2);
  // The floor works out as 50 * 12 = 600 bytes, times 1000 / 120 = 5000 bytes per second, halved
  // to 2500. Twelve bytes is the bare RTP header, so real packets land well above it.
  EXPECT_GT(*transport->transport_recv_bps, 50u * 12 * 1000 / 120 / 2);
}

}  // namespace
}  // namespace webrtc
