// The encoder's first-frame milestones on a simulated clock: the first captured, pre-encoded and encoded
// frame each raise their "FirstFrame" event and tell the callback once, across reconfigurations, only with
// support_first_frame_callback, and never after Stop().
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/zrtc_global_callback.h"
#include "system_wrappers/include/clock.h"
#include "video/video_stream_encoder.h"

namespace webrtc {
namespace {

// The "rtcEvent" texts reported while it lives.
class EventCapture {
 public:
  EventCapture() {
    // The lambda filters on type and code, so reports of another kind never reach `events_`. It
    // holds a raw `this`, which is why the object must stay where it was built until the
    // destructor has unregistered it.
    setGlobalEventReportCallback([this](const std::string& type, int32_t code, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == "rtcEvent" && code == 0) events_.push_back(args);
    });
  }
  // Unregisters before `mutex_` and `events_` are destroyed; a later report would otherwise run
  // the lambda on a dead object.
  ~EventCapture() { setGlobalEventReportCallback(nullptr); }
  // Returns a copy taken under the lock, so the caller can compare it while reports may still
  // arrive.
  std::vector<std::vector<std::string>> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> events_;
};

class MilestoneRecorder : public cricket::VideoFirstFrameSentCallback {
 public:
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override { calls.push_back({"capture", source, abs_tm}); }
  void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) override {
    calls.push_back({"pre-encode", source, abs_tm});
  }
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override { calls.push_back({"encoded", source, abs_tm}); }
  struct Call {
    std::string what;
    void* source;
    int64_t abs_tm;
  };
  // Has no lock, unlike the events: Encode reads it only after WaitForQueuedTasks() has returned
  // for the last frame.
  std::vector<Call> calls;
};

struct Milestones {
  std::vector<std::vector<std::string>> events;
  // The `source` pointers dangle once Encode returns, because the encoder is local to it. The
  // comparison is therefore made there and only its result is kept.
  std::vector<MilestoneRecorder::Call> calls;
  // Every call named the encoder as its source.
  bool from_encoder = true;
};

// 640x360 VP8 frames, then 320x180 ones (a new initialisation); `stop_after` frames in, Stop() is called.
Milestones Encode(bool support, int frames, int stop_after) {
  // Declared before the encoder, so the setting is in place when the encoder is built and outlasts
  // it.
  rtc::ScopedTuningForTesting tuning(
      std::map<std::string, std::string>{{"support_first_frame_callback", support ? "true" : "false"}});
  EventCapture capture;
  // In microseconds: 1000000000 us is the 1000000 ms that the callback times are checked against.
  SimulatedClock clock(1000000000);
  std::unique_ptr<VideoEncoderFactory> factory = CreateBuiltinVideoEncoderFactory();
  test::EncodedCollector sink;
  MilestoneRecorder recorder;
  // Built after the clock, factory, sink and recorder it is given by pointer, so it is destroyed
  // before them.
  VideoStreamEncoder encoder(&clock, factory.get());
  encoder.SetSink(&sink);
  encoder.SetFirstFrameSentCallback(&recorder);
  EXPECT_TRUE(encoder.ConfigureEncoder(SdpVideoFormat("VP8"), test::CodecSettings(kVideoCodecVP8, 640, 360, 800, 30),
                                       1200));
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(800), 0, 50);
  for (int i = 0; i < frames; ++i) {
    // With -1 this never matches; with 0 it stops the encoder ahead of the first frame. Frames
    // keep coming after Stop(), and the count below expects them all encoded.
    if (i == stop_after) encoder.Stop();
    // With 10 frames, 0 to 4 are 640 wide and 5 to 9 are 320.
    const int width = i < frames / 2 ? 640 : 320;
    VideoFrame frame = test::PatternFrame(width, width * 9 / 16, i, 30);
    frame.set_timestamp_us(clock.TimeInMicroseconds());
    encoder.OnFrame(frame);
    // Drains the queue before the clock moves. Otherwise the first frame's work could run after
    // the advance and read 1000033 ms instead of 1000000.
    encoder.WaitForQueuedTasks();
    clock.AdvanceTimeMilliseconds(33);
  }
  EXPECT_EQ(sink.frames.size(), static_cast<size_t>(frames)) << "every frame is encoded";
  bool from_encoder = true;
  // Stays true when there were no calls, so it means something only beside a check of the call
  // count.
  for (const MilestoneRecorder::Call& call : recorder.calls) from_encoder = from_encoder && call.source == &encoder;
  return {capture.Events(), recorder.calls, from_encoder};
}

TEST(VideoStreamEncoderFirstFrameTest, EachMilestoneOnceAcrossReconfigurationsWithItsEventAndTime) {
  const Milestones run = Encode(true, 10, -1);
  // The comparison covers order and count, so a further event for the 320x180 frames would fail
  // it.
  const std::vector<std::vector<std::string>> expected_events = {
      {"300001", "640|360|1", "FirstFrame", "1004"},  // kI420 is kind 1.
      {"300002", "640|360|1", "FirstFrame", "1004"},
      {"300003", "640|360", "FirstFrame", "1004"},
  };
  EXPECT_EQ(run.events, expected_events);
  // Fatal on purpose: the loop below indexes `order`, which has three entries, by call.
  ASSERT_EQ(run.calls.size(), 3u);
  EXPECT_TRUE(run.from_encoder);
  const char* const order[] = {"capture", "pre-encode", "encoded"};
  for (size_t i = 0; i < run.calls.size(); ++i) {
    EXPECT_EQ(run.calls[i].what, order[i]);
    // All three at the first frame, on the encoder's clock.
    EXPECT_EQ(run.calls[i].abs_tm, 1000000);
  }
}

TEST(VideoStreamEncoderFirstFrameTest, NothingWithoutSupportOrAfterStop) {
  struct Case {
    const char* name;
    bool support;
    int stop_after;
  };
  for (const Case& c : {Case{"support off", false, -1}, Case{"stopped before the first frame", true, 0}}) {
    SCOPED_TRACE(c.name);
    const Milestones run = Encode(c.support, 6, c.stop_after);
    EXPECT_TRUE(run.events.empty());
    EXPECT_TRUE(run.calls.empty());
  }
}

// The other milestones' texts: SSRCs unsigned, the complete key frame without detail, a frame without buffer -1.
TEST(FirstFrameEventReporterTest, EventTexts) {
  EventCapture capture;
  FirstFrameEventReporter* reporter = FirstFrameEventReporter::Instance();
  // The top bit is set here and in 0x80000000 below: printed as signed 32-bit values they would
  // read -1 and -2147483648.
  reporter->OnVideoFirstPacketSent(0xFFFFFFFFu);
  reporter->OnAudioFirstPacketSent(7);
  reporter->OnVideoFirstKeyPacketReceived(0x80000000u);
  reporter->OnVideoFirstKeyFrameComplete();
  reporter->OnVideoFirstFramePreDecode(1280, 720);
  reporter->OnVideoFirstFrameDecoded(1280, 720, -1);
  reporter->OnAudioFirstPacketReceived(0);
  // Listed in the order of the calls above. The key frame's missing detail is an empty string, so
  // each event still has four fields.
  const std::vector<std::vector<std::string>> expected = {
      {"300004", "4294967295", "FirstFrame", "1004"}, {"310001", "7", "FirstFrame", "1004"},
      {"300011", "2147483648", "FirstFrame", "1004"}, {"300012", "", "FirstFrame", "1004"},
      {"300013", "1280|720", "FirstFrame", "1004"},   {"300014", "1280|720|-1", "FirstFrame", "1004"},
      {"310011", "0", "FirstFrame", "1004"},
  };
  EXPECT_EQ(capture.Events(), expected);
}

}  // namespace
}  // namespace webrtc
