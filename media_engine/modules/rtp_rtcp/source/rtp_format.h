// Turning one encoded video frame into RTP payloads and one RTP payload back into frame data, per codec.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "api/array_view.h"
#include "api/video/video_codec_type.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"

namespace webrtc {

class RTPFragmentationHeader;
class RtpPacketToSend;

class RtpPacketizer {
 public:
  // Byte budgets of one payload. The reductions make room for what the sender adds to the first, the last or
  // the only packet of a frame (header extensions that only some packets carry).
  struct PayloadSizeLimits {
    int max_payload_len = 1200;
    int first_packet_reduction_len = 0;
    int last_packet_reduction_len = 0;
    // Used when the whole frame fits one packet (instead of the first and last reductions).
    int single_packet_reduction_len = 0;
  };

  // A packetizer for one frame, or null for a codec without one. The payload must outlive the packetizer.
  // `fragmentation` gives the H.264 and H.265 NAL units (offsets behind their start codes); without it they
  // are found in the Annex B payload.
  static std::unique_ptr<RtpPacketizer> Create(std::optional<VideoCodecType> type,
                                               rtc::ArrayView<const uint8_t> payload, PayloadSizeLimits limits,
                                               const RTPVideoHeader& rtp_video_header,
                                               const RTPFragmentationHeader* fragmentation);

  virtual ~RtpPacketizer() = default;

  // Packets still to come. 0 from the start when the frame could not be packetized within the limits.
  virtual size_t NumPackets() const = 0;
  // Writes the next payload into `packet` and sets its marker bit on the frame's last packet. False when
  // none is left.
  virtual bool NextPacket(RtpPacketToSend* packet) = 0;

  // Sizes of the parts when `payload_len` bytes are split into as few packets as the limits allow, with the
  // parts as equal as possible once the first and the last packet's reductions are counted. Empty when the
  // limits leave no room (for example a reduction as large as the packet).
  static std::vector<int> SplitAboutEqually(int payload_len, const PayloadSizeLimits& limits);
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    RTPVideoHeader& video_header() { return video; }
    const RTPVideoHeader& video_header() const { return video; }

    RTPVideoHeader video;
    // The frame data this payload contributes, ready to be concatenated with that of the frame's other
    // packets in sequence order (for H.264 in Annex B form; H.265 NAL units as received, which the
    // receiver's parameter-set tracker turns into Annex B). Points into the received payload or into the
    // depacketizer's own buffer, and is valid until the next Parse or the depacketizer's end.
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
  };

  // A depacketizer for the codec, or null for a codec without one.
  static std::unique_ptr<RtpDepacketizer> Create(VideoCodecType type);

  virtual ~RtpDepacketizer() = default;

  // False for a payload that does not follow the codec's format (the packet is to be dropped).
  virtual bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
