// The stand-in screen capture. An instance renders the camera stand-in's numbered picture at the configured
// size, per frame interval on the engine clock, into the caller's native window (surface mode) or as RGBA
// native buffers with padded rows (buffer mode), and hands out the played-back audio (a WAV file or a tone,
// 48 kHz mono) in platform-sized chunks. Each runs on a thread of its own, the platform's callback threads;
// several instances can run at once.
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "multimedia/player_framework/native_avscreen_capture.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/time_utils.h"
#include "src/avbuffer_internal.h"
#include "src/buffer_queue.h"
#include "testing/camera_testing.h"
#include "testing/screen_capture_testing.h"


// Drives each capture with a video thread and, if the configuration asks for playback audio, an
// audio thread. Both wait on the engine clock and then deliver through the instance's callbacks or
// window. An instance is created, initialised and given its callbacks before it starts; those
// settings are refused while it runs, so the threads read them without a lock. Planned failures,
// settings, statistics and the list of live instances sit in one shared state behind a mutex. The
// hooks in the middle change that state, fire callbacks by hand or move a fake clock in step with
// the threads.
struct OH_AVScreenCapture {
  OH_AVScreenCaptureConfig config{};
  bool initialised = false;
  OH_AVScreenCapture_OnError on_error = nullptr;
  void* error_data = nullptr;
  OH_AVScreenCapture_OnStateChange on_state = nullptr;
  void* state_data = nullptr;
  OH_AVScreenCapture_OnBufferAvailable on_buffer = nullptr;
  void* buffer_data = nullptr;
  // Borrowed from the caller and set on each start. Null selects buffer mode.
  OHNativeWindow* window = nullptr;  // surface mode
  // Both loops poll it, and the clock sleep receives its address as well, so that clearing it can
  // end a wait early.
  std::atomic<bool> running{false};
  std::thread video;
  std::thread audio;
};

namespace {

using ohos_stub::ScreenCaptureCall;

constexpr int kAudioRate = 48000;

struct State {
  std::mutex mutex;
  // For each call, how many more times it fails and with which code.
  std::map<ScreenCaptureCall, std::pair<int, OH_AVSCREEN_CAPTURE_ErrCode>> failures;
  std::set<OH_AVScreenCapture*> instances;
  ohos_stub::ScreenAudio audio;
  int fps = 30;
  int row_padding = 64;
  ohos_stub::ScreenCaptureStats stats;
  int sleepers = 0;  // threads of running captures that sleep on the clock
};

// Allocated once and never deleted, so capture threads still running at process exit do not meet a
// destroyed mutex.
State& S() {
  static State* state = new State();
  return *state;
}

// Uses up one planned failure. After a plan of 2, two calls return the code and the third returns
// OK; the spent entry stays in the map with 0. It locks the mutex itself, so callers must not hold
// it.
OH_AVSCREEN_CAPTURE_ErrCode Fail(ScreenCaptureCall call) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().failures.find(call);
  if (it == S().failures.end() || it->second.first <= 0) return AV_SCREEN_CAPTURE_ERR_OK;
  --it->second.first;
  return it->second.second;
}

// Compares the pointer with the live instances without dereferencing it, so a pointer to a
// released capture can be tested too.
bool Known(OH_AVScreenCapture* capture) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return capture && S().instances.count(capture) != 0;
}

// Audio runs only for exactly 48 kHz, one channel and the all-playback source. Any other setting
// gives a capture with video alone and no error.
bool WantsAudio(const OH_AVScreenCaptureConfig& config) {
  const OH_AudioCaptureInfo& inner = config.audioInfo.innerCapInfo;
  return inner.audioSampleRate == kAudioRate && inner.audioChannels == 1 && inner.audioSource == OH_ALL_PLAYBACK;
}

// The samples of a 48 kHz mono 16-bit WAV file; empty when it is not one.
std::vector<int16_t> ReadWav(const std::string& path) {
  // A file that cannot be opened yields no bytes and is then rejected by the size check below.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    // Copied with memcpy since a field may lie at an unaligned offset. The file's little-endian
    // order is taken as the host's.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return {};
  bool format_ok = false;
  // Walks the chunks after the 12-byte RIFF header. Each has a 4-byte id, a 4-byte size and then
  // its content at offset 8.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    // The loop condition guarantees at + 8 bytes, so the subtraction cannot wrap. A chunk claiming
    // more than the file holds ends the search.
    if (size > bytes.size() - at - 8) break;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16)
      format_ok = u16(at + 8) == 1 && u16(at + 10) == 1 && u32(at + 12) == kAudioRate && u16(at + 22) == 16;
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The format chunk has to come before the samples; otherwise the file counts as unusable.
      if (!format_ok) return {};
      // An odd trailing byte is dropped: 7 bytes give 3 samples.
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    // Chunks are padded to an even length, so a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

// Keeps the count of threads that ScreenCaptureSettle expects to find waiting. Start adds and
// StopThreads subtracts the same number.
void Sleeping(int delta) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().sleepers += delta;
}

// Calls back on the current thread without holding the mutex, so the callback may use the capture
// functions. The time stamp is the engine clock at delivery, not the planned frame time.
void Deliver(OH_AVScreenCapture* capture, OH_AVBuffer* buffer, OH_AVScreenCaptureBufferType type) {
  if (capture->on_buffer) capture->on_buffer(capture, buffer, type, rtc::TimeNanos(), capture->buffer_data);
}

// One buffer-mode picture: RGBA rows with padding, in a native buffer of its own.
void DeliverPicture(OH_AVScreenCapture* capture, const std::vector<uint8_t>& rgba, int width, int height,
                    int padding) {
  // A width of 100 with 64 bytes of padding gives rows of 464 bytes.
  const int stride = width * 4 + padding;
  ohos_stub::ScreenVideoBuffer picture(width, height, stride);
  // The rendered picture has no padding, so it must be copied row by row; the padding keeps the
  // zeros the buffer was created with.
  for (int y = 0; y < height; ++y)
    std::memcpy(picture.rows() + static_cast<size_t>(y) * stride, rgba.data() + static_cast<size_t>(y) * width * 4,
                static_cast<size_t>(width) * 4);
  Deliver(capture, picture.buffer(), OH_SCREEN_CAPTURE_BUFFERTYPE_VIDEO);
}

// Reports the started state from this thread and then delivers one picture per interval until
// running is cleared. The frame rate and padding were read at the start, so later changes to them
// do not reach a running capture.
void VideoLoop(OH_AVScreenCapture* capture, int fps, int padding) {
  if (capture->on_state) capture->on_state(capture, OH_SCREEN_CAPTURE_STATE_STARTED, capture->state_data);
  const int width = capture->config.videoInfo.videoCapInfo.videoFrameWidth;
  const int height = capture->config.videoInfo.videoCapInfo.videoFrameHeight;
  const int64_t start_ms = rtc::TimeMillis();
  std::vector<uint8_t> rgba;
  for (uint32_t counter = 0; capture->running; ++counter) {
    // Each deadline counts from the start, so rounding does not add up: at 30 frames per second
    // they fall at 33, 66 and 100 ms. The first picture comes one interval after the start.
    rtc::SleepUntilMs(start_ms + static_cast<int64_t>(counter + 1) * 1000 / fps, &capture->running);
    // The sleep also ends when a stop wakes it, and no picture may be delivered then.
    if (!capture->running) break;
    bool delivered = false;
    if (capture->window) {
      OHNativeWindowBuffer* buffer = nullptr;
      // If the window has no buffer to give, this picture is skipped and not counted, but the
      // counter still advances, so the picture numbers show a gap.
      if (OH_NativeWindow_NativeWindowRequestBuffer(capture->window, &buffer, nullptr) == 0) {
        BufferHandle* handle = OH_NativeWindow_GetBufferHandleFromNative(buffer);
        // In surface mode the window's buffer decides the size, not the configured width and
        // height.
        ohos_stub::RenderCameraPicture(counter, handle->width, handle->height, &rgba);
        // The window's rows may be longer than the picture's, so source and target advance by
        // different amounts.
        for (int y = 0; y < handle->height; ++y)
          std::memcpy(static_cast<uint8_t*>(handle->virAddr) + static_cast<size_t>(y) * handle->stride,
                      rgba.data() + static_cast<size_t>(y) * handle->width * 4, static_cast<size_t>(handle->width) * 4);
        OH_NativeWindow_NativeWindowFlushBuffer(capture->window, buffer, -1, Region{nullptr, 0});
        delivered = true;
      }
    } else if (width > 0 && height > 0 && width <= ohos_stub::kMaxBufferSide && height <= ohos_stub::kMaxBufferSide) {
      ohos_stub::RenderCameraPicture(counter, width, height, &rgba);
      DeliverPicture(capture, rgba, width, height, padding);
      delivered = true;
    }
    if (delivered) {
      // Locked only after delivery, which keeps the mutex free while the callback or the flush
      // runs.
      std::lock_guard<std::mutex> lock(S().mutex);
      ++S().stats.video_frames;
    }
  }
}

// Fills one sample array again and again from the clip or the tone. The settings arrive as a copy,
// so changing them affects only later starts.
void AudioLoop(OH_AVScreenCapture* capture, ohos_stub::ScreenAudio audio) {
  std::vector<int16_t> clip = audio.wav_path.empty() ? std::vector<int16_t>() : ReadWav(audio.wav_path);
  const int chunk = audio.chunk_samples > 0 ? audio.chunk_samples : 1024;
  std::vector<int16_t> samples(static_cast<size_t>(chunk));
  const int64_t start_ms = rtc::TimeMillis();
  uint64_t position = 0;
  for (uint64_t k = 0; capture->running; ++k) {
    // Deadlines come from the total number of samples, which avoids drift: chunks of 1024 are due
    // at 21, 42 and 64 ms.
    rtc::SleepUntilMs(start_ms + static_cast<int64_t>((k + 1) * chunk * 1000 / kAudioRate), &capture->running);
    if (!capture->running) break;
    // The position runs on across chunks, so the tone has no phase jump at a chunk border and a
    // short clip repeats without a gap.
    for (int i = 0; i < chunk; ++i, ++position) {
      samples[i] = clip.empty() ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * audio.tone_hz * double(position) /
                                                                       kAudioRate))
                                : clip[position % clip.size()];
    }
    OH_AVBuffer buffer;
    // Points into the reused array, so the content is good only during the callback; the next
    // chunk overwrites it.
    buffer.data = reinterpret_cast<uint8_t*>(samples.data());
    buffer.capacity = chunk * 2;
    buffer.attr.size = chunk * 2;
    Deliver(capture, &buffer, OH_SCREEN_CAPTURE_BUFFERTYPE_AUDIO_INNER);
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().stats.audio_buffers;
  }
}

// Checks the instance and its state, then takes the settings under the lock and launches the
// threads. A planned failure is used up only by a call that would otherwise have started.
OH_AVSCREEN_CAPTURE_ErrCode Start(OH_AVScreenCapture* capture, OHNativeWindow* window, ScreenCaptureCall call) {
  if (!Known(capture)) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  if (!capture->initialised || capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_STATE;
  if (OH_AVSCREEN_CAPTURE_ErrCode code = Fail(call)) return code;
  int fps, padding;
  ohos_stub::ScreenAudio audio;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    fps = S().fps > 0 ? S().fps : 30;
    padding = S().row_padding;
    audio = S().audio;
    S().stats.last_with_surface = window != nullptr;
    ++S().stats.running;
  }
  const bool with_audio = WantsAudio(capture->config);
  // Counted before the threads exist, so a settle right after the start already waits for them to
  // reach their first sleep.
  Sleeping(with_audio ? 2 : 1);
  capture->window = window;
  // Must be set before the threads are created, as a loop that found it false would end at once.
  // The window has to be in place by then for the same reason.
  capture->running = true;
  capture->video = std::thread(VideoLoop, capture, fps, padding);
  if (with_audio) capture->audio = std::thread(AudioLoop, capture, audio);
  return AV_SCREEN_CAPTURE_ERR_OK;
}

// A thread cannot join itself, which would happen when a callback stops its own capture. That
// thread is detached instead and leaves its loop once the callback returns.
void Join(std::thread* thread) {
  if (!thread->joinable()) return;
  if (thread->get_id() == std::this_thread::get_id())
    thread->detach();
  else
    thread->join();
}

void StopThreads(OH_AVScreenCapture* capture) {
  // The exchange lets just one caller do the teardown; for a capture that is not running this does
  // nothing.
  if (!capture->running.exchange(false)) return;
  // Comes after the flag is cleared, so that a woken sleeper sees it and ends instead of sleeping
  // on.
  rtc::WakeClockSleepers();
  // Read before the joins, because a joined thread is no longer joinable and the audio thread
  // would be missed in the sleeper count.
  const bool with_audio = capture->audio.joinable();
  Join(&capture->video);
  Join(&capture->audio);
  Sleeping(with_audio ? -2 : -1);
  std::lock_guard<std::mutex> lock(S().mutex);
  --S().stats.running;
}

// Every started instance, for the hooks; they stay alive while the hook runs (Release waits on the mutex).
template <typename F>
void ForEachStarted(F&& f) {
  // Runs the hook on a thread of its own, as platform callbacks come from foreign threads, and
  // waits for it to end. The mutex is held throughout, so a callback fired this way must not call
  // a capture function that locks it.
  std::thread([&] {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (OH_AVScreenCapture* capture : S().instances)
      if (capture->running) f(capture);
  }).join();
}

}  // namespace

namespace ohos_stub {

// Builds the pixel store once and exposes it twice: as plain data in the buffer and through the
// native buffer. The capacity covers the padding, so 50 rows of 464 bytes make 23200.
ScreenVideoBuffer::ScreenVideoBuffer(int width, int height, int stride)
    : buffer_(new OH_AVBuffer()), native_(new OH_NativeBuffer()) {
  auto pixels = std::make_shared<PixelBuffer>();
  pixels->width = width;
  pixels->height = height;
  pixels->stride = stride;
  pixels->data.assign(static_cast<size_t>(stride) * height, 0);
  native_->pixels = pixels;
  buffer_->data = pixels->data.data();
  buffer_->capacity = static_cast<int32_t>(pixels->data.size());
  buffer_->attr.size = buffer_->capacity;
  buffer_->native = native_;
}

// Gives up only this object's reference to the native buffer, while the plain buffer is deleted
// outright. A receiver must not keep the plain buffer after its callback.
ScreenVideoBuffer::~ScreenVideoBuffer() {
  OH_NativeBuffer_Unreference(native_);
  delete buffer_;
}

uint8_t* ScreenVideoBuffer::rows() { return buffer_->data; }

// Replaces an earlier plan for the same call instead of adding to it; a count of 0 cancels it.
void ScreenCaptureFailNext(ScreenCaptureCall call, int times, OH_AVSCREEN_CAPTURE_ErrCode code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().failures[call] = {times, code};
}

void ScreenCaptureSetAudio(const ScreenAudio& audio) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().audio = audio;
}

// Stored unchecked; Start puts 30 in place of 0 or a negative rate.
void ScreenCaptureSetFrameRate(int fps) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().fps = fps;
}

void ScreenCaptureSetRowPadding(int bytes) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().row_padding = bytes < 0 ? 0 : bytes;
}

// Restores the defaults but carries over the instance and running counts, since captures that are
// still alive will lower them later. The sleeper count and the instance list are left alone for
// the same reason.
void ScreenCaptureReset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().failures.clear();
  S().audio = ScreenAudio();
  S().fps = 30;
  S().row_padding = 64;
  const int instances = S().stats.instances;
  const int running = S().stats.running;
  S().stats = ScreenCaptureStats();
  S().stats.instances = instances;
  S().stats.running = running;
}

void ScreenCaptureFireState(int code) {
  ForEachStarted([code](OH_AVScreenCapture* capture) {
    if (capture->on_state)
      capture->on_state(capture, static_cast<OH_AVScreenCaptureStateCode>(code), capture->state_data);
  });
}

void ScreenCaptureFireError(int code) {
  ForEachStarted([code](OH_AVScreenCapture* capture) {
    if (capture->on_error) capture->on_error(capture, code, capture->error_data);
  });
}

// Hands the given bytes to each started capture, with no consistency check between the sizes, so
// malformed deliveries can be produced. Each capture gets its own copy, and empty input arrives as
// a null pointer.
void ScreenCaptureDeliver(int type, const std::vector<uint8_t>& bytes, int width, int height, int stride) {
  ForEachStarted([&](OH_AVScreenCapture* capture) {
    std::vector<uint8_t> copy = bytes;
    OH_AVBuffer buffer;
    buffer.data = copy.empty() ? nullptr : copy.data();
    buffer.capacity = static_cast<int32_t>(copy.size());
    buffer.attr.size = buffer.capacity;
    // With a width, a native buffer is attached that carries only the geometry. Its pixel store
    // stays empty, and the bytes are reachable through the plain data pointer alone.
    if (width > 0) {
      auto pixels = std::make_shared<PixelBuffer>();
      pixels->width = width;
      pixels->height = height;
      pixels->stride = stride;
      buffer.native = new OH_NativeBuffer();
      buffer.native->pixels = pixels;
    }
    if (capture->on_buffer)
      capture->on_buffer(capture, &buffer, static_cast<OH_AVScreenCaptureBufferType>(type), rtc::TimeNanos(),
                         capture->buffer_data);
    if (buffer.native) OH_NativeBuffer_Unreference(buffer.native);
  });
}

ScreenCaptureStats ScreenCaptureGetStats() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().stats;
}

// Waits until the capture threads are asleep on the clock again. The count is copied and the lock
// released first, because the threads need the mutex to update the statistics before they can
// sleep.
bool ScreenCaptureSettle() {
  int sleepers;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    sleepers = S().sleepers;
  }
  return rtc::WaitForClockSleepers(static_cast<size_t>(sleepers));
}

// Moves the clock in steps of 5 ms and lets the threads finish after each one, so deadlines are
// met in order. The total rounds up: 12 ms advances by 15. Returns false as soon as a settle
// fails.
bool ScreenCaptureAdvance(rtc::FakeClock* clock, int ms) {
  for (int i = 0; i < ms; i += 5) {
    clock->AdvanceTimeMs(5);
    if (!ScreenCaptureSettle()) return false;
  }
  return true;
}

}  // namespace ohos_stub

extern "C" {

OH_AVScreenCapture* OH_AVScreenCapture_Create(void) {
  if (Fail(ScreenCaptureCall::kCreate)) return nullptr;
  auto* capture = new OH_AVScreenCapture();
  // Taken only after Fail has released the mutex, which is not recursive.
  std::lock_guard<std::mutex> lock(S().mutex);
  S().instances.insert(capture);
  ++S().stats.instances;
  return capture;
}

// Stores a copy of the configuration and may be repeated while the capture is stopped. A size
// without an area is refused and leaves the earlier configuration in place.
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_Init(OH_AVScreenCapture* capture, OH_AVScreenCaptureConfig config) {
  if (!Known(capture)) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  if (capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_STATE;
  if (OH_AVSCREEN_CAPTURE_ErrCode code = Fail(ScreenCaptureCall::kInit)) return code;
  const OH_VideoCaptureInfo& video = config.videoInfo.videoCapInfo;
  if (video.videoFrameWidth <= 0 || video.videoFrameHeight <= 0) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  capture->config = config;
  capture->initialised = true;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().stats.last_config = config;
  return AV_SCREEN_CAPTURE_ERR_OK;
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetErrorCallback(OH_AVScreenCapture* capture,
                                                                OH_AVScreenCapture_OnError callback, void* userData) {
  // A running capture is answered with the invalid value code here, not the invalid state code
  // that Init uses. The other two setters do the same.
  if (!Known(capture) || capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  capture->on_error = callback;
  capture->error_data = userData;
  return AV_SCREEN_CAPTURE_ERR_OK;
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetStateCallback(OH_AVScreenCapture* capture,
                                                                OH_AVScreenCapture_OnStateChange callback,
                                                                void* userData) {
  if (!Known(capture) || capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  capture->on_state = callback;
  capture->state_data = userData;
  return AV_SCREEN_CAPTURE_ERR_OK;
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_SetDataCallback(OH_AVScreenCapture* capture,
                                                               OH_AVScreenCapture_OnBufferAvailable callback,
                                                               void* userData) {
  if (!Known(capture) || capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  capture->on_buffer = callback;
  capture->buffer_data = userData;
  return AV_SCREEN_CAPTURE_ERR_OK;
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StartScreenCapture(OH_AVScreenCapture* capture) {
  return Start(capture, nullptr, ScreenCaptureCall::kStart);
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StartScreenCaptureWithSurface(OH_AVScreenCapture* capture,
                                                                             OHNativeWindow* window) {
  // Refused here because Start takes a null window to mean buffer mode.
  if (!window) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  return Start(capture, window, ScreenCaptureCall::kStartWithSurface);
}

OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_StopScreenCapture(OH_AVScreenCapture* capture) {
  if (!Known(capture)) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  if (!capture->running) return AV_SCREEN_CAPTURE_ERR_INVALID_STATE;
  const OH_AVSCREEN_CAPTURE_ErrCode code = Fail(ScreenCaptureCall::kStop);
  // A refused stop still stops: the platform gives the screen back either way.
  StopThreads(capture);
  return code;
}

// Also stops a capture that is still running. The threads are joined before the mutex is taken,
// since they lock it for their counters and a join under it could wait forever. Leaving the
// instance list before the delete makes later calls with this pointer fail the lookup.
OH_AVSCREEN_CAPTURE_ErrCode OH_AVScreenCapture_Release(OH_AVScreenCapture* capture) {
  if (!Known(capture)) return AV_SCREEN_CAPTURE_ERR_INVALID_VAL;
  StopThreads(capture);
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().instances.erase(capture);
    --S().stats.instances;
  }
  delete capture;
  return AV_SCREEN_CAPTURE_ERR_OK;
}

}  // extern "C"
