/*
 * Measures stalls between rendered frames and reports them per collection. Each frame adds its
 * gap, pauses are summed separately, and only a read combines the two, so reading without a reset
 * changes nothing. A reset clears the counters but keeps the time of the last frame, which lets a
 * stall that spans the reset still be noticed. One mutex guards the changing state.
 */
#include "common_video/video_render_block_stat.h"

#include <algorithm>

#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

VideoRenderBlockStat::VideoRenderBlockStat(Clock* clock, int64_t threshold_ms)
    : clock_(clock),
      fps_block_threshold_(ZRtcGlobalConfig::Instance()->video_fps_block_threshold),
      threshold_ms_(threshold_ms) {}

void VideoRenderBlockStat::OnRenderedFrame(const RtpPacketInfos& packet_infos) {
  const int64_t now = clock_->TimeInMilliseconds();
  MutexLock lock(&mutex_);
  // Stands before the early return, so the first frame's packets count towards the loss although
  // the frame itself is not counted.
  sequence_numbers_.AddPackets(packet_infos);
  has_frames_ = true;
  if (!collection_started_) {
    // The first frame starts the collection and is not counted.
    collection_started_ = true;
    start_time_ms_ = last_frame_time_ms_ = now;
    return;
  }
  // With a threshold of 200, a gap of 200 ms is a block and one of 199 is not. The whole gap is
  // added, including any pause inside it.
  if (now >= last_frame_time_ms_ + threshold_ms_) {
    ++block_count_;
    block_duration_ms_ += now - last_frame_time_ms_;
  }
  last_frame_time_ms_ = now;
  ++frame_count_;
}

void VideoRenderBlockStat::SetPaused(bool paused) {
  const int64_t now = clock_->TimeInMilliseconds();
  MutexLock lock(&mutex_);
  if (paused && !paused_) {
    pause_start_ms_ = now;
  } else if (!paused && paused_) {
    // The pause is counted once, when it ends.
    paused_total_ms_ += now - pause_start_ms_;
    pause_start_ms_ = 0;
  }
  paused_ = paused;
}

void VideoRenderBlockStat::SetIsScreen() {
  MutexLock lock(&mutex_);
  threshold_ms_ = ZRtcGlobalConfig::Instance()->screen_block_report_threshold;
}

int64_t VideoRenderBlockStat::threshold_ms() const {
  MutexLock lock(&mutex_);
  return threshold_ms_;
}

// Includes a pause still running, up to now_ms. The caller holds mutex_.
int64_t VideoRenderBlockStat::PausedMsLocked(int64_t now_ms) const {
  return paused_total_ms_ + (paused_ ? now_ms - pause_start_ms_ : 0);
}

void VideoRenderBlockStat::GetBlockStats(uint32_t* render_duration_ms, uint32_t* block_duration_ms,
                                         uint16_t* block_count, float* loss_ratio, bool reset) {
  const int64_t now = clock_->TimeInMilliseconds();
  MutexLock lock(&mutex_);
  int64_t render_duration = 0;
  int64_t block_duration = 0;
  uint16_t blocks = 0;
  if (collection_started_) {
    const int64_t paused = PausedMsLocked(now);
    render_duration = now - start_time_ms_;
    render_duration = paused < render_duration ? render_duration - paused : 0;
    if (has_frames_) {
      // Takes the pauses back out of the gaps: a 580 ms gap around a 500 ms pause leaves 80.
      block_duration = std::max<int64_t>(block_duration_ms_ - paused, 0);
      blocks = block_count_;
      // Too few frames for their gaps to mean anything.
      if (static_cast<uint64_t>(frame_count_) <
          static_cast<uint64_t>(fps_block_threshold_) * static_cast<uint64_t>(render_duration) / 1000) {
        block_duration = 0;
        blocks = 0;
      }
    } else {
      // Nothing rendered since the last reset: the whole collection is one block.
      block_duration = render_duration;
      blocks = render_duration > 0 ? 1 : 0;
    }
  }
  // A gap may have begun before the last reset: 2500 ms long with the reset 500 ms in, it is cut
  // to the 2000 ms of this collection.
  block_duration = std::min(block_duration, render_duration);
  *render_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(render_duration, 0, UINT32_MAX));
  *block_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(block_duration, 0, UINT32_MAX));
  *block_count = blocks;
  if (!reset) return;
  block_count_ = 0;
  block_duration_ms_ = 0;
  start_time_ms_ = now;
  has_frames_ = false;
  frame_count_ = 0;
  paused_total_ms_ = 0;
  // A pause running across the reset is split, and only its remainder belongs to the new
  // collection.
  pause_start_ms_ = paused_ ? now : 0;
  // Taken even when the caller passes no loss_ratio, so that the next collection starts with an
  // empty set.
  const float loss = sequence_numbers_.TakeLossRatio();
  if (loss_ratio) *loss_ratio = loss;
}

}  // namespace webrtc
