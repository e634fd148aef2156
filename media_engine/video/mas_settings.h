// The adaptive subscription's settings, copied once from the tuning configuration when a manager is made;
// later changes of the configuration do not reach an existing manager.
#ifndef VIDEO_MAS_SETTINGS_H_
#define VIDEO_MAS_SETTINGS_H_

#include <cstdint>
#include <vector>

#include "video/mas_config.h"

class ZRtcGlobalConfig;

namespace webrtc {

struct MasSettings {
  static MasSettings FromConfig(const ZRtcGlobalConfig& config);

  int32_t mode = 1;
  bool fast_degradation = false;
  int32_t downgrade_capability = 1;
  int64_t ssbwe_effective_threshold_ms = 3000;
  uint32_t ssbwe_rtt_threshold_ms = 5000;
  int64_t monitor_interval_ms = 500;
  uint16_t bwe_overusing_threshold = 2;
  int64_t downgrade_min_interval_ms = 2500;
  int64_t upgrade_min_interval_ms = 300;
  uint32_t min_valid_ssbwe_bps = 300000;
  int64_t min_reupgrade_interval_ms = 3500;
  int64_t max_reupgrade_interval_ms = 30000;
  float reupgrade_growth_factor = 2.0f;
  float audio_block_threshold = 0.5f;
  float audio_expand_threshold = 6.0f;
  float screen_block_threshold = 0.0f;
  float final_bwe_scale = 1.0f;
  float recv_base_bwe_scale = 0.8f;
  uint32_t screen_bitrate_profile_bps = 500000;
  uint32_t active_recover_confidence_threshold = 4;
  uint32_t active_recover_rtt_threshold_ms = 500;
  float active_recover_loss_threshold = 0.0f;
  int32_t video_max_down_layer = 4;  // -1 in the configuration
  std::vector<uint32_t> spatial_bitrate_profile;
  MasValidLayers valid_layers;
  bool perf_based = false;
  int32_t perf_activate_level = 7;  // 1..10
  MasPerfProfile perf_profile;
};

}  // namespace webrtc

#endif  // VIDEO_MAS_SETTINGS_H_
