// The send stream on a call: unusable configurations are refused; frames leave as RTP only while started;
// a key-frame request for its SSRC (and only that one) makes the next frame a key frame.
#include "video/video_send_stream.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/call/transport.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "video/video_stream_encoder.h"
#include "test/log_capture.h"
#include "rtc_base/scoped_tuning_for_testing.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x777;

// Packets leave on the call's pacer thread.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    RtpPacketReceived parsed;
    std::lock_guard<std::mutex> lock(mutex_);
    if (parsed.Parse(packet, length) && parsed.Ssrc() == kSsrc) packets_.push_back(parsed);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::vector<RtpPacketReceived> Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::vector<RtpPacketReceived> packets_;
};

class VideoSendStreamTest : public ::testing::Test {
 protected:
  VideoSendStreamTest() : call_(Call::Create(Call::Config())), factory_(CreateBuiltinVideoEncoderFactory()) {
    fake_clock_.AdvanceTimeMs(100000);
    call_->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
  }

  // Tuning changes only while no call runs: the call's threads read it, and a change replaces what they read.
  void Tune(std::initializer_list<rtc::ScopedTuningForTesting::Entry> entries) {
    call_.reset();
    tuning_.reset();
    tuning_.emplace(entries);
    call_.reset(Call::Create(Call::Config()));
    call_->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
  }

  VideoSendStream::Config DefaultConfig() {
    VideoSendStream::Config config;
    config.rtp.ssrc = kSsrc;
    config.send_transport = &transport_;
    config.encoder_factory = factory_.get();
    return config;
  }

  // Whether the frames of the packets sent from `first` on are key frames, in order.
  std::vector<bool> KeyFlags(size_t first) {
    std::vector<bool> keys;
    auto depacketizer = RtpDepacketizer::Create(kVideoCodecVP8);
    const std::vector<RtpPacketReceived> packets = transport_.Packets();
    for (size_t i = first; i < packets.size(); ++i) {
      RtpDepacketizer::ParsedPayload parsed;
      const RtpPacketReceived& packet = packets[i];
      if (!depacketizer->Parse(&parsed, packet.payload().data(), packet.payload_size())) continue;
      if (parsed.video.is_first_packet_in_frame) keys.push_back(parsed.video.frame_type == VideoFrameType::kVideoFrameKey);
    }
    return keys;
  }

  // Frames at 30 fps; the pacer gets 40 ms per frame to send them.
  void Feed(VideoSendStream* stream, int frames, int width = 320, int height = 180) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame frame = test::PatternFrame(width, height, index_++, 30);
      frame.set_timestamp_us(rtc::TimeMicros());
      stream->encoder()->OnFrame(frame);
      stream->encoder()->WaitForQueuedTasks();
      for (int step = 0; step < 20; ++step) fake_clock_.AdvanceTimeMs(2);
      Flush();
    }
  }

  // The pacer runs on its own thread, woken by the fake clock: wait (briefly, in real time) until it has
  // sent what it holds.
  void Flush() {
    size_t last = transport_.Packets().size();
    for (int stable = 0, i = 0; stable < 5 && i < 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fake_clock_.AdvanceTimeMs(1);
      const size_t now = transport_.Packets().size();
      stable = now == last ? stable + 1 : 0;
      last = now;
    }
  }

  // One VP8 layer.
  static VideoEncoderConfig Vp8Layer() {
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.number_of_streams = 1;
    encoder_config.simulcast_layers.resize(1);
    return encoder_config;
  }

  // Started, once the allocation gave it a first share.
  void Start(VideoSendStream* stream) {
    stream->Start();
    for (int i = 0; i < 100 && stream->GetStats().target_media_bitrate_bps == 0; ++i) Flush();
  }

  // 4.5 s without frames: more than two periods of the encoder activity check.
  void Idle() {
    for (int i = 0; i < 150; ++i) {
      fake_clock_.AdvanceTimeMs(30);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Flush();
  }

  rtc::ScopedFakeClock fake_clock_;
  // Before the call, which goes first.
  std::optional<rtc::ScopedTuningForTesting> tuning_;
  std::unique_ptr<Call> call_;
  std::unique_ptr<VideoEncoderFactory> factory_;
  CountingTransport transport_;
  int index_ = 0;
};

TEST_F(VideoSendStreamTest, UnusableConfigurationsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(VideoSendStream::Config*, VideoSendStream::EncoderConfig*);
  };
  const Case cases[] = {
      {"no transport", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->send_transport = nullptr; }},
      {"no factory", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->encoder_factory = nullptr; }},
      {"SSRC 0", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->rtp.ssrc = 0; }},
      {"RTX on the media SSRC", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->rtp.rtx_ssrc = kSsrc; }},
      {"unknown codec", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->format = SdpVideoFormat("AV2"); }},
      {"payload type 128", [](VideoSendStream::Config* c, VideoSendStream::EncoderConfig*) { c->rtp.payload_type = 128; }},
      {"zero width", [](VideoSendStream::Config*, VideoSendStream::EncoderConfig* e) { e->width = 0; }},
      {"absurd height", [](VideoSendStream::Config*, VideoSendStream::EncoderConfig* e) { e->height = 1 << 20; }},
      {"max below min rate", [](VideoSendStream::Config*, VideoSendStream::EncoderConfig* e) { e->max_bitrate_kbps = 10; }},
  };
  for (const Case& c : cases) {
    VideoSendStream::Config config = DefaultConfig();
    VideoSendStream::EncoderConfig encoder_config;
    c.edit(&config, &encoder_config);
    EXPECT_EQ(VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, encoder_config), nullptr)
        << c.name;
  }
  auto first = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), VideoSendStream::EncoderConfig());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), VideoSendStream::EncoderConfig()), nullptr)
      << "SSRC already taken";
}

TEST_F(VideoSendStreamTest, SendsOnlyWhileStartedAndHonoursKeyFrameRequests) {
  VideoSendStream::EncoderConfig encoder_config;
  encoder_config.width = 320;
  encoder_config.height = 180;
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), encoder_config);
  ASSERT_NE(stream, nullptr);
  Feed(stream.get(), 3);
  EXPECT_TRUE(transport_.Packets().empty());

  stream->Start();
  // Started, the stream gets its share of the call's estimate.
  for (int i = 0; i < 100 && stream->GetStats().target_media_bitrate_bps == 0; ++i) Flush();
  ASSERT_GT(stream->GetStats().target_media_bitrate_bps, 0u);
  Feed(stream.get(), 5);
  EXPECT_EQ(KeyFlags(0), (std::vector<bool>{true, false, false, false, false}));

  const size_t before = transport_.Packets().size();
  stream->OnReceivedIntraFrameRequest(kSsrc + 1);  // Another stream's.
  Feed(stream.get(), 2);
  stream->OnReceivedIntraFrameRequest(kSsrc);
  Feed(stream.get(), 2);
  EXPECT_EQ(KeyFlags(before), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(stream->GetStats().key_frame_requests, 1u);

  stream->Stop();
  const size_t stopped = transport_.Packets().size();
  Feed(stream.get(), 3);
  EXPECT_EQ(transport_.Packets().size(), stopped);
  // Nothing is encoded while stopped, before the start or after the stop.
  EXPECT_EQ(stream->GetStats().frames_encoded, 9u);
}

// A stream rebuilt on the states its predecessor left goes on with its sequence numbers and timestamps; one
// built without them starts anew.
TEST_F(VideoSendStreamTest, ARebuiltStreamGoesOnWhereTheLastLeftOff) {
  auto first = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), Vp8Layer());
  ASSERT_NE(first, nullptr);
  Start(first.get());
  Feed(first.get(), 4);
  first->Stop();
  const std::map<uint32_t, RtpState> states = first->GetRtpStates();
  ASSERT_EQ(states.count(kSsrc), 1u);
  ASSERT_FALSE(transport_.Packets().empty());
  const RtpPacketReceived last = transport_.Packets().back();
  EXPECT_EQ(states.at(kSsrc).sequence_number, static_cast<uint16_t>(last.SequenceNumber() + 1));
  first.reset();

  VideoSendStream::Config config = DefaultConfig();
  config.rtp.rtp_states = states;
  auto rebuilt = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, Vp8Layer());
  ASSERT_NE(rebuilt, nullptr);
  const size_t before = transport_.Packets().size();
  Start(rebuilt.get());
  Feed(rebuilt.get(), 2);
  rebuilt->Stop();
  const std::vector<RtpPacketReceived> packets = transport_.Packets();
  ASSERT_GT(packets.size(), before);
  EXPECT_EQ(packets[before].SequenceNumber(), static_cast<uint16_t>(last.SequenceNumber() + 1));
  // The same RTP clock: the first new timestamp is a little later than the last old one (a new start would be
  // anywhere).
  const uint32_t gap = packets[before].Timestamp() - last.Timestamp();
  EXPECT_GT(gap, 0u);
  EXPECT_LT(gap, 10u * 90000u);
}

class RecordingObserver : public SendStreamObserver {
 public:
  void OnTargetBitrateUpdated(uint32_t bitrate_bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(bitrate_bps);
  }
  void OnKeyFrameRequested() override { ++key_frame_requests; }
  std::vector<uint32_t> targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }
  std::atomic<int> key_frame_requests{0};

 private:
  std::mutex mutex_;
  std::vector<uint32_t> targets_;
};

// What the sender's application may watch: the stream's share of the call's estimate (each change once, the
// rate its encoder runs at) and the far end's key-frame requests for its SSRC.
TEST_F(VideoSendStreamTest, ObserverHearsTheAllocatedShareAndKeyFrameRequests) {
  RecordingObserver observer;
  VideoSendStream::Config config = DefaultConfig();
  config.observer = &observer;
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, VideoSendStream::EncoderConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  for (int i = 0; i < 100 && observer.targets().empty(); ++i) Flush();
  const std::vector<uint32_t> targets = observer.targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_GT(targets.back(), 0u);
  for (size_t i = 1; i < targets.size(); ++i) EXPECT_NE(targets[i], targets[i - 1]);
  EXPECT_EQ(targets.back(), stream->GetStats().target_media_bitrate_bps);
  stream->OnReceivedIntraFrameRequest(kSsrc + 1);
  stream->OnReceivedIntraFrameRequest(kSsrc);
  EXPECT_EQ(observer.key_frame_requests.load(), 1);
  stream->Stop();
}

// Layers: one SSRC (and RTX SSRC, when given) per encoder stream, each taken once; a fitting configuration
// gives one module and one stats entry per layer.
TEST_F(VideoSendStreamTest, SimulcastLayersNeedOneUniqueSsrcEach) {
  auto layered = [&] {
    VideoSendStream::Config config = DefaultConfig();
    config.rtp.ssrc = 0;
    config.rtp.ssrcs = {kSsrc, kSsrc + 1};
    config.rtp.rtx_ssrcs = {kSsrc + 10, kSsrc + 11};
    config.rtp.rtx_payload_type = 97;
    return config;
  };
  VideoEncoderConfig encoder_config;
  encoder_config.codec_type = kVideoCodecVP8;
  encoder_config.number_of_streams = 2;
  encoder_config.simulcast_layers.resize(2);
  const struct {
    const char* name;
    void (*edit)(VideoSendStream::Config*, VideoEncoderConfig*);
  } cases[] = {
      {"same SSRC twice", [](VideoSendStream::Config* c, VideoEncoderConfig*) { c->rtp.ssrcs[1] = kSsrc; }},
      {"RTX on a media SSRC", [](VideoSendStream::Config* c, VideoEncoderConfig*) { c->rtp.rtx_ssrcs[1] = kSsrc; }},
      {"one RTX for two layers", [](VideoSendStream::Config* c, VideoEncoderConfig*) { c->rtp.rtx_ssrcs.pop_back(); }},
      {"more streams than SSRCs", [](VideoSendStream::Config*, VideoEncoderConfig* e) { e->number_of_streams = 3; }},
      {"another codec", [](VideoSendStream::Config*, VideoEncoderConfig* e) { e->codec_type = kVideoCodecH264; }},
      {"SSRC 0", [](VideoSendStream::Config* c, VideoEncoderConfig*) { c->rtp.ssrcs[0] = 0; }},
  };
  for (const auto& c : cases) {
    VideoSendStream::Config config = layered();
    VideoEncoderConfig edited = encoder_config;
    c.edit(&config, &edited);
    EXPECT_EQ(VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, edited), nullptr) << c.name;
  }
  // The one-layer form takes no layer list.
  EXPECT_EQ(VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), layered(), VideoSendStream::EncoderConfig()),
            nullptr);
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), layered(), encoder_config);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->num_layers(), 2u);
  EXPECT_EQ(stream->rtp_rtcp(1)->SSRC(), kSsrc + 1);
  EXPECT_EQ(stream->rtp_rtcp(2), nullptr);
  const VideoSendStream::Stats stats = stream->GetStats();
  ASSERT_EQ(stats.substreams.size(), 2u);
  EXPECT_EQ(stats.substreams.at(kSsrc + 1).rtx_ssrc, kSsrc + 11u);
}

// What the allocator reads of the stream: what it sends, and whether the application paused it (every layer
// off while it stays started); its registration is pausable and carries the content type.
TEST_F(VideoSendStreamTest, SendRateAndPauseStateForTheAllocator) {
  VideoEncoderConfig encoder_config = Vp8Layer();
  encoder_config.content_type = VideoEncoderConfig::ContentType::kScreen;
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), encoder_config);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->allocation_config().pausable);
  EXPECT_EQ(stream->allocation_config().content_type, 2);
  Start(stream.get());
  Feed(stream.get(), 30);
  int64_t sent_bits = 0;
  for (const RtpPacketReceived& packet : transport_.Packets()) sent_bits += 8 * static_cast<int64_t>(packet.size());
  uint32_t send_bps = 0;
  stream->GetSendBitrate(&send_bps);
  // About a second of packets; the rate counts what the RTP modules sent, headers and all.
  EXPECT_GT(send_bps, sent_bits / 2);
  EXPECT_LT(send_bps, sent_bits * 2);
  EXPECT_FALSE(stream->IsStreamPaused());

  VideoEncoderConfig paused = encoder_config;
  paused.simulcast_layers[0].active = false;
  ASSERT_TRUE(stream->ReconfigureEncoder(paused));
  Feed(stream.get(), 2);
  EXPECT_TRUE(stream->IsStreamPaused());
  ASSERT_TRUE(stream->ReconfigureEncoder(encoder_config));
  Feed(stream.get(), 2);
  EXPECT_FALSE(stream->IsStreamPaused());
  ASSERT_TRUE(stream->ReconfigureEncoder(paused));
  Feed(stream.get(), 2);
  stream->Stop();
  EXPECT_FALSE(stream->IsStreamPaused()) << "a stopped stream is no longer in the allocation";
}

// Every 2 s the stream looks at its encoder: the first period without frames leaves the allocation (unless the
// application paused the stream, which stays in it for the weak-network test), the first with frames again
// comes back. Without a weak network no stream probe is asked for.
TEST_F(VideoSendStreamTest, EncoderActivityCheckLeavesAndRejoinsTheAllocation) {
  test::LogCapture log(rtc::LS_INFO);
  VideoEncoderConfig encoder_config = Vp8Layer();
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), encoder_config);
  ASSERT_NE(stream, nullptr);
  Start(stream.get());
  Feed(stream.get(), 75);
  EXPECT_EQ(log.Count("SignalEncoderTimedOut"), 0u);
  EXPECT_EQ(log.Count("EncoderTimedOut"), 0u);
  // No frames for 4.5 s: one time-out.
  Idle();
  EXPECT_EQ(log.Count("SignalEncoderTimedOut, Encoder timed out."), 1u);
  EXPECT_EQ(log.Count("Probe ,EncoderTimedOut But NoSignal Probe Task:Stream No Pause NetWork NoWeak"), 1u);
  Feed(stream.get(), 75);
  EXPECT_EQ(log.Count("SignalEncoderActive, Encoder is active."), 1u);
  EXPECT_GT(stream->GetStats().target_media_bitrate_bps, 0u);

  // Paused by the application: its encoder idles, but it stays registered.
  VideoEncoderConfig paused = encoder_config;
  paused.simulcast_layers[0].active = false;
  ASSERT_TRUE(stream->ReconfigureEncoder(paused));
  Feed(stream.get(), 2);
  ASSERT_TRUE(stream->IsStreamPaused());
  Idle();
  EXPECT_EQ(log.Count("SignalEncoderTimedOut, Encoder timed out."), 1u);
  EXPECT_EQ(log.Count("Probe ,EncoderTimedOut But NoSignal Probe Task:Stream Pause NetWork NoWeak"), 1u);
  stream->Stop();
}

// Besides the rates the allocation's update carries the receivers' feedback and the scenario on to the
// encoder; an update without feedback leaves the encoder with none.
TEST_F(VideoSendStreamTest, TheAllocationsFeedbackReachesTheEncoder) {
  VideoEncoderConfig encoder_config = Vp8Layer();
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), encoder_config);
  ASSERT_NE(stream, nullptr);
  Start(stream.get());

  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::KilobitsPerSec(500);
  update.stable_target_bitrate = DataRate::KilobitsPerSec(400);
  update.e2e_active = true;
  update.spatial_layers = {0, 1};
  update.temporal_layers = {2};
  update.max_downgrade_layer = 1;
  update.min_effective_bitrate = 200000;
  update.max_effective_bitrate = 600000;
  update.scenario = 2;
  stream->OnBitrateUpdated(update);
  VideoStreamEncoder::AllocationFeedback expected;
  expected.stable_target = DataRate::KilobitsPerSec(400);
  expected.link_allocation = DataRate::KilobitsPerSec(500);
  expected.active = true;
  expected.spatial_layers = {0, 1};
  expected.temporal_layers = {2};
  expected.min_layer = 1;
  expected.scenario = 2;
  expected.min_remote_expected_bitrate = 200000;
  EXPECT_TRUE(stream->encoder()->allocation_feedback() == expected);

  BitrateAllocationUpdate plain;
  plain.target_bitrate = plain.stable_target_bitrate = DataRate::KilobitsPerSec(300);
  stream->OnBitrateUpdated(plain);
  VideoStreamEncoder::AllocationFeedback none;
  none.stable_target = none.link_allocation = DataRate::KilobitsPerSec(300);
  EXPECT_TRUE(stream->encoder()->allocation_feedback() == none);
  stream->Stop();
}

// The room's user count the call is told reaches the encoder's quality controller: at once for a stream
// that has one, when it is made for a stream registered after the count (its first frame makes it).
TEST_F(VideoSendStreamTest, TheRoomsUserCountReachesTheQualityController) {
  rtc::ScopedTuningForTesting keys({{"enable_video_quality_control", "true"}});
  test::LogCapture log(rtc::LS_INFO);
  auto first = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), Vp8Layer());
  ASSERT_NE(first, nullptr);
  Start(first.get());
  Feed(first.get(), 2);
  ASSERT_TRUE(first->encoder()->HasQualityController());
  call_->SetUserCount(3);
  first->encoder()->WaitForQueuedTasks();
  EXPECT_EQ(log.Matching("[VQC] VQCNotifyRoomUserChange: 0->3").size(), 1u);

  VideoSendStream::Config config = DefaultConfig();
  config.rtp.ssrc = kSsrc + 1;
  auto second = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, Vp8Layer());
  ASSERT_NE(second, nullptr);
  Start(second.get());
  Feed(second.get(), 2);
  ASSERT_TRUE(second->encoder()->HasQualityController());
  EXPECT_EQ(log.Matching("[VQC] VQCNotifyRoomUserChange: 0->3").size(), 2u);
  call_->SetUserCount(2);
  first->encoder()->WaitForQueuedTasks();
  second->encoder()->WaitForQueuedTasks();
  EXPECT_EQ(log.Matching("[VQC] VQCNotifyRoomUserChange: 3->2").size(), 2u);
  first->Stop();
  second->Stop();
}

class NetworkAvailability : public MediaNetworkObserver {
 public:
  void OnMediaNetworkAvailable(bool available) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(available);
  }
  std::vector<bool> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> reports_;
};

// On a network too narrow for the stream's minimum the allocator declares it weak; the application pauses the
// stream, which then asks for no more than its minimum, its encoder idles, and the activity check asks the
// transport for stream probes at 1.5 x the stream's max every stream_pause_probe_interval seconds. While that
// request stands the paused stream pads the probes: nothing else of it is on the wire.
TEST_F(VideoSendStreamTest, PausedStreamOnAWeakNetworkAsksForStreamProbes) {
  Tune({{"enable_stream_pause_probe", "true"}, {"stream_pause_probe_interval", "3"}});
  NetworkAvailability network;
  call_->GetBitrateAllocator()->SetMediaNetworkObserver(&network);
  test::LogCapture log(rtc::LS_INFO);
  VideoEncoderConfig encoder_config = Vp8Layer();
  VideoSendStream::Config config = DefaultConfig();
  config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, 5);
  auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, encoder_config);
  ASSERT_NE(stream, nullptr);
  const uint32_t min_bps = stream->allocation_config().min_bitrate_bps;
  ASSERT_GT(min_bps, 20000u);
  ASSERT_GT(stream->allocation_config().max_bitrate_bps, min_bps);
  stream->Start();
  // Estimates below the stream's minimum (it is held there) for more than a second; each change of the cap
  // is a new estimate.
  for (int i = 0; i < 8 && network.reports().empty(); ++i) {
    BitrateSettings cap;
    cap.max_bitrate_bps = 20000 + 1000 * (i % 2);
    call_->SetClientBitratePreferences(cap);
    Feed(stream.get(), 8);
  }
  ASSERT_EQ(network.reports(), std::vector<bool>{false});
  EXPECT_TRUE(call_->GetBitrateAllocator()->IsNetworkWeak());

  VideoEncoderConfig paused = encoder_config;
  paused.simulcast_layers[0].active = false;
  ASSERT_TRUE(stream->ReconfigureEncoder(paused));
  Feed(stream.get(), 2);
  ASSERT_TRUE(stream->IsStreamPaused());
  EXPECT_EQ(stream->allocation_config().min_bitrate_bps, min_bps);
  EXPECT_EQ(stream->allocation_config().max_bitrate_bps, min_bps);
  EXPECT_FALSE(stream->rtp_rtcp()->SupportsPadding());
  Idle();
  EXPECT_TRUE(stream->rtp_rtcp()->SupportsPadding()) << "the probes need padding";
  const int64_t probe_bps = static_cast<int64_t>(1.5f * static_cast<float>(min_bps));
  EXPECT_EQ(log.Count("Probe ,EncoderTimedOut Signal Probe Task:" + std::to_string(probe_bps) + " Interval:3000"), 1u);
  EXPECT_EQ(log.Count("SignalEncoderTimedOut, Encoder timed out."), 0u) << "a paused stream stays registered";
  stream->Stop();
  EXPECT_FALSE(stream->rtp_rtcp()->SupportsPadding());
  call_->GetBitrateAllocator()->SetMediaNetworkObserver(nullptr);
}

// With enable_limit_redundancy the redundancy the sender allows starts at 100 %, rises by 10 with each
// rate that carries the encoder's minimum and falls by 10 (to no less than 10) at most once a second while
// the rate does not; each new value reaches the RTP video sender, which logs the limit it sets. Off, none.
TEST_F(VideoSendStreamTest, RedundancyFollowsTheRateAgainstTheEncodersMinimum) {
  for (bool on : {true, false}) {
    Tune({{"enable_limit_redundancy", on ? "true" : "false"}});
    test::LogCapture log(rtc::LS_INFO);
    auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig(), Vp8Layer());
    ASSERT_NE(stream, nullptr);
    Start(stream.get());
    const uint32_t min_bps = stream->allocation_config().min_bitrate_bps;
    ASSERT_GT(min_bps, 0u);
    auto update = [&](uint32_t bps, int64_t after_ms) {
      fake_clock_.AdvanceTimeMs(after_ms);
      BitrateAllocationUpdate u;
      u.target_bitrate = u.stable_target_bitrate = DataRate::BitsPerSec(bps);
      stream->OnBitrateUpdated(u);
    };
    const size_t before = log.Count("[RedundancyLimit] Video Send Refuse BitRate:");
    update(min_bps, 0);         // 90, at once
    update(min_bps, 500);       // within the second: held
    update(min_bps, 500);       // 80
    update(2 * min_bps, 10);    // 90
    update(2 * min_bps, 10);    // 100
    update(2 * min_bps, 10);    // held at 100
    for (int i = 0; i < 10; ++i) update(min_bps - 1, 1000);  // 90 .. 10, then held
    std::vector<std::string> rates;
    const std::vector<std::string> lines = log.Matching("[RedundancyLimit] Video Send Refuse BitRate:");
    for (size_t i = before; i < lines.size(); ++i) {
      const size_t at = lines[i].find("RedundancyRate:") + 15;
      rates.push_back(lines[i].substr(at, lines[i].find_first_not_of("0123456789", at) - at));
    }
    if (on) {
      EXPECT_EQ(rates, (std::vector<std::string>{"90", "80", "90", "100", "90", "80", "70", "60", "50", "40", "30",
                                                 "20", "10"}));
      // 10 x 90 % of the target.
      EXPECT_EQ(log.Count("Limit:" + std::to_string(static_cast<uint32_t>(10.0f * 90.0f * static_cast<float>(min_bps) /
                                                                          100.0f)) +
                          " Target BitRate:" + std::to_string(min_bps)),
                1u);
    } else {
      EXPECT_TRUE(rates.empty());
    }
    stream->Stop();
  }
}

// Two funded layers with enable_video_layer_indicator_extension: the top one is the urgent layer, and once
// it has been funded for more than 3 s its next frame asks the encoder for a key frame of it, once.
TEST_F(VideoSendStreamTest, TheStableUrgentLayerGetsAKeyFrame) {
  for (bool on : {true, false}) {
    Tune({{"enable_video_layer_indicator_extension", on ? "true" : "false"}});
    test::LogCapture log(rtc::LS_INFO);
    VideoSendStream::Config config = DefaultConfig();
    config.rtp.ssrc = 0;
    config.rtp.ssrcs = {kSsrc, kSsrc + 1};
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.number_of_streams = 2;
    encoder_config.simulcast_layers.resize(2);
    auto stream = VideoSendStream::Create(call_.get(), Clock::GetRealTimeClock(), config, encoder_config);
    ASSERT_NE(stream, nullptr);
    Start(stream.get());
    BitrateAllocationUpdate update;
    update.target_bitrate = update.stable_target_bitrate = DataRate::KilobitsPerSec(3000);
    stream->OnBitrateUpdated(update);
    Feed(stream.get(), 30, 640, 360);
    ASSERT_EQ(stream->GetStats().substreams.size(), 2u);
    const std::string request = "[VideoLayerIndication] OnFastSPLayerSwitchingKeyFrameRequest layer:1 ssrc:" +
                                std::to_string(kSsrc + 1);
    EXPECT_EQ(log.Count(request), 0u) << "not stable yet";
    const uint64_t keys_before = stream->GetStats().key_frames_encoded;
    // Over 3 s more (40 ms a frame), with the rate still there.
    for (int i = 0; i < 4; ++i) {
      stream->OnBitrateUpdated(update);
      Feed(stream.get(), 25, 640, 360);
    }
    EXPECT_EQ(log.Count(request), on ? 1u : 0u);
    EXPECT_EQ(log.Count("OnFastSPLayerSwitchingKeyFrameRequest"), on ? 1u : 0u);
    if (on) EXPECT_GT(stream->GetStats().key_frames_encoded, keys_before);
    stream->Stop();
  }
}

}  // namespace
}  // namespace webrtc
