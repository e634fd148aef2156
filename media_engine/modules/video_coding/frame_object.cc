/*
 * Builds the finished frame record from values its caller has already gathered: the constructor
 * keeps the packet-level facts in its own members and passes the rest of what it needs from the
 * video header to the EncodedFrame base.
 */
#include "modules/video_coding/frame_object.h"

namespace webrtc {
namespace video_coding {

RtpFrameObject::RtpFrameObject(uint16_t first_seq_num, uint16_t last_seq_num, bool marker_bit, int times_nacked,
                               int64_t first_packet_received_time, int64_t last_packet_received_time,
                               uint32_t rtp_timestamp, int64_t ntp_time_ms, const RTPVideoHeader& video_header)
    : rtp_video_header_(video_header),
      first_seq_num_(first_seq_num),
      last_seq_num_(last_seq_num),
      marker_bit_(marker_bit),
      times_nacked_(times_nacked),
      first_packet_received_time_(first_packet_received_time) {
  SetTimestamp(rtp_timestamp);
  ntp_time_ms_ = ntp_time_ms;
  SetReceivedTime(last_packet_received_time);
  // Any type other than key, an empty frame included, is recorded as delta.
  SetFrameType(video_header.frame_type == VideoFrameType::kVideoFrameKey ? VideoFrameType::kVideoFrameKey
                                                                          : VideoFrameType::kVideoFrameDelta);
  SetCodecType(video_header.codec);
  _encodedWidth = video_header.width;
  _encodedHeight = video_header.height;
  rotation_ = video_header.rotation;
  // Only VP8 sets this here; for other codecs is_discardable keeps the value the base class gave
  // it.
  if (const auto* vp8 = std::get_if<RTPVideoHeaderVP8>(&video_header.video_type_header)) {
    is_discardable = vp8->nonReference;
  }
}

RtpFrameObject::~RtpFrameObject() = default;

}  // namespace video_coding
}  // namespace webrtc
