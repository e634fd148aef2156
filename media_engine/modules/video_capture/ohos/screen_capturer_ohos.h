// Screen sharing over the platform's screen capture. ScreenCapturerOhos drives one platform capture of the
// default display and its played-back audio: video through an external texture (surface mode) or as RGBA
// buffers (buffer mode), stamped, turned and paced to the configured rate; audio cut into 10 ms frames for
// the screen-capture audio source. ScreenCapturerOhosWrap runs every operation on its worker thread and
// turns the capturer's callbacks into frames for one sink and states for one state callback. The capturer's
// mutex guards its state and audio source; frames and states arrive on the platform's threads.
#ifndef MODULES_VIDEO_CAPTURE_OHOS_SCREEN_CAPTURER_OHOS_H_
#define MODULES_VIDEO_CAPTURE_OHOS_SCREEN_CAPTURER_OHOS_H_

#include <EGL/egl.h>
#include <multimedia/player_framework/native_avscreen_capture.h>
#include <native_image/native_image.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "media/base/video_common.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace ohoswebrtc {
class OHOSExternalAudioSourceImpl;
}  // namespace ohoswebrtc

namespace webrtc {

class EGLRenderContext;
class PeerConnectionFactoryInterface;

enum CaptureState : int32_t {
  kCaptureStopped = 0,
  kCaptureStarting = 1,  // never produced
  kCaptureRunning = 2,
  kCaptureFailed = 3,
  kCaptureInterrupted = 4,
};

class ScreenCallback {
 public:
  virtual void OnCaptureData(const VideoFrame& frame, int width, int height) = 0;
  virtual void OnCaptureError(int code) = 0;
  virtual void OnCaptureStateChanged(CaptureState state) = 0;
  virtual ~ScreenCallback() = default;
};

class ScreenCapturerOhos {
 public:
  // Start results.
  static constexpr int kStarted = 1;
  static constexpr int kAlreadyRunning = 2;
  static constexpr int kStartFailed = 3;
  // Samples of one 10 ms frame of the played-back audio (48 kHz mono).
  static constexpr size_t kAudioFrameSamples = 480;

  ScreenCapturerOhos(bool buffer_mode, bool auto_rotation);
  ~ScreenCapturerOhos();

  // A new platform instance with this capturer's callbacks (a leftover one is released first).
  bool Init();
  int Start(const cricket::VideoFormat& format);
  void Stop();
  // Destroys the platform instance and the surface objects.
  void Release();
  void SetCallback(ScreenCallback* callback);
  void SetFrameRotation(int degrees);
  void SetAudioSource(ohoswebrtc::OHOSExternalAudioSourceImpl* source);

  CaptureState state();
  // The fitted capture size and the frame rate of the last start.
  int width() const { return width_; }
  int height() const { return height_; }
  int frame_rate() const { return frame_rate_; }
  size_t PendingAudioSamplesForTesting();

  // The display's aspect fitted into `*width` x `*height` (left as they are for an unusable display size).
  static void FitDisplay(int32_t display_width, int32_t display_height, int* width, int* height);

  static void OnError(OH_AVScreenCapture* capture, int32_t code, void* user_data);
  static void OnStateChange(OH_AVScreenCapture* capture, OH_AVScreenCaptureStateCode code, void* user_data);
  static void OnBufferAvailable(OH_AVScreenCapture* capture, OH_AVBuffer* buffer, OH_AVScreenCaptureBufferType type,
                                int64_t timestamp, void* user_data);
  static void OnNativeImageFrameAvailable(void* context);

 private:
  void HandleError(int32_t code);
  void HandleState(int32_t code);
  void HandleBuffer(OH_AVBuffer* buffer, int32_t type);
  void HandleAudio(OH_AVBuffer* buffer);
  void HandleVideoBuffer(OH_AVBuffer* buffer);
  void HandleSurfaceFrame();
  // True when a frame now is due (and then counts it as delivered).
  bool FrameDue();
  VideoRotation FrameRotation();
  void Deliver(const VideoFrame& frame, const char* what);
  bool InitRenderContext();
  bool CreateNativeImage();
  bool CreateNativeWindow();
  void DestroyNativeImage();
  void ReleaseSurface();

  OH_AVScreenCapture* capture_ = nullptr;
  const bool buffer_mode_;
  const bool auto_rotation_;
  std::mutex mutex_;
  CaptureState state_ = kCaptureStopped;
  std::atomic<ScreenCallback*> callback_{nullptr};
  int width_ = 0;
  int height_ = 0;
  int64_t interval_ns_ = 0;
  int frame_rate_ = 0;
  std::atomic<int> rotation_{90};
  int initial_display_rotation_ = 0;
  // The frame path's own: the platform delivers one frame at a time per kind.
  std::mutex frame_mutex_;
  int64_t last_frame_ms_;
  int frame_counter_ = 0;
  ohoswebrtc::OHOSExternalAudioSourceImpl* audio_source_ = nullptr;
  std::vector<int16_t> pending_audio_;
  std::unique_ptr<EGLRenderContext> render_context_;
  EGLSurface pbuffer_surface_ = EGL_NO_SURFACE;
  uint32_t texture_id_ = 0;
  OH_NativeImage* native_image_ = nullptr;
  OHNativeWindow* native_window_ = nullptr;
  TextureInfo texture_info_;
};

// Runs the capturer's operations on `worker` (waiting for them); without a worker every operation does nothing
// and a start reports false.
class ScreenCapturerOhosWrap : public ScreenCallback {
 public:
  ScreenCapturerOhosWrap(PeerConnectionFactoryInterface* factory, rtc::Thread* worker);
  ~ScreenCapturerOhosWrap() override;

  bool Init();
  bool Start(const cricket::VideoFormat& format);
  void Stop();
  void RegisterCaptureDataCallback(rtc::VideoSinkInterface<VideoFrame>* sink);
  void SetFrameRotation(int degrees);
  // On the caller's thread; serialised with the platform thread's calls of the callback, so the old one is
  // not running, and is never called again, once this returns.
  void RegisterCaptureStateCallback(std::function<void(CaptureState)> callback);

  void OnCaptureData(const VideoFrame& frame, int width, int height) override;
  void OnCaptureError(int code) override;
  void OnCaptureStateChanged(CaptureState state) override;

  ScreenCapturerOhos* capturer() { return capturer_.get(); }
  PeerConnectionFactoryInterface* factory() const { return factory_; }
  ohoswebrtc::OHOSExternalAudioSourceImpl* audio_source() { return audio_source_.get(); }

 private:
  template <typename F>
  void OnWorker(F&& f);

  std::unique_ptr<ohoswebrtc::OHOSExternalAudioSourceImpl> audio_source_;
  std::unique_ptr<ScreenCapturerOhos> capturer_;
  PeerConnectionFactoryInterface* const factory_;
  rtc::Thread* const worker_;
  std::atomic<rtc::VideoSinkInterface<VideoFrame>*> sink_{nullptr};
  std::mutex state_callback_mutex_;
  std::function<void(CaptureState)> state_callback_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_OHOS_SCREEN_CAPTURER_OHOS_H_
