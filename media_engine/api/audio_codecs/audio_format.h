// An audio format as SDP names it, and what a codec implementation says about it.
#ifndef API_AUDIO_CODECS_AUDIO_FORMAT_H_
#define API_AUDIO_CODECS_AUDIO_FORMAT_H_

#include <cstddef>
#include <map>
#include <string>

namespace webrtc {

// A default-made format has an empty name, zero rate and zero channels. Parameters are held sorted
// by key, so the order they are inserted in does not affect equality.
struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat() = default;
  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels)
      : name(std::move(name)), clockrate_hz(clockrate_hz), num_channels(num_channels) {}
  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels, Parameters param)
      : name(std::move(name)), clockrate_hz(clockrate_hz), num_channels(num_channels),
        parameters(std::move(param)) {}

  // Names compare without regard to case (SDP encoding names are case-insensitive).
  bool Matches(const SdpAudioFormat& o) const;
  // Parameter keys and values compare with case. "opus"/48000/2 equals "OPUS"/48000/2 when neither
  // has parameters, but not once one of them adds stereo=1, though Matches() still accepts that
  // pair.
  bool operator==(const SdpAudioFormat& o) const;
  bool operator!=(const SdpAudioFormat& o) const { return !(*this == o); }

  std::string name;
  int clockrate_hz = 0;
  size_t num_channels = 0;
  Parameters parameters;
};

struct AudioCodecInfo {
  // For a codec with a single rate: 64000 here becomes the default, the minimum and the maximum
  // alike.
  AudioCodecInfo(int sample_rate_hz, size_t num_channels, int bitrate_bps)
      : AudioCodecInfo(sample_rate_hz, num_channels, bitrate_bps, bitrate_bps, bitrate_bps) {}
  AudioCodecInfo(int sample_rate_hz, size_t num_channels, int default_bitrate_bps, int min_bitrate_bps,
                 int max_bitrate_bps)
      : sample_rate_hz(sample_rate_hz), num_channels(num_channels), default_bitrate_bps(default_bitrate_bps),
        min_bitrate_bps(min_bitrate_bps), max_bitrate_bps(max_bitrate_bps) {}

  int sample_rate_hz;
  size_t num_channels;
  int default_bitrate_bps;
  int min_bitrate_bps;
  int max_bitrate_bps;
  // No constructor takes this flag or the next, so a codec that differs from these defaults must
  // set them after construction.
  bool allow_comfort_noise = true;
  bool supports_network_adaption = false;
};

struct AudioCodecSpec {
  SdpAudioFormat format;
  AudioCodecInfo info;
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_AUDIO_FORMAT_H_
