// The platform's backends. The camera and screen backends run a camera or screen frame source and bind the
// capturer's track source to it; the application-fed (custom) backend only logs: its frames arrive already made.
#include "ZMedia/backends/capture_backend.h"

#include <list>
#include <mutex>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "src/main/cpp/ohos/njs_camera_capture.h"
#include "src/main/cpp/ohos/njs_screen_capture.h"

namespace ZRtcEngine {
namespace {

// Turns a capture configuration into a running platform frame source and connects that source to
// the sink given to Start. Start picks the size from a shared preset table, keeps the last frame
// rate when none is given, creates the frame source, binds the sink and then starts it; Stop
// undoes this and keeps the settings. The camera backend can also swap its frame source while
// running, carrying the bound sinks over to the new one. It guards its state with a mutex, whereas
// the screen backend has none. The three Create functions at the end are the way in for the
// capturers.
struct PresetSize {
  int width;
  int height;
};

// The position in this table is the configuration's resolution value: 0 is 320x180 and 4 is
// 1920x1080. Inserting a row would shift the meaning of those after it.
constexpr PresetSize kPresets[] = {{320, 180}, {640, 360}, {960, 540}, {1280, 720}, {1920, 1080}};

// The preset of `index`, `fallback` for any index outside the table.
PresetSize PresetOf(int32_t index, PresetSize fallback) {
  // The table has five entries, so -1 and 5 both take the fallback. The cast keeps the comparison
  // signed.
  if (index < 0 || index >= static_cast<int32_t>(sizeof(kPresets) / sizeof(kPresets[0]))) return fallback;
  return kPresets[index];
}

// The track source is owned by reference counting elsewhere; the frame source only points at it.
std::shared_ptr<rtc::VideoSinkInterface<webrtc::VideoFrame>> WrapNonOwning(
    rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  // The empty deleter lets the sink pass as a shared_ptr without being deleted when the last copy
  // goes. In return, the sink must outlive the capture it is bound to.
  return std::shared_ptr<rtc::VideoSinkInterface<webrtc::VideoFrame>>(sink,
                                                                     [](rtc::VideoSinkInterface<webrtc::VideoFrame>*) {});
}

// While running_ is true, capture_ holds a frame source. The mutex is not recursive, so code that
// already holds it calls StopLocked, CreateAndStartCapture or Restart and not the public methods,
// which would lock again.
class OhosCameraBackend : public ICameraCaptureBackend {
 public:
  explicit OhosCameraBackend(std::shared_ptr<zrtc::PlatformContext> context) : context_(std::move(context)) {
    RTC_LOG(LS_INFO) << "OhosCameraBackend::OhosCameraBackend()";
  }
  ~OhosCameraBackend() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) StopLocked();
    RTC_LOG(LS_INFO) << "OhosCameraBackend::~OhosCameraBackend()";
  }

  // The engine starts the camera on its own thread while the application's thread turns and switches it:
  // every operation holds the backend's lock (frames never take it).
  int Start(const CapturerConfiguration& config, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "OhosCameraBackend::Start enter";
    if (running_) {
      RTC_LOG(LS_WARNING) << "OhosCameraBackend::Start already running";
      return -2;
    }
    // The size is set anew on each start, so one set earlier through ChangeCaptureFormat does not
    // survive, while the frame rate does.
    const PresetSize size = PresetOf(config.resolution, {1280, 720});
    width_ = size.width;
    height_ = size.height;
    // Zero or a negative rate keeps the last one: 25 on a new backend, or 15 after a start at 15.
    if (config.frameRate > 0) fps_ = config.frameRate;
    // The configuration decides the direction on each start and replaces one chosen by
    // SwitchCamera while stopped.
    front_ = config.cameraPosition != 1;
    sink_ = sink;
    // running_ is set after this succeeds, so a failure leaves the backend stopped and free to
    // start again. The new size, rate and direction stay stored.
    if (!CreateAndStartCapture()) {
      sink_ = nullptr;
      return -1;
    }
    running_ = true;
    RTC_LOG(LS_INFO) << "OhosCameraBackend::Start success" << " front=" << front_ << " size=" << width_ << "x"
                     << height_ << " fps=" << fps_;
    return 0;
  }

  int Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return StopLocked();
  }

  bool IsRunning() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

  int SwitchCamera(bool front) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "OhosCameraBackend::SwitchCamera front=" << front;
    // Restarting would interrupt the frames, so a request for the current direction ends here.
    if (front == front_) return 0;
    // Stored before the restart, because Restart looks up the device by front_. On a stopped
    // backend this is the whole effect.
    front_ = front;
    if (!running_ || !capture_) return 0;
    return Restart(/*check_id=*/true, "OhosCameraBackend::SwitchCamera StartCapture failed");
  }

  int ChangeCaptureFormat(int width, int height, int fps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "OhosCameraBackend::ChangeCaptureFormat " << width << "x" << height << "@" << fps;
    // Each value is taken by itself and one that is not positive keeps its old setting, so (0, 0,
    // 15) changes just the rate. Sizes here need not come from the preset table.
    if (width > 0) width_ = width;
    if (height > 0) height_ = height;
    if (fps > 0) fps_ = fps;
    if (!running_ || !capture_) return 0;
    return Restart(/*check_id=*/false, "OhosCameraBackend::ChangeCaptureFormat StartCapture failed");
  }

  int SetDeviceOrientation(int orientation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The value goes to the current frame source and is not kept here; without a source the call
    // still returns 0.
    if (capture_) capture_->SetWindowOrientation(orientation);
    return 0;
  }
  // The controls that do nothing return 0, so callers see no error; the support queries below
  // return false.
  int SetZoomRatio(float) override { return 0; }
  int EnableTorch(bool) override { return 0; }
  int SetFocusPosition(float, float) override { return 0; }
  int EnableAutoFocus(bool) override { return 0; }
  bool IsFrontCamera() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return front_;
  }
  bool IsZoomSupported() const override { return false; }
  bool IsTorchSupported() const override { return false; }
  bool IsAutoFocusEnabled() const override { return false; }
  float GetMaxZoomRatio() const override { return 1.0f; }
  int SetBeautyEffect(bool) override { return 0; }
  int SetWhitenessLevel(float) override { return 0; }
  int SetBeautyLevel(float) override { return 0; }
  int SetToneLevel(float) override { return 0; }

  // The frame source of the running capture (tests look at its sinks).
  const std::shared_ptr<ohosrtc::NJSCameraCapture>& capture() const { return capture_; }

 private:
  // The caller holds mutex_. The source is stopped before its sinks are removed and it is
  // released. Size, rate and direction stay for the next start.
  int StopLocked() {
    RTC_LOG(LS_INFO) << "OhosCameraBackend::Stop enter";
    // Also the answer after a failed restart, which has already released the frame source.
    if (!running_) return -2;
    if (capture_) {
      capture_->StopCapture();
      capture_->ClearSinks();
      capture_.reset();
    }
    sink_ = nullptr;
    running_ = false;
    return 0;
  }

  // The caller holds mutex_. On false capture_ is empty, so no half-started source is left behind.
  bool CreateAndStartCapture() {
    const std::string id = ohosrtc::NJSCameraCapture::GetCameraDeviceId(front_);
    // An empty id means there is no camera in that direction, which is noticed before a frame
    // source is built.
    if (id.empty()) {
      RTC_LOG(LS_ERROR) << "OhosCameraBackend::CreateAndStartCapture no device for " << (front_ ? "front" : "back");
      return false;
    }
    capture_ = std::make_shared<ohosrtc::NJSCameraCapture>(width_, height_, fps_, id);
    // Bound before the start so that the first frame already has a receiver. A null sink is
    // accepted, and the capture then runs without one.
    if (sink_) capture_->BindSink(WrapNonOwning(sink_));
    if (!capture_->StartCapture()) {
      RTC_LOG(LS_ERROR) << "OhosCameraBackend::CreateAndStartCapture StartCapture failed";
      capture_.reset();
      return false;
    }
    return true;
  }

  // A new frame source for the current camera and format, with the old one's sinks in their order.
  int Restart(bool check_id, const char* failure) {
    // A copy, taken before ClearSinks empties the old source's list.
    const ohosrtc::NJSCameraCapture::SinkList sinks = capture_->Sinks();
    capture_->StopCapture();
    capture_->ClearSinks();
    // The old source is let go before the new one is created, so this backend does not hold two
    // camera captures at once.
    capture_.reset();
    const std::string id = ohosrtc::NJSCameraCapture::GetCameraDeviceId(front_);
    // A format change passes false and leaves an empty id for StartCapture to deal with; a switch
    // reports it here.
    if (check_id && id.empty()) {
      RTC_LOG(LS_ERROR) << "OhosCameraBackend::SwitchCamera no device";
      running_ = false;
      return -1;
    }
    capture_ = std::make_shared<ohosrtc::NJSCameraCapture>(width_, height_, fps_, id);
    capture_->SetSinks(sinks);
    if (!capture_->StartCapture()) {
      RTC_LOG(LS_ERROR) << failure;
      capture_.reset();
      // The old source is already gone, so there is no going back to it: the backend counts as
      // stopped and needs a new Start.
      running_ = false;
      return -1;
    }
    return 0;
  }

  // Mutable so that the const queries can lock it too.
  mutable std::mutex mutex_;
  std::shared_ptr<zrtc::PlatformContext> context_;
  std::shared_ptr<ohosrtc::NJSCameraCapture> capture_;
  // Not owned; valid from Start to Stop by agreement with the caller.
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
  bool front_ = true;
  bool running_ = false;
  int width_ = 1280;
  int height_ = 720;
  int fps_ = 25;
};

// Has no lock of its own, so callers must serialise its methods.
class OhosScreenBackend : public IScreenCaptureBackend {
 public:
  explicit OhosScreenBackend(std::shared_ptr<zrtc::PlatformContext> context) : context_(std::move(context)) {
    RTC_LOG(LS_INFO) << "OhosScreenBackend::OhosScreenBackend()";
  }
  ~OhosScreenBackend() override {
    if (running_) Stop();
    RTC_LOG(LS_INFO) << "OhosScreenBackend::~OhosScreenBackend()";
  }

  int Start(const CapturerConfiguration& config, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    RTC_LOG(LS_INFO) << "OhosScreenBackend::Start enter";
    if (running_) {
      RTC_LOG(LS_WARNING) << "OhosScreenBackend::Start already running";
      return -2;
    }
    // An index outside the table gives 1920x1080 here, where the camera takes 1280x720.
    const PresetSize size = PresetOf(config.resolution, {1920, 1080});
    width_ = size.width;
    height_ = size.height;
    if (config.frameRate > 0) fps_ = config.frameRate;
    sink_ = sink;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
        zrtc::ohos::OhosDeviceManager::Inst()->GetPeerConnectionFactory();
    // The frame source is built with this factory. The result -6 sets this failure apart from a
    // capture that would not start, which is -1.
    if (!factory) {
      RTC_LOG(LS_ERROR) << "OhosScreenBackend::Start PeerConnectionFactory is null";
      sink_ = nullptr;
      return -6;
    }
    // The thread that calls Start becomes the capture's worker. On a thread without an
    // rtc::Thread, Current() is null and the start ends in -1.
    capture_ = std::make_shared<ohosrtc::NJSScreenCapture>(width_, height_, fps_, factory.get(), rtc::Thread::Current());
    capture_->BindSink(WrapNonOwning(sink_));
    if (!capture_->StartCapture()) {
      RTC_LOG(LS_ERROR) << "OhosScreenBackend::Start StartCapture failed";
      capture_.reset();
      sink_ = nullptr;
      return -1;
    }
    running_ = true;
    RTC_LOG(LS_INFO) << "OhosScreenBackend::Start success" << " size=" << width_ << "x" << height_ << " fps=" << fps_;
    return 0;
  }

  int Stop() override {
    RTC_LOG(LS_INFO) << "OhosScreenBackend::Stop enter";
    if (!running_) return -2;
    // No null check is needed: running_ is set after capture_ was created and started, and both
    // are cleared together.
    capture_->StopCapture();
    capture_.reset();
    sink_ = nullptr;
    running_ = false;
    return 0;
  }

  bool IsRunning() const override { return running_; }

  int SetScreenOrientation(int orientation) override {
    RTC_LOG(LS_INFO) << "OhosScreenBackend::SetScreenOrientation " << orientation;
    if (capture_) capture_->SetWindowOrientation(orientation);
    return 0;
  }

  // The frame source of the running capture (tests look at it).
  const std::shared_ptr<ohosrtc::NJSScreenCapture>& capture() const { return capture_; }

 private:
  std::shared_ptr<zrtc::PlatformContext> context_;
  std::shared_ptr<ohosrtc::NJSScreenCapture> capture_;
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
  bool running_ = false;
  int width_ = 1920;
  int height_ = 1080;
  int fps_ = 15;
};

// Keeps no state, so repeated starts and stops succeed; the running check is the capturer's.
class OhosCustomBackend : public ICustomCaptureBackend {
 public:
  int Start(const CapturerConfiguration& /*config*/) override {
    RTC_LOG(LS_INFO) << "OhosCustomBackend::Start";
    return 0;
  }
  int Stop() override {
    RTC_LOG(LS_INFO) << "OhosCustomBackend::Stop";
    return 0;
  }
};

}  // namespace

// The context is stored and not read by the backend, so null is accepted.
std::unique_ptr<ICameraCaptureBackend> ICameraCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext> context) {
  return std::make_unique<OhosCameraBackend>(std::move(context));
}

std::unique_ptr<IScreenCaptureBackend> IScreenCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext> context) {
  return std::make_unique<OhosScreenBackend>(std::move(context));
}

std::unique_ptr<ICustomCaptureBackend> ICustomCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext>) {
  RTC_LOG(LS_INFO) << "ICustomCaptureBackend::Create (OHOS)";
  return std::make_unique<OhosCustomBackend>();
}

}  // namespace ZRtcEngine
