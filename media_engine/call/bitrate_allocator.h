// webrtc::BitrateAllocator: shares the send-side estimate among the send streams of a call. Streams get
// their min first, then the rest by priority bitrate, then in proportion to bitrate_priority up to their
// max, and finally evenly (up to twice their max). Streams that may pause are paused when even their min
// (plus hysteresis when resuming) does not fit. Used on one sequence; takes no lock.
#ifndef CALL_BITRATE_ALLOCATOR_H_
#define CALL_BITRATE_ALLOCATOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"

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
  // Adds or updates an observer; it receives an allocation at once.
  virtual void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) = 0;
  virtual void RemoveObserver(BitrateAllocatorObserver* observer) = 0;
  // The rate a newly added observer would start with.
  virtual int GetStartBitrate(BitrateAllocatorObserver* observer) const = 0;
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
  void OnNetworkEstimateChanged(TargetTransferRate msg);

  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config) override;
  void RemoveObserver(BitrateAllocatorObserver* observer) override;
  int GetStartBitrate(BitrateAllocatorObserver* observer) const override;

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
  };
  using ObserverAllocation = std::map<BitrateAllocatorObserver*, int>;

  // The allocation steps; public so their arithmetic can be checked directly.
  static ObserverAllocation AllocateBitrates(const std::vector<AllocatableTrack>& tracks, uint32_t bitrate);

  static constexpr int32_t kContentScreen = 2;

 private:
  // The screen-share weighting while audio takes no part in the allocation: true with the ratio to use.
  bool WeightsScreen(const MediaStreamAllocationConfig& config, double* ratio) const;
  void UpdateLoss(double loss_rate_ratio, int64_t now_ms);
  void UpdateAllocationLimits();
  void NotifyObservers(bool log_changes);

  LimitObserver* const limit_observer_;
  const bool enable_audio_allocate_bitrate_;
  const bool enable_smooth_loss_;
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
