/*
 * Builds substitute audio from what was last played. AddHistory stores real audio and restarts the
 * fade, Generate loops the tail of that history at a falling gain, and Merge draws a further
 * stretch from Generate to blend into new audio. position_ and gain_ carry over between Generate
 * calls, so Merge must run before the new audio goes to AddHistory.
 */
#include "modules/audio_coding/neteq/expand.h"

#include <algorithm>
#include <cmath>

namespace webrtc {

Expand::Expand(int sample_rate_hz, size_t num_channels)
    : sample_rate_hz_(sample_rate_hz), channels_(std::max<size_t>(1, num_channels)) {}

void Expand::AddHistory(const int16_t* audio, size_t samples) {
  const size_t keep = static_cast<size_t>(sample_rate_hz_ / 50) * channels_;
  history_.insert(history_.end(), audio, audio + samples);
  if (history_.size() > keep) history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
  position_ = 0;
  gain_ = 1.0f;
}

void Expand::Generate(size_t frames, std::vector<int16_t>* out) {
  const size_t hist_frames = history_.size() / channels_;
  // Repeat the last 10 ms (or what there is), losing about 3 dB per 10 ms.
  const size_t period = std::min(hist_frames, static_cast<size_t>(sample_rate_hz_ / 100));
  // Factor per frame: at 48 kHz it is the 480th root of 0.7, so 480 frames bring the gain to 0.7.
  const float step = std::pow(0.7f, 1.0f / static_cast<float>(std::max(1, sample_rate_hz_ / 100)));
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < channels_; ++c) {
      int16_t v = 0;
      if (period > 0) {
        const size_t idx = (hist_frames - period + position_ % period) * channels_ + c;
        v = static_cast<int16_t>(std::lround(history_[idx] * gain_));
      }
      out->push_back(v);
    }
    ++position_;
    gain_ *= step;
  }
}

void Expand::Merge(std::vector<int16_t>* decoded) {
  const size_t frames = std::min(decoded->size() / channels_, static_cast<size_t>(sample_rate_hz_ / 400));
  if (frames == 0 || history_.empty()) return;
  std::vector<int16_t> cont;
  Generate(frames, &cont);
  for (size_t i = 0; i < frames; ++i) {
    // The weight starts at 0, all concealment, and ends just below 1: 119/120 at 48 kHz.
    const float w = static_cast<float>(i) / static_cast<float>(frames);
    for (size_t c = 0; c < channels_; ++c) {
      int16_t& d = (*decoded)[i * channels_ + c];
      d = static_cast<int16_t>(std::lround((1 - w) * cont[i * channels_ + c] + w * d));
    }
  }
}

void Expand::Reset() {
  history_.clear();
  position_ = 0;
  gain_ = 1.0f;
}

}  // namespace webrtc
