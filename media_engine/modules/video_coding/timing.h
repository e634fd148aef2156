// Playout timing of one received video stream: when each frame is due on screen, from its RTP timestamp,
// the jitter delay (never below the configured base delay), the decode time the decoder needs and the
// render delay, within the playout-delay limits. In smooth render mode (camera streams), while the frame
// buffer holds less media than the jitter delay calls for, render times are spaced evenly after the last
// hand-out so playout slows down instead of stalling. Thread-safe.
#ifndef MODULES_VIDEO_CODING_TIMING_H_
#define MODULES_VIDEO_CODING_TIMING_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "modules/video_coding/timestamp_extrapolator.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class VCMTiming {
 public:
  // Reads the tuning configuration.
  explicit VCMTiming(Clock* clock);
  virtual ~VCMTiming();

  void Reset();

  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  int min_playout_delay();
  void set_max_playout_delay(int max_playout_delay_ms);
  int max_playout_delay();

  // The delay the frame buffer wants for jitter, raised to the base delay.
  void SetJitterDelay(int required_delay_ms);

  // The frame buffer's fill before a hand-out: frames held, the picture-id span and the newest and oldest
  // RTP timestamps of the frames with data (0 when none). Smooth render mode only.
  void UpdateBufferedFrames(uint64_t frames_in_buffer, int64_t picture_id_span, uint32_t newest_timestamp,
                            uint32_t oldest_timestamp);
  // The frame buffer handed a frame to decoding.
  void OnFrameHandedOut(int64_t now_ms);
  // Screen content: smooth render ends for good.
  void SetIsScreen();

  // Moves the current delay toward the target, at most by the time that passed since the last frame.
  void UpdateCurrentDelay(uint32_t frame_timestamp);
  // Same, from a frame that was due at `render_time_ms` and was actually decoded at `actual_decode_time_ms`.
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);

  // How long decoding took.
  void StopDecodeTimer(int32_t decode_time_ms, int64_t now_ms);

  // A frame with this timestamp completed at `now_ms` (feeds the extrapolator).
  void IncomingTimestamp(uint32_t time_stamp, int64_t now_ms);

  // When the frame with `frame_timestamp` should be rendered (0: at once, when both playout delays are 0).
  virtual int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  // How long to wait before decoding the frame due at `render_time_ms`.
  virtual int64_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;

  int TargetVideoDelay() const;

  bool GetTimings(int* max_decode_ms, int* current_delay_ms, int* target_delay_ms, int* jitter_buffer_ms,
                  int* min_playout_delay_ms, int* render_delay_ms) const;

  // The 95th percentile of recent decode times (ms).
  int RequiredDecodeTimeMs() const;

  static constexpr int kDefaultRenderDelayMs = 10;
  static constexpr int kDelayMaxChangeMsPerS = 100;
  static constexpr int64_t kDelayLogIntervalMs = 10000;
  // The source frame rate assumed when the buffer's timestamps tell nothing.
  static constexpr int kDefaultSourceFps = 8;

 private:
  int RequiredDecodeTimeLocked() const;
  int64_t RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const;
  int TargetDelayInternal() const;
  // True when `site` may log now (once per kDelayLogIntervalMs).
  bool DelayLogDue(const std::string& site, int64_t now_ms);

  mutable Mutex mutex_;
  Clock* const clock_;
  std::unique_ptr<TimestampExtrapolator> ts_extrapolator_;
  // Recent decode times with their clock time, newest last (a 10 s window).
  std::deque<std::pair<int64_t, int>> decode_times_;
  int render_delay_ms_;
  int min_playout_delay_ms_;
  int max_playout_delay_ms_;
  int jitter_delay_ms_;
  int current_delay_ms_;
  uint32_t prev_frame_timestamp_;
  bool has_prev_frame_timestamp_ = false;
  int num_decoded_frames_;

  const int32_t base_delay_ms_;
  Mutex log_mutex_;
  std::map<std::string, int64_t> delay_log_times_;
  const bool smooth_render_enabled_;
  const int64_t max_frame_wait_ms_;
  uint64_t frames_in_buffer_ = 0;
  int32_t estimated_source_fps_ = 0;
  int64_t last_hand_out_ms_ = 0;
  const float completion_ratio_threshold_;
  const int32_t max_source_fps_estimate_;
  const int32_t min_source_fps_estimate_;
  bool is_screen_ = false;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_TIMING_H_
