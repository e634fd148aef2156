// Test hooks of the stand-in display manager: the default display's values, failures of single calls, and
// display changes fired from the platform's own thread.
#ifndef PLATFORM_OHOS_TESTING_DISPLAY_TESTING_H
#define PLATFORM_OHOS_TESTING_DISPLAY_TESTING_H

#include <cstdint>

namespace ohos_stub {

enum class DisplayCall { kGetRotation, kGetOrientation, kGetSize, kRegisterListener };

struct DisplayState {
  int32_t width = 1080;
  int32_t height = 2340;
  uint32_t rotation = 0;     // 0..3
  uint32_t orientation = 0;  // 0..4
};

void DisplaySet(const DisplayState& state);
DisplayState DisplayGet();
// The next `times` calls of `call` fail.
void DisplayFailNext(DisplayCall call, int times = 1);
// Changes the display and runs every registered listener on a platform thread; returns once they ran.
void DisplayChange(const DisplayState& state, uint64_t display_id = 0);
int DisplayListenerCount();

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_DISPLAY_TESTING_H
