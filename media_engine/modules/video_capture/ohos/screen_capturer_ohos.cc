/*
 * Captures the home screen through the platform's screen capture and hands on frames, inner audio,
 * states and errors. Init creates the capture instance and hooks its callbacks; Start fits the
 * picture size and starts capture, either into a native image backed by a GL texture or, in buffer
 * mode, as buffers converted to I420. Frame and audio handling runs under frame_mutex_, while
 * mutex_ guards the state and the audio source. ScreenCapturerOhosWrap runs Init, Start and Stop
 * on the worker thread and forwards frames to a sink and states to a function.
 */
#include "modules/video_capture/ohos/screen_capturer_ohos.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <libyuv/convert.h>
#include <window_manager/oh_display_manager.h>

#include <algorithm>
#include <cstring>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "modules/video_capture/ohos/display_manager_ohos.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "sdk/ohos/ohos_external_audio_source.h"

namespace webrtc {
namespace {

// Angles other than these three, such as 360 or -90, count as no rotation.
VideoRotation RotationOf(int degrees) {
  switch (degrees) {
    case 90: return kVideoRotation_90;
    case 180: return kVideoRotation_180;
    case 270: return kVideoRotation_270;
    default: return kVideoRotation_0;
  }
}

}  // namespace

ScreenCapturerOhos::ScreenCapturerOhos(bool buffer_mode, bool auto_rotation)
    : buffer_mode_(buffer_mode), auto_rotation_(auto_rotation), last_frame_ms_(rtc::TimeMillis()) {
  // FrameRotation() reads the display manager in this mode, so its listener and starting values
  // are needed before the first frame.
  if (auto_rotation_) {
    DisplayManagerOhos::GetInstance()->Init();
  }
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Ctor auto_rotation:" << auto_rotation_;
}

ScreenCapturerOhos::~ScreenCapturerOhos() {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::dtor";
  // Stopping first also resets the audio source, which Release() does not do.
  if (state() == kCaptureRunning) Stop();
  Release();
}

bool ScreenCapturerOhos::Init() {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Init";
  // A repeated Init() replaces the old instance instead of leaking it.
  if (capture_) Release();
  capture_ = OH_AVScreenCapture_Create();
  if (!capture_) {
    // The start then reports the missing instance.
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Init OH_AVScreenCapture_Create failed";
    return true;
  }
  // The callbacks carry a raw `this`, so the capture instance must be released before this object
  // goes; the destructor sees to it through Release().
  OH_AVScreenCapture_SetErrorCallback(capture_, &ScreenCapturerOhos::OnError, this);
  OH_AVScreenCapture_SetStateCallback(capture_, &ScreenCapturerOhos::OnStateChange, this);
  OH_AVScreenCapture_SetDataCallback(capture_, &ScreenCapturerOhos::OnBufferAvailable, this);
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Init end";
  return true;
}

void ScreenCapturerOhos::FitDisplay(int32_t display_width, int32_t display_height, int* width, int* height) {
  // An unreadable display keeps the requested size.
  if (display_width <= 0 || display_height <= 0 || *width <= 0 || *height <= 0) return;
  // Shrinks one side so the picture has the display's shape and stays within the requested size.
  // Asked for 1280x720, a 2000x1000 display (ratio 2, wider than 1.78) gives 1280x640; asked for
  // 720x1280, a 1000x2000 display (0.5, narrower than 0.5625) gives 640x1280.
  const float r = static_cast<float>(display_width) / static_cast<float>(display_height);
  if (r > static_cast<float>(*width) / static_cast<float>(*height))
    *height = static_cast<int>(static_cast<float>(*width) / r);
  else
    *width = static_cast<int>(static_cast<float>(*height) * r);
}

int ScreenCapturerOhos::Start(const cricket::VideoFormat& format) {
  // Null after a failed Init() and after Release(), so Init() has to succeed before each of these
  // starts.
  if (!capture_) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start failed due to create VideoCapture";
    return kStartFailed;
  }
  if (state() == kCaptureRunning) {
    RTC_LOG(LS_WARNING) << "ScreenCapturerOhos::Start failed, capturer is already running";
    return kAlreadyRunning;
  }
  int32_t display_width = 0, display_height = 0;
  if (OH_NativeDisplayManager_GetDefaultDisplayWidth(&display_width) != DISPLAY_MANAGER_OK) {
    RTC_LOG(LS_WARNING) << "OH_NativeDisplayManager_GetDefaultDisplayWidth err ";
    // Zero marks the size as unreadable, and FitDisplay() then keeps the requested one.
    display_width = 0;
  }
  if (OH_NativeDisplayManager_GetDefaultDisplayHeight(&display_height) != DISPLAY_MANAGER_OK) {
    RTC_LOG(LS_WARNING) << "OH_NativeDisplayManager_GetDefaultDisplayHeight err ";
    display_height = 0;
  }
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::width_screen height_screen: " << display_width << "x" << display_height;
  width_ = format.width;
  height_ = format.height;
  interval_ns_ = format.interval;
  FitDisplay(display_width, display_height, &width_, &height_);
  // The interval is in nanoseconds: 33333333 gives 30 frames per second. No interval, or one
  // longer than a second, gives 0, which turns the rate limit in FrameDue() off.
  frame_rate_ = interval_ns_ > 0 ? static_cast<int>(1000000000 / interval_ns_) : 0;
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Start " << width_ << "x" << height_;

  OH_AVScreenCaptureConfig config;
  std::memset(&config, 0, sizeof(config));
  config.captureMode = OH_CAPTURE_HOME_SCREEN;
  config.dataType = OH_ORIGINAL_STREAM;
  config.audioInfo.micCapInfo = {0, 0, OH_SOURCE_DEFAULT};
  // 48000 Hz mono has to agree with the rate and channel count HandleAudio() passes to
  // PushAudio(). The microphone is left at zero, and HandleBuffer() ignores its buffers.
  config.audioInfo.innerCapInfo = {48000, 1, OH_ALL_PLAYBACK};
  config.videoInfo.videoCapInfo.displayId = 0;
  config.videoInfo.videoCapInfo.videoFrameWidth = width_;
  config.videoInfo.videoCapInfo.videoFrameHeight = height_;
  // Buffer mode depends on this format: HandleVideoBuffer() checks for 4 bytes per pixel and
  // converts from that byte order.
  config.videoInfo.videoCapInfo.videoSource = OH_VIDEO_SOURCE_SURFACE_RGBA;
  int32_t ret = OH_AVScreenCapture_Init(capture_, config);
  if (ret != AV_SCREEN_CAPTURE_ERR_OK) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start OH_AVScreenCapture_Init failed: " << ret;
    return kStartFailed;
  }
  if (!buffer_mode_) {
    // Clears what an earlier run, or a start that failed halfway, has left behind. The steps below
    // build on each other: the image needs the context and its texture, and the window comes from
    // the image.
    ReleaseSurface();
    if (!InitRenderContext()) {
      RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start InitRenderContext failed";
      return kStartFailed;
    }
    if (!CreateNativeImage()) {
      RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start CreateNativeImage failed";
      return kStartFailed;
    }
    if (!CreateNativeWindow()) {
      RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start CreateNativeWindow failed";
      return kStartFailed;
    }
    ret = OH_AVScreenCapture_StartScreenCaptureWithSurface(capture_, native_window_);
    if (ret != AV_SCREEN_CAPTURE_ERR_OK) {
      RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start "
                        << "OH_AVScreenCapture_StartScreenCaptureWithSurface failed" << ret;
      // This also frees the capture instance, so another Start() needs Init() first.
      Release();
      return kStartFailed;
    }
  } else {
    ret = OH_AVScreenCapture_StartScreenCapture(capture_);
    if (ret != AV_SCREEN_CAPTURE_ERR_OK) {
      RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Start OH_AVScreenCapture_StartScreenCapture failed: " << ret;
      return kStartFailed;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kCaptureRunning;
  }
  if (auto_rotation_)
    initial_display_rotation_ = static_cast<int>(DisplayManagerOhos::GetInstance()->GetDefaultDisplayRotation() % 4);
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Start " << width_ << "x" << height_ << "@" << frame_rate_
                   << " init_rotation:" << initial_display_rotation_;
  return kStarted;
}

void ScreenCapturerOhos::Stop() {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Stop";
  if (!capture_ || state() != kCaptureRunning) {
    RTC_LOG(LS_WARNING) << "ScreenCapturerOhos::Stop capturer not runing";
    return;
  }
  // Called without mutex_ held, because HandleState() takes that mutex and could otherwise not get
  // through if a state change arrives during the stop.
  const int32_t ret = OH_AVScreenCapture_StopScreenCapture(capture_);
  if (ret != AV_SCREEN_CAPTURE_ERR_OK)
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::Stop OH_AVScreenCapture_StopScreenCapture failed: " << ret;
  // HandleAudio() pushes under the same mutex, so the reset cannot fall in the middle of a push.
  // The state becomes stopped even if the platform call failed.
  std::lock_guard<std::mutex> lock(mutex_);
  if (audio_source_) audio_source_->Reset();
  state_ = kCaptureStopped;
}

// May be called repeatedly, since released handles are null. The capture instance goes before the
// surface because it is the one drawing into that window.
void ScreenCapturerOhos::Release() {
  if (capture_) {
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::Release";
    OH_AVScreenCapture_Release(capture_);
    capture_ = nullptr;
  }
  if (!buffer_mode_) ReleaseSurface();
}

void ScreenCapturerOhos::ReleaseSurface() {
  if (native_window_) {
    // The window is the native image's own: it goes with the image, never on its own.
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::DestroyNativeWindow started";
    native_window_ = nullptr;
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::DestroyNativeWindow end";
  }
  // Must come before the context is dropped: deleting the texture needs the context made current
  // on the pbuffer.
  DestroyNativeImage();
  if (render_context_) {
    if (pbuffer_surface_ != EGL_NO_SURFACE) render_context_->DestroyEglWindowSurface(pbuffer_surface_);
    pbuffer_surface_ = EGL_NO_SURFACE;
    render_context_.reset();
  }
}

void ScreenCapturerOhos::SetCallback(ScreenCallback* callback) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::SetCallback ";
  // Atomic because platform callbacks load it without a lock. The callback is not owned; null
  // stops delivery.
  callback_.store(callback);
}

void ScreenCapturerOhos::SetFrameRotation(int degrees) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::SetFrameRotation " << degrees;
  // Holds for later frames in manual mode; with auto rotation on, FrameRotation() overwrites it
  // for each frame.
  rotation_.store(degrees);
}

void ScreenCapturerOhos::SetAudioSource(ohoswebrtc::OHOSExternalAudioSourceImpl* source) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::SetAudioSource " << source;
  // Pushes happen under this mutex, so once this returns the previous source is no longer being
  // fed from here. The source is not owned.
  std::lock_guard<std::mutex> lock(mutex_);
  audio_source_ = source;
}

CaptureState ScreenCapturerOhos::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

size_t ScreenCapturerOhos::PendingAudioSamplesForTesting() {
  // Audio handling changes the pending samples under frame_mutex_, not mutex_.
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return pending_audio_.size();
}

bool ScreenCapturerOhos::InitRenderContext() {
  std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!resource) {
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::InitRenderContext GetEGLContextResource failed";
    return false;
  }
  // The context is initialised from the shared resource's EGL context.
  render_context_ = std::make_unique<EGLRenderContext>();
  if (!render_context_->Init(resource->GetEGLContext())) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::InitRenderContext init EGL failed!";
    render_context_.reset();
    return false;
  }
  const EGLint attributes[] = {EGL_WIDTH, width_, EGL_HEIGHT, height_, EGL_NONE};
  // Rendering has no window here; the pbuffer gives the context a surface to be made current on.
  // If it cannot be made, the context stays and is freed by the next ReleaseSurface().
  pbuffer_surface_ = render_context_->CreatePBufferEglSurface(attributes);
  if (pbuffer_surface_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::InitRenderContext CreateEglSurface " << eglGetError();
    return false;
  }
  return true;
}

bool ScreenCapturerOhos::CreateNativeImage() {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::CreateNativeImage started";
  // The GL calls below act on whichever context is current, so this comes first.
  if (!render_context_->MakeCurrent(pbuffer_surface_)) return false;
  glGenTextures(1, &texture_id_);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture_id_);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (const GLenum error = glGetError()) RTC_LOG(LS_WARNING) << "ScreenCapturerOhos::CreateNativeImage GL " << error;
  native_image_ = OH_NativeImage_Create(texture_id_, GL_TEXTURE_EXTERNAL_OES);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  // A context can be current on just one thread at a time, and HandleSurfaceFrame() makes it
  // current again from the frame callback.
  render_context_->MakeCurrent(EGL_NO_SURFACE);
  if (!native_image_) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::CreateNativeImage OH_NativeImage_Create failed.";
    return false;
  }
  // The listener also carries a raw `this`, and DestroyNativeImage() unsets it before the image is
  // destroyed.
  OH_OnFrameAvailableListener listener{this, &ScreenCapturerOhos::OnNativeImageFrameAvailable};
  int32_t ret = OH_NativeImage_SetOnFrameAvailableListener(native_image_, listener);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::CreateNativeImage OH_NativeImage_SetOnFrameAvailableListener failed, "
                         "ret is "
                      << ret;
    return false;
  }
  // HandleSurfaceFrame() attaches this description, with the matrix read below, to each buffer it
  // creates.
  texture_info_.textureId = texture_id_;
  texture_info_.type = kOES;
  ret = OH_NativeImage_GetTransformMatrix(native_image_, texture_info_.matrix);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::CreateNativeImage OH_NativeImage_GetTransformMatrix failed, ret is "
                      << ret;
    return false;
  }
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::CreateNativeImage end";
  return true;
}

bool ScreenCapturerOhos::CreateNativeWindow() {
  native_window_ = OH_NativeImage_AcquireNativeWindow(native_image_);
  if (!native_window_) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::CreateNativeWindow OH_NativeImage_AcquireNativeWindow failed";
    return false;
  }
  // Makes the buffers the capture draws into match the fitted size that the frames report.
  if (OH_NativeWindow_NativeWindowHandleOpt(native_window_, SET_BUFFER_GEOMETRY, width_, height_) != 0) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::CreateNativeWindow OH_NativeWindow_NativeWindowHandleOpt failed";
    return false;
  }
  return true;
}

void ScreenCapturerOhos::DestroyNativeImage() {
  if (!native_image_ && !texture_id_) return;
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::DestroyNativeImage start";
  if (native_image_) {
    // The listener is removed first, so that no new frame is announced for an image that is being
    // destroyed.
    OH_NativeImage_UnsetOnFrameAvailableListener(native_image_);
    OH_NativeImage_Destroy(&native_image_);
  }
  if (texture_id_ && render_context_) {
    render_context_->MakeCurrent(pbuffer_surface_);
    {
      // The per-texture mutex keeps the deletion apart from an update of the same texture. The
      // local shared pointer is declared before the guard, so the mutex outlives its unlocking.
      std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_id_);
      std::lock_guard<std::mutex> lock(*mutex);
      glDeleteTextures(1, &texture_id_);
    }
    render_context_->MakeCurrent(EGL_NO_SURFACE);
  }
  texture_id_ = 0;
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::DestroyNativeImage end";
}

VideoRotation ScreenCapturerOhos::FrameRotation() {
  if (auto_rotation_) {
    const int current = static_cast<int>(DisplayManagerOhos::GetInstance()->GetDefaultDisplayRotation() % 4);
    // Quarter turns since the start, in degrees. Adding 4 keeps the remainder from going negative:
    // started at 1 and now at 0 gives (0 - 1 + 4) % 4 = 3, so 270.
    rotation_.store(((current - initial_display_rotation_ + 4) % 4) * 90);
  }
  return RotationOf(rotation_.load());
}

// Has side effects: a true result stamps the time and counts the frame, so it is asked once per
// frame, with frame_mutex_ held.
bool ScreenCapturerOhos::FrameDue() {
  const int64_t now = rtc::TimeMillis();
  // At 30 frames per second the gap is 1000 / 30 = 33 ms, so a frame 32 ms after the last accepted
  // one is dropped. Dropped frames do not move the stamp. A rate of 0 accepts every frame.
  if (frame_rate_ > 0 && now - last_frame_ms_ < 1000 / frame_rate_) return false;
  last_frame_ms_ = now;
  ++frame_counter_;
  return true;
}

void ScreenCapturerOhos::Deliver(const VideoFrame& frame, const char* what) {
  // Logs about one frame a second: at rate 30, numbers 1, 31, 61. Rates below 2 are taken out
  // first, because a remainder by 0 is undefined and a remainder by 1 is never 1; those log every
  // frame.
  if (frame_rate_ < 2 || frame_counter_ % frame_rate_ == 1)
    RTC_LOG(LS_INFO) << what << ", videoframe, w:" << frame.width() << ", h:" << frame.height()
                     << ", cnt:" << frame_counter_;
  // Loaded once, so the pointer tested is the pointer called even if SetCallback() runs in
  // between.
  if (ScreenCallback* callback = callback_.load()) callback->OnCaptureData(frame, frame.width(), frame.height());
}

void ScreenCapturerOhos::OnNativeImageFrameAvailable(void* context) {
  RTC_LOG(LS_VERBOSE) << "ScreenCapturerOhos::OnNativeImageFrameAvailable called";
  static_cast<ScreenCapturerOhos*>(context)->HandleSurfaceFrame();
}

void ScreenCapturerOhos::HandleSurfaceFrame() {
  std::lock_guard<std::mutex> frame_lock(frame_mutex_);
  if (!render_context_ || !native_image_) return;
  // Updating the image writes to its texture, which needs the context current and the texture's
  // mutex held against other users.
  render_context_->MakeCurrent(pbuffer_surface_);
  int32_t ret;
  {
    std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_id_);
    std::lock_guard<std::mutex> lock(*mutex);
    // Done before the state and rate checks, so a frame that is then dropped has still been taken
    // from the image's queue instead of staying pending.
    ret = OH_NativeImage_UpdateSurfaceImage(native_image_);
  }
  render_context_->MakeCurrent(EGL_NO_SURFACE);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "ScreenCapturerOhos::OnNativeFrameAvailable OH_NativeImage_UpdateSurfaceImage failed, ret: "
                      << ret;
    return;
  }
  // The state is tested first, so frames outside a running capture neither move the time stamp nor
  // raise the counter.
  if (state() != kCaptureRunning || !FrameDue()) return;
  // Built from the texture description; no pixels are read in this method.
  rtc::scoped_refptr<OhosVideoBuffer> buffer = OhosVideoBuffer::Create(width_, height_, texture_info_);
  if (!buffer) return;
  const VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_timestamp_rtp(0)
                               .set_timestamp_us(rtc::TimeMillis() * 1000)
                               .set_rotation(FrameRotation())
                               .build();
  Deliver(frame, "ScreenCapturerOhos::OnNativeFrameAvailable");
}

void ScreenCapturerOhos::OnBufferAvailable(OH_AVScreenCapture* /*capture*/, OH_AVBuffer* buffer,
                                           OH_AVScreenCaptureBufferType type, int64_t /*timestamp*/,
                                           void* user_data) {
  static_cast<ScreenCapturerOhos*>(user_data)->HandleBuffer(buffer, type);
}

void ScreenCapturerOhos::HandleBuffer(OH_AVBuffer* buffer, int32_t type) {
  switch (type) {
    case OH_SCREEN_CAPTURE_BUFFERTYPE_AUDIO_MIC:
      RTC_LOG(LS_INFO) << "audio mic not supported.";
      return;
    case OH_SCREEN_CAPTURE_BUFFERTYPE_AUDIO_INNER:
      HandleAudio(buffer);
      return;
    case OH_SCREEN_CAPTURE_BUFFERTYPE_VIDEO:
      HandleVideoBuffer(buffer);
      return;
    default:
      RTC_LOG(LS_WARNING) << "ScreenCapturerOhos::OnScreenBufferAvailable unknown buffer_type: " << type;
  }
}

// The bytes of a platform buffer: its valid size, never more than it holds.
static size_t BufferBytes(OH_AVBuffer* buffer) {
  OH_AVCodecBufferAttr attr{};
  if (OH_AVBuffer_GetBufferAttr(buffer, &attr) != AV_ERR_OK || attr.size <= 0) return 0;
  const int32_t capacity = OH_AVBuffer_GetCapacity(buffer);
  // A size of 4096 in a buffer of 4000 bytes yields 4000. A negative capacity is taken as unknown,
  // and the reported size is then used.
  return static_cast<size_t>(capacity >= 0 ? std::min(attr.size, capacity) : attr.size);
}

void ScreenCapturerOhos::HandleAudio(OH_AVBuffer* buffer) {
  const uint8_t* data = OH_AVBuffer_GetAddr(buffer);
  if (!data) {
    RTC_LOG(LS_INFO) << "ScreenCaptureOhos::OnScreenBufferAvailable OH_AVBuffer_GetAddr failed, buffer_type: " << 1;
    return;
  }
  std::lock_guard<std::mutex> frame_lock(frame_mutex_);
  // An odd last byte is no whole sample.
  const size_t samples = BufferBytes(buffer) / 2;
  // Platform buffers need not match the fixed frame length, so samples are appended to what the
  // last call left over and sent on in whole frames. Two and a half frames pending means two
  // pushed and half a frame kept.
  const size_t old = pending_audio_.size();
  pending_audio_.resize(old + samples);
  std::memcpy(pending_audio_.data() + old, data, samples * 2);
  size_t taken = 0;
  while (pending_audio_.size() - taken >= kAudioFrameSamples) {
    {
      // Code that needs both mutexes takes frame_mutex_ first and mutex_ second; the reverse order
      // could deadlock. Without a source the samples are still consumed, so the pending audio does
      // not grow.
      std::lock_guard<std::mutex> lock(mutex_);
      if (audio_source_) audio_source_->PushAudio(pending_audio_.data() + taken, kAudioFrameSamples, 1, 48000, 0);
    }
    taken += kAudioFrameSamples;
  }
  // Erased once after the loop, so the remainder is moved a single time however many frames were
  // pushed.
  pending_audio_.erase(pending_audio_.begin(), pending_audio_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void ScreenCapturerOhos::HandleVideoBuffer(OH_AVBuffer* buffer) {
  std::lock_guard<std::mutex> frame_lock(frame_mutex_);
  // Asked before the buffer is touched, which spares dropped frames the conversion.
  if (!FrameDue()) return;
  const uint8_t* data = OH_AVBuffer_GetAddr(buffer);
  if (!data) {
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenBufferAvailable OH_AVBuffer_GetAddr failed, buffer_type: " << 0;
    return;
  }
  OH_NativeBuffer* native = OH_AVBuffer_GetNativeBuffer(buffer);
  if (!native) {
    RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenBufferAvailable OH_AVBuffer_GetNativeBuffer failed, "
                        "buffer_type: "
                     << 0;
    return;
  }
  // Starts zeroed, so a configuration that is not filled in has width 0 and is turned away below.
  OH_NativeBuffer_Config config{};
  OH_NativeBuffer_GetConfig(native, &config);
  // Rows may be padded: a picture 1080 wide needs a stride of at least 4320, and with stride 4352
  // and height 2400 the buffer must hold 4352 * 2400 = 10444800 bytes. The stride is known to be
  // positive before it is converted to size_t, and the product is then computed in that type.
  const size_t bytes = BufferBytes(buffer);
  // A picture that the buffer cannot hold, or rows narrower than the picture, is not read.
  if (config.width <= 0 || config.height <= 0 || config.width > 16384 || config.height > 16384 ||
      config.stride < config.width * 4 || bytes < static_cast<size_t>(config.stride) * config.height) {
    RTC_LOG(LS_WARNING) << "ScreenCapturerOhos::OnScreenBufferAvailable bad picture " << config.width << "x"
                        << config.height << " stride " << config.stride << " in " << bytes << " bytes";
    OH_NativeBuffer_Unreference(native);
    return;
  }
  rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(config.width, config.height);
  // libyuv names formats by their little-endian word, so its ABGR is R, G, B, A in memory, the
  // layout asked for in Start(). The picture size comes from the buffer, not from width_ and
  // height_.
  libyuv::ABGRToI420(data, config.stride, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                     i420->StrideU(), i420->MutableDataV(), i420->StrideV(), config.width, config.height);
  // The pixels have been copied by now, so the platform's buffer is let go before delivery. The
  // rejected-picture path above has to drop the same reference.
  OH_NativeBuffer_Unreference(native);
  const VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(i420)
                               .set_timestamp_rtp(0)
                               .set_timestamp_us(rtc::TimeMillis() * 1000)
                               .set_rotation(FrameRotation())
                               .build();
  Deliver(frame, "ScreenCapturerOhos::OnScreenBufferAvailable");
}

void ScreenCapturerOhos::OnStateChange(OH_AVScreenCapture* /*capture*/, OH_AVScreenCaptureStateCode code,
                                       void* user_data) {
  static_cast<ScreenCapturerOhos*>(user_data)->HandleState(code);
}

// Maps platform codes to the capturer's states. Three different codes end as stopped, and a code
// not listed changes nothing and is not reported.
void ScreenCapturerOhos::HandleState(int32_t code) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos OnStateChange state_code :" << code;
  CaptureState next;
  switch (code) {
    case OH_SCREEN_CAPTURE_STATE_STARTED:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange OH_SCREEN_CAPTURE_STATE_STARTED";
      next = kCaptureRunning;
      break;
    case OH_SCREEN_CAPTURE_STATE_CANCELED:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange OH_SCREEN_CAPTURE_STATE_CANCELED";
      next = kCaptureStopped;
      break;
    case OH_SCREEN_CAPTURE_STATE_STOPPED_BY_USER:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange OH_SCREEN_CAPTURE_STATE_STOPPED_BY_USER";
      next = kCaptureStopped;
      break;
    case OH_SCREEN_CAPTURE_STATE_INTERRUPTED_BY_OTHER:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange OH_SCREEN_CAPTURE_STATE_INTERRUPTED_BY_OTHER";
      next = kCaptureInterrupted;
      break;
    case OH_SCREEN_CAPTURE_STATE_STOPPED_BY_CALL:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange OH_SCREEN_CAPTURE_STATE_STOPPED_BY_CALL";
      next = kCaptureStopped;
      break;
    default:
      RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenStateChange state code:" << code;
      return;
  }
  {
    // Released before the callback runs: a callback that asks for state() or calls Stop() takes
    // this mutex again, and it is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = next;
  }
  if (ScreenCallback* callback = callback_.load()) callback->OnCaptureStateChanged(next);
}

void ScreenCapturerOhos::OnError(OH_AVScreenCapture* /*capture*/, int32_t code, void* user_data) {
  static_cast<ScreenCapturerOhos*>(user_data)->HandleError(code);
}

void ScreenCapturerOhos::HandleError(int32_t code) {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhos OnError error_code :" << code;
  RTC_LOG(LS_INFO) << "ScreenCapturerOhos::OnScreenError error_code " << code;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop() acts on a running capture, so after an error it returns early and leaves this state
    // in place.
    state_ = kCaptureFailed;
  }
  if (ScreenCallback* callback = callback_.load()) {
    // The receiver hears the error code first and then the change to the failed state.
    callback->OnCaptureError(code);
    callback->OnCaptureStateChanged(kCaptureFailed);
  }
}

// ---- ScreenCapturerOhosWrap

template <typename F>
void ScreenCapturerOhosWrap::OnWorker(F&& f) {
  // Invoke blocks until the function has run, which is why callers may capture locals by
  // reference. With no worker the function is not run at all, and the callers' results keep their
  // initial values.
  if (worker_) worker_->Invoke<void>(RTC_FROM_HERE, std::forward<F>(f));
}

ScreenCapturerOhosWrap::ScreenCapturerOhosWrap(PeerConnectionFactoryInterface* factory, rtc::Thread* worker)
    : capturer_(std::make_unique<ScreenCapturerOhos>(false, false)), factory_(factory), worker_(worker) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhosWrap worker_thread_ :" << worker_;
  // The audio source is made on the worker and outlives the capturer that feeds it; the destructor
  // keeps that order.
  OnWorker([this] {
    audio_source_ = std::make_unique<ohoswebrtc::OHOSExternalAudioSourceImpl>();
    capturer_->SetAudioSource(audio_source_.get());
  });
}

ScreenCapturerOhosWrap::~ScreenCapturerOhosWrap() {
  {
    // Waits for a state callback in progress and prevents later ones, so the states reported while
    // the capturer is torn down do not reach the owner.
    std::lock_guard<std::mutex> lock(state_callback_mutex_);
    state_callback_ = nullptr;
  }
  // On the destroying thread: the worker may already be gone (it belongs to a factory), and the owner is the
  // only user left. The capturer goes before the audio source it feeds.
  capturer_.reset();
  audio_source_.reset();
}

bool ScreenCapturerOhosWrap::Init() {
  bool result = false;
  OnWorker([&] { result = capturer_->Init(); });
  return result;
}

bool ScreenCapturerOhosWrap::Start(const cricket::VideoFormat& format) {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhosWrap Start begin ";
  bool result = false;
  // A capturer that is already running counts as success; the new format is not applied in that
  // case.
  OnWorker([&] { result = capturer_->Start(format) != ScreenCapturerOhos::kStartFailed; });
  return result;
}

void ScreenCapturerOhosWrap::Stop() {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhosWrap Stop begin ";
  OnWorker([this] { capturer_->Stop(); });
}

void ScreenCapturerOhosWrap::RegisterCaptureDataCallback(rtc::VideoSinkInterface<VideoFrame>* sink) {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhosWrap RegisterCaptureDataCallback";
  OnWorker([this, sink] {
    // The wrapper becomes the capturer's callback here, so frames as well as states and errors
    // start flowing with this call. A null sink stops the frames but leaves the state reports on.
    capturer_->SetCallback(this);
    sink_.store(sink);
  });
}

void ScreenCapturerOhosWrap::SetFrameRotation(int degrees) {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhosWrap SetFrameRotation " << degrees;
  OnWorker([this, degrees] { capturer_->SetFrameRotation(degrees); });
}

void ScreenCapturerOhosWrap::RegisterCaptureStateCallback(std::function<void(CaptureState)> callback) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhosWrap RegisterCaptureStateCallback, has_cb=" << (callback ? 1 : 0);
  // Set on the calling thread, not the worker. Replacing the function waits for a call to the old
  // one that is still running.
  std::lock_guard<std::mutex> lock(state_callback_mutex_);
  state_callback_ = std::move(callback);
}

void ScreenCapturerOhosWrap::OnCaptureData(const VideoFrame& frame, int /*width*/, int /*height*/) {
  // Runs on the thread that delivered the frame, with the capturer's frame_mutex_ held, so a slow
  // sink holds up the next frame.
  if (rtc::VideoSinkInterface<VideoFrame>* sink = sink_.load()) sink->OnFrame(frame);
}

void ScreenCapturerOhosWrap::OnCaptureError(int code) {
  RTC_LOG(LS_ERROR) << "ScreenCapturerOhosWrap OnCaptureError error code :" << code;
}

void ScreenCapturerOhosWrap::OnCaptureStateChanged(CaptureState state) {
  RTC_LOG(LS_INFO) << "ScreenCapturerOhosWrap OnCaptureStateChanged state:" << state;
  std::lock_guard<std::mutex> lock(state_callback_mutex_);
  // Called with the mutex held, so the function must not register another callback or destroy this
  // wrapper: both take the same non-recursive mutex.
  if (state_callback_) state_callback_(state);
}

}  // namespace webrtc
