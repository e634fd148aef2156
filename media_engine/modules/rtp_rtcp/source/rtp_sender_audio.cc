/*
 * Builds one RTP packet from each encoded audio frame, offers it to the FEC sender and hands the
 * FEC packets and the audio packet to the RTP sender. SendAudio works in stages, each releasing
 * its lock before the next takes another: marker and level, numbering and FEC grouping, talk-spurt
 * state, rate counters. The sends themselves run with none of these locks held. Calls arriving
 * through the observer interface go straight on to the FEC sender.
 */
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kAudioRateWindowMs = 1000;
}  // namespace

RTPSenderAudio::RTPSenderAudio(Clock* clock, RTPSender* rtp_sender, std::unique_ptr<AudioFECSender> fec_sender)
    : clock_(clock),
      rtp_sender_(rtp_sender),
      fec_sender_(std::move(fec_sender)),
      media_rate_(kAudioRateWindowMs, RateStatistics::kBpsScale),
      fec_rate_(kAudioRateWindowMs, RateStatistics::kBpsScale) {
  const ZRtcGlobalConfig& config = *ZRtcGlobalConfig::Instance();
  if (rtp_sender_ && config.audio_active_nack_on_fec && !config.enable_audio_allocate_bitrate) {
    // Attaching may call SetGain at once, so fec_sender_ has to be in place by now; the
    // initializer list sees to that.
    rtp_sender_->SetRtpSenderObserver(this);
    observing_rtp_sender_ = true;
  }
}

RTPSenderAudio::~RTPSenderAudio() {
  // The RTP sender keeps a plain pointer to this object, so it is cleared before the members go.
  // An attached RTP sender must therefore outlive this object.
  if (observing_rtp_sender_) rtp_sender_->SetRtpSenderObserver(nullptr);
}

void RTPSenderAudio::SetGain(int count) {
  if (fec_sender_) fec_sender_->SetGain(count);
}

void RTPSenderAudio::OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) {
  if (fec_sender_) fec_sender_->OnNetWorkQuality(rtt_ms, fraction_lost);
}

void RTPSenderAudio::OnBurstLossLength(uint64_t report) {
  if (fec_sender_) fec_sender_->OnBurstLossLength(report);
}

bool RTPSenderAudio::SetAudioFecLevel(int level) { return fec_sender_ && fec_sender_->SetAudioFecLevel(level); }

void RTPSenderAudio::SetFecRetransmission(bool enable) { fec_retransmission_.store(enable); }

bool RTPSenderAudio::FecRetransmission() const { return fec_retransmission_.load(); }

void RTPSenderAudio::SetFecExtension(RTPExtensionType type, int id) {
  if (fec_sender_) fec_sender_->SetExtension(type, id);
}

void RTPSenderAudio::SetFecMid(const std::string& mid) {
  if (fec_sender_) fec_sender_->SetMid(mid);
}

uint32_t RTPSenderAudio::MediaRateBps() {
  MutexLock lock(&rate_mutex_);
  return static_cast<uint32_t>(media_rate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

uint32_t RTPSenderAudio::FecRateBps() {
  MutexLock lock(&rate_mutex_);
  return static_cast<uint32_t>(fec_rate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

int32_t RTPSenderAudio::RegisterAudioPayload(const std::string& payload_name, int8_t payload_type,
                                             uint32_t frequency, size_t /*channels*/, uint32_t /*rate*/) {
  if (payload_type < 0) return -1;
  MutexLock lock(&send_audio_mutex_);
  bool is_cn = payload_name.size() == 2 && (payload_name[0] == 'C' || payload_name[0] == 'c') &&
               (payload_name[1] == 'N' || payload_name[1] == 'n');
  if (is_cn) {
    cng_payload_types_[payload_type] = frequency;
  } else {
    // A type registered again under another name stops counting as comfort noise: 13 registered
    // first as cn and then as a codec is erased here.
    cng_payload_types_.erase(payload_type);
  }
  return 0;
}

// The caller holds send_audio_mutex_. Nothing is changed here; SendAudio stores the new state once
// the packet has its number.
bool RTPSenderAudio::MarkerBit(AudioFrameType frame_type, int8_t payload_type) {
  // The first packet of a talk spurt is marked (RFC 3551 4.1): after comfort noise or silence, on a payload
  // type change, and the very first packet.
  bool marker = false;
  if (!first_packet_sent_) {
    marker = true;
  } else if (last_payload_type_ != payload_type && !cng_payload_types_.count(payload_type)) {
    // With 13 registered as comfort noise, going from 111 to 13 starts no talk spurt, but going
    // back from 13 to 111 does.
    marker = true;
  } else if (frame_type == AudioFrameType::kAudioFrameSpeech &&
             (last_frame_type_ == AudioFrameType::kAudioFrameCN ||
              last_frame_type_ == AudioFrameType::kEmptyFrame)) {
    marker = true;
  }
  // Has the last word, so even the very first packet goes unmarked if it is comfort noise.
  if (cng_payload_types_.count(payload_type)) marker = false;
  return marker;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
  // A level above 127 is refused and the previous one stays in use.
  if (level_dbov > 127) return -1;
  MutexLock lock(&send_audio_mutex_);
  audio_level_dbov_ = level_dbov;
  return 0;
}

bool RTPSenderAudio::SendAudio(AudioFrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                               const uint8_t* payload_data, size_t payload_size) {
  if (!rtp_sender_ || payload_type < 0) return false;
  if (frame_type == AudioFrameType::kEmptyFrame || payload_size == 0 || !payload_data) {
    MutexLock lock(&send_audio_mutex_);
    // A skipped frame is still remembered: after an empty frame the next speech frame gets the
    // marker.
    last_frame_type_ = frame_type;
    return false;
  }
  bool marker;
  uint8_t level;
  {
    MutexLock lock(&send_audio_mutex_);
    marker = MarkerBit(frame_type, payload_type);
    level = audio_level_dbov_;
  }
  std::unique_ptr<RtpPacketToSend> packet = rtp_sender_->AllocatePacket();
  packet->SetMarker(marker);
  packet->SetPayloadType(static_cast<uint8_t>(payload_type));
  packet->SetTimestamp(rtp_timestamp);
  // Taken on arrival here; the egress counts the transmission offset and the PTP times from it.
  packet->set_capture_time_ms(clock_->TimeInMilliseconds());
  packet->SetExtension<AudioLevel>(frame_type == AudioFrameType::kAudioFrameSpeech, level);
  uint8_t* payload = packet->AllocatePayload(payload_size);
  // Given up before a sequence number is taken, so the receiver sees no gap.
  if (!payload) {
    RTC_LOG(LS_WARNING) << "Audio frame of " << payload_size << " bytes does not fit in one packet.";
    return false;
  }
  memcpy(payload, payload_data, payload_size);
  packet->set_packet_type(RtpPacketMediaType::kAudio);
  packet->set_allow_retransmission(true);
  std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets;
  {
    MutexLock lock(&fec_mutex_);
    if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
    if (fec_sender_) fec_packets = fec_sender_->AddRtpPacket(*packet);
  }
  {
    MutexLock lock(&send_audio_mutex_);
    // Written only after numbering, so a frame dropped earlier leaves its marker to the next one.
    last_payload_type_ = payload_type;
    last_frame_type_ = frame_type;
    first_packet_sent_ = true;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    MutexLock lock(&rate_mutex_);
    // Sizes are read here because the packets are moved away below.
    media_rate_.Update(static_cast<int64_t>(packet->size()), now_ms);
    for (const auto& fec : fec_packets) fec_rate_.Update(static_cast<int64_t>(fec->size()), now_ms);
  }
  // The FEC packets go first, the audio packet after them.
  const bool retransmit_fec = fec_retransmission_.load();
  for (auto& fec : fec_packets) {
    fec->set_packet_type(RtpPacketMediaType::kForwardErrorCorrection);
    fec->set_allow_retransmission(retransmit_fec);
    fec->SetMarker(false);
    // The result is ignored: a failed FEC packet must not hold back the audio, and the return
    // value speaks for the audio packet alone.
    rtp_sender_->SendToNetwork(std::move(fec));
  }
  return rtp_sender_->SendToNetwork(std::move(packet));
}

}  // namespace webrtc
