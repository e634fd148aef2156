// Media through the local service between two users of the SDK's own transport client: one publishes a
// microphone, a camera and a data stream on its send transport, the other consumes them on its receive
// transport (or on a transport of each subscription's own) and decodes them. The service forwards RTP and
// SCTP between the two werift transports, and answers the receive-only side's reference times (RTCP XR).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Device.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "pc/test/peer_connection_test_util.h"
#include "test/service/service_test_member.h"
#include "test/support/local_service.h"
#include "test/support/media_sources.h"

namespace {

using brisvel_test::FrameCounter;
using brisvel_test::LocalService;
using brisvel_test::Member;
using brisvel_test::WaitUntil;
using json = nlohmann::json;

// The tone checks accept a peak less than 20 Hz away from this, so 425 passes and 465 does not.
constexpr double kToneHz = 440.0;

// The calling thread, and the threads and processes it starts from now on, in a network namespace of their own
// with loopback up and nftables dropping every UDP packet; the thread's own namespace comes back at the end.
class UdpBlockedNamespace {
 public:
  // The link under /proc/thread-self names this thread's namespace, and the open descriptor is
  // what the destructor goes back through. O_CLOEXEC keeps it out of the programs started below.
  UdpBlockedNamespace() : old_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    // unshare moves only the calling thread and needs privileges a plain user often lacks. On
    // failure entered_ stays false, so the destructor only closes the descriptor.
    if (old_ < 0 || unshare(CLONE_NEWNET) != 0) {
      error_ = "no network namespace (unshare)";
      return;
    }
    // Set before the setup command runs, so that a failed setup still leads back to the old
    // namespace.
    entered_ = true;
    // A new network namespace starts with loopback down and no rules. The shell inherits the
    // namespace from this thread, so the rules touch nothing outside it. The && chain makes any
    // failing step the result of the whole command.
    const char* setup =
        "ip link set lo up && nft add table inet noudp && "
        "nft add chain inet noudp out '{ type filter hook output priority 0 ; }' && "
        "nft add rule inet noudp out meta l4proto udp counter drop";
    if (std::system(setup) != 0) error_ = "no loopback or nftables in the namespace";
  }
  // setns also moves only the calling thread, so the object must be destroyed on the thread that
  // made it. Threads and processes started meanwhile stay in the inner namespace.
  ~UdpBlockedNamespace() {
    if (entered_) setns(old_, CLONE_NEWNET);
    if (old_ >= 0) close(old_);
  }
  // Empty when the namespace is ready for use; otherwise it names the step that failed.
  const std::string& error() const { return error_; }
  // UDP packets the rule dropped so far.
  static long Dropped() {
    // The nft process inherits the caller's namespace, so this finds the table only on the thread
    // that entered, while the object is alive.
    FILE* f = popen("nft list table inet noudp", "r");
    if (!f) return -1;
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof(buf), f)) text += buf;
    pclose(f);
    // nft prints a counter as "counter packets 12 bytes 3456": the number begins 8 characters
    // after the match, and atol stops at the next space, giving 12. Without a counter in the
    // output the result is -1.
    const size_t at = text.find("packets ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 8);
  }

 private:
  const int old_;
  bool entered_ = false;
  std::string error_;
};

// The protocol of the local candidate of a transport's selected pair, from its statistics.
std::string SelectedProtocol(const json& stats) {
  if (!stats.is_array()) return "";
  std::map<std::string, json> by_id;
  // Indexed in a first pass, because the transport entry may come before the pair and the
  // candidate it refers to.
  for (const json& s : stats) by_id[s.value("id", "")] = s;
  for (const json& s : stats) {
    // The first transport with a selected pair decides; with none the result is an empty string,
    // which matches no protocol.
    if (s.value("type", "") != "transport" || !s.contains("selectedCandidatePairId")) continue;
    const json& pair = by_id[s["selectedCandidatePairId"].get<std::string>()];
    // A second lookup may insert into the map, but std::map keeps references to its elements
    // valid, so pair can still be used.
    const json& local = by_id[pair.value("localCandidateId", "")];
    return local.value("protocol", "");
  }
  return "";
}

// Each test calls Start itself instead of relying on SetUp, because the service's arguments differ
// and one test must change the thread's namespace first. All members share one factory and one
// audio device, hence one playout_ too.
class LocalServiceMediaTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    // The key goes in front of the test's own arguments: {"--audio-channels", "2"} becomes
    // --sign-key, the key, --audio-channels, 2.
    args.insert(args.begin(), {"--sign-key", brisvel_test::kServiceSignKey});
    service_.reset(new LocalService(args));
    ASSERT_TRUE(service_->started()) << "the service did not start";
    brisvel_test::PointSdkAt(*service_);
    // The device must exist before the factory, which is built around it. It is given the address
    // of playout_, where the tests later look for the tone.
    adm_ = webrtc::ios_adm::CustomAudioDeviceModule::Create(brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            brisvel_test::kAudioRate, brisvel_test::kAudioChannels,
                                                            &playout_);
    factory_ = webrtc::test::CreateLoopbackFactory(adm_);
    ASSERT_TRUE(factory_);
    options_.factory = factory_.get();
  }

  // Users go before what they use: the microphone was given a raw pointer to adm_, and the members
  // raw pointers to the service and to options_, which itself points at the factory. The service
  // stops once its clients are gone.
  void TearDown() override {
    camera_.reset();
    microphone_.reset();
    members_.clear();
    factory_ = nullptr;
    adm_ = nullptr;
    service_.reset();
    brisvel_test::ResetSdkSettings();
  }

  // Returns the member even when joining failed, since the failure is only recorded. The pointer
  // stays valid when a later Join grows members_, because the vector holds unique_ptrs.
  Member* Join(const std::string& name, const std::string& room) {
    members_.push_back(std::make_unique<Member>(service_.get(), name, room, factory_, &options_));
    EXPECT_TRUE(members_.back()->Join()) << name << " did not join";
    return members_.back().get();
  }

  // The fixture keeps one camera: another call would replace the one feeding the earlier track.
  // Callers pass the returned temporary's get() straight to Produce, and the temporary lives until
  // that statement ends.
  rtc::scoped_refptr<webrtc::VideoTrackInterface> Camera() {
    auto source = factory_->CreateVideoSource(false);
    auto track = factory_->CreateVideoTrack("camera", source.get());
    camera_.reset(new brisvel_test::PatternCamera(static_cast<webrtc::VideoTrackSource*>(source.get())));
    return track;
  }

  // The tone enters through the shared audio device, not through the source created here, which is
  // why ToneMicrophone gets adm_.
  rtc::scoped_refptr<webrtc::AudioTrackInterface> Microphone() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    auto track = factory_->CreateAudioTrack("microphone", source.get());
    microphone_.reset(new brisvel_test::ToneMicrophone(adm_.get(), kToneHz));
    return track;
  }

  // Each test starts its own service and uses a single room, so the first entry is the test's
  // room.
  json Streams() { return service_->Command({{"cmd", "streams"}})["rooms"][0]; }

  // Bob consumes the audio, the video and the data stream.
  void SubscribeAll(Member* bob, const std::string& audio, const std::string& video, const std::string& data,
                    sfuclient::Consumer** video_consumer = nullptr) {
    bob->user().Request("ZRTC:Signal:SubscribeStreams",
                        {{"streamIds", {audio, video}}, {"appData", {{"noResume", 1}}}});
    // One request covers both streams, but each consumer arrives in a push of its own. The kind,
    // not the order of arrival, tells which is the video.
    for (int i = 0; i < 2; ++i) {
      json push = bob->user().Note("ZRTC:Client:Consumers");
      ASSERT_TRUE(push.is_object());
      sfuclient::Consumer* consumer = bob->Consume(push);
      ASSERT_TRUE(consumer) << push.dump();
      if (video_consumer && push["kind"] == "video") *video_consumer = consumer;
    }
    // The nested braces build an array holding one object: {"subInfos": [{"streamId": data}]}.
    bob->user().Request("ZRTC:Signal:SubscribeDataStreamsByInfo", {{"subInfos", {{{"streamId", data}}}}});
    json data_push = bob->user().Note("ZRTC:Client:DataConsumers");
    ASSERT_TRUE(bob->ConsumeData(data_push)) << data_push.dump();
  }

  // The camera's pattern is decoded at its size, the microphone's tone is played, and alice's messages reach bob.
  void ExpectMediaAndData(Member* alice, Member* bob) {
    EXPECT_TRUE(WaitUntil([&] { return bob->frames().frames() >= 30; })) << bob->frames().ToJson().dump();
    json decoded = bob->frames().ToJson();
    // The frame count is copied from the same snapshot, so only the size can differ, while the
    // comparison of whole objects also rejects any unexpected key.
    EXPECT_EQ(json({{"frames", decoded["frames"]}, {"width", 640}, {"height", 360}}), decoded);
    EXPECT_TRUE(WaitUntil([&] {
      // peakHz can be missing at first, so its presence is checked before it is read.
      json p = playout_.ToJson();
      return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
    })) << playout_.ToJson().dump();
    // Messages are sent only once the channel is open, which takes a while after ProduceData.
    ASSERT_TRUE(WaitUntil([&] { return alice->DataProducerOpen(); }));
    // 5000 bytes do not fit one usual network packet, so the last message also tests that SCTP
    // splits and rejoins it. The final comparison checks content, order and the absence of extras.
    std::vector<std::string> sent = {"one", "two", std::string(5000, 'x')};
    for (const std::string& m : sent) alice->SendData(m);
    EXPECT_TRUE(WaitUntil([&] { return bob->Messages().size() >= sent.size(); }));
    EXPECT_EQ(sent, bob->Messages());
  }

  std::unique_ptr<LocalService> service_;
  brisvel_test::Playout playout_;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> adm_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  // Members receive the address of this object, so a test sets its changes before it calls Join.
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
  // Comes right after the video's Produce and before ProduceData, while the camera's is the last
  // producer; ExpectMediaAndData later wants exactly 640x360.
  ASSERT_TRUE(alice->KeepSizeOfLastProducer());
  const std::string data = alice->ProduceData("chat");
  // The ids are compared in full, so the order of the three calls matters: their last field runs
  // 1, 2, 3 in the order of publishing.
  EXPECT_EQ(alice->room_id() + ".1.1.0.1", audio);
  EXPECT_EQ(alice->room_id() + ".1.2.1.2", video);
  EXPECT_EQ(alice->room_id() + ".1.4.0.3", data);

  // Bob finds the streams in his join answer and subscribes each.
  Member* bob = Join("bob", "room-m");
  json listed = json::array();
  // The comparison below is ordered, audio first. The data stream is not in this list but in
  // dataStreamInfos.
  for (const json& s : bob->join_answer()["streamInfos"]) listed.push_back(s["streamId"]);
  EXPECT_EQ(json({audio, video}), listed);
  ASSERT_EQ(1u, bob->join_answer()["dataStreamInfos"].size());
  sfuclient::Consumer* bob_video = nullptr;
  SubscribeAll(bob, audio, video, data, &bob_video);
  // A failed ASSERT in a helper only leaves that helper, so the test has to stop here itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(bob_video);

  ExpectMediaAndData(alice, bob);
  // Bob's transport only receives: his video's round trip comes from the reference times (RTCP XR) the
  // router answers, within a few reports.
  json video_stats;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Assigned to the outer variable so that a timeout prints the last report. A report
        // without roundTripTime counts as 0.0 and the wait goes on.
        video_stats = bob_video->GetStats();
        for (const json& s : video_stats) {
          if (s.is_object() && s.value("type", "") == "inbound-rtp" && s.value("roundTripTime", 0.0) > 0) return true;
        }
        return false;
      },
      5000))
      << video_stats.dump();

  // The relay's view: every producer forwarded, no RTP it could not place.
  json streams = Streams();
  for (const json& p : streams["producers"]) {
    // Data travels over SCTP, so the RTP counts below do not apply to it.
    if (p["kind"] == "data") continue;
    EXPECT_GT(p["counts"]["media"].get<int>(), 20) << p.dump();
    EXPECT_EQ(0, p["counts"]["dropped"]) << p.dump();
  }
}

// With UDP dropped the clients' TCP candidates reach the transports' listening ones: a call of audio, video and
// data goes through the service over ICE-TCP on both transports of both users.
TEST_F(LocalServiceMediaTest, ACallGoesOverTcpWhenUdpIsBlocked) {
  // Must come before Start, so that the service process and the factory's threads begin inside the
  // namespace.
  UdpBlockedNamespace ns;
  if (!ns.error().empty()) {
    const char* ci = std::getenv("CI");
    // On CI a missing namespace is a failure, so the test cannot drop out unnoticed; elsewhere it
    // is skipped.
    if (ci && std::string(ci) == "true") FAIL() << ns.error();
    GTEST_SKIP() << ns.error();
  }
  options_.config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled;
  Start();
  Member* alice = Join("alice", "room-t");
  const std::string audio = alice->Produce(Microphone().get(), nullptr, json::object(), {{"deviceType", 0}});
  const std::string video = alice->Produce(Camera().get(), nullptr, {{"preferCodec", "H264"}},
                                           {{"deviceType", 1}, {"resolution", "360"}});
  ASSERT_TRUE(alice->KeepSizeOfLastProducer());
  const std::string data = alice->ProduceData("chat");
  ASSERT_FALSE(audio.empty() || video.empty() || data.empty());
  Member* bob = Join("bob", "room-t");
  SubscribeAll(bob, audio, video, data);
  if (HasFatalFailure()) return;

  ExpectMediaAndData(alice, bob);

  EXPECT_EQ("tcp", SelectedProtocol(alice->send_transport()->GetStats()));
  EXPECT_EQ("tcp", SelectedProtocol(bob->recv_transport()->GetStats()));
  // Read while ns is still alive and on its thread. Being above 0 also rules out the -1 of a
  // failed read.
  EXPECT_GT(UdpBlockedNamespace::Dropped(), 0) << "UDP was tried and dropped";
}

TEST_F(LocalServiceMediaTest, ThePreferredLayerDecidesWhichSimulcastLayerIsDecoded) {
  Start();
  Member* alice = Join("alice", "room-l");
  std::vector<webrtc::RtpEncodingParameters> layers = brisvel_test::TwoSimulcastLayers();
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
  // Waits for the lower layer, half the camera's 640 in width, so that the later change to 640 can
  // only come from the switch.
  EXPECT_TRUE(WaitUntil([&] {
    json f = bob->frames().ToJson();
    return f["frames"].get<int>() >= 10 && f["width"] == 320;
  })) << bob->frames().ToJson().dump();

  bob->user().Request("ZRTC:Signal:ChangeConsumerPreferredLayers",
                      {{"consumerId", push["consumerId"]}, {"spatialLayer", 1}, {"subModel", 1}});
  // Frames of the old layer may still arrive after the request, so ten more frames alone prove
  // nothing: with 14 before, the wait needs at least 24 and a width of 640.
  const int before = bob->frames().frames();
  EXPECT_TRUE(WaitUntil([&] {
    json f = bob->frames().ToJson();
    return f["frames"].get<int>() >= before + 10 && f["width"] == 640;
  })) << bob->frames().ToJson().dump();
  json layers_seen = Streams()["producers"][0]["layers"];
  ASSERT_EQ(2u, layers_seen.size());
  // Bob decodes one layer at a time, yet the service must have received packets of both.
  for (const json& l : layers_seen) EXPECT_GT(l["packets"].get<int>(), 0) << l.dump();
}

// With the layer indicator switched on, every packet of both simulcast layers tells the service its layer's
// state in the one-byte extension, and one layer is marked the urgent one.
TEST_F(LocalServiceMediaTest, EachSimulcastLayerTellsTheServiceItsState) {
  Start();
  // Written before the config instance is reset, and both before alice joins, so that her producer
  // meets the new value.
  brisvel_test::ServiceTuning()["enable_video_layer_indicator_extension"] = "true";
  ZRtcGlobalConfig::ResetInstanceForTesting();
  Member* alice = Join("alice", "room-i");
  std::vector<webrtc::RtpEncodingParameters> layers = brisvel_test::TwoSimulcastLayers();
  ASSERT_FALSE(alice->Produce(Camera().get(), &layers, {{"preferCodec", "VP8"}},
                              {{"deviceType", 1}, {"resolution", "360"}})
                   .empty());
  auto urgent_layers = [](const json& seen) {
    int urgent = 0;
    for (const json& l : seen)
      if (l["indication"].is_object() && l["indication"]["urgent"] == 1) ++urgent;
    return urgent;
  };
  json seen;
  EXPECT_TRUE(WaitUntil([&] {
    // The snapshot outlives the wait: the packet totals and indication counts compared below come
    // from the same reply and so cannot drift apart.
    seen = Streams()["producers"][0]["layers"];
    if (seen.size() != 2) return false;
    for (const json& l : seen)
      if (!l["indication"].is_object() || l["indications"].empty()) return false;
    return urgent_layers(seen) >= 1;
  })) << seen.dump();
  // Every media packet carried it.
  for (const json& l : seen) {
    int carried = 0;
    // indications maps each value seen to its number of packets: counts of 30 and 12 give 42,
    // which must equal the layer's packets.
    for (const auto& count : l["indications"].items()) carried += count.value().get<int>();
    EXPECT_EQ(l["packets"].get<int>(), carried) << l.dump();
  }
}

TEST_F(LocalServiceMediaTest, ASubscriptionsOwnTransportCarriesTheVideo) {
  // The mode given here comes back as videoSubMode in bob's join answer, and he then subscribes by
  // SDP instead of through SubscribeAll.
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
  // Two consumers come back although only one microphone is published, because the number follows
  // --audio-channels and not the publishers.
  ASSERT_EQ(2u, list.size());
  // The channels need no resume: they run for the room.
  for (const json& c : list) ASSERT_TRUE(bob->Consume(c, false)) << c.dump();
  EXPECT_TRUE(WaitUntil([&] {
    json p = playout_.ToJson();
    return p.contains("peakHz") && std::abs(p["peakHz"].get<double>() - kToneHz) < 20;
  })) << playout_.ToJson().dump();
  // The channels are looked up by their number as a string key, not by an index.
  json channels = Streams()["audioChannels"][std::string("2")];
  // Alice's microphone takes the first of the two channels; the unused one is null.
  EXPECT_EQ(json({alice->room_id() + ".1.1.0.1", nullptr}), channels);
}

}  // namespace
