/*
 * Two queues hold decoded frames until they should be shown. Frames enter through AddFrame and
 * leave one at a time through FrameToRender. The first queue sorts by render time and checks the
 * clock itself before it gives up a frame. The second sorts by frame id and hands out its front
 * frame whenever asked, so its caller has to go by AddFrame's result or GetRenderDecision, which
 * weighs the cache fill against a target grown from past stalls. Each release there updates the
 * rate and release time that the next decision reads. Nothing here takes a lock.
 */
#include "common_video/video_render_frames.h"

#include <algorithm>
#include <limits>

#include "common_video/video_render_block_stat.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"

namespace webrtc {
namespace {

// The render queue's own block statistics start again once they cover this much.
constexpr uint32_t kBlockStatResetMs = 10000;
// Beyond the target by more than this many frames, new frames are discarded.
constexpr int64_t kMaxFramesBeyondTarget = 20;
constexpr int32_t kFirstRenderRate = 10;

// An out-of-range delay falls back to the minimum instead of the nearest bound: 600 gives 10, not
// 500.
uint32_t BoundedRenderDelay(uint32_t render_delay_ms) {
  return render_delay_ms >= VideoRenderFramesV2::kMinRenderDelayMs &&
                 render_delay_ms <= VideoRenderFramesV2::kMaxRenderDelayMs
             ? render_delay_ms
             : VideoRenderFramesV2::kMinRenderDelayMs;
}

int16_t ClampToInt16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// Frames dropped over the queue's life, cached frames at its end included.
void RecordDropped(int64_t dropped) {
  RTC_HISTOGRAM_COUNTS("WebRTC.Video.DroppedFrames.RenderQueue", static_cast<int>(std::min<int64_t>(dropped, INT32_MAX)),
                       1, 1000, 50);
  RTC_LOG(LS_SENSITIVE) << "WebRTC.Video.DroppedFrames.RenderQueue " << dropped;
}

}  // namespace

VideoRenderFrames::VideoRenderFrames(Clock* clock, uint32_t render_delay_ms)
    : clock_(clock), render_delay_ms_(BoundedRenderDelay(render_delay_ms)) {}

VideoRenderFrames::~VideoRenderFrames() { RecordDropped(frames_dropped_ + static_cast<int64_t>(frames_.size())); }

int32_t VideoRenderFrames::AddFrame(VideoFrame&& frame) {
  const int64_t now = clock_->TimeInMilliseconds();
  // An empty queue accepts even a very late frame, so a stream that runs late throughout still
  // shows something. Exactly 500 ms late is still accepted.
  if (!frames_.empty() && frame.render_time_ms() + kOldFrameLimitMs < now) {
    RTC_LOG(LS_WARNING) << "Too old frame, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kDropped;
  }
  if (frame.render_time_ms() > now + kFutureFrameLimitMs) {
    RTC_LOG(LS_WARNING) << "Frame too long into the future, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kDropped;
  }
  // Inserting before the first strictly later frame keeps the list sorted, and frames with equal
  // render times stay in arrival order.
  auto it = std::find_if(frames_.begin(), frames_.end(),
                         [&](const VideoFrame& queued) { return queued.render_time_ms() > frame.render_time_ms(); });
  frames_.insert(it, std::move(frame));
  return kHold;
}

std::optional<VideoFrame> VideoRenderFrames::FrameToRender() {
  if (frames_.empty() || TimeToNextFrameRelease() > 0) return std::nullopt;
  VideoFrame frame = std::move(frames_.front());
  frames_.pop_front();
  last_render_time_ms_ = clock_->TimeInMilliseconds();
  ++frames_rendered_;
  return frame;
}

// A frame may leave render_delay_ms_ before its render time: due in 50 ms with a delay of 10, it
// waits 40. FrameToRender relies on 0 meaning due now.
uint32_t VideoRenderFrames::TimeToNextFrameRelease() {
  if (frames_.empty()) return kWaitWhenEmptyMs;
  const int64_t wait =
      frames_.front().render_time_ms() - clock_->TimeInMilliseconds() - static_cast<int64_t>(render_delay_ms_);
  return wait < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(wait, UINT32_MAX));
}

bool VideoRenderFrames::HasPendingFrames() const { return !frames_.empty(); }

VideoRenderFramesInterface::Stats VideoRenderFrames::GetAndResetStats() {
  const int64_t now = clock_->TimeInMilliseconds();
  Stats stats;
  // The first read has no earlier one to measure from and reports a fixed rate. A later read
  // within the same millisecond leaves the rate at 0, which avoids dividing by zero.
  if (!last_stats_time_ms_) {
    stats.render_rate = kFirstRenderRate;
  } else if (now > *last_stats_time_ms_) {
    stats.render_rate =
        static_cast<int32_t>(frames_rendered_ * 1000.0 / static_cast<double>(now - *last_stats_time_ms_));
  }
  stats.frames_dropped = static_cast<int32_t>(std::min<int64_t>(frames_dropped_, INT32_MAX));
  frames_rendered_ = 0;
  frames_dropped_ = 0;
  last_stats_time_ms_ = now;
  return stats;
}

// min_expected_fps_ is computed from the two thresholds, so they must stay declared before it in
// the class. With 200 ms and 5 % it is 95 * 5 / 100 = 4.75, cut to 4. The floor of 2 keeps the
// division by expected_fps_ in GetRenderDecision away from zero.
VideoRenderFramesV2::VideoRenderFramesV2(Clock* clock, uint32_t render_delay_ms, int64_t max_cached_frames,
                                         std::shared_ptr<VideoRenderBlockStat> block_stat)
    : clock_(clock),
      render_delay_ms_(BoundedRenderDelay(render_delay_ms)),
      block_stat_(std::move(block_stat)),
      init_cached_frames_(ZRtcGlobalConfig::Instance()->spr_init_cached_frames),
      max_cached_frames_(std::max<int64_t>(max_cached_frames, 0)),
      block_threshold_ms_(ZRtcGlobalConfig::Instance()->spr_block_threshold_ms),
      block_ratio_threshold_(static_cast<float>(ZRtcGlobalConfig::Instance()->spr_block_ratio_threshold)),
      min_expected_fps_(ClampToInt16(std::max<int64_t>(
          2, static_cast<int64_t>((100 - block_ratio_threshold_) *
                                  static_cast<float>(block_threshold_ms_ > 0 ? 1000 / block_threshold_ms_ : 0) /
                                  100)))),
      render_rate_(1000, 1000) {
  RTC_LOG(LS_INFO) << "[SPR] Init VideoRenderFramesV2 with parameters:" << " init_cached_frames_=" << init_cached_frames_
                   << ", max_cached_frames_=" << max_cached_frames_ << ", block_threshold_ms_=" << block_threshold_ms_
                   << ", block_ratio_threshold_=" << block_ratio_threshold_
                   << ", block_stat_=" << (block_stat_ ? "valid" : "null");
}

VideoRenderFramesV2::~VideoRenderFramesV2() {
  RecordDropped(frames_dropped_ + static_cast<int64_t>(frames_.size()));
}

int32_t VideoRenderFramesV2::AddFrame(VideoFrame&& frame) {
  if (frame.video_frame_buffer()) frame.set_video_frame_buffer(frame.video_frame_buffer()->ToI420());
  const int64_t now = clock_->TimeInMilliseconds();
  if (!frames_.empty() && frame.render_time_ms() + kOldFrameLimitMs < now) {
    RTC_LOG(LS_WARNING) << "[SPR] Drop too old frame, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kDropped;
  }
  if (frame.render_time_ms() > now + kFutureFrameLimitMs) {
    RTC_LOG(LS_WARNING) << "[SPR] Drop frame too long into the future, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kDropped;
  }
  // Decided before the insertion, so the count it compares with the target leaves out the new
  // frame.
  const int32_t decision = GetRenderDecision(now);
  // This discard does not add to frames_dropped_, unlike the two above.
  if (decision == kDecisionTooManyCached) return kDropped;
  if (decision == kDecisionHold) frame.set_is_cached(true);
  frame.set_cache_start_time_ms(now);
  // The unwrapped id keeps growing past the 16-bit wrap, so 0 after 65535 is stored as the next
  // higher key. If the key is already queued, emplace keeps the older frame.
  frames_.emplace(id_unwrapper_.Unwrap(frame.id()), std::move(frame));
  // Decision and AddResult share their numeric values, so hold and render pass straight through;
  // changing one enum means changing the other.
  return decision;
}

// Each call that gets past the first check moves the smoothed stall values one more step, so they
// settle by number of calls, not by elapsed time.
int32_t VideoRenderFramesV2::GetRenderDecision(int64_t now_ms) {
  if (now_ms == 0) now_ms = clock_->TimeInMilliseconds();
  current_average_fps_ = ClampToInt16(render_rate_.Rate(now_ms).value_or(0));
  const int64_t since_last_render = now_ms - last_render_time_ms_;
  // Renders before the gap since the last release reaches the stall threshold: with 200 ms, from
  // 186 ms on. Before any release the last time is 0, so the first frame normally goes out here
  // too. The statistics and the cache limit are not looked at on this path.
  if (since_last_render > block_threshold_ms_ - 15) return kDecisionRender;

  uint32_t render_duration = 0, block_duration = 0;
  uint16_t block_count = 0;
  float loss = 0;
  // The reset flag comes from the previous read, so statistics that grew past the limit are still
  // used once before they restart. Without block_stat_ everything stays 0 and the target is at
  // most one frame.
  if (block_stat_) {
    block_stat_->GetBlockStats(&render_duration, &block_duration, &block_count, &loss,
                               last_render_duration_ms_ > kBlockStatResetMs);
  }
  last_render_duration_ms_ = render_duration;
  last_block_duration_ms_ = block_duration;
  last_block_count_ = block_count;
  last_loss_ratio_ = loss;
  // Share of the rendering time spent stalled, in percent: 300 ms out of 3000 gives 10.
  const float block_ratio = block_count > 0 && render_duration > 0
                                ? static_cast<float>(block_duration) * 100.0f / static_cast<float>(render_duration)
                                : 0.0f;
  // Rises fast (quarter steps), falls slowly (sixteenth steps, and only over more than a second).
  if (render_duration > 1000 || block_ratio > current_block_ratio_) {
    // The mean stall length. With samples of 400 the average climbs from 0 to 100, then 175; a
    // sample of 0 would take 400 down only to 375.
    const int64_t sample = block_count > 0 ? block_duration / block_count : 0;
    average_block_duration_ms_ = average_block_duration_ms_ < sample ? (3 * average_block_duration_ms_ + sample) / 4
                                                                     : (15 * average_block_duration_ms_ + sample) / 16;
    current_block_ratio_ = block_ratio > current_block_ratio_ ? (3 * current_block_ratio_ + block_ratio) * 0.25f
                                                              : (15 * current_block_ratio_ + block_ratio) * 0.0625f;
  }
  // Stalls above the tolerated ratio stretch the cache in proportion: a ratio of 10 against a
  // threshold of 5, with 400 ms stalls, asks for 800 ms.
  target_total_cached_duration_ms_ =
      block_ratio_threshold_ > 0
          ? static_cast<int64_t>(current_block_ratio_ / block_ratio_threshold_ *
                                 static_cast<float>(average_block_duration_ms_))
          : 0;
  // One frame per threshold interval plus one: 800 / 200 + 1 = 5, then capped by
  // max_cached_frames_. A maximum of 0 makes the target 0.
  const int64_t target =
      block_threshold_ms_ > 0 ? target_total_cached_duration_ms_ / block_threshold_ms_ + 1 : 1;
  target_cached_frames_cnt_ = ClampToInt16(std::min<int64_t>(target, max_cached_frames_));
  current_cached_frames_cnt_ = ClampToInt16(static_cast<int64_t>(frames_.size()));
  const int64_t n = current_cached_frames_cnt_;
  const int64_t t = target_cached_frames_cnt_;
  // A surplus raises the pace by 2 fps per frame: an average of 25 with two frames too many gives
  // 29.
  expected_fps_ = ClampToInt16(std::max<int64_t>(min_expected_fps_, current_average_fps_ + 2 * (n - t)));
  if (n < t) return kDecisionHold;
  // With a target of 3, the discard starts once 24 frames are cached. This has to come before the
  // surplus check below, which would otherwise catch most of these cases.
  if (n > t + kMaxFramesBeyondTarget) return kDecisionTooManyCached;
  if (n > t && since_last_render > 10) return kDecisionRender;
  // At the target, a frame goes out after half the expected frame interval: more than 20 ms at 25
  // fps, or 125 ms at 4 fps.
  return since_last_render > 500 / expected_fps_ ? kDecisionRender : kDecisionHold;
}

// Checks neither render time nor decision; it takes the smallest id.
std::optional<VideoFrame> VideoRenderFramesV2::FrameToRender() {
  if (frames_.empty()) return std::nullopt;
  const int64_t now = clock_->TimeInMilliseconds();
  VideoFrame frame = std::move(frames_.begin()->second);
  frames_.erase(frames_.begin());
  ++frames_rendered_;
  render_rate_.Update(1, now);
  last_render_interval_ms_ = last_render_time_ms_ == 0 ? 0 : now - last_render_time_ms_;
  last_render_time_ms_ = now;
  last_rendered_frame_id_ = frame.id();
  // A frame that was not held counts as a 0 ms sample, so one such frame and one held for 30 ms
  // average 15.
  const int64_t cached_ms = frame.is_cached() ? now - frame.cache_start_time_ms() : 0;
  // The average starts afresh after kMaxCachedTimeSamples samples, or earlier if the sum would
  // overflow.
  if (cached_time_count_ >= kMaxCachedTimeSamples ||
      cached_time_sum_ms_ > std::numeric_limits<int64_t>::max() - std::max<int64_t>(cached_ms, 0)) {
    cached_time_sum_ms_ = 0;
    cached_time_count_ = 0;
  }
  cached_time_sum_ms_ += cached_ms;
  ++cached_time_count_;
  return frame;
}

uint32_t VideoRenderFramesV2::TimeToNextFrameRelease() {
  if (frames_.empty()) return kWaitWhenEmptyMs;
  const int64_t wait = frames_.begin()->second.render_time_ms() -
                       (clock_->TimeInMilliseconds() + static_cast<int64_t>(render_delay_ms_));
  // An overdue frame gives 10 ms instead of the first queue's 0, while a wait from 0 to 9 ms is
  // returned unchanged.
  return wait < 0 ? kMinRenderDelayMs : static_cast<uint32_t>(std::min<int64_t>(wait, UINT32_MAX));
}

bool VideoRenderFramesV2::HasPendingFrames() const { return !frames_.empty(); }

VideoRenderFramesInterface::Stats VideoRenderFramesV2::GetAndResetStats() {
  const int64_t now = clock_->TimeInMilliseconds();
  Stats stats;
  // The first read takes the rate meter's value; later ones count the releases since the last
  // read, so one frame in 500 ms gives 2.
  if (!last_stats_time_ms_) {
    stats.render_rate = static_cast<int32_t>(render_rate_.Rate(now).value_or(0));
  } else if (now != *last_stats_time_ms_) {
    stats.render_rate =
        static_cast<int32_t>(frames_rendered_ * 1000.0 / static_cast<double>(now - *last_stats_time_ms_));
  }
  stats.frames_dropped = static_cast<int32_t>(std::min<int64_t>(frames_dropped_, INT32_MAX));
  stats.average_cached_time_ms = GetAverageCachedTimeMs(true);
  frames_rendered_ = 0;
  frames_dropped_ = 0;
  last_stats_time_ms_ = now;
  return stats;
}

// Passing true also empties the samples that the next GetAndResetStats would report.
int32_t VideoRenderFramesV2::GetAverageCachedTimeMs(bool reset) {
  const int32_t average =
      cached_time_count_ > 0 ? static_cast<int32_t>(cached_time_sum_ms_ / cached_time_count_) : 0;
  if (reset) {
    cached_time_sum_ms_ = 0;
    cached_time_count_ = 0;
  }
  return average;
}

}  // namespace webrtc
