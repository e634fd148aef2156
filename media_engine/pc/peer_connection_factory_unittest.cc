// The factory's accessors and its choice of networks.
#include "pc/peer_connection_factory.h"

#include <memory>
#include <set>
#include <string>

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

namespace webrtc {
namespace {

class RecordingHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message*) override {}
};

TEST(PeerConnectionFactoryTest, HandsOutItsAudioDeviceAndProcessing) {
  PeerConnectionFactoryDependencies deps;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  deps.audio_processing = AudioProcessingBuilder().Create();
  rtc::scoped_refptr<AudioDeviceModule> adm = deps.adm;
  rtc::scoped_refptr<AudioProcessing> apm = deps.audio_processing;
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  EXPECT_EQ(adm.get(), factory->GetAudioDeviceModule().get());
  EXPECT_EQ(apm.get(), factory->GetAudioProcessing().get());

  // Without a processing module there is none to hand out; the device is the platform's own.
  auto plain = CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->GetAudioProcessing());
  EXPECT_TRUE(plain->GetAudioDeviceModule());
}

// A device module that reports the Tonaro audio layer, which processes its audio itself.
class TonaroLayerModule : public AudioDeviceModuleImpl {
 public:
  TonaroLayerModule() : AudioDeviceModuleImpl(kDummyAudio, nullptr) {}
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
      rtc::scoped_refptr<TonaroLayerModule> adm(new rtc::RefCountedObject<TonaroLayerModule>());
      ASSERT_EQ(adm->CheckPlatform(), 0);
      ASSERT_EQ(adm->CreatePlatformSpecificObjects(), 0);
      ASSERT_EQ(adm->AttachAudioBuffer(), 0);
      deps.adm = adm;
    } else {
      deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
    }
    auto factory = CreateModularPeerConnectionFactory(std::move(deps));
    ASSERT_TRUE(factory);
    AudioTransportImpl* transport = InternalState(factory->GetAudioState())->transport_impl();
    EXPECT_NE(transport->CaptureTimingText().find(tonaro ? "Disable APM" : "Enable APM"), std::string::npos);
  }
}

// The worker runs on this thread so the test decides, on fake time, how long its messages wait.
TEST(PeerConnectionFactoryTest, ReportsEachThreadsDispatchDelay) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  rtc::AutoThread worker;
  PeerConnectionFactoryDependencies deps;
  deps.worker_thread = &worker;
  deps.adm = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, nullptr);
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_TRUE(factory);
  EXPECT_EQ(0, factory->GetWorkerThreadDispathcTime());

  // A message waits 3000 ms; one dispatched more than 5000 ms later closes the measuring window.
  RecordingHandler handler;
  worker.Post(RTC_FROM_HERE, &handler);
  clock.SetTimeMs(rtc::TimeMillis() + 3000);
  clock.SetTimeMs(rtc::TimeMillis() + 5000);
  worker.Post(RTC_FROM_HERE, &handler);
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
    ASSERT_TRUE(peer.pc()->CreateDataChannel("d", nullptr));
    auto offer = peer.CreateOffer();
    ASSERT_TRUE(offer.first.ok());
    ASSERT_TRUE(peer.SetLocal(SdpType::kOffer, offer.second).ok());
    ASSERT_TRUE(peer.WaitForGatheringComplete());
    const std::string sdp = peer.LocalSdp();
    EXPECT_EQ(allow, sdp.find(" 127.0.0.1 ") != std::string::npos) << sdp;
  }
}

// Our own extensions follow the engine's on the ids it leaves free, each only with its switch on.
TEST(PeerConnectionFactoryTest, OffersOwnHeaderExtensionsOnTheirSwitches) {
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
    const std::set<std::string> on = c.on;
    setGlobalConfigValueGetter([on](const std::string& key) { return on.count(key) ? std::string("true") : std::string(); });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    const cricket::RtpHeaderExtensions audio = PeerConnectionFactory::AudioHeaderExtensions();
    const cricket::RtpHeaderExtensions video = PeerConnectionFactory::VideoHeaderExtensions();
    ASSERT_GE(audio.size(), 4u + c.audio_own.size());
    ASSERT_GE(video.size(), c.video_own.size());
    EXPECT_EQ(cricket::RtpHeaderExtensions(audio.end() - c.audio_own.size(), audio.end()), c.audio_own);
    EXPECT_EQ(cricket::RtpHeaderExtensions(video.end() - c.video_own.size(), video.end()), c.video_own);
    std::set<int> ids;
    for (const RtpExtension& e : video) EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " twice";
  }
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

}  // namespace
}  // namespace webrtc
