// The encoder's simulcast layer control on a simulated clock, with four streams of a stand-in encoder whose
// every stream encode takes a set time: the layer map decides which streams run, the send stream's layers
// switch streams by soft reset, and with the layer preference an encoder too slow for the frame rate loses its
// top stream (a soft reset, no new initialisation) at the overuse detector's second check. One stream steps
// its size or frame rate for the load under the other preferences.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "video/video_stream_encoder.h"
#include "video/video_stream_encoder_test_support.h"

namespace webrtc {
namespace video_stream_encoder_layers_unittest {
namespace {

constexpr int kFps = 15;

// Each encode takes `cost_ms` of the simulated clock.
class TimedEncoder : public test::StandInEncoderBase {
 public:
  TimedEncoder(SimulatedClock* clock, int64_t cost_ms) : clock_(clock), cost_ms_(cost_ms) {}
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    clock_->AdvanceTimeMilliseconds(cost_ms_);
    EncodedImage image = test::StandInImage(frame, types, 100);
    Deliver(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }

 private:
  SimulatedClock* const clock_;
  const int64_t cost_ms_;
};

class TimedEncoderFactory : public test::Vp8FactoryBase {
 public:
  TimedEncoderFactory(SimulatedClock* clock, int64_t cost_ms) : clock_(clock), cost_ms_(cost_ms) {}
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<TimedEncoder>(clock_, cost_ms_);
  }

 private:
  SimulatedClock* const clock_;
  const int64_t cost_ms_;
};

class FourStreamEncoder {
 public:
  FourStreamEncoder(int64_t cost_ms, std::vector<bool> active, DegradationPreference preference)
      : clock_(1000000000), factory_(&clock_, cost_ms), encoder_(&clock_, &factory_) {
    encoder_.SetSink(&sink_);
    encoder_.SetDegradationPreference(preference);
    VideoEncoderConfig config;
    config.codec_type = kVideoCodecVP8;
    config.number_of_streams = 4;
    config.simulcast_layers.resize(4);
    for (size_t i = 0; i < 4; ++i) config.simulcast_layers[i].active = active[i];
    config.video_stream_factory = new rtc::RefCountedObject<test::FourStreamFactory>(kFps);
    EXPECT_TRUE(encoder_.ConfigureEncoder(SdpVideoFormat("VP8"), std::move(config), 1200));
    encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(5000), 0, 50);
  }

  // `ms` of 640x360 frames at kFps, each captured on time however long the last one took to encode; the
  // streams that produced images.
  std::set<int> Feed(int64_t ms) {
    const size_t first = sink_.frames.size();
    const int64_t end = clock_.TimeInMilliseconds() + ms;
    while (clock_.TimeInMilliseconds() < end) {
      VideoFrame frame = test::PatternFrame(640, 360, index_++, kFps);
      frame.set_timestamp_us(next_capture_us_);
      encoder_.OnFrame(frame);
      encoder_.WaitForQueuedTasks();
      next_capture_us_ += 1000000 / kFps;
      if (clock_.TimeInMicroseconds() < next_capture_us_) {
        clock_.AdvanceTimeMicroseconds(next_capture_us_ - clock_.TimeInMicroseconds());
      }
    }
    std::set<int> streams;
    for (size_t i = first; i < sink_.frames.size(); ++i) streams.insert(sink_.frames[i].image.SpatialIndex().value_or(-1));
    return streams;
  }

  SimulatedClock clock_;
  TimedEncoderFactory factory_;
  test::EncodedCollector sink_;
  VideoStreamEncoder encoder_;
  int index_ = 0;
  int64_t next_capture_us_ = 1000000000000;
};

class ProfileRecorder : public VideoProfileListener {
 public:
  void OnVideoProfileApplied(const std::vector<VideoStream>& streams) override {
    std::vector<bool> flags;
    for (const VideoStream& stream : streams) flags.push_back(stream.active);
    profiles.push_back(flags);
  }
  std::vector<std::vector<bool>> profiles;
};

TEST(VideoStreamEncoderLayersTest, TheLayerMapMovesTheActiveStreams) {
  struct Case {
    const char* map;
    std::vector<bool> active;
    std::set<int> encoded;
  };
  const Case cases[] = {
      {"", {1, 1, 0, 0}, {0, 1}},
      {"3,2,1,0", {1, 1, 0, 0}, {2, 3}},
      {"0,0,0,0", {0, 1, 1, 0}, {0}},
      {"3,2,1", {1, 1, 0, 0}, {0, 1}},  // Not four values: no map.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    rtc::ScopedTuningForTesting tuning(std::map<std::string, std::string>{{"simulcast_layer_map_list", c.map}});
    FourStreamEncoder encoder(1, c.active, DegradationPreference::BALANCED);
    ProfileRecorder recorder;
    encoder.encoder_.SetVideoProfileListener(&recorder);
    EXPECT_EQ(encoder.Feed(1000), c.encoded);
    // The listener sees the streams as the map left them.
    ASSERT_EQ(recorder.profiles.size(), 1u);
    std::set<int> active;
    for (size_t i = 0; i < recorder.profiles[0].size(); ++i) {
      if (recorder.profiles[0][i]) active.insert(static_cast<int>(i));
    }
    EXPECT_EQ(active, c.encoded);
  }
}

// Outside the layer preference the send stream's layers switch the configuration's: a soft reset.
TEST(VideoStreamEncoderLayersTest, TheSendStreamsLayersSwitchStreamsBySoftReset) {
  FourStreamEncoder encoder(1, {1, 1, 1, 1}, DegradationPreference::BALANCED);
  EXPECT_EQ(encoder.Feed(1000), std::set<int>({0, 1, 2, 3}));
  encoder.encoder_.UpdateDynamicSimulcast({true, true, false, false});
  EXPECT_EQ(encoder.Feed(1000), std::set<int>({0, 1}));
  const VideoStreamEncoder::Stats stats = encoder.encoder_.GetStats();
  EXPECT_EQ(stats.encoder_initializations, 1);
  EXPECT_EQ(stats.soft_resets, 1);
}

// 15 ms a stream: four streams take 90 % of the 67 ms frame interval, three 68 %.
TEST(VideoStreamEncoderLayersTest, AnOverusedCpuSwitchesTheTopStreamOffBySoftReset) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> tuning;
    DegradationPreference preference;
    bool steps;
  };
  const Case cases[] = {
      {"layer preference", {{"enable_simulcast_fallback", "true"}}, DegradationPreference::LAYER, true},
      {"without the fallback switch", {{"enable_simulcast_fallback", "false"}}, DegradationPreference::LAYER, false},
      {"balanced", {{"enable_simulcast_fallback", "true"}}, DegradationPreference::BALANCED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedTuningForTesting tuning(c.tuning);
    test::LogCapture log(rtc::LS_INFO);
    FourStreamEncoder encoder(15, {1, 1, 1, 1}, c.preference);
    encoder.Feed(1000);
    encoder.encoder_.UpdateDynamicSimulcast({true, true, true, true});
    // Checks at 5 s and 10 s after the first frame.
    EXPECT_EQ(encoder.Feed(9000), std::set<int>({0, 1, 2, 3}));
    encoder.Feed(1500);
    const std::set<int> expected = c.steps ? std::set<int>({0, 1, 2}) : std::set<int>({0, 1, 2, 3});
    EXPECT_EQ(encoder.Feed(10000), expected);
    const VideoStreamEncoder::Stats stats = encoder.encoder_.GetStats();
    EXPECT_EQ(stats.encoder_initializations, 1);
    EXPECT_EQ(stats.soft_resets, c.steps ? 1 : 0);
    EXPECT_EQ(log.Matching("Soft reset encoder...").size(), c.steps ? 1u : 0u);
    // At about 90 %, every second check: once when a step brought it down, again at 20 s when nothing did.
    EXPECT_EQ(log.Matching("CPU overuse, encode usage 9").size(), c.steps ? 1u : 2u);
  }
}

// One stream whose encode takes `*cost_ms` of the simulated clock: inside Encode, or (asynchronous, as a
// hardware encoder) on its own time after Encode returned, the image following once that time has passed.
class SlowedEncoder : public test::StandInEncoderBase {
 public:
  SlowedEncoder(SimulatedClock* clock, const int64_t* cost_ms, bool asynchronous)
      : clock_(clock), cost_ms_(cost_ms), asynchronous_(asynchronous) {}
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    EncodedImage image = test::StandInImage(frame, types, 100);
    if (asynchronous_) {
      pending_.push_back(image);
      return WEBRTC_VIDEO_CODEC_OK;
    }
    clock_->AdvanceTimeMilliseconds(*cost_ms_);
    Deliver(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // The encoder's own thread finishing what it was given.
  void Finish() {
    if (pending_.empty()) return;
    clock_->AdvanceTimeMilliseconds(*cost_ms_);
    for (const EncodedImage& image : pending_) Deliver(image);
    pending_.clear();
  }

 private:
  SimulatedClock* const clock_;
  const int64_t* const cost_ms_;
  const bool asynchronous_;
  std::vector<EncodedImage> pending_;
};

class SlowedEncoderFactory : public test::Vp8FactoryBase {
 public:
  SlowedEncoderFactory(SimulatedClock* clock, const int64_t* cost_ms, bool asynchronous)
      : clock_(clock), cost_ms_(cost_ms), asynchronous_(asynchronous) {}
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    auto encoder = std::make_unique<SlowedEncoder>(clock_, cost_ms_, asynchronous_);
    created = encoder.get();
    return encoder;
  }
  SlowedEncoder* created = nullptr;

 private:
  SimulatedClock* const clock_;
  const int64_t* const cost_ms_;
  const bool asynchronous_;
};

class OneStreamEncoder {
 public:
  static constexpr int64_t kStartUs = 1000000000000;
  OneStreamEncoder(DegradationPreference preference, bool asynchronous)
      : clock_(kStartUs), factory_(&clock_, &cost_ms_, asynchronous), encoder_(&clock_, &factory_) {
    encoder_.SetSink(&sink_);
    encoder_.SetDegradationPreference(preference);
    VideoCodec codec = test::CodecSettings(kVideoCodecVP8, 640, 360, 2000, kFps);
    codec.maxBitrate = 5000;
    EXPECT_TRUE(encoder_.ConfigureEncoder(SdpVideoFormat("VP8"), codec, 1200));
    // Plenty of rate: only the load may step.
    encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(5000), 0, 50);
  }

  // `ms` of 640x360 frames at kFps, each captured on time; the encoded widths and how many images came out.
  std::pair<std::set<int>, size_t> Feed(int64_t ms) {
    const size_t first = sink_.frames.size();
    const int64_t end = clock_.TimeInMilliseconds() + ms;
    while (clock_.TimeInMilliseconds() < end) {
      VideoFrame frame = test::PatternFrame(640, 360, index_++, kFps);
      frame.set_timestamp_us(next_capture_us_);
      encoder_.OnFrame(frame);
      encoder_.WaitForQueuedTasks();
      if (factory_.created) factory_.created->Finish();
      next_capture_us_ += 1000000 / kFps;
      if (clock_.TimeInMicroseconds() < next_capture_us_) {
        clock_.AdvanceTimeMicroseconds(next_capture_us_ - clock_.TimeInMicroseconds());
      }
    }
    std::set<int> widths;
    for (size_t i = first; i < sink_.frames.size(); ++i) widths.insert(static_cast<int>(sink_.frames[i].image._encodedWidth));
    return {widths, sink_.frames.size() - first};
  }

  int64_t cost_ms_ = 0;
  SimulatedClock clock_;
  SlowedEncoderFactory factory_;
  test::EncodedCollector sink_;
  VideoStreamEncoder encoder_;
  int index_ = 0;
  int64_t next_capture_us_ = kStartUs;
};

// 60 ms an encode of a 67 ms frame interval (90 %), then 5 ms: a step down at the detector's second check
// (10 s), by the preference's means, and back at the first check 10 s after it (20 s), whether the encoder
// works inside its Encode call or on its own thread.
TEST(VideoStreamEncoderLayersTest, AnOverusedCpuStepsOneStreamDownAndBackByThePreference) {
  struct Case {
    DegradationPreference preference;
    int width_down;
    size_t frames_down;  // in 3 s
  };
  const Case cases[] = {
      {DegradationPreference::BALANCED, 480, 3 * kFps},
      {DegradationPreference::MAINTAIN_FRAMERATE, 480, 3 * kFps},
      {DegradationPreference::MAINTAIN_RESOLUTION, 640, 3 * kFps * 2 / 3},
      {DegradationPreference::DISABLED, 640, 3 * kFps},
  };
  for (bool asynchronous : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.preference) << (asynchronous ? " async" : " sync"));
      OneStreamEncoder encoder(c.preference, asynchronous);
      encoder.cost_ms_ = 60;
      const auto before = encoder.Feed(9500);
      EXPECT_EQ(before.first, std::set<int>({640}));
      encoder.Feed(1000);
      encoder.cost_ms_ = 5;
      const auto down = encoder.Feed(3000);
      EXPECT_EQ(down.first, std::set<int>({c.width_down}));
      EXPECT_NEAR(static_cast<double>(down.second), static_cast<double>(c.frames_down), 2.0);
      encoder.Feed(7000);
      const auto up = encoder.Feed(3000);
      EXPECT_EQ(up.first, std::set<int>({640}));
      EXPECT_NEAR(static_cast<double>(up.second), 3.0 * kFps, 2.0);
    }
  }
}

class SceneRecorder : public SceneChangeFeedback {
 public:
  void OnSceneChanged(int value, bool flag) override { scenes.push_back({value, flag}); }
  std::vector<std::pair<int, bool>> scenes;
};

class StatsRecorder : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(unsigned int) override {}
  void OnKeyFrameRequested() override { ++key_frame_requests; }
  int key_frame_requests = 0;
};

// A scene change goes to the observer with whether a step down for load is in force; key-frame requests
// reach the stats observer.
TEST(VideoStreamEncoderLayersTest, SceneChangesAndKeyFrameRequestsReachTheObservers) {
  rtc::ScopedTuningForTesting tuning(std::map<std::string, std::string>{{"enable_simulcast_fallback", "true"}});
  FourStreamEncoder encoder(1, {1, 1, 1, 1}, DegradationPreference::LAYER);
  rtc::scoped_refptr<rtc::RefCountedObject<SceneRecorder>> scenes(new rtc::RefCountedObject<SceneRecorder>());
  rtc::scoped_refptr<rtc::RefCountedObject<StatsRecorder>> stats(new rtc::RefCountedObject<StatsRecorder>());
  encoder.encoder_.SetSceneChangeObserver(scenes);
  encoder.encoder_.SetEncoderStatsObserver(stats);
  test::LogCapture log(rtc::LS_INFO);
  encoder.encoder_.OnSceneChanged(1);
  encoder.encoder_.AdaptDown(SimulcastLayerControl::Reason::kCpu);
  encoder.encoder_.SetEncoderFps(10);
  encoder.encoder_.OnSceneChanged(2);
  encoder.encoder_.AdaptUp(SimulcastLayerControl::Reason::kCpu);
  encoder.encoder_.OnSceneChanged(3);
  EXPECT_EQ(scenes->scenes, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {3, false}}));
  EXPECT_EQ(log.Matching("OnSceneChanged: 2 fps 10 isOverUsing: 1").size(), 1u);
  encoder.encoder_.SendKeyFrame();
  encoder.encoder_.SendKeyFrame();
  EXPECT_EQ(stats->key_frame_requests, 2);
  encoder.encoder_.SetSceneChangeObserver(nullptr);
  encoder.encoder_.OnSceneChanged(4);
  EXPECT_EQ(scenes->scenes.size(), 3u);
}

}  // namespace
}  // namespace video_stream_encoder_layers_unittest
}  // namespace webrtc
