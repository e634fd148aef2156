/*
 * Routes camera, screen and application-fed video into two track sources that are built on demand.
 * One mutex guards the capturers, the sources and the remembered settings; the _NoLock helpers
 * expect the caller to hold it already, since std::mutex cannot be locked twice by one thread.
 * Pushed frames are broadcast while that mutex is held, so a sink must not call back into the
 * manager from its frame handler.
 */
#include "ZMedia/video/zrtc_video_capture_manager.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace ZRtcEngine {

ZRtcVideoCaptureManager::ZRtcVideoCaptureManager() = default;

ZRtcVideoCaptureManager::~ZRtcVideoCaptureManager() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cameraCapturer_ && cameraCapturer_->isRunning()) cameraCapturer_->stop();
  }
  // Each capturer is released before the manager's reference to the source it was given. A source
  // lives on if a track elsewhere still holds a reference.
  screenCapturer_.reset();
  screenSource_ = nullptr;
  customCapturer_.reset();
  cameraCapturer_.reset();
  videoSource_ = nullptr;
  captureFrameCallback_ = nullptr;
  platformContext_.reset();
}

// A capturer receives the context only when it is built, so an idle camera capturer is built again
// to pick up the new one. A running camera, and any screen or custom capturer already made, keeps
// the old context. After a rebuild, a pointer obtained earlier from CameraCapturer() is no longer
// valid.
void ZRtcVideoCaptureManager::SetPlatformContext(std::shared_ptr<zrtc::PlatformContext> context) {
  std::lock_guard<std::mutex> lock(mutex_);
  platformContext_ = std::move(context);
  if (cameraCapturer_ && !cameraCapturer_->isRunning()) {
    cameraCapturer_ = std::make_unique<ZCameraCapturer>(videoSource_, platformContext_);
    // The new capturer knows nothing of the settings given to the old one, so both are applied
    // again from the stored copies.
    if (captureFrameCallback_) cameraCapturer_->SetOnCaptureFrameCallback(captureFrameCallback_);
    if (externalCallbackEnabled_) cameraCapturer_->EnableExternalCallback(true);
  }
}

void ZRtcVideoCaptureManager::SetOnCaptureFrameCallback(std::function<bool(VideoFrameData&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored even when no camera capturer exists yet, so that EnsureCameraInited_NoLock can apply it
  // later.
  captureFrameCallback_ = std::move(callback);
  if (cameraCapturer_) cameraCapturer_->SetOnCaptureFrameCallback(captureFrameCallback_);
}

void ZRtcVideoCaptureManager::EnableExternalCallback(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  externalCallbackEnabled_ = enable;
  RTC_LOG(LS_INFO) << "ZRtcVideoCaptureManager::EnableExternalCallback enable=" << enable;
  if (cameraCapturer_) cameraCapturer_->EnableExternalCallback(enable);
}

void ZRtcVideoCaptureManager::EnsureVideoSourceInited_NoLock() {
  // Once made, the source stays the same object until the manager is destroyed, so tracks built on
  // it survive capture being stopped and restarted.
  if (!videoSource_) videoSource_ = ZVideoTrackSource::Create(false);
}

void ZRtcVideoCaptureManager::EnsureCameraInited_NoLock() {
  EnsureVideoSourceInited_NoLock();
  if (cameraCapturer_) return;
  cameraCapturer_ = std::make_unique<ZCameraCapturer>(videoSource_, platformContext_);
  if (captureFrameCallback_) cameraCapturer_->SetOnCaptureFrameCallback(captureFrameCallback_);
  // Only the enabled state is passed on, which relies on a new capturer starting with it disabled.
  if (externalCallbackEnabled_) cameraCapturer_->EnableExternalCallback(true);
}

void ZRtcVideoCaptureManager::EnsureCustomInited_NoLock() {
  EnsureVideoSourceInited_NoLock();
  if (!customCapturer_) customCapturer_ = std::make_unique<ZCustomCapturer>(videoSource_, false, platformContext_);
  // Starts the capture as well as making it, with a default configuration. A push that follows
  // StopCustomCapture therefore starts the capture again.
  if (!customCapturer_->isRunning()) customCapturer_->start(CapturerConfiguration());
}

void ZRtcVideoCaptureManager::EnsureScreenInited_NoLock() {
  // Checked apart from the capturer, because ScreenSource() may already have made the source
  // alone.
  if (!screenSource_) screenSource_ = ZVideoTrackSource::Create(true);
  if (!screenCapturer_) screenCapturer_ = std::make_unique<ZScreenCapturer>(screenSource_, platformContext_);
}

int ZRtcVideoCaptureManager::StartCameraCapture(const CapturerConfiguration& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureCameraInited_NoLock();
  // The new configuration is ignored while the camera runs; stop it first to change the settings.
  if (cameraCapturer_->isRunning()) {
    RTC_LOG(LS_WARNING) << "Camera capture already running";
    return 0;
  }
  return cameraCapturer_->start(config);
}

int ZRtcVideoCaptureManager::StopCameraCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing or idle capturer counts as success here, whereas the capturer's own stop() answers
  // -2 when idle.
  return cameraCapturer_ && cameraCapturer_->isRunning() ? cameraCapturer_->stop() : 0;
}

bool ZRtcVideoCaptureManager::IsCameraCapturing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cameraCapturer_ && cameraCapturer_->isRunning();
}

// Makes the capturer if needed but does not start it, so camera controls can be reached before
// capture begins.
ZCameraCapturer* ZRtcVideoCaptureManager::CameraCapturer() {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureCameraInited_NoLock();
  return cameraCapturer_.get();
}

rtc::scoped_refptr<ZVideoTrackSource> ZRtcVideoCaptureManager::VideoSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureVideoSourceInited_NoLock();
  return videoSource_;
}

int ZRtcVideoCaptureManager::StartCustomCapture(const CapturerConfiguration& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureVideoSourceInited_NoLock();
  if (!customCapturer_) customCapturer_ = std::make_unique<ZCustomCapturer>(videoSource_, false, platformContext_);
  // If an earlier push has already started the capture with the default configuration, this one is
  // not applied.
  if (customCapturer_->isRunning()) {
    RTC_LOG(LS_WARNING) << "Custom capture already running";
    return 0;
  }
  return customCapturer_->start(config);
}

int ZRtcVideoCaptureManager::StopCustomCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  return customCapturer_ && customCapturer_->isRunning() ? customCapturer_->stop() : 0;
}

bool ZRtcVideoCaptureManager::IsCustomCapturing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return customCapturer_ && customCapturer_->isRunning();
}

ZCustomCapturer* ZRtcVideoCaptureManager::CustomCapturer() {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureVideoSourceInited_NoLock();
  if (!customCapturer_) customCapturer_ = std::make_unique<ZCustomCapturer>(videoSource_, false, platformContext_);
  return customCapturer_.get();
}

int ZRtcVideoCaptureManager::PushExternalVideoFrame(int /*sourceType*/, const webrtc::VideoFrame& frame) {
  // The counters are atomic, so this runs before the lock is taken.
  UpdateExternalFrameStats(frame.width(), frame.height());
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureCustomInited_NoLock();
  videoSource_->OnFrame(frame);
  return 0;
}

int ZRtcVideoCaptureManager::PushExternalVideoFrameFromBuffer(int /*sourceType*/, void* data, long size,
                                                              VideoRotation rotation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs before the conversion, so a buffer that fails to convert has still triggered the start of
  // the capture.
  EnsureCustomInited_NoLock();
  std::optional<webrtc::VideoFrame> frame = customCapturer_->ConvertBufferToVideoFrame(data, size, rotation);
  if (!frame) {
    RTC_LOG(LS_ERROR) << "PushExternalVideoFrameFromBuffer: ConvertBuffer failed";
    return -1;
  }
  videoSource_->OnFrame(*frame);
  // Counted only after a successful conversion, since the size is known from the converted frame.
  UpdateExternalFrameStats(frame->width(), frame->height());
  return 0;
}

int ZRtcVideoCaptureManager::StartScreenCapture(const CapturerConfiguration& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureScreenInited_NoLock();
  if (screenCapturer_->isRunning()) {
    RTC_LOG(LS_WARNING) << "Screen capture already running";
    return 0;
  }
  return screenCapturer_->start(config);
}

int ZRtcVideoCaptureManager::StopScreenCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  return screenCapturer_ && screenCapturer_->isRunning() ? screenCapturer_->stop() : 0;
}

ZScreenCapturer* ZRtcVideoCaptureManager::ScreenCapturer() {
  std::lock_guard<std::mutex> lock(mutex_);
  EnsureScreenInited_NoLock();
  return screenCapturer_.get();
}

rtc::scoped_refptr<ZVideoTrackSource> ZRtcVideoCaptureManager::ScreenSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!screenSource_) screenSource_ = ZVideoTrackSource::Create(true);
  return screenSource_;
}

int ZRtcVideoCaptureManager::SetScreenOrientation(int orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!screenCapturer_) return -7;
  return screenCapturer_->SetScreenOrientation(orientation);
}

int ZRtcVideoCaptureManager::SetMediaProjectionData(void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes the capturer, unlike SetScreenOrientation, so the projection data can be set before the
  // screen capture starts.
  EnsureScreenInited_NoLock();
  return screenCapturer_->SetMediaProjectionData(data);
}

void ZRtcVideoCaptureManager::UpdateExternalFrameStats(int width, int height) {
  const uint64_t total = ++totalFrames_;
  const uint64_t interval = ++intervalFrames_;
  const int64_t now = rtc::TimeMillis();
  int64_t last = lastReportMs_.load();
  if (last < 0) {
    // The first frame only opens the interval. If several threads arrive together, one exchange
    // succeeds and the others leave its time in place.
    lastReportMs_.compare_exchange_strong(last, now);
    return;
  }
  const int64_t elapsed = now - last;
  // The exchange lets a single thread report each interval; a thread that loses the race returns
  // without logging.
  if (elapsed < 5000 || !lastReportMs_.compare_exchange_strong(last, now)) return;
  // Subtracting the count that was read, rather than storing zero, keeps frames that other threads
  // have added meanwhile for the next interval.
  intervalFrames_ -= interval;
  // The rate divides by whole seconds: 150 frames in 5040 ms give 5040 / 1000 = 5, then 150 / 5 =
  // 30. The 5000 ms minimum keeps the divisor at 5 or more.
  RTC_LOG(LS_INFO) << "[ExtCapture] 总帧数=" << total << ", 分辨率=" << width << "x" << height
                   << ", 区间帧率=" << interval / static_cast<uint64_t>(elapsed / 1000);
}

}  // namespace ZRtcEngine
