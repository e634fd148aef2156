/*
 * Turns the tuning configuration into the engine's typed settings in one pass: integers are
 * narrowed with saturation, two values are adjusted, and the textual profiles are parsed once here
 * so that users of the settings read ready tables.
 */
#include "video/mas_settings.h"

#include <algorithm>
#include <limits>

#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Saturates where a bare cast would wrap: for uint16_t, 70000 becomes 65535 and -1 becomes 0. T
// must be an integer type whose range fits in int64_t; for a float, numeric_limits min is the
// smallest positive value rather than the lowest, so the float settings are cast directly.
template <typename T>
T Narrow(int64_t value) {
  return static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

MasSettings MasSettings::FromConfig(const ZRtcGlobalConfig& c) {
  MasSettings s;
  s.mode = c.mas_mode;
  s.fast_degradation = c.enable_mas_fast_degration;
  s.downgrade_capability = c.downgrade_capability;
  s.ssbwe_effective_threshold_ms = c.ssbwe_effective_threshold;
  s.ssbwe_rtt_threshold_ms = Narrow<uint32_t>(c.ssbwe_rtt_threshold);
  s.monitor_interval_ms = c.mas_monitor_interval;
  s.bwe_overusing_threshold = Narrow<uint16_t>(c.mas_bwe_overusing_threshold);
  s.downgrade_min_interval_ms = c.mas_downgrade_min_interval;
  s.upgrade_min_interval_ms = c.mas_upgrade_min_interval;
  s.min_valid_ssbwe_bps = Narrow<uint32_t>(c.mas_min_valid_ssbwe_bps);
  s.min_reupgrade_interval_ms = c.mas_min_reupgrade_interval_ms;
  s.max_reupgrade_interval_ms = c.mas_max_reupgrade_interval_ms;
  s.reupgrade_growth_factor = static_cast<float>(c.mas_reupgrade_growth_factor);
  s.audio_block_threshold = static_cast<float>(c.mas_audio_block_threshold);
  s.audio_expand_threshold = static_cast<float>(c.mas_audio_expand_threshold);
  s.screen_block_threshold = static_cast<float>(c.mas_screen_block_threshold);
  s.final_bwe_scale = static_cast<float>(c.mas_final_bwe_scale);
  s.recv_base_bwe_scale = static_cast<float>(c.mas_recv_base_bwe_scale);
  s.screen_bitrate_profile_bps = Narrow<uint32_t>(c.mas_screen_bitrate_profile);
  s.active_recover_confidence_threshold = Narrow<uint32_t>(c.mas_active_recover_confidence_threshold);
  s.active_recover_rtt_threshold_ms = Narrow<uint32_t>(c.mas_active_recover_rtt_threshold);
  s.active_recover_loss_threshold = static_cast<float>(c.mas_active_recover_loss_threshold);
  // -1 selects the default of 4 layers; other values are taken as given.
  s.video_max_down_layer = c.video_max_down_layer == -1 ? 4 : c.video_max_down_layer;
  s.perf_based = c.enable_perf_based_mas;
  // Keeps the activation level within the levels a profile can describe, so 0 acts as 1.
  s.perf_activate_level = std::clamp(c.perf_based_mas_activate_level, 1, kMasMaxPerfLevel);
  s.spatial_bitrate_profile = ParseMasSpatialBitrateProfile(c.mas_spatial_bitrate_profile);
  s.valid_layers = ParseMasValidLayers(c.mas_valid_layers);
  ParseMasPerfProfile(c.perf_based_mas_layers_profile, &s.perf_profile);
  return s;
}

}  // namespace webrtc
