// The part of a device list every platform shares: the capability list of the last device asked about,
// built by the platform's CreateCapabilityMap under the API lock.
#ifndef MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_
#define MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_

#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {
namespace videocapturemodule {

class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
 public:
  DeviceInfoImpl() = default;
  ~DeviceInfoImpl() override = default;

  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  virtual int32_t Init() = 0;

 protected:
  // Fills the capability list for the device and records it as the last used; the API lock is held.
  virtual int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) = 0;

  std::vector<VideoCaptureCapability> capabilities_;
  Mutex api_lock_;
  std::string last_used_device_name_;

 private:
  // Builds the list when `id` is not the device it holds; the API lock is held. False for a null id or a
  // list that cannot be built.
  bool EnsureCapabilities(const char* id);
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_
