// The camera road's platform half against the camera, image-receiver and display stand-ins: real GL on
// llvmpipe, frames on fake time.
#include <gtest/gtest.h>
#include <libyuv/compare.h>
#include <libyuv/convert.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "modules/video_capture/ohos/device_info_ohos.h"
#include "modules/video_capture/ohos/display_manager_ohos.h"
#include "modules/video_capture/ohos/video_capture_ohos.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "testing/camera_testing.h"
#include "testing/display_testing.h"
#include "testing/image_receiver_testing.h"
#include "testing/y4m_reader.h"

namespace webrtc {
namespace videocapturemodule {
namespace video_capture_ohos_unittest {
namespace {

using ohos_stub::CameraCall;
using ohos_stub::FakeCamera;

struct Got {
  int width = 0;
  int height = 0;
  VideoRotation rotation = kVideoRotation_0;
  int64_t timestamp_us = 0;
  int32_t counter = -1;
  double psnr = 0;
  rtc::scoped_refptr<I420BufferInterface> i420;
};

// Collects frames on the camera thread; texture frames are read back right there, before the next latch.
class Sink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Without read-back just size, rotation and time are recorded, which is enough for tests that
  // count frames and spares them the pixel conversion.
  explicit Sink(bool read_back = true) : read_back_(read_back) {}
  void OnFrame(const VideoFrame& frame) override {
    Got got;
    got.width = frame.width();
    got.height = frame.height();
    got.rotation = frame.rotation();
    got.timestamp_us = frame.timestamp_us();
    if (read_back_) {
      // Converted before the lock is taken, so a test calling frames() does not wait for the
      // read-back.
      got.i420 = frame.video_frame_buffer()->ToI420();
      if (got.i420) {
        got.counter = ohos_stub::ReadCameraCounter(got.i420->DataY(), got.i420->StrideY(), got.i420->width(),
                                                   got.i420->height());
        got.psnr = PsnrAgainstSource(got);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(got);
  }
  // Hands out a copy, so a test can walk the list while the camera thread goes on appending to it.
  std::vector<Got> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  // PSNR of the frame against the camera's own picture of the same counter, converted by libyuv.
  static double PsnrAgainstSource(const Got& got) {
    // A picture whose number could not be read has no reference to compare with; 0 makes it fail
    // any PSNR threshold.
    if (got.counter < 0) return 0;
    std::vector<uint8_t> rgba;
    ohos_stub::RenderCameraPicture(static_cast<uint32_t>(got.counter), got.width, got.height, &rgba);
    rtc::scoped_refptr<I420Buffer> ref = I420Buffer::Create(got.width, got.height);
    // libyuv names ABGR by its little-endian word, which in memory is the byte order R, G, B, A of
    // the rendered picture.
    libyuv::ABGRToI420(rgba.data(), got.width * 4, ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                       ref->StrideU(), ref->MutableDataV(), ref->StrideV(), got.width, got.height);
    return libyuv::I420Psnr(got.i420->DataY(), got.i420->StrideY(), got.i420->DataU(), got.i420->StrideU(),
                            got.i420->DataV(), got.i420->StrideV(), ref->DataY(), ref->StrideY(), ref->DataU(),
                            ref->StrideU(), ref->DataV(), ref->StrideV(), got.width, got.height);
  }

  const bool read_back_;
  std::mutex mutex_;
  std::vector<Got> frames_;
};

// Format comes last because it has a default, while the platform struct wants it first.
Camera_Profile P(uint32_t w, uint32_t h, Camera_Format f = CAMERA_FORMAT_YUV_420_SP) { return {f, {w, h}}; }

// Each preview size gets a matching video profile of 15 to 30 fps, so the same list serves both
// kinds of output. The frame rate ranges for SetCaptureFps are a separate list that a test may
// replace.
FakeCamera Cam(const std::string& id, Camera_Position position, uint32_t orientation,
               std::vector<Camera_Profile> previews = {P(320, 240), P(640, 480)}) {
  FakeCamera c;
  c.id = id;
  c.position = position;
  c.orientation = orientation;
  c.preview_profiles = previews;
  for (const Camera_Profile& p : previews) c.video_profiles.push_back({p.format, p.size, {15, 30}});
  c.frame_rates = {{15, 30}, {30, 60}};
  return c;
}

VideoCaptureCapability Cap(int w, int h, int fps = 30) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.maxFPS = fps;
  return c;
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ohos_stub::CameraReset();
    ohos_stub::ImageReceiverReset();
    ohos_stub::CameraSetDevices({Cam("back", CAMERA_POSITION_BACK, 90), Cam("front", CAMERA_POSITION_FRONT, 270)});
  }
  void TearDown() override {
    ohos_stub::CameraReset();
    ohos_stub::ImageReceiverReset();
  }

  // A module of `mode` opened on `id`, or null.
  static rtc::scoped_refptr<VideoCaptureOhos> Make(const char* id, int32_t mode = kCaptureModeTexture,
                                                   bool auto_rotation = false) {
    // VideoCaptureOhos has a protected destructor, and RefCountedObject supplies the counting that
    // scoped_refptr relies on. If Open fails, returning null drops the last reference and destroys
    // the module.
    rtc::scoped_refptr<VideoCaptureOhos> module(new rtc::RefCountedObject<VideoCaptureOhos>(mode, auto_rotation));
    if (module->Open(id) != 0) return nullptr;
    return module;
  }

  // Lets the camera thread produce for `ms` of fake time.
  void Advance(int ms) { ASSERT_TRUE(ohos_stub::CameraAdvance(&clock_, ms)); }
  // Tests that count frames call this between a start and the first Advance, so that the threads
  // have settled before fake time moves.
  void WaitCameraThreads() { ASSERT_TRUE(ohos_stub::CameraSettle()); }

  // Replaces the process clock for the length of a test, so the number of pictures follows from
  // the milliseconds advanced rather than from real time.
  rtc::ScopedFakeClock clock_;
  gl_test::LogCapture logs_;
};

// Covers ids that exist, an unknown id, a null id and a camera manager that cannot be had. The
// last one uses a valid id, so the refusal can come just from the manager.
TEST_F(CameraTest, CreateOpensOnlyACameraThatExists) {
  struct Case {
    const char* id;
    bool fail_manager;
    bool opens;
  } cases[] = {
      {"back", false, true}, {"front", false, true}, {"nope", false, false}, {nullptr, false, false},
      {"back", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "(null)");
    if (c.fail_manager) ohos_stub::CameraFailNext(CameraCall::kGetManager);
    rtc::scoped_refptr<VideoCaptureModule> module = VideoCaptureImpl::Create(c.id);
    EXPECT_EQ(c.opens, module != nullptr);
    if (module) EXPECT_STREQ(c.id, module->CurrentDeviceName());
    // A refused id opens no camera behind the caller's back.
    EXPECT_EQ(module ? 1 : 0, ohos_stub::CameraGetStats().open_inputs);
  }
  // The modules went out of scope with their loop turns, so destroying a module that was opened
  // but not started must close its input.
  EXPECT_EQ(0, ohos_stub::CameraGetStats().open_inputs);
}

// Pins down which preview profile a requested size leads to. An exact size in a usable format wins
// at once; otherwise, among profiles large enough, the closest aspect ratio decides and then the
// smaller area. For 1280x720, the 1920x1080 and 1600x900 profiles are both 16:9, so 1440000 pixels
// beat 2073600, while 1280x960 drops out on its 4:3 shape. If nothing is large enough, the first
// profile is used, whatever its format.
TEST_F(CameraTest, ProfileChoice) {
  struct Case {
    const char* name;
    std::vector<Camera_Profile> profiles;
    int width, height;
    uint32_t want_w, want_h;
  } cases[] = {
      {"exact match wins over an earlier fit", {P(1280, 960), P(640, 480)}, 640, 480, 640, 480},
      {"same aspect gap, smaller area", {P(1920, 1080), P(1280, 960), P(1600, 900)}, 1280, 720, 1600, 900},
      {"larger than all: first of any format", {P(320, 240, CAMERA_FORMAT_RGBA_8888), P(640, 480)}, 1920, 1080,
       320, 240},
      {"other formats never match exactly", {P(640, 480, CAMERA_FORMAT_JPEG), P(800, 600)}, 640, 480, 800, 600},
      {"least aspect gap first", {P(1280, 1024), P(1280, 720)}, 640, 360, 1280, 720},
      {"zero request takes the first fit", {P(320, 240), P(640, 480)}, 0, 0, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::CameraSetDevices({Cam("back", CAMERA_POSITION_BACK, 90, c.profiles)});
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
    ASSERT_TRUE(module);
    ASSERT_EQ(0, module->StartCapture(Cap(c.width, c.height)));
    // The chosen profile is looked at while the capture runs, before the stop can release what
    // belongs to it.
    ASSERT_TRUE(module->preview_profile());
    EXPECT_EQ(c.want_w, module->preview_profile()->size.width);
    EXPECT_EQ(c.want_h, module->preview_profile()->size.height);
    EXPECT_EQ(0, module->StopCapture());
  }
}

// The expected values follow one rule: a back camera gives sensor minus capture rotation, a front
// camera the sum, both modulo 360. With 90 and 90 that is 0 for the back and 180 for the front.
// With auto rotation the display index picks the angle instead: index 1 stands for 270, so a back
// sensor of 90 gives -180, which is 180. Index 7 is outside the table, so the 180 set before stays
// in use and 90 - 180 becomes 270.
TEST_F(CameraTest, FrameRotation) {
  struct Case {
    Camera_Position position;
    uint32_t sensor;
    int32_t capture_rotation;
    bool auto_rotation;
    uint32_t display_index;
    VideoRotation want;
  } cases[] = {
      {CAMERA_POSITION_BACK, 90, 90, false, 0, kVideoRotation_0},
      {CAMERA_POSITION_FRONT, 90, 90, false, 0, kVideoRotation_180},
      {CAMERA_POSITION_BACK, 90, 0, false, 0, kVideoRotation_90},
      {CAMERA_POSITION_FRONT, 270, 0, false, 0, kVideoRotation_270},
      {CAMERA_POSITION_BACK, 90, 0, true, 1, kVideoRotation_180},   // display 90: 270 from the table
      {CAMERA_POSITION_FRONT, 270, 0, true, 3, kVideoRotation_0},   // display 270: 90
      {CAMERA_POSITION_BACK, 90, 180, true, 7, kVideoRotation_270}, // unknown index keeps the capture rotation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " " << c.sensor << " " << c.capture_rotation << " "
                                    << c.auto_rotation << " " << c.display_index);
    ohos_stub::CameraSetDevices({Cam("cam", c.position, c.sensor)});
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("cam", kCaptureModeTexture, c.auto_rotation);
    ohos_stub::DisplayState display;
    display.rotation = c.display_index < 4 ? c.display_index : 0;
    // Sent after the module has been made, and before the setter below, since a display change
    // would overwrite an index set by hand.
    ohos_stub::DisplayChange(display);
    // The platform reports only 0..3; an index beyond reaches the manager only through its setter.
    if (c.display_index >= 4) DisplayManagerOhos::GetInstance()->SetDefaultDisplayRotation(c.display_index);
    ASSERT_TRUE(module);
    ASSERT_EQ(0, module->SetCaptureRotation(c.capture_rotation));
    EXPECT_EQ(c.want, module->GetFrameRotation());
  }
  // The display manager is shared by the process, so the turned display is put back for the tests
  // that follow.
  ohos_stub::DisplayChange(ohos_stub::DisplayState());
}

// A refused angle must leave the old one in force. INT_MIN and -90 guard the negative side, 360
// the upper end and 91 a value just beside a right angle.
TEST_F(CameraTest, SetCaptureRotationTakesOnlyRightAngles) {
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
  ASSERT_TRUE(module);
  ASSERT_EQ(0, module->SetCaptureRotation(90));
  // 0 for this camera, as sensor and capture rotation are both 90 and cancel out.
  const VideoRotation before = module->GetFrameRotation();
  for (int degrees : {45, -90, 360, 91, INT_MIN}) {
    EXPECT_EQ(-1, module->SetCaptureRotation(degrees)) << degrees;
    EXPECT_EQ(before, module->GetFrameRotation()) << degrees;
  }
}

// Shows how a requested rate becomes the range set on the output. When the chosen range contains
// the rate, both ends are pinned to it: 25 over {10,60} and {24,30} is applied as 25 to 25. When
// the rate lies outside, the closest range is applied unchanged, so 100 gives 30 to 60 and 10
// gives 15 to 30.
TEST_F(CameraTest, SetCaptureFpsRanges) {
  struct Case {
    std::vector<Camera_FrameRateRange> ranges;
    uint32_t fps;
    int32_t want_result, want_min, want_max;
  } cases[] = {
      {{{15, 30}, {30, 60}}, 30, 0, 30, 30},   // first range reaching the rate is taken; a wider one loses
      {{{15, 30}, {30, 60}}, 60, 0, 60, 60},   // a range short of the rate yields to the first that reaches it
      {{{15, 30}, {30, 60}}, 100, 0, 30, 60},  // none reaches it: the closest one, as it stands
      {{{15, 30}}, 10, 0, 15, 30},             // below every range
      {{{10, 60}, {24, 30}}, 25, 0, 25, 25},   // a tighter range after the first wins on its difference
      {{}, 30, -1, 0, 0},                      // no ranges
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " over " << c.ranges.size() << " ranges");
    FakeCamera cam = Cam("back", CAMERA_POSITION_BACK, 90);
    cam.frame_rates = c.ranges;
    ohos_stub::CameraSetDevices({cam});
    // Rates applied in an earlier row must not show in this one: the row without ranges expects
    // both to read 0. The devices are set again after the reset, as in SetUp.
    ohos_stub::CameraReset();
    ohos_stub::CameraSetDevices({cam});
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
    ASSERT_TRUE(module);
    EXPECT_EQ(-1, module->SetCaptureFps(c.fps));  // no output before a start
    ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
    EXPECT_EQ(c.want_result, module->SetCaptureFps(c.fps));
    EXPECT_EQ(c.want_min, ohos_stub::CameraGetStats().min_fps);
    EXPECT_EQ(c.want_max, ohos_stub::CameraGetStats().max_fps);
    // Neither a failed query of the ranges nor a failed setting may be reported as success, even
    // though the same request went through just before.
    for (CameraCall fail : {CameraCall::kGetFrameRates, CameraCall::kSetFrameRate}) {
      ohos_stub::CameraFailNext(fail);
      EXPECT_EQ(-1, module->SetCaptureFps(c.fps));
    }
    module->StopCapture();
  }
}

// Follows texture mode from start to restart: frames come in order, hold the right pixels and
// carry the requested size, and a stopped module can run again.
TEST_F(CameraTest, TextureFramesCarryTheCameraPictureInOrder) {
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
  ASSERT_TRUE(module);
  Sink sink;
  module->RegisterCaptureDataCallback(&sink);
  ASSERT_EQ(0, module->SetCaptureRotation(90));
  ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  EXPECT_TRUE(module->CaptureStarted());
  WaitCameraThreads();
  Advance(340);  // 30 fps: ten pictures
  // A second start changes nothing but the stored capability.
  EXPECT_EQ(0, module->StartCapture(Cap(640, 480, 15)));
  VideoCaptureCapability settings;
  module->CaptureSettings(settings);
  // The new capability is stored while the running session keeps its size: settings say 640, yet
  // the frames checked below are still 320 wide, and there is one session.
  EXPECT_EQ(640, settings.width);
  EXPECT_EQ(1, ohos_stub::CameraGetStats().sessions);
  std::vector<Got> frames = sink.frames();
  ASSERT_EQ(10u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(320, frames[i].width);
    EXPECT_EQ(240, frames[i].height);
    EXPECT_EQ(kVideoRotation_0, frames[i].rotation);
    EXPECT_EQ(static_cast<int32_t>(i), frames[i].counter);
    // A threshold rather than equality, because the picture goes through GL and a colour
    // conversion, which round.
    EXPECT_GT(frames[i].psnr, 35.0);
    // Frame times are set in whole milliseconds, so the microsecond value is a multiple of 1000.
    EXPECT_EQ(0, frames[i].timestamp_us % 1000);
  }
  EXPECT_EQ(0, module->StopCapture());
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().open_inputs);

  // Stopped and started again: the camera is opened anew and frames come again.
  ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  EXPECT_EQ(1, ohos_stub::CameraGetStats().open_inputs);
  WaitCameraThreads();
  Advance(70);
  // 70 ms hold two more pictures at 30 fps, added to the ten from the first run in the same sink.
  EXPECT_EQ(12u, sink.frames().size());
  module->StopCapture();
  module->DeRegisterCaptureDataCallback();
}

// The log is thinned by counting frames: at a requested 30 fps a line is due for the 1st, 31st and
// 61st picture. 2040 ms are just long enough for 61, so the third line is covered.
TEST_F(CameraTest, FrameLogLineAboutOncePerSecond) {
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
  ASSERT_TRUE(module);
  Sink sink(false);
  module->RegisterCaptureDataCallback(&sink);
  ASSERT_EQ(0, module->StartCapture(Cap(320, 240, 30)));
  WaitCameraThreads();
  Advance(2040);  // 61 pictures
  module->StopCapture();
  ASSERT_EQ(61u, sink.frames().size());
  EXPECT_EQ(3, logs_.Count("OnNativeFrameAvailable, videoframe, w:"));
  for (int n : {1, 31, 61}) EXPECT_TRUE(logs_.Has(", cnt:" + std::to_string(n))) << n;
}

// A camera reported as available while the module believes it is running must have been taken
// away. The module then counts as stopped, but the leftovers of the old run stay until the next
// start clears them.
TEST_F(CameraTest, ACameraTheSystemStopsIsReopenedByTheNextStart) {
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
  ASSERT_TRUE(module);
  Sink sink(false);
  module->RegisterCaptureDataCallback(&sink);
  ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  WaitCameraThreads();
  Advance(35);
  ohos_stub::CameraFireStatus("back", CAMERA_STATUS_AVAILABLE, /*stop_session=*/true);
  EXPECT_FALSE(module->CaptureStarted());
  EXPECT_TRUE(logs_.Has("which must have been stopped by the system"));
  // Taken after the system's stop, so the growth checked later comes from the second run alone.
  const size_t before = sink.frames().size();

  ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  EXPECT_TRUE(module->CaptureStarted());
  const ohos_stub::CameraStats stats = ohos_stub::CameraGetStats();
  // One input, one session and one output mean the old ones were released before new ones were
  // made; otherwise the counts would show 2.
  EXPECT_EQ(1, stats.open_inputs);
  EXPECT_EQ(1, stats.sessions);
  EXPECT_EQ(1, stats.outputs);
  WaitCameraThreads();
  Advance(70);
  EXPECT_EQ(before + 2, sink.frames().size());
  module->StopCapture();

  // Status changes that say nothing about a running camera change nothing.
  ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  ohos_stub::CameraFireStatus("back", CAMERA_STATUS_UNAVAILABLE);
  EXPECT_TRUE(module->CaptureStarted());
  module->StopCapture();
  ohos_stub::CameraFireStatus("back", CAMERA_STATUS_AVAILABLE);
  EXPECT_FALSE(module->CaptureStarted());
}

// The module is destroyed while still capturing, with no StopCapture. A status report that comes
// afterwards must not find it, and the camera input must already be closed.
TEST_F(CameraTest, StatusCallbackAfterTheModuleIsGoneReachesNothing) {
  {
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
    ASSERT_TRUE(module);
    ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
  }
  ohos_stub::CameraFireStatus("back", CAMERA_STATUS_AVAILABLE);
  EXPECT_FALSE(logs_.Has("which must have been stopped by the system"));
  EXPECT_EQ(0, ohos_stub::CameraGetStats().open_inputs);
}

// Walks through the steps of a start and makes one fail at a time. The module must pass on the
// platform's code, not count as started, and start properly on the second attempt. A want of -1
// stands for "any non-zero result", because creating a session does not report the platform's
// code.
TEST_F(CameraTest, AFailedStartReportsThePlatformCodeAndTheNextStartWorks) {
  const Camera_ErrorCode code = CAMERA_DEVICE_PREEMPTED;
  struct Case {
    CameraCall call;
    int32_t want;
  } cases[] = {
      {CameraCall::kCreatePreviewOutput, code}, {CameraCall::kCreateSession, -1},
      {CameraCall::kBeginConfig, code},         {CameraCall::kAddInput, code},
      {CameraCall::kAddPreviewOutput, code},    {CameraCall::kCommitConfig, code},
      {CameraCall::kSessionStart, code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
    ASSERT_TRUE(module);
    Sink sink(false);
    module->RegisterCaptureDataCallback(&sink);
    // The failure is armed after the module was opened and for a single call, so opening is
    // unaffected and the retry below meets a working camera.
    ohos_stub::CameraFailNext(c.call, 1, code);
    const int32_t first = module->StartCapture(Cap(320, 240));
    if (c.want == -1)
      EXPECT_NE(0, first);
    else
      EXPECT_EQ(c.want, first);
    EXPECT_FALSE(module->CaptureStarted());
    // What failed half-way is rebuilt; a session whose configuration failed is released and made again.
    if (first != 0 && c.call != CameraCall::kSessionStart && c.call != CameraCall::kCreatePreviewOutput &&
        c.call != CameraCall::kCreateSession)
      module->StopCapture();
    // Uses the same module object again. One picture within 35 ms shows that the retry led to a
    // working capture and not just to a result of 0.
    ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
    WaitCameraThreads();
    Advance(35);
    EXPECT_EQ(1u, sink.frames().size());
    EXPECT_EQ(0, module->StopCapture());
    module->DeRegisterCaptureDataCallback();
  }
}

// Listing the cameras, reading the capability and creating or opening the input are required for a
// module. The sensor orientation is not: failing to read it still lets the camera open.
TEST_F(CameraTest, OpenFailuresAreReported) {
  struct Case {
    CameraCall call;
    bool opens;
  } cases[] = {
      {CameraCall::kGetCameras, false}, {CameraCall::kGetCapability, false}, {CameraCall::kCreateInput, false},
      {CameraCall::kInputOpen, false},  {CameraCall::kGetOrientation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    ohos_stub::CameraFailNext(c.call);
    EXPECT_EQ(c.opens, VideoCaptureImpl::Create("back") != nullptr);
  }
  // A camera without preview profiles cannot be opened.
  ohos_stub::CameraSetDevices({Cam("bare", CAMERA_POSITION_BACK, 90, {})});
  EXPECT_FALSE(VideoCaptureImpl::Create("bare"));
}

// Buffer mode: NV21 images from the receiver.
class CopySink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the I420 buffer itself, since the test compares whole planes after the capture has
    // stopped.
    frames.push_back(frame.video_frame_buffer()->ToI420());
  }
  std::mutex mutex;
  std::vector<rtc::scoped_refptr<I420BufferInterface>> frames;
};

// Compares row by row and just over the visible width, because two equal pictures may have
// different strides and the padding bytes mean nothing.
bool SamePlanes(const I420BufferInterface& a, const I420BufferInterface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  auto rows = [](const uint8_t* x, int sx, const uint8_t* y, int sy, int w, int h) {
    for (int r = 0; r < h; ++r)
      if (std::memcmp(x + r * sx, y + r * sy, w) != 0) return false;
    return true;
  };
  // Chroma is half the size rounded up, so a width of 641 would have 321 chroma samples in a row.
  const int cw = (a.width() + 1) / 2, ch = (a.height() + 1) / 2;
  return rows(a.DataY(), a.StrideY(), b.DataY(), b.StrideY(), a.width(), a.height()) &&
         rows(a.DataU(), a.StrideU(), b.DataU(), b.StrideU(), cw, ch) &&
         rows(a.DataV(), a.StrideV(), b.DataV(), b.StrideV(), cw, ch);
}

// Sends images of different layouts through the whole buffer path and compares the result with a
// direct libyuv conversion of the same bytes. Padding must not widen the frame, and a negative
// height must give the same picture as a positive one. The last row's size_delta is larger than
// the 506880 bytes of the picture, which leaves nothing to read.
TEST_F(CameraTest, ReceiverImagesConvertExactlyAndBadShapesAreDropped) {
  struct Case {
    const char* name;
    int32_t stride_padding;
    bool negative_height;
    int32_t size_delta;
    bool delivered;
  } cases[] = {
      {"wide rows", 64, false, 0, true},
      {"tight rows", 0, false, 0, true},
      {"negative height", 64, true, 0, true},
      {"one byte short", 64, false, -1, false},
      {"empty buffer", 64, false, -1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::ReceiverImageShape shape;
    shape.stride_padding = c.stride_padding;
    shape.negative_height = c.negative_height;
    shape.size_delta = c.size_delta;
    ohos_stub::ImageReceiverSetShape(shape);
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back", kCaptureModeBuffer);
    ASSERT_TRUE(module);
    CopySink sink;
    module->RegisterCaptureDataCallback(&sink);
    ASSERT_EQ(0, module->StartCapture(Cap(640, 480)));
    WaitCameraThreads();
    Advance(35);
    module->StopCapture();
    module->DeRegisterCaptureDataCallback();
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(c.delivered ? 1u : 0u, sink.frames.size());
    // A dropped picture leaves no frame to compare; the count of 0 above was the whole check.
    if (!c.delivered) continue;
    const ohos_stub::ReceiverImage image = ohos_stub::LastReceiverImage();
    const int stride = 640 + c.stride_padding;
    ASSERT_EQ(stride, image.stride);
    rtc::scoped_refptr<I420Buffer> want = I420Buffer::Create(640, 480);
    // The chroma plane starts after 480 full strides, at byte 337920 with a padding of 64. Using
    // the width instead would land inside the luma rows.
    libyuv::NV21ToI420(image.nv21.data(), stride, image.nv21.data() + stride * 480, stride, want->MutableDataY(),
                       want->StrideY(), want->MutableDataU(), want->StrideU(), want->MutableDataV(),
                       want->StrideV(), 640, 480);
    EXPECT_TRUE(SamePlanes(*want, *sink.frames[0]));
    // Number 0 is the first picture of the run, so the frame was not a later or repeated one.
    EXPECT_EQ(0, ohos_stub::ReadCameraCounter(sink.frames[0]->DataY(), sink.frames[0]->StrideY(), 640, 480));
  }
}

// Calls the conversion directly, without a start, to reach shapes the receiver would not produce.
// The buffer has 506880 bytes, just enough for 640x480 with a stride of 704. A stride of 640 needs
// 460800, so 460799 is refused. The INT_MIN height and the INT_MAX stride must be turned away by
// the side limit before any size is worked out from them.
TEST_F(CameraTest, DeliverNV21BufferRefusesBadInput) {
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back", kCaptureModeBuffer);
  ASSERT_TRUE(module);
  Sink sink(false);
  module->RegisterCaptureDataCallback(&sink);
  std::vector<uint8_t> data(704 * 480 * 3 / 2, 128);
  struct Case {
    int32_t width, height, stride;
    size_t size;
    bool delivered;
    int want_h;
  } cases[] = {
      {640, 480, 704, data.size(), true, 480},
      {640, -480, 640, 640 * 480 * 3 / 2, true, 480},
      {640, 480, 640, 640 * 480 * 3 / 2 - 1, false, 0},
      {640, 480, 600, data.size(), false, 0},   // stride below the width
      {640, 0, 704, data.size(), false, 0},
      {0, 480, 704, data.size(), false, 0},
      {640, INT_MIN, 704, data.size(), false, 0},
      {640, 480, INT_MAX, data.size(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride << " size " << c.size);
    const size_t before = sink.frames().size();
    module->DeliverNV21Buffer(data.data(), c.width, c.height, c.stride, c.size);
    const std::vector<Got> frames = sink.frames();
    ASSERT_EQ(before + (c.delivered ? 1 : 0), frames.size());
    if (c.delivered) {
      EXPECT_EQ(c.width, frames.back().width);
      EXPECT_EQ(c.want_h, frames.back().height);
    }
  }
  // A null picture is turned away by the first condition, although its shape and size would pass.
  module->DeliverNV21Buffer(nullptr, 640, 480, 640, data.size());
  module->DeRegisterCaptureDataCallback();
}

// Two modules run side by side to show that images are routed by surface id. The different widths,
// 320 and 640, tell which receiver a frame came from.
TEST_F(CameraTest, ReceiverIsReplacedOnRestartAndReleasedWithTheModule) {
  {
    rtc::scoped_refptr<VideoCaptureOhos> a = Make("back", kCaptureModeBuffer);
    rtc::scoped_refptr<VideoCaptureOhos> b = Make("front", kCaptureModeBuffer);
    ASSERT_TRUE(a && b);
    Sink sink_a(false), sink_b(false);
    a->RegisterCaptureDataCallback(&sink_a);
    b->RegisterCaptureDataCallback(&sink_b);
    ASSERT_EQ(0, a->StartCapture(Cap(320, 240)));
    ASSERT_EQ(0, b->StartCapture(Cap(640, 480)));
    EXPECT_EQ(2, ohos_stub::LiveReceivers());
    WaitCameraThreads();
    Advance(35);
    // Each module gets only its own receiver's images.
    ASSERT_EQ(1u, sink_a.frames().size());
    ASSERT_EQ(1u, sink_b.frames().size());
    EXPECT_EQ(320, sink_a.frames()[0].width);
    EXPECT_EQ(640, sink_b.frames()[0].width);
    EXPECT_EQ(0, a->StopCapture());
    // Stopping the first module gives up its receiver and leaves the second one's alone; the
    // restart then builds a new one, back to 2.
    EXPECT_EQ(1, ohos_stub::LiveReceivers());
    ASSERT_EQ(0, a->StartCapture(Cap(320, 240)));
    EXPECT_EQ(2, ohos_stub::LiveReceivers());
    // Both modules are still running here and are destroyed after the sinks, which were declared
    // later. Without this they could deliver into a sink that is gone.
    a->DeRegisterCaptureDataCallback();
    b->DeRegisterCaptureDataCallback();
  }
  // Neither module was stopped before the scope ended, so the destructor alone has to release the
  // receivers and end the sessions.
  EXPECT_EQ(0, ohos_stub::LiveReceivers());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
}

// Lets each listed set-up call fail once. The later the call, the more there is to undo: when the
// surface id cannot be read, the receiver already exists with its callback on and must be released
// again, hence the 0 live receivers. The second start must then succeed on the same module.
TEST_F(CameraTest, ReceiverSetUpFailuresFailTheStart) {
  for (ohos_stub::ImageCall call : {ohos_stub::ImageCall::kOptionsCreate, ohos_stub::ImageCall::kOptionsSetSize,
                                    ohos_stub::ImageCall::kReceiverCreate, ohos_stub::ImageCall::kReceiverOn,
                                    ohos_stub::ImageCall::kGetSurfaceId}) {
    SCOPED_TRACE(static_cast<int>(call));
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back", kCaptureModeBuffer);
    ASSERT_TRUE(module);
    ohos_stub::ImageReceiverFailNext(call);
    EXPECT_EQ(-1, module->StartCapture(Cap(320, 240)));
    EXPECT_EQ(0, ohos_stub::LiveReceivers());
    EXPECT_EQ(0, module->StartCapture(Cap(320, 240)));
    EXPECT_EQ(1, ohos_stub::LiveReceivers());
  }
  EXPECT_EQ(0, ohos_stub::LiveReceivers());
}

// Two pictures fall into 70 ms and the armed call spoils the first, so exactly one frame arrives.
// The stride and buffer calls fail after the image has been read, which takes the path that must
// release it before the next one is read.
TEST_F(CameraTest, ImageReadFailuresDropOnlyThatImage) {
  for (ohos_stub::ImageCall call : {ohos_stub::ImageCall::kReadLatest, ohos_stub::ImageCall::kGetRowStride,
                                    ohos_stub::ImageCall::kGetByteBuffer}) {
    SCOPED_TRACE(static_cast<int>(call));
    rtc::scoped_refptr<VideoCaptureOhos> module = Make("back", kCaptureModeBuffer);
    ASSERT_TRUE(module);
    Sink sink(false);
    module->RegisterCaptureDataCallback(&sink);
    ASSERT_EQ(0, module->StartCapture(Cap(320, 240)));
    // Armed after the start, so the failure hits the reading of an image and not the set-up of the
    // receiver.
    ohos_stub::ImageReceiverFailNext(call);
    WaitCameraThreads();
    Advance(70);
    EXPECT_EQ(1u, sink.frames().size());
    module->StopCapture();
    module->DeRegisterCaptureDataCallback();
  }
}

// Y4m input for the stand-in camera.
std::string Y4mBytes(const std::string& header, int width, int height, int frames, int cut_last = 0) {
  std::string out = header + "\n";
  // Size of an I420 frame with the chroma sides rounded up: 7x5 gives 35 + 2 * 4 * 3 = 59 bytes.
  const size_t bytes = static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    // Every byte of a frame has the same value, which rises by one from frame to frame.
    std::string frame(bytes, static_cast<char>(16 + f));
    // Shortens the last frame alone, as in a file whose writing was cut off: an 8x6 frame of 72
    // bytes with cut_last 5 keeps 67.
    if (f == frames - 1 && cut_last) frame.resize(bytes - cut_last);
    out += frame;
  }
  return out;
}

// A truncated final frame is dropped and the ones before it are kept, but a clip without one
// complete frame is an error. Bad headers are refused as well. In the "bad frame header" row the
// six bytes are exactly one 2x2 frame, so the misspelt marker is the single reason for the
// refusal.
TEST(Y4mReaderTest, HeadersFramesAndSizes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    size_t frames;
  } cases[] = {
      {"plain", Y4mBytes("YUV4MPEG2 W8 H6 F30:1 Ip A1:1 C420jpeg", 8, 6, 3), true, 3},
      {"odd size", Y4mBytes("YUV4MPEG2 W7 H5", 7, 5, 2), true, 2},
      {"short last frame dropped", Y4mBytes("YUV4MPEG2 W8 H6", 8, 6, 3, 5), true, 2},
      {"only a short frame", Y4mBytes("YUV4MPEG2 W8 H6", 8, 6, 1, 1), false, 0},
      {"not y4m", Y4mBytes("YUV4MPEG W8 H6", 8, 6, 1), false, 0},
      {"4:4:4", Y4mBytes("YUV4MPEG2 W8 H6 C444", 8, 6, 1), false, 0},
      {"no width", Y4mBytes("YUV4MPEG2 H6", 8, 6, 1), false, 0},
      {"absurd size", Y4mBytes("YUV4MPEG2 W99999 H6", 8, 6, 1), false, 0},
      {"negative size", Y4mBytes("YUV4MPEG2 W-8 H6", 8, 6, 1), false, 0},
      {"bad frame header", "YUV4MPEG2 W2 H2\nFRAMX\n123456", false, 0},
      {"no header line", "YUV4MPEG2 W2 H2", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::Y4mVideo video;
    std::string error;
    EXPECT_EQ(c.ok, ohos_stub::ParseY4m(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &video,
                                        &error))
        << error;
    // Checked for refused input too: a failed parse must leave no frames in the result.
    EXPECT_EQ(c.frames, video.frames.size());
  }
  EXPECT_FALSE(ohos_stub::CameraSetY4mFile("/nonexistent/clip.y4m"));
}

// Feeds the camera from a file and checks that its pictures come out in file order and start over
// at the end. The numbers begin at 100, so a frame from the camera's built-in pictures, which
// count from 0, would be noticed.
TEST_F(CameraTest, TextureFramesMatchTheY4mSource) {
  // A clip of the camera's own numbered pictures, as ffmpeg would write it.
  const int w = 320, h = 240;
  std::string clip = "YUV4MPEG2 W320 H240 F30:1 Ip A1:1 C420jpeg\n";
  std::vector<rtc::scoped_refptr<I420Buffer>> sources;
  for (uint32_t n = 100; n < 104; ++n) {
    std::vector<uint8_t> rgba;
    ohos_stub::RenderCameraPicture(n, w, h, &rgba);
    rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(w, h);
    libyuv::ABGRToI420(rgba.data(), w * 4, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                       i420->StrideU(), i420->MutableDataV(), i420->StrideV(), w, h);
    clip += "FRAME\n";
    // Written one row at a time, as Y4M has no padding between rows while the I420 buffer's stride
    // may be larger than its width.
    for (int y = 0; y < h; ++y) clip.append(reinterpret_cast<const char*>(i420->DataY() + y * i420->StrideY()), w);
    for (int y = 0; y < h / 2; ++y) clip.append(reinterpret_cast<const char*>(i420->DataU() + y * i420->StrideU()), w / 2);
    for (int y = 0; y < h / 2; ++y) clip.append(reinterpret_cast<const char*>(i420->DataV() + y * i420->StrideV()), w / 2);
    sources.push_back(i420);
  }
  const std::string path = gl_test::OutputDir() + "/camera_clip.y4m";
  // The temporary stream closes at the end of this statement, so the clip is completely written
  // before the camera reads it.
  std::ofstream(path, std::ios::binary) << clip;
  ASSERT_TRUE(ohos_stub::CameraSetY4mFile(path));
  rtc::scoped_refptr<VideoCaptureOhos> module = Make("back");
  ASSERT_TRUE(module);
  Sink sink;
  module->RegisterCaptureDataCallback(&sink);
  ASSERT_EQ(0, module->StartCapture(Cap(w, h)));
  WaitCameraThreads();
  Advance(200);  // six frames: the clip loops
  module->StopCapture();
  module->DeRegisterCaptureDataCallback();
  const std::vector<Got> frames = sink.frames();
  ASSERT_EQ(6u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Four source pictures serve six frames, so frames 4 and 5 must carry the numbers 100 and 101
    // again.
    EXPECT_EQ(static_cast<int32_t>(100 + i % 4), frames[i].counter);
    const I420Buffer& want = *sources[i % 4];
    const I420BufferInterface& got = *frames[i].i420;
    const double psnr = libyuv::I420Psnr(got.DataY(), got.StrideY(), got.DataU(), got.StrideU(), got.DataV(),
                                         got.StrideV(), want.DataY(), want.StrideY(), want.DataU(), want.StrideU(),
                                         want.DataV(), want.StrideV(), w, h);
    EXPECT_GT(psnr, 35.0);
  }
  std::remove(path.c_str());
}

// Device information.
class DeviceInfoTest : public CameraTest {};

// Number 0 asks for a back camera and any other number for a front one; the list order matters
// just among cameras on the same side. If there is none on that side, nothing is written.
TEST_F(DeviceInfoTest, DeviceNamesByPosition) {
  struct Case {
    const char* name;
    std::vector<FakeCamera> cameras;
    uint32_t number;
    const char* want;  // null: the buffers stay as they were
  } cases[] = {
      {"0 is the back camera", {Cam("f", CAMERA_POSITION_FRONT, 270), Cam("b", CAMERA_POSITION_BACK, 90)}, 0, "b"},
      {"1 is the front camera", {Cam("b", CAMERA_POSITION_BACK, 90), Cam("f", CAMERA_POSITION_FRONT, 270)}, 1, "f"},
      {"any other number too", {Cam("b", CAMERA_POSITION_BACK, 90), Cam("f", CAMERA_POSITION_FRONT, 270)}, 7, "f"},
      {"first of a position", {Cam("b1", CAMERA_POSITION_BACK, 90), Cam("b2", CAMERA_POSITION_BACK, 90)}, 0, "b1"},
      {"no back camera", {Cam("f", CAMERA_POSITION_FRONT, 270)}, 0, nullptr},
      {"no cameras", {}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::CameraSetDevices(c.cameras);
    std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureImpl::CreateDeviceInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(c.cameras.size(), info->NumberOfDevices());
    char name[64] = "untouched";
    char id[64] = "untouched";
    // The call answers -1 even when it found a camera, so the result says nothing here. Success
    // shows in the buffers, which both receive the camera's id.
    EXPECT_EQ(-1, info->GetDeviceName(c.number, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(c.want ? c.want : "untouched", id);
    EXPECT_STREQ(c.want ? c.want : "untouched", name);
  }
}

// A buffer of 10 takes nine characters of the id and the terminator.
TEST_F(DeviceInfoTest, NamesAreCutToTheBufferAndTheListIsReadWhenEmpty) {
  ohos_stub::CameraSetDevices({Cam("a-very-long-camera-id", CAMERA_POSITION_BACK, 90)});
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureImpl::CreateDeviceInfo());
  ASSERT_TRUE(info);
  char id[10];
  // Filled with a non-zero byte so that the terminator found later must have been written by the
  // call.
  std::memset(id, 'x', sizeof(id));
  // No NumberOfDevices first: the list is read within the call.
  EXPECT_EQ(-1, info->GetDeviceName(0, nullptr, 0, id, sizeof(id)));
  EXPECT_STREQ("a-very-lo", id);
  ohos_stub::CameraFailNext(CameraCall::kGetManager);
  // Without a camera manager there is no device info object at all, whereas a failed camera
  // listing on an existing one is reported as 0 devices.
  EXPECT_EQ(nullptr, VideoCaptureImpl::CreateDeviceInfo());
  ohos_stub::CameraFailNext(CameraCall::kGetCameras);
  EXPECT_EQ(0u, info->NumberOfDevices());
}

// Maps the platform's picture formats to capability types. Two formats are given as plain numbers
// to reach values beyond the named ones: 4 is accepted as I420, 9 is not recognised. Capabilities
// keep the order of the profiles, and maxFPS stays 0 for each of them.
TEST_F(DeviceInfoTest, CapabilityTypesFromProfileFormats) {
  ohos_stub::CameraSetDevices({Cam("b", CAMERA_POSITION_BACK, 90,
                                   {P(640, 480, CAMERA_FORMAT_YUV_420_SP), P(800, 600, static_cast<Camera_Format>(4)),
                                    P(320, 240, CAMERA_FORMAT_RGBA_8888), P(1280, 720, CAMERA_FORMAT_JPEG)}),
                               Cam("x", CAMERA_POSITION_FRONT, 270, {P(1, 1, static_cast<Camera_Format>(9))})});
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureImpl::CreateDeviceInfo());
  ASSERT_TRUE(info);
  ASSERT_EQ(2u, info->NumberOfDevices());
  struct Want {
    int w, h;
    VideoType type;
  } wants[] = {{640, 480, VideoType::kI420}, {800, 600, VideoType::kI420}, {320, 240, VideoType::kARGB},
               {1280, 720, VideoType::kI420}};
  VideoCaptureCapability cap;
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(0, info->GetCapability("b", i, cap)) << i;
    EXPECT_EQ(wants[i].w, cap.width);
    EXPECT_EQ(wants[i].h, cap.height);
    EXPECT_EQ(0, cap.maxFPS);
    EXPECT_EQ(wants[i].type, cap.videoType) << i;
  }
  // Index 4 is one past the last of the four profiles.
  EXPECT_EQ(-1, info->GetCapability("b", 4, cap));
  EXPECT_EQ(4, info->NumberOfCapabilities("b"));
  // Built once for the device, then answered from the list.
  EXPECT_EQ(1, logs_.Count("CreateCapabilityMap called for device b"));
  ASSERT_EQ(0, info->GetCapability("x", 0, cap));
  EXPECT_EQ(VideoType::kUnknown, cap.videoType);  // an unknown format first in the list
  // A null or overlong name is an error, while a well-formed name that matches no camera simply
  // has 0 capabilities.
  EXPECT_EQ(-1, info->NumberOfCapabilities(nullptr));
  EXPECT_EQ(0, info->NumberOfCapabilities("nobody"));
  EXPECT_EQ(-1, info->NumberOfCapabilities(std::string(1024, 'a').c_str()));
  VideoCaptureCapability best;
  // No profile is exactly 600x400; the expected answer is the 640x480 one, the nearest that covers
  // the request.
  EXPECT_EQ(0, info->GetBestMatchedCapability("b", Cap(600, 400), best));
  EXPECT_EQ(640, best.width);
}

// Orientation is reported through the second argument, the result just tells whether it could be
// read.
TEST_F(DeviceInfoTest, Orientation) {
  ohos_stub::CameraSetDevices({Cam("b", CAMERA_POSITION_BACK, 90), Cam("f", CAMERA_POSITION_FRONT, 45)});
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureImpl::CreateDeviceInfo());
  ASSERT_TRUE(info);
  ASSERT_EQ(2u, info->NumberOfDevices());
  // Starts at a value neither camera has, so a call that writes nothing would be caught.
  VideoRotation r = kVideoRotation_180;
  EXPECT_EQ(0, info->GetOrientation("b", r));
  EXPECT_EQ(kVideoRotation_90, r);
  EXPECT_EQ(0, info->GetOrientation("f", r));  // not a right angle: left at 0
  EXPECT_EQ(kVideoRotation_0, r);
  ohos_stub::CameraFailNext(CameraCall::kGetOrientation);
  EXPECT_EQ(-1, info->GetOrientation("b", r));
  EXPECT_EQ(-1, info->GetOrientation(std::string(1024, 'b').c_str(), r));
  // There is no settings dialog on this platform side, so the call is answered with -1.
  EXPECT_EQ(-1, info->DisplayCaptureSettingsDialogBox("b", "", nullptr, 0, 0));
}

// Display manager.
TEST(DisplayManagerTest, OneListenerAndChangesFromThePlatformThread) {
  ohos_stub::DisplayState start;
  start.rotation = 1;
  start.orientation = 1;
  ohos_stub::DisplaySet(start);
  const int before = ohos_stub::DisplayListenerCount();
  // Two threads race for the first Init, and the call after the joins covers a plain repetition.
  std::thread camera([] { DisplayManagerOhos::GetInstance()->Init(); });
  std::thread screen([] { DisplayManagerOhos::GetInstance()->Init(); });
  camera.join();
  screen.join();
  DisplayManagerOhos::GetInstance()->Init();
  // Another suite's module may have run Init already in this process.
  EXPECT_LE(ohos_stub::DisplayListenerCount() - before, 1);
  EXPECT_EQ(1, ohos_stub::DisplayListenerCount());
  std::shared_ptr<DisplayManagerOhos> display = DisplayManagerOhos::GetInstance();
  ohos_stub::DisplayState turned;
  turned.rotation = 3;
  turned.orientation = 2;
  ohos_stub::DisplayChange(turned);
  EXPECT_EQ(3u, display->GetDefaultDisplayRotation());
  EXPECT_EQ(2u, display->GetDefaultDisplayOrientation());
  // A failed read keeps that value; the other one still follows.
  ohos_stub::DisplayFailNext(ohos_stub::DisplayCall::kGetRotation);
  turned.rotation = 0;
  turned.orientation = 0;
  ohos_stub::DisplayChange(turned);
  EXPECT_EQ(3u, display->GetDefaultDisplayRotation());
  EXPECT_EQ(0u, display->GetDefaultDisplayOrientation());
  // Brings the shared manager back to the default display for other tests, and shows that reading
  // the rotation works again after the failure.
  ohos_stub::DisplayChange(ohos_stub::DisplayState());
  EXPECT_EQ(0u, display->GetDefaultDisplayRotation());
}

}  // namespace
}  // namespace video_capture_ohos_unittest
}  // namespace videocapturemodule
}  // namespace webrtc
