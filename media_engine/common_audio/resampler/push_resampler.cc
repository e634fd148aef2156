#include "common_audio/resampler/include/push_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

namespace webrtc {

// Rational-ratio polyphase resampler with a Kaiser-windowed sinc. The output rate is L/M times the input
// rate; output n takes input around n·M/L, using the filter phase (n·M) mod L. Each channel keeps the last
// taps-1 inputs so consecutive blocks join without a seam.
class PolyphaseResampler {
 public:
  PolyphaseResampler(int src_rate, int dst_rate, size_t channels) : channels_(channels) {
    const int g = std::gcd(src_rate, dst_rate);
    up_ = dst_rate / g;
    down_ = src_rate / g;
    // Longer filters when shrinking, so the transition band stays narrow relative to the lower rate.
    const int ratio = (down_ + up_ - 1) / up_;
    taps_ = 32 * std::max(1, ratio);
    BuildFilter();
    history_.assign(channels_, std::vector<float>(taps_ - 1, 0.0f));
  }

  // How many output frames the next `in_frames` input frames complete.
  size_t OutputFrames(size_t in_frames) const {
    int64_t j0 = next_input_;
    int p = phase_;
    size_t count = 0;
    while (j0 < static_cast<int64_t>(in_frames)) {
      ++count;
      p += down_;
      j0 += p / up_;
      p %= up_;
    }
    return count;
  }

  // `in` is interleaved whole frames; `out` has room for OutputFrames(in_frames). Returns the frames written.
  size_t Process(const float* in, size_t in_frames, float* out) {
    const size_t hist = static_cast<size_t>(taps_ - 1);
    work_.resize(hist + in_frames);
    const size_t count = OutputFrames(in_frames);
    for (size_t ch = 0; ch < channels_; ++ch) {
      std::vector<float>& h = history_[ch];
      std::copy(h.begin(), h.end(), work_.begin());
      for (size_t i = 0; i < in_frames; ++i) work_[hist + i] = in[i * channels_ + ch];
      int64_t j = next_input_;
      int ph = phase_;
      for (size_t n = 0; n < count; ++n) {
        // Inputs j, j-1, … j-taps+1, newest first; work_ index of input j is hist + j.
        const float* x = &work_[hist + j];
        const float* c = &filter_[static_cast<size_t>(ph) * taps_];
        float acc = 0.0f;
        for (int k = 0; k < taps_; ++k) acc += c[k] * x[-k];
        out[n * channels_ + ch] = acc;
        ph += down_;
        j += ph / up_;
        ph %= up_;
      }
      std::copy(work_.end() - hist, work_.end(), h.begin());
    }
    for (size_t n = 0; n < count; ++n) {
      phase_ += down_;
      next_input_ += phase_ / up_;
      phase_ %= up_;
    }
    next_input_ -= static_cast<int64_t>(in_frames);
    return count;
  }

 private:
  static double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
      if (term < 1e-12 * sum) break;
    }
    return sum;
  }

  // Prototype at L × the input rate, stored phase by phase so each output reads one contiguous row.
  void BuildFilter() {
    const int length = taps_ * up_;
    const double cutoff = 0.5 / std::max(up_, down_) * 0.94;  // Cycles per upsampled sample.
    const double beta = 8.0;
    const double centre = (length - 1) / 2.0;
    const double i0b = BesselI0(beta);
    std::vector<double> proto(length);
    for (int i = 0; i < length; ++i) {
      const double t = i - centre;
      const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
      const double r = t / centre;
      const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
      proto[i] = sinc * w * up_;
    }
    filter_.assign(static_cast<size_t>(length), 0.0f);
    for (int ph = 0; ph < up_; ++ph) {
      double row_sum = 0.0;
      for (int k = 0; k < taps_; ++k) row_sum += proto[ph + k * up_];
      // Each phase is normalised to unity gain at DC so no phase adds a ripple at the output rate.
      for (int k = 0; k < taps_; ++k) {
        filter_[static_cast<size_t>(ph) * taps_ + k] =
            static_cast<float>(row_sum != 0.0 ? proto[ph + k * up_] / row_sum : 0.0);
      }
    }
  }

  const size_t channels_;
  int up_ = 1;
  int down_ = 1;
  int taps_ = 32;
  std::vector<float> filter_;
  std::vector<std::vector<float>> history_;
  std::vector<float> work_;
  int64_t next_input_ = 0;  // Input index (relative to the next block) of the next output's newest tap.
  int phase_ = 0;
};

template <typename T>
PushResampler<T>::PushResampler() = default;
template <typename T>
PushResampler<T>::~PushResampler() = default;

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels) {
  constexpr int kMaxRate = 384000;
  if (src_sample_rate_hz <= 0 || dst_sample_rate_hz <= 0 || src_sample_rate_hz > kMaxRate ||
      dst_sample_rate_hz > kMaxRate || num_channels == 0 || num_channels > kMaxChannels) {
    return -1;
  }
  if (src_sample_rate_hz == src_rate_ && dst_sample_rate_hz == dst_rate_ && num_channels == num_channels_) {
    return 0;
  }
  src_rate_ = src_sample_rate_hz;
  dst_rate_ = dst_sample_rate_hz;
  num_channels_ = num_channels;
  resampler_.reset();
  if (src_rate_ != dst_rate_) {
    resampler_ = std::make_unique<PolyphaseResampler>(src_rate_, dst_rate_, num_channels_);
  }
  return 0;
}

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  if (num_channels_ == 0 || (src_length > 0 && (!src || !dst)) || src_length % num_channels_ != 0) return -1;
  const size_t in_frames = src_length / num_channels_;
  if (src_rate_ == dst_rate_) {
    if (dst_capacity < src_length) return -1;
    if (src_length > 0 && src != dst) std::copy(src, src + src_length, dst);
    return static_cast<int>(src_length);
  }
  // Refuse before touching any state.
  const size_t out_frames = resampler_->OutputFrames(in_frames);
  if (dst_capacity < out_frames * num_channels_) return -1;
  in_.resize(src_length);
  for (size_t i = 0; i < src_length; ++i) in_[i] = static_cast<float>(src[i]);
  out_.resize(out_frames * num_channels_);
  const size_t frames = resampler_->Process(in_.data(), in_frames, out_.data());
  const size_t n = frames * num_channels_;
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, int16_t>) {
      const float v = std::nearbyint(out_[i]);
      dst[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    } else {
      dst[i] = out_[i];
    }
  }
  return static_cast<int>(n);
}

template class PushResampler<int16_t>;
template class PushResampler<float>;

}  // namespace webrtc
