/*
 * Reads and writes the picture loss indication, which consists of the RTCP header and the two
 * SSRCs and nothing else. The SSRC handling comes from the shared feedback base class, so only the
 * size check and the framing are done here.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t Pli::kFeedbackMessageType;

// RFC 4585: Picture loss indication, no feedback control information.
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |V=2|P|   FMT=1 |   PT=206      |          length = 2           |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  0 |                  SSRC of packet sender                        |
//  4 |                  SSRC of media source                         |

Pli::Pli() = default;
Pli::Pli(const Pli& pli) = default;
Pli::~Pli() = default;

bool Pli::Parse(const CommonHeader& packet) {
  // Only a lower bound: bytes after the 8 of the SSRCs are ignored. A failure leaves the stored
  // SSRCs untouched.
  if (packet.payload_size_bytes() < kCommonFeedbackLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid PLI packet";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  return true;
}

size_t Pli::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength;
}

bool Pli::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  // The space is checked again after each successful OnBufferFull(), so nothing is written until
  // all 12 bytes fit.
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
