#include "media/engine/webrtc_video_engine.h"

#include <algorithm>
#include <utility>

#include "api/units/data_rate.h"
#include "call/call.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace cricket {

namespace {

// The SSRC our RTCP reports come from while nothing is sent.
constexpr uint32_t kReceiverOnlySsrc = 1;

bool IsRtx(const VideoCodec& codec) { return strcasecmp(codec.name.c_str(), kRtxCodecName) == 0; }

std::optional<webrtc::SdpVideoFormat> FormatFor(const VideoCodec& codec) {
  if (strcasecmp(codec.name.c_str(), kVp8CodecName) == 0) return webrtc::SdpVideoFormat(kVp8CodecName);
  if (strcasecmp(codec.name.c_str(), kH264CodecName) != 0) return std::nullopt;
  std::string mode = "0";
  codec.GetParam(kH264FmtpPacketizationMode, &mode);
  if (mode != "0" && mode != "1") return std::nullopt;
  std::string level_id = "42000a";
  codec.GetParam(kH264FmtpProfileLevelId, &level_id);
  const std::optional<H264ProfileLevelId> parsed = ParseH264ProfileLevelId(level_id);
  // The encoder makes constrained-baseline streams, which baseline decoders take too.
  if (!parsed || (parsed->profile != H264Profile::kConstrainedBaseline && parsed->profile != H264Profile::kBaseline))
    return std::nullopt;
  return webrtc::SdpVideoFormat(kH264CodecName, {{kH264FmtpProfileLevelId, level_id},
                                                 {kH264FmtpLevelAsymmetryAllowed, "1"},
                                                 {kH264FmtpPacketizationMode, mode}});
}

}  // namespace

std::vector<VideoCodecSettings> MapVideoCodecs(const std::vector<VideoCodec>& codecs) {
  std::vector<VideoCodecSettings> out;
  for (const VideoCodec& codec : codecs) {
    if (IsRtx(codec)) continue;
    std::optional<webrtc::SdpVideoFormat> format = FormatFor(codec);
    if (!format) continue;
    VideoCodecSettings s;
    s.codec = codec;
    s.format = *format;
    s.nack = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    s.pli = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli));
    for (const VideoCodec& rtx : codecs) {
      int apt = -1;
      if (IsRtx(rtx) && rtx.GetParam(kCodecParamAssociatedPayloadType, &apt) && apt == codec.id) {
        s.rtx_payload_type = rtx.id;
        break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<webrtc::RtpExtension> FilterVideoExtensions(const std::vector<webrtc::RtpExtension>& extensions) {
  // Transport-wide sequence numbers stay off: no send-side estimate would read the feedback.
  return FilterRtpExtensions(extensions, {webrtc::RtpExtension::kAbsSendTimeUri,
                                          webrtc::RtpExtension::kTimestampOffsetUri,
                                          webrtc::RtpExtension::kVideoRotationUri});
}

WebRtcVideoChannel::WebRtcVideoChannel(const Config& config) : config_(config) {}

WebRtcVideoChannel::~WebRtcVideoChannel() { StopAllStreams(); }

bool WebRtcVideoChannel::SameCodec(const VideoCodecSettings& a, const VideoCodecSettings& b) {
  return a.codec == b.codec && a.rtx_payload_type == b.rtx_payload_type;
}

void WebRtcVideoChannel::PrepareRecvStream(RecvStream* r) { r->sink = std::make_unique<VideoForwardingSink>(); }

void WebRtcVideoChannel::StopSendStream(SendStream* s) {
  if (!s->stream) return;
  s->stream->SetSource(nullptr);
  s->stream->Stop();
}

bool WebRtcVideoChannel::SetVideoSend(uint32_t ssrc, rtc::VideoSourceInterface<webrtc::VideoFrame>* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  if (it->second.source == source) return true;
  it->second.source = source;
  if (it->second.stream) it->second.stream->SetSource(source);
  return true;
}

bool WebRtcVideoChannel::SetSink(uint32_t ssrc, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) return false;
  it->second.sink->set_sink(sink);
  return true;
}

bool WebRtcVideoChannel::SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer) {
  return WithSendStream(ssrc, [&](SendStream& s) { s.observer->set_target(observer); });
}

bool WebRtcVideoChannel::SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer) {
  return WithRecvStream(ssrc, [&](RecvStream& r) { r.observer->set_target(observer); });
}

bool WebRtcVideoChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer) {
  return WithSendStream(ssrc, [&](SendStream& s) {
    s.frame_transformer = transformer;
    if (s.stream) s.stream->SetEncoderToPacketizerFrameTransformer(transformer);
  });
}

bool WebRtcVideoChannel::SetDepacketizerToDecoderFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer) {
  return WithRecvStream(ssrc, [&](RecvStream& r) {
    r.frame_transformer = transformer;
    if (r.stream) r.stream->SetDepacketizerToDecoderFrameTransformer(transformer);
  });
}

bool WebRtcVideoChannel::RequestKeyFrame(uint32_t ssrc) {
  return WithRecvStream(ssrc, [](RecvStream& r) {
    if (r.stream) r.stream->GenerateKeyFrame();
  });
}

webrtc::EncodedImageCallback::Result WebRtcVideoChannel::SendEncodedImage(
    uint32_t ssrc, const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
    const webrtc::RTPFragmentationHeader* fragmentation) {
  webrtc::EncodedImageCallback::Result result(webrtc::EncodedImageCallback::Result::ERROR_SEND_FAILED);
  // Under the channel's lock: the stream cannot be rebuilt meanwhile.
  WithSendStream(ssrc, [&](SendStream& s) {
    if (s.stream) result = s.stream->SendEncodedImage(image, info, fragmentation);
  });
  return result;
}

std::optional<webrtc::VideoSendStream::Stats> WebRtcVideoChannel::GetSendStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::VideoSendStream* stream = FindStream(send_streams_, ssrc);
  if (!stream) return std::nullopt;
  return stream->GetStats();
}

std::optional<webrtc::VideoReceiveStream::Stats> WebRtcVideoChannel::GetReceiveStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::VideoReceiveStream* stream = FindStream(recv_streams_, ssrc);
  if (!stream) return std::nullopt;
  return stream->GetStats();
}

uint32_t WebRtcVideoChannel::FirstSendSsrc() const {
  return send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
}

void WebRtcVideoChannel::RecreateSendStream(SendStream* s) {
  StopSendStream(s);
  s->stream.reset();
  if (!send_codec_ || !transport_) return;
  webrtc::VideoSendStream::Config config;
  config.rtp.ssrc = s->sp.first_ssrc();
  uint32_t rtx_ssrc = 0;
  if (send_codec_->rtx_payload_type >= 0 && s->sp.GetFidSsrc(config.rtp.ssrc, &rtx_ssrc)) {
    config.rtp.rtx_ssrc = rtx_ssrc;
    config.rtp.rtx_payload_type = send_codec_->rtx_payload_type;
  }
  config.rtp.payload_type = send_codec_->codec.id;
  config.rtp.nack_enabled = send_codec_->nack;
  config.rtp.extensions = send_extensions_;
  config.rtp.remote_ssrc = recv_streams_.empty() ? 0 : recv_streams_.begin()->first;
  config.rtp.cname = s->sp.cname.empty() ? config_.cname : s->sp.cname;
  config.send_transport = transport_;
  config.encoder_factory = config_.encoder_factory;
  config.format = send_codec_->format;
  config.observer = s->observer.get();
  webrtc::VideoSendStream::EncoderConfig encoder;
  encoder.start_bitrate_kbps = config_.send_bitrate_kbps;
  encoder.max_bitrate_kbps = config_.send_bitrate_kbps;
  s->stream = webrtc::VideoSendStream::Create(config_.call, config_.clock, config, encoder);
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no send stream for SSRC " << config.rtp.ssrc;
    return;
  }
  s->stream->OnBitrateUpdated(webrtc::DataRate::KilobitsPerSec(config_.send_bitrate_kbps), 0, 1);
  if (s->source) s->stream->SetSource(s->source);
  if (s->frame_transformer) s->stream->SetEncoderToPacketizerFrameTransformer(s->frame_transformer);
  if (sending_) s->stream->Start();
}

void WebRtcVideoChannel::RecreateRecvStream(RecvStream* r) {
  StopRecvStream(r);
  r->stream.reset();
  if (recv_codecs_.empty() || !transport_) return;
  webrtc::VideoReceiveStream::Config config;
  config.rtp.remote_ssrc = r->sp.first_ssrc();
  config.rtp.local_ssrc = FirstSendSsrc();
  uint32_t rtx_ssrc = 0;
  if (r->sp.GetFidSsrc(config.rtp.remote_ssrc, &rtx_ssrc)) config.rtp.rtx_ssrc = rtx_ssrc;
  bool nack = false;
  for (const VideoCodecSettings& c : recv_codecs_) {
    config.decoders.push_back({c.codec.id, c.format});
    if (c.rtx_payload_type >= 0) config.rtp.rtx_payload_types[c.rtx_payload_type] = c.codec.id;
    nack = nack || c.nack;
  }
  config.rtp.nack_enabled = nack;
  config.rtp.extensions = recv_extensions_;
  config.rtcp_send_transport = transport_;
  config.decoder_factory = config_.decoder_factory;
  config.renderer = r->sink.get();
  config.observer = r->observer.get();
  r->stream = webrtc::VideoReceiveStream::Create(config_.call, config_.clock, config);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  if (r->frame_transformer) r->stream->SetDepacketizerToDecoderFrameTransformer(r->frame_transformer);
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
