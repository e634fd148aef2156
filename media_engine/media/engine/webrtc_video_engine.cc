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

// The encoder configuration's codec type: H.264, or VP8 for everything else.
webrtc::VideoCodecType SendCodecType(const webrtc::SdpVideoFormat& format) {
  return webrtc::CodecTypeOf(format).value_or(webrtc::kVideoCodecVP8);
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
    s.transport_cc = HasTransportCc(codec);
    s.remb = HasRemb(codec);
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
  // Transport-wide sequence numbers feed the send-side estimate. Mid and rid let a middlebox place each
  // layer's media and repairs without signalled SSRCs.
  return FilterRtpExtensions(extensions, {webrtc::RtpExtension::kAbsSendTimeUri,
                                          webrtc::RtpExtension::kTransportSequenceNumberUri,
                                          webrtc::RtpExtension::kTimestampOffsetUri,
                                          webrtc::RtpExtension::kVideoRotationUri, webrtc::RtpExtension::kMidUri,
                                          webrtc::RtpExtension::kRidUri, webrtc::RtpExtension::kRepairedRidUri,
                                          webrtc::RtpExtension::kPtpTimeStampUri,
                                          webrtc::RtpExtension::kVideoLayerIndicatorUri,
                                          webrtc::RtpExtension::kFecInfoUri});
}

std::vector<VideoSendLayer> VideoSendLayers(const StreamParams& sp) {
  std::vector<uint32_t> primaries;
  sp.GetPrimarySsrcs(&primaries);
  const std::vector<RidDescription> rids = sp.rids();
  std::vector<VideoSendLayer> layers;
  for (size_t i = 0; i < primaries.size(); ++i) {
    VideoSendLayer layer;
    layer.ssrc = primaries[i];
    sp.GetFidSsrc(layer.ssrc, &layer.rtx_ssrc);
    if (rids.size() == primaries.size()) layer.rid = rids[i].rid;
    layers.push_back(layer);
  }
  return layers;
}

webrtc::VideoEncoderConfig VideoEncoderConfigFor(webrtc::VideoCodecType codec_type, size_t layers,
                                                 const std::vector<webrtc::RtpEncodingParameters>& encodings) {
  webrtc::VideoEncoderConfig config;
  config.codec_type = codec_type;
  config.number_of_streams = std::max<size_t>(layers, 1);
  config.simulcast_layers.resize(config.number_of_streams);
  for (size_t i = 0; i < config.number_of_streams && i < encodings.size(); ++i) {
    const webrtc::RtpEncodingParameters& e = encodings[i];
    webrtc::VideoStream& layer = config.simulcast_layers[i];
    layer.active = e.active;
    if (e.max_bitrate_bps && *e.max_bitrate_bps > 0) layer.max_bitrate_bps = *e.max_bitrate_bps;
    if (e.min_bitrate_bps && *e.min_bitrate_bps > 0) layer.min_bitrate_bps = *e.min_bitrate_bps;
    // Below one frame a second there is nothing to limit to: the layer's own rate holds.
    if (e.max_framerate && *e.max_framerate >= 1.0) layer.max_framerate = static_cast<int>(*e.max_framerate);
    if (e.scale_resolution_down_by && *e.scale_resolution_down_by >= 1.0)
      layer.scale_resolution_down_by = *e.scale_resolution_down_by;
    if (e.target_resolution && e.target_resolution->width > 0 && e.target_resolution->height > 0)
      layer.requested_resolution = *e.target_resolution;
    if (e.num_temporal_layers) layer.num_temporal_layers = static_cast<size_t>(*e.num_temporal_layers);
    layer.bitrate_priority = e.bitrate_priority;
  }
  if (!encodings.empty()) config.bitrate_priority = encodings.front().bitrate_priority;
  return config;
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
  const bool found = WithRecvStream(ssrc, [](RecvStream& r) {
    if (!r.stream) return;
    RTC_LOG(LS_INFO) << "RequestKeyFrame: " << r.stream->remote_ssrc();
    r.stream->GenerateKeyFrame();
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] RequestKeyFrame can`t find ssrc:" << ssrc << " stream";
  return found;
}

void WebRtcVideoChannel::ConsumerPauseOrResume(uint32_t ssrc, bool pause) {
  const bool found = WithRecvStream(ssrc, [ssrc, pause](RecvStream& r) {
    RTC_LOG(LS_INFO) << "Consumer Stat Change Remote SSrc:" << ssrc << " " << (r.consumer_paused ? "Pause" : "Resume")
                     << " -> " << (pause ? "Pause" : "Resume");
    r.consumer_paused = pause;
    if (r.stream) r.stream->ConsumerPauseOrResume(pause);
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] ConsumerPauseOrResume can`t find ssrc:" << ssrc << " stream";
}

void WebRtcVideoChannel::SetConsumerIsScreen(uint32_t ssrc) {
  const bool found = WithRecvStream(ssrc, [](RecvStream& r) {
    if (r.stream) r.stream->SetIsScreen();
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] SetConsumerIsScreen can`t find ssrc:" << ssrc << " stream";
}

void WebRtcVideoChannel::ChangeLayer(uint32_t ssrc, int layer) {
  const bool found = WithRecvStream(ssrc, [layer](RecvStream& r) {
    if (!r.stream) return;
    RTC_LOG(LS_INFO) << "Consumer ChangeLayer Remote SSrc:" << r.stream->remote_ssrc() << " layer " << layer;
    r.stream->ChangeLayer(layer);
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] ChangeLayer can`t find ssrc:" << ssrc << " stream";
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

bool WebRtcVideoChannel::SetRtpSendParameters(uint32_t ssrc, const webrtc::RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  SendStream& s = it->second;
  s.encodings = parameters.encodings;
  s.degradation_preference = parameters.degradation_preference;
  if (!s.stream || !send_codec_) return true;
  // Limits, scale-down and active flags reach the running encoder; only a failure rebuilds the stream.
  s.stream->SetDegradationPreference(s.degradation_preference);
  if (!s.stream->ReconfigureEncoder(
          VideoEncoderConfigFor(SendCodecType(send_codec_->format), VideoSendLayers(s.sp).size(), s.encodings))) {
    RecreateSendStream(&s);
  }
  return true;
}

namespace {

constexpr int kVideoClockRate = 90000;

VideoSenderInfo LayerSenderInfo(uint32_t ssrc, const webrtc::VideoSendStream::Stats& stream,
                                const webrtc::VideoSendStream::SubstreamStats& layer) {
  VideoSenderInfo info;
  info.local_stats.push_back(SsrcSenderInfo{ssrc});
  info.rid = layer.rid;
  info.payload_bytes_sent = static_cast<int64_t>(layer.payload_bytes_sent);
  info.header_and_padding_bytes_sent = static_cast<int64_t>(layer.header_and_padding_bytes_sent);
  info.retransmitted_bytes_sent = layer.retransmitted_bytes_sent;
  info.packets_sent = static_cast<int>(layer.packets_sent);
  info.retransmitted_packets_sent = layer.retransmitted_packets;
  info.firs_rcvd = static_cast<int>(layer.firs_received);
  info.plis_rcvd = static_cast<int>(layer.plis_received);
  info.nacks_rcvd = static_cast<int>(layer.nacks_received);
  info.send_frame_width = layer.width;
  info.send_frame_height = layer.height;
  info.input_width = stream.input_width;
  info.input_height = stream.input_height;
  info.framerate_input = static_cast<int>(stream.input_framerate + 0.5);
  info.framerate_sent = static_cast<int>(layer.frames_per_second);
  info.nominal_bitrate = static_cast<int>(layer.target_bitrate_bps);
  info.frames_encoded = static_cast<uint32_t>(layer.frames_encoded);
  info.key_frames_encoded = static_cast<uint32_t>(layer.key_frames_encoded);
  info.frames_sent = static_cast<uint32_t>(layer.frames_sent);
  info.qp_sum = layer.qp_sum;
  info.rtt_ms = stream.rtt_ms;
  if (layer.report_block) {
    info.report_blocks.push_back(ReportBlockStatsInfo(*layer.report_block, kVideoClockRate));
    info.packets_lost = layer.report_block->report_block().packets_lost;
    info.fraction_lost = layer.report_block->report_block().fraction_lost / 256.0f;
    if (layer.report_block->has_rtt()) info.rtt_ms = layer.report_block->last_rtt_ms();
  }
  info.extra.media_bitrate = layer.media_bitrate_bps;
  info.outbound_extra.target_media_bitrate = layer.target_bitrate_bps;
  return info;
}

VideoReceiverInfo ReceiverInfo(uint32_t ssrc, const webrtc::VideoReceiveStream::Stats& stream) {
  VideoReceiverInfo info;
  info.local_stats.push_back(SsrcReceiverInfo{ssrc});
  info.payload_bytes_rcvd = static_cast<int64_t>(stream.payload_bytes_received);
  info.header_and_padding_bytes_rcvd = static_cast<int64_t>(stream.header_and_padding_bytes_received);
  info.packets_rcvd = static_cast<int>(stream.packets_received);
  info.packets_lost = static_cast<int>(stream.packets_lost);
  info.fraction_lost = stream.fraction_lost;
  info.last_packet_received_timestamp_ms = stream.last_packet_received_timestamp_ms;
  info.nacks_sent = stream.nack_packets_sent;
  info.plis_sent = static_cast<int>(stream.pli_packets_sent);
  info.firs_sent = static_cast<int>(stream.fir_packets_sent);
  info.frame_width = stream.width;
  info.frame_height = stream.height;
  info.framerate_decoded = stream.framerate_decoded;
  info.framerate_output = stream.framerate_rendered;
  info.frames_received = static_cast<uint32_t>(stream.frames_assembled);
  info.frames_decoded = static_cast<uint32_t>(stream.frames_decoded);
  info.key_frames_decoded = static_cast<uint32_t>(stream.key_frames_decoded);
  info.frames_rendered = static_cast<uint32_t>(stream.frames_rendered);
  info.frames_dropped = static_cast<uint32_t>(stream.frames_dropped);
  info.total_decode_time_ms = stream.total_decode_time_ms;
  info.jitter_ms = static_cast<int>(stream.jitter_ms + 0.5);
  CopySenderReport(stream.sender_report, &info);
  if (stream.remote_peer_id) info.extra.remote_peer_id = stream.remote_peer_id;
  info.extra.media_bitrate = stream.bitrate_bps;
  info.e2e_delay = stream.e2e_delay;
  if (stream.e2e_delay) SetE2EDelayFields(*stream.e2e_delay, &info.extra);
  return info;
}

}  // namespace

void WebRtcVideoChannel::GetStats(VideoMediaInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [first_ssrc, s] : send_streams_) {
    if (!s.stream) continue;
    const webrtc::VideoSendStream::Stats stats = s.stream->GetStats();
    for (const auto& [ssrc, layer] : stats.substreams) {
      VideoSenderInfo sender = LayerSenderInfo(ssrc, stats, layer);
      if (send_codec_) {
        sender.codec_name = send_codec_->codec.name;
        sender.codec_payload_type = send_codec_->codec.id;
      }
      info->senders.push_back(std::move(sender));
    }
  }
  for (const auto& [ssrc, r] : recv_streams_) {
    if (!r.stream) continue;
    const webrtc::VideoReceiveStream::Stats stats = r.stream->GetStats();
    VideoReceiverInfo receiver = ReceiverInfo(ssrc, stats);
    // The codec its packets carry.
    for (const VideoCodecSettings& codec : recv_codecs_) {
      if (!stats.payload_type || codec.codec.id != *stats.payload_type) continue;
      receiver.codec_name = codec.codec.name;
      receiver.codec_payload_type = codec.codec.id;
    }
    info->receivers.push_back(std::move(receiver));
  }
  if (send_codec_) info->send_codecs[send_codec_->codec.id] = CodecStatsInfo(send_codec_->codec, "video", std::nullopt);
  for (const VideoCodecSettings& codec : recv_codecs_)
    info->receive_codecs[codec.codec.id] = CodecStatsInfo(codec.codec, "video", std::nullopt);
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

std::optional<webrtc::E2EDelayInfo> WebRtcVideoChannel::GetE2EDelay(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::VideoReceiveStream* stream = FindStream(recv_streams_, ssrc);
  if (!stream) return std::nullopt;
  return stream->GetE2EDelay();
}

void WebRtcVideoChannel::SetStreamId(uint32_t ssrc, const std::string& stream_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (webrtc::VideoReceiveStream* stream = FindStream(recv_streams_, ssrc)) stream->SetStreamId(stream_id);
}

uint32_t WebRtcVideoChannel::FirstSendSsrc() const {
  return send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
}

void WebRtcVideoChannel::RecreateSendStream(SendStream* s) {
  StopSendStream(s);
  s->stream.reset();
  if (!send_codec_ || !transport_) return;
  const std::vector<VideoSendLayer> layers = VideoSendLayers(s->sp);
  if (layers.empty()) return;
  webrtc::VideoSendStream::Config config;
  // RTX for every layer or for none: a retransmission stream that only some layers have is not sent.
  const bool rtx = send_codec_->rtx_payload_type >= 0 &&
                   std::all_of(layers.begin(), layers.end(), [](const VideoSendLayer& l) { return l.rtx_ssrc != 0; });
  for (const VideoSendLayer& layer : layers) {
    config.rtp.ssrcs.push_back(layer.ssrc);
    if (rtx) config.rtp.rtx_ssrcs.push_back(layer.rtx_ssrc);
    config.rtp.rids.push_back(layer.rid);
  }
  if (rtx) config.rtp.rtx_payload_type = send_codec_->rtx_payload_type;
  config.rtp.mid = config_.mid;
  config.rtp.payload_type = send_codec_->codec.id;
  config.rtp.nack_enabled = send_codec_->nack;
  config.rtp.extensions = send_extensions_;
  config.rtp.remote_ssrc = recv_streams_.empty() ? 0 : recv_streams_.begin()->first;
  config.rtp.cname = s->sp.cname.empty() ? config_.cname : s->sp.cname;
  config.send_transport = transport_;
  config.encoder_factory = config_.encoder_factory;
  config.format = send_codec_->format;
  config.observer = s->observer.get();
  s->stream = webrtc::VideoSendStream::Create(
      config_.call, config_.clock, config,
      VideoEncoderConfigFor(SendCodecType(send_codec_->format), layers.size(), s->encodings));
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no send stream for SSRC " << layers.front().ssrc;
    return;
  }
  s->stream->SetDegradationPreference(s->degradation_preference);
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
  bool transport_cc = false;
  bool remb = false;
  for (const VideoCodecSettings& c : recv_codecs_) {
    config.decoders.push_back({c.codec.id, c.format});
    if (c.rtx_payload_type >= 0) config.rtp.rtx_payload_types[c.rtx_payload_type] = c.codec.id;
    nack = nack || c.nack;
    transport_cc = transport_cc || c.transport_cc;
    remb = remb || c.remb;
  }
  config.rtp.nack_enabled = nack;
  config.rtp.extensions = recv_extensions_;
  // Transport-wide feedback where the sender numbers its packets, else REMB where it was negotiated.
  const bool numbered = std::any_of(recv_extensions_.begin(), recv_extensions_.end(), [](const webrtc::RtpExtension& e) {
    return e.uri == webrtc::RtpExtension::kTransportSequenceNumberUri;
  });
  config.rtp.transport_cc = transport_cc && numbered;
  config.rtp.remb = remb && !config.rtp.transport_cc;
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
