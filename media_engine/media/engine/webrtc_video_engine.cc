/*
 * Turns negotiated codecs, stream parameters and RTP encodings into running video send and receive
 * streams, and folds their statistics into reports. MapVideoCodecs joins each usable codec with
 * its RTX and FEC payload types, and RecreateSendStream and RecreateRecvStream combine the result
 * with a stream's SSRC groups into a stream config. Send settings such as source, encodings and
 * frame transformer are kept in the per-SSRC entry as well as passed to the live stream, so a
 * rebuilt stream gets them again. The public calls reach those entries under mutex_, while the
 * first-frame callbacks bypass it and read their sinks with a single load.
 */
#include "media/engine/webrtc_video_engine.h"

#include <algorithm>
#include <utility>

#include "api/units/data_rate.h"
#include "call/call.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace cricket {

namespace {

// The SSRC our RTCP reports come from while nothing is sent.
constexpr uint32_t kReceiverOnlySsrc = 1;

// Codec names are matched without regard to case, as SDP requires.
bool IsRtx(const VideoCodec& codec) { return strcasecmp(codec.name.c_str(), kRtxCodecName) == 0; }

// The SSRC a `semantics` group pairs with `media_ssrc`, or 0.
uint32_t SecondarySsrc(const StreamParams& sp, const char* semantics, uint32_t media_ssrc) {
  for (const SsrcGroup& group : sp.ssrc_groups) {
    // Only the first position counts as the media SSRC: a group {100, 200} gives 200 for 100, but
    // nothing for 200. Callers read 0 as "no such stream".
    if (group.semantics == semantics && group.ssrcs.size() >= 2 && group.ssrcs[0] == media_ssrc) return group.ssrcs[1];
  }
  return 0;
}

// The payload type of the first `name` codec whose apt is `media_pt`, else of the first without an apt; -1.
int FecPayloadTypeFor(const std::vector<VideoCodec>& codecs, const char* name, int media_pt) {
  // With FEC codecs 120 (no apt) and 121 (apt 96), media type 96 gets 121 and media type 97 falls
  // back to 120. An FEC codec whose apt names another media codec is passed over.
  int without_apt = -1;
  for (const VideoCodec& fec : codecs) {
    if (strcasecmp(fec.name.c_str(), name) != 0) continue;
    int apt = -1;
    if (!fec.GetParam(kCodecParamAssociatedPayloadType, &apt)) {
      if (without_apt < 0) without_apt = fec.id;
    } else if (apt == media_pt) {
      return fec.id;
    }
  }
  return without_apt;
}

// Doubles as the filter of supported codecs: whatever yields no format here is dropped by
// MapVideoCodecs. VP8 is accepted by name alone, H.264 only with a known packetization mode and a
// baseline profile.
std::optional<webrtc::SdpVideoFormat> FormatFor(const VideoCodec& codec) {
  if (strcasecmp(codec.name.c_str(), kVp8CodecName) == 0) return webrtc::SdpVideoFormat(kVp8CodecName);
  if (strcasecmp(codec.name.c_str(), kH264CodecName) != 0) return std::nullopt;
  // The initial values of mode and level_id stand in for parameters the codec does not carry.
  std::string mode = "0";
  codec.GetParam(kH264FmtpPacketizationMode, &mode);
  if (mode != "0" && mode != "1") return std::nullopt;
  std::string level_id = "42000a";
  codec.GetParam(kH264FmtpProfileLevelId, &level_id);
  const std::optional<H264ProfileLevelId> parsed = ParseH264ProfileLevelId(level_id);
  // The encoder makes constrained-baseline streams, which baseline decoders take too.
  if (!parsed || (parsed->profile != H264Profile::kConstrainedBaseline && parsed->profile != H264Profile::kBaseline))
    return std::nullopt;
  // The profile-level-id is passed on as the codec spelled it, not rebuilt from the parsed form;
  // level asymmetry is declared allowed whatever the codec said.
  return webrtc::SdpVideoFormat(kH264CodecName, {{kH264FmtpProfileLevelId, level_id},
                                                 {kH264FmtpLevelAsymmetryAllowed, "1"},
                                                 {kH264FmtpPacketizationMode, mode}});
}

// The encoder configuration's codec type: H.264, or VP8 for everything else.
webrtc::VideoCodecType SendCodecType(const webrtc::SdpVideoFormat& format) {
  return webrtc::CodecTypeOf(format).value_or(webrtc::kVideoCodecVP8);
}

}  // namespace

// Keeps the input order and gives RTX and FEC codecs no entries of their own; they appear only as
// payload types on the media codec they serve. For example, VP8 as 96 and rtx as 97 with apt 96
// become one entry for 96 with rtx_payload_type 97.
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
    // PLI is signalled as a parameter of the nack feedback, so it needs both strings, while plain
    // NACK above is looked up without a parameter.
    s.pli = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli));
    s.transport_cc = HasTransportCc(codec);
    s.remb = HasRemb(codec);
    s.rrtr = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamRrtr));
    for (const VideoCodec& rtx : codecs) {
      int apt = -1;
      // An RTX codec without an apt belongs to no media codec and is ignored. The first match
      // wins; with none, rtx_payload_type keeps its initial value, and users of the field take a
      // negative one as no RTX.
      if (IsRtx(rtx) && rtx.GetParam(kCodecParamAssociatedPayloadType, &apt) && apt == codec.id) {
        s.rtx_payload_type = rtx.id;
        break;
      }
    }
    // Searched once per media codec, so several of them can end up sharing one FEC payload type
    // that has no apt.
    s.rsfec_payload_type = FecPayloadTypeFor(codecs, kRsfecCodecName, codec.id);
    s.rqfec_payload_type = FecPayloadTypeFor(codecs, kRqfecCodecName, codec.id);
    out.push_back(std::move(s));
  }
  return out;
}

// SetRecvParameters compares two of these texts to decide whether to log a codec change, so a
// field missing here would not show up as one. An empty list gives "{}".
std::string VideoCodecSettingsText(const std::vector<VideoCodecSettings>& codecs) {
  std::string text = "{";
  for (size_t i = 0; i < codecs.size(); ++i) {
    const VideoCodecSettings& c = codecs[i];
    if (i > 0) text += ", ";
    text += c.codec.ToString() + " rtx:" + std::to_string(c.rtx_payload_type) + " rsfec:" +
            std::to_string(c.rsfec_payload_type) + " rqfec:" + std::to_string(c.rqfec_payload_type) +
            " flexfec:-1";
  }
  return text + "}";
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

// One layer per primary SSRC, in signalled order. The index matters beyond this function:
// VideoEncoderConfigFor applies encoding i to layer i.
std::vector<VideoSendLayer> VideoSendLayers(const StreamParams& sp) {
  std::vector<uint32_t> primaries;
  sp.GetPrimarySsrcs(&primaries);
  const std::vector<RidDescription> rids = sp.rids();
  std::vector<VideoSendLayer> layers;
  for (size_t i = 0; i < primaries.size(); ++i) {
    VideoSendLayer layer;
    layer.ssrc = primaries[i];
    // Without an FID group rtx_ssrc keeps its initial value; RecreateSendStream treats 0 as a
    // layer without RTX.
    sp.GetFidSsrc(layer.ssrc, &layer.rtx_ssrc);
    // RIDs are matched by position, so they are used only when the counts agree. Two RIDs for
    // three SSRCs would leave it unclear which layer lacks one, and then no layer gets any.
    if (rids.size() == primaries.size()) layer.rid = rids[i].rid;
    layers.push_back(layer);
  }
  return layers;
}

// Overlays the application's encodings on default layers: a value that is unset or out of range
// leaves the layer's default in place. Encodings beyond the layer count are ignored, and layers
// beyond the encodings stay at defaults. A fractional frame rate limit is cut to a whole number,
// so 29.97 becomes 29.
webrtc::VideoEncoderConfig VideoEncoderConfigFor(webrtc::VideoCodecType codec_type, size_t layers,
                                                 const std::vector<webrtc::RtpEncodingParameters>& encodings) {
  webrtc::VideoEncoderConfig config;
  config.codec_type = codec_type;
  // A count of 0 becomes 1, so the encoder has a layer to configure.
  config.number_of_streams = std::max<size_t>(layers, 1);
  config.simulcast_layers.resize(config.number_of_streams);
  for (size_t i = 0; i < config.number_of_streams && i < encodings.size(); ++i) {
    const webrtc::RtpEncodingParameters& e = encodings[i];
    webrtc::VideoStream& layer = config.simulcast_layers[i];
    layer.active = e.active;
    // Zero or a negative number is not taken as a limit, as it would otherwise starve the layer.
    if (e.max_bitrate_bps && *e.max_bitrate_bps > 0) layer.max_bitrate_bps = *e.max_bitrate_bps;
    if (e.min_bitrate_bps && *e.min_bitrate_bps > 0) layer.min_bitrate_bps = *e.min_bitrate_bps;
    // Below one frame a second there is nothing to limit to: the layer's own rate holds.
    if (e.max_framerate && *e.max_framerate >= 1.0) layer.max_framerate = static_cast<int>(*e.max_framerate);
    // A factor below 1 would mean enlarging the picture, so it is ignored.
    if (e.scale_resolution_down_by && *e.scale_resolution_down_by >= 1.0)
      layer.scale_resolution_down_by = *e.scale_resolution_down_by;
    // Both sides must be positive; half a resolution is as good as none.
    if (e.target_resolution && e.target_resolution->width > 0 && e.target_resolution->height > 0)
      layer.requested_resolution = *e.target_resolution;
    if (e.num_temporal_layers) layer.num_temporal_layers = static_cast<size_t>(*e.num_temporal_layers);
    layer.bitrate_priority = e.bitrate_priority;
  }
  // The stream as a whole takes its priority from the first encoding, in addition to the per-layer
  // values set above.
  if (!encodings.empty()) config.bitrate_priority = encodings.front().bitrate_priority;
  return config;
}

WebRtcVideoChannel::WebRtcVideoChannel(const Config& config) : config_(config) {}

// Runs while the members are still alive. The streams were given raw pointers to this channel and
// to the sinks and observers in its entries, so they have to stop before those go away.
WebRtcVideoChannel::~WebRtcVideoChannel() { StopAllStreams(); }

// The RTX and FEC payload types come from other codecs in the list, so a change there would not
// show in codec itself. The format and feedback flags need no comparison, since MapVideoCodecs
// derives them from codec.
bool WebRtcVideoChannel::SameCodec(const VideoCodecSettings& a, const VideoCodecSettings& b) {
  return a.codec == b.codec && a.rtx_payload_type == b.rtx_payload_type &&
         a.rsfec_payload_type == b.rsfec_payload_type && a.rqfec_payload_type == b.rqfec_payload_type;
}

namespace {
// The FEC payload types of the receive codecs: the first codec's that has one.
std::pair<int, int> RecvFecPayloadTypes(const std::vector<VideoCodecSettings>& codecs) {
  // First is RS-FEC, second RQ-FEC. Each is filled on its own, so the two can come from different
  // codecs, and -1 remains where no codec has one.
  std::pair<int, int> types{-1, -1};
  for (const VideoCodecSettings& c : codecs) {
    if (types.first < 0) types.first = c.rsfec_payload_type;
    if (types.second < 0) types.second = c.rqfec_payload_type;
  }
  return types;
}
}  // namespace

// Wraps the base class's update with before and after snapshots of the codecs, purely to log what
// changed. When the base refuses the parameters, nothing is logged and false is returned.
bool WebRtcVideoChannel::SetRecvParameters(const VideoRecvParameters& params) {
  std::vector<VideoCodecSettings> old_codecs;
  {
    // Held only for the copy. std::mutex is not recursive, so keeping it across the base call
    // would deadlock as soon as that call locks it too.
    std::lock_guard<std::mutex> lock(mutex_);
    old_codecs = recv_codecs_;
  }
  if (!MediaChannelStreams::SetRecvParameters(params)) return false;
  std::vector<VideoCodecSettings> new_codecs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    new_codecs = recv_codecs_;
  }
  const std::string old_text = VideoCodecSettingsText(old_codecs);
  const std::string new_text = VideoCodecSettingsText(new_codecs);
  if (old_text != new_text) RTC_LOG(LS_INFO) << "Changing recv codecs from " << old_text << " to " << new_text;
  const std::pair<int, int> before = RecvFecPayloadTypes(old_codecs);
  const std::pair<int, int> after = RecvFecPayloadTypes(new_codecs);
  // These lines only report the change. The FEC receive streams themselves are made in
  // CreateFecStreams, as part of rebuilding a receive stream.
  if (before.first != after.first) {
    RTC_LOG(LS_INFO) << "Changing RSFEC payload type (recv) from " << before.first << " to " << after.first;
    RTC_LOG(LS_INFO) << "MaybeRecreateWebRtcRSfecStream (recv) because of SetRecvParameters";
  }
  if (before.second != after.second) {
    RTC_LOG(LS_INFO) << "Changing RQFEC payload type (recv) from " << before.second << " to " << after.second;
    RTC_LOG(LS_INFO) << "MaybeRecreateWebRtcRQfecStream (recv) because of SetRecvParameters";
  }
  return true;
}

// FEC streams go first, while r->stream still exists for them to be detached from. The receive
// stream is only stopped here; RecreateRecvStream destroys it afterwards.
void WebRtcVideoChannel::StopRecvStream(RecvStream* r) {
  DestroyFecStreams(r);
  if (r->stream) r->stream->Stop();
}

// Each FEC stream is detached from the receive stream before the call destroys it; in the other
// order the receive stream would be left with a dangling sink. Clearing the pointers makes a
// second call do nothing.
void WebRtcVideoChannel::DestroyFecStreams(RecvStream* r) {
  if (r->rsfec) {
    if (r->stream) {
      r->stream->RemoveSecondarySink(r->rsfec);
      r->stream->SetRSfecReceiveStream(nullptr);
    }
    config_.call->DestroyRSfecReceiveStream(r->rsfec);
    r->rsfec = nullptr;
  }
  if (r->rqfec) {
    if (r->stream) {
      r->stream->RemoveSecondarySink(r->rqfec);
      r->stream->SetRQfecReceiveStream(nullptr);
    }
    config_.call->DestroyRQfecReceiveStream(r->rqfec);
    r->rqfec = nullptr;
  }
}

// Needs a receive stream to attach to, and expects both FEC pointers to be null already, since it
// overwrites them. RecreateRecvStream ensures that by going through StopRecvStream first.
void WebRtcVideoChannel::CreateFecStreams(RecvStream* r) {
  if (!r->stream) return;
  const uint32_t media_ssrc = r->sp.first_ssrc();
  const std::pair<int, int> payload_types = RecvFecPayloadTypes(recv_codecs_);
  // True when the transport-wide sequence number extension is among the receive extensions, so
  // that FEC packets can be counted in the transport feedback as well.
  const bool numbered = std::any_of(recv_extensions_.begin(), recv_extensions_.end(), [](const webrtc::RtpExtension& e) {
    return e.uri == webrtc::RtpExtension::kTransportSequenceNumberUri;
  });
  // Builds the config for either FEC kind; only the payload type and the group semantics differ. A
  // stream without the matching SSRC group gets remote_ssrc 0, and a kind that was not negotiated
  // gets payload type -1.
  auto config_for = [&](int payload_type, const char* semantics) {
    webrtc::FecReceiveStreamConfig config;
    config.payload_type = payload_type;
    config.remote_ssrc = SecondarySsrc(r->sp, semantics, media_ssrc);
    config.protected_media_ssrcs = {media_ssrc};
    config.local_ssrc = FirstSendSsrc();
    config.rtcp_send_transport = transport_;
    config.transport_cc = numbered;
    config.rtp_header_extensions = recv_extensions_;
    return config;
  };
  const webrtc::FecReceiveStreamConfig rsfec = config_for(payload_types.first, kFecRsSsrcGroupSemantics);
  // An incomplete config is a normal outcome, not an error: media is then received without this
  // kind of FEC.
  if (rsfec.IsCompleteAndEnabled()) {
    // The call may return null, in which case nothing is attached and r->rsfec stays null.
    if ((r->rsfec = config_.call->CreateRSfecReceiveStream(rsfec))) {
      // The FEC stream needs the media packets too, since lost ones are rebuilt from those that
      // arrived together with the repair packets.
      r->stream->AddSecondarySink(r->rsfec);
      r->stream->SetRSfecReceiveStream(r->rsfec);
    }
  } else {
    RTC_LOG(LS_INFO) << "[RSFEC] MaybeRecreateWebRtcRSfecStream But rsfec_config_ is not Complete Pt:"
                     << rsfec.payload_type << " remoteSSrc:" << rsfec.remote_ssrc
                     << " ProtectSSrcSize:" << rsfec.protected_media_ssrcs.size()
                     << " extensionSize:" << rsfec.rtp_header_extensions.size();
  }
  // Decided independently of RS-FEC, so a stream with both groups and both payload types gets
  // both.
  const webrtc::FecReceiveStreamConfig rqfec = config_for(payload_types.second, kFecRqSsrcGroupSemantics);
  if (rqfec.IsCompleteAndEnabled()) {
    if ((r->rqfec = config_.call->CreateRQfecReceiveStream(rqfec))) {
      r->stream->AddSecondarySink(r->rqfec);
      r->stream->SetRQfecReceiveStream(r->rqfec);
    }
  } else {
    RTC_LOG(LS_INFO) << "[rqfec] MaybeRecreateWebRtcRQfecStream But rqfec_config_ is not Complete Pt:"
                     << rqfec.payload_type << " remoteSSrc:" << rqfec.remote_ssrc
                     << " ProtectSSrcSize:" << rqfec.protected_media_ssrcs.size()
                     << " extensionSize:" << rqfec.rtp_header_extensions.size();
  }
}

// The sink is loaded once into a local, so the null check and the call use the same pointer even
// if another thread swaps it in between. The sink must therefore outlive a call in progress. The
// caller's own handle is dropped and replaced by this channel. The other first-frame relays work
// the same way.
void WebRtcVideoChannel::OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  if (VideoFirstFrameReceivedCallback* sink = first_frame_sink_.load()) sink->OnVideoFirstKeyPacketReceived(this, ssrc, abs_tm);
}

void WebRtcVideoChannel::OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t abs_tm) {
  if (VideoFirstFrameReceivedCallback* sink = first_frame_sink_.load()) sink->OnVideoFirstKeyFrameComplete(this, ssrc, abs_tm);
}

void WebRtcVideoChannel::OnVideoFirstFramePreDecode(void*, int64_t abs_tm) {
  if (VideoFirstFrameReceivedCallback* sink = first_frame_sink_.load()) sink->OnVideoFirstFramePreDecode(this, abs_tm);
}

void WebRtcVideoChannel::OnVideoFirstFrameDecoded(void*, int64_t abs_tm) {
  if (VideoFirstFrameReceivedCallback* sink = first_frame_sink_.load()) sink->OnVideoFirstFrameDecoded(this, abs_tm);
}

// From here on the relays serve the sending side, which has a sink of its own.
void WebRtcVideoChannel::OnVideoFirstFrameCapture(void*, int64_t abs_tm) {
  if (VideoFirstFrameSentCallback* sink = first_frame_sent_sink_.load()) sink->OnVideoFirstFrameCapture(this, abs_tm);
}

void WebRtcVideoChannel::OnVideoFirstFramePreEncode(void*, int64_t abs_tm) {
  if (VideoFirstFrameSentCallback* sink = first_frame_sent_sink_.load()) sink->OnVideoFirstFramePreEncode(this, abs_tm);
}

void WebRtcVideoChannel::OnVideoFirstFrameEncoded(void*, int64_t abs_tm) {
  if (VideoFirstFrameSentCallback* sink = first_frame_sent_sink_.load()) sink->OnVideoFirstFrameEncoded(this, abs_tm);
}

// The forwarding sink belongs to the entry rather than to the stream, so SetSink works before any
// stream exists and the target survives a rebuild. need_sync copies the channel's flag as it is at
// this moment.
void WebRtcVideoChannel::PrepareRecvStream(RecvStream* r) {
  r->sink = std::make_unique<VideoForwardingSink>();
  r->need_sync = recv_need_sync_.load();
}

// The source is detached before the stop, so no new frames come in while the stream winds down.
// The stream object is kept, because RecreateSendStream still reads its RTP states.
void WebRtcVideoChannel::StopSendStream(SendStream* s) {
  if (!s->stream) return;
  s->stream->SetSource(nullptr);
  s->stream->Stop();
}

// Returns false only for an unknown SSRC. The source is remembered even without a stream, and
// RecreateSendStream attaches it later; a null source detaches the current one.
bool WebRtcVideoChannel::SetVideoSend(uint32_t ssrc, rtc::VideoSourceInterface<webrtc::VideoFrame>* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  // Setting the same source again must not disturb the running stream.
  if (it->second.source == source) return true;
  it->second.source = source;
  if (it->second.stream) it->second.stream->SetSource(source);
  return true;
}

bool WebRtcVideoChannel::SetSink(uint32_t ssrc, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) return false;
  // Only the target inside the forwarding sink changes. The stream keeps the renderer pointer it
  // was built with, so no rebuild is needed.
  it->second.sink->set_sink(sink);
  return true;
}

// The stream is given the entry's own observer object, and only that object's target is replaced
// here, which works with or without a stream. The receive side does the same.
bool WebRtcVideoChannel::SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer) {
  return WithSendStream(ssrc, [&](SendStream& s) { s.observer->set_target(observer); });
}

bool WebRtcVideoChannel::SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer) {
  return WithRecvStream(ssrc, [&](RecvStream& r) { r.observer->set_target(observer); });
}

bool WebRtcVideoChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer) {
  return WithSendStream(ssrc, [&](SendStream& s) {
    // Kept for the next rebuild and, when a stream is running, applied to it at once.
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

// The result says whether the SSRC is known, not whether a request went out: an entry without a
// stream also returns true.
bool WebRtcVideoChannel::RequestKeyFrame(uint32_t ssrc) {
  const bool found = WithRecvStream(ssrc, [](RecvStream& r) {
    if (!r.stream) return;
    RTC_LOG(LS_INFO) << "RequestKeyFrame: " << r.stream->remote_ssrc();
    r.stream->GenerateKeyFrame();
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] RequestKeyFrame can`t find ssrc:" << ssrc << " stream";
  return found;
}

void WebRtcVideoChannel::OnTransportReady() {
  ForEachRecvStream([](RecvStream& r) {
    if (r.stream) r.stream->OnTransportReady();
  });
}

// The flag is stored even when there is no stream. GetStats reads it to report no blocked time for
// a paused consumer.
void WebRtcVideoChannel::ConsumerPauseOrResume(uint32_t ssrc, bool pause) {
  const bool found = WithRecvStream(ssrc, [ssrc, pause](RecvStream& r) {
    // Logged before the flag is overwritten, so that the line shows the old state and the new one.
    RTC_LOG(LS_INFO) << "Consumer Stat Change Remote SSrc:" << ssrc << " " << (r.consumer_paused ? "Pause" : "Resume")
                     << " -> " << (pause ? "Pause" : "Resume");
    r.consumer_paused = pause;
    if (r.stream) r.stream->ConsumerPauseOrResume(pause);
  });
  if (!found) RTC_LOG(LS_ERROR) << "[Error] ConsumerPauseOrResume can`t find ssrc:" << ssrc << " stream";
}

// Acts on the running stream only and stores nothing in the entry; ChangeLayer behaves the same
// way. The error is logged for an unknown SSRC, not for an entry that has no stream.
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
  // Starts as a failure, so an unknown SSRC and an entry without a stream both report
  // ERROR_SEND_FAILED without a branch of their own.
  webrtc::EncodedImageCallback::Result result(webrtc::EncodedImageCallback::Result::ERROR_SEND_FAILED);
  // Under the channel's lock: the stream cannot be rebuilt meanwhile.
  WithSendStream(ssrc, [&](SendStream& s) {
    if (s.stream) result = s.stream->SendEncodedImage(image, info, fragmentation);
  });
  return result;
}

// Stores the parameters first and applies them second. Whichever path follows, the running encoder
// or a rebuild, reads the same stored encodings.
bool WebRtcVideoChannel::SetRtpSendParameters(uint32_t ssrc, const webrtc::RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  SendStream& s = it->second;
  s.encodings = parameters.encodings;
  s.degradation_preference = parameters.degradation_preference;
  // Without a stream or codec the stored values are enough, since RecreateSendStream picks them up
  // when it builds the stream.
  if (!s.stream || !send_codec_) return true;
  // Limits, scale-down and active flags reach the running encoder; only a failure rebuilds the stream.
  s.stream->SetDegradationPreference(s.degradation_preference);
  if (!s.stream->ReconfigureEncoder(
          VideoEncoderConfigFor(SendCodecType(send_codec_->format), VideoSendLayers(s.sp).size(), s.encodings))) {
    // Runs with mutex_ already held by this method.
    RecreateSendStream(&s);
  }
  return true;
}

// When several kinds are present, one label is reported, in the fixed order RS-FEC, RQ-FEC,
// FlexFEC.
const char* VideoReceiverFecLabel(bool has_rsfec, bool has_rqfec, bool has_flexfec) {
  if (has_rsfec) return "rsfec";
  if (has_rqfec) return "rqfec";
  if (has_flexfec) return "flexfec";
  return "nofec";
}

// The RQ-FEC switch matters only when both kinds are enabled: it makes the label "rqfec" instead
// of "rsfec". With RQ-FEC alone the label is "rqfec" whether the switch is on or off.
const char* VideoSenderFecLabel(const webrtc::VideoSendStream::Config::Rtp::Fec& rsfec,
                                const webrtc::VideoSendStream::Config::Rtp::Fec& rqfec, bool flexfec_usable,
                                bool enable_video_rqfec) {
  if (rqfec.IsEnabled() && enable_video_rqfec) return "rqfec";
  if (rsfec.IsEnabled()) return "rsfec";
  if (rqfec.IsEnabled()) return "rqfec";
  if (flexfec_usable) return "flexfec";
  return "nofec";
}

namespace {

// RTP timestamps for video tick at 90 kHz, and the jitter in RTCP report blocks is counted in the
// same ticks.
constexpr int kVideoClockRate = 90000;

// Describes one layer. The input size and input frame rate belong to the whole stream and are
// therefore repeated in each layer's entry.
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
  // Adding 0.5 rounds to the nearest whole number, so 29.6 becomes 30; the sent frame rate below
  // is cut off instead.
  info.framerate_input = static_cast<int>(stream.input_framerate + 0.5);
  info.framerate_sent = static_cast<int>(layer.frames_per_second);
  info.nominal_bitrate = static_cast<int>(layer.target_bitrate_bps);
  info.frames_encoded = static_cast<uint32_t>(layer.frames_encoded);
  info.key_frames_encoded = static_cast<uint32_t>(layer.key_frames_encoded);
  info.frames_sent = static_cast<uint32_t>(layer.frames_sent);
  info.qp_sum = layer.qp_sum;
  // The stream-wide round trip is the starting value; the layer's own report block replaces it
  // below when it has measured one.
  info.rtt_ms = stream.rtt_ms;
  // Until the receiver has reported on this layer, the loss fields keep their initial values.
  if (layer.report_block) {
    info.report_blocks.push_back(ReportBlockStatsInfo(*layer.report_block, kVideoClockRate));
    info.packets_lost = layer.report_block->report_block().packets_lost;
    // RTCP carries the loss fraction as a count of 1/256ths, so 64 means 0.25.
    info.fraction_lost = layer.report_block->report_block().fraction_lost / 256.0f;
    if (layer.report_block->has_rtt()) info.rtt_ms = layer.report_block->last_rtt_ms();
  }
  info.extra.media_bitrate = layer.media_bitrate_bps;
  info.outbound_extra.target_media_bitrate = layer.target_bitrate_bps;
  return info;
}

// Copies one receive stream's counters and derives the bitrate sums, repair shares and block
// ratios from them. While the consumer is paused the block figures are reported as 0, but the
// render durations are passed on unchanged.
VideoReceiverInfo ReceiverInfo(uint32_t ssrc, const webrtc::VideoReceiveStream::Stats& stream, bool paused) {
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
  info.decoder_implementation_name = stream.decoder_implementation;
  info.jitter_ms = static_cast<int>(stream.jitter_ms + 0.5);
  CopySenderReport(stream.sender_report, &info);
  if (stream.remote_peer_id) info.extra.remote_peer_id = stream.remote_peer_id;
  info.extra.media_bitrate = stream.bitrate_bps;
  info.extra.jitter_avg_ms = stream.jitter_avg_ms;
  info.extra.loss_avg = stream.loss_avg;
  info.extra.rtt_avg_ms = static_cast<int32_t>(stream.rtt_ms);
  // A round trip of 0 is not reported as a measurement; the field keeps its initial value.
  if (stream.rtt_ms > 0) info.extra.round_trip_time = static_cast<double>(stream.rtt_ms);
  info.e2e_delay = stream.e2e_delay;
  if (stream.e2e_delay) SetE2EDelayFields(*stream.e2e_delay, &info.extra);
  // FEC: the RS-FEC stream's when there is one, else the RQ-FEC stream's; its rate counts in the total.
  info.extra.fec_type = VideoReceiverFecLabel(stream.rsfec_bitrate_bps.has_value(), stream.rqfec_bitrate_bps.has_value(),
                                              /*has_flexfec=*/false);
  // Presence decides, not size: an RS-FEC rate that is present but 0 still hides the RQ-FEC rate.
  const uint32_t fec_bps = stream.rsfec_bitrate_bps.value_or(stream.rqfec_bitrate_bps.value_or(0));
  info.extra.media_fec_bitrate_bps = fec_bps;
  // Widened to 64 bits before the additions, so the sum is not limited to a 32-bit range.
  info.extra.total_bitrate = uint64_t{stream.bitrate_bps} + stream.rtx_bitrate_bps + fec_bps;
  // Repair, with the share FEC and retransmissions add to the media.
  info.rtp_recover = stream.recover;
  info.rtp_recover.fec_bitrate_bps = fec_bps;
  info.rtp_recover.total_bitrate_bps = stream.bitrate_bps + stream.rtx_bitrate_bps + fec_bps;
  // Held as a double so that the ratios below are not cut to whole numbers. With 1000000 bps of
  // media, 100000 of RTX gives 0.1 and 50000 of FEC gives 0.05; with no media both are set to 0
  // instead of dividing by zero.
  const double media_bps = stream.bitrate_bps;
  info.rtp_recover.rtx_redundancy_ratio = media_bps == 0 ? 0.0f : static_cast<float>(stream.rtx_bitrate_bps / media_bps);
  info.rtp_recover.fec_redundancy_ratio = media_bps == 0 ? 0.0f : static_cast<float>(fec_bps / media_bps);
  // With no packets expected there is nothing to relate losses to, so these fields are left as
  // they were.
  if (stream.recover.expected > 0) {
    info.inbound_extra.rtp_expected = stream.recover.expected;
    info.inbound_extra.rtp_loss_before_recover = stream.recover.rtp_loss_before_recover;
    info.inbound_extra.rtp_loss_after_recover = stream.recover.rtp_loss_after_recover;
    info.inbound_extra.fec_recover_ratio = stream.recover.fec_recover_ratio;
    info.inbound_extra.rtx_recover_ratio = stream.recover.rtx_recover_ratio;
    info.inbound_extra.rtx_effective_ratio = stream.recover.rtx_effective_ratio;
  }
  info.extra.mas_managed_status = stream.mas_state;
  info.extra.smooth_render_fps = stream.smooth_render_fps;
  info.extra.smooth_render_cost_ms = stream.smooth_render_cost_ms;
  info.extra.smooth_render_drop_frames = stream.smooth_render_drop_frames;
  // Blocks while the consumer is paused are none of the stream's doing.
  info.inbound_extra.render_duration_ms = stream.render_duration_ms;
  info.inbound_extra.block_render_duration_ms = paused ? 0 : stream.block_duration_ms;
  info.extra.render_duration_ex_ms = stream.render_duration_ex_ms;
  info.extra.block_duration_ex_ms = paused ? 0 : stream.block_duration_ex_ms;
  info.extra.block_ex_threshold = static_cast<int32_t>(stream.block_report_threshold_ms);
  // A percentage of the rendering time: 500 ms blocked in 10000 ms gives 5.0. A pause or a render
  // duration of 0 gives 0, which also avoids the division by zero.
  const double ratio =
      paused || stream.render_duration_ms == 0 ? 0.0 : stream.block_duration_ms * 100.0 / stream.render_duration_ms;
  const double ratio_ex = paused || stream.render_duration_ex_ms == 0
                              ? 0.0
                              : stream.block_duration_ex_ms * 100.0 / stream.render_duration_ex_ms;
  info.inbound_extra.block_ratio = ratio;
  info.extra.block_ex_ratio = ratio_ex;
  RTC_LOG(LS_INFO) << "[Stat] Video BlockRatio:" << ratio << " BlockCount:" << (paused ? 0 : stream.block_count)
                   << " BlockDuration:" << (paused ? 0 : stream.block_duration_ms)
                   << " RenderDuration:" << stream.render_duration_ms << " BlockRatioEx:" << ratio_ex
                   << " BDEx:" << (paused ? 0 : stream.block_duration_ex_ms) << " RDEx:" << stream.render_duration_ex_ms
                   << " BlockThreshold:" << stream.block_report_threshold_ms << " PeerId:" << stream.remote_peer_id
                   << " " << " SSRC:" << ssrc << (paused ? " Consumer Pause" : " Consumer Resume");
  return info;
}

}  // namespace

// Appends to the report without clearing it. The lock is held throughout, so no stream can be
// rebuilt while its figures are read.
void WebRtcVideoChannel::GetStats(VideoMediaInfo* info, bool log) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [first_ssrc, s] : send_streams_) {
    if (!s.stream) continue;
    const webrtc::VideoSendStream::Stats stats = s.stream->GetStats();
    // A simulcast stream adds one sender entry per substream, all with the same codec and FEC
    // label.
    for (const auto& [ssrc, layer] : stats.substreams) {
      VideoSenderInfo sender = LayerSenderInfo(ssrc, stats, layer);
      if (send_codec_) {
        sender.codec_name = send_codec_->codec.name;
        sender.codec_payload_type = send_codec_->codec.id;
      }
      sender.extra.fec_type = VideoSenderFecLabel(s.rsfec, s.rqfec, /*flexfec_usable=*/false,
                                                  ZRtcGlobalConfig::Instance()->enable_video_rqfec.load());
      info->senders.push_back(std::move(sender));
    }
  }
  for (const auto& [ssrc, r] : recv_streams_) {
    if (!r.stream) continue;
    // The report's call: it takes the stream's interval figures.
    const webrtc::VideoReceiveStream::Stats stats = r.stream->GetStats(true);
    VideoReceiverInfo receiver = ReceiverInfo(ssrc, stats, r.consumer_paused);
    // `log` governs only these detailed lines; the block ratio line in ReceiverInfo is written
    // either way.
    if (log) {
      RTC_LOG(LS_INFO) << "[QOE] Video Recv PeerId:" << stats.remote_peer_id << " Ssrc:" << ssrc << " "
                       << webrtc::FecRtxRecoverStatsToString(receiver.rtp_recover);
      RTC_LOG(LS_INFO) << stats.ToString();
    }
    // The codec its packets carry.
    for (const VideoCodecSettings& codec : recv_codecs_) {
      // Before a payload type is known, or when it matches no receive codec, the receiver's codec
      // fields stay unset.
      if (!stats.payload_type || codec.codec.id != *stats.payload_type) continue;
      receiver.codec_name = codec.codec.name;
      receiver.codec_payload_type = codec.codec.id;
    }
    info->receivers.push_back(std::move(receiver));
  }
  // Keyed by payload type, so that the codec_payload_type of an entry above leads to its codec
  // here.
  if (send_codec_) info->send_codecs[send_codec_->codec.id] = CodecStatsInfo(send_codec_->codec, "video", std::nullopt);
  for (const VideoCodecSettings& codec : recv_codecs_)
    info->receive_codecs[codec.codec.id] = CodecStatsInfo(codec.codec, "video", std::nullopt);
}

// Returns the figures by value and not the stream, which could be rebuilt as soon as the lock is
// released.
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

// Goes straight to the running stream and is not kept in the entry; without a stream the call has
// no effect.
void WebRtcVideoChannel::SetStreamId(uint32_t ssrc, const std::string& stream_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (webrtc::VideoReceiveStream* stream = FindStream(recv_streams_, ssrc)) stream->SetStreamId(stream_id);
}

// Gives receive and FEC streams a local SSRC for their RTCP, even when nothing is sent. Reads
// send_streams_ without locking, so the caller has to hold mutex_.
uint32_t WebRtcVideoChannel::FirstSendSsrc() const {
  return send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
}

// Replaces the entry's stream with one built from current codec, transport, extensions and stored
// settings. It takes no lock itself; SetRtpSendParameters calls it with mutex_ held, and locking
// again would deadlock.
void WebRtcVideoChannel::RecreateSendStream(SendStream* s) {
  StopSendStream(s);
  // The rebuilt stream's SSRCs go on where these left off.
  std::map<uint32_t, webrtc::RtpState> rtp_states;
  // Must be read before the reset below destroys the old stream. With the states carried over, the
  // receiver sees a continuing stream instead of a jump in its numbering.
  if (s->stream) rtp_states = s->stream->GetRtpStates();
  s->stream.reset();
  // Without a codec or a transport the entry simply stays without a stream, a state the other
  // methods check for.
  if (!send_codec_ || !transport_) return;
  const std::vector<VideoSendLayer> layers = VideoSendLayers(s->sp);
  if (layers.empty()) return;
  webrtc::VideoSendStream::Config config;
  // RTX for every layer or for none: a retransmission stream that only some layers have is not sent.
  const bool rtx = send_codec_->rtx_payload_type >= 0 &&
                   std::all_of(layers.begin(), layers.end(), [](const VideoSendLayer& l) { return l.rtx_ssrc != 0; });
  for (const VideoSendLayer& layer : layers) {
    // The lists run in parallel: index i is the same layer in ssrcs, rids and, when used,
    // rtx_ssrcs. That is why a rid is added even when it is empty.
    config.rtp.ssrcs.push_back(layer.ssrc);
    if (rtx) config.rtp.rtx_ssrcs.push_back(layer.rtx_ssrc);
    config.rtp.rids.push_back(layer.rid);
  }
  if (rtx) config.rtp.rtx_payload_type = send_codec_->rtx_payload_type;
  // An FEC stream per layer from the FEC-RS / FEC-RQ groups, for every layer or for none.
  auto fec_for = [&](int payload_type, const char* semantics) {
    webrtc::VideoSendStream::Config::Rtp::Fec fec;
    if (payload_type < 0) return fec;
    for (const VideoSendLayer& layer : layers) {
      const uint32_t fec_ssrc = SecondarySsrc(s->sp, semantics, layer.ssrc);
      // Returns a fresh, empty Fec instead of the half-filled one. With three layers of which one
      // lacks a group, FEC is off for all three.
      if (fec_ssrc == 0) return webrtc::VideoSendStream::Config::Rtp::Fec();
      fec.ssrcs.push_back(fec_ssrc);
      fec.protected_media_ssrcs.push_back(layer.ssrc);
    }
    // Set last, once each layer is known to have an FEC SSRC.
    fec.payload_type = payload_type;
    return fec;
  };
  config.rtp.rsfec = fec_for(send_codec_->rsfec_payload_type, kFecRsSsrcGroupSemantics);
  config.rtp.rqfec = fec_for(send_codec_->rqfec_payload_type, kFecRqSsrcGroupSemantics);
  config.rtp.rtp_states = std::move(rtp_states);
  config.rtp.mid = config_.mid;
  config.rtp.payload_type = send_codec_->codec.id;
  config.rtp.nack_enabled = send_codec_->nack;
  config.rtp.extensions = send_extensions_;
  // The first receive stream stands for the remote side; 0 when nothing is received.
  config.rtp.remote_ssrc = recv_streams_.empty() ? 0 : recv_streams_.begin()->first;
  // The stream's own CNAME takes precedence, the channel's is the fallback.
  config.rtp.cname = s->sp.cname.empty() ? config_.cname : s->sp.cname;
  config.send_transport = transport_;
  config.encoder_factory = config_.encoder_factory;
  // The encoder raises its milestones only with support_first_frame_callback.
  config.first_frame_sent_callback = this;
  config.format = send_codec_->format;
  config.observer = s->observer.get();
  // Kept in the entry because GetStats derives the FEC label from them.
  s->rsfec = config.rtp.rsfec;
  s->rqfec = config.rtp.rqfec;
  s->stream = webrtc::VideoSendStream::Create(
      config_.call, config_.clock, config,
      VideoEncoderConfigFor(SendCodecType(send_codec_->format), layers.size(), s->encodings));
  // After a failure the entry remains with its settings, so a later rebuild can try again.
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no send stream for SSRC " << layers.front().ssrc;
    return;
  }
  s->stream->SetDegradationPreference(s->degradation_preference);
  if (s->source) s->stream->SetSource(s->source);
  if (s->frame_transformer) s->stream->SetEncoderToPacketizerFrameTransformer(s->frame_transformer);
  // Started last, with the degradation preference, source and transformer in place, so that the
  // first frame already gets them.
  if (sending_) s->stream->Start();
}

// Builds one receive stream that covers all receive codecs, then its FEC streams. Stopping comes
// before the reset, because the FEC streams must be detached from a stream that still exists. Like
// the sending counterpart it takes no lock itself.
void WebRtcVideoChannel::RecreateRecvStream(RecvStream* r) {
  StopRecvStream(r);
  r->stream.reset();
  if (recv_codecs_.empty() || !transport_) return;
  webrtc::VideoReceiveStream::Config config;
  config.rtp.remote_ssrc = r->sp.first_ssrc();
  config.rtp.local_ssrc = FirstSendSsrc();
  uint32_t rtx_ssrc = 0;
  // The RTX SSRC is set only when the stream has an FID group for its media SSRC; otherwise the
  // config's initial value stands.
  if (r->sp.GetFidSsrc(config.rtp.remote_ssrc, &rtx_ssrc)) config.rtp.rtx_ssrc = rtx_ssrc;
  bool nack = false;
  bool transport_cc = false;
  bool remb = false;
  bool rrtr = false;
  // The sender may switch between negotiated codecs, so each gets a decoder under its payload
  // type. Feedback is set per stream, so one codec that negotiated it is enough to turn it on.
  for (const VideoCodecSettings& c : recv_codecs_) {
    config.decoders.push_back({c.codec.id, c.format});
    // Maps the RTX type back to the media type, for example 97 to 96, so that a retransmitted
    // packet can be restored to its original payload type.
    if (c.rtx_payload_type >= 0) config.rtp.rtx_payload_types[c.rtx_payload_type] = c.codec.id;
    nack = nack || c.nack;
    transport_cc = transport_cc || c.transport_cc;
    remb = remb || c.remb;
    rrtr = rrtr || c.rrtr;
  }
  config.rtp.rtcp_xr_rrtr = rrtr;
  config.rtp.nack_enabled = nack;
  config.rtp.extensions = recv_extensions_;
  // Transport-wide feedback where the sender numbers its packets, else REMB where it was negotiated.
  const bool numbered = std::any_of(recv_extensions_.begin(), recv_extensions_.end(), [](const webrtc::RtpExtension& e) {
    return e.uri == webrtc::RtpExtension::kTransportSequenceNumberUri;
  });
  // At most one of the two ends up on. If a codec negotiated both but the sequence number
  // extension is missing, transport_cc becomes false and REMB takes over.
  config.rtp.transport_cc = transport_cc && numbered;
  config.rtp.remb = remb && !config.rtp.transport_cc;
  config.rtcp_send_transport = transport_;
  config.decoder_factory = config_.decoder_factory;
  // Raw pointers to objects the entry owns, so the entry must outlive the stream.
  config.renderer = r->sink.get();
  config.observer = r->observer.get();
  config.is_need_sync = r->need_sync;
  config.first_frame_observer = this;
  r->stream = webrtc::VideoReceiveStream::Create(config_.call, config_.clock, config);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  if (r->frame_transformer) r->stream->SetDepacketizerToDecoderFrameTransformer(r->frame_transformer);
  // After the stream exists, since the FEC streams attach to it, and before Start, so that they
  // are in place for the first packets.
  CreateFecStreams(r);
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
