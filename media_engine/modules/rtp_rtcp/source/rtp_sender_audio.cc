#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <cstring>
#include <memory>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

RTPSenderAudio::RTPSenderAudio(Clock* clock, RTPSender* rtp_sender) : clock_(clock), rtp_sender_(rtp_sender) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::RegisterAudioPayload(const std::string& payload_name, int8_t payload_type,
                                             uint32_t frequency, size_t /*channels*/, uint32_t /*rate*/) {
  if (payload_type < 0) return -1;
  MutexLock lock(&send_audio_mutex_);
  bool is_cn = payload_name.size() == 2 && (payload_name[0] == 'C' || payload_name[0] == 'c') &&
               (payload_name[1] == 'N' || payload_name[1] == 'n');
  if (is_cn) {
    cng_payload_types_[payload_type] = frequency;
  } else {
    cng_payload_types_.erase(payload_type);
  }
  return 0;
}

bool RTPSenderAudio::MarkerBit(AudioFrameType frame_type, int8_t payload_type) {
  // The first packet of a talk spurt is marked (RFC 3551 4.1): after comfort noise or silence, on a payload
  // type change, and the very first packet.
  bool marker = false;
  if (!first_packet_sent_) {
    marker = true;
  } else if (last_payload_type_ != payload_type && !cng_payload_types_.count(payload_type)) {
    marker = true;
  } else if (frame_type == AudioFrameType::kAudioFrameSpeech &&
             (last_frame_type_ == AudioFrameType::kAudioFrameCN ||
              last_frame_type_ == AudioFrameType::kEmptyFrame)) {
    marker = true;
  }
  if (cng_payload_types_.count(payload_type)) marker = false;
  return marker;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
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
  packet->set_capture_time_ms(clock_->TimeInMilliseconds());
  packet->SetExtension<AudioLevel>(frame_type == AudioFrameType::kAudioFrameSpeech, level);
  uint8_t* payload = packet->AllocatePayload(payload_size);
  if (!payload) {
    RTC_LOG(LS_WARNING) << "Audio frame of " << payload_size << " bytes does not fit in one packet.";
    return false;
  }
  memcpy(payload, payload_data, payload_size);
  packet->set_packet_type(RtpPacketMediaType::kAudio);
  packet->set_allow_retransmission(true);
  if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
  {
    MutexLock lock(&send_audio_mutex_);
    last_payload_type_ = payload_type;
    last_frame_type_ = frame_type;
    first_packet_sent_ = true;
  }
  return rtp_sender_->SendToNetwork(std::move(packet));
}

}  // namespace webrtc
