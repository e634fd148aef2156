/*
 * Both factories hold no state and forward to the static functions of the Opus structs. A request
 * with an SDP format is first parsed into a configuration; if that fails the answer is nullopt,
 * null or false, and only a parsed configuration goes on to the query or the creation step.
 */
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace {

class BuiltinEncoderFactory : public AudioEncoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedEncoders() override {
    std::vector<AudioCodecSpec> specs;
    AudioEncoderOpus::AppendSupportedEncoders(&specs);
    return specs;
  }
  std::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) override {
    auto config = AudioEncoderOpus::SdpToConfig(format);
    if (!config) return std::nullopt;
    return AudioEncoderOpus::QueryAudioEncoder(*config);
  }
  std::unique_ptr<AudioEncoder> MakeAudioEncoder(int payload_type, const SdpAudioFormat& format) override {
    auto config = AudioEncoderOpus::SdpToConfig(format);
    if (!config) return nullptr;
    // This can still be null after a successful parse, when libopus refuses the configuration, so
    // callers must check the result even if QueryAudioEncoder() returned a value.
    return AudioEncoderOpus::MakeAudioEncoder(*config, payload_type);
  }
};

class BuiltinDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override {
    std::vector<AudioCodecSpec> specs;
    AudioDecoderOpus::AppendSupportedDecoders(&specs);
    return specs;
  }
  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    // The same parse opens MakeAudioDecoder(), so a format refused here also yields null there.
    return AudioDecoderOpus::SdpToConfig(format).has_value();
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format) override {
    auto config = AudioDecoderOpus::SdpToConfig(format);
    if (!config) return nullptr;
    return AudioDecoderOpus::MakeAudioDecoder(*config);
  }
};

}  // namespace

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  // RefCountedObject supplies the reference counting that the interface leaves abstract; the
  // factory is deleted when its last scoped_refptr goes.
  return rtc::scoped_refptr<AudioEncoderFactory>(new rtc::RefCountedObject<BuiltinEncoderFactory>());
}

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  return rtc::scoped_refptr<AudioDecoderFactory>(new rtc::RefCountedObject<BuiltinDecoderFactory>());
}

}  // namespace webrtc
