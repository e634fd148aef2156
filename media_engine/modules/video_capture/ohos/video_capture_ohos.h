// webrtc::videocapturemodule::VideoCaptureOhos: one platform camera run at a requested size. In texture mode
// the camera renders into a native image bound to an OES texture and every picture leaves as a texture frame
// buffer; in buffer mode it renders into an image receiver and every NV21 picture leaves as I420.
#ifndef MODULES_VIDEO_CAPTURE_OHOS_VIDEO_CAPTURE_OHOS_H_
#define MODULES_VIDEO_CAPTURE_OHOS_VIDEO_CAPTURE_OHOS_H_

#include <EGL/egl.h>
#include <native_image/native_image.h>
#include <ohcamera/camera.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_capture/video_capture_impl.h"

struct OH_ImageReceiverNative;

namespace webrtc {

class EGLRenderContext;

namespace videocapturemodule {

enum CaptureMode : int32_t {
  kCaptureModeTexture = 0,
  kCaptureModeBuffer = 1,
};

class OhosImageReceiveOn {
 public:
  virtual int32_t OnImageReceiveOn(OH_ImageReceiverNative* receiver) = 0;

 protected:
  virtual ~OhosImageReceiveOn() = default;
};

class VideoCaptureOhos : public OhosImageReceiveOn, public VideoCaptureImpl {
 public:
  VideoCaptureOhos(int32_t capture_mode, bool enable_auto_rotation);

  // 0, -1, or the platform's code of the camera input. An id that names no camera fails.
  int32_t Open(const char* deviceUniqueId);

  int32_t OnImageReceiveOn(OH_ImageReceiverNative* receiver) override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool CaptureStarted() override { return running_.load(); }
  int32_t CaptureSettings(VideoCaptureCapability& settings) override {
    return VideoCaptureImpl::CaptureSettings(settings);
  }
  int32_t SetCaptureRotation(int32_t degrees) override;
  // Picks the supported range closest to `fps` on the current output and applies it; 0 or -1.
  int32_t SetCaptureFps(uint32_t fps);

  // The rotation the next frame carries.
  VideoRotation GetFrameRotation();
  const Camera_Profile* preview_profile() const { return preview_profile_; }
  const Camera_VideoProfile* video_profile() const { return video_profile_; }
  void set_use_video_output(bool use) { use_video_output_ = use; }

  // Called by the platform's camera manager and inputs.
  static void CameraManagerStatusCallback(Camera_Manager* manager, Camera_StatusInfo* status);
  static void OnCameraInputError(const Camera_Input* input, Camera_ErrorCode code);
  static void OnNativeImageFrameAvailable(void* context);

 protected:
  ~VideoCaptureOhos() override;

 private:
  void OnNativeFrameAvailable();
  void UpdateSensorOrientation();
  int32_t CameraInputCreateAndOpen();
  void CameraInputRelease();
  int32_t PreviewOutputCreate(uint32_t width, uint32_t height);
  int32_t VideoOutputCreate(uint32_t width, uint32_t height);
  int32_t OutputCreate(bool video, uint32_t width, uint32_t height);
  int32_t PreviewOutputRelease();
  int32_t VideoOutputRelease();
  void ReleaseTextureResources();
  int32_t CaptureSessionCreate();
  void CaptureSessionRelease();
  // Releases output, input and session; what a stop leaves behind.
  void ReleaseCapture();
  void GetClosestSupportedPreviewProfile(uint32_t width, uint32_t height);
  void GetClosestSupportedVideoProfile(uint32_t width, uint32_t height);
  // Buffer mode: a new receiver for the capture size, registered under its surface id; 0 or -1.
  int32_t GetImageReceiverSurfaceID(uint32_t width, uint32_t height);
  int32_t ReleaseImageReceiver();
  static void ImageReceiverCallback(OH_ImageReceiverNative* receiver);

 public:
  // Converts one NV21 picture of `height` rows `stride` bytes apart (width `width`) and delivers it; a buffer
  // shorter than the picture, a stride below the width or an empty picture is dropped.
  void DeliverNV21Buffer(const uint8_t* data, int32_t width, int32_t height, int32_t stride, size_t size);

 private:
  bool InitRenderContext();
  bool CreateNativeImage();
  bool CreateNativeWindow();
  void DestroyNativeImage();
  uint32_t ProfileWidth() const;
  uint32_t ProfileHeight() const;

  uint64_t receiver_surface_id_ = 0;
  OH_ImageReceiverNative* image_receiver_ = nullptr;
  Camera_Manager* camera_manager_ = nullptr;
  OHNativeWindow* native_window_ = nullptr;
  OH_NativeImage* native_image_ = nullptr;
  uint32_t texture_id_ = 0;
  EGLSurface pbuffer_surface_ = EGL_NO_SURFACE;
  OH_OnFrameAvailableListener frame_listener_{nullptr, nullptr};
  TextureInfo texture_info_;
  std::unique_ptr<EGLRenderContext> render_context_;
  bool use_video_output_ = false;
  // Cleared by the owner's stop and by the system taking the camera away (a platform thread).
  std::atomic<bool> running_{false};
  // Set when the system stopped the camera: the next start releases what the stop left first.
  std::atomic<bool> stopped_by_system_{false};
  Camera_Device* cameras_ = nullptr;
  uint32_t camera_count_ = 0;
  Camera_Input* camera_input_ = nullptr;
  Camera_PreviewOutput* preview_output_ = nullptr;
  Camera_VideoOutput* video_output_ = nullptr;
  Camera_CaptureSession* capture_session_ = nullptr;
  Camera_OutputCapability* output_capability_ = nullptr;
  const Camera_Profile* preview_profile_ = nullptr;
  const Camera_VideoProfile* video_profile_ = nullptr;
  uint32_t camera_index_ = 0;
  int32_t capture_rotation_ = 0;
  uint32_t sensor_orientation_ = 0;
  const int32_t capture_mode_;
  int32_t frame_counter_ = 0;
  const bool enable_auto_rotation_;
  CameraManager_Callbacks manager_callbacks_{nullptr};
  CameraInput_Callbacks input_callbacks_{nullptr};
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_OHOS_VIDEO_CAPTURE_OHOS_H_
