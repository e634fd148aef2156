// Settings of the Opus encoder, as the SDP fmtp parameters of RFC 7587 and the send side set them.
#ifndef API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_
#define API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_

#include <cstddef>
#include <optional>
#include <vector>

namespace webrtc {

struct AudioEncoderOpusConfig {
  static constexpr int kDefaultFrameSizeMs = 20;
  static constexpr int kMinBitrateBps = 6000;
  static constexpr int kMaxBitrateBps = 510000;

  enum class ApplicationMode { kVoip, kAudio };

  // Frame size 10/20/40/60 ms (2.5 and 5 are left out: they carry no in-band FEC), channels 1..2, bitrate
  // within the limits when set, complexity 0..10, max playback rate ≥ 8000.
  bool IsOk() const;

  int frame_size_ms = kDefaultFrameSizeMs;
  size_t num_channels = 1;
  int sample_rate_hz = 48000;
  std::optional<int> bitrate_bps;  // Unset: 32000 per channel.
  bool fec_enabled = false;
  bool cbr_enabled = false;
  int max_playback_rate_hz = 48000;
  int complexity = 9;
  bool dtx_enabled = false;
  ApplicationMode application = ApplicationMode::kVoip;
  // Expected loss the encoder sizes FEC for, in percent (0..100).
  int packet_loss_percent = 0;
  std::vector<int> supported_frame_lengths_ms = {10, 20, 40, 60};
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_
