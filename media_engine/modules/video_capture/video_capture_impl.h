// The part of a capture module every platform shares: the data callback, the device id and the requested
// capability. Create and CreateDeviceInfo are the platform's.
#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

#include <cstdint>
#include <string>

#include "api/scoped_refptr.h"
#include "modules/video_capture/video_capture.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {
namespace videocapturemodule {

class VideoCaptureImpl : public VideoCaptureModule {
 public:
  // Null when the id is null or names no device the platform can open.
  static rtc::scoped_refptr<VideoCaptureModule> Create(const char* deviceUniqueIdUTF8);
  // Owned by the caller; null when the platform's devices cannot be listed.
  static DeviceInfo* CreateDeviceInfo();

  void RegisterCaptureDataCallback(rtc::VideoSinkInterface<VideoFrame>* dataCallback) override;
  // Returns once no frame is being delivered to the old sink.
  void DeRegisterCaptureDataCallback() override;
  const char* CurrentDeviceName() const override { return device_unique_id_.c_str(); }
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;

  // Hands the frame to the registered sink on the calling thread; 0, or -1 with no sink.
  int32_t DeliverCapturedFrame(VideoFrame& frame);
  uint64_t delivered_frames() const;

 protected:
  VideoCaptureImpl() = default;
  ~VideoCaptureImpl() override = default;

  std::string device_unique_id_;
  VideoCaptureCapability requested_capability_{640, 480, 30, VideoType::kUnknown, false};

 private:
  mutable Mutex callback_lock_;
  rtc::VideoSinkInterface<VideoFrame>* data_callback_ = nullptr;
  uint64_t delivered_frames_ = 0;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
