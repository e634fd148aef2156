// Base of the RTCP packets the engine builds (RFC 3550, 4585, 5104). Building writes into a buffer of
// limited size; what does not fit is handed to a callback so a long compound report can leave as several
// datagrams.

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "api/array_view.h"
#include "rtc_base/buffer.h"

namespace webrtc {
namespace rtcp {

class RtcpPacket {
 public:
  // Called with each finished datagram while building.
  using PacketReadyCallback = std::function<void(rtc::ArrayView<const uint8_t> packet)>;

  virtual ~RtcpPacket() = default;

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  uint32_t sender_ssrc() const { return sender_ssrc_; }

  // The packet as one buffer.
  rtc::Buffer Build() const;

  // Builds into datagrams of at most `max_length` bytes, each handed to `callback`. False when a single
  // packet does not fit into `max_length`.
  bool Build(size_t max_length, PacketReadyCallback callback) const;

  // Size of the packet on the wire, header included.
  virtual size_t BlockLength() const = 0;

  // Writes the packet at `*index`, advancing it. When the packet does not fit in `max_length - *index`,
  // the bytes so far are first flushed through `callback` (if any) and writing starts again at 0.
  virtual bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const = 0;

 protected:
  // Size of the common header (version, count or format, type, length).
  static constexpr size_t kHeaderLength = 4;
  RtcpPacket() = default;

  static void CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length, uint8_t* buffer,
                           size_t* pos);
  static void CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length, bool padding,
                           uint8_t* buffer, size_t* pos);

  // Flushes `packet[0, *index)` through `callback` and resets `*index`. False without a callback or with
  // nothing to flush.
  bool OnBufferFull(uint8_t* packet, size_t* index, PacketReadyCallback callback) const;
  // Payload size in bytes (block length without the common header).
  size_t HeaderLength() const;

 private:
  uint32_t sender_ssrc_ = 0;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
