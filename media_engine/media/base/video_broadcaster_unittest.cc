/*
 * Checks how the broadcaster merges the wants of its sinks, what each sink receives for one and
 * the same frame, and that removal holds while another thread delivers. Recording sinks store what
 * reaches them, and MakeFrame() supplies frames with known pixels and timestamps to compare
 * against.
 */
#include "media/base/video_broadcaster.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"

namespace rtc {
namespace {

// Has no lock of its own: calls are serialised by the broadcaster's mutex, and the tests read the
// fields only when no delivery to the sink can be running.
class RecordingSink : public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
  void OnDiscardedFrame() override { ++discarded; }
  std::vector<webrtc::VideoFrame> frames;
  int discarded = 0;
};

// The chroma values 50 and 60 differ from the neutral 128, so a black replacement can be told from
// the original. Multiplying by the stride fills any row padding too.
webrtc::VideoFrame MakeFrame(int width, int height, webrtc::VideoRotation rotation, uint8_t luma) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  memset(buffer->MutableDataY(), luma, buffer->StrideY() * height);
  memset(buffer->MutableDataU(), 50, buffer->StrideU() * buffer->ChromaHeight());
  memset(buffer->MutableDataV(), 60, buffer->StrideV() * buffer->ChromaHeight());
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_rotation(rotation)
      .set_timestamp_us(4242)
      .set_timestamp_rtp(9000)
      .set_id(3)
      .build();
}

TEST(VideoBroadcasterTest, MergesWants) {
  VideoBroadcaster broadcaster;
  EXPECT_FALSE(broadcaster.frame_wanted());
  RecordingSink a, b;
  VideoSinkWants wa;
  wa.max_pixel_count = 1000;
  wa.max_framerate_fps = 30;
  wa.resolution_alignment = 4;
  wa.target_pixel_count = 800;
  VideoSinkWants wb;
  wb.rotation_applied = true;
  wb.max_pixel_count = 2000;
  wb.max_framerate_fps = 15;
  wb.resolution_alignment = 6;
  broadcaster.AddOrUpdateSink(&a, wa);
  broadcaster.AddOrUpdateSink(&b, wb);
  EXPECT_TRUE(broadcaster.frame_wanted());
  VideoSinkWants merged = broadcaster.wants();
  EXPECT_TRUE(merged.rotation_applied);
  EXPECT_EQ(1000, merged.max_pixel_count);
  EXPECT_EQ(15, merged.max_framerate_fps);
  // The least common multiple of 4 and 6, not the larger value.
  EXPECT_EQ(12, merged.resolution_alignment);
  // Only the first sink sets a target, and 800 is already below the merged cap of 1000.
  EXPECT_EQ(800, merged.target_pixel_count);

  // Updating a sink replaces its wants rather than adding a second entry.
  wb.rotation_applied = false;
  broadcaster.AddOrUpdateSink(&b, wb);
  EXPECT_FALSE(broadcaster.wants().rotation_applied);
  broadcaster.RemoveSink(&a);
  // The merge is rebuilt from the remaining sink, so the cap rises to 2000 and the target
  // disappears.
  merged = broadcaster.wants();
  EXPECT_EQ(2000, merged.max_pixel_count);
  EXPECT_FALSE(merged.target_pixel_count);
  broadcaster.RemoveSink(&b);
  EXPECT_FALSE(broadcaster.frame_wanted());
}

TEST(VideoBroadcasterTest, BlackFramesAndRotationPerSink) {
  VideoBroadcaster broadcaster;
  RecordingSink plain, black, upright;
  VideoSinkWants black_wants;
  black_wants.black_frames = true;
  VideoSinkWants upright_wants;
  upright_wants.rotation_applied = true;
  broadcaster.AddOrUpdateSink(&plain, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&black, black_wants);
  broadcaster.AddOrUpdateSink(&upright, upright_wants);

  // A single turned frame exercises all three outcomes: passed on, replaced by black, and
  // discarded.
  broadcaster.OnFrame(MakeFrame(16, 8, webrtc::kVideoRotation_90, 200));
  ASSERT_EQ(1u, plain.frames.size());
  EXPECT_EQ(200, plain.frames[0].video_frame_buffer()->GetI420()->DataY()[0]);
  ASSERT_EQ(1u, black.frames.size());
  const webrtc::VideoFrame& b = black.frames[0];
  // Width and height are those of the stored buffer; the 90 degree rotation does not swap them.
  EXPECT_EQ(16, b.width());
  EXPECT_EQ(8, b.height());
  EXPECT_EQ(4242, b.timestamp_us());
  EXPECT_EQ(9000u, b.timestamp());
  EXPECT_EQ(webrtc::kVideoRotation_90, b.rotation());
  const webrtc::I420BufferInterface* i420 = b.video_frame_buffer()->GetI420();
  EXPECT_EQ(0, i420->DataY()[0]);
  EXPECT_EQ(128, i420->DataU()[0]);
  // The sink that wants upright frames never gets a turned one.
  EXPECT_TRUE(upright.frames.empty());
  EXPECT_EQ(1, upright.discarded);

  broadcaster.OnFrame(MakeFrame(16, 8, webrtc::kVideoRotation_0, 10));
  EXPECT_EQ(1u, upright.frames.size());
  broadcaster.OnDiscardedFrame();
  EXPECT_EQ(1, plain.discarded);
}

// The removal may land before, during or after the feeder's loop, and the check holds in each
// case.
TEST(VideoBroadcasterTest, RemovedSinkGetsNoFrameWhileFramesFlow) {
  VideoBroadcaster broadcaster;
  RecordingSink sink;
  broadcaster.AddOrUpdateSink(&sink, VideoSinkWants());
  webrtc::VideoFrame frame = MakeFrame(4, 4, webrtc::kVideoRotation_0, 1);
  std::thread feeder([&] {
    for (int i = 0; i < 2000; ++i) broadcaster.OnFrame(frame);
  });
  broadcaster.RemoveSink(&sink);
  // RemoveSink() has taken the lock, so any delivery under way is finished and the vector can be
  // read without racing the feeder.
  size_t seen = sink.frames.size();
  // Waits for all 2000 frames, so that a late delivery would show up in the count.
  feeder.join();
  EXPECT_EQ(seen, sink.frames.size());
}

}  // namespace
}  // namespace rtc
