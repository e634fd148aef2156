// Our own application packets, name "zrtc", told apart by the sub-type: fixed-size reports about one stream,
// the media server's send-side estimate with its per-layer bitrates, and the reliable channel's payloads and
// acknowledgements. Multi-byte fields are big-endian.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_ZRTC_APP_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_ZRTC_APP_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"

namespace webrtc {
namespace rtcp {

constexpr uint32_t kZrtcAppName = App::NameToInt("zrtc");

enum ZrtcAppSubType : uint8_t {
  kZrtcJitterBufferSize = 10,  // carried by the RTCP sender's application slot, name = ssrc
  kZrtcTransportRecvLoss = 11,  // the same, name 0
  kZrtcReliablePacket = 15,
  kZrtcReliableAck = 16,
  kZrtcSendSideBwe = 18,
  kZrtcRecentRtpQuality = 19,
  kZrtcBurstLossLength = 20,
  kZrtcVideoPacing = 21,
};

// A report of one 64-bit word: the stream's SSRC in the low 32 bits, two 16-bit fields above it. Each
// subclass places the upper fields in its own byte order.
class ZrtcWordReport : public App {
 public:
  uint64_t value() const { return value_; }
  void SetValue(uint64_t word);
  // False (nothing taken) unless `app` has this sub-type and exactly 8 data bytes.
  bool Parse(const App& app);

 protected:
  // `swap_upper`: the word's bits 48..63 come first on the wire (offset 4), bits 32..47 after them.
  ZrtcWordReport(uint8_t sub_type, bool swap_upper, const char* name_for_log);

 private:
  const bool swap_upper_;
  const char* const name_for_log_;
  uint64_t value_ = 0;
};

// A fixed-size report of `word`, alone in the list the RTP/RTCP module sends at once.
template <typename Report>
std::vector<std::unique_ptr<RtcpPacket>> LoneWordReport(uint64_t word) {
  auto report = std::make_unique<Report>();
  report->SetValue(word);
  std::vector<std::unique_ptr<RtcpPacket>> packets;
  packets.push_back(std::move(report));
  return packets;
}

// Sub-type 20: {ssrc, before (bits 32..39), after (40..47), report id (48..63)}; wire: ssrc, id, before, after.
class RemoteBurstLossLengthEstimate : public ZrtcWordReport {
 public:
  RemoteBurstLossLengthEstimate() : ZrtcWordReport(kZrtcBurstLossLength, true, "RemoteBurstLossLengthEstimate") {}
  static uint64_t MakeWord(uint32_t ssrc, uint16_t report_id, uint8_t before, uint8_t after) {
    return uint64_t{report_id} << 48 | uint64_t{after} << 40 | uint64_t{before} << 32 | ssrc;
  }
};

// Sub-type 19: {ssrc, first (bits 32..47), second (48..63)}; wire: ssrc, first, second.
class RemoteRecentRtpQualityStats : public ZrtcWordReport {
 public:
  RemoteRecentRtpQualityStats() : ZrtcWordReport(kZrtcRecentRtpQuality, false, "RemoteRecentRtpQualityStats") {}
};

// Sub-type 21: {ssrc, pacing_ms (bits 32..47), id (48..63)}; wire: ssrc, id, pacing_ms.
class RemoteVideoRtpPacingStats : public ZrtcWordReport {
 public:
  RemoteVideoRtpPacingStats() : ZrtcWordReport(kZrtcVideoPacing, true, "RemoteVideoRtpPacingStats") {}
  static uint64_t MakeWord(uint32_t ssrc, uint16_t pacing_ms, uint16_t id) {
    return uint64_t{id} << 48 | uint64_t{pacing_ms} << 32 | ssrc;
  }
};

// Sub-type 18, from the media server: its estimate for a stream we receive and the bitrate of each layer.
class SendSideBweFeedback : public App {
 public:
  // ssrc -> spatial layers -> temporal-layer bitrates, bit/s.
  using BitrateMap = std::map<uint32_t, std::vector<std::vector<uint32_t>>>;
  struct SendSideBwe {
    uint8_t version = 1;
    uint32_t sendside_bwe = 0;  // bit/s
    uint16_t tcc_rtt = 0;       // ms
    uint8_t fraction_loss = 0;
    uint16_t sequence = 0;
    BitrateMap bitrates;
  };
  static constexpr size_t kFixedSize = 9;

  SendSideBweFeedback();
  // Written with the content's kbit/s values (bit/s / 1000, truncated to 16 bits); empty layers are left out.
  void SetContent(const SendSideBwe& content);
  // Any name. False (content untouched) for a fixed part or a record that runs past the data, or a
  // temporal entry out of its place.
  bool Parse(const App& app);
  const std::shared_ptr<const SendSideBwe>& content() const { return content_; }

 private:
  std::shared_ptr<const SendSideBwe> content_;
};

enum class RTCPReliableType : uint8_t {
  kProducerRegistration = 1,
  kRemoteConsumerNetWorkInfo = 2,
  kSimulcastStreams = 3,
};

// Sub-type 15: sequence (4), type (1), payload, zero bytes up to a multiple of 4.
class RTCPReliablePacket : public App {
 public:
  RTCPReliablePacket();
  RTCPReliablePacket(uint32_t sequence, RTCPReliableType type, rtc::ArrayView<const uint8_t> payload);
  // At least 8 data bytes; the payload is everything after the type, padding included.
  bool Parse(const App& app);
  uint32_t sequence() const { return sequence_; }
  RTCPReliableType type() const { return type_; }
  const std::vector<uint8_t>& payload() const { return payload_; }

 private:
  uint32_t sequence_ = 0;
  RTCPReliableType type_ = RTCPReliableType::kProducerRegistration;
  std::vector<uint8_t> payload_;
};

// Sub-type 16: acknowledged sequence (4), type (1), three zero bytes.
class RTCPReliableAck : public App {
 public:
  RTCPReliableAck();
  RTCPReliableAck(uint32_t sequence, RTCPReliableType type);
  // Exactly 8 data bytes.
  bool Parse(const App& app);
  uint32_t sequence() const { return sequence_; }
  RTCPReliableType type() const { return type_; }

 private:
  uint32_t sequence_ = 0;
  RTCPReliableType type_ = RTCPReliableType::kProducerRegistration;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_ZRTC_APP_H_
