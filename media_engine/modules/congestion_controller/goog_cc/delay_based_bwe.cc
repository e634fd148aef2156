/*
 * Turns packet feedback into a target rate by watching how the delay between packet groups
 * develops. Packets pass in receive order through the inter-arrival grouping into the trendline
 * detector, and once the whole feedback is consumed the detector's final state decides how the
 * rate control moves. The grouping and the detector are rebuilt after a long silence, while the
 * rate control and the last estimate live on. Set the start and min bitrate before the first
 * feedback, as they seed the rate control.
 */
#include "modules/congestion_controller/goog_cc/delay_based_bwe.h"

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
// A stream silent for this long starts its delay history afresh.
constexpr TimeDelta kStreamTimeOut = TimeDelta::Seconds(2);
}  // namespace

DelayBasedBwe::DelayBasedBwe()
    : video_inter_arrival_delta_(std::make_unique<InterArrivalDelta>(InterArrivalDelta::kSendTimeGroupLength)),
      video_delay_detector_(std::make_unique<TrendlineEstimator>()) {}

DelayBasedBwe::~DelayBasedBwe() = default;

DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(const TransportPacketsFeedback& msg,
                                                                  std::optional<DataRate> acked_bitrate,
                                                                  std::optional<DataRate> probe_bitrate,
                                                                  bool in_alr) {
  const std::vector<PacketResult> packet_feedback_vector = msg.SortedByReceiveTime();
  if (packet_feedback_vector.empty())
    return Result();

  bool recovered_from_underuse = false;
  // Read before the loop so that a recovery at the very first packet of this feedback is seen too.
  BandwidthUsage prev_detector_state = video_delay_detector_->State();
  for (const PacketResult& packet_feedback : packet_feedback_vector) {
    IncomingPacketFeedback(packet_feedback, msg.feedback_time);
    if (prev_detector_state == BandwidthUsage::kBwUnderusing &&
        video_delay_detector_->State() == BandwidthUsage::kBwNormal) {
      // Stays set even if a later packet of the same feedback changes the state again.
      recovered_from_underuse = true;
    }
    prev_detector_state = video_delay_detector_->State();
  }
  return MaybeUpdateEstimate(acked_bitrate, probe_bitrate, recovered_from_underuse, in_alr, msg.feedback_time);
}

void DelayBasedBwe::IncomingPacketFeedback(const PacketResult& packet_feedback, Timestamp at_time) {
  // The time compared is that of the feedback, shared by its packets, so a reset can happen at the
  // first packet of a feedback but not in its middle. With the last feedback at 1000 ms, one at
  // 3000 ms keeps the history and one at 3001 ms drops it.
  if (last_seen_packet_.IsInfinite() || at_time - last_seen_packet_ > kStreamTimeOut) {
    video_inter_arrival_delta_ = std::make_unique<InterArrivalDelta>(InterArrivalDelta::kSendTimeGroupLength);
    video_delay_detector_ = std::make_unique<TrendlineEstimator>();
  }
  last_seen_packet_ = at_time;

  TimeDelta send_delta = TimeDelta::Zero();
  TimeDelta recv_delta = TimeDelta::Zero();
  int size_delta = 0;
  const DataSize packet_size = packet_feedback.sent_packet.size;
  // The deltas stay zero unless a comparison between packet groups is ready; the returned flag
  // tells the detector whether they count.
  const bool calculated_deltas = video_inter_arrival_delta_->ComputeDeltas(
      packet_feedback.sent_packet.send_time, packet_feedback.receive_time, at_time,
      static_cast<size_t>(packet_size.bytes()), &send_delta, &recv_delta, &size_delta);
  video_delay_detector_->Update(recv_delta.ms<double>(), send_delta.ms<double>(),
                                packet_feedback.sent_packet.send_time.ms(), packet_feedback.receive_time.ms(),
                                static_cast<size_t>(packet_size.bytes()), calculated_deltas);
}

DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(std::optional<DataRate> acked_bitrate,
                                                         std::optional<DataRate> probe_bitrate,
                                                         bool recovered_from_overuse, bool in_alr,
                                                         Timestamp at_time) {
  Result result;
  const BandwidthUsage state = video_delay_detector_->State();
  // During overuse a probe result is ignored, and between two permitted reductions the result
  // stays not updated with a zero target, so callers must check updated first.
  if (state == BandwidthUsage::kBwOverusing) {
    if (acked_bitrate && rate_control_.TimeToReduceFurther(at_time, *acked_bitrate)) {
      result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
    } else if (!acked_bitrate && rate_control_.ValidEstimate() && rate_control_.InitialTimeToReduceFurther(at_time)) {
      // Nothing acknowledged yet: halve the estimate, as the rate that got through is unknown.
      rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, at_time);
      result.updated = true;
      result.probe = false;
      result.target_bitrate = rate_control_.LatestEstimate();
    }
  } else {
    // A probe result replaces the estimate outright and skips the regular update; the recovery
    // flag is not reported in that case.
    if (probe_bitrate) {
      result.probe = true;
      result.updated = true;
      rate_control_.SetEstimate(*probe_bitrate, at_time);
      result.target_bitrate = rate_control_.LatestEstimate();
    } else {
      result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
      result.recovered_from_overuse = recovered_from_overuse;
    }
  }
  // prev_bitrate_ still holds the previous target here, which the backoff test needs; it moves
  // only with an updated result, so last_estimate() keeps its value through the others.
  if ((result.updated && prev_bitrate_ != result.target_bitrate) || state != prev_state_) {
    if (result.updated && result.target_bitrate < prev_bitrate_ && in_alr)
      result.backoff_in_alr = true;
    if (result.updated)
      prev_bitrate_ = result.target_bitrate;
    prev_state_ = state;
  }
  return result;
}

// Writes the target even when it returns false, which means the rate control has no valid estimate
// yet.
bool DelayBasedBwe::UpdateEstimate(Timestamp at_time, std::optional<DataRate> acked_bitrate, DataRate* target_rate) {
  *target_rate = rate_control_.Update(video_delay_detector_->State(), acked_bitrate, at_time);
  return rate_control_.ValidEstimate();
}

void DelayBasedBwe::OnRttUpdate(TimeDelta avg_rtt) { rate_control_.SetRtt(avg_rtt); }

void DelayBasedBwe::SetStartBitrate(DataRate start_bitrate) {
  RTC_LOG(LS_INFO) << "BWE Setting start bitrate to: " << start_bitrate.bps() << " bps";
  rate_control_.SetStartBitrate(start_bitrate);
  // Makes last_estimate() return the start rate before any feedback, and gives the first result a
  // rate to be compared with.
  prev_bitrate_ = start_bitrate;
}

void DelayBasedBwe::SetMinBitrate(DataRate min_bitrate) { rate_control_.SetMinBitrate(min_bitrate); }

TimeDelta DelayBasedBwe::GetExpectedBwePeriod() const { return rate_control_.GetExpectedBandwidthPeriod(); }

}  // namespace webrtc
