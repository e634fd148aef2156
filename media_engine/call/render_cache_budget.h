// How many of a call's video receive streams may cache decoded frames in the smart render queue at once.
// A stream created while the budget lasts gets the configured cache size and takes one from the budget;
// destroying it gives that one back. Thread-safe.
#ifndef CALL_RENDER_CACHE_BUDGET_H_
#define CALL_RENDER_CACHE_BUDGET_H_

#include <cstdint>
#include <set>

#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class RenderCacheBudget {
 public:
  // From the tuning configuration: enable_smart_perception_render (as it is now), max_enable_spr_stream,
  // spr_max_cached_frames.
  static RenderCacheBudget FromTuning();
  RenderCacheBudget(bool enabled, int64_t max_streams, int64_t cache_frames);
  RenderCacheBudget(RenderCacheBudget&& other);

  // The cache size for a new receive stream of `ssrc`: the configured size while the budget lasts, else 0.
  int64_t OnCreateStream(uint32_t ssrc);
  // A stream that got a cache size gives its share back.
  void OnDestroyStream(uint32_t ssrc);
  int64_t available() const;

 private:
  const bool enabled_;
  const int64_t cache_frames_;
  mutable Mutex mutex_;
  int64_t available_;
  std::set<uint32_t> streams_;
};

}  // namespace webrtc

#endif  // CALL_RENDER_CACHE_BUDGET_H_
