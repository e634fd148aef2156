// The render queues between a received stream's decoder and its renderer.
//
// VideoRenderFrames releases frames by their render time, as the playout timing set it.
// VideoRenderFramesV2 ("smart-perception-render", "[SPR]" in its log lines) watches how often rendering
// stalls (the render block statistics) and keeps just enough decoded frames cached to bridge the typical
// stall, releasing them at a pace derived from the measured frame rate and the cache fill; with no stall
// seen it renders at once. Both run on the stream's render queue.
#ifndef COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_
#define COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "api/video/video_frame.h"
#include "modules/include/module_common_types_public.h"
#include "rtc_base/rate_statistics.h"

namespace webrtc {

class Clock;
class VideoRenderBlockStat;

class VideoRenderFramesInterface {
 public:
  enum AddResult : int32_t { kHold = 0, kRenderNow = 1, kDropped = 2 };
  enum Decision : int32_t { kDecisionHold = 0, kDecisionRender = 1, kDecisionTooManyCached = 2 };

  static constexpr int64_t kOldFrameLimitMs = 500;
  static constexpr int64_t kFutureFrameLimitMs = 10000;
  static constexpr uint32_t kWaitWhenEmptyMs = 100;
  static constexpr uint32_t kMinRenderDelayMs = 10;
  static constexpr uint32_t kMaxRenderDelayMs = 500;

  struct Stats {
    int32_t render_rate = 0;  // frames per second
    int32_t frames_dropped = 0;
    int32_t average_cached_time_ms = 0;
  };

  virtual ~VideoRenderFramesInterface() = default;
  virtual int32_t AddFrame(VideoFrame&& frame) = 0;
  virtual std::optional<VideoFrame> FrameToRender() = 0;
  virtual uint32_t TimeToNextFrameRelease() = 0;
  virtual bool HasPendingFrames() const = 0;
  // Starts a new statistics period.
  virtual Stats GetAndResetStats() = 0;
  // `now_ms` 0: the current time.
  virtual int32_t GetRenderDecision(int64_t now_ms) = 0;
  virtual int32_t GetAverageCachedTimeMs(bool reset) = 0;
};

class VideoRenderFrames : public VideoRenderFramesInterface {
 public:
  // A render delay outside 10..500 ms becomes 10.
  VideoRenderFrames(Clock* clock, uint32_t render_delay_ms);
  ~VideoRenderFrames() override;

  int32_t AddFrame(VideoFrame&& frame) override;
  std::optional<VideoFrame> FrameToRender() override;
  uint32_t TimeToNextFrameRelease() override;
  bool HasPendingFrames() const override;
  Stats GetAndResetStats() override;
  int32_t GetRenderDecision(int64_t) override { return kDecisionRender; }
  int32_t GetAverageCachedTimeMs(bool) override { return 0; }

 private:
  Clock* const clock_;
  const uint32_t render_delay_ms_;
  // By render time.
  std::list<VideoFrame> frames_;
  int64_t last_render_time_ms_ = 0;
  int64_t frames_dropped_ = 0;
  int32_t frames_rendered_ = 0;
  std::optional<int64_t> last_stats_time_ms_;
};

class VideoRenderFramesV2 : public VideoRenderFramesInterface {
 public:
  static constexpr int64_t kMaxCachedTimeSamples = 1000;

  // Reads the spr_* keys. `block_stat` (shared with the receive stream) may be null: then no stall is seen.
  VideoRenderFramesV2(Clock* clock, uint32_t render_delay_ms, int64_t max_cached_frames,
                      std::shared_ptr<VideoRenderBlockStat> block_stat);
  ~VideoRenderFramesV2() override;

  int32_t AddFrame(VideoFrame&& frame) override;
  std::optional<VideoFrame> FrameToRender() override;
  uint32_t TimeToNextFrameRelease() override;
  bool HasPendingFrames() const override;
  Stats GetAndResetStats() override;
  int32_t GetRenderDecision(int64_t now_ms) override;
  int32_t GetAverageCachedTimeMs(bool reset) override;

  int16_t target_cached_frames() const { return target_cached_frames_cnt_; }
  float current_block_ratio() const { return current_block_ratio_; }
  int64_t average_block_duration_ms() const { return average_block_duration_ms_; }
  int16_t min_expected_fps() const { return min_expected_fps_; }
  uint32_t render_delay_ms() const { return render_delay_ms_; }

 private:
  Clock* const clock_;
  const uint32_t render_delay_ms_;
  // By frame id, unwrapped so the order holds across 65535 -> 0.
  std::map<int64_t, VideoFrame> frames_;
  SequenceNumberUnwrapper id_unwrapper_;
  int64_t frames_dropped_ = 0;
  int32_t frames_rendered_ = 0;
  const std::shared_ptr<VideoRenderBlockStat> block_stat_;
  const int64_t init_cached_frames_;
  const int64_t max_cached_frames_;
  const int64_t block_threshold_ms_;
  const float block_ratio_threshold_;
  const int16_t min_expected_fps_;
  int64_t target_total_cached_duration_ms_ = 0;
  int64_t average_block_duration_ms_ = 0;
  int16_t expected_fps_ = 0;
  int16_t current_average_fps_ = 10;
  int16_t target_cached_frames_cnt_ = 0;
  int16_t current_cached_frames_cnt_ = 0;
  float current_block_ratio_ = 0;
  RateStatistics render_rate_;
  std::optional<int64_t> last_stats_time_ms_;
  int64_t cached_time_sum_ms_ = 0;
  int64_t cached_time_count_ = 0;
  int64_t last_render_time_ms_ = 0;
  int64_t last_render_interval_ms_ = 0;
  uint16_t last_rendered_frame_id_ = 0;
  // The block statistics read last.
  uint32_t last_render_duration_ms_ = 0;
  uint32_t last_block_duration_ms_ = 0;
  uint16_t last_block_count_ = 0;
  float last_loss_ratio_ = 0;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_
