#include "call/bitrate_allocator.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
// A paused stream resumes only when its min plus this margin fits, so it does not flap.
constexpr double kToggleFactor = 0.1;
constexpr uint32_t kMinToggleBitrateBps = 20000;
constexpr int64_t kBweLogIntervalMs = 5000;

double MediaRatio(uint32_t allocated_bitrate, uint32_t protection_bitrate) {
  if (allocated_bitrate == 0)
    return 1.0;
  if (protection_bitrate >= allocated_bitrate)
    return 0.0;
  return static_cast<double>(allocated_bitrate - protection_bitrate) / allocated_bitrate;
}

// A quotient by a tiny ratio saturates rather than overflowing.
int64_t SaturatedRound(double value) {
  if (!(value < 9.2e18))
    return INT64_MAX;
  return std::llround(value);
}

bool EnoughBitrateForAllObservers(const std::vector<BitrateAllocator::AllocatableTrack>& tracks, uint32_t bitrate,
                                  uint32_t sum_min_bitrates) {
  if (bitrate < sum_min_bitrates)
    return false;
  // What is left over the mins, shared evenly, must cover each stream's hysteresis.
  const uint32_t extra_bitrate_per_observer =
      (bitrate - sum_min_bitrates) / static_cast<uint32_t>(tracks.size());
  for (const auto& track : tracks) {
    if (track.config.min_bitrate_bps + extra_bitrate_per_observer < track.MinBitrateWithHysteresis())
      return false;
  }
  return true;
}

// Gives `bitrate` evenly to the tracks, lowest max first; a track takes at most max_multiplier x its max.
void DistributeBitrateEvenly(const std::vector<BitrateAllocator::AllocatableTrack>& tracks, uint32_t bitrate,
                             bool include_zero_allocations, int max_multiplier,
                             BitrateAllocator::ObserverAllocation* allocation) {
  std::multimap<uint32_t, const BitrateAllocator::AllocatableTrack*> list_max_bitrates;
  for (const auto& track : tracks) {
    if (include_zero_allocations || (*allocation)[track.observer] != 0)
      list_max_bitrates.insert(std::make_pair(track.config.max_bitrate_bps, &track));
  }
  auto it = list_max_bitrates.begin();
  while (it != list_max_bitrates.end()) {
    uint32_t extra_allocation = bitrate / static_cast<uint32_t>(list_max_bitrates.size());
    const uint32_t total_allocation = extra_allocation + (*allocation)[it->second->observer];
    bitrate -= extra_allocation;
    const uint64_t cap = static_cast<uint64_t>(max_multiplier) * it->first;
    if (total_allocation > cap) {
      // This track is full: the rest goes back to the pool for the others.
      bitrate += static_cast<uint32_t>(total_allocation - cap);
      (*allocation)[it->second->observer] = static_cast<int>(cap);
    } else {
      (*allocation)[it->second->observer] = static_cast<int>(total_allocation);
    }
    it = list_max_bitrates.erase(it);
  }
}

// Gives `remaining_bitrate` in proportion to bitrate_priority, up to each track's max.
void DistributeBitrateRelatively(const std::vector<BitrateAllocator::AllocatableTrack>& tracks,
                                 uint32_t remaining_bitrate, BitrateAllocator::ObserverAllocation* allocation) {
  struct PriorityRateObserverConfig {
    BitrateAllocatorObserver* observer;
    uint32_t capacity_bps;
    double bitrate_priority;
  };
  std::vector<PriorityRateObserverConfig> configs;
  double bitrate_priority_sum = 0;
  for (const auto& track : tracks) {
    const int allocated = (*allocation)[track.observer];
    const uint32_t capacity =
        track.config.max_bitrate_bps > static_cast<uint32_t>(allocated) ? track.config.max_bitrate_bps - allocated : 0;
    if (capacity == 0)
      continue;
    configs.push_back({track.observer, capacity, track.config.bitrate_priority});
    bitrate_priority_sum += track.config.bitrate_priority;
  }
  // Tracks that would overshoot their max by their share are filled first, their leftover re-shared.
  std::sort(configs.begin(), configs.end(), [](const auto& a, const auto& b) {
    return a.capacity_bps / a.bitrate_priority < b.capacity_bps / b.bitrate_priority;
  });
  size_t i = 0;
  for (; i < configs.size(); ++i) {
    const auto& cfg = configs[i];
    const double share = remaining_bitrate * (cfg.bitrate_priority / bitrate_priority_sum);
    if (share < cfg.capacity_bps)
      break;
    (*allocation)[cfg.observer] += static_cast<int>(cfg.capacity_bps);
    remaining_bitrate -= cfg.capacity_bps;
    bitrate_priority_sum -= cfg.bitrate_priority;
  }
  for (; i < configs.size(); ++i) {
    const auto& cfg = configs[i];
    const uint32_t share =
        static_cast<uint32_t>(remaining_bitrate * (cfg.bitrate_priority / bitrate_priority_sum));
    (*allocation)[cfg.observer] += static_cast<int>(share);
  }
}

BitrateAllocator::ObserverAllocation ZeroRateAllocation(const std::vector<BitrateAllocator::AllocatableTrack>& tracks) {
  BitrateAllocator::ObserverAllocation allocation;
  for (const auto& track : tracks)
    allocation[track.observer] = 0;
  return allocation;
}

BitrateAllocator::ObserverAllocation LowRateAllocation(const std::vector<BitrateAllocator::AllocatableTrack>& tracks,
                                                       uint32_t bitrate) {
  BitrateAllocator::ObserverAllocation allocation;
  // Streams that must not pause get their min first, even beyond the estimate.
  int64_t remaining_bitrate = bitrate;
  for (const auto& track : tracks) {
    int32_t allocated_bitrate = 0;
    if (track.config.enforce_min_bitrate)
      allocated_bitrate = static_cast<int32_t>(track.config.min_bitrate_bps);
    allocation[track.observer] = allocated_bitrate;
    remaining_bitrate -= allocated_bitrate;
  }
  // Then the others, in registration order, while their min (with hysteresis when paused) fits.
  if (remaining_bitrate > 0) {
    for (const auto& track : tracks) {
      if (track.config.enforce_min_bitrate || track.MinBitrateWithHysteresis() > remaining_bitrate)
        continue;
      allocation[track.observer] = static_cast<int>(track.config.min_bitrate_bps);
      remaining_bitrate -= track.config.min_bitrate_bps;
    }
  }
  // Leftovers go evenly to the streams that run.
  if (remaining_bitrate > 0)
    DistributeBitrateEvenly(tracks, static_cast<uint32_t>(remaining_bitrate), false, 1, &allocation);
  return allocation;
}

BitrateAllocator::ObserverAllocation NormalRateAllocation(
    const std::vector<BitrateAllocator::AllocatableTrack>& tracks, uint32_t bitrate, uint32_t sum_min_bitrates) {
  BitrateAllocator::ObserverAllocation allocation;
  BitrateAllocator::ObserverAllocation observers_capacities;
  for (const auto& track : tracks) {
    allocation[track.observer] = static_cast<int>(track.config.min_bitrate_bps);
    observers_capacities[track.observer] = static_cast<int>(track.config.max_bitrate_bps - track.config.min_bitrate_bps);
  }
  bitrate -= sum_min_bitrates;
  // Priority bitrates first (a stream asks for some rate above its min before the sharing).
  for (const auto& track : tracks) {
    const int64_t priority_margin = track.config.priority_bitrate_bps - allocation[track.observer];
    if (priority_margin > 0 && bitrate > 0) {
      const int64_t extra = std::min<int64_t>(priority_margin, bitrate);
      allocation[track.observer] += static_cast<int>(extra);
      observers_capacities[track.observer] -= static_cast<int>(extra);
      bitrate -= static_cast<uint32_t>(extra);
    }
  }
  DistributeBitrateRelatively(tracks, bitrate, &allocation);
  return allocation;
}

BitrateAllocator::ObserverAllocation MaxRateAllocation(const std::vector<BitrateAllocator::AllocatableTrack>& tracks,
                                                       uint32_t bitrate, uint32_t sum_max_bitrates) {
  BitrateAllocator::ObserverAllocation allocation;
  for (const auto& track : tracks) {
    allocation[track.observer] = static_cast<int>(track.config.max_bitrate_bps);
    bitrate -= track.config.max_bitrate_bps;
  }
  (void)sum_max_bitrates;
  DistributeBitrateEvenly(tracks, bitrate, true, 2, &allocation);
  return allocation;
}
}  // namespace

std::string MediaStreamAllocationConfig::ToString() const {
  std::ostringstream ss;
  ss << "bitrate_priority:" << bitrate_priority << " enforce_min_bitrate:" << (enforce_min_bitrate ? "true" : "false")
     << " pad_up_bitrate_bps:" << pad_up_bitrate_bps << " max_bitrate_bps:" << max_bitrate_bps
     << " min_bitrate_bps:" << min_bitrate_bps << " content_type:" << content_type;
  return ss.str();
}

uint32_t BitrateAllocator::MinBitrateWithHysteresis(uint32_t min_bitrate_bps) {
  return min_bitrate_bps + std::max(static_cast<uint32_t>(kToggleFactor * min_bitrate_bps), kMinToggleBitrateBps);
}

uint32_t BitrateAllocator::AllocatableTrack::LastAllocatedBitrate() const {
  // A track never allocated counts as running at its min.
  return allocated_bitrate_bps == -1 ? config.min_bitrate_bps : static_cast<uint32_t>(allocated_bitrate_bps);
}

uint32_t BitrateAllocator::AllocatableTrack::MinBitrateWithHysteresis() const {
  uint32_t min_bitrate = config.min_bitrate_bps;
  if (LastAllocatedBitrate() == 0)
    min_bitrate = BitrateAllocator::MinBitrateWithHysteresis(min_bitrate);
  // The stream also needs room for its protection.
  if (media_ratio > 0.0 && media_ratio < 1.0)
    min_bitrate += static_cast<uint32_t>(min_bitrate * (1.0 - media_ratio));
  return min_bitrate;
}

BitrateAllocator::BitrateAllocator(LimitObserver* limit_observer)
    : limit_observer_(limit_observer),
      enable_audio_allocate_bitrate_(ZRtcGlobalConfig::Instance()->enable_audio_allocate_bitrate),
      enable_smooth_loss_(ZRtcGlobalConfig::Instance()->enable_smooth_loss != 0) {
  const ZRtcGlobalConfig& config = *ZRtcGlobalConfig::Instance();
  RTC_LOG(LS_INFO) << "BitrateAllocator is_pause_on_weak:" << config.enable_stream_pause_probe
                   << ", enable_audio_allocate_bitrate:" << enable_audio_allocate_bitrate_
                   << ", enable_smooth_loss:" << enable_smooth_loss_
                   << ", screen specific alloc:" << config.enable_screen_specific_bitrate_alloc
                   << ", screen factor:" << config.screen_specific_bitrate_alloc_factor;
}

bool BitrateAllocator::WeightsScreen(const MediaStreamAllocationConfig& config, double* ratio) const {
  if (enable_audio_allocate_bitrate_ || config.content_type != kContentScreen)
    return false;
  *ratio = ZRtcGlobalConfig::Instance()->screen_bitrate_alloc_ratio;
  return *ratio > 0;
}

void BitrateAllocator::UpdateLoss(double loss_rate_ratio, int64_t now_ms) {
  const uint8_t loss = static_cast<uint8_t>(std::clamp(loss_rate_ratio * 255.0, 0.0, 255.0));
  if (!enable_smooth_loss_) {
    last_fraction_loss_ = loss;
    return;
  }
  if (loss_smoothing_time_ms_ == 0)
    loss_smoothing_time_ms_ = now_ms;
  if (loss == last_fraction_loss_ && now_ms - loss_smoothing_time_ms_ <= 899)
    return;
  loss_smoothing_time_ms_ = now_ms;
  // A rising loss moves by an eighth, a falling one by three eighths.
  const double prev = last_fraction_loss_;
  const double smoothed = prev <= loss ? (loss + 7 * prev) / 8 : (5 * prev + 3 * loss) / 8;
  last_fraction_loss_ = static_cast<uint8_t>(smoothed);
}

BitrateAllocator::~BitrateAllocator() = default;

void BitrateAllocator::UpdateStartRate(uint32_t start_rate_bps) { last_non_zero_bitrate_bps_ = start_rate_bps; }

BitrateAllocator::ObserverAllocation BitrateAllocator::AllocateBitrates(const std::vector<AllocatableTrack>& tracks,
                                                                        uint32_t bitrate) {
  if (tracks.empty())
    return ObserverAllocation();
  if (bitrate == 0)
    return ZeroRateAllocation(tracks);
  uint32_t sum_min_bitrates = 0;
  uint64_t sum_max_bitrates = 0;
  for (const auto& track : tracks) {
    sum_min_bitrates += track.config.min_bitrate_bps;
    sum_max_bitrates += track.config.max_bitrate_bps;
  }
  if (!EnoughBitrateForAllObservers(tracks, bitrate, sum_min_bitrates))
    return LowRateAllocation(tracks, bitrate);
  if (bitrate <= sum_max_bitrates)
    return NormalRateAllocation(tracks, bitrate, sum_min_bitrates);
  return MaxRateAllocation(tracks, bitrate, static_cast<uint32_t>(sum_max_bitrates));
}

void BitrateAllocator::OnNetworkEstimateChanged(TargetTransferRate msg) {
  last_target_bps_ = static_cast<uint32_t>(std::clamp<int64_t>(msg.target_rate.bps(), 0, UINT32_MAX));
  last_stable_target_bps_ = static_cast<uint32_t>(std::clamp<int64_t>(msg.stable_target_rate.bps(), 0, UINT32_MAX));
  if (last_target_bps_ > 0)
    last_non_zero_bitrate_bps_ = last_target_bps_;
  const int64_t now_ms = msg.at_time.IsFinite() ? msg.at_time.ms() : 0;
  UpdateLoss(msg.network_estimate.loss_rate_ratio, now_ms);
  last_rtt_ = msg.network_estimate.round_trip_time.IsFinite() ? msg.network_estimate.round_trip_time.ms() : 0;
  last_bwe_period_ms_ = msg.network_estimate.bwe_period.IsFinite() ? msg.network_estimate.bwe_period.ms() : 1000;
  last_loss_trend_state_ = msg.network_estimate.loss_trend_state.value_or(2);
  if (now_ms - last_bwe_log_time_ > kBweLogIntervalMs) {
    RTC_LOG(LS_INFO) << "Current BWE " << last_target_bps_;
    last_bwe_log_time_ = now_ms;
  }
  NotifyObservers(true);
  UpdateAllocationLimits();
}

void BitrateAllocator::NotifyObservers(bool log_changes) {
  const ObserverAllocation allocation = AllocateBitrates(allocatable_tracks_, last_target_bps_);
  const ObserverAllocation stable_allocation = AllocateBitrates(allocatable_tracks_, last_stable_target_bps_);
  for (auto& track : allocatable_tracks_) {
    const uint32_t allocated_bitrate = static_cast<uint32_t>(allocation.at(track.observer));
    const uint32_t allocated_stable_target_rate = static_cast<uint32_t>(stable_allocation.at(track.observer));
    BitrateAllocationUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(allocated_bitrate);
    update.stable_target_bitrate = DataRate::BitsPerSec(allocated_stable_target_rate);
    double ratio = 0;
    if (WeightsScreen(track.config, &ratio)) {
      // Registered at the ratio: handed back at full scale.
      update.target_bitrate = DataRate::BitsPerSec(SaturatedRound(allocated_bitrate / ratio));
      update.stable_target_bitrate = DataRate::BitsPerSec(SaturatedRound(allocated_stable_target_rate / ratio));
    }
    // A registration's reallocation knows no trend of its own.
    update.loss_trend_state = log_changes ? last_loss_trend_state_ : 2;
    update.packet_loss_ratio = last_fraction_loss_ / 256.0;
    update.round_trip_time = TimeDelta::Millis(last_rtt_);
    update.bwe_period = TimeDelta::Millis(last_bwe_period_ms_);
    const uint32_t protection_bitrate = track.observer->OnBitrateUpdated(update);

    if (log_changes) {
      if (allocated_bitrate == 0 && track.allocated_bitrate_bps > 0) {
        if (last_target_bps_ > 0)
          ++num_pause_events_;
        RTC_LOG(LS_INFO) << "Pausing observer " << track.observer << " with configured min bitrate "
                         << track.config.min_bitrate_bps << " and current estimate of " << last_target_bps_
                         << " and protection bitrate " << protection_bitrate;
      } else if (allocated_bitrate > 0 && track.allocated_bitrate_bps == 0) {
        if (last_target_bps_ > 0)
          ++num_pause_events_;
        RTC_LOG(LS_INFO) << "Resuming observer " << track.observer << ", configured min bitrate "
                         << track.config.min_bitrate_bps << ", current allocation " << allocated_bitrate
                         << " and protection bitrate " << protection_bitrate;
      }
    }
    if (allocated_bitrate > 0)
      track.media_ratio = MediaRatio(allocated_bitrate, protection_bitrate);
    track.allocated_bitrate_bps = allocated_bitrate;
  }
}

void BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) {
  if (!observer)
    return;
  double ratio = 0;
  if (WeightsScreen(config, &ratio)) {
    config.min_bitrate_bps = static_cast<uint32_t>(config.min_bitrate_bps * ratio);
    config.max_bitrate_bps = static_cast<uint32_t>(config.max_bitrate_bps * ratio);
  }
  auto it = std::find_if(allocatable_tracks_.begin(), allocatable_tracks_.end(),
                         [observer](const AllocatableTrack& t) { return t.observer == observer; });
  if (it != allocatable_tracks_.end()) {
    it->config = config;
    RTC_LOG(LS_INFO) << "Update BitrateAllocatorObserver:" << observer << " " << config.ToString();
  } else {
    allocatable_tracks_.emplace_back(observer, config);
    RTC_LOG(LS_INFO) << "Add BitrateAllocatorObserver:" << observer << " " << config.ToString();
  }

  if (last_target_bps_ > 0) {
    // Everyone's share changes with the new stream.
    NotifyObservers(false);
  } else {
    // No estimate yet: the new stream learns it has nothing, with the last link figures.
    BitrateAllocationUpdate update;
    update.packet_loss_ratio = last_fraction_loss_ / 256.0;
    update.round_trip_time = TimeDelta::Millis(last_rtt_);
    update.bwe_period = TimeDelta::Millis(last_bwe_period_ms_);
    observer->OnBitrateUpdated(update);
  }
  UpdateAllocationLimits();
}

void BitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  auto it = std::find_if(allocatable_tracks_.begin(), allocatable_tracks_.end(),
                         [observer](const AllocatableTrack& t) { return t.observer == observer; });
  if (it == allocatable_tracks_.end())
    return;
  allocatable_tracks_.erase(it);
  UpdateAllocationLimits();
}

int BitrateAllocator::GetStartBitrate(BitrateAllocatorObserver* observer) const {
  auto it = std::find_if(allocatable_tracks_.begin(), allocatable_tracks_.end(),
                         [observer](const AllocatableTrack& t) { return t.observer == observer; });
  if (it == allocatable_tracks_.end()) {
    // A new stream: its fair share once it joins.
    return static_cast<int>(last_non_zero_bitrate_bps_ / (allocatable_tracks_.size() + 1));
  }
  if (it->allocated_bitrate_bps == -1)
    return static_cast<int>(last_non_zero_bitrate_bps_ / allocatable_tracks_.size());
  return static_cast<int>(it->allocated_bitrate_bps);
}

void BitrateAllocator::UpdateAllocationLimits() {
  BitrateAllocationLimits limits;
  for (const auto& track : allocatable_tracks_) {
    uint32_t stream_padding = track.config.pad_up_bitrate_bps;
    if (track.config.enforce_min_bitrate) {
      limits.min_allocatable_rate += DataRate::BitsPerSec(track.config.min_bitrate_bps);
    } else if (track.allocated_bitrate_bps == 0) {
      // A paused stream pads up to what it needs to resume, so the estimate can grow to it.
      stream_padding = std::max(track.MinBitrateWithHysteresis(), stream_padding);
    }
    limits.max_padding_rate += DataRate::BitsPerSec(stream_padding);
    limits.max_allocatable_rate += DataRate::BitsPerSec(track.config.max_bitrate_bps);
  }
  if (limits.min_allocatable_rate == current_limits_.min_allocatable_rate &&
      limits.max_allocatable_rate == current_limits_.max_allocatable_rate &&
      limits.max_padding_rate == current_limits_.max_padding_rate) {
    return;
  }
  current_limits_ = limits;
  RTC_LOG(LS_INFO) << "UpdateAllocationLimits : total_requested_min_bitrate: " << limits.min_allocatable_rate.bps()
                   << " bps, total_requested_padding_bitrate: " << limits.max_padding_rate.bps()
                   << " bps, total_requested_max_bitrate: " << limits.max_allocatable_rate.bps() << " bps";
  if (limit_observer_)
    limit_observer_->OnAllocationLimitsChanged(limits);
}

}  // namespace webrtc
