// How a receive stream's losses were repaired over one statistics window: packets expected, loss before and
// after FEC and retransmission, how much each recovered, its redundancy and its effect, and the bitrates.
#ifndef MODULES_RTP_RTCP_INCLUDE_FEC_RTX_RECOVER_STATS_H_
#define MODULES_RTP_RTCP_INCLUDE_FEC_RTX_RECOVER_STATS_H_

#include <cstdint>
#include <string>

namespace webrtc {

struct FecRtxRecoverStats {
  uint32_t expected = 0;
  float rtp_loss_before_recover = 0;
  float rtp_loss_after_recover = 0;
  float fec_recover_ratio = 0;
  float rtx_recover_ratio = 0;
  float fec_redundancy_ratio = 0;  // FEC bitrate / media bitrate
  float fec_effective_ratio = 0;
  float rtx_redundancy_ratio = 0;  // RTX bitrate / media bitrate
  float rtx_effective_ratio = 0;
  uint32_t total_bitrate_bps = 0;  // media + RTX + FEC
  uint32_t media_bitrate_bps = 0;
  uint32_t rtx_bitrate_bps = 0;
  uint32_t fec_bitrate_bps = 0;
};

// "Expected:<n> rtpLossBeforeRecover:<f> ..." (floats in the stream's default notation).
std::string FecRtxRecoverStatsToString(const FecRtxRecoverStats& stats);

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_FEC_RTX_RECOVER_STATS_H_
