// Estimates how likely the processed capture signal still carries echo of the render signal: frame powers of
// both are correlated over 200 frames (2 s) of delays, against each of several copies of the render power
// shifted by 0 to 9 ms (the delay lines); the best normalized correlation, scaled by a reliability that grows
// with every analysed frame, is the likelihood.
// No lock of its own: the processing module calls it under its capture lock (Initialize under both).
#ifndef MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_V2_H_
#define MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_V2_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace webrtc {

class ResidualEchoDetectorV2 : public EchoDetector {
 public:
  static constexpr size_t kDelayLines = 10;
  static constexpr size_t kLookbackFrames = 200;
  static constexpr size_t kRenderQueueFrames = 30;
  static constexpr float kAlpha = 0.001f;
  static constexpr float kLogThreshold = 1.1f;
  static constexpr int kMaxLoggedEvents = 5;
  static constexpr int kRecentMaxWindow = 1000;

  ResidualEchoDetectorV2() : ResidualEchoDetectorV2(kDelayLines, "WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood") {}
  ~ResidualEchoDetectorV2() override;

  void Initialize(int capture_sample_rate_hz, int num_capture_channels, int render_sample_rate_hz,
                  int num_render_channels) override;
  // One 10 ms frame of the first render channel.
  void AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) override;
  // One 10 ms frame of the first capture channel after echo control, noise suppression and gain control.
  void AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) override;
  Metrics GetMetrics() const override;

  float reliability() const { return reliability_; }
  size_t render_sub_block_length() const { return sub_block_length_; }

 protected:
  // `delay_lines` render copies, each 1 ms further back; samples of the likelihood go to `histogram`.
  ResidualEchoDetectorV2(size_t delay_lines, std::string histogram);

 private:
  struct MeanVariance {
    float mean = 0.0f;
    float variance = 0.0f;
    void Update(float x);
    float std_deviation() const;
    void Clear() { mean = variance = 0.0f; }
  };
  struct NormalizedCovariance {
    float covariance = 0.0f;
    float normalized = 0.0f;
    void Update(float x, float x_mean, float x_sigma, float y, float y_mean, float y_sigma);
    void Clear() { covariance = normalized = 0.0f; }
  };
  struct MovingMax {
    float value = 0.0f;
    int counter = 0;
    void Update(float x);
    void Clear() { value = 0.0f, counter = 0; }
  };
  size_t At(size_t line, size_t position) const { return line * kLookbackFrames + position; }

  const size_t lines_;
  const std::string histogram_;
  bool first_capture_call_ = true;
  // Powers of the latest 1 ms render sub-blocks: ten for a frame plus one per further delay line.
  std::vector<float> sub_block_powers_;
  size_t sub_block_index_ = 0;
  size_t sub_block_length_ = 48;
  std::vector<std::deque<float>> render_queues_;
  size_t render_frame_counter_ = 0;
  std::vector<float> render_power_, render_mean_, render_sigma_;  // lines x look-back
  std::vector<MeanVariance> render_statistics_;
  MeanVariance capture_statistics_;
  std::vector<NormalizedCovariance> covariances_;  // lines x delays
  size_t next_insertion_index_ = 0;
  float echo_likelihood_ = 0.0f;
  float reliability_ = 0.0f;
  MovingMax recent_max_;
  int log_counter_ = 0;
};

// The same estimator with one delay line, for a processing module whose configuration does not ask for the
// delay lines.
class ResidualEchoDetector : public ResidualEchoDetectorV2 {
 public:
  ResidualEchoDetector() : ResidualEchoDetectorV2(1, "WebRTC.Audio.ResidualEchoDetector.EchoLikelihood") {}
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_V2_H_
