/*
 * Reads and writes RTCP extended reports made of an optional reference time block and an optional
 * list of DLRR items. Parse walks the blocks by their own length fields, which lets it step over
 * types it doesn't handle. Create writes at most one block of each kind, the reference time first,
 * and its layout must match the sum in BlockLength.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

constexpr uint8_t ExtendedReports::kPacketType;
constexpr size_t ExtendedReports::kMaxDlrrItems;

namespace {
constexpr uint8_t kRrtrType = 4;
constexpr uint8_t kDlrrType = 5;
// Block header: type, reserved, length in 32-bit words after the header.
constexpr size_t kBlockHeaderSize = 4;
constexpr size_t kRrtrSize = kBlockHeaderSize + 8;
constexpr size_t kDlrrItemSize = 12;
}  // namespace

// Both callers and Parse go through this limit, so Create never writes more than 50 items.
bool ExtendedReports::AddDlrrItem(const ReceiveTimeInfo& item) {
  if (dlrr_.size() >= kMaxDlrrItems) return false;
  dlrr_.push_back(item);
  return true;
}

bool ExtendedReports::Parse(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < 4) {
    RTC_LOG(LS_WARNING) << "Extended report without its sender SSRC";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const size_t size = packet.payload_size_bytes();
  SetSenderSsrc(ByteReader<uint32_t>::ReadBigEndian(payload));
  // Earlier contents are dropped, as items would otherwise pile up when an object is parsed into
  // twice.
  rrtr_.reset();
  dlrr_.clear();
  size_t at = 4;
  while (at + kBlockHeaderSize <= size) {
    const uint8_t type = payload[at];
    const size_t length = 4u * ByteReader<uint16_t>::ReadBigEndian(&payload[at + 2]);
    // Checked before the body is touched. Blocks read before a failing one stay stored, so the
    // contents count only when Parse returns true.
    if (at + kBlockHeaderSize + length > size) {
      RTC_LOG(LS_WARNING) << "Extended report block runs past the packet";
      return false;
    }
    const uint8_t* body = &payload[at + kBlockHeaderSize];
    // A known type with an unexpected length is skipped like an unknown one, and a later reference
    // time replaces an earlier one.
    if (type == kRrtrType && length == 8) {
      rrtr_ = NtpTime(ByteReader<uint32_t>::ReadBigEndian(body), ByteReader<uint32_t>::ReadBigEndian(body + 4));
    } else if (type == kDlrrType && length % kDlrrItemSize == 0) {
      for (size_t i = 0; i < length; i += kDlrrItemSize) {
        ReceiveTimeInfo item;
        item.ssrc = ByteReader<uint32_t>::ReadBigEndian(body + i);
        item.last_rr = ByteReader<uint32_t>::ReadBigEndian(body + i + 4);
        item.delay_since_last_rr = ByteReader<uint32_t>::ReadBigEndian(body + i + 8);
        // Items past the limit are dropped without failing the packet; the walk goes on with the
        // next block.
        if (!AddDlrrItem(item)) break;
      }
    }
    at += kBlockHeaderSize + length;
  }
  return true;
}

// With a reference time and one item this gives 4 + 4 + 12 + 4 + 12 = 36 bytes.
size_t ExtendedReports::BlockLength() const {
  size_t length = kHeaderLength + 4;
  if (rrtr_) length += kRrtrSize;
  if (!dlrr_.empty()) length += kBlockHeaderSize + dlrr_.size() * kDlrrItemSize;
  return length;
}

bool ExtendedReports::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback)) return false;
  }
  CreateHeader(0, kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], sender_ssrc());
  *index += 4;
  if (rrtr_) {
    packet[*index] = kRrtrType;
    packet[*index + 1] = 0;
    // Two words of body: the seconds and the fractions of the NTP time.
    ByteWriter<uint16_t>::WriteBigEndian(&packet[*index + 2], 2);
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 4], rrtr_->seconds());
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 8], rrtr_->fractions());
    *index += kRrtrSize;
  }
  if (!dlrr_.empty()) {
    packet[*index] = kDlrrType;
    packet[*index + 1] = 0;
    // Three words for each item, so 50 items give 150.
    ByteWriter<uint16_t>::WriteBigEndian(&packet[*index + 2], static_cast<uint16_t>(3 * dlrr_.size()));
    *index += kBlockHeaderSize;
    for (const ReceiveTimeInfo& item : dlrr_) {
      ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], item.ssrc);
      ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 4], item.last_rr);
      ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 8], item.delay_since_last_rr);
      *index += kDlrrItemSize;
    }
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
