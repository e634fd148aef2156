// Video entry point of the RTP sender: turns an encoded frame into RTP packets. Codec-specific
// packetization (RtpPacketizer) is used for codecs that have one; other frames are split into equal
// parts.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>

#include "api/array_view.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_rotation.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RTPSender;

class RTPSenderVideo {
 public:
  struct Config {
    Config() = default;
    Clock* clock = nullptr;
    RTPSender* rtp_sender = nullptr;
  };

  explicit RTPSenderVideo(const Config& config);
  virtual ~RTPSenderVideo();
  RTPSenderVideo(const RTPSenderVideo&) = delete;
  RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

  // False when nothing could be sent (media off, empty frame, no room for payload).
  bool SendVideo(int payload_type, std::optional<VideoCodecType> codec_type, uint32_t rtp_timestamp,
                 int64_t capture_time_ms, rtc::ArrayView<const uint8_t> payload, RTPVideoHeader video_header,
                 std::optional<int64_t> expected_retransmission_time_ms,
                 const VideoLayerIndication* layer_indication = nullptr);

  // Which layers the history keeps for NACK (an OR of RetransmissionMode values).
  void SetRetransmissionSetting(int32_t retransmission_settings);
  // Bits per second of video payload sent over the last second.
  uint32_t VideoBitrateSent() const;

 private:
  Clock* const clock_;
  int64_t last_layer_indication_error_ms_ = -1;
  RTPSender* const rtp_sender_;

  mutable Mutex stats_mutex_;
  int32_t retransmission_settings_ = kRetransmitBaseLayer;
  // The rotation last sent; the extension goes with every key frame and every change.
  VideoRotation last_rotation_ = kVideoRotation_0;
  bool rotation_sent_ = false;
  RateStatistics video_bitrate_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
