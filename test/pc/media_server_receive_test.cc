// The receive side against a media server: one of our peer connections publishes a camera and a microphone
// to a werift media-server stand-in (test/pc/werift_media_server.js), which forwards them to a second one of
// ours with the publisher's peer id as CSRC and the PTP time-stamp extension on the video, acknowledges (or
// withholds acknowledgements of) the subscriber's layer requests and reports its quality packets. Once per
// codec: VP8, and H.264 with the received stream dumped and read back through ffprobe. The publisher's side:
// its pacing reports and the one video profile it sends over reliable RTCP, as the stand-in reads them.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection.h"
#include "pc/rtp_receiver.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/log_capture.h"
#include "test/pc/loopback_media_sources.h"
#include "test/pc/loopback_side.h"
#include "test/peer_skip.h"
#include "test/scoped_tuning.h"
#include "test/support/node_json_lines.h"

namespace webrtc {
namespace media_server_receive_test {
namespace {

using nlohmann::json;
constexpr int kRate = test::LoopbackSide::kRate;
constexpr uint32_t kPeerId = 24301;
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The events the engine reports, by tag.
class EventLog {
 public:
  EventLog() {
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(type, items);
    });
  }
  ~EventLog() { setGlobalEventReportCallback(nullptr); }
  std::vector<std::vector<std::string>> Tagged(const std::string& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::string>> found;
    for (const auto& [t, items] : events_)
      if (t == type) found.push_back(items);
    return found;
  }
  // The "rtcEvent" reports whose code is `code`.
  size_t Count(int code) const {
    size_t n = 0;
    for (const auto& items : Tagged("rtcEvent"))
      if (!items.empty() && items[0] == std::to_string(code)) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> events_;
};

struct Side : test::LoopbackSide {
  PeerConnection* impl() const { return static_cast<PeerConnection*>(peer->pc()); }
  // The receiver of the first transceiver of `type`.
  RtpReceiver* Receiver(cricket::MediaType type) const {
    return impl()->signaling_thread()->Invoke<RtpReceiver*>(RTC_FROM_HERE, [&]() -> RtpReceiver* {
      for (const auto& t : impl()->transceivers())
        if (t->media_type() == type) return t->internal_receiver();
      return nullptr;
    });
  }
  json Stats() const { return json::parse(peer->Stats(), nullptr, false); }
};

// The inbound-rtp record of `kind` in a statistics report; null when absent.
json Inbound(const json& report, const std::string& kind) {
  if (!report.is_array()) return nullptr;
  for (const json& s : report)
    if (s.value("type", "") == "inbound-rtp" && s.value("kind", "") == kind) return s;
  return nullptr;
}

template <typename Pred>
bool WaitFor(Pred pred, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

bool IsRequest(const json& e, int seq) {
  return brisvel_test::IsEvent(e, "user-request") && e.value("type", "") == "set_layer" && e.value("seq", -1) == seq;
}

// Files whose names start with `prefix` in `dir`, as full paths.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) found.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return found;
}

// The stand-in for `codec`, started; null (after a skip or failure) when it cannot run.
std::unique_ptr<brisvel_test::NodeJsonLinesProcess> StartMediaServer(const std::string& codec) {
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/pc/werift_media_server.js";
  auto server = std::make_unique<brisvel_test::NodeJsonLinesProcess>(
      script, std::vector<std::string>{"--codec", codec, "--peer-id", std::to_string(kPeerId)},
      "BRISVEL_MEDIA_SERVER_LOG");
  EXPECT_TRUE(server->running());
  EXPECT_TRUE(server->TakeEvent("ready").is_object()) << "the stand-in did not start";
  return ::testing::Test::HasFailure() ? nullptr : std::move(server);
}

bool HaveWerift() {
  return dump_test::HaveBinary("node") &&
         dump_test::FileExists(std::string(BRISVEL_SOURCE_DIR) + "/test/peers/node_modules/werift");
}

// The publisher's camera and microphone offered to the stand-in, its answer taken.
void Publish(brisvel_test::NodeJsonLinesProcess& server, Side& publisher, rtc::scoped_refptr<VideoTrackSource> source) {
  ASSERT_TRUE(publisher.peer->pc()->AddTrack(VideoTrack::Create("cam", source), {"s"}).ok());
  ASSERT_TRUE(publisher.peer->pc()
                  ->AddTrack(AudioTrack::Create("mic", LocalAudioSource::Create(cricket::AudioOptions())), {"s"})
                  .ok());
  auto offer = publisher.peer->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  ASSERT_TRUE(publisher.peer->SetLocal(SdpType::kOffer, offer.second).ok());
  publisher.peer->WaitForLocalCandidates();
  server.Send({{"cmd", "publish"}, {"sdp", publisher.peer->LocalSdp()}});
  const json answer = server.TakeEvent("answer");
  ASSERT_TRUE(answer.is_object()) << "no answer from the stand-in";
  ASSERT_TRUE(publisher.peer->SetRemote(SdpType::kAnswer, answer["sdp"].get<std::string>()).ok());
}

class MediaServerReceiveTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MediaServerReceiveTest, LayerRequestsQualityReportsDelaysAndMilestonesAgainstAMediaServer) {
  const std::string codec = GetParam();
  const bool h264 = codec == "H264";
  if (!HaveWerift()) SKIP_WITHOUT_PEER("node or werift is not installed (scripts/install-deps.sh)");
  if (h264 && !dump_test::HaveBinary("ffprobe")) SKIP_WITHOUT_PEER("ffprobe is not installed");

  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  test::ScopedTuning tuning({{"enable_ptp_time_rtp_ext", "true"},
                             {"enable_recent_video_quality_feedback", "true"},
                             {"enable_video_report_network_stats", "true"},
                             {"support_first_frame_callback", "true"},
                             {"dump_h264_stream", h264 ? "true" : "false"}});
  rtc::SetLocalMediaDumpsAllowed(h264);
  EventLog events;
  test::LogCapture log(rtc::LS_INFO);

  std::unique_ptr<brisvel_test::NodeJsonLinesProcess> started = StartMediaServer(codec);
  ASSERT_TRUE(started);
  brisvel_test::NodeJsonLinesProcess& server = *started;

  Side publisher, subscriber;
  auto source = VideoTrackSource::Create(false, false);
  Publish(server, publisher, source);
  ASSERT_FALSE(HasFatalFailure());

  server.Send({{"cmd", "subscribe"}});
  const json server_offer = server.TakeEvent("offer");
  ASSERT_TRUE(server_offer.is_object());
  ASSERT_TRUE(subscriber.peer->SetRemote(SdpType::kOffer, server_offer["sdp"].get<std::string>()).ok());
  auto sub_answer = subscriber.peer->CreateAnswer();
  ASSERT_TRUE(sub_answer.first.ok());
  ASSERT_NE(sub_answer.second.find("ptp-time-stamp"), std::string::npos) << "the extension was not taken";
  ASSERT_TRUE(subscriber.peer->SetLocal(SdpType::kAnswer, sub_answer.second).ok());
  subscriber.peer->WaitForLocalCandidates();
  server.Send({{"cmd", "answer"}, {"sdp", subscriber.peer->LocalSdp()}});
  ASSERT_GT(server.TakeEvent("answered").value("ptpId", 0), 0);

  ASSERT_TRUE(publisher.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  ASSERT_TRUE(subscriber.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera camera(source.get(), kWidth, kHeight);
  test::ToneMicrophone microphone(publisher.adm.get(), 440.0, kRate);

  // Video decodes at the camera's size, named by the publisher's peer id.
  json video;
  ASSERT_TRUE(WaitFor(
      [&] {
        video = Inbound(subscriber.Stats(), "video");
        return video.is_object() && video.value("framesDecoded", 0) >= 30;
      },
      30000))
      << video.dump() << " " << (server.Send({{"cmd", "counts"}}), server.TakeEvent("counts").dump());
  EXPECT_EQ(video.value("frameWidth", 0), kWidth);
  EXPECT_EQ(video.value("frameHeight", 0), kHeight);
  EXPECT_EQ(video.value("remotePeerId", 0u), kPeerId);
  const uint32_t video_ssrc = video.value("ssrc", 0u);

  // E2E figures of the PTP-stamped frames: the stamp's stages, the time in our jitter buffer and decoder.
  json e2e;
  ASSERT_TRUE(WaitFor(
      [&] {
        e2e = Inbound(subscriber.Stats(), "video");
        return e2e.is_object() && e2e.contains("e2eDelay");
      },
      10000))
      << e2e.dump() << " " << (server.Send({{"cmd", "counts"}}), server.TakeEvent("counts").dump());
  const int encode = e2e.value("encodeElapsed", -1);
  const int pacing = e2e.value("pacingElapsed", -1);
  const int buffered = e2e.value("jitterBufferElapsed", -1);
  const int decode = e2e.value("decodeElapsed", -1);
  EXPECT_GE(encode, 0) << e2e.dump();
  EXPECT_GE(pacing, 0) << e2e.dump();
  EXPECT_GE(buffered, 0) << e2e.dump();
  EXPECT_GE(decode, 0) << e2e.dump();
  // Without a synchronised PTP clock the delay is the sum of the parts, this server's hop included.
  EXPECT_GE(e2e.value("e2eDelay", -1), encode + pacing + buffered + decode) << e2e.dump();
  EXPECT_LE(e2e.value("e2eDelay", -1), 5000) << e2e.dump();
  EXPECT_FALSE(log.Matching("[PTPTimeStamp] Video Recv E2E:").empty());
  // The report's lines: the recovery record, then the stream's statistics, and the once-a-second averages.
  EXPECT_FALSE(log.Matching("[QOE] Video Recv PeerId:" + std::to_string(kPeerId) + " Ssrc:" +
                            std::to_string(video.value("ssrc", 0u)) + " Expected:")
                   .empty());
  EXPECT_TRUE(e2e.contains("jitterAvgMs") && e2e.contains("lossAvg")) << e2e.dump();

  // A layer request is acknowledged and not repeated; the next one has the next number.
  RtpReceiver* receiver = subscriber.Receiver(cricket::MEDIA_TYPE_VIDEO);
  ASSERT_NE(receiver, nullptr);
  receiver->ChangeLayer(1);
  const json first = server.events.Take(
      [](const json& e) { return brisvel_test::IsEvent(e, "user-request") && e.value("type", "") == "set_layer"; },
      5000);
  ASSERT_TRUE(first.is_object()) << "no layer request reached the server: "
                                 << (server.Send({{"cmd", "counts"}}), server.TakeEvent("counts").dump());
  const int seq = first["seq"].get<int>();
  EXPECT_TRUE(first["acked"].get<bool>());
  EXPECT_EQ(first["entries"], json::array({{{"ssrc", video_ssrc}, {"layer", 1}}})) << first.dump();
  receiver->ChangeLayer(2);
  const json second = server.events.Take([&](const json& e) { return IsRequest(e, (seq + 1) & 0xffff); }, 5000);
  ASSERT_TRUE(second.is_object()) << "the second request is numbered on";
  EXPECT_EQ(second["entries"][0]["layer"], 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(server.events.Take([&](const json& e) { return IsRequest(e, seq) || IsRequest(e, (seq + 1) & 0xffff); },
                                  0)
                   .is_object())
      << "an acknowledged request went out again";

  // Unacknowledged, it goes out again with the same number about once a second.
  server.Send({{"cmd", "acks"}, {"on", false}});
  ASSERT_TRUE(server.TakeEvent("acks").is_object());
  receiver->ChangeLayer(0);
  const int withheld = (seq + 2) & 0xffff;
  std::vector<json> repeats;
  for (int i = 0; i < 4; ++i) {
    const json e = server.events.Take([&](const json& e) { return IsRequest(e, withheld); }, 2500);
    if (!e.is_object()) break;
    repeats.push_back(e);
  }
  ASSERT_EQ(repeats.size(), 4u) << "sent once and repeated";
  for (size_t i = 1; i < repeats.size(); ++i) {
    const int gap = repeats[i]["t"].get<int>() - repeats[i - 1]["t"].get<int>();
    EXPECT_GE(gap, 600) << "repeats wait at least 700 ms (less the stand-in's own clock)";
    EXPECT_LE(gap, 2000);
    EXPECT_EQ(repeats[i]["entries"][0]["layer"], 0);
  }
  // Acknowledged at last: the repeats stop.
  server.Send({{"cmd", "acks"}, {"on", true}});
  ASSERT_TRUE(server.TakeEvent("acks").is_object());
  const json acked = server.events.Take([&](const json& e) { return IsRequest(e, withheld); }, 2500);
  ASSERT_TRUE(acked.is_object());
  EXPECT_TRUE(acked["acked"].get<bool>());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(server.events.Take([&](const json& e) { return IsRequest(e, withheld); }, 0).is_object());

  // The recent quality report (application 19 "zrtc") about once a second, naming the stream.
  std::vector<json> apps;
  for (const json& e : server.events.History()) {
    if (brisvel_test::IsEvent(e, "app") && e.value("name", "") == "zrtc" && e.value("subtype", 0) == 19)
      apps.push_back(e);
  }
  ASSERT_GE(apps.size(), 5u);
  for (const json& a : apps) {
    EXPECT_EQ(a.value("media", 0u), video_ssrc) << a.dump();
    EXPECT_EQ(a.value("first", -1), 0) << a.dump();
    EXPECT_LE(a.value("second", 101), 100) << a.dump();
  }
  const int span = apps.back()["t"].get<int>() - apps.front()["t"].get<int>();
  const double per_second = (apps.size() - 1) * 1000.0 / span;
  EXPECT_GT(per_second, 0.7) << span;
  EXPECT_LT(per_second, 1.4) << span;

  // "netStats" of the video stream, every 2 s or so from its start.
  // One that went out before the first packet named nobody; the later ones name the publishing peer.
  bool video_net_stats = false;
  for (const auto& items : events.Tagged("netStats")) {
    if (items.size() == 12 && items[2] == "video" && items[1] == std::to_string(kPeerId)) video_net_stats = true;
  }
  EXPECT_TRUE(video_net_stats);

  // Each receive milestone once, and the receivers' own lines for them.
  for (int code : {300011, 300012, 300013, 300014, 310011}) EXPECT_EQ(events.Count(code), 1u) << code;
  EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived in ssrc="), 1u);
  EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete in ssrc="), 1u);
  EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded ssrc_="), 1u);
  EXPECT_EQ(log.Count("[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived in ssrc="), 1u);

  json counts;
  server.Send({{"cmd", "counts"}});
  counts = server.TakeEvent("counts");
  EXPECT_EQ(counts.value("malformedRtcp", -1), 0) << counts.dump();

  subscriber.peer.reset();
  publisher.peer.reset();
  server.Stop();
  rtc::SetLocalMediaDumpsAllowed(false);
  if (!h264) return;

  // The dump of the received stream deciphers to H.264 that ffprobe decodes at the camera's size.
  const std::vector<std::string> found =
      FilesStartingWith(dumps.scratch().File("data/storage/el2/base/files"), std::to_string(video_ssrc) + "-");
  ASSERT_EQ(found.size(), 1u);
  const std::string line =
      dump_test::ProbeH264(dumps.scratch(), dump_test::Decipher(dump_test::ReadFile(found[0])));
  EXPECT_EQ(line.rfind("h264," + std::to_string(kWidth) + "," + std::to_string(kHeight) + ",", 0), 0u) << line;
  const int frames = std::atoi(line.substr(line.find_last_of(',') + 1).c_str());
  EXPECT_GE(frames, 30) << line;
}

// The publisher's side as the media server reads it: a pacing report of the video stream about once a second,
// numbered on; and the applied video profile, sent once over reliable RTCP and not again once acknowledged.
TEST(MediaServerPublishTest, PacingReportsAndTheVideoProfileReachTheMediaServer) {
  if (!HaveWerift()) SKIP_WITHOUT_PEER("node or werift is not installed (scripts/install-deps.sh)");
  test::ScopedTuning tuning({{"enable_video_pacing_stats_feedback", "true"}});
  std::unique_ptr<brisvel_test::NodeJsonLinesProcess> server = StartMediaServer("VP8");
  ASSERT_TRUE(server);
  Side publisher;
  auto source = VideoTrackSource::Create(false, false);
  Publish(*server, publisher, source);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(publisher.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera camera(source.get(), kWidth, kHeight);

  // The first waits for video to flow and the stand-in's first report; a sanitizer tree on a loaded machine
  // takes seconds for that.
  std::vector<json> pacing;
  for (int i = 0; i < 4; ++i) {
    const json e =
        server->events.Take([](const json& e) { return brisvel_test::IsEvent(e, "pacing"); }, i == 0 ? 20000 : 5000);
    if (!e.is_object()) break;
    pacing.push_back(e);
  }
  ASSERT_EQ(pacing.size(), 4u) << (server->Send({{"cmd", "counts"}}), server->TakeEvent("counts").dump());
  uint32_t video_ssrc = 0;
  for (const json& s : publisher.Stats())
    if (s.value("type", "") == "outbound-rtp" && s.value("kind", "") == "video") video_ssrc = s.value("ssrc", 0u);
  ASSERT_NE(video_ssrc, 0u);
  for (size_t i = 0; i < pacing.size(); ++i) {
    SCOPED_TRACE(pacing[i].dump());
    EXPECT_EQ(pacing[i].value("media", 0u), video_ssrc);
    EXPECT_LT(pacing[i].value("pacingMs", 0xffff), 1000);
    if (i == 0) continue;
    EXPECT_EQ(pacing[i].value("id", -1), (pacing[i - 1].value("id", -1) + 1) & 0xffff) << "numbered on";
    const int gap = pacing[i]["t"].get<int>() - pacing[i - 1]["t"].get<int>();
    EXPECT_GE(gap, 900) << "at most one a second (less the stand-in's own clock)";
    EXPECT_LE(gap, 3000);
  }

  // One payload: repeats before the acknowledgement came back (1.2 round trips of a few ms) carry its number;
  // once it is in, they stop, long before the last pacing report.
  std::vector<json> profiles;
  for (const json& e : server->events.History())
    if (brisvel_test::IsEvent(e, "reliable") && e.value("type", 0) == 3) profiles.push_back(e);
  ASSERT_FALSE(profiles.empty()) << (server->Send({{"cmd", "counts"}}), server->TakeEvent("counts").dump());
  for (const json& p : profiles) EXPECT_EQ(p.value("seq", -1), profiles[0].value("seq", -2)) << p.dump();
  EXPECT_LT(profiles.back()["t"].get<int>(), pacing.back()["t"].get<int>() - 1500)
      << "repeated after it was acknowledged: " << json(profiles).dump();
  // One stream, the camera's size, its bitrates in their order (kbit/s).
  const json& profile = profiles[0];
  ASSERT_TRUE(profile["streams"].is_array() && profile["streams"].size() == 1u) << profile.dump();
  const json& stream = profile["streams"][0];
  EXPECT_EQ(stream.value("width", 0), kWidth) << profile.dump();
  EXPECT_EQ(stream.value("height", 0), kHeight) << profile.dump();
  EXPECT_GT(stream.value("maxFps", 0), 0) << profile.dump();
  EXPECT_GT(stream.value("minKbps", 0), 0) << profile.dump();
  EXPECT_LE(stream.value("minKbps", 0), stream.value("targetKbps", 0)) << profile.dump();
  EXPECT_LE(stream.value("targetKbps", 0), stream.value("maxKbps", 0)) << profile.dump();

  json counts;
  server->Send({{"cmd", "counts"}});
  counts = server->TakeEvent("counts");
  EXPECT_EQ(counts.value("malformedRtcp", -1), 0) << counts.dump();
  publisher.peer.reset();
  server->Stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaServerReceiveTest, ::testing::Values("VP8", "H264"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace media_server_receive_test
}  // namespace webrtc
