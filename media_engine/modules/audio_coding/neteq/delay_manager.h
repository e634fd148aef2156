// Estimates how much audio to hold back: a percentile (the 95th unless adapted) of each packet's arrival delay
// relative to the earliest-arriving packet of the last two seconds, plus one packet.
#ifndef MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
#define MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace webrtc {

class DelayManager {
 public:
  static constexpr int kBucketMs = 10;
  static constexpr int kStartDelayMs = 80;

  DelayManager(int min_delay_ms, int max_delay_ms);

  // Records a primary packet; returns its relative arrival delay in ms.
  int Update(uint32_t timestamp, int sample_rate_hz, int64_t arrival_time_ms);
  void SetPacketAudioLengthMs(int ms);
  int TargetDelayMs() const { return target_ms_; }
  int jitter_peaks() const { return jitter_peaks_; }
  void ResetPeaks() { jitter_peaks_ = 0; }
  bool SetMinimumDelay(int ms);
  // The share of played audio that was concealed over the last period: above 2 % the percentile rises by
  // one point (to at most 99), without any it falls by half a point (to at least 90).
  void AdaptQuantile(double concealed_share);
  double quantile() const { return quantile_; }
  static constexpr double kDefaultQuantile = 0.95;
  bool SetMaximumDelay(int ms);
  void Reset();

 private:
  void UpdateTarget();

  int min_delay_ms_;
  int max_delay_ms_;
  int packet_ms_ = 20;
  int target_ms_ = kStartDelayMs;
  double quantile_ = kDefaultQuantile;
  std::vector<double> histogram_;
  int updates_ = 0;
  int jitter_peaks_ = 0;
  std::optional<uint32_t> last_timestamp_;
  int64_t unwrapped_timestamp_ = 0;
  struct Arrival {
    int64_t arrival_ms;
    double lateness_ms;  // Arrival time minus media time.
  };
  std::deque<Arrival> window_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
