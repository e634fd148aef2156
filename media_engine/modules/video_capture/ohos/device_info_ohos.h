// webrtc::videocapturemodule::DeviceInfoOhos: the platform's cameras through the camera manager; names the back
// or the front camera, reports mounting orientations and builds capability lists from preview profiles.
#ifndef MODULES_VIDEO_CAPTURE_OHOS_DEVICE_INFO_OHOS_H_
#define MODULES_VIDEO_CAPTURE_OHOS_DEVICE_INFO_OHOS_H_

#include <ohcamera/camera.h>

#include "modules/video_capture/device_info_impl.h"

namespace webrtc {
namespace videocapturemodule {

class DeviceInfoOhos : public DeviceInfoImpl {
 public:
  DeviceInfoOhos() = default;
  ~DeviceInfoOhos() override;

  // Obtains the camera manager; true when it is held.
  bool Open();

  uint32_t NumberOfDevices() override;
  // Device number 0 asks for the back camera, any other for the front one. Always -1: callers read the
  // unique-id buffer, which is left as it was when no camera has that position.
  int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                        char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                        char* productUniqueIdUTF8 = nullptr, uint32_t productUniqueIdUTF8Length = 0) override;
  int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoRotation& orientation) override;
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return -1; }
  int32_t Init() override;

 protected:
  int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) override;

 private:
  // Re-reads the camera list; the API lock is held.
  uint32_t RefreshCameras();
  void ForgetCameras();

  Camera_Manager* camera_manager_ = nullptr;
  Camera_Device* cameras_ = nullptr;
  uint32_t camera_count_ = 0;
  bool initialised_ = false;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_OHOS_DEVICE_INFO_OHOS_H_
