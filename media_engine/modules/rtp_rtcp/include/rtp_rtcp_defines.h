// Constants, enumerations and small observer interfaces shared by the RTP/RTCP module, its packets and
// the components that feed or read it.

#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "api/multi_stream_adaptive_sub.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {

namespace rtcp {
class TransportFeedback;
}

constexpr int kVideoPayloadTypeFrequency = 90000;
// Largest packet we ever build or accept (Ethernet MTU).
constexpr size_t IP_PACKET_SIZE = 1500;
constexpr size_t kRtpHeaderSize = 12;
// Room left for IP/UDP/SRTP overhead below the MTU.
constexpr size_t kDefaultMaxPacketSize = 1200;
constexpr int kBogusRtpRateForAudioRtcp = 8000;

// Header extension types the engine knows. The numeric values are part of the engine's interface
// (tables, counts): new members go at the end, before kRtpExtensionNumberOfExtensions.
enum RTPExtensionType : int {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionAbsoluteCaptureTime = 4,
  kRtpExtensionVideoRotation = 5,
  kRtpExtensionTransportSequenceNumber = 6,
  kRtpExtensionTransportSequenceNumber02 = 7,
  kRtpExtensionPlayoutDelay = 8,
  kRtpExtensionVideoContentType = 9,
  kRtpExtensionVideoTiming = 10,
  kRtpExtensionFrameMarking = 11,
  kRtpExtensionRtpStreamId = 12,
  kRtpExtensionRepairedRtpStreamId = 13,
  kRtpExtensionMid = 14,
  kRtpExtensionGenericFrameDescriptor00 = 15,
  kRtpExtensionGenericFrameDescriptor = kRtpExtensionGenericFrameDescriptor00,
  kRtpExtensionGenericFrameDescriptor02 = 16,
  kRtpExtensionDependencyDescriptor = 17,
  kRtpExtensionColorSpace = 18,
  kRtpExtensionPtpTimeStamp = 19,
  kRtpExtensionVideoLayerIndicator = 20,
  kRtpExtensionFecInfo = 21,
  kRtpExtensionNumberOfExtensions  // Must be last.
};

// What an outgoing packet carries; the pacer and the statistics sort by it.
enum class RtpPacketMediaType : size_t {
  kAudio = 0,
  kVideo = 1,
  kRetransmission = 2,
  kPadding = 3,
  kForwardErrorCorrection = 4,
};
constexpr size_t kNumMediaTypes = 5;

// RTCP message kinds, as flags: a compound report is described by an OR of them.
enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x0001,
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpSdes = 0x0008,
  kRtcpBye = 0x0010,
  kRtcpPli = 0x0020,
  kRtcpNack = 0x0040,
  kRtcpFir = 0x0080,
  kRtcpTmmbr = 0x0100,
  kRtcpTmmbn = 0x0200,
  kRtcpSrReq = 0x0400,
  kRtcpApp = 0x1000,
  kRtcpRemb = 0x10000,
  kRtcpTransmissionTimeOffset = 0x20000,
  kRtcpXrReceiverReferenceTime = 0x40000,
  kRtcpXrDlrrReportBlock = 0x80000,
  kRtcpTransportFeedback = 0x100000,
  kRtcpXrTargetBitrate = 0x200000,
  kRtcpRemoteSimulcastControl = 0x400000,
  kRtcpUserRequest = 0x800000,
};

enum class RtcpMode { kOff, kCompound, kReducedSize };

enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };

enum RetransmissionMode : uint8_t {
  kRetransmitOff = 0x0,
  kRetransmitBaseLayer = 0x2,
  kRetransmitHigherLayers = 0x4,
  kRetransmitAllLayers = 0xFF
};

enum RtxMode {
  kRtxOff = 0x0,
  kRtxRetransmitted = 0x1,     // Only send retransmissions over RTX.
  kRtxRedundantPayloads = 0x2  // Preventively send redundant payloads instead of padding.
};

// One report block as the RTCP receiver hands it on (RFC 3550 section 6.4.1).
struct RTCPReportBlock {
  RTCPReportBlock() = default;
  RTCPReportBlock(uint32_t sender_ssrc, uint32_t source_ssrc, uint8_t fraction_lost, int32_t packets_lost,
                  uint32_t extended_highest_sequence_number, uint32_t jitter, uint32_t last_sender_report_timestamp,
                  uint32_t delay_since_last_sender_report)
      : sender_ssrc(sender_ssrc),
        source_ssrc(source_ssrc),
        fraction_lost(fraction_lost),
        packets_lost(packets_lost),
        extended_highest_sequence_number(extended_highest_sequence_number),
        jitter(jitter),
        last_sender_report_timestamp(last_sender_report_timestamp),
        delay_since_last_sender_report(delay_since_last_sender_report) {}

  uint32_t sender_ssrc = 0;  // SSRC of the sender of this report.
  uint32_t source_ssrc = 0;  // SSRC of the RTP packet sender.
  uint8_t fraction_lost = 0;
  int32_t packets_lost = 0;  // 24 bits valid.
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;
  uint32_t last_sender_report_timestamp = 0;
  uint32_t delay_since_last_sender_report = 0;
};

typedef std::vector<RTCPReportBlock> ReportBlockList;

class RtcpIntraFrameObserver {
 public:
  virtual ~RtcpIntraFrameObserver() = default;
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
};

class RtcpBandwidthObserver {
 public:
  virtual ~RtcpBandwidthObserver() = default;
  // REMB or TMMBR.
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt, int64_t now_ms) = 0;
};

class RtcpRttStats {
 public:
  virtual ~RtcpRttStats() = default;
  virtual void OnRttUpdate(int64_t rtt) = 0;
  virtual int64_t LastProcessedRtt() const = 0;
};

// Our own RTCP extensions, as the RTCP receiver hands them on after a compound packet.
namespace rtcp {
enum class RTCPReliableType : uint8_t;
}

// Burst-loss word of a received audio stream: ssrc (bits 0..31), before (32..39), after (40..47), id (48..63).
class RtcpFecBurstLossLengthObserver {
 public:
  virtual ~RtcpFecBurstLossLengthObserver() = default;
  virtual void OnRemoteBurstLossLength(uint64_t word) = 0;
};

class RtcpRemoteRecentRtpQualityObserver {
 public:
  virtual ~RtcpRemoteRecentRtpQualityObserver() = default;
  virtual void OnRemoteRecentRtpQuality(uint64_t word) = 0;
};

// The media server's estimate for a stream we receive.
class SendSideBweFeedbackObserver {
 public:
  virtual ~SendSideBweFeedbackObserver() = default;
  virtual void OnSendSideBweFeedback(uint32_t sendside_bwe_bps, uint16_t tcc_rtt_ms, uint8_t fraction_loss,
                                     uint16_t sequence) = 0;
};

class RtcpUserRequestAckObserver {
 public:
  virtual ~RtcpUserRequestAckObserver() = default;
  virtual void OnRtcpUserRequestAck(uint32_t ssrc, uint16_t sequence, uint16_t ack_sequence) = 0;
};

// Writes our user requests about a received stream (the RTP video stream receiver, through the stream's
// RTP/RTCP module); each call sends one packet at once.
class RtcpUserRequestSender {
 public:
  virtual ~RtcpUserRequestSender() = default;
  virtual void SendLayerRequest(int32_t layer, uint16_t sequence) = 0;
  virtual void SendPauseOrResumeRequest(bool pause, uint16_t sequence) = 0;
  virtual void SendRecentRtpQualityStats(uint64_t word) = 0;
};

// Which simulcast layers of our stream the media server's subscribers use.
class RtcpCSSRequestObserver {
 public:
  virtual ~RtcpCSSRequestObserver() = default;
  virtual void OnRtcpCSSRequest(uint32_t media_ssrc, uint32_t layers, bool nobody_subscribes) = 0;
};

// The receive side's jitter-buffer size, reported to the media server while the module sends no media.
class RTCPJBSizeInterface {
 public:
  struct JitterBufferSize {
    uint32_t ssrc = 0;
    uint32_t size = 0;
    uint32_t peer_id = 0;
  };
  virtual ~RTCPJBSizeInterface() = default;
  virtual JitterBufferSize GetJitterBufferSize() = 0;
  // For the log line: "Audio" or "Video".
  virtual const char* JitterBufferKind() const = 0;
};

// A transport receive-loss value for the media server, sent with the next report.
class TransportRecvLossObserver {
 public:
  virtual ~TransportRecvLossObserver() = default;
  virtual void OnTransportRecvLoss(uint32_t value) = 0;
};

// Takes payloads of the reliable RTCP channel of the types it names. Called under the RTCP sender's lock:
// copy and post.
class ReliableRTCPMonitor {
 public:
  virtual ~ReliableRTCPMonitor() = default;
  virtual void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) = 0;
  virtual std::vector<rtcp::RTCPReliableType> ReliableRTCPTypes() const = 0;
};

// Counts of RTCP feedback messages sent or received on one stream.
struct RtcpPacketTypeCounter {
  void Add(const RtcpPacketTypeCounter& other) {
    nack_packets += other.nack_packets;
    fir_packets += other.fir_packets;
    pli_packets += other.pli_packets;
    nack_requests += other.nack_requests;
    unique_nack_requests += other.unique_nack_requests;
    if (other.first_packet_time_ms != -1 &&
        (other.first_packet_time_ms < first_packet_time_ms || first_packet_time_ms == -1)) {
      first_packet_time_ms = other.first_packet_time_ms;
    }
  }
  int UniqueNackRequestsInPercent() const {
    if (nack_requests == 0)
      return 0;
    return static_cast<int>((unique_nack_requests * 100.0f / nack_requests) + 0.5f);
  }

  int64_t first_packet_time_ms = -1;
  uint32_t nack_packets = 0;
  uint32_t fir_packets = 0;
  uint32_t pli_packets = 0;
  uint32_t nack_requests = 0;         // Sequence numbers asked for, repeats included.
  uint32_t unique_nack_requests = 0;  // Distinct sequence numbers asked for.
};

// What the remote sender's RTCP sender reports said, for its remote-outbound statistics.
struct RtcpSenderReportStats {
  // Our clock's NTP time when the last one arrived, and the sender's NTP time in it.
  NtpTime last_arrival_ntp;
  NtpTime last_remote_ntp;
  // The sender's own counts in the last one.
  uint32_t packets_sent = 0;
  uint64_t bytes_sent = 0;
  uint64_t reports_count = 0;
};

class RtcpPacketTypeCounterObserver {
 public:
  virtual ~RtcpPacketTypeCounterObserver() = default;
  virtual void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& packet_counter) = 0;
};

// Byte and packet counts of one kind of RTP traffic.
struct RtpPacketCounter {
  void Add(const RtpPacketCounter& other) {
    header_bytes += other.header_bytes;
    payload_bytes += other.payload_bytes;
    padding_bytes += other.padding_bytes;
    packets += other.packets;
  }
  void Subtract(const RtpPacketCounter& other) {
    header_bytes -= other.header_bytes;
    payload_bytes -= other.payload_bytes;
    padding_bytes -= other.padding_bytes;
    packets -= other.packets;
  }
  bool operator==(const RtpPacketCounter& other) const {
    return header_bytes == other.header_bytes && payload_bytes == other.payload_bytes &&
           padding_bytes == other.padding_bytes && packets == other.packets;
  }
  size_t TotalBytes() const { return header_bytes + payload_bytes + padding_bytes; }

  size_t header_bytes = 0;
  size_t payload_bytes = 0;
  size_t padding_bytes = 0;
  uint32_t packets = 0;
};

struct StreamDataCounters {
  void Add(const StreamDataCounters& other) {
    transmitted.Add(other.transmitted);
    retransmitted.Add(other.retransmitted);
    fec.Add(other.fec);
    if (other.first_packet_time_ms != -1 &&
        (other.first_packet_time_ms < first_packet_time_ms || first_packet_time_ms == -1)) {
      first_packet_time_ms = other.first_packet_time_ms;
    }
  }
  void Subtract(const StreamDataCounters& other) {
    transmitted.Subtract(other.transmitted);
    retransmitted.Subtract(other.retransmitted);
    fec.Subtract(other.fec);
  }
  size_t MediaPayloadBytes() const {
    return transmitted.payload_bytes - retransmitted.payload_bytes - fec.payload_bytes;
  }

  int64_t first_packet_time_ms = -1;
  RtpPacketCounter transmitted;    // Everything sent or received, retransmissions and FEC included.
  RtpPacketCounter retransmitted;  // Retransmissions only.
  RtpPacketCounter fec;            // FEC only.
};

class StreamDataCountersCallback {
 public:
  virtual ~StreamDataCountersCallback() = default;
  virtual void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
