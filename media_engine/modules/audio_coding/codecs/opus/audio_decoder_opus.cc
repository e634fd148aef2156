#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <opus.h>

#include <algorithm>

namespace webrtc {
namespace {

// Largest decode: 120 ms at 48 kHz per channel (the longest packet RFC 6716 allows).
constexpr int kMaxFrameSamples = 5760;

class OpusFrame : public AudioDecoder::EncodedAudioFrame {
 public:
  OpusFrame(AudioDecoderOpusImpl* decoder, rtc::Buffer&& payload, bool primary)
      : decoder_(decoder), payload_(std::move(payload)), primary_(primary) {}

  size_t Duration() const override {
    const int d = primary_ ? decoder_->PacketDuration(payload_.data(), payload_.size())
                           : decoder_->PacketDurationRedundant(payload_.data(), payload_.size());
    return d > 0 ? static_cast<size_t>(d) : 0;
  }
  // Opus's encoder emits one- and two-byte packets while it holds back frames for DTX.
  bool IsDtxPacket() const override { return payload_.size() <= 2; }

  std::optional<DecodeResult> Decode(rtc::ArrayView<int16_t> decoded) const override {
    AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
    const size_t bytes = decoded.size() * sizeof(int16_t);
    const int n = primary_ ? decoder_->Decode(payload_.data(), payload_.size(), 48000, bytes, decoded.data(), &type)
                           : decoder_->DecodeRedundant(payload_.data(), payload_.size(), 48000, bytes,
                                                       decoded.data(), &type);
    if (n < 0) return std::nullopt;
    return DecodeResult{static_cast<size_t>(n), type};
  }

 private:
  AudioDecoderOpusImpl* const decoder_;
  const rtc::Buffer payload_;
  const bool primary_;
};

// The in-band FEC (LBRR) flag of a SILK channel: the range coder's first equiprobable symbols are the
// frame's leading bits: n VAD flags (one per 20 ms SILK frame), then the LBRR flag, per channel (mid, then
// side for stereo).
bool SilkFrameHasLbrr(const uint8_t* frame, size_t len, int silk_frames, bool stereo) {
  if (len == 0) return false;
  const int mid_bit = silk_frames;                 // After the mid channel's VAD flags.
  const int side_bit = 2 * silk_frames + 1;        // After the mid LBRR flag and the side VAD flags.
  auto bit = [&](int i) -> bool {
    const size_t byte = static_cast<size_t>(i / 8);
    if (byte >= len) return false;
    return (frame[byte] >> (7 - i % 8)) & 1;
  };
  return bit(mid_bit) || (stereo && bit(side_bit));
}

}  // namespace

AudioDecoderOpusImpl::AudioDecoderOpusImpl(size_t num_channels)
    : channels_(num_channels == 2 ? 2 : 1) {
  int error = OPUS_OK;
  decoder_ = opus_decoder_create(48000, static_cast<int>(channels_), &error);
  if (error != OPUS_OK) decoder_ = nullptr;
}

AudioDecoderOpusImpl::~AudioDecoderOpusImpl() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderOpusImpl::ParsePayload(rtc::Buffer&& payload,
                                                                          uint32_t timestamp) {
  std::vector<ParseResult> results;
  if (PacketHasFec(payload.data(), payload.size())) {
    const int fec_duration = PacketDurationRedundant(payload.data(), payload.size());
    rtc::Buffer copy(payload.data(), payload.size());
    results.emplace_back(timestamp - static_cast<uint32_t>(fec_duration), 1,
                         std::make_unique<OpusFrame>(this, std::move(copy), false));
  }
  results.emplace_back(timestamp, 0, std::make_unique<OpusFrame>(this, std::move(payload), true));
  return results;
}

void AudioDecoderOpusImpl::Reset() {
  if (decoder_) opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
}

int AudioDecoderOpusImpl::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len == 0) {
    // An empty payload would be concealment; it has no duration of its own.
    return -1;
  }
  const int n = opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(encoded_len), 48000);
  if (n <= 0 || n > kMaxFrameSamples) return -1;
  // Also refuse packets whose frame layout is broken, so they are dropped before they are buffered.
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  if (opus_packet_parse(encoded, static_cast<opus_int32>(encoded_len), nullptr, frames, sizes, nullptr) <= 0) {
    // A TOC-only packet (DTX) parses as one empty frame; anything else is malformed.
    if (encoded_len > 2) return -1;
  }
  return n;
}

int AudioDecoderOpusImpl::PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const {
  if (!PacketHasFec(encoded, encoded_len)) return -1;
  return opus_packet_get_samples_per_frame(encoded, 48000);
}

bool AudioDecoderOpusImpl::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  if (!encoded || encoded_len < 2) return false;
  const int config = encoded[0] >> 3;
  if (config >= 16) return false;  // CELT-only: no SILK layer, no LBRR.
  const int frame_ms = opus_packet_get_samples_per_frame(encoded, 48000) / 48;
  // SILK frames of 10/20 ms hold one SILK frame; 40 ms two, 60 ms three.
  const int silk_frames = frame_ms <= 20 ? 1 : frame_ms / 20;
  const bool stereo = opus_packet_get_nb_channels(encoded) == 2;
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  const int count = opus_packet_parse(encoded, static_cast<opus_int32>(encoded_len), nullptr, frames, sizes, nullptr);
  if (count <= 0) return false;
  // The LBRR of the first frame recovers the packet before this one.
  return SilkFrameHasLbrr(frames[0], static_cast<size_t>(sizes[0]), silk_frames, stereo);
}

size_t AudioDecoderOpusImpl::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (!decoder_ || num_frames == 0) return 0;
  const int frame_size = static_cast<int>(std::min<size_t>(num_frames * 480, kMaxFrameSamples));
  const int n = opus_decode(decoder_, nullptr, 0, decoded, frame_size, 0);
  return n > 0 ? static_cast<size_t>(n) * channels_ : 0;
}

int AudioDecoderOpusImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                                         int16_t* decoded, SpeechType* speech_type) {
  if (!decoder_) return -1;
  const int duration = PacketDuration(encoded, encoded_len);
  if (duration <= 0) return -1;
  const int n = opus_decode(decoder_, encoded, static_cast<opus_int32>(encoded_len), decoded, duration, 0);
  if (n < 0) return -1;
  *speech_type = encoded_len <= 2 ? kComfortNoise : kSpeech;
  return n * static_cast<int>(channels_);
}

int AudioDecoderOpusImpl::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                                                  int16_t* decoded, SpeechType* speech_type) {
  if (!decoder_) return -1;
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration <= 0) return -1;
  const int n = opus_decode(decoder_, encoded, static_cast<opus_int32>(encoded_len), decoded, duration, 1);
  if (n < 0) return -1;
  *speech_type = kSpeech;
  return n * static_cast<int>(channels_);
}

}  // namespace webrtc
