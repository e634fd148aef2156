// The send stream on a call: unusable configurations are refused; frames leave as RTP only while started;
// a key-frame request for its SSRC (and only that one) makes the next frame a key frame.
#include "video/video_send_stream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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
#include "system_wrappers/include/clock.h"
#include "video/video_stream_encoder.h"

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
  void Feed(VideoSendStream* stream, int frames) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame frame = test::PatternFrame(320, 180, index_++, 30);
      frame.set_timestamp_us(rtc::TimeMicros());
      stream->encoder()->OnFrame(frame);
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

  rtc::ScopedFakeClock fake_clock_;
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

}  // namespace
}  // namespace webrtc
