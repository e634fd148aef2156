// The engine's additions to senders, receivers and the peer connection's observer: encoder and decoder
// feedback, consumer switches, audio levels, the RTP silence check and the network reports.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/peer_connection.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"
#include "pc/test/pattern_camera.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_tuning_for_testing.h"

namespace webrtc {
namespace {

// Checks the hooks around media senders, receivers and the peer connection by installing recording
// observers and handlers and driving the other end. The first tests use a bare RtpSender or
// RtpReceiver and call it as an encoder, decoder or stream would; many then detach the hook and
// check that nothing more arrives. The later ones run peer connections on a loopback factory,
// where reports come from other threads, so their recorders use atomics or a mutex. The silence
// test runs on a fake clock, while those that wait for real calls use real time.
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

// The value and flag are plain fields, written before the count. The test reads them on the thread
// that notifies.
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
  // Starts as DATA, a type no test here reports, so AUDIO or VIDEO can only come from a callback.
  cricket::MediaType media_type = cricket::MEDIA_TYPE_DATA;
  // Guards messages, which cannot be atomic like the counter.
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
  // Counts a late call instead of failing in place, because it runs on the decoder thread. The
  // test's own reference keeps the object alive, so a late call is recorded and doesn't touch
  // freed memory.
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
  // Replaces the first observer without removing it beforehand. The next request must reach the
  // second alone, so the first one's count stays at 1.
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
  // Null removes the observer; the report that follows has nobody to go to and the count stays at
  // 1.
  sender->SetSceneChangeObserver(nullptr);
  sender->NotifySceneChanged(8, false);
  EXPECT_EQ(scene->calls, 1);

  // The sender holds its own reference: the caller may drop its one.
  rtc::scoped_refptr<CountingEncoderFeedback> held(new rtc::RefCountedObject<CountingEncoderFeedback>());
  // Valid after held is cleared only because the sender keeps a reference. Without that the object
  // would be deleted and the last check would read freed memory.
  CountingEncoderFeedback* raw = held.get();
  sender->SetEncoderStatsObserver(held);
  held = nullptr;
  sender->NotifyTargetBitrateUpdated(1);
  EXPECT_EQ(raw->bitrates, 1);
}

// Bound to a media channel, the receiver and sender ask the streams; unbound, their own values stand.
TEST(RtpReceiverFeedbackTest, TheMediaChannelsQueriesAnswerWhileBound) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "r");
  // The receiver's own level, id 1 at -40, is set first so that it can be told from the query's id
  // 77, and seen again after unbinding.
  receiver->SetAudioLevel(MakeZRTCAudioLevel(1, -40));
  receiver->SetStreamId("early");
  std::vector<std::string> ids;
  RtpReceiver::MediaQueries queries;
  queries.audio_level = [] { return MakeZRTCAudioLevel(77, -12); };
  queries.e2e_delay = [] {
    E2EDelayInfo info;
    info.e2e = 123;
    return std::optional<E2EDelayInfo>(info);
  };
  // Captures ids by reference, so the queries have to be cleared before ids goes out of scope.
  // Here the empty MediaQueries below does that.
  queries.stream_id = [&ids](const std::string& id) { ids.push_back(id); };
  EXPECT_FALSE(receiver->GetE2EDelay());
  receiver->SetMediaQueries(queries);
  EXPECT_EQ(ids, std::vector<std::string>{"early"}) << "the id set before binding is handed on";
  EXPECT_EQ(ZRTCAudioLevelId(receiver->GetAudioLevel()), 77u);
  ASSERT_TRUE(receiver->GetE2EDelay());
  EXPECT_EQ(receiver->GetE2EDelay()->e2e, 123);
  // While bound, an id goes both ways: it is passed to the channel and also kept by the receiver.
  receiver->SetStreamId("late");
  EXPECT_EQ(ids.back(), "late");
  EXPECT_EQ(receiver->stream_id(), "late");
  // An empty set of queries unbinds. The level falls back to the receiver's own, id 1, and the
  // delay, which has no stored value, is empty again.
  receiver->SetMediaQueries({});
  EXPECT_EQ(ZRTCAudioLevelId(receiver->GetAudioLevel()), 1u);
  EXPECT_FALSE(receiver->GetE2EDelay());

  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {"s"}, {});
  sender->SetAudioLevel(MakeZRTCAudioLevel(5, -30));
  // The query wins over the stored level of -30 for as long as it is installed; the stored one is
  // kept and returns once the query is null.
  sender->SetAudioLevelQuery([] { return MakeZRTCAudioLevel(6, -20); });
  EXPECT_EQ(ZRTCAudioLevelValue(sender->GetAudioLevel()), -20);
  sender->SetAudioLevelQuery(nullptr);
  EXPECT_EQ(ZRTCAudioLevelValue(sender->GetAudioLevel()), -30);
}

TEST(RtpSenderFeedbackTest, AudioLevelOnlyForAudio) {
  auto audio = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {"s"}, {});
  auto video = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", nullptr, {"s"}, {});
  EXPECT_EQ(audio->GetAudioLevel(), 0);
  audio->SetAudioLevel(MakeZRTCAudioLevel(100, -30));
  // Ignored on a video sender, which goes on reporting 0.
  video->SetAudioLevel(MakeZRTCAudioLevel(100, -30));
  EXPECT_EQ(ZRTCAudioLevelId(audio->GetAudioLevel()), 100u);
  EXPECT_EQ(ZRTCAudioLevelValue(audio->GetAudioLevel()), -30);
  EXPECT_EQ(video->GetAudioLevel(), 0);
}

// Packs two 32-bit values into one 64-bit number. For id 7 and level -20 the low half is
// 0x00000007 and the high half 0xFFFFFFEC, which reads back as -20 only if it is taken as signed.
// The extreme pair has all id bits set next to the lowest level, so a bit spilling from one half
// into the other would show.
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
  // Removing the observer ends the reports: the second message must not be stored, so the size
  // stays at 1.
  receiver->SetFrameDecodedObserver(nullptr);
  receiver->NotifySeiMessage("after");
  EXPECT_EQ(observer->messages.size(), 1u);
}

TEST(RtpReceiverFeedbackTest, ADetachedObserverIsNeverCalledAgain) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  rtc::scoped_refptr<GuardedDecoderFeedback> observer(new rtc::RefCountedObject<GuardedDecoderFeedback>());
  receiver->SetFrameDecodedObserver(observer);
  std::atomic<bool> stop{false};
  // Reports without a pause, so the detach below is likely to fall in the middle of a callback.
  std::thread decoder([&] {
    while (!stop) {
      receiver->NotifySeiMessage("m");
      receiver->NotifyFirstFrameDecoded();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Must not return while a callback is still running on the decoder thread. If it just swapped
  // the pointer, a call already under way could reach the observer after Kill().
  receiver->SetFrameDecodedObserver(nullptr);
  observer->Kill();  // what the owner's destructor would do right after detaching
  // Leaves the decoder thread time to make a late call, if one were possible, before it is
  // stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  decoder.join();
  EXPECT_EQ(observer->late_calls, 0);
}

// An observer that detaches itself from inside its callback does not dead-lock.
class SelfRemovingFeedback : public DecoderStatsFeedback {
 public:
  explicit SelfRemovingFeedback(RtpReceiver* receiver) : receiver_(receiver) {}
  // Calls the setter from within the receiver's own notification, on the same thread. Waiting for
  // running callbacks must therefore leave out the caller's own, or it would wait for itself.
  void OnFirstFrameDecoded(cricket::MediaType) override { receiver_->SetFrameDecodedObserver(nullptr); }
  void OnSeiMsgReceived(std::string) override {}

 private:
  // A raw pointer, because the receiver holds a reference to this observer and a counted one back
  // would form a cycle.
  RtpReceiver* receiver_;
};

// The consumer's pause, screen mark and layer requests reach the bound media channel; what was set before
// binding is handed on when it binds (a resumed, camera consumer hands nothing), and unbound the receiver
// only keeps the state.
TEST(RtpReceiverFeedbackTest, ConsumerOperationsReachTheBoundMediaChannel) {
  struct Case {
    const char* name;
    bool pause_before;
    bool screen_before;
    // The calls expected at the moment of binding, in order: the pause comes before the screen
    // mark.
    std::vector<std::string> at_binding;
  } cases[] = {
      {"nothing set", false, false, {}},
      {"paused", true, false, {"pause 1"}},
      {"paused screen", true, true, {"pause 1", "screen"}},
      {"screen", false, true, {"screen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "v");
    // A layer request is not kept. No case expects "layer 1" at binding, unlike the pause and the
    // screen mark, which are handed on.
    receiver->ChangeLayer(1);  // Unbound: nobody to ask.
    if (c.pause_before) receiver->ConsumerPauseOrResume(true);
    if (c.screen_before) receiver->SetConsumerIsScreen();
    std::vector<std::string> calls;
    RtpReceiver::MediaQueries queries;
    // std::to_string turns the bool into a number, so the records read "pause 1" and "pause 0".
    queries.consumer_pause = [&calls](bool pause) { calls.push_back("pause " + std::to_string(pause)); };
    queries.consumer_is_screen = [&calls] { calls.push_back("screen"); };
    queries.change_layer = [&calls](int layer) { calls.push_back("layer " + std::to_string(layer)); };
    receiver->SetMediaQueries(queries);
    EXPECT_EQ(calls, c.at_binding);
    calls.clear();
    // Passed on even where the consumer was never paused, as in the first case: once bound, the
    // call is forwarded whether or not it changes the state.
    receiver->ConsumerPauseOrResume(false);
    receiver->ChangeLayer(2);
    receiver->SetConsumerIsScreen();
    EXPECT_EQ(calls, (std::vector<std::string>{"pause 0", "layer 2", "screen"}));
    receiver->SetMediaQueries({});
    calls.clear();
    receiver->ConsumerPauseOrResume(true);
    receiver->ChangeLayer(3);
    EXPECT_TRUE(calls.empty());
    // The pause made after unbinding reached no channel, yet the receiver remembers it and would
    // hand it on at the next binding.
    EXPECT_TRUE(receiver->consumer_paused());
  }
}

TEST(RtpReceiverFeedbackTest, AnObserverMayRemoveItselfFromItsCallback) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  // The test keeps no reference of its own, so removal from inside the callback may drop the last
  // one held by the receiver's slot. The receiver has to keep the observer alive until the
  // callback returns.
  receiver->SetFrameDecodedObserver(
      rtc::scoped_refptr<DecoderStatsFeedback>(new rtc::RefCountedObject<SelfRemovingFeedback>(receiver.get())));
  receiver->NotifyFirstFrameDecoded();
  // The observer is gone by now, so this must pass without reaching it.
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
  // An audio receiver ignores the request even with a handler installed, since key frames exist
  // only in video.
  audio->RequestKeyFrame();
  EXPECT_EQ(video_requests, 1);
  EXPECT_EQ(audio_requests, 0);
  // A stopped receiver asks for no more key frames, though its handler is still set.
  video->Stop();
  video->RequestKeyFrame();
  EXPECT_EQ(video_requests, 1);

  audio->SetAudioLevel(MakeZRTCAudioLevel(7, -20));
  EXPECT_EQ(ZRTCAudioLevelId(audio->GetAudioLevel()), 7u);
  EXPECT_EQ(ZRTCAudioLevelValue(audio->GetAudioLevel()), -20);
  EXPECT_EQ(video->GetAudioLevel(), 0);
}

// The first decoded frame is told once per receiver, to an observer installed later too.
TEST(RtpReceiverFeedbackTest, FirstFrameOnceAndToALateObserver) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "r");
  rtc::scoped_refptr<CountingDecoderFeedback> early(new rtc::RefCountedObject<CountingDecoderFeedback>());
  receiver->SetFrameDecodedObserver(early);
  EXPECT_EQ(early->first_frames, 0);
  // What the receive stream reports (also after it was rebuilt and decodes its first frame again).
  receiver->OnFirstFrameDecoded();
  // The repeat must be swallowed. OnFirstFrameDecoded() remembers that it has reported, whereas
  // NotifyFirstFrameDecoded(), used in the tests above, is the direct call to the observer.
  receiver->OnFirstFrameDecoded();
  EXPECT_EQ(early->first_frames, 1);
  EXPECT_EQ(early->media_type, cricket::MEDIA_TYPE_AUDIO);
  rtc::scoped_refptr<CountingDecoderFeedback> late(new rtc::RefCountedObject<CountingDecoderFeedback>());
  // The receiver remembers the first frame, so the new observer is told from within the setter.
  // The early one was told already and stays at 1.
  receiver->SetFrameDecodedObserver(late);
  EXPECT_EQ(late->first_frames, 1);
  EXPECT_EQ(early->first_frames, 1);
}

// Installed by raw pointer and kept on the test's stack, not reference counted. The receiver
// therefore can't keep it alive, and removal has to be final when it returns.
class CountingPacketObserver : public RtpReceiverObserverInterface {
 public:
  void OnFirstPacketReceived(cricket::MediaType) override {
    if (dead) ++late_calls;
    ++calls;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> dead{false};
  std::atomic<int> late_calls{0};
};

// The first packet comes on a network thread while the owner (a consumer) removes its observer: once
// SetObserver(nullptr) returned, the observer is never called.
TEST(RtpReceiverFeedbackTest, ARemovedPacketObserverIsNeverCalledAgain) {
  // Repeated because the window is narrow: the packet may come before, during or after the
  // removal, and each order should turn up in some rounds.
  for (int round = 0; round < 200; ++round) {
    auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
    CountingPacketObserver observer;
    receiver->SetObserver(&observer);
    std::thread network([&] { receiver->OnFirstPacketReceived(); });
    receiver->SetObserver(nullptr);
    // Set as soon as the removal returns, so any callback that starts later counts as late.
    observer.dead = true;
    network.join();
    EXPECT_EQ(observer.late_calls, 0);
    // Either outcome is right: 1 if the packet came before the removal, 0 if it came after.
    EXPECT_LE(observer.calls, 1);
  }
  // Once only; a later observer is told at once.
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  receiver->OnFirstPacketReceived();
  // Neither call finds an observer, but the receiver remembers that a packet came. The one
  // installed next is told once, not twice.
  receiver->OnFirstPacketReceived();
  CountingPacketObserver late;
  receiver->SetObserver(&late);
  EXPECT_EQ(late.calls, 1);
  // Detached because the observer, declared after the receiver, is destroyed before it.
  receiver->SetObserver(nullptr);
}

// The stream plays at the remote source's volume, and at 0 while the track is disabled.
TEST(RtpReceiverFeedbackTest, VolumeAndEnabledFlagMakeTheStreamsGain) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "a");
  std::vector<double> gains;
  // Called at once with the current gain, which gives the 1.0 at the head of the expected list.
  receiver->SetVolumeHandler([&](double gain) { gains.push_back(gain); });
  auto* track = static_cast<AudioTrackInterface*>(receiver->track().get());
  track->GetSource()->SetVolume(2.5);
  track->GetSource()->SetVolume(11.0);  // out of range: ignored
  track->set_enabled(false);
  track->GetSource()->SetVolume(0.5);   // still disabled: the gain stays 0
  track->set_enabled(true);
  // The list follows from the steps: 1.0 at installation, 2.5 from the volume, nothing for 11.0,
  // 0.0 on disabling, nothing for 0.5 while disabled, and 0.5 on enabling, which shows that the
  // volume set meanwhile was kept.
  EXPECT_EQ(gains, (std::vector<double>{1.0, 2.5, 0.0, 0.5}));
  receiver->SetVolumeHandler(nullptr);
  track->GetSource()->SetVolume(3.0);
  EXPECT_EQ(gains.size(), 4u);
}

class CountingPcmSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    // Reads the data as 16-bit samples and needs at least one, which fits the PCM the test
    // delivers.
    first_sample = static_cast<const int16_t*>(data)[0];
    last = {bits, rate, static_cast<int>(channels), static_cast<int>(frames)};
    ++calls;
  }
  int calls = 0;
  int16_t first_sample = 0;
  std::vector<int> last;
};

// The stream's decoded audio reaches every sink of the remote track, until it is removed.
TEST(RtpReceiverFeedbackTest, RemoteTrackSinksGetTheStreamsPcm) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "a");
  // An audio receiver offers a sink for its stream to write to; a video receiver has none.
  ASSERT_NE(receiver->audio_sink(), nullptr);
  EXPECT_EQ(RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "v")->audio_sink(), nullptr);
  auto* track = static_cast<AudioTrackInterface*>(receiver->track().get());
  CountingPcmSink one, two;
  track->AddSink(&one);
  track->AddSink(&two);
  track->AddSink(&two);  // once only
  // 480 samples for each of 2 channels, 960 in all, which is 10 ms at 48 kHz. Data only points to
  // this vector, so it has to outlive the OnData calls.
  std::vector<int16_t> pcm(480 * 2, 7);
  AudioSinkInterface::Data data;
  data.data = pcm.data();
  data.samples_per_channel = 480;
  data.sample_rate = 48000;
  data.channels = 2;
  receiver->audio_sink()->OnData(data);
  EXPECT_EQ(one.calls, 1);
  // Two was added twice but must be called once for each block.
  EXPECT_EQ(two.calls, 1);
  EXPECT_EQ(one.last, (std::vector<int>{16, 48000, 2, 480}));
  EXPECT_EQ(one.first_sample, 7);
  track->RemoveSink(&one);
  receiver->audio_sink()->OnData(data);
  EXPECT_EQ(one.calls, 1);
  EXPECT_EQ(two.calls, 2);
  // Removed before the end of the test, since the sinks are destroyed before the receiver whose
  // track points to them.
  track->RemoveSink(&two);
}

// What GetRtpVideoSender hands out lives with the sender and reaches its stream only while one is bound.
TEST(RtpSenderFeedbackTest, EncodedInputNeedsAStreamAndAnSsrc) {
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", VideoTrack::Create("v", nullptr), {"s"}, {});
  int delivered = 0;
  // Takes the place of the bound stream: while a handler is set, the sender counts as having one.
  sender->SetEncodedImageHandler([&](const EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*) {
    ++delivered;
    return EncodedImageCallback::Result(EncodedImageCallback::Result::OK);
  });
  EXPECT_EQ(sender->GetRtpVideoSender(), nullptr) << "no SSRC yet";
  sender->SetNegotiated("0", {1234}, "cname");
  // Owned by the sender, and valid beyond the life of the stream. A caller may keep it, which the
  // next steps rely on.
  EncodedImageCallback* input = sender->GetRtpVideoSender();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->OnEncodedImage(EncodedImage(), nullptr, nullptr).error, EncodedImageCallback::Result::OK);
  EXPECT_EQ(delivered, 1);
  sender->SetEncodedImageHandler(nullptr);
  // The pointer obtained earlier still works without a stream, but reports a failed send and
  // delivers nothing.
  EXPECT_EQ(input->OnEncodedImage(EncodedImage(), nullptr, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  EXPECT_EQ(sender->GetRtpVideoSender(), nullptr) << "no stream any more";
  auto audio = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {"s"}, {});
  audio->SetNegotiated("1", {99}, "cname");
  // Has both an SSRC and a handler, so only the media type can be the reason for the null result.
  audio->SetEncodedImageHandler([](const EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*) {
    return EncodedImageCallback::Result(EncodedImageCallback::Result::OK);
  });
  EXPECT_EQ(audio->GetRtpVideoSender(), nullptr);
}

// The transformer reaches the stream whenever it is set, before or after the stream came.
TEST(RtpSenderFeedbackTest, TheFrameTransformerReachesTheStream) {
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", VideoTrack::Create("v", nullptr), {"s"}, {});
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  // Does nothing with frames. The test needs distinct objects whose pointers it can compare.
  class NoTransformer : public FrameTransformerInterface {
   public:
    void TransformFrame(std::unique_ptr<video_coding::EncodedFrame>, uint32_t) override {}
  };
  rtc::scoped_refptr<FrameTransformerInterface> first(new rtc::RefCountedObject<NoTransformer>());
  rtc::scoped_refptr<FrameTransformerInterface> second(new rtc::RefCountedObject<NoTransformer>());
  sender->SetEncoderToPacketizerFrameTransformer(first);
  receiver->SetDepacketizerToDecoderFrameTransformer(first);
  std::vector<FrameTransformerInterface*> send_side, receive_side;
  // The transformer set before the handler is passed on at installation, so first heads the list.
  // Raw pointers are enough to record, because first and second live to the end of the test.
  sender->SetFrameTransformerHandler([&](rtc::scoped_refptr<FrameTransformerInterface> t) { send_side.push_back(t.get()); });
  receiver->SetFrameTransformerHandler([&](rtc::scoped_refptr<FrameTransformerInterface> t) { receive_side.push_back(t.get()); });
  sender->SetEncoderToPacketizerFrameTransformer(second);
  // Null is passed on like any other value, so that the stream can drop its transformer.
  receiver->SetDepacketizerToDecoderFrameTransformer(nullptr);
  EXPECT_EQ(send_side, (std::vector<FrameTransformerInterface*>{first.get(), second.get()}));
  EXPECT_EQ(receive_side, (std::vector<FrameTransformerInterface*>{first.get(), nullptr}));
  // With the handler gone, a newly set transformer reaches no stream and the list keeps its two
  // entries.
  sender->SetFrameTransformerHandler(nullptr);
  sender->SetEncoderToPacketizerFrameTransformer(first);
  EXPECT_EQ(send_side.size(), 2u);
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
  // Waits up to 10 seconds of real time and returns the predicate's last result. The predicate
  // runs with the mutex held, so it may read the vectors directly but must not lock the mutex
  // again.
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
  // Gives the offer one media section, whose transport is looked up below as "0".
  ASSERT_TRUE(pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO).ok());
  test::CreateObserver* raw_create = new rtc::RefCountedObject<test::CreateObserver>();
  rtc::scoped_refptr<test::CreateObserver> create(raw_create);
  auto offer_future = create->future();
  pc->CreateOffer(create.get(), {});
  // Blocks until the offer is there, since CreateOffer answers through its observer.
  auto offer = offer_future.get();
  ASSERT_TRUE(offer.first.ok());
  rtc::scoped_refptr<test::SetObserver> set(new rtc::RefCountedObject<test::SetObserver>());
  auto set_future = set->future();
  pc->SetLocalDescription(set.get(), CreateSessionDescription(SdpType::kOffer, offer.second).release());
  ASSERT_TRUE(set_future.get().ok());

  // Exactly 5000 ms of silence is not yet too long.
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 0);
  // Silence now adds up to 10000 ms, past the limit, so this check reports. The one before saw
  // exactly the limit and stayed quiet.
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 1);

  // A packet on the media transport resets the silence.
  RtpTransport* transport = impl->transport_controller()->GetRtpTransport("0");
  ASSERT_TRUE(transport);
  // The signal is raised on the network thread, where transports raise it. Invoke returns after it
  // ran, so the silence is reset before the clock moves on.
  impl->network_thread()->Invoke<void>(RTC_FROM_HERE, [&] {
    // Twelve bytes, the size of an RTP header without extensions or payload.
    rtc::CopyOnWriteBuffer packet(12);
    transport->SignalRtpPacketReceived(&packet, 0);
  });
  // One interval after the packet the silence is again exactly at the limit, so the count stays at
  // 1. The next two checks find it longer, and each adds one report.
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 1);
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 2);
  clock.AdvanceTimeMs(PeerConnection::kRtpReceiveCheckIntervalMs);
  EXPECT_EQ(observer.timeouts, 3);

  pc->Close();
  // Four more intervals would add four reports if the check were still running after Close().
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
    // Sends the entry twice, so the size check below shows that the list arrives as given, without
    // merging equal entries.
    impl->OnAdapterInfo({entry, entry});
    impl->OnMediaNetWorkChange(false);
  });
  // The call's allocator reports through the peer connection's media-network observer, on its own queue.
  std::thread([impl] { static_cast<MediaNetworkObserver*>(impl)->OnMediaNetworkAvailable(true); }).join();
  // The reports are passed to the signaling thread, so they may arrive after the calls return. The
  // false was reported before the other thread even started, which fixes the order of the two
  // media entries.
  ASSERT_TRUE(observer.Wait([&] { return !observer.adapters.empty() && !observer.lists.empty() && observer.media.size() == 2; }));
  {
    // Held in its own block, so that it is released before Close() and the Invoke below. A
    // callback on the signaling thread needs the same mutex and would otherwise block.
    std::lock_guard<std::mutex> lock(observer.mutex);
    EXPECT_EQ(observer.adapters[0].name, "lo");
    EXPECT_EQ(observer.adapters[0].network_id, 3);
    ASSERT_EQ(observer.lists[0].size(), 2u);
    EXPECT_EQ(observer.lists[0][1].ip, "127.0.0.1");
    EXPECT_FALSE(observer.media[0]);
    EXPECT_TRUE(observer.media[1]);
  }

  pc->Close();
  impl->OnSelectConnectionAdapterChange(info);
  // Both calls come after Close(), so neither may reach the observer: the counts below are still 1
  // and 2.
  impl->OnMediaNetWorkChange(true);
  // Whatever was posted before runs before this returns; nothing more arrives.
  impl->signaling_thread()->Invoke<void>(RTC_FROM_HERE, [] {});
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.adapters.size(), 1u);
  EXPECT_EQ(observer.media.size(), 2u);
  pc = nullptr;
}

// A caller that records its media-network reports.
class MediaNetworkPeer : public test::TestPeer {
 public:
  using test::TestPeer::TestPeer;
  // Closes before the members here are destroyed. The base destructor runs after them, so leaving
  // it to the base would let a late report lock a mutex that is gone.
  ~MediaNetworkPeer() override { Close(); }
  void OnMediaNetWorkChange(bool available) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(available);
  }
  // Returns a copy made under the lock, so a test can examine it while reports still come in.
  std::vector<bool> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> reports_;
};

// A loopback call whose sender's estimate is then held below its video's minimum, as a weak link holds it: the
// call's allocator finds the network weak, and the caller's peer connection, the allocator's media-network
// observer, reports it to the application once.
TEST(PeerConnectionExtensionsTest, AWeakLinkReachesTheObserverAsAMediaNetworkChange) {
  // Holds for as long as the object lives. Being declared first, it covers the building of the
  // factory and the peers and outlasts them.
  rtc::ScopedTuningForTesting keys({{"enable_stream_pause_probe", "true"}, {"stream_pause_probe_interval", "5"}});
  auto factory = test::CreateLoopbackFactory();
  ASSERT_TRUE(factory);
  PeerConnectionInterface::RTCConfiguration config;
  auto caller = std::make_unique<MediaNetworkPeer>(factory.get(), config);
  auto callee = std::make_unique<test::TestPeer>(factory.get(), config);
  auto source = factory->CreateVideoSource(false);
  ASSERT_TRUE(caller->pc()->AddTrack(factory->CreateVideoTrack("cam", source.get()), {"s"}).ok());
  ASSERT_TRUE(test::Negotiate(caller.get(), callee.get()).ok());
  // A frame of 320x180 every 33 ms, about 30 per second, so the encoder has something to send.
  test::PatternCamera camera(source.get(), 320, 180, std::chrono::milliseconds(33));
  // Polls every 20 ms in real time, as the call runs on its own threads. It asks once more after
  // the deadline, so a condition met at the last moment still counts.
  auto wait_for = [](const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  Call* call = static_cast<PeerConnection*>(caller->pc())->call();
  ASSERT_TRUE(call);
  // The video flows at a rate well above its minimum: the network is fine.
  EXPECT_TRUE(wait_for([&] { return call->GetStats().send_bandwidth_bps > 100000; }, 15));
  // Allows time for a wrong report on a good link to show up before the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(caller->reports().empty());
  EXPECT_FALSE(call->GetBitrateAllocator()->IsNetworkWeak());

  // Each change of the cap is a new estimate, as the swings of a real weak link are.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends at the first report or after 10 seconds, at most about 50 rounds of 200 ms.
  for (int i = 0; caller->reports().empty() && std::chrono::steady_clock::now() < deadline; ++i) {
    BitrateSettings cap;
    // Alternates between 20000 and 21000 bps. Repeating a single value would change nothing after
    // the first round.
    cap.max_bitrate_bps = 20000 + 1000 * (i % 2);
    call->SetClientBitratePreferences(cap);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(caller->reports().empty());
  EXPECT_TRUE(call->GetBitrateAllocator()->IsNetworkWeak());
  // No second report within the 10 s between two switches.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // Exactly one entry, and it is false: the network was reported as unavailable for media once,
  // not at every low estimate.
  EXPECT_EQ(caller->reports(), std::vector<bool>{false});
  // Stopped before the peers go, so that no frames are pushed into a call being taken down.
  camera.Stop();
  caller.reset();
  callee.reset();
}

// The publishing transport (kind 2) hands the selected adapter type to the send-side congestion controller
// instead of the observer: real channels over loopback report it once they select a path.
TEST(PeerConnectionExtensionsTest, PublishingTransportGivesTheAdapterTypeToTheCall) {
  // Finds the report by its log text, as the test has no other view of the congestion controller.
  // A change to that message's wording or severity makes the test fail. The mutex is needed
  // because log lines come from other threads while the test counts.
  struct Sink : public rtc::LogSink {
    void OnLogMessage(const std::string& message) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (message.find("RtpTransportControllerSend OnAdapterType type:") != std::string::npos) lines.push_back(message);
    }
    size_t count() {
      std::lock_guard<std::mutex> lock(mutex);
      return lines.size();
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  Sink sink;
  // Registered before the peers exist, so a path selected early isn't missed.
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  auto factory = test::CreateLoopbackFactory();
  PeerConnectionInterface::RTCConfiguration publish;
  // Set on the caller alone; the callee keeps the default configuration, so the lines found belong
  // to the caller's transport.
  publish.pc_kind = 2;
  auto caller = std::make_unique<test::TestPeer>(factory.get(), publish);
  auto callee = std::make_unique<test::TestPeer>(factory.get(), PeerConnectionInterface::RTCConfiguration());
  ASSERT_TRUE(caller->pc()->AddTransceiver(cricket::MEDIA_TYPE_AUDIO).ok());
  ASSERT_TRUE(test::Negotiate(caller.get(), callee.get()).ok());
  const int64_t end = rtc::SystemTimeMillis() + 5000;
  while (sink.count() == 0 && rtc::SystemTimeMillis() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  caller.reset();
  callee.reset();
  // The logger holds a pointer to a sink on this stack, so it has to be removed before the test
  // returns. By now the peers are gone and no longer log.
  rtc::LogMessage::RemoveLogToStream(&sink);
  std::lock_guard<std::mutex> lock(sink.mutex);
  ASSERT_FALSE(sink.lines.empty());
  // The type appears in the log as a number, so the enum value is turned into one for the search.
  EXPECT_NE(std::string::npos, sink.lines[0].find("type:" + std::to_string(rtc::ADAPTER_TYPE_LOOPBACK)))
      << sink.lines[0];
}

TEST(PeerConnectionExtensionsTest, TheSyncFlagTravelsWithTheDescription) {
  // The shortest description that will do: session lines without any media section. The flag isn't
  // in the text, so it starts at its default, true.
  auto desc = CreateSessionDescription(SdpType::kOffer, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
  ASSERT_TRUE(desc);
  EXPECT_TRUE(desc->sync_flag());
  desc->SetSyncFlag(false);
  EXPECT_FALSE(desc->sync_flag());
  // The flag has to be copied explicitly by Clone(); one rebuilt from the SDP text alone would
  // come back as true.
  EXPECT_FALSE(desc->Clone()->sync_flag());
}

}  // namespace
}  // namespace webrtc
