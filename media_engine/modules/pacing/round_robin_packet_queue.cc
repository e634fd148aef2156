/*
 * Keeps one ordered packet deque per SSRC, and in schedule_ one entry per stream that has packets,
 * keyed by the priority of its front packet and then by the bytes it has sent. Push files a packet
 * and schedules its stream; Pop takes the first entry, charges the packet's size to the stream and
 * schedules it again if packets remain. Waiting times are kept as one running sum, advanced by
 * UpdateQueueTime, so the average is as of its last call.
 */
#include "modules/pacing/round_robin_packet_queue.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"

namespace webrtc {
namespace {
// A stream returning from idle starts this far behind the busiest one, so it cannot monopolise the link
// to "catch up" on the bytes it did not send while idle.
constexpr DataSize kMaxLeadingSize = DataSize::Bytes(1400);
}  // namespace

RoundRobinPacketQueue::RoundRobinPacketQueue(Timestamp start_time) : time_last_updated_(start_time) {}

RoundRobinPacketQueue::~RoundRobinPacketQueue() = default;

// Push adds this to size_ and Pop subtracts it, so a change of the overhead settings needs
// RecomputeSize; otherwise the two would not cancel out.
DataSize RoundRobinPacketQueue::PacketSize(const QueuedPacket& queued) const {
  const RtpPacketToSend& packet = *queued.packet;
  DataSize size = DataSize::Bytes(packet.payload_size() + packet.padding_size());
  if (include_overhead_)
    size += DataSize::Bytes(packet.headers_size()) + transport_overhead_per_packet_;
  return size;
}

void RoundRobinPacketQueue::Push(int priority, Timestamp enqueue_time, uint64_t enqueue_order,
                                 std::unique_ptr<RtpPacketToSend> packet) {
  RTC_CHECK(packet);
  // Done before the count goes up, so the new packet is not charged for time before it came.
  UpdateQueueTime(enqueue_time);
  const uint32_t ssrc = packet->Ssrc();
  Stream& stream = streams_[ssrc];
  stream.ssrc = ssrc;
  QueuedPacket queued{priority, enqueue_time, enqueue_order, pause_time_sum_, std::move(packet)};
  const DataSize size = PacketSize(queued);
  // Keep the stream's packets ordered by priority, then by enqueue order.
  auto pos = std::upper_bound(stream.packets.begin(), stream.packets.end(), queued,
                              [](const QueuedPacket& a, const QueuedPacket& b) {
                                return a.priority != b.priority ? a.priority < b.priority
                                                                : a.enqueue_order < b.enqueue_order;
                              });
  // Must be read before the insert, which invalidates deque iterators.
  const bool new_front = pos == stream.packets.begin();
  stream.packets.insert(pos, std::move(queued));
  enqueue_times_.insert(enqueue_time);
  size_packets_ += 1;
  size_ += size;

  if (!stream.scheduled) {
    // With max_size_ at 10000, a new stream starts at 8600; a returning stream keeps its own count
    // if that is higher.
    if (max_size_ > kMaxLeadingSize)
      stream.size = std::max(stream.size, max_size_ - kMaxLeadingSize);
    Schedule(&stream);
  } else if (new_front) {
    // The stream's best priority may have improved.
    for (auto it = schedule_.begin(); it != schedule_.end(); ++it) {
      if (it->second == &stream) {
        schedule_.erase(it);
        break;
      }
    }
    stream.scheduled = false;
    Schedule(&stream);
  }
}

// The stream must not already be in schedule_: a second entry could make Pop read the front of an
// empty deque. Equal keys keep insertion order, so streams level in bytes take turns.
void RoundRobinPacketQueue::Schedule(Stream* stream) {
  RTC_DCHECK(!stream->packets.empty());
  schedule_.emplace(Key(stream->packets.front().priority, stream->size), stream);
  stream->scheduled = true;
}

int RoundRobinPacketQueue::NextPriority() const {
  if (schedule_.empty())
    return -1;
  return schedule_.begin()->first.first;
}

std::unique_ptr<RtpPacketToSend> RoundRobinPacketQueue::Pop() {
  if (schedule_.empty())
    return nullptr;
  auto top = schedule_.begin();
  Stream* stream = top->second;
  schedule_.erase(top);
  stream->scheduled = false;

  QueuedPacket queued = std::move(stream->packets.front());
  stream->packets.pop_front();
  const DataSize size = PacketSize(queued);

  // Waiting time of this packet, pauses excluded, leaves the sum.
  const TimeDelta waited = time_last_updated_ - queued.enqueue_time - (pause_time_sum_ - queued.paused_at_enqueue);
  // For a packet enqueued at 0, paused from 100 to 400 and popped at 500 ms, waited is 500 - 0 -
  // 300 = 200 ms.
  queue_time_sum_ -= waited;
  if (queue_time_sum_ < TimeDelta::Zero())
    queue_time_sum_ = TimeDelta::Zero();
  auto time_it = enqueue_times_.find(queued.enqueue_time);
  if (time_it != enqueue_times_.end())
    enqueue_times_.erase(time_it);
  size_packets_ -= 1;
  size_ -= size;
  if (size_packets_ == 0)
    queue_time_sum_ = TimeDelta::Zero();

  // Charged before Schedule, because the key is built from this size.
  stream->size += size;
  max_size_ = std::max(max_size_, stream->size);
  if (!stream->packets.empty())
    Schedule(stream);
  return std::move(queued.packet);
}

Timestamp RoundRobinPacketQueue::OldestEnqueueTime() const {
  if (enqueue_times_.empty())
    return Timestamp::PlusInfinity();
  return *enqueue_times_.begin();
}

TimeDelta RoundRobinPacketQueue::AverageQueueTime() const {
  if (size_packets_ == 0)
    return TimeDelta::Zero();
  return queue_time_sum_ / static_cast<int64_t>(size_packets_);
}

void RoundRobinPacketQueue::UpdateQueueTime(Timestamp now) {
  if (now <= time_last_updated_)
    return;
  const TimeDelta delta = now - time_last_updated_;
  // Each queued packet ages by delta, so three packets over 10 ms add 30 ms without a visit to
  // each.
  if (paused_)
    pause_time_sum_ += delta;
  else
    queue_time_sum_ += delta * static_cast<int64_t>(size_packets_);
  time_last_updated_ = now;
}

void RoundRobinPacketQueue::SetPauseState(bool paused, Timestamp now) {
  if (paused_ == paused)
    return;
  // Books the time so far under the old state before the flag flips.
  UpdateQueueTime(now);
  paused_ = paused;
}

void RoundRobinPacketQueue::SetIncludeOverhead() {
  if (include_overhead_)
    return;
  include_overhead_ = true;
  RecomputeSize();
}

void RoundRobinPacketQueue::SetTransportOverhead(DataSize overhead_per_packet) {
  transport_overhead_per_packet_ = overhead_per_packet;
  if (include_overhead_)
    RecomputeSize();
}

void RoundRobinPacketQueue::RecomputeSize() {
  size_ = DataSize::Zero();
  for (const auto& entry : streams_) {
    for (const QueuedPacket& queued : entry.second.packets)
      size_ += PacketSize(queued);
  }
}

}  // namespace webrtc
