// webrtc::VideoRenderInterface: the renderer of one view, a sink of video frames. Sources call OnFrame from
// their own threads; the surface operations come from the platform's callback thread.
#ifndef MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_INTERFACE_H_
#define MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_INTERFACE_H_

#include <memory>
#include <string>
#include <vector>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"

namespace webrtc {

using VideoScaleMode = int32_t;

class VideoRenderListener {
 public:
  virtual ~VideoRenderListener() = default;
  virtual void OnFirstFrameRendered() = 0;
};

// The surface operations default to nothing, for sinks that stand where a view's renderer would.
class VideoRenderInterface : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  ~VideoRenderInterface() override = default;
  // Binds to a native XComponent and registers its surface callbacks.
  virtual void AttachHandle(void* /*component*/) {}
  // Sets up drawing into a native window; `context` is an EGL context to share, or null.
  virtual bool Init(void* /*window*/, void* /*context*/, int /*width*/, int /*height*/) { return false; }
  virtual void SizeChange(int /*width*/, int /*height*/) {}
  virtual void ClearColor(const std::vector<float>& /*rgba*/) {}
  // Stops drawing; frames that still arrive are dropped.
  virtual void Release() = 0;
  virtual void SetScaleType(VideoScaleMode /*h_match*/, VideoScaleMode /*h_mismatch*/, VideoScaleMode /*v_match*/,
                            VideoScaleMode /*v_mismatch*/) {}
  virtual void SetMirror(bool /*mirror*/) {}
  virtual bool IsMirror() { return false; }
  virtual std::string GetXComponentId() { return std::string(); }
  virtual bool IsInited() { return false; }
  virtual void AddRenderListener(std::shared_ptr<VideoRenderListener> /*listener*/) {}
  virtual void RemoveRenderListener(std::shared_ptr<VideoRenderListener> /*listener*/) {}
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_INTERFACE_H_
