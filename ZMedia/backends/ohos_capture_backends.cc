// The platform's backends. The application-fed (custom) backend only logs: its frames arrive already made.
// The camera and screen roads are not on this platform yet, so their factories make no backend and the
// capturers answer -6.
#include "ZMedia/backends/capture_backend.h"

#include "rtc_base/logging.h"

namespace ZRtcEngine {
namespace {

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

std::unique_ptr<ICameraCaptureBackend> ICameraCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext>) {
  return nullptr;
}

std::unique_ptr<IScreenCaptureBackend> IScreenCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext>) {
  return nullptr;
}

std::unique_ptr<ICustomCaptureBackend> ICustomCaptureBackend::Create(std::shared_ptr<zrtc::PlatformContext>) {
  RTC_LOG(LS_INFO) << "ICustomCaptureBackend::Create (OHOS)";
  return std::make_unique<OhosCustomBackend>();
}

}  // namespace ZRtcEngine
