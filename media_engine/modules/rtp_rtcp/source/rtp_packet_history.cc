/*
 * Keeps RTP packets in a map ordered by unwrapped sequence number and hands out copies for
 * resending and padding. PutRtpPacket culls, unwraps the number and stores; a resend then starts
 * in GetPacketAndMarkAsPending and ends in MarkPacketAsSent, which records the time and frees the
 * packet for another request. With padding priority on, a second ordered set mirrors part of the
 * map; its keys are built from packet fields, so an entry has to leave the set before those fields
 * change. The private helpers expect lock_ to be held already.
 */
#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// Fields taken from other on the left sort descending, those taken from this object ascending. A
// payload of 900 resent once comes before one of 500 never resent. The unwrapped number comes
// last, so keys of different packets never compare equal.
bool RtpPacketHistory::PaddingKey::operator<(const PaddingKey& other) const {
  // Larger first, then fewer retransmissions, then newer.
  return std::make_tuple(other.size, times_retransmitted, other.insert_order, other.unwrapped_seq) <
         std::make_tuple(size, other.times_retransmitted, insert_order, unwrapped_seq);
}

RtpPacketHistory::RtpPacketHistory(Clock* clock, bool enable_padding_prio)
    : clock_(clock), enable_padding_prio_(enable_padding_prio) {}

RtpPacketHistory::~RtpPacketHistory() = default;

void RtpPacketHistory::SetStorePacketsStatus(StorageMode mode, size_t number_to_store) {
  MutexLock lock(&lock_);
  Reset();
  mode_ = mode;
  number_to_store_ = std::min(kMaxCapacity, number_to_store);
}

RtpPacketHistory::StorageMode RtpPacketHistory::GetStorageMode() const {
  MutexLock lock(&lock_);
  return mode_;
}

void RtpPacketHistory::SetRtt(int64_t rtt_ms) {
  MutexLock lock(&lock_);
  if (rtt_ms < 0) return;
  rtt_ms_ = rtt_ms;
  if (mode_ != StorageMode::kDisabled) CullOldPackets(clock_->TimeInMilliseconds());
}

void RtpPacketHistory::PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet, std::optional<int64_t> send_time_ms) {
  if (!packet) return;
  MutexLock lock(&lock_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  if (mode_ == StorageMode::kDisabled) return;
  // Culling before the insert makes room for the new packet: with a limit of 10 and packets old
  // enough to go, 9 remain and the insert brings the count back to 10.
  CullOldPackets(now_ms);

  // Unwrap moves the reference on, so a 0 stored after 65535 gets the next higher key and the map
  // stays in sequence order across the wrap.
  int64_t key = unwrapper_.Unwrap(packet->SequenceNumber());
  auto existing = packets_.find(key);
  if (existing != packets_.end()) {
    // The sender reused a sequence number (e.g. after a restart): the newer packet wins.
    RTC_LOG(LS_WARNING) << "Duplicate RTP sequence number " << packet->SequenceNumber() << " in history.";
    // Needed because emplace below would leave an existing entry untouched; Erase also takes the
    // old key out of the padding set.
    Erase(existing);
  }
  StoredPacket stored;
  stored.packet = std::move(packet);
  stored.send_time_ms = send_time_ms;
  stored.first_send_time_ms = send_time_ms;
  stored.insert_order = insert_counter_++;
  stored.pending_transmission = false;
  auto it = packets_.emplace(key, std::move(stored)).first;
  AddToPadding(key, it->second);
}

RtpPacketHistory::StoredPacket* RtpPacketHistory::Find(uint16_t sequence_number) {
  std::optional<int64_t> key = UnwrappedKey(sequence_number);
  if (!key) return nullptr;
  auto it = packets_.find(*key);
  return it == packets_.end() ? nullptr : &it->second;
}

const RtpPacketHistory::StoredPacket* RtpPacketHistory::Find(uint16_t sequence_number) const {
  std::optional<int64_t> key = UnwrappedKey(sequence_number);
  if (!key) return nullptr;
  auto it = packets_.find(*key);
  return it == packets_.end() ? nullptr : &it->second;
}

// Lookups must not move the unwrapper, or an odd number in a request could shift the keys given to
// later packets.
std::optional<int64_t> RtpPacketHistory::UnwrappedKey(uint16_t sequence_number) const {
  if (packets_.empty()) return std::nullopt;
  return unwrapper_.UnwrapWithoutUpdate(sequence_number);
}

// Holds back only repeated resends: a packet not yet resent passes at any age, and so does every
// packet while the round trip is unknown. With 100 ms, a request 99 ms after the last send is
// refused and one at 100 ms passes.
bool RtpPacketHistory::VerifyRtt(const StoredPacket& packet, int64_t now_ms) const {
  // A packet resent less than a round trip ago: the earlier copy may still be on its way.
  if (packet.send_time_ms && packet.times_retransmitted > 0 && rtt_ms_ >= 0 &&
      now_ms - *packet.send_time_ms < rtt_ms_) {
    return false;
  }
  return true;
}

// Takes no lock here, since the overload it calls does and Mutex is not recursive.
std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPacketAndMarkAsPending(uint16_t sequence_number) {
  return GetPacketAndMarkAsPending(sequence_number, [](const RtpPacketToSend& packet) {
    return std::make_unique<RtpPacketToSend>(packet);
  });
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPacketAndMarkAsPending(
    uint16_t sequence_number,
    const std::function<std::unique_ptr<RtpPacketToSend>(const RtpPacketToSend&)>& encapsulate) {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return nullptr;
  StoredPacket* stored = Find(sequence_number);
  if (!stored) return nullptr;
  if (stored->pending_transmission) return nullptr;  // Already queued: one copy in the pacer is enough.
  if (!VerifyRtt(*stored, clock_->TimeInMilliseconds())) return nullptr;
  // Runs with lock_ held, so encapsulate must not call back into this history. The pending mark
  // waits for its result: without a copy, no send would follow to clear the mark.
  std::unique_ptr<RtpPacketToSend> copy = encapsulate(*stored->packet);
  if (copy) stored->pending_transmission = true;
  return copy;
}

void RtpPacketHistory::MarkPacketAsSent(uint16_t sequence_number) {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return;
  std::optional<int64_t> key = UnwrappedKey(sequence_number);
  if (!key) return;
  auto it = packets_.find(*key);
  if (it == packets_.end()) return;
  StoredPacket& stored = it->second;
  // The padding key contains times_retransmitted, so it has to be removed before the count
  // changes; later the erase would look for a different key and leave the old one behind.
  RemoveFromPadding(it->first, stored);
  // A packet that had been sent before leaves again as a retransmission.
  if (stored.send_time_ms) ++stored.times_retransmitted;
  stored.send_time_ms = clock_->TimeInMilliseconds();
  if (!stored.first_send_time_ms) stored.first_send_time_ms = stored.send_time_ms;
  stored.pending_transmission = false;
  AddToPadding(it->first, stored);
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPacketAndSetSendTime(uint16_t sequence_number) {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return nullptr;
  int64_t now_ms = clock_->TimeInMilliseconds();
  std::optional<int64_t> key = UnwrappedKey(sequence_number);
  if (!key) return nullptr;
  auto it = packets_.find(*key);
  if (it == packets_.end()) return nullptr;
  StoredPacket& stored = it->second;
  if (!VerifyRtt(stored, now_ms)) return nullptr;
  RemoveFromPadding(it->first, stored);
  if (stored.send_time_ms) ++stored.times_retransmitted;
  stored.send_time_ms = now_ms;
  if (!stored.first_send_time_ms) stored.first_send_time_ms = now_ms;
  AddToPadding(it->first, stored);
  return std::make_unique<RtpPacketToSend>(*stored.packet);
}

RtpPacketHistory::PacketState RtpPacketHistory::StoredPacketToState(const StoredPacket& stored) const {
  PacketState state;
  state.rtp_sequence_number = stored.packet->SequenceNumber();
  state.send_time_ms = stored.send_time_ms;
  state.capture_time_ms = stored.packet->capture_time_ms();
  state.ssrc = stored.packet->Ssrc();
  state.packet_size = stored.packet->size();
  state.times_retransmitted = stored.times_retransmitted;
  state.pending_transmission = stored.pending_transmission;
  return state;
}

std::optional<RtpPacketHistory::PacketState> RtpPacketHistory::GetPacketState(uint16_t sequence_number) const {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return std::nullopt;
  const StoredPacket* stored = Find(sequence_number);
  if (!stored) return std::nullopt;
  return StoredPacketToState(*stored);
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPayloadPaddingPacket() {
  return GetPayloadPaddingPacket([](const RtpPacketToSend& packet) {
    return std::make_unique<RtpPacketToSend>(packet);
  });
}

// Picks a packet by one of two orders and counts it as resent without marking it pending. No
// round-trip check is made, so the same packet can be returned twice in a row.
std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPayloadPaddingPacket(
    const std::function<std::unique_ptr<RtpPacketToSend>(const RtpPacketToSend&)>& encapsulate) {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return nullptr;
  int64_t key = 0;
  if (enable_padding_prio_) {
    // Best candidate that is not waiting in the pacer.
    auto it = padding_priority_.begin();
    while (it != padding_priority_.end() && packets_.at(it->unwrapped_seq).pending_transmission) ++it;
    if (it == padding_priority_.end()) return nullptr;
    key = it->unwrapped_seq;
  } else {
    // The newest sent packet.
    auto it = packets_.rbegin();
    while (it != packets_.rend() && (it->second.pending_transmission || !it->second.send_time_ms)) ++it;
    if (it == packets_.rend()) return nullptr;
    key = it->first;
  }
  StoredPacket& stored = packets_.at(key);
  std::unique_ptr<RtpPacketToSend> padding = encapsulate(*stored.packet);
  if (!padding) return nullptr;
  RemoveFromPadding(key, stored);
  stored.send_time_ms = clock_->TimeInMilliseconds();
  ++stored.times_retransmitted;
  AddToPadding(key, stored);
  return padding;
}

// Needs no mode check, because the map is empty while storage is disabled. A pending packet is
// kept even when acknowledged, so MarkPacketAsSent still finds its entry.
void RtpPacketHistory::CullAcknowledgedPackets(rtc::ArrayView<const uint16_t> sequence_numbers) {
  MutexLock lock(&lock_);
  for (uint16_t seq : sequence_numbers) {
    std::optional<int64_t> key = UnwrappedKey(seq);
    if (!key) continue;
    auto it = packets_.find(*key);
    if (it != packets_.end() && !it->second.pending_transmission) Erase(it);
  }
}

bool RtpPacketHistory::SetPendingTransmission(uint16_t sequence_number) {
  MutexLock lock(&lock_);
  if (mode_ == StorageMode::kDisabled) return false;
  StoredPacket* stored = Find(sequence_number);
  if (!stored) return false;
  stored->pending_transmission = true;
  return true;
}

std::optional<uint16_t> RtpPacketHistory::GetPacketSeqForActiveNack(int intervals, uint16_t newest_sequence_number) {
  if (intervals < 1 || intervals > 3) return std::nullopt;
  MutexLock lock(&lock_);
  // The interval follows the round trip only until the first distance is known, so the distances stay
  // consistent with each other.
  int64_t interval = active_nack_cache_[1] < 0 ? static_cast<int64_t>(1.5 * static_cast<double>(rtt_ms_))
                                               : active_nack_cache_[0];
  // A round trip of 100 ms gives 150, one of 20 ms gives 30 and is raised to 50, one of 200 ms
  // gives 300 and is cut to 200. The unknown value -1 also ends at 50.
  interval = std::clamp<int64_t>(interval, 50, 200);
  active_nack_cache_[0] = static_cast<int32_t>(interval);
  if (packets_.empty()) {
    RTC_LOG(LS_SENSITIVE) << "[ACTIVE_NACK] GetPacketSeqForActiveNack PacketHistory Empty";
    return std::nullopt;
  }
  if (active_nack_cache_[intervals] >= 0) {
    // A known distance is applied without searching packets_, so the result may name a packet that
    // is no longer stored.
    return static_cast<uint16_t>(newest_sequence_number - active_nack_cache_[intervals]);
  }
  // By the times packets first left: a resend (proactive ones too) must not move a packet nearer the present.
  const StoredPacket& newest = packets_.rbegin()->second;
  if (!newest.first_send_time_ms) {
    RTC_LOG(LS_SENSITIVE) << "[ACTIVE_NACK] GetPacketSeqForActiveNack PacketHistory Back Send Time Empty";
    return std::nullopt;
  }
  // If the newest packet first left at 10000 and the interval is 150, intervals of 2 looks for the
  // highest-numbered packet that first left at 9700 or before.
  const int64_t wanted_ms = *newest.first_send_time_ms - intervals * interval;
  for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
    const StoredPacket& stored = it->second;
    if (!stored.packet || !stored.first_send_time_ms || *stored.first_send_time_ms > wanted_ms) continue;
    // The 16-bit cast carries the distance over the wrap: newest 2 and stored 65534 give 4. With
    // that distance cached, a later newest of 10 yields 6.
    const uint16_t offset = static_cast<uint16_t>(newest_sequence_number - stored.packet->SequenceNumber());
    active_nack_cache_[intervals] = offset;
    RTC_LOG(LS_INFO) << "[ACTIVE_NACK] GetPacketSeqForActiveNack  Get Time Ms:" << *stored.first_send_time_ms
                     << " Packet Newest Packet:" << newest_sequence_number << " Rtt:" << rtt_ms_
                     << " ms Time:" << intervals << " Diff:" << offset;
    return static_cast<uint16_t>(newest_sequence_number - offset);
  }
  return std::nullopt;
}

// Setting slot 1 back to -1 lets the interval follow the round trip again at the next query; until
// then ActiveNackIntervalMs returns 0.
void RtpPacketHistory::ResetActiveNackIntervals() {
  MutexLock lock(&lock_);
  active_nack_cache_[0] = 0;
  active_nack_cache_[1] = active_nack_cache_[2] = active_nack_cache_[3] = -1;
}

int RtpPacketHistory::ActiveNackIntervalMs() const {
  MutexLock lock(&lock_);
  return active_nack_cache_[0];
}

void RtpPacketHistory::Clear() {
  MutexLock lock(&lock_);
  Reset();
}

size_t RtpPacketHistory::size() const {
  MutexLock lock(&lock_);
  return packets_.size();
}

// Leaves the round trip, insert_counter_ and the cached NACK distances as they are. The fresh
// unwrapper keeps new numbers from being placed relative to packets that are gone.
void RtpPacketHistory::Reset() {
  packets_.clear();
  padding_priority_.clear();
  unwrapper_ = SequenceNumberUnwrapper();
}

void RtpPacketHistory::CullOldPackets(int64_t now_ms) {
  // An unknown round trip gives -3 here, so the 1000 ms floor applies; at 500 ms a packet is kept
  // for at least 1500.
  int64_t packet_duration_ms = std::max<int64_t>(kMinPacketDurationRtt * rtt_ms_, kMinPacketDurationMs);
  while (!packets_.empty()) {
    auto it = packets_.begin();
    StoredPacket& oldest = it->second;
    if (packets_.size() >= kMaxCapacity) {
      // Hard limit: drop whatever the state.
      Erase(it);
      continue;
    }
    // Ends the whole pass, not just this step: packets with higher numbers stay too, since this
    // loop removes strictly from the lowest number up.
    if (oldest.pending_transmission || !oldest.send_time_ms) return;  // Still needed by the pacer.
    int64_t age_ms = now_ms - *oldest.send_time_ms;
    if (age_ms < packet_duration_ms) return;  // Too young to go, whatever the size.
    if (packets_.size() >= number_to_store_ || age_ms >= packet_duration_ms * kPacketCullingDelayFactor) {
      Erase(it);
      continue;
    }
    return;
  }
}

RtpPacketHistory::PaddingKey RtpPacketHistory::PaddingKeyOf(int64_t unwrapped_seq, const StoredPacket& stored) const {
  return PaddingKey{stored.packet->payload_size(), stored.times_retransmitted, stored.insert_order, unwrapped_seq};
}

void RtpPacketHistory::RemoveFromPadding(int64_t unwrapped_seq, const StoredPacket& stored) {
  if (!enable_padding_prio_) return;
  padding_priority_.erase(PaddingKeyOf(unwrapped_seq, stored));
}

void RtpPacketHistory::AddToPadding(int64_t unwrapped_seq, const StoredPacket& stored) {
  if (!enable_padding_prio_) return;
  padding_priority_.insert(PaddingKeyOf(unwrapped_seq, stored));
  // Drops the least suitable key, which may be the one just inserted. The packet itself stays in
  // packets_ and can become a candidate again when it is next sent.
  if (padding_priority_.size() > kMaxPaddingHistory) padding_priority_.erase(std::prev(padding_priority_.end()));
}

// The padding key goes first, because it is computed from the packet that packets_.erase destroys.
void RtpPacketHistory::Erase(std::map<int64_t, StoredPacket>::iterator it) {
  RemoveFromPadding(it->first, it->second);
  packets_.erase(it);
}

}  // namespace webrtc
