/*
 * Holds the negotiation base under the send, receive and stream handlers. Engine events enter
 * through EngineObserver, go to the Handler method of the same name and reach privateListener
 * under listenerMutex, until the destructor sets listenerDetached. Connecting starts in
 * SetupTransport, which reads the local SDP, gives the two sides opposite DTLS roles and returns
 * the listener's answer. RequireRemoteSdp and FindTransceiver turn a missing object into a logged
 * SfuClientError, so their callers need no null checks.
 */
#include "Handler.h"

#include <utility>

#include "HandlerUtils.h"
#include "Logger.h"
#include "Redact.h"
#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"
#include "src/sdp/Utils.h"

namespace sfuclient {

using json = nlohmann::json;

// A brace list made only of pairs that start with a string becomes a JSON object, not an array of
// arrays.
const json Handler::SctpNumStreams = {{"OS", 1024u}, {"MIS", 1024u}};

json Handler::GetNativeRtpCapabilities(const PeerConnection::Options* options) {
  // Declared first, so it outlives the peer connection that reports to it.
  auto listener = std::make_unique<PeerConnection::PrivateListener>();
  auto peer = std::make_unique<PeerConnection>(listener.get(), options);
  // One transceiver of each kind gives the offer an audio and a video section; a kind without a
  // section would be missing from the capabilities. The offer is never set as a description.
  peer->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
  peer->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
  const std::string offer = peer->CreateOffer(handler_internal::DefaultOfferAnswerOptions());
  RTC_LOG(LS_INFO) << "[Debug SDP] got native RTP capabilities offer: " << RedactSdp(offer);
  json caps = Sdp::Utils::extractRtpCapabilities(sdpcodec::parse(offer));
  peer->Close();
  peer.reset();
  listener.reset();
  return caps;
}

json Handler::GetNativeSctpCapabilities() { return json{{"numStreams", SctpNumStreams}}; }

Handler::Handler(PrivateListener* privateListener, const json& iceParameters, const json& iceCandidates,
                 const json& dtlsParameters, const json& srtpParameters, const json& sctpParameters,
                 const PeerConnection::Options* options)
    : privateListener(privateListener) {
  pc = std::make_unique<PeerConnection>(&engineObserver, options);
  // sctpParameters goes before srtpParameters here, the reverse of this constructor's own order.
  // Both are json, so the compiler would not notice a swap.
  remoteSdp = std::make_unique<Sdp::RemoteSdp>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                                srtpParameters);
}

// Leaves remoteSdp null; until it is set, SetupTransport skips the remote role and
// RequireRemoteSdp throws.
Handler::Handler(PrivateListener* privateListener, const PeerConnection::Options* options)
    : privateListener(privateListener) {
  pc = std::make_unique<PeerConnection>(&engineObserver, options);
}

Handler::~Handler() {
  // The engine may still be reporting on its threads; from here on nothing reaches the transport.
  {
    // Taking the lock waits for an event that is already being delivered. A listener callback must
    // therefore not destroy the handler, as its own thread holds this mutex. The block ends before
    // pc is reset, so late events can still take the lock, see the flag and return.
    std::lock_guard<std::mutex> lock(listenerMutex);
    listenerDetached = true;
  }
  // Must be explicit: members die in reverse order of declaration, so engineObserver and
  // listenerMutex would otherwise be gone before the peer connection that still reports to them.
  pc.reset();
  mapMidTransceiver.clear();
  remoteSdp.reset();
}

void Handler::Close() { pc->Close(); }

json Handler::GetTransportStats() { return pc->GetStats(); }

rtc::scoped_refptr<const webrtc::RTCStatsReport> Handler::GetTransportStatsEx() { return pc->GetStatsEx(); }

bool Handler::startRtcEventLog(const std::string& path) {
  // True says only that the request was passed on, not that a log was opened.
  if (!pc || !pc->native()) return false;
  pc->startRtcEventLog(path);
  return true;
}

void Handler::UpdateIceServers(const json& iceServers) {
  // Starts from the current configuration so that settings other than the server list survive.
  // Input that is not an array leaves the list empty.
  webrtc::PeerConnectionInterface::RTCConfiguration configuration = pc->GetConfiguration();
  configuration.servers.clear();
  if (iceServers.is_array()) {
    for (const json& element : iceServers) {
      webrtc::PeerConnectionInterface::IceServer server;
      if (element.is_string()) {
        server.uri = element.get<std::string>();
      } else if (element.is_object()) {
        // A missing key yields null, which fails the type tests below, so absent and wrongly typed
        // fields are both skipped without an exception.
        const json urls = element.value("urls", json());
        if (urls.is_string()) {
          server.urls.push_back(urls.get<std::string>());
        } else if (urls.is_array()) {
          for (const json& url : urls)
            if (url.is_string()) server.urls.push_back(url.get<std::string>());
        }
        const json username = element.value("username", json());
        if (username.is_string()) server.username = username.get<std::string>();
        const json credential = element.value("credential", json());
        if (credential.is_string()) server.password = credential.get<std::string>();
      } else {
        server.uri = element.dump();
      }
      configuration.servers.push_back(std::move(server));
    }
  }
  if (!pc->SetConfiguration(configuration))
    SFU_LOG_ERROR("Handler", "UpdateIceServers", "throwing SfuClientError: failed to update ICE servers");
}

// Does nothing by default; SendHandler and RecvHandler override it, while StreamHandler inherits
// this version.
void Handler::RestartIce(const json& /*iceParameters*/) {}

void Handler::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState newState) {
  // Held during the callback as well as the check, so the destructor cannot detach the listener
  // between the two.
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (!listenerDetached && privateListener) privateListener->OnConnectionStateChange(newState);
}

void Handler::OnMediaNetWorkChange(bool available) {
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (!listenerDetached && privateListener) privateListener->OnMediaNetWorkChange(available);
}

void Handler::OnSelectAdapterChange(rtc::AdapterInfo info) {
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (!listenerDetached && privateListener) privateListener->OnSelectAdapterChange(info);
}

void Handler::OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) {
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (!listenerDetached && privateListener) privateListener->OnAdapterInfo(std::move(list));
}

void Handler::EngineObserver::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState newState) {
  PeerConnection::PrivateListener::OnIceConnectionChange(newState);
  // The `Handler::` qualifier is what avoids virtual dispatch; an override of this method in a
  // derived handler would not be reached from here.
  owner->Handler::OnIceConnectionChange(newState);
}

void Handler::EngineObserver::OnMediaNetWorkChange(bool available) { owner->Handler::OnMediaNetWorkChange(available); }

void Handler::EngineObserver::OnSelectAdapterChange(rtc::AdapterInfo info) {
  owner->Handler::OnSelectAdapterChange(std::move(info));
}

void Handler::EngineObserver::OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) {
  owner->Handler::OnAdapterInfo(std::move(list));
}

bool Handler::SetupTransport(const std::string& localDtlsRole, json localSdpObject) {
  if (handler_internal::IsEmpty(localSdpObject)) localSdpObject = sdpcodec::parse(pc->GetLocalDescription());
  json dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  json srtpParameters = Sdp::Utils::extractSrtpParameters(localSdpObject);
  if (!handler_internal::IsEmpty(dtlsParameters)) {
    dtlsParameters["role"] = localDtlsRole;
    // The remote side takes the opposite role: local "client" makes it "server", and any other
    // local value makes it "client".
    if (remoteSdp) remoteSdp->UpdateDtlsRole(localDtlsRole == "client" ? "server" : "client");
  }
  // Runs even when no DTLS parameters were found. Unlike the event methods it does not test
  // privateListener, which must not be null here.
  return privateListener->OnConnect(dtlsParameters, srtpParameters);
}

webrtc::RtpTransceiverInterface* Handler::FindTransceiver(const std::string& localId, const char* method) const {
  auto it = mapMidTransceiver.find(localId);
  // An id mapped to a null pointer counts as not found. Throw does not return, so the iterator is
  // valid below.
  if (it == mapMidTransceiver.end() || !it->second) Throw(method, "associated RtpTransceiver not found");
  return it->second;
}

Sdp::RemoteSdp& Handler::RequireRemoteSdp(const char* method) const {
  if (!remoteSdp) Throw(method, "transport not connected");
  return *remoteSdp;
}

void Handler::Throw(const char* method, const std::string& message, bool typeError) {
  SFU_LOG_ERROR("Handler", method, "throwing %s: %s", typeError ? "SfuClientTypeError" : "SfuClientError",
                message.c_str());
  throw SfuClientError(message);
}

}  // namespace sfuclient
