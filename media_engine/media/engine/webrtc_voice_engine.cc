/*
 * Builds and runs webrtc audio streams for negotiated Opus codecs, and keeps the audio processing
 * module's switches in step with the track's options and the SDK configuration. Codec and
 * extension lists are first narrowed to what the engine handles; the Recreate methods then combine
 * them with a per-SSRC record to make a stream. Settings that must outlive a stream are kept in
 * that record and put back after each rebuild. Stopping a send stream unlinks the receive streams,
 * so AssociateStreams has to run once rebuilding is done. The channel's mutex_ guards the records,
 * and the processing options have locks of their own.
 */
#include "media/engine/webrtc_voice_engine.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "audio/audio_state.h"
#include "call/call.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace cricket {

namespace {

// The SSRC our receiver reports come from while nothing is sent.
constexpr uint32_t kReceiverOnlySsrc = 1;
// The stream texts go to the log at most this often.
constexpr int64_t kStreamLogIntervalMs = 10000;

// Accepts a codec only as opus/48000/2, with the name compared without regard to case; anything
// else gives nullopt, which MapAudioCodecs takes as "skip this entry". An entry signalled as
// opus/48000/1 is therefore dropped, not treated as mono.
std::optional<webrtc::SdpAudioFormat> FormatFor(const AudioCodec& codec) {
  // Opus is always signalled as 48000/2; the stereo parameter, not the channel count, says what is sent.
  if (strcasecmp(codec.name.c_str(), kOpusCodecName) != 0 || codec.clockrate != 48000 || codec.channels != 2)
    return std::nullopt;
  static const char* const kHonoured[] = {kCodecParamStereo,    kCodecParamSPropStereo,      kCodecParamUseInbandFec,
                                          kCodecParamUseDtx,    kCodecParamMinPTime,         kCodecParamPTime,
                                          kCodecParamMaxAverageBitrate, kCodecParamMaxPlaybackRate};
  webrtc::SdpAudioFormat::Parameters params;
  // Only parameters present in the codec are copied, so an absent one stays absent from the format
  // instead of becoming an empty string. Parameters outside the list are dropped silently.
  for (const char* name : kHonoured) {
    std::string value;
    if (codec.GetParam(name, &value)) params[name] = value;
  }
  return webrtc::SdpAudioFormat("opus", 48000, 2, std::move(params));
}

}  // namespace

// With a null module nothing is connected or applied, and later calls to SetTrackOptions only
// store the options.
VoiceEngineAudioOptions::VoiceEngineAudioOptions(rtc::scoped_refptr<webrtc::AudioProcessing> apm)
    : apm_(std::move(apm)) {
  if (!apm_) return;
  ZRtcGlobalConfig::Instance()->SignalConfigChanged.connect(this, &VoiceEngineAudioOptions::OnSDKConfigChanged);
  Apply();
}

VoiceEngineAudioOptions::~VoiceEngineAudioOptions() = default;

// Replaces the earlier options as a whole, so a field set for the previous track and unset in this
// one falls back to its default. Equal options return early and leave the module untouched.
void VoiceEngineAudioOptions::SetTrackOptions(const AudioOptions& options) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (options == track_options_) return;
    track_options_ = options;
  }
  // Runs after the inner scope has released mutex_, because Apply takes it again through
  // EffectiveOptions and a std::mutex can't be locked twice by one thread.
  Apply();
}

// Fills in the defaults first and lays the track's set fields over them. A track that sets only
// echo_cancellation to false ends up with echo cancellation off and gain control, noise
// suppression and the rest still at their defaults.
AudioOptions VoiceEngineAudioOptions::EffectiveOptions() const {
  AudioOptions o;
  o.echo_cancellation = true;
  o.auto_gain_control = true;
  o.noise_suppression = true;
  o.highpass_filter = true;
  o.typing_detection = true;
  // Read afresh on each call, so OnSDKConfigChanged only has to call Apply to pick up a new value.
  // A track that sets this field itself overrides the SDK switch.
  o.noise_suppression_ex = !ZRtcGlobalConfig::Instance()->noise_suppression_ex_disable.load();
  o.echo_control_mode = AudioOptions::kEchoControlCanceller;
  std::lock_guard<std::mutex> lock(mutex_);
  o.SetAll(track_options_);
  return o;
}

// Takes the existing configuration by value and changes only the fields assigned here, so module
// settings this class doesn't manage pass through unchanged. An unset switch counts as off.
webrtc::AudioProcessing::Config VoiceEngineAudioOptions::ToConfig(const AudioOptions& options,
                                                                  webrtc::AudioProcessing::Config config) {
  config.echo_canceller.enabled = options.echo_cancellation.value_or(false);
  config.echo_canceller.mobile_mode = false;
  config.echo_canceller.aec_process_mode = options.echo_control_mode.value_or(AudioOptions::kEchoControlCanceller);
  // Comparing an unset optional with a value gives false, so without a mode the screen flag is off
  // while the process mode above falls back to the canceller.
  config.echo_canceller.screen_mode = options.echo_control_mode == AudioOptions::kEchoControlScreen;
  config.gain_controller1.enabled = options.auto_gain_control.value_or(false);
  config.noise_suppression.enabled = options.noise_suppression.value_or(false);
  config.noise_suppression.level = webrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
  config.noise_suppression_ex.enabled = options.noise_suppression_ex.value_or(false);
  config.high_pass_filter.enabled = options.highpass_filter.value_or(false);
  // Typing detection reads the processing's voice detection.
  config.voice_detection.enabled = options.typing_detection.value_or(false);
  return config;
}

void VoiceEngineAudioOptions::OnSDKConfigChanged() { Apply(); }

void VoiceEngineAudioOptions::Apply() {
  if (!apm_) return;
  const AudioOptions options = EffectiveOptions();
  std::lock_guard<std::mutex> lock(apply_mutex_);
  // Starts from the module's current configuration, as ApplyConfig takes a complete one: starting
  // from a default Config would reset the settings ToConfig leaves alone.
  apm_->ApplyConfig(ToConfig(options, apm_->GetConfig()));
}

// Works in two passes because the RS-FEC entry may stand after the Opus entry it belongs to. With
// Opus at 111 followed by RS-FEC at 120, the result is one setting with codec id 111 and
// rsfec_payload_type 120. The RS-FEC entry itself gets no setting, since FormatFor rejects it.
std::vector<AudioCodecSettings> MapAudioCodecs(const std::vector<AudioCodec>& codecs) {
  std::vector<AudioCodecSettings> out;
  int rsfec_payload_type = -1;
  for (const AudioCodec& codec : codecs) {
    // The first RS-FEC entry with a usable id wins; one with an id out of range is passed over and
    // the search goes on.
    if (strcasecmp(codec.name.c_str(), kRsfecCodecName) == 0 && codec.id >= 0 && codec.id <= 127) {
      rsfec_payload_type = codec.id;
      break;
    }
  }
  for (const AudioCodec& codec : codecs) {
    // RTP payload types have seven bits, so ids outside 0..127 can't be put on the wire.
    if (codec.id < 0 || codec.id > 127) continue;
    std::optional<webrtc::SdpAudioFormat> format = FormatFor(codec);
    if (!format) continue;
    AudioCodecSettings s;
    s.codec = codec;
    s.format = std::move(*format);
    s.nack = codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    s.transport_cc = HasTransportCc(codec);
    // Each setting gets the same value, and RecreateRecvStream relies on that when it looks at the
    // first codec only.
    s.rsfec_payload_type = rsfec_payload_type;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<webrtc::RtpExtension> FilterAudioExtensions(const std::vector<webrtc::RtpExtension>& extensions) {
  // Transport-wide sequence numbers let the send-side estimate count the audio too.
  return FilterRtpExtensions(extensions, {webrtc::RtpExtension::kAudioLevelUri, webrtc::RtpExtension::kAbsSendTimeUri,
                                          webrtc::RtpExtension::kTransportSequenceNumberUri,
                                          webrtc::RtpExtension::kPtpTimeStampUri});
}

namespace {
// Matches by URI alone; the id negotiated for the extension plays no part.
bool HasTransportSequenceNumbers(const std::vector<webrtc::RtpExtension>& extensions) {
  for (const webrtc::RtpExtension& e : extensions)
    if (e.uri == webrtc::RtpExtension::kTransportSequenceNumberUri) return true;
  return false;
}
}  // namespace

WebRtcVoiceMediaChannel::WebRtcVoiceMediaChannel(const Config& config) : config_(config) {}

// The streams are stopped here because config_ and the other members of this class still exist at
// this point; they are gone by the time the base's destructor runs.
WebRtcVoiceMediaChannel::~WebRtcVoiceMediaChannel() { StopAllStreams(); }

// The format, nack and transport_cc are derived from the codec in MapAudioCodecs, so they aren't
// compared on their own. The RS-FEC payload type comes from another list entry and must be: Opus
// 111 with RS-FEC moving from 120 to 121 counts as a change.
bool WebRtcVoiceMediaChannel::SameCodec(const AudioCodecSettings& a, const AudioCodecSettings& b) {
  return a.codec == b.codec && a.rsfec_payload_type == b.rsfec_payload_type;
}

namespace {
// Gives 0 when the stream has no RS-FEC SSRC paired with its first SSRC, so 0 stands for "no FEC
// stream" in the stream configurations.
uint32_t FecRsSsrc(const StreamParams& sp) {
  uint32_t fec_ssrc = 0;
  return sp.GetFecRsSsrc(sp.first_ssrc(), &fec_ssrc) ? fec_ssrc : 0;
}
}  // namespace

// Clears the link on every built receive stream, whichever send stream it pointed at.
// AssociateStreams sets the links again.
void WebRtcVoiceMediaChannel::DissociateRecvStreams() {
  for (auto& [ssrc, r] : recv_streams_)
    if (r.stream) r.stream->AssociateSendStream(nullptr);
}

// Stops the stream but doesn't destroy it; RecreateSendStream does that afterwards, when no
// receive stream refers to it any more.
void WebRtcVoiceMediaChannel::StopSendStream(SendStream* s) {
  // No receive stream may keep pointing at the stream that goes.
  DissociateRecvStreams();
  if (s->stream) s->stream->Stop();
}

// Accepts a record whose stream was never built, which lets RecreateRecvStream call it without a
// check.
void WebRtcVoiceMediaChannel::StopRecvStream(RecvStream* r) {
  if (!r->stream) return;
  r->stream->AssociateSendStream(nullptr);
  r->stream->Stop();
}

bool WebRtcVoiceMediaChannel::SetAudioSend(uint32_t ssrc, bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  // Stored even when no stream is built yet; RecreateSendStream reads it to mute or unmute the
  // stream it makes.
  it->second.enabled = enable;
  if (it->second.stream) it->second.stream->SetMuted(!enable);
  return true;
}

bool WebRtcVoiceMediaChannel::SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer) {
  // Only the forwarder's target changes. The stream keeps pointing at the forwarder, so a new
  // observer needs no rebuild.
  return WithSendStream(ssrc, [&](SendStream& s) { s.observer->set_target(observer); });
}

bool WebRtcVoiceMediaChannel::SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer) {
  return WithRecvStream(ssrc, [&](RecvStream& r) { r.observer->set_target(observer); });
}

bool WebRtcVoiceMediaChannel::SetRawAudioSink(uint32_t ssrc, webrtc::AudioSinkInterface* sink) {
  return WithRecvStream(ssrc, [&](RecvStream& r) {
    // Remembered in the record so that RecreateRecvStream can hand the same sink to the next
    // stream.
    r.raw_sink = sink;
    if (r.stream) r.stream->SetSink(sink);
  });
}

bool WebRtcVoiceMediaChannel::SetOutputVolume(uint32_t ssrc, double volume) {
  // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
  // whereas testing for volume < 0 or volume > 10 would let it through. Both 0.0 and 10.0 are
  // accepted.
  if (!(volume >= 0.0 && volume <= 10.0)) return false;
  return WithRecvStream(ssrc, [&](RecvStream& r) {
    r.volume = volume;
    if (r.stream) r.stream->SetGain(static_cast<float>(volume));
  });
}

namespace {

VoiceSenderInfo SenderInfo(const webrtc::AudioSendStream::Stats& stream, int clock_rate) {
  VoiceSenderInfo info;
  info.local_stats.push_back(SsrcSenderInfo{stream.local_ssrc});
  info.payload_bytes_sent = stream.payload_bytes_sent;
  info.header_and_padding_bytes_sent = stream.header_and_padding_bytes_sent;
  info.retransmitted_bytes_sent = stream.retransmitted_bytes_sent;
  info.packets_sent = stream.packets_sent;
  info.retransmitted_packets_sent = stream.retransmitted_packets_sent;
  // Negative loss figures are raised to 0, so a count of -3 is shown as 0 and -3 never reaches the
  // reader.
  info.packets_lost = std::max(0, stream.packets_lost);
  info.fraction_lost = std::max(0.0f, stream.fraction_lost);
  info.rtt_ms = stream.rtt_ms;
  info.codec_name = stream.codec_name;
  info.codec_payload_type = stream.codec_payload_type;
  for (const webrtc::ReportBlockData& block : stream.report_block_datas) {
    // Keeps only the blocks about this stream's own media SSRC; a block about another SSRC, such
    // as that of the FEC stream, would otherwise be read as loss of the audio.
    if (block.report_block().source_ssrc == stream.local_ssrc)
      info.report_blocks.push_back(ReportBlockStatsInfo(block, clock_rate));
  }
  info.audio_level = stream.audio_level;
  info.typing_noise_detected = stream.typing_noise_detected;
  info.total_input_energy = stream.total_input_energy;
  info.total_input_duration = stream.total_input_duration;
  // A target of 0 or less leaves the field as it was constructed instead of reporting a bitrate of
  // 0.
  if (stream.target_bitrate_bps > 0) info.outbound_extra.target_media_bitrate = stream.target_bitrate_bps;
  const webrtc::AudioProcessingStats& apm = stream.apm_statistics;
  info.echo_return_loss = apm.echo_return_loss;
  info.echo_return_loss_enhancement = apm.echo_return_loss_enhancement;
  info.track_extra.residual_echo_likelihood = apm.residual_echo_likelihood;
  info.track_extra.residual_echo_likelihood_recent_max = apm.residual_echo_likelihood_recent_max;
  info.track_extra.dlnoise_process_ms = apm.dlnoise_process_ms;
  info.track_extra.dlnoise_process_ms_max = apm.dlnoise_process_ms_max;
  info.track_extra.dlnoise_overpro_rate = apm.dlnoise_overpro_rate;
  info.track_extra.dlnoise_model_ver = apm.dlnoise_model_ver;
  info.track_extra.dlnoise_process_enabled = apm.dlnoise_process_enabled;
  info.track_extra.aec_process_mode = apm.aec_process_mode;
  info.track_extra.apm_process_ms = apm.apm_process_ms;
  if (apm.delay_ms) info.track_extra.echo_delay_ms = apm.delay_ms;
  return info;
}

VoiceReceiverInfo ReceiverInfo(const webrtc::AudioReceiveStream::Stats& stream) {
  VoiceReceiverInfo info;
  info.local_stats.push_back(SsrcReceiverInfo{stream.remote_ssrc});
  info.payload_bytes_rcvd = stream.payload_bytes_rcvd;
  info.header_and_padding_bytes_rcvd = stream.header_and_padding_bytes_rcvd;
  info.packets_rcvd = static_cast<int>(stream.packets_rcvd);
  // Passed on as it is, without the floor at 0 that SenderInfo applies.
  info.packets_lost = stream.packets_lost;
  info.codec_name = stream.codec_name;
  info.codec_payload_type = stream.codec_payload_type;
  info.last_packet_received_timestamp_ms = stream.last_packet_received_timestamp_ms;
  info.nacks_sent = stream.nack_packets_sent;
  CopySenderReport(stream.sender_report, &info);
  info.jitter_ms = static_cast<int>(stream.jitter_ms);
  info.jitter_buffer_ms = static_cast<int>(stream.jitter_buffer_ms);
  info.jitter_buffer_preferred_ms = static_cast<int>(stream.jitter_buffer_preferred_ms);
  info.audio_level = stream.audio_level;
  info.total_output_energy = stream.total_output_energy;
  info.total_samples_received = stream.total_samples_received;
  info.total_output_duration = stream.total_output_duration;
  info.concealed_samples = stream.concealed_samples;
  info.silent_concealed_samples = stream.silent_concealed_samples;
  info.concealment_events = stream.concealment_events;
  info.jitter_buffer_delay_seconds = stream.jitter_buffer_delay_seconds;
  info.jitter_buffer_emitted_count = stream.jitter_buffer_emitted_count;
  info.inserted_samples_for_deceleration = stream.inserted_samples_for_deceleration;
  info.removed_samples_for_acceleration = stream.removed_samples_for_acceleration;
  info.jitter_buffer_flushes = stream.jitter_buffer_flushes;
  info.track_extra.in_band_fec_received_nb = stream.fec_packets_received;
  info.track_extra.in_band_fec_discarded_nb = stream.fec_packets_discarded;
  info.track_extra.expand_rate = stream.expand_rate;
  info.track_extra.speech_expand_rate = stream.speech_expand_rate;
  info.track_extra.preemptive_rate = stream.preemptive_expand_rate;
  info.track_extra.accelerate_rate = stream.accelerate_rate;
  // The two buffer sizes repeat the stream values already used for jitter_buffer_ms and
  // jitter_buffer_preferred_ms above, so the pairs have to be changed together.
  info.track_extra.current_buffer_size_ms = stream.jitter_buffer_ms;
  info.track_extra.preferred_buffer_size_ms = stream.jitter_buffer_preferred_ms;
  if (stream.remote_peer_id) info.extra.remote_peer_id = stream.remote_peer_id;
  info.extra.media_bitrate = stream.bitrate_bps;
  info.block_duration_ms = stream.block_duration_ms;
  info.render_duration_ms = stream.render_duration_ms;
  info.block_count = stream.block_count;
  info.block_revised_ms = stream.revised_ms;
  info.audio_frame_block_info = stream.block_info;
  info.is_register_produce = stream.is_register_produce;
  info.render_rtp_loss = stream.render_rtp_loss;
  info.remote_peer_id = stream.remote_peer_id;
  info.delay_estimate_ms = stream.delay_estimate_ms;
  info.expand_rate = stream.expand_rate;
  info.speech_expand_rate = stream.speech_expand_rate;
  info.decoding.calls_to_silence_generator = stream.decoding_calls_to_silence_generator;
  info.decoding.calls_to_neteq = stream.decoding_calls_to_neteq;
  info.decoding.decoded_normal = stream.decoding_normal;
  info.decoding.decoded_neteq_plc = stream.decoding_plc;
  info.decoding.decoded_codec_plc = stream.decoding_codec_plc;
  info.decoding.decoded_cng = stream.decoding_cng;
  info.decoding.decoded_plc_cng = stream.decoding_plc_cng;
  info.decoding.decoded_muted_output = stream.decoding_muted_output;
  info.capture_start_ntp_time_ms = stream.capture_start_ntp_time_ms;
  info.relative_packet_arrival_delay_seconds = stream.relative_packet_arrival_delay_seconds;
  info.interruption_count = stream.interruption_count;
  info.total_interruption_duration_ms = stream.total_interruption_duration_ms;
  info.avg_audio_sample_interval = stream.avg_audio_sample_interval_ms;
  info.avg_get_audio_use = stream.avg_get_audio_use_ms;
  info.fec_type = stream.fec_type;
  info.e2e_delay = stream.e2e_delay;
  if (stream.e2e_delay) SetE2EDelayFields(*stream.e2e_delay, &info.extra);
  info.jitter_buffer_avg_ms = stream.jitter_buffer_avg_ms;
  info.jitter_avg_ms = stream.jitter_avg_ms;
  info.rtt_avg_ms = stream.rtt_avg_ms;
  // A negative round-trip time becomes 0: -1 is reported as 0, while 85 stays 85.
  info.rtt = static_cast<int>(std::max<int64_t>(stream.rtt_ms, 0));
  info.loss_avg = stream.loss_avg;
  info.audio_level_avg_db = stream.audio_level_avg_db;
  info.fec_packets_received = stream.fec_packets_received;
  info.fec_packets_discarded = stream.fec_packets_discarded;
  info.secondary_decoded_rate = stream.secondary_decoded_rate;
  info.secondary_discarded_rate = stream.secondary_discarded_rate;
  info.rtp_recover = stream.recover;
  return info;
}

}  // namespace

// Appends to the lists in info without clearing them, so one object can gather several channels.
// Records without a built stream are left out. The lock is held throughout, so streams and codecs
// come from the same state.
void WebRtcVoiceMediaChannel::GetStats(VoiceMediaInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int clock_rate = send_codec_ ? send_codec_->codec.clockrate : 48000;
  // The sizes on entry mark where this channel's entries begin, so the log below skips those that
  // were already in the lists.
  const size_t senders_before = info->senders.size();
  const size_t receivers_before = info->receivers.size();
  for (const auto& [ssrc, s] : send_streams_) {
    if (s.stream) info->senders.push_back(SenderInfo(s.stream->GetStats(!recv_streams_.empty()), clock_rate));
  }
  for (const auto& [ssrc, r] : recv_streams_) {
    // The window figures (rates) are read by this caller alone.
    if (r.stream) info->receivers.push_back(ReceiverInfo(r.stream->GetStats(true)));
  }
  const int64_t now_ms = config_.clock->TimeInMilliseconds();
  // The initial -1 makes the first call log at once. After a log at 5000 ms, a call at 14999 is
  // quiet and one at 15000 logs again. The time is taken even when there are no streams, so a
  // stream added just afterwards may wait up to ten seconds to appear.
  if (last_stream_log_ms_ < 0 || now_ms - last_stream_log_ms_ >= kStreamLogIntervalMs) {
    last_stream_log_ms_ = now_ms;
    for (size_t i = senders_before; i < info->senders.size(); ++i)
      RTC_LOG(LS_INFO) << "AudioSendStream " << VoiceSenderInfoToString(info->senders[i]);
    for (size_t i = receivers_before; i < info->receivers.size(); ++i)
      RTC_LOG(LS_INFO) << "AudioReceiveStream " << VoiceReceiverInfoToString(info->receivers[i]);
  }
  if (send_codec_) {
    // Keyed by payload type, so an entry already in info under the same id is overwritten.
    info->send_codecs[send_codec_->codec.id] =
        CodecStatsInfo(send_codec_->codec, "audio", static_cast<int>(send_codec_->codec.channels));
  }
  for (const AudioCodecSettings& codec : recv_codecs_) {
    info->receive_codecs[codec.codec.id] =
        CodecStatsInfo(codec.codec, "audio", static_cast<int>(codec.codec.channels));
  }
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
  // Passes false, unlike GetStats, so that the window figures stay with that one reader.
  return stream->GetStats(false);
}

std::optional<webrtc::E2EDelayInfo> WebRtcVoiceMediaChannel::GetE2EDelay(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::AudioReceiveStream* stream = FindStream(recv_streams_, ssrc);
  if (!stream) {
    RTC_LOG(LS_ERROR) << "GetE2EDelay For Audio failed with ssrc " << ssrc;
    return std::nullopt;
  }
  return stream->GetE2EDelay();
}

void WebRtcVoiceMediaChannel::SetStreamId(uint32_t ssrc, const std::string& stream_id) {
  if (!WithRecvStream(ssrc, [&](RecvStream& r) {
        // Kept in the record as well, since a rebuilt stream starts without an id.
        r.stream_id = stream_id;
        if (r.stream) r.stream->SetStreamId(stream_id);
      })) {
    RTC_LOG(LS_ERROR) << "SetStreamId For Audio failed with ssrc " << ssrc;
  }
}

webrtc::ZRTCAudioLevel WebRtcVoiceMediaChannel::GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (is_send) {
    if (webrtc::AudioSendStream* stream = FindStream(send_streams_, ssrc)) return stream->GetAudioLevel();
    RTC_LOG(LS_ERROR) << "GetAudioLevelBySSrc send_streams_ failed with ssrc " << ssrc;
    return 0;
  }
  if (webrtc::AudioReceiveStream* stream = FindStream(recv_streams_, ssrc)) return stream->GetAudioLevel();
  RTC_LOG(LS_ERROR) << "GetAudioLevelBySSrc recv_streams_ failed with ssrc " << ssrc;
  return 0;
}

// Takes the first send record that has a stream and skips those not built. If there is none, first
// stays null and the receive streams are unlinked.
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

// Tears down the old stream before building the new one. Without a codec or transport the record
// simply stays without a stream, and a later call can build it. Receive streams aren't linked
// here; that is left to AssociateStreams.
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
  if (send_codec_->rsfec_payload_type >= 0) config.rtp.audio_fec_ssrc = FecRsSsrc(s->sp);
  webrtc::AudioSendStream::Config::SendCodecConfig codec(send_codec_->codec.id, send_codec_->format);
  codec.nack_enabled = send_codec_->nack;
  // With transport-wide feedback the packets go through the call's pacer, which numbers them.
  codec.transport_cc_enabled = send_codec_->transport_cc && HasTransportSequenceNumbers(send_extensions_);
  // Pacing follows transport-wide feedback, which needs both the codec's feedback parameter and
  // the negotiated extension. If either is missing, the stream is not paced.
  config.paced = codec.transport_cc_enabled;
  // Unpaced packets get no transport-wide number, so the extension is taken out of this stream's
  // configuration. Only the copy changes; send_extensions_ keeps it for the next rebuild.
  if (!codec.transport_cc_enabled) {
    config.rtp.extensions.erase(std::remove_if(config.rtp.extensions.begin(), config.rtp.extensions.end(),
                                               [](const webrtc::RtpExtension& e) {
                                                 return e.uri == webrtc::RtpExtension::kTransportSequenceNumberUri;
                                               }),
                                config.rtp.extensions.end());
  }
  config.send_codec = codec;
  config.encoder_factory = config_.encoder_factory;
  // The stream gets the forwarder owned by the record, which survives rebuilds. It is declared
  // before the stream in the struct, so it is also destroyed after it.
  config.observer = s->observer.get();
  s->stream = webrtc::AudioSendStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!s->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no send stream for SSRC " << config.rtp.ssrc;
    return;
  }
  // Set before Start, so a stream without an attached track doesn't begin by sending captured
  // audio.
  s->stream->SetMuted(!s->enabled);
  if (sending_) s->stream->Start();
}

// Reports this channel as the source in place of the pointer it was given. The sink is loaded
// once, so the null check and the call use the same value, and the channel's lock isn't taken.
void WebRtcVoiceMediaChannel::OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  if (AudioFirstFrameReceivedCallback* sink = first_frame_sink_.load()) sink->OnAudioFirstPacketReceived(this, ssrc, abs_tm);
}

// Follows the same order as the send side: stop, destroy, then build if there are codecs and a
// transport. If creation fails, the record keeps its settings for the next attempt.
void WebRtcVoiceMediaChannel::RecreateRecvStream(RecvStream* r) {
  StopRecvStream(r);
  r->stream.reset();
  if (recv_codecs_.empty() || !transport_) return;
  webrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = r->sp.first_ssrc();
  // Reports use the SSRC of the first send record, even if its stream isn't built. With a first
  // record of 5000 the local SSRC is 5000; with no records it is kReceiverOnlySsrc.
  config.rtp.local_ssrc = send_streams_.empty() ? kReceiverOnlySsrc : send_streams_.begin()->first;
  config.rtp.extensions = recv_extensions_;
  // The first codec is enough, as MapAudioCodecs gives each setting the same RS-FEC payload type,
  // and the list was checked for being empty above.
  if (recv_codecs_.front().rsfec_payload_type >= 0) config.rtp.remote_fec_ssrc = FecRsSsrc(r->sp);
  config.rtcp_send_transport = transport_;
  bool transport_cc = false;
  // One stream decodes whichever of these payload types arrives, so each gets a decoder entry, and
  // feedback is wanted as soon as one codec negotiated it. NACK below is decided the same way.
  for (const AudioCodecSettings& c : recv_codecs_) {
    config.decoder_map[c.codec.id] = c.format;
    transport_cc = transport_cc || c.transport_cc;
  }
  config.rtp.transport_cc = transport_cc && HasTransportSequenceNumbers(recv_extensions_);
  config.decoder_factory = config_.decoder_factory;
  for (const AudioCodecSettings& c : recv_codecs_) config.rtp.nack_enabled = config.rtp.nack_enabled || c.nack;
  // Streams in the same sync group are played out in step, so audio is matched to video through
  // the shared stream id.
  config.sync_group = r->sp.first_stream_id();
  config.observer = r->observer.get();
  config.first_frame_observer = this;
  r->stream = webrtc::AudioReceiveStream::Create(config, config_.audio_state, config_.call, config_.clock);
  if (!r->stream) {
    RTC_LOG(LS_ERROR) << "WebRtcVoiceMediaChannel: no receive stream for SSRC " << config.rtp.remote_ssrc;
    return;
  }
  // Puts the remembered sink, gain and id back before Start, so the first audio played already has
  // them.
  r->stream->SetSink(r->raw_sink);
  r->stream->SetGain(static_cast<float>(r->volume));
  if (!r->stream_id.empty()) r->stream->SetStreamId(r->stream_id);
  if (receiving_) r->stream->Start();
}

}  // namespace cricket
