// Audio entry point of the RTP sender: one RTP packet per encoded audio frame, with the audio-level
// extension and the marker bit at the start of each talk spurt.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RTPSender;

enum class AudioFrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,  // Comfort noise.
};

class RTPSenderAudio {
 public:
  RTPSenderAudio(Clock* clock, RTPSender* rtp_sender);
  ~RTPSenderAudio();
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  int32_t RegisterAudioPayload(const std::string& payload_name, int8_t payload_type, uint32_t frequency,
                               size_t channels, uint32_t rate);

  // False when nothing was sent (media off, no payload).
  bool SendAudio(AudioFrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp, const uint8_t* payload_data,
                 size_t payload_size);

  // Level of the next frames, in -dBov (0 loudest, 127 silence).
  int32_t SetAudioLevel(uint8_t level_dbov);

 private:
  bool MarkerBit(AudioFrameType frame_type, int8_t payload_type);

  Clock* const clock_;
  RTPSender* const rtp_sender_;

  Mutex send_audio_mutex_;
  int8_t last_payload_type_ = -1;
  AudioFrameType last_frame_type_ = AudioFrameType::kEmptyFrame;
  uint8_t audio_level_dbov_ = 127;
  // Comfort-noise payload types by clock rate; frames of these are never marked as a talk-spurt start.
  std::map<int8_t, uint32_t> cng_payload_types_;
  bool first_packet_sent_ = false;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
