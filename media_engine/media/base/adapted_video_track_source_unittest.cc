/*
 * Runs the adapting track source with a small capturer subclass on one side and a recording sink
 * on the other. Each test builds a frame and passes it to Capture, which asks AdaptFrame for a
 * crop window and output size, scales if the size changes and hands the result to OnFrame. The
 * tests then look at the frames that reached the sink and at the number of discards it was told
 * of. Capture times are plain arguments in microseconds, so a second of video needs no waiting.
 */
#include "media/base/adapted_video_track_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace rtc {
namespace {

// A capturer in the usual shape: ask AdaptFrame, crop and scale as told, deliver.
class TestSource : public AdaptedVideoTrackSource {
 public:
  // An alignment of 2 keeps both output sides even, which suits I420 with its chroma planes at
  // half resolution in each direction.
  TestSource() : AdaptedVideoTrackSource(2) {}
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }

  // False when the adapter dropped the frame.
  bool Capture(const webrtc::VideoFrame& frame) {
    int out_w, out_h, crop_w, crop_h, crop_x, crop_y;
    if (!AdaptFrame(frame.width(), frame.height(), frame.timestamp_us(), &out_w, &out_h, &crop_w, &crop_h, &crop_x,
                    &crop_y))
      return false;
    // When the output size equals the input size this buffer goes on untouched, so a native buffer
    // can reach the sink without a ToI420 call.
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (out_w != frame.width() || out_h != frame.height()) {
      rtc::scoped_refptr<webrtc::I420Buffer> scaled = webrtc::I420Buffer::Create(out_w, out_h);
      scaled->CropAndScaleFrom(*buffer->ToI420(), crop_x, crop_y, crop_w, crop_h);
      buffer = scaled;
    }
    // Copying the whole frame carries its rotation and timestamp over and replaces the pixels
    // alone. OnFrame needs the rotation to know how to turn the picture.
    webrtc::VideoFrame out = frame;
    out.set_video_frame_buffer(buffer);
    OnFrame(out);
    return true;
  }
  using AdaptedVideoTrackSource::apply_rotation;
  using AdaptedVideoTrackSource::video_adapter;
};

class Sink : public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
  void OnDiscardedFrame() override { ++discarded; }
  std::vector<webrtc::VideoFrame> frames;
  int discarded = 0;
};

// Presents I420 pixels as a native buffer, so the frame counts as a texture while its content
// stays under the test's control.
class NativeTestBuffer : public webrtc::NativeBuffer {
 public:
  explicit NativeTestBuffer(rtc::scoped_refptr<webrtc::I420Buffer> pixels) : pixels_(pixels) {}
  int width() const override { return pixels_->width(); }
  int height() const override { return pixels_->height(); }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return pixels_; }

 private:
  rtc::scoped_refptr<webrtc::I420Buffer> pixels_;
};

webrtc::VideoFrame Frame(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer, webrtc::VideoRotation rotation,
                         int64_t time_us) {
  return webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_rotation(rotation).set_timestamp_us(time_us).build();
}

// A black picture with one bright luma sample at its origin; where that sample ends up shows how
// the picture was turned.
rtc::scoped_refptr<webrtc::I420Buffer> Marked(int width, int height) {
  rtc::scoped_refptr<webrtc::I420Buffer> b = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::SetBlack(b.get());
  b->MutableDataY()[0] = 200;  // top-left marker
  return b;
}

TEST(AdaptedVideoTrackSourceTest, NoSinkNoWork) {
  rtc::scoped_refptr<TestSource> source(new rtc::RefCountedObject<TestSource>());
  webrtc::VideoTrackSourceInterface::Stats stats;
  // There are no stats until a first frame has been offered.
  EXPECT_FALSE(source->GetStats(&stats));
  EXPECT_FALSE(source->Capture(Frame(Marked(64, 36), webrtc::kVideoRotation_0, 0)));
  // The input size is known even when no sink wanted the frame.
  ASSERT_TRUE(source->GetStats(&stats));
  EXPECT_EQ(64, stats.input_width);
  EXPECT_EQ(36, stats.input_height);
}

TEST(AdaptedVideoTrackSourceTest, SinkWantsDriveTheAdapter) {
  rtc::scoped_refptr<TestSource> source(new rtc::RefCountedObject<TestSource>());
  Sink sink;
  VideoSinkWants wants;
  wants.max_pixel_count = 640 * 360;
  wants.max_framerate_fps = 15;
  source->AddOrUpdateSink(&sink, wants);
  int kept = 0;
  // Thirty frames 33333 µs apart span just under a second, so the cap of 15 fps keeps about half.
  // The bool from Capture adds 1 per kept frame. 1280 × 720 is 921600 pixels, four times the cap
  // of 230400, so each side is halved to 640 × 360.
  for (int i = 0; i < 30; ++i) kept += source->Capture(Frame(Marked(1280, 720), webrtc::kVideoRotation_0, i * 33333));
  EXPECT_NEAR(15, kept, 1);
  ASSERT_EQ(static_cast<size_t>(kept), sink.frames.size());
  EXPECT_EQ(640, sink.frames[0].width());
  EXPECT_EQ(360, sink.frames[0].height());
  // A dropped frame must reach the sink as a discard, so kept and discarded add up to the 30
  // captured.
  EXPECT_EQ(30 - kept, sink.discarded);
  // Lifting the caps lets full frames through again.
  source->AddOrUpdateSink(&sink, VideoSinkWants());
  // The time lies after the last frame of the loop, at 29 × 33333 = 966657 µs, so capture time
  // keeps moving forward.
  ASSERT_TRUE(source->Capture(Frame(Marked(1280, 720), webrtc::kVideoRotation_0, 2000000)));
  EXPECT_EQ(1280, sink.frames.back().width());
  source->RemoveSink(&sink);
  EXPECT_FALSE(source->Capture(Frame(Marked(1280, 720), webrtc::kVideoRotation_0, 3000000)));
}

TEST(AdaptedVideoTrackSourceTest, RotationAppliedOnlyToI420WhenAsked) {
  rtc::scoped_refptr<TestSource> source(new rtc::RefCountedObject<TestSource>());
  Sink sink;
  VideoSinkWants upright;
  upright.rotation_applied = true;
  source->AddOrUpdateSink(&sink, upright);
  EXPECT_TRUE(source->apply_rotation());
  ASSERT_TRUE(source->Capture(Frame(Marked(64, 32), webrtc::kVideoRotation_90, 0)));
  ASSERT_EQ(1u, sink.frames.size());
  EXPECT_EQ(webrtc::kVideoRotation_0, sink.frames[0].rotation());
  EXPECT_EQ(32, sink.frames[0].width());
  EXPECT_EQ(64, sink.frames[0].height());
  // The top-left marker moved to the top-right corner.
  const webrtc::I420BufferInterface* out = sink.frames[0].video_frame_buffer()->GetI420();
  // Row 0, column 31. Turning clockwise makes the old left column the new top row, read from the
  // bottom up, so the sample from (0, 0) lands at the end of a row 32 wide.
  EXPECT_EQ(200, out->DataY()[31]);
}

TEST(AdaptedVideoTrackSourceTest, NativeBufferKeepsRotationForSinksThatTurnThemselves) {
  rtc::scoped_refptr<TestSource> source(new rtc::RefCountedObject<TestSource>());
  Sink sink;
  // Default wants ask for neither a cap nor rotation, so the frame should pass with its size and
  // its 270 degrees intact.
  source->AddOrUpdateSink(&sink, VideoSinkWants());
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> native(new rtc::RefCountedObject<NativeTestBuffer>(Marked(64, 32)));
  ASSERT_TRUE(source->Capture(Frame(native, webrtc::kVideoRotation_270, 0)));
  ASSERT_EQ(1u, sink.frames.size());
  EXPECT_EQ(webrtc::kVideoRotation_270, sink.frames[0].rotation());
  // Comparing pointers proves that the very same buffer arrived, not a converted copy with equal
  // pixels.
  EXPECT_EQ(native.get(), sink.frames[0].video_frame_buffer().get());
  EXPECT_TRUE(sink.frames[0].is_texture());
}

}  // namespace
}  // namespace rtc
