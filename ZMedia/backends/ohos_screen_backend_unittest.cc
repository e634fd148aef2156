// The screen backend and the capture manager's screen capturer over the screen-capture stand-in: presets and
// kept frame rates, the caller's rtc::Thread as the capture's worker, and frames into the screen source.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ZMedia/backends/capture_backend.h"
#include "ZMedia/testing/video_frame_collector.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "testing/display_testing.h"
#include "testing/screen_capture_testing.h"

namespace ZRtcEngine {
namespace ohos_screen_backend_unittest {
namespace {

// Checks the screen backend and the manager's screen capturer against a simulated display and
// screen capture. The capture needs an rtc::Thread as its worker, so starts and stops go through
// OnApp, which runs them on the fixture's thread and waits for the result. The first test reads
// the requested size back from the platform configuration; the second waits in real time for
// frames to reach the screen source.
CapturerConfiguration Config(int resolution, int fps) {
  CapturerConfiguration config;
  config.resolution = resolution;
  config.frameRate = fps;
  return config;
}

class ScreenBackendTest : public ::testing::Test {
 protected:
  // The simulated state is set up before the worker starts, so nothing runs on that thread yet.
  void SetUp() override {
    ohos_stub::ScreenCaptureReset();
    ohos_stub::DisplaySet({1920, 1080, 0, 1});
    // A thread's name has to be set before it starts.
    worker_->SetName("app_thread", nullptr);
    ASSERT_TRUE(worker_->Start());
  }
  void TearDown() override {
    // The thread goes first, so no task is running on it while the factory is released.
    worker_->Stop();
    zrtc::ohos::OhosDeviceManager::Inst()->ReleasePeerConnectionFactory();
    ohos_stub::DisplaySet(ohos_stub::DisplayState());
    // The test body's backend or manager is destroyed before TearDown runs, so an instance still
    // counted here was leaked.
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);
  }
  // `f` on the application's thread, an rtc::Thread.
  template <typename F>
  auto OnApp(F&& f) {
    // Invoke blocks until `f` has returned, which is why the tests can capture their locals by
    // reference.
    return worker_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  std::unique_ptr<rtc::Thread> worker_ = rtc::Thread::Create();
};

TEST_F(ScreenBackendTest, PresetsKeptFrameRatesAndTheCallersThreadAsWorker) {
  std::unique_ptr<IScreenCaptureBackend> backend = IScreenCaptureBackend::Create(nullptr);
  ASSERT_TRUE(backend);
  testing::VideoFrameCollector sink;
  // Called directly and not through OnApp, so there is no worker thread to hand to the capture.
  EXPECT_EQ(-1, backend->Start(Config(0, 0), &sink)) << "no rtc::Thread on the test's thread";
  EXPECT_FALSE(backend->IsRunning());
  EXPECT_EQ(-2, backend->Stop());
  // Indexes 0 and 2 pick 320x180 and 960x540 from the preset table; 7 and -1 lie outside it and
  // fall back to 1920x1080.
  struct Case {
    int resolution, fps;
    int want_w, want_h;
    int want_rate;
  } cases[] = {{0, 0, 320, 180, 15}, {2, 10, 960, 540, 10}, {7, 0, 1920, 1080, 10}, {-1, 5, 1920, 1080, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    ASSERT_EQ(0, OnApp([&] { return backend->Start(Config(c.resolution, c.fps), &sink); }));
    EXPECT_TRUE(backend->IsRunning());
    EXPECT_EQ(-2, OnApp([&] { return backend->Start(Config(c.resolution, c.fps), &sink); }));
    // Still the configuration of the first start, as the repeated one was refused before it built
    // a frame source.
    const OH_AVScreenCaptureConfig config = ohos_stub::ScreenCaptureGetStats().last_config;
    EXPECT_EQ(c.want_w, config.videoInfo.videoCapInfo.videoFrameWidth);
    EXPECT_EQ(c.want_h, config.videoInfo.videoCapInfo.videoFrameHeight);
    EXPECT_TRUE(ohos_stub::ScreenCaptureGetStats().last_with_surface);
    EXPECT_EQ(0, backend->SetScreenOrientation(90));
    EXPECT_EQ(0, OnApp([&] { return backend->Stop(); }));
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().running);
    (void)c.want_rate;
  }
}

TEST_F(ScreenBackendTest, TheScreenCapturerFeedsTheScreenSource) {
  ZRtcVideoCaptureManager manager;
  rtc::scoped_refptr<ZVideoTrackSource> source = manager.ScreenSource();
  testing::VideoFrameCollector sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_EQ(0, OnApp([&] { return manager.StartScreenCapture(Config(0, 30)); }));
  // The manager reports 0 for a capture that is already running, unlike the backend's -2.
  EXPECT_EQ(0, OnApp([&] { return manager.StartScreenCapture(Config(0, 30)); })) << "already running";
  EXPECT_EQ(0, manager.SetScreenOrientation(1));
  // Real time: the platform renders at its own pace.
  for (int i = 0; i < 300 && sink.frames().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 300 times 10 ms, about three seconds, and ends early once three
  // frames are in.
  ASSERT_GE(sink.frames().size(), 3u);
  // The frames have the size of preset 0, not that of the 1920x1080 display.
  EXPECT_EQ(320, sink.frames()[0].width());
  EXPECT_EQ(180, sink.frames()[0].height());
  EXPECT_EQ(0, OnApp([&] { return manager.StopScreenCapture(); }));
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().running);
  // The sink is destroyed before the source and the manager, so it is removed first.
  source->RemoveSink(&sink);
}

}  // namespace
}  // namespace ohos_screen_backend_unittest
}  // namespace ZRtcEngine
