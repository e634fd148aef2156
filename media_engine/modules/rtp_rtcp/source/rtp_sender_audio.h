// Audio entry point of the RTP sender: one RTP packet per encoded audio frame, with the audio-level
// extension and the marker bit at the start of each talk spurt. With an audio FEC sender, the FEC packets it
// makes leave just before the audio packet that completed their group; as the RTP sender's observer it passes
// the network figures and the active-retransmission count on to that sender (default mode). Frames come from the
// encoding threads, the FEC operations from RTCP handling and the audio channel: each part has its own lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "api/fec_controller.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RTPSender;

enum class AudioFrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,  // Comfort noise.
};

class RTPSenderAudio : public RtpSenderObserver {
 public:
  // `fec_sender` may be null (no audio FEC). Registers itself as the RTP sender's observer when
  // audio_active_nack_on_fec is on and allocate mode (enable_audio_allocate_bitrate) is off.
  RTPSenderAudio(Clock* clock, RTPSender* rtp_sender, std::unique_ptr<AudioFECSender> fec_sender = nullptr);
  ~RTPSenderAudio() override;
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  int32_t RegisterAudioPayload(const std::string& payload_name, int8_t payload_type, uint32_t frequency,
                               size_t channels, uint32_t rate);

  // False when nothing was sent (media off, no payload).
  bool SendAudio(AudioFrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp, const uint8_t* payload_data,
                 size_t payload_size);

  // Level of the next frames, in -dBov (0 loudest, 127 silence).
  int32_t SetAudioLevel(uint8_t level_dbov);

  // Audio FEC; without a FEC sender they do nothing (and the rates are of the audio alone).
  AudioFECSender* fec_sender() const { return fec_sender_.get(); }
  // RtpSenderObserver: to the FEC sender's level rules.
  void SetGain(int count) override;
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override;
  void OnBurstLossLength(uint64_t report);
  bool SetAudioFecLevel(int level);
  // Whether FEC packets may be retransmitted too.
  void SetFecRetransmission(bool enable);
  bool FecRetransmission() const;
  // Header extensions of the FEC packets (the transport-wide sequence number, MID; 0 removes) and the MID.
  void SetFecExtension(RTPExtensionType type, int id);
  void SetFecMid(const std::string& mid);
  // Bits per second sent over the last second, headers included.
  uint32_t MediaRateBps();
  uint32_t FecRateBps();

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

  const std::unique_ptr<AudioFECSender> fec_sender_;
  bool observing_rtp_sender_ = false;
  // Keeps the audio numbering and the FEC groups in the same order when frames come from two threads.
  Mutex fec_mutex_;
  std::atomic<bool> fec_retransmission_{false};
  Mutex rate_mutex_;
  RateStatistics media_rate_;
  RateStatistics fec_rate_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
