/*
 * Builds the appended packets in order through one shared write index, and sums their sizes for
 * BlockLength.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/compound_packet.h"

#include <utility>

#include "rtc_base/checks.h"

namespace webrtc {
namespace rtcp {

CompoundPacket::CompoundPacket() = default;
CompoundPacket::~CompoundPacket() = default;

void CompoundPacket::Append(std::unique_ptr<RtcpPacket> packet) {
  RTC_DCHECK(packet);
  if (packet)
    appended_packets_.push_back(std::move(packet));
}

bool CompoundPacket::Create(uint8_t* packet, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  // Each packet checks for room itself, so a full buffer is handed on between packets and never
  // inside one. The first failure stops the rest.
  for (const auto& appended : appended_packets_) {
    if (!appended->Create(packet, index, max_length, callback))
      return false;
  }
  return true;
}

size_t CompoundPacket::BlockLength() const {
  size_t block_length = 0;
  for (const auto& appended : appended_packets_)
    block_length += appended->BlockLength();
  return block_length;
}

}  // namespace rtcp
}  // namespace webrtc
