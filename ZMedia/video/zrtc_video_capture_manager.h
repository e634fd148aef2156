// The engine's single owner of local video capture: the camera, screen and application-fed capturers and the
// two track sources the room publishes (one shared by the camera and the application-fed frames, one for the
// screen). Each part is made at its first use. Every operation takes the manager's mutex; frames reach the
// sources on the pushing or capturing thread.
#ifndef ZMEDIA_VIDEO_ZRTC_VIDEO_CAPTURE_MANAGER_H_
#define ZMEDIA_VIDEO_ZRTC_VIDEO_CAPTURE_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEngine/rtc_engine_defines.h"
#include "ZMedia/video/z_video_capturer.h"
#include "ZMedia/video/z_video_track_source.h"
#include "api/video/video_frame.h"

namespace ZRtcEngine {

class ZRtcVideoCaptureManager {
 public:
  ZRtcVideoCaptureManager();
  ~ZRtcVideoCaptureManager();

  void SetPlatformContext(std::shared_ptr<zrtc::PlatformContext> context);
  void SetOnCaptureFrameCallback(std::function<bool(VideoFrameData&)> callback);
  void EnableExternalCallback(bool enable);

  // 0 when the camera already runs (with a warning); otherwise the capturer's start result.
  int StartCameraCapture(const CapturerConfiguration& config);
  int StopCameraCapture();
  bool IsCameraCapturing();
  // Owned by the manager; the engine calls the camera controls on it without the manager's lock.
  ZCameraCapturer* CameraCapturer();
  rtc::scoped_refptr<ZVideoTrackSource> VideoSource();

  int StartCustomCapture(const CapturerConfiguration& config);
  int StopCustomCapture();
  bool IsCustomCapturing();
  ZCustomCapturer* CustomCapturer();
  // Hands an application frame to the camera source, starting the application-fed capture on the first one.
  int PushExternalVideoFrame(int sourceType, const webrtc::VideoFrame& frame);
  int PushExternalVideoFrameFromBuffer(int sourceType, void* data, long size, VideoRotation rotation);

  int StartScreenCapture(const CapturerConfiguration& config);
  int StopScreenCapture();
  ZScreenCapturer* ScreenCapturer();
  rtc::scoped_refptr<ZVideoTrackSource> ScreenSource();
  // -7 without a screen capturer (nothing is made).
  int SetScreenOrientation(int orientation);
  int SetMediaProjectionData(void* data);

 private:
  void EnsureVideoSourceInited_NoLock();
  void EnsureCameraInited_NoLock();
  void EnsureCustomInited_NoLock();
  void EnsureScreenInited_NoLock();
  void UpdateExternalFrameStats(int width, int height);

  std::mutex mutex_;
  std::shared_ptr<zrtc::PlatformContext> platformContext_;
  bool externalCallbackEnabled_ = false;
  std::function<bool(VideoFrameData&)> captureFrameCallback_;
  rtc::scoped_refptr<ZVideoTrackSource> videoSource_;
  std::unique_ptr<ZCameraCapturer> cameraCapturer_;
  std::unique_ptr<ZCustomCapturer> customCapturer_;
  rtc::scoped_refptr<ZVideoTrackSource> screenSource_;
  std::unique_ptr<ZScreenCapturer> screenCapturer_;

  // External-frame statistics, logged every 5 s.
  std::atomic<uint64_t> totalFrames_{0};
  std::atomic<uint64_t> intervalFrames_{0};
  std::atomic<int64_t> lastReportMs_{-1};  // -1: never
};

}  // namespace ZRtcEngine

#endif  // ZMEDIA_VIDEO_ZRTC_VIDEO_CAPTURE_MANAGER_H_
