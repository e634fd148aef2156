// Publishing by the room client on the local test service, by both signalling roads: one room client
// publishes a microphone, a camera with its own encodings and a data stream; a second one subscribes, decodes
// the audio and video and receives every data message; unpublishing withdraws each stream from the other.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/room/room_client_service_fixture.h"
#include "test/service/service_test_member.h"
#include "test/support/media_sources.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_publish_service_test {

using brisvel_test::WaitUntil;
using json = nlohmann::json;

// Drives two room clients in one process against the local service and checks each stage from both
// ends. The publisher's reports give the stream ids, the service's recorded requests show what was
// asked of it, and the subscriber's listener gathers what arrives. Callbacks fill that listener
// under its mutex while the test polls copies of its fields. Stages build on each other: publish,
// join and subscribe, send data, check decoded media, unpublish. Camera frames enter through the
// video source, the tone through the audio device that both clients share.
constexpr double kToneHz = 440.0;

// The subscriber's listener: the tracks it is handed (video counted by a sink), data consumers, messages and
// the streams that went.
class SubscriberListener : public testing_util::RecordingListener {
 public:
  // Detaches the frame counter before it is destroyed; a track still held elsewhere would
  // otherwise go on delivering frames into a dead sink.
  ~SubscriberListener() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& t : videos_) t->RemoveSink(&frames);
  }
  void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string, std::string streamId, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the kind is looked at, so audio counts too: one microphone and one camera
    // give two entries.
    consumers.push_back(streamId);
    if (track && track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
      // The callback hands over a raw pointer. The counted reference keeps the track alive until
      // the destructor has removed the sink from it.
      rtc::scoped_refptr<webrtc::VideoTrackInterface> video(static_cast<webrtc::VideoTrackInterface*>(track));
      video->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
      videos_.push_back(video);
    }
  }
  void OnNewDataConsumer(std::string, std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    dataConsumers.push_back(streamId);
  }
  void OnDataMessage(std::string streamId, std::string label, unsigned char* data, unsigned long size,
                     bool binary) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Each message becomes one line of stream id, label, b or t for binary or text, and payload,
    // so a single vector comparison checks content, form and order. The explicit size keeps
    // payloads containing zero bytes whole.
    messages.push_back(streamId + "|" + label + "|" + (binary ? "b|" : "t|") +
                       std::string(reinterpret_cast<char*>(data), size));
  }
  void OnConsumerClosed(std::string, std::string, std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    closed.push_back(streamId);
  }
  void OnDataConsumerClosed(std::string, std::string streamId) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Shares the list with closed media consumers, so one count covers all three streams.
    closed.push_back(streamId);
  }
  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(mutex);
    return field;
  }

  brisvel_test::FrameCounter frames;
  std::vector<std::string> consumers, dataConsumers, messages, closed;

 private:
  std::vector<rtc::scoped_refptr<webrtc::VideoTrackInterface>> videos_;
};

class RoomClientPublishServiceTest : public testing_util::RoomClientServiceFixture {
 protected:
  void TearDown() override {
    // A failed assertion can end a test before either client exists, hence the null checks. Both
    // clients leave before the media sources go, and the base class releases the factory and audio
    // device last, because the microphone was built on a raw pointer to that device.
    if (bob_) bob_->leaveRoom(0, 0, true);
    bob_.reset();
    if (client_) client_->leaveRoom(0, 0, true);
    camera_.reset();
    microphone_.reset();
    RoomClientServiceFixture::TearDown();
  }

  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> Camera() {
    auto source = factory_->CreateVideoSource(false);
    camera_.reset(new brisvel_test::PatternCamera(static_cast<webrtc::VideoTrackSource*>(source.get())));
    // The track holds its own reference to the source, which therefore outlives the local one.
    return factory_->CreateVideoTrack("camera", source.get());
  }
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> Microphone() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    // The tone is fed to the audio device, not to the source created above, which only carries the
    // audio options.
    microphone_.reset(new brisvel_test::ToneMicrophone(adm_.get(), kToneHz));
    return factory_->CreateAudioTrack("microphone", source.get());
  }

  // The stream ids of the publisher's "stream published" reports, in order.
  std::vector<json> Published() {
    std::vector<json> out;
    for (const auto& r : listener_.snapshot()) {
      // Keeps the whole first entry of a successful report, so callers can read its kind and label
      // as well as its id. Only that entry is looked at.
      if (r.code == 1 && r.type == 4) out.push_back(json::parse(r.json)["streamInfos"][0]);
    }
    return out;
  }

  bool DataProducerOpen(RoomClient* client) {
    // The producers are examined on the client's own thread, and the call blocks until the answer
    // is back. The result is true as soon as one data producer's channel is open; one without a
    // wrapper or channel counts as not open.
    return client->roomClientThreadForTesting()->Invoke<bool>(RTC_FROM_HERE, [client] {
      bool open = false;
      client->roomManagerForTesting()->forEachProducerByType(stream::StreamType::kData,
                                                             [&](stream::StreamProducerInfo* info) {
        auto* wrapper = info->dataWrapper();
        open = open || (wrapper && wrapper->dataProducer &&
                        wrapper->dataProducer->GetReadyState() == webrtc::DataChannelInterface::kOpen);
      });
      return open;
    });
  }

  std::unique_ptr<brisvel_test::PatternCamera> camera_;
  std::unique_ptr<brisvel_test::ToneMicrophone> microphone_;
  // Declared before the client that reports to it through a raw pointer, so it is destroyed after
  // that client.
  SubscriberListener bobListener_;
  std::shared_ptr<RoomClient> bob_;
};

TEST_P(RoomClientPublishServiceTest, MicrophoneCameraAndDataReachAnotherUserAndUnpublishingWithdrawsThem) {
  // An ordinary room on both roads: its media goes by subscription, not over the room's audio channels.
  roomTemplate_ = 1;
  Start({});
  ASSERT_TRUE(Join("alice", "room-p").is_object());
  auto mic = Microphone();
  auto cam = Camera();
  // With null encodings the client picks its own layers, which the service's record is checked for
  // below. The publishes run in the order audio, video, data, and the indexes into the reports
  // rely on it.
  ASSERT_EQ(client_->publishStream(mic, nullptr, R"({"deviceType":0})"), 1);
  ASSERT_EQ(client_->publishStream(cam, nullptr, R"({"deviceType":1,"resolution":"360"})"), 1);
  client_->publishDataStream("chat");
  ASSERT_TRUE(WaitUntil([&] { return Published().size() == 3; })) << listener_.snapshot().size();
  const std::vector<json> published = Published();
  EXPECT_EQ(published[0]["kind"], "audio");
  EXPECT_EQ(published[1]["kind"], "video");
  EXPECT_EQ(published[2]["kind"], "data");
  EXPECT_EQ(published[2]["label"], "chat");
  const std::string audio = published[0]["streamId"], video = published[1]["streamId"],
                    data = published[2]["streamId"];

  // What the service was asked: the camera with the client's own four layers.
  std::vector<json> produces = service_->Requests("ZRTC:Signal:Produce");
  // Two and not three, because the data stream goes out under a request name of its own.
  ASSERT_EQ(produces.size(), 2u);
  EXPECT_EQ(produces[0]["body"]["kind"], "audio");
  // The microphone was published without a resolution, yet its request carries "1".
  EXPECT_EQ(produces[0]["body"]["resolution"], "1");
  EXPECT_EQ(produces[1]["body"]["kind"], "video");
  EXPECT_EQ(produces[1]["body"]["deviceType"], 1);
  EXPECT_EQ(produces[1]["body"]["resolution"], "360");
  EXPECT_EQ(produces[1]["body"]["rtpParameters"]["encodings"].size(), 4u);
  std::vector<json> dataProduces = service_->Requests("ZRTC:Signal:DataProduce");
  ASSERT_EQ(dataProduces.size(), 1u);
  EXPECT_EQ(dataProduces[0]["body"]["label"], "chat");

  // Bob finds the streams in his join answer and subscribes to each.
  bob_ = std::make_shared<RoomClient>();
  bob_->setListener(&bobListener_);
  bob_->joinRoom(JoinDocument("bob", "room-p").dump(), factory_);
  ASSERT_TRUE(bobListener_.waitFor(34, 20000));
  bob_->subscribeStreams(json({{"streamIds", {audio, video}}}).dump());
  // The extra braces make subInfos an array holding one object; with one pair fewer it would be a
  // plain object.
  bob_->subscribeDataStreamsByInfo(json({{"subInfos", {{{"streamId", data}}}}}).dump());
  // Sending waits for Bob's data consumer and then for the publisher's open channel, as a message
  // sent earlier could miss him.
  ASSERT_TRUE(WaitUntil([&] { return bobListener_.read(bobListener_.dataConsumers).size() == 1; }));

  ASSERT_TRUE(WaitUntil([&] { return DataProducerOpen(client_.get()); }));
  // The 5000-byte text does not fit into one network packet, so it has to be split and put
  // together again.
  const std::vector<std::string> sent = {"one", "two", std::string(5000, 'x')};
  for (const std::string& m : sent) client_->sendChannelData("chat", m);
  // A label no stream carries sends nothing.
  client_->sendChannelData("other", "lost");
  // At least three ends the wait, so a surplus message fails in the exact comparison below and not
  // as a timeout.
  ASSERT_TRUE(WaitUntil([&] { return bobListener_.read(bobListener_.messages).size() >= sent.size(); }));
  std::vector<std::string> expected;
  for (const std::string& m : sent) expected.push_back(data + "|chat|t|" + m);
  EXPECT_EQ(bobListener_.read(bobListener_.messages), expected);

  ASSERT_TRUE(WaitUntil([&] { return bobListener_.read(bobListener_.consumers).size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return bobListener_.frames.frames() >= 20; })) << bobListener_.frames.ToJson().dump();
  // The call's low start estimate may scale the camera down; what matters is that it is decoded.
  EXPECT_GT(bobListener_.frames.ToJson()["width"].get<int>(), 0);
  // The peak may be absent at first, so its presence is tested before it is read. With a tone of
  // 440 Hz, peaks strictly between 420 and 460 pass.
  EXPECT_TRUE(WaitUntil([&] {
    json p = playout_.ToJson();
    return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
  })) << playout_.ToJson().dump();

  client_->unPublishStreams(json({{"streamIds", {audio, video}}}).dump());
  client_->unpublishDataStream("chat", "");
  ASSERT_TRUE(WaitUntil([&] { return bobListener_.read(bobListener_.closed).size() == 3; }));
  std::vector<std::string> closed = bobListener_.read(bobListener_.closed);
  // Closings may arrive in a different order from the requests, so both lists are sorted before
  // they are compared.
  std::sort(closed.begin(), closed.end());
  std::vector<std::string> ids = {audio, video, data};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(closed, ids);
  // Unpublishing the data stream uses the same request as the media streams, which makes three.
  EXPECT_EQ(service_->Requests("ZRTC:Signal:CloseProduce").size(), 3u);
  // Counted again at the end to catch a message under the unknown label that arrived late.
  EXPECT_EQ(bobListener_.read(bobListener_.messages).size(), sent.size());
}

INSTANTIATE_TEST_SUITE_P(Roads, RoomClientPublishServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "SocketIo" : "DataChannel";
                         });

}  // namespace room_client_publish_service_test
}  // namespace room
}  // namespace client
}  // namespace zrtc
