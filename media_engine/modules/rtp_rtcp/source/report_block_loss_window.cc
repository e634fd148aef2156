/*
 * Turns the cumulative counts of successive report blocks into a loss fraction: each block adds
 * its difference from the one before to two running sums, which are turned into a value and
 * cleared once enough packets were expected.
 */
#include "modules/rtp_rtcp/source/report_block_loss_window.h"

#include <algorithm>

namespace webrtc {

std::optional<uint8_t> ReportBlockLossWindow::OnReportBlock(const RTCPReportBlock& block) {
  // The cumulative count is 24 bits, signed.
  const int32_t packets_lost = static_cast<int32_t>(static_cast<uint32_t>(block.packets_lost) << 8) >> 8;
  const int64_t expected_delta =
      static_cast<int64_t>(block.extended_highest_sequence_number) - last_extended_sequence_number_;
  if (!started_ || block.sender_ssrc != reporter_ssrc_ || expected_delta < 0) {
    started_ = true;
    reporter_ssrc_ = block.sender_ssrc;
    last_extended_sequence_number_ = block.extended_highest_sequence_number;
    last_packets_lost_ = packets_lost;
    expected_ = 0;
    lost_ = 0;
    return std::nullopt;
  }
  expected_ += expected_delta;
  lost_ += static_cast<int64_t>(packets_lost) - last_packets_lost_;
  last_extended_sequence_number_ = block.extended_highest_sequence_number;
  last_packets_lost_ = packets_lost;
  if (expected_ < kMinPackets) return std::nullopt;
  // Duplicates make the lost count fall; a lying reporter may claim more lost than expected.
  const int64_t lost = std::clamp<int64_t>(lost_, 0, expected_);
  // 3 lost of 12 expected gives 765 / 12, so 63; the clamp above keeps the result within 0..255.
  const uint8_t fraction = static_cast<uint8_t>(lost * 255 / expected_);
  expected_ = 0;
  lost_ = 0;
  return fraction;
}

}  // namespace webrtc
