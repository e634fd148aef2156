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

bool SameCodecs(const std::vector<AudioCodecSettings>& a, const std::vector<AudioCodecSettings>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].codec != b[i].codec) return false;
  return true;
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
  static const char* const kSupported[] = {webrtc::RtpExtension::kAudioLevelUri,
                                           webrtc::RtpExtension::kAbsSendTimeUri};
  std::vector<webrtc::RtpExtension> out;
  for (const webrtc::RtpExtension& e : extensions) {
    if (e.id < 1 || e.id > 14) continue;
    for (const char* uri : kSupported)
      if (e.uri == uri) out.push_back(e);
  }
  return out;
}

WebRtcVoiceMediaChannel::WebRtcVoiceMediaChannel(const Config& config) : config_(config) {}

WebRtcVoiceMediaChannel::~WebRtcVoiceMediaChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Receive streams hold a pointer to their associated send stream: they go first.
  for (auto& [ssrc, r] : recv_streams_) {
    if (!r.stream) continue;
    r.stream->AssociateSendStream(nullptr);
    r.stream->Stop();
  }
  recv_streams_.clear();
  for (auto& [ssrc, s] : send_streams_)
    if (s.stream) s.stream->Stop();
  send_streams_.clear();
}

void WebRtcVoiceMediaChannel::SetInterface(webrtc::Transport* transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transport_ == transport) return;
  transport_ = transport;
  for (auto& [ssrc, r] : recv_streams_) RecreateRecvStream(&r);
  for (auto& [ssrc, s] : send_streams_) RecreateSendStream(&s);
  AssociateStreams();
}

bool WebRtcVoiceMediaChannel::SetSendParameters(const AudioSendParameters& params) {
  std::vector<AudioCodecSettings> codecs = MapAudioCodecs(params.codecs);
  if (codecs.empty()) return false;
  std::vector<webrtc::RtpExtension> extensions = FilterAudioExtensions(params.extensions);
  std::lock_guard<std::mutex> lock(mutex_);
  const AudioCodecSettings& first = codecs.front();
  if (send_codec_ && send_codec_->codec == first.codec && send_extensions_ == extensions) return true;
  send_codec_ = first;
  send_extensions_ = std::move(extensions);
  for (auto& [ssrc, s] : send_streams_) RecreateSendStream(&s);
  AssociateStreams();
  return true;
}

bool WebRtcVoiceMediaChannel::SetRecvParameters(const AudioRecvParameters& params) {
  std::vector<AudioCodecSettings> codecs = MapAudioCodecs(params.codecs);
  if (codecs.empty()) return false;
  std::vector<webrtc::RtpExtension> extensions = FilterAudioExtensions(params.extensions);
  std::lock_guard<std::mutex> lock(mutex_);
  if (SameCodecs(recv_codecs_, codecs) && recv_extensions_ == extensions) return true;
  recv_codecs_ = std::move(codecs);
  recv_extensions_ = std::move(extensions);
  for (auto& [ssrc, r] : recv_streams_) RecreateRecvStream(&r);
  AssociateStreams();
  return true;
}

bool WebRtcVoiceMediaChannel::AddSendStream(const StreamParams& sp) {
  const uint32_t ssrc = sp.first_ssrc();
  if (ssrc == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (send_streams_.count(ssrc)) return false;
  SendStream& s = send_streams_[ssrc];
  s.sp = sp;
  RecreateSendStream(&s);
  AssociateStreams();
  return true;
}

bool WebRtcVoiceMediaChannel::RemoveSendStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  for (auto& [rssrc, r] : recv_streams_)
    if (r.stream) r.stream->AssociateSendStream(nullptr);
  if (it->second.stream) it->second.stream->Stop();
  send_streams_.erase(it);
  AssociateStreams();
  return true;
}

bool WebRtcVoiceMediaChannel::AddRecvStream(const StreamParams& sp) {
  const uint32_t ssrc = sp.first_ssrc();
  if (ssrc == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (recv_streams_.count(ssrc)) return false;
  RecvStream& r = recv_streams_[ssrc];
  r.sp = sp;
  RecreateRecvStream(&r);
  AssociateStreams();
  return true;
}

bool WebRtcVoiceMediaChannel::RemoveRecvStream(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) return false;
  if (it->second.stream) {
    it->second.stream->AssociateSendStream(nullptr);
    it->second.stream->Stop();
  }
  recv_streams_.erase(it);
  return true;
}

void WebRtcVoiceMediaChannel::SetSend(bool send) {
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

void WebRtcVoiceMediaChannel::SetReceive(bool receive) {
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

bool WebRtcVoiceMediaChannel::sending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sending_;
}

bool WebRtcVoiceMediaChannel::receiving() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receiving_;
}

bool WebRtcVoiceMediaChannel::SetAudioSend(uint32_t ssrc, bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  it->second.enabled = enable;
  if (it->second.stream) it->second.stream->SetMuted(!enable);
  return true;
}

std::optional<AudioCodecSettings> WebRtcVoiceMediaChannel::send_codec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_codec_;
}

std::vector<uint32_t> WebRtcVoiceMediaChannel::send_ssrcs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> out;
  for (const auto& [ssrc, s] : send_streams_) out.push_back(ssrc);
  return out;
}

std::vector<uint32_t> WebRtcVoiceMediaChannel::recv_ssrcs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> out;
  for (const auto& [ssrc, r] : recv_streams_) out.push_back(ssrc);
  return out;
}

std::optional<webrtc::AudioSendStream::Stats> WebRtcVoiceMediaChannel::GetSendStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end() || !it->second.stream) return std::nullopt;
  return it->second.stream->GetStats();
}

std::optional<webrtc::AudioReceiveStream::Stats> WebRtcVoiceMediaChannel::GetReceiveStats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end() || !it->second.stream) return std::nullopt;
  return it->second.stream->GetStats(false);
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
    // No receive stream may keep pointing at the stream that goes.
    for (auto& [ssrc, r] : recv_streams_)
      if (r.stream) r.stream->AssociateSendStream(nullptr);
    s->stream->Stop();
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
  s->stream = webrtc::AudioSendStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no send stream for SSRC " << config.rtp.ssrc;
    return;
  }
  s->stream->SetMuted(!s->enabled);
  if (sending_) s->stream->Start();
}

void WebRtcVoiceMediaChannel::RecreateRecvStream(RecvStream* r) {
  if (r->stream) {
    r->stream->AssociateSendStream(nullptr);
    r->stream->Stop();
    r->stream.reset();
  }
  if (recv_codecs_.empty() || !transport_) return;
  webrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = r->sp.first_ssrc();
  config.rtp.local_ssrc = send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
  config.rtp.extensions = recv_extensions_;
  config.rtcp_send_transport = transport_;
  for (const AudioCodecSettings& c : recv_codecs_) config.decoder_map[c.codec.id] = c.format;
  config.decoder_factory = config_.decoder_factory;
  config.sync_group = r->sp.first_stream_id();
  r->stream = webrtc::AudioReceiveStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
