// The loss our receivers report, measured over at least 10 packets: a report block's own fraction covers one
// report interval, which for audio at a low packet rate may hold too few packets to mean anything. Lives on
// the RTCP receive path of one RTP/RTCP module.
#ifndef MODULES_RTP_RTCP_SOURCE_REPORT_BLOCK_LOSS_WINDOW_H_
#define MODULES_RTP_RTCP_SOURCE_REPORT_BLOCK_LOSS_WINDOW_H_

#include <cstdint>
#include <optional>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class ReportBlockLossWindow {
 public:
  static constexpr int64_t kMinPackets = 10;

  // The loss fraction (0..255) over the packets expected since the last value, once they are at least
  // kMinPackets; nothing before. The first block of a reporter is only the start; a reporter that starts
  // over (another SSRC, a sequence number that went back) starts the measurement over.
  std::optional<uint8_t> OnReportBlock(const RTCPReportBlock& block);

 private:
  bool started_ = false;
  uint32_t reporter_ssrc_ = 0;
  uint32_t last_extended_sequence_number_ = 0;
  int32_t last_packets_lost_ = 0;
  int64_t expected_ = 0;
  int64_t lost_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_REPORT_BLOCK_LOSS_WINDOW_H_
