// A parsed incoming RTP packet plus what the receiver learnt about it on arrival.

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_

#include <stdint.h>

#include <optional>

#include "api/rtp_headers.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

class RtpPacketReceived : public RtpPacket {
 public:
  RtpPacketReceived();
  explicit RtpPacketReceived(const ExtensionManager* extensions);
  RtpPacketReceived(const RtpPacketReceived& packet);
  RtpPacketReceived(RtpPacketReceived&& packet);
  RtpPacketReceived& operator=(const RtpPacketReceived& packet);
  RtpPacketReceived& operator=(RtpPacketReceived&& packet);
  ~RtpPacketReceived();

  // Fills the header fields and the extensions this engine reads (those registered in the packet's map).
  void GetHeader(RTPHeader* header) const;

  // Local time of arrival, in ms of the receiver's clock.
  int64_t arrival_time_ms() const { return arrival_time_ms_; }
  void set_arrival_time_ms(int64_t time) { arrival_time_ms_ = time; }

  // True for a packet rebuilt by FEC or taken out of RTX rather than received as it stands.
  bool recovered() const { return recovered_; }
  void set_recovered(bool value) { recovered_ = value; }
  // How a restored packet came back: unset for one from the network, kRecoveredByRtx or kRecoveredByFec.
  static constexpr int kRecoveredByRtx = 0;
  static constexpr int kRecoveredByFec = 1;
  const std::optional<int>& recovery_type() const { return recovery_type_; }
  void set_recovery_type(int type) { recovery_type_ = type; }

  // The synchronised capture time and stages, when the call reads them and the packet has a valid one.
  const std::optional<PtpTimeStampValue>& ptp_time_stamp() const { return ptp_time_stamp_; }
  void set_ptp_time_stamp(const PtpTimeStampValue& value) { ptp_time_stamp_ = value; }

  // RTP clock rate of the payload type, 0 while unknown.
  int payload_type_frequency() const { return payload_type_frequency_; }
  void set_payload_type_frequency(int value) { payload_type_frequency_ = value; }

 private:
  int64_t arrival_time_ms_ = 0;
  int payload_type_frequency_ = 0;
  bool recovered_ = false;
  std::optional<int> recovery_type_;
  std::optional<PtpTimeStampValue> ptp_time_stamp_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_RECEIVED_H_
