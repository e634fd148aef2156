// Two calls over a simulated link in fake time, the sender with four simulcast layers (160×90 up to 640×360,
// one SSRC and RTX SSRC each) and the layer degradation preference, the receiver with one receive stream per
// layer. A CPU step down switches the top layer off by a soft reset (the encoder is not initialised again)
// while the three below go on; a step up brings it back with a key frame. The encoder's first-frame
// milestones fire once each over all of it. The step also comes from the encoder's own measure of its encode
// time. In a one-to-one call (the media server's feedback of one consumer)
// the send-side quality controller leaves one layer, produced in the top slot.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/call.h"
#include "call/peer_network_feedback.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/zrtc_global_callback.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"
#include "test/log_capture.h"
#include "test/peer_feedback_report.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"

namespace webrtc {
namespace {

constexpr int kLayers = 4;
constexpr uint32_t kMediaSsrcs[kLayers] = {0x1111, 0x1112, 0x1113, 0x1114};
const test::SimulcastIds kIds = {{0x1111, 0x1112, 0x1113, 0x1114}, {0x2221, 0x2222, 0x2223, 0x2224}, 0x3333, 96, 97, 5};
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;

// A quarter, half, three quarters and all of the input; all four need about 1.7 Mbit/s.
class FourLayerFactory : public VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  std::vector<VideoStream> CreateEncoderStreams(int width, int height, const VideoEncoderConfig& config) override {
    const int kbps[kLayers][3] = {{30, 100, 150}, {100, 300, 400}, {200, 500, 700}, {300, 800, 1200}};
    std::vector<VideoStream> streams(kLayers);
    for (int i = 0; i < kLayers; ++i) {
      streams[i].width = width * (i + 1) / 4;
      streams[i].height = height * (i + 1) / 4;
      streams[i].min_bitrate_bps = kbps[i][0] * 1000;
      streams[i].target_bitrate_bps = kbps[i][1] * 1000;
      streams[i].max_bitrate_bps = kbps[i][2] * 1000;
      streams[i].max_framerate = kFps;
      streams[i].max_qp = 56;
      streams[i].num_temporal_layers = 1;
      if (static_cast<size_t>(i) < config.simulcast_layers.size()) streams[i].active = config.simulcast_layers[i].active;
    }
    return streams;
  }
};

// The built-in encoders, each taking `cost_us` of engine time per frame: the encode time the encoder's CPU
// overuse detection measures. The time moves on the encoder's queue while the test waits for it.
class CostlyEncoder : public VideoEncoder {
 public:
  CostlyEncoder(std::unique_ptr<VideoEncoder> encoder, rtc::ScopedFakeClock* clock, const std::atomic<int64_t>* cost_us)
      : encoder_(std::move(encoder)), clock_(clock), cost_us_(cost_us) {}
  int32_t InitEncode(const VideoCodec* codec, const Settings& settings) override {
    return encoder_->InitEncode(codec, settings);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    return encoder_->RegisterEncodeCompleteCallback(callback);
  }
  int32_t Release() override { return encoder_->Release(); }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    const int32_t result = encoder_->Encode(frame, types);
    if (const int64_t cost_us = cost_us_->load()) clock_->AdvanceTimeWithoutWaitingUs(cost_us);
    return result;
  }
  void SetRates(const RateControlParameters& parameters) override { encoder_->SetRates(parameters); }
  EncoderInfo GetEncoderInfo() const override { return encoder_->GetEncoderInfo(); }
  void SetActiveSimulcastLayers(const std::vector<bool>& layers) override { encoder_->SetActiveSimulcastLayers(layers); }
  bool SupportsVideoQualityControl() const override { return encoder_->SupportsVideoQualityControl(); }

 private:
  const std::unique_ptr<VideoEncoder> encoder_;
  rtc::ScopedFakeClock* const clock_;
  const std::atomic<int64_t>* const cost_us_;
};

class CostlyEncoderFactory : public VideoEncoderFactory {
 public:
  explicit CostlyEncoderFactory(rtc::ScopedFakeClock* clock) : clock_(clock) {}
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return builtin_->GetSupportedFormats(); }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override { return builtin_->QueryVideoEncoder(format); }
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override {
    std::unique_ptr<VideoEncoder> encoder = builtin_->CreateVideoEncoder(format);
    return encoder ? std::make_unique<CostlyEncoder>(std::move(encoder), clock_, &cost_us) : nullptr;
  }
  std::atomic<int64_t> cost_us{0};

 private:
  rtc::ScopedFakeClock* const clock_;
  const std::unique_ptr<VideoEncoderFactory> builtin_ = CreateBuiltinVideoEncoderFactory();
};

class Milestones : public cricket::VideoFirstFrameSentCallback {
 public:
  void OnVideoFirstFrameCapture(void*, int64_t) override { ++calls["capture"]; }
  void OnVideoFirstFramePreEncode(void*, int64_t) override { ++calls["pre-encode"]; }
  void OnVideoFirstFrameEncoded(void*, int64_t) override { ++calls["encoded"]; }
  std::map<std::string, int> calls;
};

class VideoLayerStepsCallTest : public ::testing::Test {
 protected:
  VideoLayerStepsCallTest() {
    fake_clock_.AdvanceTimeMs(100000);
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcEvent" && args.size() > 2 && args[2] == "FirstFrame") ++events_[args[0]];
    });
    for (int i = 0; i < kLayers; ++i) renderers_.push_back(std::make_unique<test::Renderer>(clock_));
  }
  ~VideoLayerStepsCallTest() override { setGlobalEventReportCallback(nullptr); }

  void SetUpCalls() {
    SimulatedNetwork::Config forward;
    forward.queue_delay_ms = 30;
    forward.link_capacity_kbps = 6000;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 30;
    calls_ = std::make_unique<test::CallPair>(clock_, forward, backward);
    BitrateSettings start;
    start.start_bitrate_bps = 2500000;
    calls_->sender_call->SetClientBitratePreferences(start);

    VideoSendStream::Config send_config =
        test::SimulcastSendConfig(kIds, calls_.get(), &costly_factory_, SdpVideoFormat("VP8"));
    send_config.first_frame_sent_callback = &milestones_;
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.number_of_streams = kLayers;
    encoder_config.simulcast_layers.resize(kLayers);
    encoder_config.max_bitrate_bps = 2500000;
    encoder_config.video_stream_factory = new rtc::RefCountedObject<FourLayerFactory>();
    send_stream_ = VideoSendStream::Create(calls_->sender_call.get(), clock_, send_config, encoder_config);
    ASSERT_NE(send_stream_, nullptr);
    send_stream_->SetDegradationPreference(DegradationPreference::LAYER);

    for (int i = 0; i < kLayers; ++i) {
      VideoReceiveStream::Config receive_config =
          test::LayerReceiveConfig(kIds, i, calls_.get(), decoder_factory_.get(), SdpVideoFormat("VP8"),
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

  void Run(int64_t ms) {
    test::RunPattern(&fake_clock_, clock_, calls_.get(), send_stream_.get(), receive_streams_, kWidth, kHeight, kFps, ms,
                     &frame_index_);
  }

  std::vector<uint64_t> FramesSent() {
    const VideoSendStream::Stats stats = send_stream_->GetStats();
    std::vector<uint64_t> sent;
    for (uint32_t ssrc : kMediaSsrcs) sent.push_back(stats.substreams.at(ssrc).frames_sent);
    return sent;
  }

  // Read when the streams are made; a test may set its own before SetUpCalls.
  std::unique_ptr<rtc::ScopedTuningForTesting> tuning_ = std::make_unique<rtc::ScopedTuningForTesting>(
      std::map<std::string, std::string>{{"enable_simulcast_fallback", "true"}, {"support_first_frame_callback", "true"}});
  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  // The built-in encoders, free until a test gives them a cost.
  CostlyEncoderFactory costly_factory_{&fake_clock_};
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<test::CallPair> calls_;
  std::vector<std::unique_ptr<test::Renderer>> renderers_;
  Milestones milestones_;
  std::map<std::string, int> events_;
  std::unique_ptr<VideoSendStream> send_stream_;
  std::vector<std::unique_ptr<VideoReceiveStream>> receive_streams_;
  int frame_index_ = 0;
};

TEST_F(VideoLayerStepsCallTest, CpuStepSwitchesTheTopLayerOffBySoftResetAndBackWithAKeyFrame) {
  SetUpCalls();
  Run(3000);
  // The layers the send stream wants; with four streams running they are what the steps work down from.
  send_stream_->encoder()->UpdateDynamicSimulcast({true, true, true, true});
  for (int i = 0; i < kLayers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(renderers_[i]->Count(), static_cast<size_t>(kFps));
    EXPECT_EQ(receive_streams_[i]->GetStats().width, kWidth * (i + 1) / 4);
  }
  const VideoStreamEncoder::Stats before = send_stream_->encoder()->GetStats();

  test::LogCapture log(rtc::LS_INFO);
  ASSERT_TRUE(send_stream_->encoder()->AdaptDown(SimulcastLayerControl::Reason::kCpu));
  Run(500);  // What was encoded before the step has gone out.
  const std::vector<uint64_t> sent_after_step = FramesSent();
  const size_t top_rendered = renderers_[3]->Count();
  Run(2000);
  const std::vector<uint64_t> sent = FramesSent();
  EXPECT_EQ(sent[3], sent_after_step[3]) << "the top layer is off";
  for (int i = 0; i < 3; ++i) EXPECT_GT(sent[i], sent_after_step[i] + kFps) << i;
  EXPECT_LE(renderers_[3]->Count(), top_rendered + 1);
  VideoStreamEncoder::Stats stats = send_stream_->encoder()->GetStats();
  EXPECT_EQ(stats.encoder_initializations, before.encoder_initializations) << "not initialised again";
  EXPECT_EQ(stats.soft_resets, before.soft_resets + 1);
  EXPECT_EQ(log.Matching("Soft reset encoder...").size(), 1u);
  EXPECT_EQ(log.Matching("AdaptDown End: {1 1 1 0}").size(), 1u);

  const uint64_t top_keys = send_stream_->GetStats().substreams.at(kMediaSsrcs[3]).key_frames_encoded;
  send_stream_->encoder()->AdaptUp(SimulcastLayerControl::Reason::kCpu);
  Run(3000);
  EXPECT_GT(FramesSent()[3], sent[3] + kFps);
  EXPECT_GT(send_stream_->GetStats().substreams.at(kMediaSsrcs[3]).key_frames_encoded, top_keys);
  EXPECT_GT(renderers_[3]->Count(), top_rendered + kFps);
  EXPECT_EQ(receive_streams_[3]->GetStats().decode_errors, 0u);
  stats = send_stream_->encoder()->GetStats();
  EXPECT_EQ(stats.encoder_initializations, before.encoder_initializations);
  EXPECT_EQ(stats.soft_resets, before.soft_resets + 2);

  const std::map<std::string, int> once = {{"capture", 1}, {"pre-encode", 1}, {"encoded", 1}};
  EXPECT_EQ(milestones_.calls, once);
  // The sender's once; each of the four receive streams raises its own received milestones once.
  const std::map<std::string, int> events = {{"300001", 1}, {"300002", 1}, {"300003", 1}, {"300011", kLayers},
                                             {"300012", kLayers}, {"300013", kLayers}, {"300014", kLayers}};
  EXPECT_EQ(events_, events);
}

// The step comes from the encoder's own CPU overuse detection, with the quality controller on: each layer's
// encoder takes 16 ms a frame, 64 ms of the 66 ms frame interval for all four (over 85 %). At the second check
// in a row (5 s apart) the top layer goes by soft reset; three layers take 73 %, between the thresholds, so no
// other step follows.
TEST_F(VideoLayerStepsCallTest, MeasuredCpuOveruseSwitchesTheTopLayerOffBySoftReset) {
  tuning_.reset();
  tuning_ = std::make_unique<rtc::ScopedTuningForTesting>(std::map<std::string, std::string>{
      {"enable_simulcast_fallback", "true"}, {"enable_video_quality_control", "true"}});
  costly_factory_.cost_us = 16000;
  SetUpCalls();
  test::LogCapture log(rtc::LS_INFO);
  Run(2000);
  send_stream_->encoder()->UpdateDynamicSimulcast({true, true, true, true});
  Run(500);
  ASSERT_TRUE(send_stream_->encoder()->HasQualityController());
  ASSERT_TRUE(log.Matching("CPU overuse").empty()) << "one check at most so far";
  const VideoStreamEncoder::Stats before = send_stream_->encoder()->GetStats();
  for (int i = 0; i < kLayers; ++i) EXPECT_EQ(receive_streams_[i]->GetStats().width, kWidth * (i + 1) / 4) << i;

  Run(9000);
  ASSERT_EQ(log.Matching("CPU overuse, encode usage ").size(), 1u);
  EXPECT_EQ(log.Matching("AdaptDown End: {1 1 1 0}").size(), 1u);
  EXPECT_EQ(log.Matching("Soft reset encoder...").size(), 1u);
  Run(500);  // What was encoded before the step has gone out.
  const std::vector<uint64_t> sent_after_step = FramesSent();
  Run(2000);
  const std::vector<uint64_t> sent = FramesSent();
  EXPECT_EQ(sent[3], sent_after_step[3]) << "the top layer is off";
  for (int i = 0; i < 3; ++i) EXPECT_GT(sent[i], sent_after_step[i] + kFps) << i;
  const VideoStreamEncoder::Stats stats = send_stream_->encoder()->GetStats();
  EXPECT_EQ(stats.encoder_initializations, before.encoder_initializations) << "not initialised again";
  EXPECT_EQ(stats.soft_resets, before.soft_resets + 1);
  EXPECT_EQ(log.Matching("CPU overuse").size(), 1u);
  EXPECT_TRUE(log.Matching("CPU underuse").empty());
  EXPECT_TRUE(send_stream_->encoder()->HasQualityController());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(receive_streams_[i]->GetStats().decode_errors, 0u) << i;
}

// One consumer reports layer 1 (and 3 layers it may step down): the call hears a one-to-one scenario, and
// the quality controller sends layer 1 alone, in the top layer's slot, until the feedback ends.
TEST_F(VideoLayerStepsCallTest, OneToOneWithTheQualityControllerSendsOneLayerInTheTopSlot) {
  tuning_.reset();
  tuning_ = std::make_unique<rtc::ScopedTuningForTesting>(std::map<std::string, std::string>{
      {"enable_video_quality_control", "true"}, {"enable_e2e_bitrate_allocate", "true"}});
  SetUpCalls();
  Run(2000);
  for (int i = 0; i < kLayers; ++i) EXPECT_EQ(receive_streams_[i]->GetStats().width, kWidth * (i + 1) / 4) << i;
  ASSERT_TRUE(send_stream_->encoder()->HasQualityController());

  test::LogCapture log(rtc::LS_INFO);
  // Feedback entries live 5 s after their last report: one a second.
  const test::Bytes report = test::Report(std::vector<test::Consumer>{test::Consumer{7}});
  auto run_with_feedback = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      calls_->sender_call->GetTransportControllerSend()->GetPeerNetworkFeedback()->OnReliableRTCP(
          send_stream_.get(), 2, 1, report);
      Run(1000);
    }
  };
  calls_->sender_call->SetUserCount(2);
  // The switch leaves the top layer alone at once; after the reset interval the receivers' layer 1 moves in.
  run_with_feedback(4);
  EXPECT_EQ(log.Matching("[scenario] changed from 0 -> 1").size(), 1u);
  EXPECT_FALSE(log.Matching("[VQC] VQCSetVideoCodec: 1->3").empty());
  const std::vector<uint64_t> before = FramesSent();
  const size_t top_rendered = renderers_[3]->Count();
  run_with_feedback(2);
  const std::vector<uint64_t> sent = FramesSent();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i], before[i]) << "layer " << i << " is off";
  EXPECT_GT(sent[3], before[3] + kFps);
  EXPECT_GT(renderers_[3]->Count(), top_rendered + kFps);
  // Layer 1's size, in the top layer's stream.
  EXPECT_EQ(receive_streams_[3]->GetStats().width, kWidth / 2);
  EXPECT_EQ(receive_streams_[3]->GetStats().height, kHeight / 2);
  EXPECT_EQ(receive_streams_[3]->GetStats().decode_errors, 0u);
}

}  // namespace
}  // namespace webrtc
