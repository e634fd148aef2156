// The RTP side of one video send stream: encoded images become RTP packets through the codec's packetizer
// (RTPSenderVideo) on the stream's RTP/RTCP module, with the codec's payload header filled from the
// encoder's codec-specific information (VP8 picture ids, H.264 packetization mode).
#ifndef CALL_RTP_VIDEO_SENDER_H_
#define CALL_RTP_VIDEO_SENDER_H_

#include <cstdint>
#include <memory>

#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RtpRtcp;

class RtpVideoSender : public EncodedImageCallback {
 public:
  struct Config {
    int payload_type = 96;
    VideoCodecType codec_type = kVideoCodecGeneric;
    // H.264: STAP-A and FU-A allowed (mode 1) or one NAL unit per packet.
    bool h264_single_nal_unit = false;
  };
  struct Stats {
    uint64_t frames_sent = 0;
    uint64_t frames_failed = 0;
    uint32_t video_bitrate_bps = 0;
  };

  // `rtp_rtcp` is the stream's sending module (not owned; ModuleRtpRtcpImpl with a sender).
  RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config);
  ~RtpVideoSender() override;
  RtpVideoSender(const RtpVideoSender&) = delete;
  RtpVideoSender& operator=(const RtpVideoSender&) = delete;

  // Frames are sent only while active (and while the module sends media).
  void SetActive(bool active);
  bool IsActive() const;

  // EncodedImageCallback. ERROR_SEND_FAILED when the frame was not sent.
  Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;

  Stats GetStats() const;

 private:
  Clock* const clock_;
  RtpRtcp* const rtp_rtcp_;
  const Config config_;
  std::unique_ptr<RTPSenderVideo> sender_video_;

  mutable Mutex mutex_;
  bool active_ = false;
  // VP8 payload descriptor state: 15-bit picture id, 8-bit TL0 index.
  uint16_t picture_id_ = 0;
  uint8_t tl0_pic_idx_ = 0;
  Stats stats_;
};

}  // namespace webrtc

#endif  // CALL_RTP_VIDEO_SENDER_H_
