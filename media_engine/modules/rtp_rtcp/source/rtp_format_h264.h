// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A aggregation and FU-A fragmentation in
// packetization mode 1; single NAL unit packets only in mode 0.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <queue>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "rtc_base/buffer.h"

namespace webrtc {

// Bytes of the FU indicator and FU header in front of each fragment.
constexpr size_t kH264FuAHeaderSize = 2;
// STAP-A NAL header; each aggregated unit adds its 2-byte length.
constexpr size_t kH264StapAHeaderSize = 1;
constexpr size_t kH264LengthFieldSize = 2;

class RtpPacketizerH264 : public RtpPacketizer {
 public:
  // `nalus` are the frame's NAL units (without start codes), pointing into memory that outlives the packetizer.
  RtpPacketizerH264(std::vector<rtc::ArrayView<const uint8_t>> nalus, PayloadSizeLimits limits,
                    H264PacketizationMode packetization_mode);
  ~RtpPacketizerH264() override;

  size_t NumPackets() const override;
  bool NextPacket(RtpPacketToSend* rtp_packet) override;

  // The NAL units of an Annex B buffer, or of the buffer by `fragmentation` when given (entries that do not
  // lie inside the buffer, or are empty, are left out).
  static std::vector<rtc::ArrayView<const uint8_t>> SplitNalus(rtc::ArrayView<const uint8_t> payload,
                                                              const RTPFragmentationHeader* fragmentation);

 private:
  struct PacketUnit {
    rtc::ArrayView<const uint8_t> source_fragment;
    bool first_fragment = false;
    bool last_fragment = false;
    bool aggregated = false;
    uint8_t header = 0;  // NAL header of the (fragmented) unit.
  };

  bool GeneratePackets(H264PacketizationMode mode);
  bool PacketizeFuA(size_t fragment_index);
  size_t PacketizeStapA(size_t fragment_index);
  bool PacketizeSingleNalu(size_t fragment_index);
  void NextAggregatePacket(RtpPacketToSend* rtp_packet);
  void NextFragmentPacket(RtpPacketToSend* rtp_packet);

  const PayloadSizeLimits limits_;
  std::vector<rtc::ArrayView<const uint8_t>> input_fragments_;
  std::queue<PacketUnit> packets_;
  size_t num_packets_left_ = 0;
};

// Hands out each NAL unit behind a 4-byte start code, so a frame's payloads concatenate to Annex B.
class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  ~RtpDepacketizerH264() override;

  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override;

 private:
  bool ParseFuaNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t length);
  bool ProcessStapAOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t length);

  rtc::Buffer modified_buffer_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
