#ifndef MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
#define MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/recent_bitrate_history.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class StreamStatisticianImpl : public StreamStatistician {
 public:
  // A stream that stays silent this long is left out of report blocks.
  static constexpr int64_t kStatisticsTimeoutMs = 8000;
  static constexpr int kDefaultMaxReorderingThreshold = 50;

  StreamStatisticianImpl(uint32_t ssrc, Clock* clock, int max_reordering_threshold);
  ~StreamStatisticianImpl() override;

  RtpReceiveStats GetStats() const override;
  std::optional<int> GetFractionLostInPercent() const override;
  StreamDataCounters GetReceiveStreamDataCounters() const override;
  uint32_t BitrateReceived() const override;
  uint32_t GetRecentBitrate(int window_ms, bool max) const override;

  // The report block for the interval since the last one; false when the stream is silent.
  bool GetActiveStatisticsAndReset(rtcp::ReportBlock* report_block);
  void SetMaxReorderingThreshold(int max_reordering_threshold);
  void EnableRetransmitDetection(bool enable);
  void UpdateCounters(const RtpPacketReceived& packet);

 private:
  bool IsRetransmitOfOldPacket(const RtpPacketReceived& packet, int64_t now_ms) const;
  // True when the packet continues the stream in order (possibly after a restart it confirms).
  bool UpdateSequence(const RtpPacketReceived& packet, int64_t now_ms);
  void StartSequence(uint16_t first, uint16_t newest);
  void UpdateJitter(const RtpPacketReceived& packet, int64_t receive_time_ms);
  int64_t ExpectedPackets() const { return base_expected_ + received_seq_max_ - received_seq_first_ + 1; }

  const uint32_t ssrc_;
  Clock* const clock_;
  mutable Mutex lock_;
  RateStatistics incoming_bitrate_;
  RecentBitrateHistory recent_bitrate_;
  int max_reordering_threshold_;
  bool enable_retransmit_detection_ = false;

  // Q4 jitter in RTP timestamp units (RFC 3550 A.8).
  uint32_t jitter_q4_ = 0;
  int64_t last_receive_time_ms_ = 0;
  uint32_t last_received_timestamp_ = 0;
  int64_t last_received_rtp_time_units_ = 0;  // Arrival time of the last in-order packet, in RTP units.
  bool has_jitter_reference_ = false;
  SequenceNumberUnwrapper seq_unwrapper_;
  bool received_any_ = false;
  int64_t received_seq_first_ = 0;
  int64_t received_seq_max_ = 0;
  // Expected packets of the sequence runs before the last restart.
  int64_t base_expected_ = 0;
  // Packets that took part in the sequence (a far jump only once confirmed).
  int64_t received_packets_ = 0;
  // A far jump waits here until the next packet confirms it.
  std::optional<uint16_t> received_seq_out_of_order_;

  // State at the last report block.
  int64_t last_report_expected_ = 0;
  int64_t last_report_received_ = 0;

  StreamDataCounters receive_counters_;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int max_reordering_threshold) override;
  void SetMaxReorderingThreshold(uint32_t ssrc, int max_reordering_threshold) override;
  void EnableRetransmitDetection(uint32_t ssrc, bool enable) override;
  std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) override;

 private:
  StreamStatisticianImpl* GetOrCreateStatistician(uint32_t ssrc);

  Clock* const clock_;
  mutable Mutex lock_;
  // Where the last report stopped, so that many streams take turns in reports of limited size.
  uint32_t last_returned_ssrc_ = 0;
  int max_reordering_threshold_ = StreamStatisticianImpl::kDefaultMaxReorderingThreshold;
  std::map<uint32_t, std::unique_ptr<StreamStatisticianImpl>> statisticians_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
