// Resamples interleaved audio between two fixed rates, one block at a time, keeping filter state between
// blocks so a stream cut into 10 ms pieces comes out continuous.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc {

class PolyphaseResampler;

// T is int16_t or float (float samples are in the 16-bit range, as the audio pipeline carries them).
template <typename T>
class PushResampler {
 public:
  // Channel counts above this are refused.
  static constexpr size_t kMaxChannels = 8;

  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // Sets up for the given conversion; a call with the current settings keeps the state. Returns 0, or -1 for
  // a rate outside 1..384000 Hz or a channel count outside 1..kMaxChannels.
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);

  // Resamples `src_length` interleaved samples into `dst`. The input must be whole frames and, for a
  // constant output size, 10 ms long (src rate / 100 per channel). Returns the number of samples written
  // (dst rate / 100 × channels for a 10 ms input), or -1 when not initialised, the input is not whole
  // frames or `dst_capacity` is too small (then nothing is consumed).
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

  int src_sample_rate_hz() const { return src_rate_; }
  int dst_sample_rate_hz() const { return dst_rate_; }
  size_t num_channels() const { return num_channels_; }

 private:
  int src_rate_ = 0;
  int dst_rate_ = 0;
  size_t num_channels_ = 0;
  std::unique_ptr<PolyphaseResampler> resampler_;
  std::vector<float> in_;
  std::vector<float> out_;
};

extern template class PushResampler<int16_t>;
extern template class PushResampler<float>;

}  // namespace webrtc

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
