/*
 * Shortens or lengthens interleaved 16-bit audio by a single period, found by comparing
 * neighbouring stretches of the signal. Both public operations first go through Prepare, which
 * mixes the channels to mono and has FindPeriod pick the lag. The same lag is then applied to
 * every channel, which keeps them aligned with each other. Input that is too short or not periodic
 * enough is passed on unchanged with a result of 0.
 */
#include "modules/audio_coding/neteq/time_stretch.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {
// Below this RMS the audio is treated as silence: any cut is inaudible.
constexpr float kSilenceRms = 100.0f;
constexpr float kMinCorrelation = 0.85f;
}  // namespace

// Limits are in samples per channel: at 48000 Hz they are 120 and 720.
TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels)
    : channels_(std::max<size_t>(1, num_channels)),
      min_period_(static_cast<size_t>(sample_rate_hz) / 400),
      max_period_(static_cast<size_t>(sample_rate_hz) * 15 / 1000) {}

size_t TimeStretch::FindPeriod(const std::vector<float>& x, float* correlation) const {
  const size_t n = x.size();
  // A lag p is judged on two adjacent blocks of p samples, so 2 * p must fit in the input; 480
  // samples allow at most 240. The copies in Accelerate depend on this bound as well.
  const size_t max_p = std::min(max_period_, n / 2);
  *correlation = 0;
  if (max_p < min_period_) return 0;
  double energy = 0;
  for (float v : x) energy += double(v) * v;
  // Quiet input reports full correlation so that it passes the threshold in Prepare, and takes the
  // longest lag to gain the most per call.
  if (std::sqrt(energy / double(n)) < kSilenceRms) {
    *correlation = 1.0f;
    return max_p;
  }
  // Search on every second sample, then refine around the best lag.
  auto corr_at = [&](size_t p, size_t step) {
    // Dividing by both blocks' energies makes the score independent of level. A block with no
    // energy scores 0, which avoids a division by zero.
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < p; i += step) {
      const double a = x[i], b = x[i + p];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
    return (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0.0;
  };
  size_t best = 0;
  double best_corr = -1;
  for (size_t p = min_period_; p <= max_p; p += 2) {
    const double c = corr_at(p, 2);
    if (c > best_corr) {
      best_corr = c;
      best = p;
    }
  }
  // The test on best keeps the unsigned subtraction from wrapping below zero.
  const size_t lo = std::max(min_period_, best > 2 ? best - 2 : min_period_);
  const size_t hi = std::min(max_p, best + 2);
  // The coarse scores used half the samples and are not comparable with the full ones, so the
  // search starts afresh.
  best_corr = -1;
  for (size_t p = lo; p <= hi; ++p) {
    const double c = corr_at(p, 1);
    if (c > best_corr) {
      best_corr = c;
      best = p;
    }
  }
  *correlation = static_cast<float>(best_corr);
  return best;
}

bool TimeStretch::Prepare(const std::vector<int16_t>& input, size_t* period) const {
  const size_t frames = input.size() / channels_;
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    float s = 0;
    for (size_t c = 0; c < channels_; ++c) s += input[i * channels_ + c];
    mono[i] = s / static_cast<float>(channels_);
  }
  float corr = 0;
  *period = FindPeriod(mono, &corr);
  return *period > 0 && corr >= kMinCorrelation;
}

size_t TimeStretch::Accelerate(const std::vector<int16_t>& input, std::vector<int16_t>* output) const {
  size_t p = 0;
  if (!Prepare(input, &p)) {
    *output = input;
    return 0;
  }
  const size_t frames = input.size() / channels_;
  // With 1440 frames and p = 480, the output has 960: the fade fills 0 to 479, and input frames
  // 960 to 1439 follow.
  output->assign((frames - p) * channels_, 0);
  // Fade the first period out while the second fades in, then continue after the second.
  for (size_t i = 0; i < p; ++i) {
    // The weight starts at 0, so the output begins exactly on the first input sample, and ends
    // just short of 1, close to the sample that precedes input frame 2 * p. A weighted mean of two
    // 16-bit values stays in range, so no clamping is needed.
    const float w = static_cast<float>(i) / static_cast<float>(p);
    for (size_t c = 0; c < channels_; ++c) {
      const float v = (1 - w) * input[i * channels_ + c] + w * input[(i + p) * channels_ + c];
      (*output)[i * channels_ + c] = static_cast<int16_t>(std::lround(v));
    }
  }
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(2 * p * channels_), input.end(),
            output->begin() + static_cast<std::ptrdiff_t>(p * channels_));
  return p;
}

size_t TimeStretch::PreemptiveExpand(const std::vector<int16_t>& input, std::vector<int16_t>* output) const {
  size_t p = 0;
  if (!Prepare(input, &p)) {
    *output = input;
    return 0;
  }
  const size_t frames = input.size() / channels_;
  // With 960 frames and p = 240, the output has 1200: 240 copied, 240 faded, then input frames 240
  // to 959.
  output->assign((frames + p) * channels_, 0);
  // First period as is; then the second period fading into a repeat of the first; then the rest from the
  // second period on, so the join lines up on both sides.
  std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(p * channels_), output->begin());
  for (size_t i = 0; i < p; ++i) {
    const float w = static_cast<float>(i) / static_cast<float>(p);
    for (size_t c = 0; c < channels_; ++c) {
      const float v = (1 - w) * input[(i + p) * channels_ + c] + w * input[i * channels_ + c];
      (*output)[(p + i) * channels_ + c] = static_cast<int16_t>(std::lround(v));
    }
  }
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(p * channels_), input.end(),
            output->begin() + static_cast<std::ptrdiff_t>(2 * p * channels_));
  return p;
}

}  // namespace webrtc
