// webrtc::FecControllerRS: the FEC rate of a video stream protected by RS-FEC or RQ-FEC. From the round
// trip and the fraction lost it reads a protection rate from static tables, scales it by the redundancy
// limit, holds it for 5 s against decreases, measures the stream's burst-loss length from transport
// feedback and tells the protection callback; padding creeps the held rates up. The video sender's
// updates and the RTP sender's padding calls come from different threads: one mutex guards the shared state.
#ifndef MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_
#define MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_

#include <stdint.h>

#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "api/fec_controller.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

// Lengths of loss runs over the last 10 s and their percentile.
class BurstLossCollector {
 public:
  explicit BurstLossCollector(float percentile) : percentile_(percentile) {}
  void Add(const std::vector<bool>& loss_mask, int64_t now_ms);
  int Percentile(int64_t now_ms);
  size_t size() const { return lengths_.size(); }

 private:
  void Prune(int64_t now_ms);
  const float percentile_;
  std::deque<std::pair<int64_t, int>> records_;
  std::multiset<int> lengths_;
};

class FecControllerRS : public FecController {
 public:
  FecControllerRS(Clock* clock, VCMProtectionCallback* callback);
  ~FecControllerRS() override;

  void SetGain(int /*count*/) override {}
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override;
  void SetProtectionCallback(VCMProtectionCallback* callback) override;
  void SetProtectionMethod(bool /*enable_fec*/, bool /*enable_nack*/) override {}
  void UpdateRedundancyRate(float rate) override;
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers, size_t max_payload_size) override;
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate, uint8_t fraction_lost,
                          std::vector<bool> loss_mask, int64_t round_trip_time_ms) override;
  void OnGetPadding() override;
  void UpdateWithEncodedData(size_t /*encoded_image_length*/, VideoFrameType /*frame_type*/) override {}
  bool UseLossVectorMask() override { return collect_burst_loss_; }

  // Protection in percent from the tables: the first set (optimise level below 2) or the second.
  static int FirstSetRate(int64_t rtt_ms, int fraction_lost);
  static int SecondSetRate(int64_t rtt_ms, int fraction_lost);

  // The remembered (delta, key) rates, for tests.
  std::pair<int, int> HeldRatesForTesting();

 private:
  void OnNetWorkQualityLocked(int64_t rtt_ms, uint8_t fraction_lost);

  Clock* const clock_;
  const int mode_;
  const bool collect_burst_loss_;
  BurstLossCollector burst_loss_;
  int64_t last_padding_step_ms_ = 0;

  Mutex mutex_;
  VCMProtectionCallback* callback_;
  int last_delta_rate_ = 0;
  int last_key_rate_ = 0;
  int64_t last_change_ms_ = 0;
  float redundancy_limit_ = 100;
  uint8_t last_fraction_lost_ = 0;
  float smoothed_fraction_lost_ = 0;
  int64_t last_rtt_ms_ = 0;
  float smoothed_rtt_ms_ = 0;
  size_t max_payload_size_ = 1460;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_
