// The camera backend and the capture manager's camera capturer over the camera stand-in: presets and kept
// frame rates, camera positions, switching while frames flow, and the capturer's result codes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZMedia/backends/capture_backend.h"
#include "ZMedia/testing/video_frame_collector.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "testing/camera_testing.h"

namespace ZRtcEngine {
namespace ohos_camera_backend_unittest {
namespace {

// Runs the camera backend first on its own and then behind the capture manager, on simulated
// cameras and a fake clock that the tests move by hand. The size and frame rate a start settles on
// show up in its log line, so Logs hooks into the logger and the tests search the collected text.
// Frames end in a collector sink, whose count, rotation, size and timestamps show which camera and
// format produced them. The camera state is reset before and after each test, so injected failures
// and device lists don't leak into the next one.
class Logs : public rtc::LogSink {
 public:
  Logs() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~Logs() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Position 0 means the front camera to the backend; 1 selects the back.
CapturerConfiguration Config(int resolution, int fps, int position = 0) {
  CapturerConfiguration config;
  config.resolution = resolution;
  config.frameRate = fps;
  config.cameraPosition = position;
  return config;
}

class CameraBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ohos_stub::CameraReset(); }
  void TearDown() override { ohos_stub::CameraReset(); }
  // A failed ASSERT in a helper leaves just the helper: the failure is recorded, but the calling
  // test carries on.
  void Advance(int ms) { ASSERT_TRUE(ohos_stub::CameraAdvance(&clock_, ms)); }
  void Settle() { ASSERT_TRUE(ohos_stub::CameraSettle()); }

  rtc::ScopedFakeClock clock_;
  Logs logs_;
};

// One backend serves all the rows, so their order matters: a rate of zero or less keeps the rate
// of the row before. {4, 0} gets 15 from {-1, 15}, and {1, -5} gets 30 from {0, 30}. The first two
// rows show the initial 25. Indexes 7 and -1 lie outside the preset table and give 1280x720.
TEST_F(CameraBackendTest, PresetsAndKeptFrameRates) {
  std::unique_ptr<ICameraCaptureBackend> backend = ICameraCaptureBackend::Create(nullptr);
  ASSERT_TRUE(backend);
  struct Case {
    int resolution, fps;
    const char* want;
  } cases[] = {
      {2, 0, "size=960x540 fps=25"},  {7, 0, "size=1280x720 fps=25"},  {-1, 15, "size=1280x720 fps=15"},
      {4, 0, "size=1920x1080 fps=15"}, {0, 30, "size=320x180 fps=30"}, {1, -5, "size=640x360 fps=30"},
      {3, 0, "size=1280x720 fps=30"},
  };
  testing::VideoFrameCollector sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_EQ(0, backend->Start(Config(c.resolution, c.fps), &sink));
    // The log is not cleared between rows; this works because each expected text occurs once in
    // the table.
    EXPECT_TRUE(logs_.Has(c.want));
    EXPECT_EQ(-2, backend->Start(Config(c.resolution, c.fps), &sink));
    EXPECT_EQ(0, backend->Stop());
    EXPECT_EQ(-2, backend->Stop());
  }
}

TEST_F(CameraBackendTest, PositionsAndInertControls) {
  std::unique_ptr<ICameraCaptureBackend> backend = ICameraCaptureBackend::Create(nullptr);
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->IsFrontCamera());
  testing::VideoFrameCollector sink;
  // Any position other than 1 counts as front, including the out-of-range 2 and -3.
  for (int position : {0, 1, 2, -3}) {
    ASSERT_EQ(0, backend->Start(Config(0, 15, position), &sink));
    EXPECT_EQ(position != 1, backend->IsFrontCamera()) << position;
    EXPECT_TRUE(logs_.Has(position != 1 ? "front=1" : "front=0"));
    backend->Stop();
  }
  // These controls report success while doing nothing, so a caller learns what is available from
  // the queries below and not from the result codes.
  EXPECT_EQ(0, backend->SetZoomRatio(3));
  EXPECT_EQ(0, backend->EnableTorch(true));
  EXPECT_EQ(0, backend->SetFocusPosition(0.5f, 0.5f));
  EXPECT_EQ(0, backend->EnableAutoFocus(true));
  EXPECT_EQ(0, backend->SetBeautyEffect(true));
  EXPECT_EQ(0, backend->SetWhitenessLevel(1));
  EXPECT_EQ(0, backend->SetBeautyLevel(1));
  EXPECT_EQ(0, backend->SetToneLevel(1));
  EXPECT_EQ(0, backend->SetDeviceOrientation(1));
  EXPECT_FALSE(backend->IsZoomSupported());
  EXPECT_FALSE(backend->IsTorchSupported());
  EXPECT_FALSE(backend->IsAutoFocusEnabled());
  EXPECT_FLOAT_EQ(1.0f, backend->GetMaxZoomRatio());
}

// The engine's thread starts and stops the camera while the application's thread switches and turns it.
TEST_F(CameraBackendTest, ControlsFromAnotherThreadDuringStartAndStopAreSafe) {
  std::unique_ptr<ICameraCaptureBackend> backend = ICameraCaptureBackend::Create(nullptr);
  ASSERT_TRUE(backend);
  testing::VideoFrameCollector sink;
  std::atomic<bool> done{false};
  std::thread controls([&] {
    for (int i = 0; !done.load(); ++i) {
      backend->SwitchCamera(i % 2 == 0);
      backend->SetDeviceOrientation(i % 4);
      backend->IsFrontCamera();
    }
  });
  for (int i = 0; i < 20; ++i) {
    backend->Start(Config(0, 15, i % 3), &sink);
    backend->IsRunning();
    backend->Stop();
  }
  // Must come before the join, since the controls thread loops until it sees the flag.
  done = true;
  controls.join();
  // Holds even if a switch ran after the last Stop, as switching a stopped backend does not start
  // it.
  EXPECT_FALSE(backend->IsRunning());
}

TEST_F(CameraBackendTest, NoCameraAtThePositionFailsTheStart) {
  ohos_stub::FakeCamera front = ohos_stub::DefaultCameras()[1];
  ohos_stub::CameraSetDevices({front});
  std::unique_ptr<ICameraCaptureBackend> backend = ICameraCaptureBackend::Create(nullptr);
  testing::VideoFrameCollector sink;
  EXPECT_EQ(-1, backend->Start(Config(1, 15, 1), &sink));
  EXPECT_TRUE(logs_.Has("no device for back"));
  EXPECT_FALSE(backend->IsRunning());
  // The injected failure hits one call: the next start returns -1 and the one after it succeeds,
  // so a failed start must leave the backend ready for another try.
  ohos_stub::CameraFailNext(ohos_stub::CameraCall::kSessionStart);
  EXPECT_EQ(-1, backend->Start(Config(1, 15, 0), &sink));
  EXPECT_EQ(0, backend->Start(Config(1, 15, 0), &sink));
  // Switching to a position without a camera stops the backend.
  EXPECT_EQ(-1, backend->SwitchCamera(false));
  EXPECT_FALSE(backend->IsRunning());
  // The failed switch had already released the frame source and cleared the running state, so
  // there is nothing left to stop.
  EXPECT_EQ(-2, backend->Stop());
}

TEST_F(CameraBackendTest, CameraCapturerPublishesAndSwitchesKeepingTheTrackSource) {
  ZRtcVideoCaptureManager manager;
  rtc::scoped_refptr<ZVideoTrackSource> source = manager.VideoSource();
  testing::VideoFrameCollector sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_EQ(0, manager.StartCameraCapture(Config(1, 30, 0)));
  EXPECT_TRUE(manager.IsCameraCapturing());
  EXPECT_EQ(0, manager.StartCameraCapture(Config(1, 30, 0))) << "a second start is a warning";
  ZCameraCapturer* camera = manager.CameraCapturer();
  // The manager answers a repeated start with 0, while the capturer underneath reports the wrong
  // state.
  EXPECT_EQ(-2, camera->start(Config(1, 30, 0)));
  Settle();
  // At 30 frames a second the frames fall near 33 and 67 ms, so 70 ms yields two.
  Advance(70);
  ASSERT_EQ(2u, sink.frames().size());
  EXPECT_EQ(webrtc::kVideoRotation_270, sink.frames()[0].rotation());  // front camera, sensor 270

  // An unchanged session count shows that asking for the current camera returns before any
  // restart.
  const uint64_t sessions_before = ohos_stub::CameraGetStats().sessions;
  EXPECT_EQ(0, camera->SwitchCamera(true)) << "already the front camera";
  EXPECT_EQ(sessions_before, static_cast<uint64_t>(ohos_stub::CameraGetStats().sessions));
  EXPECT_EQ(0, camera->SwitchCamera(false));
  EXPECT_FALSE(camera->IsFrontCamera());
  Settle();
  Advance(70);
  // Two frames from before the switch and two after it. The sink was added once, so the later pair
  // proves that the restarted capture still feeds the same source.
  const std::vector<webrtc::VideoFrame> frames = sink.frames();
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(webrtc::kVideoRotation_90, frames[3].rotation());  // the back camera now, same track source
  // Frame times must not run backwards where one camera's frames end and the other's begin.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].timestamp_us(), frames[i - 1].timestamp_us());

  EXPECT_EQ(0, camera->ChangeCaptureFormat(1280, 720, 15));
  Settle();
  // 140 ms holds four frame periods at 30 a second but two at 15, so a total of 8 rather than 6
  // tells which rate is in force.
  Advance(140);
  // A new source at the new size; the preview output keeps the platform's default rate (30 here).
  EXPECT_EQ(8u, sink.frames().size());
  EXPECT_EQ(1280, sink.frames().back().width());

  EXPECT_EQ(0, manager.StopCameraCapture());
  EXPECT_FALSE(manager.IsCameraCapturing());
  EXPECT_EQ(-2, camera->stop());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().open_inputs);
  // Stopped: a switch only picks the camera of the next start.
  EXPECT_EQ(0, camera->SwitchCamera(true));
  EXPECT_TRUE(camera->IsFrontCamera());
  // The sink is declared last and so destroyed first; it has to leave the source while both still
  // exist.
  source->RemoveSink(&sink);
}

}  // namespace
}  // namespace ohos_camera_backend_unittest
}  // namespace ZRtcEngine
