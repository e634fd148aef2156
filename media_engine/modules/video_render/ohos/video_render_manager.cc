/*
 * Keeps one renderer per id in a map guarded by a single mutex, and hands out shared pointers that
 * stay valid after the entry is removed.
 */
#include "modules/video_render/ohos/video_render_manager.h"

#include "modules/video_render/ohos/video_render_ohos.h"

#include <utility>

namespace webrtc {

VideoRenderManagerImpl* VideoRenderManagerImpl::GetInstance() {
  static VideoRenderManagerImpl* instance = new VideoRenderManagerImpl();
  return instance;
}

std::shared_ptr<VideoRenderInterface> VideoRenderManagerImpl::CreateRender(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  // operator[] inserts an empty pointer for a new id, and the next line fills it. Lookup and
  // creation share one lock, so two callers cannot create rival renderers.
  std::shared_ptr<VideoRenderInterface>& entry = renderers_[id];
  if (!entry) entry = std::make_shared<VideoRenderOhos>();
  return entry;
}

std::shared_ptr<VideoRenderInterface> VideoRenderManagerImpl::GetRender(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = renderers_.find(id);
  return it == renderers_.end() ? nullptr : it->second;
}

void VideoRenderManagerImpl::DisposeRender(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = renderers_.find(id);
  if (it == renderers_.end()) return;
  // lock_ is not recursive, so nothing that Release waits for may call this registry.
  it->second->Release();
  renderers_.erase(it);
}

void VideoRenderManagerImpl::RegisterRenderForTesting(const std::string& id,
                                                      std::shared_ptr<VideoRenderInterface> renderer) {
  std::lock_guard<std::mutex> lock(lock_);
  // Replaces an earlier entry without calling Release on it.
  renderers_[id] = std::move(renderer);
}

}  // namespace webrtc
