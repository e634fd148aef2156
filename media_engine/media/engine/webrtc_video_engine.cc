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
  static const char* const kSupported[] = {webrtc::RtpExtension::kAbsSendTimeUri,
                                           webrtc::RtpExtension::kTimestampOffsetUri,
                                           webrtc::RtpExtension::kVideoRotationUri};
  std::vector<webrtc::RtpExtension> out;
  for (const webrtc::RtpExtension& e : extensions) {
    if (e.id < 1 || e.id > 14) continue;
    for (const char* uri : kSupported)
      if (e.uri == uri) out.push_back(e);
  }
  return out;
}

// Lets the owner swap the renderer of a running receive stream.
class WebRtcVideoChannel::ForwardingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void set_sink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
  }
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) sink_->OnFrame(frame);
  }

 private:
  std::mutex mutex_;
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
};

WebRtcVideoChannel::WebRtcVideoChannel(const Config& config) : config_(config) {}

WebRtcVideoChannel::~WebRtcVideoChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [ssrc, s] : send_streams_) {
    if (!s.stream) continue;
    s.stream->SetSource(nullptr);
    s.stream->Stop();
  }
  for (auto& [ssrc, r] : recv_streams_)
    if (r.stream) r.stream->Stop();
  send_streams_.clear();
  recv_streams_.clear();
}

void WebRtcVideoChannel::SetInterface(webrtc::Transport* transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transport_ == transport) return;
  transport_ = transport;
  for (auto& [ssrc, s] : send_streams_) RecreateSendStream(&s);
  for (auto& [ssrc, r] : recv_streams_) RecreateRecvStream(&r);
}

bool WebRtcVideoChannel::SetSendParameters(const VideoSendParameters& params) {
  std::vector<VideoCodecSettings> codecs = MapVideoCodecs(params.codecs);
  if (codecs.empty()) return false;
  std::vector<webrtc::RtpExtension> extensions = FilterVideoExtensions(params.extensions);
  std::lock_guard<std::mutex> lock(mutex_);
  const VideoCodecSettings& first = codecs.front();
  const bool same = send_codec_ && send_codec_->codec == first.codec &&
                    send_codec_->rtx_payload_type == first.rtx_payload_type && send_extensions_ == extensions;
  if (same) return true;
  send_codec_ = first;
  send_extensions_ = std::move(extensions);
  for (auto& [ssrc, s] : send_streams_) RecreateSendStream(&s);
  return true;
}

bool WebRtcVideoChannel::SetRecvParameters(const VideoRecvParameters& params) {
  std::vector<VideoCodecSettings> codecs = MapVideoCodecs(params.codecs);
  if (codecs.empty()) return false;
  std::vector<webrtc::RtpExtension> extensions = FilterVideoExtensions(params.extensions);
  std::lock_guard<std::mutex> lock(mutex_);
  bool same = recv_codecs_.size() == codecs.size() && recv_extensions_ == extensions;
  for (size_t i = 0; same && i < codecs.size(); ++i)
    same = recv_codecs_[i].codec == codecs[i].codec && recv_codecs_[i].rtx_payload_type == codecs[i].rtx_payload_type;
  if (same) return true;
  recv_codecs_ = std::move(codecs);
  recv_extensions_ = std::move(extensions);
  for (auto& [ssrc, r] : recv_streams_) RecreateRecvStream(&r);
  return true;
}

bool WebRtcVideoChannel::AddSendStream(const StreamParams& sp) {
  const uint32_t ssrc = sp.first_ssrc();
  if (ssrc == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (send_streams_.count(ssrc)) return false;
  SendStream& s = send_streams_[ssrc];
  s.sp = sp;
  RecreateSendStream(&s);
  return true;
}

bool WebRtcVideoChannel::RemoveSendStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  if (it->second.stream) {
    it->second.stream->SetSource(nullptr);
    it->second.stream->Stop();
  }
  send_streams_.erase(it);
  return true;
}

bool WebRtcVideoChannel::AddRecvStream(const StreamParams& sp) {
  const uint32_t ssrc = sp.first_ssrc();
  if (ssrc == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (recv_streams_.count(ssrc)) return false;
  RecvStream& r = recv_streams_[ssrc];
  r.sp = sp;
  r.sink = std::make_unique<ForwardingSink>();
  RecreateRecvStream(&r);
  return true;
}

bool WebRtcVideoChannel::RemoveRecvStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) return false;
  if (it->second.stream) it->second.stream->Stop();
  recv_streams_.erase(it);
  return true;
}

void WebRtcVideoChannel::SetSend(bool send) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sending_ == send) return;
  sending_ = send;
  for (auto& [ssrc, s] : send_streams_) {
    if (!s.stream) continue;
    if (send)
      s.stream->Start();
    else
      s.stream->Stop();
  }
}

void WebRtcVideoChannel::SetReceive(bool receive) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receiving_ == receive) return;
  receiving_ = receive;
  for (auto& [ssrc, r] : recv_streams_) {
    if (!r.stream) continue;
    if (receive)
      r.stream->Start();
    else
      r.stream->Stop();
  }
}

bool WebRtcVideoChannel::sending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sending_;
}

bool WebRtcVideoChannel::receiving() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receiving_;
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

std::optional<VideoCodecSettings> WebRtcVideoChannel::send_codec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_codec_;
}

std::vector<uint32_t> WebRtcVideoChannel::send_ssrcs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> out;
  for (const auto& [ssrc, s] : send_streams_) out.push_back(ssrc);
  return out;
}

std::vector<uint32_t> WebRtcVideoChannel::recv_ssrcs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> out;
  for (const auto& [ssrc, r] : recv_streams_) out.push_back(ssrc);
  return out;
}

std::optional<webrtc::VideoSendStream::Stats> WebRtcVideoChannel::GetSendStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end() || !it->second.stream) return std::nullopt;
  return it->second.stream->GetStats();
}

std::optional<webrtc::VideoReceiveStream::Stats> WebRtcVideoChannel::GetReceiveStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end() || !it->second.stream) return std::nullopt;
  return it->second.stream->GetStats();
}

uint32_t WebRtcVideoChannel::FirstSendSsrc() const {
  return send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
}

void WebRtcVideoChannel::RecreateSendStream(SendStream* s) {
  if (s->stream) {
    s->stream->SetSource(nullptr);
    s->stream->Stop();
    s->stream.reset();
  }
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
  if (sending_) s->stream->Start();
}

void WebRtcVideoChannel::RecreateRecvStream(RecvStream* r) {
  if (r->stream) {
    r->stream->Stop();
    r->stream.reset();
  }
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
  r->stream = webrtc::VideoReceiveStream::Create(config_.call, config_.clock, config);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVideoChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
