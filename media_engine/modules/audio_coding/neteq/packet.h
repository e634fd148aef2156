// One buffered frame: a decodable part of a received payload with its RTP identity and arrival time.
#ifndef MODULES_AUDIO_CODING_NETEQ_PACKET_H_
#define MODULES_AUDIO_CODING_NETEQ_PACKET_H_

#include <cstdint>
#include <memory>

#include "api/audio_codecs/audio_decoder.h"

namespace webrtc {

struct Packet {
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  // 0 primary; higher values are redundant copies (in-band FEC) that only fill a gap.
  int priority = 0;
  int64_t arrival_time_ms = 0;
  std::unique_ptr<AudioDecoder::EncodedAudioFrame> frame;

  size_t duration() const { return frame ? frame->Duration() : 0; }
};

// True when `a` comes after `b` in RTP timestamp order (wrap-around aware).
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PACKET_H_
