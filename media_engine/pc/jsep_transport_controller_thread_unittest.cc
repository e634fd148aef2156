// The controller with its own network thread: calls from the test (signaling) thread run on the network
// thread, and the signals come back on the signaling thread. Real sockets on loopback, real time.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/transport_description_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/jsep_transport_controller.h"
#include "pc/session_description.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

// One end of a connection made of two controllers in the same process, with descriptions and
// candidates handed over directly instead of through a signaling channel. The test applies an
// offer and an answer to both ends and starts gathering; each gathered candidate then goes from
// OnCandidates straight into the peer's controller, until OnState has seen both ends connected.
// Both ends share the two threads, and the socket objects are made and destroyed on the network
// thread, where the controller uses them.
struct Side : public sigslot::has_slots<> {
  Side(const std::string& name, rtc::Thread* signaling, rtc::Thread* network)
      : signaling(signaling), network(network) {
    network->Invoke<void>(RTC_FROM_HERE, [&] {
      network_manager = std::make_unique<cricket::test::LoopbackNetworkManager>();
      factory = std::make_unique<rtc::BasicPacketSocketFactory>(network->socketserver());
      allocator = std::make_unique<cricket::BasicPortAllocator>(network_manager.get(), factory.get());
    });
    controller = std::make_unique<JsepTransportController>(signaling, network, allocator.get(),
                                                           JsepTransportController::Config());
    // The controller and the description factory get the same certificate, so the fingerprint in
    // the description matches the one presented in the DTLS handshake. It is set here because the
    // controller takes it only before a transport exists.
    certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA));
    controller->SetLocalCertificate(certificate);
    tdf.set_secure(cricket::SEC_ENABLED);
    tdf.set_certificate(certificate);
    controller->SignalIceCandidatesGathered.connect(this, &Side::OnCandidates);
    controller->SignalConnectionState.connect(this, &Side::OnState);
  }
  // The controller goes first because the allocator must outlive it. The rest is released in
  // reverse order of creation, since the allocator holds raw pointers to the factory and the
  // network manager.
  ~Side() override {
    controller.reset();
    network->Invoke<void>(RTC_FROM_HERE, [&] {
      allocator.reset();
      factory.reset();
      network_manager.reset();
    });
  }
  void OnCandidates(const std::string& mid, const std::vector<cricket::Candidate>& candidates) {
    // Sticky: a single call on another thread leaves the flag false for the final check.
    on_signaling &= signaling->IsCurrent();
    if (peer) peer->controller->AddRemoteCandidates(mid, candidates);
  }
  void OnState(PeerConnectionState state) {
    on_signaling &= signaling->IsCurrent();
    last_state = state;
  }
  // A null `offer` makes an offer, otherwise the answer to it.
  std::unique_ptr<cricket::SessionDescription> Description(const cricket::TransportDescription* offer) {
    auto desc = std::make_unique<cricket::SessionDescription>();
    auto media = std::make_unique<cricket::AudioContentDescription>();
    // The default Config requires rtcp-mux.
    media->set_rtcp_mux(true);
    desc->AddContent("0", cricket::MediaProtocolType::kRtp, std::move(media));
    auto td = offer ? tdf.CreateAnswer(offer, cricket::TransportOptions(), true, nullptr)
                    : tdf.CreateOffer(cricket::TransportOptions(), nullptr);
    // The mid must equal the content name added above, which ties these ICE and DTLS parameters to
    // the audio section.
    desc->AddTransportInfo(cricket::TransportInfo("0", *td));
    return desc;
  }

  rtc::Thread* const signaling;
  rtc::Thread* const network;
  std::unique_ptr<cricket::test::LoopbackNetworkManager> network_manager;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory;
  std::unique_ptr<cricket::BasicPortAllocator> allocator;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  cricket::TransportDescriptionFactory tdf;
  std::unique_ptr<JsepTransportController> controller;
  PeerConnectionState last_state = PeerConnectionState::kNew;
  bool on_signaling = true;
  // Not owned; while null, gathered candidates are dropped.
  Side* peer = nullptr;
};

TEST(JsepTransportControllerThreadTest, WorkRunsOnTheNetworkThreadAndSignalsOnTheSignalingThread) {
  rtc::PhysicalSocketServer ss;
  rtc::Thread signaling(&ss);
  // Makes the test's own thread count as `signaling`, so that IsCurrent() holds in the callbacks.
  signaling.WrapCurrent();
  std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
  network->SetName("network");
  ASSERT_TRUE(network->Start());
  {
    // The inner scope destroys both sides while the network thread still runs, as their
    // destructors invoke on it.
    Side a("a", &signaling, network.get());
    Side b("b", &signaling, network.get());
    a.peer = &b;
    b.peer = &a;
    auto offer = a.Description(nullptr);
    auto answer = b.Description(offer->GetTransportDescriptionByName("0"));
    ASSERT_TRUE(a.controller->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
    ASSERT_TRUE(b.controller->SetRemoteDescription(SdpType::kOffer, offer.get()).ok());
    ASSERT_TRUE(b.controller->SetLocalDescription(SdpType::kAnswer, answer.get()).ok());
    ASSERT_TRUE(a.controller->SetRemoteDescription(SdpType::kAnswer, answer.get()).ok());
    a.controller->MaybeStartGathering();
    b.controller->MaybeStartGathering();
    const int64_t end = rtc::SystemTimeMillis() + 10000;
    // Signals arrive as messages to this thread, so it has to pump them; merely sleeping would
    // leave last_state unchanged. On timeout the loop just ends and the expectations below fail.
    while (rtc::SystemTimeMillis() < end && (a.last_state != PeerConnectionState::kConnected ||
                                             b.last_state != PeerConnectionState::kConnected))
      signaling.ProcessMessages(10);
    EXPECT_EQ(PeerConnectionState::kConnected, a.controller->combined_connection_state());
    EXPECT_EQ(PeerConnectionState::kConnected, b.controller->combined_connection_state());
    EXPECT_TRUE(a.on_signaling && b.on_signaling);
    // The answerer takes the active DTLS role, the client, which leaves the offerer as server.
    EXPECT_EQ(rtc::SSL_SERVER, a.controller->GetDtlsRole("0"));
    cricket::TransportStats stats;
    EXPECT_TRUE(b.controller->GetStats("0", &stats));
    a.controller->Close();
    // No messages are pumped in between, so the closed state has to be visible as soon as Close()
    // returns.
    EXPECT_EQ(PeerConnectionState::kClosed, a.controller->combined_connection_state());
  }
  network->Stop();
  signaling.UnwrapCurrent();
}

}  // namespace
}  // namespace webrtc
