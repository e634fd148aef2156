/*
 * Splits the estimated send bitrate among the registered streams and tells each one its share. An
 * estimate enters through OnNetworkEstimateChanged, which stores the link figures, refreshes the
 * range of one screen share and runs NotifyObservers. That method computes one split for the
 * target and one for the stable target, calls the observers, and keeps their reported protection
 * bitrate as a media ratio for the next round. AllocateBitrates picks the strategy from how the
 * bitrate compares with the summed mins and maxes. Registering a stream can run the same path on
 * the stored estimate.
 */
#include "call/bitrate_allocator.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
// A paused stream resumes only when its min plus this margin fits, so it does not flap.
constexpr double kToggleFactor = 0.1;
// The floor of the resume margin. It decides for mins below 200 kbps, where a tenth would be less
// than 20 kbps.
constexpr uint32_t kMinToggleBitrateBps = 20000;
constexpr int64_t kBweLogIntervalMs = 5000;

// Returns the part of an allocation left for media: 1000000 allocated with 200000 of protection
// gives 0.8. Nothing allocated counts as all media, which also avoids dividing by zero, and
// protection at or above the allocation gives 0 before the unsigned subtraction could wrap.
double MediaRatio(uint32_t allocated_bitrate, uint32_t protection_bitrate) {
  if (allocated_bitrate == 0)
    return 1.0;
  if (protection_bitrate >= allocated_bitrate)
    return 0.0;
  return static_cast<double>(allocated_bitrate - protection_bitrate) / allocated_bitrate;
}

// A quotient by a tiny ratio saturates rather than overflowing.
int64_t SaturatedRound(double value) {
  // Written as a negated comparison so that NaN also saturates. The bound lies just below
  // INT64_MAX, keeping llround in range.
  if (!(value < 9.2e18))
    return INT64_MAX;
  return std::llround(value);
}

// Decides whether every stream can run. With mins of 100 and 300 kbps, both paused, 440 kbps
// leaves 20 kbps each: the second reaches 320 but needs 330 to resume, so the answer is false. At
// 460 kbps both fit. Tracks must not be empty, because their count is the divisor.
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
  // A multimap keeps tracks with equal maxes as separate entries, sorted by max.
  std::multimap<uint32_t, const BitrateAllocator::AllocatableTrack*> list_max_bitrates;
  for (const auto& track : tracks) {
    // Without include_zero_allocations, paused streams are left out, so leftovers too small to
    // resume a stream do not trickle into it.
    if (include_zero_allocations || (*allocation)[track.observer] != 0)
      list_max_bitrates.insert(std::make_pair(track.config.max_bitrate_bps, &track));
  }
  auto it = list_max_bitrates.begin();
  while (it != list_max_bitrates.end()) {
    // The divisor is the number of tracks still waiting. With 300 kbps for maxes of 100 and 400,
    // the first is offered 150, keeps 100 and returns 50, so the second gets 200. Starting at the
    // lowest max lets such returns reach the tracks with more room.
    uint32_t extra_allocation = bitrate / static_cast<uint32_t>(list_max_bitrates.size());
    const uint32_t total_allocation = extra_allocation + (*allocation)[it->second->observer];
    bitrate -= extra_allocation;
    // 64 bits wide, since twice a large max may exceed 32 bits.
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
    // Streams already at their max take no part, so their priority does not dilute the shares of
    // the others.
    if (capacity == 0)
      continue;
    configs.push_back({track.observer, capacity, track.config.bitrate_priority});
    bitrate_priority_sum += track.config.bitrate_priority;
  }
  // Tracks that would overshoot their max by their share are filled first, their leftover re-shared.
  std::sort(configs.begin(), configs.end(), [](const auto& a, const auto& b) {
    // Orders by how soon a track fills up relative to its priority. If one track's share fits its
    // capacity, the shares of all later ones fit too, which is why the first loop below can stop
    // there.
    return a.capacity_bps / a.bitrate_priority < b.capacity_bps / b.bitrate_priority;
  });
  size_t i = 0;
  for (; i < configs.size(); ++i) {
    const auto& cfg = configs[i];
    // With 300 kbps left, equal priorities and capacities of 50 and 500, the first share is 150,
    // so that track is filled with 50. The pool becomes 250 with one track in it, which then takes
    // all 250.
    const double share = remaining_bitrate * (cfg.bitrate_priority / bitrate_priority_sum);
    if (share < cfg.capacity_bps)
      break;
    (*allocation)[cfg.observer] += static_cast<int>(cfg.capacity_bps);
    remaining_bitrate -= cfg.capacity_bps;
    bitrate_priority_sum -= cfg.bitrate_priority;
  }
  // The pool and the priority sum stay fixed in this loop, so the remaining tracks split one
  // amount in proportion. Rounding down can leave a few bits unassigned.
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

// Used when not every stream can run. Take 250 kbps, an enforced min of 50, a running stream with
// min 150 and a paused one with min 100. The first two get 200, the paused one needs 120 and stays
// at 0, and the last 50 is split evenly between the running two, up to their maxes.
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
    // May go negative when the enforced mins exceed the bitrate, hence the signed 64-bit counter;
    // the later steps are then skipped.
    remaining_bitrate -= allocated_bitrate;
  }
  // Then the others, in registration order, while their min (with hysteresis when paused) fits.
  if (remaining_bitrate > 0) {
    for (const auto& track : tracks) {
      // A stream that does not fit is passed over rather than ending the loop, so a later one with
      // a smaller min can still run.
      if (track.config.enforce_min_bitrate || track.MinBitrateWithHysteresis() > remaining_bitrate)
        continue;
      allocation[track.observer] = static_cast<int>(track.config.min_bitrate_bps);
      // Only the min is charged, although the test asked for the margin too; the margin stays
      // available to the streams that follow.
      remaining_bitrate -= track.config.min_bitrate_bps;
    }
  }
  // Leftovers go evenly to the streams that run.
  if (remaining_bitrate > 0)
    DistributeBitrateEvenly(tracks, static_cast<uint32_t>(remaining_bitrate), false, 1, &allocation);
  return allocation;
}

// Used when every min fits and the bitrate does not exceed the summed maxes. Each stream starts
// from its min, then priority bitrates are topped up, and the rest is shared by priority.
BitrateAllocator::ObserverAllocation NormalRateAllocation(
    const std::vector<BitrateAllocator::AllocatableTrack>& tracks, uint32_t bitrate, uint32_t sum_min_bitrates) {
  BitrateAllocator::ObserverAllocation allocation;
  BitrateAllocator::ObserverAllocation observers_capacities;
  for (const auto& track : tracks) {
    allocation[track.observer] = static_cast<int>(track.config.min_bitrate_bps);
    observers_capacities[track.observer] = static_cast<int>(track.config.max_bitrate_bps - track.config.min_bitrate_bps);
  }
  // Cannot wrap, because EnoughBitrateForAllObservers has already established that the bitrate
  // covers the mins.
  bitrate -= sum_min_bitrates;
  // Priority bitrates first (a stream asks for some rate above its min before the sharing).
  for (const auto& track : tracks) {
    const int64_t priority_margin = track.config.priority_bitrate_bps - allocation[track.observer];
    if (priority_margin > 0 && bitrate > 0) {
      // Earlier streams are served first. A stream with min 100 and priority bitrate 300 kbps
      // takes all of a remaining 150, leaving nothing for later ones.
      const int64_t extra = std::min<int64_t>(priority_margin, bitrate);
      allocation[track.observer] += static_cast<int>(extra);
      observers_capacities[track.observer] -= static_cast<int>(extra);
      bitrate -= static_cast<uint32_t>(extra);
    }
  }
  DistributeBitrateRelatively(tracks, bitrate, &allocation);
  return allocation;
}

// Used when the bitrate exceeds the summed maxes, so the subtractions below stay positive. Every
// stream gets its max, and the surplus is spread evenly up to twice that.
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
// Each stream's most useful feedback: the entry with the largest effective bitrate (the first on a tie).
using FeedbackMap = std::map<BitrateAllocatorObserver*, const PeerFeedbackEntry*>;

// The map points into the given vector, so the feedback must outlive it and stay unmodified. The
// strict comparison keeps the first entry on a tie.
FeedbackMap BestFeedback(const std::vector<PeerFeedbackEntry>& feedback) {
  FeedbackMap best;
  for (const PeerFeedbackEntry& entry : feedback) {
    auto it = best.find(entry.observer);
    if (it == best.end() || entry.effective_bitrate > it->second->effective_bitrate)
      best[entry.observer] = &entry;
  }
  return best;
}

// How much of `increment` (on top of `current`) the stream's receivers can use: nullopt when it is not capped,
// else the usable part (0 when nothing).
std::optional<int64_t> CappedIncrement(const BitrateAllocator::AllocatableTrack& track, const FeedbackMap& best,
                                       int64_t increment, int64_t current) {
  auto it = best.find(track.observer);
  // A stream without feedback counts as having 0 usable, so an increment for it comes out as 0
  // whenever its wanted media rate is positive.
  const int64_t usable = it == best.end() ? 0 : it->second->effective_bitrate;
  // Feedback is compared with the media part only, so the total is scaled by the media ratio
  // first. With a ratio of 0.5, 100 kbps given and 100 more offered, the wanted media is 100. If
  // receivers can use 80, the total may reach 160, and 60 of the increment is returned.
  const int64_t wanted = static_cast<int64_t>(track.media_ratio * static_cast<double>(increment + current));
  if (!(wanted > 0 && usable < wanted && track.media_ratio > 0))
    return std::nullopt;
  const int64_t out = std::min<int64_t>(static_cast<int64_t>(usable / track.media_ratio - current), increment);
  // Negative results, where the stream already has more than its receivers can use, become 0.
  return out >= 1 ? out : 0;
}

// Shares the bitrate like the normal and max strategies, but holds back what the receivers'
// feedback says they cannot use. Amounts are kept as 64-bit values and clamped to the int range
// only when the result is built. Reached only when the mins fit, so the remaining amount starts at
// zero or more.
BitrateAllocator::ObserverAllocation EndToEndAllocation(const std::vector<BitrateAllocator::AllocatableTrack>& tracks,
                                                        uint32_t bitrate, const std::vector<PeerFeedbackEntry>& feedback,
                                                        uint32_t sum_min_bitrates, uint64_t sum_max_bitrates) {
  const FeedbackMap best = BestFeedback(feedback);
  BitrateAllocator::ObserverAllocation allocation;
  std::map<BitrateAllocatorObserver*, int64_t> given;
  if (bitrate <= sum_max_bitrates) {
    std::map<BitrateAllocatorObserver*, int64_t> capacity;
    for (const auto& track : tracks) {
      given[track.observer] = track.config.min_bitrate_bps;
      capacity[track.observer] = static_cast<int64_t>(track.config.max_bitrate_bps) - track.config.min_bitrate_bps;
    }
    int64_t remaining = static_cast<int64_t>(bitrate) - sum_min_bitrates;
    // Moves an amount to one stream and keeps the three running figures consistent: what it has,
    // what room it has left, and the common pool.
    auto give = [&](const BitrateAllocator::AllocatableTrack& track, int64_t amount) {
      given[track.observer] += amount;
      capacity[track.observer] -= amount;
      remaining -= amount;
    };
    // Priority bitrates first; audio is never capped.
    for (const auto& track : tracks) {
      const int64_t margin = track.config.priority_bitrate_bps - given[track.observer];
      if (margin <= 0 || remaining <= 0)
        continue;
      const int64_t extra = std::min(margin, remaining);
      // For content type 0 the cap is skipped; for the others a cap below 1 bps means the stream
      // gets no priority top-up.
      const std::optional<int64_t> capped =
          track.config.content_type == 0 ? std::nullopt : CappedIncrement(track, best, extra, given[track.observer]);
      if (!capped)
        give(track, extra);
      else if (*capped >= 1)
        give(track, *capped);
    }
    if (remaining > 0) {
      std::vector<const BitrateAllocator::AllocatableTrack*> order;
      // Summed only over streams that still have room, so that full ones do not hold back a share
      // nobody takes.
      double priority_sum = 0;
      for (const auto& track : tracks) {
        if (capacity[track.observer] <= 0)
          continue;
        order.push_back(&track);
        priority_sum += track.config.bitrate_priority;
      }
      // Compares remaining room per unit of priority, so streams that fill up soon go first and
      // their unused share flows to later ones. The sort is stable: ties keep registration order.
      std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        return capacity[a->observer] / a->config.bitrate_priority < capacity[b->observer] / b->config.bitrate_priority;
      });
      for (const auto* track : order) {
        if (priority_sum <= 0)
          break;
        // Computed from the pool as it stands now. With 300 kbps, equal priorities and uncapped
        // rooms of 50 and 500, the first stream's share of 150 is cut to 50, and the second then
        // gets all of the remaining 250.
        const double share = track->config.bitrate_priority / priority_sum * static_cast<double>(remaining);
        const int64_t room = capacity[track->observer];
        const std::optional<int64_t> capped =
            track->config.content_type == 0
                ? std::nullopt
                : CappedIncrement(*track, best, std::min<int64_t>(static_cast<int64_t>(share), room),
                                  given[track->observer]);
        if (!capped) {
          if (share >= static_cast<double>(room)) {
            give(*track, room);
          } else {
            given[track->observer] += static_cast<int64_t>(share);
            capacity[track->observer] -= static_cast<int64_t>(share);
            remaining = static_cast<int64_t>(static_cast<double>(remaining) - share);
          }
          priority_sum -= track->config.bitrate_priority;
        } else if (*capped >= 1) {
          give(*track, *capped);
          priority_sum -= track->config.bitrate_priority;
        }
      }
      // What is left goes to whoever still has room and receivers to use it.
      for (bool progress = true; remaining > 0 && progress;) {
        // Each round must hand out at least 1 bps to continue, so the loop ends when the pool is
        // empty or when full and capped streams can take no more.
        progress = false;
        for (const auto* track : order) {
          if (remaining <= 0)
            break;
          const int64_t room = static_cast<int64_t>(track->config.max_bitrate_bps) - given[track->observer];
          if (room <= 0)
            continue;
          const int64_t x = std::min(remaining, room);
          // Asks about the whole offer on top of what the stream has by now, as earlier passes
          // have changed that figure.
          const std::optional<int64_t> capped = CappedIncrement(*track, best, x, given[track->observer]);
          const int64_t amount = capped ? *capped : x;
          if (amount >= 1) {
            give(*track, amount);
            progress = true;
          }
        }
      }
    }
  } else {
    int64_t remaining = bitrate;
    std::map<BitrateAllocatorObserver*, bool> capped_tracks;
    for (const auto& track : tracks) {
      // Tested with the full max from zero. A capped stream gets what its receivers can use, but
      // not less than its min; an uncapped one gets its max.
      const std::optional<int64_t> capped = CappedIncrement(track, best, track.config.max_bitrate_bps, 0);
      capped_tracks[track.observer] = capped.has_value();
      given[track.observer] = capped ? std::max<int64_t>(*capped, track.config.min_bitrate_bps)
                                     : static_cast<int64_t>(track.config.max_bitrate_bps);
      remaining -= given[track.observer];
    }
    std::vector<const BitrateAllocator::AllocatableTrack*> order;
    for (const auto& track : tracks) order.push_back(&track);
    // Lowest max first, so that what small streams cannot take is offered to the larger ones.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->config.max_bitrate_bps < b->config.max_bitrate_bps; });
    size_t left = order.size();
    for (const auto* track : order) {
      if (remaining <= 0)
        break;
      // Divides by the streams still to be served. With 300 kbps for three streams the first is
      // offered 100; if it takes 40, the next is offered 260 / 2 = 130.
      const int64_t extra = remaining / static_cast<int64_t>(left--);
      int64_t amount = extra;
      if (capped_tracks[track->observer]) {
        const std::optional<int64_t> capped = CappedIncrement(*track, best, extra, given[track->observer]);
        amount = capped ? *capped : extra;
      }
      const int64_t limit = 2 * static_cast<int64_t>(track->config.max_bitrate_bps);
      // Keeps the total within twice the max and never takes back what was given above.
      amount = std::max<int64_t>(0, std::min(amount, limit - given[track->observer]));
      given[track->observer] += amount;
      remaining -= amount;
    }
  }
  for (const auto& track : tracks)
    allocation[track.observer] = static_cast<int>(std::clamp<int64_t>(given[track.observer], 0, INT32_MAX));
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

// The rate a paused stream needs to resume: the min plus the larger of a tenth and 20 kbps. A min
// of 100 kbps gives 120, one of 500 gives 550.
uint32_t BitrateAllocator::MinBitrateWithHysteresis(uint32_t min_bitrate_bps) {
  return min_bitrate_bps + std::max(static_cast<uint32_t>(kToggleFactor * min_bitrate_bps), kMinToggleBitrateBps);
}

uint32_t BitrateAllocator::AllocatableTrack::LastAllocatedBitrate() const {
  // A track never allocated counts as running at its min.
  return allocated_bitrate_bps == -1 ? config.min_bitrate_bps : static_cast<uint32_t>(allocated_bitrate_bps);
}

// The margin applies only when the last allocation was 0, so a running stream may stay at its
// plain min. The protection part then enlarges the result: a min of 100 kbps with a media ratio of
// 0.75 needs 125. A ratio of exactly 0 or 1 adds nothing.
uint32_t BitrateAllocator::AllocatableTrack::MinBitrateWithHysteresis() const {
  uint32_t min_bitrate = config.min_bitrate_bps;
  if (LastAllocatedBitrate() == 0)
    min_bitrate = BitrateAllocator::MinBitrateWithHysteresis(min_bitrate);
  // The stream also needs room for its protection.
  if (media_ratio > 0.0 && media_ratio < 1.0)
    min_bitrate += static_cast<uint32_t>(min_bitrate * (1.0 - media_ratio));
  return min_bitrate;
}

// These settings are read once here, so later changes to them do not reach this allocator.
// WeightsScreen and EndToEndActive look up theirs on each call.
BitrateAllocator::BitrateAllocator(LimitObserver* limit_observer)
    : limit_observer_(limit_observer),
      enable_audio_allocate_bitrate_(ZRtcGlobalConfig::Instance()->enable_audio_allocate_bitrate),
      enable_smooth_loss_(ZRtcGlobalConfig::Instance()->enable_smooth_loss != 0),
      pause_on_weak_(ZRtcGlobalConfig::Instance()->enable_stream_pause_probe),
      enable_screen_specific_alloc_(ZRtcGlobalConfig::Instance()->enable_screen_specific_bitrate_alloc),
      screen_factor_(ZRtcGlobalConfig::Instance()->screen_specific_bitrate_alloc_factor) {
  RTC_LOG(LS_INFO) << "BitrateAllocator is_pause_on_weak:" << pause_on_weak_
                   << ", enable_audio_allocate_bitrate:" << enable_audio_allocate_bitrate_
                   << ", enable_smooth_loss:" << enable_smooth_loss_
                   << ", screen specific alloc:" << enable_screen_specific_alloc_ << ", screen factor:" << screen_factor_;
}

// Narrows the range when the stream sends far less than its configured min. Sending 100 kbps gives
// a cap of 200, the floor. With a configured min of 500 the min becomes 200, and a screen factor
// of 1.5 makes the max 300, if the configured max allows it. Once the cap reaches the configured
// min, the configured range is restored, so the range widens again as sending picks up.
void BitrateAllocator::ApplyScreenCap(AllocatableTrack* track) const {
  uint32_t send_bitrate = 0;
  track->observer->GetSendBitrate(&send_bitrate);
  // Ten percent above the current rate leaves room to grow from one estimate to the next.
  const uint32_t cap = std::max(static_cast<uint32_t>(static_cast<float>(send_bitrate) * 1.1f), 200000u);
  if (cap < track->configured_min_bitrate_bps) {
    track->config.min_bitrate_bps = cap;
    const double narrowed_max = std::min<double>(screen_factor_ * cap, UINT32_MAX);
    track->config.max_bitrate_bps =
        std::min(track->configured_max_bitrate_bps, static_cast<uint32_t>(std::max(narrowed_max, 0.0)));
  } else {
    track->config.min_bitrate_bps = track->configured_min_bitrate_bps;
    track->config.max_bitrate_bps = track->configured_max_bitrate_bps;
  }
}

// Translates a share within the narrowed range to the same relative place in the configured range.
// With 200 to 300 kbps narrowed from 500 to 2000, a share of 250 lies halfway and becomes 1250.
// Shares above the narrowed max, which the surplus strategies can give, end at the configured max.
int64_t BitrateAllocator::MapScreenRate(const AllocatableTrack& track, int64_t value) {
  // A paused stream stays paused.
  if (value == 0)
    return 0;
  const int64_t min = track.config.min_bitrate_bps;
  const int64_t max = track.config.max_bitrate_bps;
  // An empty range has no relative position, and dividing by its width would fail.
  if (max <= min)
    return min;
  const int64_t configured_min = track.configured_min_bitrate_bps;
  const int64_t configured_max = track.configured_max_bitrate_bps;
  const float position = static_cast<float>(value - min) / static_cast<float>(max - min);
  const int64_t mapped =
      configured_min + static_cast<int64_t>(position * static_cast<float>(configured_max - configured_min));
  return std::max<int64_t>(0, std::min(configured_max, mapped));
}

bool BitrateAllocator::WeightsScreen(const MediaStreamAllocationConfig& config, double* ratio) const {
  if (enable_audio_allocate_bitrate_ || config.content_type != kContentScreen)
    return false;
  *ratio = ZRtcGlobalConfig::Instance()->screen_bitrate_alloc_ratio;
  // Callers divide by the ratio, so a value of zero or less turns the weighting off. The ratio is
  // meaningful only when this returns true.
  return *ratio > 0;
}

// Keeps the loss as 0 to 255, smoothed or taken as is. With smoothing, going from 80 to a reported
// 160 gives (160 + 560) / 8 = 90, while a report of 0 gives 400 / 8 = 50.
void BitrateAllocator::UpdateLoss(double loss_rate_ratio, int64_t now_ms) {
  const uint8_t loss = static_cast<uint8_t>(std::clamp(loss_rate_ratio * 255.0, 0.0, 255.0));
  if (!enable_smooth_loss_) {
    last_fraction_loss_ = loss;
    return;
  }
  if (loss_smoothing_time_ms_ == 0)
    loss_smoothing_time_ms_ = now_ms;
  // An unchanged report within 899 ms is skipped. Smoothing it would give the same value, so only
  // the timestamp differs.
  if (loss == last_fraction_loss_ && now_ms - loss_smoothing_time_ms_ <= 899)
    return;
  loss_smoothing_time_ms_ = now_ms;
  // A rising loss moves by an eighth, a falling one by three eighths.
  const double prev = last_fraction_loss_;
  const double smoothed = prev <= loss ? (loss + 7 * prev) / 8 : (5 * prev + 3 * loss) / 8;
  last_fraction_loss_ = static_cast<uint8_t>(smoothed);
}

BitrateAllocator::~BitrateAllocator() = default;

// Seeds the figure that GetStartBitrate divides, for use before the first non-zero estimate
// arrives.
void BitrateAllocator::UpdateStartRate(uint32_t start_rate_bps) { last_non_zero_bitrate_bps_ = start_rate_bps; }

// Takes the protection overhead, in percent of the media rate, out of a reported bitrate. At 100
// percent half of it is media, so 1000000 gives 500000. The result lies between 0 and INT32_MAX.
int32_t BitrateAllocator::EffectiveBitrate(const RemoteConsumerNetWorkInfo& info) {
  // In double and saturated: a reported bitrate beyond int32 must not wrap into a negative cap.
  const double fec = info.fec_expect_ratio;
  const double effective = std::trunc((1.0 - fec / (fec + 100.0)) * static_cast<double>(info.bitrate));
  return static_cast<int32_t>(std::clamp(effective, 0.0, static_cast<double>(INT32_MAX)));
}

// Classifies the feedback; EndToEndActive accepts only 1 and 2. Two users with at most one entry
// per stream give 1. Otherwise, 2 means that at least one stream has an entry for each of the
// other users, such as three entries among four users. Fewer than 2 or more than 10 users, or no
// feedback, give 0.
int32_t BitrateAllocator::Scenario(int user_count, const std::vector<PeerFeedbackEntry>& feedback) {
  if (user_count < 2 || user_count > 10 || feedback.empty())
    return 0;
  std::map<BitrateAllocatorObserver*, int> entries;
  for (const PeerFeedbackEntry& entry : feedback) ++entries[entry.observer];
  bool single = true;
  bool complete = false;
  for (const auto& [observer, count] : entries) {
    single &= count <= 1;
    complete |= count == user_count - 1;
  }
  if (user_count == 2 && single)
    return 1;
  return complete ? 2 : 0;
}

// Each strategy returns an entry for every track, which NotifyObservers relies on when it looks up
// shares with at(). The empty check comes first because the fit test divides by the track count.
// The low-rate case is decided before feedback is looked at, so feedback matters only once all
// mins fit.
BitrateAllocator::ObserverAllocation BitrateAllocator::AllocateBitrates(const std::vector<AllocatableTrack>& tracks,
                                                                        uint32_t bitrate,
                                                                        const std::vector<PeerFeedbackEntry>* feedback) {
  if (tracks.empty())
    return ObserverAllocation();
  if (bitrate == 0)
    return ZeroRateAllocation(tracks);
  uint32_t sum_min_bitrates = 0;
  // 64 bits wide, so that many large maxes do not wrap and make the bitrate look like a surplus.
  uint64_t sum_max_bitrates = 0;
  for (const auto& track : tracks) {
    sum_min_bitrates += track.config.min_bitrate_bps;
    sum_max_bitrates += track.config.max_bitrate_bps;
  }
  if (!EnoughBitrateForAllObservers(tracks, bitrate, sum_min_bitrates))
    return LowRateAllocation(tracks, bitrate);
  if (feedback && !feedback->empty())
    return EndToEndAllocation(tracks, bitrate, *feedback, sum_min_bitrates, sum_max_bitrates);
  if (bitrate <= sum_max_bitrates)
    return NormalRateAllocation(tracks, bitrate, sum_min_bitrates);
  return MaxRateAllocation(tracks, bitrate, static_cast<uint32_t>(sum_max_bitrates));
}

bool BitrateAllocator::EndToEndActive() const {
  return ZRtcGlobalConfig::Instance()->enable_e2e_bitrate_allocate && !feedback_.empty() &&
         (scenario_ == 1 || scenario_ == 2);
}

// Takes in one estimate. The order matters: the loss and feedback must be stored before the
// observers are told, the screen share must be narrowed before the split uses its range, and the
// limits come last because they depend on which streams this round paused.
void BitrateAllocator::OnNetworkEstimateChanged(TargetTransferRate msg, const std::vector<PeerFeedbackEntry>* feedback,
                                                int32_t scenario) {
  // A target that is not finite counts as the largest 32-bit rate; negative ones become 0.
  last_target_bps_ = static_cast<uint32_t>(std::clamp<int64_t>(msg.target_rate.bps_or(UINT32_MAX), 0, UINT32_MAX));
  last_stable_target_bps_ =
      static_cast<uint32_t>(std::clamp<int64_t>(msg.stable_target_rate.bps_or(UINT32_MAX), 0, UINT32_MAX));
  // A zero estimate does not overwrite this, so a stream asking for a start rate during an outage
  // still gets a usable figure.
  if (last_target_bps_ > 0)
    last_non_zero_bitrate_bps_ = last_target_bps_;
  const int64_t now_ms = msg.at_time.IsFinite() ? msg.at_time.ms() : 0;
  UpdateLoss(msg.network_estimate.loss_rate_ratio, now_ms);
  last_rtt_ = msg.network_estimate.round_trip_time.IsFinite() ? msg.network_estimate.round_trip_time.ms() : 0;
  last_bwe_period_ms_ = msg.network_estimate.bwe_period.IsFinite() ? msg.network_estimate.bwe_period.ms() : 1000;
  last_loss_trend_state_ = msg.network_estimate.loss_trend_state.value_or(2);
  // Without new feedback the earlier entries stay in use, while the scenario is always replaced.
  // Effective bitrates are worked out here once, so the allocation code never sees the raw
  // reports.
  if (feedback) {
    feedback_ = *feedback;
    for (PeerFeedbackEntry& entry : feedback_) entry.effective_bitrate = EffectiveBitrate(entry.info);
  }
  scenario_ = scenario;
  last_estimate_time_ms_ = now_ms;
  // Held in a member so that the per-stream lines in NotifyObservers appear in the same round as
  // this summary, at most once every five seconds or so.
  log_round_ = now_ms - last_bwe_log_time_ > kBweLogIntervalMs;
  if (log_round_) {
    RTC_LOG(LS_INFO) << "[allocator] Current BWE:" << last_target_bps_ << ", stable BWE:" << last_stable_target_bps_
                     << ", scenario:" << scenario_;
    last_bwe_log_time_ = now_ms;
  }
  // One screen share a round is narrowed to what it sends now.
  for (auto& track : allocatable_tracks_) {
    if (NarrowsScreen(track.config)) {
      ApplyScreenCap(&track);
      break;
    }
  }
  NotifyObservers(true, now_ms, EndToEndActive());
  UpdateAllocationLimits();
}

// Both splits are computed before any observer is called, so all shares of a round rest on the
// same media ratios. An observer must not add or remove streams from inside OnBitrateUpdated,
// because the loop holds a reference into the track vector. Calls that do not come from an
// estimate skip the pause counting and the weak-network check.
void BitrateAllocator::NotifyObservers(bool from_estimate, int64_t now_ms, bool e2e) {
  const std::vector<PeerFeedbackEntry>* feedback = e2e ? &feedback_ : nullptr;
  const ObserverAllocation allocation = AllocateBitrates(allocatable_tracks_, last_target_bps_, feedback);
  const ObserverAllocation stable_allocation = AllocateBitrates(allocatable_tracks_, last_stable_target_bps_, feedback);
  bool any_paused = false;
  bool all_at_max = true;
  bool any_low = false;
  for (auto& track : allocatable_tracks_) {
    const uint32_t allocated_bitrate = static_cast<uint32_t>(allocation.at(track.observer));
    const uint32_t allocated_stable_target_rate = static_cast<uint32_t>(stable_allocation.at(track.observer));
    int64_t target = allocated_bitrate;
    int64_t stable = allocated_stable_target_rate;
    double ratio = 0;
    if (WeightsScreen(track.config, &ratio)) {
      // Registered at the ratio: handed back at full scale.
      target = SaturatedRound(allocated_bitrate / ratio);
      stable = SaturatedRound(allocated_stable_target_rate / ratio);
    }
    const bool narrowed = NarrowsScreen(track.config);
    if (narrowed) {
      // Only the rates told to the observer are mapped. allocated_bitrate stays on the narrowed
      // scale, which is what the pause, min and max comparisons below need.
      target = MapScreenRate(track, allocated_bitrate);
      stable = MapScreenRate(track, allocated_stable_target_rate);
    }
    BitrateAllocationUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(target);
    update.stable_target_bitrate = DataRate::BitsPerSec(stable);
    // A registration's reallocation knows no trend of its own.
    update.loss_trend_state = from_estimate ? last_loss_trend_state_ : 2;
    // Turns the stored 8-bit loss into a fraction: 64 becomes 0.25.
    update.packet_loss_ratio = last_fraction_loss_ / 256.0;
    update.round_trip_time = TimeDelta::Millis(last_rtt_);
    update.bwe_period = TimeDelta::Millis(last_bwe_period_ms_);
    if (e2e && track.config.content_type != 0)
      AddFeedbackAggregates(track.observer, &update);
    if (from_estimate && log_round_) {
      RTC_LOG(LS_INFO) << "[allocator] content_type:" << track.config.content_type << ", targetBr:" << allocated_bitrate
                       << ", stable_br:" << allocated_stable_target_rate << ", e2e_feedback:" << update.e2e_active
                       << ", remote_fb minBr:" << update.min_effective_bitrate
                       << ", remote_fb maxBr:" << update.max_effective_bitrate;
    }
    const uint32_t protection_bitrate = track.observer->OnBitrateUpdated(update);

    if (from_estimate) {
      if (pause_on_weak_ && track.config.pausable) {
        // Asked after OnBitrateUpdated, so it reflects how the stream reacted to this round's
        // rate.
        const bool paused = track.observer->IsStreamPaused();
        any_paused |= paused;
        all_at_max &= allocated_bitrate >= track.config.max_bitrate_bps;
        any_low |= track.config.min_bitrate_bps >= allocated_bitrate;
      }
      // -1 marks a stream that has had no allocation yet. Starting out paused is logged but not
      // counted; the two branches below count real changes between running and paused, and only
      // while the estimate is above zero.
      if (allocated_bitrate == 0 && track.allocated_bitrate_bps == -1) {
        RTC_LOG(LS_INFO) << "Init Pausing observer " << track.observer << " with configured min bitrate "
                         << track.config.min_bitrate_bps << " and current estimate of " << last_target_bps_;
      } else if (allocated_bitrate == 0 && track.allocated_bitrate_bps > 0) {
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
    // A paused stream keeps its last media ratio, since its resume threshold still includes room
    // for protection.
    if (allocated_bitrate > 0) {
      // The media share of what the stream really gets (the mapped rate of a screen share).
      const uint32_t basis = from_estimate && narrowed
                                 ? static_cast<uint32_t>(std::clamp<int64_t>(target, 1, UINT32_MAX))
                                 : allocated_bitrate;
      // Takes effect in the next round, through the hysteresis and the feedback caps.
      track.media_ratio = MediaRatio(basis, protection_bitrate);
    }
    track.allocated_bitrate_bps = allocated_bitrate;
  }
  if (from_estimate)
    UpdateWeakNetwork(any_low, any_paused, all_at_max, now_ms);
}

void BitrateAllocator::AddFeedbackAggregates(BitrateAllocatorObserver* observer,
                                             BitrateAllocationUpdate* update) const {
  update->e2e_active = true;
  update->scenario = scenario_;
  auto add_layer = [](std::vector<uint16_t>* layers, uint16_t layer) {
    // 0xFFFF entries are left out, and each layer is listed once however many receivers name it.
    if (layer != 0xFFFF && std::find(layers->begin(), layers->end(), layer) == layers->end())
      layers->push_back(layer);
  };
  for (const PeerFeedbackEntry& entry : feedback_) {
    if (entry.observer != observer)
      continue;
    add_layer(&update->spatial_layers, entry.info.spatialLayer);
    add_layer(&update->temporal_layers, entry.info.temporalLayer);
    // Larger values are ignored rather than clamped, so one of them cannot raise the maximum.
    if (entry.info.maxDowngradeLayer <= 12)
      update->max_downgrade_layer = std::max<int32_t>(update->max_downgrade_layer, entry.info.maxDowngradeLayer);
    // -1 stands for no entry seen yet. Effective bitrates are never negative, so it cannot be
    // mistaken for one.
    update->min_effective_bitrate = update->min_effective_bitrate == -1
                                        ? entry.effective_bitrate
                                        : std::min(update->min_effective_bitrate, entry.effective_bitrate);
    update->max_effective_bitrate = std::max(update->max_effective_bitrate, entry.effective_bitrate);
  }
}

// Reports a weak or recovered network to the application. Ten seconds must pass after a report
// before the next is considered, which keeps the two from alternating quickly.
void BitrateAllocator::UpdateWeakNetwork(bool any_low, bool any_paused, bool all_at_max, int64_t now_ms) {
  if (!pause_on_weak_ || !media_network_observer_ || now_ms <= last_switch_ms_ + 10000)
    return;
  if (any_low) {
    // A paused stream explains the low share: the application already acts on it.
    if (any_paused)
      return;
    // The low share has to last: if it is first seen at 20000 ms, the report goes out with the
    // first low estimate after 21000 ms. Any estimate without a low share restarts the count, once
    // the ten seconds are over.
    if (weak_start_ms_ == 0) {
      weak_start_ms_ = now_ms;
    } else if (now_ms > weak_start_ms_ + 1000) {
      last_switch_ms_ = now_ms;
      weak_start_ms_ = 0;
      network_weak_ = true;
      RTC_LOG(LS_WARNING) << "[allocator] media network unavailable";
      media_network_observer_->OnMediaNetworkAvailable(false);
    }
    return;
  }
  weak_start_ms_ = 0;
  // Recovery needs a stream that is actually paused and every pausable stream allotted its max.
  // Without pausable streams all_at_max is true by default, and any_paused keeps that from
  // counting.
  if (any_paused && all_at_max) {
    RTC_LOG(LS_INFO) << "[allocator] media network available";
    media_network_observer_->OnMediaNetworkAvailable(true);
    last_switch_ms_ = now_ms;
    network_weak_ = false;
  }
}

void BitrateAllocator::AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) {
  AddObserverWithReallocation(observer, config, true);
}

// Adds a stream, or updates one already known, and then shares the bitrate again if asked. A null
// observer is ignored. An update replaces only the configuration, so the last allocation and media
// ratio carry on and a running stream is not treated as new.
void BitrateAllocator::AddObserverWithReallocation(BitrateAllocatorObserver* observer,
                                                   MediaStreamAllocationConfig config, bool reallocate) {
  if (!observer)
    return;
  // Copied before the weighting below scales the min and max, so the narrowing works from the
  // values as registered.
  const MediaStreamAllocationConfig configured = config;
  double ratio = 0;
  if (WeightsScreen(config, &ratio)) {
    config.min_bitrate_bps = static_cast<uint32_t>(config.min_bitrate_bps * ratio);
    config.max_bitrate_bps = static_cast<uint32_t>(config.max_bitrate_bps * ratio);
  }
  auto it = std::find_if(allocatable_tracks_.begin(), allocatable_tracks_.end(),
                         [observer](const AllocatableTrack& t) { return t.observer == observer; });
  AllocatableTrack* track = nullptr;
  const bool known = it != allocatable_tracks_.end();
  if (known) {
    track = &*it;
    track->config = config;
  } else {
    allocatable_tracks_.emplace_back(observer, config);
    track = &allocatable_tracks_.back();
  }
  if (NarrowsScreen(config)) {
    track->configured_min_bitrate_bps = configured.min_bitrate_bps;
    track->configured_max_bitrate_bps = configured.max_bitrate_bps;
    // Must follow the two assignments above, because it reads the configured range to decide
    // whether and how far to narrow.
    ApplyScreenCap(track);
  } else {
    track->configured_min_bitrate_bps = 0;
    track->configured_max_bitrate_bps = 0;
  }
  RTC_LOG(LS_INFO) << (known ? "Update" : "Add") << " BitrateAllocatorObserver:" << observer
                   << " " << track->config.ToString();

  if (reallocate) {
    if (last_target_bps_ > 0) {
      // Everyone's share changes with the new stream.
      // The receivers' feedback counts while it is recent.
      const bool e2e = EndToEndActive() && rtc::TimeMillis() - last_estimate_time_ms_ <= 4999;
      // The time is passed as 0 because it is used only for rounds that come from an estimate.
      NotifyObservers(false, 0, e2e);
    } else {
      // No estimate yet: the new stream learns it has nothing, with the last link figures.
      BitrateAllocationUpdate update;
      update.packet_loss_ratio = last_fraction_loss_ / 256.0;
      update.round_trip_time = TimeDelta::Millis(last_rtt_);
      update.bwe_period = TimeDelta::Millis(last_bwe_period_ms_);
      observer->OnBitrateUpdated(update);
    }
  }
  UpdateAllocationLimits();
}

// The freed bitrate is not handed out here; the remaining streams get it with the next estimate or
// registration. Unknown observers are ignored.
void BitrateAllocator::RemoveObserver(BitrateAllocatorObserver* observer) {
  auto it = std::find_if(allocatable_tracks_.begin(), allocatable_tracks_.end(),
                         [observer](const AllocatableTrack& t) { return t.observer == observer; });
  if (it == allocatable_tracks_.end())
    return;
  allocatable_tracks_.erase(it);
  UpdateAllocationLimits();
}

// Suggests a rate to begin sending with. With 900 kbps last seen and two streams registered, a
// third that is not yet registered gets 300. A registered stream without an allocation gets 450,
// as it is already in the count. Otherwise the last allocation is returned, which is 0 for a
// paused stream.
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

// Sums what the streams need and can take. Narrowed screen shares count with their configured
// range, so the limits do not shift each time the current send rate moves the narrowed one.
// Padding for a stream paused at a min of 100 kbps, without protection, is at least 120.
void BitrateAllocator::UpdateAllocationLimits() {
  BitrateAllocationLimits limits;
  for (const auto& track : allocatable_tracks_) {
    uint32_t stream_padding = track.config.pad_up_bitrate_bps;
    if (track.config.enforce_min_bitrate) {
      limits.min_allocatable_rate += DataRate::BitsPerSec(
          NarrowsScreen(track.config) ? track.configured_min_bitrate_bps : track.config.min_bitrate_bps);
    } else if (track.allocated_bitrate_bps == 0) {
      // A paused stream pads up to what it needs to resume, so the estimate can grow to it.
      stream_padding = std::max(track.MinBitrateWithHysteresis(), stream_padding);
    }
    limits.max_padding_rate += DataRate::BitsPerSec(stream_padding);
    limits.max_allocatable_rate += DataRate::BitsPerSec(NarrowsScreen(track.config) ? track.configured_max_bitrate_bps
                                                                                    : track.config.max_bitrate_bps);
  }
  // The observer hears only real changes. This method runs after every estimate and registration,
  // and most of the inputs stay the same between them.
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
