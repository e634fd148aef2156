#include "modules/video_coding/frame_buffer2.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/frame_object.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace video_coding {
namespace {

class FrameBufferTest : public ::testing::Test {
 protected:
  FrameBufferTest() : clock_(1000 * 1000), jitter_(&clock_), timing_(&clock_), buffer_(&clock_, &jitter_, &timing_, nullptr) {}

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
  buffer_.UpdateRtt(300);
  int64_t id = 0;
  for (int i = 0; i < 50; ++i, ++id) {
    clock_.AdvanceTimeMilliseconds(33);
    // Every frame needed a NACK and arrived a round trip late.
    buffer_.InsertFrame(Frame(id, id == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{id - 1}, 1));
    while (buffer_.TakeNextFrame(false)) {
    }
  }
  int max_decode, current, target, jitter, min_playout, render;
  timing_.GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  // The delay covers the round trip instead.
  EXPECT_GE(jitter, 300);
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

}  // namespace
}  // namespace video_coding
}  // namespace webrtc
