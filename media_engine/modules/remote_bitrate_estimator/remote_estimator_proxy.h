// Receive side of transport-wide congestion control: records the arrival time of every packet with a
// transport sequence number and periodically sends them back as transport feedback, so the sender
// estimates. The feedback period follows the send rate (feedback takes about 5% of it, 50-250 ms).
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/rtp_headers.h"
#include "modules/include/module.h"
#include "modules/include/module_common_types_public.h"

namespace webrtc {

class Clock;
namespace rtcp {
class RtcpPacket;
class TransportFeedback;
}  // namespace rtcp

class RemoteEstimatorProxy : public Module {
 public:
  // Sends the feedback packets (as one compound packet where they fit); returns whether it sent.
  using TransportFeedbackSender = std::function<bool(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets)>;

  static constexpr int64_t kMinSendIntervalMs = 50;
  static constexpr int64_t kMaxSendIntervalMs = 250;
  static constexpr int64_t kDefaultSendIntervalMs = 100;
  // Arrivals older than this behind the newest one are dropped unreported.
  static constexpr int64_t kBackWindowMs = 500;

  RemoteEstimatorProxy(Clock* clock, TransportFeedbackSender feedback_sender);
  ~RemoteEstimatorProxy() override;

  // Thread-safe. Packets without a transport sequence number are ignored.
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size, const RTPHeader& header);

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // The receive estimate of the stream, which sets the feedback period.
  void OnBitrateChanged(int bitrate_bps);
  void SetSendPeriodicFeedback(bool send_periodic_feedback);

  int64_t send_interval_ms() const;

 private:
  void SendPeriodicFeedbacks();
  // Fills `feedback` from `begin_sequence_number_inclusive` on; returns the next sequence number to report.
  int64_t BuildFeedbackPacket(uint8_t feedback_packet_count, uint32_t media_ssrc,
                              int64_t begin_sequence_number_inclusive,
                              std::map<int64_t, int64_t>::const_iterator begin_iterator,
                              std::map<int64_t, int64_t>::const_iterator end_iterator,
                              rtcp::TransportFeedback* feedback);

  Clock* const clock_;
  const TransportFeedbackSender feedback_sender_;
  int64_t last_process_time_ms_ = -1;

  mutable std::mutex lock_;
  uint32_t media_ssrc_ = 0;
  uint8_t feedback_packet_count_ = 0;
  SequenceNumberUnwrapper unwrapper_;
  std::optional<int64_t> periodic_window_start_seq_;
  // Unwrapped sequence number -> arrival time in ms.
  std::map<int64_t, int64_t> packet_arrival_times_;
  int64_t send_interval_ms_ = kDefaultSendIntervalMs;
  bool send_periodic_feedback_ = true;
};

}  // namespace webrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
