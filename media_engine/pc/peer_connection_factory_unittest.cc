// The factory's accessors and its choice of networks.
#include "pc/peer_connection_factory.h"

#include <map>
#include <memory>
#include <set>
#include <string>

#include "api/multi_stream_adaptive_sub_manager.h"
#include "api/test/fake_mas_streams.h"
#include "gtest/gtest.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

// Builds peer connection factories and checks what reaches the objects behind them: the audio
// processing module, the device module, the audio transport, the threads and the adaptive stream
// manager. A case that needs a factory fills a dependencies struct, moves it into the create call
// and then reads state back, often through a reference taken before the move. Others query the
// static codec and header extension lists without any factory. The configuration getter, the
// configuration singleton, the field trials and the clock are process-wide, so cases that alter
// them restore them at the end or through a scoped object.
class RecordingHandler : public rtc::MessageHandler {
 public:
  // Does nothing because only the time a message spends in the queue is measured, not what its
  // handler does.
  void OnMessage(rtc::Message*) override {}
};

TEST(PeerConnectionFactoryTest, HandsOutItsAudioDeviceAndProcessing) {
  PeerConnectionFactoryDependencies deps;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  deps.audio_processing = AudioProcessingBuilder().Create();
  // The struct is moved into the factory below, so these references are taken first to have
  // something to compare with afterwards.
  rtc::scoped_refptr<AudioDeviceModule> adm = deps.adm;
  rtc::scoped_refptr<AudioProcessing> apm = deps.audio_processing;
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  // Compares raw pointers: the factory must hand out the very objects it was given, not equivalent
  // ones.
  EXPECT_EQ(adm.get(), factory->GetAudioDeviceModule().get());
  EXPECT_EQ(apm.get(), factory->GetAudioProcessing().get());

  // Without a processing module there is none to hand out; the device is the platform's own.
  auto plain = CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->GetAudioProcessing());
  EXPECT_TRUE(plain->GetAudioDeviceModule());
}

// The voice engine's defaults reach the processing module at start; a sent track's options and the SDK
// configuration's noise_suppression_ex_disable change it.
TEST(PeerConnectionFactoryTest, AudioOptionsReachTheProcessingModule) {
  test::ScopedTuning tuning({{"noise_suppression_ex_disable", "false"}});
  // A table the case changes later; the scoped tuning puts the getter back.
  std::map<std::string, std::string> keys = {{"noise_suppression_ex_disable", "false"}};
  // The lambda holds the table by reference, so the write near the end of the case is visible
  // without installing a new getter. A key that is not in the table reads as an empty string.
  setGlobalConfigValueGetter([&keys](const std::string& key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  });
  PeerConnectionFactoryDependencies deps;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  deps.audio_processing = AudioProcessingBuilder().Create();
  ASSERT_TRUE(deps.audio_processing);
  rtc::scoped_refptr<AudioProcessing> apm = deps.audio_processing;
  // Created through the concrete class so that SetAudioTrackOptions can be called directly below,
  // with no connection or sender in the way.
  auto factory = PeerConnectionFactory::Create(std::move(deps));
  ASSERT_TRUE(factory);
  // This is a snapshot, so it has to be fetched again after each change to the options.
  AudioProcessing::Config c = apm->GetConfig();
  EXPECT_TRUE(c.echo_canceller.enabled);
  EXPECT_FALSE(c.echo_canceller.screen_mode);
  EXPECT_EQ(c.echo_canceller.aec_process_mode, 0);
  EXPECT_TRUE(c.gain_controller1.enabled);
  EXPECT_TRUE(c.noise_suppression.enabled);
  EXPECT_TRUE(c.noise_suppression_ex.enabled);
  EXPECT_TRUE(c.high_pass_filter.enabled);
  EXPECT_TRUE(c.voice_detection.enabled);

  // One set of track options and the module state expected after applying it. The rows are filled
  // by position: in "screen sound" the six booleans are all true and the trailing 1 is aec_mode.
  struct Case {
    const char* name;
    cricket::AudioOptions options;
    bool echo, screen, gain, noise, high_pass, voice;
    int aec_mode;
  };
  // Starts from options with nothing set and lets the row set just what it names, so the remaining
  // ones are expected at their defaults.
  auto with = [](auto set) {
    cricket::AudioOptions o;
    set(o);
    return o;
  };
  // The rows run in order against one factory, and the order matters. "screen sound" follows a row
  // that turned the canceller off and expects it on again though it doesn't set it. The last row
  // follows "all off" and shows that unset options return to the defaults instead of keeping the
  // previous values.
  const Case cases[] = {
      {"no canceller", with([](auto& o) { o.echo_cancellation = false; }), false, false, true, true, true, true, 0},
      {"screen sound", with([](auto& o) { o.echo_control_mode = cricket::AudioOptions::kEchoControlScreen; }), true,
       true, true, true, true, true, 1},
      {"all off", with([](auto& o) {
         // Five options are cleared here. The voice column follows typing_detection, while screen
         // mode is expected to be false simply because no echo control mode is set.
         o.echo_cancellation = o.auto_gain_control = o.noise_suppression = o.highpass_filter = o.typing_detection =
             false;
       }),
       false, false, false, false, false, false, 0},
      {"none set: the defaults again", cricket::AudioOptions(), true, false, true, true, true, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    factory->SetAudioTrackOptions(k.options);
    c = apm->GetConfig();
    EXPECT_EQ(c.echo_canceller.enabled, k.echo);
    EXPECT_EQ(c.echo_canceller.screen_mode, k.screen);
    EXPECT_EQ(c.echo_canceller.aec_process_mode, k.aec_mode);
    EXPECT_EQ(c.gain_controller1.enabled, k.gain);
    EXPECT_EQ(c.noise_suppression.enabled, k.noise);
    EXPECT_EQ(c.high_pass_filter.enabled, k.high_pass);
    EXPECT_EQ(c.voice_detection.enabled, k.voice);
  }

  // Writing to the table notifies nobody; onSDKConfigChanged makes the running factory take up the
  // new value. Afterwards noise_suppression_ex is off while the ordinary noise suppression stays
  // on, so the two are separate switches.
  keys["noise_suppression_ex_disable"] = "true";
  ZRtcGlobalConfig::Instance()->onSDKConfigChanged();
  EXPECT_FALSE(apm->GetConfig().noise_suppression_ex.enabled);
  EXPECT_TRUE(apm->GetConfig().noise_suppression.enabled);
}

// The factory starts the platform device as the engine does: its output route is the default device's.
TEST(PeerConnectionFactoryTest, StartsThePlatformDeviceOnTheDefaultRoute) {
  PeerConnectionFactoryDependencies deps;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
  ASSERT_TRUE(deps.adm);
  rtc::scoped_refptr<AudioDeviceModule> adm = deps.adm;
  // The module has no playout device before a factory exists, so the value read after creation
  // must come from the factory's start.
  EXPECT_EQ(-1, adm->GetCurPlayoutDevice());
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  EXPECT_EQ(1000, adm->GetCurPlayoutDevice());
  // The buffer is reachable only through the implementation class, so this cast relies on Create
  // returning an AudioDeviceModuleImpl.
  auto* buffer = static_cast<AudioDeviceModuleImpl*>(adm.get())->GetAudioDeviceBuffer();
  EXPECT_EQ(2u, buffer->PlayoutChannels());
  EXPECT_EQ(2u, buffer->RecordingChannels());
}

// In a call: the options of the track a sender carries reach the module once the audio section runs, and
// a track put in its place brings its own.
TEST(PeerConnectionFactoryTest, TheSentTracksOptionsReachTheProcessingModule) {
  test::ScopedTuning tuning({});
  PeerConnectionFactoryDependencies deps;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  deps.audio_processing = AudioProcessingBuilder().Create();
  ASSERT_TRUE(deps.audio_processing);
  rtc::scoped_refptr<AudioProcessing> apm = deps.audio_processing;
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  PeerConnectionFactoryInterface::Options options;
  // The mask excludes the four listed adapter types and leaves loopback out of the list, so two
  // peers in one process can still reach each other. It is set before the peers are created so
  // that their gathering starts under it.
  options.network_ignore_mask = rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI | rtc::ADAPTER_TYPE_CELLULAR |
                                rtc::ADAPTER_TYPE_VPN;
  factory->SetOptions(options);
  PeerConnectionInterface::RTCConfiguration config;
  // Both peers come from the same factory and therefore share the one processing module. The
  // callee adds no track of its own, so the options seen in the module come from the caller's.
  test::TestPeer caller(factory.get(), config), callee(factory.get(), config);
  ASSERT_TRUE(caller.pc() && callee.pc());
  // Changes two options from their defaults and leaves echo_cancellation unset, which is why the
  // canceller is still expected to be enabled further down.
  cricket::AudioOptions quiet;
  quiet.noise_suppression = false;
  quiet.echo_control_mode = cricket::AudioOptions::kEchoControlScreen;
  auto track = factory->CreateAudioTrack("mic", factory->CreateAudioSource(quiet).get());
  auto sender = caller.pc()->AddTrack(track, {"s"});
  ASSERT_TRUE(sender.ok());
  ASSERT_TRUE(test::Negotiate(&caller, &callee).ok());
  EXPECT_FALSE(apm->GetConfig().noise_suppression.enabled);
  EXPECT_TRUE(apm->GetConfig().echo_canceller.screen_mode);
  EXPECT_TRUE(apm->GetConfig().echo_canceller.enabled);
  auto plain = factory->CreateAudioTrack("mic2", factory->CreateAudioSource(cricket::AudioOptions()).get());
  // Replaces the track with no new negotiation. The new source sets no options, so the module must
  // go back to the defaults and keep nothing from the first track.
  ASSERT_TRUE(sender.value()->SetTrack(plain.get()));
  EXPECT_TRUE(apm->GetConfig().noise_suppression.enabled);
  EXPECT_FALSE(apm->GetConfig().echo_canceller.screen_mode);
}

// A device module that reports the Tonaro audio layer, which processes its audio itself.
class TonaroLayerModule : public AudioDeviceModuleImpl {
 public:
  // Built on the dummy audio layer, so no hardware is needed and just the reported layer differs
  // from an ordinary dummy module.
  TonaroLayerModule() : AudioDeviceModuleImpl(kDummyAudio, nullptr) {}
  // Returns 0 for success, so the caller goes by the layer written to the output argument.
  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    *layer = kTonaroAudio;
    return 0;
  }
};

TEST(PeerConnectionFactoryTest, TheTonaroLayerTurnsTheTransportsProcessingOff) {
  for (bool tonaro : {false, true}) {
    SCOPED_TRACE(tonaro);
    PeerConnectionFactoryDependencies deps;
    if (tonaro) {
      // The module is constructed directly because Create would not return this subclass.
      // RefCountedObject supplies the reference counting that the implementation class leaves
      // abstract.
      rtc::scoped_refptr<TonaroLayerModule> adm(new rtc::RefCountedObject<TonaroLayerModule>());
      // Without Create, these set-up steps have to be done by hand, in this order, before the
      // factory gets the module.
      ASSERT_EQ(adm->CheckPlatform(), 0);
      ASSERT_EQ(adm->CreatePlatformSpecificObjects(), 0);
      ASSERT_EQ(adm->AttachAudioBuffer(), 0);
      deps.adm = adm;
    } else {
      deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
    }
    auto factory = CreateModularPeerConnectionFactory(std::move(deps));
    ASSERT_TRUE(factory);
    // The public audio state doesn't expose its transport, so the case goes through the internal
    // state to reach the implementation and its diagnostic text.
    AudioTransportImpl* transport = InternalState(factory->GetAudioState())->transport_impl();
    EXPECT_NE(transport->CaptureTimingText().find(tonaro ? "Disable APM" : "Enable APM"), std::string::npos);
  }
}

// The worker runs on this thread so the test decides, on fake time, how long its messages wait.
TEST(PeerConnectionFactoryTest, ReportsEachThreadsDispatchDelay) {
  // Installed before the worker and the factory, so that they live entirely on fake time and are
  // gone before the real clock returns.
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  rtc::AutoThread worker;
  PeerConnectionFactoryDependencies deps;
  // The factory receives a plain pointer and the test keeps ownership. The worker is declared
  // before the factory, so it is destroyed after it.
  deps.worker_thread = &worker;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  // The figure stays at 0 until a measuring window has closed.
  EXPECT_EQ(0, factory->GetWorkerThreadDispathcTime());

  // A message waits 3000 ms; one dispatched more than 5000 ms later closes the measuring window.
  RecordingHandler handler;
  // Posted at 10000 and dispatched at 13000, this message waits 3000 ms. The second is posted at
  // 18000 and dispatched at 18010, which is 5010 ms after the first, so the window closes and 3000
  // becomes the reported figure.
  worker.Post(RTC_FROM_HERE, &handler);
  clock.SetTimeMs(rtc::TimeMillis() + 3000);
  clock.SetTimeMs(rtc::TimeMillis() + 5000);
  worker.Post(RTC_FROM_HERE, &handler);
  // These 10 ms matter: exactly 5000 ms after the first dispatch would not be more than 5000.
  clock.SetTimeMs(rtc::TimeMillis() + 10);
  EXPECT_EQ(worker.GetDispatchTimeMs(), factory->GetWorkerThreadDispathcTime());
  EXPECT_EQ(3000, factory->GetWorkerThreadDispathcTime());
  // The network thread saw no such wait.
  EXPECT_LT(factory->GetNetworkThreadDispathcTime(), 3000);
}

// Loopback candidates pair only with loopback ones, so a service on 127.0.0.1 needs the factory to gather there.
TEST(PeerConnectionFactoryTest, GathersOnLoopbackOnlyWhenAllowed) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    PeerConnectionFactoryDependencies deps;
    deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
    deps.allow_loopback_networks = allow;
    auto factory = CreateModularPeerConnectionFactory(std::move(deps));
    ASSERT_TRUE(factory);
    test::TestPeer peer(factory.get(), PeerConnectionInterface::RTCConfiguration());
    // The data channel gives the offer a section to gather candidates for; a connection with no
    // media and no channel would have none.
    ASSERT_TRUE(peer.pc()->CreateDataChannel("d", nullptr));
    auto offer = peer.CreateOffer();
    ASSERT_TRUE(offer.first.ok());
    // Applying the local description starts the gathering. The description is therefore read only
    // after the wait, when the candidates are in it.
    ASSERT_TRUE(peer.SetLocal(SdpType::kOffer, offer.second).ok());
    ASSERT_TRUE(peer.WaitForGatheringComplete());
    const std::string sdp = peer.LocalSdp();
    // The spaces on both sides are part of the check. A candidate line has further fields after
    // its address, whereas the origin line of a session description may end with the same loopback
    // address and must not count.
    EXPECT_EQ(allow, sdp.find(" 127.0.0.1 ") != std::string::npos) << sdp;
  }
}

// Our own extensions follow the engine's on the ids it leaves free, each only with its switch on.
TEST(PeerConnectionFactoryTest, OffersOwnHeaderExtensionsOnTheirSwitches) {
  // Each row names the switches that are on and the entries expected at the tail of each list. Ids
  // are not tied to an extension: with all switches on, video gives 1 to the PTP time stamp and 5
  // to the layer indicator, but with the layer indicator alone that one gets 1.
  const struct {
    const char* name;
    std::set<std::string> on;
    std::vector<RtpExtension> audio_own;
    std::vector<RtpExtension> video_own;
  } kCases[] = {
      {"all off", {}, {}, {}},
      {"all on",
       {"enable_ptp_time_rtp_ext", "enable_video_layer_indicator_extension", "enable_video_rqfec"},
       {{RtpExtension::kPtpTimeStampUri, 5}},
       {{RtpExtension::kPtpTimeStampUri, 1},
        {RtpExtension::kVideoLayerIndicatorUri, 5},
        {RtpExtension::kFecInfoUri, 6}}},
      {"layer indicator only", {"enable_video_layer_indicator_extension"}, {}, {{RtpExtension::kVideoLayerIndicatorUri, 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The getter captures this set by value because it stays installed after the iteration ends,
    // until the next row or the clean-up replaces it.
    const std::set<std::string> on = c.on;
    setGlobalConfigValueGetter([on](const std::string& key) { return on.count(key) ? std::string("true") : std::string(); });
    // The configuration singleton may hold values read under the previous row, so it is reset
    // after the new getter is in place and before the lists are built.
    ZRtcGlobalConfig::ResetInstanceForTesting();
    const cricket::RtpHeaderExtensions audio = PeerConnectionFactory::AudioHeaderExtensions();
    const cricket::RtpHeaderExtensions video = PeerConnectionFactory::VideoHeaderExtensions();
    // These size checks must stop the case on failure, since the subtraction from end() below
    // would otherwise step in front of the first element.
    ASSERT_GE(audio.size(), 4u + c.audio_own.size());
    ASSERT_GE(video.size(), c.video_own.size());
    EXPECT_EQ(cricket::RtpHeaderExtensions(audio.end() - c.audio_own.size(), audio.end()), c.audio_own);
    EXPECT_EQ(cricket::RtpHeaderExtensions(video.end() - c.video_own.size(), video.end()), c.video_own);
    // insert reports false for an id that is already present, so one pass finds a clash between
    // the engine's extensions and our own.
    std::set<int> ids;
    for (const RtpExtension& e : video) EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " twice";
  }
  // The getter goes first and the singleton second, so that a rebuilt configuration can't pick up
  // the last row's switches.
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

// The FEC codecs are offered only on their trials, after the media codecs, on payload types of their own.
TEST(PeerConnectionFactoryTest, OffersTheFecCodecsOnTheirTrials) {
  // Audio FEC has its own flag beside the trial string. In the last row the trial is disabled,
  // which leaves video without FEC, while the flag alone still gives audio "rs-fec".
  const struct {
    const char* trials;
    bool audio_fec;
    std::vector<std::string> audio_extra;
    std::vector<std::string> video_extra;
  } kCases[] = {
      {"", false, {}, {}},
      {"WebRTC-RSFec/Enabled/", false, {}, {"rs-fec"}},
      {"WebRTC-RQFec/Enabled/", false, {}, {"rq-fec"}},
      {"WebRTC-RSFec/Enabled/WebRTC-RQFec/Enabled/", true, {"rs-fec"}, {"rs-fec", "rq-fec"}},
      {"WebRTC-RSFec/Disabled/", true, {"rs-fec"}, {}},
  };
  // Collects the codec names from index base to the end, and returns an empty list when there are
  // no more than base codecs.
  auto names_after = [](const auto& codecs, size_t base) {
    std::vector<std::string> names;
    for (size_t i = base; i < codecs.size(); ++i) names.push_back(codecs[i].name);
    return names;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.trials);
    field_trial::ApplyFieldTrialString(c.trials);
    field_trial::SetAudioFecFieldTrial(c.audio_fec);
    const cricket::AudioCodecs audio = PeerConnectionFactory::AudioCodecs();
    const cricket::VideoCodecs video = PeerConnectionFactory::VideoCodecs();
    // The bases 1 and 4 are the numbers of media codecs expected in front of the FEC entries.
    // Adding a media codec to either list means changing its base here.
    EXPECT_EQ(names_after(audio, 1), c.audio_extra);
    EXPECT_EQ(names_after(video, 4), c.video_extra);
    // One set serves both lists, because audio and video can share a transport, where a payload
    // type must identify a single codec.
    std::set<int> ids;
    for (const auto& codec : audio) EXPECT_TRUE(ids.insert(codec.id).second) << codec.id;
    for (const auto& codec : PeerConnectionFactory::VideoCodecs()) EXPECT_TRUE(ids.insert(codec.id).second) << codec.id;
    for (const auto& codec : video) {
      // The "apt" parameter ties a retransmission codec to the payload type it repeats. A FEC
      // codec isn't bound to one payload type in that way.
      if (codec.name == "rs-fec" || codec.name == "rq-fec") EXPECT_FALSE(codec.params.count("apt"));
    }
  }
  // Field trials are process-wide, so both settings are cleared for the tests that follow.
  field_trial::ApplyFieldTrialString("");
  field_trial::SetAudioFecFieldTrial(false);
}

// The stream id and type are fixed, so notifications differ only in the peer and its two values.
MultiStreamInfo StreamOfPeer(uint32_t peer, int32_t priority, int32_t indication) {
  MultiStreamInfo info;
  info.peer_id = peer;
  info.peer_priority = priority;
  info.downgrade_indication = indication;
  info.stream_id = "stream";
  info.multi_stream_type = 13;
  return info;
}

// Holds a factory, its adaptive manager and one fake video stream registered under SSRC 7000. A
// test calls Make first, and the manager's stream and basis calls are run on the factory's worker
// thread.
class MasFactoryTest : public ::testing::Test {
 protected:
  // The tuning is installed before the factory is created, so the switch already has its value
  // whenever the factory reads it. A failed assertion returns from this method only, which can
  // leave manager_ or factory_ null.
  void Make(bool enable_mas) {
    tuning_ = std::make_unique<test::ScopedTuning>(
        std::map<std::string, std::string>{{"enable_mas", enable_mas ? "true" : "false"}});
    PeerConnectionFactoryDependencies deps;
    deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
    factory_ = PeerConnectionFactory::Create(std::move(deps));
    ASSERT_TRUE(factory_);
    manager_ = factory_->CreateMASManager();
    ASSERT_TRUE(manager_);
    OnWorker([&] { manager_->OnAddVideoReceiveStream(&stream_, nullptr); });
  }
  // The stream is withdrawn first, since the manager was given its raw address and the worker
  // needs a live factory. A null manager_ means that Make stopped early and nothing was
  // registered.
  void TearDown() override {
    if (manager_) OnWorker([&] { manager_->OnRemoveVideoReceiveStream(&stream_); });
    manager_ = nullptr;
    factory_ = nullptr;
  }
  // Invoke blocks until the function has run, so callers can safely pass lambdas that capture
  // locals by reference.
  template <typename F>
  void OnWorker(F&& f) {
    factory_->worker_thread()->Invoke<void>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // Copies the decision basis out on the worker so that the test can read it on its own thread.
  // Calling value() presumes that the manager knows SSRC 7000, which holds once Make has added the
  // stream.
  MASDecisionBasis Basis() {
    return factory_->worker_thread()->Invoke<MASDecisionBasis>(RTC_FROM_HERE, [&] {
      return static_cast<MultiStreamAdaptiveSubManager*>(manager_.get())->BasisForTesting(7000).value();
    });
  }

  // Released after TearDown has dropped the factory, so the switch keeps its value through the
  // factory's shutdown.
  std::unique_ptr<test::ScopedTuning> tuning_;
  rtc::scoped_refptr<PeerConnectionFactory> factory_;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager_;
  test::FakeMasVideoStream stream_{7000};
};

// A peer's announced priority replaces what its streams' notifications carry until the peer is forgotten.
TEST_F(MasFactoryTest, ThePeerPriorityTableOverridesTheNotifications) {
  Make(true);
  EXPECT_EQ(factory_->CreateMASManager().get(), manager_.get()) << "one manager per factory";
  // The steps build on each other, since the table keeps its entries from one to the next. "peer 0
  // is refused" still expects 2 and 3 because peer 7's entry from the second step is in force.
  struct Step {
    const char* name;
    uint32_t table_peer;  // 0: no table change
    int table_priority;
    int table_indication;
    uint32_t stream_peer;
    int32_t expected_priority;
    int32_t expected_indication;
  } steps[] = {
      {"no entry: the stream's own", 0, 0, 0, 7, 4, 4},
      {"peer 7 announced", 7, 2, 3, 7, 2, 3},
      {"another peer's stream", 0, 0, 0, 8, 4, 4},
      {"peer 0 is refused", 0, 1, 1, 7, 2, 3},
      {"a negative indication forgets the peer", 7, 2, -1, 7, 4, 4},
      {"forgetting an absent peer changes nothing", 9, 2, -1, 7, 4, 4},
  };
  for (const Step& step : steps) {
    // Steps without a table change pass peer 0 here and rely on it being refused. Each
    // notification then carries 4 and 4, so any other result must come from the table: after peer
    // 7 is announced with 2 and 3, its stream reads 2 and 3 while peer 8's still reads 4 and 4.
    factory_->OnNotifyPeerPriority(step.table_peer, step.table_priority, step.table_indication);
    factory_->OnVideoSsrc2StreamIdNotify(7000, StreamOfPeer(step.stream_peer, 4, 4), false);
    const MASDecisionBasis basis = Basis();
    EXPECT_EQ(basis.peer_priority, step.expected_priority) << step.name;
    EXPECT_EQ(basis.downgrade_indication, step.expected_indication) << step.name;
  }
  // The user's preferences get the same override.
  factory_->OnNotifyPeerPriority(7, 1, 2);
  // The preferences carry an indication of 4 while the table holds 2 for peer 7, so reading 2
  // proves the override.
  factory_->OnUserPreferredLayersChanged(7000, StreamOfPeer(7, 4, 4));
  EXPECT_EQ(Basis().downgrade_indication, 2);
}

// Make asks for the manager explicitly, so one exists even with the switch off. That lets the test
// look inside it and see that the four notifications never arrived.
TEST_F(MasFactoryTest, WithTheSwitchOffNotificationsAreDroppedButTheObserverMakesTheManager) {
  Make(false);
  factory_->OnVideoSsrc2StreamIdNotify(7000, StreamOfPeer(7, 2, 2), true);
  factory_->OnUserPauseRemoteStream(7000);
  factory_->OnUserPreferredLayersChanged(7000, StreamOfPeer(7, 2, 2));
  factory_->OnUpdateViewPriority("stream", 5);
  const MASDecisionBasis basis = Basis();
  EXPECT_EQ(basis.stream_id_, "null") << "never notified";
  EXPECT_FALSE(basis.user_paused_);
  // Setting an observer, even a null one, must keep the manager that Make obtained and not put a
  // second one in its place.
  factory_->SetMASObserver(nullptr);
  EXPECT_EQ(factory_->CreateMASManager().get(), manager_.get());
}

// Two connections of a factory with the switch on, audio and video from one to the other: both calls hand the
// manager their controllers, the receiving call its streams, and everything leaves with the connections.
TEST(PeerConnectionFactoryTest, CallsOfAnAdaptiveFactoryRegisterTheirReceiveSide) {
  test::ScopedTuning tuning({{"enable_mas", "true"}});
  auto factory = test::CreateLoopbackFactory();
  ASSERT_TRUE(factory);
  // The returned reference is a temporary, so this raw pointer stays valid only because the
  // factory keeps the manager alive.
  auto* manager = static_cast<MultiStreamAdaptiveSubManager*>(factory->CreateMASManager().get());
  auto* worker = static_cast<PeerConnectionFactory*>(factory.get())->worker_thread();
  // Reads all three numbers in a single worker call, so they describe the same moment:
  // controllers, audio streams and ordered video streams.
  auto counts = [&] {
    return worker->Invoke<std::vector<size_t>>(RTC_FROM_HERE, [&] {
      return std::vector<size_t>{manager->controllers_for_testing(), manager->audio_streams_for_testing(),
                                 manager->OrderForTesting().size()};
    });
  };
  {
    // The peers live in an inner block so that both connections are gone, with the factory still
    // alive, when the counts are taken again.
    test::TestPeer caller(factory.get(), PeerConnectionInterface::RTCConfiguration());
    test::TestPeer callee(factory.get(), PeerConnectionInterface::RTCConfiguration());
    auto audio = factory->CreateAudioTrack("mic", factory->CreateAudioSource(cricket::AudioOptions()).get());
    auto video = factory->CreateVideoTrack("cam", factory->CreateVideoSource(false).get());
    ASSERT_TRUE(caller.pc()->AddTrack(audio, {"s"}).ok());
    ASSERT_TRUE(caller.pc()->AddTrack(video, {"s"}).ok());
    ASSERT_TRUE(test::Negotiate(&caller, &callee).ok());
    // Each of the two connections adds a controller, while only the callee receives, which gives
    // one audio stream and one video stream.
    EXPECT_EQ(counts(), (std::vector<size_t>{2, 1, 1}));
  }
  EXPECT_EQ(counts(), (std::vector<size_t>{0, 0, 0}));
}

}  // namespace
}  // namespace webrtc
