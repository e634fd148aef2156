// The Opus encoder over libopus: 10 ms in per call, one RTP payload (RFC 7587) out per frame, with
// in-band FEC and DTX.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/opus/audio_encoder_opus_config.h"

struct OpusEncoder;

namespace webrtc {

// How many silent frames in a row DTX may leave out before one is coded again, keeping the receiver's
// comfort noise fresh; process-wide, 20 until set. The first encoder of the process sets it from
// `opus_dtx_interval` (unless that is 0); later encoders leave it alone.
void SetOpusMaxConsecutiveDtx(int32_t limit);
int32_t OpusMaxConsecutiveDtx();

class AudioEncoderOpusImpl final : public AudioEncoder {
 public:
  // Null when the configuration is not valid or libopus refuses it.
  static std::unique_ptr<AudioEncoderOpusImpl> Create(const AudioEncoderOpusConfig& config, int payload_type);
  ~AudioEncoderOpusImpl() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override { return 48000; }
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  EncodedInfo Encode(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio, rtc::Buffer* encoded) override;
  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool GetDtx() const override;
  bool SetApplication(bool voice) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void OnReceivedTargetAudioBitrate(int target_bps) override;

  const AudioEncoderOpusConfig& config() const { return config_; }
  // Frames the encoder left out (DTX) since creation.
  size_t dtx_frames() const { return dtx_frames_; }

 private:
  AudioEncoderOpusImpl(const AudioEncoderOpusConfig& config, int payload_type, OpusEncoder* encoder);
  bool ApplyConfig();

  AudioEncoderOpusConfig config_;
  const int payload_type_;
  OpusEncoder* encoder_;
  std::vector<int16_t> input_;
  uint32_t first_timestamp_ = 0;
  size_t dtx_frames_ = 0;
  bool previous_was_dtx_ = false;
  // Silent frames since the last coded one: the marking frame and those left out.
  int32_t dtx_run_ = 0;
  // Where the keep-alive frame's copy of the encoder lives.
  std::vector<uint8_t> keep_alive_state_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
