/*
 * Collects the media and repair packets of each RQ FEC group and tries to rebuild missing media
 * from them. An incoming packet first triggers the removal of old groups, then is filtered by SSRC
 * and FEC extension, stored in its group, and followed by a decode attempt if it was stored. A
 * group leaves the map when all its media arrived, when decoding succeeds, when it grows too old,
 * or when there are too many groups. Its state tells whether another attempt makes sense.
 */
#include "modules/rtp_rtcp/source/rqfec_receiver.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr int64_t kLogIntervalMs = 10000;
// Shared by every receiver of the process; the receivers of several calls may run on several threads.
std::atomic<int64_t> g_last_log_ms{std::numeric_limits<int64_t>::min() / 2};

// Lets one caller through per interval, whichever receiver or message it is for, so a missing
// warning does not mean that nothing failed. With the last entry at 5000, a call at 14999 is
// refused and one at 15000 passes. When two threads race, the loser gets the winner's time in
// `last`, and the loop condition then turns it away.
bool LogAllowed(int64_t now_ms) {
  int64_t last = g_last_log_ms.load();
  while (now_ms - last >= kLogIntervalMs) {
    if (g_last_log_ms.compare_exchange_weak(last, now_ms)) return true;
  }
  return false;
}

}  // namespace

constexpr size_t RqFecReceiver::kMaxGroups;
constexpr int64_t RqFecReceiver::kGroupLifetimeMs;
constexpr size_t RqFecReceiver::kMaxRecoveredLength;

RqFecReceiver::RqFecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                             RecoveredPacketReceiver* recovered_receiver)
    : fec_ssrc_(fec_ssrc), protected_media_ssrc_(protected_media_ssrc), recovered_receiver_(recovered_receiver) {
  RTC_LOG(LS_INFO) << "[RQFEC] rqfec receiver  ssrc:" << fec_ssrc << ", protected_media_ssrc:"
                   << protected_media_ssrc;
}

RqFecReceiver::~RqFecReceiver() = default;

// Half of the minimum is far enough back to allow the next entry at once, while `now_ms - last`
// still fits in 64 bits.
void RqFecReceiver::ResetLogRateLimitForTesting() { g_last_log_ms = std::numeric_limits<int64_t>::min() / 2; }

std::string RqFecReceiver::ResultText(int result) {
  switch (result) {
    case RqfecDecoderWrapper::kSizeMismatch: return "Packet size mismatch";
    case RqfecDecoderWrapper::kCapacityExceeded: return "Packet capacity exceeded";
    case RqfecDecoderWrapper::kInvalidParameters: return "Invalid parameters (total < FEC)";
    case RqfecDecoderWrapper::kInvalidPacketSize: return "Invalid packet size";
    case RqfecDecoderWrapper::kEmptyPacketList: return "Empty packet list";
    case RqfecDecoderWrapper::kInvalidCapacity: return "Invalid buffer capacity";
    case RqfecDecoderWrapper::kAllocationFailed: return "Memory allocation failed";
    case RqfecDecoderWrapper::kNotEnabled: return "RQ decode algorithm failed";
    default: return "Unknown error (code=" + std::to_string(result) + ")";
  }
}

// Gives -1 for a group never seen and also for one already completed, expired or evicted.
// Otherwise 0 is collecting, 2 a failed attempt, and 3 a failed attempt that waits for a new
// packet.
int RqFecReceiver::GroupState(uint16_t group_id) const {
  auto it = groups_.find(group_id);
  return it == groups_.end() ? -1 : it->second->state;
}

size_t RqFecReceiver::StoredPackets(uint16_t group_id) const {
  auto it = groups_.find(group_id);
  return it == groups_.end() ? 0 : it->second->packets.size();
}

void RqFecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  const int64_t now = rtc::TimeMillis();
  // Runs before the filters, so packets of other streams drive expiry too. As it also runs before
  // the insertion below, the map may hold one group more than kMaxGroups until the next packet.
  Cleanup(now);
  if (packet.Ssrc() != fec_ssrc_ && packet.Ssrc() != protected_media_ssrc_) return;
  if (packet.recovery_type() == RtpPacketReceived::kRecoveredByFec) return;
  RtpFecInfo info;
  if (!packet.GetExtension<RtpFecExtension>(&info)) return;
  if (info.type != RtpFecInfo::kRq) {
    if (LogAllowed(now)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Unsupported FEC type: " << int{info.type} << ", ssrc: " << packet.Ssrc()
                          << ", protected_media_ssrc: " << protected_media_ssrc_;
    }
    return;
  }
  if (!decoder_.CheckVersion(info.version)) {
    if (LogAllowed(now)) RTC_LOG(LS_WARNING) << "[RQFEC] Unsupported RQ version: " << int{info.version};
    return;
  }
  // The first packet of a group fixes its total and redundancy; later packets do not change them.
  // The group is created before AddPacket checks the packet, so it can stay empty if that packet
  // is refused.
  std::unique_ptr<Group>& slot = groups_[info.group_id];
  if (!slot) {
    slot = std::make_unique<Group>();
    slot->id = info.group_id;
    slot->total = info.total_packets;
    slot->redundancy = info.redundancy_packets;
    slot->created_ms = now;
    earliest_expiry_ms_ = std::min(earliest_expiry_ms_, now + kGroupLifetimeMs);
  }
  // TryDecode may erase the group, so `slot` must not be used after this call.
  if (AddPacket(slot.get(), packet, packet.Ssrc() == fec_ssrc_, info.packet_index, now)) TryDecode(info.group_id);
}

bool RqFecReceiver::AddPacket(Group* group, const RtpPacketReceived& packet, bool is_fec, uint16_t index,
                              int64_t now_ms) {
  if (group->packets.size() >= group->total) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Group " << group->id << " is full, rejecting packet index " << index
                          << ", ssrc: " << packet.Ssrc();
    }
    return false;
  }
  // Keeping the first copy of an index means the media and FEC counts together always match the
  // number of stored packets, which TryDecode relies on.
  if (group->packets.count(index)) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Duplicate packet index " << index << " in group " << group->id;
    }
    return false;
  }
  Stored stored;
  if (is_fec) {
    if (packet.payload_size() == 0) {
      RTC_LOG(LS_WARNING) << "[RQFEC] invalid FEC packet payload, SN:" << packet.SequenceNumber();
      return false;
    }
    stored.packet = packet;
  } else {
    if (packet.size() == 0 || !stored.packet.Parse(packet.data(), packet.size())) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Failed to parse copied media packet, SN:" << packet.SequenceNumber();
      return false;
    }
  }
  stored.arrival_ms = now_ms;
  stored.is_fec = is_fec;
  group->packets.emplace(index, std::move(stored));
  ++(is_fec ? group->fec_count : group->media_count);
  // A new packet is what state 3 waits for, so storing one opens the way for another attempt.
  if (group->state == 3) {
    group->state = 0;
    RTC_LOG(LS_VERBOSE) << "[RQFEC] Group " << group->id << " received new packet (index " << index
                        << "), reset from RQ decode failed to collecting state";
  }
  return true;
}

void RqFecReceiver::TryDecode(uint16_t group_id) {
  auto it = groups_.find(group_id);
  if (it == groups_.end()) return;
  Group& group = *it->second;
  const int k = group.media();
  // With all media present there is nothing to rebuild. A repair packet that arrives after this
  // opens a new group under the same id, which then stays until it is completed, expires or is
  // evicted.
  if (group.media_count >= k) {
    groups_.erase(it);
    return;
  }
  // With K = 10, nine media packets and one repair packet are enough to try, eight and one are
  // not. State 2 does not block, so the next stored packet tries again.
  if (group.state == 1 || group.state == 3 || static_cast<int>(group.packets.size()) < k) return;
  std::vector<RqfecDecoderWrapper::Packet> entries;
  // The entries only point into the stored packets, so the group has to stay in the map until
  // Decode returns. Media goes in whole, RTP header included, because a restored packet is passed
  // on as a complete packet; of a repair packet only the payload counts.
  for (const auto& entry : group.packets) {
    const RtpPacketReceived& p = entry.second.packet;
    if (entry.second.is_fec) {
      entries.push_back({entry.first, p.payload_size(), p.payload().data()});
    } else {
      entries.push_back({entry.first, p.size(), p.data()});
    }
  }
  const int64_t now = rtc::TimeMillis();
  if (decoder_.VerifyAndAllocateBuffer(group.total) != 0) {
    if (LogAllowed(now)) RTC_LOG(LS_WARNING) << "[RQFEC] Failed to allocate decoder buffer";
    group.state = 2;
    return;
  }
  std::vector<std::vector<uint8_t>> restored;
  const int result = decoder_.Decode(entries, group.total, group.redundancy, &restored);
  if (result >= 1) {
    for (const auto& bytes : restored) {
      if (bytes.empty()) continue;
      if (bytes.size() > kMaxRecoveredLength) {
        if (LogAllowed(now)) {
          RTC_LOG(LS_WARNING) << "[RQFEC] Recovered packet length " << bytes.size() << " exceeds maximum allowed "
                              << kMaxRecoveredLength;
        }
        continue;
      }
      if (recovered_receiver_) recovered_receiver_->OnRecoveredVideoPacket(bytes.data(), bytes.size());
    }
    groups_.erase(group_id);
    return;
  }
  ++group.attempts;
  group.state = result == RqfecDecoderWrapper::kNotEnabled ? 3 : 2;
  if (result == RqfecDecoderWrapper::kNotEnabled) {
    RTC_LOG(LS_VERBOSE) << "[RQFEC] RQ decode failed (polynomial coupling) for group " << group.id
                        << ", waiting for new packets before retry T:" << group.total << " K:" << k
                        << " R:" << group.redundancy << " media:" << group.media_count << " fec:" << group.fec_count;
  }
  if (LogAllowed(now)) {
    size_t largest = 0;
    for (const auto& entry : group.packets) largest = std::max(largest, entry.second.packet.size());
    RTC_LOG(LS_WARNING) << "[RQFEC] Decode failed for group " << group.id << " attempt:" << group.attempts
                        << " error:" << ResultText(result) << " T:" << group.total << " R:" << group.redundancy
                        << " K:" << k << " media:" << group.media_count << " fec:" << group.fec_count
                        << " largest:" << largest << " has_k:" << (static_cast<int>(group.packets.size()) >= k)
                        << " coverage:" << group.media_count << "/" << k;
  }
}

// `earliest_expiry_ms_` is never later than the expiry of any group, so the scan can be skipped
// until that time has passed. Groups erased elsewhere leave it too early, which costs one extra
// scan and no more.
void RqFecReceiver::Cleanup(int64_t now_ms) {
  if (now_ms > earliest_expiry_ms_) {
    // Reset first, so that the loop rebuilds the minimum from the surviving groups alone.
    earliest_expiry_ms_ = std::numeric_limits<int64_t>::max();
    for (auto it = groups_.begin(); it != groups_.end();) {
      if (now_ms - it->second->created_ms > kGroupLifetimeMs) {
        it = groups_.erase(it);
        continue;
      }
      earliest_expiry_ms_ = std::min(earliest_expiry_ms_, it->second->created_ms + kGroupLifetimeMs);
      ++it;
    }
  }
  while (groups_.size() > kMaxGroups) {
    // The group whose lowest-index packet came first (an empty one before all; ties to the lower id).
    auto victim = groups_.begin();
    int64_t victim_time = std::numeric_limits<int64_t>::max();
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
      const int64_t time = it->second->packets.empty() ? std::numeric_limits<int64_t>::min()
                                                       : it->second->packets.begin()->second.arrival_ms;
      // The strict comparison keeps the first of several equal times.
      if (time < victim_time) {
        victim = it;
        victim_time = time;
      }
    }
    groups_.erase(victim);
  }
}

}  // namespace webrtc
