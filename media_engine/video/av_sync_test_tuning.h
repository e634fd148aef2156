// Tests: the AV sync keys of the two computations, each set to the value the configuration service gives
// (the registry's built-in values of some are only the tuning object's fallbacks).
#ifndef VIDEO_AV_SYNC_TEST_TUNING_H_
#define VIDEO_AV_SYNC_TEST_TUNING_H_

#include <map>
#include <string>

namespace webrtc {
namespace test {

inline std::map<std::string, std::string> ClassicSyncTuning() {
  return {{"enable_limited_avsync", "false"},
          {"max_delay_diff_tolerance_video_beyond_audio", "80"},
          {"max_delay_diff_tolerance_audio_beyond_video", "80"},
          {"max_sync_drag_down_tolerance_", "600"}};
}

inline std::map<std::string, std::string> LimitedSyncTuning() {
  return {{"enable_limited_avsync", "true"},
          {"limited_avsync_max_extra_delay", "600"},
          {"limited_avsync_max_video_beyond_audio", "500"},
          {"limited_avsync_max_audio_beyond_video", "500"},
          {"limited_avsync_max_change_diff_ms", "40"},
          {"limited_avsync_smooth_filter_length", "8"},
          {"enable_limited_avsync_trendline", "true"},
          {"enable_limited_avsync_relative_upperbound", "false"},
          {"limited_avsync_trend_window_size", "5"},
          {"limited_avsync_trend_slope_threshold", "0.5"},
          {"limited_avsync_trend_confidence_count", "3"}};
}

}  // namespace test
}  // namespace webrtc

#endif  // VIDEO_AV_SYNC_TEST_TUNING_H_
