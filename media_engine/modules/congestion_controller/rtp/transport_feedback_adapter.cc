/*
 * Joins what was sent with what the transport feedback says arrived, and keeps the count of bytes
 * in flight. A packet is first recorded under its unwrapped sequence number, then given its send
 * time and added to the bytes in flight, and finally matched with feedback, which yields its
 * result. That order matters, since a send report without a record is dropped and feedback without
 * a send time measures nothing. The highest number covered by feedback is the dividing line: sent
 * packets above it are in flight, those at or below it are not.
 */
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"

namespace webrtc {

TransportFeedbackAdapter::TransportFeedbackAdapter() = default;
TransportFeedbackAdapter::~TransportFeedbackAdapter() = default;

void TransportFeedbackAdapter::AddPacket(const RtpPacketSendInfo& packet_info, size_t overhead_bytes,
                                         Timestamp creation_time) {
  PacketFeedback packet;
  packet.creation_time = creation_time;
  // Registration alone moves the unwrapper forward; the send and feedback paths unwrap against it
  // without updating it.
  packet.sent.sequence_number = seq_num_unwrapper_.Unwrap(packet_info.transport_sequence_number);
  packet.sent.size = DataSize::Bytes(packet_info.length + overhead_bytes);
  packet.sent.audio = packet_info.packet_type == RtpPacketMediaType::kAudio;
  packet.sent.pacing_info = packet_info.pacing_info;
  if (packet_info.ssrc != 0) packet.sent.ssrc = packet_info.ssrc;

  // Pruning goes from the lowest number upwards and stops at the first record still inside the
  // window.
  while (!history_.empty() && creation_time - history_.begin()->second.creation_time > kSendTimeHistoryWindow) {
    const PacketFeedback& old = history_.begin()->second;
    // A packet forgotten before any feedback covered it leaves the data in flight as well.
    if (old.sent.sequence_number > last_ack_seq_num_ && old.sent.send_time.IsFinite())
      in_flight_ -= std::min(in_flight_, old.sent.size);
    history_.erase(history_.begin());
  }
  history_.insert(std::make_pair(packet.sent.sequence_number, packet));
}

std::optional<SentPacket> TransportFeedbackAdapter::ProcessSentPacket(const rtc::SentPacket& sent_packet) {
  const Timestamp send_time = Timestamp::Millis(sent_packet.send_time_ms);
  if (sent_packet.info.included_in_feedback || sent_packet.packet_id != -1) {
    const int64_t unwrapped_seq_num =
        seq_num_unwrapper_.UnwrapWithoutUpdate(static_cast<uint16_t>(sent_packet.packet_id));
    auto it = history_.find(unwrapped_seq_num);
    if (it == history_.end())
      return std::nullopt;
    // A packet sent twice (a socket retry) is accounted once.
    const bool packet_retransmit = it->second.sent.send_time.IsFinite();
    // The retry check above has to come before this store, which makes the send time finite. A
    // retry replaces the send time but adds no bytes and returns nothing.
    it->second.sent.send_time = send_time;
    last_send_time_ = std::max(last_send_time_, send_time);
    if (!packet_retransmit) {
      // Feedback can overtake the socket's report. Bytes added for a number already covered would
      // stay in flight, as later feedback and pruning subtract only above the dividing line.
      if (it->second.sent.sequence_number > last_ack_seq_num_)
        in_flight_ += it->second.sent.size;
      it->second.sent.data_in_flight = in_flight_;
      // The untracked bytes sent since the previous tracked packet are handed to this one and then
      // cleared, so they are reported once.
      it->second.sent.prior_unacked_data = pending_untracked_size_;
      pending_untracked_size_ = DataSize::Zero();
      return it->second.sent;
    }
  } else if (sent_packet.info.included_in_allocation) {
    // Sent without a transport sequence number (no feedback will cover it): counted with the next one.
    if (send_time < last_send_time_) {
      RTC_LOG(LS_WARNING) << "ignoring untracked data for out of order packet.";
    }
    pending_untracked_size_ += DataSize::Bytes(sent_packet.info.packet_size_bytes);
    last_send_time_ = std::max(last_send_time_, send_time);
  }
  return std::nullopt;
}

std::optional<TransportPacketsFeedback> TransportFeedbackAdapter::ProcessTransportFeedback(
    const rtcp::TransportFeedback& feedback, Timestamp feedback_receive_time) {
  // Leaves before the time base is touched, so an empty feedback does not shift the offset.
  if (feedback.GetPacketStatusCount() == 0) {
    RTC_LOG(LS_INFO) << "Empty transport feedback packet received.";
    return std::nullopt;
  }

  TransportPacketsFeedback msg;
  msg.feedback_time = feedback_receive_time;
  // Taken before the loop below subtracts what this feedback covers; data_in_flight at the end is
  // the count after it.
  msg.prior_in_flight = in_flight_;

  // The reference time moves by the feedback's delta; the first one anchors at its arrival.
  if (!has_last_timestamp_) {
    current_offset_ = feedback_receive_time;
  } else {
    const TimeDelta delta = TimeDelta::Micros(feedback.GetBaseDeltaUs(last_timestamp_us_));
    // A negative offset means the sender's view of the receiver's clock broke: anchor again.
    if (current_offset_ + delta < Timestamp::Zero()) {
      RTC_LOG(LS_WARNING) << "Unexpected feedback timestamp received.";
      current_offset_ = feedback_receive_time;
    } else {
      // Anchored at 5000 ms, a next feedback whose base time is 64 ms later puts the offset at
      // 5064 ms, whenever that feedback itself arrived. Delay of the feedback on its way thus does
      // not distort the spacing of receive times.
      current_offset_ += delta;
    }
  }
  // Stored even after a new anchoring, so the next delta is measured from this feedback's base.
  last_timestamp_us_ = feedback.GetBaseTimeUs();
  has_last_timestamp_ = true;

  const std::vector<rtcp::TransportFeedback::ReceivedPacket>& received = feedback.GetReceivedPackets();
  size_t received_index = 0;
  TimeDelta packet_offset = TimeDelta::Zero();
  const uint16_t base_seq = feedback.GetBaseSequence();
  const size_t count = feedback.GetPacketStatusCount();
  const int64_t base_unwrapped = seq_num_unwrapper_.UnwrapWithoutUpdate(base_seq);
  size_t failed_lookups = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t seq_num = base_unwrapped + static_cast<int64_t>(i);
    const uint16_t seq16 = static_cast<uint16_t>(base_seq + i);
    std::optional<Timestamp> receive_time;
    // The received list leaves out lost packets, so its index advances only on a match. With base
    // 100, count 4 and arrivals 100 and 103 at deltas of 2 and 5 ms, the receive times are offset
    // plus 2 and offset plus 7, while 101 and 102 get none. The deltas add up before the history
    // lookup, so an unknown packet still shifts those after it.
    if (received_index < received.size() && received[received_index].sequence_number() == seq16) {
      packet_offset += TimeDelta::Micros(received[received_index].delta_us());
      receive_time = current_offset_ + packet_offset;
      ++received_index;
    }

    // Numbers at or below the line were settled by an earlier feedback; subtracting again when a
    // lost packet is reported a second time would count its bytes out twice.
    if (seq_num > last_ack_seq_num_) {
      // Covered by feedback (received or lost): no longer in flight.
      auto it = history_.find(seq_num);
      if (it != history_.end() && it->second.sent.send_time.IsFinite())
        in_flight_ -= std::min(in_flight_, it->second.sent.size);
    }

    auto it = history_.find(seq_num);
    // The record may have been pruned, or erased when an earlier feedback reported the packet as
    // received. Its arrival time is still passed on, without a send time.
    if (it == history_.end()) {
      ++failed_lookups;
      if (receive_time)
        msg.sendless_arrival_times.push_back(*receive_time);
      continue;
    }
    if (it->second.sent.send_time.IsInfinite()) {
      // Reported before the socket told us it was sent: nothing to measure.
      RTC_LOG(LS_WARNING) << "Received feedback before packet was indicated as sent";
      continue;
    }
    PacketResult result;
    result.sent_packet = it->second.sent;
    // A lost packet goes into the results too, with its receive time left at the default.
    if (receive_time) {
      result.receive_time = *receive_time;
      // Received packets are settled; lost ones stay in case a later feedback reports them late.
      history_.erase(it);
    }
    msg.packet_feedbacks.push_back(result);
  }
  // Moved after the loop, which compares with the previous value. The maximum keeps a late, older
  // feedback from pulling the line back.
  last_ack_seq_num_ = std::max(last_ack_seq_num_, base_unwrapped + static_cast<int64_t>(count) - 1);
  failed_lookups_ += failed_lookups;
  if (failed_lookups > 0) {
    RTC_LOG(LS_WARNING) << "Failed to lookup send time for " << failed_lookups << " packet"
                        << (failed_lookups > 1 ? "s" : "") << ". Send time history too small?";
  }
  // The offset, the bytes in flight and the dividing line stay updated even though nothing is
  // returned; arrival times collected without a send time are dropped with the message.
  if (msg.packet_feedbacks.empty())
    return std::nullopt;

  // The first record above the line may not have been sent yet, in which case its send time is not
  // finite.
  auto first_unacked = history_.upper_bound(last_ack_seq_num_);
  if (first_unacked != history_.end())
    msg.first_unacked_send_time = first_unacked->second.sent.send_time;
  msg.data_in_flight = in_flight_;
  return msg;
}

}  // namespace webrtc
