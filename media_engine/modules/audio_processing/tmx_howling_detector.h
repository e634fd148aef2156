// Finds howling (acoustic feedback) in captured audio: a narrow spectral peak that is loud, stands far above
// the average spectrum and its neighbours, keeps its power spread evenly over the last frames for a while
// and persists over several consecutive frames. Frames of 15 ms overlap by a third (one analysis per 10 ms).
// Analysis runs on the processing module's capture thread; Enable comes from any thread. Both take the
// detector's own lock; the enabled flag alone is read without it.
#ifndef MODULES_AUDIO_PROCESSING_TMX_HOWLING_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_TMX_HOWLING_DETECTOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/array_view.h"

namespace webrtc {

// In-place radix-2 FFT over separate real and imaginary parts, forward for a positive size and inverse
// (scaled by 1/N) for a negative one. The tables are built for one size and rebuilt when it changes.
class HowlingFft {
 public:
  // False (nothing changed) when |n| is not a power of two of at least 2 or the arrays are shorter.
  bool Transform(std::vector<double>* re, std::vector<double>* im, int n);

 private:
  bool Prepare(size_t n);
  size_t size_ = 0;
  std::vector<double> sine_;  // sin(2 pi i / N) for i < N + N/4: cosines are read N/4 further on
  std::vector<size_t> bit_reversed_;
};

class TMXHowlingDetector {
 public:
  struct Thresholds {
    float ptpr_db = 17.5f;
    float papr_db = 15.0f;
    float pnpr_db = 15.6f;
    int candidates_window = 6;
  };
  static constexpr float kFrameSeconds = 0.015f;
  static constexpr int kPowerHistory = 8;
  static constexpr float kQuietAmplitude = 0.11f;
  static constexpr int kQuietHistory = 500;
  static constexpr int kQuietMinimumFrames = 200;
  static constexpr float kEntropyDeviationThreshold = 0.75f;
  // Longer windows (10 s of frames) are refused: a history per bin that long is memory for nothing.
  static constexpr int kMaxCandidatesWindow = 1000;

  // The thresholds a "howling_config_thresholds" text ("ptpr|papr|pnpr|window") gives: the defaults when it
  // is empty or not four valid pieces (three numbers and a window of 1 to kMaxCandidatesWindow).
  static Thresholds ParseThresholds(const std::string& text);

  // `sample_rate_hz`: the rate of the samples it will get (the module gives 16 kHz at most). Reads
  // "howling_config_thresholds" once.
  TMXHowlingDetector(int sample_rate_hz, size_t num_channels);
  ~TMXHowlingDetector();
  TMXHowlingDetector(const TMXHowlingDetector&) = delete;
  TMXHowlingDetector& operator=(const TMXHowlingDetector&) = delete;

  // Switches detection and clears every history and the last report time.
  void Enable(bool on);
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // One 10 ms block of the capture's first channel (floats in the 16-bit range). True: report howling now.
  // False at once while off.
  bool AnalyzeCaptureAudio(rtc::ArrayView<const float> samples);
  // The same for samples with full scale 1.0.
  bool Detect(rtc::ArrayView<const float> samples);

  const Thresholds& thresholds() const { return thresholds_; }
  size_t frame_length() const { return frame_length_; }
  size_t hop() const { return hop_; }
  size_t fft_size() const { return fft_size_; }
  // The frequencies (Hz) of the last analysed frame's howling, strongest of each group.
  std::vector<float> last_howling_hz() const;

 private:
  // One frame of frame_length_ samples; true when it shows howling.
  bool AnalyzeFrame(const float* x);
  void ClearLocked();

  const int sample_rate_hz_;
  const Thresholds thresholds_;
  const size_t frame_length_;
  const size_t hop_;
  const size_t fft_size_;
  const size_t bins_;
  std::vector<float> window_;

  std::atomic<bool> enabled_{false};
  mutable std::mutex lock_;
  int64_t last_report_ns_ = -1;
  std::vector<float> input_;
  int64_t frames_analysed_ = 0;
  std::vector<uint8_t> quiet_history_;  // ring of kQuietHistory flags
  size_t quiet_pos_ = 0;
  int quiet_count_ = 0;
  std::vector<float> power_history_;      // bins_ x kPowerHistory, oldest first per bin
  std::vector<uint8_t> candidate_history_;  // bins_ x candidates_window, oldest first per bin
  std::vector<float> howling_hz_;
  HowlingFft fft_;
  std::vector<double> re_, im_;
  std::vector<float> power_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_TMX_HOWLING_DETECTOR_H_
