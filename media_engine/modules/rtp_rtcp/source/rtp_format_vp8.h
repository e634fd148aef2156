// VP8 over RTP (RFC 7741): the payload descriptor in front of each part of the frame.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

// The longest descriptor: required byte, X byte, 2-byte picture id, TL0PICIDX, T/K byte.
constexpr size_t kVp8MaxDescriptorSize = 6;

class RtpPacketizerVp8 : public RtpPacketizer {
 public:
  // `hdr_info` gives the descriptor's optional fields (picture id, TL0PICIDX, temporal index, key index,
  // non-reference); fields at their "none" value are left out.
  RtpPacketizerVp8(rtc::ArrayView<const uint8_t> payload, PayloadSizeLimits limits,
                   const RTPVideoHeaderVP8& hdr_info);
  ~RtpPacketizerVp8() override;

  size_t NumPackets() const override;
  bool NextPacket(RtpPacketToSend* packet) override;

  // The descriptor for `hdr_info` with the S bit and partition 0 set as `start` says; empty for values out
  // of range (picture id beyond 15 bits, temporal index beyond 3, key index beyond 31).
  static std::vector<uint8_t> BuildHeader(const RTPVideoHeaderVP8& hdr_info, bool start);

 private:
  const RTPVideoHeaderVP8 hdr_info_;
  rtc::ArrayView<const uint8_t> remaining_payload_;
  std::vector<uint8_t> header_;  // Descriptor of the first packet (S set); later packets clear S.
  std::vector<int> payload_sizes_;
  size_t current_packet_ = 0;
};

class RtpDepacketizerVp8 : public RtpDepacketizer {
 public:
  ~RtpDepacketizerVp8() override;

  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) override;

  // Length of the descriptor at the start of `data` filled into `vp8`, 0 when it is malformed.
  static size_t ParseDescriptor(const uint8_t* data, size_t length, RTPVideoHeaderVP8* vp8);
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
