// A received report block together with the round-trip times measured from it.
#ifndef MODULES_RTP_RTCP_INCLUDE_REPORT_BLOCK_DATA_H_
#define MODULES_RTP_RTCP_INCLUDE_REPORT_BLOCK_DATA_H_

#include <stdint.h>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// Keeps the latest report block with its arrival time, and beside it running round-trip
// statistics. The two parts are updated separately: SetReportBlock() replaces the block and leaves
// the statistics alone, while AddRoundTripTimeSample() folds in one sample.
// ReportBlockDataObserver is handed such an object by value.
class ReportBlockData {
 public:
  ReportBlockData() = default;

  const RTCPReportBlock& report_block() const { return report_block_; }
  // Arrival time of the block, microseconds of wall-clock (UTC) time.
  int64_t report_block_timestamp_utc_us() const { return report_block_timestamp_utc_us_; }
  int64_t last_rtt_ms() const { return last_rtt_ms_; }
  int64_t min_rtt_ms() const { return min_rtt_ms_; }
  int64_t max_rtt_ms() const { return max_rtt_ms_; }
  int64_t sum_rtt_ms() const { return sum_rtt_ms_; }
  size_t num_rtts() const { return num_rtts_; }
  bool has_rtt() const { return num_rtts_ != 0; }
  // The cast keeps the fraction: samples of 40 and 45 average 42.5.
  double AvgRttMs() const { return num_rtts_ ? static_cast<double>(sum_rtt_ms_) / num_rtts_ : 0.0; }

  void SetReportBlock(RTCPReportBlock report_block, int64_t report_block_timestamp_utc_us) {
    report_block_ = report_block;
    report_block_timestamp_utc_us_ = report_block_timestamp_utc_us;
  }
  void AddRoundTripTimeSample(int64_t rtt_ms) {
    if (rtt_ms > max_rtt_ms_) max_rtt_ms_ = rtt_ms;
    // The initial 0 is not a measurement, so the first sample always sets the minimum; compared
    // with that 0, a first sample of 40 would never be taken.
    if (num_rtts_ == 0 || rtt_ms < min_rtt_ms_) min_rtt_ms_ = rtt_ms;
    last_rtt_ms_ = rtt_ms;
    sum_rtt_ms_ += rtt_ms;
    ++num_rtts_;
  }

 private:
  RTCPReportBlock report_block_;
  int64_t report_block_timestamp_utc_us_ = 0;
  int64_t last_rtt_ms_ = 0;
  int64_t min_rtt_ms_ = 0;
  int64_t max_rtt_ms_ = 0;
  int64_t sum_rtt_ms_ = 0;
  size_t num_rtts_ = 0;
};

class ReportBlockDataObserver {
 public:
  virtual ~ReportBlockDataObserver() = default;
  virtual void OnReportBlockDataUpdated(ReportBlockData report_block_data) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_REPORT_BLOCK_DATA_H_
