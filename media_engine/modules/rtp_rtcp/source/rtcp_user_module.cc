/*
 * Sends each request at once and keeps it in a queue until an acknowledgement with its number
 * removes it or it grows too old. Add() fills the queue and wakes the process thread, which asks
 * TimeUntilNextProcess() when to call Process() for a resend pass. The queue, the numbering and
 * the time of the last pass share one mutex, which is also held while the sender is called, so the
 * sender must not call back into this object.
 */
#include "modules/rtp_rtcp/source/rtcp_user_module.h"

#include <algorithm>
#include <limits>

#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// The pass timer starts here, not at the first request: a request made 300 ms later sees its first
// pass after 700 ms.
RtcpUserModule::RtcpUserModule(ProcessThread* process_thread, Clock* clock, RtcpUserRequestSender* sender)
    : process_thread_(process_thread), clock_(clock), sender_(sender), last_pass_ms_(clock->TimeInMilliseconds()) {}

RtcpUserModule::~RtcpUserModule() = default;

void RtcpUserModule::ChangeConsumerLayer(int32_t layer) { Add(Kind::kLayer, layer); }

void RtcpUserModule::ConsumerPauseOrResume(bool pause) { Add(Kind::kPauseOrResume, pause ? 1 : 0); }

void RtcpUserModule::Add(Kind kind, int32_t value) {
  {
    MutexLock lock(&mutex_);
    if (kind == Kind::kLayer) {
      RTC_LOG(LS_INFO) << "Change Consumer layer " << value << " seq " << next_sequence_;
    } else {
      RTC_LOG(LS_INFO) << (value ? "pause" : "resume") << " Consumer " << " seq " << next_sequence_;
    }
    const int64_t now_ms = clock_->TimeInMilliseconds();
    pending_.push_back({kind, value, next_sequence_, now_ms, now_ms});
    // Sent under the lock so that two requests leave in the order of their numbers.
    Send(pending_.back());
    // Unsigned 16-bit, so 65535 is followed by 0.
    ++next_sequence_;
  }
  // With an empty queue the thread was told to wait practically forever, so it must be woken. This
  // happens after the lock is released because TimeUntilNextProcess() takes the same lock.
  if (process_thread_) process_thread_->WakeUp(this);
}

void RtcpUserModule::Send(const Request& request) {
  // Without a sender the request still stays queued until it is acknowledged or given up.
  if (!sender_) return;
  if (request.kind == Kind::kLayer) {
    sender_->SendLayerRequest(request.value, request.sequence);
  } else {
    sender_->SendPauseOrResumeRequest(request.value != 0, request.sequence);
  }
}

void RtcpUserModule::OnRtcpUserRequestAck(uint32_t ssrc, uint16_t sequence, uint16_t ack_sequence) {
  RTC_LOG(LS_ERROR) << "OnRtcpUserRequestAck ssrc " << ssrc << " seq " << sequence << " ackSeq " << ack_sequence;
  MutexLock lock(&mutex_);
  // Only the request number is matched; the SSRC and the other number are just logged.
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [sequence](const Request& request) { return request.sequence == sequence; });
  if (it == pending_.end()) {
    ++unmatched_acks_;
    return;
  }
  pending_.erase(it);
}

int64_t RtcpUserModule::TimeUntilNextProcess() {
  MutexLock lock(&mutex_);
  if (pending_.empty()) return std::numeric_limits<int64_t>::max();
  return std::max<int64_t>(0, last_pass_ms_ + kResendIntervalMs - clock_->TimeInMilliseconds());
}

void RtcpUserModule::Process() {
  MutexLock lock(&mutex_);
  if (pending_.empty()) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // An early wake-up, such as the one from Add(), must not cause a pass before its time.
  if (last_pass_ms_ + kResendIntervalMs - now_ms > 0) return;
  last_pass_ms_ = now_ms;
  ResendLocked(now_ms);
}

void RtcpUserModule::ResendLocked(int64_t now_ms) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Age counts from the first sending, so repeats do not extend it. This test precedes the break
    // below so that expired entries at the front are dropped first.
    if (it->first_send_ms <= now_ms - kGiveUpMs) {
      RTC_LOG(LS_ERROR) << "send timeout, layer " << it->value << " seq " << it->sequence;
      it = pending_.erase(it);
      continue;
    }
    // Entries behind this one were sent even more recently.
    if (it->last_send_ms > now_ms - kMinResendAgeMs) break;
    it->last_send_ms = now_ms;
    Send(*it);
    ++it;
  }
}

size_t RtcpUserModule::pending() const {
  MutexLock lock(&mutex_);
  return pending_.size();
}

uint64_t RtcpUserModule::unmatched_acks() const {
  MutexLock lock(&mutex_);
  return unmatched_acks_;
}

}  // namespace webrtc
