// The process-wide registry that ties an XComponent id to the one renderer drawing into that component's
// surface. Sources that must be shown look renderers up by id and add them as sinks. Any thread.
#ifndef MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_MANAGER_H_
#define MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_MANAGER_H_

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "modules/video_render/ohos/video_render_interface.h"

namespace webrtc {

class VideoRenderManager {
 public:
  virtual std::shared_ptr<VideoRenderInterface> CreateRender(const std::string& id) = 0;
  virtual std::shared_ptr<VideoRenderInterface> GetRender(const std::string& id) = 0;
  virtual void DisposeRender(const std::string& id) = 0;

 protected:
  ~VideoRenderManager() = default;
};

class VideoRenderManagerImpl : public VideoRenderManager {
 public:
  // Created on first use, never destroyed.
  static VideoRenderManagerImpl* GetInstance();

  // The renderer registered under `id`, or a new XComponent renderer stored under it. Never null.
  std::shared_ptr<VideoRenderInterface> CreateRender(const std::string& id) override;
  // The renderer registered for `id`, or empty; never creates one.
  std::shared_ptr<VideoRenderInterface> GetRender(const std::string& id) override;
  // Releases (under the registry's lock) and forgets the renderer of `id`; nothing for an unknown id.
  void DisposeRender(const std::string& id) override;

  // Registers `renderer` under `id` the way a loaded XComponent does.
  void RegisterRenderForTesting(const std::string& id, std::shared_ptr<VideoRenderInterface> renderer);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<VideoRenderInterface>> renderers_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_RENDER_OHOS_VIDEO_RENDER_MANAGER_H_
