// Test helpers: real Opus packets for the jitter buffer, and a simulated network that loses, delays and
// reorders them on a simulated clock.
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_TEST_UTIL_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "api/audio_codecs/opus/audio_encoder_opus_config.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

namespace webrtc {
namespace neteq_test {

struct RtpPacket {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
  int64_t send_ms = 0;
  int64_t arrival_ms = 0;
  bool lost = false;
};

// Encodes interleaved 48 kHz audio in 20 ms packets (DTX frames that are left out make no packet).
inline std::vector<RtpPacket> EncodeStream(const std::vector<int16_t>& pcm, size_t channels, bool fec,
                                           bool dtx = false, int loss_percent = 10) {
  AudioEncoderOpusConfig config;
  config.num_channels = channels;
  config.fec_enabled = fec;
  config.dtx_enabled = dtx;
  config.packet_loss_percent = fec ? loss_percent : 0;
  config.bitrate_bps = channels == 2 ? 64000 : 32000;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  std::vector<RtpPacket> out;
  const size_t chunk = 480 * channels;
  uint16_t seq = 1000;
  for (size_t i = 0; (i + 1) * chunk <= pcm.size(); ++i) {
    rtc::Buffer buf;
    auto info = enc->Encode(static_cast<uint32_t>(i * 480), rtc::ArrayView<const int16_t>(pcm.data() + i * chunk, chunk),
                            &buf);
    if (info.encoded_bytes == 0) continue;
    RtpPacket p;
    p.seq = seq++;
    p.timestamp = info.encoded_timestamp;
    p.payload.assign(buf.data(), buf.data() + buf.size());
    // Sent when its last 10 ms was captured.
    p.send_ms = static_cast<int64_t>((i + 1) * 10);
    out.push_back(std::move(p));
  }
  return out;
}

// Isolated losses at about `loss_percent` (never two in a row, so in-band FEC could recover each), and a
// uniform extra delay of 0..jitter_ms on top of 20 ms.
inline void ApplyNetwork(std::vector<RtpPacket>* packets, int loss_percent, int jitter_ms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pct(0, 99);
  std::uniform_int_distribution<int> jit(0, jitter_ms);
  bool prev_lost = false;
  for (auto& p : *packets) {
    p.lost = !prev_lost && pct(rng) < loss_percent;
    prev_lost = p.lost;
    p.arrival_ms = p.send_ms + 20 + jit(rng);
  }
  std::stable_sort(packets->begin(), packets->end(),
                   [](const RtpPacket& a, const RtpPacket& b) { return a.arrival_ms < b.arrival_ms; });
}

}  // namespace neteq_test
}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_TEST_UTIL_H_
