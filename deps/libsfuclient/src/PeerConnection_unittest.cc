/*
 * Exercises the blocking peer connection wrapper against three kinds of engine. Some tests let it
 * build its own threads or give it a loopback factory; the SilentTest cases give it a scripted
 * connection that stores observers and answers when a test calls them; the LoopbackTest cases let
 * two real wrappers negotiate inside one process. What the wrapper logs is checked through a sink
 * that stores lines, and what the engine reports arrives through a listener, both guarded by a
 * mutex because callbacks come from other threads. The log level, the thread maker and the event
 * callback are process-wide, so a test that changes one sets it again before it ends.
 */
#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Logger.h"
#include "api/create_peerconnection_factory.h"
#include "api/stats/rtcstats_objects.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"

namespace sfuclient {
namespace {

using PCI = webrtc::PeerConnectionInterface;

// Captures log lines in memory so that a test can search them. A line can come from whichever
// thread logs, so both the append and the search take the mutex.
class LineSink : public rtc::LogSink {
 public:
  // Registration happens in the constructor's body, when the mutex and the vector already exist,
  // so a line logged at once by another thread finds them ready. The destructor unregisters in its
  // body for the same reason, before the members go. Lines logged before the sink was made are not
  // seen.
  LineSink() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LineSink() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  size_t Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // The comparison adds 0 or 1, so this counts matching lines, not occurrences: a line that
    // holds the needle twice still adds 1.
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }
  bool Contains(const std::string& needle) { return Count(needle) > 0; }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records what the engine tells the wrapper's owner.
class Listener : public PeerConnection::PrivateListener {
 public:
  // The base is called first for its log line and outside the lock; the state is then stored under
  // the lock, because the test thread reads it through Ice() while the engine reports from its own
  // thread.
  void OnIceConnectionChange(PCI::IceConnectionState state) override {
    PeerConnection::PrivateListener::OnIceConnectionChange(state);
    std::lock_guard<std::mutex> lock(mutex);
    ice = state;
  }
  // Storing the reference keeps the channel alive after the callback returns. The vector is shared
  // with the test thread, which has to hold the same mutex to look at it.
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    std::lock_guard<std::mutex> lock(mutex);
    remoteChannels.push_back(channel);
  }
  PCI::IceConnectionState Ice() {
    std::lock_guard<std::mutex> lock(mutex);
    return ice;
  }
  std::mutex mutex;
  PCI::IceConnectionState ice = PCI::kIceConnectionNew;
  std::vector<rtc::scoped_refptr<webrtc::DataChannelInterface>> remoteChannels;
};

// Polls `pred` on the calling thread every 5 ms until it holds or the time is up. The predicate
// has to take the locks its data needs, as none is held here.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline: a condition that came true during the final 5 ms sleep still
  // counts. With a time-out of 0 the loop is skipped and this is the single check.
  return pred();
}

// Makes a real engine factory whose connections gather on the loopback interface, so the
// negotiation tests do not depend on the networks of the machine.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> LoopbackFactory() {
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr);
  webrtc::PeerConnectionFactoryInterface::Options options;
  // The mask is assigned, not or-ed into the default, and the loopback bit is not among the four.
  // That matters because the engine ignores loopback by default, and two wrappers on a host
  // without other adapters would then have no candidates.
  options.network_ignore_mask =
      rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI | rtc::ADAPTER_TYPE_CELLULAR | rtc::ADAPTER_TYPE_VPN;
  factory->SetOptions(options);
  return factory;
}

// Reaches members that the interface does not offer, such as sctp_type() and room_user_count().
// The cast is unchecked, so it may be used just for wrappers whose connection came from a real
// engine factory, not for one that holds a SilentPeerConnection.
webrtc::PeerConnection* Impl(PeerConnection& wrapper) { return static_cast<webrtc::PeerConnection*>(wrapper.native()); }

// --- a peer connection that never answers, or answers on demand ---------------------------------------

using RTCErrorOrSender = webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>>;
using RTCErrorOrTransceiver = webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>>;

// Stands in for the engine's connection. Calls that expect an asynchronous answer put their
// observer into one of three vectors and return, so the wrapper waits until a test answers or the
// time-out strikes. The vectors hold counted references, which keeps an observer alive after the
// waiting caller has given up and lets a test answer late.
class SilentPeerConnection : public PCI {
 public:
  RTCErrorOrSender AddTrack(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>,
                            const std::vector<std::string>&) override {
    return webrtc::RTCError(webrtc::RTCErrorType::UNSUPPORTED_OPERATION, "no");
  }
  bool RemoveTrack(webrtc::RtpSenderInterface*) override { return false; }
  webrtc::RTCError RemoveTrackNew(rtc::scoped_refptr<webrtc::RtpSenderInterface>) override {
    return webrtc::RTCError::OK();
  }
  RTCErrorOrTransceiver AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>) override {
    return Refuse();
  }
  RTCErrorOrTransceiver AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>,
                                       const webrtc::RtpTransceiverInit&) override {
    return Refuse();
  }
  RTCErrorOrTransceiver AddTransceiver(cricket::MediaType) override { return Refuse(); }
  RTCErrorOrTransceiver AddTransceiver(cricket::MediaType, const webrtc::RtpTransceiverInit&) override {
    return Refuse();
  }
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GetSenders() const override { return {}; }
  std::vector<rtc::scoped_refptr<webrtc::RtpReceiverInterface>> GetReceivers() const override { return {}; }
  std::vector<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> GetTransceivers() const override { return {}; }
  void GetStats(webrtc::RTCStatsCollectorCallback* callback) override { Keep(callback); }
  void GetStats(rtc::scoped_refptr<webrtc::RtpSenderInterface>,
                rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback> callback) override {
    Keep(callback.get());
  }
  void GetStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface>,
                rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback> callback) override {
    Keep(callback.get());
  }
  rtc::scoped_refptr<webrtc::DataChannelInterface> CreateDataChannel(const std::string&,
                                                                    const webrtc::DataChannelInit*) override {
    return nullptr;
  }
  const webrtc::SessionDescriptionInterface* local_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* remote_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* current_local_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* current_remote_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* pending_local_description() const override { return nullptr; }
  const webrtc::SessionDescriptionInterface* pending_remote_description() const override { return nullptr; }
  void RestartIce() override {}
  // Building a scoped_refptr from the raw pointer adds a reference. Without it the observer could
  // be destroyed as soon as the wrapper dropped its own, and a later answer would touch freed
  // memory.
  void CreateOffer(webrtc::CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions&) override {
    std::lock_guard<std::mutex> lock(mutex);
    createObservers.emplace_back(observer);
  }
  void CreateAnswer(webrtc::CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions&) override {
    std::lock_guard<std::mutex> lock(mutex);
    createObservers.emplace_back(observer);
  }
  // The interface hands ownership of `desc` to the connection, so it is deleted here, where a real
  // engine would keep it.
  void SetLocalDescription(webrtc::SetSessionDescriptionObserver* observer,
                           webrtc::SessionDescriptionInterface* desc) override {
    delete desc;
    std::lock_guard<std::mutex> lock(mutex);
    setObservers.emplace_back(observer);
  }
  void SetRemoteDescription(webrtc::SetSessionDescriptionObserver* observer,
                            webrtc::SessionDescriptionInterface* desc) override {
    // The flag has to be read before the delete. The observer is appended last and under the lock,
    // so a thread that sees it in setObservers under the same mutex also sees the flag that came
    // with it.
    std::lock_guard<std::mutex> lock(mutex);
    lastSyncFlag = desc->sync_flag();
    delete desc;
    setObservers.emplace_back(observer);
  }
  RTCConfiguration GetConfiguration() override { return RTCConfiguration(); }
  webrtc::RTCError SetConfiguration(const RTCConfiguration&) override { return webrtc::RTCError::OK(); }
  bool AddIceCandidate(const webrtc::IceCandidateInterface*) override { return false; }
  bool RemoveIceCandidates(const std::vector<cricket::Candidate>&) override { return false; }
  SignalingState signaling_state() override { return kStable; }
  IceConnectionState ice_connection_state() override { return iceState.load(); }
  IceConnectionState standardized_ice_connection_state() override { return iceState.load(); }
  PeerConnectionState peer_connection_state() override { return PeerConnectionState::kNew; }
  IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
  void Close() override {}
  void set_defalut_sctp_type(int) override {}
  void NotifyRoomUserChange(uint64_t) override {}

  // Guards the three observer vectors and the write of lastSyncFlag, since a test may answer from
  // a second thread while the wrapper is calling in.
  std::mutex mutex;
  std::vector<rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver>> createObservers;
  std::vector<rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver>> setObservers;
  std::vector<rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback>> statsCallbacks;
  // Atomic, so a test can switch the state between two calls without taking the mutex; both ICE
  // state getters return it.
  std::atomic<IceConnectionState> iceState{kIceConnectionNew};
  // Starts as true so that a test which passes false can tell that the flag really arrived.
  bool lastSyncFlag = true;

 private:
  // Shared by the four AddTransceiver overloads. It returns an error object rather than an empty
  // success, which is the case the wrapper has to turn into a null transceiver.
  static RTCErrorOrTransceiver Refuse() {
    return webrtc::RTCError(webrtc::RTCErrorType::UNSUPPORTED_OPERATION, "no transceivers here");
  }
  // The three GetStats overloads end here, so a stored callback does not tell which selector was
  // asked for.
  void Keep(webrtc::RTCStatsCollectorCallback* callback) {
    std::lock_guard<std::mutex> lock(mutex);
    statsCallbacks.emplace_back(callback);
  }
};

// Hands out the same silent connection from both CreatePeerConnection overloads, so a test reaches
// the connection inside the wrapper through `pc`, whichever overload the wrapper uses. The other
// creators return null.
class SilentFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  void SetOptions(const Options&) override {}
  rtc::scoped_refptr<PCI> CreatePeerConnection(const PCI::RTCConfiguration& config,
                                               webrtc::PeerConnectionDependencies) override {
    lastConfig = config;
    return pc;
  }
  rtc::scoped_refptr<PCI> CreatePeerConnection(const PCI::RTCConfiguration& config,
                                               std::unique_ptr<cricket::PortAllocator>,
                                               std::unique_ptr<rtc::RTCCertificateGeneratorInterface>,
                                               webrtc::PeerConnectionObserver*) override {
    lastConfig = config;
    return pc;
  }
  rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string&) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions&) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateVideoSource(bool) override { return nullptr; }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string&,
                                                                   webrtc::AudioSourceInterface*) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string&,
                                                                   webrtc::VideoTrackSourceInterface*) override {
    return nullptr;
  }

  // RefCountedObject supplies AddRef and Release, which the engine's interfaces leave abstract;
  // the class could not be instantiated without it.
  rtc::scoped_refptr<rtc::RefCountedObject<SilentPeerConnection>> pc{
      new rtc::RefCountedObject<SilentPeerConnection>()};
  PCI::RTCConfiguration lastConfig;
};

// Provides a silent engine and a wait of 50 ms in place of the default 30000 ms, so that a
// time-out costs little. The options hold the factory as a plain pointer, so the fixture keeps the
// counted reference, and as fixture members the factory and the listener outlive a wrapper made
// inside a test body.
class SilentTest : public ::testing::Test {
 protected:
  SilentTest() : factory(new rtc::RefCountedObject<SilentFactory>()) {
    options.factory = factory.get();
    options.waitTimeoutMs = 50;
  }
  rtc::scoped_refptr<rtc::RefCountedObject<SilentFactory>> factory;
  PeerConnection::Options options;
  Listener listener;
};

// --- construction ---------------------------------------------------------------------------------------

TEST(PeerConnectionTest, WithoutOptionsMakesAndNamesItsOwnThreadsAndFactory) {
  // The listener is declared first so that it is destroyed last: the wrapper does not own it, yet
  // the engine calls it for as long as the connection exists.
  Listener listener;
  PeerConnection wrapper(&listener, nullptr);
  ASSERT_TRUE(wrapper.native());
  ASSERT_TRUE(wrapper.network_thread() && wrapper.signaling_thread() && wrapper.worker_thread());
  EXPECT_EQ(wrapper.network_thread()->name(), "network_thread");
  EXPECT_EQ(wrapper.signaling_thread()->name(), "signaling_thread");
  EXPECT_EQ(wrapper.worker_thread()->name(), "worker_thread");
  EXPECT_TRUE(wrapper.network_thread()->IsRunning());
  EXPECT_TRUE(wrapper.signaling_thread()->IsRunning());
  EXPECT_TRUE(wrapper.worker_thread()->IsRunning());
  // The names above show that the threads exist; these comparisons show that the engine really
  // runs on them and did not make its own.
  EXPECT_EQ(Impl(wrapper)->signaling_thread(), wrapper.signaling_thread());
  EXPECT_EQ(Impl(wrapper)->network_thread(), wrapper.network_thread());
  EXPECT_EQ(wrapper.GetConfiguration().sdp_semantics, webrtc::SdpSemantics::kUnifiedPlan);
  EXPECT_EQ(wrapper.GetLocalDescription(), "");
  EXPECT_EQ(wrapper.GetRemoteDescription(), "");
  wrapper.Close();
}

TEST(PeerConnectionTest, WithAFactoryMakesNoThreadsAndForcesUnifiedPlan) {
  auto factory = LoopbackFactory();
  PeerConnection::Options options;
  options.factory = factory.get();
  // Plan B is requested on purpose: reading Unified Plan back then proves that the wrapper
  // overrides the caller's choice. disable_ipv6 is the counterpart, a setting that has to come
  // through unchanged.
  options.config.sdp_semantics = webrtc::SdpSemantics::kPlanB;
  options.config.ice_candidate_pool_size = 0;
  options.config.disable_ipv6 = true;
  Listener listener;
  PeerConnection wrapper(&listener, &options);
  ASSERT_TRUE(wrapper.native());
  EXPECT_FALSE(wrapper.network_thread() || wrapper.signaling_thread() || wrapper.worker_thread());
  const auto config = wrapper.GetConfiguration();
  EXPECT_EQ(config.sdp_semantics, webrtc::SdpSemantics::kUnifiedPlan);
  EXPECT_TRUE(config.disable_ipv6);
  wrapper.Close();
}

TEST(PeerConnectionTest, AThreadThatDoesNotStartIsAnErrorNotAHang) {
  LineSink sink;
  Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
  // A thread that already runs cannot be started again: the wrapper's Start fails for it.
  PeerConnection::SetThreadMakerForTesting([](const std::string& name, bool withSocketServer) {
    // Makes the same kind of thread as the default maker would, so the early start of one thread
    // is the sole difference.
    auto thread = withSocketServer ? rtc::Thread::CreateWithSocketServer() : rtc::Thread::Create();
    if (name == "signaling_thread") thread->Start();
    return thread;
  });
  Listener listener;
  {
    PeerConnection wrapper(&listener, nullptr);
    // The maker is static and would also serve later wrappers, so it is reset as soon as this
    // constructor has used it, before the checks begin.
    PeerConnection::SetThreadMakerForTesting(nullptr);
    EXPECT_EQ(wrapper.native(), nullptr);
    EXPECT_TRUE(sink.Contains("[ERROR] PeerConnection::PeerConnection() | throwing SfuClientInvalidStateError: "
                              "thread start errored"));
    // Construction did not throw, so the object can still be called without a connection behind
    // it. The calls below pin what each does then: the negotiation calls throw, statistics come
    // back as an empty array or null, a data channel is null, and the remaining ones do nothing.
    EXPECT_THROW(wrapper.CreateOffer({}), SfuClientError);
    EXPECT_THROW(wrapper.SetRemoteDescription(PeerConnection::OFFER, "v=0\r\n", true), SfuClientError);
    EXPECT_EQ(wrapper.GetStats(), nlohmann::json::array());
    EXPECT_EQ(wrapper.GetStatsEx(), nullptr);
    EXPECT_EQ(wrapper.CreateDataChannel("x", nullptr), nullptr);
    EXPECT_FALSE(wrapper.IsConnected());
    wrapper.NotifyRoomUserChange(3);
    wrapper.startRtcEventLog("ignored");
    wrapper.Close();
  }
  Logger::SetLogLevel(Logger::LogLevel::LOG_WARN);
}

// --- name tables ----------------------------------------------------------------------------------------

TEST(PeerConnectionTest, NameTables) {
  // The last row, 7, lies past the engine's named states and has to give an empty string rather
  // than an exception, hence the cast from int below.
  const std::vector<std::pair<int, std::string>> ice = {{0, "new"},       {1, "checking"}, {2, "connected"},
                                                        {3, "completed"}, {4, "failed"},   {5, "disconnected"},
                                                        {6, "closed"},    {7, ""}};
  for (const auto& c : ice)
    EXPECT_EQ(PeerConnection::IceConnectionState2String(static_cast<PCI::IceConnectionState>(c.first)), c.second)
        << c.first;
  EXPECT_EQ(PeerConnection::sdpType2String.at(PeerConnection::OFFER), "offer");
  EXPECT_EQ(PeerConnection::sdpType2String.at(PeerConnection::PRANSWER), "pranswer");
  EXPECT_EQ(PeerConnection::sdpType2String.at(PeerConnection::ANSWER), "answer");
  EXPECT_EQ(PeerConnection::iceGatheringState2String.at(PCI::kIceGatheringGathering), "gathering");
  EXPECT_EQ(PeerConnection::signalingState2String.at(PCI::kHaveRemotePrAnswer), "have-remote-pranswer");
  // One name for each of the engine's six signalling states.
  EXPECT_EQ(PeerConnection::signalingState2String.size(), 6u);
}

TEST(PeerConnectionTest, TheListenerBaseLogsStatesByName) {
  LineSink sink;
  // The debug severity belongs to the whole process, so it is saved here and put back after the
  // last call.
  const rtc::LoggingSeverity before = rtc::LogMessage::GetLogToDebug();
  rtc::LogMessage::LogToDebug(rtc::LS_VERBOSE);
  Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
  PeerConnection::PrivateListener listener;
  listener.OnSignalingChange(PCI::kHaveLocalOffer);
  // A value without a name has to be logged with an empty name: the second check below looks for
  // "[newState:]" with nothing after the colon.
  listener.OnSignalingChange(static_cast<PCI::SignalingState>(7));
  listener.OnIceGatheringChange(PCI::kIceGatheringComplete);
  listener.OnIceConnectionChange(PCI::kIceConnectionDisconnected);
  // A null candidate must not be dereferenced; the expected line shows an empty candidate text
  // instead.
  listener.OnIceCandidate(nullptr);
  Logger::SetLogLevel(Logger::LogLevel::LOG_WARN);
  listener.OnSignalingChange(PCI::kClosed);  // below the gate
  rtc::LogMessage::LogToDebug(before);
  EXPECT_TRUE(sink.Contains("[VERBOSE] PeerConnection::OnSignalingChange() | [newState:have-local-offer]"));
  EXPECT_TRUE(sink.Contains("[VERBOSE] PeerConnection::OnSignalingChange() | [newState:]"));
  EXPECT_TRUE(sink.Contains("[VERBOSE] PeerConnection::OnIceGatheringChange() | [newState:complete]"));
  EXPECT_TRUE(sink.Contains("[DEBUG] PeerConnection::OnIceConnectionChange() | [newState:disconnected]"));
  EXPECT_TRUE(sink.Contains("[DEBUG] PeerConnection::OnIceCandidate() | [candidate:]"));
  EXPECT_FALSE(sink.Contains("[newState:closed]"));
}

TEST(PeerConnectionStatsTest, AskingForTheOtherFormIsWarnedButServed) {
  LineSink sink;
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> json(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(true));
  // The callback was made for JSON, so asking for the report object draws a warning but still
  // returns a future. Nothing is delivered in this test, so neither future may be waited on.
  auto objFuture = json->GetObjFuture();
  EXPECT_TRUE(sink.Contains("[WARN] PeerConnection::GetObjFuture() | PeerConnection::RTCStatsCollectorCallback::"
                            "GetObjFuture Error Use Json = true"));
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> obj(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(false));
  auto jsonFuture = obj->GetFuture();
  EXPECT_TRUE(sink.Contains("[WARN] PeerConnection::GetFuture() | PeerConnection::RTCStatsCollectorCallback::"
                            "GetFuture Error Use Json = false"));
  (void)objFuture;
  (void)jsonFuture;
}

// --- blocking calls against an engine that does not answer ----------------------------------------------

TEST_F(SilentTest, EveryBlockingCallTimesOut) {
  // Nine blocking calls run in this test, each bounded by 50 ms, so the waits add up to about 450
  // ms at most; with the default bound they could take four and a half minutes.
  PeerConnection wrapper(&listener, &options);
  // This text has to parse. Text that does not would raise the same exception type before the
  // engine was asked, and the test would no longer show a time-out.
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  EXPECT_THROW(wrapper.CreateOffer({}), SfuClientError);
  EXPECT_THROW(wrapper.CreateAnswer({}), SfuClientError);
  EXPECT_THROW(wrapper.SetLocalDescription(PeerConnection::OFFER, sdp), SfuClientError);
  EXPECT_THROW(wrapper.SetRemoteDescription(PeerConnection::OFFER, sdp, false), SfuClientError);
  EXPECT_EQ(wrapper.GetStats(), nlohmann::json::array());
  EXPECT_EQ(wrapper.GetStats(rtc::scoped_refptr<webrtc::RtpSenderInterface>()), nlohmann::json::array());
  EXPECT_EQ(wrapper.GetStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface>()), nlohmann::json::array());
  EXPECT_EQ(wrapper.GetStatsEx(), nullptr);
  // The flag started as true, so false here also proves that the remote description reached the
  // engine and was not rejected on the way.
  EXPECT_FALSE(factory->pc->lastSyncFlag);

  // Answers that come after the caller gave up reach live observers and change nothing.
  for (auto& o : factory->pc->createObservers) o->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, "late"));
  // A std::promise throws when it is set a second time, so an observer that was already settled by
  // the time-out has to ignore this call.
  for (auto& o : factory->pc->setObservers) o->OnSuccess();
  for (auto& c : factory->pc->statsCallbacks) c->OnStatsDelivered(webrtc::RTCStatsReport::Create());
  // The wrapper still works after the failures.
  EXPECT_THROW(wrapper.CreateOffer({}), SfuClientError);
}

TEST_F(SilentTest, AnAnswerWithinTheTimeOutIsReturned) {
  // Raised from 50 ms so that the exception comes from the engine's answer and not from the wait
  // running out.
  options.waitTimeoutMs = 10000;
  PeerConnection wrapper(&listener, &options);
  // Plays the engine. The main thread is blocked inside SetRemoteDescription, so the answer has to
  // come from a second thread, which polls until the observer has been stored and then fails it.
  std::thread engine([this] {
    WaitUntil([this] {
      std::lock_guard<std::mutex> lock(factory->pc->mutex);
      return !factory->pc->setObservers.empty();
    });
    // Taking the mutex again cannot deadlock with the blocked caller: the silent connection
    // released it when its SetRemoteDescription returned, before the wrapper began to wait.
    std::lock_guard<std::mutex> lock(factory->pc->mutex);
    factory->pc->setObservers.front()->OnFailure(
        webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, "refused by engine"));
  });
  try {
    wrapper.SetRemoteDescription(PeerConnection::ANSWER, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", true);
    ADD_FAILURE() << "no error";
  } catch (const SfuClientError& e) {
    // Compares the whole text: the engine's message has to arrive without a prefix or suffix, so
    // callers can match it.
    EXPECT_STREQ(e.what(), "refused by engine");
  }
  // The thread uses the fixture, so it has to end before the test body does; destroying a joinable
  // std::thread would also terminate the process.
  engine.join();
  EXPECT_TRUE(factory->pc->lastSyncFlag);
}

TEST_F(SilentTest, IsConnectedOnlyForConnectedAndCompleted) {
  PeerConnection wrapper(&listener, &options);
  // Covers the seven ICE states. Disconnected counts as not connected, although ICE can recover
  // from it.
  const std::vector<std::pair<PCI::IceConnectionState, bool>> cases = {
      {PCI::kIceConnectionNew, false},          {PCI::kIceConnectionChecking, false},
      {PCI::kIceConnectionConnected, true},     {PCI::kIceConnectionCompleted, true},
      {PCI::kIceConnectionFailed, false},       {PCI::kIceConnectionDisconnected, false},
      {PCI::kIceConnectionClosed, false}};
  for (const auto& c : cases) {
    factory->pc->iceState = c.first;
    EXPECT_EQ(wrapper.IsConnected(), c.second) << c.first;
  }
}

TEST_F(SilentTest, RefusalsOfTheEngineComeBackAsNull) {
  LineSink sink;
  PeerConnection wrapper(&listener, &options);
  EXPECT_EQ(wrapper.AddTransceiver(cricket::MEDIA_TYPE_AUDIO), nullptr);
  EXPECT_EQ(wrapper.AddTransceiver(nullptr, webrtc::RtpTransceiverInit()), nullptr);
  EXPECT_EQ(wrapper.CreateDataChannel("chat", nullptr), nullptr);
  // The logged text speaks of throwing, but the call itself returns null, as the line above shows.
  EXPECT_TRUE(sink.Contains("[ERROR] PeerConnection::CreateDataChannel() | throwing SfuClientError: Failed creating "
                            "data channel"));
}

// --- statistics rendering -------------------------------------------------------------------------------

TEST(PeerConnectionStatsTest, ReportsAreRenderedAsJsonArrays) {
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> empty(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(true));
  auto emptyFuture = empty->GetFuture();
  // A report without statistics has to become `[]`, not null, so that callers can iterate over the
  // result without a check.
  empty->OnStatsDelivered(webrtc::RTCStatsReport::Create());
  EXPECT_EQ(emptyFuture.get(), nlohmann::json::array());

  auto report = webrtc::RTCStatsReport::Create(5);
  auto cert = std::make_unique<webrtc::RTCCertificateStats>("CF1", 7);
  cert->fingerprint = "AB:CD";
  cert->fingerprint_algorithm = "sha-256";
  report->AddStats(std::move(cert));
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> one(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(true));
  auto oneFuture = one->GetFuture();
  one->OnStatsDelivered(report);
  // A std::future can be read just once, so the result is kept for the checks below.
  const nlohmann::json json = oneFuture.get();
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["id"], "CF1");
  EXPECT_EQ(json[0]["type"], "certificate");
  // The member is called fingerprint_algorithm in C++; the JSON carries the engine's camel-case
  // name.
  EXPECT_EQ(json[0]["fingerprintAlgorithm"], "sha-256");

  // The report form hands over the very report.
  rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> obj(
      new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(false));
  auto objFuture = obj->GetObjFuture();
  obj->OnStatsDelivered(report);
  EXPECT_EQ(objFuture.get().get(), report.get());
}

// A statistics object whose one member renders as text that is not JSON, with a comma in the parse error's
// neighbourhood.
class BrokenMember : public webrtc::RTCStatsMemberInterface {
 public:
  // The second argument marks the member as defined. Rendering skips undefined members, and the
  // broken text would then never reach the parser.
  BrokenMember() : webrtc::RTCStatsMemberInterface("broken", true) {}
  Type type() const override { return kString; }
  bool is_sequence() const override { return false; }
  bool is_string() const override { return true; }
  std::string ValueToString() const override { return "x"; }
  std::string ValueToJson() const override { return "{,oops"; }
  bool operator==(const webrtc::RTCStatsMemberInterface&) const override { return false; }
};

class BrokenStats : public webrtc::RTCStats {
 public:
  explicit BrokenStats(const std::string& id) : webrtc::RTCStats(id, 1) {}
  std::unique_ptr<webrtc::RTCStats> copy() const override { return std::make_unique<BrokenStats>(id()); }
  const char* type() const override { return "broken"; }

 protected:
  // `extra` is the room that derived classes ask for. Adding 1 lets the base reserve space for
  // this class's member too, so the push_back does not have to reallocate.
  std::vector<const webrtc::RTCStatsMemberInterface*> MembersOfThisObjectAndAncestors(size_t extra) const override {
    auto members = webrtc::RTCStats::MembersOfThisObjectAndAncestors(extra + 1);
    members.push_back(&member_);
    return members;
  }

 private:
  BrokenMember member_;
};

TEST(PeerConnectionStatsTest, UnreadableStatisticsAreReportedFiveTimesPerProcess) {
  LineSink sink;
  std::mutex mutex;
  std::vector<std::vector<std::string>> events;
  // The lambda captures locals by reference, so it has to be removed again before they go out of
  // scope. It keeps just the events of the one type and code that the failure uses.
  setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(mutex);
    if (type == "rtcError" && code == 0) events.push_back(args);
  });
  auto report = webrtc::RTCStatsReport::Create();
  report->AddStats(std::make_unique<BrokenStats>("B1"));
  // Six deliveries against a limit of five: each fails to parse, gives an empty array and is
  // logged, but the sixth raises no event. The count lasts for the whole process, so no other test
  // in this binary may deliver unreadable statistics first.
  for (int i = 0; i < 6; ++i) {
    rtc::scoped_refptr<PeerConnection::RTCStatsCollectorCallback> cb(
        new rtc::RefCountedObject<PeerConnection::RTCStatsCollectorCallback>(true));
    auto future = cb->GetFuture();
    cb->OnStatsDelivered(report);
    EXPECT_EQ(future.get(), nlohmann::json::array());
  }
  setGlobalEventReportCallback(nullptr);
  EXPECT_EQ(sink.Count("OnStatsDelivered err:"), 6u);
  ASSERT_EQ(events.size(), 5u);
  for (const auto& args : events) {
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "3100100");
    EXPECT_EQ(args[1], "OnStatsDelivered err");
    EXPECT_FALSE(args[2].empty());
    // The parser's message may contain commas, and they have to be gone from the event argument.
    EXPECT_EQ(args[2].find(','), std::string::npos);
    EXPECT_EQ(args[3], "1004");
  }
}

// --- two wrappers negotiating over loopback -------------------------------------------------------------

class LoopbackTest : public ::testing::Test {
 protected:
  // Both ends share one factory, held by the fixture because the options carry a plain pointer.
  // The bound of 15000 ms leaves room for real negotiation.
  void SetUp() override {
    factory = LoopbackFactory();
    options.factory = factory.get();
    options.waitTimeoutMs = 15000;
    caller = std::make_unique<PeerConnection>(&callerListener, &options);
    callee = std::make_unique<PeerConnection>(&calleeListener, &options);
    ASSERT_TRUE(caller->native() && callee->native());
  }
  // Both ends are closed before either is destroyed, and the wrappers go while the factory and the
  // listeners they point to still exist.
  void TearDown() override {
    caller->Close();
    callee->Close();
    caller.reset();
    callee.reset();
  }
  // Returns the local description with its candidates written into the text, because the tests
  // pass none separately. Gathering starts once the local description is set, so that call has to
  // come first. If the wait runs out, the last text read is returned as it is.
  static std::string WithCandidates(PeerConnection& pc) {
    std::string sdp;
    WaitUntil([&] {
      sdp = pc.GetLocalDescription();
      return Impl(pc)->ice_gathering_state() == PCI::kIceGatheringComplete &&
             sdp.find("a=candidate") != std::string::npos;
    });
    return sdp;
  }
  // Runs one offer and answer exchange, and the order is fixed: each side sets its own description
  // before the other side reads it, and the callee needs the offer before it can create an answer.
  // The texts sent across are read back through WithCandidates, as those from CreateOffer and
  // CreateAnswer hold no candidates yet. `syncFlag` travels with the offer; the answer uses true.
  void Negotiate(bool syncFlag) {
    const std::string offer = caller->CreateOffer({});
    caller->SetLocalDescription(PeerConnection::OFFER, offer);
    callee->SetRemoteDescription(PeerConnection::OFFER, WithCandidates(*caller), syncFlag);
    const std::string answer = callee->CreateAnswer({});
    callee->SetLocalDescription(PeerConnection::ANSWER, answer);
    caller->SetRemoteDescription(PeerConnection::ANSWER, WithCandidates(*callee), true);
  }

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  PeerConnection::Options options;
  Listener callerListener;
  Listener calleeListener;
  std::unique_ptr<PeerConnection> caller;
  std::unique_ptr<PeerConnection> callee;
};

TEST_F(LoopbackTest, NegotiatesConnectsAndCollectsStatistics) {
  // Created before the offer so that the offer has an application section. Without a channel or
  // media there would be nothing to gather candidates for, and the two sides could not connect.
  auto channel = caller->CreateDataChannel("chat", nullptr);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(caller->IsConnected());
  Negotiate(false);
  EXPECT_NE(caller->GetLocalDescription().find("a=ice-pwd:"), std::string::npos);
  EXPECT_NE(caller->GetRemoteDescription().find("m=application"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return caller->IsConnected() && callee->IsConnected(); }));
  EXPECT_TRUE(callerListener.Ice() == PCI::kIceConnectionConnected ||
              callerListener.Ice() == PCI::kIceConnectionCompleted);
  // The channel is announced to the callee over the established transport, so it can appear some
  // time after both sides report that they are connected.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(calleeListener.mutex);
    return !calleeListener.remoteChannels.empty();
  }));
  // The flag given with the remote offer is kept on the callee's remote description.
  const bool calleeFlag = Impl(*callee)->signaling_thread()->Invoke<bool>(
      RTC_FROM_HERE, [&] { return Impl(*callee)->remote_description()->sync_flag(); });
  // False is what Negotiate passed. The value was read on the callee's signalling thread, where
  // the engine changes its descriptions, so the read cannot race with such a change.
  EXPECT_FALSE(calleeFlag);

  const nlohmann::json stats = caller->GetStats();
  ASSERT_TRUE(stats.is_array());
  bool sawPeerConnection = false, sawTransport = false;
  for (const auto& s : stats) {
    sawPeerConnection = sawPeerConnection || s["type"] == "peer-connection";
    sawTransport = sawTransport || s["type"] == "transport";
  }
  EXPECT_TRUE(sawPeerConnection);
  EXPECT_TRUE(sawTransport);
  auto report = caller->GetStatsEx();
  ASSERT_TRUE(report);
  // The JSON array has one element for each statistics object of the report. The two calls ask
  // separately, so this relies on nothing adding objects in between.
  EXPECT_EQ(report->size(), stats.size());

  caller->Close();
  EXPECT_FALSE(caller->IsConnected());
  // A closed connection answers with a failure, which the caller catches.
  EXPECT_THROW(caller->CreateOffer({}), SfuClientError);
  EXPECT_EQ(caller->CreateDataChannel("late", nullptr), nullptr);
}

TEST_F(LoopbackTest, TextThatIsNotSdpFailsWithoutReachingTheEngine) {
  LineSink sink;
  // The text carries an easily recognised password so that the check below can prove that a failed
  // parse does not write the caller's text to the log.
  const std::string notSdp = "a=ice-pwd:topsecretpassword\r\n";
  std::string message;
  try {
    callee->SetRemoteDescription(PeerConnection::OFFER, notSdp, true);
  } catch (const SfuClientError& e) {
    message = e.what();
  }
  // Also fails when nothing was thrown, since the message then stays empty.
  EXPECT_FALSE(message.empty());
  // An accepted remote offer would have moved the state to have-remote-offer; stable shows that
  // the engine was not given one.
  EXPECT_EQ(Impl(*callee)->signaling_state(), PCI::kStable);
  EXPECT_TRUE(sink.Contains("[WARN] PeerConnection::SetRemoteDescription() | webrtc::CreateSessionDescription failed"));
  EXPECT_FALSE(sink.Contains("topsecretpassword"));
  EXPECT_THROW(callee->SetLocalDescription(PeerConnection::ANSWER, "garbage"), SfuClientError);
}

TEST_F(LoopbackTest, TheEnginesRefusalReachesTheCaller) {
  LineSink sink;
  // An answer with no offer outstanding.
  const std::string offer = caller->CreateOffer({});
  // The text itself is valid. What the engine refuses is the type: the callee is in the stable
  // state and has made no offer that an answer could complete.
  try {
    callee->SetRemoteDescription(PeerConnection::ANSWER, offer, true);
    ADD_FAILURE() << "accepted";
  } catch (const SfuClientError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  // "webtc" is the spelling in the logged text, so the two have to be changed together.
  EXPECT_TRUE(sink.Contains("[WARN] PeerConnection::OnFailure() | webtc::SetSessionDescriptionObserver failure ["));
  // Nothing is left broken: the next exchange works.
  caller->SetLocalDescription(PeerConnection::OFFER, offer);
  // The same offer text still works on the caller, because the refusal concerned the callee alone.
  EXPECT_EQ(Impl(*caller)->signaling_state(), PCI::kHaveLocalOffer);
}

TEST_F(LoopbackTest, TransceiversAndEngineExtensions) {
  auto source = factory->CreateAudioSource(cricket::AudioOptions());
  auto track = factory->CreateAudioTrack("mic", source.get());
  ASSERT_TRUE(track);
  webrtc::RtpTransceiverInit init;
  init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  init.stream_ids = {"first"};
  auto transceiver = caller->AddTransceiver(track, init);
  ASSERT_TRUE(transceiver);
  // Starting from {"first"}, the wrapper appends "0" to the end and keeps the caller's ids in
  // front.
  EXPECT_EQ(transceiver->sender()->stream_ids(), (std::vector<std::string>{"first", "0"}));
  auto plain = caller->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
  ASSERT_TRUE(plain);
  // Two transceivers give two senders and two receivers, as each transceiver has one of both
  // whatever its direction; the send-only one still counts as a receiver.
  EXPECT_EQ(caller->GetTransceivers().size(), 2u);
  EXPECT_EQ(caller->GetSenders().size(), 2u);
  EXPECT_EQ(caller->GetReceivers().size(), 2u);
  EXPECT_TRUE(caller->RemoveTrack(transceiver->sender().get()));

  caller->SetDefalutSctpTypeAsTmxSctp();
  EXPECT_EQ(Impl(*caller)->sctp_type(), 1);
  caller->NotifyRoomUserChange(42);
  EXPECT_EQ(Impl(*caller)->room_user_count(), 42u);

  // Only what may change after creation is accepted.
  auto config = caller->GetConfiguration();
  config.servers.clear();
  EXPECT_TRUE(caller->SetConfiguration(config));
  LineSink sink;
  // The bundle policy is fixed when the connection is created, so the engine answers with
  // INVALID_MODIFICATION. The wrapper reports this as false and a log line, not as an exception.
  config.bundle_policy = PCI::kBundlePolicyMaxCompat;
  EXPECT_FALSE(caller->SetConfiguration(config));
  EXPECT_TRUE(sink.Contains("[WARN] PeerConnection::SetConfiguration() | webrtc::PeerConnection::SetConfiguration "
                            "failed [INVALID_MODIFICATION:"));
}

}  // namespace
}  // namespace sfuclient
