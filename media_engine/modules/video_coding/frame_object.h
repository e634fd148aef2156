// A frame assembled from received RTP packets: the bytes and where in the packet stream it came from.
#ifndef MODULES_VIDEO_CODING_FRAME_OBJECT_H_
#define MODULES_VIDEO_CODING_FRAME_OBJECT_H_

#include <cstdint>

#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/encoded_frame.h"

namespace webrtc {
namespace video_coding {

class RtpFrameObject : public EncodedFrame {
 public:
  RtpFrameObject(uint16_t first_seq_num, uint16_t last_seq_num, bool marker_bit, int times_nacked,
                 int64_t first_packet_received_time, int64_t last_packet_received_time, uint32_t rtp_timestamp,
                 int64_t ntp_time_ms, const RTPVideoHeader& video_header);
  ~RtpFrameObject() override;

  uint16_t first_seq_num() const { return first_seq_num_; }
  uint16_t last_seq_num() const { return last_seq_num_; }
  // The most NACKs any of its packets needed (-1 when NACK is off).
  int times_nacked() const { return times_nacked_; }
  int64_t first_packet_received_time() const { return first_packet_received_time_; }
  bool delayed_by_retransmission() const { return times_nacked_ > 0; }
  // The header of the frame's first packet (codec-specific part included).
  const RTPVideoHeader& GetRtpVideoHeader() const { return rtp_video_header_; }
  bool marker_bit() const { return marker_bit_; }

 private:
  RTPVideoHeader rtp_video_header_;
  uint16_t first_seq_num_;
  uint16_t last_seq_num_;
  bool marker_bit_;
  int times_nacked_;
  int64_t first_packet_received_time_;
};

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_FRAME_OBJECT_H_
