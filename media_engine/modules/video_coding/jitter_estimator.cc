/*
 * Computes how long received frames should be held against jitter, from two separate inputs.
 * AddFrameDelaySample fills the histogram and a ring of absolute delays, while UpdateEstimate
 * feeds frame sizes, noise statistics and the Kalman filter. Both inputs are recorded in either
 * mode; the constructor fixes which of them GetJitterEstimate reads. In Kalman mode that call also
 * applies round trips, NACKs, the frame rate and the ring, and it changes state, so repeated calls
 * can differ. The gain map and the log time are shared by the process; the rest belongs to one
 * estimator, whose calls must be serialised by the caller.
 */
#include "modules/video_coding/jitter_estimator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "modules/video_coding/histogram.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Start: a link of about 512 kbit/s (64 bytes per ms), no queuing offset.
constexpr double kInitialSlope = 1.0 / 64.0;
// Standard deviations of 0.01 ms per byte and 10 ms. They are wide compared with the process noise
// below, so the first frames move the filter far more than later ones do.
constexpr double kInitialSlopeVariance = 1e-4;
constexpr double kInitialOffsetVariance = 1e2;
// How much the link's rate and the queue may change from one frame to the next.
constexpr double kSlopeProcessNoise = 1e-9;
constexpr double kOffsetProcessNoise = 1e-2;
// The noise statistics average over at most this many frames.
constexpr double kMaxNoiseCount = 400.0;
// Deviations beyond this many standard deviations count as outliers.
constexpr double kOutlierStdDevs = 3.5;
// The jitter covers this quantile of the noise (normal distribution: 99 %).
constexpr double kNoiseStdDevs = 2.33;
constexpr double kMinNoiseVariance = 1.0;
constexpr double kMaxEstimateMs = 10000.0;
// Frame sizes average with this weight on the past; the largest size fades by this factor per frame.
constexpr double kFrameSizeWeight = 0.97;
constexpr double kMaxFrameSizeDecay = 0.9999;
// A frame this much above the average (key frames) moves the average only slowly.
constexpr double kLargeFrameStdDevs = 2.0;
constexpr double kRttFilterWeight = 0.9;
constexpr int64_t kNackCountTimeoutUs = 60 * 1000 * 1000;
constexpr double kMaxFrameRate = 200.0;
constexpr double kHistogramStartForgetWeight = 2.0;
constexpr int kMaxHistogramSampleMs = VCMJitterEstimator::kHistogramBuckets - 1;
// An RTT report older than this no longer counts.
constexpr int64_t kRttFreshUs = 2 * 1000 * 1000;
constexpr int64_t kEstimateLogIntervalUs = 2 * 1000 * 1000;
// Kalman mode adds this to the filter's estimate.
constexpr double kKalmanEstimateOffsetMs = 10.0;

// The gain map and the time of the last estimate log line are shared by every stream's estimator; streams
// are built and decoded on different threads.
struct GainMap {
  // Held for every read and write of the map; callers outside get a copy or a single looked-up
  // value, not a reference.
  std::mutex mutex;
  std::map<int32_t, int32_t> map;
};
GainMap& SharedGainMap() {
  // Built once, on first use, even when threads race for it, and not destroyed at process exit, so
  // a thread still decoding then can use it.
  static GainMap* gain_map = new GainMap();
  return *gain_map;
}
std::atomic<int64_t> g_last_estimate_log_us{0};

// A whole decimal int32, optionally negative, nothing around it.
bool ParseInt32Strict(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    // Checked by hand because strtoll would accept leading blanks or a plus sign and stop quietly
    // at trailing text.
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll sets errno only on overflow and does not clear it, so a stale ERANGE would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// The settings are copied here, so a later configuration change does not reach an existing
// estimator; only the shared gain map can still change under it.
VCMJitterEstimator::VCMJitterEstimator(Clock* clock)
    : clock_(clock),
      histogram_mode_(ZRtcGlobalConfig::Instance()->enable_tmx_vcm_jitter),
      quantile_adaption_(ZRtcGlobalConfig::Instance()->enable_video_jtrbuf_quantile_adaption) {
  const ZRtcGlobalConfig& tuning = *ZRtcGlobalConfig::Instance();
  min_margin_ratio_ = static_cast<float>(tuning.min_video_jtrbuf_red);
  max_margin_ratio_ = static_cast<float>(tuning.max_video_jtrbuf_red);
  margin_ratio_step_ = static_cast<float>(tuning.video_jtrbuf_red_step);
  block_threshold_ = static_cast<float>(tuning.video_jtrbuf_block_treshold);
  margin_ratio_ = min_margin_ratio_;
  const double quantile = tuning.video_jitter_buffer_quantile;
  const double forget_factor = tuning.video_jtrbuf_forget_factor;
  // With adaption off, the quantile and forget factor keep their defaults and AddFrameDelaySample
  // skips the margin rule. With it on, a value outside its open range keeps the default for that
  // value alone.
  if (quantile_adaption_) {
    if (quantile > 0.9 && quantile < 1.0) {
      // Fixed point with 30 fraction bits, rounded to nearest: 0.95 becomes 1020054733. The forget
      // factor below uses 15 bits: 0.99 becomes 32440.
      quantile_q30_ = static_cast<int32_t>(quantile * 100 * (1 << 30) / 100 + 0.5);
    }
    if (forget_factor > 0.8 && forget_factor < 1.0) {
      forget_factor_q15_ = static_cast<int32_t>(forget_factor * 100 * 32768 / 100 + 0.5);
    }
    RTC_LOG(LS_INFO) << "[VJitter] Video jitter buffer histogram quantile set to [" << quantile << "(Q0) / "
                     << quantile_q30_ << "(Q30)]" << ", forget factor set to [" << forget_factor << "(Q0) / "
                     << forget_factor_q15_ << "(Q15)]" << " via configuration";
  }
  // Built only after the forget factor is settled, because the histogram takes it at construction;
  // the quantile is passed with each query instead.
  histogram_ = std::make_shared<Histogram>(kHistogramBuckets, forget_factor_q15_, kHistogramStartForgetWeight);
  // This replaces the map for all estimators in the process. Without a configured text, the map
  // set earlier stays in force.
  if (!tuning.video_jitter_gain_param.empty()) UpdateGainParam(tuning.video_jitter_gain_param);
  // The filter fields have no initializers in the class, so this call gives them their first
  // values.
  Reset();
}

VCMJitterEstimator::~VCMJitterEstimator() = default;

void VCMJitterEstimator::Reset() {
  theta_[0] = kInitialSlope;
  theta_[1] = 0.0;
  theta_cov_[0][0] = kInitialSlopeVariance;
  theta_cov_[0][1] = theta_cov_[1][0] = 0.0;
  theta_cov_[1][1] = kInitialOffsetVariance;
  q_cov_[0][0] = kSlopeProcessNoise;
  q_cov_[0][1] = q_cov_[1][0] = 0.0;
  q_cov_[1][1] = kOffsetProcessNoise;
  // Average and maximum start equal, so the size term is zero and the estimate before the first
  // frame is the noise term alone, 2.33 x 2 = 4.66 ms.
  avg_frame_size_ = 500.0;
  var_frame_size_ = 100.0;
  max_frame_size_ = 500.0;
  frame_size_sum_ = 0;
  frame_size_count_ = 0;
  avg_noise_ = 0.0;
  var_noise_ = 4.0;
  alpha_count_ = 1.0;
  // Marks that no frame has been seen, so the gap across a reset is not averaged in as a frame
  // interval.
  last_update_time_ = -1;
  prev_frame_size_.reset();
  prev_estimate_ = -1.0;
  startup_count_ = 0;
  nack_count_ = 0;
  latest_nack_timestamp_ = 0;
  filter_jitter_estimate_ = 0.0;
  rtt_ms_ = 0.0;
  rtt_known_ = false;
  avg_frame_interval_us_ = 0.0;
  frame_interval_count_ = 0;
  // The old delays stay in the array but are not read: the full flag returns only after all 100
  // slots have been overwritten.
  frame_delay_count_ = 0;
  frame_delay_ring_full_ = false;
}

// Parses everything into a local map first, so a bad item leaves the shared map untouched and the
// lock is held only for the swap and its log line.
bool VCMJitterEstimator::UpdateGainParam(const std::string& text) {
  std::map<int32_t, int32_t> parsed;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The first dash separates, so "5--10" maps 5 to -10, while "-5-10" has an empty key and is
    // refused: keys cannot be negative. A trailing comma leaves an empty item, which is refused
    // too.
    const size_t dash = item.find('-');
    int32_t key = 0;
    int32_t value = 0;
    if (dash == std::string::npos || !ParseInt32Strict(item.substr(0, dash), &key) ||
        !ParseInt32Strict(item.substr(dash + 1), &value)) {
      RTC_LOG(LS_WARNING) << "[VJitter] Gain param refused: " << text;
      return false;
    }
    parsed[key] = value;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  GainMap& shared = SharedGainMap();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // An unchanged map is accepted without logging, so building many estimators from one
  // configuration logs it once.
  if (parsed == shared.map) return true;
  shared.map = std::move(parsed);
  std::ostringstream line;
  line << "[VJitter] Update Gain Param " << text << " Map:";
  for (const auto& entry : shared.map) line << " k:" << entry.first << " v:" << entry.second;
  RTC_LOG(LS_INFO) << line.str();
  return true;
}

std::map<int32_t, int32_t> VCMJitterEstimator::GainMapForTesting() {
  GainMap& shared = SharedGainMap();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.map;
}

void VCMJitterEstimator::ResetGainMapForTesting() {
  GainMap& shared = SharedGainMap();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.map.clear();
}

int64_t VCMJitterEstimator::MappedHistogramQuantile() const {
  const int64_t quantile = histogram_->Quantile(quantile_q30_);
  GainMap& shared = SharedGainMap();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // Picks the smallest key not below the quantile. With "100-150,200-260", 80 and 100 give 150,
  // 150 gives 260, and 250 lies beyond the last key and stays 250.
  auto it = shared.map.lower_bound(static_cast<int32_t>(quantile));
  return it == shared.map.end() ? quantile : it->second;
}

// Feeds the ring with the plain magnitude and the histogram with an enlarged sample. The previous
// delay survives Reset, so the first sample afterwards is still compared with the one before it.
void VCMJitterEstimator::AddFrameDelaySample(int64_t delay_ms) {
  // The symmetric range leaves out INT32_MIN, whose magnitude does not fit an int32.
  const int32_t d = static_cast<int32_t>(std::clamp<int64_t>(delay_ms, -INT32_MAX, INT32_MAX));
  const int64_t abs_d = std::abs(static_cast<int64_t>(d));
  frame_delays_[frame_delay_count_] = abs_d;
  if (++frame_delay_count_ >= kFrameDelayRingSize) {
    frame_delay_count_ = 0;
    frame_delay_ring_full_ = true;
  }
  const int64_t p = prev_frame_delay_ms_;
  const bool sign_change = (d > 0 && p < 0) || (d < 0 && p > 0);
  int64_t sample;
  // The exact comparison works because UpdateBlockRatio's min stores the maximum itself. At ratio
  // 0.5, -10 after 60 gives max(15, 70 / 2) = 35; at the maximum the rule is off and the full
  // swing of 70 counts.
  if (quantile_adaption_ && margin_ratio_ != max_margin_ratio_) {
    sample = static_cast<int64_t>(std::ceil((margin_ratio_ + 1.0f) * static_cast<float>(abs_d)));
    if (sign_change) sample = std::max<int64_t>(sample, std::abs(d - p) / 2);
  } else if (sign_change) {
    sample = std::abs(d - p);
  } else {
    // Without a sign change the larger neighbour counts, so one spike of 200 among 20s enters the
    // histogram twice.
    sample = std::max<int64_t>(abs_d, std::abs(p));
  }
  prev_frame_delay_ms_ = d;
  histogram_->Add(static_cast<int>(std::min<int64_t>(sample, kMaxHistogramSampleMs)));
}

void VCMJitterEstimator::SetLossRate(float fraction) {
  // NaN fails both comparisons and is ignored as well. The value is used only in the estimate's
  // log line.
  if (fraction >= 0.0f && fraction <= 1.0f) loss_fraction_ = fraction;
}

// Rises two steps per stalled report and falls one per stall-free report: with step 0.2 and limits
// 0 and 1, 0 goes to 0.4, 0.8, 1.0, then back to 0.8. A ratio above zero but below the threshold
// changes nothing.
void VCMJitterEstimator::UpdateBlockRatio(float ratio) {
  last_block_ratio_ = ratio;
  if (ratio >= block_threshold_) {
    margin_ratio_ = std::min(max_margin_ratio_, margin_ratio_ + 2 * margin_ratio_step_);
  } else if (ratio == 0.0f) {
    margin_ratio_ = std::max(min_margin_ratio_, margin_ratio_ - margin_ratio_step_);
  }
}

int64_t VCMJitterEstimator::GetHistogramJitter() {
  if (histogram_mode_) return MappedHistogramQuantile();
  if (!frame_delay_ring_full_) return 0;
  int64_t sum = 0;
  for (int64_t delay : frame_delays_) sum += delay;
  return sum / kFrameDelayRingSize;
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame) {
  // Returns before any state changes, so an empty frame affects neither the frame rate nor the
  // next size difference.
  if (frame_size_bytes == 0) return;
  const int64_t now_us = clock_->TimeInMicroseconds();
  if (last_update_time_ >= 0) {
    const double interval = static_cast<double>(now_us - last_update_time_);
    if (interval > 0) {
      ++frame_interval_count_;
      // The weights 1, 1/2, 1/3 and so on make a plain mean of the first 30 intervals; from then
      // on each new interval weighs 1/30.
      const double weight = 1.0 / std::min<double>(frame_interval_count_, 30.0);
      avg_frame_interval_us_ = (1.0 - weight) * avg_frame_interval_us_ + weight * interval;
    }
  }
  last_update_time_ = now_us;

  // The first frame has no predecessor and counts as unchanged in size.
  const int32_t delta_frame_bytes =
      prev_frame_size_ ? static_cast<int32_t>(frame_size_bytes) - static_cast<int32_t>(*prev_frame_size_) : 0;
  prev_frame_size_ = frame_size_bytes;

  // Frame size statistics: the average follows ordinary frames; key frames only push the maximum.
  if (frame_size_count_ < static_cast<uint32_t>(kStartupDelaySamples)) {
    frame_size_sum_ += frame_size_bytes;
    ++frame_size_count_;
    avg_frame_size_ = static_cast<double>(frame_size_sum_) / frame_size_count_;
  }
  const double size = static_cast<double>(frame_size_bytes);
  const double size_std = std::sqrt(var_frame_size_);
  if (size < avg_frame_size_ + kLargeFrameStdDevs * size_std) {
    avg_frame_size_ = kFrameSizeWeight * avg_frame_size_ + (1 - kFrameSizeWeight) * size;
  }
  // Uses the average just updated. After warm-up, with average 1000 and variance 100, a 20000-byte
  // frame leaves the average alone but lifts the variance to about 10.8 million, which raises the
  // limit for ordinary frames from 1020 to about 7580 bytes.
  var_frame_size_ = std::max(kFrameSizeWeight * var_frame_size_ +
                                 (1 - kFrameSizeWeight) * (size - avg_frame_size_) * (size - avg_frame_size_),
                             1.0);
  max_frame_size_ = std::max(kMaxFrameSizeDecay * max_frame_size_, size);

  // An incomplete frame still counts for sizes and frame rate, but its delay teaches neither the
  // noise nor the filter.
  if (!incomplete_frame) {
    const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_frame_bytes);
    const double std_dev = std::sqrt(var_noise_);
    // At the starting variance of 4 the band is 3.5 x 2 = 7 ms. Large frames pass whatever their
    // deviation, since otherwise a wrong slope would reject the very frames that can correct it.
    if (std::fabs(deviation) < kOutlierStdDevs * std_dev ||
        size > avg_frame_size_ + kLargeFrameStdDevs * std::sqrt(var_frame_size_)) {
      // Ordinary frames and large ones (which carry the slope's information) update the filter.
      EstimateRandomJitter(deviation);
      // Frames of equal size say nothing about the slope, so they are skipped during the first 30
      // frames; later they still adjust the offset.
      if (delta_frame_bytes != 0 || startup_count_ >= kStartupDelaySamples) {
        KalmanEstimateChannel(frame_delay_ms, delta_frame_bytes);
      }
    } else {
      // An outlier counts at the edge of the accepted band, so one burst does not blow the noise up.
      EstimateRandomJitter((deviation >= 0 ? 1 : -1) * kOutlierStdDevs * std_dev);
    }
  }
  if (startup_count_ < kStartupDelaySamples) ++startup_count_;
  prev_estimate_ = CalculateEstimate();
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_bytes) const {
  return static_cast<double>(frame_delay_ms) - (theta_[0] * delta_frame_bytes + theta_[1]);
}

// One predict and update step. From the starting state with noise variance 4, a frame 6400 bytes
// larger and 120 ms late was expected at 100 ms; the residual of 20 moves the slope from 0.0156 to
// about 0.0187 and the offset to about 0.48, which now predicts almost 120 ms.
void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_bytes) {
  // Predict.
  double p[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) p[i][j] = theta_cov_[i][j] + q_cov_[i][j];
  // Update with the observation h = (delta bytes, 1).
  const double h0 = delta_frame_bytes;
  const double ph0 = p[0][0] * h0 + p[0][1];
  const double ph1 = p[1][0] * h0 + p[1][1];
  const double measurement_noise = std::max(var_noise_, kMinNoiseVariance);
  const double innovation_var = h0 * ph0 + ph1 + measurement_noise;
  if (innovation_var <= 0) return;
  const double k0 = ph0 / innovation_var;
  const double k1 = ph1 / innovation_var;
  // Taken once before either state value changes, because both corrections must use the same
  // prediction.
  const double residual = DeviationFromExpectedDelay(frame_delay_ms, delta_frame_bytes);
  theta_[0] += k0 * residual;
  theta_[1] += k1 * residual;
  // The link has a finite rate: the slope stays positive.
  theta_[0] = std::max(theta_[0], 1e-6);
  theta_cov_[0][0] = p[0][0] - k0 * ph0;
  theta_cov_[0][1] = p[0][1] - k0 * ph1;
  theta_cov_[1][0] = p[1][0] - k1 * ph0;
  theta_cov_[1][1] = p[1][1] - k1 * ph1;
  // Keep the covariance a covariance despite rounding.
  theta_cov_[0][0] = std::max(theta_cov_[0][0], 1e-12);
  theta_cov_[1][1] = std::max(theta_cov_[1][1], 1e-9);
}

// Running mean and variance whose memory grows with the count. The first call weighs old and new
// equally: a deviation of 6 gives mean 3 and variance 0.5 x 4 + 0.5 x 9 = 6.5. At the cap a new
// deviation weighs 1/400.
double VCMJitterEstimator::EstimateRandomJitter(double d_dT) {
  alpha_count_ = std::min(alpha_count_ + 1.0, kMaxNoiseCount);
  const double alpha = (alpha_count_ - 1.0) / alpha_count_;
  avg_noise_ = alpha * avg_noise_ + (1.0 - alpha) * d_dT;
  var_noise_ = std::max(alpha * var_noise_ + (1.0 - alpha) * (d_dT - avg_noise_) * (d_dT - avg_noise_),
                        kMinNoiseVariance);
  return var_noise_;
}

double VCMJitterEstimator::NoiseThreshold() const { return std::max(kNoiseStdDevs * std::sqrt(var_noise_), 1.0); }

double VCMJitterEstimator::CalculateEstimate() {
  // The extra transmission time of the largest frame over an average one, plus noise: at 1/64 ms
  // per byte, 20000 against 1000 bytes needs about 297 ms.
  double estimate = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  estimate = std::clamp(estimate, 1.0, kMaxEstimateMs);
  filter_jitter_estimate_ = estimate;
  return estimate;
}

// Zero means not known yet, which KalmanJitterEstimate treats differently from a low rate.
double VCMJitterEstimator::GetFrameRate() const {
  if (frame_interval_count_ == 0 || avg_frame_interval_us_ <= 0) return 0.0;
  return std::min(1e6 / avg_frame_interval_us_, kMaxFrameRate);
}

void VCMJitterEstimator::FrameNacked() {
  // Stops at the limit, since only reaching it matters; Reset or a minute without NACKs sets it
  // back to zero.
  if (nack_count_ < kNackLimit) ++nack_count_;
  latest_nack_timestamp_ = clock_->TimeInMicroseconds();
}

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) {
  if (rtt_ms < 0) return;
  last_rtt_ms_ = rtt_ms;
  last_rtt_time_us_ = clock_->TimeInMicroseconds();
  if (!rtt_known_) {
    // The first report is taken whole so that the average does not climb from zero. After 20, a
    // report of 5000 gives 18 + 500 = 518.
    rtt_ms_ = static_cast<double>(rtt_ms);
    rtt_known_ = true;
  } else {
    rtt_ms_ = kRttFilterWeight * rtt_ms_ + (1 - kRttFilterWeight) * rtt_ms;
  }
}

// Histogram mode ignores both arguments, and round trips, NACKs and frame rate with them.
int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms) {
  if (histogram_mode_) return static_cast<int>(MappedHistogramQuantile());
  return KalmanJitterEstimate(rtt_multiplier, rtt_mult_add_cap_ms);
}

int VCMJitterEstimator::KalmanJitterEstimate(double rtt_multiplier, std::optional<double> rtt_mult_add_cap_ms) {
  const double estimate = CalculateEstimate();
  prev_estimate_ = estimate;
  const double jitter = estimate + kKalmanEstimateOffsetMs;
  const int64_t now_us = clock_->TimeInMicroseconds();
  const double rtt = (rtt_known_ && now_us - last_rtt_time_us_ < kRttFreshUs) ? rtt_ms_ : 0.0;
  // Without a fresh round trip, 0.65 of the jitter stands in; a known one counts for at most twice
  // the jitter. At a jitter of 20 ms that is 13 without a report and 40 for a round trip of 300.
  double maybe_local_rtt = rtt > 0 ? rtt : 0.65 * jitter;
  maybe_local_rtt = std::min(maybe_local_rtt, 2 * jitter);

  double result = std::max(jitter, filter_jitter_estimate_);
  // Runs before the timeout check below, so the first call after a quiet minute still includes the
  // addition and the next one does not.
  if (nack_count_ >= kNackLimit) {
    const double addition = maybe_local_rtt * rtt_multiplier;
    result += rtt_mult_add_cap_ms ? std::min(addition, *rtt_mult_add_cap_ms) : addition;
  }
  // Retransmissions stop counting once none was needed for a minute.
  if (now_us - latest_nack_timestamp_ > kNackCountTimeoutUs) nack_count_ = 0;

  const double fps = GetFrameRate();
  // Without a frame rate the ring floor is skipped; below 5 fps the whole result is dropped, the
  // NACK addition included.
  if (fps <= 0) return static_cast<int>(std::max(result, 0.0) + 0.5);
  // At very low frame rates the frames themselves are far apart; extra delay would only add latency.
  if (fps < 5.0) return 0;

  // A floor from the recent inter-frame delays, in steps of their mean.
  int64_t adjust = 0;
  int64_t mean = 0;
  if (frame_delay_ring_full_) {
    int64_t sum = 0;
    for (int64_t delay : frame_delays_) sum += delay;
    mean = sum / kFrameDelayRingSize;
    // Larger sums take larger multiples: a mean of 90 (sum 9000) gives 180, a mean of 200 gives
    // 600.
    adjust = sum < 8100 ? mean : sum < 16100 ? 2 * mean : sum <= 24099 ? 3 * mean : 4 * mean;
    if (adjust >= 80 && result < adjust) {
      // Averages with the previous adjustment to soften jumps: 180 followed by 600 gives 390. The
      // next line then adds 60, making 450.
      const int64_t x = prev_frame_jitter_adjust_ms_ <= 0 ? adjust : prev_frame_jitter_adjust_ms_ / 2 + adjust / 2;
      result = std::min((static_cast<double>(x) / 60.0 + 1.0) * 60.0, 2000.0);
    }
    // Stored unblended, and even when the floor did not apply, so the next call averages with this
    // call's own value.
    prev_frame_jitter_adjust_ms_ = adjust;
  }
  // The result is already final here; this limit affects only the values logged below.
  if (maybe_local_rtt > mean && mean > 50) maybe_local_rtt = static_cast<double>(mean);

  // The exchange succeeds only if the time is still the one loaded, so of several threads finding
  // the interval over, one writes the line.
  int64_t last_log_us = g_last_estimate_log_us.load();
  if (now_us - last_log_us > kEstimateLogIntervalUs &&
      g_last_estimate_log_us.compare_exchange_strong(last_log_us, now_us)) {
    // What a loss-based addition would be; logged only.
    const float loss = loss_fraction_;
    const double m = maybe_local_rtt;
    double loss_adjust = loss < 0.08f ? 0 : loss < 0.15f ? m : loss < 0.25f ? 2 * m : loss < 0.35f ? 4 * m
                         : loss < 0.45f ? 6 * m : loss < 0.55f ? 7 * m : 8 * m;
    if (loss >= 0.08f || m >= 150) {
      // Rounds up to a multiple of 40: loss 0.1 with m 100 gives 30 + 100 = 130, logged as 160.
      const int64_t rounded = (static_cast<int64_t>(0.3 * m + loss_adjust) + 39) / 40;
      loss_adjust = std::max(std::min(1000.0, 40.0 * static_cast<double>(rounded)), 0.3 * m);
    }
    RTC_LOG(LS_WARNING) << "GetJitterEstimate jitterMS:" << result << " cacal_jitterMS:" << jitter
                        << " maybe_local_rtt:" << maybe_local_rtt << " loss:" << loss
                        << " (no effect)local_loss_adjust_ms:" << loss_adjust << " frame_jitter_adust_ms:" << adjust;
  }
  return static_cast<int>(std::max(result, 0.0) + 0.5);
}

}  // namespace webrtc
