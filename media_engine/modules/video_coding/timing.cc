/*
 * Turns frame arrivals, jitter requests and measured decode times into a render time for each
 * frame and a wait before its decoding. Arrivals feed the extrapolator, which estimates when a
 * timestamp's frame is complete; the current delay, held within the playout limits, is added on
 * top. That delay chases a target built from jitter, decode and render delay, slowly as media time
 * passes and at once when decoding started late. In smooth mode, buffer fill and the last hand-out
 * can then shift the result. One mutex guards all of this state, and the log limiter has its own.
 */
#include "modules/video_coding/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Both bounds apply together: above 60 decoded frames a second, the sample count cuts the history
// shorter than ten seconds.
constexpr int64_t kDecodeTimeWindowMs = 10000;
constexpr size_t kMaxDecodeSamples = 600;
constexpr int kDefaultMaxPlayoutDelayMs = 5000;

}  // namespace

// The configuration is read once here, so later changes to it do not reach an existing object. A
// current delay of 0 means not set yet, which lets the first jitter delay or target be taken over
// whole.
VCMTiming::VCMTiming(Clock* clock)
    : clock_(clock),
      ts_extrapolator_(std::make_unique<TimestampExtrapolator>(clock->TimeInMilliseconds())),
      render_delay_ms_(kDefaultRenderDelayMs),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(kDefaultMaxPlayoutDelayMs),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      prev_frame_timestamp_(0),
      num_decoded_frames_(0),
      base_delay_ms_(static_cast<int32_t>(
          std::clamp<int64_t>(ZRtcGlobalConfig::Instance()->video_jitbuf_base_delay, 0, 10000))),
      smooth_render_enabled_(ZRtcGlobalConfig::Instance()->enableVcmSmoothRenderTime()),
      max_frame_wait_ms_(ZRtcGlobalConfig::Instance()->vcm_max_wait_for_frame_ms),
      completion_ratio_threshold_(ZRtcGlobalConfig::Instance()->frame_buffer_completion_ratio_threshold),
      max_source_fps_estimate_(ZRtcGlobalConfig::Instance()->vcm_max_source_fps_estimate),
      min_source_fps_estimate_(ZRtcGlobalConfig::Instance()->vcm_min_source_fps_estimate) {}

VCMTiming::~VCMTiming() = default;

// Returns to the starting delays and an empty fit. The maximum playout delay keeps its last value.
void VCMTiming::Reset() {
  MutexLock lock(&mutex_);
  ts_extrapolator_->Reset(clock_->TimeInMilliseconds());
  decode_times_.clear();
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_playout_delay_ms_ = 0;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
  has_prev_frame_timestamp_ = false;
}

void VCMTiming::set_render_delay(int render_delay_ms) {
  MutexLock lock(&mutex_);
  render_delay_ms_ = std::max(0, render_delay_ms);
}

void VCMTiming::set_min_playout_delay(int min_playout_delay_ms) {
  MutexLock lock(&mutex_);
  min_playout_delay_ms_ = std::max(0, min_playout_delay_ms);
}

int VCMTiming::min_playout_delay() {
  MutexLock lock(&mutex_);
  return min_playout_delay_ms_;
}

void VCMTiming::set_max_playout_delay(int max_playout_delay_ms) {
  MutexLock lock(&mutex_);
  max_playout_delay_ms_ = std::max(0, max_playout_delay_ms);
}

int VCMTiming::max_playout_delay() {
  MutexLock lock(&mutex_);
  return max_playout_delay_ms_;
}

void VCMTiming::SetJitterDelay(int required_delay_ms) {
  {
    // The inner block releases the mutex before GetTimings below locks it again.
    MutexLock lock(&mutex_);
    required_delay_ms = std::max({0, required_delay_ms, base_delay_ms_});
    if (required_delay_ms != jitter_delay_ms_) {
      jitter_delay_ms_ = required_delay_ms;
      // Without this, the delay would have to climb from 0. With a request of 60, the next frame
      // already renders 60 ms after its estimated arrival.
      if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
    }
  }
  // The adjacent literals join first, so the key is file and line, one per call site.
  if (!DelayLogDue(__FILE__ ":" + std::to_string(__LINE__), clock_->TimeInMilliseconds())) return;
  int max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0, render = 0;
  GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
  RTC_LOG(LS_INFO) << " [VJitter] current_delay_ms " << current << " target_delay_ms " << target
                   << " jitter_buffer_ms " << jitter << " min_playout_delay_ms_" << min_playout
                   << " render_delay_ms " << render << " max_decode_ms " << max_decode;
}

bool VCMTiming::DelayLogDue(const std::string& site, int64_t now_ms) {
  MutexLock lock(&log_mutex_);
  auto it = delay_log_times_.find(site);
  // A refused call leaves the stored time alone, so frequent callers cannot postpone the next
  // line: after a log at 0 ms, calls at 5000 and 9999 are refused and one at 10000 passes.
  if (it != delay_log_times_.end() && now_ms - it->second < kDelayLogIntervalMs) return false;
  delay_log_times_[site] = now_ms;
  return true;
}

void VCMTiming::UpdateBufferedFrames(uint64_t frames_in_buffer, int64_t picture_id_span, uint32_t newest_timestamp,
                                     uint32_t oldest_timestamp) {
  MutexLock lock(&mutex_);
  if (is_screen_ || !smooth_render_enabled_) return;
  frames_in_buffer_ = frames_in_buffer;
  double rate = kDefaultSourceFps;
  // A timestamp of 0 stands for no frame with data, and equal local times would divide by zero;
  // both cases keep the default rate.
  if (newest_timestamp != 0 && oldest_timestamp != 0) {
    const int64_t newest_ms = ts_extrapolator_->ExtrapolateLocalTime(newest_timestamp);
    const int64_t oldest_ms = ts_extrapolator_->ExtrapolateLocalTime(oldest_timestamp);
    if (newest_ms != oldest_ms) {
      // Adding 0.5 before truncating rounds positive rates. A span of 29 over 967 ms gives 30 *
      // 1000 / 967 = 31.02, so 31.
      rate = std::trunc(static_cast<double>(picture_id_span + 1) * 1000.0 / static_cast<double>(newest_ms - oldest_ms) +
                        0.5);
    }
  }
  // Converting a double outside the int32 range is undefined, so the rate is bounded before the
  // cast.
  const double bounded = std::clamp(rate, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                    static_cast<double>(std::numeric_limits<int32_t>::max()));
  estimated_source_fps_ =
      std::min(std::max(static_cast<int32_t>(bounded), min_source_fps_estimate_), max_source_fps_estimate_);
}

void VCMTiming::OnFrameHandedOut(int64_t now_ms) {
  MutexLock lock(&mutex_);
  if (is_screen_ || !smooth_render_enabled_) return;
  last_hand_out_ms_ = now_ms;
}

void VCMTiming::SetIsScreen() {
  MutexLock lock(&mutex_);
  is_screen_ = true;
}

void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
  MutexLock lock(&mutex_);
  const int target = TargetDelayInternal();
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target;
  } else if (target != current_delay_ms_) {
    int64_t delta = target - current_delay_ms_;
    // Move no faster than kDelayMaxChangeMsPerS over the media time since the previous frame.
    int64_t max_change = 0;
    // Without a newer timestamp than the previous one the allowed change stays 0, which also keeps
    // the unsigned subtraction from turning a reordered frame into a huge step.
    if (has_prev_frame_timestamp_ && IsNewerTimestamp(frame_timestamp, prev_frame_timestamp_)) {
      // At 90 kHz, 3000 ticks allow 100 * 3000 / 90000 = 3 ms.
      max_change = kDelayMaxChangeMsPerS * static_cast<int64_t>(frame_timestamp - prev_frame_timestamp_) / 90000;
    }
    delta = std::clamp<int64_t>(delta, -max_change, max_change);
    current_delay_ms_ += static_cast<int>(delta);
  }
  prev_frame_timestamp_ = frame_timestamp;
  has_prev_frame_timestamp_ = true;
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  MutexLock lock(&mutex_);
  const int target = TargetDelayInternal();
  // How much later than planned decoding started; playout gives way by as much, up to the target.
  const int64_t planned_decode_start = render_time_ms - RequiredDecodeTimeLocked() - render_delay_ms_;
  // With render time 1000, no decode history and a render delay of 10, decoding was planned for
  // 990; a start at 1090 is 100 ms late and raises a current delay of 120 to 220 if the target
  // allows it.
  const int64_t delayed_ms = actual_decode_time_ms - planned_decode_start;
  if (delayed_ms < 0) return;
  if (current_delay_ms_ + delayed_ms <= target) {
    current_delay_ms_ += static_cast<int>(delayed_ms);
  } else {
    current_delay_ms_ = target;
  }
}

void VCMTiming::StopDecodeTimer(int32_t decode_time_ms, int64_t now_ms) {
  MutexLock lock(&mutex_);
  if (decode_time_ms < 0) return;
  decode_times_.emplace_back(now_ms, decode_time_ms);
  // Samples are appended in call order, so the oldest sits in front and trimming there is enough.
  while (!decode_times_.empty() &&
         (decode_times_.front().first < now_ms - kDecodeTimeWindowMs || decode_times_.size() > kMaxDecodeSamples)) {
    decode_times_.pop_front();
  }
  ++num_decoded_frames_;
}

// The extrapolator has no lock of its own, so every use of it here happens under mutex_.
void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  MutexLock lock(&mutex_);
  ts_extrapolator_->Update(now_ms, time_stamp);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  MutexLock lock(&mutex_);
  return RenderTimeMsInternal(frame_timestamp, now_ms);
}

int64_t VCMTiming::RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const {
  // Both limits 0: the sender asks for playout as soon as possible.
  if (min_playout_delay_ms_ == 0 && max_playout_delay_ms_ == 0) return 0;
  int64_t estimated_complete_time_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  if (estimated_complete_time_ms == -1) estimated_complete_time_ms = now_ms;
  // The maximum is applied last and wins if the limits cross: minimum 200 and maximum 30 give 30.
  const int actual_delay =
      std::min(std::max(current_delay_ms_, min_playout_delay_ms_), max_playout_delay_ms_);
  int64_t render_time_ms = estimated_complete_time_ms + actual_delay;
  // A zero rate, frame count or hand-out time means that input has not arrived yet; the first two
  // are also divisors below.
  if (is_screen_ || !smooth_render_enabled_ || estimated_source_fps_ == 0 || frames_in_buffer_ == 0 ||
      last_hand_out_ms_ == 0) {
    return render_time_ms;
  }
  // How much of the jitter delay the buffered frames cover.
  const float fill = jitter_delay_ms_ == 0 ? std::numeric_limits<float>::infinity()
                                           : static_cast<float>(frames_in_buffer_) * 1000.0f /
                                                 static_cast<float>(estimated_source_fps_) /
                                                 static_cast<float>(jitter_delay_ms_);
  if (fill > completion_ratio_threshold_) return render_time_ms;
  // Spreads the jitter delay over the buffered frames: 3 frames at 30 fps with 300 ms of jitter
  // delay fill 0.33, and the step is 300 / 3 = 100 ms.
  const int64_t step =
      std::min<int64_t>(jitter_delay_ms_ / static_cast<int64_t>(frames_in_buffer_), max_frame_wait_ms_);
  // The step only postpones a frame that would come too early, while the cap pulls in one that is
  // too late. With a step of 100 and a cap of 500, frames planned 50, 250 and 800 ms after the
  // hand-out move to 100, 250 and 500.
  render_time_ms = std::max(render_time_ms, last_hand_out_ms_ + step);
  if (render_time_ms - last_hand_out_ms_ > max_frame_wait_ms_) render_time_ms = last_hand_out_ms_ + max_frame_wait_ms_;
  return render_time_ms;
}

// A negative result means decoding should already have begun. Render time 0 stands for immediate
// playout, so it yields no wait.
int64_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  MutexLock lock(&mutex_);
  if (render_time_ms == 0) return 0;
  return render_time_ms - now_ms - RequiredDecodeTimeLocked() - render_delay_ms_;
}

int VCMTiming::RequiredDecodeTimeMs() const {
  MutexLock lock(&mutex_);
  return RequiredDecodeTimeLocked();
}

// The caller must hold mutex_. Selection runs on a copy because it reorders elements, and the
// deque must stay in time order for trimming. With 100 samples the index is 95, so 95 fives and 5
// forties give 40.
int VCMTiming::RequiredDecodeTimeLocked() const {
  if (decode_times_.empty()) return 0;
  std::vector<int> times;
  times.reserve(decode_times_.size());
  for (const auto& sample : decode_times_) times.push_back(sample.second);
  const size_t index = (times.size() * 95) / 100;
  std::nth_element(times.begin(), times.begin() + std::min(index, times.size() - 1), times.end());
  return times[std::min(index, times.size() - 1)];
}

int VCMTiming::TargetVideoDelay() const {
  MutexLock lock(&mutex_);
  return TargetDelayInternal();
}

// The caller must hold mutex_. Jitter 60, no decode history and render delay 10 give 70; the
// maximum playout delay is not applied here but when the render time is computed.
int VCMTiming::TargetDelayInternal() const {
  return std::max(min_playout_delay_ms_, jitter_delay_ms_ + RequiredDecodeTimeLocked() + render_delay_ms_);
}

// Reads all values under one lock, so they belong to the same moment. Every pointer is written
// without a check and must be valid.
bool VCMTiming::GetTimings(int* max_decode_ms, int* current_delay_ms, int* target_delay_ms, int* jitter_buffer_ms,
                           int* min_playout_delay_ms, int* render_delay_ms) const {
  MutexLock lock(&mutex_);
  *max_decode_ms = RequiredDecodeTimeLocked();
  *current_delay_ms = current_delay_ms_;
  *target_delay_ms = TargetDelayInternal();
  *jitter_buffer_ms = jitter_delay_ms_;
  *min_playout_delay_ms = min_playout_delay_ms_;
  *render_delay_ms = render_delay_ms_;
  // Turns true once a non-negative decode time has been recorded; the outputs are filled in either
  // way.
  return num_decoded_frames_ > 0;
}

}  // namespace webrtc
