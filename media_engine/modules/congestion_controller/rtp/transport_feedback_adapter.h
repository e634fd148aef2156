// Send-side bookkeeping of transport-wide feedback: remembers each packet sent with a transport
// sequence number (size, pacing info, send time) and turns a received feedback into the per-packet
// results the network controller reads, with the data in flight. Not thread-safe.
#ifndef MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
#define MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "api/transport/network_types.h"
#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/include/transport_feedback_observer.h"
#include "rtc_base/network/sent_packet.h"

namespace webrtc {

namespace rtcp {
class TransportFeedback;
}

struct PacketFeedback {
  // When the packet was handed to the transport (before it left).
  Timestamp creation_time = Timestamp::MinusInfinity();
  SentPacket sent;
};

class TransportFeedbackAdapter {
 public:
  // Packets older than this (by creation time) are forgotten.
  static constexpr TimeDelta kSendTimeHistoryWindow = TimeDelta::Seconds(60);

  TransportFeedbackAdapter();
  ~TransportFeedbackAdapter();

  // A packet with a transport sequence number is about to be sent; `overhead_bytes` is the transport's.
  void AddPacket(const RtpPacketSendInfo& packet_info, size_t overhead_bytes, Timestamp creation_time);
  // The socket sent it; the first send of a known packet yields its SentPacket (for the controller).
  std::optional<SentPacket> ProcessSentPacket(const rtc::SentPacket& sent_packet);
  // None when the feedback names no packet we know.
  std::optional<TransportPacketsFeedback> ProcessTransportFeedback(const rtcp::TransportFeedback& feedback,
                                                                   Timestamp feedback_receive_time);
  DataSize GetOutstandingData() const { return in_flight_; }

  // Lookups of feedback entries that named unknown packets (counted, for statistics and tests).
  size_t failed_lookups() const { return failed_lookups_; }

 private:
  std::map<int64_t, PacketFeedback> history_;
  SequenceNumberUnwrapper seq_num_unwrapper_;
  // The highest sequence number any feedback covered; packets at or below it are no longer in flight.
  int64_t last_ack_seq_num_ = -1;
  DataSize in_flight_ = DataSize::Zero();
  // Receive-time base: the first feedback's reference time maps to its arrival at us; later ones move
  // by their reference-time delta.
  Timestamp current_offset_ = Timestamp::MinusInfinity();
  int64_t last_timestamp_us_ = 0;
  bool has_last_timestamp_ = false;
  Timestamp last_send_time_ = Timestamp::MinusInfinity();
  DataSize pending_untracked_size_ = DataSize::Zero();
  size_t failed_lookups_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
