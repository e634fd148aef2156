// The platform halves of the capturers. Each capturer owns one backend made by the backend's Create; frames
// never pass through a backend: it binds the capturer's track source as a sink of the platform's frame source.
// Backends are serialised by their capturers (under the capture manager's lock).
#ifndef ZMEDIA_BACKENDS_CAPTURE_BACKEND_H_
#define ZMEDIA_BACKENDS_CAPTURE_BACKEND_H_

#include <functional>
#include <memory>
#include <optional>

#include "ZEngine/rtc_engine_defines.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"

namespace zrtc {
class PlatformContext;
}  // namespace zrtc

namespace ZRtcEngine {

class ICameraCaptureBackend {
 public:
  // Null when the platform has no camera road.
  static std::unique_ptr<ICameraCaptureBackend> Create(std::shared_ptr<zrtc::PlatformContext> context);

  virtual ~ICameraCaptureBackend() = default;
  virtual int Start(const CapturerConfiguration& config, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) = 0;
  virtual int Stop() = 0;
  virtual bool IsRunning() const = 0;
  virtual int SwitchCamera(bool front) = 0;
  virtual int SetZoomRatio(float ratio) = 0;
  virtual int EnableTorch(bool on) = 0;
  virtual int SetFocusPosition(float x, float y) = 0;
  virtual int EnableAutoFocus(bool on) = 0;
  virtual int SetDeviceOrientation(int orientation) = 0;
  virtual int ChangeCaptureFormat(int width, int height, int fps) = 0;
  virtual bool IsFrontCamera() const = 0;
  virtual bool IsZoomSupported() const = 0;
  virtual bool IsTorchSupported() const = 0;
  virtual bool IsAutoFocusEnabled() const = 0;
  virtual float GetMaxZoomRatio() const = 0;
  virtual int SetBeautyEffect(bool on) = 0;
  virtual int SetWhitenessLevel(float level) = 0;
  virtual int SetBeautyLevel(float level) = 0;
  virtual int SetToneLevel(float level) = 0;
  virtual void SetOnCaptureFrameCallback(std::function<bool(VideoFrameData&)> /*callback*/) {}
  virtual void EnableExternalCallback(bool /*enable*/) {}
};

class IScreenCaptureBackend {
 public:
  // Null when the platform has no screen road.
  static std::unique_ptr<IScreenCaptureBackend> Create(std::shared_ptr<zrtc::PlatformContext> context);

  virtual ~IScreenCaptureBackend() = default;
  virtual int Start(const CapturerConfiguration& config, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) = 0;
  virtual int Stop() = 0;
  virtual bool IsRunning() const = 0;
  virtual int SetScreenOrientation(int orientation) = 0;
  virtual int SetMediaProjectionData(void* /*data*/) { return 0; }
};

class ICustomCaptureBackend {
 public:
  static std::unique_ptr<ICustomCaptureBackend> Create(std::shared_ptr<zrtc::PlatformContext> context);

  virtual ~ICustomCaptureBackend() = default;
  virtual int Start(const CapturerConfiguration& config) = 0;
  virtual int Stop() = 0;
  // A frame made from an application buffer; none on this platform.
  virtual std::optional<webrtc::VideoFrame> FeedBuffer(void* /*data*/, long /*size*/, VideoRotation /*rotation*/) {
    return std::nullopt;
  }
};

}  // namespace ZRtcEngine

#endif  // ZMEDIA_BACKENDS_CAPTURE_BACKEND_H_
