// Two calls over a simulated link in fake time, the sender with two simulcast layers (640×360 and
// 1280×720 of a 720p pattern, one SSRC and RTX SSRC each) and the receiver with one receive stream per
// layer. On a wide link both layers arrive at their sizes; when the link narrows below what both need,
// the top layer stops while the low one goes on, and it comes back with a key frame once the link widens;
// under loss both layers are repaired through NACK over their own RTX streams.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrcs[] = {0x1111, 0x1112};
const test::SimulcastIds kIds = {{0x1111, 0x1112}, {0x2221, 0x2222}, 0x3333, 96, 97, 5};
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 15;
constexpr int kLayers = 2;
constexpr int kWideKbps = 4000;
// Less than the low layer's target plus the top layer's minimum.
constexpr int kNarrowKbps = 500;

// Half and full size of the input; both together need at least 300 + 200 kbps.
class TwoLayerFactory : public VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  std::vector<VideoStream> CreateEncoderStreams(int width, int height, const VideoEncoderConfig& config) override {
    std::vector<VideoStream> streams(kLayers);
    streams[0].width = width / 2;
    streams[0].height = height / 2;
    streams[0].min_bitrate_bps = 100000;
    streams[0].target_bitrate_bps = 300000;
    streams[0].max_bitrate_bps = 500000;
    streams[1].width = width;
    streams[1].height = height;
    streams[1].min_bitrate_bps = 200000;
    streams[1].target_bitrate_bps = 900000;
    streams[1].max_bitrate_bps = 1500000;
    for (size_t i = 0; i < streams.size(); ++i) {
      streams[i].max_framerate = kFps;
      streams[i].max_qp = 56;
      streams[i].num_temporal_layers = 1;
      if (i < config.simulcast_layers.size()) streams[i].active = config.simulcast_layers[i].active;
    }
    return streams;
  }
};

struct SimulcastCase {
  const char* name;
  bool vp8;
  int loss_percent;
};

class VideoSimulcastCallTest : public ::testing::TestWithParam<SimulcastCase> {
 protected:
  VideoSimulcastCallTest() {
    fake_clock_.AdvanceTimeMs(100000);
    for (int i = 0; i < kLayers; ++i) renderers_.push_back(std::make_unique<test::Renderer>(clock_));
  }

  SdpVideoFormat Format() const {
    return GetParam().vp8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1");
  }

  void SetUpCalls() {
    SimulatedNetwork::Config forward;
    forward.loss_percent = GetParam().loss_percent;
    forward.queue_delay_ms = 30;
    forward.link_capacity_kbps = kWideKbps;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 30;
    calls_ = std::make_unique<test::CallPair>(clock_, forward, backward);
    BitrateSettings start;
    start.start_bitrate_bps = 1500000;
    calls_->sender_call->SetClientBitratePreferences(start);

    VideoSendStream::Config send_config =
        test::SimulcastSendConfig(kIds, calls_.get(), encoder_factory_.get(), Format());
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = GetParam().vp8 ? kVideoCodecVP8 : kVideoCodecH264;
    encoder_config.number_of_streams = kLayers;
    encoder_config.simulcast_layers.resize(kLayers);
    encoder_config.max_bitrate_bps = 2000000;
    encoder_config.video_stream_factory = new rtc::RefCountedObject<TwoLayerFactory>();
    send_stream_ = VideoSendStream::Create(calls_->sender_call.get(), clock_, send_config, encoder_config);
    ASSERT_NE(send_stream_, nullptr);

    for (int i = 0; i < kLayers; ++i) {
      VideoReceiveStream::Config receive_config =
          test::LayerReceiveConfig(kIds, i, calls_.get(), decoder_factory_.get(), Format(),
                                   renderers_[i].get());
      receive_streams_.push_back(VideoReceiveStream::Create(calls_->receiver_call.get(), clock_, receive_config));
      ASSERT_NE(receive_streams_.back(), nullptr);
    }
    calls_->NetworkUp();
    for (auto& stream : receive_streams_) stream->Start();
    send_stream_->Start();
  }

  void TearDown() override {
    send_stream_.reset();
    receive_streams_.clear();
    calls_.reset();
  }

  void SetLinkKbps(int kbps) {
    SimulatedNetwork::Config forward;
    forward.loss_percent = GetParam().loss_percent;
    forward.queue_delay_ms = 30;
    forward.link_capacity_kbps = kbps;
    calls_->forward_link->SetConfig(forward);
  }

  // `ms` of 720p pattern frames at kFps (the call's allocator gives the stream its share of the estimate),
  // links and receive streams run every 2 ms.
  void Run(int64_t ms) {
    test::RunPattern(&fake_clock_, clock_, calls_.get(), send_stream_.get(), receive_streams_, kWidth, kHeight, kFps, ms,
                     &frame_index_, [this](const VideoFrame& frame, int index) {
                       sources_[static_cast<uint32_t>(frame.timestamp_us() * 90 / 1000)] = index;
                     });
  }

  // PSNR of every frame layer `layer` rendered from `first` on, against the pattern frame it came from.
  std::vector<double> Psnrs(int layer, size_t first = 0) {
    std::vector<double> psnrs;
    const uint32_t start = send_stream_->rtp_rtcp(layer)->StartTimestamp();
    const std::vector<test::Renderer::Rendered> frames = renderers_[layer]->Frames();
    for (size_t i = first; i < frames.size(); ++i) {
      auto source = sources_.find(frames[i].rtp_timestamp - start);
      EXPECT_NE(source, sources_.end()) << "layer " << layer << " timestamp " << frames[i].rtp_timestamp;
      if (source == sources_.end()) continue;
      psnrs.push_back(test::PatternPsnr(*frames[i].buffer, kWidth, kHeight, source->second));
    }
    return psnrs;
  }

  // Pattern indices of the frames layer `layer` rendered, in order.
  std::vector<int> RenderedIndices(int layer) {
    std::vector<int> indices;
    const uint32_t start = send_stream_->rtp_rtcp(layer)->StartTimestamp();
    for (const test::Renderer::Rendered& frame : renderers_[layer]->Frames()) {
      auto source = sources_.find(frame.rtp_timestamp - start);
      if (source != sources_.end()) indices.push_back(source->second);
    }
    return indices;
  }

  static size_t CountIn(const std::vector<int>& indices, int from, int to) {
    return std::count_if(indices.begin(), indices.end(), [&](int i) { return i >= from && i < to; });
  }

  static double Min(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

  VideoSendStream::SubstreamStats Substream(int layer) {
    return send_stream_->GetStats().substreams[kMediaSsrcs[layer]];
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  std::unique_ptr<VideoEncoderFactory> encoder_factory_ = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<test::CallPair> calls_;
  std::vector<std::unique_ptr<test::Renderer>> renderers_;
  std::unique_ptr<VideoSendStream> send_stream_;
  std::vector<std::unique_ptr<VideoReceiveStream>> receive_streams_;
  // Local RTP timestamp → pattern index (every layer's frames of one input share it).
  std::map<uint32_t, int> sources_;
  int frame_index_ = 0;
};

// Both layers decode at their own sizes and look like what was sent; with loss, each layer's receiver asks
// for what is missing and gets it over that layer's RTX stream.
TEST_P(VideoSimulcastCallTest, BothLayersArriveAtTheirSizesAndLossesAreRepaired) {
  SetUpCalls();
  Run(4000);
  const VideoSendStream::Stats send = send_stream_->GetStats();
  ASSERT_EQ(send.substreams.size(), 2u);
  const int widths[] = {kWidth / 2, kWidth};
  const int heights[] = {kHeight / 2, kHeight};
  for (int layer = 0; layer < kLayers; ++layer) {
    SCOPED_TRACE(layer);
    const VideoSendStream::SubstreamStats substream = send.substreams.at(kMediaSsrcs[layer]);
    const VideoReceiveStream::Stats receive = receive_streams_[layer]->GetStats();
    EXPECT_EQ(substream.width, widths[layer]);
    EXPECT_EQ(substream.height, heights[layer]);
    EXPECT_GT(substream.target_bitrate_bps, 0u);
    EXPECT_GT(substream.frames_encoded, 2u * kFps);
    EXPECT_EQ(receive.width, widths[layer]);
    EXPECT_EQ(receive.height, heights[layer]);
    EXPECT_EQ(receive.decode_errors, 0u);
    // Nearly everything encoded for the layer is decoded; the last second may still be under way.
    EXPECT_GE(receive.frames_decoded + kFps, substream.frames_encoded);
    const std::vector<double> psnrs = Psnrs(layer);
    ASSERT_GT(psnrs.size(), 2u * kFps);
    EXPECT_GT(Min(psnrs), 30.0);
    if (GetParam().loss_percent > 0) {
      EXPECT_GT(receive.nack_requests_sent, 0u);
      EXPECT_GT(receive.rtx_packets_received, 0u);
      EXPECT_GT(substream.retransmitted_packets, 0u);
    }
  }
  if (GetParam().loss_percent > 0) {
    EXPECT_GT(calls_->to_receiver->DroppedPackets(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, VideoSimulcastCallTest,
                         ::testing::Values(SimulcastCase{"Vp8Clean", true, 0}, SimulcastCase{"Vp8Loss5", true, 5},
                                           SimulcastCase{"H264Clean", false, 0}),
                         [](const ::testing::TestParamInfo<SimulcastCase>& info) { return std::string(info.param.name); });

// The link narrows below what both layers need: the estimate follows, the top layer gets no rate and its
// receiver no new frames while the low layer goes on; when the link widens again the top layer resumes
// with a key frame and decodes.
class VideoSimulcastNarrowLinkTest : public VideoSimulcastCallTest {};

TEST_P(VideoSimulcastNarrowLinkTest, TopLayerStopsOnANarrowLinkAndResumesWithAKeyFrame) {
  SetUpCalls();
  Run(2000);
  ASSERT_GT(renderers_[1]->Count(), 0u);
  SetLinkKbps(kNarrowKbps);
  Run(4000);  // The estimate comes down to the link.
  EXPECT_LT(calls_->TargetBps(), 500000);
  EXPECT_EQ(Substream(1).target_bitrate_bps, 0u);
  EXPECT_GT(Substream(0).target_bitrate_bps, 0u);
  const int off_from = frame_index_;
  const uint64_t top_sent_before = Substream(1).frames_sent;
  const uint64_t low_sent_before = Substream(0).frames_sent;
  const uint64_t top_keys_before = Substream(1).key_frames_encoded;
  Run(1500);
  const int off_to = frame_index_;
  // The top layer is off: nothing new is sent; the low layer goes on.
  EXPECT_EQ(Substream(1).frames_sent, top_sent_before);
  EXPECT_GT(Substream(0).frames_sent, low_sent_before + kFps);

  SetLinkKbps(kWideKbps);
  const int on_from = frame_index_;
  Run(10000);
  // The link's queue has drained by now: of the pictures taken while the top layer was off, its receiver
  // shows none and the low layer's shows most.
  EXPECT_EQ(CountIn(RenderedIndices(1), off_from, off_to), 0u);
  EXPECT_GT(CountIn(RenderedIndices(0), off_from, off_to), static_cast<size_t>(off_to - off_from) / 2);
  EXPECT_GT(Substream(1).target_bitrate_bps, 0u);
  // Back with a key frame (its receiver had nothing to continue from), and decoding again.
  EXPECT_GT(Substream(1).key_frames_encoded, top_keys_before);
  EXPECT_GT(CountIn(RenderedIndices(1), on_from, frame_index_), static_cast<size_t>(kFps));
  const VideoReceiveStream::Stats top = receive_streams_[1]->GetStats();
  EXPECT_EQ(top.width, kWidth);
  EXPECT_EQ(top.decode_errors, 0u);
  const std::vector<double> psnrs = Psnrs(1);
  ASSERT_FALSE(psnrs.empty());
  EXPECT_GT(psnrs.back(), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Links, VideoSimulcastNarrowLinkTest, ::testing::Values(SimulcastCase{"Vp8", true, 0}),
                         [](const ::testing::TestParamInfo<SimulcastCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
