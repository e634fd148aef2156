// What the binding drives on the platform directly rather than through the engine: the screen capture of
// the device manager (its screen video source and the platform capture that feeds it, whose state changes
// reach JavaScript as "onScreenCaptureStarted" and "onScreenCaptureStopped"), and the camera's pause and
// resume with the application's background and foreground.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_PLATFORM_CAPTURE_H_
#define SRC_MAIN_CPP_NAPI_NAPI_PLATFORM_CAPTURE_H_

#include <cstdint>
#include <functional>

namespace brisvel_napi {

class PlatformCapture {
 public:
  virtual ~PlatformCapture() = default;

  // Makes (or finds) the screen video source; false when there is none.
  virtual bool CreateScreenVideoSource() = 0;
  // Whether a platform screen capture exists to start.
  virtual bool HasScreenCapture() = 0;
  // `callback` receives the capture's state codes on the platform's thread.
  virtual void RegisterScreenCaptureStateCallback(std::function<void(int state)> callback) = 0;
  virtual bool StartScreenCapture() = 0;
  virtual void StopScreenCapture() = 0;
  // The current screen capture (0: none), and a stop of that one only.
  virtual uint64_t ScreenCaptureId() = 0;
  virtual void StopScreenCaptureIf(uint64_t id) = 0;
  virtual void OnAppBackground() = 0;
  virtual void OnAppForeground() = 0;
  // Tests: false turns the capture-side processing off, true gives back what it had; false without a
  // running module.
  virtual bool SetAudioProcessingForTesting(bool on) { (void)on; return false; }
};

// A platform without a screen source and without a camera of its own to pause.
class InertPlatformCapture : public PlatformCapture {
 public:
  bool CreateScreenVideoSource() override { return false; }
  bool HasScreenCapture() override { return false; }
  void RegisterScreenCaptureStateCallback(std::function<void(int)>) override {}
  bool StartScreenCapture() override { return false; }
  void StopScreenCapture() override;
  uint64_t ScreenCaptureId() override { return 0; }
  void StopScreenCaptureIf(uint64_t) override { StopScreenCapture(); }
  void OnAppBackground() override {}
  void OnAppForeground() override {}
};

// The platform of this build: the one the module installed at load (the device manager's), else one that has
// nothing to start.
PlatformCapture* CurrentPlatformCapture();
// The module's own platform, installed once at load; never deleted.
void SetBuildPlatformCapture(PlatformCapture* platform);
// Tests: null restores the build's own.
void SetPlatformCaptureForTesting(PlatformCapture* platform);

// The screen capture's state callback: stop states (0, 3, 4) report "onScreenCaptureStopped" with the code,
// mute the screen source and tear the capture down on a thread of their own; the started state (2) unmutes
// the screen source and reports "onScreenCaptureStarted".
void OnScreenCaptureStateChanged(int state);

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_PLATFORM_CAPTURE_H_
