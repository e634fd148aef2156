#include "call/rtp_video_sender.h"

#include <utility>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"

namespace webrtc {

RtpVideoSender::RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config)
    : clock_(clock), rtp_rtcp_(rtp_rtcp), config_(config) {
  RTPSender* rtp_sender = rtp_rtcp_ ? static_cast<ModuleRtpRtcpImpl*>(rtp_rtcp_)->RtpSender() : nullptr;
  if (!rtp_sender) {
    RTC_LOG(LS_ERROR) << "RtpVideoSender: the module does not send; frames will be dropped.";
    return;
  }
  RTPSenderVideo::Config video_config;
  video_config.clock = clock_;
  video_config.rtp_sender = rtp_sender;
  sender_video_ = std::make_unique<RTPSenderVideo>(video_config);
  rtp_rtcp_->RegisterSendPayloadFrequency(config_.payload_type, 90000);
}

RtpVideoSender::~RtpVideoSender() = default;

void RtpVideoSender::SetActive(bool active) {
  MutexLock lock(&mutex_);
  active_ = active;
}

bool RtpVideoSender::IsActive() const {
  MutexLock lock(&mutex_);
  return active_;
}

EncodedImageCallback::Result RtpVideoSender::OnEncodedImage(const EncodedImage& encoded_image,
                                                            const CodecSpecificInfo* codec_specific_info,
                                                            const RTPFragmentationHeader* /*fragmentation*/) {
  MutexLock lock(&mutex_);
  if (!active_ || !sender_video_ || encoded_image.size() == 0 || !encoded_image.data()) {
    ++stats_.frames_failed;
    return Result(Result::ERROR_SEND_FAILED);
  }
  const VideoCodecType codec = codec_specific_info ? codec_specific_info->codecType : config_.codec_type;
  if (codec != config_.codec_type) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image of another codec than configured; dropped.";
    ++stats_.frames_failed;
    return Result(Result::ERROR_SEND_FAILED);
  }

  RTPVideoHeader header;
  header.frame_type = encoded_image._frameType;
  header.width = static_cast<uint16_t>(encoded_image._encodedWidth);
  header.height = static_cast<uint16_t>(encoded_image._encodedHeight);
  header.rotation = encoded_image.rotation_;
  header.codec = codec;
  const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  if (codec == kVideoCodecVP8) {
    auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
    vp8.pictureId = static_cast<int16_t>(picture_id_ & 0x7FFF);
    uint8_t temporal = kNoTemporalIdx;
    bool layer_sync = false;
    bool non_reference = false;
    if (codec_specific_info) {
      temporal = codec_specific_info->codecSpecific.VP8.temporalIdx;
      layer_sync = codec_specific_info->codecSpecific.VP8.layerSync;
      non_reference = codec_specific_info->codecSpecific.VP8.nonReference;
    }
    // TL0PICIDX counts base-layer frames; it goes with every frame once layers are in use.
    if (temporal != kNoTemporalIdx) {
      if (temporal == 0 && !key) ++tl0_pic_idx_;
      vp8.tl0PicIdx = tl0_pic_idx_;
      vp8.temporalIdx = temporal;
      vp8.layerSync = layer_sync;
    }
    vp8.nonReference = non_reference;
    vp8.beginningOfPartition = true;
  } else if (codec == kVideoCodecH264) {
    auto& h264 = header.video_type_header.emplace<RTPVideoHeaderH264>();
    h264.packetization_mode =
        config_.h264_single_nal_unit ? H264PacketizationMode::SingleNalUnit : H264PacketizationMode::NonInterleaved;
  }

  const uint32_t rtp_timestamp = rtp_rtcp_->StartTimestamp() + encoded_image.Timestamp();
  if (!rtp_rtcp_->OnSendingRtpFrame(rtp_timestamp, encoded_image.capture_time_ms_, config_.payload_type, key)) {
    ++stats_.frames_failed;
    return Result(Result::ERROR_SEND_FAILED);
  }
  const bool sent = sender_video_->SendVideo(
      config_.payload_type, codec, rtp_timestamp, encoded_image.capture_time_ms_,
      rtc::ArrayView<const uint8_t>(encoded_image.data(), encoded_image.size()), header,
      rtp_rtcp_->ExpectedRetransmissionTimeMs());
  if (!sent) {
    ++stats_.frames_failed;
    return Result(Result::ERROR_SEND_FAILED);
  }
  // The picture id moves only for frames that went out, so the receiver sees no gap for a failed one.
  if (codec == kVideoCodecVP8) picture_id_ = static_cast<uint16_t>((picture_id_ + 1) & 0x7FFF);
  ++stats_.frames_sent;
  return Result(Result::OK, rtp_timestamp);
}

RtpVideoSender::Stats RtpVideoSender::GetStats() const {
  MutexLock lock(&mutex_);
  Stats stats = stats_;
  if (sender_video_) stats.video_bitrate_bps = sender_video_->VideoBitrateSent();
  return stats;
}

}  // namespace webrtc
