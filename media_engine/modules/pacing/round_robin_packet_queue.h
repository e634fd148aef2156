// The pacer's queue: packets by priority (audio, retransmission, video and FEC, padding), and within a
// priority round-robin over SSRCs by bytes sent, so one stream cannot starve another.
#ifndef MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
#define MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace webrtc {

class RtpPacketToSend;

class RoundRobinPacketQueue {
 public:
  explicit RoundRobinPacketQueue(Timestamp start_time);
  ~RoundRobinPacketQueue();

  // Lower priority values go first; enqueue_order breaks ties within a stream.
  void Push(int priority, Timestamp enqueue_time, uint64_t enqueue_order, std::unique_ptr<RtpPacketToSend> packet);
  // The next packet, or null when empty.
  std::unique_ptr<RtpPacketToSend> Pop();

  bool Empty() const { return size_packets_ == 0; }
  size_t SizeInPackets() const { return size_packets_; }
  DataSize Size() const { return size_; }
  // Priority of the packet Pop would return; -1 when empty.
  int NextPriority() const;

  Timestamp OldestEnqueueTime() const;
  // Mean time the queued packets have waited (time while paused excluded).
  TimeDelta AverageQueueTime() const;
  void UpdateQueueTime(Timestamp now);
  void SetPauseState(bool paused, Timestamp now);
  void SetIncludeOverhead();
  void SetTransportOverhead(DataSize overhead_per_packet);

 private:
  struct QueuedPacket {
    int priority;
    Timestamp enqueue_time;
    uint64_t enqueue_order;
    // Time spent paused when the packet was queued; subtracted from its waiting time.
    TimeDelta paused_at_enqueue;
    std::unique_ptr<RtpPacketToSend> packet;
  };
  struct Stream {
    uint32_t ssrc = 0;
    DataSize size = DataSize::Zero();  // bytes sent, the round-robin key
    std::deque<QueuedPacket> packets;
    bool scheduled = false;
  };
  // Scheduling key: priority first, then the stream that sent least.
  using Key = std::pair<int, DataSize>;

  DataSize PacketSize(const QueuedPacket& packet) const;
  void RecomputeSize();
  void Schedule(Stream* stream);

  Timestamp time_last_updated_;
  TimeDelta pause_time_sum_ = TimeDelta::Zero();
  bool paused_ = false;
  size_t size_packets_ = 0;
  DataSize size_ = DataSize::Zero();
  DataSize max_size_ = DataSize::Zero();  // the largest stream size seen, for new streams' start
  TimeDelta queue_time_sum_ = TimeDelta::Zero();
  bool include_overhead_ = false;
  DataSize transport_overhead_per_packet_ = DataSize::Zero();
  std::map<uint32_t, Stream> streams_;
  std::multimap<Key, Stream*> schedule_;
  std::multiset<Timestamp> enqueue_times_;
};

}  // namespace webrtc

#endif  // MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
