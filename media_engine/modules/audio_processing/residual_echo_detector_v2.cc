/*
 * Matches the energy of played-out audio against the energy of the processed capture, frame by
 * frame. Each render call turns a frame into 1 ms powers and queues one 10 ms mean power per delay
 * line; each capture call takes one entry from every queue, stores it in a ring of past render
 * values and updates a covariance for each line and delay. The queues are filled, popped and
 * cleared together, so they stay equally long and absorb jitter between the two streams.
 * Initialize clears this shared state and must not overlap the analysis calls.
 */
#include "modules/audio_processing/residual_echo_detector_v2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace webrtc {
namespace {

// Sub-blocks of one render frame.
constexpr size_t kSubBlocks = 10;

float MeanSquare(const float* x, size_t n) {
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum / static_cast<float>(n);
}

}  // namespace

// Exponential averages with weight 0.001. The mean moves first and the variance uses the new mean:
// from zero, x = 1000 gives mean 1 and variance 0.001 * 999 * 999, about 998.
void ResidualEchoDetectorV2::MeanVariance::Update(float x) {
  mean = (1.0f - kAlpha) * mean + kAlpha * x;
  variance = (1.0f - kAlpha) * variance + kAlpha * (x - mean) * (x - mean);
}

float ResidualEchoDetectorV2::MeanVariance::std_deviation() const { return std::sqrt(variance); }

void ResidualEchoDetectorV2::NormalizedCovariance::Update(float x, float x_mean, float x_sigma, float y, float y_mean,
                                                          float y_sigma) {
  covariance = (1.0f - kAlpha) * covariance + kAlpha * (x - x_mean) * (y - y_mean);
  // The small constant keeps the division finite when either signal has had no variation, such as
  // digital silence.
  normalized = covariance / (x_sigma * y_sigma + 0.0001f);
}

// Holds a peak through 999 updates that do not exceed it, then shrinks it by 1% per update until a
// larger value replaces it and restarts the hold.
void ResidualEchoDetectorV2::MovingMax::Update(float x) {
  if (counter < kRecentMaxWindow - 1) {
    ++counter;
  } else {
    value *= 0.99f;
  }
  if (x > value) {
    value = x;
    counter = 0;
  }
}

// At least one line is forced because the render path reads render_queues_[0]. Ten lines need 10 +
// 10 - 1 = 19 sub-block powers, the last line reaching 18 back.
ResidualEchoDetectorV2::ResidualEchoDetectorV2(size_t delay_lines, std::string histogram)
    : lines_(std::max<size_t>(delay_lines, 1)),
      histogram_(std::move(histogram)),
      sub_block_powers_(kSubBlocks + lines_ - 1, 0.0f),
      render_queues_(lines_),
      render_power_(lines_ * kLookbackFrames, 0.0f),
      render_mean_(lines_ * kLookbackFrames, 0.0f),
      render_sigma_(lines_ * kLookbackFrames, 0.0f),
      render_statistics_(lines_),
      covariances_(lines_ * kLookbackFrames) {}

ResidualEchoDetectorV2::~ResidualEchoDetectorV2() = default;

void ResidualEchoDetectorV2::Initialize(int /*capture_sample_rate_hz*/, int /*num_capture_channels*/,
                                        int render_sample_rate_hz, int /*num_render_channels*/) {
  std::fill(sub_block_powers_.begin(), sub_block_powers_.end(), 0.0f);
  sub_block_index_ = 0;
  for (auto& queue : render_queues_) queue.clear();
  std::fill(render_power_.begin(), render_power_.end(), 0.0f);
  std::fill(render_mean_.begin(), render_mean_.end(), 0.0f);
  std::fill(render_sigma_.begin(), render_sigma_.end(), 0.0f);
  for (auto& s : render_statistics_) s.Clear();
  for (auto& c : covariances_) c.Clear();
  capture_statistics_.Clear();
  recent_max_.Clear();
  next_insertion_index_ = 0;
  echo_likelihood_ = 0.0f;
  reliability_ = 0.0f;
  sub_block_length_ = render_sample_rate_hz > 0 ? static_cast<size_t>(render_sample_rate_hz / 1000) : 0;
}

void ResidualEchoDetectorV2::AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) {
  const size_t n = render_audio.size();
  // The actual frame size overrides the rate given to Initialize: 480 samples make sub-blocks of
  // 48. An empty frame keeps the length and is queued as zero power, so the frame count still
  // advances.
  if (n != 0 && n != kSubBlocks * sub_block_length_) sub_block_length_ = n / kSubBlocks;
  // Render frames piling up without capture frames to take them: the oldest go.
  if (!render_queues_[0].empty() && render_frame_counter_ >= kRenderQueueFrames) {
    for (auto& queue : render_queues_) queue.pop_front();
    render_frame_counter_ = 0;
  } else if (render_queues_[0].empty()) {
    render_frame_counter_ = 0;
  }
  ++render_frame_counter_;

  const size_t ring = sub_block_powers_.size();
  for (size_t i = 0; i < kSubBlocks; ++i) {
    const float power = n == 0 || sub_block_length_ == 0
                            ? 0.0f
                            : MeanSquare(render_audio.data() + i * sub_block_length_, sub_block_length_);
    sub_block_powers_[sub_block_index_] = power;
    sub_block_index_ = (sub_block_index_ + 1) % ring;
  }
  // Entry `back` sub-blocks before the newest.
  auto entry = [&](size_t back) { return sub_block_powers_[(sub_block_index_ + ring - 1 - back) % ring]; };
  float sum = 0.0f;
  for (size_t i = 0; i < kSubBlocks; ++i) sum += entry(i);
  for (size_t line = 0; line < lines_; ++line) {
    if (line > 0) sum += entry(kSubBlocks + line - 1) - entry(line - 1);
    std::deque<float>& queue = render_queues_[line];
    if (queue.size() >= kRenderQueueFrames) queue.pop_front();
    queue.push_back(sum / kSubBlocks);
  }
}

void ResidualEchoDetectorV2::AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) {
  if (first_capture_call_) {
    // What was rendered before capture began has no capture to match.
    for (auto& queue : render_queues_) queue.clear();
    first_capture_call_ = false;
    return;
  }
  const float power = MeanSquare(capture_audio.data(), capture_audio.size());
  capture_statistics_.Update(power);
  const float capture_mean = capture_statistics_.mean;
  const float capture_sigma = capture_statistics_.std_deviation();

  const size_t at = next_insertion_index_;
  for (size_t line = 0; line < lines_; ++line) {
    std::deque<float>& queue = render_queues_[line];
    if (queue.empty()) return;
    const float render = queue.front();
    queue.pop_front();
    render_statistics_[line].Update(render);
    render_power_[At(line, at)] = render;
    render_mean_[At(line, at)] = render_statistics_[line].mean;
    render_sigma_[At(line, at)] = render_statistics_[line].std_deviation();
  }

  float best = 0.0f;
  int best_delay = -1;
  for (size_t line = 0; line < lines_; ++line) {
    // Walks back from the newest render value, wrapping at the ring's start, so covariance slot d
    // belongs to a delay of d frames wherever the insertion index stands.
    size_t q = at;
    for (size_t delay = 0; delay < kLookbackFrames; ++delay) {
      NormalizedCovariance& c = covariances_[At(line, delay)];
      c.Update(power, capture_mean, capture_sigma, render_power_[At(line, q)], render_mean_[At(line, q)],
               render_sigma_[At(line, q)]);
      // Starting from zero ignores negative correlation; with none positive, best_delay stays -1.
      if (c.normalized > best) {
        best = c.normalized;
        best_delay = static_cast<int>(delay);
      }
      q = q == 0 ? kLookbackFrames - 1 : q - 1;
    }
  }

  if (best > kLogThreshold && log_counter_ < kMaxLoggedEvents && best_delay >= 0) {
    // Ring position of the best match: at = 5 with delay 10 gives (5 + 200 - 10) % 200 = 195.
    const size_t q = (at + kLookbackFrames - static_cast<size_t>(best_delay)) % kLookbackFrames;
    for (size_t line = 0; line < lines_; ++line) {
      RTC_LOG(LS_ERROR) << "AnalyzeCaptureAudio" << ": " << "Echo detector[" << line
                        << "] internal state: {Echo likelihood: " << best << ", Best Delay: " << best_delay
                        << ", Covariance: " << covariances_[At(line, static_cast<size_t>(best_delay))].covariance
                        << ", Last capture power: " << power << ", Capture mean: " << capture_mean
                        << ", Capture_standard deviation: " << capture_sigma
                        << ", Last render power: " << render_power_[At(line, q)]
                        << ", Render mean: " << render_mean_[At(line, q)]
                        << ", Render standard deviation: " << render_sigma_[At(line, q)]
                        << ", Reliability: " << reliability_ << "}";
    }
    ++log_counter_;
  }

  // Approaches 1 as 1 - 0.999^n, about 0.63 after 1000 analysed frames, which holds down
  // likelihoods drawn from little data.
  reliability_ = (1.0f - kAlpha) * reliability_ + kAlpha;
  echo_likelihood_ = std::min(reliability_ * best, 1.0f);
  RTC_HISTOGRAM_COUNTS(histogram_, static_cast<int>(echo_likelihood_ * 100), 0, 100, 100);
  recent_max_.Update(echo_likelihood_);
  next_insertion_index_ = next_insertion_index_ + 1 == kLookbackFrames ? 0 : next_insertion_index_ + 1;
}

EchoDetector::Metrics ResidualEchoDetectorV2::GetMetrics() const {
  Metrics metrics;
  metrics.echo_likelihood = echo_likelihood_;
  metrics.echo_likelihood_recent_max = recent_max_.value;
  return metrics;
}

}  // namespace webrtc
