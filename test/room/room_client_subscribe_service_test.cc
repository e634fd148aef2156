// The room client subscribing on the local test service: a publisher made of the SDK's transport client
// sends a tone microphone and a pattern camera through the service's relay, and the room client receives
// them by each road (stream ids, by info, by SDP on a transport of the subscription's own), decoded; the
// preferred layer picks the simulcast layer received; unsubscribing ends the consumers; a failed stream
// transport is subscribed afresh; the room audio channels go on and off; and streams that come and go are
// announced.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/room/room_client.h"
#include "pc/video_track.h"
#include "test/pc/loopback_media_sources.h"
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

// ---- Adaptive subscription under a downlink limit

// Set in the copy of the test that runs inside a network namespace of its own.
constexpr char kInNamespace[] = "BRISVEL_MAS_NETNS";

// Three cameras and a microphone from alice, a downlink limit on what the router sends bob, with the
// configuration's own adaptive-subscription settings. The limit is a tbf on loopback for the packets of bob's
// receive transport only (the kernel here has no netem), so it runs in a namespace the test makes.
class AdaptiveSubscriptionServiceTest : public SubscribeServiceTest {
 protected:
  struct Scenario {
    std::vector<std::string> videos;  // lowest view priority first
    std::string audio;
    std::map<std::string, std::string> streamOfConsumer;
    int port = 0;  // where the router sends bob's media from
  };

  // Runs this test again inside a network namespace with loopback up; its output goes into the failure.
  void RunInOwnNamespace() {
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    std::string missing;
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) missing = "no network namespace (unshare -n)";
    else if (std::system("command -v tc >/dev/null 2>&1 && command -v ip >/dev/null 2>&1") != 0) missing = "no tc or ip";
    if (!missing.empty()) {
      if (ci) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string command = std::string(kInNamespace) + "=1 timeout 300 unshare -n sh -c " +
                                "'ip link set lo up && exec \"$0\" --gtest_filter=\"$1\" --gtest_color=no' '" + self +
                                "' '" + filter + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    const size_t tail = output.size() > 20000 ? output.size() - 20000 : 0;
    EXPECT_EQ(status, 0) << output.substr(tail);
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output.substr(tail);
  }

  static bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  // Everything the router sends from `port` goes through a tbf of `kbps`.
  static bool Limit(int port, int kbps) {
    return Sh("tc qdisc add dev lo root handle 1: htb default 10") &&
           Sh("tc class add dev lo parent 1: classid 1:10 htb rate 10gbit") &&
           Sh("tc class add dev lo parent 1: classid 1:20 htb rate 10gbit") &&
           Sh("tc qdisc add dev lo parent 1:20 handle 20: tbf rate " + std::to_string(kbps) +
              "kbit burst 16kb latency 100ms") &&
           Sh("tc filter add dev lo protocol ip parent 1: prio 1 u32 match ip sport " + std::to_string(port) +
              " 0xffff flowid 1:20");
  }
  static bool Lift() { return Sh("tc filter del dev lo parent 1: prio 1"); }
  // Packets the limit dropped so far.
  static long Dropped() {
    FILE* pipe = popen("tc -s qdisc show dev lo parent 1:20", "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[1024];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    const size_t at = text.find("dropped ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 8);
  }

  // The configuration's defaults for adaptive subscription, as the SDK registry gives them.
  void AdaptiveSubscription(bool on) {
    extraTuning_ = {{"enable_mas", on ? "true" : "false"},
                    // Streams on the shared receive transport take part too.
                    {"mas_mode", "2"},
                    {"enable_mas_fast_degration", "true"},
                    {"downgrade_capability", "3"},
                    {"ssbwe_effective_threshold", "2000"},
                    {"ssbwe_rtt_threshold", "2000"},
                    {"mas_downgrade_min_interval", "300"},
                    {"mas_upgrade_min_interval", "2500"},
                    {"mas_min_reupgrade_interval_ms", "6500"},
                    {"mas_max_reupgrade_interval_ms", "60000"},
                    {"mas_audio_expand_threshold", "15.0"},
                    {"mas_screen_block_threshold", "20.0"},
                    {"mas_recv_base_bwe_scale", "0.7"},
                    {"mas_active_recover_confidence_threshold", "8"},
                    {"mas_active_recover_loss_threshold", "45.0"}};
    // The statistics report (which starts the audio's stall share afresh) every 2 s.
    extraConfig_ = {{"interval_getStats", "2"}};
  }

  // Alice publishes; bob subscribes all four and ranks the cameras; all of it flows.
  void Publish(Scenario* scene) {
    ASSERT_TRUE(StartWithPublisher());
    for (int i = 0; i < 3; ++i) {
      auto source = factory_->CreateVideoSource(false);
      auto track = factory_->CreateVideoTrack("camera" + std::to_string(i), source.get());
      cameras_.push_back(std::make_unique<webrtc::test::PatternCamera>(
          static_cast<webrtc::VideoTrackSource*>(source.get()), 320, 180));
      const std::string id =
          alice_->Produce(track.get(), nullptr, {{"preferCodec", "VP8"}}, {{"deviceType", 1}, {"resolution", "180"}});
      ASSERT_FALSE(id.empty());
      scene->videos.push_back(id);
    }
    scene->audio = PublishMicrophone();
    ASSERT_FALSE(scene->audio.empty());
    ASSERT_TRUE(JoinAsBob());
    json joined = service_->WaitEvent([](const json& e) { return IsEvent(e, "joined") && e["user"] == "bob"; });
    ASSERT_FALSE(joined.is_null());
    json infos = json::array();
    for (const std::string& id : scene->videos) infos.push_back({{"streamId", id}, {"spatialLayer", 1}, {"subModel", 1}});
    client_->subscribeStreams(json({{"streamIds", {scene->audio}}}).dump());
    client_->subscribeStreamsByInfo(json({{"subInfos", infos}}).dump());
    ASSERT_TRUE(WaitUntil([&] { return subscriber_.newConsumerCount() == 4; }));
    for (size_t i = 0; i < scene->videos.size(); ++i) client_->SetVideoViewPriority(scene->videos[i], int(i) + 1);
    for (const std::string& id : scene->videos) scene->streamOfConsumer[WaitConsumerEvent("consumer", id)["consumer"]] = id;
    json recv = service_->WaitEvent([&](const json& e) {
      return IsEvent(e, "transport") && e["state"] == "connected" && e["direction"] == "recv" && e["peer"] == joined["peer"];
    });
    ASSERT_FALSE(recv.is_null());
    scene->port = recv.value("port", 0);
    ASSERT_GT(scene->port, 0);
    ASSERT_TRUE(FramesGrow(60)) << subscriber_.frames.ToJson().dump();
    ASSERT_TRUE(TonePlayed()) << playout_.ToJson().dump();
  }

  // What the router sends bob, in kbit/s, over `ms`.
  int BobsKbps(const Scenario& scene, int ms) {
    auto octets = [&] {
      json rooms = service_->Command({{"cmd", "streams"}})["rooms"];
      int64_t sum = 0;
      for (const json& room : rooms)
        for (const json& c : room["consumers"])
          if (scene.streamOfConsumer.count(c.value("id", "")) || c.value("stream", "") == scene.audio)
            sum += c.value("octets", int64_t{0}) + 50 * c.value("packets", int64_t{0});
      return sum;
    };
    const int64_t before = octets();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return static_cast<int>((octets() - before) * 8 / ms);
  }

  // Requests of `name` since `since` (a request's seq), for bob's video consumers.
  std::vector<json> AskedOf(const Scenario& scene, const std::string& name, int64_t since) {
    std::vector<json> asked;
    for (const json& r : service_->Requests(name))
      if (r.value("seq", int64_t{0}) > since && scene.streamOfConsumer.count(r["body"].value("consumerId", "")))
        asked.push_back(r);
    return asked;
  }
  int64_t LastSeq() {
    std::vector<json> all = service_->Requests();
    return all.empty() ? 0 : all.back().value("seq", int64_t{0});
  }
  // The layer changes that lower a stream (to a layer below the subscribed one) and its pauses.
  std::vector<json> Degrades(const Scenario& scene, int64_t since) {
    std::vector<json> out = AskedOf(scene, "ZRTC:Signal:PauseConsumer", since);
    for (const json& r : AskedOf(scene, "ZRTC:Signal:ChangeConsumerPreferredLayers", since))
      if (r["body"].value("spatialLayer", 13) < 13) out.push_back(r);
    return out;
  }

  void TearDown() override {
    client_.reset();
    alice_.reset();
    cameras_.clear();
    SubscribeServiceTest::TearDown();
  }

  std::vector<std::unique_ptr<webrtc::test::PatternCamera>> cameras_;
};

TEST_P(AdaptiveSubscriptionServiceTest, ADownlinkLimitDegradesTheLowestPriorityStreamFirstAndItComesBackOnceLifted) {
  if (!std::getenv(kInNamespace)) return RunInOwnNamespace();
  AdaptiveSubscription(true);
  Scenario scene;
  Publish(&scene);
  if (HasFatalFailure()) return;
  const int flowing = BobsKbps(scene, 2000);
  ASSERT_GT(flowing, 100) << "kbit/s before the limit";
  const int64_t before = LastSeq();
  ASSERT_TRUE(Limit(scene.port, std::max(80, flowing / 3)));
  ASSERT_TRUE(WaitUntil([&] { return !Degrades(scene, before).empty(); }, 30000))
      << "nothing degraded; " << flowing << " kbit/s, dropped " << Dropped();
  EXPECT_GT(Dropped(), 0);
  const std::vector<json> degrades = Degrades(scene, before);
  // Requests are recorded in order: the first lowers the lowest-priority camera.
  json first = degrades.front();
  for (const json& d : degrades) if (d["seq"] < first["seq"]) first = d;
  EXPECT_EQ(scene.streamOfConsumer[first["body"]["consumerId"]], scene.videos[0]) << first.dump();
  // Let the back-off settle, then lift the limit: a paused stream is resumed, not before the re-upgrade
  // interval after the last pause.
  ASSERT_TRUE(WaitUntil([&] { return !AskedOf(scene, "ZRTC:Signal:PauseConsumer", before).empty(); }, 30000));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t lifted = LastSeq();
  ASSERT_TRUE(Lift());
  std::vector<json> resumed;
  ASSERT_TRUE(WaitUntil([&] {
    resumed = AskedOf(scene, "ZRTC:Signal:ResumeConsumer", lifted);
    return !resumed.empty();
  }, 60000)) << "no resume after the limit went";
  std::set<std::string> paused;
  int64_t lastPauseAt = 0;
  for (const json& p : AskedOf(scene, "ZRTC:Signal:PauseConsumer", before)) {
    if (p["seq"] > resumed[0]["seq"]) continue;
    paused.insert(p["body"]["consumerId"]);
    lastPauseAt = std::max(lastPauseAt, p.value("at", int64_t{0}));
  }
  EXPECT_TRUE(paused.count(resumed[0]["body"]["consumerId"])) << resumed[0].dump();
  // The re-upgrade interval, 6500 ms, less what the two requests may have taken on their way here.
  EXPECT_GE(resumed[0].value("at", int64_t{0}) - lastPauseAt, 6000);
  client_->leaveRoom(0, 0, true);
}

TEST_P(AdaptiveSubscriptionServiceTest, WithoutAdaptiveSubscriptionNothingIsAskedUnderTheLimit) {
  if (!std::getenv(kInNamespace)) return RunInOwnNamespace();
  AdaptiveSubscription(false);
  Scenario scene;
  Publish(&scene);
  if (HasFatalFailure()) return;
  const int flowing = BobsKbps(scene, 2000);
  ASSERT_GT(flowing, 100);
  const int64_t before = LastSeq();
  ASSERT_TRUE(Limit(scene.port, std::max(80, flowing / 3)));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_GT(Dropped(), 0);
  EXPECT_TRUE(Degrades(scene, before).empty());
  client_->leaveRoom(0, 0, true);
}

INSTANTIATE_TEST_SUITE_P(Road, AdaptiveSubscriptionServiceTest, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return "SocketIo"; });

}  // namespace room_client_subscribe_service_test
}  // namespace room
}  // namespace client
}  // namespace zrtc
