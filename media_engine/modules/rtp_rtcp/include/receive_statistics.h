// Per-SSRC statistics of received RTP (RFC 3550 loss, jitter, extended sequence numbers) and the report
// blocks RTCP sends about them.
#ifndef MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_
#define MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"

namespace webrtc {

class Clock;
class RtpPacketReceived;

// What the receiver knows of one incoming stream.
struct RtpReceiveStats {
  // Expected minus received (RFC 3550): duplicates can make it negative.
  int32_t packets_lost = 0;
  // Interarrival jitter, RTP timestamp units.
  uint32_t jitter = 0;
  std::optional<int64_t> last_packet_received_timestamp_ms;
  RtpPacketCounter packet_counter;
};

// What the RTCP sender asks for when it builds a report.
class ReceiveStatisticsProvider {
 public:
  virtual ~ReceiveStatisticsProvider() = default;
  // Up to `max_blocks` report blocks; each call covers the interval since the previous one.
  virtual std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) = 0;
};

class StreamStatistician {
 public:
  virtual ~StreamStatistician();

  virtual RtpReceiveStats GetStats() const = 0;
  // Loss over the whole stream, in percent; nothing before the first packet.
  virtual std::optional<int> GetFractionLostInPercent() const = 0;
  virtual StreamDataCounters GetReceiveStreamDataCounters() const = 0;
  // Received bits per second over the last second.
  virtual uint32_t BitrateReceived() const = 0;
  // Over the last `window_ms` / 1000 whole seconds (the current one left out), the largest second's rate or
  // their mean; 0 for a window below a second, the current rate with less history than the window.
  virtual uint32_t GetRecentBitrate(int window_ms, bool max) const = 0;
};

class ReceiveStatistics : public ReceiveStatisticsProvider {
 public:
  ~ReceiveStatistics() override = default;

  // Thread-safe: packets, reports and readers may come from different threads.
  static std::unique_ptr<ReceiveStatistics> Create(Clock* clock);

  // Every received media packet (retransmissions unwrapped from RTX included).
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;

  // Nullptr for an SSRC nothing arrived on.
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;

  // A jump of more than this many sequence numbers is taken as a restart only when the next packet
  // follows it.
  virtual void SetMaxReorderingThreshold(int max_reordering_threshold) = 0;
  virtual void SetMaxReorderingThreshold(uint32_t ssrc, int max_reordering_threshold) = 0;
  // Late packets that look like retransmissions (arriving much later than jitter allows) are counted as
  // such instead of as reordered.
  virtual void EnableRetransmitDetection(uint32_t ssrc, bool enable) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RECEIVE_STATISTICS_H_
