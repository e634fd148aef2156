/*
 * Parses consumer reports per sent stream, merges them into stored entries and lists those entries
 * for a caller. OnReliableRTCP decodes the records that fit the payload and hands them to
 * StoreLocked, which smooths the loss and ends in RefreshLocked. RefreshLocked drops expired
 * entries and rebuilds index_ from records_, so index_ is derived data and holds nothing of its
 * own. GetConsumerInfos refreshes again before reading, so expiry needs no timer. The public entry
 * points take mutex_; the Locked methods expect it to be held.
 */
#include "call/peer_network_feedback.h"

#include <iomanip>
#include <sstream>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

constexpr int64_t PeerNetworkFeedback::kEntryLifetimeMs;
constexpr size_t PeerNetworkFeedback::kMinEntryLength;

namespace {
constexpr size_t kHeadSize = 2;       // the report's total, and each entry's kind and length
constexpr size_t kMinPayloadSize = 25;
constexpr int64_t kInfoLogIntervalMs = 2000;

// The caller must guarantee 23 readable bytes at p; the last field takes bytes 21 and 22. Fields
// are read one by one because the wire is big-endian.
RemoteConsumerNetWorkInfo ReadRecord(const uint8_t* p) {
  RemoteConsumerNetWorkInfo info;
  info.peerId = ByteReader<uint32_t>::ReadBigEndian(p + 0);
  info.bitrate = ByteReader<uint32_t>::ReadBigEndian(p + 4);
  info.rtt = ByteReader<uint16_t>::ReadBigEndian(p + 8);
  info.jitter = ByteReader<uint16_t>::ReadBigEndian(p + 10);
  info.fec_expect_ratio = ByteReader<uint16_t>::ReadBigEndian(p + 12);
  info.priority = p[14];
  info.loss_255 = p[15];
  info.loss_type = p[16];
  info.spatialLayer = ByteReader<uint16_t>::ReadBigEndian(p + 17);
  info.temporalLayer = ByteReader<uint16_t>::ReadBigEndian(p + 19);
  info.maxDowngradeLayer = ByteReader<uint16_t>::ReadBigEndian(p + 21);
  return info;
}

std::string Hex(rtc::ArrayView<const uint8_t> bytes) {
  std::ostringstream out;
  for (uint8_t b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << int{b};
  return out.str();
}
}  // namespace

PeerNetworkFeedback::PeerNetworkFeedback(Clock* clock) : clock_(clock) {}

void PeerNetworkFeedback::OnReliableRTCP(BitrateAllocatorObserver* key, uint8_t /*type*/, int media_kind,
                                         rtc::ArrayView<const uint8_t> payload) {
  if (payload.size() < kMinPayloadSize) {
    RTC_LOG(LS_WARNING) << "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo Failed:" << payload.size() << " "
                        << Hex(payload);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int64_t now = clock_->TimeInMilliseconds();
  // Decided once per report, so the records of one report are all logged at the same level.
  const bool informative = now >= last_log_ms_ + kInfoLogIntervalMs;
  // The total counts its own two bytes, since h is measured from the payload start: one 25-byte
  // entry gives 27.
  const size_t total = ByteReader<uint16_t>::ReadBigEndian(payload.data());
  std::vector<RemoteConsumerNetWorkInfo> records;
  size_t h = kHeadSize;
  // An entry counts only when its head and a whole record fit what is left of the report.
  while (h < total && h < payload.size()) {
    // The loop condition keeps h below the payload size, so this unsigned subtraction cannot wrap;
    // this check does the same for the next one.
    if (payload.size() - h < kHeadSize) break;
    const size_t length = payload[h + 1];
    if (length < kMinEntryLength || payload.size() - h - kHeadSize < length) break;
    const RemoteConsumerNetWorkInfo info = ReadRecord(&payload[h + kHeadSize]);
    // A record with rtt 0 is not stored, but its entry is still stepped over.
    if (info.rtt != 0) {
      records.push_back(info);
      RTC_LOG_V(informative ? rtc::LS_INFO : rtc::LS_VERBOSE)
          << "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo peerId:" << info.peerId << " Type:" << media_kind
          << " bitrate:" << info.bitrate << " rtt:" << info.rtt << " jitter:" << info.jitter
          << " fec_expect_ratio:" << info.fec_expect_ratio << " priority:" << int{info.priority}
          << " loss_255:" << int{info.loss_255} << " loss_type:" << int{info.loss_type}
          << " spatialLayer:" << info.spatialLayer << " temporalLayer:" << info.temporalLayer
          << " maxDowngradeLayer:" << info.maxDowngradeLayer;
    }
    // Advances by the declared length, not the record size, so extra bytes after a record are
    // skipped.
    h += kHeadSize + length;
  }
  if (informative) last_log_ms_ = now;
  StoreLocked(key, records, now);
}

void PeerNetworkFeedback::StoreLocked(BitrateAllocatorObserver* key,
                                      const std::vector<RemoteConsumerNetWorkInfo>& records, int64_t now_ms) {
  for (const RemoteConsumerNetWorkInfo& record : records) {
    auto& by_peer = records_[key];
    // Copied out: a packed field cannot be bound to a reference.
    const uint32_t peer_id = record.peerId;
    auto it = by_peer.find(peer_id);
    if (it == by_peer.end()) {
      PeerFeedbackEntry entry;
      entry.observer = key;
      entry.info = record;
      entry.update_time_ms = now_ms;
      by_peer.emplace(peer_id, entry);
      continue;
    }
    PeerFeedbackEntry& entry = it->second;
    // Both losses are read before the entry is overwritten. From a stored 40, a report of 80 gives
    // (240 + 200) / 8 = 55; a following 0 gives 385 / 8, cut to 48.
    const double old_loss = entry.info.loss_255;
    const double new_loss = record.loss_255;
    // Rising loss is taken faster than falling.
    const double smoothed = new_loss > old_loss ? (3 * new_loss + 5 * old_loss) / 8 : (7 * old_loss + new_loss) / 8;
    entry.info = record;
    // Must follow the whole-record copy, which puts the raw loss in place.
    entry.info.loss_255 = static_cast<uint8_t>(smoothed);
    entry.update_time_ms = now_ms;
  }
  RefreshLocked(now_ms);
}

// Rebuilding from nothing keeps a peer whose priority changed from staying under the old one as
// well.
void PeerNetworkFeedback::RefreshLocked(int64_t now_ms) {
  index_.clear();
  for (auto stream = records_.begin(); stream != records_.end();) {
    auto& by_peer = stream->second;
    for (auto it = by_peer.begin(); it != by_peer.end();) {
      // An entry exactly 5000 ms old survives; at 5001 ms it goes.
      if (now_ms - it->second.update_time_ms > kEntryLifetimeMs) {
        it = by_peer.erase(it);
      } else {
        index_[stream->first][uint8_t{it->second.info.priority}].insert(it->first);
        ++it;
      }
    }
    stream = by_peer.empty() ? records_.erase(stream) : std::next(stream);
  }
}

std::vector<PeerFeedbackEntry> PeerNetworkFeedback::GetConsumerInfos(BitrateAllocatorObserver* key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RefreshLocked(clock_->TimeInMilliseconds());
  std::vector<PeerFeedbackEntry> out;
  for (const auto& [stream, by_priority] : index_) {
    if (key && stream != key) continue;
    for (auto priority = by_priority.rbegin(); priority != by_priority.rend(); ++priority) {
      // These lookups insert nothing: index_ was just built from records_ under the same lock.
      for (uint32_t peer : priority->second) out.push_back(records_[stream][peer]);
    }
  }
  return out;
}

void PeerNetworkFeedback::Forget(BitrateAllocatorObserver* key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  records_.erase(key);
  index_.erase(key);
}

}  // namespace webrtc
