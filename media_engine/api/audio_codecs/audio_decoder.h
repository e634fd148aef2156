// An audio decoder, and the split of a received payload into the frames it holds (primary and redundant).
#ifndef API_AUDIO_CODECS_AUDIO_DECODER_H_
#define API_AUDIO_CODECS_AUDIO_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/array_view.h"
#include "rtc_base/buffer.h"

namespace webrtc {

class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  // One frame of a payload, decodable later (the jitter buffer holds these).
  class EncodedAudioFrame {
   public:
    struct DecodeResult {
      size_t num_decoded_samples;  // Interleaved samples written.
      SpeechType speech_type;
    };
    virtual ~EncodedAudioFrame() = default;
    // Duration in samples per channel; 0 when unknown or the payload is malformed.
    virtual size_t Duration() const = 0;
    // A frame that only keeps the decoder's comfort noise going (e.g. an Opus DTX frame).
    virtual bool IsDtxPacket() const { return false; }
    // Decodes into `decoded`; nullopt on a decoder error.
    virtual std::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const = 0;
  };

  struct ParseResult {
    ParseResult(uint32_t timestamp, int priority, std::unique_ptr<EncodedAudioFrame> frame)
        : timestamp(timestamp), priority(priority), frame(std::move(frame)) {}
    uint32_t timestamp;
    // 0 is the primary encoding; higher numbers are redundant copies that only fill a gap.
    int priority;
    std::unique_ptr<EncodedAudioFrame> frame;
  };

  virtual ~AudioDecoder() = default;

  // Splits a payload. The default makes one primary frame that calls Decode().
  virtual std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp);

  // Decodes one encoded frame into at most `max_decoded_bytes` / 2 samples. Returns the number of
  // interleaved samples written, or -1 on error (then nothing usable is in `decoded`).
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
             int16_t* decoded, SpeechType* speech_type);
  // Decodes the redundant (FEC) copy of the previous frame that `encoded` carries.
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
                      int16_t* decoded, SpeechType* speech_type);

  // Whether the decoder conceals losses itself (DecodePlc gives usable audio).
  virtual bool HasDecodePlc() const { return false; }
  // Produces concealment for `num_frames` × 10 ms into `decoded`; returns the samples written.
  virtual size_t DecodePlc(size_t /*num_frames*/, int16_t* /*decoded*/) { return 0; }

  virtual void Reset() = 0;
  // Samples per channel of the frame in `encoded`, or -1 when it cannot tell.
  virtual int PacketDuration(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const { return -1; }
  // Samples per channel of the redundant copy in `encoded`, or -1 when there is none.
  virtual int PacketDurationRedundant(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const { return -1; }
  virtual bool PacketHasFec(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const { return false; }

  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;

 protected:
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, int16_t* decoded,
                             SpeechType* speech_type) = 0;
  virtual int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                      int16_t* decoded, SpeechType* speech_type) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_AUDIO_DECODER_H_
