// Opus decoder creation from an SDP format.
#ifndef API_AUDIO_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
#define API_AUDIO_CODECS_OPUS_AUDIO_DECODER_OPUS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"

namespace webrtc {

struct AudioDecoderOpus {
  struct Config {
    bool IsOk() const { return num_channels == 1 || num_channels == 2; }
    size_t num_channels = 1;
  };
  // "opus"/48000/2; stereo output when the fmtp says stereo=1.
  static std::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(Config config);
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
