// Test helpers: sine generation and FFT peak/purity measurement for audio tests.
#ifndef TEST_AUDIO_TONE_ANALYSIS_H_
#define TEST_AUDIO_TONE_ANALYSIS_H_

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisvel_test {

// Interleaved tone; channel c gets frequency freq_hz * (c + 1) when `per_channel_freq` so channel mix-ups
// show, else the same tone on all.
inline std::vector<int16_t> MakeTone(double freq_hz, int rate_hz, size_t frames, size_t channels,
                                     double amplitude = 10000.0, size_t start_frame = 0,
                                     bool per_channel_freq = false) {
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      const double f = per_channel_freq ? freq_hz * static_cast<double>(c + 1) : freq_hz;
      out[i * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * f * double(i + start_frame) / rate_hz)));
    }
  }
  return out;
}

// Speech-like test signal: a gliding pitch with harmonics, syllable-rate loudness and a little noise, so
// voice detectors (and with them Opus's in-band FEC) treat it as speech, unlike a steady tone.
inline std::vector<int16_t> MakeVoiceLike(int rate_hz, size_t frames, size_t channels, size_t start_frame = 0) {
  std::vector<int16_t> out(frames * channels);
  uint32_t seed = 12345u + static_cast<uint32_t>(start_frame);
  double phase = 0;
  for (size_t i = 0; i < start_frame; ++i) {
    const double t = double(i) / rate_hz;
    phase += 2 * M_PI * (160 + 50 * std::sin(2 * M_PI * 0.7 * t)) / rate_hz;
  }
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i + start_frame) / rate_hz;
    phase += 2 * M_PI * (160 + 50 * std::sin(2 * M_PI * 0.7 * t)) / rate_hz;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.1;
    const int16_t s = static_cast<int16_t>(std::lround(5000.0 * env * (v + noise)));
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
  return out;
}

struct Spectrum {
  double peak_hz = 0;
  // Energy within ±3 bins of the peak over all energy, in dB below (larger is purer).
  double purity_db = 0;
  double rms = 0;
};

// Analyses channel `ch` of interleaved samples (first 2^k frames, Hann window).
inline Spectrum Analyse(const std::vector<int16_t>& x, size_t channels, size_t ch, int rate_hz) {
  size_t frames = x.size() / channels;
  size_t n = 1;
  while (n * 2 <= frames) n *= 2;
  std::vector<std::complex<double>> a(n);
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i * channels + ch];
    sq += v * v;
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    a[i] = v * w;
  }
  // Iterative radix-2 FFT.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
  size_t peak = 1;
  double total = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    total += std::norm(a[k]);
    if (std::norm(a[k]) > std::norm(a[peak])) peak = k;
  }
  double near = 0;
  for (size_t k = peak > 3 ? peak - 3 : 1; k <= peak + 3 && k < n / 2; ++k) near += std::norm(a[k]);
  Spectrum s;
  s.peak_hz = double(peak) * rate_hz / double(n);
  s.purity_db = total > near ? 10 * std::log10(near / (total - near)) : 200.0;
  s.rms = std::sqrt(sq / double(n));
  return s;
}

}  // namespace brisvel_test

#endif  // TEST_AUDIO_TONE_ANALYSIS_H_
