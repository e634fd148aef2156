// Two JsepTransports over real loopback UDP: ICE, DTLS, DTLS-SRTP and SDES on one thread, on fake time.
#include "pc/jsep_transport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "gtest/gtest.h"
#include "media/sctp/sctp_transport.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"

namespace cricket {
namespace {

using webrtc::SdpType;

// Connects two JsepTransports to each other and checks what negotiation, keying, ICE restart and
// bad descriptions do to them. Each Side builds one transport with its ICE, DTLS and SRTP parts,
// passes gathered candidates straight to its peer's transport and keeps the RTP that arrives. The
// fixture pairs two Sides; a test then negotiates, starts ICE and runs the fake clock until a
// condition holds. That order matters, because a candidate gathered before the descriptions are in
// place would be refused and lost. Tests that need a spoiled description apply the steps by hand.
enum class Keying { kDtls, kSdes };

// One side: its allocator, the transport, and the RTP packets it received.
struct Side : public sigslot::has_slots<> {
  Side(const std::string& name, rtc::PacketSocketFactory* factory, Keying keying, IceRole role)
      : allocator(&network_manager, factory) {
    // With SDES the certificate stays null, and Description() then leaves the fingerprint out.
    if (keying == Keying::kDtls)
      certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA));
    auto ice = std::make_unique<P2PTransportChannel>(name, ICE_CANDIDATE_COMPONENT_RTP, &allocator);
    ice->SetIceRole(role);
    // The tiebreakers differ so that ICE could settle a role conflict: the larger value keeps the
    // controlling role.
    ice->SetIceTiebreaker(role == ICEROLE_CONTROLLING ? 2 : 1);
    // Connected before anything can gather, so no candidate is missed. It also has to happen
    // before the channel is moved into the transport below.
    ice->SignalCandidateGathered.connect(this, &Side::OnCandidate);
    // Takes the ICE channel by raw pointer, so this line must run while the unique_ptr still holds
    // it. Both then move into the JsepTransport together.
    auto dtls = std::make_unique<DtlsTransport>(ice.get());
    // Repeats a lost handshake flight after 100 ms at first, so one lost datagram uses little of
    // the 5000 ms that Until() allows by default.
    dtls->SetInitialRetransmissionTimeoutForTesting(100);
    std::unique_ptr<webrtc::SrtpTransport> sdes;
    std::unique_ptr<webrtc::DtlsSrtpTransport> dtls_srtp;
    // Exactly one of the two SRTP transports is made. The other pointer stays null, and that is
    // how the JsepTransport learns which keying this side uses.
    if (keying == Keying::kDtls)
      dtls_srtp = std::make_unique<webrtc::DtlsSrtpTransport>(true);
    else
      sdes = std::make_unique<webrtc::SrtpTransport>(true);
    // One ICE channel and one DTLS transport are handed over, both for the RTP component, so RTCP
    // has to share them.
    transport = std::make_unique<JsepTransport>(name, certificate, std::move(ice), nullptr, nullptr, std::move(sdes),
                                                std::move(dtls_srtp), std::move(dtls), nullptr);
    transport->rtp_transport()->SignalRtpPacketReceived.connect(this, &Side::OnRtp);
    // Comes last because it reads the mid from the transport.
    NewCredentials("0");
  }

  // Makes the ICE credentials of one generation. For "offerer" and generation "0" the ufrag is
  // "uf0ox" and the password "password0x0123456789abcdef", 26 characters, which meets ICE's
  // minimum of 4 and 22. The mid's first letter keeps the two sides' ufrags apart; the generation
  // changes both values, which is what marks an ICE restart.
  void NewCredentials(const std::string& generation) {
    ufrag = "uf" + generation + transport->mid().substr(0, 1) + "x";
    pwd = "password" + generation + "x0123456789abcdef";
  }
  // Takes a snapshot of the current credentials and cryptos. NewCredentials() or a change to
  // cryptos therefore has to come before the call to have an effect.
  JsepTransportDescription Description(ConnectionRole role) const {
    std::unique_ptr<rtc::SSLFingerprint> fp;
    if (certificate) fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate);
    JsepTransportDescription desc;
    desc.transport_desc = TransportDescription({}, ufrag, pwd, ICEMODE_FULL, role, fp.get());
    desc.cryptos = cryptos;
    return desc;
  }
  // Stands in for trickled signaling. The result of AddRemoteCandidates is dropped, so a candidate
  // that comes too early disappears silently.
  void OnCandidate(IceTransportInternal*, const Candidate& c) {
    if (peer) peer->transport->AddRemoteCandidates({c});
  }
  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t) { received.emplace_back(packet->cdata(), packet->cdata() + packet->size()); }
  // Builds the buffer with p.room() as its capacity, so that SRTP can append its authentication
  // tag in place. Returns false when the transport refuses the packet, which the tests use to show
  // that nothing leaves without keys.
  bool SendRtp(uint16_t seq) {
    auto p = test::MakeRtpPacket(seq);
    rtc::CopyOnWriteBuffer buffer(p.data(), p.len, p.room());
    return transport->rtp_transport()->SendRtpPacket(&buffer, rtc::PacketOptions(), 0);
  }
  DtlsTransportState dtls_state() const { return transport->rtp_dtls_transport()->dtls_state(); }

  // Declared before the allocator, which is built from its address. The transport follows both, so
  // on destruction it goes before the allocator its ICE channel uses.
  test::LoopbackNetworkManager network_manager;
  BasicPortAllocator allocator;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  std::unique_ptr<JsepTransport> transport;
  std::string ufrag, pwd;
  std::vector<CryptoParams> cryptos;
  // Not owned. Null until Make() has built both sides, and candidates are dropped while it is.
  Side* peer = nullptr;
  std::vector<std::vector<uint8_t>> received;
};

class JsepTransportTest : public ::testing::Test, public test::NetworkThreadFixture {
 protected:
  // Builds a fresh pair, offerer controlling. The peers are linked last because each needs the
  // other to exist.
  void Make(Keying keying) {
    offerer_ = std::make_unique<Side>("offerer", &factory_, keying, ICEROLE_CONTROLLING);
    answerer_ = std::make_unique<Side>("answerer", &factory_, keying, ICEROLE_CONTROLLED);
    offerer_->peer = answerer_.get();
    answerer_->peer = offerer_.get();
  }
  // The offer/answer exchange, each side applying its own and the peer's description.
  webrtc::RTCError Negotiate(ConnectionRole offer_role, ConnectionRole answer_role) {
    // Both descriptions are made before any is applied, so the answer doesn't depend on what the
    // offer changed.
    const JsepTransportDescription offer = offerer_->Description(offer_role);
    const JsepTransportDescription answer = answerer_->Description(answer_role);
    // Stops at the first error and returns it, leaving the later steps undone. An answer that the
    // answerer itself refuses is thus never shown to the offerer.
    webrtc::RTCError e = offerer_->transport->SetLocalJsepTransportDescription(offer, SdpType::kOffer);
    if (!e.ok()) return e;
    e = answerer_->transport->SetRemoteJsepTransportDescription(offer, SdpType::kOffer);
    if (!e.ok()) return e;
    e = answerer_->transport->SetLocalJsepTransportDescription(answer, SdpType::kAnswer);
    if (!e.ok()) return e;
    return offerer_->transport->SetRemoteJsepTransportDescription(answer, SdpType::kAnswer);
  }
  void StartIce() {
    offerer_->transport->ice_transport()->MaybeStartGathering();
    answerer_->transport->ice_transport()->MaybeStartGathering();
  }
  // Runs the fake clock until done() holds; max_ms is measured on that clock.
  bool Until(const std::function<bool()>& done, int64_t max_ms = 5000) { return AdvanceUntil(&clock_, done, max_ms); }
  bool BothDtlsConnected() {
    return offerer_->dtls_state() == DTLS_TRANSPORT_CONNECTED && answerer_->dtls_state() == DTLS_TRANSPORT_CONNECTED;
  }
  // Media both ways, decrypted on arrival.
  void ExpectMediaFlows(uint16_t seq) {
    // Counted before sending, so packets from an earlier call can't satisfy the wait. On a second
    // call in the same test both sizes start at 1 and must reach 2.
    size_t a = answerer_->received.size(), o = offerer_->received.size();
    ASSERT_TRUE(Until([&] { return offerer_->transport->rtp_transport()->IsReadyToSend(); }, 1000));
    ASSERT_TRUE(offerer_->SendRtp(seq));
    ASSERT_TRUE(answerer_->SendRtp(seq));
    ASSERT_TRUE(Until([&] { return answerer_->received.size() > a && offerer_->received.size() > o; }, 1000));
    // Compares the whole packet with one built again from the same sequence number, so a leftover
    // SRTP tag or a changed header byte would show.
    EXPECT_EQ(test::MakeRtpPacket(seq).bytes(), answerer_->received.back());
    EXPECT_EQ(test::MakeRtpPacket(seq).bytes(), offerer_->received.back());
  }
  // Also called by hand between rounds of a test. Running it again is harmless, since resetting an
  // empty pointer does nothing.
  void TearDown() override {
    offerer_.reset();
    answerer_.reset();
  }

  // Declared before the sides so that it outlives them.
  rtc::ScopedFakeClock clock_;
  std::unique_ptr<Side> offerer_;
  std::unique_ptr<Side> answerer_;
};

// The active end opens the handshake and is the DTLS client. With actpass/active the answerer
// becomes the client and the offerer the server; with actpass/passive it is the other way round.
TEST_F(JsepTransportTest, DtlsRolesFollowTheSetupAttributes) {
  const struct {
    ConnectionRole offer, answer;
    rtc::SSLRole offerer_role;
  } kCases[] = {
      {CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTIVE, rtc::SSL_SERVER},
      {CONNECTIONROLE_ACTPASS, CONNECTIONROLE_PASSIVE, rtc::SSL_CLIENT},
      {CONNECTIONROLE_ACTIVE, CONNECTIONROLE_PASSIVE, rtc::SSL_CLIENT},
      {CONNECTIONROLE_PASSIVE, CONNECTIONROLE_ACTIVE, rtc::SSL_SERVER},
      // An answer without setup is active (RFC 4145 default).
      {CONNECTIONROLE_ACTPASS, CONNECTIONROLE_NONE, rtc::SSL_SERVER},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.offer) + "/" + std::to_string(c.answer));
    Make(Keying::kDtls);
    ASSERT_TRUE(Negotiate(c.offer, c.answer).ok());
    ASSERT_EQ(c.offerer_role, offerer_->transport->GetDtlsRole());
    // The answerer must hold the opposite role, since a handshake needs one client and one server.
    ASSERT_EQ(c.offerer_role == rtc::SSL_CLIENT ? rtc::SSL_SERVER : rtc::SSL_CLIENT,
              answerer_->transport->GetDtlsRole());
    StartIce();
    ASSERT_TRUE(Until([&] { return BothDtlsConnected(); }));
    ExpectMediaFlows(1);
    TransportStats stats;
    ASSERT_TRUE(offerer_->transport->GetStats(&stats));
    // One entry, because RTP and RTCP share a single component.
    ASSERT_EQ(1u, stats.channel_stats.size());
    const TransportChannelStats& s = stats.channel_stats[0];
    EXPECT_EQ(DTLS_TRANSPORT_CONNECTED, s.dtls_state);
    EXPECT_EQ(c.offerer_role, s.dtls_role);
    EXPECT_NE(0, s.srtp_crypto_suite);
    EXPECT_NE(0, s.ssl_cipher_suite);
    EXPECT_EQ(0xFEFD, s.tls_version);
    ASSERT_TRUE(s.remote_certificate);
    // The certificate that the offerer saw in the handshake has to be the answerer's own.
    EXPECT_EQ(answerer_->certificate->GetSSLCertificate().ToPEMString(), s.remote_certificate->Get(0).ToPEMString());
    EXPECT_FALSE(s.ice_transport_stats.connection_infos.empty());
    EXPECT_FALSE(s.ice_transport_stats.candidate_stats_list.empty());
    EXPECT_GT(s.ice_transport_stats.bytes_sent, 0u);
    EXPECT_GE(s.ice_transport_stats.selected_candidate_pair_changes, 1u);
    EXPECT_EQ(offerer_->ufrag, s.ice_transport_stats.ice_local_username_fragment);
    TearDown();
  }
}

TEST_F(JsepTransportTest, SetupCombinationsThatCannotWorkAreRejected) {
  const struct {
    ConnectionRole offer, answer;
  } kCases[] = {
      {CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTPASS},   // the answer must choose
      {CONNECTIONROLE_ACTIVE, CONNECTIONROLE_ACTIVE},     // both would be clients
      {CONNECTIONROLE_PASSIVE, CONNECTIONROLE_PASSIVE},   // both would wait
      {CONNECTIONROLE_ACTPASS, CONNECTIONROLE_HOLDCONN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.offer) + "/" + std::to_string(c.answer));
    Make(Keying::kDtls);
    webrtc::RTCError error = Negotiate(c.offer, c.answer);
    // The offer alone is acceptable in these cases. The error comes when the answerer applies its
    // own answer, the third step of Negotiate().
    EXPECT_EQ(webrtc::RTCErrorType::INVALID_PARAMETER, error.type());
    EXPECT_NE(std::string(), error.message());
    // The failed answer was not applied.
    EXPECT_FALSE(answerer_->transport->local_description());
    // The role is settled by the answer, so without one it stays empty.
    EXPECT_FALSE(answerer_->transport->GetDtlsRole());
    TearDown();
  }
}

TEST_F(JsepTransportTest, FingerprintThatDoesNotMatchTheCertificateFailsDtls) {
  Make(Keying::kDtls);
  // The answerer announces a fingerprint of some other certificate.
  auto other = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("other", rtc::KT_ECDSA));
  auto other_fp = rtc::SSLFingerprint::CreateFromCertificate(*other);
  JsepTransportDescription offer = offerer_->Description(CONNECTIONROLE_ACTPASS);
  JsepTransportDescription answer = answerer_->Description(CONNECTIONROLE_ACTIVE);
  // Only the copy sent to the offerer is forged. The answerer applies the true one, because a
  // local fingerprint must match the local certificate.
  JsepTransportDescription forged = answer;
  forged.transport_desc.identity_fingerprint = std::make_unique<rtc::SSLFingerprint>(*other_fp);
  ASSERT_TRUE(offerer_->transport->SetLocalJsepTransportDescription(offer, SdpType::kOffer).ok());
  ASSERT_TRUE(answerer_->transport->SetRemoteJsepTransportDescription(offer, SdpType::kOffer).ok());
  ASSERT_TRUE(answerer_->transport->SetLocalJsepTransportDescription(answer, SdpType::kAnswer).ok());
  // Accepted at this point: there is nothing to compare the fingerprint with until the handshake
  // delivers the answerer's certificate.
  ASSERT_TRUE(offerer_->transport->SetRemoteJsepTransportDescription(forged, SdpType::kAnswer).ok());
  StartIce();
  // Waits for the offerer alone, as it is the side that holds the wrong fingerprint.
  ASSERT_TRUE(Until([&] { return offerer_->dtls_state() == DTLS_TRANSPORT_FAILED; }));
  EXPECT_FALSE(offerer_->transport->rtp_transport()->IsSrtpActive());
  EXPECT_FALSE(offerer_->SendRtp(1));
}

TEST_F(JsepTransportTest, BadDescriptionsAreRejectedAndChangeNothing) {
  Make(Keying::kDtls);
  const JsepTransportDescription good = offerer_->Description(CONNECTIONROLE_ACTPASS);
  const struct {
    const char* name;
    std::function<void(JsepTransportDescription*)> spoil;
    bool remote;
  } kCases[] = {
      {"short ufrag", [](JsepTransportDescription* d) { d->transport_desc.ice_ufrag = "ab"; }, false},
      {"pwd with space", [](JsepTransportDescription* d) { d->transport_desc.ice_pwd = "password with spaces 123"; }, true},
      {"no remote fingerprint", [](JsepTransportDescription* d) { d->transport_desc.identity_fingerprint.reset(); }, true},
      {"unknown digest", [](JsepTransportDescription* d) {
         // Sixteen bytes is the proper length of an MD4 digest, so the algorithm name is what
         // makes this one unacceptable.
         d->transport_desc.identity_fingerprint = std::make_unique<rtc::SSLFingerprint>("md4", reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
       }, true},
      {"local fingerprint of another certificate", [](JsepTransportDescription* d) {
         auto other = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("x", rtc::KT_ECDSA));
         d->transport_desc.identity_fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*other);
       }, false},
      {"rtcp-mux off with one component", [](JsepTransportDescription* d) { d->rtcp_mux_enabled = false; }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts from a new copy each time, so the faults don't add up. The transport is the same
    // throughout, hence the check after each case that no description stuck.
    JsepTransportDescription bad = good;
    c.spoil(&bad);
    JsepTransport* t = answerer_->transport.get();
    webrtc::RTCError e = c.remote ? t->SetRemoteJsepTransportDescription(bad, SdpType::kOffer)
                                  : t->SetLocalJsepTransportDescription(bad, SdpType::kOffer);
    EXPECT_FALSE(e.ok());
    EXPECT_FALSE(t->remote_description());
    EXPECT_FALSE(t->local_description());
  }
  // Candidates before both descriptions are refused.
  Candidate c;
  // Names the component that does exist, which leaves the missing descriptions as the cause of the
  // refusal.
  c.set_component(ICE_CANDIDATE_COMPONENT_RTP);
  EXPECT_EQ(webrtc::RTCErrorType::INVALID_STATE, answerer_->transport->AddRemoteCandidates({c}).type());
}

TEST_F(JsepTransportTest, IceRestartKeepsDtlsAndSrtpAndSctp) {
  Make(Keying::kDtls);
  ASSERT_TRUE(Negotiate(CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTIVE).ok());
  StartIce();
  ASSERT_TRUE(Until([&] { return BothDtlsConnected(); }));
  ExpectMediaFlows(1);
  // Lives on the test's stack. has_slots disconnects it when the test body ends, before TearDown()
  // destroys the transports that signal it.
  struct SctpSink : sigslot::has_slots<> {
    std::vector<std::string> got;
    void On(const ReceiveDataParams&, const rtc::CopyOnWriteBuffer& b) { got.emplace_back(b.cdata<char>(), b.size()); }
  } sink;
  SctpTransportInternal* sctp_o = offerer_->transport->MaybeCreateSctpTransport(rtc::Thread::Current());
  SctpTransportInternal* sctp_a = answerer_->transport->MaybeCreateSctpTransport(rtc::Thread::Current());
  // A second call must return the existing transport, not build another.
  EXPECT_EQ(sctp_o, offerer_->transport->MaybeCreateSctpTransport(rtc::Thread::Current()));
  sctp_a->SignalDataReceived.connect(&sink, &SctpSink::On);
  ASSERT_TRUE(sctp_o->Start(kSctpDefaultPort, kSctpDefaultPort, kSctpDefaultMaxMessageSize));
  ASSERT_TRUE(sctp_a->Start(kSctpDefaultPort, kSctpDefaultPort, kSctpDefaultMaxMessageSize));
  // Both ends open stream 1, the sid that the messages below are sent on.
  ASSERT_TRUE(sctp_o->OpenStream(1));
  ASSERT_TRUE(sctp_a->OpenStream(1));
  ASSERT_TRUE(Until([&] { return sctp_o->ReadyToSendData(); }));
  SendDataParams params;
  params.sid = 1;
  ASSERT_TRUE(sctp_o->SendData(params, rtc::CopyOnWriteBuffer("before", 6)));
  ASSERT_TRUE(Until([&] { return sink.got.size() == 1; }));
  int dtls_state_changes = 0;
  struct Counter : sigslot::has_slots<> {
    int* n;
    void On(DtlsTransportInternal*, DtlsTransportState) { ++*n; }
  } counter;
  counter.n = &dtls_state_changes;
  // Connected after the handshake is over, so any count at all means that the restart disturbed
  // DTLS.
  offerer_->transport->rtp_dtls_transport()->SignalDtlsState.connect(&counter, &Counter::On);
  // Saved now, because NewCredentials() overwrites it.
  const std::string old_ufrag = offerer_->ufrag;

  offerer_->transport->SetNeedsIceRestartFlag();
  EXPECT_TRUE(offerer_->transport->needs_ice_restart());
  // Both sides change, "uf0ox" to "uf1ox" and "uf0ax" to "uf1ax". Negotiating with the new
  // credentials is what clears the restart flag.
  offerer_->NewCredentials("1");
  answerer_->NewCredentials("1");
  ASSERT_TRUE(Negotiate(CONNECTIONROLE_ACTPASS, CONNECTIONROLE_ACTIVE).ok());
  EXPECT_FALSE(offerer_->transport->needs_ice_restart());
  StartIce();
  // The new generation's pair is selected and carries the old DTLS association's SRTP.
  ASSERT_TRUE(Until([&] {
    // There may be no pair during the switch, and the old one may stay selected for a while, so
    // the local ufrag is compared as well.
    auto pair = offerer_->transport->ice_transport()->GetSelectedCandidatePair();
    return pair && pair->local_candidate().username() != old_ufrag;
  }));
  ExpectMediaFlows(2);
  ASSERT_TRUE(sctp_o->SendData(params, rtc::CopyOnWriteBuffer("after", 5)));
  ASSERT_TRUE(Until([&] { return sink.got.size() == 2; }));
  EXPECT_EQ("after", sink.got[1]);
  EXPECT_EQ(0, dtls_state_changes);
  EXPECT_TRUE(BothDtlsConnected());
}

TEST_F(JsepTransportTest, SdesKeysMediaWithoutDtls) {
  Make(Keying::kSdes);
  offerer_->cryptos = CreateSdesOfferCryptos({"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"});
  CryptoParams answer_crypto;
  // Picks the one offered entry that the answerer supports, so the answer refers to a tag the
  // offerer knows.
  ASSERT_TRUE(SelectSdesAnswerCrypto(offerer_->cryptos, {"AES_CM_128_HMAC_SHA1_80"}, &answer_crypto));
  answerer_->cryptos = {answer_crypto};
  ASSERT_TRUE(Negotiate(CONNECTIONROLE_NONE, CONNECTIONROLE_NONE).ok());
  // Keys come from the descriptions themselves, so SRTP is active before ICE has even started.
  EXPECT_TRUE(offerer_->transport->rtp_transport()->IsSrtpActive());
  EXPECT_TRUE(answerer_->transport->rtp_transport()->IsSrtpActive());
  EXPECT_FALSE(offerer_->transport->GetDtlsRole());
  StartIce();
  // ExpectMediaFlows() waits for the offerer alone, so the answerer's readiness has to be awaited
  // here.
  ASSERT_TRUE(Until([&] { return offerer_->transport->rtp_transport()->IsReadyToSend() &&
                                 answerer_->transport->rtp_transport()->IsReadyToSend(); }));
  ExpectMediaFlows(7);
}

TEST_F(JsepTransportTest, SdesAnswerThatMatchesNoOfferedEntryFails) {
  Make(Keying::kSdes);
  offerer_->cryptos = CreateSdesOfferCryptos({"AES_CM_128_HMAC_SHA1_80"});
  CryptoParams wrong;
  ASSERT_TRUE(CreateCryptoParams(9, "AES_CM_128_HMAC_SHA1_80", &wrong));  // tag never offered
  answerer_->cryptos = {wrong};
  // Applied by hand so that the error can only come from the offerer, which must compare the
  // answer's tag 9 with what it offered. The suite matches; the tag doesn't.
  const JsepTransportDescription offer = offerer_->Description(CONNECTIONROLE_NONE);
  ASSERT_TRUE(offerer_->transport->SetLocalJsepTransportDescription(offer, SdpType::kOffer).ok());
  EXPECT_FALSE(offerer_->transport
                   ->SetRemoteJsepTransportDescription(answerer_->Description(CONNECTIONROLE_NONE), SdpType::kAnswer)
                   .ok());
  EXPECT_FALSE(offerer_->transport->rtp_transport()->IsSrtpActive());
}

TEST_F(JsepTransportTest, SdesWithoutEntriesKeysNothingAndSendsNothingInTheClear) {
  // No entries on either side: accepted (a data section), but media stays blocked.
  Make(Keying::kSdes);
  ASSERT_TRUE(Negotiate(CONNECTIONROLE_NONE, CONNECTIONROLE_NONE).ok());
  StartIce();
  // Waits until ICE can send, so that the refusal below is due to the missing keys and not to a
  // missing path.
  ASSERT_TRUE(Until([&] { return offerer_->transport->ice_transport()->writable(); }));
  EXPECT_FALSE(offerer_->transport->rtp_transport()->IsSrtpActive());
  EXPECT_FALSE(offerer_->SendRtp(1));
  TearDown();

  // An answer with keys to an offer without any is refused.
  Make(Keying::kSdes);
  // The new sides start with empty cryptos, so the offer carries none while the answer brings one.
  CryptoParams unasked;
  ASSERT_TRUE(CreateCryptoParams(1, "AES_CM_128_HMAC_SHA1_80", &unasked));
  answerer_->cryptos = {unasked};
  EXPECT_FALSE(Negotiate(CONNECTIONROLE_NONE, CONNECTIONROLE_NONE).ok());
}

}  // namespace
}  // namespace cricket
