/*
 * Turns a stream of short sample blocks into an occasional "howling now" answer.
 * AnalyzeCaptureAudio only rescales and hands on to Detect, which gathers samples in input_, runs
 * AnalyzeFrame once a full frame is there and holds back repeated reports. AnalyzeFrame windows
 * and transforms the frame, filters the bins through level, neighbour and entropy tests, and lets
 * a bin count as howling once it has passed in nearly all frames of the candidate window. The
 * histories behind these tests carry over from frame to frame under lock_, so blocks must arrive
 * in order; Enable wipes them.
 */
#include "modules/audio_processing/tmx_howling_detector.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {
namespace {

// Keeps logarithms and divisions finite when a power is zero: 10 * log10(1e-7) is -70 dB, below
// the default thresholds.
constexpr float kEps = 1e-7f;
// Sensitive thresholds, for a tone that starts in a long quiet stretch.
constexpr float kSensitivePtprDb = 8.0f;
constexpr float kSensitivePaprDb = 14.5f;
constexpr float kSensitivePnprDb = 11.0f;
// Neighbours of the peak-to-neighbour test, and the bins it needs on both sides.
constexpr int kNeighbours[] = {-4, -5, 4, 5};
// The farthest neighbour is 5 bins away, so a margin of 6 keeps the reads inside the spectrum.
// With 128 bins the tested ones are 6 to 121.
constexpr size_t kNeighbourMargin = 6;
// Howling bins closer than this are one tone.
constexpr size_t kMergeDistance = 3;
// A second report needs this much time after the first.
constexpr int64_t kReportHoldNs = 999999999;
// Every this many analyses of all detectors, one line gives the cost of one.
constexpr int kCostLogCalls = 1001;
// Shared by the detectors of the whole process, which may run on different threads, hence atomic.
std::atomic<int> cost_log_counter{0};

// Rounds an odd length up to an even one: 11025 Hz gives 165.4, cut to 165, then 166.
size_t FrameLength(int rate) {
  size_t f = static_cast<size_t>(std::floor(rate * TMXHowlingDetector::kFrameSeconds));
  return f % 2 ? f + 1 : f;
}

size_t NextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// CPU time of the calling thread, so time spent waiting for a lock or being preempted is not
// counted. 0 when the clock cannot be read.
int64_t ThreadCpuMicros() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool ParseWholeDouble(const std::string& text, float* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text left over after the number ("18x") fails the end test, and "inf" or "nan", which strtod
  // accepts, fail the finite test. `out` is written only on success.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = static_cast<float>(v);
  return true;
}

bool ParseWholeInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The range is tested on the long, before narrowing to int. "4.0" stops at the dot and fails the
  // end test.
  if (errno != 0 || end != text.c_str() + text.size() || v < 1 || v > TMXHowlingDetector::kMaxCandidatesWindow)
    return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool HowlingFft::Prepare(size_t n) {
  if (n == size_) return true;
  sine_.clear();
  bit_reversed_.clear();
  // The size stays 0 until both tables are complete, so a resize that throws cannot leave a size
  // that matches half-built tables.
  size_ = 0;
  sine_.resize(n + n / 4);
  bit_reversed_.resize(n);
  for (size_t i = 0; i < sine_.size(); ++i) sine_[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / n);
  size_t bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  // Reverses the lowest `bits` bits of each index: for n = 8, 1 (001) becomes 4 (100) and 3 (011)
  // becomes 6 (110).
  for (size_t i = 0; i < n; ++i) {
    size_t r = 0;
    for (size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bit_reversed_[i] = r;
  }
  size_ = n;
  return true;
}

bool HowlingFft::Transform(std::vector<double>* re, std::vector<double>* im, int size) {
  const bool inverse = size < 0;
  // Widened before negating, since the most negative int has no positive counterpart. The checks
  // below come before any write to the arrays, so a refused call leaves them alone.
  const size_t n = static_cast<size_t>(inverse ? -static_cast<int64_t>(size) : size);
  if (n < 2 || (n & (n - 1)) != 0 || re->size() < n || im->size() < n || !Prepare(n)) return false;
  double* r = re->data();
  double* m = im->data();
  for (size_t i = 0; i < n; ++i) {
    const size_t j = bit_reversed_[i];
    // Reversal is its own inverse: without this test each pair would be swapped twice and end up
    // where it began.
    if (j > i) {
      std::swap(r[i], r[j]);
      std::swap(m[i], m[j]);
    }
  }
  const double sign = inverse ? 1.0 : -1.0;
  // Joins transforms of half the length into ones of `len`, reading one table at a stride. For n =
  // 8 and len = 4 the step is 2, so k = 1 reads sine 1 and cosine 0, a factor of -i going forward.
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const size_t step = n / len;
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < half; ++k) {
        // e^(sign 2 pi i k / len): cos from a quarter period on, sin with the direction's sign.
        const double c = sine_[k * step + n / 4];
        const double s = sign * sine_[k * step];
        const size_t a = start + k;
        const size_t b = a + half;
        const double tr = r[b] * c - m[b] * s;
        const double ti = r[b] * s + m[b] * c;
        // The b half is written first because it needs the old a values; tr and ti already hold
        // what was in b.
        r[b] = r[a] - tr;
        m[b] = m[a] - ti;
        r[a] += tr;
        m[a] += ti;
      }
    }
  }
  if (inverse) {
    for (size_t i = 0; i < n; ++i) {
      r[i] /= static_cast<double>(n);
      m[i] /= static_cast<double>(n);
    }
  }
  return true;
}

TMXHowlingDetector::Thresholds TMXHowlingDetector::ParseThresholds(const std::string& text) {
  const Thresholds defaults;
  if (text.empty()) return defaults;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    // A trailing bar yields an empty last piece, so "20|18|18|4|" has five pieces and is refused.
    pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  Thresholds t;
  // Pieces are parsed into `t`, so a bad third one returns pure defaults and not a mix with the
  // first two.
  if (pieces.size() != 4 || !ParseWholeDouble(pieces[0], &t.ptpr_db) || !ParseWholeDouble(pieces[1], &t.papr_db) ||
      !ParseWholeDouble(pieces[2], &t.pnpr_db) || !ParseWholeInt(pieces[3], &t.candidates_window)) {
    return defaults;
  }
  return t;
}

// The initialisers build on one another in the order the members are declared. At 16 kHz: frame
// 240, hop 240 - 80 = 160, FFT 256, 128 bins.
TMXHowlingDetector::TMXHowlingDetector(int sample_rate_hz, size_t /*num_channels*/)
    : sample_rate_hz_(sample_rate_hz),
      thresholds_(ParseThresholds(getGlobalConfigValue("howling_config_thresholds"))),
      frame_length_(FrameLength(sample_rate_hz)),
      hop_(frame_length_ - frame_length_ / 3),
      fft_size_(NextPowerOfTwo(frame_length_)),
      bins_(fft_size_ / 2) {
  window_.resize(frame_length_);
  for (size_t i = 0; i < frame_length_; ++i) {
    window_[i] = frame_length_ > 1
                     ? static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / static_cast<double>(frame_length_ - 1)))
                     : 1.0f;
  }
  quiet_history_.assign(kQuietHistory, 0);
  power_history_.assign(bins_ * kPowerHistory, 0.0f);
  candidate_history_.assign(bins_ * static_cast<size_t>(thresholds_.candidates_window), 0);
  input_.reserve(frame_length_ * 2);
  re_.resize(fft_size_);
  im_.resize(fft_size_);
  power_.resize(bins_);
  RTC_LOG(LS_INFO) << "TMXHowlingDetector:" << " ptpr " << thresholds_.ptpr_db << " papr " << thresholds_.papr_db
                   << " pnpr " << thresholds_.pnpr_db << " candidates_window " << thresholds_.candidates_window;
}

TMXHowlingDetector::~TMXHowlingDetector() { RTC_LOG(LS_INFO) << "~TMXHowlingDetector"; }

// The caller holds lock_. A last report time of -1 means none yet, so the next howling frame is
// reported without a wait.
void TMXHowlingDetector::ClearLocked() {
  input_.clear();
  frames_analysed_ = 0;
  std::fill(quiet_history_.begin(), quiet_history_.end(), 0);
  quiet_pos_ = 0;
  quiet_count_ = 0;
  std::fill(power_history_.begin(), power_history_.end(), 0.0f);
  std::fill(candidate_history_.begin(), candidate_history_.end(), 0);
  howling_hz_.clear();
  last_report_ns_ = -1;
}

void TMXHowlingDetector::Enable(bool on) {
  RTC_LOG(LS_INFO) << "TMXHowlingDetector enable " << (on ? 1 : 0);
  std::lock_guard<std::mutex> lock(lock_);
  // Stored under the lock, so a Detect call that was waiting for it sees the new state in its
  // second check.
  enabled_.store(on, std::memory_order_release);
  ClearLocked();
}

std::vector<float> TMXHowlingDetector::last_howling_hz() const {
  std::lock_guard<std::mutex> lock(lock_);
  return howling_hz_;
}

bool TMXHowlingDetector::AnalyzeCaptureAudio(rtc::ArrayView<const float> samples) {
  if (!enabled()) return false;
  std::vector<float> scaled(samples.size());
  // Clamping first keeps overshoot within full scale: 40000 becomes 32767 / 32768, and -32768
  // becomes exactly -1.
  for (size_t i = 0; i < samples.size(); ++i) scaled[i] = std::clamp(samples[i], -32768.0f, 32767.0f) / 32768.0f;
  return Detect(scaled);
}

bool TMXHowlingDetector::Detect(rtc::ArrayView<const float> samples) {
  const int64_t cpu_start = ThreadCpuMicros();
  std::lock_guard<std::mutex> lock(lock_);
  if (!enabled()) return false;
  input_.insert(input_.end(), samples.begin(), samples.end());
  bool howling = false;
  // At most one frame is analysed per call, so blocks longer than the hop would pile up in input_.
  // At 16 kHz the first block of 160 is too short; the second makes 320, of which 160 are dropped
  // and the rest opens the next frame.
  if (input_.size() >= frame_length_) {
    howling = AnalyzeFrame(input_.data());
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(hop_));
  }
  if (cost_log_counter.fetch_add(1) + 1 >= kCostLogCalls) {
    cost_log_counter.store(0);
    RTC_LOG(LS_INFO) << (ThreadCpuMicros() - cpu_start) / 1000.0 << " ms/frame";
  }
  if (!howling) return false;
  const int64_t now = rtc::TimeNanos();
  // The limit is just under a second, so with 10 ms blocks a report can follow exactly 100 blocks
  // after the last. Suppressed frames do not move the time.
  if (last_report_ns_ >= 0 && std::llabs(now - last_report_ns_) <= kReportHoldNs) return false;
  last_report_ns_ = now;
  return true;
}

bool TMXHowlingDetector::AnalyzeFrame(const float* x) {
  const size_t window = static_cast<size_t>(thresholds_.candidates_window);
  // A quiet frame: its loudest sample either way stays below the quiet amplitude.
  float peak = 0.0f;
  for (size_t i = 0; i < frame_length_; ++i) peak = std::max(peak, std::fabs(x[i]));
  const uint8_t quiet = peak < kQuietAmplitude ? 1 : 0;
  // Running sum over the ring: add the new flag, take off the one it replaces. This must come
  // before the slot is overwritten.
  quiet_count_ += quiet - quiet_history_[quiet_pos_];
  quiet_history_[quiet_pos_] = quiet;
  quiet_pos_ = (quiet_pos_ + 1) % kQuietHistory;

  // Clears the previous spectrum and also pads the frame with zeros, 240 samples to 256 at 16 kHz.
  std::fill(re_.begin(), re_.end(), 0.0);
  std::fill(im_.begin(), im_.end(), 0.0);
  for (size_t i = 0; i < frame_length_; ++i) re_[i] = static_cast<double>(x[i]) * window_[i];
  // Without tables the windowed samples stand for the spectrum.
  fft_.Transform(&re_, &im_, static_cast<int>(fft_size_));
  float sum = 0.0f;
  for (size_t k = 0; k < bins_; ++k) {
    power_[k] = static_cast<float>(re_[k] * re_[k] + im_[k] * im_[k]);
    sum += power_[k];
    float* h = &power_history_[k * kPowerHistory];
    std::copy(h + 1, h + kPowerHistory, h);
    h[kPowerHistory - 1] = power_[k];
  }

  const int64_t frames_all = std::min<int64_t>(kQuietHistory, frames_analysed_ + 1);
  // Sensitive only if this frame and all those the ring remembers were quiet, with more than 200
  // frames before it. One loud frame rules it out until it leaves the ring, 500 frames later.
  const bool sensitive = quiet && quiet_count_ == frames_all && frames_analysed_ > kQuietMinimumFrames;
  const float ptpr = sensitive ? kSensitivePtprDb : thresholds_.ptpr_db;
  const float papr = sensitive ? kSensitivePaprDb : thresholds_.papr_db;
  const float pnpr = sensitive ? kSensitivePnprDb : thresholds_.pnpr_db;
  const float average = bins_ > 0 ? sum / static_cast<float>(bins_) + kEps : kEps;

  std::vector<size_t> survivors;
  if (fft_size_ > 25) {
    for (size_t k = kNeighbourMargin; k + kNeighbourMargin + 1 <= bins_; ++k) {
      const float p = power_[k];
      if (!(10.0f * std::log10(p + kEps) > ptpr)) continue;
      if (!(10.0f * std::log10(p / average + kEps) > papr)) continue;
      bool above_neighbours = true;
      // A pure tone under this window spreads a little over two bins to each side, so bins 4 and 5
      // away see only its faint side lobes, while broadband sound fills them too.
      for (int d : kNeighbours) {
        const float q = power_[static_cast<size_t>(static_cast<int64_t>(k) + d)];
        if (!(10.0f * std::log10(p / (q + kEps) + kEps) > pnpr)) {
          above_neighbours = false;
          break;
        }
      }
      if (!above_neighbours) continue;
      // The power of the bin and its neighbours spread over the history: a steady tone has been there too
      // long to be building up.
      if (k == 0 || k + 3 > bins_) continue;
      // Entropy of how a bin's power is shared among the last 8 frames: 0 when one frame holds it
      // all, ln 8 = 2.08 when it is even.
      float entropy[3];
      for (int j = 0; j < 3; ++j) {
        const float* h = &power_history_[(k - 1 + j) * kPowerHistory];
        float total = 0.0f;
        for (int i = 0; i < kPowerHistory; ++i) total += h[i];
        float e = 0.0f;
        for (int i = 0; i < kPowerHistory; ++i) {
          const float share = h[i] / (total + kEps);
          e += -share * std::log(share + kEps);
        }
        entropy[j] = e;
      }
      // Half the sum, not the mean: three equal entropies e then give a deviation of e * e / 4
      // instead of 0, which makes the test measure duration. A tone steady for 5 frames gives 1.61
      // and 0.65, under 0.75; at 6 frames it is 1.79 and 0.80, and the bin drops out.
      const float half_sum = (entropy[0] + entropy[1] + entropy[2]) / 2.0f;
      float deviation = 0.0f;
      for (float e : entropy) deviation += (e - half_sum) * (e - half_sum);
      if (deviation / 3.0f < kEntropyDeviationThreshold) survivors.push_back(k);
    }
  }

  std::vector<size_t> howling_bins;
  size_t next = 0;
  for (size_t k = 0; k < bins_; ++k) {
    uint8_t* c = &candidate_history_[k * window];
    std::copy(c + 1, c + window, c);
    // Survivors were pushed in rising order, so one index walking along with k finds them all.
    const bool survived = next < survivors.size() && survivors[next] == k;
    if (survived) ++next;
    c[window - 1] = survived ? 1 : 0;
    size_t ones = 0;
    for (size_t i = 0; i < window; ++i) ones += c[i];
    // One miss is allowed: a window of 6 needs 5 passes. With a window of 1 the condition holds
    // even without a pass, so every bin counts on every frame.
    if (ones + 1 >= window) howling_bins.push_back(k);
  }
  // Neighbouring bins are one tone; the strongest names it.
  howling_hz_.clear();
  for (size_t i = 0; i < howling_bins.size();) {
    size_t best = howling_bins[i];
    size_t j = i + 1;
    // Distance is measured from the previous bin, so a chain such as 60, 62, 64 is one tone, while
    // 60 and 63 are two.
    while (j < howling_bins.size() && howling_bins[j] - howling_bins[j - 1] < kMergeDistance) {
      if (power_[howling_bins[j]] > power_[best]) best = howling_bins[j];
      ++j;
    }
    howling_hz_.push_back(static_cast<float>(best) * sample_rate_hz_ / static_cast<float>(fft_size_));
    i = j;
  }
  // Raised last, so the sensitive test above sees the number of frames before the current one.
  ++frames_analysed_;
  return !howling_hz_.empty();
}

}  // namespace webrtc
