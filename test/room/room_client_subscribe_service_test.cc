// The room client subscribing on the local test service: a publisher made of the SDK's transport client
// sends a tone microphone and a pattern camera through the service's relay, and the room client receives
// them by each road (stream ids, by info, by SDP on a transport of the subscription's own), decoded; the
// preferred layer picks the simulcast layer received; unsubscribing ends the consumers; a failed stream
// transport is subscribed afresh; the room audio channels go on and off; and streams that come and go are
// announced.
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/room/room_client.h"
#include "test/room/room_client_service_fixture.h"
#include "test/service/service_test_member.h"
#include "test/support/media_sources.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_subscribe_service_test {

using brisvel_test::IsEvent;
using brisvel_test::Member;
using brisvel_test::WaitUntil;
using json = nlohmann::json;

constexpr double kToneHz = 440.0;

// The facade's part: counts the frames of every video track reported, and subscribes a stream announced
// again (what the room object does with a stream that is published).
class Subscriber : public testing_util::RecordingListener {
 public:
  void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string peerId, std::string streamId,
                     bool producerPaused) override {
    if (track && track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
      static_cast<webrtc::VideoTrackInterface*>(track)->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
    RecordingListener::OnNewConsumer(track, peerId, streamId, producerPaused);
  }
  void setPublished(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    published = std::move(handler);
  }
  void OnRoomResponse(int code, int type, std::string text) override {
    std::function<void(const std::string&)> onPublished;
    {
      std::lock_guard<std::mutex> lock(publishedMutex_);
      onPublished = published;
    }
    if (code == 1 && type == 4 && onPublished) onPublished(text);
    RecordingListener::OnRoomResponse(code, type, text);
  }
  size_t newConsumerCount() { return newConsumersSnapshot().size(); }

  brisvel_test::FrameCounter frames;

 private:
  std::mutex publishedMutex_;
  std::function<void(const std::string&)> published;
};

class SubscribeServiceTest : public testing_util::RoomClientServiceFixture {
 protected:
  testing_util::RecordingListener* recorder() override { return &subscriber_; }

  // The service with `args`, the publisher "alice" joined, and the room client joined as "bob".
  Member* StartWithPublisher(std::vector<std::string> args = {}) {
    Start(std::move(args));
    if (HasFatalFailure()) return nullptr;
    options_.factory = factory_.get();
    alice_ = std::make_unique<Member>(service_.get(), "alice", "room-1", factory_, &options_);
    EXPECT_TRUE(alice_->Join()) << "the publisher did not join";
    return alice_.get();
  }
  std::string PublishMicrophone() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    auto track = factory_->CreateAudioTrack("microphone", source.get());
    microphone_ = std::make_unique<brisvel_test::ToneMicrophone>(adm_.get(), kToneHz);
    return alice_->Produce(track.get(), nullptr, json::object(), {{"deviceType", 0}});
  }
  std::string PublishCamera(std::vector<webrtc::RtpEncodingParameters>* layers = nullptr) {
    auto source = factory_->CreateVideoSource(false);
    auto track = factory_->CreateVideoTrack("camera", source.get());
    camera_ = std::make_unique<brisvel_test::PatternCamera>(static_cast<webrtc::VideoTrackSource*>(source.get()));
    const std::string id = alice_->Produce(track.get(), layers, {{"preferCodec", layers ? "VP8" : "H264"}},
                                           {{"deviceType", 1}, {"resolution", "360"}});
    // A single layer keeps its size under the call's low start estimate (its frame rate gives way).
    if (!layers) EXPECT_TRUE(alice_->KeepSizeOfLastProducer());
    return id;
  }
  bool JoinAsBob() { return Join("bob").is_object(); }

  bool TonePlayed() {
    return WaitUntil([&] {
      json p = playout_.ToJson();
      return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
    });
  }
  bool Silent() {
    return WaitUntil([&] {
      json p = playout_.ToJson();
      return p.contains("rms") && p["rms"].get<double>() < 1.0;
    });
  }
  // Waits until `n` more frames were decoded, at `width` when given.
  bool FramesGrow(int n, int width = 0) {
    const int before = subscriber_.frames.frames();
    return WaitUntil([&] {
      json f = subscriber_.frames.ToJson();
      return f["frames"].get<int>() >= before + n && (width == 0 || f["width"] == width);
    });
  }
  // The service's record of a consumer it made for `stream`.
  json WaitConsumerEvent(const std::string& ev, const std::string& stream) {
    return service_->WaitEvent([&](const json& e) { return IsEvent(e, ev) && e.value("stream", "") == stream; });
  }
  size_t RecordsHeld() {
    return client_->roomClientThreadForTesting()->Invoke<size_t>(RTC_FROM_HERE, [this] {
      return client_->roomManagerForTesting()->consumerSize(stream::StreamType::kAll);
    });
  }

  void TearDown() override {
    // The room client goes before the tracks it renders into and the publisher before its sources.
    client_.reset();
    alice_.reset();
    camera_.reset();
    microphone_.reset();
    RoomClientServiceFixture::TearDown();
  }

  Subscriber subscriber_;
  sfuclient::PeerConnection::Options options_;
  std::unique_ptr<Member> alice_;
  std::unique_ptr<brisvel_test::PatternCamera> camera_;
  std::unique_ptr<brisvel_test::ToneMicrophone> microphone_;
};

// ---- Both signalling roads

TEST_P(SubscribeServiceTest, ByStreamIdAndByInfoTheMediaIsDecodedAndUnsubscribingEndsIt) {
  roomTemplate_ = 1;
  ASSERT_TRUE(StartWithPublisher());
  const std::string audio = PublishMicrophone();
  const std::string video = PublishCamera();
  ASSERT_FALSE(audio.empty() || video.empty());
  ASSERT_TRUE(JoinAsBob());

  client_->subscribeStreams(json({{"streamIds", {audio}}}).dump());
  client_->subscribeStreamsByInfo(json({{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}).dump());
  ASSERT_TRUE(WaitUntil([&] { return subscriber_.newConsumerCount() == 2; }));
  auto reported = subscriber_.newConsumersSnapshot();
  EXPECT_EQ(reported[0].streamId, audio);
  EXPECT_EQ(reported[0].kind, "audio");
  EXPECT_EQ(reported[1].streamId, video);
  EXPECT_EQ(reported[1].kind, "video");
  EXPECT_EQ(reported[1].peerId, "1");
  EXPECT_TRUE(FramesGrow(20, brisvel_test::PatternCamera::kWidth)) << subscriber_.frames.ToJson().dump();
  EXPECT_EQ(subscriber_.frames.ToJson()["height"], brisvel_test::PatternCamera::kHeight);
  EXPECT_TRUE(TonePlayed()) << playout_.ToJson().dump();
  // Each consumer was resumed by its id; over socket.io each push was acknowledged with it.
  EXPECT_EQ(service_->Requests("ZRTC:Signal:ResumeConsumer").size(), 2u);
  if (road() == 0) {
    EXPECT_FALSE(service_->WaitEvent([](const json& e) {
                   return IsEvent(e, "ack") && e.value("name", "") == "ZRTC:Client:Consumers" &&
                          !e.value("consumerId", "").empty();
                 }).is_null());
  }

  const std::string audioConsumer = WaitConsumerEvent("consumer", audio).value("consumer", "");
  const std::string videoConsumer = WaitConsumerEvent("consumer", video).value("consumer", "");
  client_->unSubscribeStreams(json({{"streamIds", {audio, video}}}).dump());
  for (const std::string& consumer : {audioConsumer, videoConsumer}) {
    EXPECT_FALSE(service_->WaitEvent([&](const json& e) {
                   return IsEvent(e, "consumerClosed") && e.value("consumer", "") == consumer &&
                          e.value("why", "") == "unsubscribed";
                 }).is_null())
        << consumer;
  }
  EXPECT_EQ(RecordsHeld(), 0u);
  client_->leaveRoom(0, 0, true);
}

TEST_P(SubscribeServiceTest, TheRoomAudioChannelsGoOnAndOff) {
  roomTemplate_ = 2;
  ASSERT_TRUE(StartWithPublisher({"--audio-channels", "2"}));
  ASSERT_FALSE(PublishMicrophone().empty());
  ASSERT_TRUE(JoinAsBob());
  client_->subscribeMillionAudio();
  EXPECT_TRUE(TonePlayed()) << playout_.ToJson().dump();
  // The data-channel road's join answer lists the channels; over socket.io they are asked for.
  EXPECT_EQ(service_->Requests("ZRTC:Signal:GetChannelConsumers").size(), road() == 0 ? 1u : 0u);
  EXPECT_TRUE(subscriber_.newConsumersSnapshot().empty());

  client_->unSubscribeMillionAudio();
  EXPECT_TRUE(Silent()) << playout_.ToJson().dump();
  client_->subscribeMillionAudio();
  EXPECT_TRUE(TonePlayed()) << playout_.ToJson().dump();
  client_->leaveRoom(0, 0, true);
}

INSTANTIATE_TEST_SUITE_P(Roads, SubscribeServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "SocketIo" : "DataChannel";
                         });

// ---- What does not depend on the signalling road

class SubscribeServiceOneRoadTest : public SubscribeServiceTest {};

TEST_P(SubscribeServiceOneRoadTest, BySdpOnATransportOfItsOwnAndBackAfterItFails) {
  ASSERT_TRUE(StartWithPublisher({"--video-sub-mode", "2"}));
  const std::string video = PublishCamera();
  ASSERT_FALSE(video.empty());
  ASSERT_TRUE(JoinAsBob());
  // The facade subscribes what is announced again.
  RoomClient* client = client_.get();
  subscriber_.setPublished([client](const std::string& text) {
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("userId", "") != "alice") return;
    for (const json& info : doc["streamInfos"]) {
      client->subscribeStreamsByInfo(
          json({{"subInfos", {{{"streamId", info["streamId"]}, {"spatialLayer", 0}, {"subModel", 1}}}}}).dump());
    }
  });
  client_->subscribeStreamsByInfo(json({{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}).dump());
  ASSERT_TRUE(WaitUntil([&] { return subscriber_.newConsumerCount() == 1; }));
  EXPECT_TRUE(FramesGrow(20, brisvel_test::PatternCamera::kWidth)) << subscriber_.frames.ToJson().dump();
  json first = WaitConsumerEvent("consumer", video);
  ASSERT_EQ(first.value("transport", ""), "stream");
  EXPECT_TRUE(service_->Requests("ZRTC:Signal:SubscribeStreamsByInfo").empty());

  // The server's end of the subscription's transport goes; the engine's ICE reports the transport failed
  // once its checks time out, which the test does at once.
  json transportUp = service_->WaitEvent([](const json& e) {
    return IsEvent(e, "transport") && e["state"] == "connected" && e["direction"] == "stream";
  });
  ASSERT_FALSE(transportUp.is_null());
  ASSERT_EQ(service_->Command({{"cmd", "closeTransport"}, {"transport", transportUp["id"]}})["ok"], true);
  sfuclient::Transport* failed = client_->roomClientThreadForTesting()->Invoke<sfuclient::Transport*>(
      RTC_FROM_HERE, [&] {
        auto* record = client_->roomManagerForTesting()->containConsumerByStreamId(video, nullptr);
        return record ? record->transport.get() : nullptr;
      });
  ASSERT_NE(failed, nullptr);
  client_->streamTransportListenerForTesting()->OnConnectionStateChange(failed, "failed");

  ASSERT_TRUE(WaitUntil([&] { return subscriber_.newConsumerCount() == 2; }));
  auto closed = subscriber_.closedConsumersSnapshot();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].streamId, video);
  EXPECT_EQ(service_->Requests("ZRTC:Signal:SubscribeStreamsBySdp").size(), 2u);
  EXPECT_TRUE(FramesGrow(20, brisvel_test::PatternCamera::kWidth)) << subscriber_.frames.ToJson().dump();
  EXPECT_EQ(RecordsHeld(), 1u);
  client_->leaveRoom(0, 0, true);
}

TEST_P(SubscribeServiceOneRoadTest, ThePreferredLayerPicksTheSimulcastLayerReceived) {
  ASSERT_TRUE(StartWithPublisher());
  // Two active layers on the publisher's sender.
  std::vector<webrtc::RtpEncodingParameters> layers = brisvel_test::TwoSimulcastLayers();
  const std::string video = PublishCamera(&layers);
  ASSERT_FALSE(video.empty());
  ASSERT_TRUE(JoinAsBob());
  client_->subscribeStreamsByInfo(json({{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}}}).dump());
  EXPECT_TRUE(FramesGrow(10, brisvel_test::PatternCamera::kWidth / 2)) << subscriber_.frames.ToJson().dump();
  client_->changeStreamLayer(video, 1, 1);
  EXPECT_TRUE(FramesGrow(10, brisvel_test::PatternCamera::kWidth)) << subscriber_.frames.ToJson().dump();
  auto asked = service_->Requests("ZRTC:Signal:ChangeConsumerPreferredLayers");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["body"]["spatialLayer"], 1);
  // And back down.
  client_->changeStreamLayer(video, 1, 0);
  EXPECT_TRUE(FramesGrow(10, brisvel_test::PatternCamera::kWidth / 2)) << subscriber_.frames.ToJson().dump();
  client_->leaveRoom(0, 0, true);
}

TEST_P(SubscribeServiceOneRoadTest, StreamsThatArePublishedAndWithdrawnAreAnnounced) {
  ASSERT_TRUE(StartWithPublisher());
  ASSERT_TRUE(JoinAsBob());
  const std::string audio = PublishMicrophone();
  ASSERT_FALSE(audio.empty());
  ASSERT_TRUE(subscriber_.waitFor(4, 20000));
  json announced;
  for (const auto& r : subscriber_.snapshot())
    if (r.type == 4) announced = json::parse(r.json);
  EXPECT_EQ(announced["userId"], "alice");
  ASSERT_EQ(announced["streamInfos"].size(), 1u);
  EXPECT_EQ(announced["streamInfos"][0]["streamId"], audio);
  EXPECT_EQ(client_->audioPublishersForTesting(), (std::vector<std::string>{"1"}));

  client_->subscribeStreams(json({{"streamIds", {audio}}}).dump());
  ASSERT_TRUE(WaitUntil([&] { return subscriber_.newConsumerCount() == 1; }));
  ASSERT_TRUE(alice_->Unpublish(0));
  ASSERT_TRUE(WaitUntil([&] { return subscriber_.closedConsumersSnapshot().size() == 1; }));
  auto closed = subscriber_.closedConsumersSnapshot()[0];
  EXPECT_EQ(closed.kind, "audio");
  EXPECT_EQ(closed.peerId, "1");
  EXPECT_EQ(closed.streamId, audio);
  EXPECT_EQ(RecordsHeld(), 0u);
  EXPECT_TRUE(client_->audioPublishersForTesting().empty());
  client_->leaveRoom(0, 0, true);
}

INSTANTIATE_TEST_SUITE_P(Road, SubscribeServiceOneRoadTest, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return "SocketIo"; });

}  // namespace room_client_subscribe_service_test
}  // namespace room
}  // namespace client
}  // namespace zrtc
