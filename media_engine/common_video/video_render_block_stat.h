// Stalls of video playout: a gap between two rendered frames of at least the threshold is a block. Counts
// the blocks and their length over a collection that starts at the first rendered frame and restarts at
// each reset, leaving out time spent paused, and the loss behind the rendered frames from their packets'
// sequence numbers. Thread-safe: fed on the render path, read on the render queue and the statistics thread.
#ifndef COMMON_VIDEO_VIDEO_RENDER_BLOCK_STAT_H_
#define COMMON_VIDEO_VIDEO_RENDER_BLOCK_STAT_H_

#include <cstdint>

#include "api/rtp_packet_info.h"
#include "modules/include/rtp_sequence_number_set.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class VideoRenderBlockStat {
 public:
  // Reads `video_fps_block_threshold` (below that many rendered frames per second no block is reported).
  VideoRenderBlockStat(Clock* clock, int64_t threshold_ms);

  void OnRenderedFrame(const RtpPacketInfos& packet_infos);
  void SetPaused(bool paused);
  // Screen content: the threshold becomes `screen_block_report_threshold`.
  void SetIsScreen();
  // The collection's render duration (pauses left out), block duration and count; with `reset` also the
  // loss ratio (left unwritten otherwise), and a new collection starts.
  void GetBlockStats(uint32_t* render_duration_ms, uint32_t* block_duration_ms, uint16_t* block_count,
                     float* loss_ratio, bool reset);

  int64_t threshold_ms() const;

 private:
  int64_t PausedMsLocked(int64_t now_ms) const;

  Clock* const clock_;
  const int64_t fps_block_threshold_;
  mutable Mutex mutex_;
  int64_t threshold_ms_;
  uint16_t block_count_ = 0;
  int64_t block_duration_ms_ = 0;
  int64_t last_frame_time_ms_ = 0;
  bool collection_started_ = false;
  int64_t start_time_ms_ = 0;
  bool has_frames_ = false;
  bool paused_ = false;
  int64_t pause_start_ms_ = 0;
  // Pauses that ended since the collection started.
  int64_t paused_total_ms_ = 0;
  int64_t frame_count_ = 0;
  RtpSequenceNumberSet sequence_numbers_;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_VIDEO_RENDER_BLOCK_STAT_H_
