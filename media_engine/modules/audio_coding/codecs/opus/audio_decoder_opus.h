// The Opus decoder over libopus, always at 48 kHz; splits each payload into its primary frame and, when
// the packet carries in-band FEC, a redundant copy of the frame before it.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"

struct OpusDecoder;

namespace webrtc {

class AudioDecoderOpusImpl final : public AudioDecoder {
 public:
  // `num_channels` 1 or 2; the decoder outputs that many channels whatever the packets hold.
  explicit AudioDecoderOpusImpl(size_t num_channels);
  ~AudioDecoderOpusImpl() override;
  AudioDecoderOpusImpl(const AudioDecoderOpusImpl&) = delete;
  AudioDecoderOpusImpl& operator=(const AudioDecoderOpusImpl&) = delete;

  // False when libopus could not make a decoder (then every decode fails).
  bool ok() const { return decoder_ != nullptr; }

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  bool HasDecodePlc() const override { return true; }
  size_t DecodePlc(size_t num_frames, int16_t* decoded) override;
  int SampleRateHz() const override { return 48000; }
  size_t Channels() const override { return channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                     SpeechType* speech_type) override;
  int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                              SpeechType* speech_type) override;

 private:
  OpusDecoder* decoder_ = nullptr;
  const size_t channels_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
