// Playout timing of one received video stream: when each frame is due on screen, from its RTP timestamp,
// the jitter delay, the decode time the decoder needs and the render delay, within the playout-delay limits.
// Thread-safe.
#ifndef MODULES_VIDEO_CODING_TIMING_H_
#define MODULES_VIDEO_CODING_TIMING_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "modules/video_coding/timestamp_extrapolator.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class VCMTiming {
 public:
  explicit VCMTiming(Clock* clock);
  virtual ~VCMTiming();

  void Reset();

  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  int min_playout_delay();
  void set_max_playout_delay(int max_playout_delay_ms);
  int max_playout_delay();

  // The delay the frame buffer wants for jitter.
  void SetJitterDelay(int required_delay_ms);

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

 private:
  int RequiredDecodeTimeLocked() const;
  int64_t RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const;
  int TargetDelayInternal() const;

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
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_TIMING_H_
