// A remote user inside a joined room: subscribing and unsubscribing its streams, the 10 s subscribe time-out
// and late tracks, a closed consumer, the wish applied when a stream appears, rendering its video into views,
// and its decoded audio and first frame, which come on media threads.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZRoom/testing/room_fixture.h"
#include "api/call/audio_sink.h"
#include "api/video/i420_buffer.h"

namespace ZRtcEngine {
namespace testing {
namespace zrtc_remote_user_imp_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;
namespace label = zrtc::client::signal;

// The expected lines read as user, old state, new state, elapsed. In these tests a subscription
// goes from 0 to 1 when it is requested, from 1 to 2 when its track arrives, and to 3 when it is
// stopped, times out or is closed.
TEST_F(RoomTest, SubscribingVideoAndItsTrack) {
  JoinWithBob();
  // Room requests belong to sdk_thread, so the test body hands them over with OnSdk, which also
  // brings the return value back.
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  EXPECT_THAT(client_->calls(),
              ElementsAre(R"(subscribeStreamsByInfo {"subInfos":[{"spatialLayer":0,"streamId":"v2","subModel":1}]})"));
  // A track for a stream nobody owns, or of the other kind, goes to nobody.
  listener()->OnNewConsumer(RemoteAudioTrack("wrong-kind").get(), "2", "v2", false);
  listener()->OnNewConsumer(RemoteVideoTrack("stray").get(), "9", "v9", false);
  listener()->OnNewConsumer(RemoteVideoTrack("bob-video").get(), "2", "v2", false);
  Flush();
  // ElementsAre wants exactly these two lines, so it also proves that the audio track offered for
  // v2 and the track for the unknown v9 raised nothing.
  EXPECT_THAT(observer_.lines(), ElementsAre("onVideoSubscribe bob 0 1 0", "onVideoSubscribe bob 1 2 0"));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, true); }));
  // A subscribed stream is stopped at once: the state goes from 2 to 3 within the call, with no
  // Flush, and the unsubscribe is already the client's last call.
  EXPECT_EQ("onVideoSubscribe bob 2 3 0", observer_.lines().back());
  EXPECT_EQ(R"(unSubscribeStreams {"streamIds":["v2"]})", client_->calls().back());
}

// Pins the time-out to its exact edge and then covers what happens to a track that arrives after
// the failure was reported.
TEST_F(RoomTest, ASubscriptionWithNoTrackFailsAfterTenSecondsAndALateTrackIsUnsubscribed) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteAudioStream("bob", false); }));
  EXPECT_EQ(R"(subscribeStreams {"streamIds":["a2"]})", client_->calls().back());
  // 9999 ms is one short of the limit, so the tick must change nothing. The further 1 ms makes
  // exactly 10000, which already counts as expired and moves the state from 1 to 3.
  AdvanceAndTick(9999);
  EXPECT_THAT(observer_.lines(), ElementsAre("onAudioSubscribe bob 0 1 0"));
  AdvanceAndTick(1);
  EXPECT_THAT(observer_.lines(), ElementsAre("onAudioSubscribe bob 0 1 0", "onAudioSubscribe bob 1 3 0"));
  listener()->OnNewConsumer(RemoteAudioTrack("bob-audio").get(), "2", "a2", false);
  Flush();
  // The late track is first taken (3 to 2) and then given up (2 to 3) with an unsubscribe, so the
  // service does not go on sending a stream that the application was told had failed.
  EXPECT_THAT(observer_.lines(), ElementsAre("onAudioSubscribe bob 0 1 0", "onAudioSubscribe bob 1 3 0",
                                             "onAudioSubscribe bob 3 2 0", "onAudioSubscribe bob 2 3 0"));
  EXPECT_EQ(R"(unSubscribeStreams {"streamIds":["a2"]})", client_->calls().back());
}

// A stop that comes while the state is still 1 has no track to give up, so it is only remembered
// as the wish. The unsubscribe goes out once the track arrives, and the application sees 1 to 2
// followed directly by 2 to 3.
TEST_F(RoomTest, MutingWhileSubscribingUnsubscribesTheTrackThatComes) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, true); }));
  EXPECT_EQ(1u, client_->calls().size()) << "only the subscribe";
  listener()->OnNewConsumer(RemoteVideoTrack("bob-video").get(), "2", "v2", false);
  Flush();
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onVideoSubscribe bob 0 1 0", "onVideoSubscribe bob 1 2 0", "onVideoSubscribe bob 2 3 0"));
  EXPECT_EQ(R"(unSubscribeStreams {"streamIds":["v2"]})", client_->calls().back());
}

// A consumer that closes before its track came ends the subscription from 1 to 3 without passing
// through 2, and the user forgets the stream id.
TEST_F(RoomTest, AClosedConsumerIsNotReportedAsSubscribed) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  listener()->OnConsumerClosed("video", "2", "v2");
  Flush();
  EXPECT_THAT(observer_.lines(), ElementsAre("onVideoSubscribe bob 0 1 0", "onVideoSubscribe bob 1 3 0"));
  EXPECT_EQ("", OnSdk([this] { return room_->findRemoteUserById("bob")->getVideoStreamId(); }));
  // The producer's end clears the audio id and raises nothing.
  listener()->OnProducerClosed("audio", "a2");
  Flush();
  // Still the two lines from the video part: clearing the audio id left no trace at the observer.
  EXPECT_EQ(2u, observer_.lines().size());
  EXPECT_EQ("", OnSdk([this] { return room_->findRemoteUserById("bob")->getAudioStreamId(); }));
}

TEST_F(RoomTest, AStreamAskedForBeforeItIsPublishedIsSubscribedWhenItAppears) {
  JoinWithBob();
  // Dave is reported with no streams, so both requests below succeed but have no id to subscribe.
  // They stay behind as wishes, which is why no client call is expected yet.
  Report(label::ZRTC_Client_UserJoinRoom, {{"peerId", "7"}, {"userId", "dave"}, {"nickName", "Dave"}});
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("dave", kVideoSourceCamera, false); }));
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteAudioStream("dave", false); }));
  EXPECT_THAT(client_->calls(), IsEmpty());
  // Drops the lines raised so far, so that the next check sees only what the publish document
  // causes.
  observer_.clear();
  Report(label::ZRTC_Client_StreamPublished,
         {{"userId", "dave"},
          {"peerId", "7"},
          {"streamInfos", {{{"kind", "video"}, {"streamId", "v7"}}, {{"kind", "audio"}, {"streamId", "a7"}}}}});
  // For each kind the application first hears that the user is no longer muted, and only then that
  // the subscription it asked for has started.
  EXPECT_THAT(observer_.lines(), ElementsAre("onUserMuteVideo dave 0", "onVideoSubscribe dave 0 1 0",
                                             "onUserMuteAudio dave 0", "onAudioSubscribe dave 0 1 0"));
  EXPECT_THAT(client_->calls(),
              ElementsAre(R"(subscribeStreamsByInfo {"subInfos":[{"spatialLayer":0,"streamId":"v7","subModel":1}]})",
                          R"(subscribeStreams {"streamIds":["a7"]})"));
  // A publish document that empties the video unsubscribes it; an empty audio id keeps the subscription.
  client_->clearCalls();
  observer_.clear();
  // This document carries no peerId, yet its events name dave: the userId is enough to find him.
  Report(label::ZRTC_Client_StreamPublished,
         {{"userId", "dave"},
          {"streamInfos", {{{"kind", "video"}, {"streamId", ""}}, {{"kind", "audio"}, {"streamId", ""}}}}});
  // Both kinds are reported as muted, but no subscribe line follows, since a video without a track
  // is in state 1 and stopping it there sends nothing.
  EXPECT_THAT(observer_.lines(),
              ElementsAre("onUserMuteVideo dave 1", "onUserMuteAudio dave 1"));
  EXPECT_THAT(client_->calls(), IsEmpty()) << "the video was still subscribing";
}

// Follows one track through two views. A canvas may be set before there is a track, and the first
// render then happens when the track arrives.
TEST_F(RoomTest, TheRemoteVideoMovesBetweenViews) {
  JoinWithBob();
  VideoCanvas canvas;
  canvas.view = "view-a";
  ASSERT_EQ(0, OnSdk([&] { return room_->setupRemoteVideo("bob", canvas); }));
  EXPECT_EQ(-1, OnSdk([&] { return room_->setupRemoteVideo("nobody", canvas); }));
  EXPECT_THAT(context_.wrapper->renders(), IsEmpty()) << "no track yet";
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  listener()->OnNewConsumer(RemoteVideoTrack("bob-video").get(), "2", "v2", false);
  Flush();
  canvas.view = "view-b";
  canvas.renderMode = 1;
  ASSERT_EQ(0, OnSdk([&] { return room_->setupRemoteVideo("bob", canvas); }));
  // A null view takes the video off the screen: view-b gets a null stream and nothing is attached
  // after it.
  canvas.view = nullptr;
  ASSERT_EQ(0, OnSdk([&] { return room_->setupRemoteVideo("bob", canvas); }));
  // Each move releases the old view with a null stream before the new one is attached. The test
  // has overwritten canvas.view by then, so the release of view-a shows that the user keeps its
  // own copy of the canvas.
  EXPECT_THAT(context_.wrapper->renders(),
              ElementsAre(R"(stream bob-video view-a {"renderMode":0,"roomId":"room-1","streamId":"v2","userId":"bob"})",
                          R"(stream null view-a {"roomId":"room-1","streamId":"v2","userId":"bob"})",
                          R"(stream bob-video view-b {"renderMode":1,"roomId":"room-1","streamId":"v2","userId":"bob"})",
                          R"(stream null view-b {"roomId":"room-1","streamId":"v2","userId":"bob"})"));
}

// The pixels are left unset, because only the width and height reach the report.
webrtc::VideoFrame Frame(int width, int height) {
  return webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::I420Buffer::Create(width, height)).build();
}

TEST_F(RoomTest, TheFirstDecodedFrameOfARemoteVideoIsReportedOnce) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteVideoStream("bob", kVideoSourceCamera, false); }));
  rtc::scoped_refptr<webrtc::VideoTrackSource> source;
  // The source behind the track is handed out too, so the test can push frames in as a decoder
  // would.
  listener()->OnNewConsumer(RemoteVideoTrack("bob-video", &source).get(), "2", "v2", false);
  Flush();
  observer_.clear();
  std::thread decoder([&] {
    for (int i = 0; i < 5; ++i) source->sink()->OnFrame(Frame(640, 360));
  });
  // Joining before the Flush makes sure that whatever the five frames posted is queued before
  // sdk_thread is drained.
  decoder.join();
  Flush();
  EXPECT_THAT(observer_.lines(), ElementsAre("onFirstRemoteVideoFrame bob 640x360"));
  // The frames came on the decoder thread, so this checks the hop back to sdk_thread.
  for (const std::string& thread : observer_.threads()) EXPECT_EQ("sdk_thread", thread);
}

// Audio keeps arriving on its own thread while the user and then the room go away, which exercises
// the detaching of the sink during delivery.
TEST_F(RoomTest, DecodedAudioReachesTheObserversWhileTheUserComesAndGoes) {
  JoinWithBob();
  ASSERT_EQ(0, OnSdk([this] { return room_->muteRemoteAudioStream("bob", false); }));
  rtc::scoped_refptr<webrtc::RemoteAudioSource> source;
  listener()->OnNewConsumer(RemoteAudioTrack("bob-audio", &source).get(), "2", "a2", false);
  Flush();
  // Atomic because the callback writes them on the audio thread while the test thread reads them.
  std::atomic<int> delivered{0};
  std::atomic<uint64_t> bytes{0};
  OnSdk([&] {
    room_->findRemoteUserById("bob")->registerAudioFrameObserver([&](const std::string& user, const AudioFrame& f) {
      if (user == "bob") ++delivered;
      bytes = f.dataSize;
    });
  });
  // 480 samples for each of 2 channels, 10 ms at 48000 Hz: 960 values of 2 bytes make the 1920
  // bytes expected below.
  std::vector<int16_t> pcm(480 * 2, 100);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    webrtc::AudioSinkInterface::Data data;
    data.data = pcm.data();
    data.samples_per_channel = 480;
    data.sample_rate = 48000;
    data.channels = 2;
    while (!stop) source->OnData(data);
  });
  // The wait is bounded, so a broken audio path fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (observer_.audioFrames() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (observer_.audioFrames() < 10) {
    // FAIL returns from the test, and destroying a thread that is still joinable ends the process,
    // so the thread is stopped and joined first.
    stop = true;
    audio.join();
    FAIL() << "no audio reached the room";
  }
  // Bob leaves while his audio still plays; then the room itself is left.
  Report(label::ZRTC_Client_UserLeaveRoom, {{"userId", "bob"}});
  // Read while the audio thread is still pushing data. The count must stay the same to the end,
  // which it would not if the sink were still attached.
  const int afterLeave = observer_.audioFrames();
  OnSdk([this] { return room_->leaveRoom(); });
  stop = true;
  audio.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(1920u, bytes.load());
  EXPECT_EQ(1920u, observer_.lastAudioBytes());
  EXPECT_EQ(afterLeave, observer_.audioFrames()) << "no frame after the user is gone";
}

}  // namespace
}  // namespace zrtc_remote_user_imp_unittest
}  // namespace testing
}  // namespace ZRtcEngine
