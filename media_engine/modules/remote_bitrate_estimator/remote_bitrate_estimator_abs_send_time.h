// The receive side's own bandwidth estimate, for senders that take REMB rather than transport-wide feedback:
// packets are grouped by their abs-send-time, the groups' delay trend says whether the path queues up
// (TrendlineEstimator), and the AIMD rate control turns that and the incoming rate into an estimate. The
// estimate goes out as REMB: at once when it falls by more than 3 %, else at most every 200 ms and at least
// once a second. Thread-safe.
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "modules/congestion_controller/goog_cc/inter_arrival_delta.h"
#include "modules/congestion_controller/goog_cc/trendline_estimator.h"
#include "modules/include/module.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "rtc_base/rate_statistics.h"

namespace webrtc {

class Clock;

class RemoteBitrateEstimatorAbsSendTime : public Module {
 public:
  // Sends the estimate for the streams it covers; returns whether it went out.
  using RembSender = std::function<bool(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs)>;

  static constexpr int64_t kMinSendIntervalMs = 200;
  static constexpr int64_t kMaxSendIntervalMs = 1000;
  // A drop below this share of the last estimate sent goes out at once.
  static constexpr double kSendThreshold = 0.97;
  // A stream silent this long no longer counts.
  static constexpr int64_t kStreamTimeoutMs = 2000;

  RemoteBitrateEstimatorAbsSendTime(Clock* clock, RembSender remb_sender);
  ~RemoteBitrateEstimatorAbsSendTime() override;

  // A packet of `ssrc` that arrived at `arrival_time_ms` with `size` bytes of payload and padding, stamped
  // `abs_send_time` (the 24-bit 6.18 fixed-point seconds of the extension).
  void IncomingPacket(int64_t arrival_time_ms, size_t size, uint32_t ssrc, uint32_t abs_send_time);
  void OnRttUpdate(int64_t rtt_ms);
  // The estimate, once there is one.
  std::optional<int64_t> LatestEstimate() const;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  // The estimate is sent when it is due (or dropped enough).
  void MaybeSendLocked(int64_t now_ms, bool force);
  std::vector<uint32_t> ActiveSsrcsLocked(int64_t now_ms);

  Clock* const clock_;
  const RembSender remb_sender_;

  mutable std::mutex mutex_;
  InterArrivalDelta inter_arrival_{InterArrivalDelta::kSendTimeGroupLength};
  TrendlineEstimator detector_;
  AimdRateControl rate_control_;
  RateStatistics incoming_rate_;
  // The send times unwrapped (the extension wraps every 64 s), in 2^-18 s.
  std::optional<uint32_t> last_abs_send_time_;
  int64_t unwrapped_send_time_ = 0;
  std::map<uint32_t, int64_t> last_packet_ms_;
  std::optional<int64_t> last_sent_bps_;
  int64_t last_sent_ms_ = -1;
  int64_t last_process_ms_ = -1;
};

}  // namespace webrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
