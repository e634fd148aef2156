#include "audio/audio_send_stream.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "audio/audio_level.h"
#include "audio/audio_state.h"
#include "audio/channel_send.h"
#include "audio/remix_resample.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_queue.h"

namespace webrtc {
namespace {

// Frames between updates of the reported input level (as the receive side: about 100 ms).
constexpr int kLevelUpdateFrames = 10;

}  // namespace

std::string AudioSendStream::Config::ToString() const {
  std::ostringstream out;
  out << "{rtp: {ssrc: " << rtp.ssrc << ", extensions: " << rtp.extensions.size() << ", mid: " << rtp.mid
      << ", c_name: " << rtp.c_name << "}, send_transport: " << (send_transport ? "(Transport)" : "null")
      << ", paced: " << (paced ? "true" : "false") << ", send_codec: ";
  if (send_codec) {
    out << "{payload_type: " << send_codec->payload_type << ", format: " << send_codec->format.name << "/"
        << send_codec->format.clockrate_hz << "/" << send_codec->format.num_channels << "}";
  } else {
    out << "none";
  }
  out << "}";
  return out.str();
}

std::unique_ptr<AudioSendStream> AudioSendStream::Create(const Config& config,
                                                         const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                                         Call* call, Clock* clock) {
  if (!config.send_transport || config.rtp.ssrc == 0 || !audio_state || !call || !clock ||
      !config.send_codec || !config.encoder_factory) {
    RTC_LOG(LS_ERROR) << "AudioSendStream: unusable configuration " << config.ToString();
    return nullptr;
  }
  std::unique_ptr<AudioSendStream> stream(new AudioSendStream(config, audio_state, call, clock));
  if (!stream->ApplyCodec(config) || !stream->ApplyExtensions(config)) return nullptr;
  Call::SendStreamConfig call_config;
  call_config.media_type = MediaType::AUDIO;
  call_config.rtp_rtcp = stream->channel_send_->GetRtpRtcp();
  stream->call_stream_ = call->CreateSendStream(call_config);
  if (!stream->call_stream_) return nullptr;
  call->GetModuleProcessThread()->RegisterModule(stream->channel_send_->GetRtpRtcp(), RTC_FROM_HERE);
  stream->registered_with_process_thread_ = true;
  RTC_LOG(LS_INFO) << "AudioSendStream: " << config.ToString();
  return stream;
}

AudioSendStream::AudioSendStream(const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                 Call* call, Clock* clock)
    : config_(config),
      ssrc_(config.rtp.ssrc),
      observer_(config.observer),
      audio_state_(audio_state),
      call_(call),
      clock_(clock) {
  voe::ChannelSend::Config channel_config;
  channel_config.clock = clock_;
  channel_config.rtp_transport = config.send_transport;
  channel_config.ssrc = config.rtp.ssrc;
  channel_config.transport_controller = config.paced ? call->GetTransportControllerSend() : nullptr;
  channel_config.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  channel_config.nack_history_packets =
      config.send_codec && config.send_codec->nack_enabled ? 600 : 0;
  channel_send_ = std::make_unique<voe::ChannelSend>(channel_config);
  if (!config.rtp.c_name.empty()) channel_send_->SetRTCP_CNAME(config.rtp.c_name);
  if (!config.rtp.mid.empty()) channel_send_->SetMid(config.rtp.mid);
  channel_send_->GetRtpRtcp()->RegisterReliableRTCPMonitor(this);
}

std::vector<rtcp::RTCPReliableType> AudioSendStream::ReliableRTCPTypes() const {
  return {rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo};
}

void AudioSendStream::OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) {
  RtpTransportControllerSendInterface* transport = call_ ? call_->GetTransportControllerSend() : nullptr;
  if (!transport || type != rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo) return;
  PeerNetworkFeedback* const feedback = transport->GetPeerNetworkFeedback();
  BitrateAllocatorObserver* const identity = this;
  transport->GetWorkerQueue()->PostTask([feedback, identity, payload] {
    constexpr int kAudioMediaKind = 0;
    feedback->OnReliableRTCP(identity, static_cast<uint8_t>(rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo),
                             kAudioMediaKind, rtc::ArrayView<const uint8_t>(payload.cdata(), payload.size()));
  });
}

AudioSendStream::~AudioSendStream() {
  Stop();
  if (registered_with_process_thread_) call_->GetModuleProcessThread()->DeRegisterModule(channel_send_->GetRtpRtcp());
  if (call_stream_) call_->DestroySendStream(call_stream_);
}

bool AudioSendStream::ApplyCodec(const Config& config) {
  const Config::SendCodecConfig& codec = *config.send_codec;
  std::unique_ptr<AudioEncoder> encoder = config.encoder_factory->MakeAudioEncoder(codec.payload_type, codec.format);
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "AudioSendStream: no encoder for " << codec.format.name << "/" << codec.format.clockrate_hz;
    return false;
  }
  if (codec.target_bitrate_bps) encoder->OnReceivedTargetAudioBitrate(*codec.target_bitrate_bps);
  const int configured_bps = encoder->GetTargetBitrate();
  if (!channel_send_->SetEncoder(codec.payload_type, codec.format.name, std::move(encoder))) return false;
  configured_bitrate_bps_ = configured_bps;
  bool sending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    sending = sending_;
  }
  // Outside our lock: the capture thread takes the transport's lock and then ours.
  if (sending) {
    InternalState(audio_state_)->AddSendingStream(this, channel_send_->encoder_sample_rate_hz(),
                                                  channel_send_->encoder_num_channels());
    if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
      allocator->AddObserver(this, AllocationConfig());
  }
  return true;
}

bool AudioSendStream::ApplyExtensions(const Config& config) {
  channel_send_->SetSendAudioLevelIndicationStatus(false, 0);
  channel_send_->GetRtpRtcp()->DeregisterSendRtpHeaderExtension(RtpExtension::kTransportSequenceNumberUri);
  for (const RtpExtension& extension : config.rtp.extensions) {
    bool ok = true;
    if (extension.uri == RtpExtension::kAudioLevelUri) {
      ok = channel_send_->SetSendAudioLevelIndicationStatus(true, extension.id);
    } else if (extension.uri == RtpExtension::kTransportSequenceNumberUri) {
      ok = channel_send_->RegisterHeaderExtension(extension.uri, extension.id);
    }
    if (!ok) {
      RTC_LOG(LS_ERROR) << "AudioSendStream: extension " << extension.uri << " id " << extension.id << " refused";
      return false;
    }
  }
  return true;
}

bool AudioSendStream::Reconfigure(const Config& config) {
  if (config.rtp.ssrc != config_.rtp.ssrc || config.send_transport != config_.send_transport ||
      !config.send_codec || !config.encoder_factory || config.paced != config_.paced) {
    RTC_LOG(LS_ERROR) << "AudioSendStream::Reconfigure: SSRC, transport and pacing are fixed; needs a codec";
    return false;
  }
  // Try the new encoder before touching the running one.
  if (!config.encoder_factory->MakeAudioEncoder(config.send_codec->payload_type, config.send_codec->format)) {
    RTC_LOG(LS_ERROR) << "AudioSendStream::Reconfigure: no encoder for " << config.send_codec->format.name;
    return false;
  }
  if (!ApplyExtensions(config)) {
    ApplyExtensions(config_);
    return false;
  }
  if (!ApplyCodec(config)) {
    ApplyExtensions(config_);
    return false;
  }
  config_ = config;
  return true;
}

void AudioSendStream::Start() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (sending_) return;
    sending_ = true;
  }
  channel_send_->StartSend();
  InternalState(audio_state_)->AddSendingStream(this, channel_send_->encoder_sample_rate_hz(),
                                                channel_send_->encoder_num_channels());
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
    allocator->AddObserver(this, AllocationConfig());
}

MediaStreamAllocationConfig AudioSendStream::AllocationConfig() const {
  // Opus' floor; the encoder's own rate (its configuration's, else its default) is the most it asks for.
  constexpr uint32_t kMinBitrateBps = 6000;
  constexpr uint32_t kDefaultMaxBitrateBps = 32000;
  MediaStreamAllocationConfig allocation;
  const int configured = configured_bitrate_bps_.load();
  allocation.min_bitrate_bps = kMinBitrateBps;
  allocation.max_bitrate_bps =
      configured > 0 ? std::max<uint32_t>(static_cast<uint32_t>(configured), kMinBitrateBps) : kDefaultMaxBitrateBps;
  return allocation;
}

uint32_t AudioSendStream::OnBitrateUpdated(BitrateAllocationUpdate update) {
  // Zero before the first estimate: the encoder keeps its own rate.
  if (update.target_bitrate.bps() > 0) {
    const MediaStreamAllocationConfig limits = AllocationConfig();
    const int64_t bps = std::clamp<int64_t>(update.target_bitrate.bps(), limits.min_bitrate_bps, limits.max_bitrate_bps);
    channel_send_->OnTargetBitrate(static_cast<int>(bps));
  }
  return 0;
}

void AudioSendStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!sending_) return;
    sending_ = false;
  }
  InternalState(audio_state_)->RemoveSendingStream(this);
  channel_send_->StopSend();
  // Waits for the allocation's queue: no lock of ours is held.
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator()) allocator->RemoveObserver(this);
}

bool AudioSendStream::IsSending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sending_;
}

void AudioSendStream::SetMuted(bool muted) {
  std::lock_guard<std::mutex> lock(lock_);
  muted_ = muted;
}

void AudioSendStream::SendAudioData(std::unique_ptr<AudioFrame> audio_frame) {
  if (!audio_frame) return;
  const int rate = channel_send_->encoder_sample_rate_hz();
  const size_t channels = channel_send_->encoder_num_channels();
  if (rate <= 0 || channels == 0) return;
  std::optional<ZRTCAudioLevel> level;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!sending_) return;
    if (audio_frame->sample_rate_hz() != rate || audio_frame->num_channels() != channels) {
      auto converted = std::make_unique<AudioFrame>();
      converted->sample_rate_hz_ = rate;
      converted->num_channels_ = channels;
      voe::RemixAndResample(*audio_frame, &resampler_, converted.get());
      audio_frame = std::move(converted);
    }
    if (muted_) audio_frame->Mute();
    // Input level and energy, as the statistics report them.
    const int16_t* data = audio_frame->data();
    const size_t samples = audio_frame->samples();
    double sum_of_squares = 0.0;
    for (size_t i = 0; i < samples; ++i) {
      const int16_t magnitude = data[i] == -32768 ? 32767 : static_cast<int16_t>(std::abs(data[i]));
      level_max_ = std::max(level_max_, magnitude);
      sum_of_squares += static_cast<double>(data[i]) * data[i];
    }
    const double energy = sum_of_squares / (32768.0 * 32768.0);
    level_energy_ += sum_of_squares;
    level_samples_ += samples;
    if (++level_frames_ >= kLevelUpdateFrames) {
      audio_level_ = level_max_;
      level_max_ = 0;
      level_frames_ = 0;
      level = StreamAudioLevel(ssrc_, AudioLevelDbov(level_energy_, level_samples_));
      last_level_ = *level;
      level_energy_ = 0.0;
      level_samples_ = 0;
    }
    if (samples > 0) {
      const double duration = static_cast<double>(audio_frame->samples_per_channel()) / rate;
      total_input_energy_ += energy / samples * duration;
      total_input_duration_ += duration;
    }
  }
  if (level && observer_) observer_->OnAudioLevel(*level);
  channel_send_->ProcessAndEncodeAudio(std::move(audio_frame));
}

void AudioSendStream::SendEncodedData(const uint8_t* payload, size_t size, const AudioEncoder::EncodedInfo& info) {
  if (!payload || size == 0) return;
  channel_send_->SendEncodedAudio(rtc::ArrayView<const uint8_t>(payload, size), info);
}

AudioSendStream::Stats AudioSendStream::GetStats(bool has_remote_tracks) const {
  Stats stats;
  if (AudioProcessing* apm = audio_state_->audio_processing()) stats.apm_statistics = apm->GetStatistics(has_remote_tracks);
  stats.local_ssrc = config_.rtp.ssrc;
  voe::ChannelSendStatistics channel = channel_send_->GetRTCPStatistics();
  stats.payload_bytes_sent = channel.payload_bytes_sent;
  stats.header_and_padding_bytes_sent = channel.header_and_padding_bytes_sent;
  stats.retransmitted_bytes_sent = channel.retransmitted_bytes_sent;
  stats.packets_sent = channel.packets_sent;
  stats.retransmitted_packets_sent = channel.retransmitted_packets_sent;
  stats.packets_lost = channel.packets_lost;
  stats.fraction_lost = channel.fraction_lost;
  stats.rtt_ms = channel.rtt_ms;
  if (config_.send_codec) {
    stats.codec_name = config_.send_codec->format.name;
    stats.codec_payload_type = config_.send_codec->payload_type;
    const int clock_rate = config_.send_codec->format.clockrate_hz;
    if (clock_rate > 0 && channel.packets_lost >= 0) {
      stats.jitter_ms = static_cast<int32_t>(channel.jitter_samples / (clock_rate / 1000));
    }
  }
  stats.target_bitrate_bps = channel_send_->GetTargetBitrate();
  stats.report_block_datas = channel_send_->GetRemoteRTCPReportBlocks();
  std::lock_guard<std::mutex> lock(lock_);
  stats.muted = muted_;
  stats.audio_level = audio_level_;
  stats.total_input_energy = total_input_energy_;
  stats.total_input_duration = total_input_duration_;
  return stats;
}

ZRTCAudioLevel AudioSendStream::GetAudioLevel() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_level_;
}

int AudioSendStream::send_sample_rate_hz() const { return channel_send_->encoder_sample_rate_hz(); }

size_t AudioSendStream::send_num_channels() const { return channel_send_->encoder_num_channels(); }

}  // namespace webrtc
