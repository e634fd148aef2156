// The encoder with its send-side quality controller, on a simulated clock, with its "EncoderQueue" run by the
// test: four streams of a stand-in encoder that supports the controller; in a one-to-one call the controller
// leaves one layer on, produced in the top slot, and the layer the rate allows moves into that slot; clarity
// first, a short rate lowers the frame rate of the stream that produces the layer.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/zrtc_perf_monitor.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "video/video_stream_encoder.h"
#include "video/video_stream_encoder_test_support.h"

namespace webrtc {
namespace video_stream_encoder_quality_unittest {
namespace {

constexpr int kFps = 15;

class ManualQueueFactory : public TaskQueueFactory {
 public:
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(const std::string& name, Priority) const override {
    names.push_back(name);
    queue = new test::ManualQueue();
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(queue);
  }
  mutable test::ManualQueue* queue = nullptr;
  mutable std::vector<std::string> names;
};

class StandInEncoder : public test::StandInEncoderBase {
 public:
  explicit StandInEncoder(bool supports_quality_control) : supports_(supports_quality_control) {}
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    EncodedImage image = test::StandInImage(frame, types, 100);
    Deliver(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  bool SupportsVideoQualityControl() const override { return supports_; }

 private:
  const bool supports_;
};

class StandInFactory : public test::Vp8FactoryBase {
 public:
  explicit StandInFactory(bool supports_quality_control) : supports_(supports_quality_control) {}
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<StandInEncoder>(supports_);
  }

 private:
  const bool supports_;
};

class AllocationRecorder : public VideoBitrateAllocationObserver {
 public:
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override { last = allocation; }
  VideoBitrateAllocation last;
};

class QualityEncoder {
 public:
  explicit QualityEncoder(bool supports_quality_control = true, rtc::ZRtcPerfMonitor* monitor = nullptr)
      : clock_(1000000000), factory_(supports_quality_control), encoder_(&clock_, &factory_, &queues_, monitor) {
    encoder_.SetSink(&sink_);
    encoder_.SetBitrateAllocationObserver(&allocations_);
    VideoEncoderConfig config;
    config.codec_type = kVideoCodecVP8;
    config.number_of_streams = 4;
    config.simulcast_layers.resize(4);
    config.video_stream_factory = new rtc::RefCountedObject<test::FourStreamFactory>(kFps);
    EXPECT_TRUE(encoder_.ConfigureEncoder(SdpVideoFormat("VP8"), std::move(config), 1200));
  }

  // A one-to-one update: receivers on every layer (or on `layers`).
  void OneToOne(int kbps, std::vector<uint16_t> layers = {0, 1, 2, 3}) {
    encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(kbps), DataRate::KilobitsPerSec(kbps),
                              DataRate::KilobitsPerSec(kbps), 0, 50, true, std::move(layers), {0}, -1, 1, -1);
  }

  // `ms` of 640x360 frames at kFps; the (stream, encoded width) pairs that came out.
  std::set<std::pair<int, int>> Feed(int64_t ms) {
    const size_t first = sink_.frames.size();
    const int64_t end = clock_.TimeInMilliseconds() + ms;
    while (clock_.TimeInMilliseconds() < end) {
      VideoFrame frame = test::PatternFrame(640, 360, index_++, kFps);
      frame.set_timestamp_us(clock_.TimeInMicroseconds());
      encoder_.OnFrame(frame);
      queue().RunAll();
      clock_.AdvanceTimeMicroseconds(1000000 / kFps);
    }
    std::set<std::pair<int, int>> out;
    for (size_t i = first; i < sink_.frames.size(); ++i) {
      out.insert({sink_.frames[i].image.SpatialIndex().value_or(-1),
                  static_cast<int>(sink_.frames[i].image._encodedWidth)});
    }
    return out;
  }

  test::ManualQueue& queue() { return *queues_.queue; }

  SimulatedClock clock_;
  ManualQueueFactory queues_;
  StandInFactory factory_;
  test::EncodedCollector sink_;
  AllocationRecorder allocations_;
  VideoStreamEncoder encoder_;
  int index_ = 0;
};

using Outputs = std::set<std::pair<int, int>>;

TEST(VideoStreamEncoderQualityTest, OneToOneSendsOneLayerInTheTopSlot) {
  rtc::ScopedTuningForTesting tuning({{"enable_video_quality_control", "true"}});
  QualityEncoder e;
  EXPECT_EQ(e.queues_.names, std::vector<std::string>{"EncoderQueue"});
  e.OneToOne(5000);
  // The first frame sets the encoder up and creates the controller, which asks for a reconfiguration.
  EXPECT_EQ(e.Feed(500), (Outputs{{0, 160}, {1, 320}, {2, 480}, {3, 640}}));
  ASSERT_TRUE(e.encoder_.HasQualityController());
  e.queue().RunAll();
  // The controller hears of the one-to-one call with the next update: every layer but the top one goes, by
  // soft reset.
  test::LogCapture log(rtc::LS_INFO);
  e.OneToOne(5000);
  e.queue().RunAll();
  EXPECT_EQ(e.Feed(500), (Outputs{{3, 640}}));
  EXPECT_EQ(e.encoder_.GetStats().encoder_initializations, 1);
  EXPECT_EQ(log.Matching("Soft reset encoder...").size(), 1u);
  EXPECT_EQ(log.Matching("[VQC] Reset Codec3: 640x360").size(), 1u);

  // 120 kbit/s carries layer 1 (100 kbit/s at least), produced in the top slot once the reset interval since
  // the switch has passed.
  e.Feed(2000);
  e.OneToOne(120);
  e.queue().RunAll();
  EXPECT_EQ(e.Feed(500), (Outputs{{3, 320}}));
  EXPECT_EQ(log.Matching("[VQC] VQCSetVideoCodec: 1->3").size(), 1u);
  EXPECT_EQ(e.encoder_.GetStats().encoder_initializations, 2);
  // The controller's allocation: all in the slot.
  e.OneToOne(120);
  EXPECT_EQ(e.allocations_.last.GetSpatialLayerSum(3), 120000u);
  EXPECT_EQ(e.allocations_.last.get_sum_bps(), 120000u);

  // Stop: the controller goes, and the next reconfiguration keeps the layers the send stream asks for.
  e.encoder_.Stop();
  EXPECT_FALSE(e.encoder_.HasQualityController());
  e.encoder_.UpdateDynamicSimulcast({true, true, true, false});
  e.OneToOne(5000);
  EXPECT_EQ(e.Feed(500), (Outputs{{0, 160}, {1, 320}, {2, 480}}));
  EXPECT_FALSE(e.encoder_.HasQualityController());
}

// Clarity first: a rate short of the layer's minimum keeps the layer's size and lowers its frame rate, to the
// lowest entry (6 of the streams' 15 fps); the stream producing the layer takes it, also when the layer is
// produced in the top slot, and gives it back when the rate returns.
TEST(VideoStreamEncoderQualityTest, ClarityFirstLowersTheFrameRateOfTheStreamProducingTheLayer) {
  struct Case {
    const char* name;
    std::vector<uint16_t> layers;
    int layer;
    int width;
  } cases[] = {{"top layer in its own slot", {0, 1, 2, 3}, 3, 640}, {"layer 2 in the top slot", {0, 1, 2}, 2, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedTuningForTesting tuning(
        {{"enable_video_quality_control", "true"}, {"vqc_clarity_is_first", "true"}, {"vqc_bitrate_change_mode", "1"}});
    QualityEncoder e;
    e.OneToOne(5000, c.layers);
    e.Feed(500);
    ASSERT_TRUE(e.encoder_.HasQualityController());
    e.queue().RunAll();
    e.OneToOne(5000, c.layers);
    e.queue().RunAll();
    // The first decision, once the reset interval since the switch has passed.
    e.Feed(2000);
    e.OneToOne(5000, c.layers);
    e.queue().RunAll();
    auto images = [&](int64_t ms) {
      const size_t first = e.sink_.frames.size();
      const Outputs out = e.Feed(ms);
      EXPECT_EQ(out, (Outputs{{3, c.width}}));
      return e.sink_.frames.size() - first;
    };
    EXPECT_EQ(images(2000), 2u * kFps);
    // 100 kbit/s: short of layer 2's 150 and layer 3's 200 kbit/s minimum, and of every entry's target.
    test::LogCapture log(rtc::LS_INFO);
    e.OneToOne(100, c.layers);
    e.queue().RunAll();
    EXPECT_EQ(log.Matching("[VQC] VQCSetCodecInputRate:" + std::to_string(c.layer) + " fps:6 ").size(), 1u);
    EXPECT_NEAR(static_cast<int>(images(2000)), 2 * 6, 1);
    e.OneToOne(5000, c.layers);
    e.queue().RunAll();
    EXPECT_EQ(images(2000), 2u * kFps);
  }
}

TEST(VideoStreamEncoderQualityTest, AControllerOnlyWhenSwitchedOnAndSupported) {
  struct Case {
    const char* enabled;
    bool supported;
    bool created;
  };
  for (const Case& c : {Case{"true", true, true}, Case{"false", true, false}, Case{"true", false, false}}) {
    SCOPED_TRACE(std::string(c.enabled) + (c.supported ? " supported" : ""));
    rtc::ScopedTuningForTesting tuning({{"enable_video_quality_control", c.enabled}});
    QualityEncoder e(c.supported);
    e.OneToOne(5000);
    e.Feed(200);
    e.queue().RunAll();
    EXPECT_EQ(e.encoder_.HasQualityController(), c.created);
    // Without a controller the one-to-one call keeps every layer.
    e.OneToOne(5000);
    e.queue().RunAll();
    EXPECT_EQ(e.Feed(200).size(), c.created ? 1u : 4u);
  }
}

// Requests that come before the queue runs are one reconfiguration; before any frame size, none.
TEST(VideoStreamEncoderQualityTest, ReconfigurationRequestsCollapse) {
  rtc::ScopedTuningForTesting tuning({{"enable_video_quality_control", "true"}});
  QualityEncoder e;
  e.encoder_.VQCNeedReconfigEncoder();
  EXPECT_EQ(e.queue().pending(), 0u);
  e.encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(5000), 0, 50);
  e.Feed(100);
  ASSERT_TRUE(e.encoder_.HasQualityController());
  e.queue().RunAll();
  e.encoder_.VQCNeedReconfigEncoder();
  e.encoder_.VQCNeedReconfigEncoder();
  EXPECT_EQ(e.queue().pending(), 1u);
  e.queue().RunAll();
  e.encoder_.VQCNeedReconfigEncoder();
  EXPECT_EQ(e.queue().pending(), 1u);
  // A codec set up as it is given leaves the controller nothing to edit: it goes, and the queued request
  // does nothing.
  ASSERT_TRUE(e.encoder_.ConfigureEncoder(SdpVideoFormat("VP8"), test::CodecSettings(kVideoCodecVP8, 640, 360, 500, kFps),
                                          1200));
  EXPECT_FALSE(e.encoder_.HasQualityController());
  e.queue().RunAll();
  EXPECT_EQ(e.Feed(200), (Outputs{{-1, 640}}));
}

// A paused stream's update (target 0) tells the controller nothing: no scenario switch from it.
TEST(VideoStreamEncoderQualityTest, AZeroTargetTellsTheControllerNothing) {
  rtc::ScopedTuningForTesting tuning({{"enable_video_quality_control", "true"}});
  QualityEncoder e;
  e.encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(5000), 0, 50);
  e.Feed(200);
  ASSERT_TRUE(e.encoder_.HasQualityController());
  e.queue().RunAll();
  e.OneToOne(0);
  EXPECT_EQ(e.queue().pending(), 0u);
  e.OneToOne(5000);
  EXPECT_EQ(e.queue().pending(), 1u);
}

// A level from the performance monitor's thread reaches the controller through the encoder's queue, with the
// encoder's locks held: level 6 allows 180 pixels at 10 fps, so layer 1 (320x180) is the highest left and is
// produced in the top slot, beside layer 0.
TEST(VideoStreamEncoderQualityTest, APerformanceLevelCapsTheLayersOnTheEncoderQueue) {
  rtc::ScopedTuningForTesting tuning({{"enable_video_quality_control", "true"},
                                      {"vqc_profile_level_config", "3,720,10|5,360,20|6,180,10|8,90,10"},
                                      {"perf_mon_enable", "true"},
                                      {"perf_process_vqc", "true"},
                                      {"perf_mon_cpu", "0.6,0.9,0.4"},
                                      {"perf_mon_enc_time", "4,8,0.2"},
                                      {"perf_mon_freq", "0.2,0.4,0.2"},
                                      {"perf_mon_thread_dispatch", "20,100,0.2"},
                                      {"perf_mon_level", "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8"}});
  rtc::ZRtcPerfMonitor monitor;
  QualityEncoder e(true, &monitor);
  e.encoder_.OnBitrateUpdated(DataRate::KilobitsPerSec(5000), 0, 50);
  test::LogCapture log(rtc::LS_INFO);
  e.Feed(200);
  ASSERT_TRUE(e.encoder_.HasQualityController());
  // Registered: level 1 at once, posted (this thread is not the queue's), and no profile for it.
  EXPECT_EQ(log.Matching("addProcessor:").size(), 1u);
  e.queue().RunAll();
  EXPECT_EQ(log.Matching("[VQC] [Profile] Can`t find Profile:1").size(), 1u);

  monitor.setEnableMocData(true);
  monitor.updateMocData(0.77f, -999, -999, -999);
  ASSERT_EQ(monitor.level(), 6);
  EXPECT_GE(e.queue().pending(), 1u);
  e.queue().RunAll();
  EXPECT_EQ(log.Matching("[VQC] [Profile] Profile:10->6 180 10 1").size(), 1u);
  EXPECT_EQ(e.Feed(500), (Outputs{{0, 160}, {3, 320}}));
}

}  // namespace
}  // namespace video_stream_encoder_quality_unittest
}  // namespace webrtc
