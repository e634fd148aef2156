#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {
// Feedback should take about this share of the stream's rate.
constexpr double kBandwidthFraction = 0.05;
// Typical size of a feedback packet, for the period computation.
constexpr int kTwccReportSizeBytes = 20 + 8 + 10 + 30;
}  // namespace

RemoteEstimatorProxy::RemoteEstimatorProxy(Clock* clock, TransportFeedbackSender feedback_sender)
    : clock_(clock), feedback_sender_(std::move(feedback_sender)) {}

RemoteEstimatorProxy::~RemoteEstimatorProxy() = default;

void RemoteEstimatorProxy::IncomingPacket(int64_t arrival_time_ms, size_t /*payload_size*/,
                                          const RTPHeader& header) {
  if (!header.extension.hasTransportSequenceNumber) {
    RTC_LOG(LS_WARNING) << "RemoteEstimatorProxy: incoming packet is missing the transport sequence number";
    return;
  }
  if (arrival_time_ms < 0) {
    RTC_LOG(LS_WARNING) << "Arrival time out of bounds: " << arrival_time_ms;
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  media_ssrc_ = header.ssrc;
  const int64_t seq = unwrapper_.Unwrap(header.extension.transportSequenceNumber);

  if (send_periodic_feedback_) {
    if (periodic_window_start_seq_ && packet_arrival_times_.lower_bound(*periodic_window_start_seq_) ==
                                          packet_arrival_times_.end()) {
      // Everything since the window start was reported: drop what lies far behind the newest arrival.
      for (auto it = packet_arrival_times_.begin();
           it != packet_arrival_times_.end() && it->first < seq && arrival_time_ms - it->second >= kBackWindowMs;) {
        it = packet_arrival_times_.erase(it);
      }
    }
    if (!periodic_window_start_seq_ || seq < *periodic_window_start_seq_)
      periodic_window_start_seq_ = seq;
  }
  // A duplicate keeps its first arrival.
  if (packet_arrival_times_.find(seq) != packet_arrival_times_.end())
    return;
  packet_arrival_times_[seq] = arrival_time_ms;
}

int64_t RemoteEstimatorProxy::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!send_periodic_feedback_)
    return 60 * 60 * 1000;  // Nothing periodic to do: far in the future.
  if (last_process_time_ms_ == -1)
    return 0;
  const int64_t now = clock_->TimeInMilliseconds();
  return std::max<int64_t>(0, last_process_time_ms_ + send_interval_ms_ - now);
}

void RemoteEstimatorProxy::Process() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!send_periodic_feedback_)
      return;
    last_process_time_ms_ = clock_->TimeInMilliseconds();
  }
  SendPeriodicFeedbacks();
}

void RemoteEstimatorProxy::OnBitrateChanged(int bitrate_bps) {
  // Feedback at about 5% of the rate, within the period limits.
  const double kMinTwccRate = kTwccReportSizeBytes * 8.0 * 1000.0 / kMaxSendIntervalMs;
  const double kMaxTwccRate = kTwccReportSizeBytes * 8.0 * 1000.0 / kMinSendIntervalMs;
  const double twcc_bitrate = std::clamp(kBandwidthFraction * bitrate_bps, kMinTwccRate, kMaxTwccRate);
  std::lock_guard<std::mutex> lock(lock_);
  send_interval_ms_ = static_cast<int64_t>(0.5 + kTwccReportSizeBytes * 8.0 * 1000.0 / twcc_bitrate);
}

void RemoteEstimatorProxy::SetSendPeriodicFeedback(bool send_periodic_feedback) {
  std::lock_guard<std::mutex> lock(lock_);
  send_periodic_feedback_ = send_periodic_feedback;
}

int64_t RemoteEstimatorProxy::send_interval_ms() const {
  std::lock_guard<std::mutex> lock(lock_);
  return send_interval_ms_;
}

void RemoteEstimatorProxy::SendPeriodicFeedbacks() {
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!periodic_window_start_seq_)
      return;
    for (auto begin_iterator = packet_arrival_times_.lower_bound(*periodic_window_start_seq_);
         begin_iterator != packet_arrival_times_.cend();
         begin_iterator = packet_arrival_times_.lower_bound(*periodic_window_start_seq_)) {
      auto feedback = std::make_unique<rtcp::TransportFeedback>();
      const int64_t next = BuildFeedbackPacket(feedback_packet_count_++, media_ssrc_, *periodic_window_start_seq_,
                                               begin_iterator, packet_arrival_times_.cend(), feedback.get());
      if (next <= *periodic_window_start_seq_) {
        // Nothing could be added (cannot happen with a valid arrival): stop instead of spinning.
        break;
      }
      periodic_window_start_seq_ = next;
      packets.push_back(std::move(feedback));
    }
  }
  if (!packets.empty() && feedback_sender_)
    feedback_sender_(std::move(packets));
}

int64_t RemoteEstimatorProxy::BuildFeedbackPacket(uint8_t feedback_packet_count, uint32_t media_ssrc,
                                                  int64_t begin_sequence_number_inclusive,
                                                  std::map<int64_t, int64_t>::const_iterator begin_iterator,
                                                  std::map<int64_t, int64_t>::const_iterator end_iterator,
                                                  rtcp::TransportFeedback* feedback) {
  feedback->SetMediaSsrc(media_ssrc);
  // The base is the window start, so packets lost at its beginning are reported as lost; unless the gap
  // to the first arrival is too long to describe.
  const int64_t gap = begin_iterator->first - begin_sequence_number_inclusive;
  const int64_t first_seq = gap > 0 && gap < 0x4000 ? begin_sequence_number_inclusive : begin_iterator->first;
  feedback->SetBase(static_cast<uint16_t>(first_seq & 0xFFFF), begin_iterator->second * 1000);
  feedback->SetFeedbackSequenceNumber(feedback_packet_count);
  int64_t next_sequence_number = first_seq;
  for (auto it = begin_iterator; it != end_iterator; ++it) {
    if (!feedback->AddReceivedPacket(static_cast<uint16_t>(it->first & 0xFFFF), it->second * 1000)) {
      // Full, or a delta that does not fit: the rest goes into the next feedback.
      break;
    }
    next_sequence_number = it->first + 1;
  }
  return next_sequence_number;
}

}  // namespace webrtc
