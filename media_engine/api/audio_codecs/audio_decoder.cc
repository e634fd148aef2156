/*
 * Supplies the default payload split and the size-checked entry points in front of a subclass's
 * decoding. ParsePayload wraps the payload in one frame that later calls back into Decode, which
 * compares the expected output with the room given before passing on to DecodeInternal.
 * DecodeRedundant takes the same path for the redundant copy.
 */
#include "api/audio_codecs/audio_decoder.h"

namespace webrtc {
namespace {

// A whole payload kept for a decoder without its own payload splitting.
class WholePayloadFrame : public AudioDecoder::EncodedAudioFrame {
 public:
  WholePayloadFrame(AudioDecoder* decoder, rtc::Buffer&& payload) : decoder_(decoder), payload_(std::move(payload)) {}
  size_t Duration() const override {
    const int d = decoder_->PacketDuration(payload_.data(), payload_.size());
    // The decoder's -1 for an unknown duration becomes 0, the value EncodedAudioFrame uses for
    // that.
    return d > 0 ? static_cast<size_t>(d) : 0;
  }
  std::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const override {
    AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
    const int n = decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                                   decoded.size() * sizeof(int16_t), decoded.data(), &type);
    if (n < 0) return std::nullopt;
    return DecodeResult{static_cast<size_t>(n), type};
  }

 private:
  // Borrowed, not owned: the decoder has to outlive the frames it parsed.
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
};

}  // namespace

std::vector<AudioDecoder::ParseResult> AudioDecoder::ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) {
  std::vector<ParseResult> results;
  results.emplace_back(timestamp, 0, std::make_unique<WholePayloadFrame>(this, std::move(payload)));
  return results;
}

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz, size_t max_decoded_bytes,
                         int16_t* decoded, SpeechType* speech_type) {
  const int duration = PacketDuration(encoded, encoded_len);
  // At 480 samples per channel in stereo, 480 * 2 * 2 = 1920 bytes are needed, so a limit of 1000
  // returns -1 before anything is written. The sign test comes first because -1 cast to size_t
  // would be huge.
  if (duration >= 0 && static_cast<size_t>(duration) * Channels() * sizeof(int16_t) > max_decoded_bytes) return -1;
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                                  size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration >= 0 && static_cast<size_t>(duration) * Channels() * sizeof(int16_t) > max_decoded_bytes) return -1;
  return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

}  // namespace webrtc
