// The module's platform over the device manager: the screen capture of the manager's screen source, and the
// application's background pausing the manager's camera frame source and its foreground resuming it.
#include <mutex>
#include <optional>

#include "src/main/cpp/napi/napi_platform_capture.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"

namespace brisvel_napi {
namespace {

// Every call looks up the device manager's singleton afresh and forwards to it, so the capture
// state stays in the manager. The only state kept here is the configuration that
// SetAudioProcessingForTesting puts aside.
class DeviceManagerCapture : public InertPlatformCapture {
 public:
  bool CreateScreenVideoSource() override {
    return zrtc::ohos::OhosDeviceManager::Inst()->createOHOSScreenVideoSource() != nullptr;
  }
  bool HasScreenCapture() override { return zrtc::ohos::OhosDeviceManager::Inst()->hasScreenCapture(); }
  void RegisterScreenCaptureStateCallback(std::function<void(int)> callback) override {
    // The lambda holds its own copy of the callback, so it can run after this call has returned,
    // and hands the state over as a plain int.
    zrtc::ohos::OhosDeviceManager::Inst()->registerScreenCaptureStateCallback(
        [callback](webrtc::CaptureState state) { callback(static_cast<int>(state)); });
  }
  bool StartScreenCapture() override { return zrtc::ohos::OhosDeviceManager::Inst()->startScreenCapture(); }
  void StopScreenCapture() override { zrtc::ohos::OhosDeviceManager::Inst()->stopScreenCapture(); }
  uint64_t ScreenCaptureId() override { return zrtc::ohos::OhosDeviceManager::Inst()->screenCaptureId(); }
  void StopScreenCaptureIf(uint64_t id) override { zrtc::ohos::OhosDeviceManager::Inst()->stopScreenCaptureIf(id); }
  void OnAppBackground() override { zrtc::ohos::OhosDeviceManager::Inst()->onAppBackground(); }
  void OnAppForeground() override { zrtc::ohos::OhosDeviceManager::Inst()->onAppForeground(); }
  bool SetAudioProcessingForTesting(bool on) override {
    // Without a running audio processing module there is nothing to switch: the answer is false
    // and saved_ stays as it was.
    rtc::scoped_refptr<webrtc::AudioProcessing> apm = zrtc::ohos::OhosDeviceManager::Inst()->RunningAudioProcessing();
    if (!apm) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (on) {
      // Switching on without an earlier switching off finds nothing saved, changes nothing and
      // still answers true.
      if (saved_) apm->ApplyConfig(*saved_);
      saved_.reset();
      return true;
    }
    // Only the first switching off saves. After off, off, on, the configuration from before the
    // first off returns; saving on the second would have kept the silenced one.
    if (!saved_) saved_ = apm->GetConfig();
    webrtc::AudioProcessing::Config off = *saved_;
    off.echo_canceller.enabled = off.gain_controller1.enabled = off.noise_suppression.enabled =
        off.noise_suppression_ex.enabled = off.high_pass_filter.enabled = off.voice_detection.enabled = false;
    apm->ApplyConfig(off);
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<webrtc::AudioProcessing::Config> saved_;
};

// Installed when the module loads, before any method can run.
[[maybe_unused]] const bool g_installed = (SetBuildPlatformCapture(new DeviceManagerCapture()), true);

}  // namespace
}  // namespace brisvel_napi
