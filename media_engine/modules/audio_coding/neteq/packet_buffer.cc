/*
 * Keeps buffered frames in a list sorted by wrap-aware RTP timestamp, oldest at the front, with
 * one entry per timestamp. Insertion maintains that order, and the other methods rely on it:
 * popping and discarding work from the front, and the buffered span is read off the last frame
 * alone.
 */
#include "modules/audio_coding/neteq/packet_buffer.h"

namespace webrtc {

PacketBuffer::InsertResult PacketBuffer::Insert(Packet&& packet) {
  InsertResult result = InsertResult::kOk;
  if (packets_.size() >= max_packets_) {
    // Far more audio than any sane delay: start over from this packet rather than grow without bound.
    packets_.clear();
    result = InsertResult::kFlushed;
  }
  // Newest packets usually go at the end: search from the back.
  auto it = packets_.end();
  // Steps back over strictly newer frames only, so a frame with the same timestamp ends up
  // directly before the insertion point, where the check below finds it.
  while (it != packets_.begin()) {
    auto prev = std::prev(it);
    if (!IsNewerTimestamp(prev->timestamp, packet.timestamp)) break;
    it = prev;
  }
  if (it != packets_.begin()) {
    auto prev = std::prev(it);
    if (prev->timestamp == packet.timestamp) {
      // A lower number wins. Equal priorities count as a duplicate, so the copy that came first
      // stays.
      if (packet.priority >= prev->priority) return InsertResult::kDuplicate;
      *prev = std::move(packet);
      return result == InsertResult::kFlushed ? result : InsertResult::kReplacedSecondary;
    }
  }
  packets_.insert(it, std::move(packet));
  return result;
}

std::optional<Packet> PacketBuffer::PopNext() {
  if (packets_.empty()) return std::nullopt;
  Packet p = std::move(packets_.front());
  packets_.pop_front();
  return p;
}

size_t PacketBuffer::DiscardOlderThan(uint32_t timestamp, size_t* redundant_discarded) {
  size_t n = 0;
  while (!packets_.empty() && IsNewerTimestamp(timestamp, packets_.front().timestamp)) {
    if (redundant_discarded && packets_.front().priority > 0) ++*redundant_discarded;
    packets_.pop_front();
    ++n;
  }
  return n;
}

size_t PacketBuffer::DiscardPayloadType(uint8_t payload_type) {
  const size_t before = packets_.size();
  packets_.remove_if([&](const Packet& p) { return p.payload_type == payload_type; });
  return before - packets_.size();
}

size_t PacketBuffer::SpanSamples(uint32_t from_timestamp) const {
  if (packets_.empty()) return 0;
  const Packet& last = packets_.back();
  // Unsigned arithmetic carries this over the wrap: a last frame at 0xFFFFFF00 lasting 960 ends at
  // 0x2C0, and subtracting a start of 0xFFFFFF00 gives 960 again. Gaps between frames are counted
  // too.
  const uint32_t end = last.timestamp + static_cast<uint32_t>(last.duration());
  if (!IsNewerTimestamp(end, from_timestamp)) return 0;
  return static_cast<size_t>(end - from_timestamp);
}

}  // namespace webrtc
