/*
 * Reads and writes the RTCP receiver report: a sender SSRC followed by up to 31 report blocks. The
 * block layout is left to ReportBlock, while this code does the counting, sizing and bounds checks
 * for it. Blocks come in through the two setters or Parse(), and Create() writes them in stored
 * order as one packet that is never split.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t ReceiverReport::kPacketType;
constexpr size_t ReceiverReport::kMaxNumberOfReportBlocks;
constexpr size_t ReceiverReport::kRrBaseLength;

// RTCP receiver report (RFC 3550):
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |V=2|P|    RC   |   PT=RR=201   |             length            |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |                     SSRC of packet sender                     |
//    +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//    |                         report blocks                         |

ReceiverReport::ReceiverReport() = default;
ReceiverReport::ReceiverReport(const ReceiverReport&) = default;
// The moves are declared explicitly because the user-declared copy operations and destructor would
// otherwise suppress them, and moving a report would copy its vector.
ReceiverReport::ReceiverReport(ReceiverReport&&) = default;
ReceiverReport& ReceiverReport::operator=(const ReceiverReport&) = default;
ReceiverReport& ReceiverReport::operator=(ReceiverReport&&) = default;
ReceiverReport::~ReceiverReport() = default;

bool ReceiverReport::Parse(const CommonHeader& packet) {
  const uint8_t report_blocks_count = packet.count();
  // The header's count decides how much is read: 2 blocks need 4 + 2 * 24 = 52 payload bytes.
  // Extra bytes after the last block are accepted and ignored.
  if (packet.payload_size_bytes() < kRrBaseLength + report_blocks_count * ReportBlock::kLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(packet.payload()));
  const uint8_t* next_report_block = packet.payload() + kRrBaseLength;
  report_blocks_.resize(report_blocks_count);
  for (ReportBlock& block : report_blocks_) {
    // The result needs no check, since the size test above guarantees kLength bytes for every
    // block.
    block.Parse(next_report_block, ReportBlock::kLength);
    next_report_block += ReportBlock::kLength;
  }
  return true;
}

size_t ReceiverReport::BlockLength() const {
  return kHeaderLength + kRrBaseLength + report_blocks_.size() * ReportBlock::kLength;
}

bool ReceiverReport::Create(uint8_t* packet, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  // The whole report must fit, for example 56 bytes with 2 blocks. Otherwise the buffer is handed
  // to OnBufferFull() and the space is tested again.
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  // The count goes into the 5-bit field of the header, which is why both setters stop at 31
  // blocks.
  CreateHeader(report_blocks_.size(), kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc());
  *index += kRrBaseLength;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(packet + *index);
    *index += ReportBlock::kLength;
  }
  return true;
}

bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Max report blocks reached.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

bool ReceiverReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  // Exactly 31 blocks are allowed. A longer list is refused whole, and the current blocks stay.
  if (blocks.size() > kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Too many report blocks (" << blocks.size() << ") for receiver report.";
    return false;
  }
  report_blocks_ = std::move(blocks);
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
