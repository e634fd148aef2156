// webrtc::BitrateAllocator: shares the send-side estimate among the send streams of a call. Streams get
// their min first, then the rest by priority bitrate, then in proportion to bitrate_priority up to their
// max, and finally evenly (up to twice their max). Streams that may pause are paused when even their min
// (plus hysteresis when resuming) does not fit. A screen share's range is narrowed to what it really sends
// and its share mapped back onto the configured range. While some pausable stream is held at its min
// and none is paused, the media network is reported unavailable, and available again once a paused
// stream exists and every pausable stream gets its max. Used on one sequence; takes no lock.
#ifndef CALL_BITRATE_ALLOCATOR_H_
#define CALL_BITRATE_ALLOCATOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "call/peer_network_feedback.h"

namespace webrtc {

struct BitrateAllocationUpdate {
  DataRate target_bitrate = DataRate::Zero();
  DataRate stable_target_bitrate = DataRate::Zero();
  DataRate link_capacity = DataRate::Zero();
  double packet_loss_ratio = 0;
  TimeDelta round_trip_time = TimeDelta::PlusInfinity();
  TimeDelta bwe_period = TimeDelta::PlusInfinity();
  double cwnd_reduce_ratio = 0;
  // 0 stable, 1 limited, 2 unstable (also when the estimate carries none).
  int32_t loss_trend_state = 2;
  // What the receiving peers report of this stream, when their feedback caps the allocation.
  bool e2e_active = false;
  std::vector<uint16_t> spatial_layers;
  std::vector<uint16_t> temporal_layers;
  int32_t max_downgrade_layer = -1;
  int32_t min_effective_bitrate = -1;
  int32_t max_effective_bitrate = -1;
  int32_t scenario = 0;
};

class BitrateAllocatorObserver {
 public:
  virtual ~BitrateAllocatorObserver() = default;
  // Returns the part of the allocation the stream spends on protection (FEC, retransmission), in bps.
  virtual uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) = 0;
  // What the stream sends now, in bps (media, FEC and retransmission).
  virtual void GetSendBitrate(uint32_t* send_bitrate_bps) { *send_bitrate_bps = 0; }
  // Whether sending is paused while the stream stays registered.
  virtual bool IsStreamPaused() { return false; }
};

// Told when the media network turns weak (false) and when it recovers (true).
class MediaNetworkObserver {
 public:
  virtual ~MediaNetworkObserver() = default;
  virtual void OnMediaNetworkAvailable(bool available) = 0;
};

struct MediaStreamAllocationConfig {
  uint32_t min_bitrate_bps = 0;
  uint32_t max_bitrate_bps = 0;
  uint32_t pad_up_bitrate_bps = 0;
  int64_t priority_bitrate_bps = 0;
  // When false the stream may be paused (given 0) instead of its min.
  bool enforce_min_bitrate = true;
  double bitrate_priority = 1.0;
  // Takes part in the weak-network test (video send streams).
  bool pausable = false;
  // 0 other (audio), 1 camera video, 2 screen share.
  int32_t content_type = 0;

  std::string ToString() const;
};

class BitrateAllocatorInterface {
 public:
  virtual ~BitrateAllocatorInterface() = default;
  // Not owned; null clears it.
  virtual void SetMediaNetworkObserver(MediaNetworkObserver* observer) = 0;
  // Adds or updates an observer; it receives an allocation at once.
  virtual void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) = 0;
  // reallocate false: only the limits are recomputed; the streams learn of the change with the next estimate.
  virtual void AddObserverWithReallocation(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                                           bool reallocate) = 0;
  virtual void RemoveObserver(BitrateAllocatorObserver* observer) = 0;
  // The rate a newly added observer would start with.
  virtual int GetStartBitrate(BitrateAllocatorObserver* observer) const = 0;
  virtual bool IsNetworkWeak() const = 0;
};

struct BitrateAllocationLimits {
  DataRate min_allocatable_rate = DataRate::Zero();
  DataRate max_padding_rate = DataRate::Zero();
  DataRate max_allocatable_rate = DataRate::Zero();
};

class BitrateAllocator : public BitrateAllocatorInterface {
 public:
  class LimitObserver {
   public:
    virtual ~LimitObserver() = default;
    virtual void OnAllocationLimitsChanged(BitrateAllocationLimits limits) = 0;
  };

  // The min a paused stream needs before it resumes: its min plus 10% (at least 20 kbps).
  static uint32_t MinBitrateWithHysteresis(uint32_t min_bitrate_bps);

  explicit BitrateAllocator(LimitObserver* limit_observer);
  ~BitrateAllocator() override;

  void UpdateStartRate(uint32_t start_rate_bps);
  // `feedback`: the receiving peers' entries (null keeps the stored list); `scenario` 1 or 2 when that feedback
  // is complete (see Scenario).
  void OnNetworkEstimateChanged(TargetTransferRate msg, const std::vector<PeerFeedbackEntry>* feedback = nullptr,
                                int32_t scenario = 0);
  // 1: two users, one entry per stream; 2: some stream has an entry from each of the other users; else 0.
  static int32_t Scenario(int user_count, const std::vector<PeerFeedbackEntry>& feedback);
  // What a consumer's bitrate carries of media once its expected FEC share is taken off, in int32 range.
  static int32_t EffectiveBitrate(const RemoteConsumerNetWorkInfo& info);

  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override { media_network_observer_ = observer; }
  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) override;
  void AddObserverWithReallocation(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                                   bool reallocate) override;
  void RemoveObserver(BitrateAllocatorObserver* observer) override;
  int GetStartBitrate(BitrateAllocatorObserver* observer) const override;
  bool IsNetworkWeak() const override { return network_weak_; }

  int num_pause_events() const { return num_pause_events_; }

  struct AllocatableTrack {
    AllocatableTrack(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config)
        : observer(observer), config(config) {}
    uint32_t LastAllocatedBitrate() const;
    // The min this track needs now: plus hysteresis while it is paused.
    uint32_t MinBitrateWithHysteresis() const;

    BitrateAllocatorObserver* observer;
    MediaStreamAllocationConfig config;
    int64_t allocated_bitrate_bps = -1;
    double media_ratio = 1.0;
    // The caller's range of a screen share while its config holds the narrowed one; else 0.
    uint32_t configured_min_bitrate_bps = 0;
    uint32_t configured_max_bitrate_bps = 0;
  };
  using ObserverAllocation = std::map<BitrateAllocatorObserver*, int>;

  // The allocation steps; public so their arithmetic can be checked directly. With `feedback` (non-empty) and
  // enough for every min, each stream but audio is capped by what its receivers can use.
  static ObserverAllocation AllocateBitrates(const std::vector<AllocatableTrack>& tracks, uint32_t bitrate,
                                             const std::vector<PeerFeedbackEntry>* feedback = nullptr);

  static constexpr int32_t kContentScreen = 2;

 private:
  // The screen-share weighting while audio takes no part in the allocation: true with the ratio to use.
  bool WeightsScreen(const MediaStreamAllocationConfig& config, double* ratio) const;
  bool NarrowsScreen(const MediaStreamAllocationConfig& config) const {
    return enable_screen_specific_alloc_ && config.content_type == kContentScreen;
  }
  // Narrows a screen share's range to what it sends (at least 200 kbps) when that is below its configured min.
  void ApplyScreenCap(AllocatableTrack* track) const;
  // The narrowed range's value on the configured range.
  static int64_t MapScreenRate(const AllocatableTrack& track, int64_t value);
  void UpdateWeakNetwork(bool any_low, bool any_paused, bool all_at_max, int64_t now_ms);
  void UpdateLoss(double loss_rate_ratio, int64_t now_ms);
  void UpdateAllocationLimits();
  // from_estimate: an estimate's round (logs, pause bookkeeping, weak-network test), else a registration's.
  void NotifyObservers(bool from_estimate, int64_t now_ms, bool e2e);
  bool EndToEndActive() const;
  // The end-to-end fields of one stream's update, from its receivers' entries.
  void AddFeedbackAggregates(BitrateAllocatorObserver* observer, BitrateAllocationUpdate* update) const;

  LimitObserver* const limit_observer_;
  const bool enable_audio_allocate_bitrate_;
  const bool enable_smooth_loss_;
  const bool pause_on_weak_;
  const bool enable_screen_specific_alloc_;
  const double screen_factor_;
  MediaNetworkObserver* media_network_observer_ = nullptr;
  bool network_weak_ = false;
  std::vector<PeerFeedbackEntry> feedback_;
  int32_t scenario_ = -1;
  int64_t last_estimate_time_ms_ = 0;
  // This estimate's round logs the estimate and every stream's share (once per 5 s).
  bool log_round_ = false;
  int64_t weak_start_ms_ = 0;
  int64_t last_switch_ms_ = 0;
  int64_t loss_smoothing_time_ms_ = 0;
  int32_t last_loss_trend_state_ = 2;
  std::vector<AllocatableTrack> allocatable_tracks_;
  uint32_t last_target_bps_ = 0;
  uint32_t last_stable_target_bps_ = 0;
  uint32_t last_non_zero_bitrate_bps_ = 300000;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_rtt_ = 0;
  int64_t last_bwe_period_ms_ = 1000;
  int64_t last_bwe_log_time_ = -5001;
  int num_pause_events_ = 0;
  BitrateAllocationLimits current_limits_;
};

}  // namespace webrtc

#endif  // CALL_BITRATE_ALLOCATOR_H_
