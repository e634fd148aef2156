// The module's platform over the device manager: the application's background pauses the manager's camera
// frame source and its foreground resumes it. The screen has no platform source here yet.
#include "src/main/cpp/napi/napi_platform_capture.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"

namespace brisvel_napi {
namespace {

class DeviceManagerCapture : public InertPlatformCapture {
 public:
  void OnAppBackground() override { zrtc::ohos::OhosDeviceManager::Inst()->onAppBackground(); }
  void OnAppForeground() override { zrtc::ohos::OhosDeviceManager::Inst()->onAppForeground(); }
};

// Installed when the module loads, before any method can run.
[[maybe_unused]] const bool g_installed = (SetBuildPlatformCapture(new DeviceManagerCapture()), true);

}  // namespace
}  // namespace brisvel_napi
