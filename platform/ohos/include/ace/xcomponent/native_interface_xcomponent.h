// A view of the application's UI that native code draws into: its id, its size and the callbacks that follow
// its surface. On Linux the build supplies a stand-in.
#ifndef ACE_XCOMPONENT_NATIVE_INTERFACE_XCOMPONENT_H
#define ACE_XCOMPONENT_NATIVE_INTERFACE_XCOMPONENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OH_XCOMPONENT_ID_LEN_MAX 128
#define OH_NATIVE_XCOMPONENT_OBJ ("__NATIVE_XCOMPONENT_OBJ__")

enum {
  OH_NATIVEXCOMPONENT_RESULT_SUCCESS = 0,
  OH_NATIVEXCOMPONENT_RESULT_FAILED = -1,
  OH_NATIVEXCOMPONENT_RESULT_BAD_PARAMETER = -2,
};

typedef struct OH_NativeXComponent OH_NativeXComponent;

typedef struct OH_NativeXComponent_Callback {
  void (*OnSurfaceCreated)(OH_NativeXComponent* component, void* window);
  void (*OnSurfaceChanged)(OH_NativeXComponent* component, void* window);
  void (*OnSurfaceDestroyed)(OH_NativeXComponent* component, void* window);
  void (*DispatchTouchEvent)(OH_NativeXComponent* component, void* window);
} OH_NativeXComponent_Callback;

// `size` holds the buffer's size and receives the id's length; the id and its terminating zero must fit.
int32_t OH_NativeXComponent_GetXComponentId(OH_NativeXComponent* component, char* id, uint64_t* size);
int32_t OH_NativeXComponent_GetXComponentSize(OH_NativeXComponent* component, const void* window, uint64_t* width,
                                              uint64_t* height);
int32_t OH_NativeXComponent_RegisterCallback(OH_NativeXComponent* component, OH_NativeXComponent_Callback* callback);

#ifdef __cplusplus
}
#endif

#endif  // ACE_XCOMPONENT_NATIVE_INTERFACE_XCOMPONENT_H
