/*
 * Checks the manager's lazy creation, result codes and frame delivery without opening a camera.
 * Every test builds its own manager, so no state passes between them. Frames are observed by
 * collectors attached to the camera source, which holds them by raw pointer, so each test removes
 * its collector before the collector goes out of scope. Some tests also call the capturers
 * directly, to show where their codes differ from the manager's.
 */
#include "ZMedia/video/zrtc_video_capture_manager.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZMedia/testing/video_frame_collector.h"

#include "api/video/i420_buffer.h"

namespace ZRtcEngine {
namespace {

using FrameSink = testing::VideoFrameCollector;

// The RTP and NTP times are deliberately non-zero, so a test can tell that the source dropped
// them.
webrtc::VideoFrame Frame(int width, int height, int64_t timestamp_us) {
  auto buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::SetBlack(buffer.get());
  return webrtc::VideoFrame::builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_us(timestamp_us)
      .set_timestamp_rtp(1234)
      .set_ntp_time_ms(99)
      .build();
}

TEST(ZRtcVideoCaptureManagerTest, FirstPushStartsTheApplicationFedCaptureOnTheCameraSource) {
  ZRtcVideoCaptureManager manager;
  rtc::scoped_refptr<ZVideoTrackSource> source = manager.VideoSource();
  FrameSink sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  // Asking for the source must not start any capture; the push below does that.
  EXPECT_FALSE(manager.IsCustomCapturing());

  EXPECT_EQ(0, manager.PushExternalVideoFrame(98, Frame(64, 48, 5000)));

  EXPECT_TRUE(manager.IsCustomCapturing());
  // The push has to reuse the source handed out earlier, or sinks already attached to it would
  // receive nothing.
  EXPECT_EQ(source.get(), manager.VideoSource().get());
  ASSERT_EQ(1u, sink.frames().size());
  const webrtc::VideoFrame out = sink.frames()[0];
  EXPECT_EQ(64, out.width());
  EXPECT_EQ(5000, out.timestamp_us());
  // The source keeps the buffer, rotation and capture time only.
  EXPECT_EQ(0u, out.timestamp());
  EXPECT_EQ(0, out.ntp_time_ms());
  source->RemoveSink(&sink);
}

TEST(ZRtcVideoCaptureManagerTest, ScreenStartedOnAThreadWithoutAWorkerFails) {
  ZRtcVideoCaptureManager manager;
  EXPECT_EQ(-7, manager.SetScreenOrientation(1)) << "nothing made yet";
  EXPECT_EQ(-1, manager.StartScreenCapture(CapturerConfiguration())) << "the screen needs the caller's rtc::Thread";
  // The failed start has still left a capturer behind, so the orientation is now accepted instead
  // of giving -7.
  EXPECT_EQ(0, manager.SetScreenOrientation(1));
  EXPECT_EQ(0, manager.StopScreenCapture()) << "not running";
  ZCameraCapturer* camera = manager.CameraCapturer();
  ASSERT_TRUE(camera);
  EXPECT_FLOAT_EQ(1.0f, camera->GetMaxZoomRatio());
  // The manager hides this code: its own stop calls return 0 for an idle capturer.
  EXPECT_EQ(-2, camera->stop()) << "a capturer that is not running";
}

// Both sources can be requested before any capturer exists, and the screencast flag is fixed when
// each is made.
TEST(ZRtcVideoCaptureManagerTest, CameraAndScreenSourcesAreDistinctAndScreenIsAScreencast) {
  ZRtcVideoCaptureManager manager;
  rtc::scoped_refptr<ZVideoTrackSource> camera = manager.VideoSource();
  rtc::scoped_refptr<ZVideoTrackSource> screen = manager.ScreenSource();
  EXPECT_NE(camera.get(), screen.get());
  EXPECT_FALSE(camera->is_screencast());
  EXPECT_TRUE(screen->is_screencast());
  EXPECT_EQ(webrtc::MediaSourceInterface::kInitializing, camera->state());
  EXPECT_FALSE(camera->remote());
}

TEST(ZRtcVideoCaptureManagerTest, StartingCustomCaptureTwiceIsAWarningWithZero) {
  ZRtcVideoCaptureManager manager;
  EXPECT_EQ(0, manager.StartCustomCapture(CapturerConfiguration()));
  EXPECT_EQ(0, manager.StartCustomCapture(CapturerConfiguration()));
  // The same repeated start gives 0 through the manager but -2 from the capturer itself.
  EXPECT_EQ(-2, manager.CustomCapturer()->start(CapturerConfiguration()));
  EXPECT_EQ(0, manager.StopCustomCapture());
  EXPECT_FALSE(manager.IsCustomCapturing());
  EXPECT_EQ(0, manager.StopCustomCapture());
}

TEST(ZRtcVideoCaptureManagerTest, I420BufferPushCarriesItsTimeInMicroseconds) {
  ZRtcVideoCaptureManager manager;
  FrameSink sink;
  manager.VideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ZCustomCapturer* custom = manager.CustomCapturer();
  // A 16x16 I420 picture has 16x16 luma samples and two 8x8 chroma planes, hence the strides 16, 8
  // and 8 below.
  std::vector<uint8_t> y(16 * 16, 1), u(8 * 8, 2), v(8 * 8, 3);
  // Pushing straight into the capturer does not start it, unlike a push through the manager.
  EXPECT_EQ(-2,
            custom->PushI420Buffer(y.data(), 16, u.data(), 8, v.data(), 8, 16, 16, 1500000, webrtc::kVideoRotation_0))
      << "not running";
  ASSERT_EQ(0, manager.StartCustomCapture(CapturerConfiguration()));
  EXPECT_EQ(0,
            custom->PushI420Buffer(y.data(), 16, u.data(), 8, v.data(), 8, 16, 16, 1500000, webrtc::kVideoRotation_90));
  ASSERT_EQ(1u, sink.frames().size());
  // The time goes in as nanoseconds and comes out as microseconds: 1500000 / 1000 = 1500.
  EXPECT_EQ(1500, sink.frames()[0].timestamp_us());
  EXPECT_EQ(webrtc::kVideoRotation_90, sink.frames()[0].rotation());
  manager.VideoSource()->RemoveSink(&sink);
}

TEST(ZRtcVideoCaptureManagerTest, BufferPushesConvertNothingOnThisPlatform) {
  ZRtcVideoCaptureManager manager;
  uint8_t bytes[16] = {};
  // The -1 is the manager's answer when the conversion yields no frame.
  EXPECT_EQ(-1, manager.PushExternalVideoFrameFromBuffer(98, bytes, sizeof(bytes), kVideoRotation0));
}

TEST(ZRtcVideoCaptureManagerTest, ConcurrentPushersAndSourceRequestsShareOneSource) {
  ZRtcVideoCaptureManager manager;
  FrameSink sink;
  manager.VideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&manager, t] {
      for (int i = 0; i < 25; ++i) {
        // The times do not collide: thread 0 uses 0 to 24, thread 1 uses 1000 to 1024, and so on.
        manager.PushExternalVideoFrame(98, Frame(32, 32, t * 1000 + i));
        manager.VideoSource();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 25 pushes each give 100 frames, so none may be lost, even while the first
  // pushes race to start the capture.
  EXPECT_EQ(100u, sink.frames().size());
  manager.VideoSource()->RemoveSink(&sink);
}

}  // namespace
}  // namespace ZRtcEngine
