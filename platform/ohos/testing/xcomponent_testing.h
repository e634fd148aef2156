// Test hooks of the stand-in views and surfaces: make an XComponent with its window, fire its surface
// callbacks from the platform's callback thread, produce into a surface and look at what was presented.
#ifndef PLATFORM_OHOS_TESTING_XCOMPONENT_TESTING_H
#define PLATFORM_OHOS_TESTING_XCOMPONENT_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "ace/xcomponent/native_interface_xcomponent.h"
#include "native_window/external_window.h"

namespace ohos_stub {

// A component with `id` (any length: an id the platform cannot report makes the id query fail) and a window
// of `width` x `height`. Destroy it with DestroyXComponent once no callback can run any more.
OH_NativeXComponent* CreateXComponent(const std::string& id, uint64_t width, uint64_t height);
void DestroyXComponent(OH_NativeXComponent* component);
OHNativeWindow* XComponentWindow(OH_NativeXComponent* component);
// A new size of the component (and of the buffers its window hands out from now on).
void SetXComponentSize(OH_NativeXComponent* component, uint64_t width, uint64_t height);
// Makes the size query fail (as it does for a window the component does not own).
void FailXComponentSizeQuery(OH_NativeXComponent* component, bool fail);

// Run the registered callback on the platform's callback thread and return once it has run. `window` null
// passes the component's own window.
void FireSurfaceCreated(OH_NativeXComponent* component, void* window = nullptr);
void FireSurfaceChanged(OH_NativeXComponent* component, void* window = nullptr);
void FireSurfaceDestroyed(OH_NativeXComponent* component, void* window = nullptr);
// Like the three above with a null component (what a broken platform would pass).
void FireSurfaceCreatedWithoutComponent(OH_NativeXComponent* component);

// The picture last presented on a window's surface: RGBA rows, top row first.
struct SurfaceImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* Pixel(int32_t x, int32_t y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};
bool LatestImage(OHNativeWindow* window, SurfaceImage* image);
uint64_t PresentedFrames(OHNativeWindow* window);
// Waits (real time, bounded) until `count` pictures were presented in all.
bool WaitPresentedFrames(OHNativeWindow* window, uint64_t count, int timeout_ms);

// Produces one RGBA picture (top row first, tightly packed) into the window's surface, as a camera would.
int32_t FlushRgba(OHNativeWindow* window, const uint8_t* rgba, int32_t width, int32_t height);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_XCOMPONENT_TESTING_H
