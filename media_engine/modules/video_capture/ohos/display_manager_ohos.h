// webrtc::DisplayManagerOhos: the default display's orientation and rotation for the capturers, kept up to date
// by one display-change listener. One instance per process, made on first use and kept until exit.
#ifndef MODULES_VIDEO_CAPTURE_OHOS_DISPLAY_MANAGER_OHOS_H_
#define MODULES_VIDEO_CAPTURE_OHOS_DISPLAY_MANAGER_OHOS_H_

#include <atomic>
#include <cstdint>
#include <memory>

namespace webrtc {

class DisplayManagerOhos {
 public:
  static std::shared_ptr<DisplayManagerOhos> GetInstance();
  ~DisplayManagerOhos();

  // Registers the listener and reads both values; its body runs once per process.
  void Init();
  // Rotation index 0..3 (0, 90, 180, 270 degrees).
  uint32_t GetDefaultDisplayRotation() const { return rotation_.load(std::memory_order_relaxed); }
  uint32_t GetDefaultDisplayOrientation() const { return orientation_.load(std::memory_order_relaxed); }
  void SetDefaultDisplayOrientation(uint32_t orientation);
  void SetDefaultDisplayRotation(uint32_t rotation);

  static void DisplayChangeCallback(uint64_t displayId);

 private:
  DisplayManagerOhos();

  // Written by the platform's display thread, read by capture threads.
  std::atomic<uint32_t> orientation_{0};
  std::atomic<uint32_t> rotation_{0};
  uint32_t listener_index_ = 0;
  std::atomic<bool> initialised_{false};
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_OHOS_DISPLAY_MANAGER_OHOS_H_
