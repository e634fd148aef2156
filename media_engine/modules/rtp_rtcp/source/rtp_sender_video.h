// Video entry point of the RTP sender: turns an encoded frame into RTP packets. Codec-specific
// packetization (RtpPacketizer) is used for codecs that have one; other frames are split into equal
// parts.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "api/array_view.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_rotation.h"
#include "modules/include/module_fec_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RqfecSender;
class RSfecSender;
class RTPSender;
class RtpPacketToSend;

class RTPSenderVideo {
 public:
  struct Config {
    Config() = default;
    Clock* clock = nullptr;
    RTPSender* rtp_sender = nullptr;
    // The stream's FEC senders (not owned; null: none). With `enable_video_rqfec` frames go to the RQ-FEC
    // sender first, which tags them; the RS-FEC sender protects what it could not.
    RSfecSender* rsfec_sender = nullptr;
    RqfecSender* rqfec_sender = nullptr;
    bool enable_video_rqfec = false;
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

  // The protection the FEC controller chose, for the frames from now on.
  void SetFecParameters(const FecProtectionParams& delta_params, const FecProtectionParams& key_params);
  // Bits per second of FEC packets, and of their RS-FEC headers, over the last second.
  uint32_t FecOverheadRate() const;
  uint32_t FecHeaderOverheadRate() const;
  // The most an FEC packet adds beyond its block.
  size_t FecPacketOverhead() const;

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

  // The send lock: the FEC senders and their parameters.
  mutable Mutex send_mutex_;
  RSfecSender* const rsfec_sender_;
  RqfecSender* const rqfec_sender_;
  const bool enable_video_rqfec_;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  bool rqfec_fallback_logged_ = false;
  RateStatistics fec_bitrate_;
  RateStatistics fec_header_bitrate_;
  // Hands the frame to the FEC senders and appends their packets.
  void ProtectFrameLocked(std::vector<std::unique_ptr<RtpPacketToSend>>* packets, bool key_frame);
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
