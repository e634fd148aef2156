/*
 * Carries one outgoing audio stream from PCM frames, or payloads coded elsewhere, to RTP packets.
 * Both routes take their RTP time from one counter and end in SendEncoded. encoder_lock_ guards
 * the encoder, its payload type and name, that counter and the level sums, and is released before
 * a packet goes out. Incoming RTCP enters at ReceivedRTCPPacket, and its results steer the encoder
 * and the audio FEC. Audio leaves only after SetEncoder and StartSend; until then frames are
 * dropped.
 */
#include "audio/channel_send.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/audio_fec_controller.h"
#include "audio/audio_level.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace voe {

void FecBurstLossLengthObserver::OnRemoteBurstLossLength(uint64_t word) { channel_->OnBurstLossLength(word); }

void RemoteRecentRtpQualityObserver::OnRemoteRecentRtpQuality(uint64_t word) {
  channel_->OnRemoteRecentRtpQuality(word);
}

// allocate_mode_ is read from the global config once, so a later config change does not move
// burst-loss reports between the FEC sender and the controller.
ChannelSend::ChannelSend(const Config& config)
    : clock_(config.clock),
      ssrc_(config.ssrc),
      allocate_mode_(ZRtcGlobalConfig::Instance()->enable_audio_allocate_bitrate) {
  RTC_CHECK(clock_);
  RTC_CHECK(config.rtp_transport);
  RtpRtcp::Configuration rtp_config;
  rtp_config.audio = true;
  rtp_config.clock = clock_;
  rtp_config.outgoing_transport = config.rtp_transport;
  rtp_config.local_media_ssrc = ssrc_;
  rtp_config.enable_ptp_time_rtp_ext = ZRtcGlobalConfig::Instance()->enable_ptp_time_rtp_ext;
  rtp_config.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  rtp_config.report_block_data_observer = this;
  rtp_config.rtt_stats = this;
  rtp_config.recent_rtp_quality_observer = &recent_quality_observer_;
  if (config.audio_fec_ssrc != 0) {
    rtp_config.fec_send_ssrc = config.audio_fec_ssrc;
    rtp_config.burst_loss_length_observer = &burst_loss_observer_;
    rtp_config.enable_audio_burst_loss_fec = ZRtcGlobalConfig::Instance()->enable_audio_burst_loss_fec;
  }
  if (config.transport_controller) {
    rtp_config.paced_sender = config.transport_controller->packet_sender();
    rtp_config.transport_feedback_callback = config.transport_controller->transport_feedback_observer();
    rtp_config.bandwidth_callback = config.transport_controller->GetBandwidthObserver();
  }
  rtp_rtcp_ = RtpRtcp::Create(rtp_config);
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);
  if (config.nack_history_packets > 0) rtp_rtcp_->SetStorePacketsStatus(true, config.nack_history_packets);
  std::unique_ptr<AudioFECSender> fec_sender;
  if (config.audio_fec_ssrc != 0) {
    RTC_LOG(LS_INFO) << "[AudioFEC] Create AudioFECSender:" << config.audio_fec_ssrc << " -> " << ssrc_;
    fec_sender = std::make_unique<AudioFECSender>(kAudioFecPayloadType, config.audio_fec_ssrc, ssrc_,
                                                  config.fec_rate_observer);
  }
  // The downcast relies on RtpRtcp::Create returning a ModuleRtpRtcpImpl. The packetizer uses that
  // module's RTP sender, so the module must outlive it; the member order in the header ensures
  // this. fec_sender is null when no FEC SSRC is set.
  rtp_sender_audio_ = std::make_unique<RTPSenderAudio>(
      clock_, static_cast<ModuleRtpRtcpImpl*>(rtp_rtcp_.get())->RtpSender(), std::move(fec_sender));
}

ChannelSend::~ChannelSend() { StopSend(); }

// The payload is registered first and the encoder swapped last, so a refusal leaves the earlier
// encoder in use. The RTP time is not reset, so a codec change continues the same timeline.
bool ChannelSend::SetEncoder(int payload_type, const std::string& payload_name,
                             std::unique_ptr<AudioEncoder> encoder) {
  if (!encoder || payload_type < 0 || payload_type > 127) {
    RTC_LOG(LS_ERROR) << "SetEncoder: no encoder or payload type " << payload_type << " out of range";
    return false;
  }
  const int rtp_rate = encoder->RtpTimestampRateHz();
  if (rtp_sender_audio_->RegisterAudioPayload(payload_name, static_cast<int8_t>(payload_type),
                                              static_cast<uint32_t>(rtp_rate), encoder->NumChannels(), 0) != 0) {
    RTC_LOG(LS_ERROR) << "SetEncoder: payload " << payload_name << "/" << payload_type << " refused";
    return false;
  }
  rtp_rtcp_->RegisterSendPayloadFrequency(payload_type, rtp_rate);
  std::lock_guard<std::mutex> lock(encoder_lock_);
  // Loss may have been reported before this encoder existed; it gets the last value now instead of
  // waiting for the next report.
  if (last_loss_fraction_ > 0.0f) encoder->OnReceivedUplinkPacketLossFraction(last_loss_fraction_);
  encoder_ = std::move(encoder);
  payload_type_ = payload_type;
  payload_name_ = payload_name;
  return true;
}

// The modifier runs under a non-recursive mutex, so it must not call methods that take
// encoder_lock_, such as GetTargetBitrate. It finds a null encoder if none was set. A replacement
// leaves payload_type_ and payload_name_ unchanged and so has to suit them.
void ChannelSend::ModifyEncoder(const std::function<void(std::unique_ptr<AudioEncoder>*)>& modifier) {
  std::lock_guard<std::mutex> lock(encoder_lock_);
  modifier(&encoder_);
}

bool ChannelSend::SetSendAudioLevelIndicationStatus(bool enable, int id) {
  if (!enable) {
    rtp_rtcp_->DeregisterSendRtpHeaderExtension(RtpExtension::kAudioLevelUri);
    std::lock_guard<std::mutex> lock(encoder_lock_);
    audio_level_enabled_ = false;
    return true;
  }
  // Registering comes first so that a refused id leaves the flag as it was; the flag makes
  // ProcessAndEncodeAudio measure energy.
  if (!rtp_rtcp_->RegisterRtpHeaderExtension(RtpExtension::kAudioLevelUri, id)) return false;
  std::lock_guard<std::mutex> lock(encoder_lock_);
  audio_level_enabled_ = true;
  return true;
}

bool ChannelSend::RegisterHeaderExtension(const std::string& uri, int id) {
  if (!rtp_rtcp_->RegisterRtpHeaderExtension(uri, id)) return false;
  // Reached only once the media module has accepted the id, so that FEC and media packets use the
  // same one.
  if (uri == TransportSequenceNumber::kUri) rtp_sender_audio_->SetFecExtension(kRtpExtensionTransportSequenceNumber, id);
  if (uri == RtpMid::kUri) rtp_sender_audio_->SetFecExtension(kRtpExtensionMid, id);
  return true;
}

void ChannelSend::DeregisterHeaderExtension(const std::string& uri) {
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(uri);
  if (uri == TransportSequenceNumber::kUri) rtp_sender_audio_->SetFecExtension(kRtpExtensionTransportSequenceNumber, 0);
  if (uri == RtpMid::kUri) rtp_sender_audio_->SetFecExtension(kRtpExtensionMid, 0);
}

void ChannelSend::SetRTCP_CNAME(const std::string& c_name) {
  if (rtp_rtcp_->SetCNAME(c_name.c_str()) != 0) RTC_LOG(LS_ERROR) << "SetRTCP_CNAME: refused";
}

void ChannelSend::SetMid(const std::string& mid) {
  rtp_rtcp_->SetMid(mid);
  rtp_sender_audio_->SetFecMid(mid);
}

void ChannelSend::StartSend() {
  // A repeated call does nothing. A refusal by RTCP is only logged, and sending_ stays true.
  if (sending_.exchange(true)) return;
  rtp_rtcp_->SetSendingMediaStatus(true);
  if (rtp_rtcp_->SetSendingStatus(true) != 0) RTC_LOG(LS_ERROR) << "StartSend: RTCP sending refused";
}

// sending_ is cleared first so that new frames are turned away during shutdown. The encoder lock
// is taken only after the module calls, as these may lead back into the channel. The reset keeps
// audio of an unfinished packet from opening the next StartSend.
void ChannelSend::StopSend() {
  if (!sending_.exchange(false)) return;
  // Sends a BYE.
  rtp_rtcp_->SetSendingStatus(false);
  rtp_rtcp_->SetSendingMediaStatus(false);
  std::lock_guard<std::mutex> lock(encoder_lock_);
  if (encoder_) encoder_->Reset();
}

void ChannelSend::ProcessAndEncodeAudio(std::unique_ptr<AudioFrame> audio_frame) {
  if (!audio_frame || !sending_.load()) return;
  AudioEncoder::EncodedInfo info;
  std::optional<uint8_t> level;
  rtc::Buffer packet;
  {
    std::lock_guard<std::mutex> lock(encoder_lock_);
    if (!encoder_) return;
    // A frame must match exactly, for example 480 samples per channel at 48000 Hz. A rejected one
    // does not advance the RTP time.
    if (audio_frame->sample_rate_hz() != encoder_->SampleRateHz() ||
        audio_frame->num_channels() != encoder_->NumChannels() ||
        audio_frame->samples_per_channel() != static_cast<size_t>(encoder_->SampleRateHz() / 100)) {
      ++frames_rejected_;
      return;
    }
    if (audio_level_enabled_) {
      const int16_t* data = audio_frame->data();
      // The sums run on across calls until a packet is produced, so a 20 ms packet gets the level
      // of both its 10 ms frames.
      for (size_t i = 0; i < audio_frame->samples(); ++i) level_energy_ += static_cast<double>(data[i]) * data[i];
      level_samples_ += audio_frame->samples();
    }
    encoded_.Clear();
    // The encoder is given this frame's time, but info.encoded_timestamp is what gets sent; it can
    // belong to an earlier frame when a packet holds several.
    info = encoder_->Encode(NextTimestampLocked(),
                            rtc::ArrayView<const int16_t>(audio_frame->data(), audio_frame->samples()), &encoded_);
    ++frames_encoded_;
    // The RTP clock may run at another rate than the encoder's input (Opus: always 48 kHz).
    timestamp_ += static_cast<uint32_t>(encoder_->RtpTimestampRateHz() / 100);
    // No packet is due yet. The RTP time has already moved on, so a pause shows up as a timestamp
    // gap, and the level sums are kept for the next packet.
    if (info.encoded_bytes == 0 && !info.send_even_if_empty) return;
    if (audio_level_enabled_) {
      level = AudioLevelDbov(level_energy_, level_samples_);
      level_energy_ = 0.0;
      level_samples_ = 0;
    }
    // encoded_ is reused by the next call, so its bytes are copied while the lock is still held.
    packet.SetData(encoded_.data(), encoded_.size());
  }
  // Sent outside the encoder lock: the transport may call back into this channel (reports, feedback).
  SendEncoded(info, level, packet);
}

// Reads the module's start timestamp on first use and does not advance the counter; callers add
// the frame's duration. Stopping and restarting leaves the counter where it was.
uint32_t ChannelSend::NextTimestampLocked() {
  if (!timestamp_started_) {
    timestamp_ = rtp_rtcp_->StartTimestamp();
    timestamp_started_ = true;
  }
  return timestamp_;
}

// An encoder must be set although it does not code this frame: its RTP clock rate is needed to
// convert the duration.
bool ChannelSend::SendEncodedAudio(rtc::ArrayView<const uint8_t> payload, const AudioEncoder::EncodedInfo& info) {
  if (payload.empty() || !sending_.load()) return false;
  if (info.samples_per_channel == 0 || info.sample_rate_hz <= 0) {
    RTC_LOG(LS_WARNING) << "SendEncodedAudio: a frame without its duration";
    return false;
  }
  AudioEncoder::EncodedInfo stamped = info;
  {
    std::lock_guard<std::mutex> lock(encoder_lock_);
    if (!encoder_ || payload_type_ < 0) return false;
    if (info.encoder_type == AudioEncoder::EncodedInfo::CodecType::kOpus &&
        strcasecmp(payload_name_.c_str(), "opus") != 0) {
      RTC_LOG(LS_WARNING) << "SendEncodedAudio: an Opus frame on a " << payload_name_ << " stream";
      return false;
    }
    stamped.payload_type = payload_type_;
    stamped.encoded_bytes = payload.size();
    // The time is read before the advance. With a 48000 Hz clock, 320 samples at 16000 Hz then add
    // 320 * 48000 / 16000 = 960. The 64-bit product keeps long frames from wrapping at 32 bits.
    stamped.encoded_timestamp = NextTimestampLocked();
    // The frame's duration on the RTP clock (Opus: always 48 kHz, whatever rate the frame was coded at).
    timestamp_ += static_cast<uint32_t>(static_cast<uint64_t>(info.samples_per_channel) *
                                        static_cast<uint64_t>(encoder_->RtpTimestampRateHz()) /
                                        static_cast<uint64_t>(info.sample_rate_hz));
  }
  SendEncoded(stamped, std::nullopt, payload);
  return true;
}

void ChannelSend::SendEncoded(const AudioEncoder::EncodedInfo& info, std::optional<uint8_t> level,
                              rtc::ArrayView<const uint8_t> payload) {
  if (level) rtp_sender_audio_->SetAudioLevel(*level);
  const AudioFrameType type = info.encoded_bytes == 0 ? AudioFrameType::kEmptyFrame
                              : info.speech           ? AudioFrameType::kAudioFrameSpeech
                                                      : AudioFrameType::kAudioFrameCN;
  // Gives the module the RTP time and clock time that sender reports pair up. If it declines, the
  // packet is dropped although its RTP time is already used up.
  if (!rtp_rtcp_->OnSendingRtpFrame(info.encoded_timestamp, clock_->TimeInMilliseconds(), info.payload_type, false)) {
    return;
  }
  rtp_sender_audio_->SendAudio(type, static_cast<int8_t>(info.payload_type), info.encoded_timestamp, payload.data(),
                               payload.size());
}

void ChannelSend::OnTargetBitrate(int bitrate_bps) {
  if (bitrate_bps <= 0) return;
  std::lock_guard<std::mutex> lock(encoder_lock_);
  if (encoder_) encoder_->OnReceivedUplinkBandwidth(bitrate_bps, std::nullopt);
}

// An infinite target becomes 0, which OnTargetBitrate ignores, so the encoder keeps its earlier
// rate.
void ChannelSend::OnBitrateAllocation(const BitrateAllocationUpdate& update) {
  const int64_t target = update.target_bitrate.IsFinite() ? update.target_bitrate.bps() : 0;
  OnTargetBitrate(static_cast<int>(std::clamp<int64_t>(target, 0, INT32_MAX)));
  if (allocate_mode_) return;
  constexpr int64_t kUnknownRttMs = 300;
  const int64_t rtt = GetRTT();
  // Loss is passed on in 256ths in one byte: 0.1 gives 25. The cap makes total loss 255, since 256
  // would not fit.
  const double loss = std::clamp(update.packet_loss_ratio, 0.0, 255.0 / 256.0);
  rtp_sender_audio_->OnNetWorkQuality(rtt > 0 ? rtt : kUnknownRttMs, static_cast<uint8_t>(loss * 256));
}

// Sharing the lock with OnBurstLossLength means that once a call with null returns, no burst-loss
// report is still running in the old controller. Clear it this way before destroying the
// controller.
void ChannelSend::SetAudioFecController(AudioFecController* controller) {
  if (!allocate_mode_) return;
  std::lock_guard<std::mutex> lock(fec_controller_lock_);
  fec_controller_ = controller;
  if (RTPSender* sender = static_cast<ModuleRtpRtcpImpl*>(rtp_rtcp_.get())->RtpSender())
    sender->SetRtpSenderObserver(controller);
}

void ChannelSend::OnBurstLossLength(uint64_t report) {
  if (!allocate_mode_) {
    rtp_sender_audio_->OnBurstLossLength(report);
    return;
  }
  // The lock stays held during the controller's call, so the controller must not call
  // SetAudioFecController from there.
  std::lock_guard<std::mutex> lock(fec_controller_lock_);
  if (!fec_controller_) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] burst loss report of SSRC " << ssrc_ << " dropped: no controller";
    return;
  }
  fec_controller_->OnBurstLossLength(report);
}

void ChannelSend::OnRemoteRecentRtpQuality(uint64_t /*word*/) {}

bool ChannelSend::SetAudioFecLevel(int level) { return rtp_sender_audio_->SetAudioFecLevel(level); }

void ChannelSend::SetFecRetransmission(bool enable) { rtp_sender_audio_->SetFecRetransmission(enable); }

uint32_t ChannelSend::GetMediaRate() const { return rtp_sender_audio_->MediaRateBps(); }

uint32_t ChannelSend::GetFecRate() const { return rtp_sender_audio_->FecRateBps(); }

uint32_t ChannelSend::GetRetransmissionRate() const {
  uint32_t retransmission = 0;
  rtp_rtcp_->BitrateSent(nullptr, nullptr, nullptr, &retransmission);
  return retransmission;
}

// The value is stored even without an encoder, so that SetEncoder can hand it on.
void ChannelSend::OnUplinkPacketLossFraction(float fraction) {
  if (!(fraction >= 0.0f)) return;  // Also refuses NaN.
  fraction = std::min(fraction, 1.0f);
  std::lock_guard<std::mutex> lock(encoder_lock_);
  last_loss_fraction_ = fraction;
  if (encoder_) encoder_->OnReceivedUplinkPacketLossFraction(fraction);
}

// Blocks about other SSRCs are skipped so that their loss is not taken for this stream's. RTCP
// carries loss in 256ths: 64 becomes 0.25.
void ChannelSend::OnReportBlockDataUpdated(ReportBlockData report_block_data) {
  if (report_block_data.report_block().source_ssrc != ssrc_) return;
  OnUplinkPacketLossFraction(report_block_data.report_block().fraction_lost / 256.0f);
}

void ChannelSend::OnRttUpdate(int64_t rtt) {
  if (rtt >= 0) rtt_ms_.store(rtt);
}

int64_t ChannelSend::LastProcessedRtt() const { return rtt_ms_.load(); }

void ChannelSend::ReceivedRTCPPacket(const uint8_t* data, size_t length) {
  if (!data || length == 0) return;
  rtp_rtcp_->IncomingRtcpPacket(data, length);
}

// Asks the module about the sender of the first report block. Without blocks, or if the lookup
// fails, it falls back to the last OnRttUpdate value, which is -1 until one arrives.
int64_t ChannelSend::GetRTT() const {
  std::vector<RTCPReportBlock> blocks;
  if (rtp_rtcp_->RemoteRTCPStat(&blocks) != 0 || blocks.empty()) return rtt_ms_.load();
  int64_t rtt = 0, avg = 0, min = 0, max = 0;
  // The report blocks name the remote end's SSRC as their sender.
  if (rtp_rtcp_->RTT(blocks[0].sender_ssrc, &rtt, &avg, &min, &max) != 0) return rtt_ms_.load();
  return rtt;
}

ChannelSendStatistics ChannelSend::GetRTCPStatistics() const {
  ChannelSendStatistics stats;
  stats.rtt_ms = GetRTT();
  StreamDataCounters rtp, rtx;
  rtp_rtcp_->GetSendStreamDataCounters(&rtp, &rtx);
  stats.payload_bytes_sent = static_cast<int64_t>(rtp.transmitted.payload_bytes + rtx.transmitted.payload_bytes);
  stats.header_and_padding_bytes_sent =
      static_cast<int64_t>(rtp.transmitted.header_bytes + rtp.transmitted.padding_bytes +
                           rtx.transmitted.header_bytes + rtx.transmitted.padding_bytes);
  stats.retransmitted_bytes_sent = rtp.retransmitted.payload_bytes;
  stats.packets_sent = static_cast<int>(rtp.transmitted.packets + rtx.transmitted.packets);
  stats.retransmitted_packets_sent = rtp.retransmitted.packets;
  // If several blocks name this SSRC, the last in the list wins; with none, the loss fields stay
  // -1.
  for (const ReportBlockData& data : rtp_rtcp_->GetLatestReportBlockData()) {
    if (data.report_block().source_ssrc != ssrc_) continue;
    stats.packets_lost = data.report_block().packets_lost;
    stats.fraction_lost = data.report_block().fraction_lost / 256.0f;
    stats.jitter_samples = data.report_block().jitter;
  }
  stats.frames_encoded = frames_encoded_.load();
  stats.frames_rejected = frames_rejected_.load();
  return stats;
}

std::vector<ReportBlockData> ChannelSend::GetRemoteRTCPReportBlocks() const {
  return rtp_rtcp_->GetLatestReportBlockData();
}

int ChannelSend::GetTargetBitrate() const {
  std::lock_guard<std::mutex> lock(encoder_lock_);
  return encoder_ ? encoder_->GetTargetBitrate() : 0;
}

int ChannelSend::encoder_sample_rate_hz() const {
  std::lock_guard<std::mutex> lock(encoder_lock_);
  return encoder_ ? encoder_->SampleRateHz() : 0;
}

size_t ChannelSend::encoder_num_channels() const {
  std::lock_guard<std::mutex> lock(encoder_lock_);
  return encoder_ ? encoder_->NumChannels() : 0;
}

}  // namespace voe
}  // namespace webrtc
