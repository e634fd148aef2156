// The stand-in display manager: one default display whose values tests set; display changes run the
// registered listeners on a thread of their own, as the platform's display service does.
#include <map>
#include <mutex>
#include <thread>

#include "testing/display_testing.h"
#include "window_manager/oh_display_manager.h"

namespace {

// Keeps one simulated display in a single object that tests write and the C entry points read, all
// under its mutex. Entry points with pointer arguments reject null first, then consult the pending
// failures, and only then deliver a result, so an invalid call uses up no failure. A change stores
// the new state, copies the listeners, and calls them with the mutex released.
struct Display {
  std::mutex mutex;
  ohos_stub::DisplayState state;
  // Failures still to be delivered for each call; a missing entry or a count of zero or less lets
  // the call succeed.
  std::map<ohos_stub::DisplayCall, int> failures;
  // Ordered by index, so listeners run in the order of their registration as long as next_index
  // has not wrapped.
  std::map<uint32_t, OH_NativeDisplayManager_DisplayChangeCallback> listeners;
  uint32_t next_index = 1;
};

Display& D() {
  // Never deleted, so the display and its mutex remain usable while static objects are destroyed
  // at exit.
  static Display* display = new Display();
  return *display;
}

// True when the call is to fail; the caller holds the mutex.
bool Fails(Display& d, ohos_stub::DisplayCall call) {
  auto it = d.failures.find(call);
  if (it == d.failures.end() || it->second <= 0) return false;
  // Each failing call uses up one count. Width and height share kGetSize, so after
  // DisplayFailNext(kGetSize, 2) one width query and one height query fail, and the third query of
  // either succeeds.
  --it->second;
  return true;
}

}  // namespace

namespace ohos_stub {

void DisplaySet(const DisplayState& state) {
  std::lock_guard<std::mutex> lock(D().mutex);
  // Only the values change here; listeners hear of a new state through DisplayChange alone.
  D().state = state;
}

DisplayState DisplayGet() {
  std::lock_guard<std::mutex> lock(D().mutex);
  return D().state;
}

void DisplayFailNext(DisplayCall call, int times) {
  std::lock_guard<std::mutex> lock(D().mutex);
  // Replaces the remaining count rather than adding to it, so 0 cancels failures that are still
  // pending.
  D().failures[call] = times;
}

void DisplayChange(const DisplayState& state, uint64_t display_id) {
  std::map<uint32_t, OH_NativeDisplayManager_DisplayChangeCallback> listeners;
  {
    std::lock_guard<std::mutex> lock(D().mutex);
    // Stored before the listeners run, so a listener that queries the display reads the new
    // values.
    D().state = state;
    // The copy lets a listener register or unregister without deadlocking on the mutex. Such a
    // change takes effect with the next round: a listener removed during this one is still called.
    listeners = D().listeners;
  }
  // The join keeps the locals captured by reference alive and means that every listener has
  // returned when DisplayChange returns. A caller must not hold a lock that a listener needs, or
  // both threads wait forever.
  std::thread([&] {
    for (auto& entry : listeners) entry.second(display_id);
  }).join();
}

int DisplayListenerCount() {
  std::lock_guard<std::mutex> lock(D().mutex);
  return static_cast<int>(D().listeners.size());
}

}  // namespace ohos_stub

extern "C" {

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayWidth(int32_t* width) {
  if (!width) return DISPLAY_MANAGER_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(D().mutex);
  if (Fails(D(), ohos_stub::DisplayCall::kGetSize)) return DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL;
  *width = D().state.width;
  return DISPLAY_MANAGER_OK;
}

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayHeight(int32_t* height) {
  if (!height) return DISPLAY_MANAGER_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(D().mutex);
  if (Fails(D(), ohos_stub::DisplayCall::kGetSize)) return DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL;
  *height = D().state.height;
  return DISPLAY_MANAGER_OK;
}

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayRotation(
    NativeDisplayManager_Rotation* rotation) {
  if (!rotation) return DISPLAY_MANAGER_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(D().mutex);
  if (Fails(D(), ohos_stub::DisplayCall::kGetRotation)) return DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL;
  *rotation = static_cast<NativeDisplayManager_Rotation>(D().state.rotation);
  return DISPLAY_MANAGER_OK;
}

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayOrientation(
    NativeDisplayManager_Orientation* orientation) {
  if (!orientation) return DISPLAY_MANAGER_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(D().mutex);
  if (Fails(D(), ohos_stub::DisplayCall::kGetOrientation)) return DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL;
  *orientation = static_cast<NativeDisplayManager_Orientation>(D().state.orientation);
  return DISPLAY_MANAGER_OK;
}

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_RegisterDisplayChangeListener(
    OH_NativeDisplayManager_DisplayChangeCallback callback, uint32_t* listenerIndex) {
  if (!callback || !listenerIndex) return DISPLAY_MANAGER_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(D().mutex);
  // A simulated failure returns before the index is taken, leaving *listenerIndex and next_index
  // unchanged.
  if (Fails(D(), ohos_stub::DisplayCall::kRegisterListener)) return DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL;
  *listenerIndex = D().next_index++;
  D().listeners[*listenerIndex] = callback;
  return DISPLAY_MANAGER_OK;
}

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_UnregisterDisplayChangeListener(uint32_t listenerIndex) {
  std::lock_guard<std::mutex> lock(D().mutex);
  // erase returns the number of entries removed, so an unknown index, or one already unregistered,
  // reports an invalid parameter.
  return D().listeners.erase(listenerIndex) ? DISPLAY_MANAGER_OK : DISPLAY_MANAGER_ERROR_INVALID_PARAM;
}

}  // extern "C"
