// Holds received video packets by sequence number until a whole frame is there, then hands the frame's
// packets out in order. Wrap-around safe; grows from a start size up to a maximum, and clears itself when
// even the maximum cannot hold what arrives (the caller then needs a key frame).
#ifndef MODULES_VIDEO_CODING_PACKET_BUFFER_H_
#define MODULES_VIDEO_CODING_PACKET_BUFFER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace webrtc {
namespace video_coding {

class PacketBuffer {
 public:
  struct Packet {
    Packet() = default;
    Packet(uint16_t seq_num, uint32_t timestamp, bool marker_bit, const RTPVideoHeader& video_header)
        : seq_num(seq_num), timestamp(timestamp), marker_bit(marker_bit), video_header(video_header) {}

    bool is_first_packet_in_frame() const { return video_header.is_first_packet_in_frame; }
    bool is_last_packet_in_frame() const { return video_header.is_last_packet_in_frame || marker_bit; }
    VideoCodecType codec() const { return video_header.codec; }

    uint16_t seq_num = 0;
    uint32_t timestamp = 0;
    bool marker_bit = false;
    int times_nacked = -1;
    int64_t ntp_time_ms = -1;
    int64_t receive_time_ms = 0;
    // The sender's PTP stamp, when the packet carried one.
    std::optional<PtpTimeStampValue> ptp_time_stamp;
    RTPVideoHeader video_header;
    // The frame data of this packet (for H.264 and H.265 in Annex B form).
    rtc::CopyOnWriteBuffer video_payload;
    // Set inside the buffer: every packet up to this one is there.
    bool continuous = false;
  };

  struct InsertResult {
    // The packets of each completed frame, frame after frame, each frame's in sequence order.
    std::vector<std::unique_ptr<Packet>> packets;
    // The buffer had to drop everything it held: ask for a key frame.
    bool buffer_cleared = false;
  };

  // Sizes are powers of two; `start_buffer_size` <= `max_buffer_size`.
  PacketBuffer(size_t start_buffer_size, size_t max_buffer_size);
  ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Duplicates and packets from before the last ClearTo are dropped.
  InsertResult InsertPacket(std::unique_ptr<Packet> packet);
  // A padding-only packet: fills its place in the sequence without carrying frame data.
  InsertResult InsertPadding(uint16_t seq_num);
  // Drops everything up to and including `seq_num`.
  void ClearTo(uint16_t seq_num);
  void Clear();

  // For H.264: treat a frame as a key frame only when it carries SPS, PPS and IDR (otherwise an IDR alone).
  void ForceSpsPpsIdrIsH264Keyframe();

  size_t size() const { return buffer_.size(); }

 private:
  // One place of the ring. It keeps the sequence number and timestamp of a packet already handed out, so the
  // next H.264 or H.265 frame can still see where the previous one ended.
  struct Slot {
    bool used = false;
    bool padding = false;
    bool handed_out = false;
    uint16_t seq_num = 0;
    uint32_t timestamp = 0;
    std::unique_ptr<Packet> packet;
  };

  Slot* SlotFor(uint16_t seq_num);
  bool ExpandBufferSize();
  void FindFrames(uint16_t seq_num, InsertResult* result);
  bool IsH264Keyframe(uint16_t first, uint16_t last);
  // H.265: an IDR or CRA picture.
  bool IsH265Keyframe(uint16_t first, uint16_t last);
  bool IsNaluKeyframe(VideoCodecType codec, uint16_t first, uint16_t last);
  void ClearInternal();

  const size_t max_size_;
  std::vector<Slot> buffer_;
  bool first_packet_received_ = false;
  // Everything before this sequence number is gone (set by ClearTo).
  bool is_cleared_to_first_seq_num_ = false;
  uint16_t first_seq_num_ = 0;
  bool sps_pps_idr_is_h264_keyframe_ = false;
};

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_PACKET_BUFFER_H_
