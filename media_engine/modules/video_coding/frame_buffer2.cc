/*
 * Turns complete frames that arrive in any order into a decode order paced by render time.
 * InsertFrame links a frame to its references and spreads continuity through frames_. A caller
 * then asks NextFrameWaitTime how long to sleep and calls TakeNextFrame; both choose the frame
 * through FindNextFrameLocked. Taking a frame also feeds the jitter estimator and the timing, so
 * the delay learned from one frame shapes the render times of later ones. mutex_ guards this state
 * and is held when the private helpers run, while NextFrame waits without holding it.
 */
#include "modules/video_coding/frame_buffer2.h"

#include <algorithm>
#include <cstdlib>
#include <queue>
#include <utility>

#include "modules/include/module_common_types_public.h"
#include "modules/video_coding/frame_object.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace video_coding {
namespace {

// A render time this far from now means the timing lost track of the stream.
constexpr int64_t kMaxVideoDelayMs = 10000;

}  // namespace

FrameBuffer::FrameInfo::FrameInfo() = default;
// The declared destructor suppresses the implicit move and the unique_ptr rules out a copy, so
// emplacing a FrameInfo in the map needs this constructor.
FrameBuffer::FrameInfo::FrameInfo(FrameInfo&&) = default;
FrameBuffer::FrameInfo::~FrameInfo() = default;

FrameBuffer::FrameBuffer(Clock* clock, VCMJitterEstimator* jitter_estimator, VCMTiming* timing,
                         VCMReceiveStatisticsCallback* stats_callback, bool ncb_enabled)
    : clock_(clock),
      jitter_estimator_(jitter_estimator),
      timing_(timing),
      stats_callback_(stats_callback),
      ncb_detector_(NcbDetector::Config::FromTuning()),
      ncb_enabled_(ncb_enabled),
      smooth_render_enabled_(ZRtcGlobalConfig::Instance()->enableVcmSmoothRenderTime()) {}

FrameBuffer::~FrameBuffer() = default;

bool FrameBuffer::ValidReferences(const EncodedFrame& frame) const {
  // Checked first because the count bounds the reads of references below.
  if (frame.num_references > EncodedFrame::kMaxFrameReferences) return false;
  for (size_t i = 0; i < frame.num_references; ++i) {
    // References may only point to lower ids, which keeps the dependency graph free of cycles:
    // frame 7 may need 5, but not 7 or 8.
    if (frame.references[i] >= frame.id) return false;
    for (size_t j = i + 1; j < frame.num_references; ++j) {
      if (frame.references[i] == frame.references[j]) return false;
    }
  }
  return true;
}

int64_t FrameBuffer::InsertFrame(std::unique_ptr<EncodedFrame> frame) {
  MutexLock lock(&mutex_);
  const int64_t last_continuous = last_continuous_picture_id_.value_or(-1);
  if (!frame) return last_continuous;
  const int64_t id = frame->id;
  if (!ValidReferences(*frame)) {
    RTC_LOG(LS_WARNING) << "FrameBuffer: frame " << id << " has invalid references, dropped";
    return last_continuous;
  }
  // The size counts entries, including the empty ones made for references that have not arrived,
  // so fewer than kMaxFramesBuffered real frames can fill the buffer.
  if (frames_.size() >= kMaxFramesBuffered) {
    if (!frame->is_keyframe()) {
      RTC_LOG(LS_WARNING) << "FrameBuffer: full, delta frame " << id << " dropped";
      return last_continuous;
    }
    RTC_LOG(LS_WARNING) << "FrameBuffer: full, cleared for key frame " << id;
    ClearFramesAndHistory();
  }
  if (last_decoded_picture_id_ && id <= *last_decoded_picture_id_) {
    if (frame->is_keyframe() && last_decoded_timestamp_ &&
        IsNewerTimestamp(frame->Timestamp(), *last_decoded_timestamp_)) {
      // A newer key frame with an old id: the sender started over.
      RTC_LOG(LS_WARNING) << "FrameBuffer: key frame " << id << " restarts the stream";
      // This forgets the last decoded id as well. Otherwise, after a restart from 100 to 3, the
      // following frame 4 would still be refused as older than 100.
      ClearFramesAndHistory();
    } else {
      return last_continuous;
    }
  }
  // An entry may already exist without a frame, made when a dependent arrived first. emplace
  // leaves it alone, so its list of waiting frames survives.
  auto info = frames_.emplace(id, FrameInfo()).first;
  if (info->second.frame) return last_continuous;  // Duplicate.
  if (!UpdateFrameInfoWithIncomingFrame(*frame, info)) {
    frames_.erase(info);
    return last_continuous;
  }
  if (frame->ReceivedTime() >= 0) timing_->IncomingTimestamp(frame->Timestamp(), frame->ReceivedTime());
  if (stats_callback_) stats_callback_->OnCompleteFrame(frame->is_keyframe(), frame->size());
  // The move comes last because the timing and the statistics above still read the frame.
  info->second.frame = std::move(frame);
  // Frames with a missing reference cannot be handed out yet, so they do not wake a waiting
  // NextFrame.
  if (info->second.num_missing_continuous == 0) {
    PropagateContinuity(info);
    new_continuous_frame_event_.Set();
  }
  // The result can be beyond the inserted id: with 0 decoded and 2 waiting for 1, inserting 1
  // returns 2.
  return last_continuous_picture_id_.value_or(-1);
}

bool FrameBuffer::UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame, FrameMap::iterator info) {
  // Check every reference before touching any entry, so a refused frame leaves nothing behind.
  for (size_t i = 0; i < frame.num_references; ++i) {
    const int64_t ref = frame.references[i];
    // Ids up to the last decoded one are settled: in the history they were decoded, otherwise they
    // can no longer be. After decoding only 5, a frame that needs 3 is refused. An id already
    // pushed out of the bounded history counts as skipped too.
    if (last_decoded_picture_id_ && ref <= *last_decoded_picture_id_ && !decoded_frames_history_.count(ref)) {
      RTC_LOG(LS_VERBOSE) << "FrameBuffer: frame " << frame.id << " needs " << ref << ", which was skipped";
      return false;
    }
  }
  info->second.num_missing_continuous = 0;
  info->second.num_missing_decodable = 0;
  for (size_t i = 0; i < frame.num_references; ++i) {
    const int64_t ref = frame.references[i];
    if (last_decoded_picture_id_ && ref <= *last_decoded_picture_id_) continue;  // Decoded already.
    // Creates an empty entry when the reference has not arrived. Inserting into a std::map keeps
    // the iterator `info` valid.
    FrameInfo& ref_info = frames_[ref];
    // The two counts differ for a reference that is continuous but still waiting in the buffer: it
    // adds nothing here and one to the decodable count.
    if (!ref_info.continuous) ++info->second.num_missing_continuous;
    ++info->second.num_missing_decodable;
    ref_info.dependent_frames.push_back(frame.id);
  }
  return true;
}

// Walks the dependents breadth first, so one late frame can release a whole chain that was waiting
// behind it.
void FrameBuffer::PropagateContinuity(FrameMap::iterator start) {
  std::queue<FrameMap::iterator> pending;
  pending.push(start);
  while (!pending.empty()) {
    auto it = pending.front();
    pending.pop();
    it->second.continuous = true;
    if (!last_continuous_picture_id_ || *last_continuous_picture_id_ < it->first) {
      last_continuous_picture_id_ = it->first;
    }
    for (int64_t dependent : it->second.dependent_frames) {
      auto dep = frames_.find(dependent);
      if (dep == frames_.end()) continue;
      if (dep->second.num_missing_continuous > 0) --dep->second.num_missing_continuous;
      // A dependent joins the walk when its last gap closes: a frame needing 1 and 2 goes from 2
      // to 1 to 0 and is queued at 0.
      if (dep->second.num_missing_continuous == 0 && dep->second.frame && !dep->second.continuous) pending.push(dep);
    }
  }
}

// Goes one level deep, unlike continuity: a dependent's own dependents must wait until that
// dependent is taken itself.
void FrameBuffer::PropagateDecodability(const FrameInfo& info) {
  for (int64_t dependent : info.dependent_frames) {
    auto dep = frames_.find(dependent);
    if (dep != frames_.end() && dep->second.num_missing_decodable > 0) --dep->second.num_missing_decodable;
  }
}

bool FrameBuffer::HasBadRenderTiming(const EncodedFrame& frame, int64_t now_ms) const {
  const int64_t render_time_ms = frame.RenderTime();
  if (render_time_ms == 0) return false;  // Render at once: nothing to judge.
  if (render_time_ms < 0) return true;
  // Counts in both directions, past or future. A distance of exactly 10000 ms still passes, 10001
  // does not.
  if (std::llabs(render_time_ms - now_ms) > kMaxVideoDelayMs) return true;
  return timing_->TargetVideoDelay() > kMaxVideoDelayMs;
}

void FrameBuffer::FeedSmoothRenderLocked() {
  if (!smooth_render_enabled_ || ncb_switch_called_) return;
  // From both ends: this runs on every search for the next frame.
  const auto has_frame = [](const FrameMap::value_type& entry) { return entry.second.frame != nullptr; };
  const auto oldest = std::find_if(frames_.begin(), frames_.end(), has_frame);
  // Entries can exist without a frame in any of them, when only missing references are left.
  if (oldest == frames_.end()) {
    timing_->UpdateBufferedFrames(frames_.size(), 0, 0, 0);
    return;
  }
  const auto newest = std::find_if(frames_.rbegin(), frames_.rend(), has_frame);
  // The second argument is a span of ids, not a count: frames 10 and 14 with an empty entry for 13
  // give a size of 3 and a span of 4.
  timing_->UpdateBufferedFrames(frames_.size(), newest->first - oldest->first, newest->second.frame->Timestamp(),
                                oldest->second.frame->Timestamp());
}

bool FrameBuffer::FindNextFrameLocked(int64_t now_ms, bool keyframe_required, FrameMap::iterator* next,
                                      int64_t* wait_ms) {
  if (!last_continuous_picture_id_) return false;
  FeedSmoothRenderLocked();
  // Runs from the lowest id up, and no entry beyond the last continuous id can qualify.
  for (auto it = frames_.begin(); it != frames_.end() && it->first <= *last_continuous_picture_id_; ++it) {
    FrameInfo& info = it->second;
    if (!info.frame || !info.continuous || info.num_missing_decodable > 0) continue;
    EncodedFrame* frame = info.frame.get();
    if (keyframe_required && !frame->is_keyframe()) continue;
    // Equal timestamps pass, since the comparison is strict; only a frame older than the last
    // decoded one is passed over.
    if (last_decoded_timestamp_ && IsNewerTimestamp(*last_decoded_timestamp_, frame->Timestamp())) continue;
    // -1 marks a render time not yet set. It is computed once and kept, so repeated searches do
    // not push the frame further away.
    if (frame->RenderTime() == -1) frame->SetRenderTime(timing_->RenderTimeMs(frame->Timestamp(), now_ms));
    if (HasBadRenderTiming(*frame, now_ms)) {
      RTC_LOG(LS_WARNING) << "FrameBuffer: render time " << frame->RenderTime() << " too far from " << now_ms
                          << ", timing reset";
      // Both are reset before the render time is computed again, so that it does not build on the
      // delay just rejected.
      jitter_estimator_->Reset();
      timing_->Reset();
      frame->SetRenderTime(timing_->RenderTimeMs(frame->Timestamp(), now_ms));
    }
    *next = it;
    *wait_ms = timing_->MaxWaitingTime(frame->RenderTime(), now_ms);
    // The first match wins. Its wait may be negative when the frame is late, which the callers
    // treat as due now.
    return true;
  }
  return false;
}

int64_t FrameBuffer::NextFrameWaitTime(int64_t max_wait_time_ms, bool keyframe_required) {
  MutexLock lock(&mutex_);
  if (stopped_) return max_wait_time_ms;
  FrameMap::iterator next;
  int64_t wait_ms = 0;
  // No candidate looks the same to the caller as one due later than the limit: both give
  // `max_wait_time_ms`.
  if (!FindNextFrameLocked(clock_->TimeInMilliseconds(), keyframe_required, &next, &wait_ms)) return max_wait_time_ms;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  return std::clamp<int64_t>(wait_ms, 0, std::max<int64_t>(max_wait_time_ms, 0));
}

std::unique_ptr<EncodedFrame> FrameBuffer::TakeNextFrame(bool keyframe_required) {
  MutexLock lock(&mutex_);
  if (stopped_) return nullptr;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  FrameMap::iterator next;
  int64_t wait_ms = 0;
  // The search runs again because the lock was released since NextFrameWaitTime, and the frames
  // may have changed.
  if (!FindNextFrameLocked(now_ms, keyframe_required, &next, &wait_ms) || wait_ms > 0) return nullptr;

  std::unique_ptr<EncodedFrame> frame = std::move(next->second.frame);
  // Copied now, because the erase below invalidates `next`.
  const int64_t id = next->first;
  const auto* rtp_frame = dynamic_cast<const RtpFrameObject*>(frame.get());
  // A frame that is not an RtpFrameObject counts as not retransmitted.
  const bool retransmitted = rtp_frame && rtp_frame->delayed_by_retransmission();
  if (frame->ReceivedTime() >= 0) {
    // The histogram hears every superframe, retransmitted ones too.
    int64_t inter_frame_delay_ms = 0;
    frame_delay_sampler_.CalculateDelay(frame->Timestamp(), &inter_frame_delay_ms, frame->ReceivedTime());
    jitter_estimator_->AddFrameDelaySample(inter_frame_delay_ms);
  }
  const int32_t ncb_delay_ms = ncb_enabled_ ? ncb_detector_.GetTargetDelay(now_ms) : 0;
  // A retransmitted frame's lateness includes the resend, so it is kept out of the estimate and
  // does not become the base for the next measurement.
  if (!retransmitted) {
    consecutive_retransmitted_frames_ = 0;
    if (frame->ReceivedTime() >= 0) {
      // The timestamp difference is unsigned and survives a wrap. Arrivals 43 ms apart with
      // timestamps 2970 apart give 43 - 2970 / 90 = 10 ms late. Without a predecessor, or with a
      // timestamp that is not newer, nothing is measured.
      if (last_fed_receive_time_ms_ && IsNewerTimestamp(frame->Timestamp(), last_fed_timestamp_)) {
        // Arrival spacing minus capture spacing: how much later than its predecessor the frame came.
        const int64_t frame_delay_ms = (frame->ReceivedTime() - *last_fed_receive_time_ms_) -
                                       static_cast<int64_t>(frame->Timestamp() - last_fed_timestamp_) / 90;
        jitter_estimator_->UpdateEstimate(frame_delay_ms, static_cast<uint32_t>(frame->size()));
      }
      // The base moves on even when nothing was measured, so the first frame after a clear serves
      // as predecessor for the next.
      last_fed_receive_time_ms_ = frame->ReceivedTime();
      last_fed_timestamp_ = frame->Timestamp();
    }
    // The detector's delay acts as a floor under the estimate; it is 0 while the detector is off.
    timing_->SetJitterDelay(std::max<int>(
        ncb_delay_ms, jitter_estimator_->GetJitterEstimate(protection_nack_ ? 1.0 : 0.0, std::nullopt)));
    if (frame->RenderTime() > 0) timing_->UpdateCurrentDelay(frame->RenderTime(), now_ms);
  } else {
    if (protection_nack_) jitter_estimator_->FrameNacked();
    // A long run of retransmitted frames never updates the estimate; take the histogram's word for it.
    if (++consecutive_retransmitted_frames_ > kMaxConsecutiveRetransmittedFrames) {
      consecutive_retransmitted_frames_ = 0;
      const int64_t histogram_jitter = jitter_estimator_->GetHistogramJitter();
      // The higher value applies, while the log line shows the histogram alone: with 150 from the
      // histogram and 1000 from the detector, 1000 is set.
      timing_->SetJitterDelay(static_cast<int>(std::max<int64_t>(histogram_jitter, ncb_delay_ms)));
      if (frame->RenderTime() > 0) timing_->UpdateCurrentDelay(frame->RenderTime(), now_ms);
      RTC_LOG(LS_WARNING) << "force set JitterDelay:" << histogram_jitter << " render_time_ms:" << frame->RenderTime();
    }
  }
  ReportTimings();

  // Whatever lies before the frame taken will never be decoded.
  uint32_t dropped = 0;
  for (auto it = frames_.begin(); it != next; ++it) {
    // Empty entries stand for frames that never arrived and are not counted as dropped.
    if (it->second.frame) ++dropped;
  }
  if (dropped > 0) {
    num_dropped_frames_ += dropped;
    RTC_LOG(LS_INFO) << "FrameBuffer: " << dropped << " frames before " << id << " dropped";
    if (stats_callback_) stats_callback_->OnDroppedFrames(dropped);
  }
  // Must come before the erase, which destroys the entry and its list of dependents.
  PropagateDecodability(next->second);
  frames_.erase(frames_.begin(), std::next(next));

  // From here on InsertFrame refuses this id and lower ones, except for a key frame that restarts
  // the stream.
  last_decoded_picture_id_ = id;
  last_decoded_timestamp_ = frame->Timestamp();
  decoded_frames_history_.insert(id);
  while (decoded_frames_history_.size() > kMaxFramesHistory) decoded_frames_history_.erase(decoded_frames_history_.begin());
  timing_->OnFrameHandedOut(now_ms);
  return frame;
}

void FrameBuffer::ReportTimings() {
  if (stats_callback_) {
    int max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0, render = 0;
    if (timing_->GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render)) {
      stats_callback_->OnFrameBufferTimingsUpdated(max_decode, current, target, jitter, min_playout, render);
    }
  }
}

FrameBuffer::ReturnReason FrameBuffer::NextFrame(int64_t max_wait_time_ms, std::unique_ptr<EncodedFrame>* frame_out,
                                                 bool keyframe_required) {
  const int64_t deadline = clock_->TimeInMilliseconds() + max_wait_time_ms;
  // The wait itself is real: with a clock that does not move on its own it still ends.
  const int64_t real_deadline = rtc::SystemTimeMillis() + std::max<int64_t>(max_wait_time_ms, 0);
  while (true) {
    {
      MutexLock lock(&mutex_);
      // Asked on each pass, because after Stop NextFrameWaitTime just reports the full wait and
      // TakeNextFrame null.
      if (stopped_) return kStopped;
    }
    const int64_t remaining = deadline - clock_->TimeInMilliseconds();
    const int64_t wait = NextFrameWaitTime(std::max<int64_t>(remaining, 0), keyframe_required);
    // Also 0 when no time remains, whether or not a frame is ready, so an expired deadline still
    // gets one last attempt to take a frame.
    if (wait == 0) {
      std::unique_ptr<EncodedFrame> frame = TakeNextFrame(keyframe_required);
      if (frame) {
        *frame_out = std::move(frame);
        return kFrameFound;
      }
      if (remaining <= 0) return kTimeout;
    }
    if (remaining <= 0 || rtc::SystemTimeMillis() >= real_deadline) return kTimeout;
    // Wakes at the frame's due time, at the deadline or on the event, whichever is first; the loop
    // then judges everything afresh.
    new_continuous_frame_event_.Wait(static_cast<int>(std::min(wait, remaining)));
  }
}

void FrameBuffer::SetProtectionMode(bool nack_enabled) {
  MutexLock lock(&mutex_);
  // Takes effect with the next frame taken, where the estimate is read.
  protection_nack_ = nack_enabled;
}

void FrameBuffer::UpdateRtt(int64_t rtt_ms) {
  MutexLock lock(&mutex_);
  jitter_estimator_->UpdateRtt(rtt_ms);
}

void FrameBuffer::SetLossRate(float fraction) {
  MutexLock lock(&mutex_);
  jitter_estimator_->SetLossRate(fraction);
}

void FrameBuffer::UpdateBlockRatio(float ratio) {
  MutexLock lock(&mutex_);
  jitter_estimator_->UpdateBlockRatio(ratio);
}

int64_t FrameBuffer::GetHistogramJitter() {
  MutexLock lock(&mutex_);
  return jitter_estimator_->GetHistogramJitter();
}

void FrameBuffer::SetNcbEnabled(bool enabled) {
  MutexLock lock(&mutex_);
  // Reset only on the change from on to off, so repeating the current setting keeps what the
  // detector has learned.
  if (ncb_enabled_ && !enabled) ncb_detector_.Reset();
  ncb_enabled_ = enabled;
  ncb_switch_called_ = true;
}

void FrameBuffer::OnNetworkJitter(const NetworkJitterStats& stats, int64_t now_ms) {
  MutexLock lock(&mutex_);
  // Records that arrive while the detector is off are discarded, not saved for later.
  if (ncb_enabled_ && stats.packet_count != 0 && stats.jitter95 != 0) ncb_detector_.Update(stats, now_ms);
}

void FrameBuffer::Clear() {
  MutexLock lock(&mutex_);
  ClearFramesAndHistory();
}

// Expects mutex_ to be held. The jitter estimator, the timing and the stopped state are left as
// they are.
void FrameBuffer::ClearFramesAndHistory() {
  uint32_t dropped = 0;
  for (const auto& entry : frames_) {
    if (entry.second.frame) ++dropped;
  }
  num_dropped_frames_ += dropped;
  frames_.clear();
  decoded_frames_history_.clear();
  last_continuous_picture_id_.reset();
  last_decoded_picture_id_.reset();
  last_decoded_timestamp_.reset();
  // Prevents the next frame from being measured against an arrival before the clear.
  // last_fed_timestamp_ can keep its value, since it is read only when this is set.
  last_fed_receive_time_ms_.reset();
}

void FrameBuffer::Stop() {
  {
    MutexLock lock(&mutex_);
    stopped_ = true;
  }
  // The flag is set before the event, so a woken NextFrame sees it, and the lock is already
  // released when that thread needs it.
  new_continuous_frame_event_.Set();
}

void FrameBuffer::Start() {
  MutexLock lock(&mutex_);
  // Frames inserted while stopped were still accepted and can be taken from now on.
  stopped_ = false;
}

uint32_t FrameBuffer::NumDroppedFrames() {
  MutexLock lock(&mutex_);
  return num_dropped_frames_;
}

size_t FrameBuffer::NumFramesForTesting() {
  MutexLock lock(&mutex_);
  size_t count = 0;
  for (const auto& entry : frames_) {
    if (entry.second.frame) ++count;
  }
  return count;
}

}  // namespace video_coding
}  // namespace webrtc
