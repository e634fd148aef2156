/*
 * Keeps the sink pointer and the frame counter under one lock, so delivery and a change of sink
 * cannot overlap.
 */
#include "modules/video_capture/video_capture_impl.h"

namespace webrtc {
namespace videocapturemodule {

void VideoCaptureImpl::RegisterCaptureDataCallback(rtc::VideoSinkInterface<VideoFrame>* dataCallback) {
  MutexLock lock(&callback_lock_);
  data_callback_ = dataCallback;
}

void VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  // Waits for a running OnFrame to return; a sink must not call this from its own OnFrame, where
  // the lock is already held.
  MutexLock lock(&callback_lock_);
  data_callback_ = nullptr;
}

int32_t VideoCaptureImpl::CaptureSettings(VideoCaptureCapability& settings) {
  settings = requested_capability_;
  return 0;
}

int32_t VideoCaptureImpl::DeliverCapturedFrame(VideoFrame& frame) {
  // Held through OnFrame, so a sink that was deregistered is never called afterwards.
  MutexLock lock(&callback_lock_);
  // Counted before the sink check, so frames that find no sink are included.
  ++delivered_frames_;
  if (!data_callback_) return -1;
  data_callback_->OnFrame(frame);
  return 0;
}

uint64_t VideoCaptureImpl::delivered_frames() const {
  MutexLock lock(&callback_lock_);
  return delivered_frames_;
}

}  // namespace videocapturemodule
}  // namespace webrtc
