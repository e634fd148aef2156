// Changes the length of decoded audio by whole pitch periods, so the ear hears no change of pitch:
// accelerate drops one period, preemptive expand repeats one. Both cross-fade across the seam.
#ifndef MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
#define MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class TimeStretch {
 public:
  // Periods searched: 2.5 to 15 ms.
  TimeStretch(int sample_rate_hz, size_t num_channels);

  // Removes one period from `input` (interleaved) into `output`; returns the samples per channel removed
  // (0: the audio was not periodic enough and `output` is a copy).
  size_t Accelerate(const std::vector<int16_t>& input, std::vector<int16_t>* output) const;
  // Inserts one period; returns the samples per channel added (0: copy).
  size_t PreemptiveExpand(const std::vector<int16_t>& input, std::vector<int16_t>* output) const;

 private:
  // Best period of `mono` (samples per channel) with its normalised correlation; 0 when none fits.
  size_t FindPeriod(const std::vector<float>& mono, float* correlation) const;
  bool Prepare(const std::vector<int16_t>& input, size_t* period) const;

  const size_t channels_;
  const size_t min_period_;
  const size_t max_period_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
