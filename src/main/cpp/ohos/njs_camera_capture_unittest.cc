// The camera frame source over the camera stand-in: device ids by position, start/stop/pause/resume, and the
// fan-out to sinks while other threads rebind them.
#include "src/main/cpp/ohos/njs_camera_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/video_render/ohos/video_render_manager.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "testing/camera_testing.h"

namespace ohosrtc {
namespace njs_camera_capture_unittest {
namespace {

// Records (sink, frame) pairs into a shared log, so the order of delivery across sinks shows.
struct Delivery {
  int sink;
  int64_t timestamp_us;
};

// Frames arrive on another thread than the one checking the results, so both methods lock, and
// entries() returns a copy that later deliveries cannot change.
class OrderLog {
 public:
  void Add(int sink, int64_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({sink, ts});
  }
  std::vector<Delivery> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<Delivery> entries_;
};

class TaggedSink : public webrtc::VideoRenderInterface {
 public:
  TaggedSink(int tag, OrderLog* log) : tag_(tag), log_(log) {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    // Counts calls that come after MarkRemoved. The test sets that mark only once SetSinks has
    // returned, so a single count here means the removal did not wait for a running delivery.
    if (removed_.load()) called_after_removal_.fetch_add(1);
    if (log_) log_->Add(tag_, frame.timestamp_us());
    frames_.fetch_add(1);
  }
  void Release() override {}
  void MarkRemoved() { removed_ = true; }
  int frames() const { return frames_.load(); }
  int called_after_removal() const { return called_after_removal_.load(); }

 private:
  const int tag_;
  // Not owned, so the log must outlive the sink; null turns logging off and leaves only the
  // counters.
  OrderLog* log_;
  std::atomic<bool> removed_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> called_after_removal_{0};
};

class NJSCameraCaptureTest : public ::testing::Test {
 protected:
  // The camera state is reached through free functions and is shared between tests, so it is reset
  // on both sides of each one.
  void SetUp() override { ohos_stub::CameraReset(); }
  void TearDown() override { ohos_stub::CameraReset(); }

  // A failed assertion in these helpers ends only the helper; the test body goes on.
  void Advance(int ms) { ASSERT_TRUE(ohos_stub::CameraAdvance(&clock_, ms)); }
  void Settle() { ASSERT_TRUE(ohos_stub::CameraSettle()); }

  rtc::ScopedFakeClock clock_;
};

// Copies the first default camera and replaces just the id and position, so the other properties
// stay as the defaults have them.
ohos_stub::FakeCamera Only(const std::string& id, Camera_Position position) {
  ohos_stub::FakeCamera camera = ohos_stub::DefaultCameras()[0];
  camera.id = id;
  camera.position = position;
  return camera;
}

TEST_F(NJSCameraCaptureTest, DeviceIdsByPosition) {
  struct Case {
    const char* name;
    std::vector<ohos_stub::FakeCamera> cameras;
    bool fail_manager;
    std::string front, back;
  } cases[] = {
      {"both", ohos_stub::DefaultCameras(), false, "camera_front", "camera_back"},
      {"front only", {Only("f", CAMERA_POSITION_FRONT)}, false, "f", ""},
      {"back only", {Only("b", CAMERA_POSITION_BACK)}, false, "", "b"},
      {"none", {}, false, "", ""},
      {"no camera manager", ohos_stub::DefaultCameras(), true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::CameraSetDevices(c.cameras);
    // Two failures are queued because two lookups follow, one for each position.
    if (c.fail_manager) ohos_stub::CameraFailNext(ohos_stub::CameraCall::kGetManager, 2);
    EXPECT_EQ(c.front, NJSCameraCapture::GetCameraDeviceId(true));
    EXPECT_EQ(c.back, NJSCameraCapture::GetCameraDeviceId(false));
    ohos_stub::CameraReset();
  }
}

TEST_F(NJSCameraCaptureTest, SizeIsLandscapeAndAMissingCameraFailsEveryStart) {
  // The sides are swapped, so 720x1280 is reported as 1280x720.
  NJSCameraCapture portrait(720, 1280, 30, "camera_back");
  EXPECT_EQ(1280, portrait.width());
  EXPECT_EQ(720, portrait.height());
  for (const char* id : {"", "nope"}) {
    NJSCameraCapture missing(640, 360, 30, id);
    EXPECT_FALSE(missing.has_module());
    EXPECT_FALSE(missing.StartCapture());
    EXPECT_FALSE(missing.ResumeCapture());
    // Pause and stop must also cope with a source that has no module.
    missing.PauseCapture();
    missing.StopCapture();
  }
}

TEST_F(NJSCameraCaptureTest, FanOutInBindOrderAndLifecycle) {
  // Declared before the sinks and the capture, so it is destroyed after them and their raw
  // pointers to it stay valid.
  OrderLog log;
  auto a = std::make_shared<TaggedSink>(1, &log);
  auto b = std::make_shared<TaggedSink>(2, &log);
  auto c = std::make_shared<TaggedSink>(3, &log);
  NJSCameraCapture capture(640, 480, 30, "camera_back");
  capture.BindSink(a);
  capture.BindSink(nullptr);  // changes nothing
  capture.BindSink(b);
  capture.BindPreviewRender("no-such-view");  // changes nothing
  webrtc::VideoRenderManagerImpl::GetInstance()->RegisterRenderForTesting("preview-view", c);
  capture.BindPreviewRender("preview-view");
  // Only a, b and the registered renderer c count; the null sink and the unknown id added nothing.
  EXPECT_EQ(3u, capture.Sinks().size());
  ASSERT_TRUE(capture.StartCapture());
  ASSERT_TRUE(capture.StartCapture());  // a second start starts nothing
  EXPECT_EQ(1, ohos_stub::CameraGetStats().sessions);
  Settle();
  Advance(70);
  const std::vector<Delivery> entries = log.entries();
  // At 30 fps a frame is due about every 33 ms, so 70 ms gives two frames, and three sinks make
  // six deliveries.
  ASSERT_EQ(6u, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Deliveries come in groups of three, one group per frame. For i = 4 the sink is 4 % 3 + 1 =
    // 2, and the timestamp must equal that of entry 4 - 1 = 3, the first delivery of the second
    // frame.
    EXPECT_EQ(static_cast<int>(i % 3) + 1, entries[i].sink) << i;
    EXPECT_EQ(entries[i - i % 3].timestamp_us, entries[i].timestamp_us) << i;
  }

  // Paused: no frames; resumed: the same sinks again.
  capture.PauseCapture();
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
  Advance(70);
  // Still the two frames from before the pause, although another 70 ms have passed.
  EXPECT_EQ(2, a->frames());
  ASSERT_TRUE(capture.ResumeCapture());
  ASSERT_TRUE(capture.ResumeCapture());
  Settle();
  // 35 ms is enough for one more frame, which takes each count from 2 to 3.
  Advance(35);
  EXPECT_EQ(3, a->frames());
  EXPECT_EQ(3, c->frames());

  // Stopped: every sink is unbound, also for the next start.
  capture.StopCapture();
  EXPECT_TRUE(capture.Sinks().empty());
  // The module survives a stop, so a new start works, but with no sinks bound the counts below
  // stay at 3.
  ASSERT_TRUE(capture.StartCapture());
  Settle();
  Advance(70);
  EXPECT_EQ(3, a->frames());
  capture.StopCapture();
  // The render manager is a shared instance that outlives this test, so the entry for c is
  // overwritten with null.
  webrtc::VideoRenderManagerImpl::GetInstance()->RegisterRenderForTesting("preview-view", nullptr);
}

TEST_F(NJSCameraCaptureTest, SinksRemovedWhileFramesFlowAreNotCalledAfterRemoval) {
  NJSCameraCapture capture(320, 240, 30, "camera_back");
  auto steady = std::make_shared<TaggedSink>(0, nullptr);
  capture.BindSink(steady);
  ASSERT_TRUE(capture.StartCapture());
  Settle();
  std::atomic<bool> done{false};
  std::thread clock_thread([&] {
    // Each step of 34 ms is slightly longer than the frame interval at 30 fps, so 60 steps make
    // about 60 frames due while the main thread keeps rebinding. The check for more than 50 leaves
    // some slack.
    for (int i = 0; i < 60 && !done; ++i) {
      clock_.AdvanceTimeMs(34);
      rtc::WaitForClockSleepers(1);
    }
    done = true;
  });
  std::vector<std::shared_ptr<TaggedSink>> removed;
  while (!done) {
    auto sink = std::make_shared<TaggedSink>(1, nullptr);
    NJSCameraCapture::SinkList list = {steady, sink};
    capture.SetSinks(list);
    std::this_thread::yield();
    // The steady sink is in both lists, so rebinding must not cost it frames; only the second sink
    // comes and goes.
    capture.SetSinks({steady});
    sink->MarkRemoved();
    // Keeping the removed sinks alive lets a late call be counted until the final check, instead
    // of reaching a destroyed object.
    removed.push_back(sink);
  }
  clock_thread.join();
  capture.StopCapture();
  EXPECT_GT(steady->frames(), 50);
  for (const auto& sink : removed) EXPECT_EQ(0, sink->called_after_removal());
}

}  // namespace
}  // namespace njs_camera_capture_unittest
}  // namespace ohosrtc
