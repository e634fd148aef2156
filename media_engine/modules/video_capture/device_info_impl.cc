/*
 * Answers capability queries from a cached list that belongs to one device at a time. Each query
 * takes the API lock, lets EnsureCapabilities rebuild the list through the platform's
 * CreateCapabilityMap if another device is asked about, and then reads the list. Failures are
 * reported as -1.
 */
#include "modules/video_capture/device_info_impl.h"

#include <cstdlib>
#include <limits>

namespace webrtc {
namespace videocapturemodule {

bool DeviceInfoImpl::EnsureCapabilities(const char* id) {
  if (!id) return false;
  // A map with zero entries counts as built; a negative result is the failure.
  if (last_used_device_name_ != id) return CreateCapabilityMap(id) >= 0;
  return true;
}

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* deviceUniqueIdUTF8) {
  MutexLock lock(&api_lock_);
  if (!EnsureCapabilities(deviceUniqueIdUTF8)) return -1;
  return static_cast<int32_t>(capabilities_.size());
}

int32_t DeviceInfoImpl::GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability) {
  MutexLock lock(&api_lock_);
  if (!EnsureCapabilities(deviceUniqueIdUTF8)) return -1;
  if (deviceCapabilityNumber >= capabilities_.size()) return -1;
  capability = capabilities_[deviceCapabilityNumber];
  return 0;
}

int32_t DeviceInfoImpl::GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                                 const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) {
  MutexLock lock(&api_lock_);
  if (!EnsureCapabilities(deviceUniqueIdUTF8)) return -1;
  // Closest size first (the smallest one at least as large wins over any smaller), then the closest rate,
  // then the asked type.
  int32_t best = -1;
  int64_t best_size = std::numeric_limits<int64_t>::max();
  int32_t best_fps = std::numeric_limits<int32_t>::max();
  bool best_type = false;
  // Widened before multiplying, so large dimensions do not overflow 32 bits.
  const int64_t asked = static_cast<int64_t>(requested.width) * requested.height;
  for (size_t i = 0; i < capabilities_.size(); ++i) {
    const VideoCaptureCapability& c = capabilities_[i];
    const int64_t area = static_cast<int64_t>(c.width) * c.height;
    const bool covers = c.width >= requested.width && c.height >= requested.height;
    // Sizes that cover the request rank before every size that does not.
    const int64_t size = covers ? area - asked : std::numeric_limits<int64_t>::max() / 2 + (asked - area);
    const int32_t fps = std::abs(c.maxFPS - requested.maxFPS);
    const bool type = c.videoType == requested.videoType;
    // Asked for 1280x720, a 1920x1080 entry scores 2073600 - 921600 = 1152000, while 640x480 does
    // not cover the request and scores half the int64_t range plus 614400, so 1920x1080 wins.
    // Strict comparisons keep the earlier entry on a full tie.
    if (size < best_size || (size == best_size && (fps < best_fps || (fps == best_fps && type && !best_type)))) {
      best = static_cast<int32_t>(i);
      best_size = size;
      best_fps = fps;
      best_type = type;
    }
  }
  // Reached with an empty list; `resulting` is left untouched.
  if (best < 0) return -1;
  resulting = capabilities_[best];
  return best;
}

}  // namespace videocapturemodule
}  // namespace webrtc
