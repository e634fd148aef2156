// A capture device of the platform: it runs one camera and hands every picture to the registered sink; its
// DeviceInfo lists the devices and what each can deliver.
#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_

#include <cstdint>

#include "api/video/video_frame.h"
#include "api/video/video_rotation.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture_defines.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  class DeviceInfo {
   public:
    virtual uint32_t NumberOfDevices() = 0;
    // Name and unique id of a device; both buffers are always terminated when given.
    virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                  char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                                  char* productUniqueIdUTF8 = nullptr, uint32_t productUniqueIdUTF8Length = 0) = 0;
    virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
    virtual int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                  VideoCaptureCapability& capability) = 0;
    // How the device is mounted: how far its pictures are turned.
    virtual int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoRotation& orientation) = 0;
    // Index of the capability closest to `requested`, copied into `resulting`; -1 when there is none.
    virtual int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
                                             VideoCaptureCapability& resulting) = 0;
    virtual int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8, const char* dialogTitleUTF8,
                                                    void* parentWindow, uint32_t positionX, uint32_t positionY) = 0;
    virtual ~DeviceInfo() = default;
  };

  // The sink gets every frame on the platform's capture thread until it is deregistered.
  virtual void RegisterCaptureDataCallback(rtc::VideoSinkInterface<VideoFrame>* dataCallback) = 0;
  virtual void DeRegisterCaptureDataCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
  // Degrees the delivered pictures are to be turned by: 0, 90, 180 or 270.
  virtual int32_t SetCaptureRotation(int32_t degrees) = 0;

 protected:
  ~VideoCaptureModule() override = default;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
