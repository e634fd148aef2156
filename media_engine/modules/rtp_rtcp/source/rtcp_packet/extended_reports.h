// Extended reports, packet type 207 (RFC 3611): the receiver reference time block (4), with which a
// receiver that sends no media asks for a round trip, and the DLRR block (5) that answers it: per
// reference time received, its middle 32 bits and how long it waited here. Other block types are skipped.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

struct ReceiveTimeInfo {
  uint32_t ssrc = 0;
  // Compact NTP of the reference time received, and the delay since it arrived (1/65536 s).
  uint32_t last_rr = 0;
  uint32_t delay_since_last_rr = 0;
  bool operator==(const ReceiveTimeInfo& o) const {
    return ssrc == o.ssrc && last_rr == o.last_rr && delay_since_last_rr == o.delay_since_last_rr;
  }
};

class ExtendedReports : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 207;
  // Sub-blocks of one DLRR block at most (its length field counts words).
  static constexpr size_t kMaxDlrrItems = 50;

  ExtendedReports() = default;
  ~ExtendedReports() override = default;

  // False for a packet shorter than its sender SSRC or a block running past the payload.
  bool Parse(const CommonHeader& packet);

  void SetRrtr(NtpTime ntp) { rrtr_ = ntp; }
  // False (unchanged) beyond kMaxDlrrItems.
  bool AddDlrrItem(const ReceiveTimeInfo& item);

  const std::optional<NtpTime>& rrtr() const { return rrtr_; }
  const std::vector<ReceiveTimeInfo>& dlrr() const { return dlrr_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  std::optional<NtpTime> rrtr_;
  std::vector<ReceiveTimeInfo> dlrr_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
