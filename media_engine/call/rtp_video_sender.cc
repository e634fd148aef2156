#include "call/rtp_video_sender.h"

#include "call/rtp_transport_controller_send_interface.h"

#include <utility>

#include "call/peer_network_feedback.h"

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// Where the transformer returns frames. Detached when the sender goes; a frame coming back meanwhile finishes
// first, later ones are dropped.
class RtpVideoSender::TransformedFrameSink : public rtc::RefCountedObject<TransformedFrameCallback> {
 public:
  explicit TransformedFrameSink(RtpVideoSender* sender) : sender_(sender) {}
  void OnTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override {
    MutexLock lock(&mutex_);
    if (sender_) sender_->SendTransformedFrame(std::move(frame));
  }
  void Detach() {
    MutexLock lock(&mutex_);
    sender_ = nullptr;
  }

 private:
  Mutex mutex_;
  RtpVideoSender* sender_;
};

// An image on its way through the transformer, with the payload header made for it before it left.
class RtpVideoSender::TransformableFrame : public video_coding::EncodedFrame {
 public:
  TransformableFrame(const EncodedImage& image, VideoCodecType codec, const RTPFragmentationHeader* fragmentation,
                     const RTPVideoHeader& header, size_t stream_index)
      : header(header), stream_index(stream_index) {
    static_cast<EncodedImage&>(*this) = image;
    SetCodecType(codec);
    if (fragmentation) {
      RTPFragmentationHeader copy;
      copy.CopyFrom(*fragmentation);
      SetFragmentation(std::move(copy));
    }
  }
  const RTPVideoHeader header;
  const size_t stream_index;
};

RtpVideoSender::RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config)
    : RtpVideoSender(clock, std::vector<RtpRtcp*>{rtp_rtcp}, config) {}

RtpVideoSender::RtpVideoSender(Clock* clock, const std::vector<RtpRtcp*>& rtp_modules, const Config& config)
    : clock_(clock),
      config_(config),
      streams_(rtp_modules.size()),
      transformed_frame_sink_(new TransformedFrameSink(this)) {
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
    auto fec_config = [&](const Config::FecStreams& fec) {
      FecRtpStream::Config stream_config;
      stream_config.payload_type = fec.payload_type;
      stream_config.ssrc = fec.ssrcs[i];
      stream_config.protected_media_ssrc = stream.rtp_rtcp->SSRC();
      stream_config.mid = config_.mid;
      if (i < config_.rids.size()) stream_config.rid = config_.rids[i];
      stream_config.extensions = config_.extensions;
      stream_config.clock = clock_;
      return stream_config;
    };
    if (config_.rsfec.payload_type >= 0 && i < config_.rsfec.ssrcs.size()) {
      stream.rsfec = std::make_unique<RSfecSender>(fec_config(config_.rsfec));
    }
    if (config_.rqfec.payload_type >= 0 && i < config_.rqfec.ssrcs.size()) {
      stream.rqfec = std::make_unique<RqfecSender>(fec_config(config_.rqfec));
    }
    video_config.rsfec_sender = stream.rsfec.get();
    video_config.rqfec_sender = stream.rqfec.get();
    video_config.enable_video_rqfec = config_.enable_video_rqfec;
    stream.sender_video = std::make_unique<RTPSenderVideo>(video_config);
    stream.rtp_rtcp->RegisterSendPayloadFrequency(config_.payload_type, 90000);
    stream.rtp_rtcp->RegisterReliableRTCPMonitor(this);
  }
  if (config_.fec_controller) config_.fec_controller->SetProtectionCallback(this);
}

uint32_t RtpVideoSender::OnBitrateUpdated(uint32_t target_bps, uint8_t fraction_lost, int64_t rtt_ms, int framerate) {
  if (!config_.fec_controller) return target_bps;
  std::vector<bool> loss_mask;
  if (config_.transport && config_.fec_controller->UseLossVectorMask()) {
    loss_mask = config_.transport->LossMaskSince(&loss_mask_cursor_);
  }
  return config_.fec_controller->UpdateFecRates(target_bps, framerate, fraction_lost, std::move(loss_mask), rtt_ms);
}

int RtpVideoSender::ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                      uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                      uint32_t* sent_fec_rate_bps) {
  uint32_t video = 0, nack = 0, fec = 0;
  for (Stream& stream : streams_) {
    if (!stream.sender_video) continue;
    stream.sender_video->SetFecParameters(*delta_params, *key_params);
    uint32_t total = 0, video_rate = 0, fec_rate = 0, nack_rate = 0;
    stream.rtp_rtcp->BitrateSent(&total, &video_rate, &fec_rate, &nack_rate);
    video += video_rate;
    nack += nack_rate;
    fec += stream.sender_video->FecOverheadRate();
  }
  if (sent_video_rate_bps) *sent_video_rate_bps = video;
  if (sent_nack_rate_bps) *sent_nack_rate_bps = nack;
  if (sent_fec_rate_bps) *sent_fec_rate_bps = fec;
  return 0;
}

void RtpVideoSender::SetLayerIndication(size_t stream_index, const VideoLayerIndication& indication) {
  MutexLock lock(&mutex_);
  if (stream_index < streams_.size()) streams_[stream_index].layer_indication = indication;
}

std::vector<rtcp::RTCPReliableType> RtpVideoSender::ReliableRTCPTypes() const {
  return {rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo};
}

void RtpVideoSender::OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) {
  PeerNetworkFeedback* const feedback = config_.peer_network_feedback;
  if (!feedback || type != rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo) return;
  BitrateAllocatorObserver* const observer = config_.bitrate_observer;
  const int media_kind = config_.media_kind;
  auto deliver = [feedback, observer, media_kind, payload] {
    feedback->OnReliableRTCP(observer, static_cast<uint8_t>(rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo),
                             media_kind, rtc::ArrayView<const uint8_t>(payload.cdata(), payload.size()));
  };
  if (config_.feedback_queue) {
    config_.feedback_queue->PostTask(std::move(deliver));
  } else {
    deliver();
  }
}

RtpVideoSender::~RtpVideoSender() {
  if (config_.fec_controller) config_.fec_controller->SetProtectionCallback(nullptr);
  SetFrameTransformer(nullptr);
  transformed_frame_sink_->Detach();
}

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

void RtpVideoSender::SetFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  rtc::scoped_refptr<FrameTransformerInterface> old;
  std::vector<uint32_t> ssrcs;
  {
    MutexLock lock(&mutex_);
    if (transformer_ == transformer) return;
    old = transformer_;
    transformer_ = transformer;
    for (const Stream& stream : streams_)
      if (stream.rtp_rtcp) ssrcs.push_back(stream.rtp_rtcp->SSRC());
  }
  // Outside the lock: a transformer may hand a frame back from inside these calls.
  for (uint32_t ssrc : ssrcs) {
    if (old) old->UnregisterTransformedFrameSinkCallback(ssrc);
    if (transformer) transformer->RegisterTransformedFrameSinkCallback(transformed_frame_sink_, ssrc);
  }
}

RtpVideoSender::Stream* RtpVideoSender::SendingStreamLocked(int index, VideoCodecType codec,
                                                            const EncodedImage& image) {
  if (index < 0 || static_cast<size_t>(index) >= streams_.size()) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image for stream " << index << " of " << streams_.size()
                        << "; dropped.";
    Fail(nullptr);
    return nullptr;
  }
  Stream& stream = streams_[index];
  if (!active_ || !stream.sender_video || image.size() == 0 || !image.data()) {
    Fail(&stream);
    return nullptr;
  }
  if (codec != config_.codec_type) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image of another codec than configured; dropped.";
    Fail(&stream);
    return nullptr;
  }
  return &stream;
}

RTPVideoHeader RtpVideoSender::HeaderLocked(Stream* stream, const EncodedImage& encoded_image, VideoCodecType codec,
                                            const CodecSpecificInfo* codec_specific_info) {
  RTPVideoHeader header;
  header.frame_type = encoded_image._frameType;
  header.width = static_cast<uint16_t>(encoded_image._encodedWidth);
  header.height = static_cast<uint16_t>(encoded_image._encodedHeight);
  header.rotation = encoded_image.rotation_;
  header.codec = codec;
  const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  if (codec == kVideoCodecVP8) {
    auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
    vp8.pictureId = static_cast<int16_t>(stream->picture_id & 0x7FFF);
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
      if (temporal == 0 && !key) ++stream->tl0_pic_idx;
      vp8.tl0PicIdx = stream->tl0_pic_idx;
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
  return header;
}

void RtpVideoSender::NextPictureId(Stream* stream, VideoCodecType codec) {
  if (codec == kVideoCodecVP8) stream->picture_id = static_cast<uint16_t>((stream->picture_id + 1) & 0x7FFF);
}

EncodedImageCallback::Result RtpVideoSender::SendLocked(Stream* stream, const EncodedImage& encoded_image,
                                                        const RTPVideoHeader& header) {
  RtpRtcp* const rtp_rtcp = stream->rtp_rtcp;
  const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  const uint32_t rtp_timestamp = rtp_rtcp->StartTimestamp() + encoded_image.Timestamp();
  if (!rtp_rtcp->OnSendingRtpFrame(rtp_timestamp, encoded_image.capture_time_ms_, config_.payload_type, key)) {
    return Fail(stream);
  }
  const bool sent = stream->sender_video->SendVideo(
      config_.payload_type, header.codec, rtp_timestamp, encoded_image.capture_time_ms_,
      rtc::ArrayView<const uint8_t>(encoded_image.data(), encoded_image.size()), header,
      rtp_rtcp->ExpectedRetransmissionTimeMs(), stream->layer_indication ? &*stream->layer_indication : nullptr);
  if (!sent) return Fail(stream);
  if (!simulcast_streams_sent_ && !config_.simulcast_streams.empty()) {
    simulcast_streams_sent_ = true;
    rtp_rtcp->SendSimulcastStreams(config_.simulcast_streams);
  }
  ++stream->stats.frames_sent;
  stream->frame_rate.Update(1, clock_->TimeInMilliseconds());
  return Result(Result::OK, rtp_timestamp);
}

EncodedImageCallback::Result RtpVideoSender::OnEncodedImage(const EncodedImage& encoded_image,
                                                            const CodecSpecificInfo* codec_specific_info,
                                                            const RTPFragmentationHeader* fragmentation) {
  std::unique_ptr<TransformableFrame> frame;
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  uint32_t ssrc = 0;
  uint32_t rtp_timestamp = 0;
  {
    MutexLock lock(&mutex_);
    const VideoCodecType codec = codec_specific_info ? codec_specific_info->codecType : config_.codec_type;
    const int index = encoded_image.SpatialIndex().value_or(0);
    Stream* stream = SendingStreamLocked(index, codec, encoded_image);
    if (!stream) return Result(Result::ERROR_SEND_FAILED);
    const RTPVideoHeader header = HeaderLocked(stream, encoded_image, codec, codec_specific_info);
    if (!transformer_) {
      const Result result = SendLocked(stream, encoded_image, header);
      // The picture id moves only for frames that went out, so the receiver sees no gap for a failed one.
      if (result.error == Result::OK) NextPictureId(stream, codec);
      return result;
    }
    // The frame's picture id is taken now: frames leave the transformer in their order, or not at all.
    NextPictureId(stream, codec);
    frame = std::make_unique<TransformableFrame>(encoded_image, codec, fragmentation, header,
                                                 static_cast<size_t>(index));
    transformer = transformer_;
    ssrc = stream->rtp_rtcp->SSRC();
    rtp_timestamp = stream->rtp_rtcp->StartTimestamp() + encoded_image.Timestamp();
  }
  // Outside the lock: the transformer may hand the frame back at once.
  transformer->TransformFrame(std::move(frame), ssrc);
  return Result(Result::OK, rtp_timestamp);
}

void RtpVideoSender::SendTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  if (!frame) return;
  MutexLock lock(&mutex_);
  // A transformer may hand back a frame of its own making: it gets a header of its own.
  const auto* ours = dynamic_cast<const TransformableFrame*>(frame.get());
  const int index = ours ? static_cast<int>(ours->stream_index) : frame->SpatialIndex().value_or(0);
  const VideoCodecType codec = ours ? ours->header.codec : frame->CodecType();
  Stream* stream = SendingStreamLocked(index, codec, *frame);
  if (!stream) return;
  if (ours) {
    SendLocked(stream, *frame, ours->header);
    return;
  }
  if (SendLocked(stream, *frame, HeaderLocked(stream, *frame, codec, nullptr)).error == Result::OK)
    NextPictureId(stream, codec);
}

RtpVideoSender::Stats RtpVideoSender::GetStats() const {
  MutexLock lock(&mutex_);
  Stats stats;
  stats.frames_failed = frames_unrouted_;
  for (const Stream& stream : streams_) {
    StreamStats stream_stats = stream.stats;
    if (stream.sender_video) stream_stats.video_bitrate_bps = stream.sender_video->VideoBitrateSent();
    stream_stats.frames_per_second =
        static_cast<uint32_t>(stream.frame_rate.Rate(clock_->TimeInMilliseconds()).value_or(0));
    stats.frames_sent += stream_stats.frames_sent;
    stats.frames_failed += stream_stats.frames_failed;
    stats.video_bitrate_bps += stream_stats.video_bitrate_bps;
    stats.streams.push_back(stream_stats);
  }
  return stats;
}

}  // namespace webrtc
