// Two room clients in one room of the local test service: SEI sent by one arrives at the other byte for byte;
// the statistics of a real call (the application's records and document, and the timer's reports in both
// forms) carry the sizes, rates, loss and round trip the call had, as the service saw it forwarded; H.264
// frames one client encoded itself are decoded by the other.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/room/room_clent_stats.h"
#include "client/room/room_client.h"
#include "client/signal/signal_label.h"
#include "common_video/h264/h264_common.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "test/room/room_client_service_fixture.h"
#include "test/support/media_sources.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Waits for `done` on real time: the call runs at its own pace.
template <typename F>
bool WaitUntil(F done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Counts the frames a remote video track renders, with their RTP time stamps.
class TimedFrames : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(frame.timestamp());
    width_ = frame.width();
    height_ = frame.height();
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(timestamps_.size());
  }
  std::pair<int, int> size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {width_, height_};
  }
  std::vector<uint32_t> timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> timestamps_;
  int width_ = 0;
  int height_ = 0;
};

// A user's listener: remote video goes to a frame counter; SEI messages are kept.
class MediaListener : public testing_util::RecordingListener {
 public:
  void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string peerId, std::string streamId,
                     bool producerPaused) override {
    testing_util::RecordingListener::OnNewConsumer(track, peerId, streamId, producerPaused);
    if (track && track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
      static_cast<webrtc::VideoTrackInterface*>(track)->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
  }
  void OnSEIMessageReceived(const std::string& streamId, const std::string& message) override {
    std::lock_guard<std::mutex> lock(seiMutex_);
    sei.emplace_back(streamId, message);
  }
  std::vector<std::pair<std::string, std::string>> seiMessages() {
    std::lock_guard<std::mutex> lock(seiMutex_);
    return sei;
  }
  // The stream ids this user's own publishes announced.
  std::vector<std::string> published() {
    std::vector<std::string> ids;
    for (const auto& r : snapshot()) {
      if (r.code != 1 || r.type != signal::ZRTC_Client_StreamPublished) continue;
      const json doc = json::parse(r.json, nullptr, false);
      if (!doc.is_object() || !doc.contains("streamInfos") || !doc["streamInfos"].is_array()) continue;
      for (const json& s : doc["streamInfos"]) ids.push_back(s.value("streamId", ""));
    }
    return ids;
  }

  TimedFrames frames;

 private:
  std::mutex seiMutex_;
  std::vector<std::pair<std::string, std::string>> sei;
};

// Every log line, the most detailed included, while it lives.
class AllLogLines : public rtc::LogSink {
 public:
  AllLogLines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~AllLogLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::string first(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return l;
    return std::string();
  }
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The reports one user's statistics reporter made, by event name.
class ReportLog {
 public:
  std::unique_ptr<RoomClentStats> reporter() {
    RoomClentStats::Outlets outlets;
    outlets.report = [this](const std::string& event, const UserInfo&, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({event, items});
    };
    return std::make_unique<RoomClentStats>(outlets);
  }
  // The latest "base" report of a stream in a direction ("outbound-rtp" / "inbound-rtp"), or empty.
  std::vector<std::string> latestBase(const std::string& streamId, const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
      if (it->first == "base" && it->second.size() > 60 && it->second[0] == streamId && it->second[13] == type)
        return it->second;
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> reports_;
};

std::string Describe(const std::vector<ZRTCRemoteStreamStats>& records) {
  std::string text;
  for (const auto& s : records)
    text += s.streamId + " " + s.kind + " " + std::to_string(s.frameWidth) + "x" + std::to_string(s.frameHeight) +
            " " + std::to_string(s.mediaBitrate) + " bps " + std::to_string(s.framerateDecoded) + " fps lost " +
            std::to_string(s.fractionLost) + " jb " + std::to_string(s.jitterBufferDelay) + " rtt " +
            std::to_string(s.currentRoundTripTime) + "\n";
  return text;
}
std::string Describe(const std::vector<ZRTCLocalStreamStats>& records) {
  std::string text;
  for (const auto& s : records)
    text += s.streamId + " " + s.kind + " " + std::to_string(s.frameWidth) + "x" + std::to_string(s.frameHeight) +
            " " + std::to_string(s.mediaBitrate) + " bps " + std::to_string(s.framesPerSecond) + " fps avail " +
            std::to_string(s.availableOutgoingBitrate) + " rtt " + std::to_string(s.currentRoundTripTime) + "\n";
  return text;
}

class RoomClientStatsServiceTest : public testing_util::RoomClientServiceFixture {
 protected:
  void SetUp() override { Start({"--linger-ms", "300"}); }
  void TearDown() override {
    camera_.reset();
    microphone_.reset();
    if (bob_client_) bob_client_->leaveRoom(0, 0, true);
    bob_client_.reset();
    RoomClientServiceFixture::TearDown();
  }

  // Room clients made with collections every 2 s and the count of streams by size.
  std::shared_ptr<RoomClient> MakeClient(bool statsWithJson, MediaListener* listener, ReportLog* log) {
    testing_util::setConfigItems({{"rtc_udp_signal", std::to_string(road())},
                                  {"interval_getStats", "2"},
                                  {"enable_perf_stat", "true"},
                                  {"get_stats_with_json", statsWithJson ? "true" : "false"}});
    auto client = std::make_shared<RoomClient>();
    client->setListener(listener);
    client->setEventReportSinkForTesting(reports_.sink());
    RoomClient::StatsTestHooks hooks;
    hooks.reportEnabled = [] { return true; };
    client->setStatsTestHooksForTesting(hooks);
    client->setStatsReporterForTesting(log->reporter());
    return client;
  }

  // Alice takes the fixture's place; Bob is a second client on the same factory.
  void StartBoth(bool aliceJson, bool bobJson) {
    client_ = MakeClient(aliceJson, &alice_, &aliceReports_);
    client_->joinRoom(JoinDocument("alice").dump(), factory_);
    ASSERT_TRUE(alice_.waitFor(34, 20000));
    bob_client_ = MakeClient(bobJson, &bob_, &bobReports_);
    bob_client_->joinRoom(JoinDocument("bob").dump(), factory_);
    ASSERT_TRUE(bob_.waitFor(34, 20000));
  }

  rtc::scoped_refptr<webrtc::VideoTrackInterface> Camera(bool withFrames) {
    auto source = factory_->CreateVideoSource(false);
    auto track = factory_->CreateVideoTrack(withFrames ? "Camera" : "pushed", source.get());
    if (withFrames) camera_.reset(new brisvel_test::PatternCamera(static_cast<webrtc::VideoTrackSource*>(source.get())));
    return track;
  }
  rtc::scoped_refptr<webrtc::AudioTrackInterface> Microphone() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    auto track = factory_->CreateAudioTrack("microphone", source.get());
    microphone_.reset(new brisvel_test::ToneMicrophone(adm_.get(), 440));
    return track;
  }

  // Publishes on Alice and returns the stream id the publish announced.
  std::string Publish(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, int deviceType) {
    const size_t before = alice_.published().size();
    std::vector<webrtc::RtpEncodingParameters> encodings;
    if (track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
      encodings.emplace_back();
      encodings.back().max_bitrate_bps = 1500000;
    }
    client_->publishStream(track, encodings.empty() ? nullptr : &encodings,
                           json{{"deviceType", deviceType}, {"resolution", "360"}}.dump());
    if (!WaitUntil([&] { return alice_.published().size() > before; })) return std::string();
    return alice_.published().back();
  }
  // Keeps the camera at its size whatever the estimate, so the sizes can be compared.
  void KeepSize(const std::string& streamId) {
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      client_->roomManagerForTesting()->containProducerByStreamId(streamId, [](stream::StreamProducerInfo* info) {
        if (!info->producerWrapper_ || !info->producerWrapper_->producer) return;
        webrtc::RtpSenderInterface* sender = info->producerWrapper_->producer->GetRtpSender();
        webrtc::RtpParameters parameters = sender->GetParameters();
        parameters.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
        sender->SetParameters(parameters);
      });
    });
  }
  json ServiceStreams() { return service_->Command({{"cmd", "streams"}})["rooms"][0]; }

  MediaListener alice_;
  MediaListener bob_;
  ReportLog aliceReports_;
  ReportLog bobReports_;
  std::shared_ptr<RoomClient> bob_client_;
  std::unique_ptr<brisvel_test::PatternCamera> camera_;
  std::unique_ptr<brisvel_test::ToneMicrophone> microphone_;
};

TEST_P(RoomClientStatsServiceTest, SeiArrivesByteExactAndTheLiveStatisticsMatchTheCall) {
  StartBoth(/*aliceJson=*/true, /*bobJson=*/false);
  const std::string audio = Publish(Microphone(), 0);
  const std::string video = Publish(Camera(true), 1);
  ASSERT_FALSE(audio.empty());
  ASSERT_FALSE(video.empty());
  KeepSize(video);
  bob_client_->subscribeStreams(json{{"streamIds", {audio, video}}}.dump());
  ASSERT_TRUE(WaitUntil([&] { return bob_.frames.frames() >= 30 && bob_.frames.size().first == 640; }))
      << bob_.frames.frames() << " frames";

  // SEI: plain text, control and high bytes, UTF-8, a long one; each arrives once and unchanged. (The
  // receiving engine hands on a message up to its first NUL, as a text.)
  const std::vector<std::string> messages = {"sei-text-7f3a", "\x01\x02\x03\x7f\xff\xfe\t\n\r",
                                             "h\xc3\xa9llo \xe2\x9c\x93", std::string(200, 'x')};
  AllLogLines log;
  for (const std::string& m : messages) {
    client_->sendSEIMessage(m, video);
    const size_t before = bob_.seiMessages().size();
    ASSERT_TRUE(WaitUntil([&] { return bob_.seiMessages().size() > before; }, 10000)) << m.size() << " bytes";
  }
  // SEI for the audio stream or an unknown one goes nowhere.
  client_->sendSEIMessage("nowhere", audio);
  client_->sendSEIMessage("nowhere", "no-such-stream");
  client_->sendSEIMessage("last", video);
  ASSERT_TRUE(WaitUntil([&] { return bob_.seiMessages().size() == messages.size() + 1; }, 10000));
  const auto sei = bob_.seiMessages();
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(sei[i].first, video);
    EXPECT_EQ(sei[i].second, messages[i]) << i;
  }
  EXPECT_EQ(sei.back().second, "last");
  // The application's text stays out of the log, on both sides.
  EXPECT_EQ(log.count("sei-text-7f3a"), 0) << log.first("sei-text-7f3a");

  // Audio levels of the room reach the listener as type-15 reports.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& r : bob_.snapshot()) {
      if (r.type != 15) continue;
      const json doc = json::parse(r.json, nullptr, false);
      if (doc.is_object() && doc["volumeInfos"].is_array() && !doc["volumeInfos"].empty()) return true;
    }
    return false;
  }));

  // The application's records, read on each client's thread.
  std::vector<ZRTCLocalStreamStats> local;
  ZRTCNetStats aliceNet;
  ASSERT_TRUE(WaitUntil([&] {
    local.clear();
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      client_->getLocalStreamsStats(&local);
      client_->getNetStats(&aliceNet);
    });
    for (const auto& s : local)
      if (s.kind == "video" && s.mediaBitrate > 0 && s.currentRoundTripTime > 0) return true;
    return false;
  })) << Describe(local);
  std::vector<ZRTCRemoteStreamStats> remote;
  ZRTCNetStats bobNet;
  ASSERT_TRUE(WaitUntil([&] {
    remote.clear();
    bob_client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      bob_client_->getRemoteStreamsStats(&remote);
      bob_client_->getNetStats(&bobNet);
    });
    for (const auto& s : remote)
      if (s.kind == "video" && s.frameWidth > 0 && s.currentRoundTripTime > 0) return true;
    return false;
  })) << Describe(remote);
  // The service's candidates are on loopback, and so are the clients' own.
  EXPECT_TRUE(aliceNet.localIp == "127.0.0.1" || aliceNet.localIp == "::1") << aliceNet.localIp;
  EXPECT_EQ(bobNet.remoteIp, "127.0.0.1");
  ASSERT_EQ(local.size(), 2u);
  ASSERT_EQ(remote.size(), 2u);
  for (const auto& s : local) {
    SCOPED_TRACE(s.streamId);
    if (s.kind != "video") continue;
    EXPECT_EQ(s.streamId, video);
    EXPECT_EQ(s.frameWidth, 640);
    EXPECT_EQ(s.frameHeight, 360);
    EXPECT_GT(s.framesPerSecond, 0);
    EXPECT_GT(s.availableOutgoingBitrate, 0);
    EXPECT_LT(s.currentRoundTripTime, 0.5);
  }
  for (const auto& s : remote) {
    SCOPED_TRACE(s.streamId);
    EXPECT_EQ(s.peerId, std::to_string(client_->userInfoForTesting().peerId));
    EXPECT_FLOAT_EQ(s.fractionLost, 0);  // loopback loses nothing, and the service asked for no resend
    EXPECT_GT(s.currentRoundTripTime, 0);
    EXPECT_LT(s.currentRoundTripTime, 0.5);
    if (s.kind != "video") continue;
    EXPECT_EQ(s.streamId, video);
    EXPECT_EQ(s.frameWidth, 640);
    EXPECT_EQ(s.frameHeight, 360);
    // Decoding goes on; how fast depends on the machine's load.
    EXPECT_GT(s.framerateDecoded, 0);
  }

  // Bit rates against the payload the service took from Alice's video over three seconds.
  auto producerOctets = [&] {
    const json streams = ServiceStreams();
    for (const json& p : streams["producers"])
      if (p.value("id", "") == video && p["layers"].is_array() && !p["layers"].empty())
        return p["layers"][0].value("octets", int64_t{0});
    return int64_t{0};
  };
  const int64_t octets0 = producerOctets();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t octets1 = producerOctets();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double forwardedBps = (octets1 - octets0) * 8 / seconds;
  local.clear();
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] { client_->getLocalStreamsStats(&local); });
  for (const auto& s : local) {
    if (s.kind != "video") continue;
    EXPECT_GT(s.mediaBitrate, forwardedBps * 0.5) << forwardedBps;
    EXPECT_LT(s.mediaBitrate, forwardedBps * 2) << forwardedBps;
  }
  // Bob's video bytes are the ones the service sent his consumer (a few packets may still be on their way).
  auto bobVideoBytes = [&] {
    const json raw = json::parse(bob_client_->getRTCSDKStatsSync(), nullptr, false);
    if (raw.is_object() && raw["recv"].is_array())
      for (const json& e : raw["recv"])
        if (e.value("type", "") == "inbound-rtp" && e.value("kind", "") == "video") return e.value("bytesReceived", int64_t{0});
    return int64_t{-1};
  };
  auto consumerOctets = [&] {
    const json streams = ServiceStreams();
    for (const json& c : streams["consumers"])
      if (c.value("stream", "") == video) return c.value("octets", int64_t{0});
    return int64_t{0};
  };
  const int64_t received = bobVideoBytes();
  const int64_t sentToBob = consumerOctets();
  EXPECT_GT(received, 0);
  EXPECT_LE(received, sentToBob);
  EXPECT_GE(received, sentToBob - std::max<int64_t>(sentToBob / 20, 50000)) << sentToBob;

  // The timer's reports: Alice collects JSON documents, Bob the engine's reports; the SSRC map names the
  // streams on both sides.
  std::vector<std::string> sent, got;
  ASSERT_TRUE(WaitUntil([&] {
    sent = aliceReports_.latestBase(video, "outbound-rtp");
    got = bobReports_.latestBase(video, "inbound-rtp");
    return !sent.empty() && !got.empty();
  }));
  EXPECT_EQ(sent[5], "1");  // the stream type field of the id
  EXPECT_EQ(sent[57], "640");
  EXPECT_EQ(sent[58], "360");
  EXPECT_EQ(got[57], "640");
  EXPECT_EQ(got[58], "360");
  EXPECT_GT(std::stoll(sent[29]), 0);  // mediaBitrate
  EXPECT_GT(std::stoll(got[21]), 0);   // bytesReceived
  EXPECT_EQ(got[31], "0");             // packetsLost

  // What the service forwarded: Bob received every packet of his consumer, Alice's producer sent them.
  const json streams = ServiceStreams();
  int64_t forwarded = -1, producerPli = -1, nacks = -1;
  for (const json& c : streams["consumers"])
    if (c.value("stream", "") == video) forwarded = c.value("packets", int64_t{-1});
  for (const json& p : streams["producers"]) {
    if (p.value("id", "") != video) continue;
    nacks = p["counts"].value("nack", int64_t{-1});
    producerPli = p["counts"].value("pli", int64_t{-1});
  }
  EXPECT_GT(forwarded, 100);
  EXPECT_EQ(nacks, 0);
  EXPECT_GE(producerPli, 0);

  // The application's statistics document.
  std::string doc;
  rtc::Event done;
  client_->getSDKStats([&](const std::string& text) {
    doc = text;
    done.Set();
  });
  ASSERT_TRUE(done.Wait(10000));
  const json sdk = json::parse(doc, nullptr, false);
  ASSERT_TRUE(sdk.is_object()) << doc;
  EXPECT_EQ(sdk["video"]["widthUp"], 640) << doc;
  EXPECT_EQ(sdk["video"]["heightUp"], 360);
  EXPECT_GT(sdk["video"]["bitrateUp"].get<int>(), 0);
  EXPECT_GT(sdk["network"]["bandwidthUp"].get<int64_t>(), 0);

  // Both raw documents hold the transports' statistics.
  const json raw = json::parse(bob_client_->getRTCSDKStatsSync(), nullptr, false);
  ASSERT_TRUE(raw.is_object());
  EXPECT_TRUE(raw["recv"].is_array());
  EXPECT_FALSE(raw["recv"].empty());
  EXPECT_TRUE(raw["sys"].is_object());
}

// The fixture's stream, its SPS and PPS kept only in the first access unit, as an application's encoder
// that repeats no parameter sets would give it.
std::vector<Bytes> PushedStream() {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/h264_320x180.h264", std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> units;
  bool lastWasSlice = false;
  for (const auto& index : webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
    const int type = stream[index.payload_start_offset] & 0x1f;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && (stream[index.payload_start_offset + 1] & 0x80);
    if (units.empty() || (lastWasSlice && (!slice || firstSlice))) units.emplace_back();
    lastWasSlice = slice;
    if (units.size() > 1 && (type == 7 || type == 8)) continue;
    units.back().insert(units.back().end(), stream.begin() + index.start_offset,
                        stream.begin() + index.payload_start_offset + index.payload_size);
  }
  return units;
}

TEST_P(RoomClientStatsServiceTest, PushedH264IsDecodedByTheOther) {
  StartBoth(/*aliceJson=*/false, /*bobJson=*/false);
  const std::string video = Publish(Camera(false), 1);
  ASSERT_FALSE(video.empty());
  const std::vector<Bytes> units = PushedStream();
  ASSERT_EQ(units.size(), 8u);

  auto push = [&](const Bytes& unit, int64_t timestampNs) {
    ZRTCEncodedVideoFrame frame;
    frame.data = unit.data();
    frame.dataSize = static_cast<int64_t>(unit.size());
    frame.timestampNs = timestampNs;
    client_->pushEncodedVideoFrame(video, frame);
  };
  // The first unit, with the parameter sets, goes out before Bob subscribes: he starts at a later IDR that
  // only the prepended parameter sets make decodable.
  int64_t stamp = rtc::TimeNanos();
  push(units[0], stamp);
  for (size_t i = 1; i < 4; ++i) push(units[i], stamp += 33 * rtc::kNumNanosecsPerMillisec);
  bob_client_->subscribeStreams(json{{"streamIds", {video}}}.dump());
  ASSERT_TRUE(WaitUntil([&] {
    return !bob_.snapshot().empty() && ServiceStreams()["consumers"].size() == 1;
  }));

  auto next = std::chrono::steady_clock::now();
  for (int i = 4; i < 4 + 8 * 12; ++i) {
    std::this_thread::sleep_until(next += std::chrono::milliseconds(33));
    stamp += 33 * rtc::kNumNanosecsPerMillisec;
    push(units[i % 8], stamp);
    // A frame stamped like the one before is dropped, and the stream decodes on.
    if (i % 10 == 0) push(units[(i + 1) % 8], stamp);
  }
  // Without the prepended parameter sets Bob would decode nothing; a busy machine (the sanitizer trees) loses a
  // group of eight here and there, so a third of the 96 pushed is enough to show the stream decodes on.
  ASSERT_TRUE(WaitUntil([&] { return bob_.frames.frames() >= 32; }, 10000)) << bob_.frames.frames() << " frames";
  EXPECT_EQ(bob_.frames.size(), std::make_pair(320, 180));
  // RTP time stamps go forward with the pictures, on average not much closer than the 33 ms they were pushed
  // apart. (How they follow the application's capture times is the frame preparation's own suite; here the time
  // aligner may hold a picture pushed late or early on a loaded machine to its arrival time.)
  const std::vector<uint32_t> timestamps = bob_.frames.timestamps();
  ASSERT_GE(timestamps.size(), 2u);
  for (size_t i = 1; i < timestamps.size(); ++i) {
    EXPECT_GT(static_cast<int32_t>(timestamps[i] - timestamps[i - 1]), 0) << "picture " << i;
  }
  const int64_t span = static_cast<int32_t>(timestamps.back() - timestamps.front());
  EXPECT_GE(span, static_cast<int64_t>(timestamps.size() - 1) * 20 * 90);

  // Without a stream of its own nothing is pushed anywhere.
  ZRTCEncodedVideoFrame empty;
  client_->pushEncodedVideoFrame(video, empty);
  client_->pushEncodedVideoFrame("no-such-stream", empty);
  client_->flushForTesting();
}

INSTANTIATE_TEST_SUITE_P(SocketIo, RoomClientStatsServiceTest, ::testing::Values(0));

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
