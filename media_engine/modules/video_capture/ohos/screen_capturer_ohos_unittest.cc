// The screen road's platform half against the screen-capture and display stand-ins: real GL on llvmpipe for
// the surface mode, frames and played-back audio on fake time.
#include "modules/video_capture/ohos/screen_capturer_ohos.h"

#include <gtest/gtest.h>
#include <libyuv/compare.h>
#include <libyuv/convert.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "modules/video_capture/ohos/display_manager_ohos.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "sdk/ohos/ohos_external_audio_source.h"
#include "testing/camera_testing.h"
#include "testing/display_testing.h"
#include "testing/screen_capture_testing.h"

namespace webrtc {
namespace screen_capturer_ohos_unittest {
namespace {

using ohos_stub::ScreenCaptureCall;

// The defaults are the failing values: a frame that cannot be converted or whose counter cannot be
// read keeps counter -1, psnr 0 and equal false, so picture checks fail on it instead of passing
// by accident.
struct Got {
  int width = 0;
  int height = 0;
  VideoRotation rotation = kVideoRotation_0;
  int32_t counter = -1;
  double psnr = 0;
  bool equal = false;  // to libyuv's conversion of the stand-in's picture
};

// Collects what the capturer reports; frames are read back on the platform thread, before the next latch.
class Callback : public ScreenCallback, public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Called by a capturer directly, while the wrap delivers through OnFrame as a sink; both end in
  // the same record. The size arguments are ignored because the frame's own size is what the tests
  // check.
  void OnCaptureData(const VideoFrame& frame, int, int) override { OnFrame(frame); }
  void OnFrame(const VideoFrame& frame) override {
    Got got;
    got.width = frame.width();
    got.height = frame.height();
    got.rotation = frame.rotation();
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    if (i420) {
      // The counter is read out of the picture itself, so the reference can be rendered for
      // exactly this frame without knowing how many earlier ones pacing dropped.
      got.counter = ohos_stub::ReadCameraCounter(i420->DataY(), i420->StrideY(), i420->width(), i420->height());
      if (got.counter >= 0) {
        std::vector<uint8_t> rgba;
        ohos_stub::RenderCameraPicture(static_cast<uint32_t>(got.counter), got.width, got.height, &rgba);
        rtc::scoped_refptr<I420Buffer> ref = I420Buffer::Create(got.width, got.height);
        // libyuv names formats by little-endian word, so its ABGR means the bytes R, G, B, A in
        // memory, which is the layout of the rendered picture.
        libyuv::ABGRToI420(rgba.data(), got.width * 4, ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                           ref->StrideU(), ref->MutableDataV(), ref->StrideV(), got.width, got.height);
        got.psnr = libyuv::I420Psnr(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                                    i420->StrideV(), ref->DataY(), ref->StrideY(), ref->DataU(), ref->StrideU(),
                                    ref->DataV(), ref->StrideV(), got.width, got.height);
        // A squared error of 0 means every sample of the compared plane matches. Chroma sizes
        // round up, so an odd width of 83 would compare 42 columns.
        got.equal = I420Buffer::Copy(*i420)->width() == ref->width() &&
                    libyuv::ComputeSumSquareErrorPlane(i420->DataY(), i420->StrideY(), ref->DataY(), ref->StrideY(),
                                                       got.width, got.height) == 0 &&
                    libyuv::ComputeSumSquareErrorPlane(i420->DataU(), i420->StrideU(), ref->DataU(), ref->StrideU(),
                                                       (got.width + 1) / 2, (got.height + 1) / 2) == 0;
      }
    }
    // Taken only for the push, after the slow conversion, so a test thread reading the lists does
    // not wait for a whole picture comparison.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(got);
  }
  void OnCaptureError(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
  }
  void OnCaptureStateChanged(CaptureState state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  // This and the two getters below return copies made under the lock, so a test can walk the
  // result while the platform thread goes on adding.
  std::vector<Got> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<int> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<Got> frames_;
  std::vector<int> states_;
  std::vector<int> errors_;
};

// The interval is in nanoseconds: 15 fps gives 66666666. A rate of 0 gives interval 0, which the
// capturer takes as no pacing, so tests that want every platform frame pass 0.
cricket::VideoFormat Format(int width, int height, int fps) {
  return cricket::VideoFormat(width, height, fps > 0 ? 1000000000 / fps : 0, 0);
}

// Fixture for tests that drive a capturer directly on fake time. The platform stubs keep global
// state, so it is reset before and after each test. Capturers are locals of the test body and are
// gone before callback_ and TearDown, which matters because they hold callback_ as a raw pointer.
class ScreenCapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ohos_stub::ScreenCaptureReset();
    // A 16:9 display, so requests such as 320x180 and 640x360 pass the fitting unchanged and frame
    // sizes can be compared with the request.
    ohos_stub::DisplaySet({1920, 1080, 0, 1});
  }
  void TearDown() override {
    ohos_stub::ScreenCaptureReset();
    ohos_stub::DisplaySet(ohos_stub::DisplayState());
    // The test body's locals have been destroyed by now, so a remaining instance would mean that a
    // capturer's destructor did not release its own.
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances) << "every capture released";
  }
  // A capturer with the callback, initialised and started at `format`; its start result in `*result`.
  std::unique_ptr<ScreenCapturerOhos> Started(const cricket::VideoFormat& format, bool buffer_mode = true,
                                              bool auto_rotation = false, int* result = nullptr) {
    auto capturer = std::make_unique<ScreenCapturerOhos>(buffer_mode, auto_rotation);
    // Set before Init and Start so that the platform's first state report already finds it.
    capturer->SetCallback(&callback_);
    // Replaces the 90 degrees a capturer is constructed with; frames then arrive as
    // kVideoRotation_0.
    capturer->SetFrameRotation(0);
    // The result is not checked here; without an instance, the Start below returns 3.
    capturer->Init();
    const int r = capturer->Start(format);
    if (result) *result = r;
    // Tests look at callback_.states() straight after this helper, so the started report has to
    // have arrived before it returns.
    EXPECT_TRUE(ohos_stub::ScreenCaptureSettle());
    return capturer;
  }
  // Moves the fake clock and the stubbed platform together. A failed ASSERT leaves only this
  // helper: the calling test carries on with the failure recorded.
  void Advance(int ms) { ASSERT_TRUE(ohos_stub::ScreenCaptureAdvance(&clock_, ms)); }

  rtc::ScopedFakeClock clock_;
  Callback callback_;
};

TEST_F(ScreenCapturerTest, TheDisplayIsFittedIntoTheRequestedSize) {
  // The tighter side decides and the other is scaled and cut to a whole number: 1080x2340 into
  // 320x180 keeps height 180 and gives width 180 * 1080 / 2340 = 83.07, so 83. The rows with a
  // zero or negative display side keep the request.
  struct Case {
    int32_t display_w, display_h;
    int w, h;
    int want_w, want_h;
  } cases[] = {
      {1080, 2160, 1920, 1080, 540, 1080}, {2048, 1024, 1920, 1080, 1920, 960}, {1920, 1080, 1920, 1080, 1920, 1080},
      {1080, 2340, 320, 180, 83, 180},     {0, 1080, 1920, 1080, 1920, 1080},   {1920, -1, 640, 360, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.display_w << "x" << c.display_h);
    int w = c.w, h = c.h;
    ScreenCapturerOhos::FitDisplay(c.display_w, c.display_h, &w, &h);
    EXPECT_EQ(c.want_w, w);
    EXPECT_EQ(c.want_h, h);
  }
  // Started: the fitted size goes to the platform with the rest of the configuration.
  ohos_stub::DisplaySet({1080, 2160, 0, 0});
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(1920, 1080, 15));
  EXPECT_EQ(540, capturer->width());
  EXPECT_EQ(1080, capturer->height());
  // The format carries only an interval, so 66666666 ns has to come back as 15.
  EXPECT_EQ(15, capturer->frame_rate());
  const OH_AVScreenCaptureConfig config = ohos_stub::ScreenCaptureGetStats().last_config;
  EXPECT_EQ(OH_CAPTURE_HOME_SCREEN, config.captureMode);
  EXPECT_EQ(OH_ORIGINAL_STREAM, config.dataType);
  // Rate 0 leaves the microphone out of the request. Only played-back audio is asked for, at the
  // 48 kHz mono that makes 480 samples 10 ms.
  EXPECT_EQ(0, config.audioInfo.micCapInfo.audioSampleRate);
  EXPECT_EQ(48000, config.audioInfo.innerCapInfo.audioSampleRate);
  EXPECT_EQ(1, config.audioInfo.innerCapInfo.audioChannels);
  EXPECT_EQ(OH_ALL_PLAYBACK, config.audioInfo.innerCapInfo.audioSource);
  EXPECT_EQ(540, config.videoInfo.videoCapInfo.videoFrameWidth);
  EXPECT_EQ(1080, config.videoInfo.videoCapInfo.videoFrameHeight);
  EXPECT_EQ(OH_VIDEO_SOURCE_SURFACE_RGBA, config.videoInfo.videoCapInfo.videoSource);
  EXPECT_EQ(nullptr, config.videoInfo.videoCapInfo.missionIDs);
  EXPECT_EQ(nullptr, config.recorderInfo.url);
  capturer->Stop();
  // Released first because the assignment below builds the new capturer before it would destroy
  // the old one, and two would then exist at once.
  capturer.reset();
  // A display whose size cannot be read: the requested size is captured unchanged.
  ohos_stub::DisplayFailNext(ohos_stub::DisplayCall::kGetSize, 2);
  capturer = Started(Format(1280, 720, 15));
  // The display is still 1080x2160; had its size been read, the fit would have given 360x720.
  EXPECT_EQ(1280, capturer->width());
  EXPECT_EQ(720, capturer->height());
}

TEST_F(ScreenCapturerTest, StartResults) {
  // Rows that name kStop expect no failure from the start, since starting makes no stop call. A
  // refused creation or platform init does not show in Init's result, which is true in every row
  // that calls it; it shows in Start returning 3.
  struct Case {
    const char* name;
    bool init;
    ScreenCaptureCall fail;
    bool buffer_mode;
    int want;
  } cases[] = {
      {"no instance", false, ScreenCaptureCall::kStop, true, 3},
      {"started", true, ScreenCaptureCall::kStop, true, 1},
      {"started with a surface", true, ScreenCaptureCall::kStop, false, 1},
      {"init refused", true, ScreenCaptureCall::kInit, true, 3},
      {"start refused", true, ScreenCaptureCall::kStart, true, 3},
      {"surface start refused", true, ScreenCaptureCall::kStartWithSurface, false, 3},
      {"no instance made", true, ScreenCaptureCall::kCreate, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed before the capturer exists, so that the instance's creation, the earliest platform
    // call, can be refused too.
    ohos_stub::ScreenCaptureFailNext(c.fail);
    ScreenCapturerOhos capturer(c.buffer_mode, false);
    if (c.init) EXPECT_TRUE(capturer.Init());
    EXPECT_EQ(c.want, capturer.Start(Format(640, 360, 15)));
    // A refused start leaves the state at stopped, not failed; kCaptureFailed comes from errors
    // the platform reports.
    EXPECT_EQ(c.want == 1 ? kCaptureRunning : kCaptureStopped, capturer.state());
    if (c.want == 1) EXPECT_EQ(2, capturer.Start(Format(640, 360, 15))) << "already running";
    EXPECT_EQ(c.want == 1 ? 1 : 0, ohos_stub::ScreenCaptureGetStats().running);
    ohos_stub::ScreenCaptureReset();
  }
  // A stop the platform refuses still counts as stopped; a stop when not running changes nothing.
  ScreenCapturerOhos capturer(true, false);
  // No callback is set on this capturer or on those in the loop, so starting and stopping must
  // also work with nobody listening.
  capturer.Init();
  ASSERT_EQ(1, capturer.Start(Format(640, 360, 15)));
  ohos_stub::ScreenCaptureFailNext(ScreenCaptureCall::kStop);
  capturer.Stop();
  EXPECT_EQ(kCaptureStopped, capturer.state());
  capturer.Stop();
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().running);
  // A later start runs Init again and starts anew.
  capturer.Init();
  // No Release came between: Init itself has to drop the instance left from the first run.
  EXPECT_EQ(1, capturer.Start(Format(640, 360, 15)));
}

TEST_F(ScreenCapturerTest, PlatformStatesMapToCaptureStates) {
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(640, 360, 15));
  EXPECT_EQ(std::vector<int>{kCaptureRunning}, callback_.states()) << "the platform's started report";
  // Codes are fired in this order on one running capturer. The 0 rows bring it back to running in
  // between, so each change to stopped (0) is seen as a real change of state.
  struct Case {
    int code;
    int want;  // -1: unchanged, nothing reported
  } cases[] = {{3, 4}, {0, 2}, {1, 0}, {0, 2}, {2, 0}, {0, 2}, {4, 0}, {7, -1}, {5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t before = callback_.states().size();
    const CaptureState state = capturer->state();
    ohos_stub::ScreenCaptureFireState(c.code);
    if (c.want < 0) {
      EXPECT_EQ(before, callback_.states().size());
      EXPECT_EQ(state, capturer->state());
    } else {
      // Exactly one report for each mapped code. It is an ASSERT because the next line reads
      // back(), which needs a non-empty list.
      ASSERT_EQ(before + 1, callback_.states().size());
      EXPECT_EQ(c.want, callback_.states().back());
      EXPECT_EQ(c.want, capturer->state());
    }
  }
  ohos_stub::ScreenCaptureFireError(1234);
  // One platform error gives two reports: the raw code through OnCaptureError and kCaptureFailed
  // as a state.
  EXPECT_EQ(std::vector<int>{1234}, callback_.errors());
  EXPECT_EQ(kCaptureFailed, callback_.states().back());
  EXPECT_EQ(kCaptureFailed, capturer->state());
}

TEST_F(ScreenCapturerTest, PlayedBackAudioIsCutInto480SampleFramesAndTheRestKept) {
  ohoswebrtc::OHOSExternalAudioSourceImpl source;
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(640, 360, 15));
  // Attached to a capturer that is already running; the audio path picks the source up without a
  // restart.
  capturer->SetAudioSource(&source);
  // 1000 bytes are 500 samples: one frame of 480 is queued and 20 wait. The second delivery makes
  // 520, so another frame goes out and 40 wait.
  std::vector<uint8_t> bytes(1000, 1);
  ohos_stub::ScreenCaptureDeliver(1, bytes);
  EXPECT_EQ(1u, source.WriteQueueSizeForTesting());
  EXPECT_EQ(20u, capturer->PendingAudioSamplesForTesting());
  ohos_stub::ScreenCaptureDeliver(1, bytes);
  EXPECT_EQ(2u, source.WriteQueueSizeForTesting());
  EXPECT_EQ(40u, capturer->PendingAudioSamplesForTesting());
  // Odd byte counts give their whole samples; empty buffers, the microphone and unknown kinds nothing.
  ohos_stub::ScreenCaptureDeliver(1, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(41u, capturer->PendingAudioSamplesForTesting());
  ohos_stub::ScreenCaptureDeliver(1, {});
  ohos_stub::ScreenCaptureDeliver(2, bytes);
  ohos_stub::ScreenCaptureDeliver(3, bytes);
  EXPECT_EQ(41u, capturer->PendingAudioSamplesForTesting());
  EXPECT_EQ(2u, source.WriteQueueSizeForTesting());
  // A stop resets the source; a stop when not running leaves it alone.
  capturer->Stop();
  EXPECT_EQ(0u, source.WriteQueueSizeForTesting());
  // Puts one frame into the reset source, so that a second Stop which wrongly reset it again would
  // show as 0 instead of 1.
  source.PushAudio(std::vector<int16_t>(480).data(), 480, 1, 48000, 0);
  capturer->Stop();
  EXPECT_EQ(1u, source.WriteQueueSizeForTesting());
  // The capturer holds the source as a raw pointer, so it is detached before either goes away.
  capturer->SetAudioSource(nullptr);
}

TEST_F(ScreenCapturerTest, FramesArePacedToTheFormatsRate) {
  // The platform renders every 50 ms. At 10 fps the interval is 100 ms, so every second frame is
  // due; interval 0 lets all 20 through and reports rate 0 without dividing by it.
  struct Case {
    int fps;  // of the format; 0: interval 0
    int want_rate;
    int want_frames;  // over one second of the platform's 20
  } cases[] = {{10, 10, 10}, {0, 0, 20}, {20, 20, 20}};
  ohos_stub::ScreenCaptureSetFrameRate(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    // A fresh callback for each row keeps the counts apart; declared before the capturer, it
    // outlives it.
    Callback callback;
    auto capturer = std::make_unique<ScreenCapturerOhos>(true, false);
    capturer->SetCallback(&callback);
    capturer->Init();
    ASSERT_EQ(1, capturer->Start(Format(320, 180, c.fps)));
    EXPECT_EQ(c.want_rate, capturer->frame_rate());
    ASSERT_TRUE(ohos_stub::ScreenCaptureSettle());
    Advance(1000);
    // One frame of tolerance covers a frame that falls on the edge of the second.
    EXPECT_NEAR(c.want_frames, static_cast<int>(callback.frames().size()), 1);
    capturer.reset();
  }
}

TEST_F(ScreenCapturerTest, BufferModeFramesAreTheBuffersInI420) {
  // Makes the rows longer than their pixels, so a conversion that took width * 4 = 1280 as the
  // stride instead of the buffer's own would skew the picture and fail the comparison.
  ohos_stub::ScreenCaptureSetRowPadding(36);
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(320, 180, 0));
  Advance(200);
  const std::vector<Got> frames = callback_.frames();
  ASSERT_GE(frames.size(), 5u);
  int32_t last = -1;
  for (const Got& got : frames) {
    EXPECT_EQ(320, got.width);
    EXPECT_EQ(180, got.height);
    EXPECT_TRUE(got.equal) << got.counter;
    // Strictly rising counters rule out repeated and reordered frames; starting from -1 also
    // rejects a frame whose counter could not be read.
    EXPECT_GT(got.counter, last);
    last = got.counter;
    EXPECT_EQ(kVideoRotation_0, got.rotation);
  }
}

TEST_F(ScreenCapturerTest, SurfaceModeFramesShowThePicture) {
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(320, 180, 0), /*buffer_mode=*/false);
  Advance(200);
  const std::vector<Got> frames = callback_.frames();
  ASSERT_GE(frames.size(), 5u);
  for (const Got& got : frames) {
    EXPECT_EQ(320, got.width);
    EXPECT_EQ(180, got.height);
    EXPECT_GE(got.counter, 0);
    // A threshold instead of equality, because these frames pass through a GL texture and are
    // converted by another path than the libyuv reference, so samples may differ by rounding.
    EXPECT_GT(got.psnr, 35) << got.counter;
  }
  capturer->Stop();
  // Released twice, and a third time by the destructor: releasing must cope with surface objects
  // that are already gone.
  capturer->Release();
  capturer->Release();
}

TEST_F(ScreenCapturerTest, AutoRotationTurnsFramesWithTheDisplay) {
  struct Case {
    bool buffer_mode;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_mode);
    Callback callback;
    // Set before the capturer is made, because index 1 has to be the starting orientation that
    // later turns are measured from.
    ohos_stub::DisplayChange({1920, 1080, 1, 1});
    auto capturer = std::make_unique<ScreenCapturerOhos>(c.buffer_mode, true);
    // SetFrameRotation is not called, so the capturer still has its initial 90 degrees; the
    // expected first value of 0 shows that auto rotation does not add it.
    capturer->SetCallback(&callback);
    capturer->Init();
    ASSERT_EQ(1, capturer->Start(Format(320, 180, 0)));
    ASSERT_TRUE(ohos_stub::ScreenCaptureSettle());
    Advance(70);
    ohos_stub::DisplayChange({1920, 1080, 3, 1});
    Advance(70);
    ohos_stub::DisplayChange({1920, 1080, 0, 1});
    Advance(70);
    // Runs of equal rotations are folded into one entry, so the check is on the order of turns and
    // not on how many frames fell into each 70 ms. The turn is (index - 1) * 90 degrees, wrapped:
    // index 0 gives -90, so 270.
    std::vector<VideoRotation> seen;
    for (const Got& got : callback.frames())
      if (seen.empty() || seen.back() != got.rotation) seen.push_back(got.rotation);
    // From index 1: 1 -> 0 degrees, 3 -> 180, 0 -> 270.
    EXPECT_EQ((std::vector<VideoRotation>{kVideoRotation_0, kVideoRotation_180, kVideoRotation_270}), seen);
    capturer.reset();
  }
  ohos_stub::DisplayChange({1920, 1080, 0, 1});
}

TEST_F(ScreenCapturerTest, BadVideoBuffersAreDropped) {
  // Interval 0 rules out pacing as the reason for a missing frame, and as the clock is never
  // advanced, the frames seen are the ones delivered by hand.
  std::unique_ptr<ScreenCapturerOhos> capturer = Started(Format(64, 32, 0));
  // A whole 64x32 picture is 8192 bytes. The first row is one byte short; the second has enough
  // bytes even for its stride (255 * 32 = 8160), so only the check of stride against width can
  // refuse it.
  struct Case {
    const char* name;
    size_t bytes;
    int width, height, stride;
  } cases[] = {
      {"short of stride x height", 64 * 4 * 32 - 1, 64, 32, 256},
      {"stride below width x 4", 64 * 4 * 32, 64, 32, 255},
      {"no native buffer", 64 * 4 * 32, 0, 0, 0},
      {"empty picture", 64 * 4 * 32, 64, 0, 256},
      {"no bytes", 0, 64, 32, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::ScreenCaptureDeliver(0, std::vector<uint8_t>(c.bytes, 7), c.width, c.height, c.stride);
    EXPECT_TRUE(callback_.frames().empty());
  }
  ohos_stub::ScreenCaptureDeliver(0, std::vector<uint8_t>(64 * 4 * 32 + 8, 7), 64, 32, 256);
  EXPECT_EQ(1u, callback_.frames().size()) << "a whole picture with bytes to spare is taken";
}

// Writes 16-bit mono `samples` at `rate` as a WAV file.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  std::ofstream out(path, std::ios::binary);
  // Values are written in the host's byte order, which matches WAV's little-endian fields only on
  // a little-endian machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // A 16-byte format chunk: PCM, one channel, the rate, bytes per second (16000 Hz gives 32000), 2
  // bytes per sample frame, 16 bits.
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
  // A stream's failure sticks, so this one test covers the open and the writes before it. The file
  // is closed on return, before sox reads it.
  return static_cast<bool>(out);
}

// sox's rough frequency of a WAV file; 0 when sox cannot tell.
double SoxFrequency(const std::string& path) {
  // sox prints its statistics to stderr, hence the redirection into the pipe; -n discards the
  // audio output.
  const std::string command = "sox '" + path + "' -n stat 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[256];
  double frequency = 0;
  while (fgets(line, sizeof(line), pipe))
    if (std::sscanf(line, "Rough frequency: %lf", &frequency) == 1) break;
  pclose(pipe);
  return frequency;
}

TEST_F(ScreenCapturerTest, PlayedBackAudioReadAt16kHzKeepsTheTonesFrequency) {
  // A missing sox skips the test on a developer's machine but fails it where CI is "true", so the
  // check cannot silently drop out there.
  if (std::system("sox --version > /dev/null 2>&1") != 0) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "sox is missing";
    GTEST_SKIP() << "no sox";
  }
  const std::string dir = ::testing::TempDir();
  const std::string tone = dir + "/screen_tone_48k.wav", heard = dir + "/screen_tone_16k.wav";
  ASSERT_EQ(0, std::system(("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 2 sine 1000 vol 0.5").c_str()));
  // Chunks of 1024 samples do not divide into 480: each gives two frames and leaves 64, so the
  // tone survives only if the rest is carried into the next chunk.
  ohos_stub::ScreenCaptureSetAudio({tone, 0, 1024});
  ohoswebrtc::OHOSExternalAudioSourceImpl source;
  auto capturer = std::make_unique<ScreenCapturerOhos>(true, false);
  capturer->SetAudioSource(&source);
  capturer->Init();
  ASSERT_EQ(1, capturer->Start(Format(64, 32, 5)));
  ASSERT_TRUE(ohos_stub::ScreenCaptureSettle());
  std::vector<int16_t> samples;
  webrtc::AudioFrame frame;
  // The mixer's 10 ms reads keep pace with the platform's 1024-sample chunks.
  for (int ms = 0; ms < 1500; ms += 10) {
    Advance(10);
    // Reads that yield no normal audio, such as those before the first chunk arrives, are left out
    // so that silence does not lower the measured frequency.
    if (source.GetAudioFrameWithInfo(16000, &frame) == AudioMixer::Source::AudioFrameInfo::kNormal) {
      // 10 ms at 16 kHz.
      ASSERT_EQ(160u, frame.samples_per_channel_);
      samples.insert(samples.end(), frame.data(), frame.data() + 160);
    }
  }
  capturer->SetAudioSource(nullptr);
  capturer.reset();
  // 150 reads of 160 samples give at most 24000, so up to a third of them may come back without
  // audio.
  ASSERT_GE(samples.size(), 16000u) << "at least a second heard";
  ASSERT_TRUE(WriteWav(heard, samples, 16000));
  // Samples passed on without resampling would be heard at 1000 * 16 / 48 = 333 Hz, far outside
  // the tolerance.
  EXPECT_NEAR(1000, SoxFrequency(heard), 20);
  std::remove(tone.c_str());
  std::remove(heard.c_str());
}

TEST(ScreenCapturerWrapTest, WithoutAWorkerNothingRuns) {
  ohos_stub::ScreenCaptureReset();
  // Without a worker no operation may run, so even Init reports false and no platform instance is
  // ever made.
  ScreenCapturerOhosWrap wrap(nullptr, nullptr);
  EXPECT_EQ(nullptr, wrap.audio_source());
  EXPECT_FALSE(wrap.Init());
  Callback sink;
  wrap.RegisterCaptureDataCallback(&sink);
  wrap.SetFrameRotation(0);
  EXPECT_FALSE(wrap.Start(Format(640, 360, 15)));
  wrap.Stop();
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);
}

TEST(ScreenCapturerWrapTest, OnItsWorkerFramesReachTheSinkAndStatesTheCallbackUntilReplaced) {
  ohos_stub::ScreenCaptureReset();
  ohos_stub::DisplaySet({1920, 1080, 0, 1});
  // Declared outside the inner block so that it is still running when the wrap is destroyed, since
  // the wrap's operations are carried out on it.
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->SetName("screen_worker", nullptr);
  ASSERT_TRUE(worker->Start());
  {
    ScreenCapturerOhosWrap wrap(nullptr, worker.get());
    ASSERT_NE(nullptr, wrap.audio_source());
    Callback sink;
    std::atomic<int> first{0}, second{0};
    // Both counters are captured by reference and bumped from the platform's threads, hence
    // atomic.
    wrap.RegisterCaptureStateCallback([&](CaptureState) { ++first; });
    EXPECT_TRUE(wrap.Init());
    wrap.RegisterCaptureDataCallback(&sink);
    wrap.SetFrameRotation(0);
    ASSERT_TRUE(wrap.Start(Format(320, 180, 0)));
    EXPECT_TRUE(wrap.Start(Format(320, 180, 0))) << "already running counts as started";
    // Real time here: the platform renders at its own pace.
    for (int i = 0; i < 200 && sink.frames().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 200 sleeps of 10 ms, about two seconds, so a capture without
    // frames fails here instead of hanging.
    EXPECT_GE(sink.frames().size(), 3u);
    // The callback is replaced while the platform reports states from its thread.
    std::atomic<bool> done{false};
    std::thread platform([&] {
      while (!done) ohos_stub::ScreenCaptureFireState(0);
    });
    // 100 replacements against a thread that fires states without pause, to make a swap during a
    // running call likely.
    for (int i = 0; i < 50; ++i) {
      wrap.RegisterCaptureStateCallback([&](CaptureState) { ++second; });
      wrap.RegisterCaptureStateCallback([&](CaptureState) { ++first; });
    }
    wrap.RegisterCaptureStateCallback(nullptr);
    // Read while the other thread is still firing. With the callback removed, the sum must already
    // be final; a late call would make it differ after the join.
    const int after = first + second;
    done = true;
    platform.join();
    EXPECT_EQ(after, first + second) << "no call after the replacement returned";
    wrap.Stop();
  }
  // The inner block has ended, so the wrap's destructor must have released the platform instance.
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);
  ohos_stub::DisplaySet(ohos_stub::DisplayState());
}

}  // namespace
}  // namespace screen_capturer_ohos_unittest
}  // namespace webrtc
