// The engine's additions to senders, receivers and the peer connection's observer: encoder and decoder
// feedback, consumer switches, audio levels, the RTP silence check and the network reports.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/peer_connection.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace {

class CountingEncoderFeedback : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(unsigned int bitrate) override {
    last_bitrate = bitrate;
    ++bitrates;
  }
  void OnKeyFrameRequested() override { ++key_frames; }
  std::atomic<int> key_frames{0};
  std::atomic<int> bitrates{0};
  std::atomic<unsigned> last_bitrate{0};
};

class CountingSceneFeedback : public SceneChangeFeedback {
 public:
  void OnSceneChanged(int value, bool flag) override {
    last_value = value;
    last_flag = flag;
    ++calls;
  }
  std::atomic<int> calls{0};
  int last_value = 0;
  bool last_flag = false;
};

class CountingDecoderFeedback : public DecoderStatsFeedback {
 public:
  void OnFirstFrameDecoded(cricket::MediaType type) override {
    media_type = type;
    ++first_frames;
  }
  void OnSeiMsgReceived(std::string message) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(std::move(message));
  }
  std::atomic<int> first_frames{0};
  cricket::MediaType media_type = cricket::MEDIA_TYPE_DATA;
  std::mutex mutex;
  std::vector<std::string> messages;
};

// An object that must not be touched after its owner detached it: it records use after "death".
class GuardedDecoderFeedback : public DecoderStatsFeedback {
 public:
  void OnFirstFrameDecoded(cricket::MediaType) override { Touch(); }
  void OnSeiMsgReceived(std::string) override { Touch(); }
  void Kill() { dead = true; }
  std::atomic<bool> dead{false};
  std::atomic<int> late_calls{0};

 private:
  void Touch() {
    if (dead) ++late_calls;
  }
};

TEST(RtpSenderFeedbackTest, ObserversAreToldReplacedAndRemoved) {
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", VideoTrack::Create("v", nullptr), {"s"}, {});
  sender->NotifyKeyFrameRequested();  // nobody installed: nothing happens

  rtc::scoped_refptr<CountingEncoderFeedback> first(new rtc::RefCountedObject<CountingEncoderFeedback>());
  rtc::scoped_refptr<CountingEncoderFeedback> second(new rtc::RefCountedObject<CountingEncoderFeedback>());
  sender->SetEncoderStatsObserver(first);
  sender->NotifyKeyFrameRequested();
  sender->NotifyTargetBitrateUpdated(300000);
  EXPECT_EQ(first->key_frames, 1);
  EXPECT_EQ(first->last_bitrate, 300000u);
  sender->SetEncoderStatsObserver(second);
  sender->NotifyKeyFrameRequested();
  EXPECT_EQ(first->key_frames, 1);
  EXPECT_EQ(second->key_frames, 1);

  rtc::scoped_refptr<CountingSceneFeedback> scene(new rtc::RefCountedObject<CountingSceneFeedback>());
  sender->SetSceneChangeObserver(scene);
  sender->NotifySceneChanged(7, true);
  EXPECT_EQ(scene->calls, 1);
  EXPECT_EQ(scene->last_value, 7);
  EXPECT_TRUE(scene->last_flag);
  sender->SetSceneChangeObserver(nullptr);
  sender->NotifySceneChanged(8, false);
  EXPECT_EQ(scene->calls, 1);

  // The sender holds its own reference: the caller may drop its one.
  rtc::scoped_refptr<CountingEncoderFeedback> held(new rtc::RefCountedObject<CountingEncoderFeedback>());
  CountingEncoderFeedback* raw = held.get();
  sender->SetEncoderStatsObserver(held);
  held = nullptr;
  sender->NotifyTargetBitrateUpdated(1);
  EXPECT_EQ(raw->bitrates, 1);
}

TEST(RtpSenderFeedbackTest, AudioLevelOnlyForAudio) {
  auto audio = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {"s"}, {});
  auto video = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", nullptr, {"s"}, {});
  EXPECT_EQ(audio->GetAudioLevel(), 0);
  audio->SetAudioLevel(MakeZRTCAudioLevel(100, -30));
  video->SetAudioLevel(MakeZRTCAudioLevel(100, -30));
  EXPECT_EQ(ZRTCAudioLevelId(audio->GetAudioLevel()), 100u);
  EXPECT_EQ(ZRTCAudioLevelValue(audio->GetAudioLevel()), -30);
  EXPECT_EQ(video->GetAudioLevel(), 0);
}

TEST(ZRTCAudioLevelTest, PacksIdLowAndSignedLevelHigh) {
  const struct {
    uint32_t id;
    int32_t level;
  } cases[] = {{0, 0}, {7, -20}, {100, -30}, {0xffffffffu, -2147483647 - 1}, {1, 2147483647}};
  for (const auto& c : cases) {
    const ZRTCAudioLevel v = MakeZRTCAudioLevel(c.id, c.level);
    EXPECT_EQ(ZRTCAudioLevelId(v), c.id);
    EXPECT_EQ(ZRTCAudioLevelValue(v), c.level);
    EXPECT_EQ(static_cast<uint64_t>(v) & 0xffffffffu, c.id);
  }
}

TEST(RtpReceiverFeedbackTest, DecoderReportsReachTheObserver) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  receiver->NotifyFirstFrameDecoded();  // none installed
  rtc::scoped_refptr<CountingDecoderFeedback> observer(new rtc::RefCountedObject<CountingDecoderFeedback>());
  receiver->SetFrameDecodedObserver(observer);
  receiver->NotifyFirstFrameDecoded();
  receiver->NotifySeiMessage("hello");
  EXPECT_EQ(observer->first_frames, 1);
  EXPECT_EQ(observer->media_type, cricket::MEDIA_TYPE_VIDEO);
  EXPECT_EQ(observer->messages, std::vector<std::string>{"hello"});
  receiver->SetFrameDecodedObserver(nullptr);
  receiver->NotifySeiMessage("after");
  EXPECT_EQ(observer->messages.size(), 1u);
}

TEST(RtpReceiverFeedbackTest, ADetachedObserverIsNeverCalledAgain) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  rtc::scoped_refptr<GuardedDecoderFeedback> observer(new rtc::RefCountedObject<GuardedDecoderFeedback>());
  receiver->SetFrameDecodedObserver(observer);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    while (!stop) {
      receiver->NotifySeiMessage("m");
      receiver->NotifyFirstFrameDecoded();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  receiver->SetFrameDecodedObserver(nullptr);
  observer->Kill();  // what the owner's destructor would do right after detaching
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  decoder.join();
  EXPECT_EQ(observer->late_calls, 0);
}

// An observer that detaches itself from inside its callback does not dead-lock.
class SelfRemovingFeedback : public DecoderStatsFeedback {
 public:
  explicit SelfRemovingFeedback(RtpReceiver* receiver) : receiver_(receiver) {}
  void OnFirstFrameDecoded(cricket::MediaType) override { receiver_->SetFrameDecodedObserver(nullptr); }
  void OnSeiMsgReceived(std::string) override {}

 private:
  RtpReceiver* receiver_;
};

TEST(RtpReceiverFeedbackTest, AnObserverMayRemoveItselfFromItsCallback) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  receiver->SetFrameDecodedObserver(
      rtc::scoped_refptr<DecoderStatsFeedback>(new rtc::RefCountedObject<SelfRemovingFeedback>(receiver.get())));
  receiver->NotifyFirstFrameDecoded();
  receiver->NotifyFirstFrameDecoded();
}

TEST(RtpReceiverFeedbackTest, ConsumerSwitchesKeyFramesAndLevels) {
  auto video = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "v");
  auto audio = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "a");
  EXPECT_FALSE(video->consumer_paused());
  video->ConsumerPauseOrResume(true);
  EXPECT_TRUE(video->consumer_paused());
  video->ConsumerPauseOrResume(false);
  EXPECT_FALSE(video->consumer_paused());
  EXPECT_FALSE(video->consumer_is_screen());
  video->SetConsumerIsScreen();
  EXPECT_TRUE(video->consumer_is_screen());
  video->SetStreamId("stream-1");
  EXPECT_EQ(video->stream_id(), "stream-1");

  int video_requests = 0, audio_requests = 0;
  video->SetKeyFrameRequestHandler([&] { ++video_requests; });
  audio->SetKeyFrameRequestHandler([&] { ++audio_requests; });
  video->RequestKeyFrame();
  audio->RequestKeyFrame();
  EXPECT_EQ(video_requests, 1);
  EXPECT_EQ(audio_requests, 0);
  video->Stop();
  video->RequestKeyFrame();
  EXPECT_EQ(video_requests, 1);

  audio->SetAudioLevel(MakeZRTCAudioLevel(7, -20));
  EXPECT_EQ(ZRTCAudioLevelId(audio->GetAudioLevel()), 7u);
  EXPECT_EQ(ZRTCAudioLevelValue(audio->GetAudioLevel()), -20);
  EXPECT_EQ(video->GetAudioLevel(), 0);
}

// --- the peer connection's observer additions ------------------------------------------------------------

class ExtensionObserver : public PeerConnectionObserver {
 public:
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override {}
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const IceCandidateInterface*) override {}
  void OnRtpReceiveTimeOut() override { ++timeouts; }
  void OnSelectAdapterChange(rtc::AdapterInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    adapters.push_back(info);
    changed.notify_all();
  }
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override {
    std::lock_guard<std::mutex> lock(mutex);
    lists.push_back(list);
    changed.notify_all();
  }
  void OnMediaNetWorkChange(bool available) override {
    std::lock_guard<std::mutex> lock(mutex);
    media.push_back(available);
    changed.notify_all();
  }
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), pred);
  }
  std::atomic<int> timeouts{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<rtc::AdapterInfo> adapters;
  std::vector<std::vector<rtc::NetWorkInfo>> lists;
  std::vector<bool> media;
};

TEST(PeerConnectionExtensionsTest, SilenceOfRtpIsReportedEveryCheckUntilClosed) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(1000);
  auto factory = test::CreateLoopbackFactory();
  ExtensionObserver observer;
  auto pc = factory->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(),
                                          PeerConnectionDependencies(&observer));
  ASSERT_TRUE(pc);
  auto* impl = static_cast<PeerConnection*>(pc.get());
  ASSERT_TRUE(pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO).ok());
  test::CreateObserver* raw_create = new rtc::RefCountedObject<test::CreateObserver>();
  rtc::scoped_refptr<test::CreateObserver> create(raw_create);
  auto offer_future = create->future();
  pc->CreateOffer(create.get(), {});
  auto offer = offer_future.get();
  ASSERT_TRUE(offer.first.ok());
  rtc::scoped_refptr<test::SetObserver> set(new rtc::RefCountedObject<test::SetObserver>());
  auto set_future = set->future();
  pc->SetLocalDescription(set.get(), CreateSessionDescription(SdpType::kOffer, offer.second).release());
  ASSERT_TRUE(set_future.get().ok());

  // Exactly 5000 ms of silence is not yet too long.
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 0);
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 1);

  // A packet on the media transport resets the silence.
  RtpTransport* transport = impl->transport_controller()->GetRtpTransport("0");
  ASSERT_TRUE(transport);
  impl->network_thread()->Invoke<void>(RTC_FROM_HERE, [&] {
    rtc::CopyOnWriteBuffer packet(12);
    transport->SignalRtpPacketReceived(&packet, 0);
  });
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 1);
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 2);
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 3);

  pc->Close();
  clock.AdvanceTimeMs(4 * PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 3);
  pc = nullptr;
}

TEST(PeerConnectionExtensionsTest, NetworkReportsReachTheObserverUntilClosed) {
  auto factory = test::CreateLoopbackFactory();
  ExtensionObserver observer;
  auto pc = factory->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(),
                                          PeerConnectionDependencies(&observer));
  ASSERT_TRUE(pc);
  auto* impl = static_cast<PeerConnection*>(pc.get());

  rtc::AdapterInfo info;
  info.name = "lo";
  info.type = rtc::ADAPTER_TYPE_LOOPBACK;
  info.network_id = 3;
  rtc::NetWorkInfo entry;
  entry.name = "lo";
  entry.ip = "127.0.0.1";
  entry.active = true;
  // Reported from the network thread, as the transports do.
  impl->network_thread()->Invoke<void>(RTC_FROM_HERE, [&] {
    impl->OnSelectConnectionAdapterChange(info);
    impl->OnAdapterInfo({entry, entry});
    impl->OnMediaNetWorkChange(false);
  });
  ASSERT_TRUE(observer.Wait([&] { return !observer.adapters.empty() && !observer.lists.empty() && !observer.media.empty(); }));
  {
    std::lock_guard<std::mutex> lock(observer.mutex);
    EXPECT_EQ(observer.adapters[0].name, "lo");
    EXPECT_EQ(observer.adapters[0].network_id, 3);
    ASSERT_EQ(observer.lists[0].size(), 2u);
    EXPECT_EQ(observer.lists[0][1].ip, "127.0.0.1");
    EXPECT_FALSE(observer.media[0]);
  }

  pc->Close();
  impl->OnSelectConnectionAdapterChange(info);
  impl->OnMediaNetWorkChange(true);
  // Whatever was posted before runs before this returns; nothing more arrives.
  impl->signaling_thread()->Invoke<void>(RTC_FROM_HERE, [] {});
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.adapters.size(), 1u);
  EXPECT_EQ(observer.media.size(), 1u);
  pc = nullptr;
}

TEST(PeerConnectionExtensionsTest, TheSyncFlagTravelsWithTheDescription) {
  auto desc = CreateSessionDescription(SdpType::kOffer, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
  ASSERT_TRUE(desc);
  EXPECT_TRUE(desc->sync_flag());
  desc->SetSyncFlag(false);
  EXPECT_FALSE(desc->sync_flag());
  EXPECT_FALSE(desc->Clone()->sync_flag());
}

}  // namespace
}  // namespace webrtc
