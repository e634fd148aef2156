// Opus encoder creation from an SDP format (RFC 7587 parameters).
#ifndef API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/audio_codecs/opus/audio_encoder_opus_config.h"

namespace webrtc {

struct AudioEncoderOpus {
  // "opus"/48000/2 with its parameters: stereo, maxaveragebitrate, useinbandfec, usedtx, cbr, ptime,
  // maxplaybackrate. Nullopt for another format or a value outside its range.
  static std::optional<AudioEncoderOpusConfig> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const AudioEncoderOpusConfig& config);
  // Null when the configuration is not valid or libopus refuses it.
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const AudioEncoderOpusConfig& config, int payload_type);
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
