// The capturers of the capture manager: camera, screen, and the application-fed ("custom") one. Each drives
// its platform backend into its track source. start/stop flip an atomic running flag; everything else is
// serialised by the capture manager's lock.
// Results: 0 success, -1 failure, -2 wrong state (already running, not running, no track source), -6 no
// backend.
#ifndef ZMEDIA_VIDEO_Z_VIDEO_CAPTURER_H_
#define ZMEDIA_VIDEO_Z_VIDEO_CAPTURER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ZEngine/rtc_engine_defines.h"
#include "ZMedia/backends/capture_backend.h"
#include "ZMedia/video/z_video_track_source.h"
#include "api/video/video_rotation.h"

namespace ZRtcEngine {

class ZVideoCapturerBase {
 public:
  virtual ~ZVideoCapturerBase() = default;

  // -2 when already running; otherwise doStart's result (the capturer stays stopped when it fails).
  int start(const CapturerConfiguration& config);
  // -2 when not running; otherwise doStop's result (the capturer is stopped whatever it says).
  int stop();
  bool isRunning() const { return running_.load(); }

 protected:
  virtual int doStart(const CapturerConfiguration& config) = 0;
  virtual int doStop() = 0;
  // Derived destructors call this, so doStop runs while the derived object still exists.
  void stopIfRunning();

 private:
  std::atomic<bool> running_{false};
};

class ZCameraCapturer : public ZVideoCapturerBase {
 public:
  ZCameraCapturer(rtc::scoped_refptr<ZVideoTrackSource> source, std::shared_ptr<zrtc::PlatformContext> context);
  ~ZCameraCapturer() override;

  int SwitchCamera(bool front);
  int SetZoomRatio(float ratio);
  int EnableTorch(bool on);
  int SetFocusPosition(float x, float y);
  int EnableAutoFocus(bool on);
  int SetDeviceOrientation(int orientation);
  int ChangeCaptureFormat(int width, int height, int fps);
  bool IsFrontCamera() const;
  bool IsZoomSupported() const;
  bool IsTorchSupported() const;
  bool IsAutoFocusEnabled() const;
  float GetMaxZoomRatio() const;
  void SetOnCaptureFrameCallback(std::function<bool(VideoFrameData&)> callback);
  void EnableExternalCallback(bool enable);

 protected:
  int doStart(const CapturerConfiguration& config) override;
  int doStop() override;

 private:
  rtc::scoped_refptr<ZVideoTrackSource> source_;
  std::unique_ptr<ICameraCaptureBackend> backend_;
};

class ZScreenCapturer : public ZVideoCapturerBase {
 public:
  ZScreenCapturer(rtc::scoped_refptr<ZVideoTrackSource> source, std::shared_ptr<zrtc::PlatformContext> context);
  ~ZScreenCapturer() override;

  int SetScreenOrientation(int orientation);
  int SetMediaProjectionData(void* data);

 protected:
  int doStart(const CapturerConfiguration& config) override;
  int doStop() override;

 private:
  rtc::scoped_refptr<ZVideoTrackSource> source_;
  std::unique_ptr<IScreenCaptureBackend> backend_;
};

class ZCustomCapturer : public ZVideoCapturerBase {
 public:
  ZCustomCapturer(rtc::scoped_refptr<ZVideoTrackSource> source, bool flag,
                  std::shared_ptr<zrtc::PlatformContext> context);
  ~ZCustomCapturer() override;

  int PushExternalFrame(const webrtc::VideoFrame& frame);
  int PushI420Buffer(const uint8_t* y, int stride_y, const uint8_t* u, int stride_u, const uint8_t* v, int stride_v,
                     int width, int height, long timestamp_ns, webrtc::VideoRotation rotation);
  std::optional<webrtc::VideoFrame> ConvertBufferToVideoFrame(void* data, long size, VideoRotation rotation);
  int PushExternalFrameFromBuffer(void* data, long size, VideoRotation rotation);

 protected:
  int doStart(const CapturerConfiguration& config) override;
  int doStop() override;

 private:
  rtc::scoped_refptr<ZVideoTrackSource> source_;
  std::unique_ptr<ICustomCaptureBackend> backend_;
};

}  // namespace ZRtcEngine

#endif  // ZMEDIA_VIDEO_Z_VIDEO_CAPTURER_H_
