/*
 * Runs one camera module and hands its frames to the bound sinks in list order. A start registers
 * this object as the module's callback, and frames then enter through OnFrame. Changes to the sink
 * list are made under sink_mutex_ and published by UpdateSinksSnapshot, while OnFrame reads only
 * the published copy under delivery_mutex_. Pause and resume keep the sinks, whereas StopCapture
 * drops them, so they must be bound again for the next start.
 */
#include "src/main/cpp/ohos/njs_camera_capture.h"

#include <utility>

#include "modules/video_capture/video_capture_impl.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "rtc_base/logging.h"

namespace ohosrtc {
namespace {

constexpr uint32_t kNameLength = 256;

}  // namespace

std::string NJSCameraCapture::GetCameraDeviceId(bool front) {
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
      webrtc::videocapturemodule::VideoCaptureImpl::CreateDeviceInfo());
  if (!info) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture device_info null";
    return std::string();
  }
  if (info->NumberOfDevices() == 0) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture device_info number 0";
    return std::string();
  }
  char name[kNameLength] = {0};
  char unique_id[kNameLength] = {0};
  // The first argument picks a position, 1 for front and 0 for back, rather than an index into a
  // device list: with one front camera present, 1 finds it and 0 finds nothing. A return of 0 is
  // taken as no such camera.
  if (info->GetDeviceName(front ? 1 : 0, name, kNameLength, unique_id, kNameLength) == 0) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture device_info GetDeviceName return null";
    return std::string();
  }
  RTC_LOG(LS_INFO) << "NJSCameraCapture device_info GetDeviceName return unique_name " << unique_id;
  return std::string(unique_id);
}

NJSCameraCapture::NJSCameraCapture(int width, int height, int fps, std::string device_id)
    : width_(width), height_(height), fps_(fps), snapshot_(std::make_shared<Snapshot>()) {
  // 720x1280 becomes 1280x720, and equal sides stay as they are. The comparison is unsigned, so a
  // negative side counts as larger than a positive one.
  if (static_cast<unsigned>(width_) < static_cast<unsigned>(height_)) std::swap(width_, height_);
  if (!device_id.empty()) module_ = webrtc::videocapturemodule::VideoCaptureImpl::Create(device_id.c_str());
}

NJSCameraCapture::~NJSCameraCapture() {
  if (module_) {
    module_->DeRegisterCaptureDataCallback();
    if (module_->CaptureStarted()) module_->StopCapture();
  }
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sinks_.clear();
  UpdateSinksSnapshot();
  module_ = nullptr;
}

bool NJSCameraCapture::StartModule() {
  // The callback is set before the camera starts so that the first frame already has a receiver.
  // Callers must have checked module_ for null.
  module_->RegisterCaptureDataCallback(this);
  capability_.width = width_;
  capability_.height = height_;
  capability_.maxFPS = fps_;
  module_->SetCaptureRotation(0);
  return module_->StartCapture(capability_) == 0;
}

bool NJSCameraCapture::StartCapture() {
  if (!module_) return false;
  if (module_->CaptureStarted()) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture already started, skip";
    return true;
  }
  if (!StartModule()) {
    // A failed start takes the full stop path, so sinks bound beforehand are dropped too; a failed
    // resume keeps them.
    StopCapture();
    return false;
  }
  return true;
}

void NJSCameraCapture::StopCapture() {
  if (module_) {
    module_->DeRegisterCaptureDataCallback();
    module_->StopCapture();
  }
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sinks_.clear();
  UpdateSinksSnapshot();
}

void NJSCameraCapture::PauseCapture() {
  RTC_LOG(LS_INFO) << "NJSCameraCapture::PauseCapture";
  if (!module_) return;
  if (module_->CaptureStarted()) module_->StopCapture();
  module_->DeRegisterCaptureDataCallback();
}

bool NJSCameraCapture::ResumeCapture() {
  RTC_LOG(LS_INFO) << "NJSCameraCapture::ResumeCapture";
  if (!module_) return false;
  if (module_->CaptureStarted()) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture::ResumeCapture already started, skip";
    return true;
  }
  if (!StartModule()) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture::ResumeCapture StartCapture failed";
    module_->DeRegisterCaptureDataCallback();
    return false;
  }
  return true;
}

void NJSCameraCapture::BindSink(std::shared_ptr<Sink> sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(sink_mutex_);
  // Duplicates are not filtered: a sink bound twice gets each frame twice.
  sinks_.push_back(std::move(sink));
  UpdateSinksSnapshot();
}

void NJSCameraCapture::BindPreviewRender(const std::string& render_id) {
  std::shared_ptr<webrtc::VideoRenderInterface> render =
      webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(render_id);
  if (!render) {
    RTC_LOG(LS_INFO) << "NJSCameraCapture BindPreviewRender failed, renderSink is null, renderId=" << render_id;
    return;
  }
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sinks_.push_back(std::move(render));
  UpdateSinksSnapshot();
  RTC_LOG(LS_INFO) << "NJSCameraCapture BindPreviewRender success, renderId=" << render_id;
}

void NJSCameraCapture::ClearSinks() {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sinks_.clear();
  UpdateSinksSnapshot();
}

void NJSCameraCapture::SetSinks(const SinkList& sinks) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (&sinks == &sinks_) return;
  sinks_ = sinks;
  UpdateSinksSnapshot();
}

NJSCameraCapture::SinkList NJSCameraCapture::Sinks() const {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return sinks_;
}

// Locks are taken in the order sink_mutex_, then delivery_mutex_. A sink must not change the list
// from inside its own OnFrame, because that thread already holds delivery_mutex_ and would block
// here.
void NJSCameraCapture::UpdateSinksSnapshot() {
  auto snapshot = std::make_shared<const Snapshot>(sinks_.begin(), sinks_.end());
  const bool any = !snapshot->empty();
  std::atomic_store(&snapshot_, std::shared_ptr<const Snapshot>(std::move(snapshot)));
  has_sinks_.store(any);
  // A frame that took the old snapshot finishes before the caller may let go of a removed sink.
  std::lock_guard<std::mutex> barrier(delivery_mutex_);
}

void NJSCameraCapture::OnFrame(const webrtc::VideoFrame& frame) {
  if (!has_sinks_.load()) return;
  // The snapshot has to be loaded after this lock is taken. Loaded earlier, an old list could wait
  // here while a rebuild passes its barrier, and a removed sink would then still be called.
  std::lock_guard<std::mutex> delivering(delivery_mutex_);
  std::shared_ptr<const Snapshot> snapshot = std::atomic_load(&snapshot_);
  for (const std::shared_ptr<Sink>& sink : *snapshot)
    if (sink) sink->OnFrame(frame);
}

}  // namespace ohosrtc
