// Media through the local service between two users of the SDK's own transport client: one publishes a
// microphone, a camera and a data stream on its send transport, the other consumes them on its receive
// transport (or on a transport of each subscription's own) and decodes them. The service forwards RTP and
// SCTP between the two werift transports.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Device.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "pc/test/peer_connection_test_util.h"
#include "test/service/service_test_user.h"
#include "test/support/local_service.h"
#include "test/support/media_sources.h"

namespace {

using brisvel_test::FrameCounter;
using brisvel_test::LocalService;
using brisvel_test::User;
using json = nlohmann::json;

constexpr double kToneHz = 440.0;

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A user's transports, producers and consumers, on the test thread; its listener answers the transports'
// negotiation with the user's signalling, as the room client does.
class Member : public brisvel_test::QuietTransportListeners {
 public:
  Member(LocalService* service, const std::string& name, const std::string& room,
         rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, sfuclient::PeerConnection::Options* options)
      : options_(options),
        user_(0, service->origin(), brisvel_test::ServiceQuery(0, name, room), factory,
              {"ZRTC:Client:StreamPublished", "ZRTC:Client:Consumers", "ZRTC:Client:DataConsumers",
               "ZRTC:Client:ConsumerSdp"}) {}
  ~Member() override {
    for (auto& c : consumers_) {
      if (auto* video = VideoOf(c.get())) video->RemoveSink(&frames_);
    }
    data_consumers_.clear();
    consumers_.clear();
    data_producers_.clear();
    producers_.clear();
    send_.reset();
    recv_.reset();
    stream_transports_.clear();
  }

  // Connect answer, device, both transports, join.
  bool Join() {
    json connect = user_.Note("ZRTC:Client:Connect");
    if (!connect.is_object() || connect["connectResult"] != true) return false;
    room_id_ = connect.value("sRoomId", "");
    json caps = user_.RequestSync("ZRTC:Signal:GetRtpCapabilities", {{"sdkVersion", "9.9.9"}});
    if (caps["ok"] != true) return false;
    device_.Load(caps["data"]["rtpCapabilities"], options_, true);
    json s = user_.RequestSync("ZRTC:Signal:CreateWebRtcTransport", {{"forceTcp", false}, {"producing", true},
                                                                       {"consuming", false}});
    json r = user_.RequestSync("ZRTC:Signal:CreateWebRtcTransport",
                               {{"forceTcp", false}, {"producing", false}, {"consuming", true},
                                {"sctpCapabilities", device_.GetSctpCapabilities()}});
    if (s["ok"] != true || r["ok"] != true) return false;
    const json& sd = s["data"];
    const json& rd = r["data"];
    send_.reset(device_.CreateSendTransport(this, sd["id"], sd["iceParameters"], sd["iceCandidates"],
                                            sd["dtlsParameters"], json(), sd["sctpParameters"], options_));
    recv_.reset(device_.CreateRecvTransport(this, rd["id"], rd["iceParameters"], rd["iceCandidates"],
                                            rd["dtlsParameters"], json(), rd["sctpParameters"], options_));
    json joined = user_.Request("ZRTC:Signal:JoinRoom", {{"device", {{"deviceType", "linux"}}},
                                                          {"rtpCapabilities", device_.GetRtpCapabilities()},
                                                          {"sctpCapabilities", device_.GetSctpCapabilities()}});
    join_answer_ = user_.Note("ZRTC:Signal:JoinRoom");
    return send_ && recv_ && joined["ok"] == true && join_answer_.is_object();
  }

  // The stream id the service gave the producer of `track`; empty when producing failed.
  std::string Produce(webrtc::MediaStreamTrackInterface* track, const std::vector<webrtc::RtpEncodingParameters>* enc,
                      const json& codecOptions, const json& appData) {
    last_stream_id_.clear();
    std::unique_ptr<sfuclient::Producer> p(send_->Produce(this, track, enc, &codecOptions, appData));
    if (!p) return "";
    producers_.push_back(std::move(p));
    return last_stream_id_;
  }

  std::string ProduceData(const std::string& label) {
    last_stream_id_.clear();
    std::unique_ptr<sfuclient::DataProducer> p(send_->ProduceData(this, label, "udp", true, 0, 0, {{"label", label}}));
    if (!p) return "";
    data_producers_.push_back(std::move(p));
    return last_stream_id_;
  }

  // Consumes what a "ZRTC:Client:Consumers" push (or a room audio channel) describes and resumes it.
  sfuclient::Consumer* Consume(json push, bool resume = true) {
    json rtp = push["rtpParameters"];
    std::unique_ptr<sfuclient::Consumer> c(recv_->Consume(this, push["consumerId"], push["streamId"], push["producerId"],
                                                          push["kind"], &rtp, push["appData"]));
    return Keep(std::move(c), resume);
  }

  sfuclient::Consumer* Keep(std::unique_ptr<sfuclient::Consumer> c, bool resume = true) {
    if (!c) return nullptr;
    if (auto* video = VideoOf(c.get())) video->AddOrUpdateSink(&frames_, rtc::VideoSinkWants());
    if (resume) user_.Request("ZRTC:Signal:ResumeConsumer", {{"consumerId", c->GetId()}});
    consumers_.push_back(std::move(c));
    return consumers_.back().get();
  }

  sfuclient::DataConsumer* ConsumeData(const json& push) {
    std::unique_ptr<sfuclient::DataConsumer> c(
        recv_->ConsumeData(this, push["consumerId"], push["producerId"], push["label"], push["protocol"], json::object()));
    if (!c) return nullptr;
    data_consumers_.push_back(std::move(c));
    return data_consumers_.back().get();
  }

  // A subscription's own transport: its DTLS side goes with the request, the server's offer comes back.
  sfuclient::Consumer* SubscribeBySdp(const std::string& stream_id, const std::string& tid) {
    std::shared_ptr<sfuclient::StreamTransport> t = device_.CreateStreamTransport(recv_->GetId(), this, options_);
    if (!t) return nullptr;
    stream_transports_.push_back(t);
    user_.Request("ZRTC:Signal:SubscribeStreamsBySdp",
                  {{"subInfos", {{{"streamId", stream_id}, {"spatialLayer", 0}, {"subModel", 1},
                                  {"dtlsParameters", t->GetLocalDtlsParameters()}, {"appData", {{"tid", tid}}}}}},
                   {"appData", {{"noResume", 1}}}});
    json note = user_.Note("ZRTC:Client:ConsumerSdp");
    if (!note.is_object() || note["appData"]["tid"] != tid) return nullptr;
    t->SetId(note["streamId"]);
    std::unique_ptr<sfuclient::Consumer> c(t->Consume(this, note["consumerId"], note["consumerId"], note["streamId"],
                                                      "video", note["sdp"], json::object()));
    return Keep(std::move(c));
  }

  void SendData(const std::string& text) {
    data_producers_.back()->Send(webrtc::DataBuffer(text));
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  bool DataProducerOpen() { return data_open_.load(); }

  User& user() { return user_; }
  // The call's estimate starts low and a busy machine sheds load: the last producer keeps its camera's size
  // (its frame rate gives way instead), so what is decoded shows that the service forwards it unchanged.
  bool KeepSizeOfLastProducer() {
    if (producers_.empty() || !producers_.back()->GetRtpSender()) return false;
    webrtc::RtpSenderInterface* sender = producers_.back()->GetRtpSender();
    webrtc::RtpParameters parameters = sender->GetParameters();
    parameters.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    return sender->SetParameters(parameters).ok();
  }
  const json& join_answer() const { return join_answer_; }
  const std::string& room_id() const { return room_id_; }
  FrameCounter& frames() { return frames_; }

  // The transport client's listeners.
  bool OnConnect(sfuclient::Transport* transport, const json& dtlsParameters, const json&) override {
    // A subscription's own transport sent its DTLS side with the subscription.
    if (transport != send_.get() && transport != recv_.get()) return true;
    return user_.RequestSync("ZRTC:Signal:ConnectWebRtcTransport",
                             {{"transportId", transport->GetId()}, {"dtlsParameters", dtlsParameters}})
        .value("ok", false);
  }
  std::string OnProduce(sfuclient::SendTransport* transport, const std::string& kind, json rtpParameters,
                        const json& appData) override {
    json reply = user_.RequestSync(
        "ZRTC:Signal:Produce", {{"transportId", transport->GetId()}, {"kind", kind},
                                {"deviceType", appData.value("deviceType", 0)},
                                {"resolution", kind == "audio" ? "1" : appData.value("resolution", "")},
                                {"streamName", transport->GetId() + kind}, {"rtpParameters", rtpParameters},
                                {"appData", appData}});
    if (reply["ok"] != true) return "";
    last_stream_id_ = reply["data"].value("streamId", "");
    return reply["data"].value("producerId", "");
  }
  std::string OnProduceData(sfuclient::SendTransport* transport, const json& sctpStreamParameters,
                            const std::string& label, const std::string& protocol, const json& appData) override {
    json reply = user_.RequestSync("ZRTC:Signal:DataProduce",
                                   {{"transportId", transport->GetId()}, {"label", label}, {"protocol", protocol},
                                    {"sctpStreamParameters", sctpStreamParameters}, {"appData", appData}});
    if (reply["ok"] != true) return "";
    last_stream_id_ = reply["data"].value("streamId", "");
    return reply["data"].value("producerId", "");
  }
  void OnOpen(sfuclient::DataProducer*) override { data_open_ = true; }
  void OnMessage(sfuclient::DataConsumer*, const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(buffer.data.cdata<char>(), buffer.size());
  }

 private:
  static webrtc::VideoTrackInterface* VideoOf(sfuclient::Consumer* c) {
    auto* track = c->GetTrack();
    if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) return nullptr;
    return static_cast<webrtc::VideoTrackInterface*>(track);
  }

  sfuclient::PeerConnection::Options* options_;
  User user_;
  sfuclient::Device device_;
  std::unique_ptr<sfuclient::SendTransport> send_;
  std::unique_ptr<sfuclient::RecvTransport> recv_;
  std::vector<std::shared_ptr<sfuclient::StreamTransport>> stream_transports_;
  std::vector<std::unique_ptr<sfuclient::Producer>> producers_;
  std::vector<std::unique_ptr<sfuclient::DataProducer>> data_producers_;
  std::vector<std::unique_ptr<sfuclient::Consumer>> consumers_;
  std::vector<std::unique_ptr<sfuclient::DataConsumer>> data_consumers_;
  FrameCounter frames_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::atomic<bool> data_open_{false};
  json join_answer_;
  std::string room_id_;
  std::string last_stream_id_;
};

class LocalServiceMediaTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--sign-key", brisvel_test::kServiceSignKey});
    service_.reset(new LocalService(args));
    ASSERT_TRUE(service_->started()) << "the service did not start";
    brisvel_test::PointSdkAt(*service_);
    adm_ = webrtc::ios_adm::CustomAudioDeviceModule::Create(brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            &playout_);
    factory_ = webrtc::test::CreateLoopbackFactory(adm_);
    ASSERT_TRUE(factory_);
    options_.factory = factory_.get();
  }

  void TearDown() override {
    camera_.reset();
    microphone_.reset();
    members_.clear();
    factory_ = nullptr;
    adm_ = nullptr;
    service_.reset();
    brisvel_test::ResetSdkSettings();
  }

  Member* Join(const std::string& name, const std::string& room) {
    members_.push_back(std::make_unique<Member>(service_.get(), name, room, factory_, &options_));
    EXPECT_TRUE(members_.back()->Join()) << name << " did not join";
    return members_.back().get();
  }

  rtc::scoped_refptr<webrtc::VideoTrackInterface> Camera() {
    auto source = factory_->CreateVideoSource(false);
    auto track = factory_->CreateVideoTrack("camera", source.get());
    camera_.reset(new brisvel_test::PatternCamera(static_cast<webrtc::VideoTrackSource*>(source.get())));
    return track;
  }

  rtc::scoped_refptr<webrtc::AudioTrackInterface> Microphone() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    auto track = factory_->CreateAudioTrack("microphone", source.get());
    microphone_.reset(new brisvel_test::ToneMicrophone(adm_.get(), kToneHz));
    return track;
  }

  json Streams() { return service_->Command({{"cmd", "streams"}})["rooms"][0]; }

  std::unique_ptr<LocalService> service_;
  brisvel_test::Playout playout_;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> adm_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  sfuclient::PeerConnection::Options options_;
  std::unique_ptr<brisvel_test::PatternCamera> camera_;
  std::unique_ptr<brisvel_test::ToneMicrophone> microphone_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(LocalServiceMediaTest, AudioVideoAndDataPublishedByOneAreDecodedByTheOther) {
  Start();
  Member* alice = Join("alice", "room-m");
  const std::string audio = alice->Produce(Microphone().get(), nullptr, json::object(), {{"deviceType", 0}});
  const std::string video = alice->Produce(Camera().get(), nullptr, {{"preferCodec", "H264"}},
                                           {{"deviceType", 1}, {"resolution", "360"}});
  ASSERT_TRUE(alice->KeepSizeOfLastProducer());
  const std::string data = alice->ProduceData("chat");
  EXPECT_EQ(alice->room_id() + ".1.1.0.1", audio);
  EXPECT_EQ(alice->room_id() + ".1.2.1.2", video);
  EXPECT_EQ(alice->room_id() + ".1.4.0.3", data);

  // Bob finds the streams in his join answer and subscribes each.
  Member* bob = Join("bob", "room-m");
  json listed = json::array();
  for (const json& s : bob->join_answer()["streamInfos"]) listed.push_back(s["streamId"]);
  EXPECT_EQ(json({audio, video}), listed);
  ASSERT_EQ(1u, bob->join_answer()["dataStreamInfos"].size());
  bob->user().Request("ZRTC:Signal:SubscribeStreams", {{"streamIds", {audio, video}}, {"appData", {{"noResume", 1}}}});
  for (int i = 0; i < 2; ++i) {
    json push = bob->user().Note("ZRTC:Client:Consumers");
    ASSERT_TRUE(push.is_object());
    ASSERT_TRUE(bob->Consume(push)) << push.dump();
  }
  bob->user().Request("ZRTC:Signal:SubscribeDataStreamsByInfo", {{"subInfos", {{{"streamId", data}}}}});
  json data_push = bob->user().Note("ZRTC:Client:DataConsumers");
  ASSERT_TRUE(bob->ConsumeData(data_push)) << data_push.dump();

  // The camera's pattern is decoded at its size; the microphone's tone is played.
  EXPECT_TRUE(WaitUntil([&] { return bob->frames().frames() >= 30; })) << bob->frames().ToJson().dump();
  json decoded = bob->frames().ToJson();
  EXPECT_EQ(json({{"frames", decoded["frames"]}, {"width", 640}, {"height", 360}}), decoded);
  EXPECT_TRUE(WaitUntil([&] {
    json p = playout_.ToJson();
    return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
  })) << playout_.ToJson().dump();

  ASSERT_TRUE(WaitUntil([&] { return alice->DataProducerOpen(); }));
  std::vector<std::string> sent = {"one", "two", std::string(5000, 'x')};
  for (const std::string& m : sent) alice->SendData(m);
  EXPECT_TRUE(WaitUntil([&] { return bob->Messages().size() >= sent.size(); }));
  EXPECT_EQ(sent, bob->Messages());

  // The relay's view: every producer forwarded, no RTP it could not place.
  json streams = Streams();
  for (const json& p : streams["producers"]) {
    if (p["kind"] == "data") continue;
    EXPECT_GT(p["counts"]["media"].get<int>(), 20) << p.dump();
    EXPECT_EQ(0, p["counts"]["dropped"]) << p.dump();
  }
}

TEST_F(LocalServiceMediaTest, ThePreferredLayerDecidesWhichSimulcastLayerIsDecoded) {
  Start();
  Member* alice = Join("alice", "room-l");
  std::vector<webrtc::RtpEncodingParameters> layers(2);
  layers[0].scale_resolution_down_by = 2.0;
  layers[1].scale_resolution_down_by = 1.0;
  // Limits that let both layers send at the call's start estimate: the point here is what the service
  // forwards, not how the sender's rate grows.
  layers[0].min_bitrate_bps = 30000;
  layers[0].max_bitrate_bps = 100000;
  layers[1].min_bitrate_bps = 80000;
  layers[1].max_bitrate_bps = 160000;
  const std::string video = alice->Produce(Camera().get(), &layers, {{"preferCodec", "VP8"}},
                                           {{"deviceType", 1}, {"resolution", "360"}});
  ASSERT_FALSE(video.empty());
  Member* bob = Join("bob", "room-l");
  bob->user().Request("ZRTC:Signal:SubscribeStreamsByInfo",
                      {{"subInfos", {{{"streamId", video}, {"spatialLayer", 0}, {"subModel", 1}}}},
                       {"appData", {{"noResume", 1}}}});
  json push = bob->user().Note("ZRTC:Client:Consumers");
  ASSERT_TRUE(push.is_object());
  EXPECT_EQ("simulcast", push["type"]);
  ASSERT_TRUE(bob->Consume(push));
  EXPECT_TRUE(WaitUntil([&] {
    json f = bob->frames().ToJson();
    return f["frames"].get<int>() >= 10 && f["width"] == 320;
  })) << bob->frames().ToJson().dump();

  bob->user().Request("ZRTC:Signal:ChangeConsumerPreferredLayers",
                      {{"consumerId", push["consumerId"]}, {"spatialLayer", 1}, {"subModel", 1}});
  const int before = bob->frames().frames();
  EXPECT_TRUE(WaitUntil([&] {
    json f = bob->frames().ToJson();
    return f["frames"].get<int>() >= before + 10 && f["width"] == 640;
  })) << bob->frames().ToJson().dump();
  json layers_seen = Streams()["producers"][0]["layers"];
  ASSERT_EQ(2u, layers_seen.size());
  for (const json& l : layers_seen) EXPECT_GT(l["packets"].get<int>(), 0) << l.dump();
}

TEST_F(LocalServiceMediaTest, ASubscriptionsOwnTransportCarriesTheVideo) {
  Start({"--video-sub-mode", "2"});
  Member* alice = Join("alice", "room-v");
  const std::string video = alice->Produce(Camera().get(), nullptr, {{"preferCodec", "H264"}},
                                           {{"deviceType", 1}, {"resolution", "360"}});
  ASSERT_FALSE(video.empty());
  ASSERT_TRUE(alice->KeepSizeOfLastProducer());
  Member* bob = Join("bob", "room-v");
  EXPECT_EQ(2, bob->join_answer()["videoSubMode"]);
  ASSERT_TRUE(bob->SubscribeBySdp(video, "tid-1"));
  EXPECT_TRUE(WaitUntil([&] { return bob->frames().frames() >= 20; })) << bob->frames().ToJson().dump();
  EXPECT_EQ(640, bob->frames().ToJson()["width"]);
}

TEST_F(LocalServiceMediaTest, TheRoomAudioChannelsCarryTheOthersMicrophones) {
  Start({"--audio-channels", "2"});
  Member* alice = Join("alice", "room-c");
  ASSERT_FALSE(alice->Produce(Microphone().get(), nullptr, json::object(), {{"deviceType", 0}}).empty());
  Member* bob = Join("bob", "room-c");
  json reply = bob->user().RequestSync("ZRTC:Signal:GetChannelConsumers",
                                       {{"roomId", bob->room_id()}, {"audioFec", "1"}, {"audioRtx", "0"},
                                        {"audioTcc", "0"}});
  ASSERT_EQ(true, reply["ok"]) << reply.dump();
  const json& list = reply["data"]["consumerList"];
  ASSERT_EQ(2u, list.size());
  // The channels need no resume: they run for the room.
  for (const json& c : list) ASSERT_TRUE(bob->Consume(c, false)) << c.dump();
  EXPECT_TRUE(WaitUntil([&] {
    json p = playout_.ToJson();
    return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
  })) << playout_.ToJson().dump();
  json channels = Streams()["audioChannels"][std::string("2")];
  EXPECT_EQ(json({alice->room_id() + ".1.1.0.1", nullptr}), channels);
}

}  // namespace
