/*
 * Keeps a process-wide copy of the default display's orientation and rotation. Init registers a
 * display-change listener and reads the starting values; after that the platform calls
 * DisplayChangeCallback, which reads both again and stores them through the setters. Readers get
 * the values from atomics and so take no lock.
 */
#include "modules/video_capture/ohos/display_manager_ohos.h"

#include <window_manager/oh_display_manager.h>

#include <mutex>

#include "rtc_base/logging.h"

namespace webrtc {

// The static initialisation is thread-safe, so concurrent first calls get the same object. The
// constructor is private, which is why std::make_shared is not used.
std::shared_ptr<DisplayManagerOhos> DisplayManagerOhos::GetInstance() {
  // Never released: the listener may run until the process ends.
  static auto* instance = new std::shared_ptr<DisplayManagerOhos>(new DisplayManagerOhos());
  return *instance;
}

DisplayManagerOhos::DisplayManagerOhos() { RTC_LOG(LS_INFO) << "DisplayManagerOhos ctor"; }

DisplayManagerOhos::~DisplayManagerOhos() {
  RTC_LOG(LS_INFO) << "DisplayManagerOhos dtor";
  if (initialised_) {
    RTC_LOG(LS_INFO) << "DisplayManagerOhos UnRegisterDisplayChangeListener index: " << listener_index_;
    OH_NativeDisplayManager_UnregisterDisplayChangeListener(listener_index_);
  }
}

void DisplayManagerOhos::Init() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so the values have been read by the
  // time any Init() returns.
  std::call_once(once, [this] {
    listener_index_ = 0;
    // Registering before reading leaves no gap: a change that comes after the read below reaches
    // the listener. If registration fails, the values are still read once but do not follow later
    // changes.
    const NativeDisplayManager_ErrorCode code =
        OH_NativeDisplayManager_RegisterDisplayChangeListener(&DisplayManagerOhos::DisplayChangeCallback,
                                                              &listener_index_);
    if (code != DISPLAY_MANAGER_OK) {
      RTC_LOG(LS_ERROR) << "DisplayManagerOhos::Init RegisterDisplayChangeListener error index: " << listener_index_
                        << " errCode: " << code;
    } else {
      RTC_LOG(LS_INFO) << "DisplayManagerOhos::Init RegisterDisplayChangeListener index: " << listener_index_;
    }
    NativeDisplayManager_Orientation orientation = DISPLAY_MANAGER_PORTRAIT;
    NativeDisplayManager_Rotation rotation = DISPLAY_MANAGER_ROTATION_0;
    // A failed read leaves the platform's out-value as we set it: the values stay 0.
    OH_NativeDisplayManager_GetDefaultDisplayOrientation(&orientation);
    OH_NativeDisplayManager_GetDefaultDisplayRotation(&rotation);
    orientation_ = static_cast<uint32_t>(orientation);
    rotation_ = static_cast<uint32_t>(rotation);
    RTC_LOG(LS_INFO) << "DisplayManagerOhos::Init orientation:" << orientation_.load()
                     << " rotation:" << rotation_.load();
    initialised_ = true;
  });
}

void DisplayManagerOhos::SetDefaultDisplayOrientation(uint32_t orientation) {
  orientation_ = orientation;
  RTC_LOG(LS_INFO) << "DisplayManagerOhos::SetDefaultDisplayOrientation orientation=" << orientation;
}

void DisplayManagerOhos::SetDefaultDisplayRotation(uint32_t rotation) {
  rotation_ = rotation;
  RTC_LOG(LS_INFO) << "DisplayManagerOhos::SetDefaultDisplayRotation rotation=" << rotation;
}

// The listener takes a plain function without a context pointer, so the object is found through
// GetInstance(). The id is just logged; the values read are those of the default display.
void DisplayManagerOhos::DisplayChangeCallback(uint64_t displayId) {
  RTC_LOG(LS_INFO) << "DisplayChangeCallback displayId=" << displayId;
  std::shared_ptr<DisplayManagerOhos> instance = GetInstance();
  NativeDisplayManager_Orientation orientation = DISPLAY_MANAGER_PORTRAIT;
  // A failed read keeps the last known value. The two values are stored separately, so a reader
  // may briefly see a new orientation with the old rotation.
  if (OH_NativeDisplayManager_GetDefaultDisplayOrientation(&orientation) == DISPLAY_MANAGER_OK)
    instance->SetDefaultDisplayOrientation(static_cast<uint32_t>(orientation));
  NativeDisplayManager_Rotation rotation = DISPLAY_MANAGER_ROTATION_0;
  if (OH_NativeDisplayManager_GetDefaultDisplayRotation(&rotation) == DISPLAY_MANAGER_OK)
    instance->SetDefaultDisplayRotation(static_cast<uint32_t>(rotation));
}

}  // namespace webrtc
