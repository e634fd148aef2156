#include "media/engine/webrtc_voice_engine.h"

#include <strings.h>

#include <utility>

#include "audio/audio_state.h"
#include "call/call.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace cricket {

namespace {

// The SSRC our receiver reports come from while nothing is sent.
constexpr uint32_t kReceiverOnlySsrc = 1;

std::optional<webrtc::SdpAudioFormat> FormatFor(const AudioCodec& codec) {
  // Opus is always signalled as 48000/2; the stereo parameter, not the channel count, says what is sent.
  if (strcasecmp(codec.name.c_str(), kOpusCodecName) != 0 || codec.clockrate != 48000 || codec.channels != 2)
    return std::nullopt;
  static const char* const kHonoured[] = {kCodecParamStereo,    kCodecParamSPropStereo,      kCodecParamUseInbandFec,
                                          kCodecParamUseDtx,    kCodecParamMinPTime,         kCodecParamPTime,
                                          kCodecParamMaxAverageBitrate, kCodecParamMaxPlaybackRate};
  webrtc::SdpAudioFormat::Parameters params;
  for (const char* name : kHonoured) {
    std::string value;
    if (codec.GetParam(name, &value)) params[name] = value;
  }
  return webrtc::SdpAudioFormat("opus", 48000, 2, std::move(params));
}

}  // namespace

std::vector<AudioCodecSettings> MapAudioCodecs(const std::vector<AudioCodec>& codecs) {
  std::vector<AudioCodecSettings> out;
  for (const AudioCodec& codec : codecs) {
    if (codec.id < 0 || codec.id > 127) continue;
    std::optional<webrtc::SdpAudioFormat> format = FormatFor(codec);
    if (!format) continue;
    AudioCodecSettings s;
    s.codec = codec;
    s.format = std::move(*format);
    s.nack = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<webrtc::RtpExtension> FilterAudioExtensions(const std::vector<webrtc::RtpExtension>& extensions) {
  // Transport-wide sequence numbers stay off: no send-side estimate would read the feedback.
  return FilterRtpExtensions(extensions, {webrtc::RtpExtension::kAudioLevelUri, webrtc::RtpExtension::kAbsSendTimeUri});
}

WebRtcVoiceMediaChannel::WebRtcVoiceMediaChannel(const Config& config) : config_(config) {}

WebRtcVoiceMediaChannel::~WebRtcVoiceMediaChannel() { StopAllStreams(); }

bool WebRtcVoiceMediaChannel::SameCodec(const AudioCodecSettings& a, const AudioCodecSettings& b) {
  return a.codec == b.codec;
}

void WebRtcVoiceMediaChannel::DissociateRecvStreams() {
  for (auto& [ssrc, r] : recv_streams_)
    if (r.stream) r.stream->AssociateSendStream(nullptr);
}

void WebRtcVoiceMediaChannel::StopSendStream(SendStream* s) {
  // No receive stream may keep pointing at the stream that goes.
  DissociateRecvStreams();
  if (s->stream) s->stream->Stop();
}

void WebRtcVoiceMediaChannel::StopRecvStream(RecvStream* r) {
  if (!r->stream) return;
  r->stream->AssociateSendStream(nullptr);
  r->stream->Stop();
}

bool WebRtcVoiceMediaChannel::SetAudioSend(uint32_t ssrc, bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  it->second.enabled = enable;
  if (it->second.stream) it->second.stream->SetMuted(!enable);
  return true;
}

bool WebRtcVoiceMediaChannel::SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer) {
  return WithSendStream(ssrc, [&](SendStream& s) { s.observer->set_target(observer); });
}

bool WebRtcVoiceMediaChannel::SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer) {
  return WithRecvStream(ssrc, [&](RecvStream& r) { r.observer->set_target(observer); });
}

bool WebRtcVoiceMediaChannel::SetRawAudioSink(uint32_t ssrc, webrtc::AudioSinkInterface* sink) {
  return WithRecvStream(ssrc, [&](RecvStream& r) {
    r.raw_sink = sink;
    if (r.stream) r.stream->SetSink(sink);
  });
}

bool WebRtcVoiceMediaChannel::SetOutputVolume(uint32_t ssrc, double volume) {
  if (!(volume >= 0.0 && volume <= 10.0)) return false;
  return WithRecvStream(ssrc, [&](RecvStream& r) {
    r.volume = volume;
    if (r.stream) r.stream->SetGain(static_cast<float>(volume));
  });
}

std::optional<webrtc::AudioSendStream::Stats> WebRtcVoiceMediaChannel::GetSendStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::AudioSendStream* stream = FindStream(send_streams_, ssrc);
  if (!stream) return std::nullopt;
  return stream->GetStats();
}

std::optional<webrtc::AudioReceiveStream::Stats> WebRtcVoiceMediaChannel::GetReceiveStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::AudioReceiveStream* stream = FindStream(recv_streams_, ssrc);
  if (!stream) return std::nullopt;
  return stream->GetStats(false);
}

void WebRtcVoiceMediaChannel::AssociateStreams() {
  webrtc::AudioSendStream* first = nullptr;
  for (auto& [ssrc, s] : send_streams_) {
    if (s.stream) {
      first = s.stream.get();
      break;
    }
  }
  for (auto& [ssrc, r] : recv_streams_)
    if (r.stream) r.stream->AssociateSendStream(first);
}

void WebRtcVoiceMediaChannel::RecreateSendStream(SendStream* s) {
  if (s->stream) {
    StopSendStream(s);
    s->stream.reset();
  }
  if (!send_codec_ || !transport_) return;
  webrtc::AudioSendStream::Config config(transport_);
  config.rtp.ssrc = s->sp.first_ssrc();
  config.rtp.extensions = send_extensions_;
  config.rtp.c_name = s->sp.cname.empty() ? config_.cname : s->sp.cname;
  webrtc::AudioSendStream::Config::SendCodecConfig codec(send_codec_->codec.id, send_codec_->format);
  codec.nack_enabled = send_codec_->nack;
  config.send_codec = codec;
  config.encoder_factory = config_.encoder_factory;
  config.observer = s->observer.get();
  s->stream = webrtc::AudioSendStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no send stream for SSRC " << config.rtp.ssrc;
    return;
  }
  s->stream->SetMuted(!s->enabled);
  if (sending_) s->stream->Start();
}

void WebRtcVoiceMediaChannel::RecreateRecvStream(RecvStream* r) {
  StopRecvStream(r);
  r->stream.reset();
  if (recv_codecs_.empty() || !transport_) return;
  webrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = r->sp.first_ssrc();
  config.rtp.local_ssrc = send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
  config.rtp.extensions = recv_extensions_;
  config.rtcp_send_transport = transport_;
  for (const AudioCodecSettings& c : recv_codecs_) config.decoder_map[c.codec.id] = c.format;
  config.decoder_factory = config_.decoder_factory;
  config.sync_group = r->sp.first_stream_id();
  config.observer = r->observer.get();
  r->stream = webrtc::AudioReceiveStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  r->stream->SetSink(r->raw_sink);
  r->stream->SetGain(static_cast<float>(r->volume));
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
