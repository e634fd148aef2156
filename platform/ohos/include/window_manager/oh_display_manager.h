// The native display manager: the default display's size, orientation and rotation, and a listener for
// display changes. On Linux the build supplies a stand-in.
#ifndef WINDOW_MANAGER_OH_DISPLAY_MANAGER_H
#define WINDOW_MANAGER_OH_DISPLAY_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads the default display's state and reports changes to it through a registered callback.
// Getters write through a pointer and return an error code, so the value counts only after
// DISPLAY_MANAGER_OK. A change notice carries just a display id, so a listener calls the getters
// again to learn the new size or rotation.
typedef enum NativeDisplayManager_ErrorCode {
  DISPLAY_MANAGER_OK = 0,
  DISPLAY_MANAGER_ERROR_NO_PERMISSION = 201,
  DISPLAY_MANAGER_ERROR_INVALID_PARAM = 401,
  DISPLAY_MANAGER_ERROR_DEVICE_NOT_SUPPORTED = 801,
  DISPLAY_MANAGER_ERROR_INVALID_SCREEN = 1400001,
  DISPLAY_MANAGER_ERROR_SYSTEM_ABNORMAL = 1400003,
} NativeDisplayManager_ErrorCode;

// The value counts quarter turns, so degrees are the value times 90: 3 gives 270.
typedef enum NativeDisplayManager_Rotation {
  DISPLAY_MANAGER_ROTATION_0 = 0,
  DISPLAY_MANAGER_ROTATION_90 = 1,
  DISPLAY_MANAGER_ROTATION_180 = 2,
  DISPLAY_MANAGER_ROTATION_270 = 3,
} NativeDisplayManager_Rotation;

// UNKNOWN lies outside the four directions, so handle it before using the value as an index into a
// table of four.
typedef enum NativeDisplayManager_Orientation {
  DISPLAY_MANAGER_PORTRAIT = 0,
  DISPLAY_MANAGER_LANDSCAPE = 1,
  DISPLAY_MANAGER_PORTRAIT_INVERTED = 2,
  DISPLAY_MANAGER_LANDSCAPE_INVERTED = 3,
  DISPLAY_MANAGER_UNKNOWN = 4,
} NativeDisplayManager_Orientation;

typedef void (*OH_NativeDisplayManager_DisplayChangeCallback)(uint64_t displayId);

NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayWidth(int32_t* width);
NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayHeight(int32_t* height);
NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayRotation(
    NativeDisplayManager_Rotation* rotation);
NativeDisplayManager_ErrorCode OH_NativeDisplayManager_GetDefaultDisplayOrientation(
    NativeDisplayManager_Orientation* orientation);
// `listenerIndex` receives the token that the unregister call needs; without it the listener
// cannot be removed.
NativeDisplayManager_ErrorCode OH_NativeDisplayManager_RegisterDisplayChangeListener(
    OH_NativeDisplayManager_DisplayChangeCallback callback, uint32_t* listenerIndex);
NativeDisplayManager_ErrorCode OH_NativeDisplayManager_UnregisterDisplayChangeListener(uint32_t listenerIndex);

#ifdef __cplusplus
}
#endif

#endif  // WINDOW_MANAGER_OH_DISPLAY_MANAGER_H
