// What the media server reports, per sent stream, about each consumer of it (bitrate it takes, round trip,
// loss, expected FEC share, priority, layers), carried by reliable RTCP. Keeps the newest record per
// (stream, consumer) for 5 s, smooths the loss, and lists the current records for the bitrate allocator.
#ifndef CALL_PEER_NETWORK_FEEDBACK_H_
#define CALL_PEER_NETWORK_FEEDBACK_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "api/array_view.h"

namespace webrtc {

class BitrateAllocatorObserver;
class Clock;

#pragma pack(push, 1)
// One consumer, as on the wire after the entry's 2-byte head, in host byte order.
struct RemoteConsumerNetWorkInfo {
  uint32_t peerId;
  uint32_t bitrate;  // bit/s
  uint16_t rtt;      // ms
  uint16_t jitter;
  uint16_t fec_expect_ratio;  // percent
  uint8_t priority;
  uint8_t loss_255;
  uint8_t loss_type;
  uint16_t spatialLayer;
  uint16_t temporalLayer;
  uint16_t maxDowngradeLayer;
};
#pragma pack(pop)
static_assert(sizeof(RemoteConsumerNetWorkInfo) == 23, "the wire record");

struct PeerFeedbackEntry {
  BitrateAllocatorObserver* observer = nullptr;
  RemoteConsumerNetWorkInfo info{};
  int32_t effective_bitrate = 0;  // the allocator's
  int64_t update_time_ms = 0;
};

class PeerNetworkFeedback {
 public:
  static constexpr int64_t kEntryLifetimeMs = 5000;
  // An entry's 2-byte head, then at least the record.
  static constexpr size_t kMinEntryLength = sizeof(RemoteConsumerNetWorkInfo);

  explicit PeerNetworkFeedback(Clock* clock);
  PeerNetworkFeedback(const PeerNetworkFeedback&) = delete;
  PeerNetworkFeedback& operator=(const PeerNetworkFeedback&) = delete;

  // A type-2 reliable payload for the stream `key`. `media_kind` is only logged (audio 0, video 1 or 2).
  void OnReliableRTCP(BitrateAllocatorObserver* key, uint8_t type, int media_kind,
                      rtc::ArrayView<const uint8_t> payload);
  // One stream's entries, or every stream's (in key order) for a null key: highest priority first, then by
  // ascending peerId.
  std::vector<PeerFeedbackEntry> GetConsumerInfos(BitrateAllocatorObserver* key);
  // The stream `key` is gone: its entries go with it (a new stream at the same address starts empty).
  void Forget(BitrateAllocatorObserver* key);

 private:
  void StoreLocked(BitrateAllocatorObserver* key, const std::vector<RemoteConsumerNetWorkInfo>& records,
                   int64_t now_ms);
  void RefreshLocked(int64_t now_ms);

  Clock* const clock_;
  std::recursive_mutex mutex_;
  int64_t last_log_ms_ = 0;
  std::map<BitrateAllocatorObserver*, std::map<uint32_t, PeerFeedbackEntry>> records_;
  // Priority -> peerIds, per stream.
  std::map<BitrateAllocatorObserver*, std::map<uint8_t, std::set<uint32_t>>> index_;
};

}  // namespace webrtc

#endif  // CALL_PEER_NETWORK_FEEDBACK_H_
