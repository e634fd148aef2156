// Audio levels as the streams measure and report them.
#ifndef AUDIO_AUDIO_LEVEL_H_
#define AUDIO_AUDIO_LEVEL_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "api/rtp_media_feedback.h"

namespace webrtc {

// The level in dB below full scale (RFC 6464: 0 loudest, 127 silence) of 16-bit samples, from the sum of
// their squares.
inline uint8_t AudioLevelDbov(double sum_of_squares, size_t samples) {
  if (samples == 0) return 127;
  const double mean_square = sum_of_squares / static_cast<double>(samples);
  constexpr double kFullScaleSquare = 32768.0 * 32768.0;
  if (mean_square <= kFullScaleSquare * 1e-13) return 127;
  const double db = std::clamp(-10.0 * std::log10(mean_square / kFullScaleSquare), 0.0, 127.0);
  return static_cast<uint8_t>(db + 0.5);
}

// What a sender or receiver reports for its stream: the stream's SSRC, and the level as its negative dBov
// (0 loudest, -127 silence).
inline ZRTCAudioLevel StreamAudioLevel(uint32_t ssrc, uint8_t dbov) {
  return MakeZRTCAudioLevel(ssrc, -static_cast<int32_t>(std::min<uint8_t>(dbov, 127)));
}

}  // namespace webrtc

#endif  // AUDIO_AUDIO_LEVEL_H_
