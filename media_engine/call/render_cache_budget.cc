/*
 * Hands out a limited number of frame-cache shares to streams, identified by SSRC. OnCreateStream
 * takes a share and records the SSRC in streams_; OnDestroyStream returns a share only for a
 * recorded SSRC, so available_ plus the size of streams_ stays constant.
 */
#include "call/render_cache_budget.h"

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {

RenderCacheBudget RenderCacheBudget::FromTuning() {
  const ZRtcGlobalConfig& tuning = *ZRtcGlobalConfig::Instance();
  return RenderCacheBudget(tuning.enableSmartPerceptionRender(), static_cast<int16_t>(tuning.max_enable_spr_stream),
                           static_cast<int16_t>(tuning.spr_max_cached_frames));
}

RenderCacheBudget::RenderCacheBudget(bool enabled, int64_t max_streams, int64_t cache_frames)
    : enabled_(enabled), cache_frames_(std::max<int64_t>(cache_frames, 0)), available_(std::max<int64_t>(max_streams, 0)) {}

// The mutex cannot be moved, so the new object has its own; the other's lock guards just the
// members that change.
RenderCacheBudget::RenderCacheBudget(RenderCacheBudget&& other)
    : enabled_(other.enabled_), cache_frames_(other.cache_frames_) {
  MutexLock lock(&other.mutex_);
  available_ = other.available_;
  streams_ = std::move(other.streams_);
}

int64_t RenderCacheBudget::OnCreateStream(uint32_t ssrc) {
  MutexLock lock(&mutex_);
  // An SSRC that already holds a share gets 0, so it is never charged twice.
  if (!enabled_ || available_ <= 0 || cache_frames_ == 0 || streams_.count(ssrc)) return 0;
  --available_;
  streams_.insert(ssrc);
  RTC_LOG(LS_INFO) << "[SPR_ALLOC] ssrc: " << ssrc << " create smart-perception-render with max_cache_frames_cnt = "
                   << cache_frames_ << ", left: " << available_ << " streams avaliable to enable spr";
  return cache_frames_;
}

void RenderCacheBudget::OnDestroyStream(uint32_t ssrc) {
  MutexLock lock(&mutex_);
  // Streams that were refused a share, or already gave it back, change nothing here.
  if (streams_.erase(ssrc) == 0) return;
  ++available_;
  RTC_LOG(LS_INFO) << "[SPR_ALLOC] ssrc: " << ssrc
                   << " realease smart-perception-render with max_cache_frames_cnt = " << cache_frames_
                   << ", left: " << available_ << " streams avaliable to enable spr";
}

int64_t RenderCacheBudget::available() const {
  MutexLock lock(&mutex_);
  return available_;
}

}  // namespace webrtc
