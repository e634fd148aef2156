// Producer and Consumer over real engine tracks and a scripted sender/receiver that records what the
// producer installs and lets the test play the encoder and decoder.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Consumer.h"
#include "Producer.h"
#include "api/audio_options.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"
#include "rtc_base/ref_counted_object.h"

namespace sfuclient {
namespace {

// Remembers whatever is installed, so a test can fire the observers itself, and counts the
// installs because the stored pointer alone cannot tell one install from two. It reports video
// even in tests that run on an audio track, so any difference between audio and video seen in this
// suite comes from the track and not from here.
class ScriptedSender : public webrtc::RtpSenderInterface {
 public:
  bool SetTrack(webrtc::MediaStreamTrackInterface*) override { return true; }
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track() const override { return nullptr; }
  uint32_t ssrc() const override { return 1; }
  cricket::MediaType media_type() const override { return cricket::MEDIA_TYPE_VIDEO; }
  std::string id() const override { return "s"; }
  std::vector<std::string> stream_ids() const override { return {}; }
  void SetStreams(const std::vector<std::string>&) override {}
  std::vector<webrtc::RtpEncodingParameters> init_send_encodings() const override { return {}; }
  // Installing null to remove the transformer counts as well, so transformerSets has to be read
  // before the producer goes away.
  void SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<webrtc::FrameTransformerInterface> t) override {
    transformer = t;
    ++transformerSets;
  }
  void SetEncoderStatsObserver(rtc::scoped_refptr<webrtc::EncoderStatsFeedback> o) override { stats = o; }
  void SetSceneChangeObserver(rtc::scoped_refptr<webrtc::SceneChangeFeedback> o) override {
    scene = o;
    ++sceneSets;
  }
  webrtc::ZRTCAudioLevel GetAudioLevel() const override { return level; }
  webrtc::RtpParameters GetParameters() const override { return parameters; }
  // Only the encodings are taken over and the other fields of p are dropped. The vector is
  // refilled in place, so a reference to it held by a test shows the new contents, while a
  // reference to one of its elements would not survive the clear.
  webrtc::RTCError SetParameters(const webrtc::RtpParameters& p) override {
    // Copy-constructs: the engine's parameter structs have no usable copy assignment.
    parameters.encodings.clear();
    parameters.encodings.insert(parameters.encodings.end(), p.encodings.begin(), p.encodings.end());
    return webrtc::RTCError::OK();
  }

  rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer;
  rtc::scoped_refptr<webrtc::EncoderStatsFeedback> stats;
  rtc::scoped_refptr<webrtc::SceneChangeFeedback> scene;
  int transformerSets = 0;
  int sceneSets = 0;
  webrtc::ZRTCAudioLevel level = 0;
  webrtc::RtpParameters parameters;
};

// The receiving counterpart of ScriptedSender. It keeps pause requests as an ordered list, so a
// test can check both how many there were and which came first.
class ScriptedReceiver : public webrtc::RtpReceiverInterface {
 public:
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track() const override { return nullptr; }
  std::vector<std::string> stream_ids() const override { return {}; }
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>> streams() const override { return {}; }
  cricket::MediaType media_type() const override { return cricket::MEDIA_TYPE_AUDIO; }
  std::string id() const override { return "r"; }
  void SetFrameDecodedObserver(rtc::scoped_refptr<webrtc::DecoderStatsFeedback> o) override { observer = o; }
  void SetStreamId(const std::string& s) override { streamId = s; }
  void ConsumerPauseOrResume(bool pause) override { pauses.push_back(pause); }
  void RequestKeyFrame() override { ++keyFrames; }
  // Counting each query lets a test tell a null level that the consumer decided by itself from one
  // for which the receiver was asked. The method is const, hence the mutable counter.
  webrtc::ZRTCAudioLevel GetAudioLevel() const override {
    ++levelAsks;
    return level;
  }
  webrtc::RtpParameters GetParameters() const override { return {}; }
  bool SetParameters(const webrtc::RtpParameters&) override { return false; }
  void SetObserver(webrtc::RtpReceiverObserverInterface* o) override { packetObserver = o; }

  rtc::scoped_refptr<webrtc::DecoderStatsFeedback> observer;
  // A plain pointer that keeps nothing alive. The consumer has to set it back to null before it
  // dies, and InstallsObserverAndStreamIdAndForwardsDecoderFeedback checks that it does.
  webrtc::RtpReceiverObserverInterface* packetObserver = nullptr;
  std::string streamId;
  std::vector<bool> pauses;
  int keyFrames = 0;
  mutable int levelAsks = 0;
  webrtc::ZRTCAudioLevel level = 0;
};

// Plays all four listener roles and writes them into one log, so comparing the log with an
// expected list checks the order of calls, their number and the absence of others in one go.
// Producer and Consumer overloads write the same words; "private close" comes from the private
// listener and "transportclose" from the public one.
struct Calls : Producer::Listener, Producer::PrivateListener, Consumer::Listener, Consumer::PrivateListener {
  void OnTransportClose(Producer*) override { log.push_back("transportclose"); }
  void OnSceneChanged(Producer*, int v, bool f) override {
    log.push_back("scene " + std::to_string(v) + (f ? " true" : " false"));
  }
  void OnKeyFrameRequested(Producer*) override { log.push_back("keyframe"); }
  void OnTargetBitrateUpdated(Producer*, unsigned int b) override { log.push_back("bitrate " + std::to_string(b)); }
  void OnClose(Producer*) override { log.push_back("private close"); }
  void OnReplaceTrack(const Producer*, webrtc::MediaStreamTrackInterface*) override { log.push_back("replace"); }
  void OnSetMaxSpatialLayer(const Producer*, uint8_t l) override { log.push_back("spatial " + std::to_string(l)); }
  nlohmann::json OnGetStats(const Producer*) override {
    log.push_back("stats");
    return nlohmann::json::array();
  }
  void OnUpdateTemporalLayersNumber(const Producer*, int n) override { log.push_back("temporal " + std::to_string(n)); }

  void OnTransportClose(Consumer*) override { log.push_back("transportclose"); }
  void OnFirstPacketReceived(Consumer*) override { log.push_back("firstpacket"); }
  void OnFirstFrameDecoded(Consumer*) override { log.push_back("firstframe"); }
  void OnSEIMessageReceived(Consumer*, const std::string& m) override { log.push_back("sei " + m); }
  void OnClose(Consumer*) override { log.push_back("private close"); }
  nlohmann::json OnGetStats(const Consumer*) override {
    log.push_back("stats");
    return nlohmann::json::array();
  }

  std::vector<std::string> log;
};

class ProducerTest : public ::testing::Test {
 protected:
  // The producer gets the raw sender pointer and the address of calls. Both belong to the fixture,
  // which outlives the producer held in a test body, so the destructor can still reach them.
  std::unique_ptr<Producer> Make(webrtc::MediaStreamTrackInterface* track) {
    return std::make_unique<Producer>(&calls, &calls, "p1", "0", sender.get(), track, rtpParameters,
                                      nlohmann::json::object());
  }
  rtc::scoped_refptr<webrtc::VideoTrackSource> source = webrtc::VideoTrackSource::Create(false, false);
  rtc::scoped_refptr<webrtc::VideoTrack> video = webrtc::VideoTrack::Create("v1", source);
  rtc::scoped_refptr<webrtc::AudioTrack> audio =
      webrtc::AudioTrack::Create("a1", webrtc::LocalAudioSource::Create(cricket::AudioOptions()));
  rtc::scoped_refptr<ScriptedSender> sender{new rtc::RefCountedObject<ScriptedSender>()};
  // The nested braces build an object whose "codecs" is an array with one codec object. With one
  // pair of braces fewer around the codec it would no longer be an array of objects.
  nlohmann::json rtpParameters{{"codecs", {{{"mimeType", "video/H264"}}}}};
  Calls calls;
};

TEST_F(ProducerTest, PausedProducerStaysPausedAcrossReplacement) {
  auto producer = Make(video.get());
  producer->Pause();
  auto next = webrtc::VideoTrack::Create("v2", source);
  // Guards the premise: if the new track started out disabled, finding it disabled after the
  // replacement would prove nothing.
  ASSERT_TRUE(next->enabled());
  producer->ReplaceTrack(next.get());
  EXPECT_EQ(producer->GetTrack(), next.get());
  EXPECT_FALSE(next->enabled());
  EXPECT_TRUE(producer->IsPaused());
  producer->ReplaceTrack(next.get());  // same track: the transport is not asked again
  producer->ReplaceTrack(nullptr);     // missing track: stops
  EXPECT_EQ(calls.log, (std::vector<std::string>{"replace"}));
}

TEST_F(ProducerTest, ReplaceWithEndedTrackLogsAndGoesOn) {
  auto producer = Make(video.get());
  // The ended track gets a source of its own, since ending the fixture's source would end the
  // video track the producer starts with.
  auto endedSource = webrtc::VideoTrackSource::Create(false, false);
  auto ended = webrtc::VideoTrack::Create("v3", endedSource);
  endedSource->SetState(webrtc::MediaSourceInterface::kEnded);
  // The state is set on the source and the track has to follow it; without this check the test
  // could pass with a live track.
  ASSERT_EQ(ended->state(), webrtc::MediaStreamTrackInterface::kEnded);
  producer->ReplaceTrack(ended.get());
  EXPECT_EQ(calls.log, (std::vector<std::string>{"replace"}));
  EXPECT_EQ(producer->GetTrack(), ended.get());
}

// Which private-listener calls layer changes make, closed or open, video or audio.
TEST_F(ProducerTest, LayerChangesTable) {
  // The operations run in a fixed order: the optional close, then all spatial values, then all
  // temporal ones. That is why "private close" stands first in the expected lists.
  struct Case {
    const char* name;
    bool audioTrack;
    bool closeFirst;
    std::vector<int> spatial;
    std::vector<int> temporal;
    std::vector<std::string> expected;
  };
  // The spatial layer starts at 0 and only a change is passed on. {2, 2} goes 0 to 2 and then
  // stays, giving one entry; {1, 0} changes twice, giving two; {0} changes nothing. Neither an
  // audio track nor a closed producer stops a spatial change, whereas both stop a temporal one.
  const Case cases[] = {
      {"spatial twice asks once", false, false, {2, 2}, {}, {"spatial 2"}},
      {"spatial 0 is the initial value", false, false, {0}, {}, {}},
      {"spatial back and forth", false, false, {1, 0}, {}, {"spatial 1", "spatial 0"}},
      {"audio spatial still asks", true, false, {1}, {}, {"spatial 1"}},
      {"closed spatial still asks", false, true, {3}, {}, {"private close", "spatial 3"}},
      {"temporal on video", false, false, {}, {3}, {"temporal 3"}},
      {"temporal on audio refused", true, false, {}, {3}, {}},
      {"temporal on closed refused", false, true, {}, {3}, {"private close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The producer of the previous round is already destroyed here, so nothing its destructor
    // might log can leak into this case.
    calls.log.clear();
    // The two track classes have no common pointer type the conditional could pick by itself, so
    // one arm is cast to the interface and the other converts to it.
    auto producer = Make(c.audioTrack ? static_cast<webrtc::MediaStreamTrackInterface*>(audio.get()) : video.get());
    if (c.closeFirst) producer->Close();
    for (int s : c.spatial) producer->SetMaxSpatialLayer(static_cast<uint8_t>(s));
    for (int t : c.temporal) producer->UpdateTemporalLayersNumber(t);
    EXPECT_EQ(calls.log, c.expected);
  }
}

// Whichever way of closing comes first decides which listener hears of it, and the second call is
// silent. For "transport" then "close" the log holds only "transportclose", so the private
// listener is never told.
TEST_F(ProducerTest, CloseAndTransportCloseTellOnlyTheirListenerOnce) {
  struct Case {
    std::vector<const char*> ops;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"close", "close"}, {"private close"}},
      {{"close", "transport"}, {"private close"}},
      {{"transport", "close"}, {"transportclose"}},
      {{"transport", "transport"}, {"transportclose"}},
  };
  for (const auto& c : cases) {
    calls.log.clear();
    auto producer = Make(video.get());
    // The text is wrapped in std::string because comparing two const char pointers would compare
    // addresses.
    for (const char* op : c.ops) std::string(op) == "close" ? producer->Close() : producer->TransportClosed();
    EXPECT_TRUE(producer->IsClosed());
    EXPECT_EQ(calls.log, c.expected) << c.ops[0] << "," << c.ops[1];
  }
}

TEST_F(ProducerTest, ClosedProducerRefusesPauseAndLevelButStillAsksStats) {
  sender->level = webrtc::MakeZRTCAudioLevel(100, -30);
  auto producer = Make(audio.get());
  // Reading the level while the producer is open shows that the sender has one to give, so the
  // null after Close can only come from the closing.
  EXPECT_EQ(producer->GetAudioLevel(), (nlohmann::json{{"peerId", "100"}, {"volume", -30}}));
  producer->Close();
  producer->Pause();
  // The track is still enabled, which shows that Pause on a closed producer did not touch it.
  EXPECT_TRUE(audio->enabled());
  EXPECT_TRUE(producer->GetAudioLevel().is_null());
  producer->GetStats();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"private close", "stats"}));
}

TEST_F(ProducerTest, AudioLevelRecord) {
  struct Case {
    uint32_t id;
    int32_t level;
    nlohmann::json expected;
  };
  // An id of 0 means no record, whatever the level is. Other ids become decimal text and are read
  // as unsigned, so 0xffffffff gives "4294967295" and not "-1". The volume keeps its sign down to
  // INT32_MIN.
  const Case cases[] = {
      {0, -30, nullptr},
      {100, -30, {{"peerId", "100"}, {"volume", -30}}},
      {0xffffffffu, 0, {{"peerId", "4294967295"}, {"volume", 0}}},
      {7, INT32_MIN, {{"peerId", "7"}, {"volume", INT32_MIN}}},
  };
  // One producer serves all cases, which works only because the level is fetched from the sender
  // at each call and not remembered.
  auto producer = Make(audio.get());
  for (const auto& c : cases) {
    sender->level = webrtc::MakeZRTCAudioLevel(c.id, c.level);
    EXPECT_EQ(producer->GetAudioLevel(), c.expected) << c.id;
  }
}

TEST_F(ProducerTest, MimeTypeReadsTheFirstCodecOnly) {
  // Two codecs give the type of the first. A missing list, null parameters, an empty list and a
  // codec without a mimeType all give an empty string instead of an exception.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"codecs", {{{"mimeType", "video/VP8"}}, {{"mimeType", "video/H264"}}}}}, "video/VP8"},
      {nlohmann::json::object(), ""},
      {nullptr, ""},
      {{{"codecs", nlohmann::json::array()}}, ""},
      {{{"codecs", {{{"clockRate", 90000}}}}}, ""},
  };
  for (const auto& c : cases) {
    // Make passes on the fixture's current rtpParameters, so they have to be replaced before the
    // producer is built.
    rtpParameters = c.first;
    EXPECT_EQ(Make(video.get())->GetMimeType(), c.second) << c.first.dump();
  }
}

// The given limits replace the old ones as a set, so a limit the caller leaves out is cleared
// rather than kept. Here only the maximum bitrate is given: it goes from 500000 to 800000, while
// frame rate, scale, minimum bitrate and resolution end up empty. The rid and the temporal layer
// count are not limits and stay at "r0" and 2, although the caller passed 3.
TEST_F(ProducerTest, SetEncodeParamsCopiesTheLimitsOfTheFirstEncodingAbsentOnesToo) {
  webrtc::RtpEncodingParameters first;
  first.max_framerate = 30;
  first.target_resolution = webrtc::Resolution{1280, 720};
  first.scale_resolution_down_by = 2;
  first.min_bitrate_bps = 100000;
  first.max_bitrate_bps = 500000;
  first.rid = "r0";
  first.num_temporal_layers = 2;
  sender->parameters.encodings.push_back(first);
  // A second, equal encoding is there to show that only index 0 is written; it is compared with
  // first afterwards.
  sender->parameters.encodings.push_back(first);
  auto producer = Make(video.get());

  webrtc::RtpEncodingParameters given;
  given.max_bitrate_bps = 800000;
  given.num_temporal_layers = 3;
  producer->SetEncodeParams({given});
  // This refers to the sender's own vector, so it also shows the result of the second
  // SetEncodeParams call below.
  const auto& e = sender->parameters.encodings;
  EXPECT_EQ(e[0].max_bitrate_bps, 800000);
  EXPECT_FALSE(e[0].max_framerate.has_value());
  EXPECT_FALSE(e[0].scale_resolution_down_by.has_value());
  EXPECT_FALSE(e[0].min_bitrate_bps.has_value());
  EXPECT_FALSE(e[0].target_resolution.has_value());
  EXPECT_EQ(e[0].rid, "r0");
  EXPECT_EQ(e[0].num_temporal_layers, 2);
  EXPECT_EQ(e[1], first);

  given.target_resolution = webrtc::Resolution{640, 360};
  producer->SetEncodeParams({given});
  EXPECT_EQ(e[0].target_resolution, (webrtc::Resolution{640, 360}));

  // An empty list is no request to clear: the 800000 set before stays.
  producer->SetEncodeParams({});
  EXPECT_EQ(sender->parameters.encodings[0].max_bitrate_bps, 800000);
}

TEST_F(ProducerTest, EncoderFeedbackReachesTheListenerAndStopsWhenTheProducerDies) {
  auto producer = Make(video.get());
  producer->EnableEncoderObserver(true);
  producer->EnableEncoderObserver(false);  // the installed observer stays
  producer->EnableSceneChange(true);
  producer->EnableSceneChange(true);  // the same object again
  ASSERT_TRUE(sender->stats && sender->scene);
  // Each enabling call goes through to the sender, even when an observer is already in place.
  EXPECT_EQ(sender->sceneSets, 2);
  sender->stats->OnKeyFrameRequested();
  sender->stats->OnTargetBitrateUpdated(300000);
  sender->scene->OnSceneChanged(4, true);

  // Observers kept by someone else (an encoder mid-call) must not reach the freed producer.
  rtc::scoped_refptr<webrtc::EncoderStatsFeedback> heldStats = sender->stats;
  rtc::scoped_refptr<webrtc::SceneChangeFeedback> heldScene = sender->scene;
  producer.reset();
  // The destructor takes both observers off the sender, which covers an encoder that asks the
  // sender later. The held references cover one that already has the observer in hand.
  EXPECT_FALSE(sender->stats);
  EXPECT_FALSE(sender->scene);
  heldStats->OnKeyFrameRequested();
  heldScene->OnSceneChanged(1, false);
  // Three entries from the calls before the reset and none from the two after it.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"keyframe", "bitrate 300000", "scene 4 true"}));
}

// Unlike the encoder observer, which stays installed when it is switched off, the scene observer
// is taken off the sender. A holder of the old object is cut off too, even though the producer is
// still alive.
TEST_F(ProducerTest, DisabledSceneChangeIsRemoved) {
  auto producer = Make(video.get());
  producer->EnableSceneChange(true);
  rtc::scoped_refptr<webrtc::SceneChangeFeedback> held = sender->scene;
  producer->EnableSceneChange(false);
  EXPECT_FALSE(sender->scene);
  held->OnSceneChanged(1, true);
  EXPECT_TRUE(calls.log.empty());
}

TEST_F(ProducerTest, SeiMessagesQueueOnOneTransformerThatLeavesWithTheProducer) {
  auto producer = Make(video.get());
  // The explicit length 3 carries the zero byte along; built from the bare literal, the string
  // would end after "a".
  producer->SendSEIMessage(std::string("a\0b", 3), SEI_PAYLOAD_TYPE_USER_DATA_UNREGISTERED);
  producer->SendSEIMessage("second", SEI_PAYLOAD_TYPE_USER_DATA_UNREGISTERED);
  ASSERT_TRUE(sender->transformer);
  EXPECT_EQ(sender->transformerSets, 1);
  // The cast is unchecked and relies on the producer installing this very type. The pointer owns
  // nothing and lives by the sender's reference, so it is not used after the reset.
  auto* sei = static_cast<FrameH264SEITransformer*>(sender->transformer.get());
  // No frame passes through in this test, so both messages are still waiting.
  EXPECT_EQ(sei->QueuedSEIMessages(), 2u);
  producer.reset();
  EXPECT_FALSE(sender->transformer);
}

// Derives from the producer fixture to reuse its tracks and the shared call log.
class ConsumerTest : public ProducerTest {
 protected:
  std::unique_ptr<Consumer> MakeConsumer(webrtc::MediaStreamTrackInterface* track) {
    return std::make_unique<Consumer>(&calls, &calls, "c1", "stream-7", "1", "p1", receiver.get(), track,
                                      nlohmann::json::object(), nlohmann::json::object());
  }
  rtc::scoped_refptr<ScriptedReceiver> receiver{new rtc::RefCountedObject<ScriptedReceiver>()};
};

TEST_F(ConsumerTest, InstallsObserverAndStreamIdAndForwardsDecoderFeedback) {
  auto consumer = MakeConsumer(audio.get());
  EXPECT_EQ(receiver->streamId, "stream-7");
  ASSERT_TRUE(receiver->observer);
  ASSERT_TRUE(receiver->packetObserver);
  // The frame is reported as video although the track is audio, and it is still forwarded: the
  // reported type does not filter the call.
  receiver->observer->OnFirstFrameDecoded(cricket::MEDIA_TYPE_VIDEO);
  receiver->observer->OnSeiMsgReceived("abc");
  receiver->packetObserver->OnFirstPacketReceived(cricket::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"firstframe", "sei abc", "firstpacket"}));
  // The consumer leaves the receiver's observer before it goes.
  consumer.reset();
  EXPECT_EQ(receiver->packetObserver, nullptr);
}

TEST_F(ConsumerTest, LateDecoderFeedbackAfterDestructionGoesNowhere) {
  auto consumer = MakeConsumer(video.get());
  // Without this reference the observer could be freed as soon as the receiver lets go of it, and
  // there would be nothing left to call late.
  rtc::scoped_refptr<webrtc::DecoderStatsFeedback> held = receiver->observer;
  consumer.reset();
  EXPECT_FALSE(receiver->observer);
  held->OnSeiMsgReceived("late");
  held->OnFirstFrameDecoded(cricket::MEDIA_TYPE_VIDEO);
  EXPECT_TRUE(calls.log.empty());
}

TEST_F(ConsumerTest, PauseResumeAndAudioLevel) {
  receiver->level = webrtc::MakeZRTCAudioLevel(7, -20);
  auto consumer = MakeConsumer(audio.get());
  EXPECT_EQ(consumer->GetAudioLevel(), (nlohmann::json{{"peerId", "7"}, {"volume", -20}}));
  consumer->Pause();
  EXPECT_TRUE(consumer->IsPaused());
  EXPECT_TRUE(consumer->GetAudioLevel().is_null());
  // The count stays at the one query made before the pause, so the null came from the consumer
  // without asking the receiver.
  EXPECT_EQ(receiver->levelAsks, 1);
  audio->set_enabled(true);  // someone else re-enables the track
  // Two notions of paused part ways here. IsPaused follows the enabled flag of the track, which
  // anyone can change, while the audio level follows what was last asked of the consumer, so only
  // Resume brings it back.
  EXPECT_FALSE(consumer->IsPaused());
  EXPECT_TRUE(consumer->GetAudioLevel().is_null());  // still paused for the consumer
  consumer->Resume();
  EXPECT_FALSE(consumer->GetAudioLevel().is_null());
  EXPECT_EQ(receiver->levelAsks, 2);
  // The receiver hears true for the pause and false for the resume; the outside change of the
  // track sends it nothing.
  EXPECT_EQ(receiver->pauses, (std::vector<bool>{true, false}));
}

TEST_F(ConsumerTest, ClosedConsumerRefusesPauseButAnswersStatsAndKeyFrames) {
  auto consumer = MakeConsumer(video.get());
  consumer->Close();
  // The second Close and the TransportClosed after it must leave no trace, so the log below has a
  // single "private close".
  consumer->Close();
  consumer->TransportClosed();
  consumer->Pause();
  consumer->Resume();
  EXPECT_TRUE(video->enabled());
  // Pause and Resume on a closed consumer reach neither the track nor the receiver.
  EXPECT_TRUE(receiver->pauses.empty());
  EXPECT_TRUE(consumer->GetAudioLevel().is_null());
  EXPECT_EQ(receiver->levelAsks, 0);
  consumer->RequestKeyFrame();
  EXPECT_EQ(receiver->keyFrames, 1);
  consumer->GetStats();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"private close", "stats"}));

  calls.log.clear();
  // The same pair in the other order: once the transport has closed the consumer, Close no longer
  // tells the private listener.
  auto other = MakeConsumer(video.get());
  other->TransportClosed();
  other->Close();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"transportclose"}));
}

}  // namespace
}  // namespace sfuclient
