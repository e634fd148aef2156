// Test hooks of the stand-in screen capture: the configuration an instance was initialised with, failures of
// single calls, state codes and errors fired from a platform thread, buffers of any shape handed to the data
// callbacks, and what the played-back audio is. A running capture renders the camera stand-in's numbered
// picture per frame interval and hands out played-back audio per chunk, both on the engine clock
// (rtc::SleepUntilMs), so with a fake clock installed they come on virtual time.
#ifndef PLATFORM_OHOS_TESTING_SCREEN_CAPTURE_TESTING_H
#define PLATFORM_OHOS_TESTING_SCREEN_CAPTURE_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "multimedia/player_framework/native_avbuffer.h"
#include "multimedia/player_framework/native_avscreen_capture.h"
#include "native_buffer/native_buffer.h"

namespace rtc {
class FakeClock;
}  // namespace rtc

namespace ohos_stub {

enum class ScreenCaptureCall { kCreate, kInit, kStart, kStartWithSurface, kStop };
// The next `times` calls of `call` fail with `code` (kCreate: no instance).
void ScreenCaptureFailNext(ScreenCaptureCall call, int times = 1,
                           OH_AVSCREEN_CAPTURE_ErrCode code = AV_SCREEN_CAPTURE_ERR_UNKNOWN);

struct ScreenAudio {
  std::string wav_path;  // 48 kHz mono 16-bit WAV, played in a loop; empty: the tone
  int tone_hz = 440;
  // Samples per buffer; the platform's chunks are not 10 ms long.
  int chunk_samples = 1024;
};
void ScreenCaptureSetAudio(const ScreenAudio& audio);
// Pictures a second a running capture renders (30 at reset).
void ScreenCaptureSetFrameRate(int fps);
// Row padding of buffer-mode pictures in bytes (64 at reset).
void ScreenCaptureSetRowPadding(int bytes);
// Undoes failures and settings; no capture may be running.
void ScreenCaptureReset();

// Runs the state (or error) callback of every started instance on a platform thread; returns once they ran.
void ScreenCaptureFireState(int code);
void ScreenCaptureFireError(int code);
// Hands every started instance's data callback one buffer of `type` holding `bytes`; for a video buffer its
// native buffer says `width` x `height` with `stride` bytes per row (0: no native buffer).
void ScreenCaptureDeliver(int type, const std::vector<uint8_t>& bytes, int width = 0, int height = 0, int stride = 0);

// A buffer-mode picture as the data callback receives it: `height` rows of `stride` bytes (`width` RGBA pixels
// each, zero at first) with its native buffer saying so. For callers that run the callback themselves
// (benchmarks); it stays valid, and can be handed out again, while the object lives.
class ScreenVideoBuffer {
 public:
  ScreenVideoBuffer(int width, int height, int stride);
  ~ScreenVideoBuffer();
  ScreenVideoBuffer(const ScreenVideoBuffer&) = delete;
  ScreenVideoBuffer& operator=(const ScreenVideoBuffer&) = delete;

  OH_AVBuffer* buffer() { return buffer_; }
  uint8_t* rows();

 private:
  OH_AVBuffer* const buffer_;
  OH_NativeBuffer* const native_;
};

struct ScreenCaptureStats {
  int instances = 0;  // created and not released
  int running = 0;
  uint64_t video_frames = 0;  // since the reset
  uint64_t audio_buffers = 0;
  bool last_with_surface = false;
  OH_AVScreenCaptureConfig last_config{};  // of the last Init
};
ScreenCaptureStats ScreenCaptureGetStats();

// With a fake clock installed: waits until every running capture's threads have done what is due, and moves
// the clock on by `ms` in 5 ms steps, waiting so at each step. False when a thread does not settle.
bool ScreenCaptureSettle();
bool ScreenCaptureAdvance(rtc::FakeClock* clock, int ms);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_SCREEN_CAPTURE_TESTING_H
