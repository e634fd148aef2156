#include "modules/video_coding/frame_buffer2.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/frame_object.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace video_coding {
namespace {

// The Kalman-filter estimate without a floor under the jitter delay, as these cases were written for.
std::map<std::string, std::string> KalmanTuning() {
  return {{"enable_tmx_vcm_jitter", "false"}, {"video_jitbuf_base_delay", "0"}};
}

class FrameBufferTest : public ::testing::Test {
 protected:
  explicit FrameBufferTest(std::map<std::string, std::string> tuning = KalmanTuning(), bool ncb = false)
      : tuning_(std::move(tuning)),
        clock_(1000 * 1000),
        jitter_(&clock_),
        timing_(&clock_),
        buffer_(&clock_, &jitter_, &timing_, nullptr, ncb) {}

  int JitterDelay() {
    int max_decode, current, target, jitter, min_playout, render;
    timing_.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
    return jitter;
  }

  // Frame `id` captured at id * 33 ms (90 kHz), arriving now.
  std::unique_ptr<RtpFrameObject> Frame(int64_t id, std::vector<int64_t> refs, int times_nacked = 0,
                                        size_t size = 1000) {
    RTPVideoHeader header;
    header.codec = kVideoCodecVP8;
    header.frame_type = refs.empty() ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    const int64_t now = clock_.TimeInMilliseconds();
    auto frame = std::make_unique<RtpFrameObject>(0, 0, true, times_nacked, now, now,
                                                  static_cast<uint32_t>(id * 33 * 90), -1, header);
    frame->SetEncodedData(EncodedImageBuffer::Create(size));
    frame->id = id;
    frame->num_references = refs.size();
    for (size_t i = 0; i < refs.size(); ++i) frame->references[i] = refs[i];
    return frame;
  }

  // Ids of the frames the buffer hands out, in order, letting fake time pass until each is due.
  std::vector<int64_t> TakeAll(bool keyframe_required = false) {
    constexpr int64_t kNone = 1000000;
    std::vector<int64_t> ids;
    for (int64_t wait; (wait = buffer_.NextFrameWaitTime(kNone, keyframe_required)) < kNone;) {
      clock_.AdvanceTimeMilliseconds(wait);
      auto frame = buffer_.TakeNextFrame(keyframe_required);
      if (!frame) break;
      ids.push_back(frame->id);
    }
    return ids;
  }

  test::ScopedTuning tuning_;
  SimulatedClock clock_;
  VCMJitterEstimator jitter_;
  VCMTiming timing_;
  FrameBuffer buffer_;
};

using Ids = std::vector<int64_t>;

TEST_F(FrameBufferTest, FramesWaitForTheirReferences) {
  EXPECT_EQ(buffer_.InsertFrame(Frame(0, {})), 0);
  EXPECT_EQ(buffer_.InsertFrame(Frame(2, {1})), 0);  // 1 is missing: 2 is not continuous.
  EXPECT_EQ(TakeAll(), (Ids{0}));
  EXPECT_EQ(buffer_.NextFrameWaitTime(200, false), 200);
  EXPECT_EQ(buffer_.InsertFrame(Frame(1, {0})), 2);
  EXPECT_EQ(TakeAll(), (Ids{1, 2}));
  EXPECT_EQ(buffer_.NumDroppedFrames(), 0u);
}

TEST_F(FrameBufferTest, RefusesDuplicatesOldFramesAndBadReferences) {
  buffer_.InsertFrame(Frame(5, {}));
  EXPECT_EQ(TakeAll(), (Ids{5}));
  const struct {
    const char* name;
    int64_t id;
    std::vector<int64_t> refs;
  } cases[] = {
      {"older than the last decoded", 4, {}},
      {"the last decoded again", 5, {}},
      {"reference to itself", 7, {7}},
      {"reference to a newer frame", 7, {8}},
      {"the same reference twice", 7, {5, 5}},
      {"reference to a frame skipped before the last decoded", 8, {3}},
  };
  for (const auto& c : cases) {
    buffer_.InsertFrame(Frame(c.id, c.refs));
    EXPECT_EQ(buffer_.NumFramesForTesting(), 0u) << c.name;
  }
  buffer_.InsertFrame(Frame(6, {5}));
  buffer_.InsertFrame(Frame(6, {5}));
  EXPECT_EQ(buffer_.NumFramesForTesting(), 1u);
}

TEST_F(FrameBufferTest, KeyFrameRequiredSkipsDeltaFramesAndALostReferenceWaitsForAKeyFrame) {
  buffer_.InsertFrame(Frame(0, {}));
  EXPECT_EQ(TakeAll(), (Ids{0}));
  // 1 is lost for good; 2 and 3 hang on it.
  buffer_.InsertFrame(Frame(2, {1}));
  buffer_.InsertFrame(Frame(3, {2}));
  EXPECT_TRUE(TakeAll().empty());
  buffer_.InsertFrame(Frame(4, {3}));
  buffer_.InsertFrame(Frame(5, {}));
  buffer_.InsertFrame(Frame(6, {5}));
  EXPECT_EQ(TakeAll(/*keyframe_required=*/true), (Ids{5}));
  // The three frames behind the lost one never reach the decoder.
  EXPECT_EQ(buffer_.NumDroppedFrames(), 3u);
  EXPECT_EQ(TakeAll(), (Ids{6}));
}

TEST_F(FrameBufferTest, WaitsForTheRenderTime) {
  timing_.set_min_playout_delay(100);
  buffer_.InsertFrame(Frame(0, {}));
  // Render 100 ms after arrival, less the 10 ms render delay.
  EXPECT_EQ(buffer_.NextFrameWaitTime(1000, false), 90);
  EXPECT_EQ(buffer_.TakeNextFrame(false), nullptr);
  clock_.AdvanceTimeMilliseconds(90);
  auto frame = buffer_.TakeNextFrame(false);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->RenderTime(), 1000 + 100);
}

TEST_F(FrameBufferTest, ArrivalJitterRaisesTheJitterDelay) {
  const int64_t start = clock_.TimeInMilliseconds();
  // Frames 33 ms apart at the sender arrive up to 30 ms late, in a fixed pseudo-random pattern.
  const int lateness[] = {0, 29, 3, 25, 11, 28, 0, 17, 29, 6};
  for (int64_t id = 0; id < 300; ++id) {
    const int64_t arrival = start + id * 33 + lateness[id % 10];
    clock_.AdvanceTimeMilliseconds(arrival - clock_.TimeInMilliseconds());
    buffer_.InsertFrame(Frame(id, id == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}));
    while (buffer_.TakeNextFrame(false)) {
    }
  }
  int max_decode, current, target, jitter, min_playout, render;
  timing_.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_GT(jitter, 15);
  EXPECT_LT(jitter, 80);
}

TEST_F(FrameBufferTest, RetransmittedFramesDoNotFeedTheEstimate) {
  buffer_.SetProtectionMode(true);
  int64_t id = 0;
  for (int i = 0; i < 30; ++i, ++id) {
    clock_.AdvanceTimeMilliseconds(33);
    // Every frame needed a NACK and arrived a round trip late.
    buffer_.InsertFrame(Frame(id, id == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}, 1));
    while (buffer_.TakeNextFrame(false)) {
    }
  }
  EXPECT_EQ(JitterDelay(), 0);
  // The next punctual frame: the estimate plus the round trip (counted as at most twice the estimate).
  buffer_.UpdateRtt(20);
  clock_.AdvanceTimeMilliseconds(33);
  buffer_.InsertFrame(Frame(id, {id - 1}));
  ASSERT_NE(buffer_.TakeNextFrame(false), nullptr);
  EXPECT_GE(JitterDelay(), 11 + 20);
  EXPECT_LE(JitterDelay(), 16 + 20);
}

TEST_F(FrameBufferTest, FullBufferTakesOnlyAKeyFrameAndClearsForIt) {
  buffer_.InsertFrame(Frame(0, {}));
  EXPECT_EQ(TakeAll(), (Ids{0}));
  // Delta frames that all hang on a lost frame 1.
  for (int64_t id = 2; id < 2 + static_cast<int64_t>(FrameBuffer::kMaxFramesBuffered); ++id) {
    buffer_.InsertFrame(Frame(id, {id - 1}));
  }
  const size_t held = buffer_.NumFramesForTesting();
  buffer_.InsertFrame(Frame(5000, {4999}));
  EXPECT_EQ(buffer_.NumFramesForTesting(), held);
  buffer_.InsertFrame(Frame(6000, {}));
  EXPECT_EQ(buffer_.NumFramesForTesting(), 1u);
  EXPECT_EQ(TakeAll(), (Ids{6000}));
}

TEST_F(FrameBufferTest, StopEndsTheWaitAndAKeyFrameWithAnOldIdRestarts) {
  buffer_.InsertFrame(Frame(100, {}));
  EXPECT_EQ(TakeAll(), (Ids{100}));
  // The sender started over: a newer key frame with a small id.
  auto restart = Frame(3, {});
  restart->SetTimestamp(200 * 33 * 90);
  buffer_.InsertFrame(std::move(restart));
  EXPECT_EQ(TakeAll(), (Ids{3}));
  buffer_.Stop();
  std::unique_ptr<EncodedFrame> frame;
  EXPECT_EQ(buffer_.NextFrame(10000, &frame), FrameBuffer::kStopped);
  buffer_.Start();
  auto next = Frame(4, {3});
  next->SetTimestamp(201 * 33 * 90);
  buffer_.InsertFrame(std::move(next));
  clock_.AdvanceTimeMilliseconds(buffer_.NextFrameWaitTime(1000, false));
  EXPECT_EQ(buffer_.NextFrame(100, &frame), FrameBuffer::kFrameFound);
  EXPECT_EQ(frame->id, 4);
  EXPECT_EQ(buffer_.NextFrame(0, &frame), FrameBuffer::kTimeout);
}

// What the configuration delivers for the histogram mode and the congestion-burst detector.
std::map<std::string, std::string> ConfiguredTuning() {
  return {{"enable_tmx_vcm_jitter", "true"},
          {"enable_video_jtrbuf_quantile_adaption", "true"},
          {"video_jitter_buffer_quantile", "0.95"},
          {"video_jtrbuf_forget_factor", "0.99"},
          {"video_jtrbuf_red_step", "0.2"},
          {"video_jitbuf_base_delay", "100"},
          {"video_ncb_peak_delay_red_ratio", "0.35"},
          {"video_ncb_peak_maintain_red_ratio", "0.2"},
          {"video_ncb_spike_absolute_jump_threshold", "700"},
          {"video_ncb_spike_historical_ratio_threshold", "6.5"},
          {"video_ncb_spike_adjacent_growth_threshold", "5.5"}};
}

class NcbFrameBufferTest : public FrameBufferTest {
 protected:
  explicit NcbFrameBufferTest(bool ncb) : FrameBufferTest(ConfiguredTuning(), ncb) {
    // Render at once: the frames are due as they come, the timing keeps the jitter delay it is given.
    timing_.set_min_playout_delay(0);
    timing_.set_max_playout_delay(0);
  }

  NetworkJitterStats Window(int jitter95) {
    NetworkJitterStats stats;
    stats.packet_count = 200;
    stats.jitter95 = static_cast<uint16_t>(jitter95);
    return stats;
  }

  // 30 fps until `until_ms` (stream time from 0), one window record per 2 s: 100 ms, 1000 ms in the windows
  // at 10, 20, 30, 40 and 50 s. Returns the jitter delay after each frame, by stream time.
  std::map<int64_t, int> Run(int64_t until_ms) {
    std::map<int64_t, int> delays;
    const int64_t start = clock_.TimeInMilliseconds();
    int64_t next_window = 2000;
    for (int64_t id = 0; id * 33 <= until_ms; ++id) {
      const int64_t t = id * 33;
      clock_.AdvanceTimeMilliseconds(start + t - clock_.TimeInMilliseconds());
      if (t >= next_window) {
        const bool spike = next_window % 10000 == 0 && next_window <= 50000;
        buffer_.OnNetworkJitter(Window(spike ? 1000 : 100), clock_.TimeInMilliseconds());
        next_window += 2000;
      }
      buffer_.InsertFrame(Frame(id, id == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}));
      EXPECT_NE(buffer_.TakeNextFrame(false), nullptr) << t;
      delays[t] = JitterDelay();
    }
    return delays;
  }
  // The delay of the last frame before stream time `t_ms`.
  static int At(const std::map<int64_t, int>& delays, int64_t t_ms) { return std::prev(delays.lower_bound(t_ms))->second; }
};

class NcbOnFrameBufferTest : public NcbFrameBufferTest {
 protected:
  NcbOnFrameBufferTest() : NcbFrameBufferTest(true) {}
};
class NcbOffFrameBufferTest : public NcbFrameBufferTest {
 protected:
  NcbOffFrameBufferTest() : NcbFrameBufferTest(false) {}
};

TEST_F(NcbOnFrameBufferTest, PeriodicJitterSpikesRaiseAndThenHoldTheTargetDelay) {
  const std::map<int64_t, int> delays = Run(72000);
  const struct {
    int64_t before_ms;  // the last frame before this stream time
    int delay;
  } expected[] = {
      {10000, 100},  // the 100 ms windows: the floor
      {12000, 1000},  // the first spike, at once
      {14000, 910},  {20000, 690},  // decaying between the first spikes
      {22000, 1000}, {24000, 910},
      // From the third spike (30 s): held until 10 s after the last (50 s).
      {32000, 1000}, {34000, 1000}, {40000, 1000}, {44000, 1000}, {52000, 1000}, {58000, 1000}, {60000, 1000},
      // Then decaying: the smoothed 1000 at 50 s has fallen five times by 60 s.
      {62000, 631},  {64000, 577},
  };
  for (const auto& e : expected) EXPECT_EQ(At(delays, e.before_ms), e.delay) << e.before_ms;
}

TEST_F(NcbOffFrameBufferTest, WithoutTheDetectorOnlyTheHistogramCounts) {
  const std::map<int64_t, int> delays = Run(62000);
  for (const auto& entry : delays) ASSERT_EQ(entry.second, 100) << entry.first;
  // Switching on later starts from an empty detector; switching off again resets it.
  buffer_.SetNcbEnabled(true);
  buffer_.OnNetworkJitter(Window(800), clock_.TimeInMilliseconds());
  clock_.AdvanceTimeMilliseconds(33);
  buffer_.InsertFrame(Frame(5000, {}));
  ASSERT_NE(buffer_.TakeNextFrame(false), nullptr);
  EXPECT_EQ(JitterDelay(), 800);
  buffer_.SetNcbEnabled(false);
  buffer_.SetNcbEnabled(true);
  clock_.AdvanceTimeMilliseconds(33);
  buffer_.InsertFrame(Frame(5001, {5000}));
  ASSERT_NE(buffer_.TakeNextFrame(false), nullptr);
  EXPECT_EQ(JitterDelay(), 100);
}

// 30 fps with the path's delay growing 35 ms a frame (a queue building on a narrow link) up to frame 29;
// then either the sender pauses for 5 s (a simulcast layer switched off) and resumes with a key frame after
// the queue has drained, or the capture goes on and the path stalls: every tenth frame 300 ms late, the
// next ones right behind it. The stalls are jitter; the second the queue shed over the pause is not (early
// in a stream the histogram's samples weigh much, and one such sample held a resumed layer seconds back).
TEST_F(NcbOffFrameBufferTest, ASenderPauseIsNoJitterButAStallIs) {
  const struct {
    const char* name;
    bool pause;
    int min_delay;  // the highest jitter delay once the frames after frame 29 flow
    int max_delay;
  } cases[] = {{"pause", true, 100, 100}, {"stall", false, 250, 350}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VCMJitterEstimator jitter(&clock_);
    VCMTiming timing(&clock_);
    timing.set_min_playout_delay(0);
    timing.set_max_playout_delay(0);
    FrameBuffer buffer(&clock_, &jitter, &timing, nullptr, false);
    const int64_t start = clock_.TimeInMilliseconds();
    auto feed = [&](int64_t id, bool key, int64_t late_ms) {
      clock_.AdvanceTimeMilliseconds(std::max<int64_t>(0, start + id * 33 + late_ms - clock_.TimeInMilliseconds()));
      buffer.InsertFrame(Frame(id, key ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}));
      EXPECT_NE(buffer.TakeNextFrame(false), nullptr) << id;
      int max_decode, current, target, delay, min_playout, render;
      timing.GetTimings(&max_decode, &current, &target, &delay, &min_playout, &render);
      return delay;
    };
    for (int64_t id = 0; id < 30; ++id) ASSERT_EQ(feed(id, id == 0, id * 35), 100) << id;
    const int64_t resume = c.pause ? 30 + 5000 / 33 : 30;
    int highest = 0;
    for (int64_t id = resume; id < resume + 100; ++id) {
      highest = std::max(highest, feed(id, id == resume, c.pause ? 0 : 29 * 35 + (id % 10 == 0 ? 300 : 0)));
    }
    EXPECT_GE(highest, c.min_delay);
    EXPECT_LE(highest, c.max_delay);
  }
}

// A long run of retransmitted superframes never runs the estimate; after more than 40 the jitter delay is
// set from the histogram (or the detector, when higher) and a warning says so.
TEST_F(NcbOnFrameBufferTest, ForcedJitterDelayAfterFortyRetransmittedFrames) {
  test::LogCapture log(rtc::LS_WARNING);
  int64_t id = 0;
  const int64_t start = clock_.TimeInMilliseconds();
  // Every tenth frame 150 ms late, the next ones right behind it: the top tenth of the histogram is 150 ms.
  for (; id < 100; ++id) {
    const int64_t arrival = std::max(clock_.TimeInMilliseconds(), start + id * 33 + (id % 10 == 5 ? 150 : 0));
    clock_.AdvanceTimeMilliseconds(arrival - clock_.TimeInMilliseconds());
    buffer_.InsertFrame(Frame(id, id == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}));
    ASSERT_NE(buffer_.TakeNextFrame(false), nullptr);
  }
  ASSERT_EQ(JitterDelay(), 150);
  buffer_.OnNetworkJitter(Window(1000), clock_.TimeInMilliseconds());
  const struct {
    int retransmitted;  // in a row, so far
    int delay;
    size_t warnings;
  } steps[] = {{1, 150, 0}, {40, 150, 0}, {41, 1000, 1}, {81, 1000, 1}, {82, 1000, 2}};
  int so_far = 0;
  for (const auto& step : steps) {
    for (; so_far < step.retransmitted; ++so_far, ++id) {
      clock_.AdvanceTimeMilliseconds(start + id * 33 - clock_.TimeInMilliseconds());
      buffer_.InsertFrame(Frame(id, {id - 1}, /*times_nacked=*/1));
      ASSERT_NE(buffer_.TakeNextFrame(false), nullptr);
    }
    EXPECT_EQ(JitterDelay(), step.delay) << step.retransmitted;
    EXPECT_EQ(log.Count("force set JitterDelay:"), step.warnings) << step.retransmitted;
  }
  const std::vector<std::string> lines = log.Matching("force set JitterDelay:");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("force set JitterDelay:150 render_time_ms:0"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace video_coding
}  // namespace webrtc
