/*
 * Wraps the engine's callback-style peer connection in calls that block until a result, an error
 * or a timeout. A negotiation call makes a reference-counted observer, takes its future, starts
 * the engine operation and waits up to waitTimeoutMs; the engine settles the observer's promise
 * from its callback. Negotiation reports failure by throwing SfuClientError, whereas queries,
 * statistics and transceiver calls return an empty, null or false result. When thread or factory
 * creation fails, pc stays null, and the methods check for that before using it.
 */
#include "PeerConnection.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "Logger.h"
#include "Redact.h"
#include "api/create_peerconnection_factory.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace sfuclient {

namespace {

constexpr char kClassName[] = "PeerConnection";

// Statistics texts that did not parse, over the whole process; only the first few are reported.
std::atomic<int> g_statsParseFailures{0};
constexpr int kReportedStatsFailures = 5;

// Guards g_threadMaker, which a test may replace while a constructor on another thread reads it.
std::mutex g_threadMakerMutex;
PeerConnection::ThreadMaker g_threadMaker;

std::unique_ptr<rtc::Thread> MakeThread(const std::string& name, bool withSocketServer) {
  PeerConnection::ThreadMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_threadMakerMutex);
    // Copied under the lock and called outside it, so a maker that is slow, or that itself calls
    // SetThreadMakerForTesting, does not block on this mutex.
    maker = g_threadMaker;
  }
  if (maker)
    return maker(name, withSocketServer);
  // The network thread waits on sockets as well as messages and so needs a socket server; the
  // signaling and worker threads process posted tasks alone.
  return withSocketServer ? rtc::Thread::CreateWithSocketServer() : rtc::Thread::Create();
}

// Using find instead of operator[] keeps the shared tables unchanged: an unknown value gives an
// empty string and inserts nothing, so concurrent lookups from engine threads do not write to the
// map.
std::string NameOf(const std::map<int, std::string>& table, int value) {
  auto it = table.find(value);
  return it == table.end() ? std::string() : it->second;
}

// The verbose lines share the debug level of the gate; they go to the engine's lowest severity.
void LogVerbose(const char* method, const std::string& text) {
  if (!Logger::Enabled(Logger::LogLevel::LOG_DEBUG))
    return;
  RTC_LOG(LS_VERBOSE) << "[VERBOSE] " << kClassName << "::" << method << "() | " << text;
}

// Every occurrence of `from` (not empty, not inside `to`) replaced by `to`.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string out = text;
  size_t pos = 0;
  while ((pos = out.find(from, pos)) != std::string::npos) {
    out.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement is not scanned again: "a,b,c" with ","
    // replaced by ";" becomes "a;b;c" in two steps.
    pos += to.size();
  }
  return out;
}

template <typename T>
bool WaitFor(std::future<T>& future, int64_t timeoutMs) {
  // A timeout leaves the operation running in the engine; the caller just stops waiting for it.
  return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

// The rejection stored in the promise is freed by whichever thread drops the observer last, the engine's
// included; the caller gets an exception of its own, copied while the future still holds the stored one.
template <typename T>
T Take(std::future<T>& future) {
  try {
    return future.get();
  } catch (const SfuClientError& e) {
    throw SfuClientError(std::string(e.what()));
  }
}

[[noreturn]] void ThrowNoPeerConnection(const char* method) {
  SFU_LOG_ERROR(kClassName, method, "throwing SfuClientInvalidStateError: no peer connection");
  throw SfuClientError("no peer connection");
}

[[noreturn]] void ThrowTimedOut(const char* method, int64_t timeoutMs) {
  SFU_LOG_ERROR(kClassName, method, "throwing SfuClientError: timed out after %lld ms",
                static_cast<long long>(timeoutMs));
  throw SfuClientError(std::string(method) + " timed out");
}

}  // namespace

// Keyed by int so that NameOf can serve these four tables although their keys come from different
// enums. ApplyDescription passes the names in this one to the engine's parser, so their spelling
// matters beyond logging.
std::map<int, std::string> PeerConnection::sdpType2String = {
    {PeerConnection::OFFER, "offer"}, {PeerConnection::PRANSWER, "pranswer"}, {PeerConnection::ANSWER, "answer"}};

std::map<int, std::string> PeerConnection::iceConnectionState2String = {
    {webrtc::PeerConnectionInterface::kIceConnectionNew, "new"},
    {webrtc::PeerConnectionInterface::kIceConnectionChecking, "checking"},
    {webrtc::PeerConnectionInterface::kIceConnectionConnected, "connected"},
    {webrtc::PeerConnectionInterface::kIceConnectionCompleted, "completed"},
    {webrtc::PeerConnectionInterface::kIceConnectionFailed, "failed"},
    {webrtc::PeerConnectionInterface::kIceConnectionDisconnected, "disconnected"},
    {webrtc::PeerConnectionInterface::kIceConnectionClosed, "closed"}};

std::map<int, std::string> PeerConnection::iceGatheringState2String = {
    {webrtc::PeerConnectionInterface::kIceGatheringNew, "new"},
    {webrtc::PeerConnectionInterface::kIceGatheringGathering, "gathering"},
    {webrtc::PeerConnectionInterface::kIceGatheringComplete, "complete"}};

std::map<int, std::string> PeerConnection::signalingState2String = {
    {webrtc::PeerConnectionInterface::kStable, "stable"},
    {webrtc::PeerConnectionInterface::kHaveLocalOffer, "have-local-offer"},
    {webrtc::PeerConnectionInterface::kHaveLocalPrAnswer, "have-local-pranswer"},
    {webrtc::PeerConnectionInterface::kHaveRemoteOffer, "have-remote-offer"},
    {webrtc::PeerConnectionInterface::kHaveRemotePrAnswer, "have-remote-pranswer"},
    {webrtc::PeerConnectionInterface::kClosed, "closed"}};

// Affects peer connections constructed afterwards; an empty maker brings back the engine's own
// thread creation.
void PeerConnection::SetThreadMakerForTesting(ThreadMaker maker) {
  std::lock_guard<std::mutex> lock(g_threadMakerMutex);
  g_threadMaker = std::move(maker);
}

// --- construction ---------------------------------------------------------------------------------------

PeerConnection::PeerConnection(PrivateListener* privateListener, const Options* options) {
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  // Without options the engine's default configuration and the member's default timeout apply. A
  // zero or negative waitTimeoutMs also leaves that default in place.
  if (options) {
    config = options->config;
    if (options->waitTimeoutMs > 0)
      waitTimeoutMs = options->waitTimeoutMs;
  }

  // With a supplied factory the three thread members stay null, and the destructor's resets do
  // nothing for them.
  if (options && options->factory) {
    peerConnectionFactory = options->factory;
  } else {
    networkThread = MakeThread("network_thread", true);
    signalingThread = MakeThread("signaling_thread", false);
    workerThread = MakeThread("worker_thread", false);
    bool started = networkThread && signalingThread && workerThread;
    if (started) {
      // An rtc::Thread takes its name before it starts, so the names are set first.
      networkThread->SetName("network_thread", nullptr);
      signalingThread->SetName("signaling_thread", nullptr);
      workerThread->SetName("worker_thread", nullptr);
      // The chain stops at the first thread that fails to start. Threads already running by then
      // are stopped by the destructor's resets.
      started = networkThread->Start() && signalingThread->Start() && workerThread->Start();
    }
    if (!started) {
      // The engine must never be handed a thread that does not run: no factory, no peer connection; every
      // negotiation call then fails with an error instead of waiting.
      SFU_LOG_ERROR(kClassName, "PeerConnection", "throwing SfuClientInvalidStateError: thread start errored");
      return;
    }
    // The order is network, worker, signaling. The three arguments have the same type, so a swap
    // would still compile. The factory gets raw pointers; ownership stays with the members here.
    peerConnectionFactory =
        webrtc::CreatePeerConnectionFactory(networkThread.get(), workerThread.get(), signalingThread.get());
    if (!peerConnectionFactory)
      return;
  }

  // Set after the caller's configuration is copied, so a different choice there is overridden; the
  // AddTransceiver calls below need Unified Plan.
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  // The listener is handed over as a raw pointer and must stay alive while the engine can still
  // deliver events. A failed creation leaves pc null, just as failed threads do.
  pc = peerConnectionFactory->CreatePeerConnection(config, nullptr, nullptr, privateListener);
}

PeerConnection::~PeerConnection() {
  // The order matters: pc and the factory still run work on the threads while being released, so
  // the threads go last. Resetting a thread stops it and waits for it to end, after which work
  // sent to it would have nowhere to run.
  pc = nullptr;
  peerConnectionFactory = nullptr;
  workerThread.reset();
  signalingThread.reset();
  networkThread.reset();
}

std::string PeerConnection::IceConnectionState2String(webrtc::PeerConnectionInterface::IceConnectionState state) {
  return NameOf(iceConnectionState2String, static_cast<int>(state));
}

// --- observers ------------------------------------------------------------------------------------------

void PeerConnection::SetSessionDescriptionObserver::OnSuccess() {
  // With call_once the first outcome wins. Settling a promise a second time throws, and that would
  // happen inside an engine callback.
  std::call_once(settled, [this] { promise.set_value(); });
}

void PeerConnection::SetSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  SFU_LOG_WARN(kClassName, "OnFailure", "webtc::SetSessionDescriptionObserver failure [%s:%s]",
               webrtc::ToString(error.type()), error.message());
  Reject(error.message());
}

// A promise hands out its future once, so this may be called a single time per observer.
std::future<void> PeerConnection::SetSessionDescriptionObserver::GetFuture() { return promise.get_future(); }

// Shared by OnFailure and by ApplyDescription, which rejects directly when the SDP does not parse
// and the engine operation is not started.
void PeerConnection::SetSessionDescriptionObserver::Reject(const std::string& error) {
  std::call_once(settled, [&] { promise.set_exception(std::make_exception_ptr(SfuClientError(error))); });
}

void PeerConnection::CreateSessionDescriptionObserver::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  // The engine passes ownership of desc to the observer, so it is freed here on return. A null
  // desc still settles the promise, with an empty string.
  std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
  std::string sdp;
  if (owned)
    owned->ToString(&sdp);
  std::call_once(settled, [&] { promise.set_value(std::move(sdp)); });
}

void PeerConnection::CreateSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  SFU_LOG_WARN(kClassName, "OnFailure", "webtc::CreateSessionDescriptionObserver failure [%s:%s]",
               webrtc::ToString(error.type()), error.message());
  Reject(error.message());
}

std::future<std::string> PeerConnection::CreateSessionDescriptionObserver::GetFuture() {
  return promise.get_future();
}

void PeerConnection::CreateSessionDescriptionObserver::Reject(const std::string& error) {
  std::call_once(settled, [&] { promise.set_exception(std::make_exception_ptr(SfuClientError(error))); });
}

void PeerConnection::RTCStatsCollectorCallback::OnStatsDelivered(
    const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  // The useJson flag decides which of the two promises is settled; a future taken from the other
  // one gets no value.
  if (!useJson) {
    std::call_once(settled, [&] { objPromise.set_value(report); });
    return;
  }
  const std::string text = report ? report->ToJson() : std::string();
  // The result for a missing or empty report and for text that does not parse, so the waiting
  // thread gets an empty array instead of an exception.
  nlohmann::json result = nlohmann::json::array();
  if (!text.empty()) {
    try {
      result = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      result = nlohmann::json::array();
      RTC_LOG(LS_ERROR) << "OnStatsDelivered err:" << e.what() << " json:" << text;
      // Here fetch_add returns the count before the increment: 0 to 4 pass and reach the callback,
      // while the sixth failure reads 5 and does not. The engine log line above is written
      // regardless.
      if (g_statsParseFailures.fetch_add(1) < kReportedStatsFailures) {
        std::vector<std::string> args = {"3100100", "OnStatsDelivered err", ReplaceAll(e.what(), ",", ";"),
                                         "1004"};
        callGlobalEventReportCallback("rtcError", 0, args);
      }
    }
  }
  std::call_once(settled, [&] { promise.set_value(std::move(result)); });
}

std::future<nlohmann::json> PeerConnection::RTCStatsCollectorCallback::GetFuture() {
  if (!useJson)
    SFU_LOG_WARN(kClassName, "GetFuture",
                 "PeerConnection::RTCStatsCollectorCallback::GetFuture Error Use Json = false");
  return promise.get_future();
}

std::future<rtc::scoped_refptr<const webrtc::RTCStatsReport>>
PeerConnection::RTCStatsCollectorCallback::GetObjFuture() {
  if (useJson)
    SFU_LOG_WARN(kClassName, "GetObjFuture",
                 "PeerConnection::RTCStatsCollectorCallback::GetObjFuture Error Use Json = true");
  return objPromise.get_future();
}

// --- private listener -----------------------------------------------------------------------------------

void PeerConnection::PrivateListener::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState newState) {
  LogVerbose("OnSignalingChange", "[newState:" + NameOf(signalingState2String, newState) + "]");
}
void PeerConnection::PrivateListener::OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface>) {}
void PeerConnection::PrivateListener::OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface>) {}
void PeerConnection::PrivateListener::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) {}
void PeerConnection::PrivateListener::OnRenegotiationNeeded() {}

void PeerConnection::PrivateListener::OnIceConnectionChange(
    webrtc::PeerConnectionInterface::IceConnectionState newState) {
  SFU_LOG_DEBUG(kClassName, "OnIceConnectionChange", "[newState:%s]", IceConnectionState2String(newState).c_str());
}

void PeerConnection::PrivateListener::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState newState) {
  LogVerbose("OnIceGatheringChange", "[newState:" + NameOf(iceGatheringState2String, newState) + "]");
}

void PeerConnection::PrivateListener::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  std::string text;
  if (candidate)
    candidate->ToString(&text);
  SFU_LOG_DEBUG(kClassName, "OnIceCandidate", "[candidate:%s]", text.c_str());
}

void PeerConnection::PrivateListener::OnMediaNetWorkChange(bool) {}
void PeerConnection::PrivateListener::OnSelectAdapterChange(rtc::AdapterInfo) {}
void PeerConnection::PrivateListener::OnAdapterInfo(std::vector<rtc::NetWorkInfo>) {}
void PeerConnection::PrivateListener::OnIceCandidatesRemoved(const std::vector<cricket::Candidate>&) {}
void PeerConnection::PrivateListener::OnIceConnectionReceivingChange(bool) {}
void PeerConnection::PrivateListener::OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface>,
                                                 const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) {}
void PeerConnection::PrivateListener::OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface>) {}
void PeerConnection::PrivateListener::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface>) {}
void PeerConnection::PrivateListener::OnInterestingUsage(int) {}
void PeerConnection::PrivateListener::OnRtpReceiveTimeOut() {}

// --- blocking negotiation -------------------------------------------------------------------------------

std::string PeerConnection::CreateOffer(const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  if (!pc)
    ThrowNoPeerConnection("CreateOffer");
  // The reference count keeps the observer alive for both sides: after a timeout this method drops
  // its reference, and a late callback still finds its promise, whose result nobody reads. The
  // wait blocks the calling thread, so this must not run on the signaling thread, where the
  // callback arrives; it would hold up its own result until the timeout.
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<CreateSessionDescriptionObserver>());
  auto future = observer->GetFuture();
  pc->CreateOffer(observer.get(), options);
  if (!WaitFor(future, waitTimeoutMs))
    ThrowTimedOut("CreateOffer", waitTimeoutMs);
  return Take(future);
}

std::string PeerConnection::CreateAnswer(const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  if (!pc)
    ThrowNoPeerConnection("CreateAnswer");
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<CreateSessionDescriptionObserver>());
  auto future = observer->GetFuture();
  // Follows the same steps as CreateOffer. The engine needs a pending remote offer to answer;
  // without one its failure comes back as SfuClientError.
  pc->CreateAnswer(observer.get(), options);
  if (!WaitFor(future, waitTimeoutMs))
    ThrowTimedOut("CreateAnswer", waitTimeoutMs);
  return Take(future);
}

void PeerConnection::SetLocalDescription(SdpType type, const std::string& sdp) {
  // The lambda runs inside ApplyDescription before that returns, so capturing this is enough, and
  // pc has been checked there by then. The engine takes ownership of desc.
  ApplyDescription("SetLocalDescription", type, sdp, [this](SetSessionDescriptionObserver* observer,
                                                            webrtc::SessionDescriptionInterface* desc) {
    pc->SetLocalDescription(observer, desc);
  });
}

void PeerConnection::SetRemoteDescription(SdpType type, const std::string& sdp, bool syncFlag) {
  ApplyDescription("SetRemoteDescription", type, sdp, [this, syncFlag](SetSessionDescriptionObserver* observer,
                                                                       webrtc::SessionDescriptionInterface* desc) {
    // Set before the hand-over, because desc belongs to the engine after the next call.
    desc->SetSyncFlag(syncFlag);
    pc->SetRemoteDescription(observer, desc);
  });
}

void PeerConnection::ApplyDescription(
    const char* method, SdpType type, const std::string& sdp,
    const std::function<void(SetSessionDescriptionObserver*, webrtc::SessionDescriptionInterface*)>& apply) {
  if (!pc)
    ThrowNoPeerConnection(method);
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer(
      new rtc::RefCountedObject<SetSessionDescriptionObserver>());
  auto future = observer->GetFuture();
  webrtc::SdpParseError error;
  // An owning raw pointer: apply passes it on to the engine, and on a parse failure it is null, so
  // neither branch below frees it.
  webrtc::SessionDescriptionInterface* desc =
      webrtc::CreateSessionDescription(NameOf(sdpType2String, type), sdp, &error);
  if (!desc) {
    // The offending line may be a secret one (a=ice-pwd, a=crypto).
    SFU_LOG_WARN(kClassName, method, "webrtc::CreateSessionDescription failed [%s]: %s",
                 RedactSdp(error.line).c_str(), RedactSdp(error.description).c_str());
    // Settles the future at once, so the wait below returns immediately and Take throws the parse
    // error, the same way as an engine rejection.
    observer->Reject(error.description);
  } else {
    apply(observer.get(), desc);
  }
  if (!WaitFor(future, waitTimeoutMs))
    ThrowTimedOut(method, waitTimeoutMs);
  Take(future);
}

// --- descriptions and configuration ---------------------------------------------------------------------

namespace {

// The engine adds candidates to its descriptions on its signaling thread; read them there.
std::string DescriptionText(webrtc::PeerConnectionInterface* pc, bool local) {
  auto read = [pc, local] {
    const webrtc::SessionDescriptionInterface* desc = local ? pc->local_description() : pc->remote_description();
    std::string sdp;
    if (desc)
      desc->ToString(&sdp);
    return sdp;
  };
  // Invoke runs the lambda on the signaling thread and blocks until it returns. An implementation
  // that is not a webrtc::PeerConnection gives no access to that thread here, so the read then
  // runs on the calling thread.
  if (auto* impl = dynamic_cast<webrtc::PeerConnection*>(pc))
    return impl->signaling_thread()->Invoke<std::string>(RTC_FROM_HERE, read);
  return read();
}

}  // namespace

// An empty string stands for no peer connection, no description yet and a failed read alike, so
// callers cannot tell these apart by the result.
std::string PeerConnection::GetLocalDescription() {
  if (!pc)
    return std::string();
  try {
    return DescriptionText(pc.get(), true);
  } catch (const std::exception& e) {
    SFU_LOG_WARN(kClassName, "GetLocalDescription", "webrtc::GetLocalDescription failed [%s]", e.what());
    return std::string();
  }
}

std::string PeerConnection::GetRemoteDescription() {
  if (!pc)
    return std::string();
  try {
    return DescriptionText(pc.get(), false);
  } catch (const std::exception& e) {
    SFU_LOG_WARN(kClassName, "GetRemoteDescription", "webrtc::GetRemoteDescription failed [%s]", e.what());
    return std::string();
  }
}

webrtc::PeerConnectionInterface::RTCConfiguration PeerConnection::GetConfiguration() const {
  if (!pc)
    return webrtc::PeerConnectionInterface::RTCConfiguration();
  return pc->GetConfiguration();
}

// The given configuration replaces the current one as a whole, so a caller changing one field
// should start from GetConfiguration. A refusal by the engine is logged and returned as false.
bool PeerConnection::SetConfiguration(const webrtc::PeerConnectionInterface::RTCConfiguration& config) {
  if (!pc)
    return false;
  webrtc::RTCError error = pc->SetConfiguration(config);
  if (!error.ok()) {
    SFU_LOG_WARN(kClassName, "SetConfiguration", "webrtc::PeerConnection::SetConfiguration failed [%s:%s]",
                 webrtc::ToString(error.type()), error.message());
    return false;
  }
  return true;
}

// --- transceivers, senders, receivers, data channels ----------------------------------------------------

std::vector<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> PeerConnection::GetTransceivers() const {
  if (!pc)
    return {};
  return pc->GetTransceivers();
}

std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> PeerConnection::GetSenders() {
  if (!pc)
    return {};
  return pc->GetSenders();
}

std::vector<rtc::scoped_refptr<webrtc::RtpReceiverInterface>> PeerConnection::GetReceivers() {
  if (!pc)
    return {};
  return pc->GetReceivers();
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(cricket::MediaType mediaType) {
  if (!pc)
    return nullptr;
  auto result = pc->AddTransceiver(mediaType);
  if (!result.ok())
    return nullptr;
  return result.MoveValue();
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, webrtc::RtpTransceiverInit init) {
  if (!pc)
    return nullptr;
  // Here init is this method's own copy, so the caller's list is untouched. The id "0" is appended
  // after any ids given, so the sender has at least one stream id.
  init.stream_ids.emplace_back("0");
  auto result = pc->AddTransceiver(track, init);
  if (!result.ok())
    return nullptr;
  return result.MoveValue();
}

bool PeerConnection::RemoveTrack(webrtc::RtpSenderInterface* sender) {
  if (!pc)
    return false;
  return pc->RemoveTrack(sender);
}

rtc::scoped_refptr<webrtc::DataChannelInterface> PeerConnection::CreateDataChannel(
    const std::string& label, const webrtc::DataChannelInit* config) {
  // Failure comes back as a null channel, without an exception, whether pc is missing or the
  // engine refuses.
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel = pc ? pc->CreateDataChannel(label, config) : nullptr;
  if (channel)
    SFU_LOG_DEBUG(kClassName, "CreateDataChannel", "Success creating data channel");
  else
    SFU_LOG_ERROR(kClassName, "CreateDataChannel", "throwing SfuClientError: Failed creating data channel");
  return channel;
}

// --- state and engine extensions ------------------------------------------------------------------------

bool PeerConnection::IsConnected() const {
  if (!pc)
    return false;
  // Completed follows connected once ICE has finished its checks, so testing for connected alone
  // would report a working connection as down.
  const auto state = pc->ice_connection_state();
  return state == webrtc::PeerConnectionInterface::kIceConnectionConnected ||
         state == webrtc::PeerConnectionInterface::kIceConnectionCompleted;
}

void PeerConnection::Close() {
  // The connection is closed but pc is kept, so the getters go on asking the engine object; the
  // reference is dropped in the destructor.
  if (pc)
    pc->Close();
}

void PeerConnection::SetDefalutSctpTypeAsTmxSctp() {
  if (pc)
    pc->set_defalut_sctp_type(1);
}

void PeerConnection::NotifyRoomUserChange(uint64_t count) {
  if (pc)
    pc->NotifyRoomUserChange(count);
}

void PeerConnection::startRtcEventLog(const std::string& path) {
  if (!pc)
    return;
  // This engine keeps no RTC event log; nothing is opened.
  SFU_LOG_WARN(kClassName, "startRtcEventLog", "event log not available [path length:%zu]", path.size());
}

// --- statistics -----------------------------------------------------------------------------------------

namespace {

template <typename Start>
nlohmann::json WaitForJsonStats(const char* method, int64_t timeoutMs, Start start) {
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> callback(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(true));
  auto future = callback->GetFuture();
  // The start function is called once, before this function returns, so the callers' lambdas can
  // hold the selector by reference.
  start(callback);
  // Unlike in negotiation, a timeout is no exception here: it yields an empty array, which looks
  // the same as an empty report. A late delivery settles a promise nobody waits for.
  if (!WaitFor(future, timeoutMs)) {
    SFU_LOG_ERROR(kClassName, method, "statistics timed out after %lld ms", static_cast<long long>(timeoutMs));
    return nlohmann::json::array();
  }
  // Take is not needed, as OnStatsDelivered settles this promise with a value even when parsing
  // fails.
  return future.get();
}

}  // namespace

nlohmann::json PeerConnection::GetStats() {
  if (!pc)
    return nlohmann::json::array();
  return WaitForJsonStats("GetStats", waitTimeoutMs, [this](const rtc::scoped_refptr<RTCStatsCollectorCallback>& cb) {
    pc->GetStats(cb.get());
  });
}

nlohmann::json PeerConnection::GetStats(const rtc::scoped_refptr<webrtc::RtpSenderInterface>& selector) {
  if (!pc)
    return nlohmann::json::array();
  return WaitForJsonStats("GetStats", waitTimeoutMs,
                          [this, &selector](const rtc::scoped_refptr<RTCStatsCollectorCallback>& cb) {
                            pc->GetStats(selector, cb);
                          });
}

nlohmann::json PeerConnection::GetStats(const rtc::scoped_refptr<webrtc::RtpReceiverInterface>& selector) {
  if (!pc)
    return nlohmann::json::array();
  return WaitForJsonStats("GetStats", waitTimeoutMs,
                          [this, &selector](const rtc::scoped_refptr<RTCStatsCollectorCallback>& cb) {
                            pc->GetStats(selector, cb);
                          });
}

rtc::scoped_refptr<const webrtc::RTCStatsReport> PeerConnection::GetStatsEx() {
  if (!pc)
    return nullptr;
  // Passing false selects the object promise: the report comes back as the engine built it, with
  // no trip through JSON text. A null result means no peer connection, a timeout or a null report.
  rtc::scoped_refptr<RTCStatsCollectorCallback> callback(new rtc::RefCountedObject<RTCStatsCollectorCallback>(false));
  auto future = callback->GetObjFuture();
  pc->GetStats(callback.get());
  if (!WaitFor(future, waitTimeoutMs)) {
    SFU_LOG_ERROR(kClassName, "GetStatsEx", "statistics timed out after %lld ms",
                  static_cast<long long>(waitTimeoutMs));
    return nullptr;
  }
  return future.get();
}

}  // namespace sfuclient
