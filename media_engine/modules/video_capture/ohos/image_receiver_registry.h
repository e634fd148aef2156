// The process-wide routing of platform camera callbacks to modules: the most recently made module (for the
// camera manager's status callback) and the modules by the surface id of their image receiver. Built on first
// use, never destroyed (platform threads may call back until exit).
#ifndef MODULES_VIDEO_CAPTURE_OHOS_IMAGE_RECEIVER_REGISTRY_H_
#define MODULES_VIDEO_CAPTURE_OHOS_IMAGE_RECEIVER_REGISTRY_H_

#include <cstdint>
#include <map>
#include <mutex>

namespace webrtc {
namespace videocapturemodule {

class OhosImageReceiveOn;
class VideoCaptureOhos;

struct ImageReceiverRegistry {
  static ImageReceiverRegistry& Get() {
    static ImageReceiverRegistry* registry = new ImageReceiverRegistry();
    return *registry;
  }

  // Each takes the mutex.
  void SetReceiverOnCb(uint64_t id, OhosImageReceiveOn* target) {
    std::lock_guard<std::mutex> lock(mutex);
    receivers[id] = target;
  }
  void RemoveReceiverOnCb(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    receivers.erase(id);
  }

  std::mutex mutex;
  VideoCaptureOhos* current_module = nullptr;
  std::map<uint64_t, OhosImageReceiveOn*> receivers;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_OHOS_IMAGE_RECEIVER_REGISTRY_H_
