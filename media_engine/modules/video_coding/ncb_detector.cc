/*
 * Derives a target delay for video from a stream of jitter readings and holds it high while jitter
 * spikes keep recurring. Update() smooths each reading into current_ncb_target_delay_, stores it
 * in a sliding window and, if peak holding is enabled, runs Detect(). A spike there recomputes the
 * calm baseline, the peak delay and how long to hold it, all from the window. GetTargetDelay()
 * then returns the larger of the smoothed value and a peak still in force, capped at the maximum.
 * Nothing here takes a lock, so callers must serialize access.
 */
#include "modules/video_coding/ncb_detector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Clamps before narrowing, so an oversized setting becomes the nearest int32_t limit instead of
// wrapping.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// Reads the tuning values once; a detector built from the result does not follow later changes to
// them.
NcbDetector::Config NcbDetector::Config::FromTuning() {
  const ZRtcGlobalConfig& tuning = *ZRtcGlobalConfig::Instance();
  Config config;
  config.elevated_scale_factor = tuning.video_ncb_elevated_jitter_scale_factor;
  config.depressed_scale_factor = tuning.video_ncb_depressed_jitter_scale_factor;
  config.max_reference_duration_ms = tuning.video_ncb_max_reference_duration_ms;
  config.max_target_delay_ms = ClampToInt32(tuning.video_ncb_max_target_delay);
  config.peak_maintain_enabled = tuning.enable_video_ncb_peak_maintain;
  config.activate_segs_threshold = tuning.video_ncb_activate_segs_threshold;
  config.max_peak_maintain_ms = ClampToInt32(tuning.video_ncb_max_peak_maintain_ms);
  config.peak_delay_ratio = tuning.video_ncb_peak_delay_red_ratio;
  config.peak_maintain_ratio = tuning.video_ncb_peak_maintain_red_ratio;
  config.spike_absolute_jump_ms = ClampToInt32(tuning.video_ncb_spike_absolute_jump_threshold);
  config.spike_historical_ratio = tuning.video_ncb_spike_historical_ratio_threshold;
  config.spike_adjacent_growth = tuning.video_ncb_spike_adjacent_growth_threshold;
  return config;
}

// The two peak ratios lose their fraction here, and 1 is added where they are used: 1.8 gives a
// multiplier of 2, and 0.8 gives 1.
NcbDetector::NcbDetector(const Config& config)
    : elevated_scale_factor_(config.elevated_scale_factor),
      depressed_scale_factor_(config.depressed_scale_factor),
      max_reference_duration_ms_(config.max_reference_duration_ms),
      max_target_delay_ms_(config.max_target_delay_ms),
      peak_maintain_enabled_(config.peak_maintain_enabled),
      activate_segs_threshold_(config.activate_segs_threshold),
      max_peak_maintain_ms_(config.max_peak_maintain_ms),
      spike_absolute_jump_ms_(config.spike_absolute_jump_ms),
      spike_historical_ratio_(config.spike_historical_ratio),
      spike_adjacent_growth_(config.spike_adjacent_growth),
      peak_delay_ratio_(std::trunc(config.peak_delay_ratio)),
      peak_maintain_ratio_(std::trunc(config.peak_maintain_ratio)) {}

void NcbDetector::Update(const NetworkJitterStats& stats, int64_t now_ms) {
  int32_t jitter = static_cast<int16_t>(stats.jitter95);
  // A reading without positive jitter changes nothing: it neither ages the window nor expires a
  // held peak.
  if (jitter <= 0) return;
  jitter = std::min(jitter, max_target_delay_ms_);
  // Samples store 16-bit jitter, so the cap must hold even when the configured maximum is larger.
  const int16_t j = static_cast<int16_t>(std::min<int32_t>(jitter, INT16_MAX));
  if (j != current_ncb_target_delay_) {
    // Rising and falling jitter have separate weights, so the target can climb at one speed and
    // sink at another. With a weight of 0.5, a target of 100 and a reading of 200 give 150. A
    // weight above 1 leaves the old value no share rather than a negative one.
    const float w = current_ncb_target_delay_ < j ? elevated_scale_factor_ : depressed_scale_factor_;
    current_ncb_target_delay_ =
        static_cast<int32_t>(std::max(1.0f - w, 0.0f) * static_cast<float>(current_ncb_target_delay_) +
                             w * static_cast<float>(j));
  }
  window_.push_back({j, now_ms, false});
  // The window is bounded both by count and by age relative to now_ms.
  while (static_cast<int64_t>(window_.size()) > max_sample_count_ ||
         (!window_.empty() && now_ms - window_.front().arrival_time_ms > max_reference_duration_ms_)) {
    window_.pop_front();
  }
  RTC_LOG(LS_VERBOSE) << "[NCB][Update] jitter95: " << j;
  if (peak_maintain_enabled_) Detect(now_ms);
}

void NcbDetector::Detect(int64_t now_ms) {
  // Wait for a little history first; this also guarantees that the previous sample read below
  // exists.
  if (window_.size() < 5) return;
  Sample& curr = window_.back();
  const Sample& prev = window_[window_.size() - 2];
  if (IsSpike(curr.jitter95, prev.jitter95)) {
    // The flag must be set before UpdatePeakMaintainDuration(), which looks for flagged samples,
    // this one included.
    curr.spike = true;
    last_spike_time_ms_ = now_ms;
    UpdatePeakMaintainDuration();
  }
  // The hold runs from the latest spike, so each new spike extends it. Expiry leaves
  // current_ncb_target_delay_ alone; later readings bring it down gradually through Update(). The
  // second condition skips the reset when there is nothing to clear.
  if (now_ms - last_spike_time_ms_ > peak_maintain_duration_ms_ &&
      (peak_maintain_duration_ms_ != 0 || peak_target_delay_ != 0 || ncb_detected_)) {
    RTC_LOG(LS_VERBOSE) << "[NCB] Congestion burst period expired! peak_maintain_duration_ms_ reset from "
                        << peak_maintain_duration_ms_ << " to 0.";
    ncb_detected_ = false;
    peak_maintain_duration_ms_ = 0;
    peak_target_delay_ = 0;
  }
}

bool NcbDetector::IsSpike(int16_t curr, int16_t prev) const {
  // Both values are positive 16-bit readings, so the difference fits in int16_t.
  const int16_t jump = static_cast<int16_t>(curr - prev);
  // Growth is relative to the previous reading: 40 to 100 is 1.5. It stays 0 until a baseline
  // exists.
  const float growth = (baseline_ >= 1 && prev >= 1) ? static_cast<float>(jump) / static_cast<float>(prev) : 0.0f;
  const bool absolute = jump > spike_absolute_jump_ms_;
  const bool relative = growth > spike_adjacent_growth_;
  // While baseline_ is still 0 this holds for any positive reading, so kMinSpikeJitterMs alone
  // decides the first spike.
  const bool historical = spike_historical_ratio_ * static_cast<float>(baseline_) < static_cast<float>(curr);
  const bool spike = curr > kMinSpikeJitterMs && (absolute || relative || historical);
  if (spike) {
    RTC_LOG(LS_VERBOSE) << "[NCB] Spike: " << 1 << ", curr_j: " << curr << ", prev_j: " << prev
                        << ", jump: " << jump << ", baseline: " << baseline_ << ", growth_rate: " << growth
                        << " | absolute_spike: " << absolute << " | relative_spike: " << relative
                        << " | historical_spike: " << historical;
  }
  return spike;
}

void NcbDetector::UpdatePeakMaintainDuration() {
  auto oldest_spike = std::find_if(window_.begin(), window_.end(), [](const Sample& s) { return s.spike; });
  if (oldest_spike == window_.end()) return;
  std::vector<int64_t> ncb_period_segs;
  std::vector<int16_t> spike_jitters;
  int32_t non_spike_sum = 0;
  int32_t non_spike_count = 0;
  // Starting from the oldest spike's own time means it adds no interval. Spikes at 0, 1000 and
  // 3000 ms yield 1000 and 2000.
  int64_t previous_spike_time = oldest_spike->arrival_time_ms;
  for (auto it = oldest_spike; it != window_.end(); ++it) {
    if (it->spike) {
      if (it->arrival_time_ms != previous_spike_time) ncb_period_segs.push_back(it->arrival_time_ms - previous_spike_time);
      previous_spike_time = it->arrival_time_ms;
      spike_jitters.push_back(it->jitter95);
    } else {
      non_spike_sum += it->jitter95;
      ++non_spike_count;
    }
  }
  // The mean of the calm samples the sum covers: those since the oldest spike. Older calm samples would
  // only dilute it.
  if (non_spike_count > 0) baseline_ = non_spike_sum / non_spike_count;
  baseline_ = std::max(baseline_, kMinBaselineMs);

  // Counts intervals, not spikes: a threshold of 2 needs three spikes at distinct times.
  if (static_cast<int64_t>(ncb_period_segs.size()) >= activate_segs_threshold_) {
    ncb_detected_ = true;
    std::sort(spike_jitters.begin(), spike_jitters.end());
    const size_t n = spike_jitters.size();
    // The median keeps one extreme spike from setting the peak. Jitters of 100, 200 and 300 give
    // 200, which a truncated ratio of 1 doubles to 400 before the cap.
    const int32_t median = n % 2 == 1 ? spike_jitters[n / 2]
                                      : (static_cast<int32_t>(spike_jitters[n / 2 - 1]) + spike_jitters[n / 2]) / 2;
    peak_target_delay_ =
        std::min(max_target_delay_ms_, static_cast<int32_t>((peak_delay_ratio_ + 1.0f) * static_cast<float>(median)));
    // Raises the smoothed value too, so once the hold ends the target sinks from the peak instead
    // of dropping at once.
    current_ncb_target_delay_ = std::max(current_ncb_target_delay_, peak_target_delay_);
    // With no interval (a threshold of 0) the duration stays as it was.
    if (!ncb_period_segs.empty()) {
      // Holding for longer than the widest gap bridges the wait for the next spike. A longest gap
      // of 2000 ms and a truncated ratio of 1 hold for 4000 ms, subject to the cap.
      const int64_t longest = *std::max_element(ncb_period_segs.begin(), ncb_period_segs.end());
      peak_maintain_duration_ms_ = std::min<int64_t>(
          static_cast<int64_t>((peak_maintain_ratio_ + 1.0f) * static_cast<float>(longest)), max_peak_maintain_ms_);
    }
  }
  RTC_LOG(LS_VERBOSE) << "[NCB][UpdatePeakMaintainDuration] ncb_detected_: " << ncb_detected_
                      << ", peak_target_delay_: " << peak_target_delay_
                      << ", peak_maintain_duration_ms_: " << peak_maintain_duration_ms_
                      << ", current_ncb_target_delay_: " << current_ncb_target_delay_
                      << ", ncb_period_segs size: " << ncb_period_segs.size();
}

int32_t NcbDetector::GetTargetDelay(int64_t now_ms) const {
  int32_t target = current_ncb_target_delay_;
  // Checks the time itself, because expiry in Detect() runs only when a new reading arrives.
  if (ncb_detected_ && now_ms - last_spike_time_ms_ < peak_maintain_duration_ms_) {
    target = std::max(target, peak_target_delay_);
  }
  return std::min(max_target_delay_ms_, target);
}

// Drops all learned state but keeps the configuration. With baseline_ back at 0, spike detection
// starts over as for a new detector.
void NcbDetector::Reset() {
  window_.clear();
  current_ncb_target_delay_ = 0;
  ncb_detected_ = false;
  last_spike_time_ms_ = 0;
  baseline_ = 0;
  peak_maintain_duration_ms_ = 0;
  peak_target_delay_ = 0;
}

}  // namespace webrtc
