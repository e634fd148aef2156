// The delay arithmetic of one audio/video pairing: from how far the two streams are apart it picks the
// minimum playout delays that bring them into step. Two computations: the classic one with a dead zone and
// one full correction per run, and the limited one, which moves in small capped steps and may release
// added delay once a trend shows the gap is closing by itself.
#ifndef VIDEO_STREAM_SYNCHRONIZATION_H_
#define VIDEO_STREAM_SYNCHRONIZATION_H_

#include <cstdint>
#include <deque>

namespace webrtc {

class StreamSynchronization {
 public:
  // Reads its thresholds from the tuning configuration; enable_limited_avsync chooses which set.
  StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id);

  // Both take the relative delay (video behind audio on arrival, corrected by capture times), the audio
  // stream's current delay and the targets: audio in as 0, video in as its current delay; both out as the
  // new minimum delays. The classic one returns false (targets untouched) inside its dead zone; the
  // limited one always sets the targets.
  bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms, int* total_audio_delay_target_ms,
                     int* total_video_delay_target_ms);
  bool ComputeLimitedDelays(int relative_delay_ms, int current_audio_delay_ms, int* total_audio_delay_target_ms,
                            int* total_video_delay_target_ms);

  uint32_t video_stream_id() const { return video_stream_id_; }
  uint32_t audio_stream_id() const { return audio_stream_id_; }
  int avg_diff_ms() const { return avg_diff_ms_; }
  int video_extra_ms() const { return video_extra_ms_; }
  int audio_extra_ms() const { return audio_extra_ms_; }
  // The targets of the last computation that set them (0 before).
  int audio_last_ms() const { return audio_last_ms_; }
  int video_last_ms() const { return video_last_ms_; }

 private:
  // Whether the last differences confirm the gap closing in the direction the average points at.
  bool TrendConfirmed(int diff_ms);
  void Finish(int* total_audio_delay_target_ms, int* total_video_delay_target_ms, int new_audio_ms,
              int new_video_ms);

  int video_extra_ms_ = 0;
  int video_last_ms_ = 0;
  int audio_extra_ms_ = 0;
  int audio_last_ms_ = 0;
  const uint32_t video_stream_id_;
  const uint32_t audio_stream_id_;
  const int base_target_delay_ms_ = 0;
  int avg_diff_ms_ = 0;

  int max_delay_diff_video_beyond_audio_ = 80;
  int max_delay_diff_audio_beyond_video_ = 80;
  // Classic: the largest filtered difference acted on. Limited: the cap of each extra delay.
  int max_sync_drag_down_tolerance_ = 3000;
  bool enable_limited_avsync_ = false;
  bool enable_limited_avsync_trendline_ = false;
  bool enable_limited_avsync_relative_upperbound_ = false;
  int limited_avsync_smooth_filter_length_ = 8;
  int limited_avsync_max_change_diff_ms_ = 80;
  int limited_avsync_trend_window_size_ = 5;
  double limited_avsync_trend_slope_threshold_ = 0.5;
  int limited_avsync_trend_confidence_count_ = 3;

  std::deque<int> diff_window_;
  int trend_count_ = 0;
  int trend_direction_ = 0;  // 0 none, 1 a falling video lead, 2 a falling audio lead
};

}  // namespace webrtc

#endif  // VIDEO_STREAM_SYNCHRONIZATION_H_
