/*
 * Reassembles frames in a ring of slots indexed by sequence number modulo the ring size.
 * InsertPacket and InsertPadding fill a slot, growing the ring when another number occupies it,
 * and then FindFrames looks for frames the new arrival completed and moves their packets into the
 * result. Slots of delivered packets stay occupied as boundary markers and duplicate filters until
 * ClearTo, Clear or an overflow frees them, so a caller that never clears fills the ring.
 */
#include "modules/video_coding/packet_buffer.h"

#include <utility>

#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_common.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace video_coding {
namespace {

// A power of two divides 65536, so neighbours stay neighbours in the ring across the wrap: with 16
// slots, 65535 goes to slot 15 and 0 to slot 0.
size_t RoundUpToPowerOfTwo(size_t size) {
  size_t result = 1;
  while (result < size) result <<= 1;
  return result;
}

// True when `a` lies before or at `b` in wrap-around order.
bool NotNewer(uint16_t a, uint16_t b) { return a == b || IsNewerSequenceNumber(b, a); }

}  // namespace

// max_size_ is declared before buffer_ and so is ready when the start size is capped by it. Sizes
// (0, 3) give one slot and a maximum of 4.
PacketBuffer::PacketBuffer(size_t start_buffer_size, size_t max_buffer_size)
    : max_size_(RoundUpToPowerOfTwo(std::max<size_t>(max_buffer_size, 1))),
      buffer_(std::min(RoundUpToPowerOfTwo(std::max<size_t>(start_buffer_size, 1)), max_size_)) {}

PacketBuffer::~PacketBuffer() = default;

void PacketBuffer::ForceSpsPpsIdrIsH264Keyframe() { sps_pps_idr_is_h264_keyframe_ = true; }

// The slot may hold a different sequence number, so compare seq_num before relying on it. Growing
// the ring invalidates the pointer.
PacketBuffer::Slot* PacketBuffer::SlotFor(uint16_t seq_num) { return &buffer_[seq_num % buffer_.size()]; }

PacketBuffer::InsertResult PacketBuffer::InsertPacket(std::unique_ptr<Packet> packet) {
  InsertResult result;
  if (!packet) return result;
  const uint16_t seq_num = packet->seq_num;
  if (!first_packet_received_) {
    first_seq_num_ = seq_num;
    first_packet_received_ = true;
  } else if (IsNewerSequenceNumber(first_seq_num_, seq_num)) {
    // Older than everything kept: after a ClearTo it belongs to a frame already given up or decoded.
    if (is_cleared_to_first_seq_num_) return result;
    // Before any ClearTo, an older packet is merely reordered and moves the start back.
    first_seq_num_ = seq_num;
  }

  Slot* slot = SlotFor(seq_num);
  // Also catches a retransmission of a packet already handed out, whose slot is still in use.
  if (slot->used && slot->seq_num == seq_num) return result;  // Duplicate.
  while (slot->used && ExpandBufferSize()) slot = SlotFor(seq_num);
  if (slot->used) {
    // Even the largest buffer cannot hold the gap: start over from this packet.
    RTC_LOG(LS_WARNING) << "PacketBuffer: full at " << buffer_.size() << " packets, clearing";
    // This also forgets the ClearTo mark, so the start is set again from this packet below.
    ClearInternal();
    result.buffer_cleared = true;
    first_packet_received_ = true;
    first_seq_num_ = seq_num;
    slot = SlotFor(seq_num);
  }

  slot->used = true;
  slot->padding = false;
  slot->handed_out = false;
  slot->seq_num = seq_num;
  slot->timestamp = packet->timestamp;
  slot->packet = std::move(packet);
  FindFrames(seq_num, &result);
  return result;
}

PacketBuffer::InsertResult PacketBuffer::InsertPadding(uint16_t seq_num) {
  InsertResult result;
  if (first_packet_received_ && is_cleared_to_first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num)) {
    return result;
  }
  if (!first_packet_received_) {
    first_packet_received_ = true;
    first_seq_num_ = seq_num;
  }
  Slot* slot = SlotFor(seq_num);
  if (slot->used && slot->seq_num == seq_num) return result;
  while (slot->used && ExpandBufferSize()) slot = SlotFor(seq_num);
  if (slot->used) return result;  // Padding is not worth clearing the buffer for.
  slot->used = true;
  slot->padding = true;
  slot->handed_out = false;
  slot->seq_num = seq_num;
  slot->timestamp = 0;
  slot->packet.reset();
  // Padding ends no frame itself, but it can supply the boundary that an H.264 or H.265 frame
  // right behind it was waiting for.
  FindFrames(seq_num, &result);
  return result;
}

void PacketBuffer::ClearTo(uint16_t seq_num) {
  if (!first_packet_received_) return;
  // The mark only moves forward: after ClearTo(101) it stands at 102, and a late ClearTo(99)
  // changes nothing.
  if (is_cleared_to_first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num + 1)) return;
  for (Slot& slot : buffer_) {
    if (slot.used && NotNewer(slot.seq_num, seq_num)) slot = Slot();
  }
  first_seq_num_ = static_cast<uint16_t>(seq_num + 1);
  is_cleared_to_first_seq_num_ = true;
}

void PacketBuffer::Clear() { ClearInternal(); }

// Keeps the grown ring size and the SPS/PPS key frame setting.
void PacketBuffer::ClearInternal() {
  for (Slot& slot : buffer_) slot = Slot();
  first_packet_received_ = false;
  is_cleared_to_first_seq_num_ = false;
}

// Numbers in different slots stay apart after doubling, so moving them cannot collide. 0 and 16
// share slot 0 of 16 but get slots 0 and 16 of 32.
bool PacketBuffer::ExpandBufferSize() {
  if (buffer_.size() >= max_size_) return false;
  std::vector<Slot> bigger(buffer_.size() * 2);
  for (Slot& slot : buffer_) {
    if (slot.used) bigger[slot.seq_num % bigger.size()] = std::move(slot);
  }
  buffer_ = std::move(bigger);
  RTC_LOG(LS_INFO) << "PacketBuffer: grown to " << buffer_.size();
  return true;
}

// Each slot from `first` to `last` must still hold its packet, as it is dereferenced unchecked.
// Testing for `last` at the end of the loop body lets the range cross the wrap.
bool PacketBuffer::IsH265Keyframe(uint16_t first, uint16_t last) {
  for (uint16_t seq = first;; ++seq) {
    const Packet& packet = *SlotFor(seq)->packet;
    if (const auto* h265 = std::get_if<RTPVideoHeaderH265>(&packet.video_header.video_type_header)) {
      for (size_t i = 0; i < h265->nalus_length; ++i) {
        if (H265::IsIdrOrCra(h265->nalus[i].type)) return true;
      }
    }
    if (seq == last) return false;
  }
}

bool PacketBuffer::IsNaluKeyframe(VideoCodecType codec, uint16_t first, uint16_t last) {
  return codec == kVideoCodecH265 ? IsH265Keyframe(first, last) : IsH264Keyframe(first, last);
}

// Collects the flags over the whole range, since SPS, PPS and IDR may sit in separate packets.
bool PacketBuffer::IsH264Keyframe(uint16_t first, uint16_t last) {
  bool has_idr = false, has_sps = false, has_pps = false;
  for (uint16_t seq = first;; ++seq) {
    const Packet& packet = *SlotFor(seq)->packet;
    if (const auto* h264 = std::get_if<RTPVideoHeaderH264>(&packet.video_header.video_type_header)) {
      for (size_t i = 0; i < h264->nalus_length; ++i) {
        has_idr |= h264->nalus[i].type == H264::NaluType::kIdr;
        has_sps |= h264->nalus[i].type == H264::NaluType::kSps;
        has_pps |= h264->nalus[i].type == H264::NaluType::kPps;
      }
    }
    if (seq == last) break;
  }
  return has_idr && (!sps_pps_idr_is_h264_keyframe_ || (has_sps && has_pps));
}

// One arrival can release several frames: if 6 and 7 wait as a delta frame, inserting a complete
// key frame at 5 yields {5} and then {6, 7}. Both walks are limited to one lap of the ring.
void PacketBuffer::FindFrames(uint16_t seq_num, InsertResult* result) {
  const size_t size = buffer_.size();
  auto present = [this](uint16_t seq) {
    const Slot* slot = SlotFor(seq);
    return slot->used && slot->seq_num == seq;
  };
  // Walk forward over the packets that follow without a gap: any frame among them may now be whole.
  uint16_t end = seq_num;
  for (size_t step = 0; step < size && present(end); ++step, ++end) {
    Slot* end_slot = SlotFor(end);
    // Padding and handed-out slots have no packet, so they must be ruled out before it is
    // dereferenced.
    if (end_slot->padding || end_slot->handed_out || !end_slot->packet->is_last_packet_in_frame()) continue;
    const VideoCodecType codec = end_slot->packet->codec();
    const bool nal_units = codec == kVideoCodecH264 || codec == kVideoCodecH265;
    const uint32_t timestamp = end_slot->timestamp;

    // Walk back to the frame's first packet.
    uint16_t start = end;
    bool found = false;
    for (size_t back = 0; back < size; ++back) {
      Slot* slot = SlotFor(start);
      // Stopping here leaves `found` false: a packet is missing or the frame's start was not
      // recognised, and the frame waits for a later insert.
      if (!present(start) || slot->padding || slot->handed_out || slot->timestamp != timestamp) break;
      if (!nal_units) {
        if (slot->packet->is_first_packet_in_frame()) {
          found = true;
          break;
        }
      } else {
        // H.264 and H.265 carry no frame-start flag (only one per NAL unit): the frame starts behind a
        // packet of another frame (or padding); a key frame may start behind a gap.
        const uint16_t prev = static_cast<uint16_t>(start - 1);
        if (present(prev)) {
          const Slot* prev_slot = SlotFor(prev);
          if (prev_slot->padding || prev_slot->handed_out || prev_slot->timestamp != timestamp) {
            found = true;
            break;
          }
        } else {
          // Right behind what ClearTo dropped: that ended with a whole, decoded frame, so this one starts
          // here.
          found = (is_cleared_to_first_seq_num_ && start == first_seq_num_) || IsNaluKeyframe(codec, start, end);
          break;
        }
      }
      --start;
    }
    // Go on even so: an H.264 frame behind this one needs only a last packet with another
    // timestamp before it, not a complete predecessor.
    if (!found) continue;

    // Decided while the packets are still in their slots, and written to the frame's first packet
    // only.
    if (nal_units) {
      SlotFor(start)->packet->video_header.frame_type =
          IsNaluKeyframe(codec, start, end) ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    }
    for (uint16_t seq = start;; ++seq) {
      Slot* slot = SlotFor(seq);
      slot->packet->continuous = true;
      result->packets.push_back(std::move(slot->packet));
      // The slot keeps its number and timestamp but has lost its packet. This flag stops a second
      // delivery and marks where the next frame may start.
      slot->handed_out = true;
      if (seq == end) break;
    }
  }
}

}  // namespace video_coding
}  // namespace webrtc
