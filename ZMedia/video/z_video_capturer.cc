/*
 * Puts one start and stop protocol in front of three kinds of capture. The base class claims or
 * clears an atomic flag and then calls the derived doStart or doStop, which hand over to the
 * platform backend. Camera and screen frames flow from the backend straight into the track source,
 * while the custom capturer is handed its frames by the caller and passes them on itself as long
 * as the flag is set. A missing backend does not stop construction: camera and screen calls then
 * return an error code or a neutral value.
 */
#include "ZMedia/video/z_video_capturer.h"

#include <utility>

#include "api/video/i420_buffer.h"
#include "rtc_base/logging.h"

namespace ZRtcEngine {

// The screen backend also returns -6 when it has no peer connection factory, so a failed screen
// start with this code has two possible causes.
constexpr int kNoBackend = -6;
constexpr int kWrongState = -2;

int ZVideoCapturerBase::start(const CapturerConfiguration& config) {
  bool expected = false;
  // The exchange lets one of several simultaneous callers through. The flag is set before doStart
  // runs, so isRunning() is already true while the start is still in progress.
  if (!running_.compare_exchange_strong(expected, true)) {
    RTC_LOG(LS_WARNING) << "ZVideoCapturerBase::start already running";
    return kWrongState;
  }
  const int ret = doStart(config);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "ZVideoCapturerBase::doStart failed, ret=" << ret;
    // Gives the claim back; otherwise later starts would be refused as already running.
    running_.store(false);
  }
  return ret;
}

int ZVideoCapturerBase::stop() {
  bool expected = true;
  // Cleared before doStop, so pushed frames are refused from here on and a second stop gets -2
  // instead of stopping the backend twice.
  if (!running_.compare_exchange_strong(expected, false)) {
    RTC_LOG(LS_WARNING) << "ZVideoCapturerBase::stop not running";
    return kWrongState;
  }
  return doStop();
}

void ZVideoCapturerBase::stopIfRunning() {
  if (isRunning()) stop();
}

ZCameraCapturer::ZCameraCapturer(rtc::scoped_refptr<ZVideoTrackSource> source,
                                 std::shared_ptr<zrtc::PlatformContext> context)
    : source_(std::move(source)), backend_(ICameraCaptureBackend::Create(std::move(context))) {
  if (!backend_) RTC_LOG(LS_ERROR) << "ZCameraCapturer: backend create failed (platform not supported?)";
}

ZCameraCapturer::~ZCameraCapturer() {
  // Has to come before the reset, because doStop needs the backend.
  stopIfRunning();
  backend_.reset();
}

int ZCameraCapturer::doStart(const CapturerConfiguration& config) {
  if (!backend_) return kNoBackend;
  if (!source_) return kWrongState;
  // The backend gets a plain pointer; the reference in source_ keeps the track source alive while
  // frames flow.
  return backend_->Start(config, source_.get());
}

int ZCameraCapturer::doStop() { return backend_ ? backend_->Stop() : kNoBackend; }

// The controls don't look at the running flag, so they also reach a stopped backend. If a switch
// fails and the camera backend stops itself, this capturer still counts as running: stop() has to
// be called, and returns -2, before start() can work again.
int ZCameraCapturer::SwitchCamera(bool front) { return backend_ ? backend_->SwitchCamera(front) : kNoBackend; }
int ZCameraCapturer::SetZoomRatio(float ratio) { return backend_ ? backend_->SetZoomRatio(ratio) : kNoBackend; }
int ZCameraCapturer::EnableTorch(bool on) { return backend_ ? backend_->EnableTorch(on) : kNoBackend; }
int ZCameraCapturer::SetFocusPosition(float x, float y) {
  return backend_ ? backend_->SetFocusPosition(x, y) : kNoBackend;
}
int ZCameraCapturer::EnableAutoFocus(bool on) { return backend_ ? backend_->EnableAutoFocus(on) : kNoBackend; }
int ZCameraCapturer::SetDeviceOrientation(int orientation) {
  return backend_ ? backend_->SetDeviceOrientation(orientation) : kNoBackend;
}
int ZCameraCapturer::ChangeCaptureFormat(int width, int height, int fps) {
  return backend_ ? backend_->ChangeCaptureFormat(width, height, fps) : kNoBackend;
}
// Without a backend the queries answer false, which looks the same as an unsupported feature.
bool ZCameraCapturer::IsFrontCamera() const { return backend_ && backend_->IsFrontCamera(); }
bool ZCameraCapturer::IsZoomSupported() const { return backend_ && backend_->IsZoomSupported(); }
bool ZCameraCapturer::IsTorchSupported() const { return backend_ && backend_->IsTorchSupported(); }
bool ZCameraCapturer::IsAutoFocusEnabled() const { return backend_ && backend_->IsAutoFocusEnabled(); }
float ZCameraCapturer::GetMaxZoomRatio() const { return backend_ ? backend_->GetMaxZoomRatio() : 1.0f; }

void ZCameraCapturer::SetOnCaptureFrameCallback(std::function<bool(VideoFrameData&)> callback) {
  // Returns nothing, so without a backend the callback is dropped and the caller is not told.
  if (backend_) backend_->SetOnCaptureFrameCallback(std::move(callback));
}

void ZCameraCapturer::EnableExternalCallback(bool enable) {
  if (backend_) backend_->EnableExternalCallback(enable);
}

ZScreenCapturer::ZScreenCapturer(rtc::scoped_refptr<ZVideoTrackSource> source,
                                 std::shared_ptr<zrtc::PlatformContext> context)
    : source_(std::move(source)), backend_(IScreenCaptureBackend::Create(std::move(context))) {
  if (!backend_) RTC_LOG(LS_ERROR) << "ZScreenCapturer: backend create failed (platform not supported?)";
}

ZScreenCapturer::~ZScreenCapturer() {
  stopIfRunning();
  backend_.reset();
}

int ZScreenCapturer::doStart(const CapturerConfiguration& config) {
  if (!backend_) return kNoBackend;
  if (!source_) return kWrongState;
  return backend_->Start(config, source_.get());
}

int ZScreenCapturer::doStop() { return backend_ ? backend_->Stop() : kNoBackend; }

int ZScreenCapturer::SetScreenOrientation(int orientation) {
  return backend_ ? backend_->SetScreenOrientation(orientation) : kNoBackend;
}

// The pointer is passed on untouched; nothing here takes ownership of it.
int ZScreenCapturer::SetMediaProjectionData(void* data) {
  return backend_ ? backend_->SetMediaProjectionData(data) : kNoBackend;
}

// The flag is ignored. A missing backend is not logged, since pushing ready-made frames works
// without one.
ZCustomCapturer::ZCustomCapturer(rtc::scoped_refptr<ZVideoTrackSource> source, bool /*flag*/,
                                 std::shared_ptr<zrtc::PlatformContext> context)
    : source_(std::move(source)), backend_(ICustomCaptureBackend::Create(std::move(context))) {}

ZCustomCapturer::~ZCustomCapturer() {
  stopIfRunning();
  backend_.reset();
}

// Needs a track source but no backend; a backend that is present can still veto the start with its
// own code.
int ZCustomCapturer::doStart(const CapturerConfiguration& config) {
  if (!source_) return kWrongState;
  if (backend_) {
    const int ret = backend_->Start(config);
    if (ret != 0) return ret;
  }
  return 0;
}

// The backend's result is dropped, so stopping a running custom capturer gives 0.
int ZCustomCapturer::doStop() {
  if (backend_) backend_->Stop();
  return 0;
}

int ZCustomCapturer::PushExternalFrame(const webrtc::VideoFrame& frame) {
  if (!isRunning() || !source_) return kWrongState;
  // Delivered on the calling thread, so the call lasts as long as the source takes with the frame.
  source_->OnFrame(frame);
  return 0;
}

int ZCustomCapturer::PushI420Buffer(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v,
                                    int stride_v, int width, int height, long timestamp_ns,
                                    webrtc::VideoRotation rotation) {
  if (!isRunning() || !source_) return kWrongState;
  // The planes are copied, so the caller may reuse its memory once this returns.
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::Copy(width, height, y, stride_y, u, stride_u, v, stride_v);
  if (!buffer) {
    RTC_LOG(LS_ERROR) << "ZCustomCapturer::PushI420Buffer: failed to copy I420 buffer";
    return -1;
  }
  // The caller counts in nanoseconds and the frame in microseconds; the division drops the rest,
  // so 1234567 ns becomes 1234 us.
  webrtc::VideoFrame frame = webrtc::VideoFrame::builder()
                                 .set_video_frame_buffer(buffer)
                                 .set_timestamp_us(timestamp_ns / 1000)
                                 .set_rotation(rotation)
                                 .build();
  // Checked again because a stop may have come in during the copy; the frame is then dropped.
  if (!isRunning() || !source_) return kWrongState;
  source_->OnFrame(frame);
  return 0;
}

std::optional<webrtc::VideoFrame> ZCustomCapturer::ConvertBufferToVideoFrame(void* data, long size,
                                                                             VideoRotation rotation) {
  // Conversion does not need a running capturer, just data and a backend. The size is left for the
  // backend to judge.
  if (!data || !backend_) return std::nullopt;
  return backend_->FeedBuffer(data, size, rotation);
}

int ZCustomCapturer::PushExternalFrameFromBuffer(void* data, long size, VideoRotation rotation) {
  std::optional<webrtc::VideoFrame> frame = ConvertBufferToVideoFrame(data, size, rotation);
  // Conversion comes first, so an unusable buffer gives -1 even when the capturer is stopped; a
  // good one gives -2 then.
  if (!frame) return -1;
  if (!isRunning() || !source_) return kWrongState;
  source_->OnFrame(*frame);
  return 0;
}

}  // namespace ZRtcEngine
