/*
 * Works out how much extra playout delay to give the audio or the video so that both play in step.
 * A run turns its inputs into one difference, positive when the video is late, filters it into
 * avg_diff_ms_ and moves the extra delays; when it sets targets, it ends in Finish, which stores
 * them and hands them out. The constructor loads one of two threshold sets, but neither
 * computation checks which, so the caller must use the matching one. Results depend on the runs
 * before.
 */
#include "video/stream_synchronization.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/least_squares_line.h"

namespace webrtc {
namespace {

// The largest minimum delay either stream is ever asked for, above the base.
constexpr int kMaxDeltaDelayMs = 10000;
// The classic computation never moves a delay further than this in one run.
constexpr int kMaxClassicChangeMs = 80;

const char* Text(bool value) { return value ? "true" : "false"; }

}  // namespace

StreamSynchronization::StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id)
    : video_stream_id_(video_stream_id), audio_stream_id_(audio_stream_id) {
  const ZRtcGlobalConfig& config = *ZRtcGlobalConfig::Instance();
  enable_limited_avsync_ = config.enableLimitedAvsync();
  if (!enable_limited_avsync_) {
    max_sync_drag_down_tolerance_ = static_cast<int32_t>(config.max_sync_drag_down_tolerance_);
    max_delay_diff_video_beyond_audio_ = static_cast<int32_t>(config.max_delay_diff_tolerance_video_beyond_audio);
    max_delay_diff_audio_beyond_video_ = static_cast<int32_t>(config.max_delay_diff_tolerance_audio_beyond_video);
    RTC_LOG(LS_INFO) << "[SYNC_DEBUG] enable_limited_avsync_=false, use v1, "
                     << ", max_sync_drag_down_tolerance_=" << max_sync_drag_down_tolerance_
                     << ", max_delay_diff_video_beyond_audio_=" << max_delay_diff_video_beyond_audio_
                     << ", max_delay_diff_audio_beyond_video_=" << max_delay_diff_audio_beyond_video_;
    return;
  }
  max_sync_drag_down_tolerance_ = static_cast<int32_t>(config.limited_avsync_max_extra_delay);
  max_delay_diff_video_beyond_audio_ = static_cast<int32_t>(config.limited_avsync_max_video_beyond_audio);
  max_delay_diff_audio_beyond_video_ = static_cast<int32_t>(config.limited_avsync_max_audio_beyond_video);
  enable_limited_avsync_trendline_ = config.enable_limited_avsync_trendline;
  enable_limited_avsync_relative_upperbound_ = config.enable_limited_avsync_relative_upperbound;
  limited_avsync_smooth_filter_length_ = static_cast<int32_t>(config.limited_avsync_smooth_filter_length);
  limited_avsync_max_change_diff_ms_ = static_cast<int32_t>(config.limited_avsync_max_change_diff_ms);
  limited_avsync_trend_window_size_ = static_cast<int32_t>(config.limited_avsync_trend_window_size);
  limited_avsync_trend_slope_threshold_ = config.limited_avsync_trend_slope_threshold;
  limited_avsync_trend_confidence_count_ = static_cast<int32_t>(config.limited_avsync_trend_confidence_count);
  RTC_LOG(LS_INFO) << "[AV_SYNC] enable_limited_avsync_=true, "
                   << ", max_sync_drag_down_tolerance_=" << max_sync_drag_down_tolerance_
                   << ", max_delay_diff_video_beyond_audio_=" << max_delay_diff_video_beyond_audio_
                   << ", max_delay_diff_audio_beyond_video_=" << max_delay_diff_audio_beyond_video_
                   << ", enable_limited_avsync_trendline_=" << Text(enable_limited_avsync_trendline_)
                   << ", enable_limited_avsync_relative_upperbound_="
                   << Text(enable_limited_avsync_relative_upperbound_)
                   << ", limited_avsync_smooth_filter_length_=" << limited_avsync_smooth_filter_length_
                   << ", limited_avsync_max_change_diff_ms_=" << limited_avsync_max_change_diff_ms_
                   << ", limited_avsync_trend_window_size_=" << limited_avsync_trend_window_size_
                   << ", limited_avsync_trend_slope_threshold_=" << limited_avsync_trend_slope_threshold_
                   << ", limited_avsync_trend_confidence_count_=" << limited_avsync_trend_confidence_count_;
}

void StreamSynchronization::Finish(int* total_audio_delay_target_ms, int* total_video_delay_target_ms,
                                   int new_audio_ms, int new_video_ms) {
  video_last_ms_ = new_video_ms;
  audio_last_ms_ = new_audio_ms;
  *total_video_delay_target_ms = new_video_ms;
  *total_audio_delay_target_ms = new_audio_ms;
}

bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* total_audio_delay_target_ms, int* total_video_delay_target_ms) {
  const int base = base_target_delay_ms_;
  // Example: a video delay of 60, an audio delay of 20 and a relative delay of 100 give 140, so
  // the video would play 140 ms after the audio.
  const int diff_ms = *total_video_delay_target_ms - current_audio_delay_ms + relative_delay_ms;
  // Each run counts for a quarter, and a run inside the dead zone keeps the average. With a zone
  // of 80, a steady difference of 320 gives 80 at first and does nothing, then (240 + 320) / 4 =
  // 140, which acts.
  avg_diff_ms_ = (3 * avg_diff_ms_ + diff_ms) / 4;
  if (avg_diff_ms_ >= -max_delay_diff_video_beyond_audio_ && avg_diff_ms_ <= max_delay_diff_audio_beyond_video_) {
    return false;
  }
  int avg = avg_diff_ms_;
  // The cut matters only for tolerances below 160, because the step is half the average and stops
  // at 80 anyway.
  if (std::abs(avg) > max_sync_drag_down_tolerance_) {
    avg = avg > 0 ? max_sync_drag_down_tolerance_ : -max_sync_drag_down_tolerance_;
  }
  const int step = std::clamp(avg / 2, -kMaxClassicChangeMs, kMaxClassicChangeMs);
  // The old average was measured before this correction; left in place, it would push the next
  // runs to correct the same gap again.
  avg_diff_ms_ = 0;

  if (step > 0) {
    if (video_extra_ms_ > base) {
      video_extra_ms_ -= step;
      audio_extra_ms_ = base;
    } else {
      audio_extra_ms_ += step;
      video_extra_ms_ = base;
    }
  } else if (audio_extra_ms_ > base) {
    audio_extra_ms_ += step;
    video_extra_ms_ = base;
  } else {
    video_extra_ms_ -= step;
    audio_extra_ms_ = base;
  }

  video_extra_ms_ = std::max(video_extra_ms_, base);
  // Once the extra delay is back at the base, the target stays at the last one handed out rather
  // than dropping to the base.
  int new_video = video_extra_ms_ > base ? video_extra_ms_ : video_last_ms_;
  new_video = std::min(std::max(new_video, video_extra_ms_), base + kMaxDeltaDelayMs);
  int new_audio = audio_extra_ms_ > base ? audio_extra_ms_ : audio_last_ms_;
  new_audio = std::min(std::max(new_audio, audio_extra_ms_), base + kMaxDeltaDelayMs);
  Finish(total_audio_delay_target_ms, total_video_delay_target_ms, new_audio, new_video);
  return true;
}

// The average carries over from run to run here. One branch moves the delays: take back the other
// stream's delay, release this stream's own on a confirmed trend, or grow it by what lies beyond
// the tolerated difference.
bool StreamSynchronization::ComputeLimitedDelays(int relative_delay_ms, int current_audio_delay_ms,
                                                 int* total_audio_delay_target_ms,
                                                 int* total_video_delay_target_ms) {
  const int base = base_target_delay_ms_;
  const int n = limited_avsync_smooth_filter_length_;
  const int max_change = limited_avsync_max_change_diff_ms_;
  const int diff_ms = *total_video_delay_target_ms - current_audio_delay_ms + relative_delay_ms;
  // 64-bit sum: a long filter over a large difference would overflow 32 bits.
  avg_diff_ms_ = n == 0 ? 0 : static_cast<int>((static_cast<int64_t>(n - 1) * avg_diff_ms_ + diff_ms) / n);
  const int avg = avg_diff_ms_;
  const int step = std::clamp(avg / 2, -max_change, max_change);

  if (avg >= 1) {
    // Audio would play ahead of the video.
    if (video_extra_ms_ > base) {
      // The tolerated difference plays no part in taking delay back: an average of 10 lowers a
      // video delay of 60 to 55.
      video_extra_ms_ -= step;
      audio_extra_ms_ = base;
    } else if (enable_limited_avsync_trendline_ && TrendConfirmed(diff_ms) && audio_extra_ms_ > base &&
               audio_extra_ms_ - step > avg) {
      // TrendConfirmed comes before the delay tests in the condition because it records the
      // difference, so history also builds up in runs with no audio delay to release. The last
      // test keeps delay that the gap still needs: at an average of 700, 600 - 40 is not above it,
      // so nothing is released.
      audio_extra_ms_ -= step;
      video_extra_ms_ = base;
    } else {
      // Half of the part beyond the tolerance, capped: with a tolerance of 500 and a cap of 40, an
      // average of 560 adds 30, 700 adds 40, and 300 gives -100 and so adds only the base, which
      // is 0.
      const int r = (avg - max_delay_diff_audio_beyond_video_) / 2;
      audio_extra_ms_ += r > base ? std::min(r, max_change) : base;
      if (enable_limited_avsync_relative_upperbound_) audio_extra_ms_ = std::min(audio_extra_ms_, avg);
    }
  } else {
    // Video would play ahead of the audio.
    if (audio_extra_ms_ > base) {
      audio_extra_ms_ += step;
      video_extra_ms_ = base;
    } else if (enable_limited_avsync_trendline_ && TrendConfirmed(diff_ms) && video_extra_ms_ > base &&
               video_extra_ms_ + step > -avg) {
      video_extra_ms_ += step;
      audio_extra_ms_ = base;
    } else {
      // The same with signs reversed: an average of -560 with a tolerance of 500 gives -30, and
      // subtracting it adds 30 to the video.
      const int r = (avg + max_delay_diff_video_beyond_audio_) / 2;
      video_extra_ms_ -= r > -max_change ? std::min(r, base) : -max_change;
      if (enable_limited_avsync_relative_upperbound_) video_extra_ms_ = std::min(video_extra_ms_, -avg);
    }
  }

  const int cap = max_sync_drag_down_tolerance_;
  video_extra_ms_ = std::min(std::max(video_extra_ms_, base), cap);
  const int new_video = std::min(std::max(video_extra_ms_, base), base + kMaxDeltaDelayMs);
  audio_extra_ms_ = std::min(audio_extra_ms_, cap);
  const int new_audio = std::min(std::max(audio_extra_ms_, base), base + kMaxDeltaDelayMs);
  Finish(total_audio_delay_target_ms, total_video_delay_target_ms, new_audio, new_video);
  return true;
}

bool StreamSynchronization::TrendConfirmed(int diff_ms) {
  diff_window_.push_back(diff_ms);
  // A negative window size would turn into a huge unsigned number and never trim the window; max()
  // makes it 0.
  while (diff_window_.size() > static_cast<size_t>(std::max(limited_avsync_trend_window_size_, 0))) {
    diff_window_.pop_front();
  }
  if (diff_window_.size() < 2) return false;

  // Position in the window serves as x, so the slope is in ms per recorded run, whatever time lies
  // between runs.
  const std::optional<LeastSquaresLine> line = FitLeastSquaresLine([this](auto&& add) {
    double x = 0;
    for (int y : diff_window_) add(x++, static_cast<double>(y));
  });
  if (!line) {
    trend_count_ = 0;
    trend_direction_ = 0;
    return limited_avsync_trend_confidence_count_ <= 0;
  }
  const double slope = line->slope;
  int direction = 0;
  if (avg_diff_ms_ <= 0) {
    direction = slope > limited_avsync_trend_slope_threshold_ ? 1 : 0;
  } else {
    direction = slope < -limited_avsync_trend_slope_threshold_ ? 2 : 0;
  }
  // The first run in a direction only sets it, with the count at 0, so a confidence of 3 needs
  // four runs in a row.
  if (direction != 0 && direction == trend_direction_) {
    ++trend_count_;
    return trend_count_ >= limited_avsync_trend_confidence_count_;
  }
  trend_count_ = 0;
  trend_direction_ = direction;
  return 0 >= limited_avsync_trend_confidence_count_;
}

}  // namespace webrtc
