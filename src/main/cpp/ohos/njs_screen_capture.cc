/*
 * Fans the frames of one platform screen capturer out to a list of sinks and relays its state
 * changes to one callback. StartCapture registers this object with the wrapper for both paths,
 * which arrive at OnFrame and OnCaptureStateChanged and are forwarded under mutex_. That lock is
 * not recursive and stays held during the forwarded calls, so a sink or callback must not call
 * back into a method here that takes it.
 */
#include "src/main/cpp/ohos/njs_screen_capture.h"

#include <utility>

#include "modules/video_render/ohos/video_render_manager.h"
#include "rtc_base/logging.h"

namespace ohosrtc {

NJSScreenCapture::NJSScreenCapture(int width, int height, int fps, webrtc::PeerConnectionFactoryInterface* factory,
                                   rtc::Thread* worker)
    : width_(width), height_(height), fps_(fps),
      wrapper_(std::make_unique<webrtc::ScreenCapturerOhosWrap>(factory, worker)) {
  RTC_LOG(LS_INFO) << "NJSScreenCapture init";
}

NJSScreenCapture::~NJSScreenCapture() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_callback_ = nullptr;
    sinks_.clear();
  }
  // Runs after the lock above is released, so a teardown that waits for a running OnFrame cannot
  // deadlock on mutex_.
  wrapper_.reset();
}

bool NJSScreenCapture::StartCapture() {
  wrapper_->Init();
  wrapper_->RegisterCaptureDataCallback(this);
  wrapper_->RegisterCaptureStateCallback([this](webrtc::CaptureState state) { OnCaptureStateChanged(state); });
  // The third argument is the frame interval in nanoseconds: 30 fps gives 1000000000 / 30 =
  // 33333333. An fps of zero or less gives interval 0 instead of a division by zero.
  const cricket::VideoFormat format(width_, height_, fps_ > 0 ? 1000000000 / fps_ : 0, 0);
  wrapper_->SetFrameRotation(0);
  return wrapper_->Start(format);
}

void NJSScreenCapture::StopCapture() {
  wrapper_->RegisterCaptureStateCallback(nullptr);
  wrapper_->Stop();
  // Taken only once Stop has returned, since a frame being delivered meanwhile needs the same lock
  // to finish.
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.clear();
}

void NJSScreenCapture::BindSink(std::shared_ptr<Sink> sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void NJSScreenCapture::BindPreviewRender(const std::string& render_id) {
  std::shared_ptr<webrtc::VideoRenderInterface> render =
      webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(render_id);
  if (!render) return;
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.push_back(std::move(render));
}

void NJSScreenCapture::RegisterStateCallback(std::function<void(webrtc::CaptureState)> callback) {
  RTC_LOG(LS_INFO) << "NJSScreenCapture RegisterStateCallback, has_cb=" << (callback ? 1 : 0);
  std::lock_guard<std::mutex> lock(mutex_);
  state_callback_ = std::move(callback);
}

void NJSScreenCapture::OnCaptureStateChanged(webrtc::CaptureState state) {
  RTC_LOG(LS_INFO) << "NJSScreenCapture OnCaptureStateChanged state=" << state;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_callback_) state_callback_(state);
}

NJSScreenCapture::SinkList NJSScreenCapture::Sinks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, whose shared pointers keep the sinks alive after the lock is gone.
  return sinks_;
}

void NJSScreenCapture::OnFrame(const webrtc::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Sink>& sink : sinks_) sink->OnFrame(frame);
}

}  // namespace ohosrtc
