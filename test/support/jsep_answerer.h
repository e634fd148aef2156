// The transport half of our JSEP answerers in the interop tools: loopback-only ICE, a certificate, and one
// BUNDLE transport answering the peer's offer (ICE credentials, fingerprint, setup, candidates). The tool
// adds its own media on top and connects to the controller's signals for the events it reports.
#ifndef TEST_SUPPORT_JSEP_ANSWERER_H_
#define TEST_SUPPORT_JSEP_ANSWERER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/transport_description_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/jsep_transport_controller.h"
#include "pc/session_description.h"
#include "rtc_base/network.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/thread.h"
#include "test/support/json_lines_peer.h"

namespace brisvel_test {

class JsepAnswerer : public sigslot::has_slots<> {
 public:
  enum class Kind { kAudio, kVideo, kData };
  struct Section {
    Kind kind;
    std::string mid;
  };

  JsepAnswerer();
  ~JsepAnswerer() override;

  // Wraps the calling thread and makes the controller; false without a certificate.
  bool Start();
  // Applies {"ufrag","pwd","fingerprint","setup","lite","candidates"} of the offer to `sections`, bundled
  // on the first. On failure an error event has been emitted.
  bool Answer(const json& offer, const std::vector<Section>& sections);
  // Once, when gathering has completed: the local ICE parameters, setup, fingerprint and candidates.
  void set_on_gathered(std::function<void(json local)> callback) { on_gathered_ = std::move(callback); }

  // From now on the link's state changes are emitted: "connection" with its state, "dtls-error" with the
  // transport's name.
  void EmitLinkEvents();

  rtc::Thread* thread() { return &thread_; }
  webrtc::JsepTransportController* controller() { return controller_.get(); }
  // Destroys the controller first: its transports use the thread and sockets owned here.
  void Stop() { controller_.reset(); }

 private:
  void OnCandidates(const std::string& name, const std::vector<cricket::Candidate>& candidates);
  void OnGathering(cricket::IceGatheringState state);
  void OnConnectionState(webrtc::PeerConnectionState state);
  void OnDtlsError(const std::string& name);

  rtc::PhysicalSocketServer pss_;
  rtc::Thread thread_{&pss_};
  rtc::BasicNetworkManager network_manager_;
  rtc::BasicPacketSocketFactory socket_factory_;
  cricket::BasicPortAllocator allocator_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  cricket::TransportDescriptionFactory tdf_;
  std::unique_ptr<webrtc::JsepTransportController> controller_;
  std::unique_ptr<cricket::SessionDescription> offer_, answer_;
  std::string ufrag_, pwd_, setup_;
  json candidates_ = json::array();
  bool gathered_ = false;
  std::function<void(json)> on_gathered_;
};

// The skeleton of the tools that answer an offer and run a call on the transport: the answerer started with
// its link events, the "local" event when gathering is done, the command loop on the transport's thread, and
// the stop order (the tool's call before the transports).
class AnsweringPeer : public sigslot::has_slots<> {
 public:
  ~AnsweringPeer() override = default;
  bool Start();
  void Run();

 protected:
  // What the tool adds to the "local" event (its SSRCs).
  virtual void AddToLocal(json* local) { (void)local; }
  // One command other than "quit"; false ends the loop.
  virtual bool HandleCommand(const std::string& cmd, const json& line) = 0;
  virtual void StopCall() = 0;

  JsepAnswerer answerer_;
};

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_JSEP_ANSWERER_H_
