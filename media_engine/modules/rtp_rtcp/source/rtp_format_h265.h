// H.265 over RTP (RFC 7798, without DONL fields and PACI packets). The packetizer sends each NAL unit as a
// single NAL unit packet or, when it does not fit, as fragmentation units; it never aggregates. The
// depacketizer accepts all three packet kinds and hands the NAL unit data on as received (aggregation
// packets whole), for the parameter-set tracker to rewrite into Annex B.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_

#include <stddef.h>
#include <stdint.h>

#include <queue>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "rtc_base/buffer.h"

namespace webrtc {

// Payload header (2 bytes, like a NAL unit header) and FU header in front of each fragment.
constexpr size_t kH265PayloadHeaderSize = 2;
constexpr size_t kH265FuHeaderSize = 1;
constexpr size_t kH265LengthFieldSize = 2;

class RtpPacketizerH265 : public RtpPacketizer {
 public:
  // `nalus` are the frame's NAL units (without start codes), pointing into memory that outlives the packetizer.
  // A frame with a NAL unit that fits no packet (limits too small even for a fragment) is not packetized at
  // all: NumPackets() is 0.
  RtpPacketizerH265(std::vector<rtc::ArrayView<const uint8_t>> nalus, PayloadSizeLimits limits,
                    H265PacketizationMode packetization_mode);
  ~RtpPacketizerH265() override;

  size_t NumPackets() const override;
  bool NextPacket(RtpPacketToSend* rtp_packet) override;

 private:
  struct PacketUnit {
    rtc::ArrayView<const uint8_t> source_fragment;
    bool first_fragment = false;
    bool last_fragment = false;
    bool aggregated = false;
    uint16_t header = 0;  // NAL unit header of the fragmented unit, big-endian.
  };

  bool GeneratePackets();
  bool PacketizeFu(size_t fragment_index);
  bool PacketizeSingleNalu(size_t fragment_index, int capacity);
  void NextFragmentPacket(RtpPacketToSend* rtp_packet);

  const PayloadSizeLimits limits_;
  std::vector<rtc::ArrayView<const uint8_t>> input_fragments_;
  std::queue<PacketUnit> packets_;
  size_t num_packets_left_ = 0;
};

class RtpDepacketizerH265 : public RtpDepacketizer {
 public:
  ~RtpDepacketizerH265() override;

  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override;

 private:
  bool ParseFuNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t length);
  bool ProcessApOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t length);

  // The first fragment of an FU with its NAL unit header rebuilt; the received packet is left as it is.
  rtc::Buffer modified_buffer_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
