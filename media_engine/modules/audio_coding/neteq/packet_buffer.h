// Received frames in timestamp order, at most one per timestamp (the primary wins over redundant copies).
#ifndef MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
#define MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>

#include "modules/audio_coding/neteq/packet.h"

namespace webrtc {

class PacketBuffer {
 public:
  enum class InsertResult {
    kOk,
    kFlushed,          // The buffer was full and emptied first; the packet is in.
    kReplacedSecondary,  // A redundant copy with the same timestamp made way.
    kDuplicate,        // Already buffered (or a redundant copy of a buffered frame): not inserted.
  };

  explicit PacketBuffer(size_t max_packets) : max_packets_(max_packets) {}

  InsertResult Insert(Packet&& packet);
  const Packet* PeekNext() const { return packets_.empty() ? nullptr : &packets_.front(); }
  std::optional<Packet> PopNext();
  // Drops every frame older than `timestamp`; returns how many went, and how many of those were redundant.
  size_t DiscardOlderThan(uint32_t timestamp, size_t* redundant_discarded);
  void Flush() { packets_.clear(); }
  // Drops the frames of one payload type (its decoder is going away); returns how many.
  size_t DiscardPayloadType(uint8_t payload_type);

  bool Empty() const { return packets_.empty(); }
  size_t NumPackets() const { return packets_.size(); }
  // Samples per channel from `from_timestamp` to the end of the newest frame (0 when empty or all older).
  size_t SpanSamples(uint32_t from_timestamp) const;

 private:
  const size_t max_packets_;
  std::list<Packet> packets_;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
