/*
 * Turns gaps in arriving sequence numbers into retransmission requests. A packet that jumps past
 * the newest one puts the numbers between into nack_list_, and their first NACK goes out at once;
 * Process() repeats those whose round trip has passed. A late arrival, old age, the retry limit or
 * an overflow takes entries out again. mutex_ guards the lists, which sort by wrap-aware age, so
 * begin() is the oldest. The private helpers expect the lock to be held.
 */
#include "modules/video_coding/nack_module.h"

#include <algorithm>
#include <limits>

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// Either sender may be null, and its requests are then dropped; clock is used unchecked.
NackModule::NackModule(Clock* clock, NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock), nack_sender_(nack_sender), keyframe_request_sender_(keyframe_request_sender) {}

int NackModule::OnReceivedPacket(uint16_t seq_num, bool is_keyframe) {
  return OnReceivedPacket(seq_num, is_keyframe, false);
}

int NackModule::OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool is_recovered) {
  std::vector<uint16_t> nack_batch;
  bool request_key_frame = false;
  int nacks_sent_for_packet = 0;
  {
    MutexLock lock(&mutex_);
    // The first packet only sets the reference point; nothing before it counts as missing.
    if (!initialized_) {
      newest_seq_num_ = seq_num;
      if (is_keyframe) keyframe_list_.insert(seq_num);
      initialized_ = true;
      return 0;
    }
    if (seq_num == newest_seq_num_) return 0;  // A duplicate of the newest.

    if (IsNewerSequenceNumber(newest_seq_num_, seq_num)) {
      // Late: a reordered packet or the answer to a NACK.
      auto it = nack_list_.find(seq_num);
      if (it != nack_list_.end()) {
        // Read before the erase. A second copy finds no entry and returns 0.
        nacks_sent_for_packet = it->second.retries;
        nack_list_.erase(it);
      }
      return nacks_sent_for_packet;
    }

    if (is_keyframe) keyframe_list_.insert(seq_num);
    // Key frames far behind the newest can no longer serve as a point to give up to.
    auto stale = keyframe_list_.lower_bound(static_cast<uint16_t>(seq_num - kMaxPacketAge));
    keyframe_list_.erase(keyframe_list_.begin(), stale);

    // newest_seq_num_ stays put here, so the next received packet's gap still spans this number
    // and AddPacketsToNack skips it. With 1 received, 3 recovered, then 4 received, only 2 is
    // requested.
    if (is_recovered) {
      recovered_list_.insert(seq_num);
      auto old = recovered_list_.lower_bound(static_cast<uint16_t>(seq_num - kMaxPacketAge));
      recovered_list_.erase(recovered_list_.begin(), old);
      // A recovered packet says nothing about what the network lost around it.
      return 0;
    }

    // The end is exclusive because seq_num itself arrived. After 65533, packet 2 adds 65534,
    // 65535, 0 and 1; the direct successor adds nothing.
    AddPacketsToNack(static_cast<uint16_t>(newest_seq_num_ + 1), seq_num);
    newest_seq_num_ = seq_num;
    request_key_frame = pending_key_frame_request_;
    pending_key_frame_request_ = false;
    nack_batch = GetNackBatch(BatchMode::kFirstTimeOnly);
  }
  // Sent after the lock is released, so a sender may call back into this class without blocking on
  // mutex_.
  if (!nack_batch.empty() && nack_sender_) nack_sender_->SendNack(nack_batch, true);
  if (request_key_frame && keyframe_request_sender_) keyframe_request_sender_->RequestKeyFrame();
  return 0;
}

void NackModule::AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end) {
  // Give up entries that have fallen too far behind.
  auto too_old = nack_list_.lower_bound(static_cast<uint16_t>(seq_num_end - kMaxPacketAge));
  nack_list_.erase(nack_list_.begin(), too_old);

  uint16_t num_new = static_cast<uint16_t>(seq_num_end - seq_num_start);
  if (nack_list_.size() + num_new > kMaxNackPackets) {
    // One key frame may not free enough room, so keep moving to later ones. With 598 entries all
    // older than key frame 600 and 500 new ones, one pass empties the list and the 500 fit.
    while (RemovePacketsUntilKeyFrame() && nack_list_.size() + num_new > kMaxNackPackets) {
    }
    if (nack_list_.size() + num_new > kMaxNackPackets) {
      nack_list_.clear();
      RTC_LOG(LS_WARNING) << "NACK list full, clearing NACK list and requesting keyframe.";
      // The caller still advances newest_seq_num_, so this gap is never added later; the key frame
      // has to cover it.
      pending_key_frame_request_ = true;
      return;
    }
  }
  int64_t now_ms = clock_->TimeInMilliseconds();
  for (uint16_t seq = seq_num_start; seq != seq_num_end; ++seq) {
    if (recovered_list_.count(seq)) continue;  // Already repaired by FEC.
    NackInfo info;
    info.seq_num = seq;
    info.created_at_time = now_ms;
    nack_list_[seq] = info;
  }
}

bool NackModule::RemovePacketsUntilKeyFrame() {
  while (!keyframe_list_.empty()) {
    auto it = nack_list_.lower_bound(*keyframe_list_.begin());
    if (it != nack_list_.begin()) {
      nack_list_.erase(nack_list_.begin(), it);
      // The key frame stays listed; the next call finds nothing older than it and moves on to the
      // following one.
      return true;
    }
    // No entries before this key frame: it no longer helps.
    keyframe_list_.erase(keyframe_list_.begin());
  }
  return false;
}

std::vector<uint16_t> NackModule::GetNackBatch(BatchMode mode) {
  int64_t now_ms = clock_->TimeInMilliseconds();
  std::vector<uint16_t> batch;
  auto it = nack_list_.begin();
  while (it != nack_list_.end()) {
    NackInfo& info = it->second;
    bool due = mode == BatchMode::kFirstTimeOnly ? info.sent_at_time == -1
                                                 : (info.sent_at_time == -1 || info.sent_at_time + rtt_ms_ <= now_ms);
    if (due) {
      batch.push_back(info.seq_num);
      ++info.retries;
      info.sent_at_time = now_ms;
      // The final NACK is already in the batch when its entry goes, so a packet arriving after
      // that reports 0.
      if (info.retries >= kMaxNackRetries) {
        RTC_LOG(LS_VERBOSE) << "Sequence number " << info.seq_num << " removed from NACK list due to max retries.";
        it = nack_list_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return batch;
}

void NackModule::ClearUpTo(uint16_t seq_num) {
  MutexLock lock(&mutex_);
  // lower_bound keeps seq_num itself.
  nack_list_.erase(nack_list_.begin(), nack_list_.lower_bound(seq_num));
  keyframe_list_.erase(keyframe_list_.begin(), keyframe_list_.lower_bound(seq_num));
  recovered_list_.erase(recovered_list_.begin(), recovered_list_.lower_bound(seq_num));
}

void NackModule::UpdateRtt(int64_t rtt_ms) {
  MutexLock lock(&mutex_);
  if (rtt_ms > 0) rtt_ms_ = rtt_ms;
}

// Keeps newest_seq_num_ and initialized_, so the next packet is still measured against the old
// newest.
void NackModule::Clear() {
  MutexLock lock(&mutex_);
  nack_list_.clear();
  keyframe_list_.clear();
  recovered_list_.clear();
}

int64_t NackModule::TimeUntilNextProcess() {
  MutexLock lock(&mutex_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  if (next_process_time_ms_ < 0) return 0;
  return std::max<int64_t>(next_process_time_ms_ - now_ms, 0);
}

void NackModule::Process() {
  std::vector<uint16_t> nack_batch;
  {
    MutexLock lock(&mutex_);
    int64_t now_ms = clock_->TimeInMilliseconds();
    nack_batch = GetNackBatch(BatchMode::kDue);
    // Keep a steady cadence even when a pass runs late.
    if (next_process_time_ms_ < 0 || now_ms - next_process_time_ms_ > kProcessIntervalMs) {
      // With a pass due at 100, running at 115 schedules 120, but running at 130 schedules 150
      // instead of a quick catch-up pass.
      next_process_time_ms_ = now_ms + kProcessIntervalMs;
    } else {
      next_process_time_ms_ += kProcessIntervalMs;
    }
  }
  if (!nack_batch.empty() && nack_sender_) nack_sender_->SendNack(nack_batch, false);
}

std::vector<uint16_t> NackModule::NackList() const {
  MutexLock lock(&mutex_);
  std::vector<uint16_t> out;
  for (const auto& kv : nack_list_) out.push_back(kv.first);
  return out;
}

}  // namespace webrtc
