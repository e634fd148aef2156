// The encoding pipeline with the real VP8 and H.264 encoders on a simulated clock: the output rate follows
// the target, low rates lower the resolution, key frames come when asked, and unusable input is dropped.
#include "video/video_stream_encoder.h"
#include "video/video_stream_encoder_test_support.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "test/log_capture.h"
#include "system_wrappers/include/clock.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace video_stream_encoder_unittest {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

class VideoStreamEncoderTest : public ::testing::TestWithParam<VideoCodecType> {
 protected:
  VideoStreamEncoderTest()
      : clock_(1000000000), factory_(CreateBuiltinVideoEncoderFactory()), encoder_(&clock_, factory_.get()) {
    encoder_.SetSink(&sink_);
  }

  bool Configure(int start_kbps) {
    const VideoCodecType type = GetParam();
    VideoCodec codec = test::CodecSettings(type, kWidth, kHeight, start_kbps, kFps);
    codec.maxBitrate = 3000;
    codec.minBitrate = 30;
    return encoder_.ConfigureEncoder(type == kVideoCodecVP8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1"),
                                     codec, 1200);
  }

  // `frames` pattern frames at 30 fps; returns the encoded bytes among them.
  size_t Feed(int frames) {
    size_t bytes = 0;
    const size_t first = sink_.frames.size();
    FeedTo(&encoder_, frames);
    for (size_t i = first; i < sink_.frames.size(); ++i) bytes += sink_.frames[i].image.size();
    return bytes;
  }
  void FeedTo(VideoStreamEncoder* encoder, int frames) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame frame = test::PatternFrame(kWidth, kHeight, index_++, kFps);
      frame.set_timestamp_us(clock_.TimeInMicroseconds());
      encoder->OnFrame(frame);
      encoder->WaitForQueuedTasks();
      Settle();
      clock_.AdvanceTimeMicroseconds(1000000 / kFps);
    }
  }
  // A hardware encoder hands out its image on its own thread: it is in before the clock moves on, as the
  // next camera frame is a frame interval later.
  static void Settle() { ASSERT_TRUE(ohos_stub::AVCodecSettle()); }

  SimulatedClock clock_;
  std::unique_ptr<VideoEncoderFactory> factory_;
  test::EncodedCollector sink_;
  VideoStreamEncoder encoder_;
  int index_ = 0;
};

TEST_P(VideoStreamEncoderTest, OutputRateFollowsTheTarget) {
  ASSERT_TRUE(Configure(300));
  for (int kbps : {300, 1200, 400}) {
    SCOPED_TRACE(kbps);
    encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(kbps), 0, 50);
    Feed(2 * kFps);                             // Settle.
    const size_t bytes = Feed(3 * kFps);        // Measure over 3 s.
    const double measured_kbps = bytes * 8.0 / 3.0 / 1000.0;
    EXPECT_GT(measured_kbps, kbps * 0.5);
    EXPECT_LT(measured_kbps, kbps * 1.3);
  }
  EXPECT_EQ(encoder_.GetStats().target_bitrate_bps, 400000u);
}

TEST_P(VideoStreamEncoderTest, LowRateScalesDownAndRecovers) {
  ASSERT_TRUE(Configure(800));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(800), 0, 50);
  Feed(10);
  EXPECT_EQ(encoder_.GetStats().encode_width, kWidth);
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(60), 0, 50);
  Feed(3 * kFps);
  VideoStreamEncoder::Stats low = encoder_.GetStats();
  EXPECT_LT(low.encode_width, kWidth);
  EXPECT_LT(low.encode_height, kHeight);
  EXPECT_GE(low.encode_width * low.encode_height, VideoStreamEncoder::kMinPixels);
  EXPECT_EQ(sink_.frames.back().image._encodedWidth, static_cast<uint32_t>(low.encode_width));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(2000), 0, 50);
  Feed(3 * kFps);
  VideoStreamEncoder::Stats high = encoder_.GetStats();
  EXPECT_EQ(high.encode_width, kWidth);
  EXPECT_GT(high.resolution_upgrades, 0);
}

TEST_P(VideoStreamEncoderTest, KeyFramesComeFirstAndWhenAsked) {
  ASSERT_TRUE(Configure(500));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(500), 0, 50);
  Feed(5);
  ASSERT_GE(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0].image._frameType, VideoFrameType::kVideoFrameKey);
  const size_t before = sink_.frames.size();
  Feed(5);
  for (size_t i = before; i < sink_.frames.size(); ++i) {
    EXPECT_EQ(sink_.frames[i].image._frameType, VideoFrameType::kVideoFrameDelta);
  }
  encoder_.SendKeyFrame();
  const size_t asked = sink_.frames.size();
  Feed(1);
  ASSERT_EQ(sink_.frames.size(), asked + 1);
  EXPECT_EQ(sink_.frames[asked].image._frameType, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(encoder_.GetStats().key_frames_encoded, 2u);
}

TEST_P(VideoStreamEncoderTest, ZeroTargetPausesAndBadInputIsDropped) {
  // No encoder yet: frames are dropped, not crashed on.
  encoder_.OnFrame(test::PatternFrame(kWidth, kHeight, 0, kFps));
  encoder_.WaitForQueuedTasks();
  EXPECT_TRUE(sink_.frames.empty());
  // Unusable settings are refused.
  VideoCodec zero = test::CodecSettings(GetParam(), 0, 0, 300, kFps);
  EXPECT_FALSE(encoder_.ConfigureEncoder(SdpVideoFormat("VP8"), zero, 1200));
  EXPECT_FALSE(encoder_.ConfigureEncoder(SdpVideoFormat("NoSuchCodec"),
                                         test::CodecSettings(GetParam(), kWidth, kHeight, 300, kFps), 1200));
  ASSERT_TRUE(Configure(300));
  encoder_.OnBitrateUpdated(DataRate::Zero(), 0, 50);
  Feed(10);
  EXPECT_TRUE(sink_.frames.empty());
  EXPECT_EQ(encoder_.GetStats().frames_dropped_by_rate, 10u);
  // A frame with no buffer, and a 1×1 one.
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(300), 0, 50);
  encoder_.OnFrame(VideoFrame::builder().set_video_frame_buffer(I420Buffer::Create(1, 1)).build());
  encoder_.WaitForQueuedTasks();
  EXPECT_TRUE(sink_.frames.empty());
  // Streaming resumes with a key frame.
  Feed(3);
  ASSERT_FALSE(sink_.frames.empty());
  EXPECT_EQ(sink_.frames[0].image._frameType, VideoFrameType::kVideoFrameKey);
  EXPECT_GE(encoder_.GetStats().frames_dropped_bad_input, 2u);
}

// What a rate far below the picture's need takes away depends on the degradation preference; a rate that
// comes back gives it back.
TEST_P(VideoStreamEncoderTest, DegradationPreferenceDecidesWhatTheRateTakes) {
  struct Case {
    DegradationPreference preference;
    bool smaller;
    bool slower;
  } cases[] = {
      {DegradationPreference::MAINTAIN_FRAMERATE, true, false},
      {DegradationPreference::MAINTAIN_RESOLUTION, false, true},
      {DegradationPreference::BALANCED, true, true},
      {DegradationPreference::DISABLED, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DegradationPreferenceToString(c.preference));
    // The sink outlives the encoder, whose codec may be delivering while it goes.
    test::EncodedCollector sink;
    VideoStreamEncoder encoder(&clock_, factory_.get());
    encoder.SetSink(&sink);
    encoder.SetDegradationPreference(c.preference);
    VideoCodec codec = test::CodecSettings(GetParam(), kWidth, kHeight, 300, kFps);
    codec.minBitrate = 10;
    ASSERT_TRUE(encoder.ConfigureEncoder(GetParam() == kVideoCodecVP8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1"),
                                         codec, 1200));
    auto feed = [&](int frames) {
      const size_t first = sink.frames.size();
      FeedTo(&encoder, frames);
      return sink.frames.size() - first;
    };
    // 20 kbit/s is short of even the smallest picture at 30 fps.
    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(20), 0, 50);
    feed(kFps);
    feed(2 * kFps);
    const VideoStreamEncoder::Stats low = encoder.GetStats();
    EXPECT_EQ(low.encode_width < kWidth, c.smaller) << low.encode_width;
    if (c.smaller && c.slower) {
      // Balanced: the frame rate goes only once the picture is as small as it gets.
      EXPECT_LT(low.encode_width * 3 / 4 * (low.encode_height * 3 / 4), VideoStreamEncoder::kMinPixels);
    }
    EXPECT_EQ(low.adapted_framerate > 0, c.slower) << low.adapted_framerate;
    if (c.slower) {
      EXPECT_LT(low.adapted_framerate, kFps * 3 / 4);
      EXPECT_GE(low.adapted_framerate, VideoStreamEncoder::kMinAdaptedFramerate);
      EXPECT_GT(low.framerate_downgrades, 0);
    }

    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(2500), 0, 50);
    feed(3 * kFps);
    const size_t encoded = feed(kFps);
    const VideoStreamEncoder::Stats high = encoder.GetStats();
    EXPECT_EQ(high.encode_width, kWidth);
    EXPECT_EQ(high.adapted_framerate, 0);
    EXPECT_GT(encoded, static_cast<size_t>(kFps * 9 / 10));
  }
}

// An encoding's frame-rate limit holds whatever the rate: a 30 fps input sent at 10 fps.
TEST_P(VideoStreamEncoderTest, ConfiguredFrameRateIsHeld) {
  VideoCodec codec = test::CodecSettings(GetParam(), kWidth, kHeight, 500, 10);
  ASSERT_TRUE(encoder_.ConfigureEncoder(GetParam() == kVideoCodecVP8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1"),
                                        codec, 1200));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(500), 0, 50);
  Feed(kFps);
  const size_t before = sink_.frames.size();
  Feed(3 * kFps);
  EXPECT_NEAR(static_cast<int>(sink_.frames.size() - before), 30, 2);
}

// A 30 fps input whose frames come in pairs 2 ms apart (a camera delivering in bursts) reads as 30 fps.
TEST_P(VideoStreamEncoderTest, BurstyInputReadsAtItsAverageRate) {
  ASSERT_TRUE(Configure(800));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(800), 0, 50);
  for (int i = 0; i < 3 * kFps; ++i) {
    VideoFrame frame = test::PatternFrame(kWidth, kHeight, index_++, kFps);
    frame.set_timestamp_us(clock_.TimeInMicroseconds());
    encoder_.OnFrame(frame);
    encoder_.WaitForQueuedTasks();
    Settle();
    clock_.AdvanceTimeMicroseconds(i % 2 ? 64667 : 2000);
  }
  EXPECT_NEAR(encoder_.GetStats().input_framerate, 30.0, 3.0);
  EXPECT_EQ(encoder_.GetStats().encode_width, kWidth) << "800 kbit/s is plenty for 640x360 at 30 fps";
}

// The rate is judged by the frames the encoder takes: 200 kbit/s is short of 640x360 at the 30 fps that come
// in, but not at the 15 that the codec's limit lets through.
TEST_P(VideoStreamEncoderTest, BitsPerPixelCountTheFramesEncoded) {
  VideoCodec codec = test::CodecSettings(GetParam(), kWidth, kHeight, 200, 15);
  ASSERT_TRUE(encoder_.ConfigureEncoder(GetParam() == kVideoCodecVP8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1"),
                                        codec, 1200));
  encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(200), 0, 50);
  Feed(3 * kFps);
  EXPECT_EQ(encoder_.GetStats().encode_width, kWidth);
  EXPECT_EQ(encoder_.GetStats().resolution_downgrades, 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoStreamEncoderTest, ::testing::Values(kVideoCodecVP8, kVideoCodecH264),
                         [](const ::testing::TestParamInfo<VideoCodecType>& info) {
                           return std::string(info.param == kVideoCodecVP8 ? "VP8" : "H264");
                         });

// Hands out a small image for every frame, at the frame's size.
class StandInEncoder : public test::StandInEncoderBase {
 public:
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    Deliver(test::StandInImage(frame, types, 100));
    return WEBRTC_VIDEO_CODEC_OK;
  }
};
class StandInFactory : public test::Vp8FactoryBase {
 public:
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<StandInEncoder>();
  }
};

// The steps judge the rate the encoder is given, not the estimate: a single stream gets its minimum even when the
// estimate is below it. 248 kbit/s (a start estimate) is short of 1280x720 at 15 fps, the 1000 kbit/s minimum of
// a 720p camera stream is not; a stream whose minimum is short as well still steps down.
TEST(VideoStreamEncoderGivenRateTest, StepsJudgeTheRateTheEncoderIsGiven) {
  struct Case {
    const char* name;
    DegradationPreference preference;
    int min_kbps;
    bool steps_down;
  } cases[] = {
      {"estimate below the minimum, balanced", DegradationPreference::BALANCED, 1000, false},
      {"estimate below the minimum, frame rate", DegradationPreference::MAINTAIN_RESOLUTION, 1000, false},
      {"minimum short too, balanced", DegradationPreference::BALANCED, 100, true},
      {"minimum short too, frame rate", DegradationPreference::MAINTAIN_RESOLUTION, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(1000000000);
    StandInFactory factory;
    test::EncodedCollector sink;
    VideoStreamEncoder encoder(&clock, &factory);
    encoder.SetSink(&sink);
    encoder.SetDegradationPreference(c.preference);
    VideoEncoderConfig config;
    config.codec_type = kVideoCodecVP8;
    config.number_of_streams = 1;
    config.simulcast_layers.resize(1);
    config.simulcast_layers[0].min_bitrate_bps = c.min_kbps * 1000;
    config.simulcast_layers[0].max_bitrate_bps = 1400000;
    config.simulcast_layers[0].max_framerate = 15;
    ASSERT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), config, 1200));
    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(248), 0, 50);
    for (int i = 0; i < 2 * kFps; ++i) {
      VideoFrame frame = test::PatternFrame(1280, 720, i, kFps);
      frame.set_timestamp_us(clock.TimeInMicroseconds());
      encoder.OnFrame(frame);
      encoder.WaitForQueuedTasks();
      clock.AdvanceTimeMicroseconds(1000000 / kFps);
    }
    const VideoStreamEncoder::Stats stats = encoder.GetStats();
    EXPECT_EQ(stats.resolution_downgrades + stats.framerate_downgrades > 0, c.steps_down)
        << stats.resolution_downgrades << " " << stats.framerate_downgrades;
    ASSERT_FALSE(sink.frames.empty());
    // The first picture goes out at the input's size whatever follows.
    EXPECT_EQ(sink.frames.front().image._encodedWidth, 1280u);
    if (!c.steps_down) {
      const size_t smaller = std::count_if(sink.frames.begin(), sink.frames.end(),
                                           [](const test::EncodedCollector::Frame& f) {
                                             return f.image._encodedWidth != 1280u;
                                           });
      EXPECT_EQ(smaller, 0u);
      EXPECT_GE(sink.frames.size(), static_cast<size_t>(2 * 15 - 2));
    }
  }
}

// The hardware encoder behind the stream is set up once, for frames in memory: the stream reads every texture
// back before it queues it, so a first set-up for the surface input would be torn down at the first frame and
// hold the queue for a second one.
TEST(VideoStreamEncoderHardwareTest, TheHardwareEncoderIsSetUpOnceForFramesInMemory) {
  ohos_stub::AVCodecResetWithHardware();
  ResetOhosHardwareEncoderProbeForTesting();
  SimulatedClock clock(1000000000);
  std::unique_ptr<VideoEncoderFactory> factory = CreateBuiltinVideoEncoderFactory();
  test::EncodedCollector sink;
  VideoStreamEncoder encoder(&clock, factory.get());
  encoder.SetSink(&sink);
  VideoCodec codec = test::CodecSettings(kVideoCodecH264, kWidth, kHeight, 800, kFps);
  ASSERT_TRUE(encoder.ConfigureEncoder(CreateH264Format("42e01f", "1"), codec, 1200));
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(800), 0, 50);
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) {
    VideoFrame frame = test::PatternFrame(kWidth, kHeight, i, kFps);
    frame.set_timestamp_us(clock.TimeInMicroseconds());
    encoder.OnFrame(frame);
    encoder.WaitForQueuedTasks();
    ASSERT_TRUE(ohos_stub::AVCodecSettle());
    clock.AdvanceTimeMicroseconds(1000000 / kFps);
  }
  ASSERT_TRUE(sink.WaitForFrames(kFrames));
  EXPECT_EQ(sink.frames.front().image._frameType, VideoFrameType::kVideoFrameKey);
  std::vector<ohos_stub::AVCodecRecord> encoders;
  for (const ohos_stub::AVCodecRecord& r : ohos_stub::AVCodecRecords()) {
    if (r.encoder) encoders.push_back(r);
  }
  ASSERT_EQ(encoders.size(), 1u);
  EXPECT_FALSE(encoders[0].surface);
  EXPECT_EQ(encoders[0].pushed, kFrames);
  EXPECT_EQ(encoder.GetStats().encoder_initializations, 1);
}

// From an encoder configuration with two streams and no stream factory of its own: the default factory
// makes the streams, one encoder per stream runs behind the adapter, and images carry their stream. A
// reconfiguration that only switches the top stream off keeps the encoder (a soft reset) and stops its
// images; an unusable configuration is refused.
// Reports from its own thread, as a hardware encoder does: what it was given goes out when it is released,
// and Release waits until the thread has delivered it.
class ThreadedEncoder : public VideoEncoder {
 public:
  ~ThreadedEncoder() override { Release(); }
  int32_t InitEncode(const VideoCodec* codec, const Settings& /*settings*/) override {
    Release();
    width_ = codec->width;
    height_ = codec->height;
    stop_ = false;
    output_thread_ = std::thread([this] { Deliver(); });
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    if (!output_thread_.joinable()) return WEBRTC_VIDEO_CODEC_OK;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    output_thread_.join();
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(100));
    image._encodedWidth = width_;
    image._encodedHeight = height_;
    image.SetTimestamp(frame.timestamp());
    image._frameType = types && !types->empty() ? (*types)[0] : VideoFrameType::kVideoFrameDelta;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  void SetRates(const RateControlParameters& /*parameters*/) override {}

 private:
  void Deliver() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_; });
    while (!pending_.empty()) {
      EncodedImage image = pending_.front();
      pending_.pop_front();
      lock.unlock();
      callback_->OnEncodedImage(image, nullptr, nullptr);
      lock.lock();
    }
  }

  EncodedImageCallback* callback_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<EncodedImage> pending_;
  std::thread output_thread_;
};

class ThreadedEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("VP8")}; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& /*format*/) const override {
    CodecInfo info;
    info.is_hardware_accelerated = true;
    return info;
  }
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& /*format*/) override {
    return std::make_unique<ThreadedEncoder>();
  }
};

// Every frame far over any rate: a frame dropper that runs wants to drop them all.
class OversizedEncoder : public test::StandInEncoderBase {
 public:
  explicit OversizedEncoder(bool trusted) : trusted_(trusted) {}
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    EncodedImage image = test::StandInImage(frame, types, 60000);
    Deliver(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.has_trusted_rate_controller = trusted_;
    return info;
  }

 private:
  const bool trusted_;
};

class OversizedEncoderFactory : public test::Vp8FactoryBase {
 public:
  explicit OversizedEncoderFactory(bool trusted) : trusted_(trusted) {}
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<OversizedEncoder>(trusted_);
  }

 private:
  const bool trusted_;
};

// A 320x180 VP8 stream of the oversized encoder at a 100 kbit/s target, adapting nothing: `setup` runs once it
// is configured, then `seconds` of 30 fps frames; the images that came out.
size_t EncodeOversized(bool trusted, bool screen, int seconds,
                       const std::function<void(VideoStreamEncoder&)>& setup = nullptr) {
  SimulatedClock clock(1000000000);
  OversizedEncoderFactory factory(trusted);
  test::EncodedCollector sink;
  VideoStreamEncoder encoder(&clock, &factory);
  encoder.SetSink(&sink);
  encoder.SetDegradationPreference(DegradationPreference::DISABLED);
  VideoCodec codec = test::CodecSettings(kVideoCodecVP8, 320, 180, 100, kFps);
  codec.mode = screen ? VideoCodecMode::kScreensharing : VideoCodecMode::kRealtimeVideo;
  EXPECT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), codec, 1200));
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(100), 0, 50);
  if (setup) setup(encoder);
  for (int i = 0; i < seconds * kFps; ++i) {
    VideoFrame frame = test::PatternFrame(320, 180, i, kFps);
    frame.set_timestamp_us(clock.TimeInMicroseconds());
    encoder.OnFrame(frame);
    encoder.WaitForQueuedTasks();
    clock.AdvanceTimeMicroseconds(1000000 / kFps);
  }
  // Every frame came out or was dropped for rate.
  EXPECT_EQ(static_cast<uint64_t>(seconds * kFps), sink.frames.size() + encoder.GetStats().frames_dropped_by_rate);
  return sink.frames.size();
}

// Three seconds at 30 fps into a 100 kbit/s target: how many frames go out, by the dropper's switches, the
// limit's minimum frame rate and the encoder's own rate control.
TEST(VideoStreamEncoderFrameDropperTest, TheDropperRunsOnlyWhereSwitchedOnAndTheLimitLetsAFrameGoEachInterval) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> tuning;
    bool trusted;
    bool screen;
    size_t min_encoded;
    size_t max_encoded;
  };
  const std::map<std::string, std::string> on = {{"enable_video_encode_frame_dropper", "true"},
                                                 {"enable_frame_dropper_limit", "false"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert({"enable_video_encode_frame_dropper", "true"});
    return extra;
  };
  const std::vector<Case> cases = {
      {"switched off by default", {}, false, false, 90, 90},
      {"on without the limit: all but the key frame", on, false, false, 1, 2},
      // 33 ms a dropped frame: the fourth reaches 125 ms and goes.
      {"limit at 8 fps", with({{"video_min_enc_fps_by_br", "8"}}), false, false, 21, 24},
      // The seventh reaches 200 ms.
      {"limit at 5 fps", with({{"video_min_enc_fps_by_br", "5"}}), false, false, 12, 14},
      {"screen content at 1 fps", with({{"screen_min_enc_fps_by_br", "1"}}), false, true, 2, 4},
      {"a minimum of 0 drops nothing", with({{"video_min_enc_fps_by_br", "0"}}), false, false, 90, 90},
      {"an encoder with its own rate control", with({}), true, false, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedTuningForTesting tuning(c.tuning);
    const size_t encoded = EncodeOversized(c.trusted, c.screen, 3);
    EXPECT_GE(encoded, c.min_encoded);
    EXPECT_LE(encoded, c.max_encoded);
  }
}

// The statistics line, at most every 20 s: the frames that came in since the last one, the images that came
// out and every frame that did not, whoever dropped it.
TEST(VideoStreamEncoderFrameDropperTest, TheStatisticsLineCountsImagesOutAndEveryDroppedFrame) {
  rtc::ScopedTuningForTesting tuning({{"enable_video_encode_frame_dropper", "true"}, {"video_min_enc_fps_by_br", "8"}});
  test::LogCapture log(rtc::LS_INFO);
  EncodeOversized(false, false, 45, [](VideoStreamEncoder& encoder) {
    // A frame the encoder cannot take counts as dropped too.
    encoder.OnFrame(VideoFrame::builder().set_video_frame_buffer(I420Buffer::Create(1, 1)).build());
    encoder.WaitForQueuedTasks();
  });
  const std::vector<std::string> lines = log.Matching("[VideoEncodeStats] ");
  // At the first frame, after 20 s and after 40 s.
  ASSERT_EQ(3u, lines.size());
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    unsigned captured = 0, encoded = 0, dropped = 0, interval = 0;
    const std::string& line = lines[i];
    ASSERT_EQ(4, std::sscanf(line.c_str() + line.find("captured_frame_count:"),
                             "captured_frame_count:%u encode_frame_count:%u dropped_frame_count::%u interval_ms:%u",
                             &captured, &encoded, &dropped, &interval));
    EXPECT_NEAR(600u + (i == 1 ? 1u : 0u), captured, 2u);
    EXPECT_EQ(captured, encoded + dropped);
    // One in four gets through the limit.
    EXPECT_NEAR(captured / 4.0, encoded, 3.0);
    EXPECT_EQ(20000u, interval);
  }
}

// The media server's restriction of a stream nobody watches: 30 fps of input, three seconds, frames encoded.
TEST(VideoStreamEncoderInputRestrictionTest, TheRestrictionHoldsCameraInputToItsRateButNotScreenContent) {
  struct Case {
    const char* name;
    std::vector<int> restrictions;  // Set one after another before the frames.
    bool screen;
    size_t min_encoded;
    size_t max_encoded;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, 90, 90},
      {"10 fps: every third frame", {10}, false, 30, 31},
      {"15 fps: every second frame", {15}, false, 45, 46},
      {"2 fps", {2}, false, 6, 8},
      {"lifted again", {10, -1}, false, 90, 90},
      {"0 is refused", {0}, false, 90, 90},
      {"0 leaves an earlier one", {10, 0}, false, 30, 31},
      {"screen content", {10}, true, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t encoded = EncodeOversized(/*trusted=*/true, c.screen, 3, [&](VideoStreamEncoder& encoder) {
      for (int fps : c.restrictions) encoder.SetEncoderFps(fps);
    });
    EXPECT_GE(encoded, c.min_encoded);
    EXPECT_LE(encoded, c.max_encoded);
  }
}

// A new input size releases the encoder while its thread still has an image to hand over; the handover
// must not wait for anything the reconfiguration holds.
TEST(VideoStreamEncoderThreadedTest, ReleaseWhileTheEncoderThreadDeliversDoesNotDeadlock) {
  SimulatedClock clock(1000000000);
  ThreadedEncoderFactory factory;
  test::EncodedCollector sink;
  auto encoder = std::make_unique<VideoStreamEncoder>(&clock, &factory);
  encoder->SetSink(&sink);
  encoder->SetFrameDropperEnabled(false);
  ASSERT_TRUE(encoder->ConfigureEncoder(SdpVideoFormat("VP8"),
                                        test::CodecSettings(kVideoCodecVP8, kWidth, kHeight, 1000, kFps), 1200));
  encoder->OnBitrateUpdated(DataRate::KilobitsPerSec(1000), 0, 10);

  auto run = std::async(std::launch::async, [&] {
    const int sizes[][2] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}, {kWidth, kHeight}};
    for (int i = 0; i < 3; ++i) {
      VideoFrame frame = test::PatternFrame(sizes[i][0], sizes[i][1], i, kFps);
      frame.set_timestamp_us(clock.TimeInMicroseconds());
      encoder->OnFrame(frame);
      encoder->WaitForQueuedTasks();
      clock.AdvanceTimeMicroseconds(1000000 / kFps);
    }
    encoder.reset();
  });
  // Real time only bounds a hang; nothing here depends on it otherwise.
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the encoder's output thread and Release wait for each other\n");
    std::abort();
  }
  run.get();
  ASSERT_EQ(sink.frames.size(), 3u);
  EXPECT_EQ(sink.frames[0].image._encodedWidth, static_cast<uint32_t>(kWidth));
  EXPECT_EQ(sink.frames[1].image._encodedWidth, static_cast<uint32_t>(kWidth / 2));
  EXPECT_EQ(sink.frames[2].image._encodedWidth, static_cast<uint32_t>(kWidth));
}

TEST(VideoStreamEncoderSimulcastTest, StreamsFromTheConfigurationAndSoftResetOnActiveChanges) {
  SimulatedClock clock(1000000000);
  std::unique_ptr<VideoEncoderFactory> factory = CreateBuiltinVideoEncoderFactory();
  test::EncodedCollector sink;
  VideoStreamEncoder encoder(&clock, factory.get());
  encoder.SetSink(&sink);
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.number_of_streams = 2;
  config.simulcast_layers.resize(2);
  ASSERT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), config, 1200));
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(4000), 0, 50);
  int index = 0;
  auto feed = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame frame = test::PatternFrame(1280, 720, index++, kFps);
      frame.set_timestamp_us(clock.TimeInMicroseconds());
      encoder.OnFrame(frame);
      encoder.WaitForQueuedTasks();
      clock.AdvanceTimeMicroseconds(1000000 / kFps);
    }
  };
  feed(5);
  VideoStreamEncoder::Stats stats = encoder.GetStats();
  ASSERT_EQ(stats.streams.size(), 2u);
  EXPECT_EQ(stats.encoder_initializations, 1);
  EXPECT_EQ(stats.streams[1].width, 1280);
  EXPECT_EQ(stats.streams[1].height, 720);
  EXPECT_LT(stats.streams[0].width, 1280);
  EXPECT_GT(stats.streams[0].frames_encoded, 0u);
  EXPECT_GT(stats.streams[1].frames_encoded, 0u);
  EXPECT_GT(stats.streams[1].target_bitrate_bps, 0u);
  for (const test::EncodedCollector::Frame& frame : sink.frames) {
    ASSERT_TRUE(frame.image.SpatialIndex().has_value());
    EXPECT_EQ(static_cast<int>(frame.image._encodedWidth), stats.streams[*frame.image.SpatialIndex()].width);
  }

  config.simulcast_layers[1].active = false;
  ASSERT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), config, 1200));
  const size_t before = sink.frames.size();
  feed(5);
  stats = encoder.GetStats();
  EXPECT_EQ(stats.encoder_initializations, 1);
  EXPECT_EQ(stats.soft_resets, 1);
  EXPECT_EQ(stats.streams[1].target_bitrate_bps, 0u);
  ASSERT_GT(sink.frames.size(), before);
  for (size_t i = before; i < sink.frames.size(); ++i) EXPECT_EQ(sink.frames[i].image.SpatialIndex(), 0);

  // Unusable: no streams, more than the codec can carry, a codec the encoder does not do.
  for (size_t streams : {size_t{0}, kMaxSimulcastStreams + 1}) {
    VideoEncoderConfig bad = config;
    bad.number_of_streams = streams;
    EXPECT_FALSE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), bad, 1200)) << streams;
  }
  VideoEncoderConfig generic = config;
  generic.codec_type = kVideoCodecGeneric;
  EXPECT_FALSE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), generic, 1200));
}

// A frame whose capture time is not newer than the last one's is dropped; the warning comes once per eleven such
// frames, counted over all encoders of the process (so any eleven in a row give exactly one line).
TEST(VideoStreamEncoderOldTimestampTest, DroppedWithOneWarningPerElevenOverAllEncoders) {
  struct Case {
    int first_encoder_frames;
    int second_encoder_frames;
    size_t warnings;
  };
  for (const Case& c : {Case{11, 0, 1}, Case{6, 5, 1}, Case{22, 0, 2}, Case{0, 11, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.first_encoder_frames << "+" << c.second_encoder_frames);
    SimulatedClock clock(1000000000);
    std::unique_ptr<VideoEncoderFactory> factory = CreateBuiltinVideoEncoderFactory();
    test::EncodedCollector sink;
    std::vector<std::unique_ptr<VideoStreamEncoder>> encoders;
    for (int i = 0; i < 2; ++i) {
      encoders.push_back(std::make_unique<VideoStreamEncoder>(&clock, factory.get()));
      encoders.back()->SetSink(&sink);
      ASSERT_TRUE(encoders.back()->ConfigureEncoder(SdpVideoFormat("VP8"),
                                                    test::CodecSettings(kVideoCodecVP8, 320, 180, 300, kFps), 1200));
      encoders.back()->OnBitrateUpdated(DataRate::KilobitsPerSec(300), 0, 50);
      VideoFrame frame = test::PatternFrame(320, 180, 0, kFps);
      frame.set_timestamp_us(clock.TimeInMicroseconds());
      encoders.back()->OnFrame(frame);
      encoders.back()->WaitForQueuedTasks();
    }
    test::LogCapture log(rtc::LS_WARNING);
    const int frames[] = {c.first_encoder_frames, c.second_encoder_frames};
    for (int e = 0; e < 2; ++e) {
      for (int i = 0; i < frames[e]; ++i) {
        VideoFrame frame = test::PatternFrame(320, 180, i + 1, kFps);
        // The same millisecond as the first frame, or before it.
        frame.set_timestamp_us(clock.TimeInMicroseconds() - (i % 2) * 5000 + 500);
        encoders[e]->OnFrame(frame);
        encoders[e]->WaitForQueuedTasks();
      }
    }
    EXPECT_EQ(log.Matching("Same/old NTP timestamp (").size(), c.warnings);
    EXPECT_EQ(sink.frames.size(), 2u) << "only each encoder's first frame";
    for (int e = 0; e < 2; ++e) {
      EXPECT_EQ(encoders[e]->GetStats().frames_dropped_bad_input, static_cast<uint64_t>(frames[e]));
    }
  }
}

// An application's media time that starts at 0: its first frame is stamped by our clock, the next ones carry
// their own small times. They are all encoded; the order is kept among the frames' own times.
TEST(VideoStreamEncoderOldTimestampTest, MediaTimeStartingAtZeroIsNotTakenForOld) {
  SimulatedClock clock(1000000000);
  std::unique_ptr<VideoEncoderFactory> factory = CreateBuiltinVideoEncoderFactory();
  test::EncodedCollector sink;
  VideoStreamEncoder encoder(&clock, factory.get());
  encoder.SetSink(&sink);
  ASSERT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), test::CodecSettings(kVideoCodecVP8, 320, 180, 300, kFps),
                                       1200));
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(300), 0, 50);
  const int64_t media_us[] = {0, 66000, 132000, 132500, 198000};
  for (size_t i = 0; i < std::size(media_us); ++i) {
    VideoFrame frame = test::PatternFrame(320, 180, static_cast<int>(i), kFps);
    frame.set_timestamp_us(media_us[i]);
    encoder.OnFrame(frame);
    encoder.WaitForQueuedTasks();
    clock.AdvanceTimeMicroseconds(66000);
  }
  EXPECT_EQ(sink.frames.size(), 4u) << "all but the one in the same millisecond as the frame before";
  EXPECT_EQ(encoder.GetStats().frames_dropped_bad_input, 1u);
}

}  // namespace
}  // namespace video_stream_encoder_unittest
}  // namespace webrtc
