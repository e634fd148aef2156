// The camera interface: the camera manager lists cameras and their output profiles and makes inputs (an
// opened camera), outputs (bound to a surface by its id) and capture sessions that join them. On Linux the
// build supplies a stand-in.
#ifndef OHCAMERA_CAMERA_H
#define OHCAMERA_CAMERA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Describes camera capture as a chain of opaque objects that starts at the manager. A caller lists
// the devices, reads a device's output capability, then creates an input for the device and
// outputs from a chosen profile and a surface id. A session joins them: inputs and outputs are
// added between BeginConfig and CommitConfig, and Start follows the commit. Every function returns
// a Camera_ErrorCode, created objects come back through pointers to pointers, and the lists handed
// out have matching Delete calls.
typedef enum Camera_ErrorCode {
  CAMERA_OK = 0,
  CAMERA_INVALID_ARGUMENT = 7400101,
  CAMERA_OPERATION_NOT_ALLOWED = 7400102,
  CAMERA_SESSION_NOT_CONFIG = 7400103,
  CAMERA_SESSION_NOT_RUNNING = 7400104,
  CAMERA_SESSION_CONFIG_LOCKED = 7400105,
  CAMERA_DEVICE_SETTING_LOCKED = 7400106,
  CAMERA_CONFLICT_CAMERA = 7400107,
  CAMERA_DEVICE_DISABLED = 7400108,
  CAMERA_DEVICE_PREEMPTED = 7400109,
  CAMERA_SERVICE_FATAL_ERROR = 7400201,
} Camera_ErrorCode;

typedef enum Camera_Status {
  CAMERA_STATUS_APPEAR = 0,
  CAMERA_STATUS_DISAPPEAR = 1,
  CAMERA_STATUS_AVAILABLE = 2,
  CAMERA_STATUS_UNAVAILABLE = 3,
} Camera_Status;

typedef enum Camera_Position {
  CAMERA_POSITION_UNSPECIFIED = 0,
  CAMERA_POSITION_BACK = 1,
  CAMERA_POSITION_FRONT = 2,
} Camera_Position;

typedef enum Camera_Type {
  CAMERA_TYPE_DEFAULT = 0,
  CAMERA_TYPE_WIDE_ANGLE = 1,
  CAMERA_TYPE_ULTRA_WIDE = 2,
  CAMERA_TYPE_TELEPHOTO = 3,
  CAMERA_TYPE_TRUE_DEPTH = 4,
} Camera_Type;

typedef enum Camera_Connection {
  CAMERA_CONNECTION_BUILT_IN = 0,
  CAMERA_CONNECTION_USB_PLUGIN = 1,
  CAMERA_CONNECTION_REMOTE = 2,
} Camera_Connection;

// The layout decides the buffer size: RGBA_8888 takes 4 bytes a pixel, while YUV_420_SP averages
// 1.5, so an unpadded 1280x720 frame is 1382400 bytes. A JPEG has no fixed size.
typedef enum Camera_Format {
  CAMERA_FORMAT_RGBA_8888 = 3,
  CAMERA_FORMAT_YUV_420_SP = 1003,
  CAMERA_FORMAT_JPEG = 2000,
} Camera_Format;

// `cameraId` is a pointer, so copying this struct copies only the address of the text. Copy the
// characters as well if the id must outlive the device list.
typedef struct Camera_Device {
  char* cameraId;
  Camera_Position cameraPosition;
  Camera_Type cameraType;
  Camera_Connection connectionType;
} Camera_Device;

typedef struct Camera_Size {
  uint32_t width;
  uint32_t height;
} Camera_Size;

typedef struct Camera_Profile {
  Camera_Format format;
  Camera_Size size;
} Camera_Profile;

// A fixed rate is a range whose two ends are equal, for example 30 to 30.
typedef struct Camera_FrameRateRange {
  uint32_t min;
  uint32_t max;
} Camera_FrameRateRange;

// Differs from Camera_Profile by the frame rate range, so two video profiles can share format and
// size and still be distinct choices.
typedef struct Camera_VideoProfile {
  Camera_Format format;
  Camera_Size size;
  Camera_FrameRateRange range;
} Camera_VideoProfile;

// Each list is an array of pointers with its own count, so an entry is read as
// previewProfiles[i]->size. The three counts are independent, and a loop must use the one that
// belongs to its list.
typedef struct Camera_OutputCapability {
  Camera_Profile** previewProfiles;
  uint32_t previewProfilesSize;
  Camera_Profile** photoProfiles;
  uint32_t photoProfilesSize;
  Camera_VideoProfile** videoProfiles;
  uint32_t videoProfilesSize;
} Camera_OutputCapability;

// The camera is given by pointer; compare its `cameraId` text, not the address, to match it with a
// device from an earlier listing.
typedef struct Camera_StatusInfo {
  Camera_Device* camera;
  Camera_Status status;
} Camera_StatusInfo;

typedef struct Camera_Manager Camera_Manager;
typedef struct Camera_Input Camera_Input;
typedef struct Camera_CaptureSession Camera_CaptureSession;
typedef struct Camera_PreviewOutput Camera_PreviewOutput;
typedef struct Camera_VideoOutput Camera_VideoOutput;

// The callback has no user data parameter, so the manager pointer is the only key by which a
// handler can find its own object.
typedef void (*OH_CameraManager_StatusCallback)(Camera_Manager* cameraManager, Camera_StatusInfo* status);
typedef struct CameraManager_Callbacks {
  OH_CameraManager_StatusCallback onCameraStatus;
} CameraManager_Callbacks;

// The input is const here, unlike the objects passed to the other callbacks, so a handler cannot
// pass it on to Close or Release without a cast.
typedef void (*OH_CameraInput_OnError)(const Camera_Input* cameraInput, Camera_ErrorCode errorCode);
typedef struct CameraInput_Callbacks {
  OH_CameraInput_OnError onError;
} CameraInput_Callbacks;

// As with the manager's callback there is no user data: a program with several outputs has to look
// up its object by `previewOutput`.
typedef void (*OH_PreviewOutput_OnFrameStart)(Camera_PreviewOutput* previewOutput);
typedef void (*OH_PreviewOutput_OnFrameEnd)(Camera_PreviewOutput* previewOutput, int32_t frameCount);
typedef void (*OH_PreviewOutput_OnError)(Camera_PreviewOutput* previewOutput, Camera_ErrorCode errorCode);
typedef struct PreviewOutput_Callbacks {
  OH_PreviewOutput_OnFrameStart onFrameStart;
  OH_PreviewOutput_OnFrameEnd onFrameEnd;
  OH_PreviewOutput_OnError onError;
} PreviewOutput_Callbacks;

// These mirror the preview callbacks but have the video output's type, so one handler cannot be
// registered for both kinds.
typedef void (*OH_VideoOutput_OnFrameStart)(Camera_VideoOutput* videoOutput);
typedef void (*OH_VideoOutput_OnFrameEnd)(Camera_VideoOutput* videoOutput, int32_t frameCount);
typedef void (*OH_VideoOutput_OnError)(Camera_VideoOutput* videoOutput, Camera_ErrorCode errorCode);
typedef struct VideoOutput_Callbacks {
  OH_VideoOutput_OnFrameStart onFrameStart;
  OH_VideoOutput_OnFrameEnd onFrameEnd;
  OH_VideoOutput_OnError onError;
} VideoOutput_Callbacks;

Camera_ErrorCode OH_Camera_GetCameraManager(Camera_Manager** cameraManager);
Camera_ErrorCode OH_Camera_DeleteCameraManager(Camera_Manager* cameraManager);

// Unregistering takes a callback struct again, so keep the registered one at hand for as long as
// the registration lasts.
Camera_ErrorCode OH_CameraManager_RegisterCallback(Camera_Manager* cameraManager, CameraManager_Callbacks* callback);
Camera_ErrorCode OH_CameraManager_UnregisterCallback(Camera_Manager* cameraManager,
                                                     CameraManager_Callbacks* callback);
// Yields one contiguous array of structs, read as cameras[i].cameraId, unlike the arrays of
// pointers in Camera_OutputCapability. Keep the count as well, because DeleteSupportedCameras asks
// for it.
Camera_ErrorCode OH_CameraManager_GetSupportedCameras(Camera_Manager* cameraManager, Camera_Device** cameras,
                                                      uint32_t* size);
Camera_ErrorCode OH_CameraManager_DeleteSupportedCameras(Camera_Manager* cameraManager, Camera_Device* cameras,
                                                         uint32_t size);
Camera_ErrorCode OH_CameraManager_GetSupportedCameraOutputCapability(Camera_Manager* cameraManager,
                                                                     const Camera_Device* camera,
                                                                     Camera_OutputCapability** cameraOutputCapability);
// Takes the capability as a whole, so the profile lists inside must not be freed one by one. Copy
// a chosen Camera_Profile by value if it is needed after this call.
Camera_ErrorCode OH_CameraManager_DeleteSupportedCameraOutputCapability(
    Camera_Manager* cameraManager, Camera_OutputCapability* cameraOutputCapability);
Camera_ErrorCode OH_CameraDevice_GetCameraOrientation(Camera_Device* camera, uint32_t* orientation);

// Creating an input and opening it are two steps, and either can fail, so check the result of Open
// as well.
Camera_ErrorCode OH_CameraManager_CreateCameraInput(Camera_Manager* cameraManager, const Camera_Device* camera,
                                                    Camera_Input** cameraInput);
Camera_ErrorCode OH_CameraInput_RegisterCallback(Camera_Input* cameraInput, CameraInput_Callbacks* callback);
Camera_ErrorCode OH_CameraInput_UnregisterCallback(Camera_Input* cameraInput, CameraInput_Callbacks* callback);
Camera_ErrorCode OH_CameraInput_Open(Camera_Input* cameraInput);
Camera_ErrorCode OH_CameraInput_Close(Camera_Input* cameraInput);
Camera_ErrorCode OH_CameraInput_Release(Camera_Input* cameraInput);

// The surface id is passed as text, whereas OH_NativeImage_GetSurfaceId and
// OH_NativeWindow_GetSurfaceId yield a uint64_t, so the number has to be converted to a string
// first.
Camera_ErrorCode OH_CameraManager_CreatePreviewOutput(Camera_Manager* cameraManager, const Camera_Profile* profile,
                                                      const char* surfaceId, Camera_PreviewOutput** previewOutput);
Camera_ErrorCode OH_PreviewOutput_RegisterCallback(Camera_PreviewOutput* previewOutput,
                                                   PreviewOutput_Callbacks* callback);
Camera_ErrorCode OH_PreviewOutput_UnregisterCallback(Camera_PreviewOutput* previewOutput,
                                                     PreviewOutput_Callbacks* callback);
// The ranges form an array of `size` structs. Read them before DeleteFrameRates, which takes the
// array without a count.
Camera_ErrorCode OH_PreviewOutput_GetSupportedFrameRates(Camera_PreviewOutput* previewOutput,
                                                         Camera_FrameRateRange** frameRateRange, uint32_t* size);
Camera_ErrorCode OH_PreviewOutput_DeleteFrameRates(Camera_PreviewOutput* previewOutput,
                                                   Camera_FrameRateRange* frameRateRange);
// The limits are signed here but unsigned in Camera_FrameRateRange, so values copied from a range
// change type on the way in.
Camera_ErrorCode OH_PreviewOutput_SetFrameRate(Camera_PreviewOutput* previewOutput, int32_t minFps, int32_t maxFps);
Camera_ErrorCode OH_PreviewOutput_Release(Camera_PreviewOutput* previewOutput);

Camera_ErrorCode OH_CameraManager_CreateVideoOutput(Camera_Manager* cameraManager, const Camera_VideoProfile* profile,
                                                    const char* surfaceId, Camera_VideoOutput** videoOutput);
Camera_ErrorCode OH_VideoOutput_RegisterCallback(Camera_VideoOutput* videoOutput, VideoOutput_Callbacks* callback);
Camera_ErrorCode OH_VideoOutput_UnregisterCallback(Camera_VideoOutput* videoOutput, VideoOutput_Callbacks* callback);
Camera_ErrorCode OH_VideoOutput_GetSupportedFrameRates(Camera_VideoOutput* videoOutput,
                                                       Camera_FrameRateRange** frameRateRange, uint32_t* size);
Camera_ErrorCode OH_VideoOutput_DeleteFrameRates(Camera_VideoOutput* videoOutput,
                                                 Camera_FrameRateRange* frameRateRange);
Camera_ErrorCode OH_VideoOutput_SetFrameRate(Camera_VideoOutput* videoOutput, int32_t minFps, int32_t maxFps);
// A video output has Start and Stop of its own; a preview output has neither and depends on the
// session alone.
Camera_ErrorCode OH_VideoOutput_Start(Camera_VideoOutput* videoOutput);
Camera_ErrorCode OH_VideoOutput_Stop(Camera_VideoOutput* videoOutput);
Camera_ErrorCode OH_VideoOutput_Release(Camera_VideoOutput* videoOutput);

Camera_ErrorCode OH_CameraManager_CreateCaptureSession(Camera_Manager* cameraManager,
                                                       Camera_CaptureSession** captureSession);
// Opens the configuration phase. AddInput and the calls that add outputs belong between this and
// CommitConfig, and the session is started only after the commit.
Camera_ErrorCode OH_CaptureSession_BeginConfig(Camera_CaptureSession* session);
Camera_ErrorCode OH_CaptureSession_AddInput(Camera_CaptureSession* session, Camera_Input* cameraInput);
Camera_ErrorCode OH_CaptureSession_AddPreviewOutput(Camera_CaptureSession* session,
                                                    Camera_PreviewOutput* previewOutput);
Camera_ErrorCode OH_CaptureSession_AddVideoOutput(Camera_CaptureSession* session, Camera_VideoOutput* videoOutput);
Camera_ErrorCode OH_CaptureSession_CommitConfig(Camera_CaptureSession* session);
Camera_ErrorCode OH_CaptureSession_Start(Camera_CaptureSession* session);
Camera_ErrorCode OH_CaptureSession_Stop(Camera_CaptureSession* session);
Camera_ErrorCode OH_CaptureSession_Release(Camera_CaptureSession* session);

#ifdef __cplusplus
}
#endif

#endif  // OHCAMERA_CAMERA_H
