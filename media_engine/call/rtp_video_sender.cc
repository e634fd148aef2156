#include "call/rtp_video_sender.h"

#include <utility>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"

namespace webrtc {

RtpVideoSender::RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config)
    : RtpVideoSender(clock, std::vector<RtpRtcp*>{rtp_rtcp}, config) {}

RtpVideoSender::RtpVideoSender(Clock* clock, const std::vector<RtpRtcp*>& rtp_modules, const Config& config)
    : clock_(clock), config_(config), streams_(rtp_modules.size()) {
  for (size_t i = 0; i < rtp_modules.size(); ++i) {
    Stream& stream = streams_[i];
    stream.rtp_rtcp = rtp_modules[i];
    RTPSender* rtp_sender = stream.rtp_rtcp ? static_cast<ModuleRtpRtcpImpl*>(stream.rtp_rtcp)->RtpSender() : nullptr;
    if (!rtp_sender) {
      RTC_LOG(LS_ERROR) << "RtpVideoSender: the module of stream " << i << " does not send; its frames will be dropped.";
      continue;
    }
    RTPSenderVideo::Config video_config;
    video_config.clock = clock_;
    video_config.rtp_sender = rtp_sender;
    stream.sender_video = std::make_unique<RTPSenderVideo>(video_config);
    stream.rtp_rtcp->RegisterSendPayloadFrequency(config_.payload_type, 90000);
  }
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

void RtpVideoSender::OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) {
  MutexLock lock(&mutex_);
  for (size_t i = 0; i < streams_.size(); ++i) {
    streams_[i].stats.allocated_bitrate_bps = allocation.GetSpatialLayerSum(i);
  }
}

EncodedImageCallback::Result RtpVideoSender::Fail(Stream* stream) {
  if (stream) {
    ++stream->stats.frames_failed;
  } else {
    ++frames_unrouted_;
  }
  return Result(Result::ERROR_SEND_FAILED);
}

EncodedImageCallback::Result RtpVideoSender::OnEncodedImage(const EncodedImage& encoded_image,
                                                            const CodecSpecificInfo* codec_specific_info,
                                                            const RTPFragmentationHeader* /*fragmentation*/) {
  MutexLock lock(&mutex_);
  const int index = encoded_image.SpatialIndex().value_or(0);
  if (index < 0 || static_cast<size_t>(index) >= streams_.size()) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image for stream " << index << " of " << streams_.size()
                        << "; dropped.";
    return Fail(nullptr);
  }
  Stream& stream = streams_[index];
  if (!active_ || !stream.sender_video || encoded_image.size() == 0 || !encoded_image.data()) return Fail(&stream);
  const VideoCodecType codec = codec_specific_info ? codec_specific_info->codecType : config_.codec_type;
  if (codec != config_.codec_type) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image of another codec than configured; dropped.";
    return Fail(&stream);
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
    vp8.pictureId = static_cast<int16_t>(stream.picture_id & 0x7FFF);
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
      if (temporal == 0 && !key) ++stream.tl0_pic_idx;
      vp8.tl0PicIdx = stream.tl0_pic_idx;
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

  RtpRtcp* const rtp_rtcp = stream.rtp_rtcp;
  const uint32_t rtp_timestamp = rtp_rtcp->StartTimestamp() + encoded_image.Timestamp();
  if (!rtp_rtcp->OnSendingRtpFrame(rtp_timestamp, encoded_image.capture_time_ms_, config_.payload_type, key)) {
    return Fail(&stream);
  }
  const bool sent = stream.sender_video->SendVideo(
      config_.payload_type, codec, rtp_timestamp, encoded_image.capture_time_ms_,
      rtc::ArrayView<const uint8_t>(encoded_image.data(), encoded_image.size()), header,
      rtp_rtcp->ExpectedRetransmissionTimeMs());
  if (!sent) return Fail(&stream);
  // The picture id moves only for frames that went out, so the receiver sees no gap for a failed one.
  if (codec == kVideoCodecVP8) stream.picture_id = static_cast<uint16_t>((stream.picture_id + 1) & 0x7FFF);
  ++stream.stats.frames_sent;
  return Result(Result::OK, rtp_timestamp);
}

RtpVideoSender::Stats RtpVideoSender::GetStats() const {
  MutexLock lock(&mutex_);
  Stats stats;
  stats.frames_failed = frames_unrouted_;
  for (const Stream& stream : streams_) {
    StreamStats stream_stats = stream.stats;
    if (stream.sender_video) stream_stats.video_bitrate_bps = stream.sender_video->VideoBitrateSent();
    stats.frames_sent += stream_stats.frames_sent;
    stats.frames_failed += stream_stats.frames_failed;
    stats.video_bitrate_bps += stream_stats.video_bitrate_bps;
    stats.streams.push_back(stream_stats);
  }
  return stats;
}

}  // namespace webrtc
