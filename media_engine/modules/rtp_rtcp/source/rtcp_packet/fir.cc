/*
 * Reads and writes the request for key frames, a feedback packet with one 8-byte entry per source.
 * Create and Parse share the layout of the common feedback part followed by the entries, and
 * BlockLength gives its size. At least one AddRequestTo call must come before building, since
 * Parse refuses a packet without entries.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t Fir::kFeedbackMessageType;
constexpr size_t Fir::kFciLength;

// RFC 5104 section 4.3.1: Full intra request.
//   0 |                  SSRC of packet sender                        |
//   4 |             SSRC of media source (unused) = 0                 |
//     +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  FCI, once per requested source:
//     |                              SSRC                             |
//     | Seq nr.       |    Reserved = 0                               |

Fir::Fir() = default;
Fir::Fir(const Fir& fir) = default;
Fir::~Fir() = default;

bool Fir::Parse(const CommonHeader& packet) {
  // The FCI must hold at least one entry.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kFciLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid FIR packet.";
    return false;
  }
  // A payload of 24 bytes holds (24 - 8) / 8 = 2 entries, while 20 would leave half an entry and
  // is refused.
  if ((packet.payload_size_bytes() - kCommonFeedbackLength) % kFciLength != 0) {
    RTC_LOG(LS_WARNING) << "Invalid size for a valid FIR packet.";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  size_t number_of_fci_items = (packet.payload_size_bytes() - kCommonFeedbackLength) / kFciLength;
  const uint8_t* next_fci = packet.payload() + kCommonFeedbackLength;
  // Sizing the list to the packet replaces earlier requests, and the loop then overwrites both
  // fields of each entry.
  items_.resize(number_of_fci_items);
  for (Request& request : items_) {
    request.ssrc = ByteReader<uint32_t>::ReadBigEndian(next_fci);
    request.seq_nr = ByteReader<uint8_t>::ReadBigEndian(next_fci + 4);
    next_fci += kFciLength;
  }
  return true;
}

size_t Fir::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + kFciLength * items_.size();
}

bool Fir::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  // Room is secured for the whole packet at once, so the entries of one request are not split over
  // two buffers.
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc());
  // The media source field is not used by FIR (RFC 5104 section 4.3.1.2).
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index + 4, 0);
  *index += kCommonFeedbackLength;

  for (const Request& request : items_) {
    ByteWriter<uint32_t>::WriteBigEndian(packet + *index, request.ssrc);
    ByteWriter<uint8_t>::WriteBigEndian(packet + *index + 4, request.seq_nr);
    // The reserved bytes are cleared explicitly, or old buffer contents would be sent.
    memset(packet + *index + 5, 0, 3);
    *index += kFciLength;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
