// Concealment for decoders without their own: repeats the last pitch period of the played audio, fading
// towards silence, and cross-fades back into real audio when it arrives (merge).
#ifndef MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
#define MODULES_AUDIO_CODING_NETEQ_EXPAND_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class Expand {
 public:
  Expand(int sample_rate_hz, size_t num_channels);

  // Remembers the most recent played audio (interleaved); keeps the last 20 ms.
  void AddHistory(const int16_t* audio, size_t samples);
  // Appends `frames` samples per channel of concealment to `out`.
  void Generate(size_t frames, std::vector<int16_t>* out);
  // Cross-fades the start of `decoded` from a continuation of the concealment (2.5 ms).
  void Merge(std::vector<int16_t>* decoded);
  void Reset();

 private:
  const int sample_rate_hz_;
  const size_t channels_;
  std::vector<int16_t> history_;
  size_t position_ = 0;
  float gain_ = 1.0f;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
