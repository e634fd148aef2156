// Two JsepTransportControllers over real loopback UDP (ICE, DTLS, SRTP, SCTP) on one thread and fake time,
// fed with session descriptions the way a peer connection feeds them.
#include "pc/jsep_transport_controller.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "gtest/gtest.h"
#include "media/sctp/sctp_transport.h"
#include "media/sctp/tmxsctp_transport.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/transport_description_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/crypto_transport.h"
#include "pc/session_description.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace webrtc {
namespace {

using cricket::MediaProtocolType;
using cricket::SessionDescription;

// One media section to put into an offer. Leaving out the last field keeps it accepted, so a
// two-value initializer such as {"0", kRtp} is enough for the usual case.
struct Section {
  std::string mid;
  MediaProtocolType type;
  bool rejected = false;
};

// Order matters here: mid "0" comes first, and the bundling tests expect the shared transport to
// be called "0". Mid "1" stands for video only by position, since Media() builds an audio
// description for both RTP sections.
const std::vector<Section> kAudioVideoData = {
    {"0", MediaProtocolType::kRtp}, {"1", MediaProtocolType::kRtp}, {"2", MediaProtocolType::kSctp}};

// One peer: allocator, controller, its description factory, and what it saw.
struct Peer : public sigslot::has_slots<>, public JsepTransportController::Observer {
  // The config is taken by value so that each peer can put itself in as the observer without
  // touching the caller's copy. SDES mode is simply the absence of DTLS-SRTP, so one config flag
  // decides how both the descriptions and the transports are keyed.
  Peer(const std::string& name, rtc::PacketSocketFactory* factory, JsepTransportController::Config config)
      : allocator(&network_manager, factory), sdes(!config.enable_dtls_srtp) {
    config.transport_observer = this;
    controller = std::make_unique<JsepTransportController>(nullptr, nullptr, &allocator, config);
    // The controller and the description factory must share one certificate: the factory writes
    // its fingerprint into the descriptions, and the other side checks the handshake against that.
    // In SDES mode neither gets one.
    if (!sdes) {
      certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA));
      EXPECT_TRUE(controller->SetLocalCertificate(certificate));
      tdf.set_secure(cricket::SEC_ENABLED);
      tdf.set_certificate(certificate);
    }
    controller->SignalIceCandidatesGathered.connect(this, &Peer::OnCandidates);
    controller->SignalDtlsHandshakeError.connect(this, &Peer::OnDtlsError);
    controller->SignalConnectionState.connect(this, &Peer::OnConnectionState);
  }
  // The controller holds pointers to this object and to the allocator. Members declared after it,
  // such as `changes` and `states`, would be destroyed first by default, so it is reset here while
  // a late callback can still write to them.
  ~Peer() override { controller.reset(); }

  // Keeps only the latest RTP transport reported for a mid. A removed transport is stored as null
  // and its entry stays, so a test can tell "reported gone" from "not reported", where at() would
  // throw.
  bool OnTransportChanged(const std::string& mid, RtpTransport* rtp, cricket::DtlsTransport*,
                          cricket::SctpTransportInternal*) override {
    changes[mid] = rtp;
    return true;
  }
  // Stands in for signalling: candidates go straight into the other controller. That controller
  // must already know the mid, or the expectation fails, which is why the tests gather only after
  // both sides have applied their descriptions.
  void OnCandidates(const std::string& mid, const std::vector<cricket::Candidate>& candidates) {
    if (peer) {
      EXPECT_TRUE(peer->controller->AddRemoteCandidates(mid, candidates).ok());
    }
  }
  void OnDtlsError(const std::string& name) { dtls_errors.push_back(name); }
  void OnConnectionState(PeerConnectionState state) { states.push_back(state); }
  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t) { ++rtp_received; (void)packet; }

  // A media section of `type`, keyed for SDES when DTLS is off.
  std::unique_ptr<cricket::MediaContentDescription> Media(MediaProtocolType type,
                                                          const std::vector<cricket::CryptoParams>& cryptos) {
    // Only the SCTP type is told apart; other types get an audio description. The cryptos and the
    // rtcp-mux setting go to RTP sections alone, so a caller may pass an empty list for data.
    std::unique_ptr<cricket::MediaContentDescription> media;
    if (type == MediaProtocolType::kSctp) {
      media = std::make_unique<cricket::SctpDataContentDescription>();
      media->set_protocol("UDP/DTLS/SCTP");
    } else {
      media = std::make_unique<cricket::AudioContentDescription>();
      media->set_protocol(sdes ? "RTP/SAVPF" : "UDP/TLS/RTP/SAVPF");
      media->set_rtcp_mux(rtcp_mux);
      media->set_cryptos(cryptos);
    }
    return media;
  }

  // Builds an offer and also advances this peer's state: `current` takes the new transport
  // description as soon as it is made, whether or not the offer is applied later.
  std::unique_ptr<SessionDescription> Offer(const std::vector<Section>& sections, bool bundle,
                                            bool ice_restart = false) {
    auto desc = std::make_unique<SessionDescription>();
    cricket::ContentGroup group(cricket::GROUP_TYPE_BUNDLE);
    cricket::TransportOptions options;
    options.ice_restart = ice_restart;
    for (const Section& s : sections) {
      std::vector<cricket::CryptoParams> cryptos;
      // Only RTP sections carry SDES keys. A data section in SDES mode gets no crypto line of its
      // own.
      if (sdes && s.type == MediaProtocolType::kRtp) cryptos = cricket::CreateSdesOfferCryptos({"AES_CM_128_HMAC_SHA1_80"});
      desc->AddContent(s.mid, s.type, s.rejected, Media(s.type, cryptos));
      auto it = current.find(s.mid);
      // Passing the previous description lets the factory carry on with the same ICE credentials.
      // They change when ice_restart is set, which is what makes a repeated offer differ from a
      // restart.
      auto td = tdf.CreateOffer(options, it == current.end() ? nullptr : &it->second);
      current[s.mid] = *td;
      desc->AddTransportInfo(cricket::TransportInfo(s.mid, *td));
      // A rejected section still has its content and transport info in the description, but it
      // must stay out of the bundle group.
      if (bundle && !s.rejected) group.AddContentName(s.mid);
    }
    if (bundle) desc->AddGroup(group);
    return desc;
  }

  // Answers every section of `offer`; mids in `reject` are rejected. Bundles what the offer bundled.
  std::unique_ptr<SessionDescription> Answer(const SessionDescription& offer, const std::set<std::string>& reject = {},
                                             bool ice_restart = false) {
    auto desc = std::make_unique<SessionDescription>();
    // Null when the offer has no bundle group. The answer then adds no group either, and each
    // section keeps its own transport.
    const cricket::ContentGroup* offered = offer.GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
    cricket::ContentGroup group(cricket::GROUP_TYPE_BUNDLE);
    cricket::TransportOptions options;
    options.ice_restart = ice_restart;
    // Once a DTLS role is settled, the answer has to repeat it: a peer that is already the server
    // prefers passive. On a first answer no role exists and the default preference stands. The
    // first section speaks for them all, so the offer must have at least one.
    if (auto role = controller->GetDtlsRole(offer.contents().front().name))
      options.prefer_passive_role = *role == rtc::SSL_SERVER;
    for (const cricket::ContentInfo& content : offer.contents()) {
      const bool rejected = content.rejected || reject.count(content.name) > 0;
      std::vector<cricket::CryptoParams> cryptos;
      if (sdes && content.type == MediaProtocolType::kRtp) {
        cricket::CryptoParams answer;
        // The answer picks one of the offered cryptos that matches the suite and returns it with
        // the answerer's own key, so the section ends up with exactly one crypto line.
        EXPECT_TRUE(cricket::SelectSdesAnswerCrypto(content.media_description()->cryptos(),
                                                    {"AES_CM_128_HMAC_SHA1_80"}, &answer));
        cryptos = {answer};
      }
      desc->AddContent(content.name, content.type, rejected, Media(content.type, cryptos));
      auto it = current.find(content.name);
      auto td = tdf.CreateAnswer(offer.GetTransportDescriptionByName(content.name), options, true,
                                 it == current.end() ? nullptr : &it->second);
      current[content.name] = *td;
      desc->AddTransportInfo(cricket::TransportInfo(content.name, *td));
      // A mid joins the answered group only if the offer bundled it and it is accepted here. With
      // "0", "1" and "2" offered and "1" rejected, the group becomes "0" and "2".
      if (offered && offered->HasContentName(content.name) && !rejected) group.AddContentName(content.name);
    }
    if (offered) desc->AddGroup(group);
    return desc;
  }

  // Returns false both when the mid has no RTP transport and when the transport refuses the
  // packet. The buffer is given spare capacity beyond the packet length because SRTP appends its
  // authentication tag in place.
  bool SendRtp(const std::string& mid, uint16_t seq) {
    auto p = cricket::test::MakeRtpPacket(seq);
    rtc::CopyOnWriteBuffer buffer(p.data(), p.len, p.room());
    RtpTransport* rtp = controller->GetRtpTransport(mid);
    return rtp && rtp->SendRtpPacket(&buffer, rtc::PacketOptions(), 0);
  }

  // Declaration order matters from here to the controller: the allocator is built on the network
  // manager, and the controller on the allocator, so each must outlive the one that uses it.
  cricket::test::LoopbackNetworkManager network_manager;
  cricket::BasicPortAllocator allocator;
  const bool sdes;
  bool rtcp_mux = true;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  cricket::TransportDescriptionFactory tdf;
  std::unique_ptr<JsepTransportController> controller;
  // The last transport description made for each mid, by Offer() or Answer(). It feeds the next
  // one, and the restart test reads the present ufrag from it.
  std::map<std::string, cricket::TransportDescription> current;
  std::map<std::string, RtpTransport*> changes;
  std::vector<std::string> dtls_errors;
  std::vector<PeerConnectionState> states;
  int rtp_received = 0;
  // Not owned. It stays null until Make() has built both peers, and candidates found before that
  // are dropped.
  Peer* peer = nullptr;
};

// Holds two linked peers under one fake clock. By default a_ offers and b_ answers; the
// renegotiation test swaps them through the four-argument Exchange().
class JsepTransportControllerTest : public ::testing::Test, public cricket::test::NetworkThreadFixture {
 protected:
  // Builds a fresh pair with the same config. The links are set last because each peer needs the
  // other to exist. Tests that loop call this once per round, after dropping the previous pair.
  void Make(JsepTransportController::Config config = JsepTransportController::Config()) {
    a_ = std::make_unique<Peer>("a", &factory_, config);
    b_ = std::make_unique<Peer>("b", &factory_, config);
    a_->peer = b_.get();
    b_->peer = a_.get();
  }
  RTCError Exchange(const SessionDescription& offer, const SessionDescription& answer) {
    return Exchange(a_.get(), b_.get(), offer, answer);
  }
  // Runs a full offer/answer round in signalling order: the offerer's local offer, the answerer's
  // remote offer, then the answer local and remote. It stops at the first error and returns it, so
  // later steps are not applied and the two sides can be left at different stages.
  static RTCError Exchange(Peer* offerer, Peer* answerer, const SessionDescription& offer,
                           const SessionDescription& answer) {
    RTCError e = offerer->controller->SetLocalDescription(SdpType::kOffer, &offer);
    if (e.ok()) e = answerer->controller->SetRemoteDescription(SdpType::kOffer, &offer);
    if (e.ok()) e = answerer->controller->SetLocalDescription(SdpType::kAnswer, &answer);
    if (e.ok()) e = offerer->controller->SetRemoteDescription(SdpType::kAnswer, &answer);
    return e;
  }
  void Gather() {
    a_->controller->MaybeStartGathering();
    b_->controller->MaybeStartGathering();
  }
  // The limit is in fake milliseconds: the clock is moved forward until the condition holds, so
  // 5000 does not mean five seconds of real waiting.
  bool Until(const std::function<bool()>& done, int64_t max_ms = 5000) { return AdvanceUntil(&clock_, done, max_ms); }
  bool BothConnected() {
    return a_->controller->combined_connection_state() == PeerConnectionState::kConnected &&
           b_->controller->combined_connection_state() == PeerConnectionState::kConnected;
  }
  // RTP from a to b on `mid`, counted where it arrives.
  void ExpectRtp(const std::string& mid, uint16_t seq) {
    // The arrival signal belongs to one transport, so the handler is attached to whichever
    // transport carries this mid now. Bundled mids share it, which means the count shows that a
    // packet arrived but not which mid it was for.
    RtpTransport* in = b_->controller->GetRtpTransport(mid);
    ASSERT_TRUE(in);
    // Dropping an earlier connection first keeps repeated calls on the same transport from
    // counting one packet twice.
    in->SignalRtpPacketReceived.disconnect(b_.get());
    in->SignalRtpPacketReceived.connect(b_.get(), &Peer::OnRtp);
    // The counter runs on across calls, so success is measured as growth from here and not as a
    // fixed number. A failed assertion below leaves only this helper; the calling test goes on.
    const int before = b_->rtp_received;
    ASSERT_TRUE(a_->SendRtp(mid, seq));
    ASSERT_TRUE(Until([&] { return b_->rtp_received > before; }, 1000));
  }
  // Also called directly at the end of loop rounds. Resetting an empty pointer does nothing, so
  // the final call by the test framework is harmless.
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<Peer> a_;
  std::unique_ptr<Peer> b_;
};

TEST_F(JsepTransportControllerTest, BundleCarriesEveryMidOnOneTransport) {
  Make();
  auto offer = a_->Offer(kAudioVideoData, true);
  auto answer = b_->Answer(*offer);
  ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  // Before the answer each mid has a transport of its own.
  EXPECT_EQ(3u, a_->controller->transport_names().size());
  ASSERT_TRUE(b_->controller->SetRemoteDescription(SdpType::kOffer, offer.get()).ok());
  ASSERT_TRUE(b_->controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
  ASSERT_TRUE(a_->controller->SetRemoteDescription(SdpType::kAnswer, answer.get()).ok());

  for (Peer* p : {a_.get(), b_.get()}) {
    // The answer accepts the group, so three transports collapse into the one of its first mid on
    // both sides, and the other mids resolve to it.
    EXPECT_EQ(std::vector<std::string>{"0"}, p->controller->transport_names());
    EXPECT_EQ(p->controller->GetRtpTransport("0"), p->controller->GetRtpTransport("1"));
    EXPECT_EQ(p->controller->GetDtlsTransport("0"), p->controller->GetDtlsTransport("2"));
    EXPECT_EQ("0", p->controller->GetTransportName("2").value_or(""));
    ASSERT_TRUE(p->controller->GetSctpTransport("2"));
    // The observer must have heard about the move too: its last report for "1" is the shared
    // transport, not the one "1" had on its own.
    EXPECT_EQ(p->controller->GetRtpTransport("0"), p->changes["1"]);
  }
  // Gathering starts only now, when both controllers know the mids that candidates will be
  // delivered for.
  Gather();
  ASSERT_TRUE(Until([&] { return BothConnected(); }));
  EXPECT_EQ(IceConnectionState::kIceConnectionConnected, a_->controller->ice_connection_state());
  ExpectRtp("1", 1);
  EXPECT_EQ(PeerConnectionState::kConnecting, a_->states.front());

  // SCTP on the bundle's DTLS.
  cricket::SctpTransportInternal* sa = a_->controller->GetSctpTransport("2");
  cricket::SctpTransportInternal* sb = b_->controller->GetSctpTransport("2");
  // A connected DTLS transport does not start SCTP by itself; both ends are started explicitly,
  // with matching ports.
  ASSERT_TRUE(sa->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize) && sb->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize));
  ASSERT_TRUE(Until([&] { return sa->ReadyToSendData() && sb->ReadyToSendData(); }));

  cricket::TransportStats stats;
  ASSERT_TRUE(a_->controller->GetStats("0", &stats));
  EXPECT_EQ("0", stats.transport_name);
  // One entry means a single component: with rtcp-mux there is no separate RTCP channel to report.
  ASSERT_EQ(1u, stats.channel_stats.size());
  EXPECT_EQ(cricket::DTLS_TRANSPORT_CONNECTED, stats.channel_stats[0].dtls_state);
  // Stats are looked up by transport name, not by mid. "1" still has a transport through the
  // bundle, but no transport carries that name any more.
  EXPECT_FALSE(a_->controller->GetStats("1", &stats));
}

// Which data transport a data section gets: its own flags (the remote description's win until the transport
// started), never the own data transport while the configuration keeps standard SCTP.
TEST_F(JsepTransportControllerTest, DataSectionFlagsChooseTheDataTransport) {
  // The first two flags after the configuration are written into the offer and the answer; the
  // last two are the outcome expected at each peer. In the third row the outcome is true although
  // the first two are false, because there only the received copies are marked.
  struct Case {
    const char* name;
    bool use_standard_sctp;
    bool offer_tmx;
    bool answer_tmx;
    bool offerer_tmx;
    bool answerer_tmx;
  } cases[] = {
      {"no flags", false, false, false, false, false},
      {"both say tmx-sctp", false, true, true, true, true},
      {"only the remote descriptions say it", false, false, false, true, true},
      {"standard SCTP kept", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    JsepTransportController::Config config;
    config.use_standard_sctp = c.use_standard_sctp;
    Make(config);
    auto offer = a_->Offer(kAudioVideoData, true);
    auto answer = b_->Answer(*offer);
    auto flags = [](SessionDescription* d, bool tmx) {
      if (tmx) d->GetContentDescriptionByName("2")->as_sctp()->set_tmx_sctp(true);
    };
    // The row's name selects this path, so renaming the row in the table without changing this
    // string would send it down the other branch.
    if (std::string(c.name) == "only the remote descriptions say it") {
      // What the SDK does: rewrite the description it receives, leaving its own as it made it.
      auto remote_offer = offer->Clone();
      // Both clones are taken before any flag is set. Thus b sees the flag in the remote offer and
      // must keep its choice when its own unflagged answer follows, while a starts from an
      // unflagged offer and must change over when the flagged answer arrives.
      auto remote_answer = answer->Clone();
      flags(remote_offer.get(), true);
      flags(remote_answer.get(), true);
      ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
      ASSERT_TRUE(b_->controller->SetRemoteDescription(SdpType::kOffer, remote_offer.get()).ok());
      ASSERT_TRUE(b_->controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
      ASSERT_TRUE(a_->controller->SetRemoteDescription(SdpType::kAnswer, remote_answer.get()).ok());
    } else {
      flags(offer.get(), c.offer_tmx);
      flags(answer.get(), c.answer_tmx);
      ASSERT_TRUE(Exchange(*offer, *answer).ok()) << c.name;
    }
    cricket::SctpTransportInternal* sa = a_->controller->GetSctpTransport("2");
    cricket::SctpTransportInternal* sb = b_->controller->GetSctpTransport("2");
    ASSERT_TRUE(sa && sb) << c.name;
    // Both kinds share one interface, so the runtime type is what tells them apart; a null cast
    // means the standard SCTP transport.
    EXPECT_EQ(dynamic_cast<cricket::TmxSctpTransport*>(sa) != nullptr, c.offerer_tmx) << c.name;
    EXPECT_EQ(dynamic_cast<cricket::TmxSctpTransport*>(sb) != nullptr, c.answerer_tmx) << c.name;
    if (c.offerer_tmx && c.answerer_tmx) {
      // The own data transport connects over the bundle's DTLS.
      Gather();
      ASSERT_TRUE(Until([&] { return BothConnected(); })) << c.name;
      ASSERT_TRUE(sa->Start(5000, 5000, 262144) && sb->Start(5000, 5000, 262144));
      ASSERT_TRUE(Until([&] { return sa->ReadyToSendData() && sb->ReadyToSendData(); })) << c.name;
    }
    // The pair is dropped before the next case so that no transport or flag carries over. The raw
    // transport pointers above are invalid from here on.
    a_.reset();
    b_.reset();
  }
}

// Where the data section has no SCTP description the default decides (set by set_defalut_sctp_type).
TEST_F(JsepTransportControllerTest, DefaultFlagForDataWithoutAnSctpDescription) {
  for (bool on : {false, true}) {
    JsepTransportController::Config config;
    config.use_standard_sctp = false;
    Make(config);
    // The default has to be in place before the description is applied, since that is when the
    // data transport is created.
    a_->controller->SetDefaultTmxSctp(on);
    auto offer = a_->Offer(kAudioVideoData, true);
    // A data content whose description is not SCTP.
    offer->GetContentByName("2")->set_media_description(std::make_unique<cricket::AudioContentDescription>());
    offer->GetContentDescriptionByName("2")->set_protocol("UDP/TLS/RTP/SAVPF");
    ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
    cricket::SctpTransportInternal* sa = a_->controller->GetSctpTransport("2");
    ASSERT_TRUE(sa);
    // The local offer alone is enough to create the data transport, so no answer is needed to see
    // which kind was picked.
    EXPECT_EQ(dynamic_cast<cricket::TmxSctpTransport*>(sa) != nullptr, on);
    a_.reset();
    b_.reset();
  }
}

TEST_F(JsepTransportControllerTest, WithoutBundleEachMidConnectsOnItsOwn) {
  Make();
  auto offer = a_->Offer(kAudioVideoData, false);
  auto answer = b_->Answer(*offer);
  ASSERT_TRUE(Exchange(*offer, *answer).ok());
  EXPECT_EQ(3u, a_->controller->transport_names().size());
  EXPECT_NE(a_->controller->GetDtlsTransport("0"), a_->controller->GetDtlsTransport("1"));
  // Only a data section gets an SCTP transport; an RTP mid has none to return.
  EXPECT_FALSE(a_->controller->GetSctpTransport("0"));
  Gather();
  ASSERT_TRUE(Until([&] { return BothConnected(); }));
  for (const std::string mid : {"0", "1", "2"})
    EXPECT_EQ(cricket::DTLS_TRANSPORT_CONNECTED, b_->controller->GetDtlsTransport(mid)->dtls_state()) << mid;
  // Each mid has its own transport here, so these two packets prove two separate SRTP paths,
  // unlike in the bundled case.
  ExpectRtp("0", 1);
  ExpectRtp("1", 2);
  ASSERT_TRUE(Until([&] { return a_->controller->ice_gathering_state() == cricket::kIceGatheringComplete; }));
}

TEST_F(JsepTransportControllerTest, RejectedContentIsRemoved) {
  // Bundled: the rejected mid leaves the group; unbundled: its transport goes away.
  for (bool bundle : {true, false}) {
    SCOPED_TRACE(bundle);
    Make();
    auto offer = a_->Offer(kAudioVideoData, bundle);
    // Only b rejects "1"; a learns of it from the answer, and both sides must end up without it.
    auto answer = b_->Answer(*offer, {"1"});
    ASSERT_TRUE(Exchange(*offer, *answer).ok());
    for (Peer* p : {a_.get(), b_.get()}) {
      EXPECT_FALSE(p->controller->GetRtpTransport("1"));
      EXPECT_FALSE(p->controller->GetDtlsTransport("1"));
      EXPECT_TRUE(p->controller->GetRtpTransport("0"));
      // Bundled, "0" and "2" share one transport, giving 1. Unbundled, "0" and "2" keep one each,
      // giving 2.
      EXPECT_EQ(bundle ? 1u : 2u, p->controller->transport_names().size());
    }
    // a had a transport for "1" from its offer: the observer heard it go.
    EXPECT_EQ(nullptr, a_->changes.at("1"));
    Gather();
    ASSERT_TRUE(Until([&] { return BothConnected(); }));
    ExpectRtp("0", 3);
    TearDown();
  }
}

TEST_F(JsepTransportControllerTest, BadDescriptionsFailAndLeaveTransportsAlone) {
  // Only the offer is applied on both sides. The spoiled answers go to a alone, so b still waits
  // for its own answer and can complete the exchange at the end.
  Make();
  auto offer = a_->Offer(kAudioVideoData, true);
  ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  ASSERT_TRUE(b_->controller->SetRemoteDescription(SdpType::kOffer, offer.get()).ok());
  cricket::DtlsTransport* dtls0 = a_->controller->GetDtlsTransport("0");

  // Each entry breaks one thing in an otherwise good answer. A one-character ufrag is below the
  // ICE minimum of four, and a section without rtcp-mux is refused under the default
  // configuration.
  const struct {
    const char* name;
    std::function<void(SessionDescription*)> spoil;
  } kCases[] = {
      {"unknown mid", [&](SessionDescription* d) {
         // The added section is complete, with transport info copied from the first one, so the
         // unknown mid is the only ground for refusal.
         d->AddContent("9", MediaProtocolType::kRtp, b_->Media(MediaProtocolType::kRtp, {}));
         d->AddTransportInfo(cricket::TransportInfo("9", d->transport_infos()[0].description));
       }},
      {"bundle names a mid never bundled", [&](SessionDescription* d) {
         // The group is replaced by "0" and "7". The first mid is valid, so the failure has to
         // come from "7", which the offer did not contain.
         d->RemoveGroupByName(cricket::GROUP_TYPE_BUNDLE);
         cricket::ContentGroup g(cricket::GROUP_TYPE_BUNDLE);
         g.AddContentName("0");
         g.AddContentName("7");
         d->AddGroup(g);
       }},
      {"no transport info", [&](SessionDescription* d) { d->RemoveTransportInfoByName("0"); }},
      {"no rtcp-mux", [&](SessionDescription* d) { d->GetContentDescriptionByName("1")->set_rtcp_mux(false); }},
      {"bad ufrag", [&](SessionDescription* d) { d->GetTransportInfoByName("0")->description.ice_ufrag = "x"; }},
      {"answer setup actpass", [&](SessionDescription* d) {
         // Actpass leaves the choice to the other side, which only an offer may do. An answer has
         // to settle on active or passive.
         d->GetTransportInfoByName("0")->description.connection_role = cricket::CONNECTIONROLE_ACTPASS;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new answer is built for each case because spoiling changes it in place; reusing one would
    // pile the defects up.
    auto answer = b_->Answer(*offer);
    c.spoil(answer.get());
    RTCError error = a_->controller->SetRemoteDescription(SdpType::kAnswer, answer.get());
    EXPECT_FALSE(error.ok());
    EXPECT_NE(std::string(), error.message());
    // The same pointer after each refusal shows that the transport was neither rebuilt nor dropped
    // by a half-applied description.
    EXPECT_EQ(dtls0, a_->controller->GetDtlsTransport("0"));
  }
  EXPECT_FALSE(a_->controller->SetRemoteDescription(SdpType::kAnswer, nullptr).ok());
  // A good answer still works afterwards.
  auto answer = b_->Answer(*offer);
  ASSERT_TRUE(b_->controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
  ASSERT_TRUE(a_->controller->SetRemoteDescription(SdpType::kAnswer, answer.get()).ok());
  Gather();
  ASSERT_TRUE(Until([&] { return BothConnected(); }));
  EXPECT_FALSE(a_->controller->AddRemoteCandidates("nope", {}).ok());
}

TEST_F(JsepTransportControllerTest, FingerprintMismatchFailsTheConnection) {
  Make();
  auto offer = a_->Offer(kAudioVideoData, true);
  auto answer = b_->Answer(*offer);
  auto other = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("other", rtc::KT_ECDSA));
  auto forged = answer->Clone();
  // Changing "0" alone is enough, since the bundle runs on that transport. Only a receives the
  // altered copy, so b considers the exchange good and it is a that finds the certificate does not
  // match.
  forged->GetTransportInfoByName("0")->description.identity_fingerprint =
      rtc::SSLFingerprint::CreateFromCertificate(*other);
  ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  ASSERT_TRUE(b_->controller->SetRemoteDescription(SdpType::kOffer, offer.get()).ok());
  ASSERT_TRUE(b_->controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
  ASSERT_TRUE(a_->controller->SetRemoteDescription(SdpType::kAnswer, forged.get()).ok());
  Gather();
  ASSERT_TRUE(Until([&] { return a_->controller->combined_connection_state() == PeerConnectionState::kFailed; }));
  // One entry, although three mids depend on the transport: the error is reported per transport,
  // under its name.
  EXPECT_EQ(std::vector<std::string>{"0"}, a_->dtls_errors);
  // Without a completed handshake there are no SRTP keys, so sending must fail and not let the
  // packet out unprotected.
  EXPECT_FALSE(a_->SendRtp("0", 1));
}

TEST_F(JsepTransportControllerTest, IceRestartKeepsDtlsAndSctp) {
  Make();
  auto offer = a_->Offer(kAudioVideoData, true);
  auto answer = b_->Answer(*offer);
  ASSERT_TRUE(Exchange(*offer, *answer).ok());
  Gather();
  ASSERT_TRUE(Until([&] { return BothConnected(); }));
  cricket::SctpTransportInternal* sa = a_->controller->GetSctpTransport("2");
  cricket::SctpTransportInternal* sb = b_->controller->GetSctpTransport("2");
  struct Sink : sigslot::has_slots<> {
    int got = 0;
    void On(const cricket::ReceiveDataParams&, const rtc::CopyOnWriteBuffer&) { ++got; }
  } sink;
  // Connected before SCTP starts, so the first message cannot slip past the counter.
  sb->SignalDataReceived.connect(&sink, &Sink::On);
  ASSERT_TRUE(sa->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize) && sb->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize));
  ASSERT_TRUE(sa->OpenStream(0) && sb->OpenStream(0));
  ASSERT_TRUE(Until([&] { return sa->ReadyToSendData(); }));
  cricket::SendDataParams params;
  params.sid = 0;
  ASSERT_TRUE(sa->SendData(params, rtc::CopyOnWriteBuffer("one", 3)));
  ASSERT_TRUE(Until([&] { return sink.got == 1; }));
  cricket::DtlsTransport* dtls = a_->controller->GetDtlsTransport("0");
  const std::optional<rtc::SSLRole> role = a_->controller->GetDtlsRole("0");

  a_->controller->SetNeedsIceRestartFlag();
  // The flag is asked for by mid: "1" has no transport of its own and answers for the bundle's.
  EXPECT_TRUE(a_->controller->NeedsIceRestart("1"));
  // Copied before the next Offer() overwrites `current`; the check below relies on the two being
  // different.
  const std::string old_ufrag = a_->current["0"].ice_ufrag;
  auto restart_offer = a_->Offer(kAudioVideoData, true, /*ice_restart=*/true);
  // An ICE restart needs new credentials from both ends, so the answer restarts as well.
  auto restart_answer = b_->Answer(*restart_offer, {}, /*ice_restart=*/true);
  ASSERT_NE(old_ufrag, a_->current["0"].ice_ufrag);
  ASSERT_TRUE(Exchange(*restart_offer, *restart_answer).ok());
  EXPECT_FALSE(a_->controller->NeedsIceRestart("0"));
  Gather();
  // Waiting for BothConnected() would prove nothing, as the old pair may keep the state connected
  // throughout. A selected pair whose local username is the new ufrag shows that the restart
  // itself went through.
  ASSERT_TRUE(Until([&] {
    auto pair = a_->controller->GetIceTransport("0")->GetSelectedCandidatePair();
    return pair && pair->local_candidate().username() == a_->current["0"].ice_ufrag;
  }));
  // Same DTLS association and SCTP: no new handshake, the data goes on.
  EXPECT_EQ(dtls, a_->controller->GetDtlsTransport("0"));
  EXPECT_EQ(role, a_->controller->GetDtlsRole("0"));
  EXPECT_EQ(sa, a_->controller->GetSctpTransport("2"));
  EXPECT_EQ(cricket::DTLS_TRANSPORT_CONNECTED, dtls->dtls_state());
  ASSERT_TRUE(sa->SendData(params, rtc::CopyOnWriteBuffer("two", 3)));
  ASSERT_TRUE(Until([&] { return sink.got == 2; }));
  ExpectRtp("0", 9);
  EXPECT_TRUE(BothConnected());
}

TEST_F(JsepTransportControllerTest, RtcpMuxNegotiationDropsOrKeepsTheRtcpComponent) {
  JsepTransportController::Config config;
  // With this policy the offerer must be ready for either answer, so it sets up the RTCP component
  // beside RTP and drops it only once mux is agreed.
  config.rtcp_mux_policy = JsepTransportController::RtcpMuxPolicy::kRtcpMuxPolicyNegotiate;
  const std::vector<Section> audio = {{"0", MediaProtocolType::kRtp}};
  for (bool answer_mux : {true, false}) {
    SCOPED_TRACE(answer_mux);
    Make(config);
    // Only the answer varies; a offers rtcp-mux in both rounds, so b's choice alone decides.
    b_->rtcp_mux = answer_mux;
    auto offer = a_->Offer(audio, false);
    ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
    EXPECT_TRUE(a_->controller->GetRtcpDtlsTransport("0"));
    auto answer = b_->Answer(*offer);
    ASSERT_TRUE(b_->controller->SetRemoteDescription(SdpType::kOffer, offer.get()).ok());
    ASSERT_TRUE(b_->controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
    ASSERT_TRUE(a_->controller->SetRemoteDescription(SdpType::kAnswer, answer.get()).ok());
    for (Peer* p : {a_.get(), b_.get()}) {
      // The two results are tied together: with mux agreed the RTCP transport is gone and mux is
      // on; without it the transport stays and mux is off.
      EXPECT_EQ(answer_mux, p->controller->GetRtcpDtlsTransport("0") == nullptr);
      EXPECT_EQ(answer_mux, p->controller->GetRtpTransport("0")->rtcp_mux_enabled());
    }
    Gather();
    // Without rtcp-mux both components must connect, each with its own DTLS.
    ASSERT_TRUE(Until([&] { return BothConnected(); }));
    if (!answer_mux) {
      EXPECT_EQ(cricket::DTLS_TRANSPORT_CONNECTED, a_->controller->GetRtcpDtlsTransport("0")->dtls_state());
    }
    cricket::TransportStats stats;
    ASSERT_TRUE(a_->controller->GetStats("0", &stats));
    EXPECT_EQ(answer_mux ? 1u : 2u, stats.channel_stats.size());
    ExpectRtp("0", 4);
    TearDown();
  }
}

TEST_F(JsepTransportControllerTest, RenegotiationFromTheAnswererKeepsTheDtlsRoles) {
  // b answered active (DTLS client). When b offers next, a answers passive and nothing changes; an answer
  // that would swap the roles of the live association is refused.
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    Make();
    auto offer = a_->Offer(kAudioVideoData, true);
    auto answer = b_->Answer(*offer);
    ASSERT_TRUE(Exchange(*offer, *answer).ok());
    Gather();
    ASSERT_TRUE(Until([&] { return BothConnected(); }));
    ASSERT_EQ(rtc::SSL_SERVER, a_->controller->GetDtlsRole("0"));

    auto reoffer = b_->Offer(kAudioVideoData, true);
    // a is the server already, so Answer() makes it prefer passive, which keeps the roles as they
    // are.
    auto reanswer = a_->Answer(*reoffer);
    // Active would turn a, the present server, into the client. A live DTLS association cannot
    // change roles, so this answer has to be refused.
    if (swap) reanswer->GetTransportInfoByName("0")->description.connection_role = cricket::CONNECTIONROLE_ACTIVE;
    RTCError error = Exchange(b_.get(), a_.get(), *reoffer, *reanswer);
    EXPECT_EQ(swap, !error.ok());
    // Checked in both rounds: a refused description must leave the roles as untouched as an
    // accepted one that repeats them.
    EXPECT_EQ(rtc::SSL_SERVER, a_->controller->GetDtlsRole("0"));
    EXPECT_EQ(rtc::SSL_CLIENT, b_->controller->GetDtlsRole("0"));
    if (!swap) {
      EXPECT_EQ(std::vector<std::string>{"0"}, a_->controller->transport_names());
      ExpectRtp("1", 6);
    }
    TearDown();
  }
}

TEST_F(JsepTransportControllerTest, SdesKeysMediaWhenDtlsSrtpIsOff) {
  JsepTransportController::Config config;
  config.enable_dtls_srtp = false;
  Make(config);
  const std::vector<Section> audio = {{"0", MediaProtocolType::kRtp}};
  auto offer = a_->Offer(audio, true);
  auto answer = b_->Answer(*offer);
  ASSERT_TRUE(Exchange(*offer, *answer).ok());
  // True before any gathering or connection: the SDES keys come with the descriptions, so SRTP is
  // ready as soon as the answer is applied. The DTLS transport object still exists, but it runs no
  // handshake.
  EXPECT_TRUE(a_->controller->GetRtpTransport("0")->IsSrtpActive());
  EXPECT_FALSE(a_->controller->GetDtlsTransport("0")->IsDtlsActive());
  Gather();
  ASSERT_TRUE(Until([&] { return BothConnected(); }));
  ExpectRtp("0", 5);
}

// What arrives from the network on one side, and the data channel messages handed up there.
struct WireAndData : public sigslot::has_slots<> {
  // The bytes are copied because the pointer belongs to the caller and the datagrams are examined
  // only after the exchange is over.
  void OnWire(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&, int) {
    wire.emplace_back(data, data + len);
  }
  void OnData(const cricket::ReceiveDataParams&, const rtc::CopyOnWriteBuffer& payload) {
    messages.emplace_back(payload.cdata<uint8_t>(), payload.cdata<uint8_t>() + payload.size());
  }
  std::vector<std::vector<uint8_t>> wire;
  std::vector<std::vector<uint8_t>> messages;
};

// SDES keys the media, and the data channels' datagrams (SCTP or the own data transport) go SRTP-protected
// through the crypto transport beside it on the bundle: nothing of them travels in the clear.
TEST_F(JsepTransportControllerTest, SdesDataChannelsTravelProtected) {
  for (bool tmx : {false, true}) {
    SCOPED_TRACE(tmx ? "tmx-sctp" : "SCTP");
    JsepTransportController::Config config;
    config.enable_dtls_srtp = false;
    // Turning standard SCTP off is not enough to get the other transport; the data sections of
    // both descriptions are flagged below as well.
    config.use_standard_sctp = !tmx;
    Make(config);
    auto offer = a_->Offer(kAudioVideoData, true);
    auto answer = b_->Answer(*offer);
    if (tmx) {
      offer->GetContentDescriptionByName("2")->as_sctp()->set_tmx_sctp(true);
      answer->GetContentDescriptionByName("2")->as_sctp()->set_tmx_sctp(true);
    }
    ASSERT_TRUE(Exchange(*offer, *answer).ok());
    WireAndData seen;
    // Fetched after the exchange, when "2" already resolves to the bundle's transport. With DTLS
    // inactive it passes packets up as they arrived, so the recording shows their form on the
    // wire, media included.
    cricket::DtlsTransport* b_dtls = b_->controller->GetDtlsTransport("2");
    ASSERT_TRUE(b_dtls);
    b_dtls->SignalReadPacket.connect(&seen, &WireAndData::OnWire);
    cricket::SctpTransportInternal* sa = a_->controller->GetSctpTransport("2");
    cricket::SctpTransportInternal* sb = b_->controller->GetSctpTransport("2");
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(dynamic_cast<cricket::TmxSctpTransport*>(sa) != nullptr, tmx);
    sb->SignalDataReceived.connect(&seen, &WireAndData::OnData);
    Gather();
    ASSERT_TRUE(Until([&] { return BothConnected(); }));
    ASSERT_TRUE(sa->Start(5000, 5000, 262144) && sb->Start(5000, 5000, 262144));
    ASSERT_TRUE(Until([&] { return sa->ReadyToSendData() && sb->ReadyToSendData(); }));
    std::vector<uint8_t> message(64);
    // Fills the message with 0xA0 to 0xDF, 64 different values that all fit in a byte. Such a run
    // is easy to find in clear text and very unlikely to turn up in encrypted data.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0xA0 + i);
    cricket::SendDataParams params;
    params.sid = 1;
    params.type = cricket::DMT_BINARY;
    cricket::SendDataResult result;
    ASSERT_TRUE(sa->OpenStream(1) && sb->OpenStream(1));
    ASSERT_TRUE(sa->SendData(params, rtc::CopyOnWriteBuffer(message.data(), message.size()), &result));
    ASSERT_TRUE(Until([&] { return !seen.messages.empty(); }));
    EXPECT_EQ(seen.messages.back(), message);
    ExpectRtp("0", 7);  // the media beside it still gets through
    // Both recorders are detached before the buffers are examined, and before the peers that own
    // the signals go away.
    b_dtls->SignalReadPacket.disconnect(&seen);
    sb->SignalDataReceived.disconnect(&seen);
    size_t ours = 0;
    for (const auto& datagram : seen.wire) {
      if (cricket::IsCryptoTransportPacket(datagram.data(), datagram.size())) ++ours;
      // Looks for the first 16 bytes, 0xA0 to 0xAF, and not the whole message, so a message split
      // or wrapped in other framing would still be noticed. A result equal to end() means not
      // found.
      EXPECT_EQ(std::search(datagram.begin(), datagram.end(), message.begin(), message.begin() + 16), datagram.end());
    }
    // Guards the loop above against passing on nothing: with no datagrams recorded, the clear-text
    // search would succeed trivially. At least three protected ones are required.
    EXPECT_GT(ours, 2u);
    a_.reset();
    b_.reset();
  }
}

TEST_F(JsepTransportControllerTest, CloseReportsClosedAndRefusesDescriptions) {
  Make();
  auto offer = a_->Offer(kAudioVideoData, true);
  ASSERT_TRUE(a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  // Closed after the local offer alone, without gathering or an answer, so the closed states
  // cannot depend on a connection having existed.
  a_->controller->Close();
  EXPECT_EQ(PeerConnectionState::kClosed, a_->controller->combined_connection_state());
  EXPECT_EQ(IceConnectionState::kIceConnectionClosed, a_->controller->standardized_ice_connection_state());
  EXPECT_TRUE(a_->controller->transport_names().empty());
  // Closing also reports the transports as gone, so an observer does not keep a pointer to a
  // destroyed one.
  EXPECT_EQ(nullptr, a_->changes.at("0"));
  // The same offer was accepted before Close(), so the error comes from the controller's state and
  // not from the description.
  EXPECT_EQ(RTCErrorType::INVALID_STATE, a_->controller->SetLocalDescription(SdpType::kOffer, offer.get()).type());
}

}  // namespace
}  // namespace webrtc
