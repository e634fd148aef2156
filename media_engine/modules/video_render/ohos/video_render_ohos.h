// webrtc::VideoRenderOhos: the renderer of one ArkUI XComponent. Sources call OnFrame from their threads; the
// component's surface callbacks (platform thread) start, resize and end it. Every drawing operation is posted
// to its own "VideoRenderOhos" thread, where a BaseVideoRender holds the drawing state.
#ifndef MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_OHOS_H_
#define MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_OHOS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modules/video_render/ohos/video_render_interface.h"

namespace rtc {
class Thread;
}

namespace webrtc {

class BaseVideoRender;

class VideoRenderOhos : public VideoRenderInterface {
 public:
  VideoRenderOhos();
  ~VideoRenderOhos() override;

  void OnFrame(const VideoFrame& frame) override;
  void AttachHandle(void* component) override;
  bool Init(void* window, void* context, int width, int height) override;
  void SizeChange(int width, int height) override;
  void ClearColor(const std::vector<float>& rgba) override;
  void Release() override;
  void SetScaleType(VideoScaleMode h_match, VideoScaleMode h_mismatch, VideoScaleMode v_match,
                    VideoScaleMode v_mismatch) override;
  void SetMirror(bool mirror) override;
  bool IsMirror() override;
  std::string GetXComponentId() override;
  bool IsInited() override;
  void AddRenderListener(std::shared_ptr<VideoRenderListener> listener) override;
  void RemoveRenderListener(std::shared_ptr<VideoRenderListener> listener) override;

  bool running() const { return running_; }
  // Runs what is queued on the render thread so far, then returns (tests).
  void FlushForTesting();
  // For tests: the drawing state (touch it only between flushes).
  const std::shared_ptr<BaseVideoRender>& render() const { return render_; }

  // The component's surface callbacks; they find the renderer by the component's id.
  static void OnSurfaceCreatedCB(void* component, void* window);
  static void OnSurfaceChangedCB(void* component, void* window);
  static void OnSurfaceDestroyedCB(void* component, void* window);

 private:
  void StartRenderThread();
  void StopRenderThread();
  void RunOnRenderThread(std::function<void()> task);

  std::mutex id_mutex_;
  std::string id_;
  const std::shared_ptr<BaseVideoRender> render_;
  std::mutex thread_mutex_;
  std::unique_ptr<rtc::Thread> thread_;
  std::atomic<bool> running_{false};
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_OHOS_H_
