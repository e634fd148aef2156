/*
 * Chooses the platform object that the binding drives and turns screen capture states into
 * JavaScript events. A state change is queued for JavaScript, the engine's screen source is muted
 * or unmuted to match, and a stopped capture is torn down on a separate thread. The platform
 * pointers are atomics, so they can be replaced while other threads look them up.
 */
#include "src/main/cpp/napi/napi_platform_capture.h"

#include <atomic>
#include <thread>

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_event_handler.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace {

#define CAPTURE_LOG(...) zrtc_log_print(kLogInfo, kLogTag, __VA_ARGS__)

std::atomic<PlatformCapture*> g_build_platform{nullptr};
std::atomic<PlatformCapture*> g_testing_platform{nullptr};

}  // namespace

void InertPlatformCapture::StopScreenCapture() { CAPTURE_LOG("stopScreenCapture called"); }

PlatformCapture* CurrentPlatformCapture() {
  static InertPlatformCapture* inert = new InertPlatformCapture();
  // The testing platform wins over the build's own, and the inert one serves when neither is set,
  // so callers never get null.
  if (PlatformCapture* testing = g_testing_platform.load()) return testing;
  PlatformCapture* build = g_build_platform.load();
  return build ? build : inert;
}

void SetBuildPlatformCapture(PlatformCapture* platform) { g_build_platform.store(platform); }

void SetPlatformCaptureForTesting(PlatformCapture* platform) { g_testing_platform.store(platform); }

void OnScreenCaptureStateChanged(int state) {
  CAPTURE_LOG("ScreenCapture state changed: %d", state);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (state == 0 || state == 3 || state == 4) {
    QueueEvent("onScreenCaptureStopped", nullptr, {JsArg::Int(state)});
    CAPTURE_LOG("ScreenCapture stopped, posted onScreenCaptureStopped to JS, reason=%d", state);
    if (engine) {
      const int ret = engine->muteLocalVideoStream(true, ZRtcEngine::kVideoSourceScreen);
      CAPTURE_LOG("ScreenCapture stopped, auto muteLocalVideoStream(true), ret=%d", ret);
    }
    // The capture is torn down after this callback has returned to it; by then a new share may have
    // started, which stays.
    const uint64_t stopped = CurrentPlatformCapture()->ScreenCaptureId();
    // Only the id crosses over, read before the thread starts: if capture 5 stopped and 6 is
    // running by now, the call still names 5.
    std::thread([stopped] {
      CurrentPlatformCapture()->StopScreenCaptureIf(stopped);
      CAPTURE_LOG("ScreenCapture async cleanup done");
    }).detach();
  } else if (state == 2) {
    if (engine) engine->muteLocalVideoStream(false, ZRtcEngine::kVideoSourceScreen);
    QueueEvent("onScreenCaptureStarted", nullptr, {});
  }
}

}  // namespace brisvel_napi
